#include "viewer_panes/producer_path.h"

#include "gentl/gentl_api.h"

#include <sys/stat.h>

namespace ombrix::panes {

namespace {

constexpr const char* kProducerFile = "OmbrixTL40.cti";

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ViewerProducerPath(const std::string& programFolder) {
    for (const std::string& entry : gentl::GenTLPathEntries()) {
        if (IsFile(entry)) return entry;
        if (IsFile(entry + "/" + kProducerFile)) return entry + "/" + kProducerFile;
    }
    const std::string beside = programFolder + "/" + kProducerFile;
    const std::string libraries = programFolder + "/../lib/" + kProducerFile;
    return !IsFile(beside) && IsFile(libraries) ? libraries : beside;
}

}  // namespace ombrix::panes
