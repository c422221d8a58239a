// The fifteen exported functions of the driver. Exceptions never leave them.
#include <algorithm>
#include <cstring>
#include <new>

#include "CLProtocol/ClpDriver.h"
#include "cl_system.h"
#include "driver_log.h"
#include "probe.h"
#include "result_codes.h"

// C linkage keeps the names unmangled, and default visibility exports them even in a build that
// hides symbols.
#define CLP_EXPORT extern "C" __attribute__((visibility("default")))

namespace clp {
namespace {

// Fills the first four bytes of the callback parameter: clpGetParam writes it, and clpSetParam
// refuses a buffer that does not start with it.
constexpr uint32_t kLogCallbackTag = 0xEB6E1CA9;
constexpr int32_t kParamSupportedBaudRates = -2;
constexpr int32_t kParamBaudRate = -1;
constexpr int32_t kParamLogLevel = 1;
constexpr int32_t kParamLogCallback = 2;
constexpr uint32_t kHighestRateRequest = 0x40000000;
constexpr char kShortDeviceIdTemplates[] = "Ombrix#BasicCL\t";

template <typename F>
int32_t Guarded(F&& body) {
    // The body's own result passes through unchanged; only an exception is turned into a code,
    // since none may cross the C interface.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kErrValueOutOfRange;
    } catch (...) {
        return kErrBadReply;
    }
}

// Steps 2 and 3 of a baud-rate write: 0x40000000 asks for the highest supported rate.
int32_t WriteBaudBit(ICLDevice* device, ISerial* port, uint32_t value, uint32_t timeout) {
    if (value == kHighestRateRequest) {
        uint32_t mask = 0;
        if (const int32_t result = device->GetSupportedBaudRates(port, &mask)) return result;
        // The request value is itself a bit of the mask's range, so it is cleared first; otherwise
        // the search could return the request instead of a rate.
        uint32_t rest = mask & ~kHighestRateRequest;
        value = 1;
        // Moves value up one bit for each shift that brings rest down to 1, ending on the highest
        // set bit: for mask 0x0B, rest goes 11, 5, 2, 1 and value goes 1, 2, 4, 8.
        while (rest > 1) {
            rest >>= 1;
            value <<= 1;
        }
    }
    return device->SetBaudRate(port, value, timeout);
}

constexpr uint32_t kRegisterWidth = 4;

uint32_t SizeArgument(int64_t size) {
    // Clamps instead of cutting off the high bits: 0x100000004 becomes 0xFFFFFFFF, where a bare
    // cast would give 4.
    return size < 0 ? 0 : size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

// Numeric registers move four bytes; a shorter host buffer goes through a
// zeroed four-byte area so that nothing is read or written past it.
template <typename Access>
int32_t WithRegisterBuffer(char* buffer, int64_t bufferSize, Access&& access) {
    const uint32_t size = SizeArgument(bufferSize);
    if (size >= kRegisterWidth) return access(buffer, size);
    char area[kRegisterWidth] = {};
    // Copying the host's bytes in first means that bytes the access leaves alone come back
    // unchanged, since the copy back below runs whatever the result was.
    std::memcpy(area, buffer, size);
    const int32_t result = access(area, kRegisterWidth);
    std::memcpy(buffer, area, size);
    return result;
}

}  // namespace
}  // namespace clp

using namespace clp;

CLP_EXPORT int32_t clpInitLib(clpLogCallback logCallback, int32_t logLevel) {
    TheDriverLog().callback = logCallback;
    // A level of 800 or more leaves the current level as it is and does not reset it.
    if (logLevel < static_cast<int32_t>(kDefaultLogLevel)) TheDriverLog().level = static_cast<uint32_t>(logLevel);
    return kOk;
}

CLP_EXPORT int32_t clpCloseLib(void) {
    // Only the log state is reset. Connected devices stay registered until clpDisconnect or the
    // registry's destructor releases them.
    TheDriverLog().level = kDefaultLogLevel;
    TheDriverLog().callback = nullptr;
    return kOk;
}

CLP_EXPORT int32_t clpGetShortDeviceIDTemplates(char* buffer, uint32_t* bufferSize) {
    if (!bufferSize) return kErrBufferTooSmall;
    // The size counts the terminating zero: 15 characters plus one make 16. A null buffer serves
    // as a size query, answered with the needed size and kErrBufferTooSmall.
    if (*bufferSize < sizeof kShortDeviceIdTemplates || !buffer) {
        *bufferSize = sizeof kShortDeviceIdTemplates;
        return kErrBufferTooSmall;
    }
    std::memcpy(buffer, kShortDeviceIdTemplates, sizeof kShortDeviceIdTemplates);
    *bufferSize = sizeof kShortDeviceIdTemplates;
    return kOk;
}

// Serves two purposes, told apart in ProbeDeviceWorker: with deviceId and bufferSize both null it
// connects and returns a cookie, with both given it writes the full device ID.
CLP_EXPORT int32_t clpProbeDevice(CLProtocol::ISerial* serial, const char* deviceIdTemplate, char* deviceId,
                                  uint32_t* bufferSize, uint32_t* cookie, uint32_t timeout) {
    return Guarded([&]() -> int32_t {
        if (!deviceIdTemplate) return kErrInvalidDeviceId;
        const size_t length = std::strlen(deviceIdTemplate);
        // Such a template succeeds before the port is looked at, and the ID, size and cookie
        // arguments stay untouched. The length test keeps the pointer from falling before the
        // start of a short string.
        if (length >= 10 && std::strcmp(deviceIdTemplate + length - 10, "DoNotProbe") == 0) return kOk;
        if (!serial) return kErrInvalidDeviceId;
        return ProbeDeviceWorker(serial, deviceIdTemplate, deviceId, bufferSize, cookie, timeout);
    });
}

// The cookie selects the object, and with it the model class whose override answers. Cookie 0
// finds nothing, as NewCookie does not hand it out.
CLP_EXPORT int32_t clpGetXMLIDs(CLProtocol::ISerial* serial, uint32_t cookie, char* buffer, uint32_t* bufferSize,
                                uint32_t timeout) {
    return Guarded([&]() -> int32_t {
        ICLDevice* device = TheSystem().FindDeviceByCookie(cookie);
        if (!device) return kErrInvalidCookie;
        return device->GetXMLIDs(serial, buffer, bufferSize, timeout);
    });
}

CLP_EXPORT int32_t clpGetXMLDescription(CLProtocol::ISerial* serial, uint32_t cookie, const char* xmlId,
                                        char* buffer, uint32_t* bufferSize, uint32_t timeout) {
    return Guarded([&]() -> int32_t {
        ICLDevice* device = TheSystem().FindDeviceByCookie(cookie);
        if (!device) return kErrInvalidCookie;
        return device->GetXMLDescription(serial, xmlId, buffer, bufferSize, timeout);
    });
}

// The two baud-rate addresses are served by device operations instead of a register read, but only
// for a size of exactly 4. Any other size takes the ordinary path with the low 32 bits of the
// address.
CLP_EXPORT int32_t clpReadRegister(CLProtocol::ISerial* serial, uint32_t cookie, int64_t address, char* buffer,
                                   int64_t bufferSize, uint32_t timeout) {
    return Guarded([&]() -> int32_t {
        ICLDevice* device = TheSystem().FindDeviceByCookie(cookie);
        if (!device) return kErrInvalidCookie;
        if (!buffer) return kErrNullBuffer;
        if (address == CLProtocol::kSupportedBaudRatesRegister && bufferSize == 4) {
            uint32_t mask = 0;
            const int32_t result = device->GetSupportedBaudRates(serial, &mask);
            std::memcpy(buffer, &mask, sizeof mask);
            return result;
        }
        if (address == CLProtocol::kBaudRateRegister && bufferSize == 4) {
            uint32_t bit = 0;
            const int32_t result = device->GetBaudRate(serial, &bit, timeout);
            // On failure the host's buffer keeps its previous content.
            if (result == kOk) std::memcpy(buffer, &bit, sizeof bit);
            return result;
        }
        return WithRegisterBuffer(buffer, bufferSize, [&](char* area, uint32_t size) {
            return device->ReadRegister(serial, static_cast<uint32_t>(address), area, size, timeout);
        });
    });
}

CLP_EXPORT int32_t clpWriteRegister(CLProtocol::ISerial* serial, uint32_t cookie, int64_t address,
                                    const char* buffer, int64_t bufferSize, uint32_t timeout) {
    return Guarded([&]() -> int32_t {
        ICLDevice* device = TheSystem().FindDeviceByCookie(cookie);
        if (!device) return kErrInvalidCookie;
        if (!buffer) return kErrNullBuffer;
        if (address == CLProtocol::kBaudRateRegister && bufferSize == 4) {
            uint32_t value = 0;
            std::memcpy(&value, buffer, sizeof value);
            // The same route as the baud-rate parameter, so 0x40000000 works here too.
            return WriteBaudBit(device, serial, value, timeout);
        }
        const uint32_t size = SizeArgument(bufferSize);
        char area[kRegisterWidth] = {};
        // Missing bytes are written as zero: on a little-endian host, the two bytes 34 12 go out
        // as the value 0x1234.
        if (size < kRegisterWidth) std::memcpy(area, buffer, size);
        // Pointer and size must switch together: area goes with a size of 4, and the host's buffer
        // with its own size.
        return device->WriteRegister(serial, static_cast<uint32_t>(address), size < kRegisterWidth ? area : buffer,
                                     std::max(size, kRegisterWidth), timeout);
    });
}

CLP_EXPORT int32_t clpContinueWriteRegister(CLProtocol::ISerial* serial, uint32_t cookie, int8_t continueWaiting,
                                            uint32_t timeout) {
    return Guarded([&]() -> int32_t {
        ICLDevice* device = TheSystem().FindDeviceByCookie(cookie);
        if (!device) return kErrInvalidCookie;
        return device->ContinueWriteRegister(serial, continueWaiting != 0, timeout);
    });
}

CLP_EXPORT int32_t clpGetErrorText(int32_t errorCode, char* buffer, uint32_t* bufferSize) {
    return GetErrorText(errorCode, buffer, bufferSize);
}

CLP_EXPORT int32_t clpDisconnect(uint32_t cookie) {
    return Guarded([&]() -> int32_t {
        // Release deletes the object, whose destructor takes it out of the registry, so the cookie
        // stops resolving. The pointer must not be used afterwards. An unknown or already released
        // cookie still returns kOk.
        if (ICLDevice* device = TheSystem().FindDeviceByCookie(cookie)) device->Release();
        return kOk;
    });
}

CLP_EXPORT int32_t clpGetCLProtocolVersion(uint32_t* major, uint32_t* minor) {
    // Either pointer may be null when the host wants only the other number.
    if (major) *major = 1;
    if (minor) *minor = 1;
    return kOk;
}

// The log level and callback belong to the whole driver. Hosts set them as the
// protocol's global parameters, before or without any connect: no port and
// cookie 0. Such a call reaches them; a cookie that names no device is still
// refused, and the baud-rate parameters always need a connected device.
static bool IsDriverWideCall(const CLProtocol::ISerial* serial, int32_t param, uint32_t cookie) {
    return !serial && cookie == 0 && (param == kParamLogLevel || param == kParamLogCallback);
}

CLP_EXPORT int32_t clpGetParam(CLProtocol::ISerial* serial, int32_t param, uint32_t cookie, char* buffer,
                               int64_t bufferSize, uint32_t timeout) {
    return Guarded([&]() -> int32_t {
        ICLDevice* device = TheSystem().FindDeviceByCookie(cookie);
        // Past this check device can be null only for the log level and the callback, which is why
        // the baud-rate cases use it unchecked. Widening IsDriverWideCall would break that.
        if (!device && !IsDriverWideCall(serial, param, cookie)) return kErrInvalidCookie;
        const int64_t needed = param == kParamLogCallback ? 16 : 4;
        if (param != kParamSupportedBaudRates && param != kParamBaudRate && param != kParamLogLevel &&
            param != kParamLogCallback)
            return kErrParamNotSupported;
        // The size must match exactly; a larger buffer is refused too.
        if (bufferSize != needed || !buffer) return kErrParamSize;
        uint32_t value = 0;
        switch (param) {
        case kParamSupportedBaudRates:
            device->GetSupportedBaudRates(serial, &value);
            break;
        case kParamBaudRate:
            if (const int32_t result = device->GetBaudRate(serial, &value, timeout)) return result;
            break;
        case kParamLogLevel: value = TheDriverLog().level; break;
        case kParamLogCallback: {
            // The 16 bytes hold the tag at offset 0 and the function pointer at offset 8. Bytes 4
            // to 7 are not written. clpSetParam reads the same layout, so the two must change
            // together.
            std::memcpy(buffer, &kLogCallbackTag, sizeof kLogCallbackTag);
            std::memcpy(buffer + 8, &TheDriverLog().callback, sizeof TheDriverLog().callback);
            return kOk;
        }
        }
        std::memcpy(buffer, &value, sizeof value);
        return kOk;
    });
}

CLP_EXPORT int32_t clpSetParam(CLProtocol::ISerial* serial, int32_t param, uint32_t cookie, const char* buffer,
                               int64_t bufferSize, uint32_t timeout) {
    return Guarded([&]() -> int32_t {
        ICLDevice* device = TheSystem().FindDeviceByCookie(cookie);
        // The same gate as in clpGetParam, so the baud-rate case below can rely on a device.
        if (!device && !IsDriverWideCall(serial, param, cookie)) return kErrInvalidCookie;
        switch (param) {
        case kParamSupportedBaudRates:
            DriverLog(300, "CLPTest Driver: Trying to set read only parameter 'Supported Bauderates'");
            // Refused before the buffer is examined, whatever it holds.
            return kErrReadOnly;
        case kParamBaudRate: {
            DriverLog(600, "CLPTest Driver: Changing the device Bauderate through clpSetParam");
            if (bufferSize != 4 || !buffer) return kErrParamSize;
            uint32_t value = 0;
            std::memcpy(&value, buffer, sizeof value);
            return WriteBaudBit(device, serial, value, timeout);
        }
        case kParamLogLevel: {
            DriverLog(600, "CLPTest Driver: Changing the driver log level");
            if (bufferSize != 4 || !buffer) return kErrParamSize;
            uint32_t value = 0;
            std::memcpy(&value, buffer, sizeof value);
            // Accepts 0 to 799. The default of 800 cannot be set this way; clpCloseLib restores
            // it.
            if (value >= kDefaultLogLevel) return kErrValueOutOfRange;
            TheDriverLog().level = value;
            return kOk;
        }
        case kParamLogCallback: {
            DriverLog(600, "CLPTest Driver: Changing the driver log callback");
            if (bufferSize != 16 || !buffer) return kErrParamSize;
            uint32_t tag = 0;
            std::memcpy(&tag, buffer, sizeof tag);
            if (tag != kLogCallbackTag) return kErrValueOutOfRange;
            // The message logged above still went to the previous callback; the new one gets
            // messages from here on. A null pointer turns logging off, because DriverLog tests for
            // it.
            std::memcpy(&TheDriverLog().callback, buffer + 8, sizeof TheDriverLog().callback);
            return kOk;
        }
        default: return kErrParamNotSupported;
        }
    });
}

CLP_EXPORT int32_t clpIsParamSupported(int32_t param) {
    // This set must agree with the parameters handled by clpGetParam and clpSetParam. The
    // supported baud rates count as supported although they can only be read.
    return param == kParamSupportedBaudRates || param == kParamBaudRate || param == kParamLogLevel ||
                   param == kParamLogCallback
               ? kOk
               : kErrParamNotSupported;
}
