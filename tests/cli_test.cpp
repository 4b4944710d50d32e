// The whole program, run as a user runs it, in a fresh directory each.
#include "boxbuilder.hpp"
#include "jpegbuilder.hpp"
#include "platformdiff.hpp"
#include "programtest.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace fixture;

namespace {

const std::string usagetext =
    "Usage: shotmeta [-h] [-V] [-z] [-r] [-t] [-n] [-c] [-p] [-R] [-C dir] [-f fmt] [-T TagName] <file> ...\n\n"
    "Options:\n\n"
    "\t-h, --help\t- show this help screen\n"
    "\t-V, --version\t- show software version number\n"
    "\t-z\t\t- suppress timezone conversions (camera's clock is local time)\n"
    "\t-r\t\t- rename files to the timestamp\n"
    "\t-t\t\t- set modification time of the files to the time of snapshot\n"
    "\t-n, --dry-run\t- print what -r and -t would do, and change nothing\n"
    "\t-c, --copy\t- with -r, copy files to their new names and keep the originals\n"
    "\t-p, --parents\t- with -r, make the missing directories of new names\n"
    "\t-C, --into=dir\t- with -r, make new names inside the directory dir\n"
    "\t--verify-source\t- with -c, read each original again and compare it with its copy\n"
    "\t--no-history\t- with -C, keep no ASC MHL history in the directory\n"
    "\t--also=dir\t- with -C, copy each file to the same name in dir too (at most 4)\n"
    "\t--verify=dir\t- check the files of dir against its ASC MHL history\n"
    "\t-R, --recursive\t- read the files below directories named, not the hidden ones\n"
    "\t--file-time\t- with -r, name files without a camera time after their modification time\n"
    "\t--shift=[MODEL=]+-[[H:]M:]S\n\t\t\t- add the time to the shot times, of MODEL's files only\n"
    "\t-f fmt\t\t- rename files using strftime(3) with the time of snapshot\n"
    "\t\t\t fmt = 'd' - name is seconds since the epoch in decimal\n"
    "\t\t\t fmt = 'x' - name is seconds since the epoch in hex\n"
    "\t\t\t fmt = '1' - name is MMDD_CCC (default)\n"
    "\t\t\t fmt = '2' - name is YYMMDDCC\n"
    "\t\t\t fmt = '3' - name is YYYY_MM_DD-HH_MM_SS\n"
    "\t\t\t fmt = '4' - name is YYYY/MM/DD/HH_MM_SS\n"
    "\t\t\t otherwise make file names using strftime(3),\n"
    "\t\t\t if fmt contains `%%NNNd' then place count there,\n"
    "\t\t\t `%%E' the file's own extension in lower case,\n"
    "\t\t\t and `%%f' the hundredths of the second\n"
    "\nExample:\n\n"
    "\tcopy a card into dated folders, every copy read back and checked:\n"
    "\tshotmeta -z -r -c -p -C ~/Pictures -f '%Y/%m/%d/%H%M%S.%%E' -- /media/card/DCIM/*/*\n";

// argv[0] as getopt's messages show it: the program cuts its name at the
// last '.' ("shotmeta.exe" on Windows) before options are parsed.
std::string cutatdot(const std::string &path)
{
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}

const std::string progpath = cutatdot(SHOTMETA_BIN);

const std::string nocamera = "No camera-specific information in the file\n";

using Cli = programtest;

TEST_F(Cli, UsageAndVersionScreens)
{
    put("a.jpg", samplefile());
    expectrun(shotmeta({}), minusonestatus, usagetext, "");
    expectrun(shotmeta({"-h", "a.jpg"}), 0, usagetext, "");
    expectrun(shotmeta({"a.jpg", "-h"}), 0, usagetext, ""); // options may follow the files
    // The long forms, also by a prefix that names one option only.
    expectrun(shotmeta({"--help", "a.jpg"}), 0, usagetext, "");
    expectrun(shotmeta({"a.jpg", "--he"}), 0, usagetext, "");
    // The project has no web page: the last line says where to read more.
    const std::string docs = SHOTMETA_WINDOWS ? "README\\.md" : "man shotmeta";
    const std::regex versiontext("shotmeta version 3\\.00 \\(" SHOTMETA_PLATFORM "\\) build "
                                 "[A-Z][a-z][a-z] [ 123][0-9] [0-9]{4} \\(flat memory model\\)\n"
                                 "     \\S.*\n"
                                 "     Documentation: " + docs + "\n");
    for (const char *option : {"-V", "--version", "--vers"}) {
        SCOPED_TRACE(option);
        result v = shotmeta({option, "a.jpg"});
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.err, "");
        EXPECT_TRUE(std::regex_match(v.out, versiontext)) << v.out;
    }
    // -h ends the program where it stands: a later unknown option is never read.
    expectrun(shotmeta({"-h", "-q"}), 0, usagetext, "");
    expectrun(shotmeta({"--help", "--bogus"}), 0, usagetext, "");
}

TEST_F(Cli, BadOptionsPrintGetoptsMessageAndTheUsage)
{
    expectrun(shotmeta({"-q", "a.jpg"}), 1, usagetext, badoption(progpath, 'q'));
    expectrun(shotmeta({"a.jpg", "-T"}), 1, usagetext, missingargument(progpath, 'T'));
    // Long options have GNU's messages on every platform.
    expectrun(shotmeta({"--rename", "a.jpg"}), 1, usagetext, progpath + ": unrecognized option '--rename'\n");
    expectrun(shotmeta({"a.jpg", "--help=all"}), 1, usagetext, progpath + ": option '--help' doesn't allow an argument\n");
}

TEST_F(Cli, ProgramNameIsCutInArgv0Itself)
{
    // The screens show the name without directory and extension; getopt's
    // message shows argv[0] with its directory, but cut at the last '.'.
    std::string copy = dir.file("shot.meta.exe");
    std::filesystem::copy_file(SHOTMETA_BIN, copy);
    result r = run(copy, {"-x"}, {}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, badoption(dir.file("shot.meta"), 'x'));
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Usage: shot.meta [-h] [-V] [-z] [-r] [-t] [-n] [-c] [-p] [-R] [-C dir] [-f fmt] [-T TagName] <file> ...");
}

TEST_F(Cli, DumpsEachFileInTurnWithNothingBetween)
{
    put("a.jpg", samplefile());
    put("b.jpg", jpeg({app12("OLYMPUS OPTICAL CO.,LTD.", "[picture info]\r\nTimeDate=924000000\r\n")}));
    result one = shotmeta({"a.jpg"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out.substr(0, one.out.find('\n')), "Make=\"Shotmeta\"");
    expectrun(shotmeta({"b.jpg"}), 0, "OLYMPUS OPTICAL CO.,LTD.\n[picture info]\r\nTimeDate=924000000\r\n\n", "");
    expectrun(shotmeta({"a.jpg", "b.jpg", "a.jpg"}), 0,
              one.out + "OLYMPUS OPTICAL CO.,LTD.\n[picture info]\r\nTimeDate=924000000\r\n\n" + one.out, "");
    expectrun(shotmeta({"-f", "3", "a.jpg"}), 0, one.out, ""); // -f without -r changes nothing
}

// Into a file the dumps of many files go out in blocks of 64 KiB: less
// than that is one write at the end.  (glibc would give a buffer that the
// program does not bring the file system's block size, 4 KiB.)
TEST_F(Cli, OutputIntoAFileIsWrittenInBlocksOf64KiB)
{
    const char *strace = "/usr/bin/strace";
    if (onwindows || !std::filesystem::exists(strace))
        GTEST_SKIP() << "the count of writes needs strace on Linux";
    std::vector<std::string> args = {"-e", "trace=write", "-o", dir.file("log"), SHOTMETA_BIN};
    for (int i = 0; i < 100; i++) {
        args.push_back("f" + std::to_string(i) + ".jpg");
        put(args.back(), samplefile());
    }
    // LeakSanitizer cannot run under a tracer.
    result r = run(strace, args, {"TZ=GMT0", "ASAN_OPTIONS=detect_leaks=0"}, dir.path(), dir.file("out"));
    if (!std::filesystem::exists(dir.file("log")))
        GTEST_SKIP() << "strace cannot trace here: " << r.err;
    EXPECT_EQ(r.status, 0);
    size_t size = readfile(dir.file("out")).size();
    ASSERT_GT(size, 16384u);
    ASSERT_LT(size, 65536u);
    std::string log(reinterpret_cast<const char *>(readfile(dir.file("log")).data()), readfile(dir.file("log")).size());
    size_t writes = 0;
    for (size_t at = 0; (at = log.find("write(1,", at)) != std::string::npos; at++)
        writes++;
    EXPECT_EQ(writes, 1u) << log.substr(0, 2000);
}

TEST_F(Cli, App12BlockIsPreferredToExif)
{
    bytes file = samplefile();
    bytes both = soi() + app12("ID", "A=1\n") + bytes(file.begin() + 2, file.end());
    put("both.jpg", both);
    expectrun(shotmeta({"both.jpg"}), 0, "ID\nA=1\n\n", "");
    expectrun(shotmeta({"-T", "Make", "both.jpg"}), 1, "", "both.jpg: Key not found\n");
}

TEST_F(Cli, PrintsOneItem)
{
    std::vector<ifd> dirs{{{ascii(tag::make, "two\r\nlines"), ascii(tag::model, "cr\ronly"),
                            ascii(tag::datetime, "1999:04:11 12:34:56"), rational(tag::xresolution, 72, 1)}}};
    put("e.jpg", jpeg({app1exif(tiff(order::motorola, dirs))}));
    put("t.jpg", jpeg({app12("ID", "Type=SR\r\nCut=a\rb\nNul=x")}));
    struct {
        const char *tagname;
        const char *file;
        int status;
        const char *out;
        const char *err;
    } cases[] = {
        {"DateTime", "e.jpg", 0, "\"1999:04:11 12:34:56\"\n", ""},
        {"XResolution", "e.jpg", 0, "72/1\n", ""},
        {"Make", "e.jpg", 0, "\"two\n", ""},   // cut at the line feed
        {"Model", "e.jpg", 0, "\"cr\n", ""},   // and at a carriage return
        {"datetime", "e.jpg", 1, "", "e.jpg: Key not found\n"},
        {"Software", "e.jpg", 1, "", "e.jpg: Key not found\n"},
        {"Type", "t.jpg", 0, "SR\n", ""},
        {"Cut", "t.jpg", 0, "a\n", ""},
        {"Nul", "t.jpg", 0, "x\n", ""},         // ends at the block's NUL
        {"Missing", "t.jpg", 1, "", "t.jpg: Key not found\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tagname) + " in " + c.file);
        expectrun(shotmeta({"-T", c.tagname, c.file}), c.status, c.out, c.err);
    }
}

TEST_F(Cli, App12ValueThatRunsToTheEndOfTheFile)
{
    // The segment's length claims more than the file holds: the value ends
    // where the file does, and nothing past it is printed.
    put("cut.jpg", soi() + bytes{0xFF, 0xEC, 0x01, 0x00} + str("ID") + bytes{0} + str("Key=tail"));
    expectrun(shotmeta({"-T", "Key", "cut.jpg"}), 0, "tail\n", "");
}

TEST_F(Cli, FailuresAreReportedAndCounted)
{
    put("empty.jpg", {});
    put("plain.txt", str("no markers here\n"));
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub")));
    // A camera block after the start of the picture data (SOS) is no
    // camera block, beyond the first 8192 bytes too.
    put("late.jpg", soi() + segment(0xDA, bytes(10, 0)) + bytes(8200, 0)
                        + app1exif(tiff(order::intel, {{{ascii(tag::make, "x")}}})));
    // An APP12 segment that the file ends inside, before any of its data.
    put("cut.jpg", bytes{0xFF, 0xD8, 0xFF, 0xEC, 0x00, 0x10});
    // HEIF items whose data lie in other items, fanning out 16 ways at
    // each of four levels, over 1 MB of item locations.
    put("fanout.heic", heiffanout(104000));
    struct {
        const char *file;
        std::string err;
    } cases[] = {
        {"missing.jpg", "missing.jpg: " + errortext(ENOENT) + "\n"},
        {"empty.jpg", "empty.jpg: read: " + errortext(ENODATA) + "\n"},
        // The Windows C library does not open a directory at all.
        {"sub", onwindows ? "sub: " + errortext(EACCES) + "\n" : "sub: is a directory (-R reads the files below it)\n"},
        {"plain.txt", "plain.txt: No camera-specific information in the file\n"},
        {"late.jpg", "late.jpg: No camera-specific information in the file\n"},
        {"cut.jpg", "cut.jpg: No camera-specific information in the file\n"},
        {"fanout.heic", "fanout.heic: Corrupt file: too many item lookups\n"},
    };
    std::vector<std::string> all;
    std::string allerr;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        expectrun(shotmeta({c.file}), 1, "", c.err);
        all.push_back(c.file);
        allerr += c.err;
    }
    put("ok.jpg", samplefile());
    all.insert(all.begin() + 2, "ok.jpg");
    result r = shotmeta(all);
    EXPECT_EQ(r.status, static_cast<int>(std::size(cases)));
    EXPECT_EQ(r.err, allerr);
    EXPECT_EQ(r.out, shotmeta({"ok.jpg"}).out);
}

TEST_F(Cli, ExitStatusStopsBelow255)
{
    std::vector<std::string> names(300, "missing.jpg");
    result r = shotmeta(names);
    EXPECT_EQ(r.status, 254) << "300 failures must not wrap around to 44";
    names.resize(256);
    EXPECT_EQ(shotmeta(names).status, 254) << "256 failures must not read as success";
    names.resize(254);
    EXPECT_EQ(shotmeta(names).status, 254);
    names.resize(253);
    EXPECT_EQ(shotmeta(names).status, 253);
}

TEST_F(Cli, XargsGoesOnPastABatchOfManyFailures)
{
    // xargs gives up on a command that exits with 255; the count stops below.
    if (onwindows)
        GTEST_SKIP() << "Windows has no xargs";
    put("a.jpg", samplefile());
    std::string list;
    for (int i = 0; i < 600; i++)
        list += "missing" + std::to_string(i) + ".jpg\n";
    list += "a.jpg\n";
    writefile(dir.file("list"), str(list));
    result r = run("/bin/sh", {"-c", "xargs -n 300 " SHOTMETA_BIN " -T Model < list"}, {"TZ=GMT0", "PATH=/usr/bin:/bin"},
                   dir.path());
    EXPECT_EQ(r.out, "\"Fixture One\"\n");
    EXPECT_EQ(r.status, 123) << "xargs: some invocation failed, none stopped it";
}

TEST_F(Cli, OptionReorderingAndItsEnd)
{
    put("a.jpg", samplefile());
    expectrun(shotmeta({"a.jpg", "-T", "Model"}), 0, "\"Fixture One\"\n", "");
    expectrun(shotmeta({"-T", "Make", "-T", "Model", "a.jpg"}), 0, "\"Fixture One\"\n", ""); // the last -T wins
    expectrun(shotmeta({"-T", "Model", "--", "-z"}), 1, "", "-z: No such file or directory\n");
    expectrun(shotmeta({"-T", "Model", "a.jpg", "-z"}, {"TZ=GMT0", "POSIXLY_CORRECT=1"}), 1, "\"Fixture One\"\n",
              "-z: No such file or directory\n");
}

// --- renaming and stamping after the moment of the shot

constexpr time_t shot = 923834096; // 1999-04-11 12:34:56 UTC
// Whole multiples of 100 ns, the precision of Windows file times.  The
// access time is years old, so that the host's reading of the file (under
// relatime) moves it and the program must put it back.  Under Wine the open
// itself reads the file, so there the access time lies an hour ahead, which
// relatime leaves alone.
const struct timespec keptatime = {onwindows ? std::time(nullptr) + 3600 : 1234567890, 123456700};
const struct timespec oldmtime = {1000000000, 0};
const std::string gmt = zonename("GMT0", false);

// The moment that the system's own zone (TZ unset) reads as the clock
// reading `reading` counts, by the C library's mktime.
time_t systemmoment(time_t reading)
{
    tzscope none(nullptr);
    struct tm tm = *std::gmtime(&reading);
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

bytes exiffile(const char *datetime)
{
    return camerafile(order::motorola, datetime);
}

bytes app12file(const std::string &lines)
{
    return jpeg({app12("OLYMPUS OPTICAL CO.,LTD.", "[picture info]\r\n" + lines)});
}

class CliActions : public programtest {
protected:
    void putold(const std::string &name, const bytes &data)
    {
        put(name, data);
        ASSERT_TRUE(settimes(dir.file(name), keptatime, oldmtime));
    }
    void expectstamp(const std::string &name, time_t mtime)
    {
        filetimes t = timesof(dir.file(name));
        EXPECT_EQ(t.mtime.tv_sec, mtime);
        EXPECT_EQ(t.atime.tv_sec, keptatime.tv_sec) << "the access time is kept";
        EXPECT_EQ(t.atime.tv_nsec, keptatime.tv_nsec);
    }
};

TEST_F(CliActions, RenameAndStampUnderEveryZoneSetting)
{
    struct {
        const char *what;
        std::vector<std::string> env;
        std::vector<std::string> opts;
        const char *newname;
        std::string shown;
        time_t mtime;
    } cases[] = {
        {"TZ unset: the clock is read as it stands in the system's zone", {}, {}, "0411_001.jpg",
         "Sun Apr 11 12:34:56 1999", systemmoment(shot)},
        {"GMT0", {"TZ=GMT0"}, {}, "0411_001.jpg", "Sun Apr 11 12:34:56 1999 " + gmt, shot},
        {"EST5: the clock keeps UTC, shown in local time", {"TZ=EST5"}, {"-f", "3"}, "1999_04_11-07_34_56.jpg",
         "Sun Apr 11 07:34:56 1999 " + zonename("EST5", false), shot},
        {"EST5 with -z: the clock keeps local time", {"TZ=EST5"}, {"-z", "-f", "3"}, "1999_04_11-12_34_56.jpg",
         "Sun Apr 11 12:34:56 1999", shot + 5 * 3600},
        {"daylight saving in force", {std::string("TZ=") + useastern}, {"-f", "3"}, "1999_04_11-08_34_56.jpg",
         "Sun Apr 11 08:34:56 1999 " + zonename(useastern, true), shot},
        {"daylight saving with -z", {std::string("TZ=") + useastern}, {"-z", "-f", "3"}, "1999_04_11-12_34_56.jpg",
         "Sun Apr 11 12:34:56 1999", shot + 4 * 3600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tempdir fresh;
        std::string path = fresh.file("a.jpg");
        writefile(path, exiffile("1999:04:11 12:34:56"));
        ASSERT_TRUE(settimes(path, keptatime, oldmtime));
        std::vector<std::string> args = c.opts;
        args.insert(args.end(), {"-r", "-t", "a.jpg"});
        result r = run(SHOTMETA_BIN, args, c.env, fresh.path());
        expectrun(r, 0,
                  std::string("rename a.jpg -> ") + c.newname + "\nset modtime " + c.newname + ": " + c.shown + "\n",
                  "");
        filetimes t = timesof(fresh.file(c.newname));
        EXPECT_EQ(t.mtime.tv_sec, c.mtime);
        EXPECT_EQ(t.atime.tv_nsec, keptatime.tv_nsec);
        EXPECT_EQ(readfile(fresh.file(c.newname)), exiffile("1999:04:11 12:34:56"));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// The TZ forms that the C libraries of both platforms read alike (the
// README lists them): a zone name, its offset west of UTC in hours, and
// minutes where it has them, then the name of daylight time, which the
// Windows C library places by the US rules.  Shots in midsummer and
// midwinter, far from any change of daylight saving.
TEST_F(CliActions, ZoneFormsOfBothPlatforms)
{
    constexpr time_t summer = 930830400; // 1999-07-01 12:00:00 UTC
    constexpr time_t winter = 916401600; // 1999-01-15 12:00:00 UTC
    struct {
        const char *tz;
        time_t moment;
        const char *shown; // the camera clock's UTC reading in the zone
        long offset;       // seconds east of UTC
    } cases[] = {
        {"GMT0", summer, "1999_07_01-12_00_00", 0},
        {"EST5", summer, "1999_07_01-07_00_00", -5 * 3600},
        {"EET-2", winter, "1999_01_15-14_00_00", 2 * 3600},
        {"IST-5:30", summer, "1999_07_01-17_30_00", 5 * 3600 + 1800},
        {"NPT-5:45", winter, "1999_01_15-17_45_00", 5 * 3600 + 2700},
        {"EST5EDT", summer, "1999_07_01-08_00_00", -4 * 3600},
        {"EST5EDT", winter, "1999_01_15-07_00_00", -5 * 3600},
        {"CET-1CEST", summer, "1999_07_01-14_00_00", 2 * 3600},
        {"CET-1CEST", winter, "1999_01_15-13_00_00", 1 * 3600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + (c.moment == summer ? " in summer" : " in winter"));
        tempdir fresh;
        const char *reading = c.moment == summer ? "1999:07:01 12:00:00" : "1999:01:15 12:00:00";
        writefile(fresh.file("a.jpg"), exiffile(reading));
        writefile(fresh.file("b.jpg"), exiffile(reading));
        std::vector<std::string> env{std::string("TZ=") + c.tz};
        // The clock keeps UTC: named after its local reading, stamped with the moment.
        result r = run(SHOTMETA_BIN, {"-r", "-t", "-f", "3", "a.jpg"}, env, fresh.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("rename a.jpg -> ") + c.shown + ".jpg");
        EXPECT_EQ(timesof(fresh.file(std::string(c.shown) + ".jpg")).mtime.tv_sec, c.moment);
        // The clock keeps local time (-z): stamped with the moment it reads.
        r = run(SHOTMETA_BIN, {"-z", "-t", "b.jpg"}, env, fresh.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(timesof(fresh.file("b.jpg")).mtime.tv_sec, c.moment - c.offset);
    }
}

// Without TZ the system's own zone rules the stamp: in a mount namespace
// of its own, /etc/localtime is Berlin's zone, and what ls and date show is
// the camera's reading while the names stay those of the reading itself.
TEST_F(CliActions, SystemZoneWhenTZIsUnset)
{
    if (onwindows)
        GTEST_SKIP() << "no mount namespaces on Windows";
    const char *berlin = "/usr/share/zoneinfo/Europe/Berlin";
    if (!runasroot() || !std::filesystem::exists(berlin) || !std::filesystem::exists("/usr/bin/unshare"))
        GTEST_SKIP() << "needs root, unshare and the tz database's Europe/Berlin";
    const std::vector<std::string> path{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    if (run("/usr/bin/unshare", {"-m", "true"}, path, dir.path()).status != 0)
        GTEST_SKIP() << "unshare -m is refused here";
    struct {
        const char *what;
        const char *reading;
        std::vector<std::string> opts;
        const char *newname;
        const char *shown;
        time_t moment; // the reading in Berlin: CEST (UTC+2) in April, CET (UTC+1) in January
    } cases[] = {
        {"summer, default names", "1999:04:11 12:34:56", {}, "0411_001.jpg", "Sun Apr 11 12:34:56 1999",
         shot - 2 * 3600},
        {"winter, -f 3", "1999:01:15 12:00:00", {"-f", "3"}, "1999_01_15-12_00_00.jpg", "Fri Jan 15 12:00:00 1999",
         916401600 - 3600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tempdir fresh;
        writefile(fresh.file("a.jpg"), exiffile(c.reading));
        std::string command = "mount --bind " + std::string(berlin) + " /etc/localtime && " SHOTMETA_BIN;
        for (const std::string &o : c.opts)
            command += " " + o;
        command += std::string(" -r -t a.jpg && date -r ") + c.newname + " '+%F %T %Z'";
        result r = run("/usr/bin/unshare", {"-m", "/bin/sh", "-c", command}, path, fresh.path());
        std::string date = c.reading;
        date[4] = date[7] = '-';
        expectrun(r, 0,
                  std::string("rename a.jpg -> ") + c.newname + "\nset modtime " + c.newname + ": " + c.shown + "\n"
                      + date + (c.reading[6] == '4' ? " CEST\n" : " CET\n"),
                  "");
        EXPECT_EQ(timesof(fresh.file(c.newname)).mtime.tv_sec, c.moment);
    }
}

TEST_F(CliActions, StampOnlyAndRenameOnly)
{
    putold("a.jpg", exiffile("1999:04:11 12:34:56"));
    expectrun(shotmeta({"-t", "a.jpg"}, {}), 0, "set modtime a.jpg: Sun Apr 11 12:34:56 1999\n", "");
    expectstamp("a.jpg", systemmoment(shot));
    putold("b.jpg", exiffile("2001:02:03 04:05:06"));
    expectrun(shotmeta({"-r", "-f", "d", "b.jpg"}, {}), 0, "rename b.jpg -> 0981173106.jpg\n", "");
    EXPECT_TRUE(exists("0981173106.jpg"));
}

// The form cameras write, and others read the way sscanf's
// "\"%d:%d:%d %d:%d:%d\"" reads them: numbers of any length, white space
// for the blank, fields out of range carried over.
TEST_F(CliActions, DateTimeTextsOfEveryForm)
{
    struct {
        const char *datetime;
        const char *shown; // null: no time read
    } cases[] = {
        {"1999:04:11 12:34:56", "Sun Apr 11 12:34:56 1999"},
        {"1999:4:11 2:3:4", "Sun Apr 11 02:03:04 1999"},
        {"1999:04:11 12:34:567", "Sun Apr 11 12:43:27 1999"},
        {"1999:04:11  12:34:56", "Sun Apr 11 12:34:56 1999"},
        {"+1999:04:11 12:34:56", "Sun Apr 11 12:34:56 1999"},
        {"01999:04:11 12:34:56", "Sun Apr 11 12:34:56 1999"},
        {"1999:04:11 12:34:56789", "Mon Apr 12 04:20:29 1999"}, // 56789 s = 15 h 46 min 29 s
        {"1999:04:11 12:34:5", "Sun Apr 11 12:34:05 1999"},
        {"1999:04:11 12:34:56 and more", "Sun Apr 11 12:34:56 1999"},
        {"1999:04:11T12:34:56", nullptr},
        {"1999:04:11 12:34", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.datetime);
        put("a.jpg", exiffile(c.datetime));
        if (c.shown != nullptr)
            expectrun(shotmeta({"-t", "a.jpg"}, {}), 0, std::string("set modtime a.jpg: ") + c.shown + "\n", "");
        else
            expectrun(shotmeta({"-t", "a.jpg"}, {}), 1, "", "a.jpg: DateTime key not found\na.jpg: cannot rename/setutime\n");
    }
}

// A file that has the name it would get keeps it: a second run over
// renamed files renames nothing and logs no rename; -t still stamps.
TEST_F(CliActions, RunningAgainChangesNothing)
{
    const bytes a = exiffile("1999:04:11 12:34:56");
    putold("a.jpg", a);
    putold("b.jpg", exiffile("1999:04:11 12:34:56 "));
    putold("c.jpg", exiffile("1999:04:11 12:34:56  "));
    expectrun(shotmeta({"-r", "a.jpg", "b.jpg", "c.jpg"}), 0,
              "rename a.jpg -> 0411_001.jpg\nrename b.jpg -> 0411_002.jpg\nrename c.jpg -> 0411_003.jpg\n", "");
    struct {
        const char *what;
        std::vector<std::string> args;
        std::string out;
    } again[] = {
        {"in order", {"-r", "0411_001.jpg", "0411_002.jpg", "0411_003.jpg"}, ""},
        {"in reverse", {"-r", "0411_003.jpg", "0411_002.jpg", "0411_001.jpg"}, ""},
        {"one of them, stamped", {"-r", "-t", "0411_002.jpg"},
         "set modtime 0411_002.jpg: Sun Apr 11 12:34:56 1999 " + gmt + "\n"},
    };
    for (const auto &c : again) {
        SCOPED_TRACE(c.what);
        expectrun(shotmeta(c.args), 0, c.out, "");
        EXPECT_EQ(readfile(dir.file("0411_001.jpg")), a);
        EXPECT_EQ(readfile(dir.file("0411_002.jpg")), exiffile("1999:04:11 12:34:56 "));
        EXPECT_EQ(readfile(dir.file("0411_003.jpg")), exiffile("1999:04:11 12:34:56  "));
        EXPECT_FALSE(exists("0411_004.jpg"));
    }
    EXPECT_EQ(timesof(dir.file("0411_002.jpg")).mtime.tv_sec, shot);
    EXPECT_EQ(timesof(dir.file("0411_001.jpg")).mtime.tv_sec, oldmtime.tv_sec);

    // Names without a count field, the second one with its collision
    // suffix before the extension.
    const std::string at = "1999_04_11-12_34_56";
    expectrun(shotmeta({"-r", "-f", "3", "0411_001.jpg", "0411_002.jpg"}), 0,
              "rename 0411_001.jpg -> " + at + ".jpg\nrename 0411_002.jpg -> " + at + ".001.jpg\n", "");
    expectrun(shotmeta({"-r", "-f", "3", at + ".001.jpg", at + ".jpg"}), 0, "", "");
    EXPECT_EQ(readfile(dir.file(at + ".jpg")), a);

    // A file named in the same run after it got that name keeps it.
    putold("d.jpg", exiffile("1999:04:11 12:34:56   "));
    expectrun(shotmeta({"-r", "-t", "d.jpg", "0411_001.jpg"}), 0,
              "rename d.jpg -> 0411_001.jpg\nset modtime 0411_001.jpg: Sun Apr 11 12:34:56 1999 " + gmt
                  + "\nset modtime 0411_001.jpg: Sun Apr 11 12:34:56 1999 " + gmt + "\n",
              "");
    EXPECT_EQ(readfile(dir.file("0411_001.jpg")), exiffile("1999:04:11 12:34:56   "));
    EXPECT_FALSE(exists("0411_004.jpg"));
}

TEST_F(CliActions, TakenNamesAreNeverReplaced)
{
    put("0411_001.jpg", str("someone else's picture"));
    putold("a.jpg", exiffile("1999:04:11 12:34:56"));
    putold("b.jpg", exiffile("1999:04:11 12:34:56"));
    expectrun(shotmeta({"-r", "a.jpg", "b.jpg"}), 0, "rename a.jpg -> 0411_002.jpg\nrename b.jpg -> 0411_003.jpg\n", "");
    EXPECT_EQ(readfile(dir.file("0411_001.jpg")), str("someone else's picture"));

    // Every candidate taken: the rename fails and both files stay as they were.
    for (int i = 1; i <= 9; i++)
        put("img" + std::to_string(i) + ".jpg", str("taken"));
    putold("c.jpg", exiffile("1999:04:11 12:34:56"));
    expectrun(shotmeta({"-r", "-f", "img%%1d.jpg", "c.jpg"}), 1, "rename c.jpg -> img9.jpg\n",
              "c.jpg: rename: " + errortext(EEXIST) + "\n");
    EXPECT_EQ(readfile(dir.file("img9.jpg")), str("taken"));
    EXPECT_EQ(readfile(dir.file("c.jpg")), exiffile("1999:04:11 12:34:56"));
}

TEST_F(CliActions, FailedRenameStillStampsTheOldName)
{
    putold("a.jpg", exiffile("1999:04:11 12:34:56"));
    expectrun(shotmeta({"-r", "-t", "-f", "nodir/%Y.jpg", "a.jpg"}), 1,
              "rename a.jpg -> nodir/1999.jpg\nset modtime a.jpg: Sun Apr 11 12:34:56 1999 " + gmt + "\n",
              "a.jpg: cannot make nodir/1999.jpg: no directory nodir (use --parents)\n");
    expectstamp("a.jpg", shot);
}

TEST_F(CliActions, FilesWithoutAUsableTime)
{
    put("nodate.jpg", jpeg({app1exif(tiff(order::intel, {{{ascii(tag::make, "x")}}}))}));
    put("baddate.jpg", exiffile("    :  :     :  :  "));
    put("notext.jpg", app12file("Shutter=1/60\r\n"));
    put("plain.txt", str("text"));
    struct {
        const char *file;
        const char *err;
    } cases[] = {
        {"nodate.jpg", "nodate.jpg: DateTime key not found\nnodate.jpg: cannot rename/setutime\n"},
        {"baddate.jpg", "baddate.jpg: DateTime key not found\nbaddate.jpg: cannot rename/setutime\n"},
        {"notext.jpg", "notext.jpg: TimeDate key not found\nnotext.jpg: cannot rename/setutime\n"},
        {"plain.txt", "plain.txt: No camera-specific information in the file\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        expectrun(shotmeta({"-r", "-t", c.file}), 1, "", c.err);
        EXPECT_TRUE(exists(c.file));
    }
}

// Every message about one file begins with its name as the command line
// gave it, directory and all, then ": " and the message's own text.
TEST_F(CliActions, MessagesNameTheirFile)
{
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("DCIM")));
    put("DCIM/IMG_0001.JPG", exiffile("1999:04:11 12:34:56"));
    put("plain.txt", str("text"));
    put("nodate.jpg", jpeg({app1exif(tiff(order::intel, {{{ascii(tag::make, "x")}}}))}));
    put("zero.jpg", exiffile("0000:00:00 00:00:00"));
    put("notime.jpg", app12file("Shutter=1/60\r\n"));
    // A HEIF file whose second box is shorter than a box header.
    put("short.heic", bytes{0, 0, 0, 24} + str("ftypheic") + bytes{0, 0, 0, 0} + str("mif1heic") + bytes{0, 0, 0, 4}
                          + str("meta"));
    putold("c.jpg", exiffile("1999:04:11 12:34:56"));
    for (int i = 1; i <= 9; i++)
        put("img" + std::to_string(i) + ".jpg", str("taken"));
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"plain.txt"}, 1, "plain.txt: No camera-specific information in the file\n"},
        {{"-T", "Lens", "DCIM/IMG_0001.JPG"}, 1, "DCIM/IMG_0001.JPG: Key not found\n"},
        {{"-T", "DateTime", "notime.jpg"}, 1, "notime.jpg: TimeDate key not found\n"},
        {{"-t", "nodate.jpg"}, 1, "nodate.jpg: DateTime key not found\nnodate.jpg: cannot rename/setutime\n"},
        {{"-r", "notime.jpg"}, 1, "notime.jpg: TimeDate key not found\nnotime.jpg: cannot rename/setutime\n"},
        {{"-r", "-t", "zero.jpg"}, 1, "zero.jpg: cannot rename/setutime\n"},
        {{"missing.jpg"}, 1, "missing.jpg: " + errortext(ENOENT) + "\n"},
        {{"short.heic"}, 1, "short.heic: Corrupt file: box size below its header\n"},
        {{"-r", "-f", "img%%1d.jpg", "c.jpg"}, 1, "c.jpg: rename: " + errortext(EEXIST) + "\n"},
        {{"-r", "-f", "%Y.cr2", "DCIM/IMG_0001.JPG"}, 1,
         "DCIM/IMG_0001.JPG: cannot rename to 1999.cr2: the name is of another kind of file\n"},
        // The Windows C library does not open a directory at all.
        {{"DCIM"}, 1, onwindows ? "DCIM: " + errortext(EACCES) + "\n" : "DCIM: is a directory (-R reads the files below it)\n"},
        {{"./plain.txt", "-T", "Make", "plain.txt"}, 2,
         "./plain.txt: No camera-specific information in the file\nplain.txt: No camera-specific information in the file\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back());
        result r = shotmeta(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(readfile(dir.file("c.jpg")), exiffile("1999:04:11 12:34:56"));
    EXPECT_TRUE(exists("DCIM/IMG_0001.JPG"));
}

// A usage error is about no one file: it is told once, before the first
// file, whatever the number of files; the status stays that of the files.
TEST_F(CliActions, UsageErrorsAreToldOnceBeforeTheFirstFile)
{
    put("a.jpg", exiffile("1999:04:11 12:34:56"));
    put("b.jpg", exiffile("1999:04:12 12:34:56"));
    expectrun(shotmeta({"-n", "-r", "-f", "7", "a.jpg", "b.jpg"}), 0,
              "rename a.jpg -> 0411_001.jpg\nrename b.jpg -> 0412_001.jpg\n",
              "invalid shortcut `-f 7', using default\n");
    expectrun(shotmeta({"-r", "-T", "Model", "a.jpg", "b.jpg"}), 2, "", "-T cannot be used with -r and -t\n");
    EXPECT_TRUE(exists("a.jpg"));
    EXPECT_TRUE(exists("b.jpg"));
    // Before the first file's own message, in one file with the output.
    if (!onwindows) {
        std::string log = dir.file("log");
        result r = run("/bin/sh", {"-c", "exec " SHOTMETA_BIN " -t -T Model nofile.jpg a.jpg > log 2>&1"}, {"TZ=GMT0"},
                       dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(readfile(log), str("-T cannot be used with -r and -t\nnofile.jpg: " + errortext(ENOENT) + "\n"));
    }
}

// The name format is checked once, before any file.  An import (--into or
// --copy) refuses every fault that would meet each of its files: one
// message, status 1, nothing done.  A rename in place takes the format as
// the name maker always has, and tells each of its faults once, however
// many files.  The dry run says what the run does.
TEST_F(CliActions, ANameFormatAtFaultIsToldOnce)
{
    const std::string twofields = "bad `-f x%%03d-%%02d' option: more than one count fields\n";
    const std::string width = "bad count field width in `-f %%9d' option\n";
    const std::string nofield = "' is no count field, %%E or %%f\n";
    struct {
        std::string fmt;
        std::string a, b; // the new names of a.jpg and b.jpg in place
        std::string told; // in place
        std::string refused;
    } cases[] = {
        {"%H%M%S.%%e", "123456.%e.jpg", "010203.%e.jpg", "", "bad `-f %H%M%S.%%e' option: `%%e" + nofield},
        {"%H%M%S%%-c.%%e", "123456%-c.%e.jpg", "010203%-c.%e.jpg", "",
         "bad `-f %H%M%S%%-c.%%e' option: `%%-" + nofield},
        {"%Q-%H%M%S", "%Q-123456.jpg", "%Q-010203.jpg", "",
         "bad `-f %Q-%H%M%S' option: `%Q' is no conversion of strftime\n"},
        {"q", "0411_001.jpg", "0412_001.jpg", "invalid shortcut `-f q', using default\n", "invalid shortcut `-f q'\n"},
        {"x%%03d-%%02d", "x%03d-%02d.jpg", "x%03d-%02d.001.jpg", twofields, twofields},
        {"%%9d", "%9d.jpg", "%9d.001.jpg", width, width},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt);
        tempdir fresh;
        auto runin = [&](std::vector<std::string> args) { return run(SHOTMETA_BIN, args, {"TZ=GMT0"}, fresh.path()); };
        writefile(fresh.file("a.jpg"), exiffile("1999:04:11 12:34:56"));
        writefile(fresh.file("b.jpg"), exiffile("1999:04:12 01:02:03"));
        std::filesystem::create_directory(fresh.file("archive"));
        for (const std::vector<std::string> &import : {std::vector<std::string>{"-C", "archive"}, {"-c"}}) {
            for (const char *dry : {"-n", "-r"}) {
                std::vector<std::string> args{dry, "-r", "-f", c.fmt, "a.jpg", "b.jpg"};
                args.insert(args.begin() + 2, import.begin(), import.end());
                expectrun(runin(args), 1, "", c.refused);
            }
        }
        EXPECT_TRUE(std::filesystem::is_empty(fresh.file("archive"))) << "nothing imported";
        EXPECT_TRUE(std::filesystem::exists(fresh.file("a.jpg")));
        EXPECT_TRUE(std::filesystem::exists(fresh.file("b.jpg")));
        if (onwindows && c.fmt[1] == 'Q')
            continue; // the Windows C library has no word for a conversion it lacks
        std::string renames = "rename a.jpg -> " + c.a + "\nrename b.jpg -> " + c.b + "\n";
        expectrun(runin({"-n", "-r", "-f", c.fmt, "a.jpg", "b.jpg"}), 0, renames, c.told);
        expectrun(runin({"-r", "-f", c.fmt, "a.jpg", "b.jpg"}), 0, renames, c.told);
        EXPECT_EQ(readfile(fresh.file(c.a)), exiffile("1999:04:11 12:34:56"));
        EXPECT_EQ(readfile(fresh.file(c.b)), exiffile("1999:04:12 01:02:03"));
    }
}

// -c, -p and -C say how -r places its files: without -r they are a usage
// error, told once, and no file is looked at.
TEST_F(CliActions, ImportOptionsWithoutRenameAreAUsageError)
{
    put("a.jpg", exiffile("1999:04:11 12:34:56"));
    std::filesystem::create_directory(dir.file("archive"));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-c", "a.jpg", "a.jpg"}, {"-p", "a.jpg"}, {"-C", "archive", "a.jpg"},
          {"-t", "--copy", "a.jpg"}, {"-n", "-T", "Make", "--into=archive", "a.jpg"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        expectrun(shotmeta(args), 1, "", "-c, -p and -C can only be used with -r\n");
    }
    EXPECT_EQ(readfile(dir.file("a.jpg")), exiffile("1999:04:11 12:34:56"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("archive")));
}

TEST_F(CliActions, TagNameConflictsWithTheActions)
{
    put("a.jpg", exiffile("1999:04:11 12:34:56"));
    put("plain.txt", str("text"));
    // Told once, before the first file; each file with a camera block fails.
    expectrun(shotmeta({"-r", "-T", "Make", "a.jpg", "plain.txt", "a.jpg"}), 3, "",
              "-T cannot be used with -r and -t\nplain.txt: No camera-specific information in the file\n");
    EXPECT_TRUE(exists("a.jpg"));
    expectrun(shotmeta({"-t", "-T", "DateTime", "-n", "a.jpg", "a.jpg"}), 2, "", "-T cannot be used with -r and -t\n");
    expectrun(shotmeta({"-T", "Make", "-r", "plain.txt"}), 1, "",
              "-T cannot be used with -r and -t\nplain.txt: No camera-specific information in the file\n");
}

TEST_F(CliActions, App12TimeDate)
{
    // 924000000 seconds: 1999-04-13 10:40:00 on the camera's clock.
    put("o.jpg", app12file("TimeDate=924000000\r\nShutter=1/60\r\n"));
    for (const char *tz : {"TZ=GMT0", "TZ=EST5"}) {
        SCOPED_TRACE(tz);
        expectrun(shotmeta({"-T", "DateTime", "o.jpg"}, {tz}), 0, "\"1999:04:13 10:40:00\"\n", "");
    }
    putold("o.jpg", app12file("TimeDate=924000000\r\nShutter=1/60\r\n"));
    expectrun(shotmeta({"-r", "-t", "o.jpg"}, {}), 0,
              "rename o.jpg -> 0413_001.jpg\nset modtime 0413_001.jpg: Tue Apr 13 10:40:00 1999\n", "");
    expectstamp("0413_001.jpg", systemmoment(924000000));
    // A plus sign is no more than the number after it, as strtoul reads it.
    putold("p.jpg", app12file("TimeDate=+924000000\r\n"));
    expectrun(shotmeta({"-r", "-t", "p.jpg"}, {}), 0,
              "rename p.jpg -> 0413_002.jpg\nset modtime 0413_002.jpg: Tue Apr 13 10:40:00 1999\n", "");
    expectrun(shotmeta({"-T", "DateTime", "0413_002.jpg"}), 0, "\"1999:04:13 10:40:00\"\n", "");

    put("late.jpg", app12file("TimeDate=4294967295\r\n"));
    expectrun(shotmeta({"-T", "DateTime", "late.jpg"}), 0, "\"2106:02:07 06:28:15\"\n", "");
    put("none.jpg", app12file("Shutter=1/60\r\n"));
    expectrun(shotmeta({"-T", "DateTime", "none.jpg"}), 1, "", "none.jpg: TimeDate key not found\n");
    // The value is the last thing in the file: it is read up to the end only.
    put("end.jpg", soi() + bytes{0xFF, 0xEC, 0x01, 0x00} + str("ID") + bytes{0} + str("TimeDate=924000000"));
    expectrun(shotmeta({"-T", "DateTime", "end.jpg"}), 0, "\"1999:04:13 10:40:00\"\n", "");
    put("end2.jpg", soi() + bytes{0xFF, 0xEC, 0x01, 0x00} + str("ID") + bytes{0} + str("TimeDate=92400"));
    expectrun(shotmeta({"-T", "DateTime", "end2.jpg"}), 0, "\"1970:01:02 01:40:00\"\n", "");
}

TEST_F(CliActions, ShotsAfter2038KeepTheirDate)
{
    putold("a.jpg", exiffile("2040:01:02 03:04:05"));
    expectrun(shotmeta({"-r", "-t", "-f", "3", "a.jpg"}, {}), 0,
              "rename a.jpg -> 2040_01_02-03_04_05.jpg\nset modtime 2040_01_02-03_04_05.jpg: Mon Jan 02 03:04:05 2040\n",
              "");
    expectstamp("2040_01_02-03_04_05.jpg", systemmoment(2209086245)); // Python's calendar.timegm
}

// A camera time names a moment only where it is a count that fits a
// non-negative 64-bit time_t, or a reading, and its year lies in 1900 to
// 9999; any other leaves the file as it was and counts once.
TEST_F(CliActions, TimesThatNameNoMoment)
{
    const std::string app12missing = "a.jpg: TimeDate key not found\na.jpg: cannot rename/setutime\n";
    const std::string nomoment = "a.jpg: cannot rename/setutime\n";
    struct {
        const char *what;
        bytes file;
        std::vector<std::string> env;
        std::string err;
    } cases[] = {
        // An item that is there but names no moment is no missing key.
        {"TimeDate the largest unsigned 64-bit number", app12file("TimeDate=18446744073709551615\r\n"), {}, nomoment},
        {"TimeDate with more digits than fit", app12file("TimeDate=99999999999999999999\r\n"), {}, nomoment},
        {"TimeDate -1", app12file("TimeDate=-1\r\n"), {}, nomoment},
        {"TimeDate one past the largest time_t", app12file("TimeDate=9223372036854775808\r\n"), {}, nomoment},
        {"TimeDate the largest time_t", app12file("TimeDate=9223372036854775807\r\n"), {}, nomoment},
        {"TimeDate in the year 10000", app12file("TimeDate=253402300800\r\n"), {}, nomoment},
        // 9999-12-31 23:59:59 UTC reads 10000-01-01 00:59:59 an hour east.
        {"TimeDate in 10000 in the zone in use", app12file("TimeDate=253402300799\r\n"), {"TZ=CET-1"}, nomoment},
        {"TimeDate that is no number", app12file("TimeDate=soon\r\n"), {}, app12missing},
        {"TimeDate a lone sign", app12file("TimeDate=+\r\n"), {}, app12missing},
        {"EXIF year the least int", exiffile("-2147483648:01:01 00:00:00"), {}, nomoment},
        {"EXIF month the least int", exiffile("2021:-2147483648:01 00:00:00"), {}, nomoment},
        {"EXIF every field the largest int", exiffile("2147483647:2147483647:2147483647 2147483647:2147483647:2147483647"), {}, nomoment},
        {"EXIF second beyond an int", exiffile("2021:01:01 00:00:99999999999"), {}, nomoment},
        {"EXIF before 1900", exiffile("1899:12:31 23:59:59"), {}, nomoment},
        {"EXIF 1850", exiffile("1850:06:01 00:00:00"), {}, nomoment},
        {"EXIF after 9999 once its fields carry over", exiffile("9999:12:31 23:59:60"), {}, nomoment},
        {"EXIF year 0", exiffile("0000:00:00 00:00:00"), {}, nomoment},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tempdir fresh;
        writefile(fresh.file("a.jpg"), c.file);
        ASSERT_TRUE(settimes(fresh.file("a.jpg"), keptatime, oldmtime));
        expectrun(run(SHOTMETA_BIN, {"-r", "-t", "a.jpg"}, c.env, fresh.path()), 1, "", c.err);
        EXPECT_EQ(readfile(fresh.file("a.jpg")), c.file);
        EXPECT_EQ(timesof(fresh.file("a.jpg")).mtime.tv_sec, oldmtime.tv_sec) << "not stamped";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fresh.path()), {}), 1) << "nothing renamed";
    }
}

TEST_F(CliActions, TimesAtTheEndsOfTheRange)
{
    // Fields that carry back into the range name the moment they come to.
    struct {
        const char *datetime;
        const char *newname;
    } cases[] = {
        {"1899:13:01 00:00:00", "1900_01_01-00_00_00.jpg"},
        {"10000:00:00 00:00:00", "9999_12_31-00_00_00.jpg"}, // month 0 kept as January, day 0 the day before
        {"9999:12:31 23:59:59", "9999_12_31-23_59_59.jpg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.datetime);
        put("a.jpg", exiffile(c.datetime));
        expectrun(shotmeta({"-r", "-f", "3", "a.jpg"}, {}), 0, std::string("rename a.jpg -> ") + c.newname + "\n", "");
        EXPECT_TRUE(exists(c.newname));
    }
    put("o.jpg", app12file("TimeDate=253402300799\r\n"));
    if (onwindows) // whose C library converts no moment after 3000 to local time
        expectrun(shotmeta({"-r", "-f", "3", "o.jpg"}, {"TZ=EST5"}), 1, "", "o.jpg: cannot rename/setutime\n");
    else
        expectrun(shotmeta({"-r", "-f", "3", "o.jpg"}, {"TZ=EST5"}), 0, "rename o.jpg -> 9999_12_31-18_59_59.jpg\n", "");
    // -T DateTime shows the clock's own reading: the same rule, without a zone.
    put("end.jpg", app12file("TimeDate=253402300799\r\n"));
    expectrun(shotmeta({"-T", "DateTime", "end.jpg"}, {"TZ=CET-1"}), 0, "\"9999:12:31 23:59:59\"\n", "");
    for (const char *value : {"253402300800", "-1", "18446744073709551615", "9223372036854775808"}) {
        SCOPED_TRACE(value);
        put("bad.jpg", app12file(std::string("TimeDate=") + value + "\r\n"));
        expectrun(shotmeta({"-T", "DateTime", "bad.jpg"}), 1, "", "bad.jpg: TimeDate key not found\n");
    }
}

TEST_F(CliActions, NumberNamesBefore1970KeepTheirDigits)
{
    // The low 32 bits of the count, unsigned: 1960-01-01 00:00:00 UTC is
    // -315619200 seconds, 2^32 - 315619200 = 3979348096 = 0xed300880.
    struct {
        const char *datetime;
        const char *fmt;
        const char *newname;
    } cases[] = {
        {"1960:01:01 00:00:00", "d", "3979348096.jpg"},
        {"1960:01:01 00:00:00", "x", "ed300880.jpg"},
        {"1969:12:31 23:59:59", "x", "ffffffff.jpg"},
        {"1970:01:01 00:00:00", "d", "0000000000.jpg"},
        {"2106:02:07 06:28:15", "x", "ffffffff.jpg"},
        {"2200:01:01 00:00:00", "d", "7258118400.jpg"}, // past 2106 the full count
        {"2200:01:01 00:00:00", "x", "1b09e1900.jpg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.datetime) + " -f " + c.fmt);
        tempdir fresh;
        writefile(fresh.file("a.jpg"), exiffile(c.datetime));
        expectrun(run(SHOTMETA_BIN, {"-r", "-f", c.fmt, "a.jpg"}, {}, fresh.path()), 0,
                  std::string("rename a.jpg -> ") + c.newname + "\n", "");
    }
}

TEST_F(CliActions, StampBeyondWhatTheFileSystemKeeps)
{
    // Whether this file system keeps the last second of 9999 (ext4 stops in
    // 2446, tmpfs and btrfs keep it), asked of it directly.
    constexpr time_t last = 253402300799; // 9999-12-31 23:59:59 UTC, Python's calendar.timegm
    put("probe", {});
    bool kept = settimes(dir.file("probe"), keptatime, {last, 0}) && timesof(dir.file("probe")).mtime.tv_sec == last;
    putold("a.jpg", exiffile("9999:12:31 23:59:59"));
    // -z: the clock's reading, which the Windows C library cannot give in local time.
    result r = shotmeta({"-z", "-t", "a.jpg"});
    EXPECT_EQ(r.out, "set modtime a.jpg: Fri Dec 31 23:59:59 9999\n");
    if (kept) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        expectstamp("a.jpg", last);
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "a.jpg: setfiletime: " + errortext(EOVERFLOW) + "\n");
        expectstamp("a.jpg", oldmtime.tv_sec);
    }
}

TEST_F(CliActions, NamesBeyondAscii)
{
    // A folder and a picture named with accents and CJK characters: the
    // picture is read, renamed to a name in the same scripts, and stamped.
    const std::string folder = dir.file("Fotos café 日本");
    ASSERT_TRUE(std::filesystem::create_directory(std::u8string(folder.begin(), folder.end())));
    const std::string picture = "été 写真.jpg";
    writefile(folder + "/" + picture, exiffile("1999:04:11 12:34:56"));
    expectrun(run(SHOTMETA_BIN, {"-T", "DateTime", picture}, {"TZ=GMT0"}, folder), 0, "\"1999:04:11 12:34:56\"\n", "");
    ASSERT_TRUE(settimes(folder + "/" + picture, keptatime, oldmtime));

    const std::string renamed = "1999-été-写真-01.jpg";
    expectrun(run(SHOTMETA_BIN, {"-r", "-t", "-f", "%Y-été-写真-%%02d.jpg", picture}, {"TZ=GMT0"}, folder), 0,
              "rename " + picture + " -> " + renamed + "\nset modtime " + renamed + ": Sun Apr 11 12:34:56 1999 "
                  + gmt + "\n",
              "");
    filetimes t = timesof(folder + "/" + renamed);
    EXPECT_EQ(t.mtime.tv_sec, shot);
    EXPECT_EQ(t.atime.tv_nsec, keptatime.tv_nsec);
    EXPECT_EQ(readfile(folder + "/" + renamed), exiffile("1999:04:11 12:34:56"));
    const std::string old = folder + "/" + picture;
    EXPECT_FALSE(std::filesystem::exists(std::u8string(old.begin(), old.end())));
}

// --- camera text on a terminal

// A Make that sets the window title, rings, clears the screen, goes back
// to the line's start and sends an 8-bit CSI; a line feed that would forge
// a dump line; text in UTF-8 that must stay; a lone C1 byte, C1 and DEL
// encoded in UTF-8, a tab and a backslash.
const std::string evilmake = "Evil\x1b]0;pwned\a\x1b[2J\rX\x9b" "6n";
const std::string forged = "v1\nMake=forged";
const std::string mixed = "Caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \x85|\xc2\x9b|\x7f|\t|a\\b|\xc0\xaf|\xe9t\xe9";

bytes hostilefile()
{
    return jpeg({app1exif(tiff(order::intel, {{{ascii(0x010E, forged), ascii(tag::make, evilmake),
                                                 ascii(tag::model, mixed)}}}))});
}

class CliTerminal : public CliActions {
protected:
    void SetUp() override
    {
        if (onwindows)
            GTEST_SKIP() << "no pseudo-terminal on Windows";
    }
    result onterminal(const std::vector<std::string> &args, const std::vector<std::string> &env = {"TZ=GMT0"})
    {
        return runonterminal(SHOTMETA_BIN, args, env, dir.path());
    }
};

TEST_F(CliTerminal, ControlCharactersOfTheDumpAreShownEscaped)
{
    put("e.jpg", hostilefile());
    // ImageDescription (0x010E), Make, Model in IFD0, in tag order.
    expectrun(onterminal({"e.jpg"}), 0,
              "ImageDescription=\"v1\\012Make=forged\"\n"
              "Make=\"Evil\\033]0;pwned\\007\\033[2J\\015X\\2336n\"\n"
              "Model=\"Caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \\205|\\302\\233|\\177|\\011|a\\\\b|\xc0\xaf|\xe9t\xe9\"\n",
              "");
    // Into a file every byte goes out as the camera wrote it.
    expectrun(shotmeta({"e.jpg"}), 0,
              "ImageDescription=\"" + forged + "\"\nMake=\"" + evilmake + "\"\nModel=\"" + mixed + "\"\n", "");
}

TEST_F(CliTerminal, App12BlockKeepsItsLineEnds)
{
    const std::string text = "Title=\x1b[31mred\r\nNote=a\rb\\\x9b\r\nTimeDate=924000000\r\n";
    put("o.jpg", app12file(text));
    put("i.jpg", jpeg({app12("ID\x1b[5m", "A=1\n")}));
    expectrun(onterminal({"o.jpg"}), 0,
              "OLYMPUS OPTICAL CO.,LTD.\n[picture info]\r\nTitle=\\033[31mred\r\nNote=a\\015b\\\\\\233\r\n"
              "TimeDate=924000000\r\n\n",
              "");
    expectrun(onterminal({"i.jpg"}), 0, "ID\\033[5m\nA=1\n\n", "");
    expectrun(shotmeta({"o.jpg"}), 0, "OLYMPUS OPTICAL CO.,LTD.\n[picture info]\r\n" + text + "\n", "");
}

TEST_F(CliTerminal, ItemsAndFileNames)
{
    put("e.jpg", hostilefile());
    put("o.jpg", app12file("Title=\x1b[31mred\x07\r\n"));
    struct {
        const char *tagname;
        const char *file;
        std::string onterminal;
        std::string intofile;
    } cases[] = {
        {"Make", "e.jpg", "\"Evil\\033]0;pwned\\007\\033[2J\n", "\"Evil\x1b]0;pwned\a\x1b[2J\n"}, // cut at the \r
        {"Model", "e.jpg", "\"Caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \\205|\\302\\233|\\177|\\011|a\\\\b|\xc0\xaf|\xe9t\xe9\"\n",
         "\"" + mixed + "\"\n"},
        {"Title", "o.jpg", "\\033[31mred\\007\n", "\x1b[31mred\x07\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tagname);
        expectrun(onterminal({"-T", c.tagname, c.file}), 0, c.onterminal, "");
        expectrun(shotmeta({"-T", c.tagname, c.file}), 0, c.intofile, "");
    }

    // A name with an escape sequence and a line feed in the rename and set
    // modtime lines; the backslash of a name is kept.
    const std::string name = "a\x1b[2J\nb\\c.jpg";
    putold(name, exiffile("1999:04:11 12:34:56"));
    expectrun(onterminal({"-r", "-t", "-f", "%Y\x1b[1m\\_%%1d", name}), 0,
              "rename a\\033[2J\\012b\\c.jpg -> 1999\\033[1m\\_1.jpg\n"
              "set modtime 1999\\033[1m\\_1.jpg: Sun Apr 11 12:34:56 1999 " + gmt + "\n",
              "");
    EXPECT_TRUE(exists("1999\x1b[1m\\_1.jpg"));
    putold(name, exiffile("1999:04:11 12:34:56"));
    expectrun(shotmeta({"-r", "-f", "%Y\x1b[1m\\_%%1d", name}), 0, "rename " + name + " -> 1999\x1b[1m\\_2.jpg\n", "");

    // Where standard error is the terminal, the name of a message is shown
    // as in those lines; into a file, as it stands.
    put(name, exiffile("1999:04:11 12:34:56"));
    const std::string command = "exec " SHOTMETA_BIN " -T Lens '" + name + "' 2>&1";
    expectrun(runonterminal("/bin/sh", {"-c", command}, {"TZ=GMT0"}, dir.path()), 1,
              "a\\033[2J\\012b\\c.jpg: Key not found\n", "");
    expectrun(shotmeta({"-T", "Lens", name}), 1, "", name + ": Key not found\n");
}

// --- files that are cold in the page cache

// A run that finds its files out of the page cache starts helper threads
// that warm the files ahead of it.  What it prints and leaves behind is
// what a warm run gives, and -t still keeps each access time: the program
// takes it after the helpers have been at the file, so a helper that read
// the file (moving its access time, the old one being years old) would
// show here.  A FIFO and a directory among the names must not stop them.
// A few cold files in a row, as a warm cache on a busy machine has now and
// then, start nothing.
class CliCold : public CliActions {
protected:
    static constexpr int count = 150;
    static constexpr int fifoat = 40;
    static constexpr int dirat = 90;
    static constexpr time_t first = 981172800; // 2001-02-03 04:00:00 UTC, a Saturday
    std::vector<std::string> names;
    std::vector<std::string> pictures;
    bool fifo = false;
    std::string log = dir.file("threads.log");

    void SetUp() override
    {
        for (int i = 0; i < count; i++) {
            char name[16];
            std::snprintf(name, sizeof name, "p%03d.jpg", i);
            names.push_back(name);
            if (i == fifoat) {
                fifo = makefifo(dir.file(name));
            } else if (i == dirat) {
                ASSERT_TRUE(std::filesystem::create_directory(dir.file(name)));
            } else {
                putold(name, exiffile(reading(i, "%Y:%m:%d %H:%M:%S").c_str()));
                pictures.push_back(name);
            }
        }
    }
    static std::string reading(int i, const char *format)
    {
        time_t t = first + i;
        char text[40];
        std::strftime(text, sizeof text, format, std::gmtime(&t));
        return text;
    }
    enum job { item, stamp, rename };
    // The expected output, and standard error, of a run over every name.
    std::pair<std::string, std::string> expected(job j)
    {
        std::string out;
        std::string err;
        for (int i = 0; i < count; i++) {
            if (i == fifoat)
                err += names[i] + ": read: " + errortext(ENODATA) + "\n";
            else if (i == dirat)
                err += names[i] + ": is a directory (-R reads the files below it)\n";
            else if (j == stamp)
                out += "set modtime " + names[i] + ": " + reading(i, "%a %b %d %H:%M:%S %Y ") + gmt + "\n";
            else if (j == rename)
                out += "rename " + names[i] + " -> " + reading(i, "%Y_%m_%d-%H_%M_%S.jpg") + "\n";
            else
                out += "\"" + reading(i, "%Y:%m:%d %H:%M:%S") + "\"\n";
        }
        return {out, err};
    }
    bool dropall()
    {
        for (const std::string &name : pictures)
            if (!dropcached(dir.file(name)))
                return false;
        return true;
    }
    // The threads of a run over files in the cache.  A system may take a
    // page back from the cache at any moment (some virtual machines do), so
    // a run that started helpers is tried again; one that always does fails.
    // Before each try, `before` sets the cache up again.
    int runwarm(const std::vector<std::string> &opts, job j, const std::function<bool()> &before = [] { return true; })
    {
        int threads = 0;
        for (int attempt = 0; attempt < 3; attempt++) {
            if (!before())
                return -1;
            if ((threads = runall(opts, j)) == 0)
                break;
        }
        return threads;
    }
    // The threads of a run over cold files.  On a loaded machine the first
    // heads can come back before a helper would have helped, so a run that
    // started none is tried again, with `before` setting the files and the
    // cache up again; one that never does fails.
    int runcold(const std::vector<std::string> &opts, job j, const std::function<bool()> &before)
    {
        int threads = 0;
        for (int attempt = 0; attempt < 3 && threads == 0; attempt++) {
            if (!before())
                return -1;
            threads = runall(opts, j);
        }
        return threads;
    }
    // Runs the program over all names; the threads that it started.
    int runall(const std::vector<std::string> &opts, job j)
    {
        std::filesystem::remove(log);
        std::vector<std::string> args = opts;
        args.insert(args.end(), names.begin(), names.end());
        result r = shotmeta(args, {"TZ=GMT0", std::string("LD_PRELOAD=") + SHOTMETA_THREADLOG, "THREADLOG=" + log,
                                   "ASAN_OPTIONS=verify_asan_link_order=0"});
        auto [out, err] = expected(j);
        expectrun(r, 2, out, err);
        return std::filesystem::exists(log) ? static_cast<int>(readfile(log).size() / str("thread\n").size()) : 0;
    }
};

TEST_F(CliCold, ColdRunGivesWhatAWarmRunGives)
{
    if (onwindows)
        GTEST_SKIP() << "Windows reads cold files without helpers, and has no FIFOs";
    ASSERT_TRUE(fifo);
    EXPECT_EQ(runwarm({"-T", "DateTime"}, item), 0) << "files in the cache: no thread";
    if (!dropcached(dir.file(pictures[70])))
        GTEST_SKIP() << "the page cache of files in " << dir.path()
                     << " cannot be dropped (a file system in memory?): no cold run tested";
    EXPECT_EQ(runwarm({"-T", "DateTime"}, item, [&] { return dropcached(dir.file(pictures[70])); }), 0)
        << "one cold file alone starts no thread";
    auto dropthree = [&] {
        return dropcached(dir.file(pictures[70])) && dropcached(dir.file(pictures[71]))
               && dropcached(dir.file(pictures[72]));
    };
    EXPECT_EQ(runwarm({"-T", "DateTime"}, item, dropthree), 0) << "three cold files in a row start no thread";
    EXPECT_GT(runcold({"-T", "DateTime"}, item, [&] { return dropall(); }), 0) << "cold files: the helpers start";

    auto unstamped = [&] {
        for (const std::string &name : pictures)
            if (!settimes(dir.file(name), keptatime, oldmtime))
                return false;
        return dropall();
    };
    EXPECT_GT(runcold({"-t"}, stamp, unstamped), 0);
    for (int i = 0; i < count; i++) {
        if (i != fifoat && i != dirat) {
            SCOPED_TRACE(names[i]);
            expectstamp(names[i], first + i);
            EXPECT_EQ(readfile(dir.file(names[i])), exiffile(reading(i, "%Y:%m:%d %H:%M:%S").c_str()));
        }
    }

    // Renames while the helpers look up the names ahead; a try without
    // helpers is undone before the next.
    auto unrenamed = [&] {
        for (int i = 0; i < count; i++) {
            std::string renamed = dir.file(reading(i, "%Y_%m_%d-%H_%M_%S.jpg"));
            if (i != fifoat && i != dirat && std::filesystem::exists(renamed))
                std::filesystem::rename(renamed, dir.file(names[i]));
        }
        return dropall();
    };
    EXPECT_GT(runcold({"-r", "-f", "3"}, rename, unrenamed), 0);
    for (int i = 0; i < count; i++) {
        if (i != fifoat && i != dirat) {
            SCOPED_TRACE(names[i]);
            EXPECT_FALSE(exists(names[i]));
            EXPECT_EQ(readfile(dir.file(reading(i, "%Y_%m_%d-%H_%M_%S.jpg"))),
                      exiffile(reading(i, "%Y:%m:%d %H:%M:%S").c_str()));
        }
    }
}

TEST(Sample, ShippedFileIsWhatTheBuilderMakes)
{
    EXPECT_EQ(readfile(SHOTMETA_SOURCE_DIR "/examples/sample.jpg"), samplefile())
        << "run makesample examples/sample.jpg after changing the builder";
}

} // namespace
