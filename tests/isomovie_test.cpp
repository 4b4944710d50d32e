// The reader of movies: their lines and shot time from mvhd, Apple's keys,
// iTunes-style items and QuickTime's user data, and movies whose boxes lie.
#include "isomovie.hpp"

#include "boxbuilder.hpp"
#include "boxwalk.hpp"
#include "readercases.hpp"
#include "readersource.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fixture;

namespace {

std::string textof(const camerablock &b)
{
    return b.data == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(b.data), b.size);
}

// Seconds since 1904, where movie times count from, of a UTC reading; the
// C library's timegm is the reference.
uint64_t since1904(int year, int month, int day, int hour, int minute, int second)
{
    return static_cast<uint64_t>(utcmoment(year, month, day, hour, minute, second) + 2082844800);
}

TEST(Movie, BrokenContainersAreCorrupt)
{
    expectcorrupt({
        {"mdat claiming more than the file holds before moov", readmovie,
         ftyp("qt  ", {"qt  "}) + boxclaiming(100000, "mdat", bytes(10, 0)) + box("moov", mvhd(0, 5, 5)),
         "box size past the end of the file"},
        {"mvhd claiming past moov", readmovie,
         quicktime(boxclaiming(200, "mvhd", bytes(20, 0))) + box("free", bytes(300, 0)), "box size past its parent"},
        {"a 64-bit mdat size below its header", readmovie,
         ftyp("isom", {}) + bigendian(1, 4) + str("mdat") + bigendian(12, 8) + box("moov", mvhd(0, 5, 5)),
         "box size below its header"},
        {"mvhd shorter than its times", readmovie, quicktime(box("mvhd", bytes{0, 0, 0, 0, 1, 2})),
         "movie header shorter than its fields"},
        {"keys counting more entries than it holds", readmovie,
         quicktime(box("meta", hdlr("mdta") + fullbox("keys", 0, 0, bigendian(1000000, 4) + bytes(8, 0)))),
         "key count past its box"},
        {"a key longer than keys", readmovie,
         quicktime(box("meta", hdlr("mdta") + fullbox("keys", 0, 0, bigendian(1, 4) + bigendian(64, 4) + str("mdta")))),
         "key past its box"},
        {"an ilst item claiming past ilst", readmovie,
         quicktime(box("meta", hdlr("mdta") + box("ilst", boxclaiming(99, "\xA9" "mak", {})))),
         "box size past its parent"},
        {"many boxes before moov", readmovie,
         [] {
             bytes f = ftyp("isom", {});
             for (int i = 0; i <= maxboxesperlevel; i++)
                 f = f + box("free", {});
             return f + box("moov", mvhd(0, 5, 5));
         }(),
         "too many boxes in one level"},
    });
}

// ---- movies

TEST(Movie, LinesAndShotTime)
{
    const uint64_t created = since1904(2021, 3, 4, 5, 6, 7);
    const uint64_t modified = since1904(2021, 3, 5, 0, 0, 59);
    const uint64_t late = since1904(2050, 1, 2, 3, 4, 5); // past 32 bits of seconds since 1904
    const std::string apple = "com.apple.quicktime.";
    const bytes applekeys =
        applemeta({{apple + "make", "Apple"}, {apple + "creationdate", "2019-05-06T10:11:12+0200"}, {apple + "model", "iPhone 7"}});
    struct row {
        const char *name;
        bytes file;
        std::string lines;
        bool hasshot;
        time_t shot;
    };
    const std::vector<row> rows{
        {"mvhd version 0", quicktime(mvhd(0, created, modified)),
         "CreateDate=2021:03:04 05:06:07\nModifyDate=2021:03:05 00:00:59\n", true, utcmoment(2021, 3, 4, 5, 6, 7)},
        {"mvhd version 1, 64-bit times", quicktime(mvhd(1, late, late)),
         "CreateDate=2050:01:02 03:04:05\nModifyDate=2050:01:02 03:04:05\n", true, utcmoment(2050, 1, 2, 3, 4, 5)},
        {"a time of 0 left out", quicktime(mvhd(0, created, 0)), "CreateDate=2021:03:04 05:06:07\n", true,
         utcmoment(2021, 3, 4, 5, 6, 7)},
        {"Apple's keys in moov/meta, a plain box: their time is the shot", quicktime(mvhd(0, created, 0) + box("meta", applekeys)),
         "CreateDate=2021:03:04 05:06:07\nCreationDate=2019-05-06T10:11:12+0200\nMake=Apple\nModel=iPhone 7\n", true,
         utcmoment(2019, 5, 6, 10, 11, 12)},
        {"Apple's keys in moov/udta/meta, a full box, moov first, mdat of 64-bit size",
         ftyp("mp42", {"isom"}) + box("moov", mvhd(0, 0, 0) + box("udta", fullbox("meta", 0, 0, applekeys))) +
             largebox("mdat", bytes(20, 0)),
         "CreationDate=2019-05-06T10:11:12+0200\nMake=Apple\nModel=iPhone 7\n", true, utcmoment(2019, 5, 6, 10, 11, 12)},
        {"QuickTime user data texts, moov of size 0",
         ftyp("qt  ", {}) + box("mdat", {}) +
             boxtoend("moov", mvhd(0, created, 0) + box("udta", box("\xA9" "mak", qttext("Acme")) + box("\xA9" "mod", qttext("Cam 1")) +
                                                                 box("\xA9" "day", qttext("2005-08-11T14:03:54+0200")))),
         "CreateDate=2021:03:04 05:06:07\nCreationDate=2005-08-11T14:03:54+0200\nMake=Acme\nModel=Cam 1\n", true,
         utcmoment(2005, 8, 11, 14, 3, 54)},
        {"Apple's keys over the user data texts",
         quicktime(box("udta", box("\xA9" "mak", qttext("Acme"))) + box("meta", applekeys)),
         "CreationDate=2019-05-06T10:11:12+0200\nMake=Apple\nModel=iPhone 7\n", true, utcmoment(2019, 5, 6, 10, 11, 12)},
        {"a plain meta whose hdlr comes after keys and ilst",
         quicktime(box("meta", keys({apple + "make"}) + box("ilst", box(1u, databox("Apple"))) + hdlr("mdta"))),
         "Make=Apple\n", false, 0},
        {"iTunes-style items in udta/meta",
         quicktime(box("udta", fullbox("meta", 0, 0, hdlr("mdir") + box("ilst", box("\xA9" "mak", databox("Acme")))))),
         "Make=Acme\n", false, 0},
        {"a date text that is no date: the shot from mvhd",
         quicktime(mvhd(0, created, 0) + box("meta", applemeta({{apple + "creationdate", "yesterday"}}))),
         "CreateDate=2021:03:04 05:06:07\nCreationDate=yesterday\n", true, utcmoment(2021, 3, 4, 5, 6, 7)},
        {"Apple's content identifier, a Live Photo's, after the model",
         quicktime(box("meta", applemeta({{apple + "content.identifier", "3A4F1C2E-8B7D-4E6A-9F10-2C3D4E5F6A7B"},
                                          {apple + "model", "iPhone 12"}}))),
         "Model=iPhone 12\nContentIdentifier=3A4F1C2E-8B7D-4E6A-9F10-2C3D4E5F6A7B\n", false, 0},
        {"a text cut at its line feed", quicktime(box("meta", applemeta({{apple + "model", "Cam\nModel=forged"}}))),
         "Model=Cam\n", false, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        readout out = readfrommemory(readmovie, r.file);
        ASSERT_STREQ(statusname(out.status), "found") << (out.block.fault ? out.block.fault : "");
        EXPECT_EQ(out.block.kind, blockkind::movie);
        EXPECT_EQ(textof(out.block), r.lines);
        EXPECT_EQ(out.block.hasshot, r.hasshot);
        if (r.hasshot) {
            EXPECT_EQ(out.block.shot, r.shot);
        }
    }
}

TEST(Movie, NothingToTellIsNone)
{
    struct row {
        const char *name;
        bytes file;
    };
    const std::vector<row> rows{
        {"no moov", ftyp("isom", {"mp41"}) + box("mdat", bytes(30, 0))},
        {"times of 0 and nothing else", quicktime(mvhd(0, 0, 0) + box("trak", box("tkhd", bytes(84, 0))))},
        {"an unknown mvhd version", quicktime(fullbox("mvhd", 2, 0, bytes(100, 1)))},
        {"keys without ilst", quicktime(box("meta", hdlr("mdta") + keys({"com.apple.quicktime.make"})))},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        readout out = readfrommemory(readmovie, r.file);
        EXPECT_STREQ(statusname(out.status), "none");
        EXPECT_FALSE(out.block.hasshot);
    }
}

} // namespace
