// GetSystem, the system object and what every interface shares.
#include "objects.h"
#include "u3v_objects.h"
#include "usb2_objects.h"

#include "GenTL/GenTL.h"

#include <cstring>
#include <new>

namespace pelorn {

// The order matters: MakeInterface picks the class by position in this table, and the scan index
// counts the same positions.
const InterfaceKind kInterfaceKinds[3] = {
    {"Interface_GigEVision", "GigE", "GEV"},
    {"Interface_U3Vision", "U3V", "U3V"},
    {"Interface_USB", "USB", "Custom"},
};

// On entry size is the buffer's capacity, on return the bytes needed with the terminator: "GigE"
// takes 5. A null buffer is a size query and succeeds; a short one gets the needed size with an
// error and no partial text.
int32_t CopyText(const std::string& text, void* buffer, size_t* size) {
    if (!size) return GC_ERR_INVALID_PARAMETER;
    if (!buffer || *size < text.size() + 1) {
        *size = text.size() + 1;
        return buffer ? GC_ERR_BUFFER_TOO_SMALL : GC_ERR_SUCCESS;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *size = text.size() + 1;
    return GC_ERR_SUCCESS;
}

// Unlike CopyText there is no size query: a null buffer is refused, and a short one leaves size
// unchanged. A wider buffer is accepted and size drops to the width written.
int32_t CopyValue(const void* value, size_t width, void* buffer, size_t* size) {
    if (!size || !buffer) return GC_ERR_INVALID_PARAMETER;
    if (*size < width) return GC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, value, width);
    *size = width;
    return GC_ERR_SUCCESS;
}

int32_t AnswerFactItem(const DeviceFacts& facts, int32_t item, void* buffer, size_t* size) {
    const struct {
        DeviceInfoItem item;
        // References, so building the table copies no strings; they hold only while facts lives,
        // which covers this call.
        const std::string& text;
    } texts[] = {
        {kItemVersion, facts.version},       {kItemVendor, facts.vendor},
        {kItemModel, facts.model},           {kItemSerialNumber, facts.serialNumber},
        {kItemTLType, facts.tlType},         {kItemCustom1003, facts.custom1003},
        {kItemCustom1004, facts.custom1004}, {kItemUserDefinedName, facts.userDefinedName},
    };
    for (const auto& t : texts)
        if (t.item == item) return CopyText(t.text, buffer, size);
    if (item == kItemAccessStatus) return CopyValue(&facts.accessStatus, sizeof facts.accessStatus, buffer, size);
    // Tells an unknown item apart from the codes CopyText and CopyValue return; the device classes
    // turn it into GC_ERR_NOT_AVAILABLE.
    return -1;
}

// An interface without a transport of its own lists no devices.
int32_t InterfaceBase::ScanDevices(uint32_t* count, uint32_t) {
    if (count) *count = 0;
    return GC_ERR_SUCCESS;
}
// These three answer as an empty list would: no index is valid and no ID is known.
// ScanningInterface overrides them with lookups in its last scan.
int32_t InterfaceBase::GetScannedDeviceID(uint32_t, char*, size_t*) { return GC_ERR_INVALID_INDEX; }
int32_t InterfaceBase::QueryDevice(const char*, PelornDevice**) { return GC_ERR_INVALID_PARAMETER; }
int32_t InterfaceBase::ConnectDevice(const char*, PelornDevice**) { return GC_ERR_INVALID_PARAMETER; }

int32_t InterfaceBase::ReadInterfaceRegisters(uint64_t address, void* buffer, size_t* size) {
    if (!size) return GC_ERR_INVALID_PARAMETER;
    // The addresses named here are answered before the register space sees them. A null buffer is
    // let through to the text cases, where CopyText takes it as a size query.
    switch (address) {
    case kInterfacePrefix: return CopyText(m_kind.prefix, buffer, size);
    case kInterfaceTLType: return CopyText(m_kind.tlType, buffer, size);
    case kInterfaceDescriptionUrl: return CopyText(m_registers.DescriptionUrl(), buffer, size);
    case kInterfaceDroppedAnswers: {
        // The size must be exactly four bytes, where the texts accept a larger buffer.
        if (!buffer || *size != sizeof(uint32_t)) return GC_ERR_INVALID_PARAMETER;
        const uint32_t dropped = m_droppedAnswers;
        std::memcpy(buffer, &dropped, sizeof dropped);
        return GC_ERR_SUCCESS;
    }
    // The size goes on by value, so a register read leaves the caller's size as it was.
    default: return m_registers.Read(address, buffer, *size);
    }
}

int32_t InterfaceBase::WriteInterfaceRegisters(uint64_t address, const void* buffer, size_t* size) {
    if (!size) return GC_ERR_INVALID_PARAMETER;
    return m_registers.Write(address, buffer, *size);
}

int32_t InterfaceBase::CloseInterface() {
    // Requires an object made with new, as MakeInterface does; the caller's pointer is dead
    // afterwards.
    delete this;
    return GC_ERR_SUCCESS;
}

namespace {

// A null id, an unlisted name and a failed allocation of the object all yield null, which
// ConnectInterface reports as GC_ERR_INVALID_ID.
InterfaceBase* MakeInterface(const char* id) {
    if (!id) return nullptr;
    if (!std::strcmp(id, kInterfaceKinds[0].name)) return new (std::nothrow) GigEInterface();
    if (!std::strcmp(id, kInterfaceKinds[1].name)) return new (std::nothrow) U3vInterface();
    if (!std::strcmp(id, kInterfaceKinds[2].name)) return new (std::nothrow) Usb2Interface();
    return nullptr;
}

// Holds no state: the interface list is the fixed table, and interfaces handed out are not
// tracked, so closing the system does not close them.
class System final : public PelornSystem {
public:
    int32_t ScanInterfaces(uint32_t* count, uint32_t) override {
        if (count) *count = uint32_t(std::size(kInterfaceKinds));
        return GC_ERR_SUCCESS;
    }
    int32_t GetScannedInterfaceID(uint32_t index, char* buffer, size_t* size) override {
        if (index >= std::size(kInterfaceKinds)) return GC_ERR_INVALID_INDEX;
        return CopyText(kInterfaceKinds[index].name, buffer, size);
    }
    int32_t LookupInterface(const char* id, PelornInterface** iface) override { return ConnectInterface(id, iface); }
    int32_t ConnectInterface(const char* id, PelornInterface** iface) override {
        if (!iface) return GC_ERR_INVALID_PARAMETER;
        InterfaceBase* made = nullptr;
        // The nothrow new covers only the object's own memory; an exception from a constructor
        // still gets here and must not cross into the caller.
        try {
            made = MakeInterface(id);
        } catch (...) {
            return GC_ERR_ERROR;
        }
        if (!made) return GC_ERR_INVALID_ID;
        *iface = made;
        return GC_ERR_SUCCESS;
    }
    int32_t CloseSystem() override {
        delete this;
        return GC_ERR_SUCCESS;
    }
};

}  // namespace
}  // namespace pelorn

// C linkage keeps the exported name unmangled, so it can be looked up as plain "GetSystem". Each
// call makes a separate system, which the caller ends with CloseSystem.
extern "C" __attribute__((visibility("default"))) int32_t GetSystem(pelorn::PelornSystem** system) {
    if (!system) return GC_ERR_INVALID_PARAMETER;
    *system = new (std::nothrow) pelorn::System();
    return *system ? GC_ERR_SUCCESS : GC_ERR_OUT_OF_MEMORY;
}
