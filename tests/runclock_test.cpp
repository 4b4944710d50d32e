// The shot times of a run taken together: the offsets and UTC moments
// that files state, movies' local clocks learnt from the run's other shots,
// --shift, and the order of the files of one second; the module's rules,
// and the whole program under every zone setting.
#include "runclock.hpp"

#include "boxbuilder.hpp"
#include "jpegbuilder.hpp"
#include "platformdiff.hpp"
#include "programtest.hpp"
#include "runtool.hpp"
#include "tzscope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace fixture;

namespace {

constexpr uint16_t offsettimeoriginal = 0x9011, subsectimeoriginal = 0x9291;
constexpr time_t hour = 3600;
constexpr int64_t moviepoch = 2082844800; // 1904 to 1970

// 2026-05-17 07:41:27 UTC, the photo's moment; Berlin is at UTC+2 (CEST)
// and New York at UTC-4 (EDT) then.
const time_t photomoment = utcmoment(2026, 5, 17, 7, 41, 27);
// The zones by their names, and on Windows, whose C library knows no
// names, by the forms that it reads (daylight saving by the US rules, in
// force in May in both).
const char *const berlin = SHOTMETA_WINDOWS ? "CET-1CEST" : "Europe/Berlin";
const char *const newyork = SHOTMETA_WINDOWS ? "EST5EDT" : "America/New_York";
const char *const tokyo = SHOTMETA_WINDOWS ? "JST-9" : "Asia/Tokyo";

// A still as cameras and phones write it, with the EXIF 2.31 tags where
// given: the offset of DateTimeOriginal and its fraction.
bytes still(const std::string &reading, const std::string &offset = "", const std::string &subsec = "",
            const std::string &make = "Shotmeta", const std::string &model = "Fixture One")
{
    std::vector<entry> exif{ascii(tag::datetimeoriginal, reading)};
    if (!offset.empty())
        exif.push_back(ascii(offsettimeoriginal, offset));
    if (!subsec.empty())
        exif.push_back(ascii(subsectimeoriginal, subsec));
    std::vector<ifd> dirs{{{ascii(tag::make, make), ascii(tag::model, model), ascii(tag::datetime, reading),
                            subifd(tag::exifoffset, 1)}},
                          {exif}};
    return jpeg({app1exif(tiff(order::motorola, dirs))});
}

// A movie whose header holds `created` (seconds since 1970, as the format
// keeps them: UTC), with Apple's keys where given.
bytes movie(time_t created, const std::vector<std::pair<std::string, std::string>> &keys = {}, bool mp4 = true)
{
    uint64_t count = static_cast<uint64_t>(created + moviepoch);
    bytes moov = mvhd(0, count, count);
    if (!keys.empty())
        moov = moov + box("meta", applemeta(keys));
    if (!mp4)
        return quicktime(moov);
    return ftyp("mp42", {"isom", "mp42"}) + box("moov", moov) + box("mdat", bytes(16, 0));
}

// The reading of the moment t in the system's zone, as TZ unset gives it.
std::string systemclock(time_t t)
{
    tzscope none(nullptr);
    struct tm r = *std::localtime(&t);
    char text[16];
    std::strftime(text, sizeof text, "%H%M%S", &r);
    return text;
}

// The moment that a reading names in the system's zone.
time_t systemmoment(time_t reading)
{
    tzscope none(nullptr);
    struct tm tm = *std::gmtime(&reading);
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

runshot shotat(int arg, const std::string &name, time_t t, timesource clock, timesource exact, time_t moment,
               bool ismovie = false, const std::string &make = "")
{
    runshot s;
    s.arg = arg;
    s.name = name;
    s.known = true;
    s.movie = ismovie;
    s.shot.t = t;
    s.shot.clock = clock;
    s.shot.exact = exact;
    s.shot.moment = moment;
    s.camera.make = make;
    return s;
}

runshot utcmovie(int arg, const std::string &name, time_t moment, const std::string &make = "")
{
    return shotat(arg, name, moment, timesource::none, timesource::utc, moment, true, make);
}

runshot offsetstill(int arg, const std::string &name, time_t reading, long east, const std::string &make = "")
{
    return shotat(arg, name, reading, timesource::clock, timesource::offset, reading - east, false, make);
}

} // namespace

TEST(RunClock, ShiftTexts)
{
    struct {
        const char *text;
        bool ok;
        const char *model; // null: every model
        long long seconds;
    } cases[] = {
        {"+1:00:00", true, nullptr, 3600},
        {"-30", true, nullptr, -30},
        {"+2:05", true, nullptr, 125},
        {"+0:90:00", true, nullptr, 5400}, // fields carry over
        {"NIKON Z 6=+1:00:00", true, "NIKON Z 6", 3600},
        {"A=B=-1:00", true, "A=B", -60}, // the last '=' parts the model off
        {"1:00:00", false, nullptr, 0},   // the sign is needed
        {"+1:00:00:00", false, nullptr, 0},
        {"+1::00", false, nullptr, 0},
        {"+", false, nullptr, 0},
        {"+1h", false, nullptr, 0},
        {"+9999999999", false, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        clockshift s;
        ASSERT_EQ(readshift(c.text, &s), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(s.anymodel, c.model == nullptr);
        EXPECT_EQ(s.model, c.model != nullptr ? c.model : "");
        EXPECT_EQ(s.seconds, c.seconds);
    }
}

// A movie that keeps UTC alone takes the offset of the nearest shot that
// states one, within 12 hours and of its make where both name one; else
// the system's zone; a still of its stem reading the header's value shows
// that the camera wrote its clock there.
TEST(RunClock, MoviesLearnTheirLocalClock)
{
    tzscope zone("EST5");
    const time_t m = photomoment;
    struct {
        const char *what;
        std::vector<runshot> shots; // the movie last
        time_t clock;
        timesource how;
    } cases[] = {
        {"the photo 3 s before, +02:00", {offsetstill(0, "a.jpg", m + 2 * hour, 2 * hour), utcmovie(1, "b.mp4", m + 3)},
         m + 3 + 2 * hour, timesource::nearshot},
        {"the nearer of two",
         {offsetstill(0, "a.jpg", m - 3 * hour + 2 * hour, 2 * hour), offsetstill(1, "b.jpg", m + hour - hour, -hour),
          utcmovie(2, "c.mp4", m)},
         m - hour, timesource::nearshot},
        {"more than 12 hours away: the system's zone",
         {offsetstill(0, "a.jpg", m + 13 * hour + 2 * hour, 2 * hour), utcmovie(1, "b.mp4", m)}, m - 5 * hour,
         timesource::systemzone},
        {"another make: the system's zone",
         {offsetstill(0, "a.jpg", m + 2 * hour, 2 * hour, "NIKON"), utcmovie(1, "b.mp4", m, "Apple")}, m - 5 * hour,
         timesource::systemzone},
        {"the make in either case, or said by one alone",
         {offsetstill(0, "a.jpg", m + 2 * hour, 2 * hour, "APPLE"), offsetstill(1, "b.jpg", m + hour, hour),
          utcmovie(2, "c.mp4", m + 60, "Apple")},
         m + 60 + 2 * hour, timesource::nearshot},
        {"a .THM reading the header's value: the camera's clock",
         {shotat(-1, "DCIM/MVI_0001.THM", m, timesource::clock, timesource::none, 0),
          utcmovie(0, "DCIM/MVI_0001.MOV", m)},
         m, timesource::clock},
        {"a .THM a second off: UTC after all",
         {shotat(-1, "DCIM/MVI_0001.THM", m + 1, timesource::clock, timesource::none, 0),
          utcmovie(0, "DCIM/MVI_0001.MOV", m)},
         m - 5 * hour, timesource::systemzone},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        settleclocks(c.shots);
        const shotmoment &got = c.shots.back().shot;
        EXPECT_EQ(got.t, c.clock);
        EXPECT_EQ(got.clock, c.how);
        EXPECT_EQ(got.exact, c.how == timesource::clock ? timesource::none : timesource::utc);
    }
}

// A JPEG that states no offset beside its raw file of the same reading
// that states one is of the same zone; another reading stays as it is.
TEST(RunClock, TwinsShareAnOffset)
{
    const time_t r = photomoment + 2 * hour;
    std::vector<runshot> shots{offsetstill(0, "IMG_1.CR3", r, 2 * hour),
                               shotat(1, "IMG_1.JPG", r, timesource::clock, timesource::none, 0),
                               shotat(2, "IMG_2.JPG", r, timesource::clock, timesource::none, 0),
                               shotat(3, "IMG_1.TIF", r + 1, timesource::clock, timesource::none, 0)};
    settleclocks(shots);
    EXPECT_EQ(shots[1].shot.exact, timesource::offset);
    EXPECT_EQ(shots[1].shot.moment, photomoment);
    EXPECT_EQ(shots[2].shot.exact, timesource::none);
    EXPECT_EQ(shots[3].shot.exact, timesource::none);
}

// Two cameras' bursts in one second, in either order of their cards: the
// frames by their fractions; a second where a file has none keeps the
// order given; other seconds stay where they are.
TEST(RunClock, BurstsInTheOrderShot)
{
    const time_t s = photomoment;
    auto frame = [&](int arg, const char *name, time_t t, int hundredths) {
        runshot f = shotat(arg, name, t, timesource::clock, timesource::none, 0);
        f.shot.hundredths = hundredths;
        return f;
    };
    std::vector<runshot> canon{frame(0, "c1", s, 5), frame(1, "c2", s, 17), frame(2, "c3", s, 40)};
    std::vector<runshot> nikon{frame(0, "n1", s, 10), frame(1, "n2", s, 30)};
    auto names = [](const std::vector<runshot> &shots) {
        std::string out;
        for (int i : burstorder(shots, static_cast<int>(shots.size()), 0))
            out += shots[static_cast<size_t>(i)].name + " ";
        return out;
    };
    std::vector<runshot> first = canon, second = nikon;
    for (runshot &n : nikon) {
        n.arg += 3;
        first.push_back(n);
    }
    for (runshot &c : canon) {
        c.arg += 2;
        second.push_back(c);
    }
    EXPECT_EQ(names(first), "c1 n1 c2 n2 c3 ");
    EXPECT_EQ(names(second), "c1 n1 c2 n2 c3 ");

    std::vector<runshot> mixed{frame(0, "a", s, 50), frame(1, "other", s + 1, 0), frame(2, "b", s, 10),
                               frame(3, "c", s, -1)};
    EXPECT_EQ(names(mixed), "a other b c ");
    mixed.pop_back();
    EXPECT_EQ(names(mixed), "b other a ");
}

// ---- the whole program

class LocalClock : public programtest {
protected:
    // A run with TZ as given (nullptr: unset), the file's new names in the
    // order of the rename lines.
    std::vector<std::string> namesof(const std::vector<std::string> &args, const char *tz)
    {
        std::vector<std::string> env;
        if (tz != nullptr)
            env.push_back(std::string("TZ=") + tz);
        result r = shotmeta(args, env);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> names;
        for (size_t at = 0; (at = r.out.find(" -> ", at)) != std::string::npos;) {
            at += 4;
            names.push_back(r.out.substr(at, r.out.find('\n', at) - at));
        }
        return names;
    }
};

// The files of the table, each in a run of its own (the last two files
// together), in every zone setting: the names worked out by hand, the stamps
// the moment where the file states it.  New York's column with -z is the
// clock's reading in every zone.
TEST_F(LocalClock, EveryKindInEveryZone)
{
    if (onwindows)
        GTEST_SKIP() << "the Windows C library reads no zone names such as Europe/Berlin, nor their rules";
    const time_t m = photomoment;
    const std::string sys = systemclock(m + 3);
    struct {
        const char *what;
        std::map<std::string, bytes> files;
        std::vector<std::string> run; // the names given
        // the new names: TZ unset, Berlin, New York, -z in New York
        std::vector<std::string> names[4];
        time_t stamp[4]; // of the first new name
    } cases[] = {
        {"a still at +02:00",
         {{"IMG_0001.JPG", still("2026:05:17 09:41:27", "+02:00")}},
         {"IMG_0001.JPG"},
         {{"094127.jpg"}, {"094127.jpg"}, {"034127.jpg"}, {"094127.jpg"}},
         {m, m, m, m}},
        {"a still without offset, as before",
         {{"IMG_0001.JPG", still("2026:05:17 09:41:27")}},
         {"IMG_0001.JPG"},
         {{"094127.jpg"}, {"114127.jpg"}, {"054127.jpg"}, {"094127.jpg"}},
         {systemmoment(m + 2 * hour), m + 2 * hour, m + 2 * hour, m + 2 * hour + 4 * hour}},
        {"a phone's MP4, UTC alone: the zone of the system or of TZ",
         {{"VID_0001.MP4", movie(m + 3)}},
         {"VID_0001.MP4"},
         {{sys + ".mp4"}, {"094130.mp4"}, {"034130.mp4"}, {"034130.mp4"}},
         {m + 3, m + 3, m + 3, m + 3}},
        {"an iPhone's MOV with Apple's creation date",
         {{"IMG_0002.MOV", movie(m + 3, {{"com.apple.quicktime.creationdate", "2026-05-17T09:41:30+0200"}}, false)}},
         {"IMG_0002.MOV"},
         {{"094130.mov"}, {"094130.mov"}, {"034130.mov"}, {"094130.mov"}},
         {m + 3, m + 3, m + 3, m + 3}},
        {"a camera's MOV whose .THM reads the header's clock: a clock reading, as before",
         {{"MVI_0003.MOV", movie(m + 3 + 2 * hour, {}, false)}, {"MVI_0003.THM", still("2026:05:17 09:41:30")}},
         {"MVI_0003.MOV"},
         {{"094130.mov", "094130.thm"}, {"114130.mov", "114130.thm"}, {"054130.mov", "054130.thm"},
          {"094130.mov", "094130.thm"}},
         {systemmoment(m + 3 + 2 * hour), m + 3 + 2 * hour, m + 3 + 2 * hour, m + 3 + 6 * hour}},
        {"a movie beside a still at +02:00",
         {{"IMG_0004.JPG", still("2026:05:17 09:41:27", "+02:00")}, {"VID_0005.MP4", movie(m + 3)}},
         {"IMG_0004.JPG", "VID_0005.MP4"},
         {{"094127.jpg", "094130.mp4"}, {"094127.jpg", "094130.mp4"}, {"034127.jpg", "034130.mp4"},
          {"094127.jpg", "094130.mp4"}},
         {m, m, m, m}},
    };
    const char *zones[4] = {nullptr, berlin, newyork, newyork};
    for (const auto &c : cases) {
        for (int z = 0; z < 4; z++) {
            SCOPED_TRACE(std::string(c.what) + ", " + (zones[z] != nullptr ? zones[z] : "TZ unset")
                         + (z == 3 ? " -z" : ""));
            std::filesystem::remove_all(dir.path());
            std::filesystem::create_directories(dir.path());
            for (const auto &[name, data] : c.files)
                put(name, data);
            std::vector<std::string> args{"-r", "-t", "-f", "%H%M%S.%%E"};
            if (z == 3)
                args.insert(args.begin(), "-z");
            args.insert(args.end(), c.run.begin(), c.run.end());
            std::vector<std::string> got = namesof(args, zones[z]);
            // The .THM companion is renamed before its movie.
            std::vector<std::string> want = c.names[z];
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want);
            if (exists(c.names[z][0])) {
                EXPECT_EQ(timesof(dir.file(c.names[z][0])).mtime.tv_sec, c.stamp[z]);
            }
        }
    }
}

// exiftool reads the movie header as UTC with -api QuickTimeUTC and shows
// it in TZ's time: Berlin's names are its readings.
TEST_F(LocalClock, ExiftoolReadsTheMoviesAlike)
{
    const std::string exiftool = findtool("exiftool");
    if (exiftool.empty())
        GTEST_SKIP() << "exiftool not installed (libimage-exiftool-perl): no independent reader for the values";
    put("VID_0001.MP4", movie(photomoment + 3));
    result theirs = run(exiftool, {"-api", "QuickTimeUTC", "-s3", "-CreateDate", "VID_0001.MP4"},
                        {"TZ=Europe/Berlin"}, dir.path());
    EXPECT_EQ(theirs.out, "2026:05:17 09:41:30+02:00\n");
    put("IMG_0001.JPG", still("2026:05:17 09:41:27", "+02:00"));
    theirs = run(exiftool, {"-s3", "-DateTimeOriginal", "-OffsetTimeOriginal", "IMG_0001.JPG"}, {}, dir.path());
    EXPECT_EQ(theirs.out, "2026:05:17 09:41:27\n+02:00\n");
    EXPECT_EQ(namesof({"-r", "-f", "%H%M%S.%%E", "VID_0001.MP4", "IMG_0001.JPG"}, "Europe/Berlin"),
              (std::vector<std::string>{"094130.mp4", "094127.jpg"}));
}

// With TZ unset the names are the shot's clock whatever the system's zone:
// /etc/localtime is Berlin's, then New York's, in a mount namespace.
TEST_F(LocalClock, TheSystemsZoneChangesNoName)
{
    if (std::string(SHOTMETA_PLATFORM) == "Windows")
        GTEST_SKIP() << "no mount namespaces on Windows";
    const std::vector<std::string> path{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    if (!runasroot() || !std::filesystem::exists("/usr/bin/unshare")
        || run("/usr/bin/unshare", {"-m", "true"}, path, dir.path()).status != 0)
        GTEST_SKIP() << "needs root and unshare -m";
    for (const char *zone : {"Europe/Berlin", "America/New_York"}) {
        std::string file = std::string("/usr/share/zoneinfo/") + zone;
        if (!std::filesystem::exists(file))
            GTEST_SKIP() << "no " << file;
        SCOPED_TRACE(zone);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        put("IMG_0001.JPG", still("2026:05:17 09:41:27", "+02:00"));
        put("VID_0002.MP4", movie(photomoment + 3));
        for (const char *z : {"", "-z "}) {
            std::string command = "mount --bind " + file + " /etc/localtime && " SHOTMETA_BIN " -n " + z
                                  + "-r -f '%H%M%S.%%E' IMG_0001.JPG VID_0002.MP4";
            result r = run("/usr/bin/unshare", {"-m", "/bin/sh", "-c", command}, path, dir.path());
            expectrun(r, 0, "rename IMG_0001.JPG -> 094127.jpg\nrename VID_0002.MP4 -> 094130.mp4\n", "");
        }
    }
}

// An import with -z, run again under another TZ, finds every file there.
TEST_F(LocalClock, ReimportUnderAnotherZoneCopiesNothing)
{
    std::filesystem::create_directories(dir.file("card"));
    std::filesystem::create_directories(dir.file("archive"));
    put("card/IMG_0001.JPG", still("2026:05:17 09:41:27", "+02:00"));
    put("card/VID_0002.MP4", movie(photomoment + 3));
    put("card/IMG_0003.JPG", still("2026:05:17 09:45:00"));
    std::vector<std::string> args{"-z", "-r", "-c", "-p", "-C", "archive", "-f", "%Y/%m/%d/%H%M%S.%%E",
                                  "card/IMG_0001.JPG", "card/VID_0002.MP4", "card/IMG_0003.JPG"};
    result first = shotmeta(args, {std::string("TZ=") + berlin});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(exists("archive/2026/05/17/094130.mp4")) << first.out;
    for (const std::string &tz : {std::string("TZ=") + newyork, std::string("TZ=") + tokyo}) {
        SCOPED_TRACE(tz);
        result again = shotmeta(args, {tz});
        expectrun(again, 0,
                  "same card/IMG_0001.JPG = archive/2026/05/17/094127.jpg\n"
                  "same card/VID_0002.MP4 = archive/2026/05/17/094130.mp4\n"
                  "same card/IMG_0003.JPG = archive/2026/05/17/094500.jpg\n",
                  "");
    }
}

// Two cameras' bursts in one second, their cards given in either order:
// the frames are numbered as they were shot, and %%f shows the fraction.
TEST_F(LocalClock, BurstsOfTwoCamerasInterleave)
{
    const std::vector<std::pair<std::string, std::string>> canon{{"c/IMG_0001.JPG", "05"}, {"c/IMG_0002.JPG", "17"},
                                                                 {"c/IMG_0003.JPG", "40"}};
    const std::vector<std::pair<std::string, std::string>> nikon{{"n/DSC_0001.JPG", "10"}, {"n/DSC_0002.JPG", "30"}};
    for (bool canonfirst : {true, false}) {
        SCOPED_TRACE(canonfirst ? "the Canon's card first" : "the Nikon's card first");
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.file("c"));
        std::filesystem::create_directories(dir.file("n"));
        std::vector<std::string> args{"-n", "-r", "-f", "%H%M%S.%%E"};
        std::vector<std::string> fracs{"-n", "-r", "-f", "%H%M%S%%f.%%E"};
        for (const auto *card : canonfirst ? std::vector{&canon, &nikon} : std::vector{&nikon, &canon})
            for (const auto &[name, subsec] : *card) {
                put(name, still("2026:05:17 10:15:30", "", subsec, card == &canon ? "Canon" : "NIKON"));
                args.push_back(name);
                fracs.push_back(name);
            }
        result r = shotmeta(args);
        std::map<std::string, std::string> named;
        for (size_t at = 0; (at = r.out.find("rename ", at)) != std::string::npos;) {
            size_t arrow = r.out.find(" -> ", at), end = r.out.find('\n', at);
            named[r.out.substr(at + 7, arrow - at - 7)] = r.out.substr(arrow + 4, end - arrow - 4);
            at = end;
        }
        EXPECT_EQ(named, (std::map<std::string, std::string>{{"c/IMG_0001.JPG", "101530.jpg"},
                                                             {"n/DSC_0001.JPG", "101530.001.jpg"},
                                                             {"c/IMG_0002.JPG", "101530.002.jpg"},
                                                             {"n/DSC_0002.JPG", "101530.003.jpg"},
                                                             {"c/IMG_0003.JPG", "101530.004.jpg"}}))
            << r.out;
        r = shotmeta(fracs);
        for (const char *name : {"10153005.jpg", "10153010.jpg", "10153017.jpg", "10153030.jpg", "10153040.jpg"})
            EXPECT_NE(r.out.find(std::string(" -> ") + name + "\n"), std::string::npos) << name << "\n" << r.out;
    }
}

// --shift sets a clock right: for every file, or for one model's; across
// midnight and the end of a month, in names and stamps, told once.
TEST_F(LocalClock, ShiftSetsAClockRight)
{
    struct {
        const char *what;
        std::vector<std::string> shifts;
        const char *nikonreading; // the Canon's is 2026:05:17 09:41:27
        const char *canon;        // the new names
        const char *nikon;
        const char *err;
    } cases[] = {
        {"an hour for all", {"--shift=+1:00:00"}, "2026:05:17 09:41:28", "20260517_104127.jpg", "20260517_104128.jpg",
         "--shift=+1:00:00: the times of 2 files shifted\n"},
        {"one model, across midnight and the month's end", {"--shift=NIKON Z 6=+2:30:00"}, "2026:05:31 22:45:00",
         "20260517_094127.jpg",
         "20260601_011500.jpg", "--shift=NIKON Z 6=+2:30:00: the times of 1 files shifted\n"},
        {"back across midnight", {"--shift=Canon EOS R5=-9:41:28"}, "2026:05:31 22:45:00",
         "20260516_235959.jpg",
         "20260531_224500.jpg", "--shift=Canon EOS R5=-9:41:28: the times of 1 files shifted\n"},
        {"a model that no file is of", {"--shift=Other=+30"}, "2026:05:31 22:45:00", "20260517_094127.jpg", "20260531_224500.jpg", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        put("IMG_0001.JPG", still("2026:05:17 09:41:27", "", "", "Canon", "Canon EOS R5"));
        put("DSC_0002.JPG", still(c.nikonreading, "", "", "NIKON CORPORATION", "NIKON Z 6"));
        std::vector<std::string> args = c.shifts;
        args.insert(args.end(), {"-r", "-t", "-f", "%Y%m%d_%H%M%S.%%E", "IMG_0001.JPG", "DSC_0002.JPG"});
        result r = shotmeta(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(exists(c.canon)) << r.out;
        EXPECT_TRUE(exists(c.nikon)) << r.out;
        // TZ=GMT0: the stamp is the name's reading as UTC.
        int y, mo, d, h, mi, s;
        std::sscanf(c.nikon, "%4d%2d%2d_%2d%2d%2d", &y, &mo, &d, &h, &mi, &s);
        EXPECT_EQ(timesof(dir.file(c.nikon)).mtime.tv_sec, utcmoment(y, mo, d, h, mi, s));
    }
    result bad = shotmeta({"--shift=1:00", "-r", "IMG_0001.JPG"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "shotmeta: bad `--shift=1:00': give [MODEL=]+-[[H:]M:]S\n");
}

// An EXIF block that runs past the head is read as far as its offset lies:
// a comment of 9,000 bytes comes first.
TEST_F(LocalClock, AnOffsetPastTheHead)
{
    std::vector<ifd> dirs{{{ascii(tag::make, "Shotmeta"), ascii(tag::datetime, "2026:05:17 09:41:27"),
                            subifd(tag::exifoffset, 1)}},
                          {{ascii(tag::datetimeoriginal, "2026:05:17 09:41:27"),
                            undefined(0x9286, bytes(9000, 'c')), ascii(offsettimeoriginal, "+02:00")}}};
    bytes file = jpeg({app1exif(tiff(order::intel, dirs))});
    ASSERT_GT(file.size(), 9000u);
    put("IMG_0001.JPG", file);
    EXPECT_EQ(namesof({"-n", "-r", "-f", "%H%M%S.%%E", "IMG_0001.JPG"}, newyork),
              std::vector<std::string>{"034127.jpg"});
}
