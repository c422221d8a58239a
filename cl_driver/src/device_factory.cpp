/*
 * Turns a model code into a device object in two steps: the code table gives a class name, and a
 * map of makers expanded from device_classes.def turns the name into an object. Codes without an
 * entry, and names that yield no object, end at CCLDeviceUnKnown. Objects come from plain new and
 * pass to the caller.
 */
#include "device_factory.h"

#include <map>

#include "device_classes.h"
#include "model_codes.h"

namespace clp {
namespace {

using Maker = ICLDevice* (*)(std::string);

template <typename T>
ICLDevice* Make(std::string deviceId) {
    // Abstract classes still need a maker that compiles, as the list names them too.
    if constexpr (std::is_abstract_v<T>) return nullptr;
    else return new T(std::move(deviceId));
}

const std::map<std::string_view, Maker>& Makers() {
    // Built on the first call; the keys view string literals made by #Class, so they stay valid.
    static const std::map<std::string_view, Maker> makers = {
#define CL_LINE(Class, Base) {#Class, &Make<Class>},
#define CL_MODEL(Class, Base, Settings, XmlIds, Read, Write) {#Class, &Make<Class>},
#include "device_classes.def"
#undef CL_MODEL
#undef CL_LINE
    };
    return makers;
}

}  // namespace

size_t XmlIdPrefixLengthFor(std::string_view className, size_t fallback) {
    // The first matching entry decides: a six-character designation gives 24 + 6 = 30.
    for (const auto& entry : ModelCodeTable())
        if (entry.className == className) return 24 + entry.designation.size();
    return fallback;
}

ICLDevice* CreateDeviceByClassName(std::string_view className, const std::string& deviceId) {
    const auto& makers = Makers();
    auto it = makers.find(className);
    return it == makers.end() ? nullptr : it->second(deviceId);
}

size_t DeviceClassCount() { return Makers().size(); }

std::string_view ClassNameForCode(std::string_view code) {
    const ModelCode* model = FindModelCode(code);
    return model ? model->className : std::string_view("CCLDeviceUnKnown");
}

ICLDevice* CreateDeviceForCode(std::string_view code, const std::string& deviceId, LivenessRead& liveness) {
    const std::string_view name = ClassNameForCode(code);
    const bool readsVersion = name == "CCLDeviceRZ118" || name == "CCLDeviceRZ119" || name == "CCLDeviceRZ102" ||
                              name == "CCLDeviceRZ101";
    // Chosen by name before creation, so it stays the same if the fallback object is used.
    liveness = readsVersion ? LivenessRead{kVersionRegister, 32} : LivenessRead{kPixelClockRegister, 4};
    ICLDevice* device = CreateDeviceByClassName(name, deviceId);
    return device ? device : CreateDeviceByClassName("CCLDeviceUnKnown", deviceId);
}

}  // namespace clp
