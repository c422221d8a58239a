// Sample cameras on pseudo-terminals, listed through OMBRIX_CLPROTOCOL_PORTS,
// and a driver folder holding our protocol driver and a foreign one. Each
// test starts with an initialised system and frees it at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Framix40CL.h"
#include "simcl/PtyCamera.h"
#include "simcl/SimCLCamera.h"
#include "simcl/sample_camera.h"

namespace fmxcl_test {

// Our driver's short template.
constexpr char kOurShortTemplate[] = "Ombrix#BasicCL";

struct LastError {
    int code = 0;
    std::string text;
};

class SdkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Adds a sample camera on a pseudo-terminal of its own and lists its port.
    simcl::SimCLCamera& AddCamera(const std::string& description = simcl::SampleDescription());
    const std::string& PortOf(size_t camera) const { return m_cameras[camera]->pty->SlavePath(); }
    simcl::SimCLCamera& Camera(size_t camera) { return m_cameras[camera]->camera; }

    // Connects the camera by port ID and our short template; fails the test otherwise.
    int Connect(size_t camera);
    // The index of the camera's port in the port list.
    int PortIndexOf(size_t camera);
    // The full template our driver lists, as the port library gives it.
    static std::string OurTemplate();

    // The stored error by the usual length query and read.
    static LastError TakeLastError();

private:
    struct SimCamera {
        simcl::SimCLCamera camera;
        std::unique_ptr<simcl::PtyCamera> pty;
    };
    std::vector<std::unique_ptr<SimCamera>> m_cameras;
    static std::string s_driverFolder;
};

// A text getter called with a buffer of exactly the given size.
struct TextResult {
    int result;
    unsigned int length;
    std::string text;
};
template <typename Getter>
TextResult GetText(Getter&& getter, unsigned int size = 256) {
    std::vector<char> buffer(size + 1, 'x');
    unsigned int length = size;
    const int result = getter(buffer.data(), &length);
    return {result, length, std::string(buffer.data(), strnlen(buffer.data(), size))};
}

}  // namespace fmxcl_test
