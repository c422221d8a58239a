/*
 * Checks how a camera's description is located, unpacked and served: parsing and writing of Local
 * URLs, extraction of the XML from a ZIP archive, and reads through the description window.
 * Archives are built in memory by the simulator's helpers, so no camera runs. Refused input is
 * tested as closely as good input, including the reason given and that output stays untouched.
 */
#include "description.h"

#include "GenTL/GenTL.h"

#include "ombrix_sim/gev_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pelorn {
namespace {

// Address and length are hexadecimal with or without 0x, so "10" means 16; the scheme's case and a
// trailing "?" part do not matter. Refused are another scheme, a missing length, an empty file
// name, a digit outside hex, and 17 hex digits, which do not fit in 64 bits.
TEST(LocalUrl, ParsesTheFormsCamerasWrite) {
    struct Case {
        const char* url;
        bool ok;
        const char* file;
        uint64_t address, length;
    } cases[] = {
        {"Local:Camera.xml;400000;1a2b", true, "Camera.xml", 0x400000, 0x1a2b},
        {"local:Camera.zip;0x10000;0X400", true, "Camera.zip", 0x10000, 0x400},
        {"LOCAL:a.xml;10;20?SchemaVersion=1.1.0", true, "a.xml", 0x10, 0x20},
        {"File:///tmp/Camera.xml", false, "", 0, 0},
        {"Local:Camera.xml;400000", false, "", 0, 0},
        {"Local:;400000;10", false, "", 0, 0},
        {"Local:Camera.xml;40g000;10", false, "", 0, 0},
        {"Local:Camera.xml;1;11112222333344445", false, "", 0, 0},
    };
    for (const auto& c : cases) {
        auto url = ParseLocalUrl(c.url);
        ASSERT_EQ(url.has_value(), c.ok) << c.url;
        // A refused URL holds no value, so the fields below must not be read.
        if (!c.ok) continue;
        EXPECT_EQ(url->file, c.file);
        EXPECT_EQ(url->address, c.address);
        EXPECT_EQ(url->length, c.length);
    }
    EXPECT_EQ(FormatLocalUrl("Camera.xml", 0x10100000, 0x2f), "Local:Camera.xml;10100000;2f");
}

TEST(ZippedDescription, UnpacksTheXmlFile) {
    const std::string xml = ombrix::sim::DescriptionXml();
    const auto zip = ombrix::sim::ZipSingleFile("Inner.xml", xml);
    ASSERT_TRUE(IsZip("Camera.zip", zip));
    ASSERT_TRUE(IsZip("odd-name.bin", zip));  // known by its signature too
    std::string name, text, why;
    ASSERT_TRUE(UnzipDescription(zip, &name, &text, &why)) << why;
    EXPECT_EQ(name, "Inner.xml");
    EXPECT_EQ(text, xml);
    EXPECT_TRUE(LooksLikeDescription(text));
}

TEST(ZippedDescription, RefusesDamagedEmptyAndOversizedArchives) {
    std::string name, text, why;
    auto zip = ombrix::sim::ZipSingleFile("Inner.xml", ombrix::sim::DescriptionXml());
    auto damaged = zip;
    damaged[40] ^= 0xFF;  // inside the packed data: the check sum no longer fits
    EXPECT_FALSE(UnzipDescription(damaged, &name, &text, &why));
    // A ZIP archive keeps its directory at the end, so the first half alone has none.
    std::vector<uint8_t> truncated(zip.begin(), zip.begin() + zip.size() / 2);
    EXPECT_FALSE(UnzipDescription(truncated, &name, &text, &why));
    // This archive is intact but holds no description, and the text in why tells that apart from
    // damage.
    EXPECT_FALSE(UnzipDescription(ombrix::sim::ZipSingleFile("readme.txt", "hello"), &name, &text, &why));
    EXPECT_EQ(why, "no description file in the archive");
    // One byte over the limit, the smallest size that must be refused.
    const std::string huge(kMaxDescriptionBytes + 1, ' ');
    EXPECT_FALSE(UnzipDescription(ombrix::sim::ZipSingleFile("Big.xml", huge), &name, &text, &why));
    EXPECT_EQ(why, "description larger than the library accepts");
}

TEST(ZippedDescription, TellsADescriptionFromOtherText) {
    EXPECT_TRUE(LooksLikeDescription("<?xml version=\"1.0\"?><RegisterDescription a=\"1\"></RegisterDescription>"));
    EXPECT_FALSE(LooksLikeDescription("<RegisterDescription a=\"1\">"));  // cut short
    EXPECT_FALSE(LooksLikeDescription("PK\x03\x04 not unpacked"));
}

TEST(DescriptionWindow, AnswersReadsPaddedToWholeWordsWithZeros) {
    const std::string text = "<RegisterDescription/>x";  // 23 bytes: one byte of padding
    std::vector<char> out(32, '?');
    struct Case {
        uint64_t offset;
        size_t size;
        int32_t result;
    } cases[] = {
        {0, 23, GC_ERR_SUCCESS},          // the URL's length
        {0, 24, GC_ERR_SUCCESS},          // rounded up to whole words
        {20, 4, GC_ERR_SUCCESS},          // the last word alone
        {23, 1, GC_ERR_SUCCESS},          // the padding byte alone
        {0, 25, GC_ERR_INVALID_ADDRESS},  // past the padded end
        {24, 4, GC_ERR_INVALID_ADDRESS},
        {uint64_t(-1) - kDescriptionWindow, 8, GC_ERR_INVALID_ADDRESS},
    };
    for (const auto& c : cases) {
        // Refilled for each case, so any '?' that is gone was overwritten by this read.
        std::fill(out.begin(), out.end(), '?');
        // Adding the window's base turns the last case into the highest 64-bit address, where 8
        // more bytes wrap round to 7; a bounds check on the plain sum would let it through.
        EXPECT_EQ(ReadDescriptionWindow(text, kDescriptionWindow + c.offset, out.data(), c.size), c.result) << c.offset;
        if (c.result != GC_ERR_SUCCESS) {
            EXPECT_EQ(out[0], '?') << "nothing copied for a refused read";
            continue;
        }
        const std::string padded = text + std::string(1, '\0');
        EXPECT_EQ(std::string(out.data(), c.size), padded.substr(c.offset, c.size)) << c.offset;
        // The longest accepted read is 24 bytes, so this index stays inside the 32-byte buffer.
        EXPECT_EQ(out[c.size], '?') << "nothing written past the read";
    }
    // A text of whole words has no padding to serve.
    EXPECT_EQ(ReadDescriptionWindow("abcd", kDescriptionWindow, out.data(), 8), GC_ERR_INVALID_ADDRESS);
}

}  // namespace
}  // namespace pelorn
