/*
 * Answers the host's control requests from a map of registers and produces the image stream those
 * registers describe. Request reads or writes registers, and WriteWord checks each value before it
 * is stored; ReadStream hands out the current frame piece by piece and has BuildFrame make the
 * next one from the registers as they then stand. Frames flow only while both the stream enable
 * and the acquisition control registers are 1. One mutex guards registers, frame and flags, and
 * the condition variable lets a register write or Interrupt end a wait for the next frame.
 */
#include "imager.h"

#include <algorithm>
#include <cstring>

namespace sim_usb2 {

namespace up = usb2_protocol;

namespace {

// WriteWord holds the host to these limits, which the description repeats as Min, Max and Inc. A
// width of 1278 lies in range but is refused, as 1278 % 4 is 2.
constexpr uint32_t kMinWidth = 16, kMaxWidth = 1280, kWidthStep = 4;
constexpr uint32_t kMinHeight = 2, kMaxHeight = 1024;

// Registers are four-byte words keyed by their first address, so an access must start on a word
// and cover whole words. Whether the words exist is left to the map lookups.
bool Aligned(uint32_t address, uint32_t length) { return address % 4 == 0 && length % 4 == 0; }

}  // namespace

// The first byte may have any value, so frames that start at different points of the pattern all
// pass. The cast makes the step wrap: 0 after 255 gives -255, which is 1 as a uint8_t. A single
// byte passes, an empty payload does not.
bool HoldsFramePattern(const uint8_t* payload, size_t length) {
    for (size_t i = 1; i < length; ++i)
        if (static_cast<uint8_t>(payload[i] - payload[i - 1]) != 1) return false;
    return length > 0;
}

// The Config is copied, but the Faults are held by reference: they must outlive the Imager, and
// BuildFrame counts them down in place.
Imager::Imager(const Config& config, Faults& faults)
    : m_config(config), m_faults(faults), m_description(ImagingDescription()) {
    // The keys also settle which word registers exist: an address without an entry is invalid, and
    // one with an entry but no case in WriteWord is write-protected. The Config's size and format
    // are stored without the checks of WriteWord, so they must already be ones the camera
    // supports.
    m_words = {
        {up::kRegProtocolVersion, up::kProtocolVersion},
        {up::kRegDescriptionAddress, kDescriptionAddress},
        {up::kRegDescriptionLength, static_cast<uint32_t>(m_description.size())},
        {up::kRegWidth, config.width},
        {up::kRegHeight, config.height},
        {up::kRegPixelFormat, config.pixelFormat},
        {up::kRegPayloadSize, 0},  // worked out at each read
        {up::kRegAcquisitionControl, 0},
        {up::kRegAcquisitionMode, 0},
        {up::kRegAcquisitionFrameCount, 1},
        {up::kRegTriggerMode, 0},
        {up::kRegTriggerSource, 0},
        {up::kRegStreamEnable, 0},
    };
    for (const auto& [address, value] : ombrix::sim::sensor::PowerUpValues(kExposureRegisters))
        m_words[static_cast<uint32_t>(address)] = value;
    // Each text owns a field of kTextLength bytes. Only the user-defined name can be written by
    // the host.
    m_texts = {
        {up::kRegVendorName, "Ombrix"},
        {up::kRegModelName, "SimCam-U2"},
        {up::kRegSerialNumber, config.serial},
        {up::kRegDeviceVersion, "1.0.0"},
        {up::kRegUserDefinedName, ""},
    };
}

// A stall carries no reason, so the status is kept for the host to fetch with kLastStatus. It
// stays until the next refusal; a request that succeeds does not reset it.
Outcome Imager::Refuse(Status status) {
    m_lastStatus = status;
    return Outcome::Stall;
}

// The buffer must hold setup.length bytes. The lock is taken here for the whole request, so the
// register helpers must not take it again, and *transferred is set only when the outcome is Ok.
Outcome Imager::Request(const SetupPacket& setup, uint8_t* data, uint32_t* transferred) {
    // In a USB setup packet, bit 7 of the request type gives the direction: set means from device
    // to host.
    const bool in = setup.requestType & 0x80;
    const uint32_t address = up::AddressOf(setup.value, setup.index);
    std::lock_guard lock(m_mutex);
    switch (setup.request) {
    case up::kLastStatus:
        if (!in || setup.length < 2) return Outcome::Stall;
        // Low byte first: a status of 0x1234 would go out as 0x34, 0x12.
        data[0] = static_cast<uint8_t>(m_lastStatus);
        data[1] = static_cast<uint8_t>(m_lastStatus >> 8);
        *transferred = 2;
        return Outcome::Ok;
    case up::kReadRegisters:
    case up::kWriteRegisters: {
        // A direction that contradicts the request stalls without recording a status, so
        // kLastStatus still reports the refusal before it.
        if (in != (setup.request == up::kReadRegisters)) return Outcome::Stall;
        if (setup.length == 0 || setup.length > up::kMaxRegisterTransfer) return Refuse(Status::kStatusInvalidParameter);
        const Status status = in ? ReadRegisters(address, data, setup.length)
                                 : WriteRegisters(address, data, setup.length);
        if (status != Status::kStatusSuccess) return Refuse(status);
        *transferred = setup.length;
        return Outcome::Ok;
    }
    default: return Outcome::Stall;
    }
}

// Tries the description, then the text fields, then the word registers; a read must lie wholly
// within one of these. On failure the buffer may be partly filled.
Imager::Status Imager::ReadRegisters(uint32_t address, uint8_t* data, uint32_t length) {
    // Summed in 64 bits so that it cannot wrap: 0xFFFFFFFC + 8 would be 4 in 32 bits and would
    // pass the range check below.
    const uint64_t end = uint64_t(address) + length;
    if (address >= kDescriptionAddress) {
        // The readable size is rounded up to whole words, so a host reading in fours can fetch the
        // tail: 4097 bytes of text allow reads up to 4100, the last three being zero.
        const uint64_t padded = (m_description.size() + 3) / 4 * 4;
        if (end > kDescriptionAddress + padded) return Status::kStatusInvalidAddress;
        std::memset(data, 0, length);
        const size_t from = address - kDescriptionAddress;
        // A read may start in the padding, past the text; without this check the subtraction would
        // wrap to a huge count.
        if (from < m_description.size())
            std::memcpy(data, m_description.data() + from, std::min<size_t>(length, m_description.size() - from));
        return Status::kStatusSuccess;
    }
    // Text reads come before the alignment check, so they may start and end at any byte of the
    // field. What lies past the text reads as zero.
    for (const auto& [at, text] : m_texts)
        if (address >= at && end <= at + up::kTextLength) {
            std::memset(data, 0, length);
            const size_t from = address - at;
            if (from < text.size()) std::memcpy(data, text.data() + from, std::min<size_t>(length, text.size() - from));
            return Status::kStatusSuccess;
        }
    if (!Aligned(address, length)) return Status::kStatusBadAlignment;
    for (uint32_t offset = 0; offset < length; offset += 4) {
        const auto word = m_words.find(address + offset);
        if (word == m_words.end()) return Status::kStatusInvalidAddress;
        uint32_t value = word->second;
        // The stored 0 is never returned: the size is computed from the current format, width and
        // height, by the same function that BuildFrame uses.
        if (word->first == up::kRegPayloadSize)
            value = static_cast<uint32_t>(
                up::PayloadSizeOf(m_words[up::kRegPixelFormat], m_words[up::kRegWidth], m_words[up::kRegHeight]));
        // Lowest byte first: 1280 is 0x500 and goes out as 00 05 00 00.
        for (int i = 0; i < 4; ++i) data[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return Status::kStatusSuccess;
}

// Words are applied in order and not rolled back: if the third is refused, the first two stay
// written.
Imager::Status Imager::WriteRegisters(uint32_t address, const uint8_t* data, uint32_t length) {
    if (address == up::kRegUserDefinedName && length <= up::kTextLength) {
        // Stops at the first zero byte or at the given length, so the host need not send a
        // terminator. The new name replaces the old one entirely, even when shorter.
        m_texts[address] = std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), length));
        return Status::kStatusSuccess;
    }
    if (!Aligned(address, length)) return Status::kStatusBadAlignment;
    for (uint32_t offset = 0; offset < length; offset += 4) {
        // The top byte is widened before its shift, as a value of 0x80 or more moved up 24 bits
        // would not fit in a signed int.
        const uint32_t value = data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16 |
                               static_cast<uint32_t>(data[offset + 3]) << 24;
        if (const Status status = WriteWord(address + offset, value); status != Status::kStatusSuccess) return status;
    }
    return Status::kStatusSuccess;
}

// A return leaves the register as it was; a break leads to the store at the end. Side effects that
// run before the store are not seen half done, because Request holds the lock throughout.
Imager::Status Imager::WriteWord(uint32_t address, uint32_t value) {
    switch (address) {
    case up::kRegWidth:
    case up::kRegHeight:
    case up::kRegPixelFormat: {
        if (m_acquiring) return Status::kStatusAccessDenied;  // the image size holds while frames go out
        // A pixel format is accepted when PayloadSizeOf gives a nonzero size for a 2 x 2 image in
        // it.
        const bool fits = address == up::kRegWidth    ? value >= kMinWidth && value <= kMaxWidth && value % kWidthStep == 0
                          : address == up::kRegHeight ? value >= kMinHeight && value <= kMaxHeight
                                                      : up::PayloadSizeOf(value, 2, 2) != 0;
        if (!fits) return Status::kStatusInvalidParameter;
        break;
    }
    case up::kRegAcquisitionControl:
        if (value > 1) return Status::kStatusInvalidParameter;
        // Stopping acquisition keeps a frame already built, so the host can still read the rest of
        // it; disabling the stream discards it.
        m_acquiring = value == 1;
        m_wake.notify_all();
        break;
    case up::kRegStreamEnable:
        if (value > 1) return Status::kStatusInvalidParameter;
        // Compares with the value still in the map, so writing 1 to a running stream does not
        // restart it. Clearing both the frame and m_sent makes the next ReadStream wait for a new
        // frame.
        if (value != m_words[address]) {  // a new stream starts at frame 1; a stop drops the frame under way
            m_frame.clear();
            m_sent = 0;
            m_nextFrameId = 1;
        }
        m_wake.notify_all();
        break;
    case up::kRegAcquisitionMode:
        if (value > 2) return Status::kStatusInvalidParameter;
        break;
    case up::kRegTriggerMode:
    case up::kRegTriggerSource:
        if (value > 1) return Status::kStatusInvalidParameter;
        break;
    case up::kRegAcquisitionFrameCount: break;
    case up::kRegExposureTime:
    case up::kRegGain:
    case up::kRegExposureAuto:
    case up::kRegGainAuto:
    case up::kRegAutoUpdate:
        if (!ombrix::sim::sensor::AcceptsWrite(kExposureRegisters, address, value)) return Status::kStatusInvalidParameter;
        break;
    default:
        // A register that exists but has no case above, such as the payload size, is reported as
        // write-protected. A new writable register therefore needs a case here as well as an entry
        // in the map.
        return m_words.count(address) ? Status::kStatusWriteProtect : Status::kStatusInvalidAddress;
    }
    m_words[address] = value;
    return Status::kStatusSuccess;
}

// Called with the lock held, once the next frame is due. It replaces the previous frame, which
// ReadStream has handed out completely by then.
void Imager::BuildFrame() {
    up::FrameLeader leader;
    leader.frameId = m_nextFrameId++;
    leader.width = m_words[up::kRegWidth];
    leader.height = m_words[up::kRegHeight];
    leader.pixelFormat = m_words[up::kRegPixelFormat];
    leader.payloadSize = static_cast<uint32_t>(up::PayloadSizeOf(leader.pixelFormat, leader.width, leader.height));
    m_frame.resize(up::kLeaderSize + leader.payloadSize);
    up::EncodeLeader(leader, m_frame.data());
    // A count of 2 damages the leaders of the next two frames and then stops. The payload and the
    // sizes stay as they were.
    if (m_faults.damagedLeaders > 0) {
        --m_faults.damagedLeaders;
        m_frame[0] ^= 0xFF;  // no longer the leader's mark
    }
    uint8_t* payload = m_frame.data() + up::kLeaderSize;
    for (uint32_t i = 0; i < leader.payloadSize; ++i) payload[i] = FramePatternByte(leader.frameId, i);
    // The callbacks use the registers directly because the lock is already held. They can also
    // write, so building a frame may change exposure or gain values that the host reads
    // afterwards.
    const auto levels = ombrix::sim::sensor::LevelsFor(ombrix::sim::sensor::NextFrame(
        kExposureRegisters, [&](uint64_t address) { return m_words[static_cast<uint32_t>(address)]; },
        [&](uint64_t address, uint32_t value) { m_words[static_cast<uint32_t>(address)] = value; }));
    // Works in place on the finished pattern, so it must come after the loop that fills it.
    // Without levels the plain pattern goes out.
    if (levels) ombrix::sim::sensor::ApplyLevels(*levels, payload, leader.payloadSize);
    // From here the frame can be read from its start. It counts as sent once built, before the
    // host has taken a byte.
    m_sent = 0;
    ++m_framesSent;
}

// Returns Ok without touching *transferred when there is nothing to send, so the caller's initial
// value stands. Only a fully read frame leads to a wait; the rest of one under way is handed out
// at once.
Outcome Imager::ReadStream(uint8_t* data, uint32_t length, uint32_t* transferred) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    // Drops an interruption that came while no read was waiting, so that it does not end this one.
    m_interrupted = false;
    if (m_sent >= m_frame.size()) {
        if (!Streaming()) return Outcome::Ok;  // nothing to send: no data
        // Frames go out one per interval; a host that falls behind gets them back to back.
        const auto now = Clock::now();
        // Limits how much delay is made up. With an interval of 100 ms, a due time of 400 and a
        // clock at 1000, the due time becomes 900: this frame goes at once, the next is due at
        // 1000 and the one after at 1100.
        m_nextDue = std::max(m_nextDue, now - m_config.frameInterval);
        // The wait releases the lock, so register writes and Interrupt can get in. Running into
        // the time limit is the normal case: the frame is due.
        m_wake.wait_until(lock, m_nextDue, [&] { return m_interrupted || !Streaming(); });
        // Unplugging sets m_interrupted too, so it must be tested first or it would be reported as
        // a mere cancel.
        if (m_unplugged) return Outcome::NoDevice;
        if (m_interrupted) return Outcome::Cancelled;
        if (!Streaming()) return Outcome::Ok;
        // Counted from the due time and not from the present, so late wake-ups do not add up to a
        // slower frame rate.
        m_nextDue += m_config.frameInterval;
        BuildFrame();
    }
    // A transfer ends with the leader or with the payload: the camera sends a short packet there.
    const size_t boundary = m_sent < up::kLeaderSize ? up::kLeaderSize : m_frame.size();
    // Even a large buffer gets only the leader at first. After it, a payload of 1000 bytes read
    // 600 at a time arrives as 600 and then 400.
    const size_t n = std::min<size_t>(length, boundary - m_sent);
    std::memcpy(data, m_frame.data() + m_sent, n);
    m_sent += n;
    *transferred = static_cast<uint32_t>(n);
    return Outcome::Ok;
}

// The flags change under the lock, so a reader cannot miss the wake-up between testing them and
// going to sleep. Once unplugged, a later plain cancel does not clear that state.
void Imager::Interrupt(bool unplugged) {
    std::lock_guard lock(m_mutex);
    m_interrupted = true;
    m_unplugged = m_unplugged || unplugged;
    m_wake.notify_all();
}

// Locks because a stream read on another thread may be raising the count.
uint64_t Imager::FramesSent() const {
    std::lock_guard lock(m_mutex);
    return m_framesSent;
}

}  // namespace sim_usb2
