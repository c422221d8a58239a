// The USB3 Vision interface of the library and its cameras, over Kavrel.
#pragma once

#include "device_ids.h"
#include "objects.h"
#include "u3v_connection.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pelorn {

// A camera as Kavrel's discovery listed it; Kavrel opens it by its GUID.
struct U3vDeviceEntry {
    std::string id;
    U3vDeviceRecord record{};
    DeviceFacts Facts() const;
};

inline std::string GuidOf(const U3vDeviceRecord& record) { return Field(record.guid, sizeof record.guid); }

class U3vDevice final : public OpenedDevice<U3vDeviceEntry, U3vConnection> {
public:
    // Opens the camera, reads its description and starts its events; a GenTL code.
    static int32_t Open(U3vDeviceEntry entry, PelornDevice** device);

    int32_t GetNumStreams(uint32_t* count) override;

private:
    U3vDevice(U3vDeviceEntry entry, std::shared_ptr<U3vConnection> connection, std::string file,
              std::string description, OptionValues options);
    int32_t OpenFirstStream(PelornStream** stream) override;
    void Closing() override;
    // Kavrel waits for each acknowledge as long as the camera says it may take.
    int32_t ApplyCommandParameters(uint32_t, uint32_t) override { return GC_ERR_SUCCESS; }
    bool Connected() override { return m_connection->Probe(); }
    // USB3 Vision leaders carry their timestamps in nanoseconds.
    int32_t TimestampFrequency(uint64_t* frequency) override {
        *frequency = 1000000000;
        return GC_ERR_SUCCESS;
    }

    void* m_eventInterface = nullptr;  // Kavrel's; none when the camera sends no events
};

class U3vInterface final : public ScanningInterface<U3vDeviceEntry> {
public:
    U3vInterface();
    int32_t ScanDevices(uint32_t* count, uint32_t timeoutMs) override;

private:
    int32_t Connect(U3vDeviceEntry entry, PelornDevice** device) override { return U3vDevice::Open(std::move(entry), device); }
};

}  // namespace pelorn
