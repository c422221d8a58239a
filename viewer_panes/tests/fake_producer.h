// A scripted GenTL producer: interfaces and cameras with port memory, answers
// and failures chosen by the test. One at a time per process.
#pragma once

#include "gentl/gentl_api.h"
#include "viewer_panes/pane_host.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ombrix::panes::test {

// What a GenTL port holds: a description URL, a port name and memory.
struct FakePort {
    std::string url;
    std::string portName = "Device";
    std::map<uint64_t, uint8_t> memory;
    int32_t readFailure = 0;  // non-zero: reads below readFailureBelow fail with this code
    uint64_t readFailureBelow = UINT64_MAX;
    int32_t writeFailure = 0;
    std::function<void(uint64_t address, const std::vector<uint8_t>& bytes)> onWrite;

    void Store(uint64_t address, const std::string& bytes);
    void Store32(uint64_t address, uint32_t value);  // little-endian
    uint32_t Load32(uint64_t address) const;
    // The description at `address` with a "Local:" URL naming it.
    void ServeDescription(const std::string& xml, uint64_t address = 0x100000);
};

struct FakeDevice : FakePort {
    std::string id;
    int32_t accessStatus = DEVICE_ACCESS_STATUS_READWRITE;
    bool open = false;
    bool listed = true;  // unplugged: gone from the list, its open handle still valid
};

struct FakeInterface : FakePort {
    std::string id;
    std::deque<FakeDevice> devices;
    bool changed = true;  // what the next IFUpdateDeviceList reports
    int32_t updateFailure = 0;
    uint32_t droppedAnswers = 0;  // the producer's interface info of discovery answers dropped
};

class FakeProducer {
public:
    FakeProducer();
    ~FakeProducer();

    static const gentl::GenTLApi& Api();
    FakeInterface& AddInterface(const std::string& id);
    FakeDevice& AddDevice(FakeInterface& iface, const std::string& id);
    void RemoveDevice(FakeInterface& iface, const std::string& id);
    void SetLastError(int32_t code, const std::string& text);

    std::deque<FakeInterface> interfaces;
    std::vector<std::string> calls;  // "DevClose <id>", "IFClose <id>", ...
    int32_t lastCode = 0;
    std::string lastText;
    bool noLastError = false;
};

// The viewer around the panes, as tests see it.
// Against the scripted producer unless given another one.
class RecordingHost : public PaneHost {
public:
    const gentl::GenTLApi& Api() const override { return api ? *api : FakeProducer::Api(); }
    TL_HANDLE SystemHandle() const override { return system ? system : reinterpret_cast<TL_HANDLE>(0x5157); }
    std::string CurrentDeviceId() const override { return current; }
    void SetCurrentDeviceId(const std::string& id) override { current = id; }
    int32_t ReportGenTLError(const std::string& prefix, const std::string& text) override;
    void ShowErrorMessage(const std::string& text) override {
        errors.push_back(text);
        if (show) show(text);
    }
    void DeviceOpened() override { Event("open " + current, onOpen); }
    void DeviceCloseRequested() override { Event("close " + current, onClose); }
    void DeviceSelected() override { Event("select " + current, onSelect); }
    void CloseCurrentDeviceWindow() override { events.push_back("window close"); }
    bool ActivateDeviceWindow(const std::string& id) override {
        events.push_back("activate " + id);
        return true;
    }

    const gentl::GenTLApi* api = nullptr;
    TL_HANDLE system = nullptr;
    std::function<void()> onOpen, onClose, onSelect;
    std::function<void(const std::string&)> show;  // where the error lines go besides `errors`
    std::string current;
    std::vector<std::string> events;
    std::vector<std::string> errors;  // the lines ReportGenTLError showed

private:
    void Event(const std::string& what, const std::function<void()>& then) {
        events.push_back(what);
        if (then) then();
    }
};

class ScriptedPrompts : public UserPrompts {
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    bool AskForceIpAddresses(const std::string& caption, ForceIpAddresses* addresses) override;
    std::optional<std::string> AskOpenFile(const FileChoice&) override { return openFile; }
    void BeginWait() override { ++waits; }
    void EndWait() override { --waits; }

    std::vector<std::string> messages;
    std::string forceIpCaption;
    ForceIpAddresses shownAddresses;
    std::optional<ForceIpAddresses> forceIpAnswer;  // nullopt: Cancel
    std::optional<std::string> openFile;
    int waits = 0;
};

}  // namespace ombrix::panes::test
