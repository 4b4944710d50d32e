#include "shottime.hpp"
#include "jpegbuilder.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

using namespace fixture;

namespace {

// The seconds from 1970 to a date of the proleptic Gregorian calendar, by
// the calendar's own rule (days from the civil date, eras of 400 years).
int64_t civilseconds(int64_t y, int64_t m, int64_t d, int64_t hh, int64_t mm, int64_t ss)
{
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + hh * 3600 + mm * 60 + ss;
}

struct fieldcase {
    const char *what;
    std::string text;
    size_t size; // of the text that the item holds; npos for all of it
    bool parses;
    std::vector<int64_t> fields;
};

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
        time_t t = 12345;
        ASSERT_EQ(exifdatetime(c.fields.data(), &t), c.moment);
        EXPECT_EQ(static_cast<int64_t>(t), c.moment ? c.seconds : 12345);
    }
}

// An EXIF block as an APP1 segment holds it, with IFD0's entries and those
// of its Exif sub-directory.
bytes exifdata(order o, const std::vector<entry> &ifd0, const std::vector<entry> &exif)
{
    std::vector<entry> top = ifd0;
    if (!exif.empty())
        top.push_back(subifd(tag::exifoffset, 1));
    std::vector<ifd> dirs{{top}};
    if (!exif.empty())
        dirs.push_back({exif});
    return str("Exif") + bytes{0, 0} + tiff(o, dirs);
}

camerablock blockof(blockkind kind, const bytes &data)
{
    camerablock b;
    b.kind = kind;
    b.data = data.data();
    b.size = static_cast<int>(data.size());
    return b;
}

// The data of an APP12 segment: its identifier, two NULs, the text.
bytes a12text(std::string_view text)
{
    return str("Agfa Gallery") + bytes{0, 0} + str(text) + bytes{0};
}

struct blockcase {
    const char *what;
    bytes data;
    shotfault fault;
    int64_t seconds;
};

TEST(SnapshotTime, ExifItemsInTheirOrder)
{
    const int64_t dto = civilseconds(2003, 7, 1, 10, 0, 0);
    const int64_t dt = civilseconds(2004, 8, 2, 11, 30, 0);
    entry original = ascii(tag::datetimeoriginal, "2003:07:01 10:00:00");
    entry changed = ascii(tag::datetime, "2004:08:02 11:30:00");
    for (order o : {order::intel, order::motorola}) {
        SCOPED_TRACE(o == order::intel ? "Intel" : "Motorola");
        const std::vector<blockcase> cases = {
            {"DateTimeOriginal before DateTime", exifdata(o, {changed}, {original}), shotfault::none, dto},
            {"DateTime where no DateTimeOriginal", exifdata(o, {changed}, {}), shotfault::none, dt},
            {"DateTime where DateTimeOriginal is of year 0",
             exifdata(o, {changed}, {ascii(tag::datetimeoriginal, "0000:00:00 00:00:00")}), shotfault::none, dt},
            {"DateTime where DateTimeOriginal is no ASCII item",
             exifdata(o, {changed}, {numbers(tag::datetimeoriginal, type::shortv, {2003})}), shotfault::none, dt},
            {"DateTime where DateTimeOriginal is no date", exifdata(o, {changed}, {ascii(tag::datetimeoriginal, "")}),
             shotfault::none, dt},
            {"DateTimeOriginal alone", exifdata(o, {}, {original}), shotfault::none, dto},
            {"a date item without its NUL", exifdata(o, {{tag::datetime, type::ascii, 19, {}, str("2004:08:02 11:30:00")}}, {}),
             shotfault::none, dt},
            {"characters after a NUL are not read",
             exifdata(o, {{tag::datetime, type::ascii, 20, {}, str("2004:08:02 11:30") + bytes{0} + str("::9")}}, {}),
             shotfault::noitem, 0},
            {"no date item", exifdata(o, {ascii(tag::make, "Camera")}, {}), shotfault::noitem, 0},
            {"DateTime of numbers", exifdata(o, {numbers(tag::datetime, type::longv, {2004})}, {}), shotfault::noitem,
             0},
            {"DateTime of year 0", exifdata(o, {ascii(tag::datetime, "0000:00:00 00:00:00")}, {}), shotfault::nomoment,
             0},
            {"DateTime after 9999", exifdata(o, {ascii(tag::datetime, "10000:01:01 00:00:00")}, {}),
             shotfault::nomoment, 0},
            {"a block too short for its TIFF header", str("Exif") + bytes{0, 0, 'I', 'I'}, shotfault::noitem, 0},
        };
        for (const blockcase &c : cases) {
            SCOPED_TRACE(c.what);
            shotmoment m = snapshottime(blockof(blockkind::exif, c.data), 1);
            EXPECT_EQ(m.fault, c.fault);
            EXPECT_STREQ(m.item, "DateTime");
            if (c.fault == shotfault::none) {
                EXPECT_EQ(static_cast<int64_t>(m.t), c.seconds);
            }
        }
    }
}

// CR3 keeps its Exif directory apart: DateTimeOriginal is found there.
TEST(SnapshotTime, ExifDirectoryKeptApart)
{
    bytes top = exifdata(order::intel, {ascii(tag::datetime, "2004:08:02 11:30:00")}, {});
    bytes sub = exifdata(order::intel, {ascii(tag::datetimeoriginal, "2003:07:01 10:00:00")}, {});
    camerablock b = blockof(blockkind::exif, top);
    b.subdata = sub.data();
    b.subsize = static_cast<int>(sub.size());
    shotmoment m = snapshottime(b, 1);
    EXPECT_EQ(m.fault, shotfault::none);
    EXPECT_EQ(static_cast<int64_t>(m.t), civilseconds(2003, 7, 1, 10, 0, 0));
}

TEST(SnapshotTime, App12TimeDateSeconds)
{
    // TZ is not read with usetimezone 0: the count is the clock's reading.
    const std::vector<blockcase> cases = {
        {"a count of seconds", a12text("TimeDate=924000000\nModel=x\n"), shotfault::none, 924000000},
        {"spaces and a plus sign before it", a12text("TimeDate=  +924000000\n"), shotfault::none,
         924000000},
        {"zero", a12text("TimeDate=0\n"), shotfault::none, 0},
        {"no TimeDate item", a12text("Model=x\n"), shotfault::noitem, 0},
        {"a TimeDate that is no number", a12text("TimeDate=soon\n"), shotfault::noitem, 0},
        {"a number on the next line is not read", a12text("TimeDate=\n5\n"), shotfault::noitem, 0},
        {"a minus sign", a12text("TimeDate=-5\n"), shotfault::nomoment, 0},
        {"more than time_t holds", a12text("TimeDate=99999999999999999999\n"), shotfault::nomoment, 0},
        {"after 9999", a12text("TimeDate=253402387200\n"), shotfault::nomoment, 0},
    };
    for (const blockcase &c : cases) {
        SCOPED_TRACE(c.what);
        shotmoment m = snapshottime(blockof(blockkind::app12, c.data), 0);
        EXPECT_EQ(m.fault, c.fault);
        EXPECT_STREQ(m.item, "TimeDate");
        if (c.fault == shotfault::none) {
            EXPECT_EQ(static_cast<int64_t>(m.t), c.seconds);
        }
    }
}

TEST(SnapshotTime, MovieShotFromItsReader)
{
    bytes lines = str("Model=x\n");
    camerablock b = blockof(blockkind::movie, lines);
    EXPECT_EQ(snapshottime(b, 1).fault, shotfault::noitem);
    b.hasshot = true;
    b.shot = 1234567890;
    shotmoment m = snapshottime(b, 1);
    EXPECT_EQ(m.fault, shotfault::none);
    EXPECT_EQ(m.t, 1234567890);
}

// Apple's content identifier: a movie's line, or the tag 0x0011 in the
// still's maker note, which exiftool 12.57 prints as [Apple]
// MediaGroupUUID for the note that applenote builds.  What does not lie
// whole inside the note is not read.
TEST(ContentIdentifier, MovieLineOrAppleMakerNote)
{
    const std::string id = "3A4F1C2E-8B7D-4E6A-9F10-2C3D4E5F6A7B";
    const bytes note = applenote(id);
    auto exifwith = [](const bytes &makernote) {
        return exifdata(order::intel, {ascii(tag::make, "Apple")},
                        {ascii(tag::datetimeoriginal, "2024:05:17 10:00:00"), undefined(0x927C, makernote)});
    };
    auto changed = [&](size_t at, std::initializer_list<unsigned char> with) {
        bytes b = note;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    struct row {
        const char *what;
        blockkind kind;
        bytes data;
        std::string id;
    };
    const std::vector<row> rows{
        {"a movie's line", blockkind::movie, str("Make=Apple\nContentIdentifier=" + id + "\nModel=x\n"), id},
        {"a movie's last line", blockkind::movie, str("Make=Apple\nContentIdentifier=" + id), id},
        {"a movie without one", blockkind::movie, str("Make=Apple\nModel=xContentIdentifier=y\n"), ""},
        {"Apple's maker note", blockkind::exif, exifwith(note), id},
        {"the note of another maker", blockkind::exif, exifwith(changed(0, {'N'})), ""},
        {"a little-endian note", blockkind::exif, exifwith(changed(12, {'I', 'I'})), ""},
        {"the text's offset past the note", blockkind::exif, exifwith(changed(24, {0, 0, 0, 33})), ""},
        {"the text's count past the note", blockkind::exif, exifwith(changed(20, {0, 0, 0, 38})), ""},
        {"more entries than the note holds", blockkind::exif, exifwith(changed(14, {0xFF, 0xFF})), id},
        {"the note cut inside its IFD", blockkind::exif, exifwith(bytes(note.begin(), note.begin() + 20)), ""},
        {"no maker note", blockkind::exif, exifdata(order::intel, {ascii(tag::make, "Apple")}, {}), ""},
        {"the note's bytes in an APP12 block", blockkind::app12, note, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(contentidentifier(blockof(r.kind, r.data)), r.id);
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
        EXPECT_EQ(d.reading, utcmoment(2019, 5, 6, 10, 11, 12));
        EXPECT_EQ(d.utc, c.utc);
        EXPECT_EQ(d.hasoffset, c.hasoffset);
        EXPECT_EQ(d.offset, c.offset);
        EXPECT_EQ(d.hundredths, c.hundredths);
    }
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
