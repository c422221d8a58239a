// The parameter file: its exact form, its reading back, and damaged files.
#include "fuzz/param_file_fuzz_target.h"
#include "viewer_panes/file_param.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace ombrix::panes::test {
namespace {

// Checks CFileParam in both directions: AddParameter collects parameters, SaveFile or Text turns
// them into XML, and LoadFile or LoadBytes takes them in again for the GetParameter calls, which
// go by index. Calls answer 1 or 0, and LastError holds the reason for a failed load or read. A
// value read that fails must leave its destination unwritten, which the tests check with preset
// contents. The later tests give damaged and mutated texts to the same reader, partly through the
// fuzz entry point.
std::string TempPath(const std::string& name) {
    // The process id keeps test processes running side by side from using each other's files.
    return (std::filesystem::temp_directory_path() / ("panes_" + std::to_string(::getpid()) + "_" + name)).string();
}

std::string ReadBytes(const std::string& path) {
    // Binary mode stops line ends from being translated, which the byte-for-byte comparison
    // depends on.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The form the export writes, written out by hand.
const char* const kHandWritten =
    "<?xml version=\"1.0\" encoding=\"euc-kr\"?>\n"
    "<Device DeviceName=\"QXJ-GEV-\">\n"
    "\t<Parameter Name=\"Hex\" type=\"INTEGER\">\n"
    "\t\t<addr>1</addr>\n\t\t<value>0000001A</value>\n\t\t<len>9</len>\n\t\t<option>0</option>\n"
    "\t</Parameter>\n"
    "\t<Parameter Name=\"Gain\" type=\"FLOAT\">\n"
    "\t\t<addr>0</addr>\n\t\t<value>1.500000</value>\n\t\t<len>4</len>\n\t\t<option>0</option>\n"
    "\t</Parameter>\n"
    "\t<Parameter Name=\"Offset\" type=\"INTEGER\">\n"
    "\t\t<addr>0</addr>\n\t\t<value>-3</value>\n\t\t<len>4</len>\n\t\t<option>0</option>\n"
    "\t</Parameter>\n"
    "\t<Parameter Name=\"DeviceStreamTimeout\" type=\"INTEGER\">\n"
    "\t\t<addr>0</addr>\n\t\t<value>3000</value>\n\t\t<len>4</len>\n\t\t<option>1</option>\n"
    "\t</Parameter>\n"
    "\t<Parameter Name=\"Lut\" type=\"ARRAY\">\n"
    "\t\t<addr>0</addr>\n\t\t<value>0x0AFF</value>\n\t\t<len>2</len>\n\t\t<option>0</option>\n"
    "\t</Parameter>\n"
    "</Device>\n";

TEST(FileParam, WritesTheExactFormAndReadsItBack) {
    CFileParam file("QXJ-GEV-");
    // With address 1 this INTEGER travels as hex text, and its length of 9 is eight digits and the
    // terminator.
    const char* hex = "0000001A";
    const double gain = 1.5;
    const int32_t offset = -3, timeout = 3000;
    const uint8_t lut[] = {0x0A, 0xFF};
    ASSERT_EQ(file.AddParameter("Hex", PARAM_INTEGER, 1, hex, 9, 0), 1);
    // The source is a double although the length says 4. The length goes into the file as given
    // and does not describe the buffer, so the reader below takes the value into a full double.
    ASSERT_EQ(file.AddParameter("Gain", PARAM_FLOAT, 0, &gain, 4, 0), 1);
    ASSERT_EQ(file.AddParameter("Offset", PARAM_INTEGER, 0, &offset, 4, 0), 1);
    ASSERT_EQ(file.AddParameter("3DNoiseReduction", PARAM_INTEGER, 0, &offset, 4, 0), 0);  // begins with a digit
    ASSERT_EQ(file.AddParameter("DeviceStreamTimeout", PARAM_INTEGER, 0, &timeout, 4, 1), 1);
    ASSERT_EQ(file.AddParameter("Lut", PARAM_ARRAY, 0, lut, 2, 0), 1);
    // 7 is no known type. This call and the one for the name with a leading digit add nothing,
    // which is why five parameters are counted below.
    ASSERT_EQ(file.AddParameter("Bad", 7, 0, &offset, 4, 0), 0);
    const std::string path = TempPath("exact.xml");
    ASSERT_EQ(file.SaveFile(path), 1);
    EXPECT_EQ(ReadBytes(path), kHandWritten);

    CFileParam read;
    ASSERT_EQ(read.LoadFile(path), 1) << read.LastError();
    std::string name;
    ASSERT_EQ(read.GetDeviceName(&name), 1);
    EXPECT_EQ(name, "QXJ-GEV-");
    int count = 0, type = -1, addr = -1, len = -1, option = -1;
    read.GetParameterCount(&count);
    ASSERT_EQ(count, 5);
    ASSERT_EQ(read.GetParameterName(0, &name), 1);
    EXPECT_EQ(name, "Hex");
    EXPECT_TRUE(read.GetParameterType(0, &type) && read.GetParameterAddress(0, &addr) && read.GetParameterLength(0, &len));
    EXPECT_EQ(type, PARAM_INTEGER);
    EXPECT_EQ(addr, 1);
    EXPECT_EQ(len, 9);
    char text[16];
    // The room is checked against the length in the file, so 8 bytes are refused where 9 are
    // needed.
    EXPECT_EQ(read.GetParameterValue(0, text, 8), 0);  // len 9 does not fit
    ASSERT_EQ(read.GetParameterValue(0, text, sizeof text), 1);
    EXPECT_STREQ(text, "0000001A");
    double real = 0;
    ASSERT_EQ(read.GetParameterValue(1, &real, sizeof real), 1);
    EXPECT_EQ(real, 1.5);
    int32_t narrow = 0;
    ASSERT_EQ(read.GetParameterValue(2, &narrow, sizeof narrow), 1);
    EXPECT_EQ(narrow, -3);
    EXPECT_TRUE(read.GetParameterOption(3, &option));
    EXPECT_EQ(option, 1);
    uint8_t bytes[2] = {};
    // The digits after 0x become bytes in the order written: 0AFF gives 0x0A, then 0xFF.
    ASSERT_EQ(read.GetParameterValue(4, bytes, sizeof bytes), 1);
    EXPECT_EQ(bytes[0], 0x0A);
    EXPECT_EQ(bytes[1], 0xFF);
    std::filesystem::remove(path);
}

TEST(FileParam, IntegersBeyondThirtyTwoBitsKeepSixtyFour) {
    CFileParam file("x");
    // Above 2147483647, the largest signed 32-bit value, so only an 8-byte destination can hold
    // it.
    const int64_t wide = 3000000000;
    ASSERT_EQ(file.AddParameter("Wide", PARAM_INTEGER, 0, &wide, 8, 0), 1);
    CFileParam read;
    ASSERT_EQ(read.LoadBytes(file.Text()), 1);
    int32_t narrow = 7;
    EXPECT_EQ(read.GetParameterValue(0, &narrow, sizeof narrow), 0);  // a 4-byte reader is refused, not truncated
    EXPECT_EQ(narrow, 7);
    int64_t value = 0;
    ASSERT_EQ(read.GetParameterValue(0, &value, sizeof value), 1);
    EXPECT_EQ(value, wide);
}

TEST(FileParam, TextsCrossTheFileAsCodePage949) {
    CFileParam file("카메라");
    const std::string korean = "노출 시간";
    // The length counts UTF-8 bytes with the terminator: four syllables of three bytes, one space
    // and the NUL make 14.
    ASSERT_EQ(file.AddParameter("Label", PARAM_STRING, 0, korean.c_str(), int(korean.size() + 1), 0), 1);
    const std::string path = TempPath("korean.xml");
    ASSERT_EQ(file.SaveFile(path), 1);
    const std::string bytes = ReadBytes(path);
    EXPECT_EQ(bytes.find(korean), std::string::npos);  // not UTF-8 on disk
    // Code page 949 takes two bytes for each syllable, so the three of the name make these six.
    EXPECT_NE(bytes.find("\xC4\xAB\xB8\xDE\xB6\xF3"), std::string::npos);  // 카메라 in code page 949
    CFileParam read;
    ASSERT_EQ(read.LoadFile(path), 1) << read.LastError();
    std::string name;
    read.GetDeviceName(&name);
    EXPECT_EQ(name, "카메라");
    char text[64];
    ASSERT_EQ(read.GetParameterValue(0, text, sizeof text), 1);
    EXPECT_EQ(std::string(text), korean);
    std::filesystem::remove(path);
}

TEST(FileParam, ReadersGoByPosition) {
    CFileParam read;
    // The attribute names are swapped and the child elements have foreign names. The reader still
    // takes name and type from the first and second attribute, and address, value, length and
    // option from the children in that order.
    ASSERT_EQ(read.LoadBytes("<Device><Parameter type=\"Speed\" Name=\"FLOAT\"><a>0</a><b>2.5</b><c>4</c><d>0</d>"
                             "</Parameter></Device>"),
              1);
    std::string name;
    int type = -1;
    ASSERT_EQ(read.GetParameterName(0, &name), 1);
    EXPECT_EQ(name, "Speed");  // the first attribute, whatever it is called
    ASSERT_EQ(read.GetParameterType(0, &type), 1);
    EXPECT_EQ(type, PARAM_FLOAT);
    EXPECT_EQ(read.GetDeviceName(&name), 1);
    EXPECT_EQ(name, "");  // no DeviceName: the empty name
}

// Each damaged parameter fails alone; its neighbours still read.
TEST(FileParam, DamagedParametersFailAloneWithAReason) {
    struct Case {
        const char* what;
        const char* parameter;
    };
    // Each entry breaks one field of an otherwise plain parameter. The text "abcd" needs five
    // bytes with its terminator but states 4, and 4294967296 is 2 to the power 32, one more than
    // 32 bits can hold.
    const Case cases[] = {
        {"a missing element", R"(<Parameter Name="A" type="INTEGER"><addr>0</addr><value>5</value><len>4</len></Parameter>)"},
        {"a wrong type word", R"(<Parameter Name="A" type="LONG"><addr>0</addr><value>5</value><len>4</len><option>0</option></Parameter>)"},
        {"a length beyond the room", R"(<Parameter Name="A" type="INTEGER"><addr>0</addr><value>5</value><len>400000</len><option>0</option></Parameter>)"},
        {"a text as long as len", R"(<Parameter Name="A" type="STRING"><addr>0</addr><value>abcd</value><len>4</len><option>0</option></Parameter>)"},
        {"a number that does not parse", R"(<Parameter Name="A" type="INTEGER"><addr>0</addr><value>12ab</value><len>4</len><option>0</option></Parameter>)"},
        {"a number beyond 32 bits", R"(<Parameter Name="A" type="ENUM"><addr>0</addr><value>4294967296</value><len>4</len><option>0</option></Parameter>)"},
        {"a float that does not parse", R"(<Parameter Name="A" type="FLOAT"><addr>0</addr><value>fast</value><len>4</len><option>0</option></Parameter>)"},
        {"an array shorter than len", R"(<Parameter Name="A" type="ARRAY"><addr>0</addr><value>0x0A</value><len>8</len><option>0</option></Parameter>)"},
        {"an array of other digits", R"(<Parameter Name="A" type="ARRAY"><addr>0</addr><value>0xZZ</value><len>1</len><option>0</option></Parameter>)"},
        {"a negative length", R"(<Parameter Name="A" type="STRING"><addr>0</addr><value></value><len>-1</len><option>0</option></Parameter>)"},
        {"a field that is no number", R"(<Parameter Name="A" type="INTEGER"><addr>one</addr><value>5</value><len>4</len><option>0</option></Parameter>)"},
    };
    const std::string good = R"(<Parameter Name="B" type="INTEGER"><addr>0</addr><value>42</value><len>4</len><option>0</option></Parameter>)";
    for (const Case& c : cases) {
        CFileParam read;
        // Loading succeeds in spite of the damage, because fields are checked when they are read;
        // that lets the good parameter behind it survive.
        ASSERT_EQ(read.LoadBytes(std::string("<Device DeviceName=\"d\">") + c.parameter + good + "</Device>"), 1) << c.what;
        char room[1024];
        // A known filling, so that a write by a failing read shows up.
        memset(room, 0x55, sizeof room);
        int type = 0;
        // A wrong type word already fails here. The value is then not read at all, so LastError
        // still holds the reason from this call.
        const bool typed = read.GetParameterType(0, &type);
        // Offers only 16 of the 1024 bytes, so the length of 400000 has to be refused for lack of
        // room.
        EXPECT_EQ(typed && read.GetParameterValue(0, room, 16), 0) << c.what;
        EXPECT_FALSE(read.LastError().empty()) << c.what;
        EXPECT_EQ(static_cast<unsigned char>(room[0]), 0x55) << c.what << ": written though it failed";
        int32_t value = 0;
        EXPECT_EQ(read.GetParameterValue(1, &value, sizeof value), 1) << c.what;
        EXPECT_EQ(value, 42) << c.what;
    }
}

TEST(FileParam, FilesThatDoNotParseOrAreHugeAreRefused) {
    CFileParam read;
    EXPECT_EQ(read.LoadBytes("<Device><Parameter"), 0);
    EXPECT_NE(read.LastError().find("does not parse"), std::string::npos) << read.LastError();
    std::string name;
    // After a failed load the object has no device to name, so even this getter fails.
    EXPECT_EQ(read.GetDeviceName(&name), 0);
    // Well-formed XML is not enough: the root must be Device.
    EXPECT_EQ(read.LoadBytes("<Other/>"), 0);
    EXPECT_EQ(read.LoadFile(TempPath("missing.xml")), 0);

    const std::string path = TempPath("huge.xml");
    {
        // The inner scope closes the stream, so all of the file is on disk before LoadFile looks
        // at it.
        std::ofstream huge(path, std::ios::binary);
        const std::string block(1 << 20, ' ');
        // The <= writes one block more than the limit holds in whole MiB, so the file is larger
        // than the limit whatever that limit is.
        for (size_t i = 0; i <= kMaxParameterFileSize >> 20; ++i) huge << block;
    }
    EXPECT_EQ(read.LoadFile(path), 0);
    // Blanks alone would not parse either, so only the message shows that the size was the reason.
    EXPECT_NE(read.LastError().find("larger than"), std::string::npos) << read.LastError();
    std::filesystem::remove(path);
}

// Whole files at the edges of each field, read field by field into the
// destinations the import uses; the sanitizer flavour watches every copy.
TEST(FileParam, FilesAtTheEdgesReadWithoutUndefinedBehaviour) {
    struct Case {
        const char* what;
        const char* type;
        const char* value;
        const char* len;
        int result;  // of reading the value into a room of 16 bytes
    };
    // Pairs on both sides of a limit: -9223372036854775808 is the lowest 64-bit integer and fits,
    // while 9223372036854775808 is one past the highest. An empty array reads only with its 0x
    // prefix. 1e400 is beyond a double, whose largest value is about 1.8e308.
    const Case cases[] = {
        {"an empty array", "ARRAY", "0x", "0", 1},
        {"an empty array with no digits at all", "ARRAY", "", "0", 0},
        {"an array of an odd digit count", "ARRAY", "0x0", "0", 0},
        {"an array beyond the room", "ARRAY", "0x00", "2147483647", 0},
        {"an array of negative length", "ARRAY", "0x", "-1", 0},
        {"an empty text", "STRING", "", "0", 0},
        {"the widest integer", "INTEGER", "-9223372036854775808", "8", 1},
        {"an integer past 64 bits", "INTEGER", "9223372036854775808", "8", 0},
        {"a float past double", "FLOAT", "1e400", "4", 0},
        {"a length past 32 bits", "BOOL", "1", "4294967296", 0},
    };
    for (const Case& c : cases) {
        const std::string file = std::string("<Device DeviceName=\"d\"><Parameter Name=\"A\" type=\"") + c.type +
                                 "\"><addr>0</addr><value>" + c.value + "</value><len>" + c.len +
                                 "</len><option>0</option></Parameter></Device>";
        // Also reads every field into destinations of 1024, 8 and 4 bytes. It returns 0 in any
        // case, so only a crash or a sanitizer report can fail here.
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(file.data()), file.size());
        CFileParam read;
        ASSERT_EQ(read.LoadBytes(file), 1) << c.what;
        unsigned char room[16];
        memset(room, 0x55, sizeof room);
        EXPECT_EQ(read.GetParameterValue(0, room, sizeof room), c.result) << c.what << ": " << read.LastError();
        if (c.result == 0) {
            EXPECT_EQ(room[0], 0x55) << c.what << ": written though it failed";
        }
    }
    // An empty array needs no room at all.
    CFileParam written("d");
    ASSERT_EQ(written.AddParameter("Empty", PARAM_ARRAY, 0, nullptr, 0, 0), 1);
    CFileParam read;
    ASSERT_EQ(read.LoadBytes(written.Text()), 1);
    // With a length of 0 nothing is copied, so a null destination with no room must still count as
    // success.
    EXPECT_EQ(read.GetParameterValue(0, nullptr, 0), 1) << read.LastError();
}

// The fuzz target over a fixed run of mutations of a real file.
TEST(FileParam, FuzzTargetSurvivesMutatedFiles) {
    // A fixed seed gives the same 3000 inputs in every run, so a failure can be repeated.
    std::mt19937 random(20261217);
    const std::string seed = kHandWritten;
    for (int run = 0; run < 3000; ++run) {
        std::string input = seed;
        const int edits = 1 + int(random() % 8);
        // Erasing can use up the whole text, and random() % 0 would be undefined, so the edits
        // stop at an empty input.
        for (int e = 0; e < edits && !input.empty(); ++e) {
            const size_t at = random() % input.size();
            switch (random() % 4) {
            case 0: input[at] = char(random()); break;
            // Removes 1 to 16 bytes; erase stops at the end of the text by itself.
            case 1: input.erase(at, 1 + random() % 16); break;
            // Repeats a piece of up to 63 bytes from elsewhere in the text, which can double tags
            // or nest them wrongly. substr makes its copy before the insert changes the string.
            case 2: input.insert(at, input.substr(random() % input.size(), random() % 64)); break;
            // Inserts one character that matters to the markup or to numbers. The modulus must
            // equal the number of characters in the literal, which is 10.
            case 3: input.insert(at, 1, "<>\"/=0x9-&"[random() % 10]); break;
            }
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }
}

}  // namespace
}  // namespace ombrix::panes::test
