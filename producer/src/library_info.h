// What the producer knows about its own file and how it reaches the system
// library.
#pragma once

#include "pelorn/Pelorn40.h"

#include <cstdint>
#include <string>

namespace GenICam::Client {

// Full path of the producer's own shared object, under the name it was loaded by.
std::string ModulePath();
// The part after the last '/'; false when the path has none.
bool ModuleFileName(std::string& name);
// The file version, most significant part first (major, minor, build, revision).
uint64_t GetFileVersion();
// "major.minor.build.revision".
std::string FormatVersion(uint64_t version);
inline std::string GetVersionText() { return FormatVersion(GetFileVersion()); }

// A new system object from the system library's GetSystem. The library is the
// file named by $OMBRIX_PELORN40_LIBRARY, else libPelorn40.so beside the
// producer, else libPelorn40.so on the loader's search path; it stays loaded.
// Throws general_error when it cannot be loaded or gives no object.
pelorn::PelornSystem* OpenSystemLibrary();

// A refusal's message with the system library's reason for it, when it gave
// one on this thread: "<message>: <reason>", else the message alone.
std::string WithFailureReason(const std::string& message);

}  // namespace GenICam::Client
