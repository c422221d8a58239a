/*
 * Runs a GenTL camera system from start to teardown. InitSystem comes first; UpdateDevice then
 * fills the device count of each interface, and these counts turn one flat camera index into an
 * interface and a local index. An open reads the camera's XML description through its port, builds
 * node maps from it and enters the finished device in a handle table, whose shared pointers keep a
 * device alive while another thread closes it. The mutex is recursive because locked methods call
 * each other. FreeSystem and CloseDevice let go of it while cameras shut down.
 */
#include "fmx_vexo.h"

#include "GenICam/GCBase.h"
#include "pelorn/device_options.h"
#include "support/paths.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace framix {

namespace {
constexpr const char* kSource = "FMXVexo";
// Milliseconds for each producer call, not for a whole update: with three interfaces, UpdateDevice
// allows up to 1.5 s, with the lock held.
constexpr uint64_t kListTimeoutMs = 500;
constexpr uint64_t kMaxDescriptionBytes = 64u << 20;  // a larger length in the URL is not believed

// Maps an infoId accepted by GetEnumDeviceInfo to the command sent to the producer. With gigeOnly
// set, the id is refused unless the device reports the transport type GEV.
struct InfoCommand {
    int sdkId;
    DEVICE_INFO_CMD command;
    bool gigeOnly;
};
constexpr InfoCommand kInfoCommands[] = {
    {10000, 1000, false}, {10001, DEVICE_INFO_MODEL, false}, {10002, 1001, false},
    {10003, 1002, false}, {10004, 1003, true},               {10005, 1004, true},
};

// Takes the whole text or nothing: 1F0 gives 496, while 1F0? fails because strtoull stops before
// its end. Sixteen digits are the most that fit in 64 bits, so the length limit rules out
// overflow. Empty text needs its own check, since strtoull would report 0 for it.
bool ParseHex(const std::string& text, uint64_t* value) {
    if (text.empty() || text.size() > 16) return false;
    char* end = nullptr;
    *value = std::strtoull(text.c_str(), &end, 16);
    return end && *end == '\0';
}
}  // namespace

// For an object that was not initialised, FreeSystem returns before it uses m_gentl, which may be
// null.
CFMXVexo::~CFMXVexo() { FreeSystem(); }

// Hands the code back so that a failing open can store the text and return in one step. A later
// successful open leaves the old text standing.
int CFMXVexo::SetLastError(const CVexoException& e) {
    std::lock_guard lock(m_mutex);
    m_lastErrorText = LastErrorText(e);
    return e.code;
}

std::string CFMXVexo::GetLastErrorText() const {
    std::lock_guard lock(m_mutex);
    return m_lastErrorText;
}

bool CFMXVexo::IsInitialised() const {
    std::lock_guard lock(m_mutex);
    return m_initialised;
}

// An unknown or already closed handle gives null, so callers must test the result.
std::shared_ptr<CVexoDevice> CFMXVexo::Camera(int handle) const {
    std::lock_guard lock(m_mutex);
    auto it = m_cameras.find(handle);
    return it == m_cameras.end() ? nullptr : it->second;
}

// A repeated call succeeds without touching the producer again. m_initialised is set last, so
// opens and list updates are refused until the interfaces are open.
int CFMXVexo::InitSystem() {
    std::lock_guard lock(m_mutex);
    if (m_initialised) return VEXO_ERR_SUCCESS;
    if (!std::getenv("OMBRIX_CAM_ROOT")) return kMissingCamRootCode;
    if (!m_gentl) return VEXO_ERR_LOAD_LIBRARY;  // no producer could be loaded
    if (GC_ERROR r = m_gentl->GCInitLib(); r != 0) return r;
    if (GC_ERROR r = m_gentl->TLOpen(&m_tl); r != 0) return r;
    if (int r = OpenInterfaces(); r != 0) return r;
    // Image processing (OpenCV) is linked into the library: it cannot be missing here.
    m_initialised = true;
    return VEXO_ERR_SUCCESS;
}

int CFMXVexo::OpenInterfaces() {
    if (GC_ERROR r = m_gentl->TLUpdateInterfaceList(m_tl, nullptr, kListTimeoutMs); r != 0) return r;
    uint32_t count = 0;
    if (GC_ERROR r = m_gentl->TLGetNumInterfaces(m_tl, &count); r != 0) return r;
    // A system without interfaces fails initialisation instead of coming up with an empty camera
    // list.
    if (count == 0) return VEXO_ERR_NOT_IMPLEMENTED;
    // MapIndex knows exactly three slots, so this limit and that method must change together. With
    // five interfaces reported, the count becomes 3.
    m_interfaceCount = int(std::min<uint32_t>(count, kMaxInterfaces));  // room for three; others are not used
    for (int i = 0; i < m_interfaceCount; ++i) {
        char id[1024] = {};
        size_t size = sizeof id;
        if (GC_ERROR r = m_gentl->TLGetInterfaceID(m_tl, uint32_t(i), id, &size); r != 0) return r;
        if (GC_ERROR r = m_gentl->TLOpenInterface(m_tl, id, &m_interfaces[i]); r != 0) return r;
    }
    return VEXO_ERR_SUCCESS;
}

// Closes from child to parent: cameras, then interfaces, then the system, because GenTL handles
// depend on the module they were opened from.
int CFMXVexo::FreeSystem() {
    std::map<int, std::shared_ptr<CVexoDevice>> cameras;
    {
        std::lock_guard lock(m_mutex);
        if (!m_initialised) return kNoSystemCode;
        // Cleared before the lock is let go, so that a second FreeSystem returns at once and new
        // opens are refused while the cameras close.
        m_initialised = false;
        cameras = m_cameras;
    }
    // Closed without the lock: their callbacks may still call in while their threads end.
    for (auto& [handle, camera] : cameras) camera->CloseDevice();
    AwaitPendingCloses();
    std::lock_guard lock(m_mutex);
    for (int i = 0; i < m_interfaceCount; ++i)
        if (m_interfaces[i]) {
            m_gentl->IFClose(m_interfaces[i]);
            m_interfaces[i] = nullptr;
        }
    if (m_tl) m_gentl->TLClose(m_tl);
    m_tl = nullptr;
    m_interfaceCount = 0;
    m_cameras.clear();
    m_closing.clear();
    return VEXO_ERR_SUCCESS;
}

// The changed flag is not used, since the counts are read again in either case. An index obtained
// before this call may name another camera after it.
int CFMXVexo::UpdateDevice() {
    std::lock_guard lock(m_mutex);
    if (!m_initialised) return kNotOpenSystemCode;
    for (int i = 0; i < m_interfaceCount; ++i) {
        bool8_t changed = 0;
        if (GC_ERROR r = m_gentl->IFUpdateDeviceList(m_interfaces[i], &changed, kListTimeoutMs); r != 0) return r;
    }
    m_listsUpdated = true;
    // Indices are mapped with the counts of this update, so that an index names the camera listed now.
    return Recount(nullptr);
}

// Adds to *total without clearing it, so callers start from zero; null skips the sum. It also
// rewrites m_deviceCounts, on which MapIndex depends, so the lock must be held.
int CFMXVexo::Recount(int* total) {
    for (int i = 0; i < m_interfaceCount; ++i) {
        uint32_t n = 0;
        if (GC_ERROR r = m_gentl->IFGetNumDevices(m_interfaces[i], &n); r != 0) return r;
        m_deviceCounts[i] = int(n);
        if (total) *total += int(n);
    }
    return VEXO_ERR_SUCCESS;
}

// Searches for devices only if no update has run yet. After that it recounts the existing lists,
// so a newly plugged camera shows up after the next UpdateDevice.
int CFMXVexo::GetAvailableCameraNum(int* count) {
    if (!count) return VEXO_ERR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    *count = 0;
    if (!m_listsUpdated)
        if (int r = UpdateDevice(); r != 0) return r;
    // Summed in a local, so that a failure partway leaves *count at 0 and not at a partial number.
    int total = 0;
    if (int r = Recount(&total); r != 0) return r;
    *count = total;
    return VEXO_ERR_SUCCESS;
}

// Gives the index-based calls usable counts before their first lookup. Once an update has run it
// starts no new search, so a lookup does not reorder the cameras. The caller holds the lock.
int CFMXVexo::RefreshIfNeverUpdated() {
    if (m_listsUpdated) return VEXO_ERR_SUCCESS;
    if (!m_initialised) return kNotOpenSystemCode;
    return UpdateDevice();
}

// Treats the interfaces as one list laid end to end. With counts 2, 3 and 1, index 4 gives 4 - 2 =
// 2, which is below 3, so it is local index 2 on the second interface; index 5 gives 5 - 2 - 3 = 0
// on the third. The index is not checked against the total: one past the end goes to the third
// interface, and the producer's answer decides.
CFMXVexo::Slot CFMXVexo::MapIndex(int index) const {
    const int c0 = m_deviceCounts[0], c1 = m_deviceCounts[1];
    if (index < c0) return {m_interfaces[0], uint32_t(index)};
    if (index - c0 < c1) return {m_interfaces[1], uint32_t(index - c0)};
    return {m_interfaces[2], uint32_t(index - c0 - c1)};
}

int CFMXVexo::GetEnumDeviceID(int index, char* id, int* size) {
    if (!id || !size) return VEXO_ERR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    if (int r = RefreshIfNeverUpdated(); r != 0) return r;
    // The producer is told 256 bytes whatever *size holds on entry, so id must have that much
    // room.
    size_t bytes = 256;
    if (GC_ERROR r = m_gentl->IFGetDeviceID(MapIndex(index).handle, MapIndex(index).localIndex, id, &bytes); r != 0)
        return r;
    *size = int(bytes);
    return VEXO_ERR_SUCCESS;
}

// Needs the lock and filled counts. On failure *id keeps its value, which lets the log writers go
// on with an empty id.
int CFMXVexo::DeviceIdOf(int index, std::string* id) {
    char text[1024] = {};
    size_t size = sizeof text;
    const Slot slot = MapIndex(index);
    if (GC_ERROR r = m_gentl->IFGetDeviceID(slot.handle, slot.localIndex, text, &size); r != 0) return r;
    // Ends the text even if an id fills all 1024 bytes.
    text[sizeof text - 1] = '\0';
    *id = text;
    return VEXO_ERR_SUCCESS;
}

int CFMXVexo::GetEnumDeviceInfo(int index, int infoId, char* text, unsigned* size) {
    if (!size) return VEXO_ERR_INVALID_PARAMETER;
    std::lock_guard lock(m_mutex);
    if (int r = RefreshIfNeverUpdated(); r != 0) return r;
    std::string id;
    if (int r = DeviceIdOf(index, &id); r != 0) return r;
    const IF_HANDLE iface = MapIndex(index).handle;
    char tlType[128] = {};
    size_t tlSize = sizeof tlType - 1;
    // The status is not checked: if nothing is written, tlType stays empty and the gigeOnly ids
    // are refused below.
    m_gentl->IFGetDeviceInfo(iface, id.c_str(), DEVICE_INFO_TLTYPE, nullptr, tlType, &tlSize);
    const InfoCommand* info = nullptr;
    for (const auto& c : kInfoCommands)
        if (c.sdkId == infoId) info = &c;
    if (!info || (info->gigeOnly && std::strcmp(tlType, "GEV") != 0)) return VEXO_ERR_INVALID_PARAMETER;
    char value[128] = {};
    size_t valueSize = sizeof value - 1;
    if (GC_ERROR r = m_gentl->IFGetDeviceInfo(iface, id.c_str(), info->command, nullptr, value, &valueSize); r != 0)
        return r;
    // strnlen stops at the first zero byte or at the reported size, so padding is dropped and a
    // reply without a terminator is still bounded.
    return CopyTextOut(std::string(value, strnlen(value, std::min(valueSize, sizeof value - 1))), text, size);
}

// ---- opening ----

std::string CFMXVexo::ReadDeviceXml(PORT_HANDLE port) {
    char url[2048] = {};
    size_t size = sizeof url - 1;
    std::string description;
    if (m_gentl->GCGetPortURL(port, url, &size) == GC_ERR_SUCCESS) {
        const std::string text(url, strnlen(url, sizeof url));
        std::string scheme = text.substr(0, 6);
        // Upper case for the comparison below, so Local: and local: both match.
        for (char& c : scheme) c = char(std::toupper(static_cast<unsigned char>(c)));
        const size_t first = text.find(';'), second = first == std::string::npos ? first : text.find(';', first + 1);
        uint64_t address = 0, length = 0;
        // The address lies between the two semicolons and the length after the second, both in
        // hex. Local:cam.xml;F0000000;1A5 means 421 bytes at 0xF0000000. If either semicolon is
        // absent, second is npos and the parsing is skipped.
        if (scheme == "LOCAL:" && second != std::string::npos &&
            ParseHex(text.substr(first + 1, second - first - 1), &address) &&
            ParseHex(text.substr(second + 1), &length) && length > 0 && length <= kMaxDescriptionBytes) {
            // Rounded up to a multiple of four, so 421 becomes 424. The buffer has one more zero
            // byte, and strnlen cuts the text at the first zero.
            length = (length + 3) & ~uint64_t(3);
            std::vector<char> buffer(length + 1, 0);
            size_t read = length;
            m_gentl->GCReadPort(port, address, buffer.data(), &read);  // what arrives decides, not the status
            description.assign(buffer.data(), strnlen(buffer.data(), std::min<size_t>(read, length)));
        }
    }
    // Each failed step above leaves the description empty and ends here. OpenCamera turns this
    // exception into VEXO_ERR_XML_PARSE.
    if (description.empty()) throw GenICam::AccessException("Unable to retrieve XML", kSource, __LINE__);
    return description;
}

// The map reaches the camera through cport, which must outlive it. A port without a name gives
// null; a description that cannot be read or parsed throws.
std::unique_ptr<GenApi::CNodeMapRef> CFMXVexo::CreateDeviceNodeMap(PORT_HANDLE port, CPort& cport) {
    auto map = std::make_unique<GenApi::CNodeMapRef>("Device");
    // Emptied first, so that a failed read cannot leave an earlier camera's text for the dump. The
    // new text is stored before parsing, so it is there when the parser throws.
    m_lastDescription.clear();
    m_lastDescription = ReadDeviceXml(port);
    map->_LoadXMLFromString(m_lastDescription.c_str());
    char name[256] = {};
    size_t size = sizeof name - 1;
    INFO_DATATYPE type = 0;
    if (m_gentl->GCGetPortInfo(port, PORT_INFO_PORTNAME, &type, name, &size) != GC_ERR_SUCCESS) return nullptr;
    map->_Connect(&cport, name);
    return map;
}

// m_currentTransport must already be set for this camera, since it selects the XML. Failure gives
// null and not an exception, so the open goes on without an option map.
std::unique_ptr<GenApi::CNodeMapRef> CFMXVexo::CreateDeviceOptionNodeMap(CPort& cport) {
    try {
        const auto kind = m_currentTransport == kTransportGigE ? pelorn::DeviceOptionsKind::GigEVision
                                                               : pelorn::DeviceOptionsKind::USB3Vision;
        auto map = std::make_unique<GenApi::CNodeMapRef>("Device");
        map->_LoadXMLFromString(std::string(pelorn::DeviceOptionsXml(kind)));
        map->_Connect(&cport, pelorn::kDeviceOptionPortName);
        return map;
    } catch (...) {
        return nullptr;
    }
}

int CFMXVexo::OpenDevice(int index, int* handle, bool log) {
    if (!handle) return VEXO_ERR_INVALID_PARAMETER;
    AwaitPendingCloses();  // a camera closed by its own callback is free again before the next open
    std::lock_guard lock(m_mutex);
    *handle = -1;
    int opened = -1;
    m_openFailureReason.clear();
    const int result = OpenCamera(index, &opened, log);
    if (result != 0) return result;
    *handle = opened;
    if (log) {
        // Comes before WriteLog because it hands the camera its log file.
        WriteOpenLog(index, opened);
        if (auto camera = Camera(opened)) camera->WriteLog(CVexoLogInfo("CFMXVexo::OpenDevice"));
    }
    return VEXO_ERR_SUCCESS;
}

// Runs with the lock held by OpenDevice. Failures in the try block end in fail, which undoes the
// open, stores the error text and writes the log.
int CFMXVexo::OpenCamera(int index, int* handle, bool log) {
    DEV_HANDLE device = nullptr;
    std::unique_ptr<CPort> port;
    std::unique_ptr<GenApi::CNodeMapRef> remote;
    std::shared_ptr<CVexoDevice> camera;
    int entered = -1;
    auto release = [&] {
        // A failed open leaves nothing held: the camera's own close, else the device alone.
        if (camera) {
            m_cameras.erase(entered);
            camera->CloseDevice();
        } else {
            // The node map refers to the port, and the port to the device's handle, so they are
            // released in this order.
            remote.reset();
            port.reset();
            if (device) m_gentl->DevClose(device);
        }
    };
    auto fail = [&](const CVexoException& e) {
        release();
        // Stored before the log is written, because WriteOpenLog prints this text.
        const int code = SetLastError(e);
        if (log) WriteOpenLog(index, -1);
        return code;
    };
    try {
        if (!m_initialised) throw CVexoException(kNotOpenSystemCode, kSource, __LINE__);
        if (int r = RefreshIfNeverUpdated(); r != 0) throw CVexoException(r, kSource, __LINE__);
        const Slot slot = MapIndex(index);
        std::string id;
        if (int r = DeviceIdOf(index, &id); r != 0) throw CVexoException(r, kSource, __LINE__);
        int32_t access = 0;
        size_t accessSize = sizeof access;
        if (GC_ERROR r = m_gentl->IFGetDeviceInfo(slot.handle, id.c_str(), DEVICE_INFO_ACCESS_STATUS, nullptr, &access,
                                                  &accessSize);
            r != 0)
            throw CVexoException(r, kSource, __LINE__);
        // The access status was read before the attempt. If it was read-write, the producer's own
        // code is passed on; otherwise the caller gets VEXO_ERR_NOT_OPEN_DEVICE, whatever the
        // producer answered.
        if (GC_ERROR r = m_gentl->IFOpenDevice(slot.handle, id.c_str(), DEVICE_ACCESS_NONE, &device); r != 0)
            throw RefusedOpen(access == DEVICE_ACCESS_STATUS_READWRITE ? r : VEXO_ERR_NOT_OPEN_DEVICE, kSource,
                              __LINE__);
        char tlType[128] = {};
        size_t tlSize = sizeof tlType - 1;
        if (GC_ERROR r = m_gentl->IFGetDeviceInfo(slot.handle, id.c_str(), DEVICE_INFO_TLTYPE, nullptr, tlType, &tlSize);
            r != 0)
            throw CVexoException(r, kSource, __LINE__);
        PORT_HANDLE portHandle = nullptr;
        if (GC_ERROR r = m_gentl->DevGetPort(device, &portHandle); r != 0) throw CVexoException(r, kSource, __LINE__);
        port = std::make_unique<CPort>(*m_gentl, portHandle);
        remote = CreateDeviceNodeMap(portHandle, *port);
        if (!remote) throw CVexoException(VEXO_ERR_XML_PARSE, kSource, __LINE__);  // no port name: no feature works
        m_currentTransport = TransportFromTLType(tlType);
        std::unique_ptr<GenApi::CNodeMapRef> options;
        if (m_currentTransport != kTransportUsb2) options = CreateDeviceOptionNodeMap(*port);
        if (id.size() > 255) throw CVexoException(VEXO_ERR_INVALID_ID, kSource, __LINE__);
        camera = std::make_shared<CVexoDevice>(*m_gentl, id, device, std::move(remote), std::move(options),
                                               std::move(port), portHandle, m_currentTransport, log);
        // The camera closes the device from now on, and release takes its first branch.
        device = nullptr;
        // One above the highest handle in use; gaps are not filled. With 0 and 2 open the next is
        // 3, but with 0 and 1 open, closing 1 makes 1 the next handle again.
        entered = m_cameras.empty() ? 0 : m_cameras.rbegin()->first + 1;
        m_cameras[entered] = camera;
        if (int r = camera->OpenEventA(); r != 0) throw CVexoException(r, kSource, __LINE__);
        if (int r = camera->OpenDataStream(); r != 0) throw CVexoException(r, kSource, __LINE__);
        // These settings are part of opening a GigE camera: if one is refused, the whole open
        // fails and the camera is closed again.
        if (m_currentTransport == kTransportGigE) {
            if (int r = camera->SetEnumReg("DeviceFilterDriverMode", "Off"); r != 0)
                throw CVexoException(r, kSource, __LINE__);
            if (int r = camera->SetBoolReg("DevicePacketResend", true); r != 0) throw CVexoException(r, kSource, __LINE__);
            if (int r = camera->SetIntReg("DeviceMaxPacketResendCount", 127); r != 0)
                throw CVexoException(r, kSource, __LINE__);
        }
        *handle = entered;
        return VEXO_ERR_SUCCESS;
    } catch (const CVexoException& e) {
        return fail(e);
    } catch (const GenICam::GenericException& e) {
        // GenApi refused the camera's description.
        const int code = fail(CVexoException(VEXO_ERR_XML_PARSE, e.GetSourceFileName(), e.GetSourceLine()));
        if (log) WriteXmlDump(index, m_lastDescription);
        return code;
    } catch (...) {
        return fail(CVexoException(VEXO_ERR_ERROR, kSource, __LINE__));
    }
}

// The list is copied, not emptied. Finished entries leave it in a later CloseDevice or in
// FreeSystem.
void CFMXVexo::AwaitPendingCloses() {
    std::vector<std::shared_ptr<CVexoDevice>> closing;
    {
        std::lock_guard lock(m_mutex);
        closing = m_closing;
    }
    // Without the lock: the callbacks of those cameras may still call in.
    for (auto& camera : closing) camera->AwaitClosed();
}

int CFMXVexo::CloseDevice(int handle) {
    std::shared_ptr<CVexoDevice> camera;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_cameras.find(handle);
        if (it == m_cameras.end()) return VEXO_ERR_NO_DEVICE;
        camera = it->second;
        // Removed before closing, so a second call with this handle gets VEXO_ERR_NO_DEVICE and
        // Camera no longer finds it.
        m_cameras.erase(it);
    }
    // Closed without the lock: its callbacks may still call in while its threads end.
    camera->CloseDevice();
    // A close made from the camera's own callback cannot wait for the thread it runs on. Keeping
    // the pointer lets the next open or FreeSystem wait for the end.
    if (camera->ClosePending()) {
        std::lock_guard lock(m_mutex);
        // Drops cameras that have finished meanwhile, so the list does not grow with each such
        // close.
        std::erase_if(m_closing, [](const auto& c) { return !c->ClosePending(); });
        m_closing.push_back(camera);
    }
    return VEXO_ERR_SUCCESS;
}

// ---- open log and description dump ----

void CFMXVexo::WriteOpenLog(int index, int handle) {
    // Lookups that fail leave 0 or empty text, so a failed open is logged even before InitSystem.
    int count = 0;
    if (m_initialised && (m_listsUpdated || UpdateDevice() == 0)) Recount(&count);
    std::string id;
    if (m_initialised) DeviceIdOf(index, &id);
    char user[128] = {};
    unsigned userSize = sizeof user;
    // An open camera is asked for its own DeviceUserID. After a failed open there is no camera to
    // ask, so the enumeration supplies the text through id 10000.
    if (handle >= 0) {
        if (auto camera = Camera(handle); !camera || camera->GetStrReg("DeviceUserID", user, &userSize) != 0) user[0] = 0;
    } else if (m_initialised && GetEnumDeviceInfo(index, 10000, user, &userSize) != 0) {
        user[0] = 0;
    }
    const std::filesystem::path folder = CameraLogFolder(id);
    if (!ombrix::MakeDirectories(folder.string())) return;
    TrimLogFolder(folder);
    const std::filesystem::path file = CreateLogFile(folder, MakeTimeStamp());
    if (file.empty()) return;
    const std::string banner = "//////////////////////////////////////////////////\n";
    AppendLines(file, banner + InfoLine("Number of available cameras : " + std::to_string(count)) +
                          InfoLine("Enumeration Number : " + std::to_string(index) + " => " + id) +
                          InfoLine("Device User ID : " + std::string(user)) + banner);
    if (handle < 0) {
        // Set only when IFOpenDevice was refused; other failures are logged without a suffix.
        const std::string reason = m_openFailureReason.empty() ? "" : ": " + m_openFailureReason;
        AppendLines(file, "[ERROR]- " + MakeTimeStamp() + " ST_OpenDevice : " + GetLastErrorText() + reason + "\n");
        return;
    }
    if (auto camera = Camera(handle)) camera->SetLogFile(file);
}

// Keeps the text as it was read, so that a description GenApi rejected can be examined. It is
// empty if the read itself failed.
void CFMXVexo::WriteXmlDump(int index, const std::string& description) {
    std::string id;
    if (m_initialised) DeviceIdOf(index, &id);
    const std::filesystem::path folder = LogsRoot() / "xmls" / ombrix::SafeFileComponent(id);
    if (!ombrix::MakeDirectories(folder.string())) return;
    std::ofstream out(folder / (MakeTimeStamp() + ".xml"), std::ios::trunc);
    out << description << "\n";
}

CVexoException CFMXVexo::RefusedOpen(int code, const char* source, unsigned line) {
    // Read at once, because the open log makes further producer calls before it prints the reason.
    m_openFailureReason = m_gentl->ReadLastError().text;
    return CVexoException(code, source, line);
}

}  // namespace framix
