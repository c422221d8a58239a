/*
 * Reads and writes a device's registers and memory by sending command datagrams and waiting for
 * the matching acknowledge. The public calls lead to RegisterAccess or MemoryAccess, which hold
 * the control lock for the whole transfer and report failures after releasing it. Below them
 * RegisterExchange and MemoryChunk build a command, send it again on silence and judge the answer
 * that AwaitAck delivers. An answer is recognised by its sender and its request id. Packet resend
 * requests use the same socket but take neither that lock nor an answer.
 */
#include "gvcp.h"

#include "device.h"
#include "gevproto/gev_wire.h"
#include "gevproto/gvsp.h"
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace corvid {

using namespace gevproto;

namespace {

// The payload points into the receive buffer and is valid only as long as that buffer is
// unchanged. A null payload means that no answer was matched.
struct Ack {
    uint16_t status = 0;
    uint16_t answer = 0;
    // The length the device claims, which can be more than what arrived.
    uint16_t length = 0;
    const uint8_t* payload = nullptr;
    size_t payloadBytes = 0;  // what really arrived after the header
};

// Ignored keeps the caller waiting for the rest of its time-out, while Failed ends the exchange.
enum class AckResult { Matched, Ignored, Failed };

// One datagram from the control socket; only the device's own answer to this
// request counts, everything else is ignored.
AckResult ReceiveAck(ControlChannel& control, uint8_t* buffer, size_t capacity, uint16_t id, Ack* ack) {
    Endpoint from;
    long got = control.socket.ReceiveFrom(buffer, capacity, &from);
    if (got < 0) return AckResult::Failed;
    if (from != Endpoint{control.deviceAddress, kGvcpPort}) return AckResult::Ignored;
    // Comes before the length and id checks, so that even a late or short datagram from the device
    // counts as a sign of life.
    control.lastHeardNs = std::chrono::steady_clock::now().time_since_epoch().count();
    if (got < long(kHeaderSize)) return AckResult::Ignored;
    if (Get16(buffer + 6) != id) return AckResult::Ignored;
    ack->status = Get16(buffer);
    ack->answer = Get16(buffer + 2);
    ack->length = Get16(buffer + 4);
    ack->payload = buffer + kHeaderSize;
    // Takes the smaller of what arrived and what was claimed. With an 8 byte header, a datagram of
    // 10 bytes that claims 4 gives 2, and bytes beyond the claimed length are left out.
    ack->payloadBytes = std::min<size_t>(size_t(got) - kHeaderSize, ack->length);
    return AckResult::Matched;
}

// Waits for the answer to one sent command within one time-out, ignoring
// datagrams that are not it. Ready: ack filled. *anyDatagram tells whether
// anything arrived.
enum class Exchange { Answered, TimedOut, WaitError, ReceiveError };

Exchange AwaitAck(ControlChannel& control, uint8_t* buffer, size_t capacity, uint16_t id, Ack* ack,
                  bool* anyDatagram) {
    const uint32_t timeout = control.timeoutMs.load();
    // Fixed once for the whole wait, so ignored datagrams cannot prolong it: with a time-out of
    // 200 ms, a stray one after 150 ms leaves about 50 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Past the deadline the difference is negative and would turn into a huge unsigned wait,
        // hence the clamp to 0.
        WaitResult w = control.socket.WaitReadable(uint32_t(std::max<int64_t>(0, left.count())));
        if (w == WaitResult::TimedOut) return Exchange::TimedOut;
        if (w == WaitResult::Failed) return Exchange::WaitError;
        *anyDatagram = true;
        switch (ReceiveAck(control, buffer, capacity, id, ack)) {
            case AckResult::Matched: return Exchange::Answered;
            case AckResult::Failed: return Exchange::ReceiveError;
            case AckResult::Ignored: break;
        }
    }
}

// The caller holds the control lock. The result is 0, a library status or the status the device
// itself answered with.
GevStatus RegisterExchange(ControlChannel& control, bool write, uint32_t address, uint8_t count, const uint32_t* in,
                           uint32_t* out, uint32_t* storedCount, bool* anyDatagram) {
    const uint32_t registers = write ? std::min<uint32_t>(count, kMaxWritePairs)
                                     : std::min<uint32_t>(count, kMaxReadRegisters);
    // A write carries address and value for each register, a read only the address: 3 registers
    // take 24 or 12 bytes.
    const uint16_t length = uint16_t(write ? 8 * registers : 4 * registers);
    std::vector<uint8_t> command(kHeaderSize + length);
    PutCommandHeader(command.data(), kFlagAckRequired, write ? kWriteRegCmd : kReadRegCmd, length,
                     TakeRequestId(control));
    // The id is taken once and every repeat sends the same bytes, so a late answer to the first
    // send also satisfies the second.
    const uint16_t id = Get16(command.data() + 6);
    for (uint32_t i = 0; i < registers; ++i) {
        if (write) {
            Put32(command.data() + kHeaderSize + 8 * i, address + 4 * i);
            Put32(command.data() + kHeaderSize + 8 * i + 4, in[i]);
        } else {
            Put32(command.data() + kHeaderSize + 4 * i, address + 4 * i);
        }
    }
    uint8_t buffer[kHeaderSize + kMaxRegisterBytes + 64];
    const uint8_t retries = control.retryCount.load();
    if (retries == 0) return 0;
    GevStatus result = GEV_STATUS_TIMEOUT;
    // The retry count is the total number of sends. With a count of 3 and a time-out of 200 ms, a
    // silent device costs about 600 ms.
    for (uint8_t attempt = 0; attempt < retries; ++attempt) {
        if (!control.socket.SendTo({control.deviceAddress, kGvcpPort}, command.data(), command.size()))
            return GEV_STATUS_SEND;
        Ack ack;
        switch (AwaitAck(control, buffer, sizeof buffer, id, &ack, anyDatagram)) {
            // Only a time-out leads to another send; the continue acts on the attempt loop, not on
            // the switch.
            case Exchange::TimedOut: result = GEV_STATUS_TIMEOUT; continue;
            case Exchange::WaitError: return GEV_STATUS_WAIT;
            case Exchange::ReceiveError: return write ? GEV_STATUS_SEND : GEV_STATUS_RECEIVE;
            case Exchange::Answered: break;
        }
        // Tested before the kind of answer, so a refusal by the device reaches the caller with its
        // own code.
        if (ack.status != 0) return ack.status;
        if (ack.answer != (write ? kWriteRegAck : kReadRegAck)) return GEV_STATUS_WRONG_ACK;
        if (!write) {
            uint32_t values = std::min<uint32_t>((ack.length + 3) / 4, registers);
            // Only registers that arrived whole count. If 3 were asked for and 10 bytes came, the
            // line above gives 3 and this one 2; two values are stored and the read still fails.
            values = std::min<uint32_t>(values, uint32_t(ack.payloadBytes / 4));
            for (uint32_t i = 0; i < values; ++i) out[i] = Get32(ack.payload + 4 * i);
            *storedCount = values;
            // A short answer leaves registers unread: that is no success.
            if (values < registers) return GEV_STATUS_WRONG_ACK;
        } else {
            *storedCount = registers;
        }
        return 0;
    }
    return result;
}

GevStatus RegisterAccess(GevDevice& device, bool write, uint32_t address, uint8_t count, const uint32_t* in,
                         uint32_t* out) {
    // Refusing here spares the caller a full round of time-outs on a lost connection.
    if (device.heartbeat.connection.load() == ConnectionState::Failed) return GEV_STATUS_CONNECTION_FAILED;
    // In monitor mode nothing is sent, and the caller sees success.
    if (write && device.accessMode == GEV_ACCESS_MONITOR) return 0;
    if (count == 0 || (write ? in == nullptr : out == nullptr)) return GEV_STATUS_NOT_SUPPORTED;
    // Gives the first value a defined content if the read fails; the others keep what the caller
    // had in them.
    if (!write) out[0] = 0;
    uint32_t stored = 0;
    bool anyDatagram = false;
    GevStatus status;
    {
        // Held across all repeats, so no second command shares the socket's answers. The reports
        // below run after it is released.
        std::lock_guard lock(device.control.lock);
        status = RegisterExchange(device.control, write, address, count, in, out, &stored, &anyDatagram);
    }
    const char* what = write ? "Write Register" : "Read Register";
    // With a retry count of zero nothing was sent, so silence is no news.
    if (!anyDatagram && device.control.retryCount.load() != 0)
        ReportIf(device, GEV_LOG_INFO, "[INFO] - %s: No acknowledge header available", what);
    if (status == 0 && (device.report.detailMask.load() & GEV_LOG_REGISTER_TRACE))
        for (uint32_t i = 0; i < stored; ++i)
            Report(device, "[INFO] - %s: Address 0x%08X, Data: 0x%08X", what, address + 4 * i,
                   write ? in[i] : out[i]);
    if (status != 0)
        Report(device, write ? "[ERROR] - WriteRegister[0x%08X] Status: %04X" : "[ERROR] - ReadRegister[0x%08X] Status: %04X",
               address, status);
    if (write && address == kRegHeartbeatEnable) {
        device.heartbeat.enable = in[0];
        device.heartbeat.wake.Set();
    }
    // Finds the acquisition control register inside a block write. If the block starts 8 bytes
    // before it and 3 registers were stored, 8 < 12 and 8 is a multiple of 4, so its value is
    // in[2]. The first comparison keeps the unsigned subtraction from wrapping.
    if (write && status == 0 && address <= kRegAcquisitionControl && kRegAcquisitionControl - address < 4u * stored &&
        (kRegAcquisitionControl - address) % 4 == 0)
        device.heartbeat.acquisitionControl = in[(kRegAcquisitionControl - address) / 4];
    return status;
}

enum class MemoryDirection { Read, Write };

// One chunk: up to retry-count sends until some datagram arrives, then only waits.
GevStatus MemoryChunk(ControlChannel& control, MemoryDirection dir, uint32_t address, uint8_t* chunk, uint32_t length) {
    const bool write = dir == MemoryDirection::Write;
    // A write carries the address and the data, a read the address, two zero bytes and a 16 bit
    // length. For 100 bytes of data that makes a payload of 104 or 8 bytes.
    std::vector<uint8_t> command(kHeaderSize + (write ? 4 + length : 8));
    const uint16_t id = TakeRequestId(control);
    PutCommandHeader(command.data(), kFlagAckRequired, write ? kWriteMemCmd : kReadMemCmd,
                     uint16_t(command.size() - kHeaderSize), id);
    Put32(command.data() + 8, address);
    if (write) {
        std::memcpy(command.data() + 12, chunk, length);
    } else {
        Put16(command.data() + 12, 0);
        Put16(command.data() + 14, uint16_t(length));
    }
    std::vector<uint8_t> buffer(kHeaderSize + 4 + kMemoryChunk + 64);
    const uint8_t retries = control.retryCount.load();
    bool anyDatagram = false;
    for (uint8_t attempt = 0; attempt < retries; ++attempt) {
        if (!control.socket.SendTo({control.deviceAddress, kGvcpPort}, command.data(), command.size()))
            return GEV_STATUS_SEND;
        // Fresh for each attempt, so that its null payload tells below that this attempt got no
        // answer.
        Ack ack;
        for (;;) {
            Exchange e = AwaitAck(control, buffer.data(), buffer.size(), id, &ack, &anyDatagram);
            if (e == Exchange::Answered) break;
            if (e == Exchange::WaitError) return GEV_STATUS_WAIT;
            if (e == Exchange::ReceiveError) return GEV_STATUS_RECEIVE;
            // The time-out has passed and something arrived, now or in an earlier attempt, but not
            // the answer. The chunk ends here without another send, unlike a register exchange,
            // which repeats in that case too.
            if (anyDatagram) return GEV_STATUS_TIMEOUT;
            break;  // nothing arrived: send again
        }
        if (!ack.payload) continue;
        if (ack.status != 0) return ack.status;
        if (ack.answer != (write ? kWriteMemAck : kReadMemAck)) return GEV_STATUS_WRONG_ACK;
        if (!write) {
            // The data follow a 4 byte address in the payload, so 516 bytes received hold 512
            // bytes of data. An answer of 4 bytes or fewer holds none.
            size_t data = ack.payloadBytes > 4 ? ack.payloadBytes - 4 : 0;
            std::memcpy(chunk, ack.payload + 4, std::min<size_t>(data, length));
            if (data < length) return GEV_STATUS_WRONG_ACK;  // fewer bytes than asked for
        }
        return 0;
    }
    return GEV_STATUS_TIMEOUT;
}

// Memory moves in the aligned window around the caller's bytes, so that the
// caller's data keep their place and nothing beyond its buffer is touched.
GevStatus MemoryAccess(GevDevice& device, MemoryDirection dir, uint32_t address, uint32_t size, uint8_t* data) {
    // Example: 5 bytes read at 0x1002 give aligned 0x1000, lead 2 and total (2 + 5 + 3) rounded
    // down to 8. The sum is 64 bits wide because a size near the 32 bit limit would overflow.
    const uint32_t aligned = address & ~3u;
    const uint32_t lead = address - aligned;
    const uint64_t total = (uint64_t(lead) + size + 3) & ~uint64_t(3);
    const uint32_t chunks = uint32_t((total + kMemoryChunk - 1) / kMemoryChunk);
    // The test of size is needed as well: at an unaligned address, size 0 still gives a total of 4
    // and so one chunk.
    if (chunks == 0 || size == 0) return 0;
    std::vector<uint8_t> window(kMemoryChunk);
    GevStatus status = 0;
    {
        // One lock spans all chunks, so no register access comes between them, and other threads
        // wait until a long transfer is over.
        std::lock_guard lock(device.control.lock);
        for (uint32_t i = 0; i < chunks && status == 0; ++i) {
            const uint64_t begin = uint64_t(i) * kMemoryChunk;
            const uint32_t length = uint32_t(std::min<uint64_t>(kMemoryChunk, total - begin));
            // Overlap of this chunk with the caller's bytes [lead, lead + size).
            const uint64_t from = std::max<uint64_t>(begin, lead);
            // With lead 2 and size 5, the first chunk overlaps from 2 to 7: window bytes 2 to 6
            // belong to data bytes 0 to 4.
            const uint64_t to = std::min<uint64_t>(begin + length, uint64_t(lead) + size);
            std::fill(window.begin(), window.end(), 0);
            if (dir == MemoryDirection::Write && to > from)
                std::memcpy(window.data() + (from - begin), data + (from - lead), to - from);
            status = MemoryChunk(device.control, dir, aligned + uint32_t(begin), window.data(), length);
            // Copied only after the chunk succeeded. When a later chunk fails, the caller's buffer
            // already holds the data of the earlier ones.
            if (status == 0 && dir == MemoryDirection::Read && to > from)
                std::memcpy(data + (from - lead), window.data() + (from - begin), to - from);
            // The callback runs with the control lock held, so a slow one delays other register
            // and memory access to the device.
            if (status == 0)
                if (GevProgressCallback progress = device.control.progressCallback.load())
                    progress(device.number, uint32_t(std::ceil(float(i) * (100.0f / float(chunks)))));
        }
    }
    if (status != 0)
        Report(device, dir == MemoryDirection::Read ? "[ERROR] - ReadMemory[0x%08X]" : "[ERROR] - WriteMemory[0x%08X]",
               address);
    return status;
}

}  // namespace

// Returns the present id and stores its successor; 65535 is followed by 1, so counting on skips 0.
// The exchange is atomic because resend requests take ids without the control lock. When another
// thread got in first, current is reloaded and next computed anew.
uint16_t TakeRequestId(ControlChannel& control) {
    uint32_t current = control.requestId.load();
    uint32_t next;
    do {
        next = current + 1 > 0xFFFF ? 1 : current + 1;
    } while (!control.requestId.compare_exchange_weak(current, next));
    return uint16_t(current);
}

// Rebuilds the time point from the tick count that ReceiveAck stores. Both sides use the steady
// clock, so setting the system time does not disturb the result.
std::chrono::milliseconds SilentFor(const ControlChannel& control) {
    const auto heard = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(control.lastHeardNs.load()));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - heard);
}

GevStatus ReadRegisters(GevDevice& device, uint32_t address, uint8_t count, uint32_t* values) {
    return RegisterAccess(device, false, address, count, nullptr, values);
}

GevStatus WriteRegisters(GevDevice& device, uint32_t address, uint8_t count, const uint32_t* values) {
    return RegisterAccess(device, true, address, count, values, nullptr);
}

GevStatus ReadRegister(GevDevice& device, uint32_t address, uint32_t* value) {
    return ReadRegisters(device, address, 1, value);
}

GevStatus WriteRegister(GevDevice& device, uint32_t address, uint32_t value) {
    return WriteRegisters(device, address, 1, &value);
}

GevStatus ReadMemory(GevDevice& device, uint32_t address, uint32_t size, void* data) {
    // A null pointer is accepted with size 0, which MemoryAccess answers with success and no
    // traffic.
    if (!data && size) return GEV_STATUS_NOT_SUPPORTED;
    return MemoryAccess(device, MemoryDirection::Read, address, size, static_cast<uint8_t*>(data));
}

GevStatus WriteMemory(GevDevice& device, uint32_t address, uint32_t size, const void* data) {
    if (device.accessMode == GEV_ACCESS_MONITOR) return 0;
    // The capability read at open: a camera does not change what it can do.
    if (!(device.facts.gvcpCapability.load() & kCapWriteMem)) return GEV_STATUS_NOT_SUPPORTED;
    if (!data && size) return GEV_STATUS_NOT_SUPPORTED;
    // Casting const away is allowed here because the write direction only reads from data.
    return MemoryAccess(device, MemoryDirection::Write, address, size,
                        const_cast<uint8_t*>(static_cast<const uint8_t*>(data)));
}

GevStatus SendPacketResend(GevDevice& device, uint16_t channel, uint64_t blockId, uint32_t first, uint32_t last) {
    uint8_t command[kPacketResendMaxBytes];
    ControlChannel& control = device.control;
    const bool extendedIds = device.facts.versionMajor >= 2;
    const size_t size = BuildPacketResend(command, extendedIds, TakeRequestId(control), channel, blockId, first, last);
    // Takes socketSwap instead of the control lock, so a resend request need not wait while a
    // register exchange sits out its time-outs.
    std::lock_guard lock(control.socketSwap);
    // Success means only that the datagram was sent; no acknowledge is awaited.
    return control.socket.SendTo({control.deviceAddress, kGvcpPort}, command, size) ? 0 : GEV_STATUS_SEND;
}

}  // namespace corvid
