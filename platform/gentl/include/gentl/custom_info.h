// The producer's own info commands, beyond the standard's.
#pragma once

#include "GenTL/GenTL.h"

namespace gentl {

// Interface info (UINT32): discovery answers that the interface's last device
// list update had no room for, so that a consumer can say the list was cut.
constexpr INTERFACE_INFO_CMD kInterfaceInfoDroppedAnswers = INTERFACE_INFO_CUSTOM_ID + 1;

}  // namespace gentl
