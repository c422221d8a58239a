// The camera protocol of an imaging simulated camera, as its firmware runs
// it: the register map with the description behind it, and the frames of
// the bulk IN stream.
#pragma once

#include "sim_usb2/camera.h"
#include "sim_sensor/exposure.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim_usb2 {

// The camera's GenICam description.
std::string ImagingDescription();
// Where the description lies in the register space.
constexpr uint32_t kDescriptionAddress = 0x10000;
// Where the camera keeps exposure and gain.
inline const ombrix::sim::sensor::Registers kExposureRegisters{
    usb2_protocol::kRegExposureTime, usb2_protocol::kRegExposureAuto, usb2_protocol::kRegGain,
    usb2_protocol::kRegGainAuto,     usb2_protocol::kRegAutoUpdate,   false};

class Imager {
public:
    Imager(const Config& config, Faults& faults);

    // A vendor request of the protocol (register access, last status).
    Outcome Request(const SetupPacket& setup, uint8_t* data, uint32_t* transferred);
    // A bulk IN transfer on the stream endpoint: the rest of the leader or
    // of the payload under way, or the next frame's leader once it is due.
    Outcome ReadStream(uint8_t* data, uint32_t length, uint32_t* transferred);
    // Ends a wait for the next frame (a cancelled transfer, an unplugged cable).
    void Interrupt(bool unplugged);
    uint64_t FramesSent() const;

private:
    using Status = usb2_protocol::Status;
    Outcome Refuse(Status status);
    Status ReadRegisters(uint32_t address, uint8_t* data, uint32_t length);
    Status WriteRegisters(uint32_t address, const uint8_t* data, uint32_t length);
    Status WriteWord(uint32_t address, uint32_t value);
    bool Streaming() const { return m_words.at(usb2_protocol::kRegStreamEnable) && m_acquiring; }
    void BuildFrame();

    const Config m_config;
    Faults& m_faults;
    const std::string m_description;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<uint32_t, uint32_t> m_words;  // the 32-bit registers
    std::map<uint32_t, std::string> m_texts;
    bool m_acquiring = false;
    Status m_lastStatus = usb2_protocol::Status::kStatusSuccess;

    // The frame under way: leader and payload, and how far the host has read.
    std::vector<uint8_t> m_frame;
    size_t m_sent = 0;
    uint64_t m_nextFrameId = 1;
    uint64_t m_framesSent = 0;
    std::chrono::steady_clock::time_point m_nextDue{};
    bool m_interrupted = false;
    bool m_unplugged = false;
};

}  // namespace sim_usb2
