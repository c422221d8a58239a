// The parameter file on disk and the dialog's layout rule.
#include "dialog_layout.h"
#include "parameter_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace ombrix::clviewer::test {
namespace {

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("clv_" + std::to_string(getpid()) + "_" + name)).string();
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(ParameterFile, RoundTripInEucKr) {
    const std::string path = TempPath("round.xml");
    ParameterFile out("RZ-107_S");
    out.AddParameter({"Gain", ParamType::Integer, 0, "-1", 4, 0});
    out.AddParameter({"HexValue", ParamType::Integer, 1, "0000ABCD", 9, 0});
    out.AddParameter({"DeviceUserID", ParamType::String, 0, "카메라", 10, 0});
    out.AddParameter({"1stLine", ParamType::Bool, 0, "1", 4, 0});
    std::string error;
    ASSERT_TRUE(out.SaveFile(path, &error)) << error;
    const std::string raw = ReadAll(path);
    EXPECT_NE(raw.find("encoding=\"euc-kr\""), std::string::npos);
    EXPECT_NE(raw.find("\xC4\xAB\xB8\xDE\xB6\xF3"), std::string::npos) << "the text is euc-kr on disk";
    EXPECT_NE(raw.find("<Parameter Name=\"HexValue\" type=\"INTEGER\">"), std::string::npos);

    ParameterFile in;
    ASSERT_TRUE(in.LoadFile(path, &error)) << error;
    EXPECT_EQ(in.DeviceName(), "RZ-107_S");
    const auto parameters = in.Parameters();
    ASSERT_EQ(parameters.size(), 3u) << "a name beginning with a digit is not added";
    EXPECT_EQ(parameters[1].addr, 1);
    EXPECT_EQ(parameters[1].len, 9);
    EXPECT_EQ(parameters[2].value, "카메라");
    EXPECT_EQ(*parameters[2].type, ParamType::String);
    std::filesystem::remove(path);
}

TEST(ParameterFile, MalformedFilesAreRefusedWithAReason) {
    const std::string path = TempPath("bad.xml");
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"<Device DeviceName=\"x\"><Parameter", "Not an XML file"},
        {"<Other/>", "no \"Device\" element"},
        {"<?xml version=\"1.0\" encoding=\"euc-kr\"?><Device DeviceName=\"\xFF\xFF\"/>", "not valid euc-kr"},
    };
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary) << c.text;
        ParameterFile file;
        std::string error;
        EXPECT_FALSE(file.LoadFile(path, &error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_TRUE(file.Parameters().empty());
    }
    // Numbers that are none, or too large, read as 0; unknown type words as no type.
    std::ofstream(path, std::ios::binary)
        << "<Device DeviceName=\"d\"><Parameter Name=\"A\" type=\"WORD\"><addr>x</addr><value>1</value>"
           "<len>99999999999999999999999</len><option/></Parameter></Device>";
    ParameterFile file;
    std::string error;
    ASSERT_TRUE(file.LoadFile(path, &error)) << error;
    const auto parameters = file.Parameters();
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_FALSE(parameters[0].type);
    EXPECT_EQ(parameters[0].len, 0);
    EXPECT_EQ(parameters[0].addr, 0);
    std::filesystem::remove(path);
}

TEST(DialogLayout, OutputAreaKeepsTwoHundredPixelsFrom711) {
    const struct {
        int height;
        int split;
    } cases[] = {{711, 711 - 224}, {900, 900 - 224}, {710, 188 + int(0.6 * (710 - 208))}, {400, 188 + int(0.6 * 192)}};
    for (const auto& c : cases) {
        const DialogLayout l = ComputeDialogLayout(616, c.height);
        EXPECT_EQ(l.propertyFrame.bottom() + 1, c.split) << c.height;
        EXPECT_EQ(l.outputFrame.top(), c.split + 4) << c.height;
        EXPECT_EQ(l.outputFrame.bottom() + 1, c.height - 20) << c.height;
        EXPECT_EQ(l.propertyPane, QRect(QPoint(22, 190), QPoint(616 - 23, c.split - 3))) << c.height;
    }
    EXPECT_EQ(ComputeDialogLayout(711, 711).outputFrame.height(), 200);
    const DialogLayout l = ComputeDialogLayout(616, 848);
    EXPECT_EQ(l.portCombo, QRect(int(0.2 * 596) - 10 + 30, 30, int(0.8 * 596) - 20, 24));
    EXPECT_EQ(l.connectButton, QRect(20, 86, 576, 30));
}

}  // namespace
}  // namespace ombrix::clviewer::test
