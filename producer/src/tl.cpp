/*
 * Drives the system library: it scans for interfaces, opens them on request and publishes the
 * result both through methods and through a register map read over the port. The first call that
 * needs the list scans for it, and later ones reuse it until UpdateInterfaceList runs again. Each
 * update also refreshes the count at 0x4 and the selected name at 0x740. One mutex guards the
 * list, the open interfaces and the registers; ListOnce, UpdateInterfaceListLocked and the
 * selector callback expect it to be held already. Open interfaces depend on this object and its
 * library, so Close destroys them first.
 */
#include "tl.h"

#include "error_reporting.h"
#include "exceptions.h"
#include "interface.h"
#include "library_info.h"
#include "tl_regs_resource.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace GenICam::Client {
namespace {

// A fixed 16-character text at 0x600.
constexpr const char* kFixedText = "OmbrixTL40 Linux";
// Used when a getter triggers the first scan itself; UpdateInterfaceList passes on its caller's
// timeout.
constexpr uint32_t kListTimeoutMs = 200;

// A text that the system library wrote into a zero-filled buffer.
std::string TextOf(const char* buffer, size_t capacity) { return std::string(buffer, strnlen(buffer, capacity)); }

}  // namespace

CTL::CTL() {
    m_system = OpenSystemLibrary();
    try {
        BuildRegisterMap();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the library has
        // to be closed here.
        m_system->CloseSystem();
        throw;
    }
}

void CTL::Close(CTL* tl) {
    const ModuleClaim claim = ClaimModule(tl);
    AwaitClaim(claim);
    // Another thread's close may have destroyed the object by now, so `tl` must not be touched on
    // this path.
    if (!claim.ours) return;
    std::vector<std::pair<CInterface*, ModuleClaim>> interfaces;
    {
        // Held only while claiming. Waiting under it could deadlock, because a call in flight that
        // needs the lock, such as one entering InterfaceClosed, could never leave.
        std::lock_guard lock(tl->m_mutex);
        interfaces = ClaimAll(tl->m_openInterfaces);
        tl->m_interfaces.clear();
    }
    CloseClaimed(interfaces, &CInterface::Destroy);
    // Comes last: each interface was built with a pointer to this object and a connection from the
    // library that the destructor closes.
    delete tl;
}

CTL::~CTL() { m_system->CloseSystem(); }

void CTL::BuildRegisterMap() {
    m_registers.AddIntReg(0x4, kReadOnly, 0);
    // Port writes to 0x8 run OnInterfaceSelector with this object as context; the read callback
    // does nothing.
    m_registers.AddIntReg(0x8, kReadWrite, 0, 0, &CTL::OnInterfaceSelector, this,
                          [](uint64_t, uint32_t*, void*) {});
    m_registers.AddIntReg(0x44, kReadOnly, 0);
    m_registers.AddStringReg(0x48, kReadOnly, kVendor, 64);
    m_registers.AddStringReg(0x88, kReadOnly, kModel, 64);
    // The regions are laid end to end, so sizes and addresses must change together: 0xC8 plus 16
    // is 0xD8, the next register. Sixteen bytes hold at most 15 characters of version.
    m_registers.AddStringReg(0xC8, kReadOnly, GetVersionText(), 16);
    m_registers.AddStringReg(0x700, kReadOnly, kTLType, 64);
    m_registers.AddStringReg(0x600, kReadOnly, "Ombrix GenTL", 256);
    m_registers.AddIntReg(0xD8, kReadOnly, 3);
    m_registers.AddIntReg(0xDC, kReadOnly, 0);
    std::string fileName;
    if (!ModuleFileName(fileName)) throw general_error("Invalid Module Name");
    uint32_t nameBlock[64] = {};
    // At most 255 bytes are copied into the 256-byte block, so it always ends in a zero.
    std::memcpy(nameBlock, fileName.data(), std::min(fileName.size(), sizeof nameBlock - 1));
    m_registers.AddBlock(0x100, kReadOnly, nameBlock, sizeof nameBlock);
    m_registers.AddStringReg(0x200, kReadOnly, ModulePath(), 1024);
    // Replaces the first 64 bytes of the region created above, so the order decides which text is
    // read. The registers from 0x640 to 0x6FF remain from the first call, all zero.
    m_registers.AddStringReg(0x600, kReadOnly, kFixedText, 64);
    m_registers.AddStringReg(0x700, kReadOnly, kTLType, 64);
    m_registers.AddStringReg(0x740, kReadOnly, "", 256);
    m_registers.AddStringReg(0x840, kReadOnly, "", 256);
    // Runs the selector callback, which writes the name at 0x740 and would throw if that region
    // did not exist yet.
    m_registers.WriteU32(0x8, 0);

    const std::string_view description = TLRegsDescription();
    // Rounds down to a multiple of four and adds four, which leaves one to four zero bytes after
    // the text: 10 bytes give 12, and 12 give 16.
    m_descriptionSize = static_cast<uint32_t>((description.size() & ~size_t{3}) + 4);
    std::vector<uint32_t> words(m_descriptionSize / 4, 0);
    std::memcpy(words.data(), description.data(), description.size());
    m_registers.AddBlock(kDescriptionAddress, kReadOnly, words.data(), m_descriptionSize);
}

// Puts the selected interface's name at 0x740. It reaches the map directly, so the read-only
// access there does not stop it, and it must not take the lock its callers hold. The selector
// keeps the value written even when that is out of range.
void CTL::OnInterfaceSelector(uint64_t address, uint32_t* value, void* context) {
    if (address != 0x8) return;
    auto* self = static_cast<CTL*>(context);
    // A selector beyond the list selects nothing rather than reading past it.
    const bool valid = *value < self->m_interfaces.size();
    self->m_registers.SetString(0x740, valid ? self->m_interfaces[*value]->GetName() : std::string());
}

void CTL::ListOnce() {
    // The flag is set at the end of an update, so a scan that throws is tried again by the next
    // call.
    if (!m_listed) UpdateInterfaceListLocked(nullptr, kListTimeoutMs);
}

uint32_t CTL::GetNumInterfaces() {
    std::lock_guard lock(m_mutex);
    ListOnce();
    const auto count = static_cast<uint32_t>(m_interfaces.size());
    m_registers.SetValue(0x4, count);
    return count;
}

// An index holds only until the next update, which may reorder the list.
std::string CTL::GetInterfaceID(uint32_t index) {
    std::lock_guard lock(m_mutex);
    ListOnce();
    if (index >= m_interfaces.size()) throw unspecified_error("Interface Index not available");
    return m_interfaces[index]->GetID();
}

void CTL::UpdateInterfaceList(bool8_t* changed, uint64_t timeoutMs) {
    std::lock_guard lock(m_mutex);
    UpdateInterfaceListLocked(changed, timeoutMs);
}

// Scans, merges the result with the known list and then brings the registers in line. Known
// interfaces keep their record object, so texts freshly read for them are dropped.
void CTL::UpdateInterfaceListLocked(bool8_t* changed, uint64_t timeoutMs) {
    if (changed) *changed = 0;
    uint32_t count = 0;
    m_system->ScanInterfaces(&count, static_cast<uint32_t>(timeoutMs));
    std::vector<std::shared_ptr<CInterfaceInfo>> scanned;
    for (uint32_t index = 0; index < count; ++index) {
        char name[2048] = {};
        size_t nameSize = sizeof name;
        if (m_system->GetScannedInterfaceID(index, name, &nameSize) != 0) continue;  // no name to list
        // Zeroed for each interface: if the lookup yields nothing, it is still listed, with an
        // empty prefix and type.
        char prefix[512] = {}, tlType[512] = {};
        pelorn::PelornInterface* lookup = nullptr;
        m_system->LookupInterface(TextOf(name, sizeof name).c_str(), &lookup);
        if (lookup) {
            size_t size = sizeof prefix - 1;
            lookup->ReadInterfaceRegisters(pelorn::kInterfacePrefix, prefix, &size);
            size = sizeof tlType - 1;
            lookup->ReadInterfaceRegisters(pelorn::kInterfaceTLType, tlType, &size);
            // This connection serves only to read the two texts; OpenInterface makes its own.
            lookup->CloseInterface();
        }
        scanned.push_back(std::make_shared<CInterfaceInfo>(TextOf(prefix, sizeof prefix),
                                                           TextOf(name, sizeof name), TextOf(tlType, sizeof tlType)));
    }

    std::vector<std::shared_ptr<CInterfaceInfo>> merged;
    std::vector<std::shared_ptr<CInterfaceInfo>> appeared;
    for (auto& record : scanned) {
        auto old = std::find_if(m_interfaces.begin(), m_interfaces.end(),
                                [&](const auto& o) { return o->GetID() == record->GetID(); });
        if (old != m_interfaces.end()) {
            merged.push_back(*old);
        } else {
            appeared.push_back(record);
        }
    }
    // With distinct IDs, `merged` holds just the survivors, so a smaller count means a loss. From
    // A, B, C and a scan of C, D, A it holds C and A, D has appeared, and the new list is C, A, D.
    const bool vanished = merged.size() != m_interfaces.size();
    if (changed && (vanished || !appeared.empty())) *changed = 1;
    merged.insert(merged.end(), appeared.begin(), appeared.end());
    m_interfaces = std::move(merged);

    m_registers.SetValue(0x4, static_cast<uint32_t>(m_interfaces.size()));
    // Must follow the replacement of the list: going through WriteU32 runs the callback, which
    // fetches the name of the new first interface.
    m_registers.WriteU32(0x8, 0);
    m_listed = true;
}

void CTL::GetInfo(TL_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    // Declared before the switch because C++ does not let a jump to a later case label skip its
    // initialisation.
    std::string name;
    switch (command) {
    case TL_INFO_VENDOR: CopyInfoText(buffer, size, type, kVendor); break;
    case TL_INFO_MODEL: CopyInfoText(buffer, size, type, kModel); break;
    case TL_INFO_VERSION: CopyInfoText(buffer, size, type, GetVersionText()); break;
    case TL_INFO_TLTYPE: CopyInfoText(buffer, size, type, kTLType); break;
    case TL_INFO_NAME:
        if (!ModuleFileName(name)) throw general_error("Invalid Module Name");
        CopyInfoText(buffer, size, type, name);
        break;
    case TL_INFO_PATHNAME: CopyInfoText(buffer, size, type, ModulePath()); break;
    case TL_INFO_DISPLAYNAME: CopyInfoText(buffer, size, type, "Ombrix GenTL"); break;
    default: throw implementation_error(FormatText("Invalid TL info command %d", static_cast<int>(command)));
    }
}

void CTL::InterfaceClosed(CInterface* iface) {
    std::lock_guard lock(m_mutex);
    auto it = std::find(m_openInterfaces.begin(), m_openInterfaces.end(), iface);
    // Not finding it is normal when Close has already emptied the list. Nothing is destroyed here.
    if (it != m_openInterfaces.end()) m_openInterfaces.erase(it);
}

CInterface* CTL::OpenInterface(const std::string& requestedId) {
    std::lock_guard lock(m_mutex);
    ListOnce();
    // An interface already open under this name is returned as the same object, without a second
    // connection.
    for (CInterface* open : m_openInterfaces)
        if (open->GetInterfaceInfo()->GetName() == requestedId) return open;
    auto entry = std::find_if(m_interfaces.begin(), m_interfaces.end(),
                              [&](const auto& record) { return record->Matches(requestedId); });
    if (entry == m_interfaces.end())
        throw general_error(FormatText("Invalid interface name %s", requestedId.c_str()));
    pelorn::PelornInterface* connected = nullptr;
    m_system->ConnectInterface((*entry)->GetName().c_str(), &connected);
    // The pointer decides success, not the call's result, and at this point nothing has been
    // recorded that would need undoing.
    if (!connected) throw general_error(FormatText("Unable to open interface %s", requestedId.c_str()));
    // The open interface gets its own copy, separate from the list's record.
    auto record = std::make_shared<CInterfaceInfo>(**entry);
    auto* iface = new CInterface(record, this, connected);
    m_openInterfaces.push_back(iface);
    return iface;
}

// Matches by ID and prefers the record of an open interface to the list's. It starts no scan, so
// before the first listing an ID is known only if its interface is open.
void CTL::QueryInterfaceInfo(const std::string& requestedId, INTERFACE_INFO_CMD command, INFO_DATATYPE* type,
                             void* buffer, size_t* size) {
    std::lock_guard lock(m_mutex);
    for (CInterface* open : m_openInterfaces)
        if (open->GetInterfaceInfo()->GetID() == requestedId)
            return open->GetInterfaceInfo()->GetInfo(command, type, buffer, size);
    for (auto& record : m_interfaces)
        if (record->GetID() == requestedId) return record->GetInfo(command, type, buffer, size);
    throw unspecified_error("Invalid Interface name");
}

// The selector's callback runs inside these, under the same lock.
void CTL::Read(uint64_t address, void* buffer, size_t* size) {
    std::lock_guard lock(m_mutex);
    // `*size` is in bytes and is never changed: the map transfers all of it or throws.
    m_registers.Read(address, static_cast<uint32_t*>(buffer), *size);
}

void CTL::Write(uint64_t address, const void* buffer, size_t* size) {
    std::lock_guard lock(m_mutex);
    m_registers.Write(address, static_cast<const uint32_t*>(buffer), *size);
}

void CTL::ReadStacked(uint64_t address, uint32_t* value) {
    std::lock_guard lock(m_mutex);
    *value = m_registers.ReadU32(address);
}

void CTL::WriteStacked(uint64_t address, uint32_t value) {
    std::lock_guard lock(m_mutex);
    m_registers.WriteU32(address, value);
}

// Both numbers are hexadecimal without a prefix, and the length includes the zero padding. The
// result takes at most 34 characters (17 of fixed text, two numbers of up to 8 digits and a
// semicolon). No lock is needed, as the size is fixed once the register map is built.
std::string CTL::PortUrl() const {
    char url[64];
    std::snprintf(url, sizeof url, "Local:TLRegs.xml;%x;%x", static_cast<unsigned>(kDescriptionAddress),
                  m_descriptionSize);
    return url;
}

void CTL::GetPortURL(char* buffer, size_t* size) {
    const std::string url = PortUrl();
    CopyPortUrl<unspecified_error>(buffer, size, url, url.size() + 2, true, "Invalid Buffer Size");
}

void CTL::GetPortInfo(PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
    if (!AnswerPortInfo(command, type, buffer, size, {"TL0", "TLSystem", GetVersionText(), "TLPort"}))
        throw implementation_error(FormatText("Invalid port info command %d", static_cast<int>(command)));
}

void CTL::GetPortURLInfo(uint32_t index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                         size_t* size) {
    AnswerPortURLInfo<unspecified_error>(*this, index, command, type, buffer, size, {1, 0, 1, 0, 2});
}

}  // namespace GenICam::Client
