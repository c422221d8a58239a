// Reads of a device, handed to the kernel in pieces so that the bytes in
// flight stay within a budget (the kernel's usbfs memory limit). Reads of a
// pipe reach the bus in order; a read larger than the budget goes in pieces,
// one at a time, and nothing of that pipe follows it until it ends, so a short
// piece (the device ended its transfer) cannot let later reads take its data.
// Not thread-safe: the owner calls it under its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "usbk/backend.h"

namespace usbk {

class TransferWindow {
public:
    // What the window asks of the bus. tag names the read until PieceDone.
    class Bus {
    public:
        virtual ~Bus() = default;
        virtual uint32_t SubmitPiece(uint8_t pipe, uint8_t* data, uint32_t length, uint32_t timeoutMs,
                                     const void* tag) = 0;  // 0 or the error
        virtual void CancelPiece(const void* tag) = 0;      // PieceDone follows
    };

    TransferWindow(Bus& bus, size_t budget) : m_bus(bus), m_budget(budget) {}

    void Add(KOVL_ITEM* item, uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t timeoutMs);
    void PieceDone(const void* tag, uint32_t actual, uint32_t error);
    void Cancel(KOVL_ITEM* item);
    void CancelAll();
    bool Idle() const { return m_piecesInFlight == 0; }
    size_t BytesInFlight() const { return m_bytesInFlight; }

private:
    struct Read {
        KOVL_ITEM* item;
        uint8_t pipe;
        uint8_t* buffer;
        uint32_t length;
        uint32_t timeoutMs;
        uint32_t offset = 0;  // handed to the bus so far
        uint32_t received = 0;
        uint32_t piece = 0;   // bytes of the piece in flight, 0 when none
        bool cancelled = false;
    };

    void Pump();
    bool PumpOnce();
    void Finish(Read* read, uint32_t error);

    Bus& m_bus;
    const size_t m_budget;
    std::map<uint8_t, std::deque<std::unique_ptr<Read>>> m_queues;
    size_t m_bytesInFlight = 0;
    int m_piecesInFlight = 0;
};

}  // namespace usbk
