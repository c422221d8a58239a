/*
 * Serves a block of 32-bit option registers from the table kOptions instead of from the camera.
 * Read and Write check the range, then take the access word by word: Served finds the table row,
 * BigEndian picks the byte order, and ReadOne or WriteOne does the work. Plain values live in
 * m_values under m_mutex, while live states and settings that must take effect at once go through
 * m_target. Values hands out a copy of the whole set.
 */
#include "device_options.h"

#include "GenTL/GenTL.h"

#include <limits>

namespace pelorn {

// Decides where a value comes from and what a write sets off. Stored, Command and Found have a
// field in OptionValues; Lock and Connection ask the target on each read; Find starts the search
// that fills the Found value.
enum class Kind { Stored, Command, Lock, Connection, Found, Find };

// Stands outside the unnamed namespace because DeviceOptions' member functions name this type. The
// field is null for kinds without a stored value.
struct OptionSpec {
    uint64_t address;
    bool bigEndian;  // as the GigE Vision description declares it
    bool usb3;       // in the USB3 Vision description
    bool writable;
    uint32_t min;
    uint32_t max;
    Kind kind;
    uint32_t OptionValues::*field;
};

namespace {

constexpr uint32_t kAny = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kInt32Max = 0x7FFFFFFF;

// A new row whose kind falls to the default case of ReadOne or WriteOne needs a field, since both
// go through it unchecked. The limits are inclusive and tested only on writes.
const OptionSpec kOptions[] = {
    {kOptionFilterDriver, true, false, true, 0, 1, Kind::Stored, &OptionValues::filterDriver},
    {kOptionCommandTimeout, true, true, true, 100, kInt32Max, Kind::Command, &OptionValues::commandTimeoutMs},
    {kOptionCommandRetries, true, true, true, 1, 20, Kind::Command, &OptionValues::commandRetries},
    {kOptionStreamTimeout, true, true, true, 100, kInt32Max, Kind::Stored, &OptionValues::streamTimeoutMs},
    {kOptionMissingPacketDisplay, true, true, true, 0, 1, Kind::Stored, &OptionValues::missingPacketDisplay},
    {kOptionStreamLock, true, true, false, 0, kAny, Kind::Lock, nullptr},
    {kOptionPacketResend, true, false, true, 0, 1, Kind::Stored, &OptionValues::packetResend},
    {kOptionResendCount, true, false, true, 0, 255, Kind::Stored, &OptionValues::resendCount},
    {kOptionMaxPacketSize, true, false, false, 0, kAny, Kind::Found, &OptionValues::maxPacketSize},
    {kOptionFindMaxPacketSize, false, false, true, 0, kAny, Kind::Find, nullptr},
    {kOptionConnectionStatus, false, true, false, 0, kAny, Kind::Connection, nullptr},
    {kOptionBufferCount, false, true, true, 4, 1000, Kind::Stored, &OptionValues::bufferCount},
};


uint32_t Decode(const uint8_t* b, bool bigEndian) {
    return bigEndian ? uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]
                     : uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

void Encode(uint32_t v, uint8_t* b, bool bigEndian) {
    for (int i = 0; i < 4; ++i) b[bigEndian ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The usb3 flag hides rows from USB3 Vision only; a GigE Vision device is served every row. Null
// stands for a gap in the block as well as for a hidden option.
const OptionSpec* DeviceOptions::Served(uint64_t address) const {
    for (const auto& o : kOptions)
        if (o.address == address) return m_transport == OptionTransport::USB3Vision && !o.usb3 ? nullptr : &o;
    return nullptr;
}

bool DeviceOptions::BigEndian(const OptionSpec& spec) const {
    // Both descriptions swap every word on their port: a word is served in
    // the order opposite to the one its register declares.
    return !(m_transport == OptionTransport::GigEVision && spec.bigEndian);
}

bool DeviceOptions::Covers(uint64_t address, size_t size) {
    // True for a partial overlap too, which Read and Write then refuse.
    return address < kOptionBlockEnd && address + size > kOptionBlockStart;
}

int32_t DeviceOptions::Read(uint64_t address, void* buffer, size_t size) {
    if (!buffer || size == 0) return GC_ERR_INVALID_PARAMETER;
    if (address % 4 || size % 4 || address < kOptionBlockStart || address + size > kOptionBlockEnd)
        return GC_ERR_INVALID_ADDRESS;
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (size_t at = 0; at < size; at += 4) {
        const OptionSpec* spec = Served(address + at);
        // One unserved word fails the whole read, though the words before it are already in the
        // buffer.
        if (!spec) return GC_ERR_INVALID_ADDRESS;
        uint32_t value = 0;
        if (int32_t r = ReadOne(spec->address, &value); r != 0) return r;
        Encode(value, bytes + at, BigEndian(*spec));
    }
    return GC_ERR_SUCCESS;
}

int32_t DeviceOptions::Write(uint64_t address, const void* buffer, size_t size) {
    if (!buffer || size == 0) return GC_ERR_INVALID_PARAMETER;
    if (address % 4 || size % 4 || address < kOptionBlockStart || address + size > kOptionBlockEnd)
        return GC_ERR_INVALID_ADDRESS;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    for (size_t at = 0; at < size; at += 4) {
        const OptionSpec* spec = Served(address + at);
        if (!spec) return GC_ERR_INVALID_ADDRESS;
        // Words take effect one at a time, so those before a refused word stay applied.
        if (int32_t r = WriteOne(spec->address, Decode(bytes + at, BigEndian(*spec))); r != 0) return r;
    }
    return GC_ERR_SUCCESS;
}

int32_t DeviceOptions::ReadOne(uint64_t address, uint32_t* value) {
    // Served is dereferenced unchecked: Read and Write call ReadOne and WriteOne only after it has
    // found the row.
    const OptionSpec& spec = *Served(address);
    switch (spec.kind) {
    case Kind::Lock: *value = m_target.Streaming() ? 1 : 0; return GC_ERR_SUCCESS;
    case Kind::Connection: *value = m_target.Connected() ? 1 : 0; return GC_ERR_SUCCESS;
    case Kind::Find: *value = 1; return GC_ERR_SUCCESS;  // the search runs within its write: always done
    default: {
        std::lock_guard lock(m_mutex);
        *value = m_values.*spec.field;
        return GC_ERR_SUCCESS;
    }
    }
}

int32_t DeviceOptions::WriteOne(uint64_t address, uint32_t value) {
    const OptionSpec& spec = *Served(address);
    if (!spec.writable) return GC_ERR_ACCESS_DENIED;
    // For example, a command timeout of 50 is below its minimum of 100 and changes nothing.
    if (value < spec.min || value > spec.max) return GC_ERR_INVALID_PARAMETER;
    if (spec.kind == Kind::Find) {
        // The search takes seconds; other options stay readable meanwhile.
        uint32_t found = 0;
        if (int32_t r = m_target.FindMaxPacketSize(&found); r != 0) return r;
        // Locked only now, to store the result; a failed search keeps the previous packet size.
        std::lock_guard lock(m_mutex);
        m_values.maxPacketSize = found;
        return GC_ERR_SUCCESS;
    }
    std::lock_guard lock(m_mutex);
    switch (spec.kind) {
    case Kind::Command: {
        // Timeout and retries are applied as a pair, so the new value is joined with the other
        // current one in a copy, which replaces m_values only if the target accepts it.
        OptionValues next = m_values;
        next.*spec.field = value;
        if (int32_t r = m_target.ApplyCommandParameters(next.commandTimeoutMs, next.commandRetries); r != 0) return r;
        m_values = next;
        return GC_ERR_SUCCESS;
    }
    default:
        // Packet resend must reach the target before it is stored; the other options here are only
        // stored, for Values to hand out.
        if (spec.address == kOptionPacketResend)
            if (int32_t r = m_target.ApplyPacketResend(value != 0); r != 0) return r;
        m_values.*spec.field = value;
        return GC_ERR_SUCCESS;
    }
}

OptionValues DeviceOptions::Values() const {
    std::lock_guard lock(m_mutex);
    return m_values;
}

}  // namespace pelorn
