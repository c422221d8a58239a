// A bound IPv4 UDP socket that shuts its sending side down before closing.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace corvid {

struct Endpoint {
    uint32_t address = 0;  // network order
    uint16_t port = 0;     // host order
    bool operator==(const Endpoint&) const = default;
};

enum class WaitResult { Ready, TimedOut, Failed };

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket() { Close(); }
    UdpSocket(UdpSocket&& other) noexcept : m_fd(other.m_fd.exchange(-1)) {}
    UdpSocket& operator=(UdpSocket&& other) noexcept {
        if (this != &other) { Close(); m_fd = other.m_fd.exchange(-1); }
        return *this;
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Opens and binds to address (network order) and port (host order, 0 = any).
    bool Open(uint32_t address, uint16_t port, bool broadcast = false, bool reuseAddress = false);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    bool LocalPort(uint16_t* port) const;
    bool LocalAddress(uint32_t* address) const;
    bool SetReceiveBuffer(int bytes);
    int ReceiveBufferSize() const;

    bool SendTo(const Endpoint& to, const void* data, size_t size) const;
    WaitResult WaitReadable(uint32_t timeoutMs) const;
    // Bytes received, or -1.
    long ReceiveFrom(void* data, size_t capacity, Endpoint* from) const;

    // Asks the system for at least bytes of receive buffer, beyond its usual
    // ceiling when this process may (CAP_NET_ADMIN); the size granted.
    int GrowReceiveBuffer(int bytes);
    // Asks for (or stops) UDP GRO: datagrams joined by the system, their
    // size given with each message. False where the system lacks it.
    bool SetCoalescing(bool on);

private:
    // Whole, so that another thread may ask whether the socket is open (the
    // heartbeat does, of a stream socket that a start may close).
    std::atomic<int> m_fd{-1};
};

// Datagrams received in batches: one system call blocks for the first
// datagram (at most a time-out) and takes whatever else is queued with it.
// Each datagram lands in a slot of its own, unless its payload is placed:
// then the first headerBytes stay in the slot, the next bytes go straight to
// the place given (where the caller expects them to belong) and any rest
// follows them in the slot, so that the expected case costs no copy.
//
// Coalesced: the socket receives UDP GRO (the system joins datagrams of one
// sender and one size into one message of up to 64 KiB): one message per
// call, split into its datagrams here; placements follow each other in it,
// one datagram each, so that a run of expected packets still lands in place.
class DatagramBatch {
public:
    DatagramBatch(size_t count, size_t datagramBytes, bool coalesced = false);
    bool Coalesced() const { return m_coalesced; }
    // How many datagrams may be placed.
    size_t Count() const { return m_placements.size(); }

    // Placement for the next Receive; without any, every datagram lands whole
    // in its slot. Coalesced, placements are made in order from 0. False when
    // the place does not fit (nor does any after it).
    bool Place(size_t i, size_t headerBytes, uint8_t* payload, size_t payloadBytes);
    void ClearPlacement();

    // Datagrams received (0 after the time-out), or -1 on an error.
    int Receive(const UdpSocket& socket, uint32_t timeoutMs);
    // Whether the last Receive left the socket empty.
    bool Drained() const { return m_drained; }
    // Of the last Receive: messages that held more than one datagram.
    size_t JoinedMessages() const { return m_joined; }
    // The datagram's first bytes (all of it unless placed) and its length.
    const uint8_t* Data(int i) const { return Slot(m_datagrams[size_t(i)].message) + m_datagrams[size_t(i)].start; }
    size_t Size(int i) const { return m_datagrams[size_t(i)].size; }
    uint32_t Sender(int i) const { return m_senders[m_datagrams[size_t(i)].message].sin_addr.s_addr; }  // network order
    // Where the bytes after the header went: the place given, or null when
    // the datagram did not land as placed.
    const uint8_t* Placed(int i) const;
    // Brings whatever of a datagram went to places given back into its slot,
    // so that Data holds it whole; those places are left to be written again.
    void Gather(int i);

private:
    uint8_t* Slot(size_t message) const { return const_cast<uint8_t*>(m_storage.data()) + message * m_slotBytes; }
    void Whole(size_t message);
    void CopyBack(size_t placement, size_t from, size_t to);

    struct Placement {
        size_t message = 0;
        size_t offset = 0;  // of the header within the message
        size_t headerBytes = 0;
        uint8_t* payload = nullptr;
        size_t payloadBytes = 0;
    };
    struct Datagram {
        size_t message;
        size_t start;
        size_t size;
        bool gathered;
    };
    bool m_coalesced;
    size_t m_slotBytes;
    std::vector<uint8_t> m_storage;
    std::vector<iovec> m_vectors;  // three per message; coalesced, two per placement and one
    std::vector<Placement> m_placements;
    size_t m_placed = 0;      // placements made since the last clearing
    size_t m_placedEnd = 0;   // coalesced: where the placed part of the message ends
    std::vector<sockaddr_in> m_senders;
    std::vector<mmsghdr> m_messages;
    std::vector<uint8_t> m_control;
    std::vector<Datagram> m_datagrams;
    bool m_drained = false;
    size_t m_joined = 0;
    int m_fd = -1;
    uint32_t m_timeoutMs = UINT32_MAX;  // as last set on m_fd
};

}  // namespace corvid
