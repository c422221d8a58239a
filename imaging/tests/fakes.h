// Stand-ins for the pipeline's neighbours: a scripted GenTL producer behind
// the function table, the feature accessors, and a sink that records states.
#pragma once

#include "gentl/gentl_api.h"
#include "imaging/feature_access.h"
#include "imaging/grab_state.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace imaging_test {

// One data stream. While started it fills the oldest queued buffer whenever
// the consumer waits and frames remain; every byte of frame n (from 1) is
// uint8(n * 7 + offset).
class FakeProducer {
public:
    FakeProducer();
    ~FakeProducer();
    static const gentl::GenTLApi& Api();
    DS_HANDLE Stream() { return reinterpret_cast<DS_HANDLE>(this); }

    // Script, set before a grab.
    uint64_t framesAvailable = UINT64_MAX;  // frames the camera sends, then waits time out
    int failAnnounceAt = -1;                // DSAnnounceBuffer of this index fails
    int64_t portLostAfter = -1;             // after this many frames the wait fails with -1001
    uint64_t underruns = 0;                 // STREAM_INFO_NUM_UNDERRUN
    bool failStatistics = false;

    // What happened.
    std::vector<std::string> Calls() const;
    size_t Announced() const;    // buffers announced and not revoked
    size_t MaxAnnounced() const;
    uint64_t Delivered() const;
    uint64_t StartCount() const;  // the frame count DSStartAcquisition was given
    bool Started() const;

    // The GenTL functions.
    GC_ERROR Announce(void* memory, size_t size, BUFFER_HANDLE* handle);
    GC_ERROR Queue(BUFFER_HANDLE handle);
    GC_ERROR Revoke(BUFFER_HANDLE handle);
    GC_ERROR Flush(ACQ_QUEUE_TYPE type);
    GC_ERROR Start(uint64_t count);
    GC_ERROR Stop();
    GC_ERROR Register(EVENT_HANDLE* event);
    GC_ERROR Unregister();
    GC_ERROR Wait(void* data, size_t* size, uint64_t timeoutMs);
    GC_ERROR BufferBase(BUFFER_HANDLE handle, void* out, size_t* size);
    GC_ERROR Info(STREAM_INFO_CMD command, void* out, size_t* size);
    GC_ERROR LastError(GC_ERROR* code, char* text, size_t* size);

private:
    GC_ERROR Fail(GC_ERROR code, const char* text);
    void Log(std::string call) { m_calls.push_back(std::move(call)); }
    struct Buffer {
        uint8_t* memory;
        size_t size;
        bool announced;
    };
    mutable std::mutex m_mutex;
    std::vector<Buffer> m_buffers;
    std::deque<size_t> m_input, m_output;
    std::vector<std::string> m_calls;
    bool m_started = false, m_registered = false;
    uint64_t m_startCount = 0, m_delivered = 0, m_limit = 0;
    size_t m_maxAnnounced = 0;
    GC_ERROR m_lastCode = 0;
    std::string m_lastText;
};

class FakeFeatures : public ombrix::imaging::FeatureAccess {
public:
    std::map<std::string, int64_t> integers{{"Width", 8}, {"Height", 4}};
    std::map<std::string, std::string> enumerations{{"AcquisitionMode", "Continuous"}, {"PixelFormat", "Mono8"}, {"TriggerMode", "Off"}};
    std::map<std::string, int> booleans{{"DeviceConnectionStatus", 1}};
    std::set<std::string> failing;

    bool GetInteger(const std::string& name, int64_t* value) override;
    bool GetBoolean(const std::string& name, int* value) override;
    bool ExecuteCommand(const std::string& name) override;
    bool GetEnumeration(const std::string& name, std::string* value) override;
    bool SetEnumeration(const std::string& name, const std::string& value) override;
    bool LockTransportParameters(bool locked) override;

    // Every command executed, enumeration set ("TriggerMode=On") and lock written ("TLParamsLocked=1"), in order.
    std::vector<std::string> Log() const;
    void SetBoolean(const std::string& name, int value);

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
};

class RecordingSink : public ombrix::imaging::GrabStateSink {
public:
    void Post(ombrix::imaging::GrabStateMessage message) override;
    std::vector<ombrix::imaging::GrabStateMessage> Messages() const;
    std::vector<int> States() const;
    // Waits until a message of that state has arrived (count of them at least n).
    bool WaitFor(ombrix::imaging::GrabState state, std::chrono::milliseconds limit, size_t n = 1) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<ombrix::imaging::GrabStateMessage> m_messages;
};

}  // namespace imaging_test
