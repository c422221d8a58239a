// The two device-option descriptions, embedded in read-only data at build time.
#include "pelorn/device_options.h"

#include <cstddef>

namespace pelorn {
namespace {

constexpr unsigned char kGigEDeviceOptions[] = {
#include "gige_device_options.xml.inc"
};
constexpr unsigned char kU3vDeviceOptions[] = {
#include "u3v_device_options.xml.inc"
};

template <size_t N>
std::string_view Text(const unsigned char (&bytes)[N]) {
    return {reinterpret_cast<const char*>(bytes), N};
}

}  // namespace

std::string_view DeviceOptionsXml(DeviceOptionsKind kind) {
    return kind == DeviceOptionsKind::GigEVision ? Text(kGigEDeviceOptions) : Text(kU3vDeviceOptions);
}

}  // namespace pelorn
