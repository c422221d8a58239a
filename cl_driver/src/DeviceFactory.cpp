/*
 * Looks up a model code's class name and uses it to choose which register proves the camera alive,
 * while the object built is a CCLDeviceRZ119 for every code.
 */
#include "DeviceFactory.h"

#include "CLDeviceRZ119.h"
#include "ModelCodes.h"

namespace clp {

std::string_view ClassNameForCode(std::string_view code) {
    const ModelCode* model = FindModelCode(code);
    return model ? model->className : std::string_view("CCLDeviceUnKnown");
}

ICLDevice* CreateDeviceForCode(std::string_view code, const std::string& deviceId, LivenessRead& liveness) {
    const std::string_view name = ClassNameForCode(code);
    const bool readsVersion = name == "CCLDeviceRZ118" || name == "CCLDeviceRZ119" || name == "CCLDeviceRZ102" ||
                              name == "CCLDeviceRZ101";
    liveness = readsVersion ? LivenessRead{kVersionRegister, 32} : LivenessRead{kPixelClockRegister, 4};
    // The caller owns the returned object and must delete it.
    return new CCLDeviceRZ119(deviceId);
}

}  // namespace clp
