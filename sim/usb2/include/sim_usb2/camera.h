// A simulated USB 2.0 camera as seen on the wire: an 8051-style controller
// that is held in reset until firmware is written into its memory by vendor
// request 0xA0 and its CPU control register releases it; then a bulk
// endpoint pair and isochronous endpoints stream a known pattern. Faults on
// demand: stalls, short packets, babble, unplug. Every transfer it sees is
// kept in a log so that tests can check what went on the wire. An imaging
// camera runs the maker's camera protocol once the right firmware is in
// (registers, description, frames on the bulk IN endpoint).
#pragma once

#include "usb2_protocol/camera_protocol.h"
#include "usb2_protocol/wire_device.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim_usb2 {

using usb2_protocol::kCpuControl;
using usb2_protocol::kFirmwareRequest;
using usb2_protocol::kProductId;
using usb2_protocol::kVendorId;
constexpr uint32_t kMemorySize = 0x10000;

// Endpoints of interface 0. Alternate setting 0 has all five; setting 1 keeps
// only the bulk pair (no isochronous bandwidth).
constexpr uint8_t kBulkIn = 0x82;
constexpr uint8_t kBulkOut = 0x02;
constexpr uint8_t kIsoIn = 0x81;
constexpr uint8_t kIsoOut = 0x06;
constexpr uint8_t kInterruptIn = 0x83;
constexpr uint16_t kIsoMaxPacket = 1024;

using usb2_protocol::IsoPacket;
using usb2_protocol::Outcome;
using usb2_protocol::SetupPacket;

// What went on the wire, one record per transfer.
struct WireRecord {
    enum class Kind { Control, Bulk, Iso, ClearHalt, PortReset, Configuration, Interface };
    Kind kind = Kind::Control;
    SetupPacket setup;            // control transfers
    uint8_t endpoint = 0;         // bulk and iso transfers
    uint32_t length = 0;          // bytes moved
    std::vector<uint8_t> data;    // bytes sent to the camera
    uint8_t value = 0;            // configuration value, or alternate setting
};

struct Config {
    std::string serial = "SIM2-0001";
    // Processes that name the same bus see one camera of a serial: while one
    // holds it (its interface claimed), a claim from another fails.
    std::string bus;
    std::chrono::microseconds packetInterval{125};  // one high-speed microframe
    // Runs the camera protocol once its firmware is in; frames of the size
    // and format given, one per frame interval.
    bool imaging = false;
    uint32_t width = 640;
    uint32_t height = 480;
    uint32_t pixelFormat = usb2_protocol::kMono8;
    std::chrono::microseconds frameInterval{10000};
};

struct Faults {
    std::atomic<int> stallBulkIn{0};     // next bulk IN transfers stall until the halt is cleared
    std::atomic<int> shortIsoPackets{0}; // next iso IN packets carry half their length
    std::atomic<int> babbleIsoPackets{0};// next iso IN packets end in babble
    std::atomic<int> failControl{0};     // next vendor requests stall
    std::atomic<int> damagedLeaders{0};  // an imaging camera's next frames start with a leader out of shape
};

// Byte at offset i of the isochronous IN packet with sequence number s: the
// sequence number itself in the first four bytes (little-endian), then a ramp.
inline uint8_t IsoPatternByte(uint32_t sequence, uint32_t offset) {
    if (offset < 4) return static_cast<uint8_t>(sequence >> (8 * offset));
    return static_cast<uint8_t>(sequence + offset);
}
// The sequence number of a packet that carries the pattern; -1 when it does not.
int64_t IsoPatternSequence(const uint8_t* packet, uint32_t length);

// Byte n of the camera's bulk IN stream since it started.
inline uint8_t BulkPatternByte(uint64_t n) { return static_cast<uint8_t>(n * 3 + 1); }

// Byte at offset i of the payload of an imaging camera's frame f, whatever
// its format: a ramp that moves on by 7 from frame to frame.
inline uint8_t FramePatternByte(uint64_t frameId, uint64_t offset) { return static_cast<uint8_t>(frameId * 7 + offset); }
// Whether a payload carries the pattern of one frame throughout.
bool HoldsFramePattern(const uint8_t* payload, size_t length);

class Imager;

class Camera final : public usb2_protocol::WireDevice {
public:
    using IsoDone = WireDevice::IsoDone;

    explicit Camera(Config config = {});
    ~Camera() override;
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    const Config& config() const { return m_config; }
    Faults& faults() { return m_faults; }

    std::vector<uint8_t> DeviceDescriptor() const;
    std::vector<uint8_t> ConfigurationDescriptor() const;

    // Endpoint 0. `data` holds setup.length bytes either way.
    Outcome Control(const SetupPacket& setup, uint8_t* data, uint32_t* transferred) override;
    // Takes or gives back the interface across processes of one bus.
    bool Claim(uint8_t interfaceNumber) override;
    void Release(uint8_t interfaceNumber) override;
    Outcome SetConfiguration(uint8_t value) override;
    Outcome SetInterface(uint8_t interfaceNumber, uint8_t alternateSetting) override;
    Outcome Bulk(uint8_t endpoint, uint8_t* data, uint32_t length, uint32_t* transferred) override;
    // Queues an isochronous transfer: one packet per interval, in submission
    // order; `done` runs on the camera's own thread (or at once when it
    // cannot start). The buffer and packets stay the caller's until then.
    void SubmitIso(uint8_t endpoint, uint8_t* data, std::vector<IsoPacket> packets, IsoDone done) override;
    // Ends the transfers queued on an endpoint with Cancelled.
    void Cancel(uint8_t endpoint) override;
    Outcome ClearHalt(uint8_t endpoint) override;
    Outcome ResetPort() override;
    uint32_t FrameNumber() const override;

    // Pulls the cable: every queued transfer ends with NoDevice, and so does
    // everything after. Listeners learn of it once, on the caller's thread.
    void Unplug();
    bool Plugged() const override { return !m_unplugged; }
    void OnUnplug(std::function<void()> listener);

    std::vector<uint8_t> Memory(uint32_t address, uint32_t length) const;
    bool CpuRunning() const;
    std::vector<WireRecord> Log() const;
    void ClearLog();
    uint32_t IsoPacketsSent() const { return m_isoSequence; }
    // Frames an imaging camera has begun to send.
    uint64_t FramesSent() const;

private:
    struct IsoJob {
        uint8_t endpoint;
        uint8_t* data;
        std::vector<IsoPacket> packets;
        IsoDone done;
    };
    // Ends jobs that never reached the wire, each with the outcome given.
    static void EndJobs(std::deque<IsoJob>& jobs, Outcome outcome);
    void Record(WireRecord record);
    bool EndpointActive(uint8_t endpoint) const;
    // The CPU runs the maker's firmware.
    bool FirmwareRuns() const;
    void IsoLoop();
    void FillIsoPacket(const IsoJob& job, IsoPacket& packet);

    Config m_config;
    Faults m_faults;
    std::chrono::steady_clock::time_point m_born = std::chrono::steady_clock::now();

    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_memory;
    std::vector<WireRecord> m_log;
    uint8_t m_alternateSetting = 0;
    bool m_bulkInHalted = false;
    uint64_t m_bulkInCount = 0;
    std::vector<std::function<void()>> m_unplugListeners;
    int m_claimFd = -1;

    std::atomic<bool> m_unplugged{false};
    std::unique_ptr<Imager> m_imager;  // imaging cameras only
    std::atomic<uint32_t> m_isoSequence{0};

    std::mutex m_isoMutex;
    std::condition_variable m_isoWake;
    std::deque<IsoJob> m_isoQueue;
    bool m_isoQuit = false;
    std::thread m_isoThread;
};

}  // namespace sim_usb2
