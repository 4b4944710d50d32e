// Faults on real files: whatever goes wrong, every file is still there with
// its bytes, the user is told, and the exit status counts it.
#include "jpegbuilder.hpp"
#include "platformdiff.hpp"
#include "programtest.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixture;
namespace fs = std::filesystem;

namespace {

constexpr time_t shot = 923834096; // 1999-04-11 12:34:56 UTC
const std::string gmt = zonename("GMT0", false);

// A camera file whose model names it, so that every copy has bytes of its own.
bytes picture(const std::string &model, const char *datetime = "1999:04:11 12:34:56")
{
    std::vector<ifd> dirs{{{ascii(tag::make, "Shotmeta"), ascii(tag::model, model), ascii(tag::datetime, datetime)}}};
    return jpeg({app1exif(tiff(order::intel, dirs))});
}

class Faults : public programtest {
protected:
    time_t mtimeof(const std::string &path) { return timesof(path).mtime.tv_sec; }
    void expectrenamefails(const std::string &fmt, const std::string &target, const std::string &err);
    // Every file of the directory, by name, with its bytes.
    std::map<std::string, bytes> contents()
    {
        std::map<std::string, bytes> all;
        for (const auto &e : fs::directory_iterator(dir.path()))
            if (e.is_regular_file())
                all[e.path().filename().string()] = readfile(e.path().string());
        return all;
    }
};

TEST_F(Faults, ExistingTargetIsLeftAlone)
{
    put("a.jpg", picture("a"));
    put("b.jpg", picture("b"));
    expectrun(shotmeta({"-r", "-f", "b.jpg", "a.jpg"}), 0, "rename a.jpg -> b.001.jpg\n", "");
    EXPECT_EQ(readfile(dir.file("b.jpg")), picture("b"));
    EXPECT_EQ(readfile(dir.file("b.001.jpg")), picture("a"));
    // A name without a count field is tried with suffixes; 999 of them taken:
    put("c.jpg", picture("c"));
    for (int i = 1; i <= 998; i++) {
        char n[32];
        std::snprintf(n, sizeof n, "x.%03d.jpg", i);
        put(n, str("taken"));
    }
    put("x.jpg", str("taken"));
    auto before = contents();
    expectrun(shotmeta({"-r", "-f", "x.jpg", "c.jpg"}), 1, "rename c.jpg -> x.998.jpg\n",
              "c.jpg: rename: " + errortext(EEXIST) + "\n");
    EXPECT_EQ(contents(), before);
}

// A rename that fails: the file keeps its name and bytes, and is still
// stamped under its old name.
void Faults::expectrenamefails(const std::string &fmt, const std::string &target, const std::string &err)
{
    put("a.jpg", picture("a"));
    expectrun(shotmeta({"-r", "-t", "-f", fmt, "a.jpg"}), 1,
              "rename a.jpg -> " + target + "\nset modtime a.jpg: Sun Apr 11 12:34:56 1999 " + gmt + "\n", err);
    EXPECT_EQ(readfile(dir.file("a.jpg")), picture("a"));
    EXPECT_EQ(mtimeof(dir.file("a.jpg")), shot) << "still stamped under its old name";
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(Faults, TargetInNoDirectory)
{
    expectrenamefails("nodir/%Y.jpg", "nodir/1999.jpg",
                      "a.jpg: cannot make nodir/1999.jpg: no directory nodir (use --parents)\n");
}

// A rename that crosses file systems is a checked copy, and the original
// goes once the copy has its name; the stamp is set on the copy.
TEST_F(Faults, TargetOnAnotherFileSystem)
{
    struct stat here {}, shm {};
    ASSERT_EQ(stat(dir.path().c_str(), &here), 0);
    if (stat("/dev/shm", &shm) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "/dev/shm is missing or on the same file system";
    std::string stem = "/dev/shm/shotmeta-" + std::to_string(getpid());
    std::string target = stem + "-001.jpg";
    put("a.jpg", picture("a"));
    expectrun(shotmeta({"-r", "-t", "-f", stem + "-%%03d.jpg", "a.jpg"}), 0,
              "rename a.jpg -> " + target + "\nset modtime " + target + ": Sun Apr 11 12:34:56 1999 " + gmt + "\n", "");
    EXPECT_FALSE(exists("a.jpg"));
    EXPECT_EQ(readfile(target), picture("a"));
    EXPECT_EQ(mtimeof(target), shot);
    fs::remove(target);
}

// 400 pictures of one moment in one directory, renamed by two runs started
// at once: both runs over all of them (each file renamed by one, the other
// finding it gone), or each over one half (both choosing the same free
// names at the same time).
TEST_F(Faults, TwoRunsAtOnceReplaceNothing)
{
    // Also on a file system without links, where the runs take turns on
    // the directory (by a preloaded library, as on FAT).
    std::vector<std::string> nolinks{"TZ=GMT0", std::string("LD_PRELOAD=") + SHOTMETA_NOLINKS,
                                     "ASAN_OPTIONS=verify_asan_link_order=0"};
    for (const std::vector<std::string> &env : {std::vector<std::string>{"TZ=GMT0"}, nolinks})
    for (bool halves : {false, true}) {
        if (onwindows && env.size() > 1)
            continue;
        SCOPED_TRACE(std::string(env.size() > 1 ? "without links, " : "") +
                     (halves ? "each run over one half" : "both runs over all files"));
        for (const auto &[name, data] : contents())
            fs::remove(dir.file(name));
        std::vector<std::string> first{"-r"}, second{"-r"};
        std::map<bytes, int> originals;
        for (int i = 0; i < 400; i++) {
            std::string name = "p" + std::to_string(i) + ".jpg";
            bytes data = picture("copy " + std::to_string(i));
            put(name, data);
            originals[data]++;
            if (!halves || i % 2 == 0)
                first.push_back(name);
            if (!halves || i % 2 == 1)
                second.push_back(name);
        }
        auto one = std::async(std::launch::async, [&] { return shotmeta(first, env); });
        auto two = std::async(std::launch::async, [&] { return shotmeta(second, env); });
        result r1 = one.get();
        result r2 = two.get();
        std::map<bytes, int> after;
        for (const auto &[name, data] : contents())
            after[data]++;
        EXPECT_EQ(after, originals) << "every picture is there, once";
        for (const result *r : {&r1, &r2}) {
            std::istringstream err(r->err);
            for (std::string line; std::getline(err, line);)
                // Windows refuses to move a file that the other run has open,
                // and to open one that the other run is moving.
                EXPECT_TRUE(std::regex_match(line, std::regex("p[0-9]+\\.jpg: rename: " + errortext(EEXIST)))
                            || std::regex_match(line, std::regex("p[0-9]+\\.jpg: rename: " + errortext(ENOENT)))
                            || (onwindows && std::regex_match(line, std::regex("p[0-9]+\\.jpg: rename: " + errortext(EACCES))))
                            || std::regex_match(line, std::regex("p[0-9]+\\.jpg: " + errortext(ENOENT)))
                            || (onwindows && std::regex_match(line, std::regex("p[0-9]+\\.jpg: " + errortext(EACCES)))))
                    << line;
        }
        // Windows moves a file through a handle that it opens by name, so
        // a file that the other run renamed meanwhile can be moved once more
        // (never over another file).
        // A run that finds a file already renamed by the other, under the
        // name that it chooses too, leaves it and logs nothing for it.
        if (!halves && !onwindows) {
            auto lines = [](const std::string &text, const std::string &start) {
                long n = 0;
                std::istringstream in(text);
                for (std::string line; std::getline(in, line);)
                    n += line.rfind(start, 0) == 0 ? 1 : 0;
                return n;
            };
            long failed = 0;
            for (const result *r : {&r1, &r2}) {
                std::istringstream err(r->err);
                for (std::string line; std::getline(err, line);)
                    failed += line.find(": rename: ") != std::string::npos ? 1 : 0;
            }
            long done = lines(r1.out + r2.out, "rename ") - failed;
            EXPECT_LE(done, 400) << "each file was renamed by one run at most";
            EXPECT_GT(done, 0);
        }
    }
}

TEST_F(Faults, FileThatVanishesBeforeTheRename)
{
    if (onwindows)
        GTEST_SKIP() << "Windows has no preloaded libraries to remove the file inside the rename";
    put("a.jpg", picture("a"));
    std::vector<std::string> env{"TZ=GMT0", std::string("LD_PRELOAD=") + SHOTMETA_VANISH,
                                 "ASAN_OPTIONS=verify_asan_link_order=0"};
    expectrun(shotmeta({"-r", "-t", "a.jpg"}, env), 2,
              "rename a.jpg -> 0411_001.jpg\nset modtime a.jpg: Sun Apr 11 12:34:56 1999 " + gmt + "\n",
              "a.jpg: rename: " + errortext(ENOENT) + "\na.jpg: setfiletime: " + errortext(ENOENT) + "\n");
    EXPECT_TRUE(contents().empty()) << "nothing was made in its place";
}

// A file system without links or a no-replace rename, as FAT through FUSE:
// the picture is renamed onto a name found free in the run's turn on the
// directory, and no file is made at the new name first (the preloaded
// rename refuses a name that something holds).  A failed rename leaves
// nothing behind.
TEST_F(Faults, FileSystemWithoutLinks)
{
    if (onwindows)
        GTEST_SKIP() << "Windows has no preloaded libraries";
    const std::string renamed = "rename a.jpg -> 0411_002.jpg\n";
    struct {
        const char *what;
        const char *fault;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
        std::map<std::string, bytes> after;
    } cases[] = {
        {"renamed and stamped past a taken name", "", {"-r", "-t", "a.jpg"}, 0,
         renamed + "set modtime 0411_002.jpg: Sun Apr 11 12:34:56 1999 " + gmt + "\n", "",
         {{"0411_001.jpg", str("taken")}, {"0411_002.jpg", picture("a")}}},
        {"every candidate taken", "", {"-r", "-f", "0411_001.jpg", "a.jpg"}, 0,
         "rename a.jpg -> 0411_001.001.jpg\n", "",
         {{"0411_001.jpg", str("taken")}, {"0411_001.001.jpg", picture("a")}}},
        {"the rename fails: nothing is left at the new name", "rename-fails", {"-r", "a.jpg"}, 1, renamed,
         "a.jpg: rename: " + errortext(EIO) + "\n", {{"0411_001.jpg", str("taken")}, {"a.jpg", picture("a")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[name, data] : contents())
            fs::remove(dir.file(name));
        put("a.jpg", picture("a"));
        put("0411_001.jpg", str("taken"));
        std::vector<std::string> env{"TZ=GMT0", std::string("LD_PRELOAD=") + SHOTMETA_NOLINKS,
                                     "ASAN_OPTIONS=verify_asan_link_order=0",
                                     std::string("SHOTMETA_NOLINKS_FAULT=") + c.fault};
        expectrun(shotmeta(c.args, env), c.status, c.out, c.err);
        EXPECT_EQ(contents(), c.after);
    }
}

// A picture whose rename fails takes back the companions renamed before
// it, each on a line of its own: the shot stays on its old stem.  The
// picture's rename fails by the preloaded library.
TEST_F(Faults, APictureWhoseRenameFailsTakesItsCompanionsBack)
{
    if (onwindows)
        GTEST_SKIP() << "Windows has no preloaded libraries";
    put("IMG_0001.JPG", picture("a"));
    put("IMG_0001.xmp", str("sidecar"));
    put("IMG_0001.THM", str("thumbnail"));
    std::vector<std::string> env{"TZ=GMT0", std::string("LD_PRELOAD=") + SHOTMETA_NOLINKS,
                                 "ASAN_OPTIONS=verify_asan_link_order=0", "SHOTMETA_NOLINKS_FAULT=jpeg-fails"};
    expectrun(shotmeta({"-r", "IMG_0001.JPG", "IMG_0001.xmp", "IMG_0001.THM"}, env), 1,
              "rename IMG_0001.THM -> 0411_001.thm\nrename IMG_0001.xmp -> 0411_001.xmp\n"
              "rename IMG_0001.JPG -> 0411_001.jpg\n"
              "rename 0411_001.thm -> IMG_0001.THM\nrename 0411_001.xmp -> IMG_0001.xmp\n",
              "IMG_0001.JPG: rename: " + errortext(EIO) + "\n");
    EXPECT_EQ(contents(), (std::map<std::string, bytes>{
                              {"IMG_0001.JPG", picture("a")}, {"IMG_0001.THM", str("thumbnail")},
                              {"IMG_0001.xmp", str("sidecar")}}));
}

// A file system that keeps another time than the one asked for, without
// failing: FAT's range and two-second step, by a preloaded library.  A stamp
// off by more than the step is a failure, and the file keeps its old time.
TEST_F(Faults, StampsThatTheFileSystemDidNotKeep)
{
    if (onwindows)
        GTEST_SKIP() << "Windows has no preloaded libraries to change the stamp";
    std::vector<std::string> env{"TZ=GMT0", std::string("LD_PRELOAD=") + SHOTMETA_FATSTAMP,
                                 "ASAN_OPTIONS=verify_asan_link_order=0"};
    const time_t old = 1000000000;
    const std::string overflow = "a.jpg: setfiletime: " + errortext(EOVERFLOW) + "\n";
    struct {
        const char *datetime;
        const char *shown;
        int status;
        std::string err;
        time_t mtime; // Python's calendar.timegm, cut as FAT cuts it
    } cases[] = {
        {"1999:04:11 12:34:57", "Sun Apr 11 12:34:57 1999", 0, "", shot}, // within the range: not read back
        {"2100:01:01 00:00:01", "Fri Jan 01 00:00:01 2100", 0, "", 4102444800},   // one second off: FAT's step
        {"1979:12:31 23:59:59", "Mon Dec 31 23:59:59 1979", 0, "", 315532800},
        {"2108:06:01 00:00:00", "Fri Jun 01 00:00:00 2108", 1, overflow, old},
        {"1970:01:01 00:00:00", "Thu Jan 01 00:00:00 1970", 1, overflow, old},
        {"9999:12:31 23:59:59", "Fri Dec 31 23:59:59 9999", 1, overflow, old},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.datetime);
        put("a.jpg", picture("a", c.datetime));
        ASSERT_TRUE(settimes(dir.file("a.jpg"), {old, 0}, {old, 0}));
        expectrun(shotmeta({"-t", "a.jpg"}, env), c.status, std::string("set modtime a.jpg: ") + c.shown + " " + gmt + "\n",
                  c.err);
        EXPECT_EQ(mtimeof(dir.file("a.jpg")), c.mtime);
    }
    // Each failing file counts once, and the next is stamped.
    put("a.jpg", picture("a", "2108:06:01 00:00:00"));
    put("b.jpg", picture("b"));
    result r = shotmeta({"-t", "a.jpg", "a.jpg", "b.jpg"}, env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, overflow + overflow);
    EXPECT_EQ(mtimeof(dir.file("b.jpg")), shot);
}

// A FAT card through FUSE, mounted as cards are: the stamps that FAT cannot
// hold fail and leave the old time, the others keep theirs to FAT's step,
// and what the file system reported is what the card holds when it is
// mounted again.
TEST_F(Faults, StampsOnAFatCardThroughFuse)
{
    if (onwindows)
        GTEST_SKIP() << "no FUSE on Windows";
    const std::vector<std::string> env{"TZ=UTC0", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    auto sh = [&](const std::string &command) { return run("/bin/sh", {"-c", command}, env, dir.path()); };
    if (!runasroot() || access("/dev/fuse", R_OK | W_OK) != 0
        || sh("command -v fusefat && command -v mkfs.vfat && command -v fusermount").status != 0)
        GTEST_SKIP() << "needs root, /dev/fuse, fusefat, mkfs.vfat and fusermount";
    ASSERT_EQ(sh("truncate -s 16M card.img && mkfs.vfat card.img && mkdir card").status, 0);
    // fusefat writes the card out after the unmount has returned.
    const std::string mount = "fusefat -o rw+ card.img card";
    const std::string unmount = "fusermount -u card; i=0; while pgrep -f '^" + mount + "$' && [ $i -lt 50 ];"
                                " do sleep 0.1; i=$((i + 1)); done";
    ASSERT_EQ(sh(mount).status, 0);
    struct guard {
        std::function<void()> release;
        ~guard() { release(); }
    } mounted{[&] { sh(unmount); }};

    const time_t old = 1000000000;
    const std::string overflow = ": setfiletime: " + errortext(EOVERFLOW) + "\n";
    struct {
        const char *file;
        const char *datetime;
        int status;
        std::string err;
        time_t mtime; // Python's calendar.timegm, to FAT's even second
    } cases[] = {
        {"a.jpg", "1999:04:11 12:34:57", 0, "", shot},
        {"b.jpg", "2100:01:01 00:00:01", 0, "", 4102444800},
        {"c.jpg", "1970:01:01 00:00:00", 1, overflow, old},
        {"d.jpg", "2108:06:01 00:00:00", 1, overflow, old},
        {"e.jpg", "9999:12:31 23:59:59", 1, overflow, old},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.datetime);
        put(std::string("card/") + c.file, picture(c.file, c.datetime));
        ASSERT_TRUE(settimes(dir.file("card/") + c.file, {old, 0}, {old, 0}));
        result r = run(SHOTMETA_BIN, {"-t", c.file}, env, dir.file("card"));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err.empty() ? "" : c.file + c.err);
        EXPECT_EQ(mtimeof(dir.file("card/") + c.file), c.mtime);
    }
    ASSERT_EQ(sh(unmount).status, 0);
    ASSERT_EQ(sh(mount).status, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.datetime) + ", mounted again");
        EXPECT_EQ(mtimeof(dir.file("card/") + c.file), c.mtime);
    }
}

TEST_F(Faults, FilesThatAreNoPictures)
{
    ASSERT_TRUE(fs::create_directory(dir.file("sub")));
    bytes whole = picture("cut short");
    put("short.jpg", bytes(whole.begin(), whole.begin() + 40)); // ends inside IFD0
    struct {
        const char *file;
        std::string err;
    } cases[] = {
        // The Windows C library does not open a directory at all.
        {"sub", onwindows ? "sub: " + errortext(EACCES) + "\n" : "sub: is a directory (-R reads the files below it)\n"},
        {nulldevice, std::string(nulldevice) + ": read: " + errortext(ENODATA) + "\n"},
        {"short.jpg", "short.jpg: DateTime key not found\nshort.jpg: cannot rename/setutime\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        expectrun(shotmeta({"-r", "-t", c.file}), 1, "", c.err);
    }
    EXPECT_TRUE(fs::is_directory(dir.file("sub")));
    EXPECT_EQ(readfile(dir.file("short.jpg")), bytes(whole.begin(), whole.begin() + 40));
    // The part of a cut block that the file holds still dumps: here the
    // file ends 5 bytes into the last value, DateTime's.
    put("half.jpg", bytes(whole.begin(), whole.end() - static_cast<long>(tinyimage().size()) - 5));
    result r = shotmeta({"half.jpg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Make=\"Shotmeta\"\nModel=\"cut short\"\n");
}

TEST_F(Faults, FifoWithoutAWriter)
{
    // Opening it must not wait for a writer; it has no size, so it fails
    // at the read like an empty file.
    if (!makefifo(dir.file("fifo")))
        GTEST_SKIP() << "no FIFOs on " SHOTMETA_PLATFORM;
    expectrun(shotmeta({"-r", "-t", "fifo"}), 1, "", "fifo: read: " + errortext(ENODATA) + "\n");
}

TEST_F(Faults, ClockNeverSet)
{
    // Year 0 is no date: no rename, no stamp to 1899.  A real year with a
    // month and day of 0 still counts, as the carry of the calendar gives.
    put("zero.jpg", picture("zero", "0000:00:00 00:00:00"));
    put("zeroday.jpg", picture("zero day", "2000:00:00 10:00:00"));
    time_t before = mtimeof(dir.file("zero.jpg"));
    expectrun(shotmeta({"-r", "-t", "zero.jpg"}), 1, "", "zero.jpg: cannot rename/setutime\n");
    EXPECT_EQ(mtimeof(dir.file("zero.jpg")), before);
    expectrun(shotmeta({"-T", "DateTime", "zero.jpg"}), 0, "\"0000:00:00 00:00:00\"\n", "");
    expectrun(shotmeta({"-r", "-f", "3", "zeroday.jpg"}), 0, "rename zeroday.jpg -> 1999_12_31-10_00_00.jpg\n", "");
}

// Standard output and standard error sent to one file read in the order
// of the run: each message follows the output lines before it.
TEST_F(Faults, OutputAndMessagesInTheirOrder)
{
    if (onwindows)
        GTEST_SKIP() << "Windows has no shell here to send both streams to one file";
    struct {
        const char *what;
        std::string args;
        int status;
        std::string log;
    } cases[] = {
        {"items and failures", "-T Model a.jpg missing.jpg plain.txt b.jpg", 2,
         "\"a\"\nmissing.jpg: " + errortext(ENOENT) + "\nplain.txt: No camera-specific information in the file\n\"b\"\n"},
        {"renames, stamps and failures", "-r -t a.jpg plain.txt b.jpg", 1,
         "rename a.jpg -> 0411_001.jpg\nset modtime 0411_001.jpg: Sun Apr 11 12:34:56 1999 " + gmt
             + "\nplain.txt: No camera-specific information in the file\nrename b.jpg -> 0411_002.jpg\n"
               "set modtime 0411_002.jpg: Sun Apr 11 12:34:56 1999 "
             + gmt + "\nshotmeta: 2 renamed, 1 failed; 1 file keeps its old name:\n  plain.txt\n"},
        {"the name generator's message", "-r -t -f Q a.jpg b.jpg", 0,
         "invalid shortcut `-f Q', using default\nrename a.jpg -> 0411_001.jpg\nset modtime 0411_001.jpg: "
         "Sun Apr 11 12:34:56 1999 "
             + gmt + "\nrename b.jpg -> 0411_002.jpg\n"
                     "set modtime 0411_002.jpg: Sun Apr 11 12:34:56 1999 "
             + gmt + "\nshotmeta: 2 renamed, 0 failed; every picture and movie has its new name\n"},
    };
    tempdir logs;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[name, data] : contents())
            fs::remove(dir.file(name));
        put("a.jpg", picture("a"));
        put("b.jpg", picture("b"));
        put("plain.txt", str("text"));
        std::string log = logs.file("log");
        result r = run("/bin/sh", {"-c", "exec " SHOTMETA_BIN " " + c.args + " > " + log + " 2>&1"}, {"TZ=GMT0"},
                       dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(readfile(log), str(c.log));
    }
}

// A run killed at any moment has written the "rename" line of every file
// that it renamed; at most its last line names a rename not done.
TEST_F(Faults, LogNamesEveryRenameAfterAKill)
{
    constexpr int files = 2000; // the command line stays within the 32 KiB of Windows
    std::vector<std::string> args{"-r", "-f", "3"};
    for (int i = 0; i < files; i++)
        args.push_back("p" + std::to_string(i) + ".jpg");
    std::vector<bytes> originals;
    for (int i = 0; i < files; i++) {
        time_t t = shot + i; // a name of its own for each
        char datetime[32];
        std::strftime(datetime, sizeof datetime, "%Y:%m:%d %H:%M:%S", std::gmtime(&t));
        originals.push_back(picture("copy " + std::to_string(i), datetime));
    }
    auto populate = [&] {
        for (const auto &[name, data] : contents())
            fs::remove(dir.file(name));
        for (int i = 0; i < files; i++)
            put("p" + std::to_string(i) + ".jpg", originals[static_cast<size_t>(i)]);
    };
    tempdir logs;
    const std::string log = logs.file("log");
    // What the log says was renamed, and the last target it names.
    auto logged = [&](std::string *last) {
        std::map<std::string, std::string> renames; // new name -> old name
        bytes text = readfile(log);
        // A kill inside the write of a line that spans two pages of the log
        // leaves a part of it; its rename was still to come.
        while (!text.empty() && text.back() != '\n')
            text.pop_back();
        std::istringstream in(std::string(text.begin(), text.end()));
        std::regex line("rename (p[0-9]+\\.jpg) -> (.*)");
        std::smatch m;
        for (std::string text; std::getline(in, text);) {
            if (!text.empty() && text.back() == '\r') // Windows ends its lines in CR LF
                text.pop_back();
            if (std::regex_match(text, m, line)) {
                renames[m[2]] = m[1];
                *last = m[2];
            } else {
                ADD_FAILURE() << "not a rename line: " << text;
            }
        }
        return renames;
    };
    std::mt19937 random(std::random_device{}());
    long fullrun = 0;
    long killwithin = 0; // the kills fall within the first 90% of this
    int midway = 0;
    // Four kills at random moments; a few more where none fell inside a
    // run, as on a loaded machine where the first whole run took longer.
    for (int round = 0; round < 5 || (midway == 0 && round < 20); round++) {
        populate();
        long delay = -1;
        if (round > 0)
            delay = std::uniform_int_distribution<long>(killwithin / 10, killwithin * 9 / 10)(random);
        SCOPED_TRACE(round == 0 ? "the whole run" : "killed after " + std::to_string(delay) + " us");
        auto start = std::chrono::steady_clock::now();
        result r = run(SHOTMETA_BIN, args, {"TZ=GMT0"}, dir.path(), log, delay);
        if (round == 0) {
            fullrun = static_cast<long>(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
            killwithin = fullrun;
            ASSERT_EQ(r.status, 0) << r.err;
        }
        std::string last;
        std::map<std::string, std::string> renames = logged(&last);
        int renamed = 0, left = 0;
        for (const auto &[name, data] : contents()) {
            if (std::regex_match(name, std::regex("p[0-9]+\\.jpg"))) {
                left++;
                continue;
            }
            renamed++;
            auto it = renames.find(name);
            if (it == renames.end()) {
                ADD_FAILURE() << name << " was made, and the log does not say so";
                continue;
            }
            int i = std::stoi(it->second.substr(1));
            EXPECT_TRUE(data == originals[static_cast<size_t>(i)]) << name << " holds " << it->second << "'s bytes";
        }
        EXPECT_EQ(renamed + left, files) << "no file lost";
        for (const auto &[to, from] : renames) {
            if (to != last) {
                EXPECT_FALSE(exists(from)) << "logged as renamed, still there: " << from;
            }
        }
        if (round == 0) {
            EXPECT_EQ(renamed, files);
        } else if (r.status == 128 + 9 && renamed > 0 && left > 0) {
            midway++;
        } else if (r.status == 0) {
            killwithin = delay; // the run ended before the kill: kill sooner
        }
    }
    EXPECT_GE(midway, 1) << "no kill fell inside a run (a whole run took " << fullrun << " us)";
}

TEST_F(Faults, UnwritableOutputIsAFailure)
{
    if (onwindows)
        GTEST_SKIP() << "Windows has no device that is always full";
    put("a.jpg", picture("a"));
    result r = run(SHOTMETA_BIN, {"a.jpg"}, {"TZ=GMT0"}, dir.path(), "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "standard output: No space left on device\n");
    std::vector<std::string> many(2000, "a.jpg"); // more than one buffer
    r = run(SHOTMETA_BIN, many, {"TZ=GMT0"}, dir.path(), "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "standard output: No space left on device\n");
    r = run(SHOTMETA_BIN, {"-T", "Make", "a.jpg", "missing.jpg"}, {"TZ=GMT0"}, dir.path(), "/dev/full");
    EXPECT_EQ(r.status, 2);
}

} // namespace
