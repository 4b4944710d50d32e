/*
 * Checks how date texts become times: six numbers are read from a camera's text and turned into
 * seconds since 1970, movie texts are read in one call, and zone offsets and fractions of a second
 * are read beside them. The cases stand in tables. Where a refused text must leave the output
 * alone, the loop presets it with a mark, then checks both the answer and the output.
 */
#include "datetext.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

using namespace fixture;

namespace {

struct fieldcase {
    const char *what;
    std::string text;
    // When it is shorter than the text, the rest still lies in memory behind the item. With 18 of
    // the 19 characters the last digit is cut off, so the seconds must read 5; a reader that ran
    // past the size would give 56.
    size_t size; // of the text that the item holds; npos for all of it
    bool parses;
    std::vector<int64_t> fields;
};

// The parser judges form only. A month of -4 or a year of 0 passes here, and exifdatetime decides
// whether the numbers make a moment. Blanks may stand before a number but not before a colon.
TEST(ExifDateFields, ReadAsTheDateFormReadsThem)
{
    const size_t all = std::string::npos;
    const std::vector<fieldcase> cases = {
        {"camera form", "1999:04:11 12:34:56", all, true, {1999, 4, 11, 12, 34, 56}},
        {"spaces before numbers and between date and time", " 1999: 4: 1   2: 3: 4", all, true, {1999, 4, 1, 2, 3, 4}},
        {"no space between date and time", "1999:04:11\t12:34:56", all, true, {1999, 4, 11, 12, 34, 56}},
        {"signs", "+1999:-4:+11 -1:-2:-3", all, true, {1999, -4, 11, -1, -2, -3}},
        {"all zeros, a clock never set", "0000:00:00 00:00:00", all, true, {0, 0, 0, 0, 0, 0}},
        {"text after the seconds", "1999:04:11 12:34:56.78 x", all, true, {1999, 4, 11, 12, 34, 56}},
        {"a field beyond an int stays beyond it", "99999999999:01:01 00:00:00", all, true, {0, 1, 1, 0, 0, 0}},
        {"space before a colon", "1999 :04:11 12:34:56", all, false, {}},
        {"a dash for a colon", "1999-04-11 12:34:56", all, false, {}},
        {"a T between date and time", "1999:04:11T12:34:56", all, false, {}},
        {"no time", "1999:04:11", all, false, {}},
        {"a sign alone", "1999:04:11 12:34:-", all, false, {}},
        {"empty", "", all, false, {}},
        {"the item ends inside the seconds", "1999:04:11 12:34:56", 18, true, {1999, 4, 11, 12, 34, 5}},
        {"the item ends before the seconds", "1999:04:11 12:34:56", 17, false, {}},
        {"the item ends at a space", "1999:04:11 12:34:56", 10, false, {}},
    };
    for (const fieldcase &c : cases) {
        SCOPED_TRACE(c.what);
        int64_t fields[6] = {};
        const auto *p = reinterpret_cast<const unsigned char *>(c.text.data());
        size_t n = c.size == all ? c.text.size() : c.size;
        ASSERT_EQ(exifdatefields(p, n, fields), c.parses);
        if (!c.parses)
            continue;
        // Picks out the row of nines, the one text here that starts with 9. Its 0 is a mark, not
        // an expected value: the year only has to end up above INT_MAX, and how far above is left
        // open.
        if (c.fields[0] == 0 && c.text[0] == '9') {
            EXPECT_GT(fields[0], INT_MAX);
            continue;
        }
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(fields[i], c.fields[static_cast<size_t>(i)]) << "field " << i;
    }
}

struct momentcase {
    const char *what;
    std::vector<int64_t> fields;
    bool moment;
    int64_t seconds;
};

// Fields outside their usual range carry, and the result is then held to the years 1900 to 9999:
// 1899 with month 13 is January 1900 and passes. Two values are judged before any carry. Month 0
// counts as January, not as December of the year before, and year 0 is refused even with month
// 22801, which would carry it to January 1900.
TEST(ExifDateTime, CarriesAndTheRangeOfYears)
{
    const int64_t big = int64_t{INT_MAX} + 1;
    const std::vector<momentcase> cases = {
        {"a plain reading", {1999, 4, 11, 12, 34, 56}, true, civilseconds(1999, 4, 11, 12, 34, 56)},
        {"month 0 is kept as January", {2005, 0, 3, 0, 0, 0}, true, civilseconds(2005, 1, 3, 0, 0, 0)},
        {"month 13 carries into the next year", {2005, 13, 1, 0, 0, 0}, true, civilseconds(2006, 1, 1, 0, 0, 0)},
        {"second 60 carries into the next minute", {2005, 12, 31, 23, 59, 60}, true,
         civilseconds(2006, 1, 1, 0, 0, 0)},
        {"day 0 is the month's eve", {2004, 3, 0, 0, 0, 0}, true, civilseconds(2004, 2, 29, 0, 0, 0)},
        {"negative fields carry back", {2000, 1, 1, 0, 0, -1}, true, civilseconds(1999, 12, 31, 23, 59, 59)},
        {"before 1970", {1969, 12, 31, 23, 59, 59}, true, -1},
        {"the first moment: 1900", {1900, 1, 1, 0, 0, 0}, true, civilseconds(1900, 1, 1, 0, 0, 0)},
        {"the last moment: 9999", {9999, 12, 31, 23, 59, 59}, true, civilseconds(9999, 12, 31, 23, 59, 59)},
        {"a second before 1900", {1899, 12, 31, 23, 59, 59}, false, 0},
        {"a second after 9999", {9999, 12, 31, 23, 59, 60}, false, 0},
        {"months carry 1899 into range", {1899, 13, 1, 0, 0, 0}, true, civilseconds(1900, 1, 1, 0, 0, 0)},
        {"year 0, a clock never set", {0, 1, 1, 0, 0, 0}, false, 0},
        {"year 0 whose months would carry it into range", {0, 1900 * 12 + 1, 1, 0, 0, 0}, false, 0},
        {"a field beyond an int", {2000, 1, 1, 0, 0, big}, false, 0},
        {"a field below an int", {2000, 1, 1, 0, -big, 0}, false, 0},
        {"the lowest year an int holds", {INT_MIN, 1, 1, 0, 0, 0}, false, 0},
    };
    for (const momentcase &c : cases) {
        SCOPED_TRACE(c.what);
        // A value that no row expects, so that a refused reading can be seen to leave the output
        // untouched. The answer has to be the return value, since -1 is a real moment, the last
        // second of 1969.
        time_t t = 12345;
        ASSERT_EQ(exifdatetime(c.fields.data(), &t), c.moment);
        EXPECT_EQ(static_cast<int64_t>(t), c.moment ? c.seconds : 12345);
    }
}

// The date texts of movies, as their readers find them; the C library's
// timegm (utcmoment) is the reference for the moments.
TEST(MovieDateTexts, AviAndAppleForms)
{
    struct row {
        const char *text;
        bool apple; // Apple's form, else an AVI's IDIT
        bool dated;
        time_t t;
    };
    const std::vector<row> rows{
        {"Mon Mar 10 15:04:43 2003", false, true, utcmoment(2003, 3, 10, 15, 4, 43)},
        {"Sun Mar  9 01:02:03 2003", false, true, utcmoment(2003, 3, 9, 1, 2, 3)},
        {"2009/10/27 12:14:34", false, true, utcmoment(2009, 10, 27, 12, 14, 34)},
        {"2009:10:27 12:14:34", false, true, utcmoment(2009, 10, 27, 12, 14, 34)},
        {"Xyz Mar 10 15:04:43 2003", false, false, 0},
        {"Mon Mar 10 24:04:43 2003", false, false, 0},
        {"2009/02/29 12:14:34", false, false, 0},
        {"2008/02/29 12:14:34", false, true, utcmoment(2008, 2, 29, 12, 14, 34)},
        {"2009/10/27 12:14:34 extra", false, false, 0},
        {"", false, false, 0},
        {"2019-05-06T10:11:12+0200", true, true, utcmoment(2019, 5, 6, 10, 11, 12)},
        {"2019:05:06 10:11:12", true, true, utcmoment(2019, 5, 6, 10, 11, 12)},
        {"2019-05-06T10:11", true, false, 0},
        {"19-05-06T10:11:12", true, false, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.text);
        time_t t = 77;
        size_t n = std::strlen(r.text);
        // The AVI reader takes month names or a numeric date and refuses trailing text; Apple's
        // lets a zone follow. The zone is not subtracted: 10:11:12+0200 gives the moment of
        // 10:11:12 read as UTC.
        bool dated = r.apple ? moviedatetime(r.text, n, &t) : avidatetime(r.text, n, &t);
        EXPECT_EQ(dated, r.dated);
        EXPECT_EQ(t, r.dated ? r.t : 77);
    }
}

// Apple's date text read whole: its zone's offset, "Z" for UTC, and the
// hundredths of its fraction; EXIF's OffsetTime and SubSecTime texts.
TEST(MovieDateTexts, OffsetsAndFractions)
{
    struct {
        const char *text;
        bool utc;
        bool hasoffset;
        long offset;
        int hundredths;
    } cases[] = {
        {"2019-05-06T10:11:12+0200", false, true, 7200, -1},
        {"2019-05-06T10:11:12-05:30", false, true, -19800, -1},
        {"2019-05-06T10:11:12.5+02:00", false, true, 7200, 50},
        {"2019-05-06T10:11:12.345Z", true, false, 0, 34},
        {"2019-05-06T10:11:12", false, false, 0, -1},
        {"2019-05-06T10:11:12+02", false, false, 0, -1},
        {"2019-05-06T10:11:12+1900", false, false, 0, -1}, // beyond 18 hours
        {"2019-05-06T10:11:12+0200 extra", false, false, 0, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        moviedate d;
        ASSERT_TRUE(moviedatetext(c.text, std::strlen(c.text), &d));
        // The reading is the same in each row: neither a zone nor an ending that cannot be read as
        // one changes it or makes the text fail. +1900 just leaves hasoffset false and offset 0.
        EXPECT_EQ(d.reading, utcmoment(2019, 5, 6, 10, 11, 12));
        EXPECT_EQ(d.utc, c.utc);
        EXPECT_EQ(d.hasoffset, c.hasoffset);
        EXPECT_EQ(d.offset, c.offset);
        // Hundredths are cut, not rounded, and -1 stands for no fraction: .5 gives 50 and .345
        // gives 34.
        EXPECT_EQ(d.hundredths, c.hundredths);
    }
    // The EXIF form is stricter than the movie one: the sign and the colon are required, and
    // minutes stay below 60. +05:45 is 5 * 3600 + 45 * 60 = 20700 seconds east.
    struct {
        const char *text;
        bool ok;
        long east;
    } offsets[] = {{"+02:00", true, 7200}, {"-05:00", true, -18000}, {"+05:45", true, 20700}, {"   :  ", false, 0},
                   {"+0200", false, 0},    {"+02:60", false, 0},     {"02:00", false, 0}};
    for (const auto &o : offsets) {
        SCOPED_TRACE(o.text);
        long east = 0;
        EXPECT_EQ(exifoffset(reinterpret_cast<const unsigned char *>(o.text), std::strlen(o.text), &east), o.ok);
        EXPECT_EQ(east, o.east);
    }
    struct {
        const char *text;
        int hundredths;
    } fractions[] = {{"5", 50}, {"17", 17}, {"123", 12}, {" 07", 7}, {"", -1}, {"  ", -1}, {"x1", -1}};
    for (const auto &f : fractions) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(exifhundredths(reinterpret_cast<const unsigned char *>(f.text), std::strlen(f.text)), f.hundredths);
    }
}

} // namespace
