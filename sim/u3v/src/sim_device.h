// The simulated USB3 Vision device that stands behind the USB layer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "usbk/backend.h"
#include "ombrix_sim/u3v_device.h"
#include "sim_sensor/exposure.h"

namespace ombrix::sim::u3v {

using usbk::KLST_DEVINFO;
using usbk::KOVL_ITEM;

constexpr uint8_t kControlOut = 0x01;
constexpr uint8_t kControlIn = 0x81;
constexpr uint8_t kEventIn = 0x82;
constexpr uint8_t kStreamIn = 0x83;

using Clock = std::chrono::steady_clock;

// Where the device keeps exposure and gain.
inline const sensor::Registers kExposureRegisters{reg::kExposureTime, reg::kExposureAuto, reg::kGain, reg::kGainAuto,
                                                  reg::kAutoUpdate, false};

// One transfer the device sends on an IN pipe.
struct Block {
    std::vector<uint8_t> bytes;
    uint32_t size = 0;                             // with fill: bytes produced by fill
    std::function<void(uint8_t*, uint32_t)> fill;  // writes size bytes
    Clock::time_point readyAt{};
    uint32_t error = 0;                            // the read fails with this error
};

class SimDevice final : public Device {
public:
    explicit SimDevice(const Config& config);
    ~SimDevice() override;

    const Config& config() const override { return m_config; }
    Hooks& hooks() override { return m_hooks; }
    void QueueEvent(const EventPacket& event) override;
    std::vector<uint16_t> ReadMemLengths() const override;
    void ClearLogs() override;
    std::vector<uint8_t> Memory(uint64_t address, size_t length) const override;
    void SetMemory(uint64_t address, const std::vector<uint8_t>& bytes) override;
    uint64_t FramesStarted() const override;
    bool StreamEnabled() const override;

    KLST_DEVINFO Info() const;

    // Connection side.
    void Attach();
    void Detach();
    bool DeviceDescriptor(uint8_t* buffer, uint32_t size, uint32_t* length) const;
    bool ConfigurationDescriptor(uint8_t* buffer, uint32_t size, uint32_t* length) const;
    bool StringDescriptor(uint8_t index, uint8_t* buffer, uint32_t size, uint32_t* length) const;
    bool Claim(uint8_t number);
    bool Release(uint8_t number);
    bool Command(uint8_t pipe, const uint8_t* bytes, uint32_t length);
    bool SubmitRead(uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t timeoutMs, KOVL_ITEM* item);
    void CancelRead(KOVL_ITEM* item);
    void ResetPipe(uint8_t pipe);
    void FlushPipe(uint8_t pipe);
    void Reset();
    // The device leaves the bus: pending and later transfers fail.
    void Unplug();

private:
    struct Read {
        uint8_t* buffer;
        uint32_t length;
        Clock::time_point deadline;
        KOVL_ITEM* item;
    };
    struct Pipe {
        std::deque<Block> blocks;
        std::deque<Read> reads;
        bool halted = false;
    };

    void Bus();
    bool NextStreamBlock(Block& block);  // under m_mutex
    void WriteMemoryLocked(uint64_t address, const uint8_t* data, size_t length);
    void ReadMemoryLocked(uint64_t address, uint8_t* data, size_t length) const;
    uint32_t Read32Locked(uint64_t address) const;
    void Write32Locked(uint64_t address, uint32_t value);
    void Write64Locked(uint64_t address, uint64_t value);
    void OnRegisterWrite(uint64_t address, size_t length);
    // A GenCP status refusing a write to a camera feature, or 0.
    uint16_t CheckFeatureWrite(uint64_t address, const uint8_t* data, size_t length) const;
    void UpdatePayloadSizeLocked();
    void QueueEventLocked(const EventPacket& event);
    void PushAck(std::vector<uint8_t> ack, Clock::time_point readyAt);
    // Hands control answers that are due to the reads waiting for them, on the
    // caller's thread.
    void DeliverDueAcksLocked();
    // Copies a block into a read taken from its pipe's queue and completes the read.
    static void Transfer(Block& block, const Read& read);

    Config m_config;
    Hooks m_hooks;
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::thread m_bus;
    bool m_attached = false;
    bool m_stopBus = false;
    bool m_unplugged = false;
    bool m_acquiring = true;  // AcquisitionStart/Stop
    std::map<uint8_t, Pipe> m_pipes;
    std::map<uint8_t, bool> m_claimed;
    std::unordered_map<uint64_t, std::vector<uint8_t>> m_pages;
    std::vector<uint16_t> m_readMemLengths;
    std::vector<uint8_t> m_config0;  // configuration descriptor

    // Stream generator.
    struct StreamState {
        bool enabled = false;
        uint32_t t = 0, n = 0, f1 = 0, f2 = 0;
        uint64_t blockId = 0;
        int part = 0;  // 0 leader, 1..n payload, n+1 final 1, n+2 final 2, n+3 trailer
        uint64_t sent = 0;
        bool silent = false;
        bool mismatch = false;
        int shortIndex = -1;
        int silentAfter = -1;
        Clock::time_point nextFrame{};
        uint64_t framesStarted = 0;
        std::optional<sensor::Levels> levels;  // the frame's exposure; none: the pattern as it is
    } m_stream;
};

}  // namespace ombrix::sim::u3v
