/*
 * Moves isochronous packets in two ways: a blocking transfer straight into the caller's buffer,
 * and a stream that fills rings for later reads. Both check their parameters against the current
 * interface and keep bufferCount URBs going, each tied to a slot that is sent again when it
 * finishes. The transfer resends from the calling thread, the stream from the completion itself. A
 * stream holds the device's remove lock from its start until its last slot ends, which also takes
 * it off the device. Data and packet records travel together, so that record k describes packet k.
 */
#include "iso_stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <new>

#include "le.h"

namespace udrv {

namespace {

constexpr uint32_t kRecordBytes = sizeof(UdrvIsoPacketDescriptor);

// Reads five little-endian 32-bit values. Longer input is accepted here, and a short one leaves *p
// unset.
NtStatus ParseParameters(const uint8_t* in, uint32_t inLength, IsoParameters* p) {
    if (inLength < 20) return kInvalidParameter;
    p->pipeNumber = ReadLe32(in);
    p->packetSize = ReadLe32(in + 4);
    p->packetCount = ReadLe32(in + 8);
    p->framesPerBuffer = ReadLe32(in + 12);
    p->bufferCount = ReadLe32(in + 16);
    return kSuccess;
}

// The checks that the transfer and the stream share; *pipe is a copy of the
// pipe's entry, so a later alternate setting cannot pull it away.
NtStatus CheckIsoRequest(DeviceExtension& device, const IsoParameters& p, UdrvPipeInformation* pipe) {
    const auto info = device.Interface();
    if (!info) return kUnsuccessful;
    if (p.pipeNumber >= info->pipes.size()) return kInvalidParameter;
    *pipe = info->pipes[p.pipeNumber];
    if (pipe->pipeType != kPipeTypeIsochronous) return kInvalidParameter;
    if (pipe->pipeHandle == 0) return kUnsuccessful;
    // These values later serve as divisors, in the pass check of IsoTransfer and in
    // RingPair::Read. packetCount is left to the callers.
    if (p.packetSize == 0 || p.framesPerBuffer == 0 || p.bufferCount == 0) return kInvalidParameter;
    if (p.framesPerBuffer > kMaxPacketsPerUrb) return kInvalidParameter;
    if (static_cast<uint64_t>(p.framesPerBuffer) * p.packetSize * p.bufferCount > UINT32_MAX) return kInvalidParameter;
    return kSuccess;
}

void BuildIsoUrb(Urb& urb, const UdrvPipeInformation& pipe, uint8_t* data, uint32_t packets, uint32_t packetSize) {
    // A slot's URB is used again, so the status and packet results of its last pass are wiped
    // first.
    urb = Urb{};
    urb.function = UrbFunction::IsochTransfer;
    urb.pipeHandle = pipe.pipeHandle;
    // Bit 0x80 of a USB endpoint address marks the direction towards the host.
    urb.transferFlags = kStartIsoTransferAsap | kShortTransferOk | (pipe.endpointAddress & 0x80 ? kTransferDirectionIn : 0);
    urb.buffer = data;
    urb.bufferLength = packets * packetSize;
    urb.packets.resize(packets);
    // Each packet has a fixed place: with a packetSize of 1024 they start at 0, 1024, 2048,
    // however few bytes arrive in each.
    for (uint32_t k = 0; k < packets; ++k) urb.packets[k] = UdrvIsoPacketDescriptor{k * packetSize, packetSize, 0};
}

}  // namespace

// The caller must have checked Free first. In a ring of 10 with m_write at 8, five bytes go in as
// 2 at the end and 3 at the front, leaving m_write at 3.
void ByteRing::Write(const uint8_t* source, size_t n) {
    if (n == 0) return;
    const size_t first = std::min(n, m_buffer.size() - m_write);
    std::memcpy(m_buffer.data() + m_write, source, first);
    std::memcpy(m_buffer.data(), source + first, n - first);
    m_write = (m_write + n) % m_buffer.size();
    m_stored += n;
}

size_t ByteRing::Read(uint8_t* destination, size_t n) {
    n = std::min(n, m_stored);
    // Also keeps a ring of size 0 away from the modulo below.
    if (n == 0) return 0;
    const size_t first = std::min(n, m_buffer.size() - m_read);
    std::memcpy(destination, m_buffer.data() + m_read, first);
    std::memcpy(destination + first, m_buffer.data(), n - first);
    m_read = (m_read + n) % m_buffer.size();
    m_stored -= n;
    return n;
}

bool RingPair::Write(const uint8_t* data, size_t dataBytes, const uint8_t* records, size_t recordBytes) {
    std::lock_guard lock(m_mutex);
    // Both rings are checked before either is written; filling just one would shift every later
    // record against its data.
    if (dataBytes > m_data.Free() || recordBytes > m_records.Free()) return false;
    m_data.Write(data, dataBytes);
    m_records.Write(records, recordBytes);
    return true;
}

// Takes whole packets only and puts the records right behind the data actually read. Asked for 10
// packets of 1024 with 4 stored, it writes 4096 data bytes and the 4 records from offset 4096, not
// 10240.
size_t RingPair::Read(uint8_t* destination, size_t maxPackets, uint32_t packetSize) {
    std::lock_guard lock(m_mutex);
    const size_t packets = std::min<size_t>(maxPackets, m_data.Stored() / packetSize);
    const size_t n = m_data.Read(destination, packets * packetSize);
    return n + m_records.Read(destination + n, packets * kRecordBytes);
}

// Blocks until every pass is done. Slots take turns over the buffer: with 8 frames and 4 buffers a
// pass is 32 packets, so for 64 packets slot 1 fills packets 8 to 15, then 40 to 47.
NtStatus IsoTransfer(DeviceExtension& device, const uint8_t* in, uint32_t inLength, uint8_t* out,
                     uint32_t outLength) {
    IsoParameters p;
    UdrvPipeInformation pipe;
    NtStatus status = ParseParameters(in, inLength, &p);
    if (status == kSuccess) status = CheckIsoRequest(device, p, &pipe);
    if (status != kSuccess) return status;
    const uint64_t packetsPerPass = static_cast<uint64_t>(p.framesPerBuffer) * p.bufferCount;
    // Whole passes only, so each slot runs equally often and the last one ends exactly at
    // packetCount.
    if (p.packetCount == 0 || p.packetCount % packetsPerPass != 0) return kInvalidParameter;
    const uint64_t dataLength = static_cast<uint64_t>(p.packetSize) * p.packetCount;
    if (dataLength + static_cast<uint64_t>(p.packetCount) * kRecordBytes > outLength) return kUnsuccessful;
    // The records start behind the full data area, even when packets come back short.
    uint8_t* records = out + dataLength;

    // Completions only say which slot is done; this thread copies its records
    // and sends its next pass, so a transfer that fails at once never nests.
    struct Slot {
        Urb urb;
        uint64_t packetIndex;
    };
    // Never resized after this, because URBs in flight and their completions rely on the slots
    // staying where they are.
    std::vector<Slot> slots(p.bufferCount);
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<size_t> finished;
    auto send = [&](size_t i) {
        Slot& slot = slots[i];
        BuildIsoUrb(slot.urb, pipe, out + slot.packetIndex * p.packetSize, p.framesPerBuffer, p.packetSize);
        // i is captured by value, as it changes in the caller's loop. The rest are references to
        // this frame, which stays until no slot is running.
        device.lower->Submit(slot.urb, [&, i](Urb&) {
            std::lock_guard lock(mutex);
            finished.push_back(i);
            wake.notify_one();
        });
    };
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].packetIndex = i * p.framesPerBuffer;
        send(i);
    }
    // running counts the slots with passes left, not packets. A URB's own status is not consulted
    // here; the results go out in the records.
    for (size_t running = slots.size(); running > 0;) {
        size_t i;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return !finished.empty(); });
            i = finished.front();
            finished.pop_front();
        }
        Slot& slot = slots[i];
        // Must come before send, which rebuilds the URB and wipes its packet entries.
        std::memcpy(records + slot.packetIndex * kRecordBytes, slot.urb.packets.data(),
                    slot.urb.packets.size() * kRecordBytes);
        slot.packetIndex += packetsPerPass;
        if (slot.packetIndex >= p.packetCount)
            --running;
        else
            send(i);
    }
    return kSuccess;
}

IsoStream::IsoStream(DeviceExtension& device, const IsoParameters& parameters, const UdrvPipeInformation& pipe)
    : m_device(device),
      m_parameters(parameters),
      m_pipe(pipe),
      m_dataArea(static_cast<size_t>(parameters.bufferCount) * parameters.framesPerBuffer * parameters.packetSize),
      m_slots(parameters.bufferCount),
      m_rings(static_cast<size_t>(parameters.packetCount) * parameters.packetSize,
              static_cast<size_t>(parameters.packetCount) * kRecordBytes) {
    // Gives each slot its own slice of one area: with 8 packets of 1024 bytes, slot 2 starts at
    // 16384.
    for (size_t i = 0; i < m_slots.size(); ++i)
        m_slots[i].data = m_dataArea.data() + i * parameters.framesPerBuffer * parameters.packetSize;
}

void IsoStream::Start() {
    // All slots are counted before the first goes out. Otherwise one that fails at once could
    // bring the count to 0 and end the stream while others are still to be sent.
    m_outstanding = static_cast<uint32_t>(m_slots.size());
    for (Slot& slot : m_slots) Submit(slot);
}

void IsoStream::Submit(Slot& slot) {
    BuildIsoUrb(slot.urb, m_pipe, slot.data, m_parameters.framesPerBuffer, m_parameters.packetSize);
    // The captured self keeps the stream, and with it the slot and its data, alive while the URB
    // is in flight. It also means the stream must already be owned by a shared_ptr.
    m_device.lower->Submit(slot.urb, [self = shared_from_this(), &slot](Urb&) { self->Completed(slot); });
}

// Stores the finished slot before deciding whether to resend it, so the last transfer reaches
// readers too. The full slot is written even if packets came short, which keeps the ring in steps
// of packetSize.
void IsoStream::Completed(Slot& slot) {
    // A reader that falls behind loses whole transfers, never half of one.
    m_rings.Write(slot.data, slot.urb.packets.size() * m_parameters.packetSize,
                  reinterpret_cast<const uint8_t*>(slot.urb.packets.data()), slot.urb.packets.size() * kRecordBytes);
    // Removing is asked as well as streamStop, because a start that overlaps a removal can set
    // streamStop back to false after the removal has set it.
    if (slot.urb.status >= 0 && !m_device.streamStop && !m_device.removeLock.Removing()) {
        Submit(slot);
        return;
    }
    // A slot that is resent stays counted, so only the final completion goes past this line.
    if (--m_outstanding > 0) return;
    // The last slot: readers lose sight of the rings, which go with the last
    // reference to the stream, and the device may be removed.
    m_device.ClearStream(this);
    // The last use of the device: a waiting removal may go on from here and the record may be
    // freed. The stream itself still lives through the completion's own reference.
    m_device.removeLock.Release();
}

NtStatus StartIsoStream(DeviceExtension& device, const uint8_t* in, uint32_t inLength) {
    IsoParameters p;
    UdrvPipeInformation pipe;
    NtStatus status = ParseParameters(in, inLength, &p);
    if (status == kSuccess) status = CheckIsoRequest(device, p, &pipe);
    if (status != kSuccess) return status;
    if (static_cast<uint64_t>(p.packetCount) * (p.packetSize + static_cast<uint64_t>(kRecordBytes)) > UINT32_MAX)
        return kInvalidParameter;  // more than one read could ever take
    // The stream holds the device until its last transfer has ended.
    if (!device.removeLock.Acquire()) return kDeletePending;
    std::shared_ptr<IsoStream> stream;
    try {
        stream = std::make_shared<IsoStream>(device, p, pipe);
    } catch (const std::bad_alloc&) {
        // Each way out before Start must give the lock back, or a removal would wait for ever.
        device.removeLock.Release();
        return kNoMemory;
    }
    if (!device.InstallStream(stream)) {
        device.removeLock.Release();
        return kUnsuccessful;  // the running stream keeps its rings
    }
    // Cleared only once the stream is installed, so a refused start cannot cancel a stop meant for
    // the running one. It must precede Start, or the first completions would see the old stop and
    // end.
    device.streamStop = false;
    // From here the lock belongs to the stream, and its last completion releases it.
    stream->Start();
    return kSuccess;
}

NtStatus StreamRead(DeviceExtension& device, const uint8_t* in, uint32_t inLength, uint8_t* out,
                    uint32_t outLength, uint32_t* information) {
    IsoParameters p;
    if (inLength != 20) return kInvalidParameter;
    // Cannot fail, as the length has just been checked.
    ParseParameters(in, inLength, &p);
    if (p.packetSize == 0) return kInvalidParameter;
    // The output must match exactly: 10 packets of 1024 need 10240 bytes plus 10 records.
    if (static_cast<uint64_t>(p.packetCount) * (p.packetSize + static_cast<uint64_t>(kRecordBytes)) != outLength)
        return kInvalidParameter;
    // This reference keeps the rings alive if the stream ends during the read.
    const std::shared_ptr<IsoStream> stream = device.Stream();
    if (!stream) return kUnsuccessful;
    if (stream->PacketSize() != p.packetSize) return kInvalidParameter;  // records would not match the data
    *information = static_cast<uint32_t>(stream->Rings().Read(out, p.packetCount, p.packetSize));
    // Does not wait for data: an empty ring gives success with 0 bytes.
    return kSuccess;
}

}  // namespace udrv
