#include "shared_table.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "usbk/usbk.h"

namespace kavrel {

namespace {
constexpr uint32_t kMagic = 0x4B565254;  // "TRVK"
constexpr uint32_t kVersion = 2;

struct Slot {
    U3vDeviceRecord record;
    uint8_t pad;
    int32_t ownerPid;
    uint64_t ownerStart;  // start time of the owner, so a reused process ID is told apart
    uint64_t bus;         // BusKey of the owner's bus
};

struct Table {
    uint32_t magic;
    uint32_t version;
    Slot slots[kSharedSlots];
};

// Set from the load-time constructor, so built on first use.
struct Name {
    std::mutex mutex;
    std::string text = "/ombrix-kavrel-devices";
};
Name& TheName() {
    static Name name;
    return name;
}

uint64_t StartTimeOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return 0;
    size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return std::stoull(field);
    return 0;
}

// The bus this process reaches: 0 for the machine's own USB, a hash of the
// name of a simulated bus, so that simulated devices of one name on different
// buses are not taken for one another.
uint64_t BusKey() {
    const std::string name = usbk::CurrentBusName();
    if (name.empty()) return 0;
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char ch : "sim:" + name) hash = (hash ^ ch) * 1099511628211ull;
    return hash ? hash : 1;
}

bool OwnerAlive(const Slot& slot) {
    if (slot.ownerPid <= 0) return false;
    if (::kill(slot.ownerPid, 0) != 0 && errno == ESRCH) return false;
    return StartTimeOf(slot.ownerPid) == slot.ownerStart;
}

bool Valid(const Slot& slot) {
    const U3vDeviceRecord& r = slot.record;
    return r.inUse == 1 && std::memchr(r.guid, 0, sizeof r.guid) != nullptr && r.guid[0] != 0;
}

void Terminate(U3vDeviceRecord& r) {
    for (auto* field : {r.vendorName, r.modelName, r.familyName, r.deviceVersion, r.manufacturerInfo,
                        r.serialNumber, r.userDefinedName})
        field[63] = 0;
    r.guid[12] = 0;
}

// Maps the table under the process lock and an exclusive file lock; the
// callback sees it with dead or damaged slots already cleared.
template <typename F>
bool WithTable(F&& use) {
    std::lock_guard lock(TheName().mutex);
    const std::string& name = TheName().text;
    // Opened without O_CREAT first: the kernel refuses O_CREAT on another
    // user's file in the sticky /dev/shm (protected_regular).
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOENT) {
        fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) ::fchmod(fd, 0666);  // every user's processes share it, whatever the umask
        else if (errno == EEXIST) fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    }
    if (fd < 0) return false;
    bool ok = false;
    if (::flock(fd, LOCK_EX) == 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(sizeof(Table)) ||
                                      ::ftruncate(fd, sizeof(Table)) == 0)) {
            void* map = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                auto* table = static_cast<Table*>(map);
                if (table->magic != kMagic || table->version != kVersion) {
                    std::memset(table, 0, sizeof(Table));
                    table->magic = kMagic;
                    table->version = kVersion;
                }
                for (Slot& slot : table->slots)
                    if (slot.record.inUse != 0 && (!Valid(slot) || !OwnerAlive(slot)))
                        std::memset(&slot, 0, sizeof slot);
                use(*table);
                ::munmap(map, sizeof(Table));
                ok = true;
            }
        }
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return ok;
}
}  // namespace

bool SharedDeviceTable::Enter(const U3vDeviceRecord& record) {
    bool entered = false;
    const uint64_t bus = BusKey();
    WithTable([&](Table& table) {
        for (Slot& slot : table.slots) {
            if (slot.record.inUse != 0) continue;
            slot.record = record;
            Terminate(slot.record);
            slot.record.inUse = 1;
            slot.ownerPid = ::getpid();
            slot.ownerStart = StartTimeOf(::getpid());
            slot.bus = bus;
            entered = true;
            return;
        }
    });
    return entered;
}

void SharedDeviceTable::Remove(const char* guid) {
    const uint64_t bus = BusKey();
    WithTable([&](Table& table) {
        for (Slot& slot : table.slots) {
            if (slot.record.inUse != 0 && slot.bus == bus && std::strncmp(slot.record.guid, guid, sizeof slot.record.guid) == 0) {
                std::memset(&slot, 0, sizeof slot);
                return;
            }
        }
    });
}

std::vector<U3vDeviceRecord> SharedDeviceTable::UsedSlots() {
    std::vector<U3vDeviceRecord> used;
    const uint64_t bus = BusKey();
    WithTable([&](Table& table) {
        for (Slot& slot : table.slots) {
            if (slot.record.inUse == 0 || slot.bus != bus) continue;
            U3vDeviceRecord copy = slot.record;
            Terminate(copy);
            used.push_back(copy);
        }
    });
    return used;
}

SharedDeviceTable& TheSharedTable() {
    static SharedDeviceTable table;
    return table;
}

void SetSharedTableName(const std::string& name) {
    std::lock_guard lock(TheName().mutex);
    TheName().text = name;
}

}  // namespace kavrel
