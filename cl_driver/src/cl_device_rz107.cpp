/*
 * Serves a camera line with up to 32 region records, tap-dependent clocks and sub-line variations.
 * ReadRegister and WriteRegister try the selector registers, then the timing registers, then their
 * own switch, and finally CCLDeviceRZ119. Sub-lines are set up by small functions that change the
 * device's m_variant, which SubLineRead and SubLineWrite consult before they call next. The driver
 * keeps copies of the region records, the tap configuration and the frame mode, because record
 * writes and clock lookups need them. Fetching the XML IDs is also the step that loads these
 * copies, so it should come before other register access.
 */
#include "cl_device_rz107.h"

#include "conversions.h"
#include "result_codes.h"

namespace clp {
namespace {

// Count sent when a time or rate gives no usable count, for example a negative one.
constexpr uint32_t kMaxCount = 0x0FFFFFFF;
constexpr double kCountRange = 4294967295.0;
// Replaces the caller's timeout during ReloadRecords, which sends nine commands in a row when
// nothing fails.
constexpr uint32_t kReloadTimeoutMs = 400;
// Only the first eight records are fetched at the start. Later ones are filled when the host reads
// them.
constexpr uint32_t kReloadedRecords = 8;
constexpr uint32_t kFrameModeRegister = 0x20060;

// Pairs of tap configuration and clock in MHz. A configuration that is not listed, such as 3 in
// the second table, has no clock, and timing values are then not converted.
const std::vector<TapClock> kTapTableA = {{2, 42.5}, {3, 30.0}, {4, 42.5}, {8, 42.5}, {10, 48.0}};
const std::vector<TapClock> kTapTableB = {{2, 21.25}, {4, 21.25}, {8, 21.25}, {10, 25.0}};
const std::vector<TapClock> kTapTableC = {{2, 42.5}, {3, 25.0}, {4, 42.5}, {8, 42.5}, {10, 48.0}};

constexpr struct {
    uint32_t address;
    const char* name;
} kRz107Entries[] = {
    {0x10080, "FLIPMODE"}, {0x10084, "SKIPY"},  {0x20048, "OVERLAB"},   {0x2004c, "TRIGMASK"},
    {0x20010, "SWTRIG"},   {0x20050, "MINSHTSET"}, {0x20054, "MINFREERUN"}, {0x50040, "AWBRYT"},
    {0x50044, "AWBBYT"},   {0x50048, "AWBRYO"}, {0xa0064, ""},          {0xa0068, "PRNUVAL"},
    {0xa006c, ""},         {0xa0070, "FPNVAL"}, {0xa0074, "PRNUEN"},    {0x20060, "FMMODE"},
};

// Serves two purposes: names for the map, copied in only by the two geometry setups, and the list
// that IsGeometryRegister searches. An entry added here takes effect in both.
constexpr struct {
    uint32_t address;
    const char* name;
} kGeometryEntries[] = {
    {0x10020, "WIDTH"}, {0x10024, "HEIGHT"}, {0x10028, "OFFSETX"}, {0x1002c, "OFFSETY"}, {0x1008c, "BENX"},
    {0x1007c, "BENY"},  {0x10090, "SKIPX"},  {0x10084, "SKIPY"},   {0x10094, "BENMODE"},
};

// The clock source of ReadRegister and WriteRegister, which do not look at m_variant. A sub-line's
// own clock therefore works only through SubLineRead and SubLineWrite.
const Rz107Variant& LineBaseVariant() {
    static const Rz107Variant variant{.tapClocks = kTapTableA};
    return variant;
}

bool IsGeometryRegister(uint32_t address) {
    for (const auto& entry : kGeometryEntries)
        if (entry.address == address) return true;
    return false;
}

}  // namespace

CCLDeviceRZ107::CCLDeviceRZ107(std::string deviceId) : CCLDeviceRZ119(std::move(deviceId)) {
    for (const auto& entry : kRz107Entries) m_map.Entry(entry.address) = entry.name;
    m_roiLock = m_prnuIndex = m_fpnIndex = 0;
    // Each device gets its own copy, which the setup functions below may change without touching
    // the shared base.
    m_variant = LineBaseVariant();
}

void CCLDeviceRZ107::TapTableB(CCLDeviceRZ107& d) { d.m_variant.tapClocks = kTapTableB; }
void CCLDeviceRZ107::TapTableC(CCLDeviceRZ107& d) { d.m_variant.tapClocks = kTapTableC; }
void CCLDeviceRZ107::Clock40(CCLDeviceRZ107& d) {
    d.m_variant.clockBy = Rz107Variant::ClockBy::Fixed;
    d.m_variant.fixedMhz = 40.0;
}
// Sets a fixed 12 MHz clock and replaces the command names. Both the names and the flag are
// needed: the flag makes the sub-line forms take these addresses, and the names decide which words
// they send.
void CCLDeviceRZ107::Geometry12(CCLDeviceRZ107& d) {
    for (const auto& entry : kGeometryEntries) d.m_map.Entry(entry.address) = entry.name;
    d.m_variant.clockBy = Rz107Variant::ClockBy::Fixed;
    d.m_variant.fixedMhz = 12.0;
    d.m_variant.doublePrecisionRate = true;
    d.m_variant.geometryRegisters = true;
}
void CCLDeviceRZ107::GeometryFrameMode(CCLDeviceRZ107& d) {
    for (const auto& entry : kGeometryEntries) d.m_map.Entry(entry.address) = entry.name;
    d.m_variant.clockBy = Rz107Variant::ClockBy::FrameMode;
    d.m_variant.doublePrecisionRate = true;
    d.m_variant.geometryRegisters = true;
    d.m_variant.frameMode = true;
    // Mode 0 means a 24 MHz clock, which applies until the camera's real mode is read.
    d.m_frameMode = 0;
}

// Gives the clock in MHz that the variant's rule selects: tap configuration 4 in the first table
// gives 42.5. An empty result means that the clock is unknown and makes the timing functions skip
// the conversion. A frame mode other than 0 or 1 gives 0.0, which still counts as a known clock.
std::optional<double> CCLDeviceRZ107::ClockOf(const Rz107Variant& variant) const {
    switch (variant.clockBy) {
    case Rz107Variant::ClockBy::Fixed: return variant.fixedMhz;
    case Rz107Variant::ClockBy::FrameMode: return m_frameMode == 0 ? 24.0 : m_frameMode == 1 ? 36.0 : 0.0;
    case Rz107Variant::ClockBy::TapTable:
        for (const auto& entry : variant.tapClocks)
            if (entry.tapConfig == m_tapConfig) return entry.mhz;
        return std::nullopt;
    }
    return std::nullopt;
}

// Copies the first eight region records and the tap configuration from the camera. With `clear`
// set, the later records are zeroed too; without it they keep what they held. The first failing
// command ends the reload with its error code.
int32_t CCLDeviceRZ107::ReloadRecords(ISerial* port, bool clear) {
    if (clear) {
        m_roiOn.fill(0);
        m_roiOffsetX.fill(0);
        m_roiWidth.fill(0);
        m_roiOffsetY.fill(0);
        m_roiHeight.fill(0);
    }
    for (uint32_t i = 0; i < kReloadedRecords; ++i) {
        m_roiIndex = i;
        uint32_t v[6] = {};
        if (const int32_t result = m_channel.CmdReadRoiConfig(port, "RROICFG", i, v, kReloadTimeoutMs)) return result;
        // The first value is the record's index; the others are the on flag, X offset, width, Y
        // offset and height, the order in which WriteRegister sends them back.
        m_roiOn[i] = v[1];
        m_roiOffsetX[i] = v[2];
        m_roiWidth[i] = v[3];
        m_roiOffsetY[i] = v[4];
        m_roiHeight[i] = v[5];
    }
    m_roiIndex = 0;
    // ClockOf looks up the clock by this value, so timing conversions need it loaded.
    uint32_t tap = 0;
    if (const int32_t result = m_channel.CmdReadHex(port, "RTAPCFG", &tap, kReloadTimeoutMs)) return result;
    m_tapConfig = tap;
    return kOk;
}

// The IDs come first, and a failure there skips the reload. A failed reload makes the whole call
// fail, even though the IDs are already in the buffer.
int32_t CCLDeviceRZ107::GetXMLIDs(ISerial* port, char* buffer, uint32_t* bufferSize, uint32_t) {
    if (const int32_t result = GetXmlIdsFromCamera(port, buffer, bufferSize)) return result;
    return ReloadRecords(port, true);
}

int32_t CCLDeviceRZ107::XmlIdsReloadKeeping(CCLDeviceRZ107& d, ISerial* port, char* buffer, uint32_t* size,
                                            uint32_t, Next) {
    if (const int32_t result = d.GetXmlIdsFromCamera(port, buffer, size)) return result;
    return d.ReloadRecords(port, false);
}

// Leaves the region records and tap configuration as they were, for models that need no reload.
int32_t CCLDeviceRZ107::XmlIdsBaseForm(CCLDeviceRZ107& d, ISerial* port, char* buffer, uint32_t* size, uint32_t,
                                       Next) {
    return d.GetXmlIdsFromCamera(port, buffer, size);
}

// Loads the frame mode in place of the records, since the mode decides the clock of this sub-line.
int32_t CCLDeviceRZ107::XmlIdsFrameMode(CCLDeviceRZ107& d, ISerial* port, char* buffer, uint32_t* size, uint32_t t,
                                        Next) {
    if (const int32_t result = d.GetXmlIdsFromCamera(port, buffer, size)) return result;
    return d.m_channel.CmdReadHex(port, "RFMMODE", &d.m_frameMode, t);
}

// Computes the flag shown at 0x10088 so that regions go on in ascending and off in descending
// order. With regions 0 and 1 on and the rest off, index 0 is locked because 1 is on, 1 and 2 are
// free, and 3 is locked because 2 is off. It runs when 0x10018 is read or written, so the flag
// reflects the records at that moment.
void CCLDeviceRZ107::UpdateRoiLock() {
    const uint32_t i = m_roiIndex;
    // Entries outside the 32 records count as off.
    auto on = [this](uint32_t entry) { return entry < kRoiCount && m_roiOn[entry] != 0; };
    m_roiLock = i == 0 ? (on(1) ? 1 : 0) : ((!on(i - 1) || on(i + 1)) ? 1 : 0);
}

int32_t CCLDeviceRZ107::WriteMultiValue(ISerial* port, const std::string& word, const uint32_t values[6], uint32_t,
                                        uint32_t timeout) {
    return m_channel.CmdWriteRoiConfig(port, word, values, timeout);
}

// Divides the count by the clock: 4250 at 42.5 MHz gives 100. A count of zero is shown as 0.0.
// Without a clock the command still runs, but its result is returned with the buffer untouched.
int32_t CCLDeviceRZ107::TimeRead(const ReadCall& c, std::optional<double> mhz, bool unsignedCount) {
    uint32_t n = 0;
    const int32_t result = m_channel.CmdReadHex(c.port, Command('R', c.address), &n, c.timeout);
    if (result != kOk || !mhz) return result;
    const double count = unsignedCount ? static_cast<double>(n) : static_cast<double>(static_cast<int32_t>(n));
    F32To(c.buffer, n == 0 ? 0.0f : ToF32(Divide(count, *mhz)));
    return kOk;
}

// The clock over the count, scaled to a rate: 425000 at 42.5 MHz gives 100. Zero is caught first,
// because it would be the divisor.
int32_t CCLDeviceRZ107::RateRead(const ReadCall& c, std::optional<double> mhz) {
    uint32_t n = 0;
    const int32_t result = m_channel.CmdReadHex(c.port, Command('R', c.address), &n, c.timeout);
    if (result != kOk || !mhz) return result;
    F32To(c.buffer, n == 0 ? 0.0f : ToF32(Divide(*mhz, static_cast<int32_t>(n)) * 1000000.0));
    return kOk;
}

// Without a clock nothing is sent and the call reports success. Otherwise the time becomes a
// count, so 100 at 42.5 MHz is sent as 4250. `rule31` limits the count to 31 bits, while the other
// path keeps 32.
int32_t CCLDeviceRZ107::TimeWrite(const WriteCall& c, std::optional<double> mhz, bool rule31) {
    if (!mhz) return kOk;
    const double v = F32From(c.buffer);
    uint32_t count;
    if (v > Divide(kCountRange, *mhz)) {
        count = kMaxCount;
    } else if (rule31) {
        const double product = v * *mhz;
        // Tested before the cast, because converting a double outside the target's range is
        // undefined in C++. The last test catches NaN, which is unequal to itself.
        count = (product < 0.0 || product >= 2147483648.0 || product != product) ? kMaxCount
                                                                                  : static_cast<uint32_t>(product);
    } else {
        count = TruncLow32(v * *mhz);
    }
    return m_channel.CmdWriteHex(c.port, Command('W', c.address), count, c.timeout);
}

// Rate 100 at 42.5 MHz becomes 425000 counts. The precision matters for long periods: a float
// holds 24 significant bits, so a quotient above 16777216 may differ from the double result.
int32_t CCLDeviceRZ107::RateWrite(const WriteCall& c, std::optional<double> mhz, bool doublePrecision) {
    if (!mhz) return kOk;
    const float rate = F32From(c.buffer);
    double quotient;
    if (doublePrecision) {
        quotient = Divide(*mhz * 1000000.0, rate);
    } else {
        const float dividend = static_cast<float>(*mhz * 1000000.0);
        quotient = rate != 0.0f ? static_cast<double>(dividend / rate) : Divide(dividend, 0.0);
    }
    int32_t q = TruncToInt32(quotient);
    // A period must be positive. Zero or a negative one, as a negative rate gives, becomes the
    // longest period in use here.
    if (q <= 0) q = static_cast<int32_t>(kMaxCount);
    return m_channel.CmdWriteHex(c.port, Command('W', c.address), static_cast<uint32_t>(q), c.timeout);
}

// Leaves the clock to the caller, so the base line and the sub-lines share one list of timing
// registers. The last argument tells whether a count with its top bit set is a large value or a
// negative one.
std::optional<int32_t> CCLDeviceRZ107::TimingRead(const ReadCall& c, std::optional<double> mhz) {
    switch (c.address) {
    case 0x20004: case 0x20054: return RateRead(c, mhz);
    case 0x20020: case 0x40034: case 0x40038: return TimeRead(c, mhz, false);
    case 0x20038: case 0x20050: return TimeRead(c, mhz, true);
    default: return std::nullopt;
    }
}

std::optional<int32_t> CCLDeviceRZ107::TimingWrite(const WriteCall& c, std::optional<double> mhz,
                                                   bool doublePrecision) {
    switch (c.address) {
    case 0x20004: return RateWrite(c, mhz, doublePrecision);
    case 0x20020: case 0x40034: case 0x40038: return TimeWrite(c, mhz, true);
    case 0x20038: return TimeWrite(c, mhz, false);
    // Refused before a clock is needed, so the answer is the same when the clock is unknown.
    case 0x20050: return kErrReadOnly;
    default: return std::nullopt;
    }
}

// Two tables are reached through an index and a value register each. The host writes the index
// first: 5 to 0xa0064 makes 0xa0068 read entry 5. The indexes are kept here, so reading them sends
// no command.
std::optional<int32_t> CCLDeviceRZ107::SelectorRead(const ReadCall& c) {
    if (auto line = LineRead(c)) return line;
    switch (c.address) {
    case 0xa0064: U32To(c.buffer, m_prnuIndex); return kOk;
    case 0xa006c: U32To(c.buffer, m_fpnIndex); return kOk;
    case 0xa0068: case 0xa0070: {
        uint32_t value = 0;
        const uint32_t index = c.address == 0xa0068 ? m_prnuIndex : m_fpnIndex;
        const int32_t result = m_channel.CmdReadIndexedHex(c.port, Command('R', c.address), index, &value, c.timeout);
        if (result == kOk) U32To(c.buffer, value);
        return result;
    }
    default: return std::nullopt;
    }
}

// Write side of the index and value pairs. Storing an index sends nothing; it takes effect with
// the next access to its value register.
std::optional<int32_t> CCLDeviceRZ107::SelectorWrite(const WriteCall& c) {
    if (auto line = LineWrite(c)) return line;
    const uint32_t value = U32From(c.buffer);
    switch (c.address) {
    case 0xa0064: m_prnuIndex = value; return kOk;
    case 0xa006c: m_fpnIndex = value; return kOk;
    case 0xa0068: case 0xa0070:
        return m_channel.CmdWriteIndexedHex(c.port, Command('W', c.address),
                                            c.address == 0xa0068 ? m_prnuIndex : m_fpnIndex, value, c.timeout);
    default: return std::nullopt;
    }
}

int32_t CCLDeviceRZ107::ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t bufferSize,
                                     uint32_t timeout) {
    const ReadCall c{port, address, buffer, bufferSize, timeout};
    std::optional<int32_t> own = SelectorRead(c);
    if (!own) own = TimingRead(c, ClockOf(LineBaseVariant()));
    if (!own) {
        switch (address) {
        case 0x10018:
            U32To(buffer, m_roiIndex);
            UpdateRoiLock();
            own = kOk;
            break;
        case 0x1001c: case 0x10020: case 0x10024: case 0x10028: case 0x1002c: {
            // The index is stored unchecked when it is written, so it has to be tested before it
            // is used on the arrays.
            if (m_roiIndex >= kRoiCount) {
                own = kErrValueOutOfRange;
                break;
            }
            uint32_t v[6] = {};
            own = m_channel.CmdReadRoiConfig(port, Command('R', address), m_roiIndex, v, timeout);
            if (*own != kOk) break;
            const uint32_t i = m_roiIndex;
            // One reply carries the whole record, so the stored copy is refreshed in full
            // whichever field was asked for. Later writes build on this copy.
            m_roiOn[i] = v[1];
            m_roiOffsetX[i] = v[2];
            m_roiWidth[i] = v[3];
            m_roiOffsetY[i] = v[4];
            // A height of zero is stored and shown as 1, and a later write of another field then
            // sends 1.
            m_roiHeight[i] = v[5] == 0 ? 1 : v[5];
            const uint32_t shown = address == 0x1001c   ? m_roiOn[i]
                                   : address == 0x10020 ? m_roiWidth[i]
                                   : address == 0x10024 ? m_roiHeight[i]
                                   : address == 0x10028 ? m_roiOffsetX[i]
                                                        : m_roiOffsetY[i];
            U32To(buffer, shown);
            break;
        }
        case 0x10080: case 0x10084: case 0x20048: case 0x2004c: case kFrameModeRegister: case 0x50040: case 0x50044:
        case 0x50048: case 0xa0074:
            own = ReadHex(port, Command('R', address), buffer, timeout);
            break;
        case 0x10088: U32To(buffer, m_roiLock); own = kOk; break;
        default: break;
        }
    }
    return PauseOnReadTimeout(own ? *own : CCLDeviceRZ119::ReadRegister(port, address, buffer, bufferSize, timeout));
}

int32_t CCLDeviceRZ107::WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t bufferSize,
                                      uint32_t timeout) {
    const WriteCall c{port, address, buffer, bufferSize, timeout};
    if (auto own = SelectorWrite(c)) return *own;
    if (address != 0x20054) {
        if (auto own = TimingWrite(c, ClockOf(LineBaseVariant()), false)) return *own;
    }
    const uint32_t value = U32From(buffer);
    switch (address) {
    case 0x10018:
        // Stored before the lock is computed, since UpdateRoiLock works on m_roiIndex.
        m_roiIndex = value;
        UpdateRoiLock();
        return kOk;
    case 0x1001c: case 0x10020: case 0x10024: case 0x10028: case 0x1002c: {
        if (m_roiIndex >= kRoiCount) return kErrValueOutOfRange;
        const uint32_t i = m_roiIndex;
        (address == 0x1001c   ? m_roiOn
         : address == 0x10020 ? m_roiWidth
         : address == 0x10024 ? m_roiHeight
         : address == 0x10028 ? m_roiOffsetX
                              : m_roiOffsetY)[i] = value;
        // The camera takes only whole records, so the fields the host did not write come from the
        // stored copy. Writing width 640 at index 2 sends 2, the stored on flag and X offset, 640,
        // and the stored Y offset and height. That copy must have been loaded before, or old
        // values go out.
        const uint32_t record[6] = {i, m_roiOn[i], m_roiOffsetX[i], m_roiWidth[i], m_roiOffsetY[i], m_roiHeight[i]};
        return WriteMultiValue(port, Command('W', address), record, 6, timeout);
    }
    case 0x10080: case kFrameModeRegister: return m_channel.CmdSendPendingHex(port, Command('W', address), value, timeout);
    // Changing this setting can change the shortest allowed period, so the period is checked again
    // afterwards. A period of 5000 with a minimum of 8000 is raised to 8000, while a longer one is
    // written back unchanged. A failed step ends the sequence.
    case 0x10084: {
        if (const int32_t result = WriteHex(port, Command('W', address), buffer, timeout)) return result;
        uint32_t period = 0, shortest = 0;
        if (const int32_t result = m_channel.CmdReadHex(port, "RFREERUN", &period, timeout)) return result;
        if (const int32_t result = m_channel.CmdReadHex(port, "RMINFREERUN", &shortest, timeout)) return result;
        const uint32_t larger = static_cast<int32_t>(period) >= static_cast<int32_t>(shortest) ? period : shortest;
        return m_channel.CmdWriteHex(port, "WFREERUN", larger, timeout);
    }
    case 0x10088: return kErrReadOnly;
    case 0x20048: case 0x2004c: case 0x50040: case 0x50044: case 0x50048: case 0xa0074:
        return WriteHex(port, Command('W', address), buffer, timeout);
    default: return CCLDeviceRZ119::WriteRegister(port, address, buffer, bufferSize, timeout);
    }
}

// Sub-line forms: the registers a sub-line serves itself, with its own clock.

int32_t CCLDeviceRZ107::SubLineRead(CCLDeviceRZ107& d, const ReadCall& c, Next next) {
    const Rz107Variant& variant = d.m_variant;
    // The clock depends on the frame mode, so the mode is refreshed before ClockOf is asked for
    // this rate.
    if (variant.frameMode && c.address == 0x20054) d.m_channel.CmdReadHex(c.port, "RFMMODE", &d.m_frameMode, c.timeout);
    // Must come before next, because the base class would convert the same registers with its own
    // tap table.
    if (auto own = d.TimingRead(c, d.ClockOf(variant))) return *own;
    if (variant.geometryRegisters && IsGeometryRegister(c.address))
        return d.ReadHex(c.port, d.Command('R', c.address), c.buffer, c.timeout);
    if (variant.frameMode) {
        uint32_t value = 0;
        if (c.address == 0x10068) {
            const int32_t result = d.m_channel.CmdReadHex(c.port, d.Command('R', c.address), &value, c.timeout);
            if (result == kOk) {
                U32To(c.buffer, value);
                // Kept in step with the camera, because the base class finds its clock by this
                // value.
                d.m_tapConfig = value;
            }
            return result;
        }
        if (c.address == kFrameModeRegister) {
            // Reads straight into the member, so later timing conversions use the mode just
            // reported.
            const int32_t result = d.m_channel.CmdReadHex(c.port, d.Command('R', c.address), &d.m_frameMode, c.timeout);
            U32To(c.buffer, d.m_frameMode);
            return result;
        }
    }
    return next();
}

int32_t CCLDeviceRZ107::SubLineWrite(CCLDeviceRZ107& d, const WriteCall& c, Next next) {
    const Rz107Variant& variant = d.m_variant;
    if (c.address != 0x20054) {
        // Uses the sub-line's clock and precision, and leaves only addresses outside the timing
        // group for the steps below.
        if (auto own = d.TimingWrite(c, d.ClockOf(variant), variant.doublePrecisionRate)) return *own;
    }
    const uint32_t value = U32From(c.buffer);
    if (variant.geometryRegisters && IsGeometryRegister(c.address))
        return d.m_channel.CmdSendPendingHex(c.port, d.Command('W', c.address), value, c.timeout);
    if (variant.frameMode && (c.address == 0x10068 || c.address == kFrameModeRegister)) {
        (c.address == 0x10068 ? d.m_tapConfig : d.m_frameMode) = value;
        return d.m_channel.CmdSendPendingHex(c.port, d.Command('W', c.address), value, c.timeout);
    }
    return next();
}

// These two addresses start an action in the camera and hold nothing to read.
int32_t CCLDeviceRZ107::LoadSaveRead(CCLDeviceRZ107&, const ReadCall& c, Next next) {
    return c.address == 0x70004 || c.address == 0x70008 ? kErrWriteOnly : next();
}

int32_t CCLDeviceRZ107::LoadSaveWrite(CCLDeviceRZ107& d, const WriteCall& c, Next next) {
    if (c.address != 0x70004 && c.address != 0x70008) return next();
    // The number sent is the stored m_eepromIndex, not the value the host wrote, so the index has
    // to be set beforehand. The word goes out as it stands in the map, without a leading W.
    return d.m_channel.CmdSendPendingHex(c.port, d.m_map.Entry(c.address), d.m_eepromIndex, c.timeout);
}

}  // namespace clp
