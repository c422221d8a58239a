// The producer Framix40 loads: OmbrixTL40.cti beside this library, else the
// first found in the folders of GENICAM_GENTL64_PATH.
#pragma once

#include "gentl/gentl_api.h"

#include <string>

namespace framix {

// The producer's functions, loaded once for the process; null with the reason
// when no producer could be loaded.
const gentl::GenTLApi* Producer(std::string* why = nullptr);

}  // namespace framix
