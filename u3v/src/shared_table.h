// The table of devices opened through an exclusive driver, shared by every
// process that uses the library: POSIX shared memory, locked across
// processes, slots of processes that ended without closing are reclaimed.
// Each slot belongs to its owner's bus: a process sees only the slots of the
// bus it reaches (the machine's own USB, or one simulated bus).
#pragma once

#include <string>
#include <vector>

#include "Kavrel.h"

namespace kavrel {

constexpr int kSharedSlots = 20;

class SharedDeviceTable {
public:
    // False when all slots are used (the open still succeeds).
    bool Enter(const U3vDeviceRecord& record);
    void Remove(const char* guid);
    // The records of used slots of this process's bus, in slot order, each checked.
    std::vector<U3vDeviceRecord> UsedSlots();
};

SharedDeviceTable& TheSharedTable();
// The library names its table after its own file when it loads; tests give
// each program its own.
void SetSharedTableName(const std::string& name);

}  // namespace kavrel
