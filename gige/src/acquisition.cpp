#include "acquisition.h"

#include "filter_driver_link.h"

namespace corvid {

GevStatus StopAcquisition(GevDevice& device) {
    device.streamStopped = true;
    return 0;
}

void CloseFilterDriver(GevDevice& device) { device.driver.reset(); }

}  // namespace corvid
