#include "viewer_panes/producer_path.h"

#include "gentl/gentl_api.h"

namespace ombrix::panes {

std::string ViewerProducerPath(const std::string& programFolder) {
    constexpr const char* kProducerFile = "OmbrixTL40.cti";
    const std::vector<std::string> found =
        gentl::ProducerFiles(kProducerFile, {}, {programFolder, programFolder + "/../lib"});
    // None found: the path beside the program, for the message that names it.
    return found.empty() ? programFolder + "/" + kProducerFile : found.front();
}

}  // namespace ombrix::panes
