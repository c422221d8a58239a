// The model codes the driver knows: the 4-character code read from a camera's
// serial number, the model designation that goes into its device ID, and the
// name of the device class that serves it.
#pragma once

#include <string_view>
#include <vector>

namespace clp {

struct ModelCode {
    std::string_view code;
    std::string_view designation;
    std::string_view className;
};

const std::vector<ModelCode>& ModelCodeTable();
// Exact match of the code, or nullptr.
const ModelCode* FindModelCode(std::string_view code);

}  // namespace clp
