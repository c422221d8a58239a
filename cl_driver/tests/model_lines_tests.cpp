// The model lines: one case table per line, run through the simulated camera
// across every class of that line, and one table over all model codes.
#include "cl_system.h"
#include "device_factory.h"
#include "model_codes.h"
#include "model_fixture.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

// Every class in a list must pass the same table, so a class whose behaviour departs from its line
// has to move to another list. CCLDeviceUnKnown is held to the RX112 behaviour. CCLDeviceRX113 and
// CCLDeviceRX114 are left out because they convert with a fixed 40 MHz, as the sub-line clock test
// checks.
const std::vector<std::string> kRx112Classes = {
    "CCLDeviceRX112", "CCLDeviceUnKnown", "CCLDeviceRX101", "CCLDeviceRX102", "CCLDeviceRX103", "CCLDeviceRX104",
    "CCLDeviceRX105", "CCLDeviceRX106",   "CCLDeviceRX107", "CCLDeviceRX108", "CCLDeviceRX109", "CCLDeviceRX110",
    "CCLDeviceRX111", "CCLDeviceRX115",   "CCLDeviceRX116", "CCLDeviceRX117", "CCLDeviceRX118", "CCLDeviceRX119",
    "CCLDeviceRX120", "CCLDeviceRX121",   "CCLDeviceRX124", "CCLDeviceRX125", "CCLDeviceRX126", "CCLDeviceRX127",
    "CCLDeviceRX128", "CCLDeviceRX129",   "CCLDeviceRX122", "CCLDeviceRX123"};
// CCLDeviceRU102 belongs here despite its different prefix. The RV classes share some of these
// registers but differ in the partial window, so they have a test of their own.
const std::vector<std::string> kRt119Classes = {
    "CCLDeviceRT119", "CCLDeviceRT125", "CCLDeviceRT135", "CCLDeviceRT137", "CCLDeviceRT138", "CCLDeviceRT117",
    "CCLDeviceRT118", "CCLDeviceRT120", "CCLDeviceRT121", "CCLDeviceRT122", "CCLDeviceRT123", "CCLDeviceRT124",
    "CCLDeviceRT139", "CCLDeviceRT140", "CCLDeviceRU102"};
// These classes pass exposure through as a raw count, unlike the RX112 and RT119 lines, which
// convert it with the pixel clock.
const std::vector<std::string> kRt126Classes = {
    "CCLDeviceRT126", "CCLDeviceRT102", "CCLDeviceRS102", "CCLDeviceRQ101", "CCLDeviceRS101", "CCLDeviceRS103",
    "CCLDeviceRT103", "CCLDeviceRT112", "CCLDeviceRT113", "CCLDeviceRT114", "CCLDeviceRT115", "CCLDeviceRT127",
    "CCLDeviceRT128", "CCLDeviceRT129", "CCLDeviceRT130", "CCLDeviceRT143", "CCLDeviceRT101", "CCLDeviceRT104",
    "CCLDeviceRT105", "CCLDeviceRT108", "CCLDeviceRT109", "CCLDeviceRT110", "CCLDeviceRT111", "CCLDeviceRT131",
    "CCLDeviceRT132", "CCLDeviceRT133", "CCLDeviceRT134", "CCLDeviceRT141", "CCLDeviceRT142"};
// The RW107 and RW103 lists are run together, and CCLDeviceRW101 is added by name only where it
// behaves the same.
const std::vector<std::string> kRw107Classes = {"CCLDeviceRW107", "CCLDeviceRW108", "CCLDeviceRW109",
                                                "CCLDeviceRW110", "CCLDeviceRW112"};
const std::vector<std::string> kRw103Classes = {"CCLDeviceRW103", "CCLDeviceRW104", "CCLDeviceRW106",
                                                "CCLDeviceRW111"};
// These classes take their clock from the tap configuration. Related classes with other clocks
// appear in the sub-line clock test.
const std::vector<std::string> kRz107Classes = {"CCLDeviceRZ107", "CCLDeviceRZ105", "CCLDeviceRZ106",
                                                "CCLDeviceRZ108", "CCLDeviceRZ111", "CCLDeviceRZ115"};

// Lists are appended in order without removing duplicates, so a class named in two of them would
// simply run twice.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> lists) {
    std::vector<std::string> all;
    for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
    return all;
}

class ModelLines : public ModelTest {};

// The register map shows the partial window as start and length, while the camera holds start and
// inclusive end. Start 100 and end 199 give the length 199 - 100 + 1 = 100, so moving the start to
// 200 must also send end 299 (0000012B). The object works with the start it last read. A fresh
// object counts it as 0, which turns the same end into a length of 200, and this is why some cases
// read 0x10070 first.
TEST_F(ModelLines, Rx112Line) {
    // Times are in microseconds and rates in frames per second: 100.0 at 40 MHz is 4000 counts
    // (00000FA0), and 40,000,000 / 25.0 is 1,600,000 (00186A00). Extreme inputs end differently by
    // register. A time of 2e8 would need 8e9 counts and is capped at 0FFFFFFF, as is infinity. A
    // negative exposure and a NaN rate give 7FFFFFFF, and a NaN trigger delay gives 0. Selectors
    // live in the object, so reading one sends nothing. Hue H index 4 has no word, which leaves a
    // bare R as the request and -10010 as the result.
    const std::vector<RegisterCase> cases = {
        {"frame rate 25.0 at 40 MHz", {}, {}, WrF(0x20004, 25.0f), {"WFREERUN 00186A00"}, 0, {}},
        {"exposure 100.0 at 40 MHz", {}, {}, WrF(0x20038, 100.0f), {"WSHTSET 00000FA0"}, 0, {}},
        {"frame rate read", {{"RFREERUN", "00186A00"}}, {}, Rd(0x20004), {"RFREERUN"}, 0, Bits(25.0f)},
        {"exposure read", {{"RSHTSET", "00000FA0"}}, {}, Rd(0x20038), {"RSHTSET"}, 0, Bits(100.0f)},
        {"time beyond the count range", {}, {}, WrF(0x20020, 2e8f), {"WTRGDLY 0FFFFFFF"}, 0, {}},
        {"negative exposure", {}, {}, WrF(0x20038, -5.0f), {"WSHTSET 7FFFFFFF"}, 0, {}},
        {"exposure of infinity", {}, {}, WrF(0x20038, kInfinity), {"WSHTSET 0FFFFFFF"}, 0, {}},
        {"frame rate NaN", {}, {}, WrF(0x20004, kNaN), {"WFREERUN 7FFFFFFF"}, 0, {}},
        {"shortest frame period without floor", {}, {}, WrF(0x20040, 0.0f), {"WMINFREERUN 80000000"}, 0, {}},
        {"trigger delay NaN", {}, {}, WrF(0x20020, kNaN), {"WTRGDLY 00000000"}, 0, {}},
        {"hue G selector", {}, {}, Rd(0x7000c), {}, 0, 0},
        {"hue by selector 3", {{"RHUERYGN", "00000005"}}, {Wr(0x7000c, 3)}, Rd(0x70010), {"RHUERYGN"}, 0, 5},
        {"hue H beyond the entries", {}, {Wr(0x71000, 4)}, Rd(0x71004), {"R"}, -10010, kUntouched},
        {"partial end as a length", {{"RPARSTART", "00000064"}, {"RPAREND", "000000C7"}}, {Rd(0x10070)}, Rd(0x10074),
         {"RPAREND"}, 0, 100},
        {"partial window moves", {{"RPARSTART", "00000064"}, {"RPAREND", "000000C7"}}, {Rd(0x10070), Rd(0x10074)},
         Wr(0x10070, 200), {"WPARSTART 000000C8", "WPAREND 0000012B"}, 0, {}},
        {"partial end on a fresh object", {{"RPAREND", "000000C7"}}, {}, Rd(0x10074), {"RPAREND"}, 0, 200},
        {"BEN read plus one in the first byte", {{"RBEN", "00000002"}}, {}, Rd(0x1007c), {"RBEN"}, 0, 0xA5A5A503},
        {"BEN write minus one", {}, {}, Wr(0x1007c, 3), {"WBEN 00000002"}, 0, {}},
        {"GPIO input 2 by selector 2", {{"RGPID2", "00000001"}}, {Wr(0x30000, 2)}, Rd(0x30010), {"RGPID2"}, 0, 1},
        {"GPIO input on an output line", {}, {Wr(0x30000, 3)}, Rd(0x30010), {}, -30109, kUntouched},
        {"pixel clock is read-only", {}, {}, Wr(0xa005c, 1), {}, -20106, {}},
        {"filter size is read-only", {}, {}, Wr(0xa0048, 1), {}, -20106, {}},
        {"filter factor by index", {}, {Wr(0xa004c, 2)}, Wr(0xa0050, 9), {"WFILTFACT 0002 00000009"}, 0, {}},
        {"image width is plain", {{"RWIDTH", "00000500"}}, {}, Rd(0x10020), {"RWIDTH"}, 0, 0x500},
        {"software trigger under its new name", {}, {}, Wr(0x20010, 1), {"WSWTRIG 00000001"}, 0, {}},
    };
    // The object learns its clock by reading 0xa005c, so that read must come before any
    // conversion. Setting RPIXCLK in the camera alone would leave the clock at 0 and change every
    // converted count.
    RunCases(kRx112Classes, cases, {kPixelClock40}, {Rd(0xa005c)});

    // Before the first pixel-clock read the clock is 0.
    const std::vector<RegisterCase> noClock = {
        {"time write", {}, {}, WrF(0x20020, 5.0f), {"WTRGDLY 00000000"}, 0, {}},
        {"frame rate write", {}, {}, WrF(0x20004, 5.0f), {"WFREERUN 7FFFFFFF"}, 0, {}},
        {"time read", {{"RTRGDLY", "00000010"}}, {}, Rd(0x20020), {"RTRGDLY"}, 0, Bits(kInfinity)},
        {"rate read", {{"RFREERUN", "00000010"}}, {}, Rd(0x20004), {"RFREERUN"}, 0, Bits(0.0f)},
    };
    // No clock value and no preparing read are passed, which keeps the clock at 0. A time read
    // then divides 16 by 0 and gives infinity, a rate read divides 0 by 16 and gives 0.0, and a
    // rate write sends the same 7FFFFFFF as a NaN rate does. CCLDeviceRX108 stands beside
    // CCLDeviceRX112 as a second class of the line.
    RunCases({"CCLDeviceRX112", "CCLDeviceRX108"}, noClock);
}

// The line registers at 0xc0000 work through selectors held in the object. Writing 2 to 0xc0000
// makes a later read of 0xc0008 send RLINESRC 0002, and the user output has a separate selector at
// 0xc0010. An address past this block, 0xc001c, still returns 0, but it sends nothing and leaves
// the buffer as it was, so a result of 0 does not prove that a value was read.
TEST_F(ModelLines, Rt119Line) {
    const std::vector<RegisterCase> cases = {
        {"line source by the digital line selector", {{"RLINESRC", "00000003", "0002"}}, {Wr(0xc0000, 2)},
         Rd(0xc0008), {"RLINESRC 0002"}, 0, 3},
        {"selector read", {}, {Wr(0xc0000, 2)}, Rd(0xc0000), {}, 0, 2},
        {"user output", {}, {Wr(0xc0010, 1)}, Wr(0xc0014, 1), {"WUSEROUTPUT 0001 00000001"}, 0, {}},
        {"beyond the line registers", {}, {}, Rd(0xc001c), {}, 0, kUntouched},
        {"frame rate 25.0", {}, {}, WrF(0x20004, 25.0f), {"WFREERUN 00186A00"}, 0, {}},
        {"exposure 100.0", {}, {}, WrF(0x20038, 100.0f), {"WSHTSET 00000FA0"}, 0, {}},
        {"flash time read", {{"RFLASHTIME", "00000FA0"}}, {}, Rd(0x40034), {"RFLASHTIME"}, 0, Bits(100.0f)},
        {"partial window as in the RX112 line", {{"RPAREND", "000000C7"}}, {}, Rd(0x10074), {"RPAREND"}, 0, 200},
    };
    // The clock must be read first here too, since this line converts times and rates as the RX112
    // line does. The partial window case has no start read before it, so end 199 becomes length
    // 200.
    RunCases(kRt119Classes, cases, {kPixelClock40}, {Rd(0xa005c)});
}

// In these classes the window is set through its length alone: the end stays where the camera has
// it and the start moves. Camera positions count in units of two lines, so the length is 2 * (end
// - start + 1).
TEST_F(ModelLines, RvLines) {
    // Start 10 and end 59 make 50 units, which is a length of 100 lines.
    const std::vector<CameraValue> window = {{"RPARSTART", "0000000A"}, {"RPAREND", "0000003B"}};
    // A length write reads the end and derives the start from it. Length 100 is 50 units, so the
    // start is 59 + 1 - 50 = 10. Length 101 is rounded up to 51 units, which gives start 9.
    // Writing the start directly is refused with -20106 before anything is sent.
    const std::vector<RegisterCase> shared = {
        {"length write moves the start", {}, {}, Wr(0x10074, 100), {"RPAREND", "WPARSTART 0000000A"}, 0, {}},
        {"odd length", {}, {}, Wr(0x10074, 101), {"RPAREND", "WPARSTART 00000009"}, 0, {}},
        {"start is read-only", {}, {}, Wr(0x10070, 5), {}, -20106, {}},
        {"other registers as RT119", {}, {}, WrF(0x20038, 100.0f), {"WSHTSET 00000FA0"}, 0, {}},
    };
    // Only the exposure case needs the clock here; the window cases run with it so that one call
    // covers the whole table.
    RunCases({"CCLDeviceRV101", "CCLDeviceRV102", "CCLDeviceRV103", "CCLDeviceRV104"}, shared,
             {window[0], window[1], kPixelClock40}, {Rd(0xa005c)});

    // These two classes ask the camera for the start on every length read checked here, so the
    // result doesn't depend on earlier accesses. After the length write of 101 the start is 9, and
    // the length reads back as 2 * (59 - 9 + 1) = 102, not 101. The start register itself returns
    // the camera's number unscaled, 10.
    const std::vector<RegisterCase> first = {
        {"end refreshes the start", {}, {}, Rd(0x10074), {"RPARSTART", "RPAREND"}, 0, 100},
        {"start", {}, {}, Rd(0x10070), {"RPARSTART"}, 0, 10},
        {"after an odd length write", {}, {Wr(0x10074, 101)}, Rd(0x10074), {"RPARSTART", "RPAREND"}, 0, 102},
    };
    RunCases({"CCLDeviceRV103", "CCLDeviceRV104"}, first, window);

    // These two classes use the start kept in the object and request only the end. Without an
    // earlier start read the kept value is 0, so the length is 2 * (59 + 1) = 120 instead of 100.
    // A length write updates the kept start to 9, and the next read gives 102 without RPARSTART.
    // The start register is scaled to lines here, 10 * 2 = 20.
    const std::vector<RegisterCase> second = {
        {"start in two-line units", {}, {}, Rd(0x10070), {"RPARSTART"}, 0, 20},
        {"end with the start last read", {}, {Rd(0x10070)}, Rd(0x10074), {"RPAREND"}, 0, 100},
        {"end on a fresh object", {}, {}, Rd(0x10074), {"RPAREND"}, 0, 120},
        {"end after an odd length write", {}, {Wr(0x10074, 101)}, Rd(0x10074), {"RPAREND"}, 0, 102},
    };
    RunCases({"CCLDeviceRV101", "CCLDeviceRV102"}, second, window);
}

// A result of 20101 is positive and is not a failure: the request has been sent and the write
// counts as pending. Callers that accept only 0 would misread these writes of width and pixel
// format.
TEST_F(ModelLines, Rt126Line) {
    // Exposure travels as an integer both ways: 5000 is sent as 00001388 and comes back as 5000,
    // not as the bits of a float. The defect correction index is stored by writing 0xa0130 and
    // sent as four digits with the read of 0xa0104, and the digital line selector at 0xc0000 is
    // used the same way. The pixel clock register returns the camera's own number, 0x02625A00,
    // which is 40,000,000.
    const std::vector<RegisterCase> cases = {
        {"width is a pending write", {}, {}, Wr(0x10020, 1024), {"WWIDTH 00000400"}, 20101, {}},
        {"pixel format pending", {}, {}, Wr(0x1004c, 1), {"WPIXFMT 00000001"}, 20101, {}},
        {"exposure unconverted", {}, {}, Wr(0x20038, 5000), {"WSHTSET 00001388"}, 0, {}},
        {"exposure read unconverted", {{"RSHTSET", "00001388"}}, {}, Rd(0x20038), {"RSHTSET"}, 0, 5000},
        {"defect correction by the stored value", {{"RDEFCOR", "00000001", "0003"}}, {Wr(0xa0130, 3)}, Rd(0xa0104),
         {"RDEFCOR 0003"}, 0, 1},
        {"pixel clock read, clock unchanged", {}, {}, Rd(0xa005c), {"RPIXCLK"}, 0, 0x02625A00},
        {"line status by the digital line selector", {{"RLINESTATUS", "00000001", "0001"}}, {Wr(0xc0000, 1)},
         Rd(0xc0018), {"RLINESTATUS 0001"}, 0, 1},
        {"partial window as in the RX112 line", {{"RPAREND", "000000C7"}}, {}, Rd(0x10074), {"RPAREND"}, 0, 200},
        {"stream clock", {}, {}, Wr(0xa012c, 2), {"WSTMCLK 00000002"}, 0, {}},
    };
    // No clock read is prepared, because no case in this table converts with the clock.
    RunCases(kRt126Classes, cases, {kPixelClock40});
}

// The RW classes agree on the conversions, but CCLDeviceRW101 lacks two registers that the others
// handle. The test therefore has one table for all of them, one for the others and one for
// CCLDeviceRW101.
TEST_F(ModelLines, RwLine) {
    // An overlong time ends at 06666666 here, which is 107,374,182 or 2^32 / 40 rounded down, and
    // not at the 0FFFFFFF of the RX112 line. A rate of 0.0 has no finite period and gives
    // 80000000. Shared conversion code must keep this difference between the lines.
    const std::vector<RegisterCase> all = {
        {"exposure 100.0", {}, {}, WrF(0x20038, 100.0f), {"WSHTSET 00000FA0"}, 0, {}},
        {"time bounded, not capped", {}, {}, WrF(0x20020, 2e8f), {"WTRGDLY 06666666"}, 0, {}},
        {"frame rate 0.0 without floor", {}, {}, WrF(0x20004, 0.0f), {"WFREERUN 80000000"}, 0, {}},
        {"frame rate read", {{"RFREERUN", "00186A00"}}, {}, Rd(0x20004), {"RFREERUN"}, 0, Bits(25.0f)},
    };
    RunCases(Join({{"CCLDeviceRW101"}, kRw107Classes, kRw103Classes}), all, {kPixelClock40}, {Rd(0xa005c)});

    // The shortest frame period is held by the camera as a count but is read as a rate: 40,000,000
    // / 1,600,000 = 25.0. It can't be written, and the refusal sends nothing.
    const std::vector<RegisterCase> shared = {
        {"read timer write", {}, {}, Wr(0x8000c, 7), {"WRDTIMER 00000007"}, 0, {}},
        {"shortest frame period read-only", {}, {}, Wr(0x80010, 7), {}, -20106, {}},
        {"shortest frame period as a rate", {{"RFREERUNMIN", "00186A00"}}, {}, Rd(0x80010), {"RFREERUNMIN"}, 0,
         Bits(25.0f)},
    };
    RunCases(Join({kRw107Classes, kRw103Classes}), shared, {kPixelClock40}, {Rd(0xa005c)});

    // For CCLDeviceRW101 both addresses return 0 without traffic, and the read leaves the buffer
    // alone. The write of 7 is therefore accepted but never reaches the camera.
    const std::vector<RegisterCase> rw101 = {
        {"read timer passed on", {}, {}, Wr(0x8000c, 7), {}, 0, {}},
        {"shortest frame period passed on", {}, {}, Rd(0x80010), {}, 0, kUntouched},
    };
    RunCases({"CCLDeviceRW101"}, rw101, {kPixelClock40}, {Rd(0xa005c)});
}

// ROI settings are kept as records, one per index, and writing one field sends the whole record.
// Writing 64 to 0x10028 with index 2 sends index 2, on value 0, then 00000040, with the other
// fields unchanged at 0. Index 40 has no record, so the field write fails with -20108 before any
// traffic. Storing the index itself is not checked for failure, because it is done during setup.
TEST_F(ModelLines, Rz107Line) {
    // The setup switches on records 0 and 1 and then selects the index to be read. Records 1 and
    // 2, the last one on and the first one off, read 0, while records 0 and 3 read 1. The lock
    // value is worked out from the records in the object, so the read sends nothing.
    auto lockAt = [](uint32_t index, uint32_t expected) {
        return RegisterCase{"lock value at index " + std::to_string(index), {},
                            {Wr(0x10018, 0), Wr(0x1001c, 1), Wr(0x10018, 1), Wr(0x1001c, 1), Wr(0x10018, index)},
                            Rd(0x10088), {}, 0, expected};
    };
    // Tap configuration 2 gives 42.5 MHz: 1000.0 becomes 42,500 (0000A604), and 42,500,000 / 30.0
    // is cut to 1,416,666 (00159DDA). Exposure -1.0 is -42.5, cut to -42 and sent as FFFFFFD6,
    // whereas a negative trigger delay becomes 0FFFFFFF. The SKIPY write goes on to read the frame
    // period and its minimum. Since 0x100 is below 0x200, it then writes 0x200, so the camera
    // isn't left with a period shorter than it allows. A shortest frame period write returns 0 but
    // sends nothing.
    const std::vector<RegisterCase> cases = {
        {"exposure 1000.0 at tap 2", {}, {}, WrF(0x20038, 1000.0f), {"WSHTSET 0000A604"}, 0, {}},
        {"exposure read", {{"RSHTSET", "0000A604"}}, {}, Rd(0x20038), {"RSHTSET"}, 0, Bits(1000.0f)},
        {"frame rate 30.0", {}, {}, WrF(0x20004, 30.0f), {"WFREERUN 00159DDA"}, 0, {}},
        {"frame rate 0.0", {}, {}, WrF(0x20004, 0.0f), {"WFREERUN 0FFFFFFF"}, 0, {}},
        {"shortest exposure 0", {{"RMINSHTSET", "00000000"}}, {}, Rd(0x20050), {"RMINSHTSET"}, 0, Bits(0.0f)},
        {"negative exposure in two's complement", {}, {}, WrF(0x20038, -1.0f), {"WSHTSET FFFFFFD6"}, 0, {}},
        {"negative trigger delay", {}, {}, WrF(0x20020, -1.0f), {"WTRGDLY 0FFFFFFF"}, 0, {}},
        {"shortest frame period write", {}, {}, Wr(0x20054, 1), {}, 0, {}},
        {"shortest exposure write", {}, {}, Wr(0x20050, 1), {}, -20106, {}},
        {"ROI offset at index 2", {}, {Wr(0x10018, 2)}, Wr(0x10028, 64),
         {"WROICFG 00000002 00000000 00000040 00000000 00000000 00000000"}, 20101, {}},
        {"ROI height 0 reads as 1",
         {{"RROICFG", "I 00000000 X Y Z 00000001 X Y Z 00000000 X Y Z 00000280 X Y Z 00000000 X Y Z 00000000", "00"}},
         {}, Rd(0x10024), {"RROICFG 00"}, 0, 1},
        {"ROI index beyond the records", {}, {Wr(0x10018, 40)}, Wr(0x10020, 1), {}, -20108, {}},
        lockAt(0, 1), lockAt(1, 0), lockAt(2, 0), lockAt(3, 1),
        {"lock value is read-only", {}, {}, Wr(0x10088, 1), {}, -20106, {}},
        {"SKIPY refreshes the frame period", {{"RFREERUN", "00000100"}, {"RMINFREERUN", "00000200"}}, {},
         Wr(0x10084, 1), {"WSKIPY 00000001", "RFREERUN", "RMINFREERUN", "WFREERUN 00000200"}, 0, {}},
        {"FLIPMODE pending", {}, {}, Wr(0x10080, 1), {"WFLIPMODE 00000001"}, 20101, {}},
        {"PRNU value with the caller's time-out", {}, {Wr(0xa0064, 3)}, Wr(0xa0068, 1), {"WPRNUVAL 0003 00000001"},
         0, {}},
        {"software trigger", {}, {}, Wr(0x20010, 1), {"WSWTRIG 00000001"}, 0, {}},
    };
    // Writing 2 to 0x10068 sets the clock in the object, so this line needs no pixel clock value
    // from the camera.
    RunCases(kRz107Classes, cases, {}, {Wr(0x10068, 2)});

    // SAVE takes its argument from the index stored through 0x70000, not from the value written to
    // it: with index 2, writing 9 sends SAVE 00000002. A read of LOAD is refused with -30108 and
    // leaves the buffer alone.
    const std::vector<RegisterCase> loadSave = {
        {"LOAD is write-only", {}, {}, Rd(0x70004), {}, -30108, kUntouched},
        {"SAVE sends the EEPROM index", {}, {Wr(0x70000, 2)}, Wr(0x70008, 9), {"SAVE 00000002"}, 20101, {}},
    };
    RunCases({"CCLDeviceRZ107", "CCLDeviceRZ115"}, loadSave);
}

// An exposure of 1000.0 microseconds makes the clock easy to read from the request, because the
// count is 1000 times the clock in MHz. Each row names classes, the writes that select their clock
// and the request that must follow.
TEST_F(ModelLines, Rz107SubLineClocks) {
    struct ClockCase {
        std::vector<std::string> classes;
        std::vector<Access> prepare;
        // An empty list means that the exposure write must send nothing, although RunCases still
        // expects the result 0.
        std::vector<std::string> exposure;  // request for SHTSET 1000.0
    } cases[] = {
        {{"CCLDeviceRZ107", "CCLDeviceRZ105", "CCLDeviceRZ111"}, {Wr(0x10068, 2)}, {"WSHTSET 0000A604"}},
        {{"CCLDeviceRZ110", "CCLDeviceRZ109"}, {Wr(0x10068, 2)}, {"WSHTSET 00005302"}},
        {{"CCLDeviceRX114", "CCLDeviceRX113"}, {}, {"WSHTSET 00009C40"}},
        {{"CCLDeviceRZ120", "CCLDeviceRZ121"}, {}, {"WSHTSET 00002EE0"}},
        {{"CCLDeviceRZ113", "CCLDeviceRZ114"}, {}, {"WSHTSET 00005DC0"}},
        {{"CCLDeviceRZ113", "CCLDeviceRZ114"}, {Wr(0x20060, 1)}, {"WSHTSET 00008CA0"}},
        {{"CCLDeviceRZ107"}, {Wr(0x10068, 3)}, {"WSHTSET 00007530"}},
        {{"CCLDeviceRZ116"}, {Wr(0x10068, 3)}, {"WSHTSET 000061A8"}},
        {{"CCLDeviceRZ110"}, {Wr(0x10068, 3)}, {}},
    };
    // The counts stand for these clocks: 0000A604 is 42.5 MHz, 00005302 is 21.25, 00009C40 is 40,
    // 00002EE0 is 12, 00005DC0 is 24, 00008CA0 is 36, 00007530 is 30 and 000061A8 is 25. Rows
    // without preparation use a clock that the object has from the start. For CCLDeviceRZ113 and
    // CCLDeviceRZ114, writing 1 to 0x20060 raises it from 24 to 36 MHz. CCLDeviceRZ110 sends no
    // exposure at all in tap configuration 3.
    for (const auto& c : cases)
        RunCases(c.classes, {{"exposure 1000.0", {}, {}, WrF(0x20038, 1000.0f), c.exposure, 0, {}}}, {}, c.prepare);

    // These four classes read the width with a request of its own, but still send the ROI on value
    // as part of a record. Their SKIPY write returns 20101 and leaves the frame period alone,
    // unlike the RZ107 line, which reads the period back and corrects it.
    const std::vector<RegisterCase> geometry = {
        {"width is a register of its own", {{"RWIDTH", "00000280"}}, {}, Rd(0x10020), {"RWIDTH"}, 0, 0x280},
        {"SKIPY pending without refresh", {}, {}, Wr(0x10084, 1), {"WSKIPY 00000001"}, 20101, {}},
        {"BENX pending", {}, {}, Wr(0x1008c, 1), {"WBENX 00000001"}, 20101, {}},
        {"shortest exposure write", {}, {}, Wr(0x20050, 1), {}, -20106, {}},
        {"ROI on value stays a record", {}, {}, Wr(0x1001c, 1),
         {"WROICFG 00000000 00000001 00000000 00000000 00000000 00000000"}, 20101, {}},
    };
    RunCases({"CCLDeviceRZ120", "CCLDeviceRZ121", "CCLDeviceRZ113", "CCLDeviceRZ114"}, geometry);

    // The count 00061A80 is 400,000, and 12,000,000 / 400,000 = 30.0. No clock is prepared, since
    // this class starts with one.
    RunCases({"CCLDeviceRZ120"},
             {{"frame rate at 12 MHz", {{"RFREERUN", "00061A80"}}, {}, Rd(0x20004), {"RFREERUN"}, 0, Bits(30.0f)}});
    // In this class the width is a field of ROI record 0. The camera has no such record here, so
    // the read fails with -10010 and the buffer must stay untouched.
    RunCases({"CCLDeviceRZ107"}, {{"width is the ROI record", {}, {}, Rd(0x10020), {"RROICFG 00"}, -10010, kUntouched}});
    // Reading the shortest period first reads the frame mode, because the mode decides the clock:
    // mode 1 means 36 MHz, and 36,000,000 / 36,000 = 1000.0. A frame rate read doesn't refresh the
    // mode and uses the clock already in the object, 24,000,000 / 24,000 = 1000.0. A change of
    // mode made outside the object therefore shows up in the rate only after something has
    // refreshed it.
    RunCases({"CCLDeviceRZ113", "CCLDeviceRZ114"},
             {{"shortest period refreshes the frame mode", {{"RFMMODE", "00000001"}, {"RMINFREERUN", "00008CA0"}}, {},
               Rd(0x20054), {"RFMMODE", "RMINFREERUN"}, 0, Bits(1000.0f)},
              {"frame rate reads only itself", {{"RFREERUN", "00005DC0"}}, {}, Rd(0x20004), {"RFREERUN"}, 0,
               Bits(1000.0f)},
              {"frame mode write is pending", {}, {}, Wr(0x20060, 1), {"WFMMODE 00000001"}, 20101, {}},
              {"tap configuration pending", {}, {}, Wr(0x10068, 4), {"WTAPCFG 00000004"}, 20101, {}}});
}

// Fetching the XML IDs also brings the object's copy of the camera state up to date. The size
// query with a null buffer asks only for the XML file name, and a call that delivers the IDs
// reloads whatever state the class keeps.
TEST_F(ModelLines, Rz107XmlIdsReloadRecords) {
    // The six numbers of a record are set to 0 through 5, so a value read back shows which field
    // it came from. All eight records need a reply, because the reload asks for indexes 00 to 07.
    for (int i = 0; i < 8; ++i)
        camera.SetValue("RROICFG", "I 00000000 X Y Z 00000001 X Y Z 00000002 X Y Z 00000003 X Y Z 00000004 X Y Z 00000005",
                        "0" + std::to_string(i));
    camera.SetValue("RTAPCFG", "00000002");
    camera.SetValue("RFMMODE", "00000001");
    std::vector<std::string> reload;
    // The expected order is the eight records first and the tap configuration last.
    for (int i = 0; i < 8; ++i) reload.push_back("RROICFG 0" + std::to_string(i));
    reload.push_back("RTAPCFG");
    struct Case {
        std::string className;
        // CCLDeviceRZ120 reloads nothing and CCLDeviceRZ113 reloads only its frame mode. RXMLFILE
        // is missing from these lists because the name from the first call is kept.
        std::vector<std::string> later;  // requests of a later call
    } cases[] = {{"CCLDeviceRZ107", reload}, {"CCLDeviceRZ110", reload}, {"CCLDeviceRZ120", {}},
                 {"CCLDeviceRZ113", {"RFMMODE"}}};
    for (const auto& c : cases) {
        DevicePtr device = Make(c.className);
        camera.ClearRequests();
        uint32_t size = 0;
        // A null buffer returns -10001 and fills in the needed size, which is then used to
        // allocate the buffer.
        EXPECT_EQ(device->GetXMLIDs(&port, nullptr, &size, 1000), -10001) << c.className;
        EXPECT_EQ(camera.Requests(), std::vector<std::string>{"RXMLFILE"}) << c.className;
        std::vector<char> ids(size);
        camera.ClearRequests();
        EXPECT_EQ(device->GetXMLIDs(&port, ids.data(), &size, 1000), 0) << c.className;
        EXPECT_EQ(camera.Requests(), c.later) << c.className;
        camera.ClearRequests();
        // The repeated call must send the same reload again: the state is refreshed each time and
        // not just once per object.
        EXPECT_EQ(device->GetXMLIDs(&port, ids.data(), &size, 1000), 0) << c.className;
        EXPECT_EQ(camera.Requests(), c.later) << c.className;
    }
    // The reloaded tap configuration sets the clock.
    DevicePtr device = Make("CCLDeviceRZ107");
    char ids[256];
    uint32_t size = sizeof ids;
    ASSERT_EQ(device->GetXMLIDs(&port, ids, &size, 1000), 0);
    const float exposure = 1000.0f;
    camera.ClearRequests();
    EXPECT_EQ(device->WriteRegister(&port, 0x20038, reinterpret_cast<const char*>(&exposure), 4, 1000), 0);
    // Nothing has been written to 0x10068 on this new object, so the 42.5 MHz behind 0000A604 can
    // only come from the reloaded RTAPCFG value 2.
    EXPECT_EQ(camera.Requests(), std::vector<std::string>{"WSHTSET 0000A604"});
    uint32_t width = 0;
    EXPECT_EQ(device->ReadRegister(&port, 0x10020, reinterpret_cast<char*>(&width), 4, 1000), 0);
    // Width is the fourth number of the record, after index, on value and offset, so the prepared
    // reply gives 3.
    EXPECT_EQ(width, 3u);
}

// These classes have a small register map of their own, and addresses of the other lines, such as
// 0x10064, fail with -10007 without traffic.
TEST_F(ModelLines, Rz102Line) {
    // SAVE sends the set number stored through 0x1008, here 3, and ignores the value 1 written to
    // 0x1000. Its result is 0, not the pending 20101 of the RZ107 line. The set number is 0 until
    // it is written and is read from the object, and the baud rate field also answers without
    // traffic, with 9600. A read of 0x4 returns 0 but leaves the buffer alone, so the result alone
    // doesn't show that data arrived.
    const std::vector<RegisterCase> cases = {
        {"save the set number", {}, {Wr(0x1008, 3)}, Wr(0x1000, 1), {"SAVE 00000003"}, 0, {}},
        {"set number before any write", {}, {}, Rd(0x1008), {}, 0, 0},
        {"a base-map address", {}, {}, Rd(0x10064), {}, -10007, kUntouched},
        {"another base-map address", {}, {}, Wr(0x78, 1), {}, -10007, {}},
        {"value register", {}, {}, Wr(0x2000, 31), {"WDGAIN 0000001F"}, 0, {}},
        {"value register read", {{"RDGAIN", "0000001F"}}, {}, Rd(0x2000), {"RDGAIN"}, 0, 31},
        {"SAVE is write-only", {}, {}, Rd(0x1000), {}, -30108, kUntouched},
        {"VER is read-only", {}, {}, Wr(0x40, 1), {}, -20106, {}},
        {"UID write is unknown", {}, {}, Wr(0x70, 1), {}, -10007, {}},
        {"baud rate field", {}, {}, Rd(0x74), {}, 0, 9600},
        {"raw register read", {}, {}, Rd(0x4), {}, 0, kUntouched},
    };
    RunCases({"CCLDeviceRZ102", "CCLDeviceRZ101"}, cases);
}

TEST_F(ModelLines, Rz102BaudRateXmlAndTimeouts) {
    // The variable supplies the argument of the SU request checked below, so it must be set before
    // GetXMLIDs is called.
    setenv("OMBRIX_CL_SHORT_ACCESS_CODE", "QWERTY", 1);
    for (const char* className : {"CCLDeviceRZ102", "CCLDeviceRZ101"}) {
        DevicePtr device = Make(className);
        uint32_t bit = 0;
        // Baud rates are passed as Camera Link bit values: 1 is 9600, 16 is 115200 and 32 is
        // 230400. The current rate comes from the object without asking the camera.
        EXPECT_EQ(device->GetBaudRate(&port, &bit, 1000), 0);
        EXPECT_EQ(bit, 1u);
        // An unsupported rate is refused before any traffic, so the camera and the port can't end
        // up at different speeds.
        EXPECT_EQ(device->SetBaudRate(&port, 32, 1000), -10008);
        EXPECT_TRUE(camera.Requests().empty());
        EXPECT_EQ(device->SetBaudRate(&port, 16, 1000), 0);
        // The request carries the rate itself in hexadecimal, 0001C200 for 115200, and not the bit
        // value 16.
        EXPECT_EQ(camera.Requests(), std::vector<std::string>{"BAUDRATE 0001C200"});

        uint32_t size = 1;
        char ids[256];
        camera.ClearRequests();
        // A buffer that is too short is found before the SU request is sent, which is why the log
        // stays empty here.
        EXPECT_EQ(device->GetXMLIDs(&port, ids, &size, 1000), -10001);
        EXPECT_TRUE(camera.Requests().empty());
        char description[16];
        uint32_t descriptionSize = sizeof description;
        EXPECT_EQ(device->GetXMLDescription(&port, "x", description, &descriptionSize, 1000), -20102);
        size = sizeof ids;
        EXPECT_EQ(device->GetXMLIDs(&port, ids, &size, 1000), 0);
        // The ID is put together without asking the camera for an XML file name, so SU is the only
        // request. The leading A#B# of the device ID is dropped, the serial part is cut after
        // X0000, and a tab ends the entry.
        EXPECT_STREQ(ids, "SchemaVersion.1.0@Ombrix#BasicCL#RX-000_SN_X0000@XMLVersion.1.0.0.xml\t");
        EXPECT_EQ(camera.Requests(), std::vector<std::string>{"SU QWERTY"});
        camera.SetReplyOverride("SU", "<ERROR\r\n");
        // An error reply to SU makes the whole call fail with -10010, even though the ID text
        // itself doesn't depend on that reply.
        EXPECT_EQ(device->GetXMLIDs(&port, ids, &size, 1000), -10010);
        camera.ClearReplyOverride("SU");

        // Reads wait T, not T + 500.
        camera.SetSilent(true);
        uint32_t value = 0;
        const uint64_t start = clock.now;
        EXPECT_EQ(device->ReadRegister(&port, 0x2000, reinterpret_cast<char*>(&value), 4, 1000), -10004);
        // The time is simulated, so the test doesn't really wait. With a time-out of 1000, the
        // limit of 1020 leaves a little room for polling steps but would catch an added 500.
        EXPECT_LT(clock.now - start, 1020u);
        camera.SetSilent(false);
        camera.ClearRequests();
    }
    // The environment belongs to the whole process, so the variable would otherwise reach later
    // tests. The checks above are EXPECTs, which don't leave the function when they fail.
    unsetenv("OMBRIX_CL_SHORT_ACCESS_CODE");
}

// Every model code: class, designation in the device ID, XML-ID prefix and user channel.
TEST_F(ModelLines, EveryModelCode) {
    struct Row {
        const char* code;
        const char* className;
        const char* designation;
        size_t prefix;
        int userChannel;  // -1: the register is unknown to the class
    };
    // Class and designation can't be derived from each other: code 2111 gives CCLDeviceRW111 but
    // RW-102. A prefix of 30 covers the 15 characters of Ombrix#BasicCL# and 15 more, up to the
    // end of the model code, as in RX-112_SN_X2822. For 9999 the prefix is 28, which ends right
    // after the 13 characters of UnKnownDevice.
    const Row rows[] = {
        {"2110", "CCLDeviceRW101", "RW-101", 30, 4}, {"2111", "CCLDeviceRW111", "RW-102", 30, 4},
        {"2112", "CCLDeviceRW103", "RW-103", 30, 4}, {"2113", "CCLDeviceRW104", "RW-104", 30, 4},
        {"2114", "CCLDeviceRW112", "RW-105", 30, 4}, {"2115", "CCLDeviceRW106", "RW-106", 30, 4},
        {"2275", "CCLDeviceRT101", "RT-101", 30, 4}, {"2277", "CCLDeviceRT102", "RT-102", 30, 0},
        {"2285", "CCLDeviceRT103", "RT-103", 30, 4}, {"2310", "CCLDeviceRZ101", "RZ-101", 30, -1},
        {"2311", "CCLDeviceRZ102", "RZ-102", 30, -1}, {"2314", "CCLDeviceRZ118", "RZ-103", 30, 4},
        {"2315", "CCLDeviceRZ119", "RZ-104", 30, 4}, {"2316", "CCLDeviceRZ105", "RZ-105", 30, 4},
        {"2317", "CCLDeviceRZ106", "RZ-106", 30, 4}, {"2318", "CCLDeviceRZ107", "RZ-107", 30, 4},
        {"2319", "CCLDeviceRZ108", "RZ-108", 30, 4}, {"2322", "CCLDeviceRZ109", "RZ-109", 30, 4},
        {"2323", "CCLDeviceRZ110", "RZ-110", 30, 4}, {"2324", "CCLDeviceRZ111", "RZ-111", 30, 4},
        {"2325", "CCLDeviceRZ120", "RZ-112", 30, 4}, {"2326", "CCLDeviceRZ113", "RZ-113", 30, 4},
        {"2327", "CCLDeviceRZ114", "RZ-114", 30, 4}, {"2328", "CCLDeviceRZ115", "RZ-115", 30, 4},
        {"2329", "CCLDeviceRZ116", "RZ-116", 30, 4}, {"2330", "CCLDeviceRT104", "RT-104", 30, 4},
        {"2331", "CCLDeviceRT105", "RT-105", 30, 4}, {"2332", "CCLDeviceRT141", "RT-106", 30, 4},
        {"2333", "CCLDeviceRT142", "RT-107", 30, 4}, {"2334", "CCLDeviceRT108", "RT-108", 30, 4},
        {"2335", "CCLDeviceRT109", "RT-109", 30, 4}, {"2336", "CCLDeviceRT110", "RT-110", 30, 4},
        {"2337", "CCLDeviceRT111", "RT-111", 30, 4}, {"2338", "CCLDeviceRT112", "RT-112", 30, 4},
        {"2339", "CCLDeviceRT113", "RT-113", 30, 4}, {"2340", "CCLDeviceRT114", "RT-114", 30, 4},
        {"2342", "CCLDeviceRT115", "RT-115", 30, 4}, {"2344", "CCLDeviceRW107", "RW-107", 30, 4},
        {"2345", "CCLDeviceRW108", "RW-108", 30, 4}, {"2346", "CCLDeviceRW109", "RW-109", 30, 4},
        {"2347", "CCLDeviceRW110", "RW-110", 30, 4}, {"2348", "CCLDeviceRT143", "RT-116", 30, 4},
        {"2350", "CCLDeviceRS101", "RS-101", 30, 0}, {"2351", "CCLDeviceRU102", "RU-101", 30, 4},
        {"2352", "CCLDeviceRU102", "RU-102", 30, 4}, {"2353", "CCLDeviceRT117", "RT-117", 30, 4},
        {"2354", "CCLDeviceRT118", "RT-118", 30, 4}, {"2355", "CCLDeviceRV101", "RV-101", 30, 4},
        {"2356", "CCLDeviceRV102", "RV-102", 30, 4}, {"2357", "CCLDeviceRT119", "RT-119", 30, 4},
        {"2358", "CCLDeviceRT120", "RT-120", 30, 4}, {"2359", "CCLDeviceRT121", "RT-121", 30, 4},
        {"2360", "CCLDeviceRT122", "RT-122", 30, 4}, {"2371", "CCLDeviceRT123", "RT-123", 30, 4},
        {"2372", "CCLDeviceRT124", "RT-124", 30, 4}, {"2373", "CCLDeviceRV103", "RV-103", 30, 4},
        {"2374", "CCLDeviceRV104", "RV-104", 30, 4}, {"2377", "CCLDeviceRT125", "RT-125", 30, 4},
        {"2384", "CCLDeviceRT126", "RT-126", 30, 4}, {"2385", "CCLDeviceRT127", "RT-127", 30, 4},
        {"2386", "CCLDeviceRT128", "RT-128", 30, 4}, {"2387", "CCLDeviceRT129", "RT-129", 30, 4},
        {"2388", "CCLDeviceRT130", "RT-130", 30, 4}, {"2389", "CCLDeviceRT131", "RT-131", 30, 4},
        {"2395", "CCLDeviceRT132", "RT-132", 30, 4}, {"2396", "CCLDeviceRT133", "RT-133", 30, 4},
        {"2399", "CCLDeviceRT134", "RT-134", 30, 4}, {"2505", "CCLDeviceRS102", "RS-102", 30, 0},
        {"2506", "CCLDeviceRS103", "RS-103", 30, 0}, {"2507", "CCLDeviceRQ101", "RQ-101", 30, 0},
        {"2786", "CCLDeviceRT135", "RT-135", 30, 4}, {"2787", "CCLDeviceRT135", "RT-136", 30, 4},
        {"2788", "CCLDeviceRT137", "RT-137", 30, 4}, {"2789", "CCLDeviceRT138", "RT-138", 30, 4},
        {"2790", "CCLDeviceRT139", "RT-139", 30, 4}, {"2791", "CCLDeviceRT140", "RT-140", 30, 4},
        {"2810", "CCLDeviceRX101", "RX-101", 30, 4}, {"2811", "CCLDeviceRX102", "RX-102", 30, 4},
        {"2813", "CCLDeviceRX103", "RX-103", 30, 4}, {"2814", "CCLDeviceRX104", "RX-104", 30, 4},
        {"2815", "CCLDeviceRX105", "RX-105", 30, 4}, {"2816", "CCLDeviceRX106", "RX-106", 30, 4},
        {"2817", "CCLDeviceRX107", "RX-107", 30, 4}, {"2818", "CCLDeviceRX108", "RX-108", 30, 4},
        {"2819", "CCLDeviceRX109", "RX-109", 30, 4}, {"2820", "CCLDeviceRX110", "RX-110", 30, 4},
        {"2821", "CCLDeviceRX111", "RX-111", 30, 4}, {"2822", "CCLDeviceRX112", "RX-112", 30, 4},
        {"2825", "CCLDeviceRX113", "RX-113", 30, 4}, {"2826", "CCLDeviceRX114", "RX-114", 30, 4},
        {"2833", "CCLDeviceRX115", "RX-115", 30, 4}, {"2834", "CCLDeviceRX116", "RX-116", 30, 4},
        {"2841", "CCLDeviceRX117", "RX-117", 30, 4}, {"2842", "CCLDeviceRX118", "RX-118", 30, 4},
        {"2843", "CCLDeviceRX119", "RX-119", 30, 4}, {"2844", "CCLDeviceRX120", "RX-120", 30, 4},
        {"2845", "CCLDeviceRX121", "RX-121", 30, 4}, {"2846", "CCLDeviceRX122", "RX-122", 30, 4},
        {"2847", "CCLDeviceRX123", "RX-123", 30, 4}, {"2848", "CCLDeviceRX124", "RX-124", 30, 4},
        {"2849", "CCLDeviceRX125", "RX-125", 30, 4}, {"2850", "CCLDeviceRX126", "RX-126", 30, 4},
        {"2851", "CCLDeviceRX127", "RX-127", 30, 4}, {"2852", "CCLDeviceRX128", "RX-128", 30, 4},
        {"2853", "CCLDeviceRX129", "RX-129", 30, 4}, {"3001", "CCLDeviceRZ121", "RZ-117", 30, 4},
        {"9999", "CCLDeviceUnKnown", "UnKnownDevice", 28, 4},
    };
    // The extra row is 9999, which stands for a code that the table doesn't have. A new model code
    // needs a row here as well, or this count fails.
    EXPECT_EQ(std::size(rows), clp::ModelCodeTable().size() + 1);
    // The 107 rows name 105 different classes, because 2351 and 2352 share CCLDeviceRU102, and
    // 2786 and 2787 share CCLDeviceRT135.
    EXPECT_EQ(clp::DeviceClassCount(), 105u);
    // One camera serves every row, so it needs replies for everything that some class reloads
    // during GetXMLIDs: tap configuration, frame mode and the eight ROI records.
    camera.SetValue("RPIXCLK", "02625A00");
    camera.SetValue("RTAPCFG", "00000002");
    camera.SetValue("RFMMODE", "00000000");
    for (int i = 0; i < 8; ++i)
        camera.SetValue("RROICFG", "I 00000000 X Y Z 00000001 X Y Z 00000002 X Y Z 00000003 X Y Z 00000004 X Y Z 00000005", "0" + std::to_string(i));
    for (const auto& row : rows) {
        const uint32_t cookie = Connect(std::string("X") + row.code + "ABCDEFGH");
        // The part after the last # starts with the designation, which ends at the first
        // underscore.
        const std::string probe = deviceId.substr(deviceId.rfind('#') + 1);
        // The pointer is only borrowed: the object belongs to the connection and must not be used
        // after clpDisconnect.
        clp::ICLDevice* device = clp::TheSystem().FindDeviceByCookie(cookie);
        ASSERT_NE(device, nullptr) << row.code;
        EXPECT_EQ(ClassOf(*device), row.className) << row.code;
        EXPECT_EQ(probe.substr(0, probe.find('_')), row.designation) << row.code;
        char ids[256] = {};
        uint32_t size = sizeof ids;
        ASSERT_EQ(device->GetXMLIDs(&port, ids, &size, 1000), 0) << row.code;
        const std::string id = ids;
        // The ID starts with the schema version, so the text to compare lies between the first @
        // and @XMLVersion.
        const size_t first = id.find('@') + 1;
        // The prefix is counted on the short ID, whatever fields the host put in front.
        EXPECT_EQ(id.substr(first, id.find("@XMLVersion") - first), ("Ombrix#BasicCL#" + probe).substr(0, row.prefix))
            << row.code;
        uint32_t channel = 0;
        // The address is the same for all classes, but the value is 0 for a few of them and 4 for
        // the others. CCLDeviceRZ101 and CCLDeviceRZ102 don't know the register and must return
        // -10007.
        const int32_t result = device->ReadRegister(&port, 0xa00e0, reinterpret_cast<char*>(&channel), 4, 1000);
        if (row.userChannel < 0) {
            EXPECT_EQ(result, -10007) << row.code;
        } else {
            EXPECT_EQ(result, 0) << row.code;
            EXPECT_EQ(channel, static_cast<uint32_t>(row.userChannel)) << row.code;
        }
        // Disconnecting inside the loop keeps connections from piling up over the rows. An ASSERT
        // that fails earlier leaves the test without reaching this call.
        clpDisconnect(cookie);
    }
}

}  // namespace
