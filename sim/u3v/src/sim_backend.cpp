// The simulated bus behind the USB layer: a process-wide registry of simulated
// devices. A device behaves like one bound to an exclusive driver: while one
// handle (in any process on the same simulated bus) holds it, opening it again
// fails. Loading this library puts the bus behind the USB layer's seam.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim_device.h"

namespace ombrix::sim::u3v {

using namespace usbk;

namespace {
// Puts a process-wide list of simulated devices behind the USB layer. Enumerate reports the list,
// and Open finds a device by instance ID, takes a machine-wide lock for it and returns a
// SimConnection that forwards the host's calls to the SimDevice. Devices come from AddDevice or,
// if the program has not touched the list, from the environment at the first Enumerate or Open. A
// connection shares ownership of its device, so removal unplugs the device but does not destroy it
// under an open handle.
struct Registry {
    // Names the simulated bus: processes forked from the creator share it,
    // unrelated processes do not unless OMBRIX_USBK_SIM_BUS names one.
    std::string bus = std::getenv("OMBRIX_USBK_SIM_BUS") ? std::getenv("OMBRIX_USBK_SIM_BUS")
                                                         : std::to_string(::getpid());
    // Guards devices and touched. The bus name is set at construction and only read afterwards, so
    // it is used without the lock.
    std::mutex mutex;
    std::vector<std::shared_ptr<SimDevice>> devices;
    // Never goes back to false. AddDefaultsLocked sets it too, so the default devices are added at
    // most once.
    bool touched = false;  // the program chose its devices
};

// Built at the first call, which fixes the bus name: a child forked later inherits the string with
// the parent's process ID instead of making its own.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// The caller holds the registry's mutex.
void AddDefaultsLocked(Registry& r) {
    if (r.touched) return;
    // Set before the environment is examined, so the decision is made once, even when it is to add
    // nothing.
    r.touched = true;
    const char* backend = std::getenv("OMBRIX_USBK_BACKEND");
    if (!backend || std::string(backend) != "sim") return;
    const char* countText = std::getenv("OMBRIX_USBK_SIM_DEVICES");
    // Text that is not a number gives 0 and therefore no devices, as does a negative count; the
    // loop stops at 64.
    int count = countText ? std::atoi(countText) : 1;
    for (int i = 0; i < count && i < 64; ++i) {
        Config config;
        char guid[16];
        // The first device becomes SIM000000001. The text goes into the instance ID, by which Open
        // tells the default devices apart.
        std::snprintf(guid, sizeof guid, "SIM%09d", i + 1);
        config.guid = guid;
        config.serial = std::to_string(i + 1);
        config.descriptionFile = DefaultDescriptionFile();
        // A camera's pace, 100 frames a second: at the host's full read rate a
        // program shown these devices would keep the machine to itself.
        config.frameIntervalUs = 10000;
        r.devices.push_back(std::make_shared<SimDevice>(config));
    }
}

// Holds the device across processes: an abstract socket name can be bound once
// on the machine and is freed when its holder ends, however it ends.
int TakeDeviceLock(const std::string& bus, const KLST_DEVINFO& info) {
    // Close-on-exec keeps a program started by the holder from inheriting the socket and so
    // holding the device on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The zeroed structure leaves sun_path[0] at 0, which marks the name as abstract: no file
    // appears and none has to be deleted.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Bus and instance ID together form the name, so equal devices on different buses do not
    // exclude each other.
    std::string name = "ombrix-usbk-sim:" + bus + ":" + info.InstanceID;
    // Leaves room for the leading zero byte; with the 108 bytes Linux gives sun_path, at most 106
    // characters are kept.
    name = name.substr(0, sizeof(address.sun_path) - 2);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // An abstract name is exactly as long as this length says. Passing the size of the whole
    // structure would make the trailing zeros part of the name.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        // Open turns every failure here, a name already bound among them, into ERROR_BUSY.
        return -1;
    }
    // The socket never listens; being bound is the whole lock, and whoever gets the descriptor
    // releases it by closing it.
    return fd;
}

// One open handle. It owns the lock's descriptor and a share of the device, and most calls go
// straight through to the device.
class SimConnection final : public Connection {
public:
    // Expects a lock already taken. Attach starts the device's bus thread.
    SimConnection(std::shared_ptr<SimDevice> device, int lockFd) : m_device(std::move(device)), m_lockFd(lockFd) {
        m_device->Attach();
    }
    // Detach comes first, so the bus thread has ended and pending reads are completed before the
    // name is free. The other way round, a new handle could attach to a device that is still being
    // torn down by this one.
    ~SimConnection() override {
        m_device->Detach();
        ::close(m_lockFd);
    }

    bool GetDescriptor(uint8_t type, uint8_t index, uint16_t, uint8_t* buffer, uint32_t size,
                       uint32_t* length) override {
        // The standard USB descriptor types: device, configuration and string. The language ID is
        // ignored, since there is one set of strings.
        switch (type) {
        case 1: return m_device->DeviceDescriptor(buffer, size, length);
        case 2: return m_device->ConfigurationDescriptor(buffer, size, length);
        case 3: return m_device->StringDescriptor(index, buffer, size, length);
        default: SetLastError(ERROR_INVALID_PARAMETER); return false;
        }
    }
    bool ControlTransfer(const WINUSB_SETUP_PACKET& setup, uint8_t* buffer, uint32_t size,
                         uint32_t* length) override {
        // Request type 0x80 with request 6 is the standard GET_DESCRIPTOR. The high byte of Value
        // is the type and the low byte the index, so 0x0302 asks for string 2; the answer is
        // bounded by both the buffer and setup.Length.
        if (setup.RequestType == 0x80 && setup.Request == 6)
            return GetDescriptor(static_cast<uint8_t>(setup.Value >> 8), static_cast<uint8_t>(setup.Value),
                                 setup.Index, buffer, std::min<uint32_t>(size, setup.Length), length);
        // No other control request is supported.
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    bool ClaimInterface(uint8_t number) override { return m_device->Claim(number); }
    bool ReleaseInterface(uint8_t number) override { return m_device->Release(number); }
    bool ResetPipe(uint8_t pipe) override {
        m_device->ResetPipe(pipe);
        return true;
    }
    bool FlushPipe(uint8_t pipe) override {
        m_device->FlushPipe(pipe);
        return true;
    }
    // The device handles the whole command within this call, so the timeout plays no part and
    // success means the full length. The acknowledge arrives through a read on the control-in
    // pipe.
    bool Write(uint8_t pipe, const uint8_t* buffer, uint32_t length, uint32_t* transferred, uint32_t) override {
        if (!m_device->Command(pipe, buffer, length)) return false;
        *transferred = length;
        return true;
    }
    // Only queues the read. The buffer and the item must stay valid until the item completes,
    // which may happen on the device's bus thread or within this call.
    bool SubmitRead(uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t timeoutMs, KOVL_ITEM* item) override {
        return m_device->SubmitRead(pipe, buffer, length, timeoutMs, item);
    }
    void CancelRead(KOVL_ITEM* item) override { m_device->CancelRead(item); }
    bool ResetDevice() override {
        m_device->Reset();
        return true;
    }

private:
    std::shared_ptr<SimDevice> m_device;
    int m_lockFd;
};

class SimBackend final : public BackendImpl {
public:
    // Appends to the caller's list without clearing it.
    bool Enumerate(std::vector<KLST_DEVINFO>& devices) override {
        Registry& r = TheRegistry();
        std::lock_guard lock(r.mutex);
        AddDefaultsLocked(r);
        for (auto& device : r.devices) devices.push_back(device->Info());
        return true;
    }
    // The registry is locked for the search only. The shared pointer keeps the device alive if it
    // is removed before the connection is made.
    std::unique_ptr<Connection> Open(const KLST_DEVINFO& info) override {
        std::shared_ptr<SimDevice> device;
        {
            Registry& r = TheRegistry();
            std::lock_guard lock(r.mutex);
            AddDefaultsLocked(r);
            // The search runs to the end, so among devices with the same instance ID the one added
            // last is opened.
            for (auto& candidate : r.devices)
                if (std::strncmp(candidate->Info().InstanceID, info.InstanceID, sizeof info.InstanceID) == 0)
                    device = candidate;
        }
        if (!device) {
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return nullptr;
        }
        // Taken only after the device is known to exist, so an absent device is reported as not
        // connected and not as busy.
        int fd = TakeDeviceLock(TheRegistry().bus, info);
        if (fd < 0) {
            SetLastError(ERROR_BUSY);
            return nullptr;
        }
        return std::make_unique<SimConnection>(device, fd);
    }
    std::string BusName() override { return TheRegistry().bus; }
};

// A function-local static, because the registration at the end of the file runs during static
// initialisation and needs the object built by then.
SimBackend& TheBackend() {
    static SimBackend backend;
    return backend;
}
}  // namespace

// Marks the registry as touched, so a program that adds its devices before the first listing gets
// no default ones beside them.
std::shared_ptr<Device> AddDevice(const Config& config) {
    Registry& r = TheRegistry();
    auto device = std::make_shared<SimDevice>(config);
    std::lock_guard lock(r.mutex);
    r.touched = true;
    r.devices.push_back(device);
    return device;
}

// A pointer that is not in the list removes nothing, but still rules out the default devices.
void RemoveDevice(const std::shared_ptr<Device>& device) {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.touched = true;
    std::erase_if(r.devices, [&](const std::shared_ptr<SimDevice>& d) {
        if (d.get() != device.get()) return false;
        // Unplugged while still listed and under the registry's lock. The lock order is registry,
        // then device; device code must not call back into the registry while it holds its own
        // lock.
        d->Unplug();
        return true;
    });
}

void RemoveAllDevices() {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    r.touched = true;
    // Clearing the list alone would leave open handles working, because they share ownership of
    // their devices.
    for (auto& device : r.devices) device->Unplug();
    r.devices.clear();
}

std::vector<uint8_t> DefaultDescriptionFile() {
    // The addresses in this text have to match the reg constants and the string fields the
    // SimDevice constructor writes: Width at 0x70000, for example, and the serial number at 0x144.
    static const char kHead[] =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<RegisterDescription ModelName=\"SimCam_U3\" VendorName=\"Ombrix\" ToolTip=\"Simulated USB3 Vision camera\"\n"
        "  StandardNameSpace=\"None\" SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\"\n"
        "  MajorVersion=\"1\" MinorVersion=\"1\" SubMinorVersion=\"0\" ProductGuid=\"6F6D6272-0000-0000-0000-000000000001\"\n"
        "  VersionGuid=\"6F6D6272-0000-0000-0000-000000000003\"\n"
        "  xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
        "  <Category Name=\"Root\" NameSpace=\"Standard\">\n"
        "    <pFeature>DeviceControl</pFeature>\n"
        "    <pFeature>ImageFormatControl</pFeature>\n"
        "    <pFeature>AcquisitionControl</pFeature>\n"
        "    <pFeature>AnalogControl</pFeature>\n"
        "  </Category>\n"
        "  <Category Name=\"DeviceControl\" NameSpace=\"Standard\">\n"
        "    <pFeature>DeviceVendorName</pFeature>\n"
        "    <pFeature>DeviceModelName</pFeature>\n"
        "    <pFeature>DeviceSerialNumber</pFeature>\n"
        "    <pFeature>DeviceUserID</pFeature>\n"
        "  </Category>\n"
        "  <Category Name=\"ImageFormatControl\" NameSpace=\"Standard\">\n"
        "    <pFeature>Width</pFeature>\n"
        "    <pFeature>Height</pFeature>\n"
        "    <pFeature>PixelFormat</pFeature>\n"
        "    <pFeature>PayloadSize</pFeature>\n"
        "  </Category>\n"
        "  <Category Name=\"AcquisitionControl\" NameSpace=\"Standard\">\n"
        "    <pFeature>AcquisitionMode</pFeature>\n"
        "    <pFeature>AcquisitionStart</pFeature>\n"
        "    <pFeature>AcquisitionStop</pFeature>\n"
        "    <pFeature>ExposureTime</pFeature>\n"
        "    <pFeature>ExposureAuto</pFeature>\n"
        "  </Category>\n"
        "  <Category Name=\"AnalogControl\" NameSpace=\"Standard\">\n"
        "    <pFeature>Gain</pFeature>\n"
        "    <pFeature>GainAuto</pFeature>\n"
        "  </Category>\n"
        "  <StringReg Name=\"DeviceVendorName\" NameSpace=\"Standard\">\n"
        "    <Address>0x4</Address><Length>64</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>\n"
        "  </StringReg>\n"
        "  <StringReg Name=\"DeviceModelName\" NameSpace=\"Standard\">\n"
        "    <Address>0x44</Address><Length>64</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>\n"
        "  </StringReg>\n"
        "  <StringReg Name=\"DeviceSerialNumber\" NameSpace=\"Standard\">\n"
        "    <Address>0x144</Address><Length>64</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>\n"
        "  </StringReg>\n"
        "  <StringReg Name=\"DeviceUserID\" NameSpace=\"Standard\">\n"
        "    <Address>0x184</Address><Length>64</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>\n"
        "  </StringReg>\n"
        "  <Integer Name=\"Width\" NameSpace=\"Standard\">\n"
        "    <pIsLocked>TLParamsLocked</pIsLocked><pValue>WidthReg</pValue><Min>1</Min><Max>16384</Max><Inc>1</Inc>\n"
        "  </Integer>\n"
        "  <IntReg Name=\"WidthReg\">\n"
        "    <Address>0x70000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>\n"
        "    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>\n"
        "  </IntReg>\n"
        "  <Integer Name=\"Height\" NameSpace=\"Standard\">\n"
        "    <pIsLocked>TLParamsLocked</pIsLocked><pValue>HeightReg</pValue><Min>1</Min><Max>16384</Max><Inc>1</Inc>\n"
        "  </Integer>\n"
        "  <IntReg Name=\"HeightReg\">\n"
        "    <Address>0x70004</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>\n"
        "    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>\n"
        "  </IntReg>\n"
        "  <Enumeration Name=\"PixelFormat\" NameSpace=\"Standard\">\n"
        "    <pIsLocked>TLParamsLocked</pIsLocked>\n"
        "    <EnumEntry Name=\"Mono8\"><Value>0x01080001</Value></EnumEntry>\n"
        "    <EnumEntry Name=\"Mono16\"><Value>0x01100007</Value></EnumEntry>\n"
        "    <pValue>PixelFormatReg</pValue>\n"
        "  </Enumeration>\n"
        "  <IntReg Name=\"PixelFormatReg\">\n"
        "    <Address>0x70008</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>\n"
        "    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>\n"
        "  </IntReg>\n"
        "  <IntReg Name=\"PayloadSize\" NameSpace=\"Standard\">\n"
        "    <Address>0x7000C</Address><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort>\n"
        "    <Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>\n"
        "  </IntReg>\n"
        "  <Enumeration Name=\"AcquisitionMode\" NameSpace=\"Standard\">\n"
        "    <EnumEntry Name=\"Continuous\"><Value>0</Value></EnumEntry>\n"
        "    <EnumEntry Name=\"SingleFrame\"><Value>1</Value></EnumEntry>\n"
        "    <EnumEntry Name=\"MultiFrame\"><Value>2</Value></EnumEntry>\n"
        "    <Value>0</Value>\n"
        "  </Enumeration>\n"
        "  <Command Name=\"AcquisitionStart\" NameSpace=\"Standard\">\n"
        "    <pValue>AcquisitionStartReg</pValue><CommandValue>1</CommandValue>\n"
        "  </Command>\n"
        "  <IntReg Name=\"AcquisitionStartReg\">\n"
        "    <Address>0x70010</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort>\n"
        "    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>\n"
        "  </IntReg>\n"
        "  <Command Name=\"AcquisitionStop\" NameSpace=\"Standard\">\n"
        "    <pValue>AcquisitionStopReg</pValue><CommandValue>1</CommandValue>\n"
        "  </Command>\n"
        "  <IntReg Name=\"AcquisitionStopReg\">\n"
        "    <Address>0x70014</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort>\n"
        "    <Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>\n"
        "  </IntReg>\n"
        "  <Integer Name=\"TLParamsLocked\" NameSpace=\"Standard\">\n"
        "    <Visibility>Invisible</Visibility><Value>0</Value><Min>0</Min><Max>1</Max>\n"
        "  </Integer>\n";
    // The exposure nodes are generated from the same register set the device checks writes
    // against, so the two cannot drift apart.
    const std::string xml = kHead + sensor::DescriptionNodes(kExposureRegisters) +
                            "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n"
                            "</RegisterDescription>\n";
    // Copied without a terminating zero, so the size and hash in the manifest cover the text
    // alone.
    return std::vector<uint8_t>(xml.begin(), xml.end());
}

namespace {
// The comma expression registers the back end and yields true; its initialisation is what makes
// loading the library enough.
const bool kBehindTheSeam = (usbk::RegisterSimulatedBackend(&TheBackend()), true);
}  // namespace

}  // namespace ombrix::sim::u3v
