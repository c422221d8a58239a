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
};

inline std::string GuidOf(const U3vDeviceRecord& record) { return Field(record.guid, sizeof record.guid); }

// Answers the info items shared by queried and opened cameras; -1 when the
// item is not one of them.
int32_t AnswerU3vInfoItem(const U3vDeviceEntry& entry, int32_t item, void* buffer, size_t* size);

using U3vQueriedDevice = QueriedDevice<U3vDeviceEntry, &AnswerU3vInfoItem>;

class U3vInterface final : public ScanningInterface<U3vDeviceEntry, &AnswerU3vInfoItem> {
public:
    U3vInterface();
    int32_t ScanDevices(uint32_t* count, uint32_t timeoutMs) override;
    int32_t ConnectDevice(const char* id, PelornDevice** device) override;
};

class U3vDevice final : public OpenedDevice<U3vDeviceEntry, U3vConnection, &AnswerU3vInfoItem> {
public:
    // Opens the camera, reads its description and starts its events; a GenTL code.
    static int32_t Open(U3vDeviceEntry entry, PelornDevice** device);

    int32_t GetNumStreams(uint32_t* count) override;
    int32_t OpenStream(uint32_t index, PelornStream** stream) override;
    int32_t CloseDevice() override;

private:
    U3vDevice(U3vDeviceEntry entry, std::shared_ptr<U3vConnection> connection, std::string file,
              std::string description, OptionValues options);
    ~U3vDevice();
    int32_t ApplyCommandParameters(uint32_t timeoutMs, uint32_t retries) override;
    int32_t ApplyPacketResend(bool on) override;
    int32_t FindMaxPacketSize(uint32_t* size) override;
    bool Connected() override;
    bool Streaming() override;

    void* m_eventInterface = nullptr;  // Kavrel's; none when the camera sends no events
};

}  // namespace pelorn
