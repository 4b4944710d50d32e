// The renames of whole shots, through the program: companions that follow
// their picture, thumbnails, twins, names once given kept, the dry run,
// and renames whose log line cannot be written.
#include "boxbuilder.hpp"
#include "platformdiff.hpp"
#include "programtest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace fixture;
namespace fs = std::filesystem;

namespace {

// A JPEG whose DateTimeOriginal is `shot` and whose DateTime is a later
// edit: the names must come from the shot.
bytes picture(const std::string &shot, const std::string &tail = "")
{
    return jpeg({app1exif(tiff(order::intel, {{{ascii(tag::make, "Canon"), ascii(tag::datetime, "2030:01:01 00:00:00"),
                                                 subifd(tag::exifoffset, 1)}},
                                               {{ascii(tag::datetimeoriginal, shot)}}})),
                 str(tail)});
}

// A raw file of the TIFF family, as a CR2 is: the file is the TIFF block.
bytes raw(const std::string &shot)
{
    return tiff(order::intel, {{{ascii(tag::make, "Canon"), subifd(tag::exifoffset, 1)}},
                               {{ascii(tag::datetimeoriginal, shot)}}});
}

// A QuickTime movie whose header was made at `seconds` after 1904 (camera
// clock time).
bytes movie(uint64_t seconds)
{
    return quicktime(mvhd(0, seconds, seconds));
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
}

// The zone name that ctime gives TZ=GMT0 on this platform.
const std::string gmt = zonename("GMT0", false);

// 2024-05-17 10:00:00 as seconds since 1904.
constexpr uint64_t may17 = 1715940000ULL + 2082844800ULL;

// Names, bytes and modification times of every file under a directory.
std::map<std::string, std::pair<std::string, long long>> state(const std::string &root)
{
    std::map<std::string, std::pair<std::string, long long>> s;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).generic_string();
        if (e.is_directory()) {
            s[rel + "/"] = {"", 0};
            continue;
        }
        bytes data = readfile(e.path().string());
        s[rel] = {std::string(data.begin(), data.end()), static_cast<long long>(timesof(e.path().string()).mtime.tv_sec)};
    }
    return s;
}

class Shots : public programtest {
protected:
    void clear()
    {
        for (const auto &e : fs::directory_iterator(dir.path()))
            fs::remove_all(e.path());
    }
    void expectnames(const std::vector<std::string> &names)
    {
        std::vector<std::string> have;
        for (const auto &[name, data] : listing(dir.path()))
            have.push_back(name);
        std::vector<std::string> want = names;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(have, want);
    }
};

TEST_F(Shots, CompanionsFollowTheirPictureWhereverTheyStandOnTheCommandLine)
{
    const std::vector<std::vector<std::string>> orders = {
        {"-r", "IMG_0001.JPG"},
        {"-r", "IMG_0001.xmp", "IMG_0001.JPG.XMP", "IMG_0001.WAV", "IMG_0001.JPG"},
        {"-r", "IMG_0001.JPG", "IMG_0001.WAV", "IMG_0001.xmp"},
    };
    for (const auto &args : orders) {
        SCOPED_TRACE(args.size());
        clear();
        put("IMG_0001.JPG", picture("2024:05:17 10:00:00"));
        put("IMG_0001.xmp", str("stem sidecar"));
        put("IMG_0001.JPG.XMP", str("full-name sidecar"));
        put("IMG_0001.WAV", str("sound memo"));
        put("IMG_0002.xmp", str("another shot's sidecar"));
        // The companions of the stem, in name order, then those of the full
        // name, the picture last.
        expectrun(shotmeta(args), 0,
                  "rename IMG_0001.WAV -> 0517_001.wav\n"
                  "rename IMG_0001.xmp -> 0517_001.xmp\n"
                  "rename IMG_0001.JPG.XMP -> 0517_001.jpg.xmp\n"
                  "rename IMG_0001.JPG -> 0517_001.jpg\n",
                  "");
        expectnames({"0517_001.jpg", "0517_001.wav", "0517_001.xmp", "0517_001.jpg.xmp", "IMG_0002.xmp"});
        EXPECT_EQ(readfile(dir.file("0517_001.jpg.xmp")), str("full-name sidecar"));
    }
}

TEST_F(Shots, CountIsOneAtWhichEveryNameOfTheShotIsFree)
{
    put("0517_001.xmp", str("someone else's sidecar"));
    put("IMG_0001.JPG", picture("2024:05:17 10:00:00"));
    put("IMG_0001.XMP", str("its sidecar"));
    expectrun(shotmeta({"-r", "IMG_0001.JPG"}), 0,
              "rename IMG_0001.XMP -> 0517_002.xmp\nrename IMG_0001.JPG -> 0517_002.jpg\n", "");
    EXPECT_EQ(readfile(dir.file("0517_001.xmp")), str("someone else's sidecar"));
    // A second run finds the shot at its names.
    expectrun(shotmeta({"-r", "0517_002.jpg", "0517_002.xmp"}), 0, "", "");
}

TEST_F(Shots, SidecarsAreNotStampedAndNotReadAsPictures)
{
    put("IMG_0001.JPG", picture("2024:05:17 10:00:00"));
    put("IMG_0001.xmp", str("sidecar"));
    ASSERT_TRUE(settimes(dir.file("IMG_0001.xmp"), {1000, 0}, {2000, 0}));
    expectrun(shotmeta({"-r", "-t", "IMG_0001.xmp", "IMG_0001.JPG"}), 0,
              "rename IMG_0001.xmp -> 0517_001.xmp\nrename IMG_0001.JPG -> 0517_001.jpg\n"
              "set modtime 0517_001.jpg: Fri May 17 10:00:00 2024 " + gmt + "\n",
              "");
    EXPECT_EQ(timesof(dir.file("0517_001.xmp")).mtime.tv_sec, 2000);

    // Whose picture is not renamed, it is handled by itself, as before.
    put("IMG_0002.JPG", jpeg({}));
    put("IMG_0002.xmp", str("sidecar"));
    expectrun(shotmeta({"-r", "IMG_0002.xmp", "IMG_0002.JPG"}), 2, "",
              "IMG_0002.JPG: No camera-specific information in the file\n"
              "IMG_0002.xmp: No camera-specific information in the file\n");
}

TEST_F(Shots, ThumbnailFollowsItsMovieOrIsNamedAsAThumbnail)
{
    put("MVI_0001.MOV", movie(may17));
    put("MVI_0001.THM", picture("2024:05:17 10:00:00"));
    expectrun(shotmeta({"-r", "MVI_0001.THM", "MVI_0001.MOV"}), 0,
              "rename MVI_0001.THM -> 0517_001.thm\nrename MVI_0001.MOV -> 0517_001.mov\n", "");

    // Alone, by its own camera block, with the thumbnail kind's names.
    struct {
        std::vector<std::string> format;
        std::string name;
    } alone[] = {
        {{}, "0517-001.thm"},
        {{"-f", "1"}, "0517-001.thm"},
        {{"-f", "2"}, "24051701.thm"},
        {{"-f", "3"}, "2024_05_17-10_00_00-t.thm"},
        {{"-f", "%Y%m%d.%%E"}, "20240517.thm"},
    };
    for (const auto &c : alone) {
        SCOPED_TRACE(c.name);
        put("MVI_0002.THM", picture("2024:05:17 10:00:00"));
        std::vector<std::string> args{"-r"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        args.push_back("MVI_0002.THM");
        expectrun(shotmeta(args), 0, "rename MVI_0002.THM -> " + c.name + "\n", "");
        EXPECT_TRUE(exists(c.name));
        fs::remove(dir.file(c.name));
    }
}

// The counts follow the order in which the shots come on the command line;
// a shot's twins always share theirs.
TEST_F(Shots, TwinsShareTheirStemInEveryOrderAndWithOneOfAPairMissing)
{
    const std::map<std::string, std::string> shots = {
        {"IMG_0001.CR2", "2024:05:17 10:00:00"}, {"IMG_0001.JPG", "2024:05:17 10:00:00"},
        {"IMG_0002.CR2", "2024:05:17 10:00:05"}, {"IMG_0003.CR2", "2024:05:17 10:00:09"},
        {"IMG_0003.JPG", "2024:05:17 10:00:09"}};
    struct {
        std::vector<std::string> order;
        std::map<std::string, std::string> after;
    } orders[] = {
        {{"IMG_0001.CR2", "IMG_0001.JPG", "IMG_0002.CR2", "IMG_0003.CR2", "IMG_0003.JPG"},
         {{"IMG_0001.CR2", "0517_001.cr2"}, {"IMG_0001.JPG", "0517_001.jpg"}, {"IMG_0002.CR2", "0517_002.cr2"},
          {"IMG_0003.CR2", "0517_003.cr2"}, {"IMG_0003.JPG", "0517_003.jpg"}}},
        {{"IMG_0001.JPG", "IMG_0003.JPG", "IMG_0001.CR2", "IMG_0002.CR2", "IMG_0003.CR2"},
         {{"IMG_0001.CR2", "0517_001.cr2"}, {"IMG_0001.JPG", "0517_001.jpg"}, {"IMG_0002.CR2", "0517_003.cr2"},
          {"IMG_0003.CR2", "0517_002.cr2"}, {"IMG_0003.JPG", "0517_002.jpg"}}},
    };
    for (const auto &o : orders) {
        SCOPED_TRACE(o.order[0]);
        clear();
        auto content = [&](const std::string &name) {
            return name.ends_with(".CR2") ? raw(shots.at(name)) : picture(shots.at(name));
        };
        for (const auto &[name, shot] : shots)
            put(name, content(name));
        std::vector<std::string> args{"-r", "-t"};
        args.insert(args.end(), o.order.begin(), o.order.end());
        result r = shotmeta(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> names;
        for (const auto &[from, to] : o.after) {
            names.push_back(to);
            EXPECT_EQ(readfile(dir.file(to)), content(from)) << to;
            EXPECT_NE(r.out.find("set modtime " + to + ": "), std::string::npos) << r.out;
        }
        expectnames(names);
        // A second run keeps every name.
        std::vector<std::string> again{"-r"};
        again.insert(again.end(), names.begin(), names.end());
        expectrun(shotmeta(again), 0, "", "");
    }
}

TEST_F(Shots, PicturesOfOneStemButAnotherSecondAreNoTwins)
{
    put("IMG_0001.CR2", raw("2024:05:17 10:00:00"));
    put("IMG_0001.JPG", picture("2024:05:17 10:00:01"));
    put("0517_001.jpg", str("a name already given"));
    expectrun(shotmeta({"-r", "IMG_0001.CR2", "IMG_0001.JPG"}), 0,
              "rename IMG_0001.CR2 -> 0517_001.cr2\nrename IMG_0001.JPG -> 0517_002.jpg\n", "");
}

TEST_F(Shots, NamesOnceGivenStayAfterDeletions)
{
    struct {
        const char *what;
        std::vector<std::string> format;
        std::vector<std::string> names; // of three shots of one second
    } forms[] = {
        {"default names", {}, {"0517_001.jpg", "0517_002.jpg", "0517_003.jpg"}},
        {"count suffixes", {"-f", "3"},
         {"2024_05_17-10_00_00.jpg", "2024_05_17-10_00_00.001.jpg", "2024_05_17-10_00_00.002.jpg"}},
        {"a count field", {"-f", "%Y%%02d.jpg"}, {"202401.jpg", "202402.jpg", "202403.jpg"}},
        {"decimal seconds", {"-f", "d"}, {"1715940000.jpg", "1715940000.001.jpg", "1715940000.002.jpg"}},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.what);
        clear();
        std::vector<std::string> args{"-r"};
        args.insert(args.end(), form.format.begin(), form.format.end());
        std::vector<std::string> first = args;
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg"}) {
            put(name, picture("2024:05:17 10:00:00", name));
            first.push_back(name);
        }
        result r = shotmeta(first);
        ASSERT_EQ(r.status, 0) << r.err;
        fs::remove(dir.file(form.names[0]));
        put("d.jpg", picture("2024:05:17 10:00:00", "d.jpg"));
        std::vector<std::string> again = args;
        again.insert(again.end(), {form.names[1], form.names[2], "d.jpg"});
        expectrun(shotmeta(again), 0, "rename d.jpg -> " + form.names[0] + "\n", "");
        EXPECT_EQ(readfile(dir.file(form.names[1])), picture("2024:05:17 10:00:00", "b.jpg"));
        EXPECT_EQ(readfile(dir.file(form.names[2])), picture("2024:05:17 10:00:00", "c.jpg"));
    }
}

// Files named by the older form, the collision suffix after the whole
// name (….jpg.001) and no extension for the number names and patterns
// without one, with their companions of both forms: each shot is one, and
// takes the newer form once, whole; a name of the newer form stays, and a
// second run changes nothing.  A thumbnail of the older form goes with its
// movie and is never named as a picture of its own.
TEST_F(Shots, NamesOfTheOlderFormTakeTheNewerOnceAndStay)
{
    const std::string shot = "2024:05:17 10:00:00";
    auto content = [&](const std::string &what) -> bytes {
        if (what.starts_with("raw"))
            return raw(shot);
        if (what.starts_with("movie"))
            return quicktime(mvhd(0, may17 + 5, may17 + 5)) + str(what);
        if (what.starts_with("thumbnail"))
            return picture("2024:05:17 10:00:05", what);
        if (what.starts_with("picture"))
            return picture(shot, what);
        return str(what);
    };
    struct {
        const char *what;
        std::vector<std::string> format;
        std::map<std::string, std::string> before; // name -> what it holds
        std::map<std::string, std::string> after;
    } cases[] = {
        {"-f 3",
         {"-f", "3"},
         {{"2024_05_17-10_00_00.jpg", "picture A"},
          {"2024_05_17-10_00_00.jpg.001", "picture B"},
          {"2024_05_17-10_00_00.xmp.001", "sidecar of B's stem"},
          {"2024_05_17-10_00_00.jpg.001.xmp", "sidecar of B's name"},
          {"2024_05_17-10_00_00.cr2.001", "raw twin of B"},
          {"2024_05_17-10_00_00.cr2.001.xmp", "sidecar of the twin's name"},
          {"2024_05_17-10_00_05.mov", "movie C"},
          {"2024_05_17-10_00_05.thm", "thumbnail C"},
          {"2024_05_17-10_00_05.mov.001", "movie D"},
          {"2024_05_17-10_00_05.thm.001", "thumbnail D"}},
         {{"2024_05_17-10_00_00.jpg", "picture A"},
          {"2024_05_17-10_00_00.001.jpg", "picture B"},
          {"2024_05_17-10_00_00.001.xmp", "sidecar of B's stem"},
          {"2024_05_17-10_00_00.001.jpg.xmp", "sidecar of B's name"},
          {"2024_05_17-10_00_00.001.cr2", "raw twin of B"},
          {"2024_05_17-10_00_00.001.cr2.xmp", "sidecar of the twin's name"},
          {"2024_05_17-10_00_05.mov", "movie C"},
          {"2024_05_17-10_00_05.thm", "thumbnail C"},
          {"2024_05_17-10_00_05.001.mov", "movie D"},
          {"2024_05_17-10_00_05.001.thm", "thumbnail D"}}},
        {"-f d",
         {"-f", "d"},
         {{"1715940000", "picture A"},
          {"1715940000.xmp", "sidecar of A"},
          {"1715940000.001", "picture B"},
          {"1715940000.xmp.001", "sidecar of B"},
          {"1715940000.cr2.001", "raw twin of B"}},
         {{"1715940000.jpg", "picture A"},
          {"1715940000.xmp", "sidecar of A"},
          {"1715940000.001.jpg", "picture B"},
          {"1715940000.001.xmp", "sidecar of B"},
          {"1715940000.001.cr2", "raw twin of B"}}},
        {"-f x, newer and older names side by side",
         {"-f", "x"},
         {{"66472aa0.jpg", "picture A"}, {"66472aa0.001", "picture B"}, {"66472aa0.002.jpg", "picture C"}},
         {{"66472aa0.jpg", "picture A"}, {"66472aa0.001.jpg", "picture B"}, {"66472aa0.002.jpg", "picture C"}}},
        // Raw files whose names lost their extension get their kind's usual one.
        {"a pattern without an extension",
         {"-f", "%Y%m%d_%H%M%S"},
         {{"20240517_100000", "raw A"}, {"20240517_100000.001", "raw B"}, {"20240517_100000.xmp.001", "sidecar of B"}},
         {{"20240517_100000.tif", "raw A"},
          {"20240517_100000.001.tif", "raw B"},
          {"20240517_100000.001.xmp", "sidecar of B"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        for (const auto &[name, what] : c.before)
            put(name, content(what));
        std::vector<std::string> args{"-r"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        std::vector<std::string> first = args;
        for (const auto &[name, what] : c.before)
            first.push_back(name);
        result r = shotmeta(first);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> names;
        for (const auto &[name, what] : c.after) {
            names.push_back(name);
            EXPECT_TRUE(exists(name) && readfile(dir.file(name)) == content(what)) << name << " holds " << what;
        }
        expectnames(names);
        std::vector<std::string> again = args;
        again.insert(again.end(), names.begin(), names.end());
        expectrun(shotmeta(again), 0, "", "");
    }
}

// A name that a rename of the run frees is free for the next shot at once,
// although the search had found it taken before: the third shot of 17 May
// gets the name that the picture of 18 May left.
TEST_F(Shots, ANameFreedByTheRunIsGivenAgain)
{
    for (bool dry : {true, false}) {
        SCOPED_TRACE(dry ? "dry run" : "run");
        clear();
        put("0517_001.jpg", picture("2024:05:18 10:00:00", "x"));
        put("a.jpg", picture("2024:05:17 10:00:00", "a"));
        put("b.jpg", picture("2024:05:17 10:00:00", "b"));
        std::vector<std::string> args{"-r", "a.jpg", "0517_001.jpg", "b.jpg"};
        if (dry)
            args.insert(args.begin(), "-n");
        expectrun(shotmeta(args), 0,
                  "rename a.jpg -> 0517_002.jpg\nrename 0517_001.jpg -> 0518_001.jpg\nrename b.jpg -> 0517_001.jpg\n",
                  "");
    }
}

// Each case sets up a directory; the dry run must print exactly what the
// real run then prints, with the same status, and change nothing.
TEST_F(Shots, DryRunShowsWhatTheRunThenDoes)
{
    using setup = std::function<void(const std::string &)>;
    struct {
        const char *what;
        setup make;
        std::vector<std::string> args;
    } cases[] = {
        {"three shots of one second",
         [](const std::string &d) {
             for (const char *n : {"a.jpg", "b.jpg", "c.jpg"})
                 writefile(d + "/" + n, picture("2024:05:17 10:00:00", n));
         },
         {"-r", "-t", "a.jpg", "b.jpg", "c.jpg"}},
        {"a chain of renames, and a run again",
         [](const std::string &d) {
             writefile(d + "/" + "0517_001.jpg", picture("2024:05:17 10:00:00", "x"));
             writefile(d + "/" + "0517_002.jpg", picture("2024:05:18 10:00:00", "y"));
             writefile(d + "/" + "0518_001.jpg", picture("2024:05:19 10:00:00", "z"));
         },
         {"-r", "0518_001.jpg", "0517_002.jpg", "0517_001.jpg"}},
        {"count suffixes",
         [](const std::string &d) {
             writefile(d + "/" + "a.jpg", picture("2024:05:17 10:00:00", "a"));
             writefile(d + "/" + "b.jpg", picture("2024:05:17 10:00:00", "b"));
         },
         {"-r", "-f", "3", "a.jpg", "b.jpg"}},
        {"-f 4 into directories, one missing",
         [](const std::string &d) {
             fs::create_directories(d + "/2024/05/17");
             writefile(d + "/" + "a.jpg", picture("2024:05:17 10:00:00"));
             writefile(d + "/" + "b.jpg", picture("2024:06:17 10:00:00"));
         },
         {"-r", "-f", "4", "a.jpg", "b.jpg"}},
        {"companions, twins and a thumbnail",
         [](const std::string &d) {
             writefile(d + "/" + "IMG_0001.CR2", raw("2024:05:17 10:00:00"));
             writefile(d + "/" + "IMG_0001.JPG", picture("2024:05:17 10:00:00"));
             writefile(d + "/" + "IMG_0001.xmp", str("x"));
             writefile(d + "/" + "IMG_0001.CR2.xmp", str("y"));
             writefile(d + "/" + "MVI_0002.MOV", movie(may17));
             writefile(d + "/" + "MVI_0002.THM", picture("2024:05:17 10:00:00"));
             writefile(d + "/" + "MVI_0003.THM", picture("2024:05:17 10:00:00"));
         },
         {"-r", "-t", "IMG_0001.JPG", "IMG_0001.xmp", "IMG_0001.CR2", "MVI_0002.MOV", "MVI_0003.THM"}},
        {"files without a time, and a name of another kind",
         [](const std::string &d) {
             writefile(d + "/" + "a.jpg", jpeg({}));
             writefile(d + "/" + "b.cr2", raw("2024:05:17 10:00:00"));
             writefile(d + "/" + "c.jpg", picture("2024:05:17 10:00:00"));
         },
         {"-r", "-f", "%Y.jpg", "a.jpg", "b.cr2", "c.jpg"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        c.make(dir.path());
        auto before = state(dir.path());
        std::vector<std::string> dry{"-n"};
        dry.insert(dry.end(), c.args.begin(), c.args.end());
        result shown = shotmeta(dry);
        EXPECT_TRUE(state(dir.path()) == before) << "the dry run changed nothing";
        result done = shotmeta(c.args);
        EXPECT_EQ(shown.status, done.status);
        EXPECT_EQ(shown.out, done.out);
        EXPECT_EQ(shown.err, done.err);
        EXPECT_NE(done.out, "");
    }
}

// Where every name of the form is taken the run fails for the file, and
// the dry run knows it: the same lines, the same failures, the same status.
TEST_F(Shots, DryRunFailsAsTheRunWhereNamesRunOut)
{
    struct {
        const char *what;
        std::vector<std::string> format;
        int files;   // of one second
        int renamed; // before the names run out
    } cases[] = {
        {"a count field of width 1", {"-f", "img%%1d.jpg"}, 11, 9},
        {"1,001 shots of one day", {}, 1001, 999},
        {"999 suffixes of one second", {"-f", "3"}, 1000, 999},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        std::vector<std::string> args{"-r"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        for (int i = 0; i < c.files; i++) {
            std::string name = "p" + std::to_string(1000 + i) + ".jpg";
            put(name, picture("2024:05:17 10:00:00", name));
            args.push_back(name);
        }
        std::vector<std::string> dry{"-n"};
        dry.insert(dry.end(), args.begin(), args.end());
        result shown = shotmeta(dry);
        result done = shotmeta(args);
        int failures = c.files - c.renamed;
        EXPECT_EQ(done.status, failures);
        EXPECT_EQ(shown.status, done.status);
        EXPECT_EQ(shown.out, done.out);
        EXPECT_EQ(shown.err, done.err);
        std::string exists;
        for (int i = c.renamed; i < c.files; i++)
            exists += "p" + std::to_string(1000 + i) + ".jpg: rename: " + errortext(EEXIST) + "\n";
        EXPECT_EQ(done.err, exists);
        EXPECT_EQ(listing(dir.path()).size(), static_cast<size_t>(c.files)) << "no file lost";
    }
}

// Thirty shots, each a JPEG with a .THM and an .xmp companion, in bursts
// of three shots a second, renamed by -r -f 3 over the whole folder and
// killed at a random moment; then one whole run of the same command over
// what the folder holds.  Every shot is then on one stem, every file's
// bytes are there once, and every new name is in one of the two logs.
TEST_F(Shots, AShotStaysWholeAcrossAKill)
{
    constexpr int shots = 30;
    std::map<bytes, std::pair<int, std::string>> origin; // bytes -> shot, extension
    std::map<std::string, bytes> files;
    for (int i = 0; i < shots; i++) {
        char stem[16], when[32];
        std::snprintf(stem, sizeof stem, "IMG_%04d", i + 1);
        std::snprintf(when, sizeof when, "2024:05:17 10:00:%02d", i / 3);
        files[stem + std::string(".JPG")] = picture(when, stem);
        // The thumbnail has a camera block of its own, as a camera's has:
        // renamed as a picture it would take a name of its own.
        files[stem + std::string(".THM")] = picture(when, std::string("thumbnail ") + stem);
        files[stem + std::string(".xmp")] = str(std::string("sidecar ") + stem);
    }
    for (const auto &[name, data] : files)
        origin[data] = {std::stoi(name.substr(4, 4)), lower(name.substr(name.rfind('.') + 1))};
    tempdir logs;
    auto wholefolder = [&] {
        std::vector<std::string> args{"-r", "-f", "3"};
        for (const auto &[name, data] : listing(dir.path()))
            args.push_back(name);
        return args;
    };
    std::mt19937 random(std::random_device{}());
    long fullrun = 0;
    int midway = 0;
    auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < 21; round++) {
        clear();
        for (const auto &[name, data] : files)
            put(name, data);
        long delay = round == 0 ? -1 : std::uniform_int_distribution<long>(0, fullrun)(random);
        SCOPED_TRACE(round == 0 ? "a whole run" : "killed after " + std::to_string(delay) + " us");
        const std::string log = logs.file("log" + std::to_string(round));
        auto start = std::chrono::steady_clock::now();
        result killed = run(SHOTMETA_BIN, wholefolder(), {"TZ=GMT0"}, dir.path(), log, delay);
        if (round == 0) {
            fullrun = static_cast<long>(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
            ASSERT_EQ(killed.status, 0) << killed.err;
        }
        bytes first = readfile(log);
        std::string text(first.begin(), first.end());
        int renamesbefore = 0;
        for (size_t p = text.find("rename "); p != std::string::npos; p = text.find("rename ", p + 1))
            renamesbefore++;
        if (renamesbefore > 0 && renamesbefore < 3 * shots)
            midway++;
        result again = shotmeta(wholefolder());
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err, "");
        text += again.out;
        std::erase(text, '\r'); // Windows ends its lines in CR LF

        std::map<int, std::set<std::string>> stems; // shot -> the stems its files have
        std::map<bytes, int> seen;
        for (const auto &[name, data] : listing(dir.path())) {
            bytes b(data.begin(), data.end());
            seen[b]++;
            auto o = origin.find(b);
            if (o == origin.end()) {
                ADD_FAILURE() << name << " holds bytes of no file";
                continue;
            }
            EXPECT_TRUE(name.ends_with("." + o->second.second)) << name;
            EXPECT_NE(text.find(" -> " + name + "\n"), std::string::npos) << name << " is in no log";
            stems[o->second.first].insert(name.substr(0, name.rfind('.')));
        }
        EXPECT_EQ(seen.size(), files.size()) << "every file's bytes are there";
        for (const auto &[b, n] : seen)
            EXPECT_EQ(n, 1) << "bytes of " << origin[b].first << " there " << n << " times";
        for (const auto &[shot, names] : stems)
            EXPECT_EQ(names.size(), 1u) << "shot " << shot << " lies on " << names.size() << " stems: "
                                        << *names.begin() << ", " << *names.rbegin();
    }
    EXPECT_GE(midway, 1) << "no kill fell inside a run (a whole run took " << fullrun << " us)";
    RecordProperty("seconds", std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
}

// A phone writes a Live Photo as a still and a movie of one stem, the movie
// starting a moment before the still; Apple's edit sidecar (.AAE) beside
// them.  A movie at most three seconds from the still is its part: it takes
// the still's new stem, whichever of the two comes first, and each is
// stamped with its own moment.  Movie times are whole seconds; the still's
// SubSecTimeOriginal puts it 1.5 s after the movie.  Five seconds apart
// they are two shots.  Where both hold Apple's content identifier (the
// movie's key com.apple.quicktime.content.identifier, which exiftool 12.57
// prints as [Keys] ContentIdentifier, and the still's tag 0x0011 in its
// Apple maker note, [Apple] MediaGroupUUID to that exiftool, on HEIC and
// JPEG alike), it decides whatever their times.
TEST_F(Shots, ALivePhotosMovieTakesItsStillsStem)
{
    const std::string id = "3A4F1C2E-8B7D-4E6A-9F10-2C3D4E5F6A7B";
    const std::string otherid = "9E8D7C6B-5A49-4837-A261-504F3E2D1C0B";
    auto still = [](bool heic, const std::string &when, const std::string &contentid) {
        std::vector<entry> exif{ascii(tag::datetimeoriginal, when), ascii(0x9291, "50")};
        if (!contentid.empty())
            exif.push_back(undefined(0x927C, applenote(contentid)));
        bytes block = tiff(order::intel, {{{ascii(tag::make, "Apple"), subifd(tag::exifoffset, 1)}}, {exif}});
        return heic ? heiffile(exifitem(0, block)) : jpeg({app1exif(block)});
    };
    auto livemovie = [](const std::string &contentid) {
        if (contentid.empty())
            return movie(may17);
        return quicktime(mvhd(0, may17, may17) +
                         box("meta", applemeta({{"com.apple.quicktime.content.identifier", contentid}})));
    };
    struct {
        const char *what;
        bool heic;
        const char *when; // of the still; the movie's is 10:00:00
        std::vector<std::string> args;
        std::string out;
        std::string stillid = {}, movieid = {}; // their content identifiers, where they hold one
    } cases[] = {
        {"HEIC 1.5 s after its movie", true, "2024:05:17 10:00:01",
         {"-r", "-t", "IMG_1234.HEIC", "IMG_1234.MOV", "IMG_1234.AAE"},
         "rename IMG_1234.AAE -> 0517_001.aae\nrename IMG_1234.MOV -> 0517_001.mov\n"
         "rename IMG_1234.HEIC -> 0517_001.heic\n"
         "set modtime 0517_001.heic: Fri May 17 10:00:01 2024 " + gmt + "\n"
         "set modtime 0517_001.mov: Fri May 17 10:00:00 2024 " + gmt + "\n"},
        {"the movie first, named after the still's second", true, "2024:05:17 10:00:01",
         {"-r", "-t", "-f", "3", "IMG_1234.MOV", "IMG_1234.AAE", "IMG_1234.HEIC"},
         "rename IMG_1234.AAE -> 2024_05_17-10_00_01.aae\nrename IMG_1234.MOV -> 2024_05_17-10_00_01.mov\n"
         "rename IMG_1234.HEIC -> 2024_05_17-10_00_01.heic\n"
         "set modtime 2024_05_17-10_00_01.mov: Fri May 17 10:00:00 2024 " + gmt + "\n"
         "set modtime 2024_05_17-10_00_01.heic: Fri May 17 10:00:01 2024 " + gmt + "\n"},
        {"a JPEG three seconds after its movie", false, "2024:05:17 10:00:03",
         {"-r", "-f", "3", "IMG_1234.JPG", "IMG_1234.MOV"},
         "rename IMG_1234.MOV -> 2024_05_17-10_00_03.mov\nrename IMG_1234.JPG -> 2024_05_17-10_00_03.jpg\n"},
        {"five seconds apart: two shots", true, "2024:05:17 10:00:05",
         {"-r", "-f", "3", "IMG_1234.HEIC", "IMG_1234.MOV", "IMG_1234.AAE"},
         "rename IMG_1234.AAE -> 2024_05_17-10_00_05.aae\nrename IMG_1234.HEIC -> 2024_05_17-10_00_05.heic\n"
         "rename IMG_1234.MOV -> 2024_05_17-10_00_00.mov\n"},
        {"one identifier, ten seconds apart: one shot", true, "2024:05:17 10:00:10",
         {"-r", "-f", "3", "IMG_1234.HEIC", "IMG_1234.MOV", "IMG_1234.AAE"},
         "rename IMG_1234.AAE -> 2024_05_17-10_00_10.aae\nrename IMG_1234.MOV -> 2024_05_17-10_00_10.mov\n"
         "rename IMG_1234.HEIC -> 2024_05_17-10_00_10.heic\n",
         id, id},
        {"one identifier in a JPEG, the movie first", false, "2024:05:17 10:00:10",
         {"-r", "-f", "3", "IMG_1234.MOV", "IMG_1234.JPG"},
         "rename IMG_1234.MOV -> 2024_05_17-10_00_10.mov\nrename IMG_1234.JPG -> 2024_05_17-10_00_10.jpg\n", id,
         id},
        {"two identifiers a second apart: two shots", true, "2024:05:17 10:00:01",
         {"-r", "-f", "3", "IMG_1234.HEIC", "IMG_1234.MOV", "IMG_1234.AAE"},
         "rename IMG_1234.AAE -> 2024_05_17-10_00_01.aae\nrename IMG_1234.HEIC -> 2024_05_17-10_00_01.heic\n"
         "rename IMG_1234.MOV -> 2024_05_17-10_00_00.mov\n",
         id, otherid},
        {"two identifiers in the same second: two shots, each renamed in its turn", false, "2024:05:17 10:00:00",
         {"-r", "-f", "3", "IMG_1234.JPG", "IMG_1234.MOV"},
         "rename IMG_1234.JPG -> 2024_05_17-10_00_00.jpg\nrename IMG_1234.MOV -> 2024_05_17-10_00_00.mov\n", id,
         otherid},
        {"only the movie's identifier: the time decides, 1.5 s", true, "2024:05:17 10:00:01",
         {"-r", "-f", "3", "IMG_1234.HEIC", "IMG_1234.MOV"},
         "rename IMG_1234.AAE -> 2024_05_17-10_00_01.aae\nrename IMG_1234.MOV -> 2024_05_17-10_00_01.mov\n"
         "rename IMG_1234.HEIC -> 2024_05_17-10_00_01.heic\n",
         "", id},
        {"only the still's identifier: the time decides, 5 s", false, "2024:05:17 10:00:05",
         {"-r", "-f", "3", "IMG_1234.JPG", "IMG_1234.MOV"},
         "rename IMG_1234.JPG -> 2024_05_17-10_00_05.jpg\nrename IMG_1234.MOV -> 2024_05_17-10_00_00.mov\n", id,
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        put(c.heic ? "IMG_1234.HEIC" : "IMG_1234.JPG", still(c.heic, c.when, c.stillid));
        put("IMG_1234.MOV", livemovie(c.movieid));
        if (c.heic)
            put("IMG_1234.AAE", str("Apple's edits"));
        expectrun(shotmeta(c.args), 0, c.out, "");
    }
}

TEST_F(Shots, NoRenameWithoutItsLogLine)
{
    if (std::string(SHOTMETA_PLATFORM) == "Windows")
        GTEST_SKIP() << "the shell's /dev/full and closed descriptors are tried on Linux";
    struct {
        const char *what;
        std::string redirect;
        std::string error;
    } outputs[] = {
        {"a full disk", "> /dev/full", "No space left on device"},
        {"a closed output", ">&-", "Bad file descriptor"},
    };
    for (const auto &o : outputs) {
        SCOPED_TRACE(o.what);
        put("a.jpg", picture("2024:05:17 10:00:00"));
        put("b.jpg", picture("2024:05:17 10:00:01"));
        std::string command = "cd '" + dir.path() + "' && TZ=GMT0 '" + SHOTMETA_BIN + "' -r a.jpg b.jpg " + o.redirect;
        result r = run("/bin/sh", {"-c", command}, {}, dir.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, "standard output: " + o.error + "\nstandard output: " + o.error + "\n");
        EXPECT_TRUE(exists("a.jpg"));
        EXPECT_TRUE(exists("b.jpg"));
        EXPECT_FALSE(exists("0517_001.jpg"));
    }
}
} // namespace
