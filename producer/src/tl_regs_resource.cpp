// The transport-layer register description, embedded in the library's
// read-only data at build time.
#include "tl_regs_resource.h"

namespace GenICam::Client {
namespace {

constexpr unsigned char kTLRegs[] = {
#include "TLRegs.xml.inc"
};

}  // namespace

std::string_view TLRegsDescription() {
    return {reinterpret_cast<const char*>(kTLRegs), sizeof kTLRegs};
}

}  // namespace GenICam::Client
