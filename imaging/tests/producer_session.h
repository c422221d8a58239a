// A camera opened through the real producer as a viewer opens it: system,
// interface, device, data stream, the camera's node map over its port, and
// feature accessors over that node map and the device-option registers.
#pragma once

#include "GenApi/GenApi.h"
#include "GenTL/GenTL.h"
#include "gentl/genapi_port.h"
#include "gentl/gentl_api.h"
#include "imaging/feature_access.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace imaging_test {

class ProducerSession : public ombrix::imaging::FeatureAccess {
public:
    // Loads the producer as a .cti (the table of the pipeline) and points it at
    // the system library of this build, then opens the camera of that ID (the
    // first one listed when empty). Null with the reason on failure.
    static std::unique_ptr<ProducerSession> Open(const std::string& interfaceId, const std::string& deviceId,
                                                 std::string* why);
    ~ProducerSession() override;

    const gentl::GenTLApi& Api() const { return m_library->Api(); }
    DS_HANDLE Stream() const { return m_stream; }
    PORT_HANDLE Port() const { return m_port; }
    const std::string& DeviceId() const { return m_deviceId; }
    ombrix::imaging::Transport Transport() const { return m_transport; }
    void CloseStream();

    // Features the camera's description lacks, answered here as a feature pane would.
    std::map<std::string, std::string> fallbackEnumerations{{"AcquisitionMode", "Continuous"}};
    std::map<std::string, int64_t> fallbackIntegers;

    bool GetInteger(const std::string& name, int64_t* value) override;
    bool GetBoolean(const std::string& name, int* value) override;
    bool ExecuteCommand(const std::string& name) override;
    bool GetEnumeration(const std::string& name, std::string* value) override;
    bool SetEnumeration(const std::string& name, const std::string& value) override;
    bool LockTransportParameters(bool locked) override;
    bool SetInteger(const std::string& name, int64_t value);

private:
    ProducerSession() = default;
    bool Start(const std::string& interfaceId, const std::string& deviceId, std::string* why);
    bool ReadOption(uint64_t address, uint32_t* value);

    std::unique_ptr<gentl::ProducerLibrary> m_library;
    TL_HANDLE m_system = nullptr;
    IF_HANDLE m_iface = nullptr;
    DEV_HANDLE m_device = nullptr;
    PORT_HANDLE m_port = nullptr;
    DS_HANDLE m_stream = nullptr;
    std::string m_deviceId;
    ombrix::imaging::Transport m_transport = ombrix::imaging::Transport::Other;
    std::unique_ptr<gentl::GenApiPort> m_genapiPort;
    GenApi::CNodeMapRef m_camera;
    std::recursive_mutex m_mutex;
};

}  // namespace imaging_test
