/*
 * Queues reads per pipe and feeds them to the bus while their bytes fit the budget. Add appends a
 * read and pumps; the bus answers through PieceDone, which gives the bytes back, finishes the read
 * or leaves it queued for its next piece, and pumps again. Finish removes a read and completes its
 * item. The read's address is its tag, so it must stay allocated while a piece is out.
 */
#include "transfer_window.h"

#include <algorithm>

namespace usbk {

void TransferWindow::Add(KOVL_ITEM* item, uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t timeoutMs) {
    m_queues[pipe].push_back(std::make_unique<Read>(Read{item, pipe, buffer, length, timeoutMs}));
    Pump();
}

void TransferWindow::Pump() {
    // Finishing a read changes the queue being walked, so each failure starts a new pass.
    while (PumpOnce()) {
    }
}

// True when a read failed to reach the bus and was finished: the queues changed.
bool TransferWindow::PumpOnce() {
    for (auto& [pipe, reads] : m_queues) {
        for (auto& read : reads) {
            if (read->piece) {
                if (read->offset < read->length) break;  // in pieces: nothing follows it yet
                continue;
            }
            if (read->cancelled) continue;
            uint32_t piece = static_cast<uint32_t>(std::min<size_t>(read->length - read->offset, m_budget));
            // With a budget of 8 MiB and 6 in flight, a piece of 4 waits, and the whole pass ends
            // with it.
            if (m_bytesInFlight > 0 && m_bytesInFlight + piece > m_budget) return false;
            if (uint32_t error = m_bus.SubmitPiece(pipe, read->buffer + read->offset, piece, read->timeoutMs,
                                                   read.get())) {
                Finish(read.get(), error);
                return true;
            }
            // A zero-length read still occupies the bus until it ends.
            read->piece = std::max<uint32_t>(piece, 1);
            read->offset += piece;
            m_bytesInFlight += read->piece;
            ++m_piecesInFlight;
            if (read->offset < read->length) break;
        }
    }
    return false;
}

void TransferWindow::Finish(Read* read, uint32_t error) {
    auto& reads = m_queues[read->pipe];
    auto found = std::find_if(reads.begin(), reads.end(), [&](auto& r) { return r.get() == read; });
    if (found == reads.end()) return;
    // Taken out of the queue first, so the read outlives its removal until its item is completed.
    std::unique_ptr<Read> owned = std::move(*found);
    reads.erase(found);
    owned->item->Complete(error, owned->received);
}

void TransferWindow::PieceDone(const void* tag, uint32_t actual, uint32_t error) {
    Read* read = nullptr;
    for (auto& [pipe, reads] : m_queues)
        for (auto& r : reads)
            if (r.get() == tag) read = r.get();
    if (!read || !read->piece) return;
    const uint32_t piece = read->piece;
    m_bytesInFlight -= piece;
    --m_piecesInFlight;
    read->piece = 0;
    read->received += actual;
    // A short piece ends the read successfully with the bytes received so far.
    const bool full = error == 0 && actual >= piece;
    // The piece succeeded, but the rest will not be requested.
    if (read->cancelled && error == 0 && read->offset < read->length) error = ERROR_OPERATION_ABORTED;
    if (!full || read->cancelled || read->offset >= read->length) Finish(read, error);
    Pump();
}

void TransferWindow::Cancel(KOVL_ITEM* item) {
    for (auto& [pipe, reads] : m_queues) {
        for (auto& read : reads) {
            if (read->item != item) continue;
            read->cancelled = true;
            if (read->piece) {
                m_bus.CancelPiece(read.get());
            } else {
                Finish(read.get(), ERROR_OPERATION_ABORTED);
                Pump();
            }
            // Finish may have invalidated the iterators, so the loop cannot go on.
            return;
        }
    }
}

void TransferWindow::CancelAll() {
    // Collected first because Finish erases from the queues walked here.
    std::vector<Read*> inFlight, waiting;
    for (auto& [pipe, reads] : m_queues)
        for (auto& read : reads) {
            read->cancelled = true;
            (read->piece ? inFlight : waiting).push_back(read.get());
        }
    for (Read* read : waiting) Finish(read, ERROR_OPERATION_ABORTED);
    for (Read* read : inFlight) m_bus.CancelPiece(read);
}

}  // namespace usbk
