// A simulated USB 2.0 camera on the driver's simulated bus, reached through
// libFramix40.so alone (in an empty private network, so that the GigE Vision
// discovery of the SDK's initialisation stays off the machine's interfaces).
#include "camera_fixture.h"
#include "sim_usb2/bus.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace framix::test {
namespace {

// A grab gives up after its time-out (1 s by default); a 4 MB frame may take
// longer on a loaded machine under a sanitizer. Only a frame or a failure
// ends this wait.
int GrabWhenItComes(int handle, std::vector<uint8_t>& image) {
    int result;
    while ((result = ST_GrabImage(handle, image.data(), int(image.size()))) == VEXO_ERR_TIMEOUT) {
    }
    return result;
}

class Usb2 : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        if (IsSkipped()) return;
        setenv("OMBRIX_USB2_BACKEND", "sim", 1);
        m_camera = sim_usb2::PlugCamera(sim_usb2::ImagingConfig("SIM2-0001"));
        m_u3vSerial = "SIM2-0001";  // found by its serial among the cameras listed
    }
    void TearDown() override {
        SdkTest::TearDown();
        for (const auto& camera : sim_usb2::PluggedCameras()) camera->Unplug();
    }
    std::string LogText() {
        std::ostringstream text;
        for (auto& e : fs::recursive_directory_iterator(m_programData / "OMBRIX" / "Logs"))
            if (e.path().extension() == ".log" && e.path().parent_path().filename() == "SimCam-U2_SIM2-0001")
                text << std::ifstream(e.path()).rdbuf();
        return text.str();
    }
    std::shared_ptr<sim_usb2::Camera> m_camera;
};

TEST_F(Usb2, OpenedAsAUsbCameraWithoutDeviceOptions) {
    const int handle = OpenFirst(true);
    char text[8] = {};
    unsigned size = sizeof text;
    ASSERT_EQ(ST_GetInterface(handle, text, &size), VEXO_ERR_SUCCESS);
    EXPECT_STREQ(text, "USB");
    int value = 0;
    EXPECT_NE(ST_GetIntReg(handle, "DeviceBufferCount", &value), VEXO_ERR_SUCCESS);  // no option node map
    // Its description has no connection status of its own.
    bool open = true;
    EXPECT_EQ(ST_IsOpenDevice(handle, &open), VEXO_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(open);
    ASSERT_EQ(ST_CloseDevice(handle), VEXO_ERR_SUCCESS);
    const std::string log = LogText();
    EXPECT_NE(log.find("Trigger : Mode(Off), Source(Software)"), std::string::npos) << log;
    EXPECT_NE(log.find("Exposure Time(10000.000000)"), std::string::npos) << log;
    EXPECT_EQ(log.find("FilterDriver("), std::string::npos) << log;
}

TEST_F(Usb2, PayloadOfEachFormatIsTheRuleAndTheBytesThatArrive) {
    const int handle = OpenFirst();
    ASSERT_EQ(ST_SetIntReg(handle, "Width", 1280), VEXO_ERR_SUCCESS);
    ASSERT_EQ(ST_SetIntReg(handle, "Height", 1024), VEXO_ERR_SUCCESS);
    const struct {
        const char* format;
        size_t payload;
    } cases[] = {{"Mono8", 1310720}, {"Mono12Packed", 1966080}, {"RGB8Packed", 3932160}};
    constexpr size_t kSpare = 64;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_EQ(ST_SetEnumReg(handle, "PixelFormat", c.format), VEXO_ERR_SUCCESS);
        int cameraPayload = 0;
        ASSERT_EQ(ST_GetIntReg(handle, "PayloadSize", &cameraPayload), VEXO_ERR_SUCCESS);
        EXPECT_EQ(size_t(cameraPayload), c.payload);
        ASSERT_EQ(ST_AcqStart(handle), VEXO_ERR_SUCCESS) << LastError(handle);
        // A buffer larger than the frame: the SDK copies its own payload size of image bytes.
        std::vector<uint8_t> image(c.payload + kSpare, 0);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(GrabWhenItComes(handle, image), VEXO_ERR_SUCCESS) << LastError(handle);
            EXPECT_TRUE(PatternIntact(image.data(), c.payload)) << "frame " << i;
            EXPECT_EQ(std::count(image.end() - kSpare, image.end(), 0), long(kSpare)) << "written past the payload";
        }
        ASSERT_EQ(ST_AcqStop(handle), VEXO_ERR_SUCCESS);
    }
    EXPECT_EQ(ST_CloseDevice(handle), VEXO_ERR_SUCCESS);
}

}  // namespace
}  // namespace framix::test
