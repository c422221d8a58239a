// Receives one device's GVSP stream from an AF_PACKET socket with a kernel
// filter on the source address and the destination port: through a
// TPACKET_V3 ring shared with the kernel, or in batches with recvmmsg.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gevfilter {

// The UDP payload of one received datagram.
struct Datagram {
    const uint8_t* data;
    size_t size;
};

// Takes the datagrams received together; they stay valid until it returns.
using PacketSink = void (*)(void* context, const Datagram* datagrams, size_t count);

class PacketRing {
public:
    // deviceAddress in network order, port in host order.
    static std::unique_ptr<PacketRing> Open(const std::string& interface, uint32_t deviceAddress, uint16_t port,
                                            bool mappedRing, int* error);
    ~PacketRing();
    // Hands the datagrams of the next filled block (or batch) to sink in one
    // call; false when nothing came within timeoutMs.
    bool Receive(int timeoutMs, PacketSink sink, void* context);
    // Every datagram that arrived before this moment has been handed over.
    std::chrono::steady_clock::time_point ReadUpTo() const { return m_readUpTo; }
    // Datagrams the kernel dropped since the socket opened because the ring
    // (or the socket's buffer) was full: the reader fell behind.
    uint64_t Dropped();

private:
    PacketRing() = default;
    bool ReceiveBatch(int timeoutMs, PacketSink sink, void* context);
    std::vector<uint8_t> m_batch;
    std::vector<Datagram> m_datagrams;
    int m_fd = -1;
    uint8_t* m_map = nullptr;
    size_t m_mapSize = 0;
    unsigned m_blockSize = 0;
    unsigned m_blocks = 0;
    unsigned m_next = 0;
    uint64_t m_dropped = 0;  // the kernel's count restarts at every read of it
    std::chrono::steady_clock::time_point m_readUpTo = std::chrono::steady_clock::now();
};

// Whether this process may open packet sockets (CAP_NET_RAW).
bool PacketSocketsAllowed();

}  // namespace gevfilter
