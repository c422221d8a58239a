// GenApi port over a GenTL port handle, and the reading of the register
// description that the handle's URL names.
#pragma once

#include "gentl/genapi_port.h"
#include "gentl/gentl_api.h"

#include "GenApi/GenApi.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ombrix::panes {

// Every register access of a node map connected to it becomes GCReadPort or
// GCWritePort on the handle. A failure is thrown as the plain int GenTL code:
// whoever reaches a feature through it catches int besides GenICam exceptions.
using CPort = gentl::GenApiPort;

// Largest description the panes read from a camera.
constexpr uint64_t kMaxDescriptionLength = 16u << 20;

// The description behind the port's "Local:" URL, read from the port's own
// memory. Throws GenICam::AccessException "Unable to retrieve XML" (raised as
// from `source`) when there is none; a URL that does not parse or names more
// than kMaxDescriptionLength bytes says so after that text.
std::string ReadPortDescription(const gentl::GenTLApi& api, PORT_HANDLE port, const char* source);

// A node map named "Device" built from the port's description and connected
// to `port` under the name the producer reports for the handle. Throws
// GenICam exceptions ("Unable to get port name" raised as from `source`).
std::unique_ptr<GenApi::CNodeMapRef> BuildPortNodeMap(const gentl::GenTLApi& api, CPort& port, const char* source);

}  // namespace ombrix::panes
