// Reading the description file through the manifest, and uploading one.
#include <minizip/zip.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "library.h"
#include "sim_fixture.h"
#include "usbk/le.h"

namespace kavrel::test {
namespace {

namespace fs = std::filesystem;
using Xml = SimCamera;

// Checks reading a camera's description file and uploading a new one, both against a simulated
// camera. A read test alters a Config, has the simulator present it, opens device and control
// handles through the fixture's members, and compares what U3V_ReadXml returns with the bytes put
// into the Config. Archives are built by writing a real ZIP file to a temporary folder and loading
// it back. The upload tests go the other way: they write a local file, send it with U3V_WriteXml,
// then inspect the simulated memory and the progress values gathered by a static callback.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// The process ID keeps parallel test runs apart. Within one process the path is the same for each
// call, and the folder is created again if an earlier test removed it.
fs::path TempDir() {
    fs::path dir = fs::temp_directory_path() / ("kavrel-xml-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

struct ZipEntry {
    const char* name;
    std::vector<uint8_t> content;
};

// Each call writes over the same archive.zip, so the bytes are returned rather than the path;
// several archives can then exist side by side in one table of cases.
std::vector<uint8_t> Zip(const std::vector<ZipEntry>& entries) {
    fs::path path = TempDir() / "archive.zip";
    zipFile zip = zipOpen64(path.c_str(), 0);
    EXPECT_NE(zip, nullptr);
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zip, entry.name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0);
        zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size()));
        zipCloseFileInZip(zip);
    }
    // The ZIP directory is written on closing, so the file can be read back only after this.
    zipClose(zip, nullptr);
    return ReadFile(path);
}

std::vector<uint8_t> Zip(const std::vector<uint8_t>& content) { return Zip({{"camera.xml", content}}); }

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST_F(Xml, ReadsInChunksOfAtMost256Bytes) {
    // Chunk lengths are multiples of four. For 1001 bytes, three chunks of 256 leave 233, which is
    // read as 236, while the size handed to the caller must still be 1001.
    struct Case {
        size_t size;
        std::vector<uint16_t> chunks;
    } cases[] = {{1000, {256, 256, 256, 232}}, {1001, {256, 256, 256, 236}}, {4, {4}}};
    for (const Case& c : cases) {
        ombrix::sim::u3v::Config config = Config();
        config.descriptionFile = Pattern(c.size, 3);
        config.descriptionFile[0] = '<';  // a description opens with a tag
        // A name of its own for each case makes the open below pick this case's camera and not one
        // added earlier.
        config.guid = "XMLCHUNK" + std::to_string(c.size);
        sim_ = ombrix::sim::u3v::AddDevice(config);
        uint16_t count = 0;
        ASSERT_EQ(U3V_DiscoveryDevices(&count), U3V_OK);
        ASSERT_EQ(U3V_OpenDevice(config.guid.c_str(), &device_, nullptr, 0, nullptr), U3V_OK);
        ASSERT_EQ(U3V_OpenControl(device_, &control_), U3V_OK);
        sim_->ClearLogs();
        uint8_t* data = nullptr;
        int32_t size = 0;
        ASSERT_EQ(U3V_ReadXml(control_, &data, &size, 0), U3V_OK);
        ASSERT_EQ(size, static_cast<int32_t>(c.size));
        EXPECT_EQ(std::vector<uint8_t>(data, data + size), config.descriptionFile);
        auto lengths = sim_->ReadMemLengths();
        ASSERT_GE(lengths.size(), c.chunks.size());
        // Only the tail of the log is compared, because the reads that locate the file come before
        // its chunks.
        EXPECT_EQ(std::vector<uint16_t>(lengths.end() - c.chunks.size(), lengths.end()), c.chunks) << c.size;
        U3V_CloseControl(control_);
        U3V_CloseDevice(device_);
        control_ = device_ = nullptr;
    }
}

// Slashes and spaces in vendor and model become underscores while dots stay, so "../Evil Co" and
// "Cam/1" give ".._Evil_Co-Cam_1.xml", a name that stays inside the library folder. The caller
// gets the unpacked XML, but the saved copy holds the zipped bytes despite its extension.
TEST_F(Xml, ZippedFileComesBackUnpackedAndIsSavedZippedUnderASafeName) {
    std::vector<uint8_t> xml = ombrix::sim::u3v::DefaultDescriptionFile();
    ombrix::sim::u3v::Config config = Config();
    config.vendor = "../Evil Co";
    config.model = "Cam/1";
    config.descriptionFile = Zip(xml);
    config.descriptionZipped = true;
    Open(config);
    fs::path dir = TempDir();
    SetLibraryFolder(dir.string());
    uint8_t* data = nullptr;
    int32_t size = 0;
    ASSERT_EQ(U3V_ReadXml(control_, &data, &size, 1), U3V_OK);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), xml);
    fs::path saved = dir / ".._Evil_Co-Cam_1.xml";
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_EQ(ReadFile(saved), config.descriptionFile);
    fs::remove_all(dir);
}

TEST_F(Xml, DamagedZipIsReported) {
    ombrix::sim::u3v::Config config = Config();
    config.descriptionFile = Zip(ombrix::sim::u3v::DefaultDescriptionFile());
    config.descriptionFile[config.descriptionFile.size() / 2] ^= 0xFF;
    // A local ZIP header takes 30 bytes and the name camera.xml another 10, so offset 40 is the
    // first byte of the compressed data.
    config.descriptionFile[40] ^= 0xFF;
    config.descriptionZipped = true;
    Open(config);
    uint8_t* data = nullptr;
    int32_t size = 0;
    EXPECT_EQ(U3V_ReadXml(control_, &data, &size, 0), U3V_E_UNZIP);
    EXPECT_EQ(LinesWith("U3V_ReadXml: C01D").size(), 1u);
}

// The description is the archive's .xml entry, wherever it lies; what
// comes back is never empty and always XML.
TEST_F(Xml, ZippedDescriptionIsTheArchivesXmlEntryAndNeverEmpty) {
    const std::vector<uint8_t> xml = ombrix::sim::u3v::DefaultDescriptionFile();
    // The line is the log text expected with a failure and is null for success, where it is not
    // looked at. An empty .xml entry and an archive with no .xml entry must give different
    // statuses.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool zipped;
        U3vStatus expected;
        const char* line;
    } cases[] = {
        {"empty first entry", Zip({{"empty.txt", {}}, {"readme.txt", Bytes("hello")}, {"camera.xml", xml}}), true,
         U3V_OK, nullptr},
        {"empty description", Zip({{"camera.xml", {}}}), true, U3V_E_XML_SIZE_ZERO, "U3V_ReadXml: C00B"},
        {"no description", Zip({{"empty.txt", {}}, {"camera.bin", xml}}), true, U3V_E_UNZIP,
         "U3V_ReadXml: no description file in the archive"},
        {"not XML", Zip({{"camera.xml", Bytes("PK not a description")}}), true, U3V_E_XML_READ,
         "U3V_ReadXml: the description is not XML."},
        {"plain, not XML", Bytes("\x01\x02 binary"), false, U3V_E_XML_READ, "U3V_ReadXml: the description is not XML."},
    };
    int n = 0;
    for (const Case& c : cases) {
        ombrix::sim::u3v::Config config = Config();
        config.guid = "XMLZIP" + std::to_string(++n);
        config.descriptionFile = c.file;
        config.descriptionZipped = c.zipped;
        Open(config);
        // Dropping the lines logged while opening lets the count below cover this read alone.
        ClearLines();
        uint8_t* data = nullptr;
        int32_t size = -1;
        EXPECT_EQ(U3V_ReadXml(control_, &data, &size, 0), c.expected) << c.what;
        if (c.expected == U3V_OK) {
            ASSERT_EQ(size, static_cast<int32_t>(xml.size())) << c.what;
            EXPECT_EQ(std::vector<uint8_t>(data, data + size), xml) << c.what;
        } else {
            EXPECT_EQ(LinesWith(c.line).size(), 1u) << c.what;
        }
        U3V_CloseControl(control_);
        U3V_CloseDevice(device_);
        control_ = device_ = nullptr;
    }
}

TEST_F(Xml, ManifestCountZeroStillDeliversTheFirstEntry) {
    ombrix::sim::u3v::Config config = Config();
    config.manifestEntries = 0;
    Open(config);
    uint8_t* data = nullptr;
    int32_t size = 0;
    ASSERT_EQ(U3V_ReadXml(control_, &data, &size, 0), U3V_OK);
    EXPECT_EQ(size, static_cast<int32_t>(config.descriptionFile.size()));
    // The text has to match the logged line letter for letter, "defaut" included.
    EXPECT_EQ(LinesWith("Manifest table count == 0, using defaut table.").size(), 1u);
}

TEST_F(Xml, SizesTheDeviceReportsAreChecked) {
    struct Case {
        uint64_t size;
        U3vStatus expected;
    } cases[] = {{0, U3V_E_XML_SIZE_ZERO}, {1ull << 40, U3V_E_XML_READ}};
    Open();
    for (const Case& c : cases) {
        uint8_t entry[8];
        usbk::le::Put64(entry, c.size);
        // The manifest starts with an 8-byte entry count, and the file size lies 16 bytes into the
        // entry. The memory is rewritten for each case, so one open camera serves both.
        sim_->SetMemory(ombrix::sim::u3v::reg::kManifest + 8 + 16, std::vector<uint8_t>(entry, entry + 8));
        uint8_t* data = nullptr;
        int32_t size = 0;
        EXPECT_EQ(U3V_ReadXml(control_, &data, &size, 0), c.expected);
    }
}

// Four failed chunks are survived, each leaving one 8007 line; with five the read gives up and
// logs C00C once.
TEST_F(Xml, FailedChunksAreRetriedWithinABudgetOfFive) {
    Open();
    uint8_t* data = nullptr;
    int32_t size = 0;
    ClearLines();
    sim_->hooks().failFileChunks = 4;
    EXPECT_EQ(U3V_ReadXml(control_, &data, &size, 0), U3V_OK);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), Config().descriptionFile);
    EXPECT_EQ(LinesWith("U3V_ReadXml: 8007").size(), 4u);
    sim_->hooks().failFileChunks = 5;
    EXPECT_EQ(U3V_ReadXml(control_, &data, &size, 0), U3V_E_XML_READ);
    EXPECT_EQ(LinesWith("U3V_ReadXml: C00C").size(), 1u);
}

class Upload : public SimCamera {
protected:
    std::vector<uint32_t> progress;
    // The callback is a plain function without a context argument, so it finds the running test
    // through this pointer. Write sets it before each upload.
    static Upload* current;
    static void Progress(uint32_t value) { current->progress.push_back(value); }

    U3vStatus Write(const fs::path& path, uint64_t manifest = 0x60000) {
        current = this;
        return U3V_WriteXml(control_, path.c_str(), ombrix::sim::u3v::reg::kUploadArea, manifest, 0x01020003, 0x0101,
                            &Upload::Progress);
    }
};
Upload* Upload::current = nullptr;

TEST_F(Upload, ZipFileOf2048BytesReportsProgressAndWritesTheManifest) {
    Open();
    fs::path file = TempDir() / "camera_zip.bin";
    std::vector<uint8_t> bytes = Pattern(2048, 9);
    WriteFile(file, bytes);
    ASSERT_EQ(Write(file), U3V_OK);
    // The values are 98 * offset / 2048, truncated, at offsets 0, 512, 1024 and 1536: 0, 24.5, 49
    // and 73.5.
    EXPECT_EQ(progress, (std::vector<uint32_t>{0, 24, 49, 73}));
    EXPECT_EQ(sim_->Memory(ombrix::sim::u3v::reg::kUploadArea, 2048), bytes);
    std::vector<uint8_t> manifest = sim_->Memory(0x60000, 72);
    EXPECT_EQ(usbk::le::Get64(&manifest[0]), 1u);
    EXPECT_EQ(usbk::le::Get32(&manifest[8]), 0x01020003u);
    // The upper half is the schema version 0x0101 passed by Write. The lower half, 0x0400, marks a
    // zipped file; the content is only a pattern, so the mark comes from the file name.
    EXPECT_EQ(usbk::le::Get32(&manifest[12]), 0x01010400u);
    EXPECT_EQ(usbk::le::Get64(&manifest[16]), ombrix::sim::u3v::reg::kUploadArea);
    EXPECT_EQ(usbk::le::Get64(&manifest[24]), 2048u);
    uint8_t digest[20];
    SHA1(bytes.data(), bytes.size(), digest);
    EXPECT_EQ(std::vector<uint8_t>(&manifest[32], &manifest[52]), std::vector<uint8_t>(digest, digest + 20));
    fs::remove_all(TempDir());
}

TEST_F(Upload, FailedBlockIsWrittenAgainAtTheSameAddress) {
    Open();
    fs::path file = TempDir() / "camera.xml";
    std::vector<uint8_t> bytes = Pattern(1300, 1);
    WriteFile(file, bytes);
    sim_->hooks().failWriteMemAfter = 2;  // the third block fails once
    ASSERT_EQ(Write(file), U3V_OK);
    // 1300 bytes make three blocks of at most 512, and repeating the third adds the fourth report.
    EXPECT_EQ(progress.size(), 4u);
    EXPECT_EQ(sim_->Memory(ombrix::sim::u3v::reg::kUploadArea, 1300), bytes);
    std::vector<uint8_t> manifest = sim_->Memory(0x60000, 72);
    EXPECT_EQ(usbk::le::Get64(&manifest[24]), 1300u);
    EXPECT_EQ(usbk::le::Get32(&manifest[12]) & 0xFFFF, 0u);
    fs::remove_all(TempDir());
}

TEST_F(Upload, SmallFilesMissingFilesAndFailingWrites) {
    Open();
    fs::path small = TempDir() / "small.xml";
    WriteFile(small, Pattern(100, 0));
    EXPECT_EQ(Write(small), U3V_OK);
    // Checked before the next Write, since progress keeps growing over all uploads of a test.
    EXPECT_EQ(progress, (std::vector<uint32_t>{0}));
    EXPECT_EQ(Write(TempDir() / "missing.xml"), U3V_E_XML_FILE_OPEN);
    // The 100-byte file takes a single data write, so the second write is the manifest. Unlike a
    // data block, it is not tried again.
    sim_->hooks().failWriteMemAfter = 1;  // the manifest write fails
    EXPECT_EQ(Write(small), U3V_E_MANIFEST_WRITE);
    EXPECT_EQ(LinesWith("U3V_WriteXml: C00F").size(), 1u);
    fs::remove_all(TempDir());
}

}  // namespace
}  // namespace kavrel::test
