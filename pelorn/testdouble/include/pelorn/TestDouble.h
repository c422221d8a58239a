// A scriptable stand-in for the Pelorn40 system library, for the producer's
// tests. Built as its own shared library that exports GetSystem; a test links
// it (to script it) and points the producer at the same file, so both share
// one scenario. Device events are delivered on the double's own thread.
#pragma once

#include "pelorn/Pelorn40.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#define PELORN_TESTDOUBLE_API __attribute__((visibility("default")))

namespace pelorn::testdouble {

struct StreamScript {
    int32_t openResult = 0;
    int32_t startResult = 0;
    int32_t stopResult = 0;
    uint32_t frameReady = 1;             // answer of stream info 3
    std::deque<int32_t> grabResults;     // taken one per GrabFrame; then grabDefault
    int32_t grabDefault = kGrabFrame;
    uint32_t framePeriodMs = 1;          // pause before each grab answers
    bool holdGrabs = false;              // a grab answers only once this is cleared or the stream stops
    // Buffers lent before the start are filled in place: a GrabLent fills the
    // oldest as it begins (it leaves the pool then) and answers with it.
    bool fillsInPlace = false;
    uint64_t frameSize = 64;             // bytes a frame writes (at most the buffer size)
    std::map<uint32_t, uint64_t> infos;  // stream infos other than 3
    int32_t infoResult = 0;
    std::string startReason;             // given by GetLastFailureReason after a refused start
};

struct DeviceScript {
    std::string id;
    std::map<int32_t, std::string> texts;  // info items by number
    uint32_t accessStatus = 1;
    int32_t connectResult = 0;
    bool connectGivesObject = true;
    bool queryGivesObject = true;
    std::string url = "Local:Camera.xml;10000;2000";
    int32_t urlResult = 0;
    int32_t registerResult = 0;   // result of every register read and write
    uint32_t readDelayMs = 0;     // a register read takes this long
    uint32_t numStreams = 0;      // 0: GetNumStreams leaves the count untouched
    StreamScript stream;
    std::string connectReason;    // given by GetLastFailureReason after a refused connection
};

struct InterfaceScript {
    std::string name;
    std::string prefix;
    std::string tlType;
    std::string url = "Local:Interface.xml;10000;100";
    int32_t registerResult = 0;
    bool lookupGivesObject = true;
    bool connectGivesObject = true;
    std::vector<DeviceScript> devices;
};

struct Scenario {
    std::vector<InterfaceScript> interfaces;
};

// Replaces the scenario and clears the record and the register memories.
PELORN_TESTDOUBLE_API void Reset(Scenario scenario = {});
// Changes the scenario under the double's lock.
PELORN_TESTDOUBLE_API void Edit(const std::function<void(Scenario&)>& change);
// Every call made on the double, oldest first, e.g. "ConnectDevice(DEV1)".
PELORN_TESTDOUBLE_API std::vector<std::string> Calls();
PELORN_TESTDOUBLE_API bool WasCalled(const std::string& call);
// Waits until that call was made `count` times in all; false if that takes
// longer than a minute (a test that would hang fails instead).
PELORN_TESTDOUBLE_API bool WaitForCalls(const std::string& call, size_t count);
// Buffer sizes passed to GrabFrame with memory.
PELORN_TESTDOUBLE_API std::vector<uint64_t> GrabSizes();
// Objects handed out and not closed yet.
PELORN_TESTDOUBLE_API int LiveObjects();
// Queues a device event for every connected device with that ID; delivered on
// the double's callback thread. WaitForEvents returns once all were delivered.
PELORN_TESTDOUBLE_API void FireDeviceEvent(const std::string& deviceId, uint32_t eventId, uint32_t low,
                                           uint32_t high);
PELORN_TESTDOUBLE_API void WaitForEvents();
// Register memory of a device (little endian bytes), shared by its objects.
PELORN_TESTDOUBLE_API void PokeDevice(const std::string& deviceId, uint64_t address, uint32_t value);
PELORN_TESTDOUBLE_API uint32_t PeekDevice(const std::string& deviceId, uint64_t address);

}  // namespace pelorn::testdouble
