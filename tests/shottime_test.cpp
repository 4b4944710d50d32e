#include "shottime.hpp"
#include "jpegbuilder.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace fixture;

namespace {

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

} // namespace
