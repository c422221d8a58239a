// A USB3 Vision device in memory: descriptors, UVCP, register maps, manifest,
// the leader/payload/trailer stream and events.
#include "sim_device.h"

#include <openssl/sha.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "u3v_protocol/gencp_status.h"
#include "usbk/le.h"

namespace ombrix::sim::u3v {

using namespace usbk;
using namespace usbk::le;

namespace {
// Plays a USB3 Vision camera from memory. The constructor fills sparse pages with registers,
// manifest and description file; Command then reads or writes them and queues acknowledges, with
// CheckFeatureWrite before a host's write and OnRegisterWrite after it. Host reads wait in a queue
// per pipe, where the Bus thread pairs them with blocks of data and has NextStreamBlock make image
// data on demand. m_mutex guards this state: methods ending in Locked expect it held, and Bus lets
// go of it while it copies. Attach starts the thread and Detach ends it.
constexpr uint32_t kPrefixCommand = 0x43563355;  // "U3VC"
constexpr uint32_t kPrefixEvent = 0x45563355;    // "U3VE"
constexpr uint32_t kMagicLeader = 0x4C563355;    // "U3VL"
constexpr uint32_t kMagicTrailer = 0x54563355;   // "U3VT"
// An acknowledge carries its command plus one, so a READMEM is answered with 0x0801; Command
// relies on this.
constexpr uint16_t kReadMem = 0x0800, kWriteMem = 0x0802, kPending = 0x0805;
using u3v_protocol::kStatusAccessDenied;
using u3v_protocol::kStatusBusy;
using u3v_protocol::kStatusInvalidParameter;
using u3v_protocol::kStatusNotImplemented;
constexpr uint32_t kMaxImageSide = 16384;
// Memory is kept in pages of this size, created when first written, so the wide address map costs
// little.
constexpr size_t kPage = 4096;

// Uses up one count of a hook if one is left: a flag of 2 gives true, true, then false. A failed
// exchange reloads value, so threads that race for the last count cannot both get it; zero and
// negative flags stay as they are.
bool TakeOnce(std::atomic<int>& flag) {
    int value = flag.load();
    while (value > 0 && !flag.compare_exchange_weak(value, value - 1)) {
    }
    return value > 0;
}

void Append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
}  // namespace

// No other thread knows the object yet; the lock is taken because the Locked helpers expect it.
SimDevice::SimDevice(const Config& config) : m_config(config) {
    std::lock_guard lock(m_mutex);
    const Config& c = m_config;
    auto text = [&](uint64_t address, const std::string& s) {
        // String fields are 64 bytes and zero filled. At most 63 characters are copied, so a
        // terminating zero remains.
        std::vector<uint8_t> field(64, 0);
        std::memcpy(field.data(), s.data(), std::min<size_t>(s.size(), 63));
        WriteMemoryLocked(address, field.data(), field.size());
    };
    // Technology-agnostic bootstrap registers.
    Write32Locked(0x0, 0x00010000);
    text(0x4, c.vendor);
    text(0x44, c.model);
    text(0x84, c.family);
    text(0xC4, c.deviceVersion);
    text(0x104, c.manufacturerInfo);
    text(0x144, c.serial);
    text(0x184, c.userName);
    Write64Locked(0x1C4, c.writtenLengthCapability ? (1u << 11) : 0);
    Write32Locked(0x1CC, c.maxResponseTimeMs);
    Write64Locked(0x1D0, reg::kManifest);
    Write64Locked(0x1D8, reg::kSbrm);
    // Technology-specific bootstrap registers.
    Write32Locked(reg::kSbrm + 0x00, 0x00010000);
    Write64Locked(reg::kSbrm + 0x04, (c.streamInterface ? 1u : 0u) | (c.eirmCapability ? 2u : 0u));
    Write32Locked(reg::kSbrm + 0x14, c.maxCommandLength);
    Write32Locked(reg::kSbrm + 0x18, c.maxAckLength);
    Write32Locked(reg::kSbrm + 0x1C, c.streamInterface ? 1 : 0);
    Write64Locked(reg::kSbrm + 0x20, reg::kSirm);
    Write32Locked(reg::kSbrm + 0x28, 0x40);
    Write64Locked(reg::kSbrm + 0x2C, reg::kEirm);
    Write32Locked(reg::kSbrm + 0x34, 0x20);
    // Stream and event register maps.
    Write32Locked(reg::kSirm + 0x00, (c.alignmentShift & 0x1F) << 24);
    // Without a configured size this is one byte per pixel, 64 * 48 = 3072 by default. The cast
    // comes before the multiplication to keep it in 64 bits. UpdatePayloadSizeLocked replaces the
    // value once the host writes an image register.
    Write64Locked(reg::kSirm + 0x08, c.payloadSize ? c.payloadSize : uint64_t(c.width) * c.height);
    Write32Locked(reg::kEirm + 0x04, c.maxEventLength);
    // Camera features; a configured payload size stands until the image changes.
    Write32Locked(reg::kWidth, c.width);
    Write32Locked(reg::kHeight, c.height);
    Write32Locked(reg::kPixelFormat, c.pixelFormat);
    Write32Locked(reg::kPayloadSize, static_cast<uint32_t>(c.payloadSize ? c.payloadSize : uint64_t(c.width) * c.height));
    for (const auto& [address, value] : sensor::PowerUpValues(kExposureRegisters)) Write32Locked(address, value);
    // Manifest with one entry for the description file.
    const std::vector<uint8_t>& file = c.descriptionFile;
    WriteMemoryLocked(reg::kDescriptionFile, file.data(), file.size());
    // An 8-byte entry count followed by one 64-byte entry. Within the array the file's version is
    // at 8, its format at 12, its address at 16, its size at 24 and its 20-byte SHA-1 at 32.
    uint8_t manifest[8 + 64] = {};
    Put64(manifest, c.manifestEntries);
    Put32(manifest + 8, 0x01000000);  // version 1.0.0
    Put32(manifest + 12, 0x01000000 | (c.descriptionZipped ? 0x0400 : 0));
    Put64(manifest + 16, reg::kDescriptionFile);
    Put64(manifest + 24, file.size());
    // Hashed as stored, so for a zipped description the hash covers the archive and not the text
    // inside.
    SHA1(file.data(), file.size(), manifest + 32);
    WriteMemoryLocked(reg::kManifest, manifest, sizeof manifest);

    // Configuration descriptor: association, control interface with the
    // device info descriptor, event and stream interfaces.
    std::vector<uint8_t>& d = m_config0;
    // Goes into both the configuration and the association descriptor, and Claim counts the same
    // way.
    uint8_t interfaces = 1 + (c.eventInterface ? 1 : 0) + (c.streamInterface ? 1 : 0);
    // Bytes 2 and 3, the total length, stay 0 until the descriptor is complete.
    Append(d, {9, 2, 0, 0, interfaces, 1, 0, 0x80, 0x32});
    Append(d, {8, 0x0B, 0, interfaces, 0xEF, 0x05, 0x00, 0});
    Append(d, {9, 4, 0, 0, 2, 0xEF, 0x05, 0x00, 0});
    if (c.deviceInfoDescriptor) {
        std::vector<uint8_t> info(20, 0);
        info[0] = 20;
        info[1] = 0x24;
        info[2] = 0x01;
        Put32(&info[3], 0x00010000);
        Put32(&info[7], 0x00010000);
        // String indices 1 to 8, in the order of the table in StringDescriptor.
        for (int i = 0; i < 8; ++i) info[11 + i] = static_cast<uint8_t>(i + 1);
        info[19] = 0x04;
        d.insert(d.end(), info.begin(), info.end());
    }
    // A parser that advances by the length byte would never get past this one.
    if (c.zeroLengthDescriptor) Append(d, {0, 0x24, 0, 0});
    // A bulk endpoint with packets of 0x0400 = 1024 bytes, then the companion descriptor that
    // SuperSpeed endpoints carry, with a maximum burst field of 15.
    auto endpoint = [&](uint8_t address) {
        Append(d, {7, 5, address, 0x02, 0x00, 0x04, 0});
        Append(d, {6, 0x30, 15, 0, 0, 0});
    };
    endpoint(kControlOut);
    endpoint(kControlIn);
    if (c.eventInterface) {
        Append(d, {9, 4, 1, 0, 1, 0xEF, 0x05, 0x01, 0});
        endpoint(kEventIn);
    }
    if (c.streamInterface) {
        // Interface numbers stay contiguous: the stream is number 2 behind an event interface and
        // number 1 without one.
        Append(d, {9, 4, static_cast<uint8_t>(c.eventInterface ? 2 : 1), 0, 1, 0xEF, 0x05, 0x02, 0});
        endpoint(kStreamIn);
    }
    // Patched last, when every optional part is in.
    Put16(&d[2], static_cast<uint16_t>(d.size()));
}

// A thread object that is still joinable ends the process when destroyed, so the bus is stopped
// first. Nothing happens if the device is already detached.
SimDevice::~SimDevice() { Detach(); }

// Open matches devices by this InstanceID, so devices with the same vendor and product need
// different GUIDs to be told apart.
KLST_DEVINFO SimDevice::Info() const {
    KLST_DEVINFO info{};
    info.Vid = m_config.vendorId;
    info.Pid = m_config.productId;
    info.DriverID = KUSB_DRVID_WINUSB;
    std::snprintf(info.Service, sizeof info.Service, "WinUSB");
    std::snprintf(info.InstanceID, sizeof info.InstanceID, "SIM\\VID_%04X&PID_%04X\\%s", m_config.vendorId,
                  m_config.productId, m_config.guid.c_str());
    std::snprintf(info.DevicePath, sizeof info.DevicePath, "sim:%s", m_config.guid.c_str());
    return info;
}

// ---- memory ----

void SimDevice::WriteMemoryLocked(uint64_t address, const uint8_t* data, size_t length) {
    // Splits the range at page borders: 4 bytes at address 4094 put 2 into page 0 and 2 into page
    // 1.
    for (size_t i = 0; i < length;) {
        uint64_t a = address + i;
        auto& page = m_pages[a / kPage];
        // A new page starts as zeros, so the bytes around the written ones read as 0.
        if (page.empty()) page.assign(kPage, 0);
        size_t inPage = std::min(length - i, kPage - a % kPage);
        std::memcpy(&page[a % kPage], data + i, inPage);
        i += inPage;
    }
}

void SimDevice::ReadMemoryLocked(uint64_t address, uint8_t* data, size_t length) const {
    for (size_t i = 0; i < length;) {
        uint64_t a = address + i;
        size_t inPage = std::min(length - i, kPage - a % kPage);
        auto found = m_pages.find(a / kPage);
        // Memory that was never written reads as zeros, and reading it creates no page.
        if (found == m_pages.end())
            std::memset(data + i, 0, inPage);
        else
            std::memcpy(data + i, &found->second[a % kPage], inPage);
        i += inPage;
    }
}

uint32_t SimDevice::Read32Locked(uint64_t address) const {
    uint8_t b[4];
    ReadMemoryLocked(address, b, 4);
    return Get32(b);
}

void SimDevice::Write32Locked(uint64_t address, uint32_t value) {
    uint8_t b[4];
    Put32(b, value);
    WriteMemoryLocked(address, b, 4);
}

void SimDevice::Write64Locked(uint64_t address, uint64_t value) {
    uint8_t b[8];
    Put64(b, value);
    WriteMemoryLocked(address, b, 8);
}

std::vector<uint8_t> SimDevice::Memory(uint64_t address, size_t length) const {
    std::lock_guard lock(m_mutex);
    std::vector<uint8_t> out(length);
    ReadMemoryLocked(address, out.data(), length);
    return out;
}

// Bypasses both CheckFeatureWrite and OnRegisterWrite. Tests can set read-only registers this way,
// but writing the stream's enable bit here does not start the stream.
void SimDevice::SetMemory(uint64_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    WriteMemoryLocked(address, bytes.data(), bytes.size());
}

std::vector<uint16_t> SimDevice::ReadMemLengths() const {
    std::lock_guard lock(m_mutex);
    return m_readMemLengths;
}

void SimDevice::ClearLogs() {
    std::lock_guard lock(m_mutex);
    m_readMemLengths.clear();
}

uint64_t SimDevice::FramesStarted() const {
    std::lock_guard lock(m_mutex);
    return m_stream.framesStarted;
}

bool SimDevice::StreamEnabled() const {
    std::lock_guard lock(m_mutex);
    return m_stream.enabled;
}

// Treats both ranges as half open: 4 bytes at 0x6FFFE touch the register at 0x70000, 4 bytes at
// 0x6FFFC do not.
static bool Overlaps(uint64_t address, size_t length, uint64_t reg, size_t regLength) {
    return address < reg + regLength && reg < address + length;
}

// Decides on a host's write before anything is stored and returns 0 or the status for the
// acknowledge. One bad register refuses the whole write, so memory never holds half of it. The
// caller holds the lock.
uint16_t SimDevice::CheckFeatureWrite(uint64_t address, const uint8_t* data, size_t length) const {
    if (Overlaps(address, length, reg::kPayloadSize, 4)) return kStatusAccessDenied;
    // Each exposure register as the write would leave it: a write of part of
    // one, or across two, is judged by the whole value.
    const sensor::Registers& exposure = kExposureRegisters;
    for (const uint64_t word : {exposure.exposureTime, exposure.exposureAuto, exposure.gain, exposure.gainAuto}) {
        if (!Overlaps(address, length, word, 4)) continue;
        uint8_t value[4];
        // Starts from the stored value and lays the written bytes over it. With 10000 (bytes 10 27
        // 00 00) stored, writing the single byte 0x13 at offset 1 is judged as 0x1310 = 4880.
        ReadMemoryLocked(word, value, sizeof value);
        for (uint64_t byte = word; byte < word + 4; ++byte)
            if (byte >= address && byte - address < length) value[byte - word] = data[byte - address];
        if (!sensor::AcceptsWrite(exposure, word, Get32(value))) return kStatusInvalidParameter;
    }
    // These 12 bytes are width, height and pixel format; a write that touches none of them needs
    // no further check.
    if (!Overlaps(address, length, reg::kWidth, 12)) return 0;
    if (m_stream.enabled) return kStatusAccessDenied;  // the image is fixed while it streams
    // Whole words only, so each value the loop reads is a complete register and lies within the
    // data.
    if (address % 4 || length % 4) return kStatusInvalidParameter;
    for (size_t at = 0; at < length; at += 4) {
        const uint64_t a = address + at;
        const uint32_t value = Get32(data + at);
        if ((a == reg::kWidth || a == reg::kHeight) && (value == 0 || value > kMaxImageSide))
            return kStatusInvalidParameter;
        // The two accepted formats are Mono8 and Mono16, for which UpdatePayloadSizeLocked gets 1
        // and 2 bytes per pixel.
        if (a == reg::kPixelFormat && value != 0x01080001 && value != 0x01100007) return kStatusInvalidParameter;
    }
    return 0;
}

// Bits 16 to 23 of a pixel format hold its bits per pixel: 0x01100007 gives 0x10 = 16 bits, or 2
// bytes, and a 64 by 48 image then needs 6144 bytes. The largest accepted image, 16384 squared at
// 2 bytes, is 2^29 and fits the 32-bit register.
void SimDevice::UpdatePayloadSizeLocked() {
    const uint64_t bytesPerPixel = (Read32Locked(reg::kPixelFormat) >> 16 & 0xFF) / 8;
    const uint64_t payload = uint64_t(Read32Locked(reg::kWidth)) * Read32Locked(reg::kHeight) * bytesPerPixel;
    Write64Locked(reg::kSirm + 0x08, payload);
    Write32Locked(reg::kPayloadSize, static_cast<uint32_t>(payload));
}

// Carries out the effects of a write that is already in memory. It reads the registers back
// instead of taking the written bytes, so a write of part of a register works too. The caller
// holds the lock.
void SimDevice::OnRegisterWrite(uint64_t address, size_t length) {
    if (Overlaps(address, length, reg::kWidth, 12)) UpdatePayloadSizeLocked();
    // The 1 stays in the register; each further write of 1 counts as a new start.
    if (Overlaps(address, length, reg::kAcquisitionStart, 4) && Read32Locked(reg::kAcquisitionStart) == 1) {
        m_acquiring = true;
        m_cond.notify_all();
    }
    // Stops the next frame, not the current one: NextStreamBlock looks at this flag only before a
    // leader.
    if (Overlaps(address, length, reg::kAcquisitionStop, 4) && Read32Locked(reg::kAcquisitionStop) == 1)
        m_acquiring = false;
    if (Overlaps(address, length, reg::kSirm + 0x04, 4)) {
        bool enable = Read32Locked(reg::kSirm + 0x04) & 1;
        // Only a change of the enable bit acts, so writing 1 again does not restart a running
        // stream.
        if (enable && !m_stream.enabled) {
            StreamState s;
            s.enabled = true;
            // The transfer layout is taken over here, and later writes to these registers wait for
            // the next enable.
            s.t = Read32Locked(reg::kSirm + 0x1C);
            s.n = Read32Locked(reg::kSirm + 0x20);
            s.f1 = Read32Locked(reg::kSirm + 0x24);
            s.f2 = Read32Locked(reg::kSirm + 0x28);
            // Block IDs and the frame count go on across a restart. The rest begins fresh,
            // including the silence a hook may have caused.
            s.blockId = m_stream.blockId;
            s.framesStarted = m_stream.framesStarted;
            s.nextFrame = Clock::now();
            m_stream = s;
            m_cond.notify_all();
        } else if (!enable && m_stream.enabled) {
            m_stream.enabled = false;
            // Drops a block that was made but not delivered, so the next stream starts with a
            // leader. Host reads stay queued.
            m_pipes[kStreamIn].blocks.clear();
        }
    }
    if (Overlaps(address, length, reg::kEirm + 0x08, 4) && Read32Locked(reg::kEirm + 0x08) == 1) {
        // The trigger clears itself, so the host can fire the test event again and reads back 0.
        Write32Locked(reg::kEirm + 0x08, 0);
        EventPacket test;
        test.eventId = m_config.testEventId;
        test.timestamp = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
        test.data.assign(8, 0);
        QueueEventLocked(test);
    }
}

// ---- events ----

void SimDevice::QueueEventLocked(const EventPacket& event) {
    // A 24-byte header and the data. The length field counts from offset 12, so the test event
    // with 8 data bytes makes a block of 32 bytes with a length of 20.
    Block block;
    block.bytes.assign(24 + event.data.size(), 0);
    uint8_t* p = block.bytes.data();
    Put32(p, kPrefixEvent);
    Put16(p + 6, 0x0C00);
    // A length set by the test overrides the true one, to send an event that contradicts its size.
    Put16(p + 8, static_cast<uint16_t>(event.lengthField >= 0 ? event.lengthField : 12 + event.data.size()));
    Put16(p + 14, event.eventId);
    Put64(p + 16, event.timestamp);
    std::copy(event.data.begin(), event.data.end(), p + 24);
    m_pipes[kEventIn].blocks.push_back(std::move(block));
    m_cond.notify_all();
}

void SimDevice::QueueEvent(const EventPacket& event) {
    std::lock_guard lock(m_mutex);
    QueueEventLocked(event);
}

// ---- descriptors and interfaces ----

static bool CopyOut(const std::vector<uint8_t>& from, uint8_t* buffer, uint32_t size, uint32_t* length) {
    // A short buffer gets the beginning and the count of bytes copied, so a host can fetch the
    // first 9 bytes of the configuration descriptor and learn the full length from them.
    uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(from.size()));
    std::memcpy(buffer, from.data(), n);
    *length = n;
    return true;
}

bool SimDevice::DeviceDescriptor(uint8_t* buffer, uint32_t size, uint32_t* length) const {
    // The bytes 2, 3 and 7 near the end are string indices, which StringDescriptor resolves to
    // vendor, model and serial number.
    std::vector<uint8_t> d = {18, 1, 0x00, 0x03, 0xEF, 0x02, 0x01, 9, 0, 0, 0, 0, 0x00, 0x01, 2, 3, 7, 1};
    Put16(&d[8], m_config.vendorId);
    Put16(&d[10], m_config.productId);
    return CopyOut(d, buffer, size, length);
}

bool SimDevice::ConfigurationDescriptor(uint8_t* buffer, uint32_t size, uint32_t* length) const {
    return CopyOut(m_config0, buffer, size, length);
}

bool SimDevice::StringDescriptor(uint8_t index, uint8_t* buffer, uint32_t size, uint32_t* length) const {
    // The order is fixed by the indices in the descriptors: index i is entry i - 1 here.
    const std::string* texts[] = {&m_config.guid,           &m_config.vendor,           &m_config.model,
                                  &m_config.family,         &m_config.deviceVersion,    &m_config.manufacturerInfo,
                                  &m_config.serial,         &m_config.userName};
    std::vector<uint8_t> d = {2, 3};
    if (index == 0) {
        // String 0 is the list of languages, here only 0x0409, US English.
        Append(d, {0x09, 0x04});
    } else if (index <= 8) {
        // Strings travel as UTF-16; each character gets a zero high byte, which fits ASCII text.
        for (char ch : *texts[index - 1]) Append(d, {static_cast<uint8_t>(ch), 0});
    } else {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    // The length is a single byte. Capping it at 254 and not 255 keeps it even, so no character is
    // cut in half; that leaves room for 126.
    d[0] = static_cast<uint8_t>(std::min<size_t>(d.size(), 254));
    d.resize(d[0]);
    return CopyOut(d, buffer, size, length);
}

bool SimDevice::Claim(uint8_t number) {
    if (TakeOnce(m_hooks.failClaims)) {
        SetLastError(ERROR_BUSY);
        return false;
    }
    std::lock_guard lock(m_mutex);
    uint8_t count = 1 + (m_config.eventInterface ? 1 : 0) + (m_config.streamInterface ? 1 : 0);
    if (m_unplugged) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    if (number >= count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Claiming an interface that is already claimed succeeds. Handles exclude each other at the
    // device lock, not here.
    m_claimed[number] = true;
    return true;
}

bool SimDevice::Release(uint8_t number) {
    std::lock_guard lock(m_mutex);
    m_claimed.erase(number);
    return true;
}

// ---- UVCP ----

void SimDevice::PushAck(std::vector<uint8_t> ack, Clock::time_point readyAt) {
    // The queue is served strictly from the front, so an acknowledge held back by readyAt also
    // holds back those behind it. The caller holds the lock.
    Block block;
    block.bytes = std::move(ack);
    block.readyAt = readyAt;
    m_pipes[kControlIn].blocks.push_back(std::move(block));
}

bool SimDevice::Command(uint8_t pipe, const uint8_t* bytes, uint32_t length) {
    // The pipe is tested first, so a write to another pipe does not use up the stall hook.
    if (pipe != kControlOut || TakeOnce(m_hooks.writeOutStall)) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    std::lock_guard lock(m_mutex);
    if (m_unplugged) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    // The transfer itself worked, so a malformed command still counts as written; the host notices
    // by getting no acknowledge.
    if (length < 12 || Get32(bytes) != kPrefixCommand) return true;
    if (TakeOnce(m_hooks.silentCommands)) return true;
    uint16_t command = Get16(bytes + 6);
    uint16_t payloadLength = Get16(bytes + 8);
    uint16_t requestId = Get16(bytes + 10);
    // The announced payload must lie within the transfer, since the fields and data below are read
    // on that basis.
    if (12u + payloadLength > length) return true;

    uint16_t status = 0;
    std::vector<uint8_t> payload;
    if (command == kReadMem && payloadLength >= 12) {
        // A READMEM payload is an 8-byte address, 2 bytes passed over here and a 2-byte count at
        // offset 22.
        uint64_t address = Get64(bytes + 12);
        uint16_t count = Get16(bytes + 22);
        m_readMemLengths.push_back(count);
        bool inFile = address >= reg::kDescriptionFile && address < reg::kUploadArea;
        // The general hook is asked first, so a read inside the file uses up a count of
        // failFileChunks only when failReadMems is empty.
        if (TakeOnce(m_hooks.failReadMems) || (inFile && TakeOnce(m_hooks.failFileChunks)))
            status = kStatusBusy;
        else if (12u + count > m_config.maxAckLength)
            status = kStatusInvalidParameter;
        else {
            payload.resize(count);
            ReadMemoryLocked(address, payload.data(), count);
        }
    } else if (command == kWriteMem && payloadLength >= 8) {
        uint64_t address = Get64(bytes + 12);
        size_t count = payloadLength - 8u;
        int skip = m_hooks.failWriteMemAfter.load();
        // Counts down to -1, where it is disarmed: with 2, two writes pass and see 2 and 1, the
        // third sees 0 and fails, and later ones pass again.
        if (skip >= 0) m_hooks.failWriteMemAfter = skip - 1;
        if (skip == 0) {
            status = kStatusBusy;
        } else if (uint16_t refused = CheckFeatureWrite(address, bytes + 20, count)) {
            status = refused;
        } else {
            // Stored first, because OnRegisterWrite works from what memory holds.
            WriteMemoryLocked(address, bytes + 20, count);
            OnRegisterWrite(address, count);
            if (m_config.writtenLengthCapability) {
                // The acknowledge reports the written length in the last 2 of 4 bytes.
                payload.assign(4, 0);
                Put16(&payload[2], static_cast<uint16_t>(count));
            }
        }
    } else {
        status = kStatusNotImplemented;
    }

    std::vector<uint8_t> ack(12 + payload.size());
    Put32(&ack[0], TakeOnce(m_hooks.wrongPrefixOnce) ? 0x58585858 : kPrefixCommand);
    Put16(&ack[4], status);
    // A READMEM, 0x0800, is acknowledged as 0x0801, or as 0x0811 when the hook asks for a wrong
    // ID.
    Put16(&ack[6], static_cast<uint16_t>(command + 1 + (TakeOnce(m_hooks.wrongCommandIdOnce) ? 0x10 : 0)));
    Put16(&ack[8], static_cast<uint16_t>(payload.size()));
    Put16(&ack[10], static_cast<uint16_t>(requestId + (TakeOnce(m_hooks.wrongRequestIdOnce) ? 1 : 0)));
    std::copy(payload.begin(), payload.end(), ack.begin() + 12);

    Clock::time_point readyAt = Clock::now();
    int pending = m_hooks.pendingMs.exchange(0);
    // Sends a PENDING acknowledge at once and the real one after half the announced time: 400
    // promises 400 ms and the answer is ready after 200, well within the promise.
    if (pending > 0) {
        std::vector<uint8_t> wait(16, 0);
        Put32(&wait[0], kPrefixCommand);
        Put16(&wait[6], kPending);
        Put16(&wait[8], 4);
        Put16(&wait[10], requestId);
        Put16(&wait[14], static_cast<uint16_t>(pending));
        PushAck(std::move(wait), readyAt);
        readyAt += std::chrono::milliseconds(pending / 2);
    }
    int late = m_hooks.lateAckMs.exchange(0);
    // Adds to the pending delay when both hooks are set: 400 pending and 300 late make the answer
    // ready after 500 ms.
    if (late > 0) readyAt += std::chrono::milliseconds(late);
    PushAck(std::move(ack), readyAt);
    DeliverDueAcksLocked();
    // Wakes the bus thread, which has to take the new readyAt into account for an answer that is
    // not due yet.
    m_cond.notify_all();
    return true;
}

// A device's hardware answers a command at once, however busy the host is; the
// bus thread, which a loaded machine may not run for a while, would let a
// host that honours the device's maximum response time see it exceeded.
// Answers made late on purpose (the hooks) stay with the bus thread.
void SimDevice::DeliverDueAcksLocked() {
    Pipe& pipe = m_pipes[kControlIn];
    const Clock::time_point now = Clock::now();
    // Stops at the first block that is not yet due, which keeps the order of the answers. Reads on
    // a halted pipe are left for Bus to fail.
    while (!pipe.halted && !pipe.reads.empty() && !pipe.blocks.empty() && !pipe.blocks.front().fill &&
           pipe.blocks.front().readyAt <= now) {
        Block block = std::move(pipe.blocks.front());
        pipe.blocks.pop_front();
        const Read read = pipe.reads.front();
        pipe.reads.pop_front();
        Transfer(block, read);
    }
}

// One block fills one read. If the read is shorter, the rest of the block is lost and not carried
// over: 1024 bytes into a read of 512 deliver the first 512.
void SimDevice::Transfer(Block& block, const Read& read) {
    const uint32_t size = block.fill ? block.size : static_cast<uint32_t>(block.bytes.size());
    const uint32_t count = std::min(size, read.length);
    if (block.fill && size <= read.length) {
        block.fill(read.buffer, count);
    } else if (block.fill) {
        // fill writes the full count it is given, so an oversized block is made in a buffer of its
        // own and only its beginning is copied.
        std::vector<uint8_t> all(size);
        block.fill(all.data(), size);
        std::memcpy(read.buffer, all.data(), count);
    } else {
        std::memcpy(read.buffer, block.bytes.data(), count);
    }
    // Comes last, because the host may reuse the buffer as soon as the item completes.
    read.item->Complete(0, count);
}

// ---- stream ----

bool SimDevice::NextStreamBlock(Block& block) {
    // Makes the next block of the frame, or returns false when there is nothing to send. The part
    // number drives it: 0 is the leader, 1 to n the equal payload transfers, n + 1 and n + 2 the
    // two final ones, and after them comes the trailer, which sets it back to 0.
    StreamState& s = m_stream;
    if (!s.enabled || s.silent || (s.part == 0 && !m_acquiring)) return false;
    const uint64_t payload = Read32Locked(reg::kSirm + 0x08) | (uint64_t(Read32Locked(reg::kSirm + 0x0C)) << 32);
    const uint32_t type = m_config.payloadType;
    if (s.part == 0) {
        ++s.blockId;
        ++s.framesStarted;
        s.sent = 0;
        // The frame's hooks are consumed with the leader and kept in the stream state, so each
        // spoils exactly one frame even though it takes effect later.
        s.mismatch = TakeOnce(m_hooks.blockIdMismatchOnce);
        s.shortIndex = m_hooks.shortPayloadIndex.exchange(-1);
        s.silentAfter = m_hooks.silentAfterPayloads.exchange(-1);
        // Moves the automatic modes on by one step and writes the result to the registers, once
        // per frame, so all transfers of a frame share one exposure. At the default exposure there
        // are no levels and the plain ramp is sent.
        s.levels = sensor::LevelsFor(sensor::NextFrame(
            kExposureRegisters, [&](uint64_t address) { return Read32Locked(address); },
            [&](uint64_t address, uint32_t value) { Write32Locked(address, value); }));
        bool wrongType = TakeOnce(m_hooks.wrongPayloadTypeOnce);
        bool wrongMagic = TakeOnce(m_hooks.wrongLeaderMagicOnce);
        // Payload type 0x4000 has no image fields, so its leader ends after the timestamp at 28
        // bytes.
        block.bytes.assign(type == 0x4000 ? 28 : 52, 0);
        uint8_t* p = block.bytes.data();
        Put32(p, wrongMagic ? 0x12345678 : kMagicLeader);
        Put16(p + 6, static_cast<uint16_t>(block.bytes.size()));
        Put64(p + 8, s.blockId);
        Put16(p + 18, static_cast<uint16_t>(wrongType ? 0x0002 : type));
        Put64(p + 20, s.blockId * 1000);
        if (type != 0x4000) {
            Put32(p + 28, Read32Locked(reg::kPixelFormat));
            Put32(p + 32, Read32Locked(reg::kWidth));
            Put32(p + 36, Read32Locked(reg::kHeight));
        }
        block.readyAt = s.nextFrame;
        // Counts from the later of the planned time and now. With an interval of 10000 us, a host
        // that falls behind gets its next leader 10 ms from now and not a burst of overdue frames.
        s.nextFrame = std::max(s.nextFrame, Clock::now()) + std::chrono::microseconds(m_config.frameIntervalUs);
        // A bad leader is followed by nothing of that frame.
        s.part = (wrongType || wrongMagic) ? 0 : 1;
        return true;
    }
    const uint32_t n = s.n;
    auto payloadBlock = [&](uint32_t size) {
        // The transfers never carry more than the payload size: with 3072 bytes and transfers of
        // 2048, the first has 2048, the second 1024 and any further one 0.
        uint64_t remaining = payload > s.sent ? payload - s.sent : 0;
        size = static_cast<uint32_t>(std::min<uint64_t>(size, remaining));
        // The lambdas below capture copies, levels included, because Bus runs them without the
        // lock while the stream state may already have changed.
        uint64_t base = s.sent, id = s.blockId;
        block.size = size;
        if (s.levels) {
            // Another exposure: one period of the ramp through its levels, copied on in doubling runs.
            block.fill = [base, id, levels = *s.levels](uint8_t* dst, uint32_t count) {
                // The ramp repeats every 256 bytes, and so does its image in the levels. For 1000
                // bytes, 256 are computed and then 256 and 488 copied; each copy starts at a
                // multiple of 256, so the pattern stays in step.
                const uint32_t period = std::min<uint32_t>(count, 256);
                for (uint32_t i = 0; i < period; ++i) dst[i] = levels[PayloadByte(id, base + i)];
                for (uint32_t done = period; done < count;) {
                    const uint32_t run = std::min(done, count - done);
                    std::memcpy(dst + done, dst, run);
                    done += run;
                }
            };
            s.sent += size;
            return;
        }
        block.fill = [base, id](uint8_t* dst, uint32_t count) {
            // The pattern is a byte ramp, periodic in 256: copy it from a table
            // in long runs, as cheaply as a device's DMA is for the host.
            // The table is never destroyed: a bus may still run as the process ends.
            constexpr uint32_t kRun = 1 << 16;
            // The extra 256 entries let a run start at any value from 0 to 255 and still find its
            // full length in the table. The run length is a multiple of 256, so every run of a
            // block starts at the same value.
            static const std::array<uint8_t, kRun + 256> ramp = [] {
                std::array<uint8_t, kRun + 256> r{};
                for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
                return r;
            }();
            const uint8_t first = PayloadByte(id, base);
            for (uint32_t i = 0; i < count; i += kRun)
                std::memcpy(dst + i, ramp.data() + first, std::min<uint32_t>(kRun, count - i));
        };
        s.sent += size;
    };
    while (true) {
        if (s.part >= 1 && s.part <= static_cast<int>(n)) {
            int index = s.part - 1;
            if (index == s.silentAfter) {
                // Lasts until the host disables and enables the stream, which builds a fresh
                // state. A hook value of 0 goes silent right after the leader.
                s.silent = true;
                return false;
            }
            uint32_t size = s.t;
            if (index == s.shortIndex) size /= 2;
            payloadBlock(size);
            // For a transfer size of 1024 the block has 512 bytes, and the other 512 are added
            // here, so the next transfer starts at offset 1024 as usual.
            if (index == s.shortIndex) s.sent += s.t - size;  // keep later offsets where they belong
            ++s.part;
            return true;
        }
        if (s.part == static_cast<int>(n) + 1) {
            // Advanced before the size is tested, so a final transfer of size 0 is passed over
            // without an empty block.
            ++s.part;
            if (s.f1) {
                payloadBlock(s.f1);
                return true;
            }
            continue;
        }
        if (s.part == static_cast<int>(n) + 2) {
            ++s.part;
            if (s.f2) {
                payloadBlock(s.f2);
                return true;
            }
            continue;
        }
        break;
    }
    // Trailer.
    uint32_t size = m_hooks.trailerBytes.load() ? static_cast<uint32_t>(m_hooks.trailerBytes.load())
                                                : (type == 0x4001 ? 36 : 32);
    // Never smaller than 36 bytes while the fields are written, so their offsets fit even when the
    // hook asks for less; the block is cut to the wanted size afterwards.
    block.bytes.assign(std::max<uint32_t>(size, 36), 0);
    uint8_t* p = block.bytes.data();
    Put32(p, kMagicTrailer);
    Put16(p + 6, static_cast<uint16_t>(size));
    Put64(p + 8, s.blockId + (s.mismatch ? 100 : 0));
    // The size from the registers, not the bytes really sent, so a frame with a short transfer
    // still reports the full payload.
    Put64(p + 20, payload);
    if (type == 0x4000) {
        Put32(p + 28, m_config.chunkLayoutId);
    } else {
        Put32(p + 28, Read32Locked(reg::kHeight));
        if (type == 0x4001) Put32(p + 32, m_config.chunkLayoutId);
    }
    block.bytes.resize(size);
    s.part = 0;
    return true;
}

// ---- transfers ----

void SimDevice::Attach() {
    std::lock_guard lock(m_mutex);
    // A second call leaves the running thread alone.
    if (m_attached) return;
    m_attached = true;
    m_stopBus = false;
    m_bus = std::thread([this] { Bus(); });
    // The new thread first waits for the mutex held here, so it moves no data before it has its
    // name.
    pthread_setname_np(m_bus.native_handle(), kBusThreadName);
}

void SimDevice::Detach() {
    // Moved here so that the join happens without the lock: Bus needs the lock to see the stop
    // flag, and joining while holding it would deadlock.
    std::thread bus;
    {
        std::lock_guard lock(m_mutex);
        if (!m_attached) return;
        m_attached = false;
        m_stopBus = true;
        m_cond.notify_all();
        bus = std::move(m_bus);
    }
    bus.join();
    std::lock_guard lock(m_mutex);
    // The bus thread is gone, so the reads still queued are completed here; otherwise a host
    // waiting on one would never hear back.
    for (auto& [id, pipe] : m_pipes) {
        for (Read& read : pipe.reads) read.item->Complete(ERROR_DEVICE_NOT_CONNECTED, 0);
        pipe.reads.clear();
        pipe.blocks.clear();
        pipe.halted = false;
    }
    m_claimed.clear();
    m_stream.enabled = false;
    // Keeps the register in line with the stopped stream. The rest of memory and the acquiring
    // flag stay, so a camera stopped by one handle is still stopped for the next.
    Write32Locked(reg::kSirm + 0x04, 0);
}

bool SimDevice::SubmitRead(uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t timeoutMs, KOVL_ITEM* item) {
    std::lock_guard lock(m_mutex);
    if (m_unplugged) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    if (pipe != kControlIn && pipe != kEventIn && pipe != kStreamIn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // A timeout of 0 means none: the largest time point never comes.
    Clock::time_point deadline =
        timeoutMs ? Clock::now() + std::chrono::milliseconds(timeoutMs) : Clock::time_point::max();
    m_pipes[pipe].reads.push_back(Read{buffer, length, deadline, item});
    // The acknowledge may have been queued before the host asked for it.
    if (pipe == kControlIn) DeliverDueAcksLocked();
    m_cond.notify_all();
    return true;
}

// Finds only reads that are still queued. One that Bus has already taken out completes with its
// data instead, so an item completes once.
void SimDevice::CancelRead(KOVL_ITEM* item) {
    std::lock_guard lock(m_mutex);
    for (auto& [id, pipe] : m_pipes) {
        auto found = std::find_if(pipe.reads.begin(), pipe.reads.end(), [&](const Read& r) { return r.item == item; });
        if (found != pipe.reads.end()) {
            pipe.reads.erase(found);
            item->Complete(ERROR_OPERATION_ABORTED, 0);
            return;
        }
    }
}

// Ends the halt and aborts the waiting reads, but keeps the queued blocks, which go to the reads
// submitted next.
void SimDevice::ResetPipe(uint8_t id) {
    std::lock_guard lock(m_mutex);
    Pipe& pipe = m_pipes[id];
    pipe.halted = false;
    for (Read& read : pipe.reads) read.item->Complete(ERROR_OPERATION_ABORTED, 0);
    pipe.reads.clear();
}

void SimDevice::FlushPipe(uint8_t id) {
    // Sleeps before taking the lock, so the device keeps working while this call is slow.
    if (int stall = m_hooks.flushStallMs.exchange(0); stall > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    std::lock_guard lock(m_mutex);
    auto& blocks = m_pipes[id].blocks;
    Clock::time_point now = Clock::now();
    // What the device already sent is dropped; what it has yet to send stays.
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(), [&](const Block& b) { return b.readyAt <= now; }),
                 blocks.end());
}

// Stops the stream and drops all undelivered data, but leaves the host's reads queued; the stream
// has to be enabled again.
void SimDevice::Reset() {
    std::lock_guard lock(m_mutex);
    m_stream.enabled = false;
    Write32Locked(reg::kSirm + 0x04, 0);
    for (auto& [id, pipe] : m_pipes) pipe.blocks.clear();
}

void SimDevice::Unplug() {
    std::lock_guard lock(m_mutex);
    // Never cleared: from here on Command, Claim and SubmitRead refuse. The bus thread keeps
    // running until Detach.
    m_unplugged = true;
    m_stream.enabled = false;
    for (auto& [id, pipe] : m_pipes) {
        for (Read& read : pipe.reads) read.item->Complete(ERROR_DEVICE_NOT_CONNECTED, 0);
        pipe.reads.clear();
        pipe.blocks.clear();
    }
    m_cond.notify_all();
}

void SimDevice::Bus() {
    std::unique_lock lock(m_mutex);
    while (!m_stopBus) {
        Clock::time_point now = Clock::now();
        Clock::time_point wake = Clock::time_point::max();
        bool progress = false;
        for (auto& [id, pipe] : m_pipes) {
            if (pipe.reads.empty()) continue;
            Read read = pipe.reads.front();
            // Each pass fails one read until ResetPipe lifts the halt.
            if (pipe.halted) {
                pipe.reads.pop_front();
                read.item->Complete(ERROR_GEN_FAILURE, 0);
                progress = true;
                continue;
            }
            // The hook is used up only when a read is waiting. That read stays queued and fails
            // through the halted branch on the next pass.
            if ((id == kStreamIn && TakeOnce(m_hooks.streamStallOnce)) ||
                (id == kEventIn && TakeOnce(m_hooks.eventStallOnce))) {
                pipe.halted = true;
                progress = true;
                continue;
            }
            // Stream data is made only for a waiting read, so the camera never runs ahead of the
            // host. A leader that is not due yet stays queued here.
            if (pipe.blocks.empty() && id == kStreamIn) {
                Block next;
                if (NextStreamBlock(next)) pipe.blocks.push_back(std::move(next));
            }
            if (!pipe.blocks.empty() && pipe.blocks.front().readyAt <= now) {
                Block block = std::move(pipe.blocks.front());
                pipe.blocks.pop_front();
                pipe.reads.pop_front();
                // The transfer runs without the device's lock, as a device's
                // DMA does: commands and new reads are not held up by it. The
                // read is out of the queue, so nothing cancels it meanwhile.
                lock.unlock();
                Transfer(block, read);
                lock.lock();
                progress = true;
                continue;
            }
            // Tested after the data, so a block that is ready still reaches a read whose time has
            // just run out.
            if (read.deadline <= now) {
                pipe.reads.pop_front();
                read.item->Complete(ERROR_SEM_TIMEOUT, 0);
                progress = true;
                continue;
            }
            // The thread sleeps until the earliest block or deadline over all pipes.
            if (!pipe.blocks.empty()) wake = std::min(wake, pipe.blocks.front().readyAt);
            wake = std::min(wake, read.deadline);
        }
        // Looks again before sleeping: the pipes may hold more work, and a notification sent while
        // the lock was released for a transfer found nobody waiting.
        if (progress) continue;
        if (wake == Clock::time_point::max())
            m_cond.wait(lock);
        else
            m_cond.wait_until(lock, wake);
    }
}

}  // namespace ombrix::sim::u3v
