#include "blockprint.hpp"
#include "jpegbuilder.hpp"
#include "textout.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace fixture;

namespace {

camerablock blockof(blockkind kind, const bytes &data)
{
    camerablock b;
    b.kind = kind;
    b.data = data.data();
    b.size = static_cast<int>(data.size());
    return b;
}

std::string printed(const char *tagname, const camerablock &b, bool *found)
{
    testing::internal::CaptureStdout();
    *found = printblockitem(tagname, b);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Each kind's item is one line: an APP12 or movie value up to its line
// end, an EXIF value's text with an ASCII item's quotes, cut at a line end.
TEST(BlockPrint, OneItemOfEachKind)
{
    settextescape(false);
    bytes text = str("OLYMPUS") + bytes{0, 0} + str("Type=SR\r\nCut=a\rb\nTimeDate=924000000\n") + bytes{0};
    bytes lines = str("Make=Apple\nModel=iPhone\n");
    bytes exif = str("Exif") + bytes{0, 0}
                 + tiff(order::intel, {{{ascii(tag::make, "two\r\nlines"), rational(tag::xresolution, 72, 1)}}});
    struct {
        const char *what;
        blockkind kind;
        const bytes &data;
        const char *tagname;
        bool found;
        std::string out;
    } cases[] = {
        {"APP12 value", blockkind::app12, text, "Type", true, "SR\n"},
        {"APP12 value cut at a lone CR", blockkind::app12, text, "Cut", true, "a\n"},
        {"APP12 item missing", blockkind::app12, text, "Lens", false, ""},
        {"movie line", blockkind::movie, lines, "Model", true, "iPhone\n"},
        {"EXIF ASCII with its quotes, cut at CR", blockkind::exif, exif, "Make", true, "\"two\n"},
        {"EXIF rational", blockkind::exif, exif, "XResolution", true, "72/1\n"},
        {"EXIF item missing", blockkind::exif, exif, "Model", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool found = false;
        EXPECT_EQ(printed(c.tagname, blockof(c.kind, c.data), &found), c.out);
        EXPECT_EQ(found, c.found);
    }
}

TEST(BlockPrint, OwnDateOfTheKindsWhoseTimeIsNoExifItem)
{
    EXPECT_STREQ(nodatetimemessage(blockkind::app12), "TimeDate key not found\n");
    EXPECT_STREQ(nodatetimemessage(blockkind::movie), "Key not found\n");
    EXPECT_EQ(nodatetimemessage(blockkind::exif), nullptr);
    // 924000000 seconds from 1970: 13 April 1999, 10:40:00.
    testing::internal::CaptureStdout();
    printclockreading(924000000);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\"1999:04:13 10:40:00\"\n");
}

TEST(BlockPrint, DumpOfEachKind)
{
    settextescape(false);
    bytes text = str("ID") + bytes{0, 0} + str("A=1\n") + bytes{0};
    bytes lines = str("Make=Apple\nModel=iPhone\n");
    bytes exif = str("Exif") + bytes{0, 0} + tiff(order::motorola, {{{ascii(tag::make, "Cam")}}});
    struct {
        blockkind kind;
        const bytes &data;
        std::string out;
    } cases[] = {
        {blockkind::app12, text, "ID\nA=1\n\n"},
        {blockkind::movie, lines, "Make=Apple\nModel=iPhone\n"},
        {blockkind::exif, exif, "Make=\"Cam\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        testing::internal::CaptureStdout();
        dumpblock(blockof(c.kind, c.data));
        flushoutput();
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
}

} // namespace
