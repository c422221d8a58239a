/*
 * Opens a packet socket bound to one adapter, filters it in the kernel and hands the UDP payloads
 * it receives to a callback, many at a time. Open prepares either a memory-mapped ring or a plain
 * socket with a batch buffer, and Receive picks its path by whether a map exists. Payloads are not
 * copied out: they point into the ring block or the batch buffer, which is reused after the
 * callback returns. Both paths also keep a moment up to which everything that arrived has been
 * handed over, and move it on only when nothing more is waiting.
 */
#include "packet_ring.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cerrno>

namespace gevfilter {

namespace {

constexpr unsigned kBlockSize = 1u << 20;
constexpr unsigned kBlockCount = 64;
constexpr unsigned kFrameSize = 2048;
constexpr unsigned kBatch = 64;
// Room for a jumbo frame with its headers; recvmmsg cuts off what exceeds a slot.
constexpr unsigned kBatchSlot = 9216;
constexpr std::chrono::microseconds kGatherTime{1000};
// A ring block is handed over once full or at the latest this late.
constexpr std::chrono::milliseconds kRetireTime{2};

// Appends the UDP payload of one Ethernet frame carrying IPv4.
void AddFrame(const uint8_t* frame, size_t length, std::vector<Datagram>* out) {
    if (length < 14 + 20 + 8) return;
    // The low four bits count 32-bit words, so 5 means a header of 20 bytes.
    const size_t ipHeader = size_t(frame[14] & 0x0F) * 4;
    const size_t udp = 14 + ipHeader;
    if (ipHeader < 20 || length < udp + 8) return;
    const size_t udpLength = (size_t(frame[udp + 4]) << 8) | frame[udp + 5];
    // The UDP length removes Ethernet padding: a 60-byte frame with a 20-byte IP header and UDP
    // length 12 has 18 bytes left after the headers but yields 4. The captured length bounds it
    // the other way.
    const size_t payload = std::min(length - udp - 8, udpLength >= 8 ? udpLength - 8 : 0);
    out->push_back({frame + udp + 8, payload});
}

// IPv4, UDP, not a fragment, from the device, to the stream port.
bool AttachFilter(int fd, uint32_t deviceAddress, uint16_t port) {
    // Each failed test jumps to the last instruction, which returns 0 and drops the frame, so
    // inserting an instruction means recounting the jumps. Loads yield host order, hence ntohl on
    // the address and none on the port. The port load is relative to the IP header length put in
    // X, so IP options do not shift it.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETHERTYPE_IP, 0, 10),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 23),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 8),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 26),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(deviceAddress), 0, 6),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 20),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, 4, 0),
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 14),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 16),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

}  // namespace

bool PacketSocketsAllowed() {
    // Tries the real operation and closes the socket again; any failure counts as not allowed.
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::unique_ptr<PacketRing> PacketRing::Open(const std::string& interface, uint32_t deviceAddress, uint16_t port,
                                             bool mappedRing, int* error) {
    std::unique_ptr<PacketRing> ring(new PacketRing());
    // Returning null also destroys the half-built ring, whose destructor releases just what was
    // set up so far. The error code is taken before that, so the clean-up cannot change it.
    auto fail = [&](int e) {
        *error = e;
        return nullptr;
    };
    const unsigned index = if_nametoindex(interface.c_str());
    if (index == 0) return fail(ENODEV);
    // Nothing is received before the filter is in place.
    ring->m_fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (ring->m_fd < 0) return fail(errno);
    if (!AttachFilter(ring->m_fd, deviceAddress, port)) return fail(errno);
    // The socket was made with protocol 0 and receives nothing until it is bound with this one,
    // which is why bind comes last on both paths.
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_IP);
    address.sll_ifindex = int(index);
    if (!mappedRing) {
        int bytes = 32 << 20;
        // Can go beyond the system's limit for receive buffers but needs an extra privilege. A
        // refusal is tolerated and leaves the default size.
        setsockopt(ring->m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
        if (bind(ring->m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(errno);
        ring->m_batch.resize(size_t(kBatch) * kBatchSlot);
        return ring;
    }
    // The ring request below is read in the layout of this version, so the version has to be set
    // first.
    int version = TPACKET_V3;
    if (setsockopt(ring->m_fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) return fail(errno);
    tpacket_req3 request{};
    request.tp_block_size = kBlockSize;
    request.tp_block_nr = kBlockCount;
    request.tp_frame_size = kFrameSize;
    // The kernel insists that this matches the blocks: 1048576 / 2048 = 512 frames a block, times
    // 64 gives 32768.
    request.tp_frame_nr = kBlockSize / kFrameSize * kBlockCount;
    request.tp_retire_blk_tov = unsigned(kRetireTime.count());
    if (setsockopt(ring->m_fd, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0) return fail(errno);
    ring->m_mapSize = size_t(kBlockSize) * kBlockCount;
    // Locked pages cannot be swapped out, but the process may not be allowed to lock 64 MiB; the
    // next line then maps without locking.
    void* map = mmap(nullptr, ring->m_mapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, ring->m_fd, 0);
    if (map == MAP_FAILED) map = mmap(nullptr, ring->m_mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, ring->m_fd, 0);
    if (map == MAP_FAILED) return fail(errno);
    ring->m_map = static_cast<uint8_t*>(map);
    ring->m_blockSize = kBlockSize;
    ring->m_blocks = kBlockCount;
    if (bind(ring->m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(errno);
    return ring;
}

PacketRing::~PacketRing() {
    if (m_map) munmap(m_map, m_mapSize);
    if (m_fd >= 0) close(m_fd);
}

uint64_t PacketRing::Dropped() {
    // Both statistics layouts begin with packets and drops.
    tpacket_stats_v3 stats{};
    socklen_t size = sizeof stats;
    // Reading clears the kernel's count, so the readings are added up: 5 and later 3 give 8. If
    // the call fails, the earlier total is returned.
    if (getsockopt(m_fd, SOL_PACKET, PACKET_STATISTICS, &stats, &size) == 0) m_dropped += stats.tp_drops;
    return m_dropped;
}

bool PacketRing::ReceiveBatch(int timeoutMs, PacketSink sink, void* context) {
    // Taken before the poll, since a packet may arrive between the check and a later clock
    // reading.
    const auto asked = std::chrono::steady_clock::now();
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) {
        m_readUpTo = asked;
        return false;
    }
    mmsghdr messages[kBatch] = {};
    iovec vectors[kBatch];
    for (unsigned i = 0; i < kBatch; ++i) {
        vectors[i] = {m_batch.data() + size_t(i) * kBatchSlot, kBatchSlot};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // Takes what is there, up to 64 frames, without waiting for the batch to fill. On failure the
    // result is -1, the loop below does nothing and the sink is not called.
    const int got = recvmmsg(m_fd, messages, kBatch, MSG_DONTWAIT, nullptr);
    if (got >= 0 && unsigned(got) < kBatch) m_readUpTo = asked;  // the socket is empty
    m_datagrams.clear();
    for (int i = 0; i < got; ++i)
        AddFrame(static_cast<const uint8_t*>(vectors[i].iov_base), messages[i].msg_len, &m_datagrams);
    if (!m_datagrams.empty()) sink(context, m_datagrams.data(), m_datagrams.size());
    // A thin batch means the reader keeps pace with the wire: letting the
    // socket gather for a moment saves the wake-ups and calls that would
    // otherwise come with every packet (the buffer holds far more than that).
    if (got >= 0 && unsigned(got) < kBatch / 4) std::this_thread::sleep_for(kGatherTime);
    return true;
}

bool PacketRing::Receive(int timeoutMs, PacketSink sink, void* context) {
    if (!m_map) return ReceiveBatch(timeoutMs, sink, context);
    // What arrived up to a retire time ago sits in handed-over blocks.
    const auto asked = std::chrono::steady_clock::now() - kRetireTime;
    // The status word says who owns the block: with this bit set it is the reader's until handed
    // back.
    auto ready = [this] {
        const auto* next = reinterpret_cast<tpacket_block_desc*>(m_map + size_t(m_next) * m_blockSize);
        return (next->hdr.bh1.block_status & TP_STATUS_USER) != 0;
    };
    auto* block = reinterpret_cast<tpacket_block_desc*>(m_map + size_t(m_next) * m_blockSize);
    if (!ready()) {
        pollfd p{m_fd, POLLIN | POLLERR, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            m_readUpTo = asked;
            return false;
        }
        // Woken without a filled block: the call returns true with nothing delivered, and the
        // read-up-to moment stays where it was.
        if (!ready()) return true;
    }
    const uint32_t packets = block->hdr.bh1.num_pkts;
    auto* packet = reinterpret_cast<tpacket3_hdr*>(reinterpret_cast<uint8_t*>(block) + block->hdr.bh1.offset_to_first_pkt);
    m_datagrams.clear();
    for (uint32_t i = 0; i < packets; ++i) {
        AddFrame(reinterpret_cast<const uint8_t*>(packet) + packet->tp_mac, packet->tp_snaplen, &m_datagrams);
        // The offset counts from the current packet, not from the start of the block.
        packet = reinterpret_cast<tpacket3_hdr*>(reinterpret_cast<uint8_t*>(packet) + packet->tp_next_offset);
    }
    // One wake and one lock of the stream for the whole block.
    if (!m_datagrams.empty()) sink(context, m_datagrams.data(), m_datagrams.size());
    // Only now may the block go back, because the datagrams given to the sink point into it and
    // the kernel can overwrite it from here on.
    block->hdr.bh1.block_status = TP_STATUS_KERNEL;
    // The kernel fills the blocks in turn, so the reader has to follow the same order, from 63
    // back to 0.
    m_next = (m_next + 1) % m_blocks;
    // If the next block is already filled, older packets still wait in it and the moment must not
    // advance.
    if (!ready()) m_readUpTo = asked;
    return true;
}

}  // namespace gevfilter
