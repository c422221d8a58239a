/*
 * Answers the Pelorn interfaces from a scenario held in memory and logs calls as text, so a test
 * can script results and check what was asked. System, interface, device and stream objects keep a
 * name or id, not a pointer into the scenario, and look their script up again when called, so an
 * Edit reaches objects already open. One mutex guards the scenario, the log and the register
 * memory. A second guards the event queue, which a background thread drains into device callbacks.
 * A callback runs with the state mutex held, so it must not call anything here that locks it.
 */
#include "pelorn/TestDouble.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace pelorn::testdouble {
namespace {

class DeviceObj;

struct PendingEvent {
    std::string deviceId;
    uint32_t id, low, high;
};

// Everything the double knows, under one lock.
struct State {
    std::mutex mutex;
    // Also signalled by Record, so WaitForCalls wakes for each new call; waiters therefore have to
    // recheck their own condition.
    std::condition_variable changed;  // the scenario edited, a stream stopped
    Scenario scenario;
    std::vector<std::string> calls;
    std::vector<uint64_t> grabSizes;
    // One byte per address, keyed by device id, or by "IF:" plus the name for an interface. It
    // belongs to the state, not to the handles, so written values survive closing and reopening a
    // device until Reset.
    std::map<std::string, std::map<uint64_t, uint8_t>> memory;
    // Raw pointers for event delivery. The DeviceObj constructor adds itself and CloseDevice
    // removes it before the delete, both under mutex, so the event thread finds no dangling entry.
    std::set<DeviceObj*> connected;
    // Objects handed out and not yet closed: raised where one is created, lowered in its Close
    // method. Reset leaves it alone, since a new scenario does not close old handles.
    int live = 0;

    // Guards events, delivering and quit, apart from the state mutex, so an event can be queued
    // while another thread holds the state.
    std::mutex eventMutex;
    std::condition_variable eventCond;
    std::deque<PendingEvent> events;
    // Events taken off the queue whose callbacks have not finished; without it an empty queue
    // would look like a finished delivery.
    int delivering = 0;
    bool quit = false;
    std::thread eventThread;

    State();
    ~State();
    // The caller must hold mutex. Locking it here would deadlock, because the methods that record
    // already own it and it is not recursive.
    void Record(std::string call) {
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    // The pointer leads into the scenario's own storage, so it is good only while the lock is
    // held; an Edit or Reset may move or remove the entry. Null means the scenario has no such
    // interface.
    InterfaceScript* FindInterface(const std::string& name) {
        for (auto& i : scenario.interfaces)
            if (i.name == name) return &i;
        return nullptr;
    }
    // Searches the devices of every interface and returns the first match, so an id used twice
    // reaches only the earlier device. The pointer has the same short life as FindInterface's.
    DeviceScript* FindDevice(const std::string& id) {
        for (auto& i : scenario.interfaces)
            for (auto& d : i.devices)
                if (d.id == id) return &d;
        return nullptr;
    }
    void EventLoop();
};

// Built on first use, which also starts the event thread; the language makes that first use safe
// when several threads arrive together.
State& S() {
    static State state;
    return state;
}

// Counts the terminating zero in both the check and the returned size: "eth0" needs 5 bytes and
// sets *size to 5. If the buffer is missing or too small, nothing is copied and *size keeps its
// value.
int32_t CopyText(const std::string& text, void* buffer, size_t* size) {
    if (!buffer || !size || *size < text.size() + 1) return -1016;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *size = text.size() + 1;
    return 0;
}

// Call it without the state lock; sleeping under it would stall every other call and the delivery
// of events.
void Pause(uint32_t ms) {
    if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Serves frames in one of two ways: GrabFrame fills memory passed with the call, GrabLent fills
// buffers queued earlier through LendBuffer. Closing deletes the object, so a grab must have
// returned before CloseStream is called.
class StreamObj final : public PelornStream {
public:
    explicit StreamObj(std::string deviceId) : m_deviceId(std::move(deviceId)) {}

    int32_t StartStream(uint32_t flags, uint32_t frameCount) override {
        std::lock_guard lock(S().mutex);
        S().Record("StartStream(" + std::to_string(flags) + "," + std::to_string(frameCount) + ")");
        auto* d = S().FindDevice(m_deviceId);
        int32_t result = d ? d->stream.startResult : -1;
        if (result == 0) {
            m_stopped = false;
            // In-place filling is settled at the start: the script must allow it and at least one
            // buffer must have been lent beforehand.
            m_inPlace = d->stream.fillsInPlace && !m_lent.empty();
        }
        // Without in-place filling the lent buffers are dropped, so the stream keeps no pointers
        // into memory it will not fill. A failed start from the stopped state drops them too.
        if (!m_inPlace) m_lent.clear();
        return result;
    }
    int32_t StopStream(uint32_t flags) override {
        std::lock_guard lock(S().mutex);
        S().Record("StopStream(" + std::to_string(flags) + ")");
        auto* d = S().FindDevice(m_deviceId);
        int32_t result = d ? d->stream.stopResult : -1;
        // A scripted failure leaves the stream running with its buffers still lent, so grabs go on
        // as before.
        if (result == 0) {
            m_stopped = true;
            m_inPlace = false;
            m_lent.clear();
        }
        // Grabs parked by holdGrabs wake, see m_stopped and return kGrabStopped.
        S().changed.notify_all();
        return result;
    }
    int32_t LendBuffer(void* memory, uint64_t size) override {
        std::lock_guard lock(S().mutex);
        auto* d = S().FindDevice(m_deviceId);
        // Buffers are taken before the start, or during a run that already fills in place. A run
        // that began without any refuses them, as its mode is fixed until the next start.
        if (!d || !d->stream.fillsInPlace || !memory || (!m_stopped && !m_inPlace)) return -1;
        m_lent.push_back({memory, size});
        return 0;
    }
    int32_t ReclaimBuffer(void* memory) override {
        std::lock_guard lock(S().mutex);
        S().Record("ReclaimBuffer()");
        // Null takes back every queued buffer. One that GrabLent has already removed from the
        // queue is not found here, and the answer is still 0.
        std::erase_if(m_lent, [&](const Lent& l) { return !memory || l.memory == memory; });
        return 0;
    }
    // A frame of one line of Mono8 pixels, numbered and stamped in microseconds by its count.
    void NoteFrame(uint64_t bufferSize, uint64_t frameSize) {
        // Callers raise m_frames first, so the first frame has id 1. Frame 3 gets timestamp 3000
        // at 1000000 ticks a second, which is 3 ms. A 2048-byte frame in a 1000-byte buffer
        // reports dataSize 2048, sizeFilled 1000 and incomplete.
        m_lastFrame = {};
        m_lastFrame.frameId = m_frames;
        m_lastFrame.timestamp = m_frames * 1000;
        m_lastFrame.tickFrequency = 1000000;
        m_lastFrame.hasTimestamp = 1;
        m_lastFrame.dataSize = frameSize;
        m_lastFrame.sizeFilled = std::min(bufferSize, frameSize);
        m_lastFrame.incomplete = bufferSize < frameSize;
        m_lastFrame.pixelFormat = 0x01080001;
        m_lastFrame.width = static_cast<uint32_t>(frameSize);
        m_lastFrame.height = 1;
    }
    int32_t GrabLent(void** memory, uint32_t timeoutMs) override {
        std::unique_lock lock(S().mutex);
        auto* d = S().FindDevice(m_deviceId);
        if (!d || m_stopped || !memory) return kGrabStopped;
        if (m_lent.empty()) {
            // The lock is given up before the sleep so that another thread can lend a buffer or
            // stop the stream. The wait is cut to 5 ms at most, so a caller asking for 1000 ms
            // gets its timeout early.
            lock.unlock();
            Pause(std::min<uint32_t>(timeoutMs, 5));
            return kGrabTimeout;
        }
        const Lent filled = m_lent.front();
        m_lent.pop_front();
        // The fill byte is the low byte of the frame count: frame 1 is all 1s, frame 256 all 0s,
        // frame 257 all 1s again. The smaller of the two sizes keeps the write inside the buffer.
        std::memset(filled.memory, static_cast<int>(++m_frames & 0xFF),
                    static_cast<size_t>(std::min(filled.size, d->stream.frameSize)));
        NoteFrame(filled.size, d->stream.frameSize);
        // Recorded before the wait, so a test can use WaitForCalls to learn that a grab is under
        // way while holdGrabs still keeps it from returning.
        S().Record("GrabLent()");
        S().changed.wait(lock, [&] {
            // The device is looked up afresh on each wake, because the wait releases the lock and
            // an Edit may meanwhile have moved or removed the entry that d points to.
            auto* now = S().FindDevice(m_deviceId);
            return !now || m_stopped || !now->stream.holdGrabs;
        });
        // A stop during the wait wins over the filled frame: the buffer has left the queue but is
        // not handed to the caller.
        if (m_stopped || !S().FindDevice(m_deviceId)) return kGrabStopped;
        *memory = filled.memory;
        return kGrabFrame;
    }
    int32_t GrabFrame(void* memory, uint64_t size, uint32_t timeoutMs) override {
        uint32_t period = 0;
        int32_t result;
        {
            std::unique_lock lock(S().mutex);
            // With holdGrabs set the call blocks here whatever timeoutMs says, until an Edit
            // clears the flag, the stream stops or the device leaves the scenario.
            S().changed.wait(lock, [&] {
                auto* d = S().FindDevice(m_deviceId);
                return !d || m_stopped || !d->stream.holdGrabs;
            });
            auto* d = S().FindDevice(m_deviceId);
            if (!d || m_stopped) return kGrabStopped;
            auto& st = d->stream;
            // Scripted results are used up one per call, oldest first, also when memory is null;
            // once they run out, grabDefault repeats.
            if (!st.grabResults.empty()) {
                result = st.grabResults.front();
                st.grabResults.pop_front();
            } else {
                result = st.grabDefault;
            }
            // A timeout waits at most 5 ms instead of the time asked for, which keeps tests quick;
            // other results are paced by the scripted frame period.
            period = result == kGrabTimeout ? std::min<uint32_t>(timeoutMs, 5) : st.framePeriodMs;
            if (memory) {
                // The size is noted for any result as long as memory was given, but only a
                // delivered frame raises the count and writes pixels.
                S().grabSizes.push_back(size);
                if (result == kGrabFrame) {
                    std::memset(memory, static_cast<int>(++m_frames & 0xFF),
                                static_cast<size_t>(std::min(size, st.frameSize)));
                    NoteFrame(size, st.frameSize);
                }
            }
        }
        // Sleeps after the lock's scope has ended, so StopStream and other calls can get in during
        // the frame period.
        Pause(period);
        return result;
    }
    int32_t SetStreamParameter(uint32_t id, const void* value, size_t size) override {
        std::lock_guard lock(S().mutex);
        uint32_t v = 0;
        // Only the first four bytes reach the log; a null or shorter value is logged as 0.
        if (value && size >= 4) std::memcpy(&v, value, 4);
        S().Record("SetStreamParameter(" + std::to_string(id) + "," + std::to_string(v) + ")");
        return 0;
    }
    int32_t GetStreamInfo(uint32_t id, void* buffer, size_t* size) override {
        std::lock_guard lock(S().mutex);
        auto* d = S().FindDevice(m_deviceId);
        if (!d || !buffer || !size) return -1;
        auto& st = d->stream;
        // These two ids are answered before infoResult is looked at, as is kStreamLastFrame below,
        // so a scripted info failure does not affect them. Both are 4 bytes wide, and *size is
        // left as it came in.
        if (id == kStreamFrameReady || id == kStreamFillsInPlace) {
            if (*size < 4) return -1016;
            const uint32_t inPlace = !m_stopped && m_inPlace;
            std::memcpy(buffer, id == kStreamFrameReady ? &st.frameReady : &inPlace, 4);
            return 0;
        }
        if (id == kStreamLastFrame) {
            if (*size < sizeof m_lastFrame) return -1016;
            std::memcpy(buffer, &m_lastFrame, sizeof m_lastFrame);
            *size = sizeof m_lastFrame;
            return 0;
        }
        if (st.infoResult != 0) return st.infoResult;
        auto it = st.infos.find(id);
        // An id without a scripted value reads as 0 rather than failing.
        uint64_t value = it == st.infos.end() ? 0 : it->second;
        size_t width = (id == kStreamCurrentPackets || id == kStreamCurrentLostPackets) ? 4 : 8;
        if (*size < width) return -1016;
        std::memcpy(buffer, &value, width);  // little endian: the low bytes first
        *size = width;
        return 0;
    }
    int32_t CloseStream() override {
        {
            std::lock_guard lock(S().mutex);
            S().Record("CloseStream()");
            --S().live;
        }
        delete this;
        return 0;
    }

private:
    struct Lent {
        void* memory;
        uint64_t size;
    };
    std::string m_deviceId;
    // True from the beginning, so a grab before StartStream returns kGrabStopped instead of a
    // frame.
    bool m_stopped = true;
    // Not reset by StartStream, so ids and timestamps run on across a stop and restart of the same
    // stream object.
    uint32_t m_frames = 0;
    FrameInfo m_lastFrame{};
    bool m_inPlace = false;
    std::deque<Lent> m_lent;  // oldest first
};

class DeviceObj final : public PelornDevice {
public:
    DeviceObj(std::string id, bool connected) : m_id(std::move(id)), m_connected(connected) {
        // The constructor does not lock; QueryDevice and ConnectDevice create the object with the
        // state mutex already held. Only a connected device is entered, so a queried one gets no
        // events.
        if (m_connected) S().connected.insert(this);
    }

    int32_t GetNumStreams(uint32_t* count) override {
        std::lock_guard lock(S().mutex);
        S().Record("GetNumStreams()");
        auto* d = S().FindDevice(m_id);
        // A scripted count of 0 leaves *count untouched while the call still returns 0, so the
        // caller sees whatever it had put there.
        if (d && d->numStreams && count) *count = d->numStreams;
        return 0;
    }
    int32_t OpenStream(uint32_t index, PelornStream** stream) override {
        std::lock_guard lock(S().mutex);
        S().Record("OpenStream(" + std::to_string(index) + ")");
        auto* d = S().FindDevice(m_id);
        // Only negative results refuse the stream; a positive openResult still yields an object
        // and the return value 0.
        if (!d || d->stream.openResult < 0) return d ? d->stream.openResult : -1;
        *stream = new StreamObj(m_id);
        ++S().live;
        return 0;
    }
    int32_t WriteDeviceRegisters(uint64_t address, const void* buffer, size_t* size) override {
        std::lock_guard lock(S().mutex);
        S().Record("WriteDeviceRegisters(" + std::to_string(address) + ")");
        auto* d = S().FindDevice(m_id);
        if (!d) return -1014;
        // A scripted register result ends the call before the memory is touched, so a failed write
        // changes nothing.
        if (d->registerResult) return d->registerResult;
        auto& mem = S().memory[m_id];
        for (size_t i = 0; i < *size; ++i) mem[address + i] = static_cast<const uint8_t*>(buffer)[i];
        return 0;
    }
    int32_t ReadDeviceRegisters(uint64_t address, void* buffer, size_t* size) override {
        uint32_t delay = 0;
        {
            std::lock_guard lock(S().mutex);
            auto* d = S().FindDevice(m_id);
            // The delay is copied out under the lock because the sleep happens without it; the
            // device is then looked up again, as the scenario may have changed in between.
            delay = d ? d->readDelayMs : 0;
        }
        Pause(delay);  // the object must stay alive meanwhile
        std::lock_guard lock(S().mutex);
        S().Record("ReadDeviceRegisters(" + std::to_string(address) + ")");
        auto* d = S().FindDevice(m_id);
        if (!d) return -1014;
        if (d->registerResult) return d->registerResult;
        auto& mem = S().memory[m_id];
        for (size_t i = 0; i < *size; ++i) {
            auto it = mem.find(address + i);
            static_cast<uint8_t*>(buffer)[i] = it == mem.end() ? 0 : it->second;
        }
        return 0;
    }
    int32_t GetDeviceInfoItem(int32_t item, void* buffer, size_t* size) override {
        std::lock_guard lock(S().mutex);
        S().Record("GetDeviceInfoItem(" + std::to_string(item) + ")");
        auto* d = S().FindDevice(m_id);
        if (!d || !size) return -1;
        if (item == kItemAccessStatus) {
            if (!buffer || *size < 4) return -1016;
            std::memcpy(buffer, &d->accessStatus, 4);
            *size = 4;
            return 0;
        }
        if (item == kItemDescriptionUrl) return d->urlResult ? d->urlResult : CopyText(d->url, buffer, size);
        auto it = d->texts.find(item);
        // An item without a scripted text gives an empty string, not an error.
        return CopyText(it == d->texts.end() ? std::string() : it->second, buffer, size);
    }
    int32_t SetDeviceEventCallback(PelornDeviceEventCallback callback, void* context) override {
        // Delivery holds this same lock, so once the call returns with null, no callback is
        // running and none will follow.
        std::lock_guard lock(S().mutex);
        S().Record(callback ? "SetDeviceEventCallback(set)" : "SetDeviceEventCallback(null)");
        m_callback = callback;
        m_context = context;
        return 0;
    }
    int32_t CloseDevice() override {
        {
            std::lock_guard lock(S().mutex);
            S().Record("CloseDevice(" + m_id + ")");
            // Must come before the delete: the event thread walks this set under the same lock and
            // would otherwise call into freed memory.
            S().connected.erase(this);
            --S().live;
        }
        delete this;
        return 0;
    }

    const std::string& Id() const { return m_id; }
    // Called with the state lock held, so CloseDevice cannot race it.
    void Deliver(const PendingEvent& e) {
        if (m_callback) m_callback(e.id, 0, 0, e.low, e.high, m_context);
    }

private:
    std::string m_id;
    bool m_connected;
    PelornDeviceEventCallback m_callback = nullptr;
    void* m_context = nullptr;
};

class InterfaceObj final : public PelornInterface {
public:
    explicit InterfaceObj(std::string name) : m_name(std::move(name)) {}

    int32_t ScanDevices(uint32_t* count, uint32_t timeoutMs) override {
        std::lock_guard lock(S().mutex);
        S().Record("ScanDevices(" + std::to_string(timeoutMs) + ")");
        auto* i = S().FindInterface(m_name);
        *count = i ? static_cast<uint32_t>(i->devices.size()) : 0;
        return 0;
    }
    int32_t GetScannedDeviceID(uint32_t index, char* buffer, size_t* size) override {
        std::lock_guard lock(S().mutex);
        S().Record("GetScannedDeviceID(" + std::to_string(index) + ")");
        auto* i = S().FindInterface(m_name);
        // The index is checked against the scenario as it is now, not as it was at the last
        // ScanDevices, so an Edit between the two calls shows up here.
        if (!i || index >= i->devices.size()) return -1017;
        return CopyText(i->devices[index].id, buffer, size);
    }
    int32_t QueryDevice(const char* id, PelornDevice** device) override {
        std::lock_guard lock(S().mutex);
        S().Record(std::string("QueryDevice(") + id + ")");
        auto* d = S().FindDevice(id);
        if (!d || !d->queryGivesObject) return -1;
        *device = new DeviceObj(id, false);
        ++S().live;
        return 0;
    }
    int32_t ConnectDevice(const char* id, PelornDevice** device) override {
        std::lock_guard lock(S().mutex);
        S().Record(std::string("ConnectDevice(") + id + ")");
        auto* d = S().FindDevice(id);
        if (!d) return -1001;
        // Object and result are scripted separately, so a test can have an error arrive together
        // with an object that still has to be closed, or a success without one.
        if (d->connectGivesObject) {
            *device = new DeviceObj(id, true);
            ++S().live;
        }
        return d->connectResult;
    }
    int32_t WriteInterfaceRegisters(uint64_t address, const void* buffer, size_t* size) override {
        std::lock_guard lock(S().mutex);
        S().Record("WriteInterfaceRegisters(" + std::to_string(address) + ")");
        auto* i = S().FindInterface(m_name);
        if (!i) return -1014;
        if (i->registerResult) return i->registerResult;
        // The prefix keeps an interface's bytes apart from those of a device with the same name.
        auto& mem = S().memory["IF:" + m_name];
        for (size_t k = 0; k < *size; ++k) mem[address + k] = static_cast<const uint8_t*>(buffer)[k];
        return 0;
    }
    int32_t ReadInterfaceRegisters(uint64_t address, void* buffer, size_t* size) override {
        std::lock_guard lock(S().mutex);
        S().Record("ReadInterfaceRegisters(" + std::to_string(address) + ")");
        auto* i = S().FindInterface(m_name);
        if (!i) return -1014;
        // The three text addresses are answered before registerResult is checked, so they stay
        // readable when other register reads are scripted to fail.
        if (address == kInterfacePrefix) return CopyText(i->prefix, buffer, size);
        if (address == kInterfaceTLType) return CopyText(i->tlType, buffer, size);
        if (address == kInterfaceDescriptionUrl) return CopyText(i->url, buffer, size);
        if (i->registerResult) return i->registerResult;
        auto& mem = S().memory["IF:" + m_name];
        for (size_t k = 0; k < *size; ++k) {
            auto it = mem.find(address + k);
            static_cast<uint8_t*>(buffer)[k] = it == mem.end() ? 0 : it->second;
        }
        return 0;
    }
    int32_t CloseInterface() override {
        {
            std::lock_guard lock(S().mutex);
            S().Record("CloseInterface(" + m_name + ")");
            --S().live;
        }
        delete this;
        return 0;
    }

private:
    std::string m_name;
};

class SystemObj final : public PelornSystem {
public:
    int32_t ScanInterfaces(uint32_t* count, uint32_t timeoutMs) override {
        std::lock_guard lock(S().mutex);
        S().Record("ScanInterfaces(" + std::to_string(timeoutMs) + ")");
        *count = static_cast<uint32_t>(S().scenario.interfaces.size());
        return 0;
    }
    int32_t GetScannedInterfaceID(uint32_t index, char* buffer, size_t* size) override {
        std::lock_guard lock(S().mutex);
        S().Record("GetScannedInterfaceID(" + std::to_string(index) + ")");
        if (index >= S().scenario.interfaces.size()) return -1017;
        return CopyText(S().scenario.interfaces[index].name, buffer, size);
    }
    int32_t LookupInterface(const char* id, PelornInterface** iface) override {
        return Open("LookupInterface", id, iface, &InterfaceScript::lookupGivesObject);
    }
    int32_t ConnectInterface(const char* id, PelornInterface** iface) override {
        return Open("ConnectInterface", id, iface, &InterfaceScript::connectGivesObject);
    }
    int32_t CloseSystem() override {
        {
            std::lock_guard lock(S().mutex);
            S().Record("CloseSystem()");
            --S().live;
        }
        delete this;
        return 0;
    }

private:
    // Both ways of opening share this body; the member pointer picks which flag of the interface
    // script decides whether an object is given. A refusal leaves *iface unset.
    int32_t Open(const char* what, const char* id, PelornInterface** iface, bool InterfaceScript::*gives) {
        std::lock_guard lock(S().mutex);
        S().Record(std::string(what) + "(" + id + ")");
        auto* i = S().FindInterface(id);
        if (!i || !(i->*gives)) return -1;
        *iface = new InterfaceObj(id);
        ++S().live;
        return 0;
    }
};

// Started in the constructor's body, when all members exist, and the thread works through this
// pointer rather than through S().
State::State() { eventThread = std::thread([this] { EventLoop(); }); }

State::~State() {
    {
        std::lock_guard lock(eventMutex);
        // Set under the lock so the thread cannot miss it between testing its condition and going
        // to sleep.
        quit = true;
    }
    eventCond.notify_all();
    eventThread.join();
}

void State::EventLoop() {
    std::unique_lock lock(eventMutex);
    for (;;) {
        eventCond.wait(lock, [this] { return quit || !events.empty(); });
        // Checked before the queue, so events still waiting at shutdown are dropped.
        if (quit) return;
        PendingEvent e = events.front();
        events.pop_front();
        // Raised before the lock is released; otherwise WaitForEvents could see an empty queue
        // while the callback is still to run.
        ++delivering;
        lock.unlock();
        {
            std::lock_guard stateLock(mutex);
            // Every connected object with this id gets the event, in no set order, and an event
            // for a device that is not connected is discarded.
            for (DeviceObj* d : connected)
                if (d->Id() == e.deviceId) d->Deliver(e);
        }
        lock.lock();
        --delivering;
        // Wakes WaitForEvents, which waits on the same condition as this loop.
        eventCond.notify_all();
    }
}

}  // namespace

void Reset(Scenario scenario) {
    // Has to run before the state lock is taken: the event thread needs that lock to finish a
    // delivery, and waiting while holding it would deadlock.
    WaitForEvents();
    std::lock_guard lock(S().mutex);
    S().scenario = std::move(scenario);
    S().calls.clear();
    S().grabSizes.clear();
    S().memory.clear();
    S().changed.notify_all();
}

void Edit(const std::function<void(Scenario&)>& change) {
    {
        std::lock_guard lock(S().mutex);
        // The change runs under the state lock, so it should touch only the scenario it is given;
        // calling Calls, PokeDevice or another locking function from it would deadlock.
        change(S().scenario);
    }
    S().changed.notify_all();
}

std::vector<std::string> Calls() {
    std::lock_guard lock(S().mutex);
    return S().calls;
}

bool WasCalled(const std::string& call) {
    std::lock_guard lock(S().mutex);
    // Compares the whole text, arguments included, so "StopStream(0)" does not match a call logged
    // as "StopStream(1)".
    return std::find(S().calls.begin(), S().calls.end(), call) != S().calls.end();
}

bool WaitForCalls(const std::string& call, size_t count) {
    std::unique_lock lock(S().mutex);
    return S().changed.wait_for(lock, std::chrono::minutes(1), [&] {
        // Counts all matching calls since the last Reset, earlier ones included, so a second wait
        // needs a higher count. After a minute without enough of them the result is false.
        return size_t(std::count(S().calls.begin(), S().calls.end(), call)) >= count;
    });
}

std::vector<uint64_t> GrabSizes() {
    std::lock_guard lock(S().mutex);
    return S().grabSizes;
}

int LiveObjects() {
    std::lock_guard lock(S().mutex);
    return S().live;
}

void FireDeviceEvent(const std::string& deviceId, uint32_t eventId, uint32_t low, uint32_t high) {
    {
        std::lock_guard lock(S().eventMutex);
        S().events.push_back({deviceId, eventId, low, high});
    }
    // Returns without waiting for delivery; use WaitForEvents before checking what a callback did.
    S().eventCond.notify_all();
}

void WaitForEvents() {
    std::unique_lock lock(S().eventMutex);
    // Must not be called from a device callback: delivering stays above 0 until that callback
    // returns, so the wait would never end.
    S().eventCond.wait(lock, [] { return S().events.empty() && S().delivering == 0; });
}

void PokeDevice(const std::string& deviceId, uint64_t address, uint32_t value) {
    std::lock_guard lock(S().mutex);
    // Stores the low byte first: 0x11223344 at address 16 puts 0x44 at 16 and 0x11 at 19. Neither
    // the log nor registerResult is involved.
    for (int i = 0; i < 4; ++i) S().memory[deviceId][address + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t PeekDevice(const std::string& deviceId, uint64_t address) {
    std::lock_guard lock(S().mutex);
    uint32_t value = 0;
    auto& mem = S().memory[deviceId];
    for (int i = 0; i < 4; ++i) {
        auto it = mem.find(address + i);
        // Bytes never written count as 0, matching ReadDeviceRegisters.
        if (it != mem.end()) value |= static_cast<uint32_t>(it->second) << (8 * i);
    }
    return value;
}

}  // namespace pelorn::testdouble

// C linkage keeps the exported name unmangled. Each call makes a new system object, to be ended
// with CloseSystem, while all of them share the one state.
extern "C" PELORN_TESTDOUBLE_API int32_t GetSystem(pelorn::PelornSystem** system) {
    using namespace pelorn::testdouble;
    std::lock_guard lock(S().mutex);
    S().Record("GetSystem()");
    *system = new SystemObj;
    ++S().live;
    return 0;
}
