// A bound IPv4 UDP socket that shuts its sending side down before closing.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <utility>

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
    UdpSocket(UdpSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UdpSocket& operator=(UdpSocket&& other) noexcept {
        if (this != &other) { Close(); m_fd = std::exchange(other.m_fd, -1); }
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

private:
    int m_fd = -1;
};

}  // namespace corvid
