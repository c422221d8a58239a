/*
 * Hands a device's image stream to a filter driver, which is controlled by request codes with
 * fixed byte layouts. InitFilterDriver opens the driver, binds it to the device's adapter and only
 * then stores the link in the device's stream, where the streaming code finds it. Start passes the
 * settings before the stream description and remembers the payload size, without which ReadImage
 * refuses to read. Stop ends the stream and collects its totals. A device with user ring buffers
 * is turned away by both public functions.
 */
#include "filter_driver.h"

#include "filter_driver_link.h"
#include "gevfilter/gev_filter.h"
#include "report.h"
#include "stream_session.h"

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace corvid {

namespace {

constexpr const char* kDevicePaths[] = {"\\\\.\\k7nGEVFilter", "\\\\.\\Globals\\k7nGEVFilter"};

// Writes the warning itself, so callers only have to return their status.
bool UserRingSet(GevDevice& device) {
    if (UserBuffers(device.number).empty()) return false;
    Report(device, "[WARNING] - Filter driver doesn't support user ring buffer.");
    return true;
}

// Owns the driver handle, which closes with the link. Bind and Version are not part of the
// FilterDriverLink interface and need the concrete type.
class DriverLink : public FilterDriverLink {
public:
    explicit DriverLink(std::unique_ptr<gevfilter::Handle> handle) : m_handle(std::move(handle)) {}

    bool Bind(const std::string& adapterName) {
        std::string text = "\\DEVICE\\" + adapterName;
        // The limit counts characters before widening, so at most 526 bytes are sent.
        if (text.size() > 263) text.resize(263);
        std::vector<uint8_t> utf16;
        // Widens each byte to a little-endian UTF-16 unit, "eth0" becoming 65 00 74 00 68 00 30
        // 00. This suits ASCII names only, and no closing zero is sent.
        for (char c : text) {
            utf16.push_back(uint8_t(c));
            utf16.push_back(0);
        }
        // Starts as a failure, so a request that succeeds without filling in the answer does not
        // pass for a successful bind.
        uint32_t error = 1;
        return m_handle->Control(gevfilter::kRequestBind, utf16.data(), utf16.size(), &error, sizeof error) == 0 &&
               error == 0;
    }

    GevStatus Version(uint8_t* major, uint8_t* minor) {
        uint8_t in = 0, out[2] = {};
        if (m_handle->Control(gevfilter::kRequestVersion, &in, 1, out, 2) != 0) return GEV_STATUS_DRIVER_REQUEST;
        *major = out[0];
        *minor = out[1];
        return 0;
    }

    GevStatus Start(GevDevice& d, const StreamGeometry& g) override {
        // Both settings go to the driver before the stream is started; if either is refused, the
        // start request is not sent.
        if (Setting(d, DriverSetting::OutOfOrder) != 0) {
            ReportIf(d, GEV_LOG_STREAM_ERROR, "[ERROR] - Can't set packets out of order in driver.");
            return GEV_STATUS_DRIVER_REQUEST;
        }
        if (Setting(d, DriverSetting::BufferCount) != 0) {
            ReportIf(d, GEV_LOG_STREAM_ERROR, "[ERROR] - Can't set buffer count in driver.");
            return GEV_STATUS_DRIVER_REQUEST;
        }
        gevfilter::StreamBlock block{};
        block.width = g.width;
        block.height = g.height;
        block.deviceAddress = d.control.deviceAddress;
        block.streamPort = d.stream.port;
        block.controlPort = d.control.localPort;
        block.pixelFormat = g.pixelFormat;
        // The multicast group is held in host order and needs converting, while the adapter
        // address is already in network order.
        block.destination = d.stream.multicastGroup ? htonl(d.stream.multicastGroup) : d.control.adapterAddress.load();
        block.payloadSize = g.payloadSize;
        block.packetPayload = uint16_t(g.packetPayload);
        block.resend = d.stream.settings.packetResend.load();
        block.resendBudget = d.stream.settings.resendBudget.load();
        block.device = d.number;
        block.imageWaitMs = d.stream.settings.imageWaitTimeoutMs.load();
        // Stored before the request, so that a fetch running as soon as the driver starts already
        // finds the size.
        m_payloadSize = g.payloadSize;
        m_packets = g.packets;
        // Control returns an errno-style code, and the two that tell the caller something specific
        // get a status of their own.
        switch (m_handle->Control(gevfilter::kRequestStartStream, &block, sizeof block, nullptr, 0)) {
            case 0: return 0;
            case EBADF: return GEV_STATUS_DRIVER_INVALID_HANDLE;
            case ENOMEM: return GEV_STATUS_MEMORY;
            default: return GEV_STATUS_DRIVER_REQUEST;
        }
    }

    GevStatus Stop(GevDevice& d, StreamTotals* totals) override {
        uint8_t block[40] = {};
        // This request expects the device number at byte 32, unlike the statistics request below,
        // which has it at byte 0.
        block[32] = d.number;
        uint8_t answer[40] = {};
        if (m_handle->Control(gevfilter::kRequestStopStream, block, sizeof block, answer, sizeof answer) != 0)
            return GEV_STATUS_DRIVER_REQUEST;
        uint8_t in[32] = {d.number}, out[32] = {};
        // Statistics are optional here: if the request fails, the driver's counters in `totals`
        // stay as the caller set them and the stop still succeeds.
        if (m_handle->Control(gevfilter::kRequestStatistics, in, sizeof in, out, sizeof out) == 0) {
            std::memcpy(&totals->frames, out + 4, 4);
            std::memcpy(&totals->missingFrames, out + 8, 4);
            std::memcpy(&totals->lostPackets, out + 12, 4);
            // Bytes 16 to 19 are passed over because they hold the frame count that Window reads.
            std::memcpy(&totals->hostDrops, out + 20, 4);
        }
        totals->packetsPerFrame = m_packets;
        return 0;
    }

    GevStatus ReadImage(GevDevice& d, GevImageHeader* header, uint8_t* dest, size_t capacity, int32_t* size) override {
        // Loaded once, so that the capacity check and the read use the same size even if Start
        // changes it meanwhile.
        const uint32_t payloadSize = m_payloadSize.load();
        // A size of 0 means that no stream has been started through this link.
        if (!dest || capacity < payloadSize || payloadSize == 0) return GEV_STATUS_MEMORY;
        // The buffer also carries the request: its first byte tells the driver the device, counted
        // from 0, so device 1 is sent as 0. It has to be written before the read.
        dest[0] = uint8_t(d.number - 1);
        const int read = m_handle->Read(dest, payloadSize);
        if (read == ETIMEDOUT) {
            if (header) *header = GevImageHeader{};
            return GEV_STATUS_TIMEOUT;
        }
        GevStatus status = read == 0 ? 0 : read == EINVAL ? GEV_STATUS_DRIVER_INVALID_REQUEST : GEV_STATUS_INCOMPLETE_IMAGE;
        GevImageHeader h{};
        LastHeader(d, &h);
        // These two lines make status and count agree: afterwards the status is non-zero exactly
        // when packets are missing. A failed read with 0 missing becomes a success, and a good
        // read with 3 missing reports 0.
        if (status != 0 && h.missingPackets == 0) status = 0;
        if (status == 0 && h.missingPackets != 0) h.missingPackets = 0;
        if (header) *header = h;
        d.stream.KeepHeader(h);
        // The full payload size is given for an incomplete image too; after a time-out `size` is
        // left untouched.
        if (size) *size = int32_t(payloadSize);
        return status;
    }

    GevStatus LastHeader(GevDevice& d, GevImageHeader* header) override {
        uint8_t in[64] = {d.number}, out[64] = {};
        if (m_handle->Control(gevfilter::kRequestLastHeader, in, sizeof in, out, sizeof out) != 0)
            return GEV_STATUS_DRIVER_REQUEST;
        // The header starts at byte 8 of the 64-byte answer, so GevImageHeader may not grow beyond
        // 56 bytes. It is written only on success, which leaves ReadImage's zeroed header intact
        // otherwise.
        std::memcpy(header, out + 8, sizeof *header);
        return 0;
    }

    GevStatus Window(GevDevice& d, uint32_t* frames, double* elapsedMs) override {
        uint8_t in[32] = {d.number}, out[32] = {};
        if (m_handle->Control(gevfilter::kRequestStatistics, in, sizeof in, out, sizeof out) != 0)
            return GEV_STATUS_DRIVER_REQUEST;
        uint64_t ms;
        std::memcpy(frames, out + 16, 4);
        // The driver gives whole milliseconds as a 64-bit integer, copied out before the
        // conversion to double.
        std::memcpy(&ms, out + 24, 8);
        *elapsedMs = double(ms);
        return 0;
    }

    // Byte 0 is the device number. One-byte settings follow at byte 1, while 16-bit ones start at
    // byte 2 with the low byte first, byte 1 staying 0.
    GevStatus Setting(GevDevice& d, DriverSetting setting) override {
        uint8_t in[6] = {d.number};
        size_t size = 2;
        switch (setting) {
            case DriverSetting::Resend:
                in[1] = d.stream.settings.packetResend.load();
                return Send(gevfilter::kRequestResend, in, 2);
            case DriverSetting::OutOfOrder:
                in[1] = d.stream.settings.outOfOrderTolerance.load();
                return Send(gevfilter::kRequestOutOfOrder, in, 2);
            case DriverSetting::BufferCount:
                // A count of 300 (0x012C) is sent as 2C 01; only the low 16 bits reach the driver.
                in[2] = uint8_t(d.stream.settings.bufferCount);
                in[3] = uint8_t(d.stream.settings.bufferCount >> 8);
                size = 4;
                return Send(gevfilter::kRequestBufferCount, in, size);
            case DriverSetting::TestResend: {
                const uint16_t first = d.stream.settings.testResendFirst.load();
                const uint16_t count = d.stream.settings.testResendCount.load();
                in[2] = uint8_t(first);
                in[3] = uint8_t(first >> 8);
                in[4] = uint8_t(count);
                in[5] = uint8_t(count >> 8);
                return Send(gevfilter::kRequestTestResend, in, 6);
            }
        }
        // Reached only by a value outside the four cases, since each of them returns.
        return GEV_STATUS_DRIVER_REQUEST;
    }

private:
    GevStatus Send(uint32_t code, const uint8_t* in, size_t size) {
        return m_handle->Control(code, in, size, nullptr, 0) == 0 ? 0 : GEV_STATUS_DRIVER_REQUEST;
    }

    std::unique_ptr<gevfilter::Handle> m_handle;
    std::atomic<uint32_t> m_payloadSize{0};  // read by fetches outside the stream lock
    // Needs no atomic, unlike the size above: only Start writes it and only Stop reads it.
    uint32_t m_packets = 0;
};

}  // namespace

GevStatus InitFilterDriver(GevDevice& device) {
    if (UserRingSet(device)) return GEV_STATUS_NOT_SUPPORTED;
    // A second call keeps the existing link and counts as success.
    if (device.stream.driver) return 0;
    for (const char* path : kDevicePaths) {
        int error = 0;
        auto handle = gevfilter::Open(path, &error);
        // Only a failed open moves on to the next path; a failed bind ends the search, and both
        // finish with the same message.
        if (!handle) continue;
        auto link = std::make_unique<DriverLink>(std::move(handle));
        if (!link->Bind(device.control.adapterName)) break;  // the handle closes with the link
        DebugOutput("%s", path);
        DebugOutput("tivrol_init end 2 Hfdriver: %d", 1);
        std::lock_guard lock(device.stream.lock);  // fetches take the link under it
        device.stream.driver = std::move(link);
        return 0;
    }
    Report(device, "[INFO] - GEVInitFilterDriver: Can't open k7nGEVFilter driver..");
    Report(device, "[INFO] - GEVInitFilterDriver: Check if driver is installed or you don't have administrator privileges.");
    return GEV_STATUS_DRIVER_NOT_OPEN;
}

GevStatus FilterDriverVersion(GevDevice& device, uint8_t* major, uint8_t* minor) {
    uint8_t ignoredMajor, ignoredMinor;
    // Null outputs are pointed at locals, so the code below can write without further checks.
    if (!major) major = &ignoredMajor;
    if (!minor) minor = &ignoredMinor;
    *major = *minor = 0;
    if (UserRingSet(device)) return GEV_STATUS_NOT_SUPPORTED;
    if (!device.stream.driver) {
        Report(device, "[INFO] - GEVGetFilterDriverVersion: k7nGEVFilter driver is not open. Open driver with "
                       "GEVInitFilterDriver function.");
        return GEV_STATUS_DRIVER_NOT_OPEN;
    }
    // The cast holds because InitFilterDriver stores a DriverLink here; another kind of link in
    // this place would break it.
    if (static_cast<DriverLink&>(*device.stream.driver).Version(major, minor) != 0) {
        Report(device, "[INFO] - GEVGetFilterDriverVersion: Can't read from k7nGEVFilter driver. Check if k7nGEVFilter "
                       "driver is installed.");
        return GEV_STATUS_DRIVER_REQUEST;
    }
    return 0;
}

}  // namespace corvid
