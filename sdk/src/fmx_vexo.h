// CFMXVexo: the system object. Opens the producer's system and interfaces,
// enumerates cameras across them, opens and closes cameras and owns the
// camera table.
#pragma once

#include "gentl/gentl_api.h"
#include "vexo_device.h"
#include "vexo_error.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace framix {

class CFMXVexo {
public:
    static constexpr int kMaxInterfaces = 3;

    explicit CFMXVexo(const gentl::GenTLApi* gentl) : m_gentl(gentl) {}
    ~CFMXVexo();
    CFMXVexo(const CFMXVexo&) = delete;
    CFMXVexo& operator=(const CFMXVexo&) = delete;

    int InitSystem();
    int FreeSystem();
    bool IsInitialised() const;
    int UpdateDevice();
    int GetAvailableCameraNum(int* count);
    int GetEnumDeviceID(int index, char* id, int* size);
    int GetEnumDeviceInfo(int index, int infoId, char* text, unsigned* size);
    int OpenDevice(int index, int* handle, bool log);
    int CloseDevice(int handle);

    std::shared_ptr<CVexoDevice> Camera(int handle) const;
    std::string GetLastErrorText() const;

private:
    int OpenInterfaces();
    void AwaitPendingCloses();
    int RefreshIfNeverUpdated();
    int Recount(int* total);
    struct Slot {
        IF_HANDLE handle;
        uint32_t localIndex;
    };
    Slot MapIndex(int index) const;
    int DeviceIdOf(int index, std::string* id);
    int OpenCamera(int index, int* handle, bool log);
    std::string ReadDeviceXml(PORT_HANDLE port);
    std::unique_ptr<GenApi::CNodeMapRef> CreateDeviceNodeMap(PORT_HANDLE port, CPort& cport);
    std::unique_ptr<GenApi::CNodeMapRef> CreateDeviceOptionNodeMap(CPort& cport);
    void WriteOpenLog(int index, int handle);
    void WriteXmlDump(int index, const std::string& description);
    int SetLastError(const CVexoException& e);
    // The failure of a refused IFOpenDevice; keeps the producer's reason for the open log.
    CVexoException RefusedOpen(int code, const char* source, unsigned line);

    const gentl::GenTLApi* m_gentl;
    mutable std::recursive_mutex m_mutex;  // calls from several threads keep the object whole
    TL_HANDLE m_tl = nullptr;
    IF_HANDLE m_interfaces[kMaxInterfaces] = {};
    int m_interfaceCount = 0;
    bool m_initialised = false;
    int m_deviceCounts[kMaxInterfaces] = {};
    bool m_listsUpdated = false;
    std::map<int, std::shared_ptr<CVexoDevice>> m_cameras;
    std::vector<std::shared_ptr<CVexoDevice>> m_closing;  // closed by their own callbacks, still ending
    std::string m_lastDescription;
    TransportTypeCode m_currentTransport = kTransportUsb2;
    std::string m_lastErrorText;
    std::string m_openFailureReason;  // the producer's last error of a refused IFOpenDevice
};

}  // namespace framix
