#include "filter_driver.h"

#include "filter_driver_link.h"
#include "report.h"

namespace corvid {

namespace {

bool UserRingSet(GevDevice& device) {
    if (UserBuffers(device.number).empty()) return false;
    Report(device, "[WARNING] - Filter driver doesn't support user ring buffer.");
    return true;
}

}  // namespace

GevStatus InitFilterDriver(GevDevice& device) {
    if (UserRingSet(device)) return GEV_STATUS_NOT_SUPPORTED;
    Report(device, "[INFO] - GEVInitFilterDriver: Can't open k7nGEVFilter driver..");
    Report(device, "[INFO] - GEVInitFilterDriver: Check if driver is installed or you don't have administrator privileges.");
    return GEV_STATUS_DRIVER_NOT_OPEN;
}

GevStatus FilterDriverVersion(GevDevice& device, uint8_t* major, uint8_t* minor) {
    if (major) *major = 0;
    if (minor) *minor = 0;
    if (UserRingSet(device)) return GEV_STATUS_NOT_SUPPORTED;
    if (!device.driver) {
        Report(device, "[INFO] - GEVGetFilterDriverVersion: k7nGEVFilter driver is not open. Open driver with "
                       "GEVInitFilterDriver function.");
        return GEV_STATUS_DRIVER_NOT_OPEN;
    }
    return GEV_STATUS_DRIVER_REQUEST;
}

}  // namespace corvid
