// The libusbK-shaped calls, dispatched to the selected back end.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "usbk/backend.h"

namespace usbk {

namespace {
// One value per thread, and successful calls do not clear it, so it means something only right
// after a call returned false. An error met on the event thread stays there; a read's error
// reaches the caller through its item instead.
thread_local uint32_t t_lastError = 0;

constexpr const char* kSimulatorLibrary = "libombrix_sim_u3v.so";

// Negative until a choice is made, then the value of a Backend.
std::atomic<int> g_backend{-1};

Backend BackendFromEnvironment() {
    const char* value = std::getenv("OMBRIX_USBK_BACKEND");
    // Only the exact text sim selects the simulated bus; an unset variable or other text means
    // libusb.
    return value && std::string(value) == "sim" ? Backend::Simulated : Backend::Libusb;
}

// The simulated bus when no simulator stands behind the seam: no device.
class EmptyBus final : public BackendImpl {
public:
    bool Enumerate(std::vector<KLST_DEVINFO>&) override { return true; }
    std::unique_ptr<Connection> Open(const KLST_DEVINFO&) override {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return nullptr;
    }
};

// Not owned: whoever registers a back end must keep it alive while calls can reach it.
std::atomic<BackendImpl*> g_simulated{nullptr};

// The simulator library beside this one, which registers itself as it loads.
void LoadSimulator() {
    static std::once_flag once;
    // Tried once per process; a load that failed is not repeated.
    std::call_once(once, [] {
        Dl_info self{};
        // Looking up the address of a function in this library yields the path this library was
        // loaded from.
        if (!dladdr(reinterpret_cast<void*>(&LoadSimulator), &self) || !self.dli_fname) return;
        std::string path = self.dli_fname;
        // Keeps the directory with its slash: /opt/a/b.so becomes /opt/a/ plus the simulator's
        // name. Without a slash, rfind returns npos, adding 1 wraps to 0, and the bare name is
        // left for dlopen's usual search.
        path = path.substr(0, path.rfind('/') + 1) + kSimulatorLibrary;
        dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);  // stays loaded for the process
    });
}

BackendImpl& Simulated() {
    if (!g_simulated) LoadSimulator();
    static EmptyBus empty;
    // Read again, because loading the library may just have registered a back end. The local copy
    // makes the test and the use see the same pointer.
    BackendImpl* registered = g_simulated;
    return registered ? *registered : empty;
}

// Evaluated for each new list or open. An open handle keeps its own Connection, so a later
// SelectBackend does not move it.
BackendImpl& Impl() { return CurrentBackend() == Backend::Simulated ? Simulated() : LibusbBackend(); }

bool Fail(uint32_t error) {
    t_lastError = error;
    return false;
}
}  // namespace

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

void RegisterSimulatedBackend(BackendImpl* backend) { g_simulated = backend; }

void SelectBackend(Backend backend) { g_backend = static_cast<int>(backend); }

Backend CurrentBackend() {
    int value = g_backend.load();
    if (value < 0) {
        int wanted = static_cast<int>(BackendFromEnvironment());
        // Stores the environment's choice only if none was made meanwhile; a SelectBackend from
        // another thread in between wins, and the reload below returns it.
        g_backend.compare_exchange_strong(value, wanted);
        value = g_backend.load();
    }
    return static_cast<Backend>(value);
}

std::string CurrentBusName() { return Impl().BusName(); }

// ---- device list ----

struct KLST_LIST {
    std::vector<KLST_DEVINFO> devices;
    size_t next = 0;
};

// Takes a snapshot of the devices; later arrivals need a new list. When enumeration fails, the
// back end has already set the error.
bool LstK_Init(KLST_HANDLE* list, int) {
    if (!list) return Fail(ERROR_INVALID_PARAMETER);
    auto made = std::make_unique<KLST_LIST>();
    if (!Impl().Enumerate(made->devices)) {
        *list = nullptr;
        return false;
    }
    *list = made.release();
    return true;
}

bool LstK_Count(KLST_HANDLE list, uint32_t* count) {
    if (!list || !count) return Fail(ERROR_INVALID_PARAMETER);
    *count = static_cast<uint32_t>(list->devices.size());
    return true;
}

bool LstK_MoveReset(KLST_HANDLE list) {
    if (!list) return Fail(ERROR_INVALID_PARAMETER);
    list->next = 0;
    return true;
}

bool LstK_MoveNext(KLST_HANDLE list, KLST_DEVINFO** info) {
    if (!list) return Fail(ERROR_INVALID_PARAMETER);
    if (list->next >= list->devices.size()) return Fail(ERROR_NO_MORE_ITEMS);
    // Points into the list, so the record is valid only until LstK_Free. A null info merely skips
    // the device.
    if (info) *info = &list->devices[list->next];
    ++list->next;
    return true;
}

bool LstK_Free(KLST_HANDLE list) {
    delete list;
    return true;
}

// ---- driver function table ----

struct KUSB_DEVICE {
    std::unique_ptr<Connection> connection;
    std::mutex policyMutex;
    // Indexed by the whole endpoint address including the direction bit, so 0x81 and 0x01 have
    // separate time-outs.
    uint32_t pipeTimeout[256] = {};
};

namespace {
uint32_t PipeTimeout(KUSB_HANDLE h, uint8_t pipe) {
    std::lock_guard lock(h->policyMutex);
    return h->pipeTimeout[pipe];
}

bool Init(KUSB_HANDLE* handle, const KLST_DEVINFO* info) {
    if (!handle || !info) return Fail(ERROR_INVALID_PARAMETER);
    *handle = nullptr;
    auto connection = Impl().Open(*info);
    if (!connection) return false;
    auto device = new KUSB_DEVICE;
    device->connection = std::move(connection);
    *handle = device;
    return true;
}

// Destroys the connection. With the libusb back end this blocks until the reads in flight have
// been cancelled and completed.
bool Free(KUSB_HANDLE handle) {
    delete handle;
    return true;
}

bool GetDescriptor(KUSB_HANDLE h, uint8_t type, uint8_t index, uint16_t lang, uint8_t* buffer, uint32_t size,
                   uint32_t* length) {
    if (!h || !buffer) return Fail(ERROR_INVALID_PARAMETER);
    // Starts at zero, so a length is stored on failure too.
    uint32_t got = 0;
    bool ok = h->connection->GetDescriptor(type, index, lang, buffer, size, &got);
    if (length) *length = got;
    return ok;
}

// The overlapped argument is ignored: the call returns when the transfer has ended.
bool ControlTransfer(KUSB_HANDLE h, WINUSB_SETUP_PACKET setup, uint8_t* buffer, uint32_t size, uint32_t* length,
                     void*) {
    if (!h) return Fail(ERROR_INVALID_PARAMETER);
    uint32_t got = 0;
    bool ok = h->connection->ControlTransfer(setup, buffer, size, &got);
    if (length) *length = got;
    return ok;
}

// The isIndex flag is ignored, and number goes to the back end as the interface number.
bool ClaimInterface(KUSB_HANDLE h, uint8_t number, bool) {
    return h ? h->connection->ClaimInterface(number) : Fail(ERROR_INVALID_PARAMETER);
}

bool ReleaseInterface(KUSB_HANDLE h, uint8_t number, bool) {
    return h ? h->connection->ReleaseInterface(number) : Fail(ERROR_INVALID_PARAMETER);
}

bool ResetPipe(KUSB_HANDLE h, uint8_t pipe) {
    return h ? h->connection->ResetPipe(pipe) : Fail(ERROR_INVALID_PARAMETER);
}

bool FlushPipe(KUSB_HANDLE h, uint8_t pipe) {
    return h ? h->connection->FlushPipe(pipe) : Fail(ERROR_INVALID_PARAMETER);
}

bool SetPipePolicy(KUSB_HANDLE h, uint8_t pipe, uint32_t type, uint32_t length, void* value) {
    if (!h || !value || type != PIPE_TRANSFER_TIMEOUT || length != 4) return Fail(ERROR_INVALID_PARAMETER);
    uint32_t ms;
    // Copied bytewise, as the caller's pointer need not be aligned. The new value applies to
    // transfers started from now on.
    std::memcpy(&ms, value, 4);
    std::lock_guard lock(h->policyMutex);
    h->pipeTimeout[pipe] = ms;
    return true;
}

bool WritePipe(KUSB_HANDLE h, uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t* transferred,
               KOVL_HANDLE overlapped) {
    // Writes are synchronous only, so an overlapped item is refused and not silently ignored.
    if (!h || overlapped) return Fail(ERROR_INVALID_PARAMETER);
    uint32_t count = 0;
    bool ok = h->connection->Write(pipe, buffer, length, &count, PipeTimeout(h, pipe));
    if (transferred) *transferred = count;
    return ok;
}

// Starts an overlapped read and returns false in every case; ERROR_IO_PENDING is the one that
// means success. The buffer belongs to the back end until the item completes.
bool ReadPipe(KUSB_HANDLE h, uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t* transferred,
              KOVL_HANDLE item) {
    if (!h || !item || !item->acquired) return Fail(ERROR_INVALID_PARAMETER);
    if (transferred) *transferred = 0;
    {
        std::lock_guard lock(item->mutex);
        if (item->pending) return Fail(ERROR_BUSY);
        // Set before submission, since the read may complete before SubmitRead returns. The lock
        // ends with this block because Complete takes the same mutex, possibly on this very
        // thread.
        item->pending = true;
        // Forgets an earlier completion, and also a wake-up sent before the read began.
        item->signalled = false;
        item->error = 0;
        item->transferred = 0;
        item->connection = h->connection.get();
    }
    if (!h->connection->SubmitRead(pipe, buffer, length, PipeTimeout(h, pipe), item)) {
        uint32_t error = GetLastError();
        std::lock_guard lock(item->mutex);
        item->pending = false;
        return Fail(error);
    }
    return Fail(ERROR_IO_PENDING);
}
}  // namespace

// Every driver id from 0 to 3 gets the same functions; the id is only stored in the table.
bool LibK_LoadDriverAPI(KUSB_DRIVER_API* api, int driverId) {
    if (!api || driverId < KUSB_DRVID_LIBUSBK || driverId > KUSB_DRVID_LIBUSB0_FILTER)
        return Fail(ERROR_INVALID_PARAMETER);
    *api = KUSB_DRIVER_API{driverId, Init, Free, GetDescriptor, ControlTransfer, ClaimInterface, ReleaseInterface,
                           ResetPipe, FlushPipe, SetPipePolicy, WritePipe, ReadPipe};
    return true;
}

bool UsbK_ResetDevice(KUSB_HANDLE h) {
    return h ? h->connection->ResetDevice() : Fail(ERROR_INVALID_PARAMETER);
}

// ---- overlapped items ----

void KOVL_ITEM::Complete(uint32_t errorCode, uint32_t count) {
    std::lock_guard lock(mutex);
    // The flags and results change under one lock, so a waiter that sees the read ended also sees
    // its error and count.
    pending = false;
    signalled = true;
    error = errorCode;
    transferred = count;
    cond.notify_all();
}

struct KOVL_POOL {
    KUSB_HANDLE device = nullptr;
    std::mutex mutex;
    // Held by pointer so that each item keeps its address while callers and back ends refer to it.
    std::vector<std::unique_ptr<KOVL_ITEM>> items;
};

namespace {
// Cancels a read still under way and waits until the back end gave the buffer back.
void CancelAndWait(KOVL_ITEM* item, std::unique_lock<std::mutex>& lock) {
    if (!item->pending) return;
    Connection* connection = item->connection;
    // The back end completes the item under its own lock, and a waiting read even completes inside
    // CancelRead, so holding the item's mutex across that call would deadlock.
    lock.unlock();
    connection->CancelRead(item);
    lock.lock();
    // Waits for pending and not for signalled, which OvlK_SetEvent can set while the back end
    // still writes to the buffer. There is no time limit.
    item->cond.wait(lock, [&] { return !item->pending; });
}
}  // namespace

bool OvlK_Init(KOVL_POOL_HANDLE* pool, KUSB_HANDLE handle, int maxCount, int) {
    if (!pool || !handle || maxCount <= 0) return Fail(ERROR_INVALID_PARAMETER);
    auto made = std::make_unique<KOVL_POOL>();
    made->device = handle;
    try {
        made->items.reserve(static_cast<size_t>(maxCount));
        for (int i = 0; i < maxCount; ++i) {
            made->items.push_back(std::make_unique<KOVL_ITEM>());
            made->items.back()->pool = made.get();
        }
    } catch (const std::bad_alloc&) {
        // The partly built pool is freed by its unique_ptr.
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    *pool = made.release();
    return true;
}

bool OvlK_Acquire(KOVL_HANDLE* item, KOVL_POOL_HANDLE pool) {
    if (!item || !pool) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(pool->mutex);
    // Hands out the first free item and does not wait; with all of them taken, the call fails at
    // once.
    for (auto& candidate : pool->items) {
        if (!candidate->acquired) {
            candidate->acquired = true;
            *item = candidate.get();
            return true;
        }
    }
    return Fail(ERROR_NO_MORE_ITEMS);
}

bool OvlK_WaitOrCancel(KOVL_HANDLE item, uint32_t timeoutMs, uint32_t* transferred) {
    if (transferred) *transferred = 0;
    if (!item) return Fail(ERROR_INVALID_PARAMETER);
    std::unique_lock lock(item->mutex);
    // A read that ended before this call has left signalled set, so the wait returns at once. A
    // time-out of 0 is therefore a poll, but one that cancels a read still under way.
    bool done = item->cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return item->signalled; });
    if (done && !item->pending) {
        if (transferred) *transferred = item->transferred;
        if (item->error) return Fail(item->error);
        return true;
    }
    // Timed out, or woken while the read is still under way.
    CancelAndWait(item, lock);
    // Reported even if the read managed to finish during the cancellation; transferred then stays
    // 0.
    return Fail(done ? ERROR_OPERATION_ABORTED : WAIT_TIMEOUT);
}

bool OvlK_SetEvent(KOVL_HANDLE item) {
    if (!item) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(item->mutex);
    // Leaves pending alone: the woken waiter sees a read still under way and cancels it itself.
    item->signalled = true;
    item->cond.notify_all();
    return true;
}

bool OvlK_Release(KOVL_HANDLE item) {
    if (!item) return Fail(ERROR_INVALID_PARAMETER);
    std::unique_lock lock(item->mutex);
    CancelAndWait(item, lock);
    // The read has ended before acquired is cleared, so the next owner cannot receive an item
    // whose old read is still running. The item's mutex is dropped before the pool's is taken, so
    // this call never holds both.
    lock.unlock();
    std::lock_guard poolLock(item->pool->mutex);
    item->acquired = false;
    return true;
}

bool OvlK_Free(KOVL_POOL_HANDLE pool) {
    if (!pool) return Fail(ERROR_INVALID_PARAMETER);
    // Ends each read before the items are deleted, since the back end holds pointers to them.
    // Items need not be released first, but a connection with a read still pending must exist
    // until this is done.
    for (auto& item : pool->items) {
        std::unique_lock lock(item->mutex);
        CancelAndWait(item.get(), lock);
    }
    delete pool;
    return true;
}

}  // namespace usbk
