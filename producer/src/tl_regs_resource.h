#pragma once

#include <string_view>

namespace GenICam::Client {

// The embedded TLRegs.xml, without a terminating zero.
std::string_view TLRegsDescription();

}  // namespace GenICam::Client
