// The camera object: construction, closing, settings, errors, log, callbacks,
// the device-event thread, statistics and raw port access.
#include "vexo_device.h"

#include <algorithm>
#include <cstring>

namespace framix {

namespace {
// Drives one camera through the producer's C functions, from opening its stream to releasing the
// device, and turns their results into status codes. Failures mostly pass through Fail, which
// stores the last error text and then logs it. WriteLog adds statistics to some lines, and on GigE
// these may come from register reads through ReadParam, so logging can re-enter itself. Closing
// follows a fixed order: grab thread, stream, event thread, node maps, device. Errors, log,
// callbacks and lifecycle have a mutex each; callbacks are copied under theirs and called after it
// is released.
constexpr const char* kSource = "VexoDevice";
// Registering and unregistering must name the same event type, so both take it from here.
constexpr uint32_t kRemoteDeviceEvent = 4;
// ReadParam treats a failed read at this address as an ordinary answer: the status is returned,
// but no error is recorded. StatisticsLine relies on that to find out whether the counters can be
// read.
constexpr uint64_t kCounterLineTrigger = 0xC204;

// GigE Vision registers are big-endian, while the host value is little-endian: 0x12345678 becomes
// 0x78563412. The same swap serves reads and writes.
uint32_t Swapped(uint32_t v) { return __builtin_bswap32(v); }
}  // namespace

// Matches the exact text; whatever is neither GEV nor U3V, an empty string included, counts as USB
// 2.0.
TransportTypeCode TransportFromTLType(const std::string& tlType) {
    if (tlType == "GEV") return kTransportGigE;
    if (tlType == "U3V") return kTransportU3v;
    return kTransportUsb2;
}

// Expects the first octet in the highest byte: 0xC0A80001 splits into C0, A8, 00 and 01, giving
// 192.168.0.1.
std::string IpToString(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

// The first rule that lists the format gives the bytes per pixel. For 640 x 480, Mono8 gives
// 307200, Mono12 gives 614400 and BGR8Packed gives 921600. Mono12Packed takes (640 / 2) x 480 x 3
// = 460800, or three bytes for two pixels.
int64_t Usb2PayloadSize(int64_t w, int64_t h, const std::string& format) {
    struct Rule {
        // Shorter lists leave their remaining slots null. A rule with more than ten formats needs
        // a larger array.
        const char* formats[10];
        int numerator;
        bool halfWidth;  // (W / 2) x H x 3
    };
    static const Rule kRules[] = {
        {{"Mono8", "BayerRG8", "BayerBG8", "BayerGR8", "BayerGB8"}, 1, false},
        {{"Mono10", "Mono12", "BayerRG10", "BayerRG12", "BayerBG10", "BayerBG12", "BayerGR10", "BayerGR12",
          "BayerGB10", "BayerGB12"}, 2, false},
        {{"YUV422Packed", "YUV422YUYVPacked"}, 2, false},
        {{"Mono10Packed", "Mono12Packed", "BayerRG10Packed", "BayerRG12Packed", "BayerBG10Packed",
          "BayerBG12Packed", "BayerGR10Packed", "BayerGR12Packed", "BayerGB10Packed", "BayerGB12Packed"}, 3, true},
        {{"BGR8Packed", "RGB8Packed"}, 3, false},
    };
    // The null test must come before the comparison, because comparing a std::string with a null
    // pointer is undefined. For packed formats the width is halved first, so an odd width is
    // rounded down: 641 counts as 640.
    for (const Rule& rule : kRules)
        for (const char* f : rule.formats)
            if (f && format == f) return (rule.halfWidth ? w / 2 : w) * h * rule.numerator;
    return 0;
}

// Takes over the node maps and the port object, and FinishClose later closes the device handle.
// The function table is held by reference and must outlive the camera.
CVexoDevice::CVexoDevice(const gentl::GenTLApi& gentl, const std::string& deviceId, DEV_HANDLE device,
                         std::unique_ptr<GenApi::CNodeMapRef> remote, std::unique_ptr<GenApi::CNodeMapRef> options,
                         std::unique_ptr<CPort> port, PORT_HANDLE portHandle, TransportTypeCode transport, bool log)
    : m_gentl(gentl),
      m_device(device),
      m_remote(std::move(remote)),
      m_options(std::move(options)),
      m_port(std::move(port)),
      m_portHandle(portHandle),
      m_transport(transport),
      m_detailedLog(log) {
    // Copies at most 255 characters. The array starts zeroed, so its last byte stays the
    // terminator even when a longer id is cut.
    std::strncpy(m_deviceId, deviceId.c_str(), sizeof m_deviceId - 1);
}

// Destroying a joinable std::thread ends the process, hence the detach. Joining is no option here:
// the event thread holds a shared pointer to this object, so the last reference may be dropped on
// that very thread.
CVexoDevice::~CVexoDevice() {
    // Threads are joined by CloseDevice; one that closed its own camera ends on its own.
    for (std::thread* t : {&m_grabThread, &m_eventThread})
        if (t->joinable()) t->detach();
}

// ---- errors and log ----

int CVexoDevice::SetLastError(const CVexoException& e) {
    // The code is handed back so that a caller can store the error and return it in one step.
    std::lock_guard lock(m_errorMutex);
    m_lastErrorText = LastErrorText(e);
    return e.code;
}

std::string CVexoDevice::GetLastErrorText() const {
    // Returns a copy made under the lock, so the text stays valid when another thread records a
    // new error.
    std::lock_guard lock(m_errorMutex);
    return m_lastErrorText;
}

// The error is stored first because the log line is built from the stored text. Both helpers take
// m_errorMutex themselves, so it must not be held here.
int CVexoDevice::Fail(const char* method, const CVexoException& e, const std::string& reason) {
    const int code = SetLastError(e);
    LogInfo(CVexoLogInfo(method, reason.empty() ? GetLastErrorText() : GetLastErrorText() + ": " + reason));
    return code;
}

// Builds the extra log line for a few methods and returns an empty string for the rest. WriteLog
// must call it without m_logMutex: a counter read that fails is logged too, which enters WriteLog
// again. That inner line is for ReadParam, which has no statistics, so the nesting stops there.
std::string CVexoDevice::StatisticsLine(const std::string& method) {
    // Read once, so that the counts and the rate printed in one line come from the same numbers.
    const uint64_t total = m_totalPackets, losts = m_totalLosts;
    // Gives losses as a percentage of the total: 5 of 2000 prints 0.2500%. A total of zero prints
    // 0.0000% instead of dividing by zero.
    auto rate = [&] {
        char text[64];
        std::snprintf(text, sizeof text, "%.4f%%", total ? double(losts) * 100.0 / double(total) : 0.0);
        return std::string(text);
    };
    const bool grabLine = method == "GrabImage" || method == "GrabImageAsync" || method == "GetCurrentPacketCount";
    if (m_transport == kTransportGigE) {
        if (grabLine)
            return InfoLine("TotalPackets: " + std::to_string(total) + ", TotalLosts: " + std::to_string(losts) +
                            ", CurrentPackets: " + std::to_string(m_currentPackets.load()) +
                            ", CurrentLosts: " + std::to_string(m_currentLosts.load()));
        if (method == "CloseDevice")
            return InfoLine("TotalPackets: " + std::to_string(total) + ", TotalLosts: " + std::to_string(losts) +
                            ", Rate: " + rate());
        if (method == "AcqStop") {
            int32_t lineTrigger = 0;
            // Doubles as a probe: if this register can't be read, the line is left out and the
            // wait and the other reads are skipped.
            if (ReadParam(&lineTrigger, kCounterLineTrigger, 4) != 0) return {};
            // Runs on the thread that logs, so a logged stop on GigE takes at least this much
            // longer.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto counter = [&](uint64_t address) {
                int32_t v = 0;
                // A counter that can't be read is shown as 0 and doesn't suppress the line.
                if (ReadParam(&v, address, 4) != 0) v = 0;
                return std::to_string(v);
            };
            const std::string start = counter(0xC208), end = counter(0xC20C), over = counter(0xC214),
                              readout = counter(0xC218), frame = counter(0xC210);
            return InfoLine("Counter Info : LineTrigger(" + std::to_string(lineTrigger) + "), ExposureStart(" + start +
                            "), ExposureEnd(" + end + "), FrameEnd(" + frame + "), ExposureOverTrigger(" + over +
                            "), ReadoutOverTrigger(" + readout + ")");
        }
    } else if (m_transport == kTransportU3v) {
        // For U3V the same two totals are labelled as frames, not packets.
        if (grabLine) return InfoLine("TotalFrames: " + std::to_string(total) + ", TotalLosts: " + std::to_string(losts));
        if (method == "CloseDevice")
            return InfoLine("TotalFrames: " + std::to_string(total) + ", TotalLosts: " + std::to_string(losts) +
                            ", Rate: " + rate());
    }
    return {};
}

void CVexoDevice::WriteLog(const CVexoLogInfo& info) {
    std::filesystem::path path;
    {
        // The path is copied and the lock released, because StatisticsLine below may come back
        // into this method and the mutex isn't recursive.
        std::lock_guard lock(m_logMutex);
        path = m_logFilePath;
    }
    // An empty path means no log file; FinishClose clears the path to end logging.
    if (path.empty()) return;
    std::string lines = std::string(info.GetLevelPrefix()) + MakeTimeStamp() + " " + info.GetText() + "\n";
    lines += StatisticsLine(info.Method());
    // The message and its statistics go out in one append under the lock, so lines of other
    // threads can't come between them.
    std::lock_guard lock(m_logMutex);
    AppendLines(path, lines);
}

// Sets the path and writes a block describing the camera's current settings. The results of most
// reads are ignored: the variables start at 0 or false, and that is what the block shows if a read
// leaves them untouched.
void CVexoDevice::SetLogFile(const std::filesystem::path& path) {
    {
        std::lock_guard lock(m_logMutex);
        m_logFilePath = path;
    }
    m_detailedLog = false;  // the reads below write no lines
    auto integer = [&](const char* name) {
        int v = 0;
        GetIntReg(name, &v);
        return v;
    };
    auto boolean = [&](const char* name) {
        bool v = false;
        GetBoolReg(name, &v);
        return std::string(v ? "true" : "false");
    };
    auto enumeration = [&](const char* name) {
        char text[32] = {};
        unsigned size = sizeof text;
        // The size goes in as the room available. On failure the text is emptied, so a partly
        // filled buffer is never printed.
        if (GetEnumReg(name, text, &size) != 0) text[0] = '\0';
        return std::string(text);
    };
    std::string lines;
    if (m_transport == kTransportGigE) {
        bool dhcp = false;
        GetBoolReg("GevCurrentIPConfigurationDHCP", &dhcp);
        // The address, mask and gateway are read just for a static configuration.
        lines += InfoLine(dhcp ? std::string("IP Configuration : DHCP")
                               : "IP Configuration : Static IP(" + IpToString(uint32_t(integer("GevCurrentIPAddress"))) +
                                     ", " + IpToString(uint32_t(integer("GevCurrentSubnetMask"))) + ", " +
                                     IpToString(uint32_t(integer("GevCurrentDefaultGateway"))) + ")");
        lines += InfoLine("Heartbeat Disable(" + boolean("GevGVCPHeartbeatDisable") + ")");
        lines += InfoLine("Packet : Size(" + std::to_string(integer("GevSCPSPacketSize")) + "), Delay(" +
                          std::to_string(integer("GevSCPD")) + ")");
    }
    if (m_transport == kTransportGigE || m_transport == kTransportU3v || m_transport == kTransportUsb2) {
        lines += InfoLine("Trigger : Mode(" + enumeration("TriggerMode") + "), Source(" + enumeration("TriggerSource") +
                          ")");
        double exposure = 0;
        GetFloatReg("ExposureTime", &exposure);
        char text[64];
        // Six decimals are printed whatever the value: 5000 appears as 5000.000000.
        std::snprintf(text, sizeof text, "%.6f", exposure);
        lines += InfoLine(std::string("Exposure Time(") + text + ")");
    }
    if (m_transport == kTransportGigE) {
        const std::string mode = enumeration("DeviceFilterDriverMode");
        const std::string resend = boolean("DevicePacketResend");
        lines += InfoLine("FilterDriver(" + mode + "), PacketResend(" + resend + "), MaxPacketResendCount(" +
                          std::to_string(integer("DeviceMaxPacketResendCount")) + ")");
    }
    lines += "//////////////////////////////////////////////////\n";
    {
        // Appends the whole block at once, so messages of other threads land before or after it.
        std::lock_guard lock(m_logMutex);
        AppendLines(path, lines);
    }
    // Detailed logging is on after this call, even if it was off before.
    m_detailedLog = true;
}

// ---- opening, closing, settings ----

int CVexoDevice::OpenDataStream() {
    uint32_t count = 0;
    if (GC_ERROR r = m_gentl.DevGetNumDataStreams(m_device, &count); r != 0) return r;
    if (count == 0) return VEXO_ERR_NOT_AVAILABLE;
    char id[1024] = {};
    size_t size = sizeof id;
    if (GC_ERROR r = m_gentl.DevGetDataStreamID(m_device, 0, id, &size); r != 0) return r;
    return m_gentl.DevOpenDataStream(m_device, id, &m_stream);
}

// Lets one caller do the closing: a second one finds the state Closing or Closed and gets the
// not-open code. The close itself runs without the lifecycle lock.
int CVexoDevice::CloseDevice() {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    // The grab thread can't wait for its own end, so a close from its callback takes another path.
    if (OnGrabThread()) return CloseFromGrabThread();
    std::thread thread;
    {
        auto lock = AwaitSettled();
        if (m_lifecycle == Lifecycle::Closing || m_lifecycle == Lifecycle::Closed) return VEXO_ERR_NOT_OPEN_DEVICE;
        m_lifecycle = Lifecycle::Closing;
        // Moving the thread out under the lock gives this call sole charge of it, and the stop
        // below can then wait without holding the lock.
        thread = std::move(m_grabThread);
    }
    StopAcqThread(thread);
    FinishStop();
    FinishClose();
    // Set last, since AwaitClosed takes this state to mean that everything has been released.
    SetLifecycle(Lifecycle::Closed);
    return VEXO_ERR_SUCCESS;
}

// True from the moment a close is deferred to the grab thread until it has finished. An ordinary
// CloseDevice under way doesn't count.
bool CVexoDevice::ClosePending() {
    std::lock_guard lock(m_lifecycleMutex);
    return m_deferredClose && m_lifecycle != Lifecycle::Closed;
}

void CVexoDevice::AwaitClosed() {
    if (OnGrabThread()) return;  // its own callback: the close ends after it
    std::unique_lock lock(m_lifecycleMutex);
    // Returns at once when no close was deferred.
    m_lifecycleChanged.wait(lock, [&] { return !m_deferredClose || m_lifecycle == Lifecycle::Closed; });
}

void CVexoDevice::FinishClose() {
    m_imageEvent.Set();  // nobody waits on a closed camera
    // GenTL handles are released from the inside out, so the stream goes before the device it
    // belongs to.
    if (m_stream) m_gentl.DSClose(m_stream);
    m_stream = nullptr;
    // Must precede the resets below, because the event thread reads a feature on its rounds. It
    // also needs the port handle, which is usable only while the device is open.
    CloseEvent();
    m_remote.reset();
    m_options.reset();
    m_port.reset();
    // Logged before the path is cleared, or the closing line and its statistics would be lost.
    LogInfo(CVexoLogInfo("CVexoDevice::CloseDevice"));
    std::lock_guard lock(m_logMutex);
    m_logFilePath.clear();
    if (m_device) m_gentl.DevClose(m_device);
    m_device = nullptr;
}

int CVexoDevice::GetInterface(char* text, unsigned* size) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    switch (m_transport) {
    case kTransportUsb2: return CopyTextOut("USB", text, size);
    case kTransportGigE: return CopyTextOut("GEV", text, size);
    case kTransportU3v: return CopyTextOut("U3V", text, size);
    }
    return VEXO_ERR_INVALID_PARAMETER;
}

// A closed camera is a valid answer: the result is false with success. A failed status read also
// sets false, but returns its error code.
int CVexoDevice::IsOpenDevice(bool* open) {
    if (!open) return VEXO_ERR_INVALID_PARAMETER;
    if (!m_isOpen) {
        *open = false;
        return VEXO_ERR_SUCCESS;
    }
    bool status = false;
    if (int c = GetBoolReg("DeviceConnectionStatus", &status); c != 0) {
        *open = false;
        return Fail("CVexoDevice::IsOpenDevice", CVexoException(c, kSource, 93));
    }
    *open = status;
    return VEXO_ERR_SUCCESS;
}

int CVexoDevice::SetGrabTimeout(int ms) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    // Stored unsigned, so -1 becomes 4294967295 ms; GetGrabTimeout casts it back to -1.
    m_grabTimeout = uint32_t(ms);
    LogInfo(CVexoLogInfo("CVexoDevice::SetGrabTimeout", "none", ms));
    return VEXO_ERR_SUCCESS;
}

// Shared by the getters of plain settings: checks the camera and the pointer, hands out the value
// and logs it.
int CVexoDevice::GetSetting(const char* method, int value, int* out) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    if (!out) return VEXO_ERR_INVALID_PARAMETER;
    *out = value;
    LogInfo(CVexoLogInfo(method, "none", value));
    return VEXO_ERR_SUCCESS;
}

int CVexoDevice::GetGrabTimeout(int* ms) {
    return GetSetting("CVexoDevice::GetGrabTimeout", int(m_grabTimeout.load()), ms);
}

int CVexoDevice::SetAcqInvalidTime(unsigned ms) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    {
        std::lock_guard lock(m_grabLock);
        // Capped at one second: 5000 is stored as 1000, and GetAcqInvalidTime then returns 1000.
        m_acqInvalidTime = std::min(ms, 1000u);
    }
    LogInfo(CVexoLogInfo("CVexoDevice::SetAcqInvalidTime", "none", ms));
    return VEXO_ERR_SUCCESS;
}

int CVexoDevice::GetAcqInvalidTime(int* ms) {
    return GetSetting("CVexoDevice::GetAcqInvalidTime", int(m_acqInvalidTime.load()), ms);
}

// ---- callbacks and device events ----

template <class Callback>
int CVexoDevice::StoreCallback(const char* method, int event, Callback callback, void* user,
                               std::initializer_list<CallbackSlot<Callback>> slots) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    // A null callback is refused, so a registered one can be replaced here but not removed.
    if (!callback) {
        LogInfo(CVexoLogInfo(method, "callback function is NULL."));
        return VEXO_ERR_INVALID_PARAMETER;
    }
    // The slots tie an event number to the members that hold its callback and user pointer. An
    // event that isn't listed is refused.
    for (const auto& slot : slots)
        if (slot.event == event) {
            {
                // Both values change under one lock, so a thread that copies them under it can't
                // pair a new callback with the old user pointer.
                std::lock_guard lock(m_callbackMutex);
                *slot.callback = callback;
                *slot.user = user;
            }
            LogInfo(CVexoLogInfo(method, "none", event));
            return VEXO_ERR_SUCCESS;
        }
    LogInfo(CVexoLogInfo(method, "wrong callback event."));
    return VEXO_ERR_INVALID_PARAMETER;
}

int CVexoDevice::SetCallbackFunction(int event, ST_ImageCallback callback, void* user) {
    return StoreCallback<ST_ImageCallback>(
        "CVexoDevice::SetCallbackFunction", event, callback, user,
        {{VEXO_EVENT_IMAGE, &m_imageCallback, &m_imageCallbackUser},
         {VEXO_EVENT_GRAB_ERROR, &m_errorCallback, &m_errorCallbackUser}});
}

int CVexoDevice::SetEventCallbackFunction(int event, ST_EventCallback callback, void* user) {
    return StoreCallback<ST_EventCallback>(
        "CVexoDevice::SetEventCallbackFunction", event, callback, user,
        {{VEXO_EVENT_DEVICE, &m_deviceEventCallback, &m_deviceEventUser},
         {VEXO_EVENT_DISCONNECT, &m_disconnectCallback, &m_disconnectUser}});
}

// Registers the event before starting the thread, which waits on the resulting handle from its
// first round.
int CVexoDevice::OpenEventA() {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    if (m_gentl.GCRegisterEvent(m_portHandle, kRemoteDeviceEvent, &m_deviceEvent) != GC_ERR_SUCCESS)
        return Fail("CVexoDevice::OpenEventA", CVexoException(VEXO_ERR_INVALID_HANDLE, kSource, 2181));
    // Set before the thread starts; otherwise its loop could find the flag false and end at once.
    m_eventThreadRunning = true;
    try {
        // The captured shared pointer keeps the camera alive while the thread runs. The camera
        // must therefore be owned by a shared_ptr, or shared_from_this throws.
        m_eventThread = std::thread([self = shared_from_this()] { self->EventThreadProc(); });
    } catch (...) {
        m_eventThreadRunning = false;
        m_gentl.GCUnregisterEvent(m_portHandle, kRemoteDeviceEvent);
        return Fail("CVexoDevice::OpenEventA", CVexoException(VEXO_ERR_INVALID_HANDLE, kSource, 2181));
    }
    return VEXO_ERR_SUCCESS;
}

void CVexoDevice::EventThreadProc() {
    // Room for the whole record the producer writes (id, a word, two 64-bit words and its data).
    uint8_t record[64];
    bool watchConnection = true;
    while (m_eventThreadRunning) {
        // Cleared on each round so that an earlier event's id can't be taken for a new one.
        std::memset(record, 0, sizeof record);
        // The call may change the size, so the full room is stated anew each time.
        size_t size = sizeof record;
        if (m_gentl.EventGetData(m_deviceEvent, record, &size, 100) != GC_ERR_SUCCESS) break;
        uint32_t id = 0;
        std::memcpy(&id, record, sizeof id);
        if (id == 4 || id == 0x5000) {
            ST_EventCallback callback;
            void* user;
            {
                // Copied under the lock and called after its release, so the callback may register
                // another callback without a deadlock.
                std::lock_guard lock(m_callbackMutex);
                callback = m_deviceEventCallback;
                user = m_deviceEventUser;
            }
            if (callback) callback(VEXO_EVENT_DEVICE, user);
        }
        if (!m_eventThreadRunning) break;  // the callback closed the camera
        if (!watchConnection) continue;
        bool connected = false;
        // Asked after the event has been handled, whatever its id was.
        const int c = GetBoolReg("DeviceConnectionStatus", &connected);
        if (c == VEXO_ERR_INVALID_PARAMETER) {
            watchConnection = false;  // no such feature: nothing tells of a lost connection
            continue;
        }
        // A failed read counts as a lost connection, just like a false status. It is reported
        // once, then the thread ends; the camera stays open until someone closes it.
        if (c != 0 || !connected) {
            ST_EventCallback callback;
            void* user;
            {
                std::lock_guard lock(m_callbackMutex);
                callback = m_disconnectCallback;
                user = m_disconnectUser;
            }
            if (callback) callback(VEXO_EVENT_DISCONNECT, user);
            break;
        }
    }
}

// Clears the flag, waits for the thread and then unregisters, so the handle isn't withdrawn while
// a joined thread still uses it. The join also waits for a running callback, so the caller must
// hold no lock that the callback needs.
int CVexoDevice::CloseEvent() {
    m_eventThreadRunning = false;
    if (m_eventThread.joinable()) {
        if (m_eventThread.get_id() == std::this_thread::get_id())
            m_eventThread.detach();  // closed from its own callback: it ends when that returns
        else
            m_eventThread.join();
    }
    if (!m_deviceEvent) return VEXO_ERR_SUCCESS;
    // Cleared before the call, so a repeated close does nothing even if unregistering fails.
    m_deviceEvent = nullptr;
    if (m_gentl.GCUnregisterEvent(m_portHandle, kRemoteDeviceEvent) != GC_ERR_SUCCESS)
        return Fail("CVexoDevice::CloseEvent", CVexoException(VEXO_ERR_INVALID_HANDLE, kSource, 2231));
    return VEXO_ERR_SUCCESS;
}

// ---- statistics and raw port ----

int CVexoDevice::GetTotalPacketCount(uint64_t* total, uint64_t* lost) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    if (!total || !lost) return VEXO_ERR_INVALID_PARAMETER;
    *total = m_totalPackets;
    *lost = m_totalLosts;
    LogInfo(CVexoLogInfo("CVexoDevice::GetTotalPacketCount"));
    return VEXO_ERR_SUCCESS;
}

// The counters are 32 bits wide and are widened for the caller. They are read one after the other,
// not as one snapshot.
int CVexoDevice::GetCurrentPacketCount(uint64_t* current, uint64_t* lost) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    if (!current || !lost) return VEXO_ERR_INVALID_PARAMETER;
    *current = m_currentPackets;
    *lost = m_currentLosts;
    LogInfo(CVexoLogInfo("CVexoDevice::GetCurrentPacketCount"));
    return VEXO_ERR_SUCCESS;
}

int CVexoDevice::ReadParam(void* buffer, uint64_t address, uint64_t length) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    // A null buffer is accepted only with a length of zero.
    if (!buffer && length) return VEXO_ERR_INVALID_PARAMETER;
    const char* method = "CVexoDevice::ReadParam";
    size_t size = size_t(length);
    // On GigE a four-byte access is taken as one integer register and swapped; other lengths pass
    // through as raw bytes. Register bytes 00 00 00 05 load as 0x05000000 and become 5.
    if (m_transport == kTransportGigE && length == 4) {
        uint32_t word = 0;
        const GC_ERROR c = m_gentl.GCReadPort(m_portHandle, address, &word, &size);
        if (c != 0 && address != kCounterLineTrigger) return Fail(method, CVexoException(c, kSource, 2004));
        word = Swapped(word);
        // Copies no more than the producer says it read, and never over four bytes.
        std::memcpy(buffer, &word, std::min<size_t>(size, 4));
        // Can be nonzero here just for the line trigger counter, whose failure was let through
        // above.
        return c;
    }
    if (GC_ERROR c = m_gentl.GCReadPort(m_portHandle, address, buffer, &size); c != 0)
        return Fail(method, CVexoException(c, kSource, m_transport == kTransportGigE ? 2012 : 2019));
    return VEXO_ERR_SUCCESS;
}

// The counterpart of ReadParam, with the same rule for four-byte GigE values: 5 is sent as the
// bytes 00 00 00 05.
int CVexoDevice::WriteParam(const void* buffer, uint64_t address, uint64_t length) {
    if (!m_isOpen) return VEXO_ERR_NOT_OPEN_DEVICE;
    if (!buffer && length) return VEXO_ERR_INVALID_PARAMETER;
    const char* method = "CVexoDevice::WriteParam";
    size_t size = size_t(length);
    if (m_transport == kTransportGigE && length == 4) {
        uint32_t word = 0;
        // Works on a copy, which leaves the caller's buffer unchanged and allows any alignment.
        std::memcpy(&word, buffer, 4);
        word = Swapped(word);
        if (GC_ERROR c = m_gentl.GCWritePort(m_portHandle, address, &word, &size); c != 0)
            return Fail(method, CVexoException(c, kSource, 2055));
        return VEXO_ERR_SUCCESS;
    }
    if (GC_ERROR c = m_gentl.GCWritePort(m_portHandle, address, buffer, &size); c != 0)
        return Fail(method, CVexoException(c, kSource, m_transport == kTransportGigE ? 2060 : 2067));
    return VEXO_ERR_SUCCESS;
}

}  // namespace framix
