// XML IDs and the delivery of the register description: installed file,
// kept copy, and the zipped description fetched from camera memory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "driver_fixture.h"
#include "serial_command_protocol.h"
#include "xml_delivery.h"
#include "support/paths.h"

namespace {

// Builds a text of exactly size characters: the body is padded or cut to size - 22 and the closing
// tag adds its 22. The size has to be at least 64, the 42 characters of the opening plus that tag,
// or the opening itself is cut.
std::string Description(size_t size) {
    std::string xml = "<?xml version=\"1.0\"?><RegisterDescription>";
    while (xml.size() + 24 < size) xml += "<Node>" + std::to_string(xml.size() % 10) + "</Node>\n";
    xml.resize(size - 22, ' ');
    return xml + "</RegisterDescription>";
}

class XmlTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        camera.SetValue("RPIXCLK", "02625A00");
        camera.SetXmlVersion("1.0.0");
        // Keeps an installation on the test machine out of play, so the description comes from the
        // camera; DescriptionFileTest sets the variable for its own folder.
        unsetenv("OMBRIX_CAM_ROOT");
    }

    // An RX-112 camera: the XML ID needs only the version query.
    uint32_t Connect() { return DriverTest::Connect("X2822ABCDEFG"); }

    std::string XmlIds(uint32_t cookie) {
        char ids[512] = {};
        uint32_t size = sizeof ids;
        EXPECT_EQ(clpGetXMLIDs(&port, cookie, ids, &size, 1000), 0);
        return ids;
    }

    // size goes in as the room and comes back as the size needed or delivered. An empty buffer is
    // passed as null, which asks for the size.
    int32_t Fetch(uint32_t cookie, std::vector<char>& buffer, uint32_t& size) {
        return clpGetXMLDescription(&port, cookie, "ignored", buffer.empty() ? nullptr : buffer.data(), &size, 1000);
    }
};

// The size query already asks the camera for its version, and its size counts the terminating
// zero. The later call returns the text without a request. Of the serial number X2822ABCDEFG the
// ID keeps X2822.
TEST_F(XmlTest, XmlIdsAreBuiltOnceFromTheCameraVersion) {
    const uint32_t cookie = Connect();
    uint32_t size = 0;
    EXPECT_EQ(clpGetXMLIDs(&port, cookie, nullptr, &size, 1000), -10001);
    const std::string expected = "SchemaVersion.1.0@Ombrix#BasicCL#RX-112_SN_X2822@XMLVersion.1.0.0.xml\t";
    EXPECT_EQ(size, expected.size() + 1);
    EXPECT_EQ(camera.Requests(), std::vector<std::string>{"RXMLFILE"});
    camera.ClearRequests();
    EXPECT_EQ(XmlIds(cookie), expected);
    EXPECT_TRUE(camera.Requests().empty());
}

// The ID rests on the last three parts between '#' signs. The folder with a '#' in its name gives
// six parts where the other long forms give five, so counting from the front would pick the wrong
// ones.
TEST_F(XmlTest, EveryFormOfTheDeviceIdNamesOneDescription) {
    const std::string serial = "RX-112_SN_X2822ABCDEFG";
    const std::string expected = "SchemaVersion.1.0@Ombrix#BasicCL#RX-112_SN_X2822@XMLVersion.1.0.0.xml\t";
    camera.SetSerialNumber("X2822ABCDEFG");
    for (const std::string& deviceId : {
             "Ombrix#BasicCL#" + serial,                                           // the short ID
             "/opt/ombrix/lib/CLProtocol#libOmbrixCLProtocol.so#Ombrix#BasicCL#" + serial,  // a host's long ID
             "/home/user/work/build/release/lib/CLProtocol#libOmbrixCLProtocol.so#Ombrix#BasicCL#" + serial,
             "/tmp/odd#name/CLProtocol#libOmbrixCLProtocol.so#Ombrix#BasicCL#" + serial,  // '#' in the folder
             "A#B#Ombrix#BasicCL#" + serial,
         }) {
        uint32_t cookie = 0;
        ASSERT_EQ(clpProbeDevice(&port, deviceId.c_str(), nullptr, nullptr, &cookie, 1000), 0) << deviceId;
        cookies.push_back(cookie);
        EXPECT_EQ(XmlIds(cookie), expected) << deviceId;
    }
}

TEST_F(XmlTest, CameraDownloadDeliversAtOnceOrKeepsACopy) {
    const std::string xml = Description(5000);
    camera.SetDescription(xml);
    const uint32_t cookie = Connect();
    XmlIds(cookie);

    std::vector<char> buffer;
    uint32_t size = 0;
    // With no room the description is still downloaded, to learn its size: 5000 characters plus
    // the terminating zero. The text is kept, so the call with a proper buffer needs no request
    // and reports 5000, without the zero.
    EXPECT_EQ(Fetch(cookie, buffer, size), -10001);
    EXPECT_EQ(size, 5001u);
    camera.ClearRequests();
    buffer.assign(size, '#');
    EXPECT_EQ(Fetch(cookie, buffer, size), 0);
    EXPECT_EQ(size, 5000u);
    EXPECT_EQ(std::string(buffer.data()), xml);
    EXPECT_TRUE(camera.Requests().empty());

    // Enough room on the first call: delivered at once.
    buffer.assign(8000, '#');
    size = 8000;
    EXPECT_EQ(Fetch(cookie, buffer, size), 0);
    EXPECT_EQ(std::string(buffer.data()), xml);
    // The delivery before this one used up the kept copy, so the last call downloaded again, and
    // these requests are all its own.
    const auto blocks = camera.Requests();
    EXPECT_EQ(blocks.front(), "RXMLURL");
    EXPECT_EQ(blocks[1], "BLOCK 00100080");
}

// The cases run in order on one cookie, so a failed download must leave nothing behind that spoils
// the next.
TEST_F(XmlTest, BrokenDownloadsFail) {
    const std::string xml = Description(1000);
    std::vector<char> buffer(4096);
    uint32_t size = 4096;
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int32_t result;
    } cases[] = {
        {"bad zip CRC", [&] { camera.SetDescription(xml, true); }, -20102},
        {"location not LOCAL:", [&] { camera.SetDescription(xml); camera.SetXmlUrl("FILE:camera.zip;0;100"); }, -20102},
        {"location in lower case", [&] { camera.SetDescription(xml); camera.SetXmlUrl("local:camera.zip;00100000;" +
                                          clp::U32ToHex(static_cast<uint32_t>(camera.DescriptionZip().size()))); }, 0},
        {"length beyond any archive", [&] { camera.SetDescription(xml); camera.SetXmlUrl("LOCAL:c.zip;0;7FFFFFFF"); }, -20102},
        {"one refused read repeats for free", [&] { camera.SetDescription(xml); camera.RefuseBlockReads(0x100080, 1); }, 0},
        {"camera falls silent mid-download", [&] { camera.SetDescription(xml); camera.FallSilentAfterBlocks(1); },
         -10004},
        {"third failed repeat", [&] {
             camera.SetDescription(xml);
             camera.RefuseBlockReads(0x100080, 3);
             // The first refusal of a block gets a free repeat, and failed repeats add up over the
             // download: three refusals at 0x100080 make two failed repeats, two at 0x100100 make
             // the third. Neither block alone reaches three.
             camera.RefuseBlockReads(0x100100, 2);
         }, -20102},
        {"no url, location block", [&] {
             camera.SetDescription(xml);
             const std::string location = "LOCAL:c.zip;00100000;" +
                                          clp::U32ToHex(static_cast<uint32_t>(camera.DescriptionZip().size()));
             camera.SetXmlUrl(std::nullopt);
             // Without a URL answer the same location text is taken from camera memory at
             // 0x500000.
             camera.SetMemory(0x500000, std::vector<uint8_t>(location.begin(), location.end()));
         }, 0},
        {"no url, refused location block", [&] {
             camera.SetDescription(xml);
             camera.SetXmlUrl(std::nullopt);
             // One refusal is enough to fail here: the location block is not repeated as the
             // description's blocks are.
             camera.RefuseBlockReads(0x500000, 1);
         }, -20102},
    };
    const uint32_t cookie = Connect();
    XmlIds(cookie);
    for (const auto& c : cases) {
        c.arrange();
        buffer.assign(4096, '\0');
        size = 4096;
        EXPECT_EQ(Fetch(cookie, buffer, size), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(std::string(buffer.data()), xml) << c.what;
        }
        // Refusals that a failed download did not use up, and the silence, would otherwise carry
        // over into the next case.
        camera.RefuseBlockReads(0x100080, 0);
        camera.RefuseBlockReads(0x100100, 0);
        camera.FallSilentAfterBlocks(-1);
        camera.SetSilent(false);
    }
}

// Text that does not compress: its archive is about as large as the text.
std::string IncompressibleDescription(size_t size) {
    std::string xml = "<?xml version=\"1.0\"?><RegisterDescription><!-- ";
    uint32_t state = 12345;
    while (xml.size() + 30 < size) {
        // Unsigned arithmetic wraps at 32 bits, and the fixed start gives the same text on each
        // run. The letter comes from the upper bits, since the low bits of such a generator repeat
        // after short periods. Plain letters cannot form the -- that would end the XML comment
        // early.
        state = state * 1103515245u + 12345u;
        xml += static_cast<char>('a' + (state >> 16) % 26);
    }
    return xml + " --></RegisterDescription>";
}

TEST_F(XmlTest, ACameraDownloadKeepsToItsBudget) {
    unsetenv("OMBRIX_CL_XML_DOWNLOAD_MAX_SECONDS");
    const std::string xml = IncompressibleDescription(3000);
    camera.SetDescription(xml);
    const uint32_t cookie = Connect();
    XmlIds(cookie);
    std::vector<char> buffer(8192);
    uint32_t size = 8192;

    // A 32 MiB archive would take hours at 9600 bit/s: refused before the first block.
    camera.SetXmlUrl("LOCAL:c.zip;00100000;02000000");
    camera.ClearRequests();
    uint64_t start = clock.now;
    EXPECT_EQ(Fetch(cookie, buffer, size), -10004);
    // The length in the URL, hex 02000000 or 33554432 bytes, is enough to refuse, so no BLOCK
    // request follows.
    EXPECT_EQ(camera.Requests(), std::vector<std::string>{"RXMLURL"});
    EXPECT_LT(clock.now - start, 1000u);

    // Frames trickling one byte every 9 ms each meet their own deadline, but
    // the download as a whole runs past what its size needs at 9600 bit/s.
    camera.SetDescription(xml);
    const size_t blocks = camera.DescriptionZip().size() / 128 + 1;
    camera.SetTrickle("BLOCK", 9);
    start = clock.now;
    size = 8192;
    EXPECT_EQ(Fetch(cookie, buffer, size), -10004);
    // An archive of 2000 bytes would have 15 + 1 = 16 blocks: 2 * 16 * 152 * 10 * 1000 / 9600 =
    // 5066 ms, plus 400 and 1500, makes 6966 ms. At 9 ms a byte a 142-byte frame takes 1278 ms,
    // within its own 1500, but 16 of them take over 20 s.
    const uint64_t budget = 2 * blocks * 152 * 10 * 1000 / 9600 + blocks * 25 + 1500;
    EXPECT_LT(clock.now - start, budget + 2000);
    EXPECT_GE(clock.now - start, budget - 2000);
    camera.SetTrickle("BLOCK", 0);
    clock.now += 60000;  // the rest of the frame goes by
    clp::DrainInput(&port);

    // The setting caps the budget: 1 s is too short for these blocks at 9600 bit/s.
    setenv("OMBRIX_CL_XML_DOWNLOAD_MAX_SECONDS", "1", 1);
    camera.ClearRequests();
    size = 8192;
    EXPECT_EQ(Fetch(cookie, buffer, size), -10004);
    EXPECT_EQ(camera.Requests(), std::vector<std::string>{"RXMLURL"});
    setenv("OMBRIX_CL_XML_DOWNLOAD_MAX_SECONDS", "60", 1);
    size = 8192;
    EXPECT_EQ(Fetch(cookie, buffer, size), 0);
    EXPECT_EQ(std::string(buffer.data()), xml);
    unsetenv("OMBRIX_CL_XML_DOWNLOAD_MAX_SECONDS");
}

TEST_F(XmlTest, ABlockFrameHasOneDeadline) {
    camera.SetDescription(Description(1000));
    clp::CommandChannel channel;
    uint8_t frame[clp::kBlockFrameSize] = {};
    // 142 bytes, 12 ms apart: every byte within T + 500 of the one before, the frame not.
    camera.SetTrickle("BLOCK", 12);
    const uint64_t start = clock.now;
    // The whole frame would take 142 * 12 = 1704 ms; the read gives up at 1000 + 500 = 1500 ms,
    // counted from its start and not from the last byte.
    EXPECT_EQ(clp::ReadCameraBlock(channel, &port, frame, 0x100080, 1000), -10004);
    EXPECT_GE(clock.now - start, 1500u);
    EXPECT_LT(clock.now - start, 1520u);
}

class DescriptionFileTest : public XmlTest {
protected:
    void SetUp() override {
        XmlTest::SetUp();
        root = std::filesystem::temp_directory_path() / ("clxml." + std::to_string(getpid()));
        std::filesystem::create_directories(root / "Cameras/Vexo40/CLProtocol");
        // Has to come after XmlTest::SetUp, which clears this variable. The process ID in the
        // folder name keeps test processes running at the same time apart.
        setenv("OMBRIX_CAM_ROOT", root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("OMBRIX_CAM_ROOT");
        std::filesystem::remove_all(root);
        XmlTest::TearDown();
    }
    std::filesystem::path FileFor(const std::string& xmlId) {
        // Cuts off the tab that ends the ID before the rest is made into a file name.
        return root / "Cameras/Vexo40/CLProtocol" / ombrix::SafeFileComponent(xmlId.substr(0, xmlId.size() - 1));
    }
    std::filesystem::path root;
};

TEST_F(DescriptionFileTest, InstalledFileWinsWithoutTrafficAsACString) {
    const uint32_t cookie = Connect();
    const std::string id = XmlIds(cookie);
    struct Case {
        const char* what;
        std::string file;
        std::string text;
    } cases[] = {
        {"LF", "<a>\n<b/>\n</a>\n", "<a>\n<b/>\n</a>\n"},
        // Shorter than the file: the line the end of the file meets is appended too.
        {"CR LF", "<a>\r\n<b/>\r\n</a>\r\n", "<a>\n<b/>\n</a>\n\n"},
        {"no line end at the end", "<a>\n</a>", "<a>\n</a>"},
    };
    for (const auto& c : cases) {
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // the fetch.
        std::ofstream(FileFor(id), std::ios::binary | std::ios::trunc) << c.file;
        camera.ClearRequests();
        // The size asked for counts the terminating zero: the file's length is one short.
        std::vector<char> buffer;
        uint32_t size = static_cast<uint32_t>(c.file.size());
        EXPECT_EQ(Fetch(cookie, buffer, size), -10001) << c.what;
        // The size asked for follows the file, not the text: the CR LF file has 17 bytes and asks
        // for 18, though its text has 15 characters.
        EXPECT_EQ(size, c.file.size() + 1) << c.what;
        // A buffer of exactly that size, with nothing to stop a strlen behind it.
        buffer.assign(size, '#');
        EXPECT_EQ(Fetch(cookie, buffer, size), 0) << c.what;
        // Has to hold before the std::string below is built, which would read past the buffer if
        // there were no zero.
        ASSERT_NE(std::find(buffer.begin(), buffer.end(), '\0'), buffer.end()) << c.what;
        EXPECT_EQ(std::string(buffer.data()), c.text) << c.what;
        EXPECT_TRUE(camera.Requests().empty()) << c.what;
    }
}

TEST_F(DescriptionFileTest, CameraTextCannotLeaveTheFolder) {
    // A version text that climbs out of the folder or names a variable is
    // taken literally; a directory of that name is not a description file.
    setenv("CLXML_EVIL", "/etc", 1);
    // Set before the connection, because the ID is built once from the version the camera reports.
    camera.SetXmlVersion("../../../../$(CLXML_EVIL)/passwd");
    camera.SetDescription(Description(600));
    const uint32_t cookie = Connect();
    const std::string id = XmlIds(cookie);
    // A directory now occupies the name of the description file, so the text has to come from the
    // camera, which the first request RXMLURL shows.
    std::filesystem::create_directories(FileFor(id));
    camera.ClearRequests();
    std::vector<char> buffer(4096);
    uint32_t size = 4096;
    EXPECT_EQ(Fetch(cookie, buffer, size), 0);
    EXPECT_EQ(camera.Requests().front(), "RXMLURL");
    unsetenv("CLXML_EVIL");
}

}  // namespace
