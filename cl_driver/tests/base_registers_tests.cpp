// The base camera class: register table, records, tables and chip bit fields.
#include "model_fixture.h"

namespace {

// Builds a record of 22 words in which the six numbers stand at positions 1, 5, 9, 13, 17 and 21,
// counted from 0, and the rest is filler. A reader that picks a number from the wrong position
// therefore meets a letter. Both ends of a range are inclusive: in the table below 16 to 655 reads
// as width 640 (655 - 16 + 1), and offset 10 with height 480 is written with the last row 0x1E9,
// which is 489.
std::string RoiRecord(uint32_t index, uint32_t on, uint32_t first, uint32_t last, uint32_t top, uint32_t bottom) {
    auto h = [](uint32_t v) { return clp::U32ToHex(v); };
    return "I " + h(index) + " X Y Z " + h(on) + " X Y Z " + h(first) + " X Y Z " + h(last) + " X Y Z " + h(top) +
           " X Y Z " + h(bottom);
}

// The lines expected for a table upload, at most 16 entries to a line. Length 20 gives two: one at
// start + 0 with count 16 and one at start + 16 with count 4. Length 0 gives none.
std::vector<std::string> BlockLines(const std::string& word, uint32_t start, uint32_t length) {
    std::vector<std::string> lines;
    for (uint32_t position = 0; position < length; position += 16) {
        const uint32_t count = std::min<uint32_t>(16, length - position);
        std::string line = word + " " + clp::U16ToHex(start + position) + " " + clp::U16ToHex(count);
        // The entry values count from 0 whatever the start is, because UploadSteps writes each
        // position's own index as its value. With start 8192 only the position in the line moves;
        // its first value is still 0.
        for (uint32_t i = 0; i < count; ++i) line += " " + clp::U32ToHex(position + i);
        lines.push_back(line);
    }
    return lines;
}

// Length, then index and entry for every position: the last entry sends the table.
std::vector<Access> UploadSteps(uint32_t lengthRegister, uint32_t indexRegister, uint32_t entryRegister,
                                uint32_t length) {
    // The length goes first, since the table refuses an entry for which no length was written
    // (-20108). The length must be at least 1 here: with 0 the last index below would wrap to
    // 0xFFFFFFFF.
    std::vector<Access> steps{Wr(lengthRegister, length)};
    // Stops one short of the end. For length 20 it writes the entries 0 to 18, which makes 40
    // steps together with the length and the last index.
    for (uint32_t i = 0; i + 1 < length; ++i) {
        steps.push_back(Wr(indexRegister, i));
        steps.push_back(Wr(entryRegister, i));
    }
    // Selects the last position but leaves its entry unwritten. That write is the access under
    // test in the table rows, so the block lines are expected from it alone and not from the
    // preparation.
    steps.push_back(Wr(indexRegister, length - 1));
    return steps;
}

class BaseRegisters : public ModelTest {};

// A row holds its name, the replies preset for the camera, the accesses made beforehand, the
// access under test, the requests expected, the result code and the value read. The requests are
// those of the tested access only: "baud rate after a write" expects none, although its earlier
// write sends one. Reads that are refused, or that find no register, expect kUntouched, so the
// caller's buffer must keep its content.
TEST_F(BaseRegisters, RegisterTableAcrossTheBaseClasses) {
    // Some numbers traced: an 11-bit 0x7FF is sign-extended to -1, while 0x3FF stays 1023. A frame
    // rate of 25.0 travels as 0x9C40, or 40000, which is 1000000 / 25. Trigger delays round
    // downwards, so 2.7 becomes 2 and -0.5 becomes -1. The composed chip field joins 3 at bit 0, 5
    // at bit 8 and 1 at bit 16 into 0x00010503, which shows that a field write must carry along
    // the neighbours written earlier.
    const std::vector<RegisterCase> cases = {
        {"baud rate from the field", {}, {}, Rd(0x74), {}, 0, 9600},
        {"baud rate write", {}, {}, Wr(0x74, 19200), {"BAUDRATE 00004B00"}, 0, {}},
        {"baud rate after a write", {}, {Wr(0x74, 19200)}, Rd(0x74), {}, 0, 19200},
        {"baud rate after a failed write", {{"BAUDRATE", "x"}}, {}, Rd(0x74), {}, 0, 9600},
        {"read-only console reply", {}, {}, Wr(0xd0004, 1), {}, -20106, {}},
        {"read-only model", {}, {}, Wr(0x10, 1), {}, -20106, {}},
        {"read-only RGB gain maximum", {}, {}, Wr(0x5010c, 1), {}, -20106, {}},
        {"write-only super-user command", {}, {}, Rd(0xa0000), {}, -30108, kUntouched},
        {"write-only software trigger", {}, {}, Rd(0x20010), {}, -30108, kUntouched},
        // Addresses the camera does not have answer success and leave the buffer alone.
        {"beyond the map", {}, {}, Rd(0xe0048), {}, 0, kUntouched},
        {"address without a row", {}, {}, Rd(0x3), {}, 0, kUntouched},
        {"write beyond the map", {}, {}, Wr(0xe0048, 1), {}, 0, {}},
        {"served by derived lines only", {}, {}, Rd(0x80004), {}, 0, kUntouched},
        {"plain hex", {{"RDGAIN", "0000001A"}}, {}, Rd(0x50008), {"RDGAIN"}, 0, 0x1A},
        {"plain hex write", {}, {}, Wr(0x50008, 0x1A), {"WDGAIN 0000001A"}, 0, {}},
        {"pending write", {}, {}, Wr(0x10080, 1), {"WFLIPMODE 00000001"}, 20101, {}},
        {"GPOC2 by line selector 4", {{"RGPOC2", "00000001"}}, {Wr(0x30000, 4)}, Rd(0x30018), {"RGPOC2"}, 0, 1},
        {"GPOC with an input line", {}, {Wr(0x30000, 1)}, Rd(0x30018), {}, -30109, kUntouched},
        {"GPOC beyond the lines", {}, {Wr(0x30000, 7)}, Rd(0x30018), {}, 0, kUntouched},
        {"GPID write", {}, {}, Wr(0x30010, 1), {}, -30109, {}},
        {"FLASHSRC without an entry for output 1", {}, {Wr(0x30020, 1)}, Wr(0x40030, 5), {"W 00000005"}, 0, {}},
        {"11-bit offset -1", {{"RAOPOFFSET", "000007FF"}}, {}, Rd(0xe0008), {"RAOPOFFSET"}, 0, 0xFFFFFFFF},
        {"11-bit offset -1024", {{"RAOPOFFSET", "00000400"}}, {}, Rd(0xe0008), {"RAOPOFFSET"}, 0, 0xFFFFFC00},
        {"11-bit offset 1023", {{"RAOPOFFSET", "000003FF"}}, {}, Rd(0xe0008), {"RAOPOFFSET"}, 0, 1023},
        {"11-bit write of -1", {}, {}, Wr(0xe0008, 0xFFFFFFFF), {"WAOPOFFSET 000007FF"}, 0, {}},
        {"14-bit gain", {{"RMATGGAIN", "00002000"}}, {}, Rd(0xe003c), {"RMATGGAIN"}, 0, 0xFFFFE000},
        {"14-bit write of -8192", {}, {}, Wr(0xe0038, 0xFFFFE000), {"WMATRGAIN 00002000"}, 0, {}},
        {"colour matrix by index", {{"RCOLORMAT", "00003FFF", "0002"}}, {Wr(0xe0024, 2)}, Rd(0xe0028),
         {"RCOLORMAT 0002"}, 0, 0xFFFFFFFF},
        {"frame rate read", {{"RFREERUN", "00009C40"}}, {}, Rd(0x20004), {"RFREERUN"}, 0, Bits(25.0f)},
        {"frame rate write", {}, {}, WrF(0x20004, 25.0f), {"WFREERUN 00009C40"}, 0, {}},
        {"frame rate write of 0.0", {}, {}, WrF(0x20004, 0.0f), {"WFREERUN 80000000"}, 0, {}},
        {"trigger delay 2.7", {}, {}, WrF(0x20020, 2.7f), {"WTRGDLY 00000002"}, 0, {}},
        {"trigger delay -0.5", {}, {}, WrF(0x20020, -0.5f), {"WTRGDLY FFFFFFFF"}, 0, {}},
        {"trigger delay NaN", {}, {}, WrF(0x20020, std::numeric_limits<float>::quiet_NaN()), {"WTRGDLY 7FFFFFFF"}, 0, {}},
        {"exposure float", {{"RSHTSET", "FFFFFFFE"}}, {}, Rd(0x20038), {"RSHTSET"}, 0, Bits(-2.0f)},
        {"V window by its own index", {}, {Wr(0xa0010, 5), Wr(0xa0008, 9)}, Wr(0xa0014, 1), {"VWR 0005 00000001"}, 0, {}},
        {"memory window read", {{"MRD32", "00000007", "0009"}}, {Wr(0xa0008, 9)}, Rd(0xa000c), {"MRD32 0009"}, 0, 7},
        {"save to the EEPROM index", {}, {Wr(0x70000, 3)}, Wr(0x70008, 99), {"SAVE 00000003"}, 20101, {}},
        {"EEPROM index read", {{"EEPIDX", "00000002"}}, {}, Rd(0x70000), {"EEPIDX"}, 0, 2},
        {"user channel", {}, {}, Rd(0xa00e0), {}, 0, 4},
        {"PRNU value with 2000 ms", {}, {Wr(0xa0064, 7)}, Wr(0xa0068, 1), {"WPRNUVAL 0007 00000001"}, 0, {}},
        {"generic AWR", {}, {Wr(0x80020, 2), Wr(0x80024, 4)}, Wr(0x80028, 9), {"AWR 0002 0004 00000009"}, 0, {}},
        {"generic AWR, second pair", {}, {Wr(0x80020, 2)}, Wr(0x8002c, 9), {"AWR 0002 0001 00000009"}, 0, {}},
        {"ROI width 16..655", {{"RROICFG", RoiRecord(0, 1, 16, 655, 0, 479), "00"}}, {}, Rd(0x10020), {"RROICFG 00"}, 0, 640},
        {"ROI height write", {}, {Wr(0x1002c, 10)}, Wr(0x10024, 480),
         {"WROICFG 00000000 00000000 00000000 00000000 0000000A 000001E9"}, 20101, {}},
        {"ROI index beyond the records", {}, {Wr(0x10018, 40)}, Rd(0x10020), {}, -20108, kUntouched},
        {"ROI write beyond the records", {}, {Wr(0x10018, 32)}, Wr(0x10020, 1), {}, -20108, {}},
        {"LUT point", {{"RLUTDATA", "a,b,c,d,0012,0034", "01"}}, {Wr(0x60008, 1)}, Rd(0x60010), {"RLUTDATA 01"}, 0, 0x34},
        {"LUT point write keeps the other value", {{"RLUTDATA", "a,b,c,d,0012,0034", "01"}},
         {Wr(0x60008, 1), Rd(0x6000c)}, Wr(0x60010, 0x99), {"WLUTDATA 01 00000012 00000099"}, 0, {}},
        {"LUT point beyond the two", {}, {Wr(0x60008, 2)}, Rd(0x6000c), {}, -20108, kUntouched},
        {"table of 20 in two blocks", {}, UploadSteps(0xa0080, 0xa006c, 0xa0078, 20), Wr(0xa0078, 19),
         BlockLines("WFPN16", 0, 20), 0, {}},
        {"table of 16 in one block", {}, UploadSteps(0xa0084, 0xa0064, 0xa007c, 16), Wr(0xa007c, 15),
         BlockLines("WPRNU16", 0, 16), 0, {}},
        {"upload of 1 from 8192", {}, UploadSteps(0xa0080, 0xa006c, 0x80014, 1), Wr(0x80014, 0),
         BlockLines("WFPN16", 8192, 1), 0, {}},
        {"entry below the last", {}, {Wr(0xa0080, 4), Wr(0xa006c, 1)}, Wr(0xa0078, 5), {}, 0, {}},
        {"entry without a table", {}, {Wr(0xa006c, 0)}, Wr(0xa0078, 5), {}, -20108, {}},
        {"entry beyond the table", {}, {Wr(0xa0080, 4), Wr(0xa006c, 4)}, Wr(0xa0078, 5), {}, -20108, {}},
        {"length beyond any table", {}, {}, Wr(0xa00bc, 0x7FFFFFFF), {}, -20108, {}},
        {"table entry read", {}, {}, Rd(0xa0078), {}, -30108, kUntouched},
        {"chip field composed", {}, {Wr(0xb0004, 3), Wr(0xb0010, 1)}, Wr(0xb0008, 5), {"AWR 0001 0030 00010503"}, 0, {}},
        {"chip field masked to its width", {}, {}, Wr(0xb0004, 0xFF), {"AWR 0001 0030 0000003F"}, 0, {}},
        {"small chip register masked", {}, {}, Wr(0xb0090, 0xFF), {"AWR 0001 0004 00000003"}, 0, {}},
        {"second chip family", {}, {Wr(0xb018c, 2)}, Wr(0xb0134, 7), {"AWR 0002 C001 00000007"}, 0, {}},
    };
    // Both classes have to meet every row, so an expectation that holds for just one of them
    // cannot go into this table.
    RunCases({"CCLDeviceRZ119", "CCLDeviceRZ118"}, cases);
}

TEST_F(BaseRegisters, ChipFieldReads) {
    // Reading a field shifts it down to bit 0: 0x00010000 gives 1 from bit 16, 0x00008000 gives 1
    // from bit 15, and 0x000000F0 gives 15 from the four bits above bit 3.
    for (const auto& [address, value, expected] : std::vector<std::tuple<uint32_t, std::string, uint32_t>>{
             {0xb0010, "00010000", 1}, {0xb008c, "00008000", 1}, {0xb0054, "000000F0", 15}}) {
        camera.SetReplyOverride("ARD", "ARD = A B C D " + value + "\r\n>OK\r\n");
        // A new device for each register, so that no value kept from the previous round can answer
        // the read.
        DevicePtr device = Make("CCLDeviceRZ119");
        uint32_t buffer = 0;
        EXPECT_EQ(device->ReadRegister(&port, address, reinterpret_cast<char*>(&buffer), 4, 1000), 0);
        EXPECT_EQ(buffer, expected) << std::hex << address;
    }
}

TEST_F(BaseRegisters, ConsoleKeepsTheCallersBufferAndRefusesLineBreaks) {
    DevicePtr device = Make("CCLDeviceRZ119");
    camera.SetReplyOverride("FOO", "MSG_CMD_NOT_EXIST\r\n");
    char command[16] = "FOO";
    // The console write succeeds even though the camera does not know the command. The camera's
    // answer is fetched afterwards from 0xd0004, line end included, and 0xd0000 gives back the
    // command itself.
    EXPECT_EQ(device->WriteRegister(&port, 0xd0000, command, sizeof command, 1000), 0);
    EXPECT_STREQ(command, "FOO");
    char text[64] = {};
    EXPECT_EQ(device->ReadRegister(&port, 0xd0004, text, sizeof text, 1000), 0);
    EXPECT_STREQ(text, "MSG_CMD_NOT_EXIST\r\n");
    EXPECT_EQ(device->ReadRegister(&port, 0xd0000, text, sizeof text, 1000), 0);
    EXPECT_STREQ(text, "FOO");

    // Emptied here so that the check after the three refused writes proves that no part of them
    // reached the camera.
    camera.ClearRequests();
    char twoLines[16] = "FOO\r\nSU X";
    EXPECT_EQ(device->WriteRegister(&port, 0xd0000, twoLines, sizeof twoLines, 1000), -20108);
    EXPECT_EQ(device->WriteRegister(&port, 0x4, twoLines, sizeof twoLines, 1000), -20108);
    // Text after a zero byte is refused as well, whereas the plain zero padding behind "FOO" in
    // the first write was accepted.
    char hidden[16] = "FOO\0SU X";
    EXPECT_EQ(device->WriteRegister(&port, 0x4, hidden, sizeof hidden, 1000), -20108);
    EXPECT_TRUE(camera.Requests().empty());

    char raw[8] = "RGAIN";
    // Unlike the console, this register reports the camera's refusal: the write first answers
    // 20101, for pending, and the failure comes from the continuing call.
    EXPECT_EQ(device->WriteRegister(&port, 0x4, raw, sizeof raw, 1000), 20101);
    EXPECT_EQ(device->ContinueWriteRegister(&port, true, 1000), -10010);  // unknown to the camera
}

TEST_F(BaseRegisters, ServiceAccessCodeComesFromTheSetting) {
    // Set before the device is made, so the test holds whether the setting is read at creation or
    // at the write.
    setenv("OMBRIX_CL_SERVICE_ACCESS_CODE", "ABC DEFGHIJ", 1);
    {
        DevicePtr device = Make("CCLDeviceRZ119");
        uint32_t any = 0;
        // The number written does not matter; the request carries the configured text in its
        // place.
        EXPECT_EQ(device->WriteRegister(&port, 0xa0000, reinterpret_cast<char*>(&any), 4, 1000), 0);
        EXPECT_EQ(camera.Requests().back(), "SU ABC DEFGHIJ");
    }
    // A value that would change the command line is not taken.
    setenv("OMBRIX_CL_SERVICE_ACCESS_CODE", "ABC DEF\r\nXX", 1);
    {
        DevicePtr device = Make("CCLDeviceRZ119");
        uint32_t any = 0;
        device->WriteRegister(&port, 0xa0000, reinterpret_cast<char*>(&any), 4, 1000);
        // The rejected value is also 11 characters long, so the length check below would pass with
        // it too. Only the search for its tail shows that it was not used.
        EXPECT_EQ(camera.Requests().back().find("XX"), std::string::npos);
        EXPECT_EQ(camera.Requests().back().size(), 14u);
    }
    // The environment belongs to the whole process, and later tests would otherwise inherit the
    // value.
    unsetenv("OMBRIX_CL_SERVICE_ACCESS_CODE");
}

TEST_F(BaseRegisters, ReadTimeOutsPauseOncePerImplementationOnThePath) {
    camera.SetSilent(true);
    // The number beside a class is how many pauses of 1000 ms a timed-out read adds to its 1500
    // ms. One pause gives 2500 to 2519 ms, four give 5500 to 5519 ms.
    for (const auto& [className, pauses] : std::vector<std::pair<std::string, uint64_t>>{
             {"CCLDeviceRZ119", 1}, {"CCLDeviceRX112", 2}, {"CCLDeviceRT119", 3}, {"CCLDeviceRV103", 4},
             {"CCLDeviceRZ107", 2}, {"CCLDeviceRZ115", 3}}) {
        DevicePtr device = Make(className);
        uint32_t buffer = 0;
        const uint64_t start = clock.now;
        EXPECT_EQ(device->ReadRegister(&port, 0x50004, reinterpret_cast<char*>(&buffer), 4, 1000), -10004);
        const uint64_t elapsed = clock.now - start;
        EXPECT_GE(elapsed, 1500 + pauses * 1000) << className;
        EXPECT_LT(elapsed, 1520 + pauses * 1000) << className;
        uint32_t value = 1;
        const uint64_t writeStart = clock.now;
        EXPECT_EQ(device->WriteRegister(&port, 0x50004, reinterpret_cast<char*>(&value), 4, 1000), -10004);
        // A timed-out write must stay below 1020 ms for each class, which leaves no room for even
        // one pause.
        EXPECT_LT(clock.now - writeStart, 1020u) << className;
    }
}

TEST_F(BaseRegisters, BaudRateOperations) {
    DevicePtr device = Make("CCLDeviceRZ119");
    uint32_t bit = 0;
    EXPECT_EQ(device->GetBaudRate(&port, &bit, 1000), 0);
    // Rates are passed as single bits: 1 stands for 9600 and 16 for 115200, which is the 0x1C200
    // sent below. The current rate is answered without asking the camera.
    EXPECT_EQ(bit, 1u);
    EXPECT_TRUE(camera.Requests().empty());
    EXPECT_EQ(device->SetBaudRate(&port, 32, 1000), -10008);
    EXPECT_TRUE(camera.Requests().empty());
    EXPECT_EQ(device->SetBaudRate(&port, 16, 1000), 0);
    EXPECT_EQ(camera.Requests().back(), "BAUDRATE 0001C200");
    // The port has to change along with the camera, or the two could no longer understand each
    // other.
    EXPECT_EQ(port.BaudRate(), 16u);
    port.SetSupportedBaudRates(0x3F);
    uint32_t mask = 0;
    EXPECT_EQ(device->GetSupportedBaudRates(&port, &mask), 0);
    // The port offers bits 0 to 5, and the device passes on only bits 0 to 4. This agrees with the
    // refusal of rate 32 above. Bit 30 is set in the result although the port did not offer it.
    EXPECT_EQ(mask, 0x4000001Fu);
}

}  // namespace
