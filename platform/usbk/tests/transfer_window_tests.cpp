// The transfer window of the libusb back end against a fake bus.
#include <gtest/gtest.h>

#include <vector>

#include "transfer_window.h"

namespace usbk {
namespace {

// Finishes nothing by itself: a test passes a recorded tag to PieceDone to play the completion,
// with the length and error it needs.
struct FakeBus : TransferWindow::Bus {
    struct Piece {
        uint8_t pipe;
        uint8_t* data;
        uint32_t length;
        const void* tag;
    };
    std::vector<Piece> submitted;
    std::vector<const void*> cancelled;
    // While nonzero, SubmitPiece returns this as its error and records nothing.
    uint32_t refuse = 0;
    uint32_t SubmitPiece(uint8_t pipe, uint8_t* data, uint32_t length, uint32_t, const void* tag) override {
        if (refuse) return refuse;
        submitted.push_back({pipe, data, length, tag});
        return 0;
    }
    void CancelPiece(const void* tag) override { cancelled.push_back(tag); }
};

// Marked pending before it goes to the window, so Done turning true shows that the window
// completed it.
struct Item {
    KOVL_ITEM item;
    Item() { item.pending = true; }
    bool Done() { return !item.pending; }
};

TEST(TransferWindow, BytesInFlightStayWithinTheBudgetInOrder) {
    FakeBus bus;
    TransferWindow window(bus, 100);
    uint8_t memory[400];
    Item items[5];
    for (int i = 0; i < 5; ++i) window.Add(&items[i].item, 0x83, memory + i * 40, 40, 0);
    ASSERT_EQ(bus.submitted.size(), 2u);  // 80 of 100 bytes; a third read would pass the budget
    EXPECT_LE(window.BytesInFlight(), 100u);
    // The size is read again on each pass because PieceDone submits further reads: each 40 bytes
    // done make room for the next 40, so the list grows from 2 to 5 with at most 80 in flight. An
    // index stays valid when that growth moves the vector's elements.
    for (size_t done = 0; done < bus.submitted.size(); ++done) {
        window.PieceDone(bus.submitted[done].tag, 40, 0);
        EXPECT_LE(window.BytesInFlight(), 100u);
    }
    ASSERT_EQ(bus.submitted.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(bus.submitted[i].data, memory + i * 40);  // the bus sees the reads in order
        EXPECT_TRUE(items[i].Done());
        EXPECT_EQ(items[i].item.transferred, 40u);
    }
    EXPECT_TRUE(window.Idle());
}

TEST(TransferWindow, ReadLargerThanTheBudgetGoesInPiecesAndEndsAtAShortOne) {
    FakeBus bus;
    TransferWindow window(bus, 100);
    uint8_t memory[400];
    Item big, next;
    window.Add(&big.item, 0x83, memory, 250, 0);
    window.Add(&next.item, 0x83, memory + 300, 50, 0);
    ASSERT_EQ(bus.submitted.size(), 1u);  // nothing follows a read in pieces
    EXPECT_EQ(bus.submitted[0].length, 100u);
    window.PieceDone(bus.submitted[0].tag, 100, 0);
    ASSERT_EQ(bus.submitted.size(), 2u);
    EXPECT_EQ(bus.submitted[1].data, memory + 100);
    // 30 of the 100 bytes asked for is a short piece, so the read ends without error at 100 + 30 =
    // 130, and its last 50 bytes are not asked for.
    window.PieceDone(bus.submitted[1].tag, 30, 0);  // the device ended its transfer early
    EXPECT_TRUE(big.Done());
    EXPECT_EQ(big.item.transferred, 130u);
    EXPECT_EQ(big.item.error, 0u);
    ASSERT_EQ(bus.submitted.size(), 3u);
    EXPECT_EQ(bus.submitted[2].data, memory + 300);  // the next read, not the rest of the big one
    window.PieceDone(bus.submitted[2].tag, 50, 0);
    EXPECT_TRUE(next.Done());
}

TEST(TransferWindow, CancelAndRefusal) {
    FakeBus bus;
    TransferWindow window(bus, 100);
    uint8_t memory[300];
    Item flying, waiting, refused;
    window.Add(&flying.item, 0x83, memory, 100, 0);
    // The read before it fills the budget of 100, so this one waits in the window.
    window.Add(&waiting.item, 0x83, memory + 100, 100, 0);
    window.Cancel(&waiting.item);  // never reached the bus
    EXPECT_TRUE(waiting.Done());
    EXPECT_EQ(waiting.item.error, static_cast<uint32_t>(ERROR_OPERATION_ABORTED));
    window.Cancel(&flying.item);
    ASSERT_EQ(bus.cancelled.size(), 1u);
    EXPECT_FALSE(flying.Done());  // only the bus's completion ends it
    window.PieceDone(bus.cancelled[0], 0, ERROR_OPERATION_ABORTED);
    EXPECT_TRUE(flying.Done());
    // The budget is free again, yet the read cancelled while waiting must not reach the bus.
    EXPECT_EQ(bus.submitted.size(), 1u);

    bus.refuse = ERROR_DEVICE_NOT_CONNECTED;
    // The refusal ends the item inside Add, with the bus's own error code, and leaves nothing
    // queued.
    window.Add(&refused.item, 0x83, memory + 200, 10, 0);
    EXPECT_TRUE(refused.Done());
    EXPECT_EQ(refused.item.error, static_cast<uint32_t>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_TRUE(window.Idle());
}

}  // namespace
}  // namespace usbk
