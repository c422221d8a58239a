/*
 * Turns register addresses into serial commands for the camera and converts between the camera's
 * raw counts and the values the host sees. OwnRead and OwnWrite return an empty optional for an
 * address they do not serve, and the public methods then pass the call to the base class.
 * CCLDeviceRT119 and CCLDeviceRT126 put LineRead or LineWrite and their own addresses in front of
 * that path, while the static forms take the device by reference and call next for what they
 * leave. Timing conversions depend on m_pixelClock, and the partial-window registers depend on
 * each other through m_partialStart and m_partialExtent, so a value read or written earlier
 * affects later calls.
 */
#include "cl_device_rx112.h"

#include "conversions.h"
#include "result_codes.h"

namespace clp {
namespace {

// Count that TimeWrite sends when the requested time is beyond the 32-bit range. It is 268435455,
// well below the range limit itself.
constexpr uint32_t kMaxCount = 0x0FFFFFFF;
// Largest 32-bit count, kept as a double so that dividing by the clock gives the longest time a
// count can express: at a clock of 40 that is 107374182.375.
constexpr double kCountRange = 4294967295.0;

// Command words by address. An empty name marks an index that is kept in the driver and answered
// from a member without a command. The hue entries must stay at consecutive addresses, because the
// selected index is added to the first one: index 2 on 0x70010 reaches 0x70012, HUERYGP.
constexpr struct {
    uint32_t address;
    const char* name;
} kRx112Entries[] = {
    {0x10020, "WIDTH"},   {0x10024, "HEIGHT"},    {0x10028, "OFFSETX"},  {0x1002c, "OFFSETY"},  {0x1006c, "PAREN"},
    {0x10070, "PARSTART"}, {0x10074, "PAREND"},   {0x1004c, "PIXFMT"},   {0x10078, "DFMT"},     {0x1007c, "BEN"},
    {0x2003c, "FREERUNEN"}, {0x20040, "MINFREERUN"}, {0x20044, "TRGDLYEN"}, {0x20010, "SWTRIG"}, {0x7000c, ""},
    {0x70010, "HUEBYGP"}, {0x70011, "HUEBYGN"},   {0x70012, "HUERYGP"},  {0x70013, "HUERYGN"},  {0x70014, "HUECG"},
    {0x71000, ""},        {0x71004, "HUEBYHP"},   {0x71005, "HUEBYHN"},  {0x71006, "HUERYHP"},  {0x71007, "HUERYHN"},
    {0xa0038, "FILTEN"},  {0xa003c, "FILTSEL"},   {0xa0040, "FILTSTR"},  {0xa0044, "FILTTHRES"}, {0xa0048, "FILTSIZE"},
    {0xa004c, ""},        {0xa0050, "FILTFACT"},  {0xa0054, "SYNC"},     {0xa0060, "ERROR"},
};

// Registers whose value passes unchanged in both directions. OwnRead and OwnWrite test this before
// their switches, so an address added here no longer reaches a case of its own there.
bool IsPlain(uint32_t address) {
    switch (address) {
    case 0x10020: case 0x10024: case 0x10028: case 0x1002c: case 0x1004c: case 0x1006c: case 0x10078:
    case 0x2003c: case 0x20044: case 0xa0038: case 0xa003c: case 0xa0040: case 0xa0044: case 0xa0054:
        return true;
    default: return false;
    }
}

}  // namespace

// The base constructor has run by now, so a name assigned here replaces the one the base gave to
// the same address.
CCLDeviceRX112::CCLDeviceRX112(std::string deviceId) : CCLDeviceRZ119(std::move(deviceId)) {
    for (const auto& entry : kRx112Entries) m_map.Entry(entry.address) = entry.name;
}

// Reinterprets the 32 bits as signed, so 0xFFFFFFFF becomes -1. The value is assigned whatever the
// result is, and starts from 0, so callers can compute with it before they look at the result.
int32_t CCLDeviceRX112::ReadHexSigned(const ReadCall& c, int32_t& value) {
    uint32_t raw = 0;
    const int32_t result = m_channel.CmdReadHex(c.port, Command('R', c.address), &raw, c.timeout);
    value = static_cast<int32_t>(raw);
    return result;
}

// A rate is the clock times 1000000 divided by the period count: clock 40 and count 400000 give
// 100. The buffer is filled on a failed command too, so only the result tells whether the number
// means anything.
int32_t CCLDeviceRX112::RateRead(const ReadCall& c) {
    int32_t v = 0;
    const int32_t result = ReadHexSigned(c, v);
    F32To(c.buffer, ToF32(Divide(m_pixelClock, v) * 1000000.0));
    return result;
}

// The inverse relation to RateRead: a time is the count divided by the clock, so 4000 counts at
// clock 40 give 100. The count is taken as signed, so one with its top bit set reads as a negative
// time.
int32_t CCLDeviceRX112::TimeRead(const ReadCall& c) {
    int32_t v = 0;
    const int32_t result = ReadHexSigned(c, v);
    F32To(c.buffer, ToF32(Divide(v, m_pixelClock)));
    return result;
}

// Turns a rate into a period count: rate 100 at clock 40 gives 400000. With `floor` set, a period
// of zero or less, as a negative rate produces, is replaced by 0x7FFFFFFF, the longest signed
// period. Without it the computed number goes out as it is.
int32_t CCLDeviceRX112::PeriodWrite(const WriteCall& c, bool floor) {
    int32_t period = TruncToInt32(Divide(m_pixelClock * 1000000.0, F32From(c.buffer)));
    if (floor && period <= 0) period = 0x7FFFFFFF;
    return m_channel.CmdWriteHex(c.port, Command('W', c.address), static_cast<uint32_t>(period), c.timeout);
}

// Converts a time to a count by multiplying with the clock, so 100 at clock 40 is sent as 4000.
// The limit is tested on the time before the multiplication, and `signCheck` selects how the
// product is narrowed to 32 bits.
int32_t CCLDeviceRX112::TimeWrite(const WriteCall& c, bool signCheck) {
    const double f = F32From(c.buffer);
    uint32_t count;
    if (f > Divide(kCountRange, m_pixelClock)) {
        count = kMaxCount;
    } else if (signCheck) {
        // A negative time gives a negative count, which would look like a huge unsigned number to
        // the camera, so 0x7FFFFFFF is sent in its place.
        const int32_t signedCount = TruncToInt32(f * m_pixelClock);
        count = signedCount < 0 ? 0x7FFFFFFFu : static_cast<uint32_t>(signedCount);
    } else {
        // Counts above 0x7FFFFFFF keep their full 32 bits here: 60000000 at clock 40 is
        // 2400000000, which a signed count could not hold.
        count = TruncLow32(f * m_pixelClock);
    }
    return m_channel.CmdWriteHex(c.port, Command('W', c.address), count, c.timeout);
}

// Used by the RW forms in place of TimeWrite for the four time registers. A time within the bound
// is multiplied by the clock and truncated, so 250 at clock 40 is sent as 10000.
int32_t CCLDeviceRX112::BoundedTimeWrite(const WriteCall& c) {
    const double f = F32From(c.buffer);
    const double bound = Divide(kCountRange, m_pixelClock);
    const int32_t count = TruncToInt32(f <= bound ? f * m_pixelClock : bound);
    return m_channel.CmdWriteHex(c.port, Command('W', c.address), static_cast<uint32_t>(count), c.timeout);
}

// An empty return means that the address is not served here, which is different from an error: an
// error code ends the call, while an empty one sends it on to CCLDeviceRZ119.
std::optional<int32_t> CCLDeviceRX112::OwnRead(const ReadCall& c) {
    if (IsPlain(c.address)) return ReadHex(c.port, Command('R', c.address), c.buffer, c.timeout);
    uint32_t value = 0;
    switch (c.address) {
    // The start is remembered as well as returned, because the read of 0x10074 needs it. Read this
    // register first, or the extent is computed from an older start.
    case 0x10070: {
        int32_t v = 0;
        const int32_t result = ReadHexSigned(c, v);
        m_partialStart = v;
        U32To(c.buffer, static_cast<uint32_t>(v));
        return result;
    }
    case 0x10074: {
        int32_t end = 0;
        const int32_t result = ReadHexSigned(c, end);
        // The camera holds the last line, but the host sees a length: start 100 and end 299 give
        // 200. The 64-bit step keeps the subtraction from overflowing a signed 32-bit value.
        m_partialExtent = static_cast<int32_t>(static_cast<int64_t>(end) - m_partialStart + 1);
        U32To(c.buffer, static_cast<uint32_t>(m_partialExtent));
        return result;
    }
    // The host's value is one higher than the camera's, so a camera value of 1 is shown as 2.
    // OwnWrite subtracts the one again.
    case 0x1007c: {
        const int32_t result = m_channel.CmdReadHex(c.port, Command('R', c.address), &value, c.timeout);
        c.buffer[0] = static_cast<char>((value & 0xFF) + 1);
        return result;
    }
    case 0x20004: case 0x20040: return RateRead(c);
    case 0x20020: case 0x20038: case 0x40034: case 0x40038: return TimeRead(c);
    case 0x30010:
        // The selected line decides which register answers: 0 uses 0x30010, 1 and 2 use 0x30011,
        // and 3 and 4 are refused as the wrong kind of line.
        if (m_lineSelector == 0) return ReadHex(c.port, Command('R', 0x30010), c.buffer, c.timeout);
        if (m_lineSelector <= 2) return ReadHex(c.port, Command('R', 0x30011), c.buffer, c.timeout);
        return m_lineSelector <= 4 ? kErrWrongLineKind : kOk;
    case 0x7000c: U32To(c.buffer, m_hueGIndex); return kOk;
    // The index last written to 0x7000c picks the entry. Indexes 0 to 4 land on addresses named in
    // the table, and 0 to 3 do so for the group at 0x71004.
    case 0x70010: return ReadHex(c.port, Command('R', 0x70010 + m_hueGIndex), c.buffer, c.timeout);
    case 0x71000: U32To(c.buffer, m_hueHIndex); return kOk;
    case 0x71004: return ReadHex(c.port, Command('R', 0x71004 + m_hueHIndex), c.buffer, c.timeout);
    case 0xa0048: case 0xa0060: return ReadHex(c.port, Command('R', c.address), c.buffer, c.timeout);
    case 0xa004c: U32To(c.buffer, m_filterFactorIndex); return kOk;
    case 0xa0050: {
        const int32_t result =
            m_channel.CmdReadIndexedHex(c.port, Command('R', c.address), m_filterFactorIndex, &value, c.timeout);
        if (result == kOk) U32To(c.buffer, value);
        return result;
    }
    case kPixelClockRegister: {
        const int32_t result = m_channel.CmdReadHex(c.port, Command('R', c.address), &value, c.timeout);
        if (result == kOk) U32To(c.buffer, value);
        // Timing conversions use this scaled copy, so a register value of 40000000 becomes a clock
        // of 40. After the camera's clock changes, this register has to be read again before times
        // and rates are converted correctly.
        m_pixelClock = value / 1000000.0;
        return result;
    }
    default: return std::nullopt;
    }
}

// The value is decoded as an integer up front for the cases that need one. The timing functions
// take the whole call instead and decode the same buffer as a float.
std::optional<int32_t> CCLDeviceRX112::OwnWrite(const WriteCall& c) {
    if (IsPlain(c.address)) return WriteHex(c.port, Command('W', c.address), c.buffer, c.timeout);
    const uint32_t value = U32From(c.buffer);
    switch (c.address) {
    // Moving the start keeps the window's length, so the end must follow: with extent 200, a new
    // start of 300 also sends WPAREND 499. The result returned is that of the second command.
    case 0x10070: {
        m_channel.CmdWriteHex(c.port, Command('W', c.address), value, c.timeout);
        m_partialStart = static_cast<int32_t>(value);
        return m_channel.CmdWriteHex(
            c.port, "WPAREND", static_cast<uint32_t>(static_cast<int64_t>(m_partialExtent) + m_partialStart - 1),
            c.timeout);
    }
    // The host writes a length and the camera gets the last line: start 100 and length 200 send
    // 299. The start is the one last read or written, so it must be current before this write.
    case 0x10074: {
        const int32_t result = m_channel.CmdWriteHex(
            c.port, Command('W', c.address), static_cast<uint32_t>(static_cast<int64_t>(m_partialStart) + value - 1),
            c.timeout);
        m_partialExtent = static_cast<int32_t>(value);
        return result;
    }
    case 0x1007c: return m_channel.CmdWriteHex(c.port, Command('W', c.address), value - 1, c.timeout);
    case 0x20004: return PeriodWrite(c, true);
    case 0x20040: return PeriodWrite(c, false);
    case 0x20020: case 0x40034: case 0x40038: return TimeWrite(c, false);
    case 0x20038: return TimeWrite(c, true);
    case 0x7000c: m_hueGIndex = value; return kOk;
    case 0x70010: return m_channel.CmdWriteHex(c.port, Command('W', 0x70010 + m_hueGIndex), value, c.timeout);
    case 0x71000: m_hueHIndex = value; return kOk;
    case 0x71004: return m_channel.CmdWriteHex(c.port, Command('W', 0x71004 + m_hueHIndex), value, c.timeout);
    case 0xa0048: case kPixelClockRegister: case 0xa0060: return kErrReadOnly;
    case 0xa004c: m_filterFactorIndex = value; return kOk;
    case 0xa0050:
        return m_channel.CmdWriteIndexedHex(c.port, Command('W', c.address), m_filterFactorIndex, value, c.timeout);
    default: return std::nullopt;
    }
}

// The result goes through PauseOnReadTimeout whether this class or the base served the read.
// WriteRegister has no such step.
int32_t CCLDeviceRX112::ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t bufferSize,
                                     uint32_t timeout) {
    const ReadCall c{port, address, buffer, bufferSize, timeout};
    const auto own = OwnRead(c);
    return PauseOnReadTimeout(own ? *own : CCLDeviceRZ119::ReadRegister(port, address, buffer, bufferSize, timeout));
}

int32_t CCLDeviceRX112::WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t bufferSize,
                                      uint32_t timeout) {
    const auto own = OwnWrite({port, address, buffer, bufferSize, timeout});
    return own ? *own : CCLDeviceRZ119::WriteRegister(port, address, buffer, bufferSize, timeout);
}

// The prefix length goes into the member first because the call below takes no length argument.
// The version is fixed text, so the port is not used here.
int32_t CCLDeviceRX112::XmlIdsUnknown(CCLDeviceRX112& d, ISerial*, char* buffer, uint32_t* size, uint32_t, Next) {
    d.m_xmlIdPrefixLength = 28;
    return d.GetXmlIdsWithVersion("1.0.0", buffer, size);
}

// The RW forms.

int32_t CCLDeviceRX112::Rw101Read(CCLDeviceRX112& d, const ReadCall& c, Next next) {
    // Converts these registers before the model's class sees them, so they are scaled even where
    // the class would return raw counts, as CCLDeviceRT126 does. 0x20040 is not among them and
    // goes to next.
    switch (c.address) {
    case 0x20004: return d.RateRead(c);
    case 0x20020: case 0x20038: case 0x40034: case 0x40038: return d.TimeRead(c);
    default: return next();
    }
}

// Adds the 0x80000 group in front of Rw101Read: four plain values and a rate at 0x80010. What
// neither form takes reaches next.
int32_t CCLDeviceRX112::Rw103Read(CCLDeviceRX112& d, const ReadCall& c, Next next) {
    switch (c.address) {
    case 0x80000: case 0x80004: case 0x80008: case 0x8000c:
        return d.ReadHex(c.port, d.Command('R', c.address), c.buffer, c.timeout);
    case 0x80010: return d.RateRead(c);
    default: return Rw101Read(d, c, next);
    }
}

// Takes only the pixel clock and hands the rest down through Rw103Read and Rw101Read to next.
// Catching it here updates m_pixelClock, on which the conversions of those two forms rely.
int32_t CCLDeviceRX112::Rw107Read(CCLDeviceRX112& d, const ReadCall& c, Next next) {
    if (c.address != kPixelClockRegister) return Rw103Read(d, c, next);
    uint32_t value = 0;
    const int32_t result = d.m_channel.CmdReadHex(c.port, d.Command('R', c.address), &value, c.timeout);
    if (result == kOk) U32To(c.buffer, value);
    d.m_pixelClock = value / 1000000.0;
    return result;
}

// Write side of Rw101Read for the same five addresses. The period is sent without the replacement
// that OwnWrite asks for on 0x20004.
int32_t CCLDeviceRX112::Rw101Write(CCLDeviceRX112& d, const WriteCall& c, Next next) {
    switch (c.address) {
    case 0x20004: return d.PeriodWrite(c, false);
    case 0x20020: case 0x20038: case 0x40034: case 0x40038: return d.BoundedTimeWrite(c);
    default: return next();
    }
}

// Write side for the group that Rw103Read adds. The rate at 0x80010 is refused before anything is
// sent.
int32_t CCLDeviceRX112::RwWrite(CCLDeviceRX112& d, const WriteCall& c, Next next) {
    switch (c.address) {
    case 0x80000: case 0x80004: case 0x80008: case 0x8000c:
        return d.WriteHex(c.port, d.Command('W', c.address), c.buffer, c.timeout);
    case 0x80010: return kErrReadOnly;
    default: return Rw101Write(d, c, next);
    }
}

// RT119 line.

int32_t CCLDeviceRT119::ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t bufferSize,
                                     uint32_t timeout) {
    // LineRead has the first say, then the timing registers, then CCLDeviceRX112. The timing
    // addresses repeat those in OwnRead, so a change to how they are grouped there has to be made
    // here too.
    const ReadCall c{port, address, buffer, bufferSize, timeout};
    std::optional<int32_t> own = LineRead(c);
    if (!own) {
        switch (address) {
        case 0x20004: case 0x20040: own = RateRead(c); break;
        case 0x20020: case 0x20038: case 0x40034: case 0x40038: own = TimeRead(c); break;
        default: break;
        }
    }
    return PauseOnReadTimeout(own ? *own : CCLDeviceRX112::ReadRegister(port, address, buffer, bufferSize, timeout));
}

int32_t CCLDeviceRT119::WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t bufferSize,
                                      uint32_t timeout) {
    // Same order as the read: LineWrite, the timing registers, then the base class. 0x20004 and
    // 0x20038 are the two that replace a count of the wrong sign.
    const WriteCall c{port, address, buffer, bufferSize, timeout};
    std::optional<int32_t> own = LineWrite(c);
    if (!own) {
        switch (address) {
        case 0x20004: own = PeriodWrite(c, true); break;
        case 0x20040: own = PeriodWrite(c, false); break;
        case 0x20020: case 0x40034: case 0x40038: own = TimeWrite(c, false); break;
        case 0x20038: own = TimeWrite(c, true); break;
        default: break;
        }
    }
    return own ? *own : CCLDeviceRX112::WriteRegister(port, address, buffer, bufferSize, timeout);
}

// The camera counts this window in pairs of lines, so start 50 and end 149 mean (149 - 50) * 2 + 2
// = 200 lines. `startFactor` sets whether the start is shown raw as 50 or in lines as 100.
// `refreshStart` fetches the start again before the length is computed; otherwise the stored one
// is used.
int32_t CCLDeviceRT119::RvRead(CCLDeviceRT119& d, const ReadCall& c, Next next, bool refreshStart,
                               int32_t startFactor) {
    uint32_t raw = 0;
    if (c.address == 0x10070) {
        const int32_t result = d.m_channel.CmdReadHex(c.port, d.Command('R', c.address), &raw, c.timeout);
        d.m_partialStart = static_cast<int32_t>(raw);
        U32To(c.buffer, static_cast<uint32_t>(static_cast<int64_t>(d.m_partialStart) * startFactor));
        return result;
    }
    if (c.address != 0x10074) return next();
    if (refreshStart) {
        d.m_channel.CmdReadHex(c.port, "RPARSTART", &raw, c.timeout);
        d.m_partialStart = static_cast<int32_t>(raw);
    }
    // Cleared so that a failed read of the end does not leave the start's value to be taken for
    // it.
    raw = 0;
    const int32_t result = d.m_channel.CmdReadHex(c.port, d.Command('R', c.address), &raw, c.timeout);
    // In the RV forms this member holds the raw end position, not a length as in OwnRead.
    d.m_partialExtent = static_cast<int32_t>(raw);
    U32To(c.buffer, static_cast<uint32_t>((static_cast<int64_t>(d.m_partialExtent) - d.m_partialStart) * 2 + 2));
    return result;
}

int32_t CCLDeviceRT119::RvReadFirst(CCLDeviceRT119& d, const ReadCall& c, Next next) {
    return RvRead(d, c, next, true, 1);
}

// Relies on the start kept from the last access, so 0x10070 should be read before 0x10074.
int32_t CCLDeviceRT119::RvReadSecond(CCLDeviceRT119& d, const ReadCall& c, Next next) {
    return RvRead(d, c, next, false, 2);
}

// A new length keeps the end and moves the start, the inverse of RvRead: end 149 and length 200
// give (298 + 2 - 200) / 2 = 50. An odd length is rounded by the division: 199 also gives 50 and
// reads back as 200. The end is fetched first so that the result fits the camera's present window.
int32_t CCLDeviceRT119::RvWrite(CCLDeviceRT119& d, const WriteCall& c, Next next) {
    if (c.address == 0x10070) return kErrReadOnly;
    if (c.address != 0x10074) return next();
    uint32_t raw = 0;
    d.m_channel.CmdReadHex(c.port, d.Command('R', c.address), &raw, c.timeout);
    d.m_partialExtent = static_cast<int32_t>(raw);
    const int64_t length = static_cast<int32_t>(U32From(c.buffer));
    d.m_partialStart = static_cast<int32_t>((static_cast<int64_t>(d.m_partialExtent) * 2 + 2 - length) / 2);
    return d.m_channel.CmdWriteHex(c.port, "WPARSTART", static_cast<uint32_t>(d.m_partialStart), c.timeout);
}

// RT126 line: raw timing values, pending geometry writes, indexed DEFCOR.

int32_t CCLDeviceRT126::ReadRegister(ISerial* port, uint32_t address, char* buffer, uint32_t bufferSize,
                                     uint32_t timeout) {
    const ReadCall c{port, address, buffer, bufferSize, timeout};
    std::optional<int32_t> own = LineRead(c);
    if (!own) {
        switch (address) {
        // Timing values and the pixel clock pass as raw numbers here. Listing them keeps the calls
        // away from OwnRead, which would convert the timing values to floats.
        case 0x10020: case 0x10024: case 0x10028: case 0x1002c: case 0x1004c: case 0x20004: case 0x20040:
        case 0x20020: case 0x20038: case 0x40034: case 0x40038: case kPixelClockRegister: case 0xa012c:
            own = ReadHex(port, Command('R', address), buffer, timeout);
            break;
        // This register holds a table, and m_storedValueB is the index of the entry read. The
        // write below uses the same index.
        case 0xa0104: {
            uint32_t value = 0;
            own = m_channel.CmdReadIndexedHex(port, Command('R', address), m_storedValueB, &value, timeout);
            if (*own == kOk) U32To(buffer, value);
            break;
        }
        default: break;
        }
    }
    return PauseOnReadTimeout(own ? *own : CCLDeviceRX112::ReadRegister(port, address, buffer, bufferSize, timeout));
}

int32_t CCLDeviceRT126::WriteRegister(ISerial* port, uint32_t address, const char* buffer, uint32_t bufferSize,
                                      uint32_t timeout) {
    const WriteCall c{port, address, buffer, bufferSize, timeout};
    std::optional<int32_t> own = LineWrite(c);
    if (!own) {
        switch (address) {
        // Geometry goes out as pending commands, unlike the timing values below, which use the
        // plain WriteHex.
        case 0x10020: case 0x10024: case 0x10028: case 0x1002c: case 0x1004c:
            own = m_channel.CmdSendPendingHex(port, Command('W', address), U32From(buffer), timeout);
            break;
        case 0x20004: case 0x20040: case 0x20020: case 0x20038: case 0x40034: case 0x40038:
        case kPixelClockRegister: case 0xa012c:
            own = WriteHex(port, Command('W', address), buffer, timeout);
            break;
        case 0xa0104:
            own = m_channel.CmdWriteIndexedHex(port, Command('W', address), m_storedValueB, U32From(buffer), timeout);
            break;
        default: break;
        }
    }
    return own ? *own : CCLDeviceRX112::WriteRegister(port, address, buffer, bufferSize, timeout);
}

}  // namespace clp
