/*
 * Counts how often each model and serial pair occurs, then rebuilds only the repeated IDs: two
 * cameras listed as M_7 become M_aa_7 and M_bb_7.
 */
#include "device_ids.h"

#include <map>

namespace pelorn {

std::vector<std::string> DeviceIdsOf(const std::vector<DeviceNaming>& cameras) {
    std::vector<std::string> ids;
    std::map<std::string, int> uses;
    for (const auto& c : cameras) {
        ids.push_back(c.model + "_" + (c.serial.empty() ? c.hardware : c.serial));
        ++uses[ids.back()];
    }
    for (size_t i = 0; i < ids.size(); ++i)
        if (uses[ids[i]] > 1) ids[i] = cameras[i].model + "_" + cameras[i].hardware + "_" + cameras[i].serial;
    return ids;
}

}  // namespace pelorn
