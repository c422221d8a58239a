/*
 * Opens and closes a device's stream socket, starts and stops image reception, and logs what was
 * received and lost. Opening, starting and stopping hold the device's stream lock throughout, so
 * they exclude one another. A start reads the image geometry from the device's registers, checks
 * the memory it will take, then hands over to the filter driver if one is attached, or else builds
 * a session with its ring and runs it on the stream socket. That socket must already be open,
 * except for a monitor of a multicast group, whose socket is opened at the start and closed at the
 * stop.
 */
#include "acquisition.h"

#include "device.h"
#include "gevproto/gev_wire.h"
#include "filter_driver_link.h"
#include "gevproto/stream_limits.h"
#include "support/stream_memory.h"
#include "gvcp.h"
#include "named_requests.h"
#include "report.h"
#include "stream_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <thread>

namespace corvid {

using namespace gevproto;

namespace {

constexpr int kStreamReceiveBuffer = 1 << 20;
// 33,554,432 bytes are about 268 ms at 125 MB/s; the system charges a datagram at about twice its
// size, which halves that.
constexpr uint64_t kStreamBurstBuffer = 32u << 20;  // about 130 ms of a 1 Gb/s link

// The address goes in as it is, without a byte swap. The zeroed text makes a failed conversion
// come out as an empty string.
std::string Dotted(uint32_t networkOrder) {
    in_addr a{networkOrder};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

void ReportClock(const GevDevice& device, const char* what) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills this function's own tm; localtime would share one static buffer among the
    // threads of several devices.
    localtime_r(&t, &tm);
    Report(device, "[INFO] - %s acquisition time: %02d:%02d:%02d", what, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Linux reports twice the size that was set; anything at least as large will do.
// A socket bound to a unicast address never sees datagrams sent to a group, so
// a group's socket is bound to the group; the join names the adapter.
bool OpenStreamSocket(GevDevice& device) {
    UdpSocket& s = device.stream.socket;
    const uint32_t group = device.stream.multicastGroup.load();
    // The group is kept in host order and needs the swap; the adapter address is already in
    // network order.
    const uint32_t bindAddress = group ? htonl(group) : device.control.adapterAddress.load();
    // A receive buffer that is too small returns false with the socket still open, so
    // OpenStreamChannel closes it on failure.
    return s.Open(bindAddress, device.stream.port, false, true) && s.SetReceiveBuffer(kStreamReceiveBuffer) &&
           s.ReceiveBufferSize() >= kStreamReceiveBuffer;
}

// Membership belongs to the open socket and ends when it closes, so a reopened socket has to join
// again.
bool JoinGroup(GevDevice& device) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = htonl(device.stream.multicastGroup);
    request.imr_interface.s_addr = device.control.adapterAddress;
    return setsockopt(device.stream.socket.Fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

// The device decides the limit: mode 2 gives 1, mode 3 gives the frame count register, and other
// modes leave 0. The caller's frameCount is merely compared, so mode 2 with a frameCount of 5 logs
// a warning and still yields 1.
GevStatus ReadFrameLimit(NamedRequests& requests, uint32_t frameCount, uint32_t* limit) {
    GevDevice& device = requests.Device();
    uint32_t mode = 0;
    *limit = 0;
    if (requests.ReadRegister(kRegAcquisitionMode, &mode) != 0) {
        Report(device, "[ERROR] - AcquisitionMode node error or not exist.");
        // An unreadable mode is logged but does not fail the start; the limit stays 0. A failed
        // frame count read in mode 3, by contrast, does fail it.
        return 0;
    }
    if (mode == 2) {
        *limit = 1;
    } else if (mode == 3) {
        if (GevStatus s = requests.ReadRegister(kRegAcquisitionFrameCount, limit)) {
            Report(device, "[ERROR] - AcquisitionFrameCount node error or not exist.");
            return requests.Failed(s);
        }
    }
    if (frameCount != *limit) Report(device, "[WARNING] - AcquisitionMode: frame count mismatch device -> software.");
    return 0;
}

// A read failing names itself in the log; the start then fails.
GevStatus PrepareGeometry(NamedRequests& requests, uint32_t frameCount, StreamGeometry* g) {
    GevDevice& device = requests.Device();
    if (GevStatus s = ReadFrameLimit(requests, frameCount, &g->frameLimit)) return s;
    const std::pair<uint32_t, uint32_t*> reads[] = {
        {kRegWidth, &g->width}, {kRegHeight, &g->height}, {kRegPixelFormat, &g->pixelFormat},
        {kRegPayloadSize, &g->payloadSize}};
    for (auto [reg, out] : reads)
        if (GevStatus s = requests.ReadRegister(reg, out)) return requests.Failed(s);
    g->bytesPerPixel = BytesPerPixel(g->pixelFormat);

    // Bytes of a packet that are not payload. From major version 2 on it is 48, unless the
    // configuration register below reads back with its bit clear, which brings it down to 36.
    uint32_t overhead = device.facts.versionMajor < 2 ? 36 : 48;
    uint32_t gvspCapability = 0, gvspConfig = 0;
    if (GevStatus s = requests.ReadRegister(kRegGvspCapability, &gvspCapability)) return requests.Failed(s);
    if ((gvspCapability & 0x40000000) || (gvspCapability & 0x2)) {
        // A failure of this read is tolerated and leaves the overhead as chosen above, unlike the
        // capability read before it.
        if (requests.ReadRegister(kRegGvspConfig, &gvspConfig) == 0 && device.facts.versionMajor >= 2 &&
            !(gvspConfig & 0x40000000))
            overhead = 36;
    }
    uint32_t packetSize = 0, delay = 0;
    if (GevStatus s = requests.ReadRegister(kRegStreamPacketSize, &packetSize)) return requests.Failed(s);
    // The size is in the low 16 bits; the upper bits of the register must not get into the
    // arithmetic.
    const uint32_t size = packetSize & 0xFFFF;
    // A size of 1500 with 36 bytes of overhead leaves 1464. Without the guard, a size of 20 would
    // wrap to 4294967280 and get past the minimum below.
    g->packetPayload = size > overhead ? size - overhead : 0;
    if (g->packetPayload < gevproto::kMinPacketPayload) {
        Report(device, "[ERROR] - Packet size %d leaves %d payload bytes per packet; at least %d are needed.", size,
               g->packetPayload, gevproto::kMinPacketPayload);
        return GEV_STATUS_NOT_SUPPORTED;
    }
    // Rounds up, so a partly filled last packet counts: 1,000,000 bytes at 1464 per packet give
    // 684. The sum is done in 64 bits because a payload size near the 32-bit limit would wrap.
    g->packets = uint32_t((uint64_t(g->payloadSize) + g->packetPayload - 1) / g->packetPayload);
    Report(device, "[INFO] - Width: %d", g->width);
    Report(device, "[INFO] - Height: %d", g->height);
    Report(device, "[INFO] - PixelFormat: 0x%08X", g->pixelFormat);
    Report(device, "[INFO] - PayloadSize: %d", g->payloadSize);
    Report(device, "[INFO] - PayloadPacketSize: %d", g->packetPayload);
    Report(device, "[INFO] - Number of payload packets: %d", g->packets);
    // The delay is used for the log alone, yet a failure to read it still fails the start.
    if (GevStatus s = requests.ReadRegister(kRegStreamPacketDelay, &delay)) return requests.Failed(s);
    Report(device, "[INFO] - PacketDelay: %d", delay);
    return 0;
}

// What the stream commits: the library's own ring buffers, the per-buffer
// packet flags and request counts, and the packet tables.
GevStatus CheckStreamMemory(GevDevice& device, const StreamGeometry& g, size_t userBuffers) {
    // Caller-supplied buffers replace the configured count, and their image memory is not charged
    // because the caller has already allocated it; their packet bookkeeping still is.
    const uint64_t buffers = userBuffers ? userBuffers : device.stream.settings.bufferCount;
    const uint64_t perPacket = uint64_t(g.packets) + 1;
    const uint64_t images = userBuffers ? 0 : buffers * (uint64_t(g.payloadSize) + 4096);
    // With 4 library buffers, a payload of 1,000,000 and 684 packets: 4 x 1,004,096 for images, 2
    // x 4 x 685 for flags and counts, and 8 x 685 for tables, 4,027,344 bytes in all.
    const uint64_t committed = images + 2 * buffers * perPacket + 2 * sizeof(uint32_t) * perPacket;
    if (ombrix::FitsStreamMemory(committed, 0, 0)) return 0;
    const uint64_t limit = ombrix::StreamMemoryLimit();
    Report(device, "[ERROR] - Stream memory of %llu bytes is above the limit of %llu bytes.",
           static_cast<unsigned long long>(committed), static_cast<unsigned long long>(limit));
    return GEV_STATUS_MEMORY;
}

// Room for two frames, and for what a full link sends while the receive
// thread is held off the processor (a loaded host: tens of milliseconds; the
// system counts each datagram at about twice its size), so that nothing the
// thread has not caught up with yet is lost; the system may grant less,
// which is said once.
void GrowStreamBuffer(GevDevice& device, const StreamGeometry& g) {
    // A payload of 1,000,000 asks for the 32 MiB floor, one of 20,000,000 for 40,000,000 bytes.
    // The cap of INT_MAX / 2 leaves room for the system's doubling within an int.
    const int asked = int(std::min<uint64_t>(std::max<uint64_t>(2ull * g.payloadSize, kStreamBurstBuffer), INT_MAX / 2));
    const int granted = device.stream.socket.GrowReceiveBuffer(asked);
    // The flag is exchanged only on a shortfall, so a full grant does not use up the one warning.
    if (granted < asked && !device.stream.receiveBufferReported.exchange(true))
        Report(device, "[WARNING] - Stream socket receive buffer: %d bytes granted, %d asked.", granted, asked);
}

// Under the stream lock. A fetch still waiting on the session's ring wakes
// with nothing; one still holding the session frees it when it is done.
void EndSession(GevDevice& device) {
    // The session must exist here. Closing comes first because reset drops just this reference: a
    // fetch that holds its own would otherwise wait on a ring nobody fills.
    if (FrameRing* ring = device.stream.session->Ring()) ring->Close();
    device.stream.session.reset();
}

}  // namespace

uint64_t FlushStreamSocket(GevDevice& device, size_t bufferBytes, uint64_t limit) {
    std::vector<uint8_t> buffer(bufferBytes);
    uint64_t total = 0;
    // The limit bounds the loop when a device keeps sending. It is tested before each receive, so
    // the total can pass it by one datagram.
    while (total <= limit && device.stream.socket.WaitReadable(10) == WaitResult::Ready) {
        long got = device.stream.socket.ReceiveFrom(buffer.data(), buffer.size(), nullptr);
        if (got < 0) break;
        total += uint64_t(got);
        std::this_thread::yield();
    }
    return total;
}

GevStatus OpenStreamChannel(GevDevice& device, uint32_t adapterAddress, uint16_t port, uint32_t multicastGroup) {
    std::lock_guard lock(device.stream.lock);
    // An open channel is left as it is, and the new address, port and group are ignored.
    if (device.stream.socket.IsOpen()) return 0;
    const bool monitor = device.accessMode == GEV_ACCESS_MONITOR;
    NamedRequests requests(device, GEV_STREAM_CHANNEL_FAILED_LINE);
    // A monitor follows the stream set up on the device: its port and group come from the
    // registers and replace the arguments.
    if (monitor) {
        uint32_t value = 0;
        if (GevStatus s = requests.ReadRegister(kRegStreamPort, &value)) return requests.Failed(s);
        port = uint16_t(value);
        if (GevStatus s = requests.ReadRegister(kRegStreamDestination, &value)) return requests.Failed(s);
        // 0xE0000000 begins the IPv4 multicast range in host order; a lower value is a unicast
        // destination and becomes 0, the mark for no group.
        multicastGroup = value >= 0xE0000000 ? value : 0;
    }
    // Stored before the socket is opened, because OpenStreamSocket and JoinGroup take the port,
    // group and adapter from the device record.
    device.stream.port = port;
    device.stream.multicastGroup = multicastGroup;
    if (adapterAddress != 0) device.control.adapterAddress = adapterAddress;
    Report(device, "[INFO] - Open stream channel.");
    Report(device, "[INFO] - Stream channel IP: %s", Dotted(device.control.adapterAddress).c_str());
    if (!OpenStreamSocket(device)) {
        device.stream.socket.Close();
        return GEV_STATUS_SOCKET;
    }
    if (multicastGroup && !JoinGroup(device)) {
        device.stream.socket.Close();
        return GEV_STATUS_SOCKET_OPTION;
    }
    // The register takes host order, so the adapter address is swapped and the group is not.
    const uint32_t destination = multicastGroup ? multicastGroup : ntohl(device.control.adapterAddress);
    if (requests.WriteRegister(kRegStreamDestination, destination) != 0)
        Report(device, "[WARNING] - Can't write to GevSCDA register to set message channel ip address.");
    // Port 0 let the system choose at bind. The chosen number must be read back before the port
    // register is written, since 0 there is what CloseStreamChannel writes to end the stream.
    if (device.stream.port == 0) {
        uint16_t chosen = 0;
        if (!device.stream.socket.LocalPort(&chosen)) {
            device.stream.socket.Close();
            return GEV_STATUS_SOCKET;
        }
        device.stream.port = chosen;
    }
    Report(device, "[INFO] - Stream channel port: %d", device.stream.port.load());
    // Written last, when the socket is bound and the destination set, so that packets sent from
    // now on find a receiver.
    GevStatus result = requests.WriteRegister(kRegStreamPort, device.stream.port);
    if (result != 0) requests.Failed(result);
    // A monitor of a group keeps no socket between acquisitions; StartAcquisition opens and joins
    // again.
    if (result != 0 || (monitor && multicastGroup)) device.stream.socket.Close();
    return result;
}

// The socket is closed even if the device did not take the write; the result tells of the write.
// The request is made before the lock is taken, so a slow answer does not hold up others.
GevStatus CloseStreamChannel(GevDevice& device) {
    GevStatus result = WriteRegister(device, kRegStreamPort, 0);
    std::lock_guard lock(device.stream.lock);
    device.stream.socket.Close();
    return result;
}

GevStatus StartAcquisition(GevDevice& device, uint32_t frameCount) {
    std::lock_guard lock(device.stream.lock);
    StreamGeometry g;
    NamedRequests requests(device, GEV_START_FAILED_LINE);
    GevStatus status = PrepareGeometry(requests, frameCount, &g);
    // A session that its frame limit ended is over, as after a stop.
    if (status == 0 && device.stream.session && device.stream.stopped.load()) EndSession(device);
    // With a driver the caller's buffers are left out, and the check counts the configured number
    // instead.
    if (status == 0)
        status = CheckStreamMemory(device, g, device.stream.driver ? 0 : UserBuffers(device.number).size());
    if (status == 0 && device.stream.driver) {
        status = device.stream.driver->Start(device, g);
        if (status == 0) device.stream.stopped = false;
    } else if (status == 0 && !device.stream.session) {
        // Reached only without a driver and without a session. A start while a session runs falls
        // past this with status 0 and leaves that session alone.
        std::unique_ptr<FrameRing> ring;
        const std::vector<UserBuffer> userBuffers = UserBuffers(device.number);
        // With no buffers configured and none supplied the ring stays null and the session runs
        // without one, hence the checks of Ring() elsewhere.
        if (device.stream.settings.bufferCount >= 1 || !userBuffers.empty())
            ring = std::make_unique<FrameRing>(device.stream.settings.bufferCount, g.payloadSize, g.packets,
                                               userBuffers);
        Report(device, "[INFO] - Allocate ring buffer for images.");
        device.stream.session = std::make_unique<StreamSession>(device, g, std::move(ring));
        Report(device, "[INFO] - Allocate index buffer for images.");
        device.stream.frameRate = 0;
        // Cleared before reception begins; doing it afterwards could wipe out the stop of a
        // session that reached its frame limit quickly.
        device.stream.stopped = false;
        const bool monitor = device.accessMode == GEV_ACCESS_MONITOR;
        if (!monitor || device.stream.multicastGroup == 0) {
            const uint32_t overhead = device.facts.versionMajor < 2 ? 36 : 48;
            // Drops what is left from before this start, about 10 MB at most, while the session is
            // not yet reading the socket.
            const uint64_t flushed = FlushStreamSocket(device, overhead + g.packetPayload, 0xA00000);
            ReportIf(device, GEV_LOG_INFO, "[INFO] - Flush stream channel socket [len = %d].", int(flushed));
        } else if (!device.stream.socket.IsOpen()) {
            if (!OpenStreamSocket(device)) status = GEV_STATUS_SOCKET;
            else if (!JoinGroup(device)) status = GEV_STATUS_SOCKET_OPTION;
        }
        // The flush branch opens nothing, so a start without an open stream channel ends here.
        if (status == 0 && !device.stream.socket.IsOpen()) status = GEV_STATUS_SOCKET;
        if (status == 0) {
            GrowStreamBuffer(device, g);
            device.stream.session->Start(device.stream.socket);
        } else {
            // Undoes the preparation, so that the next start finds no session and builds a new
            // one.
            device.stream.stopped = true;
            device.stream.session.reset();
        }
    }
    ReportClock(device, "Start");
    return status;
}

// With neither a driver nor a session this still succeeds and logs totals of zero.
GevStatus StopAcquisition(GevDevice& device) {
    std::lock_guard lock(device.stream.lock);
    device.stream.stopped = true;
    StreamTotals totals;
    if (device.stream.driver) {
        GevStatus s = device.stream.driver->Stop(device, &totals);
        if (s != 0) {
            ReportClock(device, "Stop");
            return s;
        }
    } else if (device.stream.session) {
        StreamSession& session = *device.stream.session;
        if (session.Ring()) session.Ring()->Close();  // a fetch waiting for an image returns at once
        // The default of 1000 ms gives 1200. Adding in 64 bits and clamping keeps a very large
        // setting from wrapping to a short wait.
        const uint64_t threadWait = uint64_t(device.stream.settings.imageWaitTimeoutMs.load()) + 200;
        if (!session.Stop(uint32_t(std::min<uint64_t>(threadWait, UINT32_MAX))))
            ReportIf(device, GEV_LOG_INFO, "[INFO] - timeout close thread.");
        Report(device, "[INFO] - Free index buffer for images.");
        Report(device, "[INFO] - Free ring buffer for images.");
        // Copied out now, because EndSession below drops the session they live in.
        totals.frames = session.Statistics().frames;
        totals.missingFrames = session.Statistics().missingFrames;
        totals.lostPackets = session.Statistics().lostPackets;
        totals.packetsPerFrame = session.Geometry().packets;
        if (session.Ring()) {
            uint32_t window = 0;
            double elapsed = 0;
            session.Ring()->WindowState(&window, &elapsed);
            double rate = session.Ring()->MeasuredRate();
            // Falls back on the current window when no rate was measured: 10 frames in 400 ms are
            // 40 ms each, so 25 fps.
            if (rate == 0 && window && elapsed > 0) rate = 1000.0 / (elapsed / window);
            device.stream.frameRate = rate;
        }
        EndSession(device);
        if (device.accessMode == GEV_ACCESS_MONITOR && device.stream.multicastGroup) device.stream.socket.Close();
    }
    Report(device, "[INFO] - Frames: %d, Errors: %d Lost: %.2f %%", totals.frames, totals.missingFrames,
           totals.frames ? totals.missingFrames * 100.0 / totals.frames : 0.0);
    // Multiplied in 64 bits: 1,000,000 frames of 10,000 packets already exceed 32 bits.
    const uint64_t total = uint64_t(totals.frames) * totals.packetsPerFrame;
    Report(device, "[INFO] - Packets: %lld, Errors: %d Lost: %.2f %%", static_cast<long long>(total),
           totals.lostPackets, total ? totals.lostPackets * 100.0 / double(total) : 0.0);
    // Names the cause of what was lost: a host that fell behind, not the link.
    if (totals.hostDrops)
        Report(device, "[WARNING] - Filter driver: %u packets dropped by the host before they were read.",
               totals.hostDrops);
    Report(device, "[INFO] - %2.1f fps", device.stream.frameRate);
    ReportClock(device, "Stop");
    return 0;
}

void EndFetches(GevDevice& device) {
    {
        // Released before fetchLock is taken. A fetch takes fetchLock first and then this lock, so
        // holding both here in the opposite order could deadlock.
        std::lock_guard lock(device.stream.lock);
        if (device.stream.session) EndSession(device);
    }
    // Taken and let go at once: getting it proves that the fetch which was running has returned.
    std::lock_guard fetch(device.stream.fetchLock);
}

void CloseFilterDriver(GevDevice& device) {
    std::lock_guard lock(device.stream.lock);
    // Drops this reference without calling Stop; a fetch that holds the driver keeps it alive
    // until it is done.
    device.stream.driver.reset();
}

}  // namespace corvid
