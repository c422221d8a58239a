// The status a USB3 Vision camera puts in a GenCP acknowledge.
#pragma once

#include "gencp/status.h"

namespace u3v_protocol {

using GenCpStatus = gencp::Status;
using enum gencp::Status;

}  // namespace u3v_protocol
