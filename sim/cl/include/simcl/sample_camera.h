// A simulated camera dressed as an RZ-107 with a small description that
// names one feature of each kind (integer, float, boolean, enumeration,
// command, string) and the camera's "BaudRate", for clients that work by
// feature name.
#pragma once

#include <string>

#include "simcl/SimCLCamera.h"

namespace simcl {

// The description the sample camera hands out from its memory.
const std::string& SampleDescription();

// Identity, stored register values and the zipped description. The
// description may be replaced (e.g. by one without "BaudRate").
void ConfigureSampleCamera(SimCLCamera& camera, const std::string& description = SampleDescription());

}  // namespace simcl
