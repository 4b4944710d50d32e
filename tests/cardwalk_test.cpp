// The walk of a card (-R) and the summary of the run: a card laid out as
// cameras and phones write it, on tmpfs and on a FAT32 image through FUSE,
// is imported whole, and the summary names exactly the files that stay on
// it; files of no kind read here are passed over and named; a file
// without a camera time is named after its modification time with
// --file-time; INT, TERM and HUP end an import without a temporary file
// left, and the next run finishes it.
#include "boxbuilder.hpp"
#include "cardwalk.hpp"
#include "chunkbuilder.hpp"
#include "jpegbuilder.hpp"
#include "platformdiff.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixture;
namespace fs = std::filesystem;

namespace {

// A picture whose model names it, so that each has bytes of its own,
// padded to `size` bytes as a camera's large files are.
bytes picture(const std::string &model, const std::string &datetime, size_t size = 0)
{
    std::vector<ifd> dirs{{{ascii(tag::make, "Shotmeta"), ascii(tag::model, model), ascii(tag::datetime, datetime),
                            subifd(tag::exifoffset, 1)}},
                          {{ascii(tag::datetimeoriginal, datetime)}}};
    bytes b = jpeg({app1exif(tiff(order::intel, dirs))});
    size_t start = b.size();
    if (size > start)
        b.resize(size);
    for (size_t i = start; i < b.size(); i++)
        b[i] = static_cast<unsigned char>(i * 131 + i / 4099);
    return b;
}

// A movie whose header says `unixtime` (0: a header time of zero, as a
// camera whose clock was never set writes it).
bytes movie(long long unixtime)
{
    uint64_t t = unixtime == 0 ? 0 : static_cast<uint64_t>(unixtime + 2082844800LL); // seconds since 1904
    return quicktime(mvhd(0, t, t));
}

// The archive's history, in its folder ascmhl, is no file of the card.
bool inhistory(const fs::path &path, const std::string &root)
{
    return fs::relative(path, root).generic_string().rfind("ascmhl/", 0) == 0;
}

std::map<std::string, std::string> filesunder(const std::string &root)
{
    std::map<std::string, std::string> all;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !inhistory(e.path(), root)) {
            bytes b = readfile(e.path().string());
            all[fs::relative(e.path(), root).generic_string()] = std::string(b.begin(), b.end());
        }
    return all;
}

// The first bytes and the size of every file under `root`: the pictures of
// the signal rounds are large, and their heads tell them apart.
std::multiset<std::string> headsunder(const std::string &root)
{
    std::multiset<std::string> heads;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !inhistory(e.path(), root)) {
            std::ifstream in(e.path(), std::ios::binary);
            std::string head(400, '\0');
            in.read(head.data(), static_cast<std::streamsize>(head.size()));
            heads.insert(head + std::to_string(e.file_size()));
        }
    return heads;
}

std::vector<std::string> tempsunder(const std::string &root)
{
    std::vector<std::string> temps;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().rfind(".shotmeta-", 0) == 0)
            temps.push_back(e.path().string());
    return temps;
}

TEST(Walk, DepthFirstInByteOrderWithoutLinksHiddenNamesOrTheArchive)
{
    if (onwindows)
        GTEST_SKIP() << "symbolic links need rights on Windows";
    tempdir d;
    for (const char *dir : {"card/A", "card/a", "card/.Trashes", "card/arch/2026"})
        fs::create_directories(d.file(dir));
    for (const char *file : {"card/A/x", "card/a/y", "card/Z", "card/b.jpg", "card/.hidden", "card/.Trashes/t.jpg",
                             "card/arch/2026/old.jpg", "lone.jpg"})
        writefile(d.file(file), str("x"));
    fs::create_directory_symlink("A", d.file("card/link"));
    fs::create_symlink("b.jpg", d.file("card/flink"));
    std::string card = d.file("card");
    std::string arch = d.file("card/arch");
    std::string lone = d.file("lone.jpg");
    std::string slashed = card + "/";
    char *args[] = {card.data(), lone.data(), slashed.data()};

    runfiles walked = walkarguments(args, 3, true, arch.c_str());
    std::vector<std::string> want;
    for (const char *name : {"A/x", "Z", "a/y", "b.jpg", "flink", "link"})
        want.push_back(card + "/" + name);
    want.push_back(lone);
    for (const char *name : {"A/x", "Z", "a/y", "b.jpg", "flink", "link"})
        want.push_back(slashed + name);
    EXPECT_EQ(walked.names, want);
    std::vector<bool> walkedflags(want.size(), true);
    walkedflags[6] = false;
    EXPECT_EQ(walked.walked, walkedflags);
    EXPECT_TRUE(walked.unreadable.empty());

    // Without -R the arguments are the run's names themselves, none walked.
    runfiles plain = walkarguments(args, 3, false, arch.c_str());
    EXPECT_EQ(plain.args, args);
    EXPECT_EQ(plain.count, 3);
    EXPECT_FALSE(plain.waswalked(0) || plain.waswalked(1) || plain.waswalked(2));
    EXPECT_EQ(std::vector<std::string>(walked.args, walked.args + walked.count), want) << "the walk's names, in order";
}

// Plain renames with -R: the summary speaks of names, not of an archive;
// the walk's text files are passed over and named, at most 20 of them and
// then how many more, and a text file named on the command line fails as
// before.  A directory named without -R says how to walk it.
TEST(Summary, PlainRenamesNameWhatKeepsItsName)
{
    tempdir d;
    fs::create_directory(d.file("cam"));
    writefile(d.file("cam/IMG_0001.JPG"), picture("one", "2026:05:17 09:41:27"));
    for (int i = 0; i < 23; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "cam/NOTE%02d.TXT", i);
        writefile(d.file(name), str("a note"));
    }
    writefile(d.file("named.txt"), str("a note"));
    result r = run(SHOTMETA_BIN, {"-r", "-R", "-f", "3", "cam", "named.txt"}, {"TZ=GMT0"}, d.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "rename cam/IMG_0001.JPG -> 2026_05_17-09_41_27.jpg\n");
    EXPECT_EQ(r.err, "named.txt: No camera-specific information in the file\n");
    std::string want = "shotmeta: 1 renamed, 1 failed, 23 not read; 24 files keep their old names:\n";
    for (int i = 0; i < 20; i++) {
        char line[40];
        std::snprintf(line, sizeof line, "  cam/NOTE%02d.TXT\n", i);
        want += line;
    }
    EXPECT_EQ(r.summary, want + "  and 4 more\n");

    result again = run(SHOTMETA_BIN, {"-r", "-f", "3", "2026_05_17-09_41_27.jpg"}, {"TZ=GMT0"}, d.path());
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.summary, "shotmeta: 0 renamed, 1 same, 0 failed; every picture and movie has its new name\n");

    result dir = run(SHOTMETA_BIN, {"-r", "cam"}, {"TZ=GMT0"}, d.path());
    EXPECT_EQ(dir.status, 1);
    if (!onwindows) {
        EXPECT_EQ(dir.err, "cam: is a directory (-R reads the files below it)\n");
    }
    EXPECT_EQ(dir.summary, "shotmeta: 0 renamed, 1 failed; 1 file keeps its old name:\n  cam\n");
}

// The card as cameras and phones write it, with the moments of its
// pictures and movies; the PNG and the movie of time zero have none.
struct cardfile {
    const char *name;
    bytes data;
    const char *archived; // below the archive, by the README's pattern; null for none
};

std::vector<cardfile> cardfiles()
{
    return {
        {"DCIM/100CANON/IMG_0001.JPG", picture("one", "2026:05:17 09:41:27", 40000), "2026/05/17/094127.jpg"},
        {"DCIM/100CANON/IMG_0002.JPG", picture("two", "2026:05:17 09:41:30"), "2026/05/17/094130.jpg"},
        {"DCIM/100CANON/SCREEN.PNG", png({pngihdr(), pngiend()}), nullptr},
        {"DCIM/101CANON/IMG_0001.JPG", picture("three", "2026:05:18 07:00:00"), "2026/05/18/070000.jpg"},
        {"MISC/M0100.CTG", str("CTG index of the camera\x01\x02"), nullptr},
        {"PRIVATE/M4ROOT/CLIP/C0001.MP4", movie(1779184800), "2026/05/19/100000.mp4"},
        {"PRIVATE/M4ROOT/CLIP/C0002.MP4", movie(0), nullptr},
        {".Trashes/501/IMG_0009.JPG", picture("deleted", "2026:01:01 00:00:00"), nullptr},
    };
}

// The modification time of the files without a camera time: 2026-05-20
// 12:00:00 UTC (an even second, which FAT keeps).
constexpr time_t writtenat = 1779278400;

// A card is a directory on tmpfs, or a FAT32 image mounted through FUSE;
// the archive lies on the temporary directory's disk.
class CardWalk : public testing::TestWithParam<const char *> {
protected:
    tempdir work;
    std::string card;
    std::string archive = work.file("archive");
    std::string device;
    bool mounted = false;

    result sh(const std::string &command)
    {
        return run("/bin/sh", {"-c", command}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, work.path());
    }

    void SetUp() override
    {
        if (onwindows)
            GTEST_SKIP() << "no second file system or FUSE on Windows";
        fs::create_directory(archive);
        if (std::string(GetParam()) == "tmpfs") {
            struct stat here {};
            struct stat shm {};
            if (stat(work.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || shm.st_dev == here.st_dev)
                GTEST_SKIP() << "/dev/shm is missing or on the temporary directory's file system";
            card = "/dev/shm/shotmeta-walk-" + std::to_string(getpid());
            fs::remove_all(card);
            fs::create_directory(card);
            return;
        }
        if (!runasroot() || !fs::exists("/dev/fuse"))
            GTEST_SKIP() << "needs root and /dev/fuse to mount a FAT32 image";
        for (const char *tool : {"mkfs.vfat", "fusefat", "losetup"})
            if (sh(std::string("command -v ") + tool).status != 0)
                GTEST_SKIP() << tool << " not found (apt-get install fusefat dosfstools)";
        result made = sh("truncate -s 64M card.img && mkfs.vfat -F 32 card.img");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        result loop = sh("losetup -f --show card.img");
        if (loop.status != 0)
            GTEST_SKIP() << "no loop device: " << loop.err;
        device = loop.out.substr(0, loop.out.find('\n'));
        card = work.file("card");
        fs::create_directory(card);
        result m = sh("fusefat -o rw+ " + device + " " + card);
        ASSERT_EQ(m.status, 0) << m.out << m.err;
        mounted = true;
    }

    void TearDown() override
    {
        if (mounted)
            sh("for i in 1 2 3 4 5 6 7 8 9 10; do fusermount -u " + card + " 2> /dev/null && exit 0; sleep 0.5; done; "
               "umount -l " + card);
        if (!device.empty())
            sh("for i in 1 2 3 4 5 6 7 8 9 10; do losetup -d " + device + " 2> /dev/null && exit 0; sleep 0.5; done");
        else if (!card.empty())
            fs::remove_all(card);
    }

    void lay()
    {
        for (const cardfile &f : cardfiles()) {
            fs::create_directories(fs::path(card + "/" + f.name).parent_path());
            writefile(card + "/" + f.name, f.data);
            if (f.archived == nullptr) {
                ASSERT_TRUE(settimes(card + "/" + f.name, {writtenat, 0}, {writtenat, 0}));
            }
        }
    }

    result import(const std::vector<std::string> &more)
    {
        std::vector<std::string> args{"-r", "-p", "-R", "-C", archive, "-f", "%Y/%m/%d/%H%M%S.%%E"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(card);
        return run(SHOTMETA_BIN, args, {"TZ=GMT0"}, work.path());
    }
};

// Moved with -R: every picture and movie with a time is in the archive,
// the others are named in the summary and stay on the card, with the
// index file named as not read and the deleted picture of .Trashes left
// alone; the dry run says all of it first, word for word.  The status
// counts the two files without a time.
TEST_P(CardWalk, EveryFileIsImportedOrNamed)
{
    lay();
    std::map<std::string, std::string> before = filesunder(card);
    result dry = import({"-n"});
    EXPECT_EQ(filesunder(card), before) << "the dry run changed the card";
    result r = import({});
    const std::string c = card + "/";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c + "DCIM/100CANON/SCREEN.PNG: No camera-specific information in the file\n" + c
                         + "PRIVATE/M4ROOT/CLIP/C0002.MP4: No camera-specific information in the file\n");
    EXPECT_EQ(r.summary, "shotmeta: 4 moved, 2 failed, 1 not read; 3 files are only where they were:\n  " + c
                             + "DCIM/100CANON/SCREEN.PNG\n  " + c + "MISC/M0100.CTG\n  " + c
                             + "PRIVATE/M4ROOT/CLIP/C0002.MP4\n");
    EXPECT_EQ(dry.status, r.status);
    EXPECT_EQ(dry.out, r.out);
    EXPECT_EQ(dry.err, r.err);
    EXPECT_EQ(dry.summary, r.summary);

    std::map<std::string, std::string> want;
    std::map<std::string, std::string> left;
    for (const cardfile &f : cardfiles())
        (f.archived != nullptr ? want[f.archived] : left[f.name]) = std::string(f.data.begin(), f.data.end());
    EXPECT_EQ(filesunder(archive), want);
    EXPECT_EQ(filesunder(card), left);
}

// With --file-time the PNG and the movie of time zero are named after
// their modification time, and said so; only the index file stays, and
// the verdict says that every file read is in the archive.
TEST_P(CardWalk, FileTimeNamesTheFilesWithoutACameraTime)
{
    lay();
    result dry = import({"-n", "--file-time"});
    result r = import({"--file-time"});
    const std::string c = card + "/";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c + "DCIM/100CANON/SCREEN.PNG: no camera time, named after the file's modification time\n" + c
                         + "PRIVATE/M4ROOT/CLIP/C0002.MP4: no camera time, named after the file's modification time\n");
    EXPECT_EQ(r.summary, "shotmeta: 6 moved, 0 failed, 1 not read; every file read is in the archive; 1 file was not "
                         "read:\n  " + c + "MISC/M0100.CTG\n");
    EXPECT_EQ(dry.out, r.out);
    EXPECT_EQ(dry.summary, r.summary);
    std::map<std::string, std::string> archived = filesunder(archive);
    EXPECT_EQ(archived.count("2026/05/20/120000.png"), 1u);
    EXPECT_EQ(archived.count("2026/05/20/120000.mp4"), 1u);
    EXPECT_EQ(archived.size(), 6u);
    std::map<std::string, std::string> left = filesunder(card);
    EXPECT_EQ(left.size(), 2u);
    EXPECT_EQ(left.count("MISC/M0100.CTG"), 1u);
    EXPECT_EQ(left.count(".Trashes/501/IMG_0009.JPG"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cards, CardWalk, testing::Values("tmpfs", "fat32"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// INT, TERM and HUP at random moments of a move of large files across file
// systems, once or twice in a row: the run ends with 128 + the signal's
// number, no temporary file stays, a single signal is told in the summary
// with the file the run was at, and the next run finishes the import with
// every picture in the archive exactly once.
// The name of a stop signal as the summary gives it ("INT"), and as a
// trace shows it; Windows has no SIGHUP to send, and no names of them.
#ifndef SIGHUP
#define SIGHUP 1
#endif
std::string signalname(int signal)
{
    return signal == SIGINT ? "INT" : signal == SIGTERM ? "TERM" : "HUP";
}

TEST_P(CardWalk, StopSignalsLeaveNoTemporaryFile)
{
    if (onwindows)
        GTEST_SKIP() << "no SIGINT, SIGTERM or SIGHUP to send on Windows";
    if (std::string(GetParam()) != "tmpfs")
        GTEST_SKIP() << "the rounds run from tmpfs; the FUSE card is imported above";
    std::map<std::string, bytes> files;
    for (int i = 0; i < 8; i++) {
        char name[40];
        std::snprintf(name, sizeof name, "DCIM/100CANON/IMG_%04d.JPG", i + 1);
        char when[40];
        std::snprintf(when, sizeof when, "2026:05:17 10:00:%02d", i);
        files[name] = picture(name, when, 6 << 20);
    }
    std::multiset<std::string> originals;
    for (const auto &[name, data] : files)
        originals.insert(std::string(data.begin(), data.begin() + 400) + std::to_string(data.size()));
    struct round {
        int signal;
        int times;
    } rounds[] = {{SIGINT, 1}, {SIGTERM, 1}, {SIGHUP, 1}, {SIGINT, 2}, {SIGTERM, 2}, {SIGHUP, 2}};
    std::mt19937 random(std::random_device{}());
    int stopped = 0;
    const std::vector<std::string> args{"-r", "-p", "-R", "-C", archive, "-f", "%Y/%m/%d/%H%M%S.%%E", card};
    for (const round &rd : rounds) {
        SCOPED_TRACE("SIG" + signalname(rd.signal) + (rd.times == 2 ? ", twice" : ""));
        fs::remove_all(archive);
        fs::create_directory(archive);
        fs::create_directories(card + "/DCIM/100CANON");
        for (const auto &[name, data] : files)
            writefile(card + "/" + name, data);
        // After the start, while the files are copied.
        long after = std::uniform_int_distribution<long>(20000, 150000)(random);
        result r = runsignalled(SHOTMETA_BIN, args, {"TZ=GMT0"}, work.path(), rd.signal, after, rd.times);
        EXPECT_EQ(tempsunder(archive), std::vector<std::string>{});
        if (r.status == 0)
            continue; // the run was done before the signal came
        stopped++;
        EXPECT_EQ(r.status, 128 + rd.signal);
        if (rd.times == 1) {
            EXPECT_EQ(r.summary.rfind("shotmeta: interrupted by SIG" + signalname(rd.signal) + " at " + card
                                          + "/DCIM/100CANON/IMG_",
                                      0),
                      0u)
                << r.summary;
            EXPECT_NE(r.summary.find(" failed; "), std::string::npos) << r.summary;
        }
        result again = run(SHOTMETA_BIN, args, {"TZ=GMT0"}, work.path());
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_NE(again.summary.find("; every picture and movie is in the archive\n"), std::string::npos)
            << again.summary;
        EXPECT_TRUE(headsunder(archive) == originals) << "a picture lost or doubled";
        EXPECT_TRUE(headsunder(card).empty());
    }
    EXPECT_GE(stopped, 4) << "too few runs were still copying when the signal came";
}

} // namespace
