#include "udp_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvid {

bool UdpSocket::Open(uint32_t address, uint16_t port, bool broadcast, bool reuseAddress) {
    Close();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int on = 1;
    if (broadcast && ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        ::close(fd);
        return false;
    }
    if (reuseAddress && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        ::close(fd);
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void UdpSocket::Close() {
    if (m_fd < 0) return;
    ::shutdown(m_fd, SHUT_WR);
    ::close(m_fd);
    m_fd = -1;
}

bool UdpSocket::LocalPort(uint16_t* port) const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return false;
    *port = ntohs(sa.sin_port);
    return true;
}

bool UdpSocket::LocalAddress(uint32_t* address) const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return false;
    *address = sa.sin_addr.s_addr;
    return true;
}

bool UdpSocket::SetReceiveBuffer(int bytes) {
    return m_fd >= 0 && ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

int UdpSocket::ReceiveBufferSize() const {
    int bytes = 0;
    socklen_t len = sizeof bytes;
    if (m_fd < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, &len) != 0) return -1;
    return bytes;
}

bool UdpSocket::SendTo(const Endpoint& to, const void* data, size_t size) const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = to.address;
    sa.sin_port = htons(to.port);
    ssize_t sent = ::sendto(m_fd, data, size, 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return sent == static_cast<ssize_t>(size);
}

WaitResult UdpSocket::WaitReadable(uint32_t timeoutMs) const {
    if (m_fd < 0) return WaitResult::Failed;
    pollfd p{m_fd, POLLIN, 0};
    int timeout = timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeoutMs);
    for (;;) {
        int r = ::poll(&p, 1, timeout);
        if (r > 0) return (p.revents & POLLIN) ? WaitResult::Ready : WaitResult::Failed;
        if (r == 0) return WaitResult::TimedOut;
        if (errno != EINTR) return WaitResult::Failed;
    }
}

long UdpSocket::ReceiveFrom(void* data, size_t capacity, Endpoint* from) const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ssize_t got;
    do {
        got = ::recvfrom(m_fd, data, capacity, 0, reinterpret_cast<sockaddr*>(&sa), &len);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    if (from) *from = Endpoint{sa.sin_addr.s_addr, ntohs(sa.sin_port)};
    return static_cast<long>(got);
}

int UdpSocket::GrowReceiveBuffer(int bytes) {
    if (m_fd < 0) return -1;
    if (ReceiveBufferSize() >= bytes) return ReceiveBufferSize();
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    return ReceiveBufferSize();
}

DatagramBatch::DatagramBatch(size_t count, size_t datagramBytes)
    : m_datagramBytes(datagramBytes), m_storage(count * datagramBytes), m_vectors(3 * count), m_placements(count),
      m_senders(count), m_messages(count) {
    for (size_t i = 0; i < count; ++i) {
        m_messages[i].msg_hdr.msg_iov = &m_vectors[3 * i];
        m_messages[i].msg_hdr.msg_name = &m_senders[i];
        Whole(i);
    }
}

void DatagramBatch::Whole(size_t i) {
    m_placements[i] = Placement{};
    m_vectors[3 * i] = {Slot(i), m_datagramBytes};
    m_messages[i].msg_hdr.msg_iovlen = 1;
}

void DatagramBatch::Place(size_t i, size_t headerBytes, uint8_t* payload, size_t payloadBytes) {
    if (i >= m_messages.size() || headerBytes + payloadBytes > m_datagramBytes) return;
    m_placements[i] = {headerBytes, payload, payloadBytes};
    uint8_t* slot = Slot(i);
    m_vectors[3 * i] = {slot, headerBytes};
    m_vectors[3 * i + 1] = {payload, payloadBytes};
    m_vectors[3 * i + 2] = {slot + headerBytes + payloadBytes, m_datagramBytes - headerBytes - payloadBytes};
    m_messages[i].msg_hdr.msg_iovlen = 3;
    m_anyPlaced = true;
}

void DatagramBatch::ClearPlacement() {
    if (!m_anyPlaced) return;
    for (size_t i = 0; i < m_messages.size(); ++i)
        if (m_messages[i].msg_hdr.msg_iovlen != 1) Whole(i);
    m_anyPlaced = false;
}

const uint8_t* DatagramBatch::Placed(int i) const {
    const Placement& p = m_placements[size_t(i)];
    return p.payload && Size(i) > p.headerBytes ? p.payload : nullptr;
}

void DatagramBatch::Gather(int i) {
    Placement& p = m_placements[size_t(i)];
    if (!p.payload) return;
    const size_t size = Size(i);
    if (size > p.headerBytes)
        std::memcpy(Slot(size_t(i)) + p.headerBytes, p.payload, std::min(size - p.headerBytes, p.payloadBytes));
    p.payload = nullptr;
}

int DatagramBatch::Receive(const UdpSocket& socket, uint32_t timeoutMs) {
    if (socket.Fd() != m_fd || timeoutMs != m_timeoutMs) {
        const uint32_t ms = std::max<uint32_t>(timeoutMs, 1);  // 0 would mean no time-out at all
        const timeval tv{time_t(ms / 1000), suseconds_t((ms % 1000) * 1000)};
        if (::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -1;
        m_fd = socket.Fd();
        m_timeoutMs = timeoutMs;
    }
    for (auto& m : m_messages) m.msg_hdr.msg_namelen = sizeof(sockaddr_in);
    for (;;) {
        const int got = ::recvmmsg(m_fd, m_messages.data(), unsigned(m_messages.size()), MSG_WAITFORONE, nullptr);
        if (got >= 0) return got;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace corvid
