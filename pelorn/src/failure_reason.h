// Why the calling thread's last refused call was refused, when the library
// can say more than the call's result code; the consumer takes it once
// through GetLastFailureReason.
#pragma once

#include <cstdint>
#include <string>

namespace pelorn {

// At the start of every call that may give a reason: none of an earlier call stays.
void ClearFailureReason();
// Gives result back, so that a refusal reads `return Refuse(code, why)`.
int32_t Refuse(int32_t result, std::string why);

}  // namespace pelorn
