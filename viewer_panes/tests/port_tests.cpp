// The GenApi port over a GenTL port and the reading of descriptions by URL.
#include "fake_producer.h"
#include "test_description.h"
#include "viewer_panes/gentl_port.h"

#include <gtest/gtest.h>

namespace ombrix::panes::test {
namespace {

class PortTest : public ::testing::Test {
protected:
    FakeProducer producer;
    FakeInterface& iface = producer.AddInterface("GIGE::Interface_GigEVision");
    // The lambda is called on the spot, so the device is already marked open when a test body
    // starts. It uses producer and iface, which must stay declared above it.
    FakeDevice& device = [&]() -> FakeDevice& {
        FakeDevice& d = producer.AddDevice(iface, "QXJ-GEV-SIM_S1");
        d.open = true;
        return d;
    }();
    const gentl::GenTLApi& api = FakeProducer::Api();

    // Returns the message alone, so that tests can compare the whole text. Only GenICam exceptions
    // are turned into text; a plain int, as thrown in the first test, passes through.
    std::string Failure(const std::function<void()>& work) {
        try {
            work();
        } catch (const GenICam::GenericException& e) {
            return e.GetDescription();
        }
        return "no failure";
    }
};

TEST_F(PortTest, RefusedReadLeavesTheGenApiCallAsThePlainGenTLCode) {
    device.ServeDescription(TestDescriptionXml());
    CPort port(api, &device);
    EXPECT_EQ(port.GetAccessMode(), GenApi::RW);  // whatever the producer would allow
    auto map = BuildPortNodeMap(api, port, "PropertiesWnd");
    // Refusal is switched on after the node map is built, so the description is still readable and
    // only the register behind Width meets the error.
    device.readFailure = GC_ERR_ACCESS_DENIED;
    try {
        // The error has to cross GenApi as a bare int. Wrapped in a GenICam exception it would
        // miss the catch below.
        GenApi::CIntegerPtr(map->_GetNode("Width"))->GetValue();
        FAIL() << "no exception";
    } catch (int code) {
        EXPECT_EQ(code, GC_ERR_ACCESS_DENIED);
    }
}

TEST_F(PortTest, LocalUrlOfAnyCaseReadsTheRoundedLengthAndStopsAtTheFirstZero) {
    const std::string xml(0x1A2F, 'x');
    device.Store(0x1000, xml + "\0\0\0garbage");
    // The explicit length of 11 keeps the four zeros and the seven letters after them, which a
    // plain literal would lose at its first zero. 0x1A2F is 6703, so the read is rounded up to
    // 6704 bytes and takes in one of these zeros, which must not show in the result.
    device.Store(0x1000 + 0x1A2F, std::string("\0\0\0\0garbage", 11));
    // The three forms name the same range: the scheme's case, an empty file name, a 0x prefix and
    // the case of the digits make no difference, and 1000 without a prefix is still hexadecimal.
    for (const char* url : {"local:any.xml;1000;1A2F", "LOCAL:other.zip;0x1000;0x1A2F", "Local:;1000;1a2f"}) {
        device.url = url;
        EXPECT_EQ(ReadPortDescription(api, &device, "DeviceView"), xml) << url;
    }
}

TEST_F(PortTest, UrlsThatNameNoReadableDescriptionFailWithTheirText) {
    device.Store(0x1000, "<xml/>");
    // The long lengths mark two borders. Seventeen F digits do not fit 64 bits and make the URL
    // invalid, while sixteen do fit and are refused as too large. 1000001 is 16777217, one byte
    // more than 16 MiB.
    const struct {
        std::string url;
        std::string error;
    } cases[] = {
        {"file:///C:/camera.xml", "Unable to retrieve XML"},
        {"http://camera/description.xml", "Unable to retrieve XML"},
        {"", "Unable to retrieve XML"},
        {"Local:camera.xml;2000;10", "Unable to retrieve XML"},  // nothing readable there
        {"Local:camera.xml", "Unable to retrieve XML: invalid URL \"Local:camera.xml\""},
        {"Local:camera.xml;1000", "Unable to retrieve XML: invalid URL \"Local:camera.xml;1000\""},
        {"Local:camera.xml;zz;10", "Unable to retrieve XML: invalid URL \"Local:camera.xml;zz;10\""},
        {"Local:camera.xml;1000;-5", "Unable to retrieve XML: invalid URL \"Local:camera.xml;1000;-5\""},
        {"Local:camera.xml;1000;FFFFFFFFFFFFFFFFF", "Unable to retrieve XML: invalid URL \"Local:camera.xml;1000;FFFFFFFFFFFFFFFFF\""},
        {"Local:camera.xml;1000;FFFFFFFFFFFFFFFF",
         "Unable to retrieve XML: description of 18446744073709551615 bytes in URL "
         "\"Local:camera.xml;1000;FFFFFFFFFFFFFFFF\" is too large"},
        {"Local:camera.xml;1000;1000001",
         "Unable to retrieve XML: description of 16777217 bytes in URL \"Local:camera.xml;1000;1000001\" is too large"},
    };
    for (const auto& c : cases) {
        device.url = c.url;
        EXPECT_EQ(Failure([&] { ReadPortDescription(api, &device, "DeviceView"); }), c.error) << c.url;
    }
    // Read in whole words: a port that serves nothing past byte 6 yields nothing.
    device.url = "Local:camera.xml;1000;6";
    EXPECT_EQ(Failure([&] { ReadPortDescription(api, &device, "DeviceView"); }), "Unable to retrieve XML");
    // Six bytes are read as eight, up to 0x1007. These two zeros complete the second word, and the
    // text then ends at the first of them.
    device.Store(0x1006, std::string(2, '\0'));
    EXPECT_EQ(ReadPortDescription(api, &device, "DeviceView"), "<xml/>");
}

TEST_F(PortTest, PortWithoutANameIsRefused) {
    device.ServeDescription(TestDescriptionXml());
    // The description stays readable, so the missing name is the only reason left for the refusal.
    device.portName.clear();
    CPort port(api, &device);
    EXPECT_EQ(Failure([&] { BuildPortNodeMap(api, port, "DeviceView"); }), "Unable to get port name");
}

}  // namespace
}  // namespace ombrix::panes::test
