// The stream of a listed camera reached through the library's own objects,
// as the producer reaches them: GetSystem of the built libPelorn40.so, an
// interface, a camera of its scan (the first unless named) and that
// camera's first stream.
#pragma once

#include "build_paths.h"
#include "pelorn/Pelorn40.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <future>
#include <string>

namespace pelorn::test {

class LibraryStream {
public:
    LibraryStream() = default;
    LibraryStream(const LibraryStream&) = delete;
    LibraryStream& operator=(const LibraryStream&) = delete;

    // Under ASSERT_NO_FATAL_FAILURE: a failed step is the test's failure.
    void Open(uint32_t interfaceIndex, std::string deviceId = {}) {
        void* library = dlopen(PELORN40_PATH, RTLD_NOW);
        ASSERT_NE(library, nullptr) << dlerror();
        const auto getSystem = reinterpret_cast<PGetSystem>(dlsym(library, "GetSystem"));
        ASSERT_NE(getSystem, nullptr);
        ASSERT_EQ(getSystem(&m_system), 0);
        uint32_t count = 0;
        ASSERT_EQ(m_system->ScanInterfaces(&count, 100), 0);
        char id[512] = {};
        size_t size = sizeof id;
        ASSERT_EQ(m_system->GetScannedInterfaceID(interfaceIndex, id, &size), 0);
        ASSERT_EQ(m_system->ConnectInterface(id, &m_iface), 0);
        ASSERT_EQ(m_iface->ScanDevices(&count, 500), 0);
        ASSERT_GE(count, 1u);
        if (deviceId.empty()) {
            size = sizeof id;
            ASSERT_EQ(m_iface->GetScannedDeviceID(0, id, &size), 0);
            deviceId = id;
        }
        ASSERT_EQ(m_iface->ConnectDevice(deviceId.c_str(), &m_device), 0);
        ASSERT_EQ(m_device->OpenStream(0, &m_stream), 0);
    }
    ~LibraryStream() {
        if (m_stream) m_stream->CloseStream();
        if (m_device) m_device->CloseDevice();
        if (m_iface) m_iface->CloseInterface();
        if (m_system) m_system->CloseSystem();
    }
    PelornDevice& Device() { return *m_device; }
    // Closes the device before its stream, which then finds it closed.
    int32_t CloseDevice() {
        const int32_t result = m_device->CloseDevice();
        m_device = nullptr;
        return result;
    }
    PelornStream& Stream() { return *m_stream; }

private:
    PelornSystem* m_system = nullptr;
    PelornInterface* m_iface = nullptr;
    PelornDevice* m_device = nullptr;
    PelornStream* m_stream = nullptr;
};

// A started stream of a camera that sends nothing: a grab's time-out is
// kept, a grab without end waits until the stop, and the stop ends it at
// once (the bounds are generous: they catch a grab that never ends, not a
// slow machine).
inline void ExpectGrabsWaitUntilTheirTimeOrAStop(PelornStream& stream) {
    using namespace std::chrono;
    ASSERT_EQ(stream.StartStream(0, 0xFFFFFFFF), 0);
    const auto start = steady_clock::now();
    EXPECT_EQ(stream.GrabFrame(nullptr, 0, 300), kGrabTimeout);
    EXPECT_GE(steady_clock::now() - start, milliseconds(150)) << "the grab did not wait";

    auto forever = std::async(std::launch::async, [&] { return stream.GrabFrame(nullptr, 0, kGrabWaitForever); });
    EXPECT_EQ(forever.wait_for(seconds(1)), std::future_status::timeout) << "a grab without end returned";
    const auto stop = steady_clock::now();
    EXPECT_EQ(stream.StopStream(0), 0);
    ASSERT_EQ(forever.wait_for(seconds(10)), std::future_status::ready) << "the stop left the grab waiting";
    EXPECT_EQ(forever.get(), kGrabStopped);
    EXPECT_LT(steady_clock::now() - stop, seconds(5));
}

}  // namespace pelorn::test
