// The addresses a camera can be forced to.
#pragma once

#include "viewer_panes/pane_host.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ombrix::panes {

// Four dotted decimal numbers 0 to 255, e.g. "169.254.3.4"; in host order.
std::optional<uint32_t> ParseDottedQuad(const std::string& text);
// Ones from the top, then zeros, and at least one one.
bool IsContiguousMask(uint32_t mask);
// Empty when the three may be written, else what is wrong with them.
std::string CheckForceIpAddresses(const ForceIpAddresses& addresses);

}  // namespace ombrix::panes
