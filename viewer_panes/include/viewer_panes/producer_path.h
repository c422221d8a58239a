// Where the GenTL viewers find the producer they load at start-up.
#pragma once

#include <string>

namespace ombrix::panes {

// The producer that GENICAM_GENTL64_PATH names (a file, or the first folder
// of the list holding "OmbrixTL40.cti"), else the one beside the program or
// in the library folder beside the program's (the installed and built layouts).
std::string ViewerProducerPath(const std::string& programFolder);

}  // namespace ombrix::panes
