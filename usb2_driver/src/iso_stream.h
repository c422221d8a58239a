// Isochronous transfers: a synchronous transfer of a fixed number of packets,
// and a continuous stream that keeps transfers circulating into a pair of
// rings (packet data, packet records) that the caller drains.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "device.h"

namespace udrv {

struct IsoParameters {
    uint32_t pipeNumber = 0;
    uint32_t packetSize = 0;
    uint32_t packetCount = 0;
    uint32_t framesPerBuffer = 0;
    uint32_t bufferCount = 0;
};

// Packets one transfer may carry: its request block's length is 16 bits.
constexpr uint32_t kIsoUrbHeaderBytes = 96;
constexpr uint32_t kMaxPacketsPerUrb = (0xFFFF - kIsoUrbHeaderBytes) / sizeof(UdrvIsoPacketDescriptor);

// A ring of bytes: writes and reads of whole runs, wrapping at the end.
class ByteRing {
public:
    explicit ByteRing(size_t capacity) : m_buffer(capacity) {}
    size_t Capacity() const { return m_buffer.size(); }
    size_t Stored() const { return m_stored; }
    size_t Free() const { return m_buffer.size() - m_stored; }
    void Write(const uint8_t* source, size_t n);  // n <= Free()
    size_t Read(uint8_t* destination, size_t n);  // up to n of what is stored

private:
    std::vector<uint8_t> m_buffer;
    size_t m_read = 0, m_write = 0, m_stored = 0;
};

// The data ring and the record ring, written and read together so that the
// n-th record always describes the n-th packet.
class RingPair {
public:
    RingPair(size_t dataCapacity, size_t recordCapacity) : m_data(dataCapacity), m_records(recordCapacity) {}
    // Both or neither; false when either does not fit.
    bool Write(const uint8_t* data, size_t dataBytes, const uint8_t* records, size_t recordBytes);
    // Up to maxPackets packets of packetSize bytes, then their records right behind them.
    size_t Read(uint8_t* destination, size_t maxPackets, uint32_t packetSize);

private:
    std::mutex m_mutex;
    ByteRing m_data, m_records;
};

class IsoStream : public std::enable_shared_from_this<IsoStream> {
public:
    IsoStream(DeviceExtension& device, const IsoParameters& parameters, const UdrvPipeInformation& pipe);
    void Start();
    uint32_t PacketSize() const { return m_parameters.packetSize; }
    RingPair& Rings() { return m_rings; }

private:
    struct Slot {
        Urb urb;
        uint8_t* data = nullptr;
    };
    void Submit(Slot& slot);
    void Completed(Slot& slot);

    DeviceExtension& m_device;
    const IsoParameters m_parameters;
    const UdrvPipeInformation m_pipe;
    std::vector<uint8_t> m_dataArea;
    std::vector<Slot> m_slots;
    RingPair m_rings;
    std::atomic<uint32_t> m_outstanding{0};
};

NtStatus IsoTransfer(DeviceExtension& device, const uint8_t* in, uint32_t inLength, uint8_t* out,
                     uint32_t outLength);
NtStatus StartIsoStream(DeviceExtension& device, const uint8_t* in, uint32_t inLength);
NtStatus StreamRead(DeviceExtension& device, const uint8_t* in, uint32_t inLength, uint8_t* out,
                    uint32_t outLength, uint32_t* information);

}  // namespace udrv
