/*
 * Wraps one IPv4 UDP descriptor and receives datagrams from it in batches through recvmmsg. A
 * batch works in rounds: optional Place calls lay out the scatter vectors, Receive fills them and
 * splits the messages into datagram records, and the accessors read those records until the next
 * Receive replaces them. Placements stay in force until ClearPlacement. Without coalescing each
 * message has its own slot; with it a single message fills one slot, and offsets in the slot equal
 * offsets in the message.
 */
#include "udp_socket.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvid {

bool UdpSocket::Open(uint32_t address, uint16_t port, bool broadcast, bool reuseAddress) {
    // Reopening drops the old descriptor first. The new one stays in a local until bind has
    // succeeded, so a failure leaves the object closed and another thread never sees a
    // half-configured socket.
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
    // The exchange hands the descriptor to one caller alone: a second Close, from the destructor
    // or another thread, gets -1 and returns, so the same number is not closed twice.
    const int fd = m_fd.exchange(-1);
    if (fd < 0) return;
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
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
    // poll takes a signed int and treats a negative value as no limit, so 0xFFFFFFFF is cut to
    // 0x7FFFFFFF ms instead of turning into -1.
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
    // The forced option needs a privilege; when it is refused the plain one is tried. Neither
    // result decides the outcome, since the size read back tells what was granted.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    return ReceiveBufferSize();
}

bool UdpSocket::SetCoalescing(bool on) {
    const int value = on ? 1 : 0;
    return m_fd >= 0 && ::setsockopt(m_fd, IPPROTO_UDP, UDP_GRO, &value, sizeof value) == 0;
}

namespace {

// The system joins at most 64 datagrams, and never past 64 KiB.
constexpr size_t kMaxJoined = 64;
constexpr size_t kJoinedBytes = 65536;

}  // namespace

// Coalesced, count is ignored: one slot, 64 placements and 2 * 64 + 1 = 129 vectors serve a single
// message. The messages keep pointers into m_vectors and m_senders, so those must not be resized
// after this.
DatagramBatch::DatagramBatch(size_t count, size_t datagramBytes, bool coalesced)
    : m_coalesced(coalesced),
      m_slotBytes(coalesced ? kJoinedBytes + datagramBytes : datagramBytes),
      m_storage((coalesced ? 1 : count) * m_slotBytes),
      m_vectors(coalesced ? 2 * kMaxJoined + 1 : 3 * count),
      m_placements(coalesced ? kMaxJoined : count),
      m_senders(coalesced ? 1 : count),
      m_messages(coalesced ? 1 : count),
      m_control(coalesced ? CMSG_SPACE(sizeof(int)) : 0) {
    m_datagrams.reserve(coalesced ? kMaxJoined : count);
    for (size_t m = 0; m < m_messages.size(); ++m) {
        m_messages[m].msg_hdr.msg_iov = &m_vectors[coalesced ? 0 : 3 * m];
        m_messages[m].msg_hdr.msg_name = &m_senders[m];
        Whole(m);
    }
}

void DatagramBatch::Whole(size_t message) {
    m_vectors[m_coalesced ? 0 : 3 * message] = {Slot(message), m_slotBytes};
    m_messages[message].msg_hdr.msg_iovlen = 1;
}

// Describes datagram i as header into the slot, payload to the caller's place, remainder into the
// slot. Coalesced with 8 + 1000 bytes each, placement 0 uses vectors 0 to 2 and ends at 1008;
// placement 1 starts at vector 2, replacing that remainder, and ends at 2016 with 5 vectors in
// use.
bool DatagramBatch::Place(size_t i, size_t headerBytes, uint8_t* payload, size_t payloadBytes) {
    if (i >= m_placements.size()) return false;
    const size_t message = m_coalesced ? 0 : i;
    const size_t offset = m_coalesced ? m_placedEnd : 0;
    if ((m_coalesced && i != m_placed) || offset + headerBytes + payloadBytes > m_slotBytes) return false;
    m_placements[i] = {message, offset, headerBytes, payload, payloadBytes};
    uint8_t* slot = Slot(message);
    iovec* v = &m_vectors[m_coalesced ? 2 * i : 3 * i];
    const size_t end = offset + headerBytes + payloadBytes;
    v[0] = {slot + offset, headerBytes};
    v[1] = {payload, payloadBytes};
    v[2] = {slot + end, m_slotBytes - end};  // the rest, where it would lie unplaced
    m_messages[message].msg_hdr.msg_iovlen = m_coalesced ? 2 * i + 3 : 3;
    m_placed = std::max(m_placed, i + 1);
    if (m_coalesced) m_placedEnd = end;
    return true;
}

void DatagramBatch::ClearPlacement() {
    if (m_placed == 0) return;
    for (size_t i = 0; i < m_placed; ++i) m_placements[i] = Placement{};
    for (size_t m = 0; m < m_messages.size(); ++m)
        if (m_messages[m].msg_hdr.msg_iovlen != 1) Whole(m);
    m_placed = 0;
    m_placedEnd = 0;
}

const uint8_t* DatagramBatch::Placed(int i) const {
    if (size_t(i) >= m_placed) return nullptr;
    const Datagram& d = m_datagrams[size_t(i)];
    const Placement& p = m_placements[size_t(i)];
    // The place counts only if the datagram began exactly where its placement did and was longer
    // than the header. A shorter segment size in a joined message shifts the later starts, and the
    // answer for those is null.
    if (!p.payload || d.gathered || p.message != d.message || p.offset != d.start || d.size <= p.headerBytes)
        return nullptr;
    return p.payload;
}

// Copies the bytes [from, to) of placement's message that went to its place back into the slot.
void DatagramBatch::CopyBack(size_t placement, size_t from, size_t to) {
    // Works on the overlap of two ranges in message offsets. A placement at 1008 with 8 header
    // bytes and 1000 payload bytes covers 1016 to 2016; for the range 1000 to 1500 its first 484
    // payload bytes go to slot offset 1016.
    const Placement& p = m_placements[placement];
    const size_t begin = std::max(from, p.offset + p.headerBytes);
    const size_t end = std::min(to, p.offset + p.headerBytes + p.payloadBytes);
    if (p.payload && begin < end)
        std::memcpy(Slot(p.message) + begin, p.payload + (begin - p.offset - p.headerBytes), end - begin);
}

void DatagramBatch::Gather(int i) {
    Datagram& d = m_datagrams[size_t(i)];
    if (d.gathered || m_placed == 0) return;
    const size_t end = d.start + d.size;
    if (!m_coalesced) {
        if (size_t(i) < m_placed) CopyBack(size_t(i), d.start, end);
    } else if (d.start < m_placedEnd) {
        for (size_t k = 0; k < m_placed; ++k) CopyBack(k, d.start, end);
    }
    // The mark stops a second copy, which would take bytes from a place the caller may have reused
    // by then, and makes Placed return null from now on.
    d.gathered = true;
}

int DatagramBatch::Receive(const UdpSocket& socket, uint32_t timeoutMs) {
    if (socket.Fd() != m_fd || timeoutMs != m_timeoutMs) {
        const uint32_t ms = std::max<uint32_t>(timeoutMs, 1);  // 0 would mean no time-out at all
        const timeval tv{time_t(ms / 1000), suseconds_t((ms % 1000) * 1000)};
        if (::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -1;
        m_fd = socket.Fd();
        m_timeoutMs = timeoutMs;
    }
    for (auto& m : m_messages) {
        // recvmmsg overwrites these lengths with what it received, so they are set anew before
        // each call.
        m.msg_hdr.msg_namelen = sizeof(sockaddr_in);
        m.msg_hdr.msg_control = m_control.empty() ? nullptr : m_control.data();
        m.msg_hdr.msg_controllen = m_control.size();
    }
    m_datagrams.clear();
    m_joined = 0;
    int got;
    for (;;) {
        // The socket's time-out bounds the wait for the first message only; MSG_WAITFORONE makes
        // the rest non-blocking.
        got = ::recvmmsg(m_fd, m_messages.data(), unsigned(m_messages.size()), MSG_WAITFORONE, nullptr);
        if (got >= 0) break;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            m_drained = true;
            return 0;
        }
        if (errno != EINTR) return -1;
    }
    for (size_t m = 0; m < size_t(got); ++m) {
        const size_t length = m_messages[m].msg_len;
        size_t segment = 0;
        if (m_coalesced)
            for (cmsghdr* c = CMSG_FIRSTHDR(&m_messages[m].msg_hdr); c; c = CMSG_NXTHDR(&m_messages[m].msg_hdr, c))
                if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                    int size = 0;
                    std::memcpy(&size, CMSG_DATA(c), sizeof size);
                    segment = size > 0 ? size_t(size) : 0;
                }
        if (segment == 0 || segment >= length) {
            m_datagrams.push_back({m, 0, length, false});
            continue;
        }
        ++m_joined;
        // With 2500 bytes and a segment of 1000 the records are 1000, 1000 and 500 long; only the
        // last may be shorter.
        for (size_t start = 0; start < length; start += segment)
            m_datagrams.push_back({m, start, std::min(segment, length - start), false});
    }
    if (m_coalesced) {
        // A message that could not take one datagram more leaves more behind
        // it; else the socket is asked.
        const bool full = m_joined && m_messages[0].msg_len + m_datagrams[0].size > kJoinedBytes;
        int queued = 0;
        m_drained = !full && (::ioctl(m_fd, FIONREAD, &queued) != 0 || queued == 0);
    } else {
        m_drained = size_t(got) < m_messages.size();
    }
    return int(m_datagrams.size());
}

}  // namespace corvid
