// Memory cards: FAT16, FAT32 and exFAT file systems in loop images, mounted
// through FUSE as many systems mount cards.  None has hard links, and FUSE
// refuses the no-replace rename, so the runs take turns on the directory.
// A camera folder of copies of the corpus JPEGs, named as cameras name
// them: every picture with a time is renamed and stamped, none is lost,
// replaced or changed, a second run changes no name, and two runs at once
// lose nothing.
#include "camerafolder.hpp"
#include "corpusfiles.hpp"
#include "platformdiff.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <ostream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace fixture;
namespace fs = std::filesystem;

namespace {

const std::string corpus = corpusfile();
const std::vector<std::string> sbinpath{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

struct cardkind {
    const char *name;
    const char *package; // what to install for its tools
    const char *mkfs;    // made on the image file
    const char *mount;   // given the loop device and the mount point
};

// A card of 128 MB made by mkfs.vfat is FAT16, as every card up to 2 GB.
const cardkind kinds[] = {
    {"fat16", "fusefat dosfstools", "mkfs.vfat -F 16", "fusefat -o rw+"},
    {"fat32", "fusefat dosfstools", "mkfs.vfat -F 32", "fusefat -o rw+"},
    {"exfat", "exfat-fuse exfatprogs", "mkfs.exfat", "mount.exfat-fuse"},
};

void PrintTo(const cardkind &k, std::ostream *os)
{
    *os << k.name;
}

result shell(const std::string &command, const std::string &cwd)
{
    return run("/bin/sh", {"-c", command}, sbinpath, cwd);
}

std::string firstword(const char *command)
{
    std::string c = command;
    return c.substr(0, c.find(' '));
}

// A loop image with a fresh file system, mounted through FUSE; unmounted
// and its loop device detached when the test ends, whatever the test did.
class Card : public testing::TestWithParam<cardkind> {
protected:
    tempdir work;
    std::string device;
    std::string mountpoint = work.file("card");
    bool mounted = false;

    void SetUp() override
    {
        const cardkind &k = GetParam();
        if (onwindows)
            GTEST_SKIP() << "no loop devices or FUSE on Windows";
        SKIP_WITHOUT_CORPUS();
        if (!runasroot() || !fs::exists("/dev/fuse"))
            GTEST_SKIP() << "needs root and /dev/fuse to mount a " << k.name << " image";
        for (const std::string &tool : {firstword(k.mkfs), firstword(k.mount), std::string("losetup")}) {
            if (shell("command -v " + tool, work.path()).status != 0)
                GTEST_SKIP() << tool << " not found (apt-get install " << k.package << ")";
        }
        result made = shell(std::string("truncate -s 128M card.img && ") + k.mkfs + " card.img", work.path());
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        result loop = shell("losetup -f --show card.img", work.path());
        if (loop.status != 0)
            GTEST_SKIP() << "no loop device: " << loop.err;
        device = loop.out.substr(0, loop.out.find('\n'));
        ASSERT_TRUE(fs::create_directory(mountpoint));
        result m = shell(std::string(k.mount) + " " + device + " " + mountpoint, work.path());
        ASSERT_EQ(m.status, 0) << m.out << m.err;
        mounted = true;
        ASSERT_EQ(shell("mountpoint -q " + mountpoint, work.path()).status, 0) << "not mounted";
    }

    void TearDown() override
    {
        if (mounted) {
            // A daemon still busy with the last writes makes the first try fail.
            result u = shell("for i in 1 2 3 4 5 6 7 8 9 10; do fusermount -u " + mountpoint + " 2> /dev/null && exit 0; "
                             "umount " + mountpoint + " 2> /dev/null && exit 0; sleep 0.5; done; umount -l " + mountpoint,
                             work.path());
            EXPECT_EQ(u.status, 0) << "could not unmount " << mountpoint << ": " << u.err;
        }
        if (!device.empty()) {
            // The FUSE daemon holds the device until it has exited.
            result d = shell("for i in 1 2 3 4 5 6 7 8 9 10; do losetup -d " + device
                                 + " 2> /dev/null && exit 0; sleep 0.5; done; exit 1",
                             work.path());
            EXPECT_EQ(d.status, 0) << "could not detach " << device;
        }
    }

    // A camera folder of its own on the card (DCIM/NNNCANON), with `count`
    // copies of the corpus JPEGs, named IMG_0001.JPG on; returns the names.
    std::vector<std::string> camerafolder(const std::string &folder, size_t count = 120)
    {
        std::vector<std::string> files;
        for (const auto &e : fs::recursive_directory_iterator(corpus)) {
            std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".jpg" || ext == ".JPG" || ext == ".jpeg"))
                files.push_back(e.path().string());
        }
        std::sort(files.begin(), files.end());
        fs::create_directories(mountpoint + "/" + folder);
        std::vector<std::string> names;
        originals.clear();
        for (size_t i = 0; i < count && !files.empty(); i++) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04zu.JPG", i + 1);
            const std::string &from = files[i % files.size()];
            writefile(mountpoint + "/" + folder + "/" + name, readfile(from));
            originals[name] = from;
            names.push_back(name);
        }
        return names;
    }
    std::map<std::string, std::string> originals; // copy -> corpus file
};

std::map<std::string, int> picturesof(const std::map<std::string, std::string> &files)
{
    std::map<std::string, int> counted;
    for (const auto &[name, data] : files)
        counted[data]++;
    return counted;
}

// What every run leaves on the card: as many files as before, every
// picture as often as before, and no empty file.
testing::AssertionResult nothinglost(const std::map<std::string, std::string> &before,
                                     const std::map<std::string, std::string> &after)
{
    std::ostringstream faults;
    if (after.size() != before.size())
        faults << "\n  " << after.size() << " files, " << before.size() << " before: a file lost or one left behind";
    if (picturesof(after) != picturesof(before))
        faults << "\n  not every picture there as often as before";
    for (const auto &[name, data] : after)
        if (data.empty())
            faults << "\n  " << name << ": an empty file left behind";
    if (faults.tellp() == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << faults.str();
}

size_t lines(const std::string &text, const std::string &start)
{
    size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += line.rfind(start, 0) == 0 ? 1 : 0;
    return n;
}

// The clock readings that a picture's name and stamp may come from, as
// -T prints them: the moment of the shot and the time of the last change.
// Where the two differ the tool names the picture after one of them, the
// same one for its name and its stamp.
// The offset that a dump shows for the date item `i` (0 DateTimeOriginal,
// 1 DateTime): OffsetTimeOriginal or OffsetTime, by name or by number.
bool statedoffset(const std::string &dump, int i, long *east)
{
    static const std::regex offsets[2] = {
        std::regex("(TAG#36881|OffsetTimeOriginal)=\"([+-])([0-9]{2}):([0-9]{2})\""),
        std::regex("(TAG#36880|OffsetTime)=\"([+-])([0-9]{2}):([0-9]{2})\"")};
    std::smatch m;
    if (!std::regex_search(dump, m, offsets[i]))
        return false;
    *east = (m[2] == "-" ? -1 : 1) * (std::stol(m[3]) * 3600 + std::stol(m[4]) * 60);
    return true;
}

time_t momentof(const std::smatch &m);

// The readings of DateTimeOriginal and DateTime, each where the file
// states its offset turned into the UTC moment, which the names in GMT0
// show and the stamps keep.
std::vector<std::smatch> readingsof(const std::string &file, std::vector<std::string> *kept)
{
    static const std::regex datetime(
        "\"([0-9]{4}):([0-9]{2}):([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})\"\n");
    static std::deque<std::string> moments; // the texts that the matches point into
    std::string dir = fs::path(file).parent_path().string();
    std::string dump = run(SHOTMETA_BIN, {file}, {"TZ=GMT0"}, dir).out;
    std::vector<std::smatch> found;
    int i = 0;
    for (const char *item : {"DateTimeOriginal", "DateTime"}) {
        kept->push_back(run(SHOTMETA_BIN, {"-T", item, file}, {"TZ=GMT0"}, dir).out);
        std::smatch m;
        long east = 0;
        if (std::regex_match(kept->back(), m, datetime)) {
            if (statedoffset(dump, i, &east)) {
                time_t t = momentof(m) - east;
                struct tm utc = *std::gmtime(&t);
                char text[64];
                std::strftime(text, sizeof text, "\"%Y:%m:%d %H:%M:%S\"\n", &utc);
                moments.push_back(text);
                std::regex_match(moments.back(), m, datetime);
            }
            found.push_back(m);
        }
        i++;
    }
    return found;
}

time_t momentof(const std::smatch &m)
{
    return utcmoment(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                     std::stoi(m[6]));
}

// The messages that a run may print: for the pictures without a time, and
// for those that the other run of two renamed first.
bool expectedmessage(const std::string &line, bool tworuns)
{
    static const std::regex timeless("[^:]+: (DateTime key not found|TimeDate key not found|cannot rename/setutime"
                                     "|No camera-specific information in the file)");
    static const std::regex gone("IMG_[0-9]{4}\\.JPG: " + errortext(ENOENT));
    static const std::regex taken("[^:]+: rename: (" + errortext(EEXIST) + "|" + errortext(ENOENT) + ")");
    if (std::regex_match(line, timeless))
        return true;
    return tworuns && (std::regex_match(line, taken) || std::regex_match(line, gone));
}

// A run's standard error holds only those messages; the others are listed.
testing::AssertionResult onlyexpectedmessages(const std::string &err, bool tworuns)
{
    std::string others;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (!expectedmessage(line, tworuns))
            others += "\n  " + line;
    if (others.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "unexpected messages:" << others;
}

struct namecase {
    const char *what;
    std::vector<std::string> fmt;
    std::string name; // the new name of a reading's six numbers as $1 to $6
};

const namecase namecases[] = {
    {"default names", {}, "$2$3_[0-9]{3}\\.jpg"},
    {"-f 3", {"-f", "3"}, "$1_$2_$3-$4_$5_$6(\\.[0-9]{3})?\\.jpg"},
};

TEST_P(Card, CameraFolderIsRenamedAndStampedAndARunAgainChangesNothing)
{
    int n = 0;
    for (const namecase &c : namecases) {
        SCOPED_TRACE(c.what);
        std::string folder = "DCIM/" + std::to_string(100 + n++) + "CANON";
        std::string here = mountpoint + "/" + folder;
        std::vector<std::string> names = camerafolder(folder);
        ASSERT_GE(names.size(), 100u);
        auto before = listing(here);

        std::map<std::string, std::vector<std::smatch>> readings;
        std::map<std::string, std::vector<std::string>> shown;
        size_t timed = 0;
        for (const std::string &name : names) {
            readings[name] = readingsof(originals[name], &shown[name]);
            timed += readings[name].empty() ? 0 : 1;
        }
        ASSERT_GT(timed, 50u);

        std::vector<std::string> args{"-r", "-t"};
        args.insert(args.end(), c.fmt.begin(), c.fmt.end());
        args.insert(args.end(), names.begin(), names.end());
        result r = run(SHOTMETA_BIN, args, {"TZ=GMT0"}, here);
        EXPECT_EQ(r.status, static_cast<int>(names.size() - timed)) << r.err;
        EXPECT_TRUE(onlyexpectedmessages(r.err, false));

        auto after = listing(here);
        EXPECT_TRUE(nothinglost(before, after));
        std::map<std::string, std::string> renamed;
        std::regex renameline("rename (IMG_[0-9]{4}\\.JPG) -> (.*)");
        std::istringstream out(r.out);
        for (std::string line; std::getline(out, line);) {
            std::smatch m;
            if (std::regex_match(line, m, renameline))
                renamed[m[1]] = m[2];
        }
        for (const std::string &name : names) {
            SCOPED_TRACE(name + " from " + originals[name]);
            auto to = renamed.find(name);
            if (readings[name].empty()) {
                EXPECT_EQ(to, renamed.end()) << "renamed without a time: " << shown[name][1];
                EXPECT_EQ(after[name], before[name]);
                continue;
            }
            ASSERT_NE(to, renamed.end()) << "not renamed, though it has a time: " << shown[name][1];
            EXPECT_EQ(after[to->second], before[name]) << to->second << " holds the picture";
            EXPECT_EQ(after.count(name), 0u);
            // The run's zone is GMT0: the stamp is the reading as UTC (the
            // moment, where the file states its offset), kept by FAT in
            // steps of two seconds.
            time_t stamped = timesof(here + "/" + to->second).mtime.tv_sec;
            bool matched = false;
            for (const std::smatch &m : readings[name])
                matched = matched
                    || (std::regex_match(to->second, std::regex(m.format(c.name)))
                        && std::abs(static_cast<long long>(stamped - momentof(m))) <= 2);
            EXPECT_TRUE(matched) << to->second << " stamped " << stamped << ", times " << shown[name][0] << " "
                                 << shown[name][1];
        }

        // Once more over the names the card holds now: each file has its name.
        std::vector<std::string> again{"-r", "-t"};
        again.insert(again.end(), c.fmt.begin(), c.fmt.end());
        for (const auto &[name, data] : after)
            again.push_back(name);
        result second = run(SHOTMETA_BIN, again, {"TZ=GMT0"}, here);
        EXPECT_EQ(second.status, r.status) << second.err;
        EXPECT_EQ(lines(second.out, "rename "), 0u) << second.out;
        EXPECT_TRUE(listing(here) == after) << "every name and its bytes as they were";
    }
}

TEST_P(Card, TwoRunsAtOnceLoseNothing)
{
    int n = 0;
    for (const namecase &c : namecases) {
        SCOPED_TRACE(c.what);
        std::string folder = "DCIM/" + std::to_string(200 + n++) + "CANON";
        std::string here = mountpoint + "/" + folder;
        std::vector<std::string> names = camerafolder(folder);
        ASSERT_GE(names.size(), 100u);
        auto before = listing(here);
        std::vector<std::string> args{"-r"};
        args.insert(args.end(), c.fmt.begin(), c.fmt.end());
        args.insert(args.end(), names.begin(), names.end());
        auto one = std::async(std::launch::async, [&] { return run(SHOTMETA_BIN, args, {"TZ=GMT0"}, here); });
        auto two = std::async(std::launch::async, [&] { return run(SHOTMETA_BIN, args, {"TZ=GMT0"}, here); });
        result r1 = one.get();
        result r2 = two.get();
        auto after = listing(here);
        EXPECT_TRUE(nothinglost(before, after));
        EXPECT_TRUE(onlyexpectedmessages(r1.err, true));
        EXPECT_TRUE(onlyexpectedmessages(r2.err, true));
        // Every picture with a time has a new name, given by one of the runs.
        size_t left = 0;
        for (const auto &[name, data] : after)
            left += name.rfind("IMG_", 0) == 0 ? 1 : 0;
        size_t untimed = 0;
        std::map<std::string, bool> timed; // by corpus file
        for (const std::string &name : names) {
            const std::string &from = originals[name];
            if (timed.count(from) == 0) {
                std::vector<std::string> shown;
                timed[from] = !readingsof(from, &shown).empty();
            }
            untimed += timed[from] ? 0 : 1;
        }
        EXPECT_EQ(left, untimed) << "every picture with a time renamed";
    }
}

// Real raw files with their JPEG twins, a movie with its thumbnail and
// sidecars of both forms: each shot comes out on one stem, and a run killed
// at random moments has logged every new name on the card.
TEST_P(Card, ShotsStayTogetherAndAKilledRunLogsEveryName)
{
    SKIP_WITHOUT_CORPUS("modern");
    std::string here = mountpoint + "/DCIM/300CANON";
    fs::create_directories(here);
    struct fixture::camerafolder folder = arrangeshots(corpus, here);
    auto before = contentsunder(here);
    std::vector<std::string> args{"-r"};
    args.insert(args.end(), folder.names.begin(), folder.names.end());
    result r = run(SHOTMETA_BIN, args, {"TZ=GMT0"}, here);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shotsapart(folder, r.out), "") << r.out;
    EXPECT_TRUE(contentsunder(here) == before) << "every file's bytes there once";

    std::mt19937 random(20261226);
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        std::string there = mountpoint + "/DCIM/" + std::to_string(310 + round) + "CANON";
        fs::create_directories(there);
        folder = arrangeshots(corpus, there);
        before = contentsunder(there);
        std::set<std::string> old(folder.names.begin(), folder.names.end());
        std::vector<std::string> killed{"-r", "-f", "3"};
        killed.insert(killed.end(), folder.names.begin(), folder.names.end());
        long delay = std::uniform_int_distribution<long>(2000, 60000)(random);
        run(SHOTMETA_BIN, killed, {"TZ=GMT0"}, there, work.file("log"), delay);
        bytes log = readfile(work.file("log"));
        std::string text(log.begin(), log.end());
        for (const auto &[name, data] : listing(there)) {
            if (old.count(name) == 0) {
                EXPECT_NE(text.find(" -> " + name + "\n"), std::string::npos) << name << " is not in the log";
            }
        }
        EXPECT_TRUE(contentsunder(there) == before) << "every file's bytes there once, after a kill at " << delay << " us";
    }
}

// A run waits for the turn that another holds, and a run killed (SIGKILL)
// leaves nothing behind: no file on the card and no turn that the next run
// would wait for.  The other run here is flock(1) on the lock file that
// the man page names: without XDG_RUNTIME_DIR and TMPDIR, as the runs here
// are started, /tmp/shotmeta-UID/shotmeta-DEVICE-INODE.lock.
TEST_P(Card, ARunWaitsForTheTurnAndOneKilledLeavesNothing)
{
    if (shell("command -v flock", work.path()).status != 0)
        GTEST_SKIP() << "flock not found (apt-get install util-linux)";
    std::string here = mountpoint + "/DCIM/300CANON";
    std::vector<std::string> names = camerafolder("DCIM/300CANON", 20);
    auto before = listing(here);
#if SHOTMETA_WINDOWS
    std::string lockdir; // no flock there: the fixture skips
#else
    std::string lockdir = "/tmp/shotmeta-" + std::to_string(geteuid());
    mkdir(lockdir.c_str(), 0700);
#endif
    result id = shell("printf '%x-%x' $(stat -c '%d %i' .)", here);
    ASSERT_EQ(id.status, 0) << id.err;
    std::string lock = lockdir + "/shotmeta-" + id.out + ".lock";

    std::string held = work.file("held");
    std::string release = work.file("release");
    auto holder = std::async(std::launch::async, [&] {
        return shell("exec flock " + lock + " sh -c ': > " + held + "; until [ -e " + release
                         + " ]; do sleep 0.05; done'",
                     work.path());
    });
    for (int i = 0; i < 400 && !fs::exists(held); i++)
        shell("sleep 0.05", work.path());
    ASSERT_TRUE(fs::exists(held)) << "flock did not take " << lock;
    std::vector<std::string> args{"-r", "-f", "3"};
    args.insert(args.end(), names.begin(), names.end());
    result waiting = run(SHOTMETA_BIN, args, {"TZ=GMT0"}, here, "", 1000000);
    writefile(release, {});
    result r0 = holder.get();
    EXPECT_EQ(r0.status, 0) << r0.err;
    EXPECT_EQ(waiting.status, 128 + 9) << "the run ended while another held the turn: " << waiting.out;
    EXPECT_TRUE(listing(here) == before) << "a run killed while it waited renamed nothing and made nothing";

    // The next run is not held up, and finds every picture as it was.
    std::string command = "TZ=GMT0 exec timeout 60 " + std::string(SHOTMETA_BIN);
    for (const std::string &a : args)
        command += " " + a;
    result r = shell(command, here);
    EXPECT_NE(r.status, 124) << "the run waited for a turn that no one holds";
    EXPECT_TRUE(onlyexpectedmessages(r.err, false));
    auto after = listing(here);
    EXPECT_TRUE(nothinglost(before, after));
    EXPECT_GT(lines(r.out, "rename "), 10u) << r.out;
}

// The card imported into an archive on the build's disk: copied, then
// copied again (only "same" lines), then moved (the copies found, the
// originals removed); a move killed at random moments loses nothing, and
// the next run finishes it and leaves no temporary file.
TEST_P(Card, ImportIntoAnArchiveCopiesEachPictureOnce)
{
    std::string here = mountpoint + "/DCIM/400CANON";
    std::vector<std::string> names = camerafolder("DCIM/400CANON", 30);
    auto before = listing(here);
    std::string archive = work.file("archive");
    fs::create_directory(archive);
    std::vector<std::string> copy{"-r", "-c", "-p", "-C", archive, "-f", "%Y/%m/%d/%H%M%S.%%E"};
    copy.insert(copy.end(), names.begin(), names.end());
    result r = run(SHOTMETA_BIN, copy, {"TZ=GMT0"}, here);
    EXPECT_TRUE(onlyexpectedmessages(r.err, false));
    EXPECT_TRUE(listing(here) == before) << "the card as it was";
    // Each copied picture's bytes once in the archive, at the name its line gives.
    std::multiset<std::string> copied;
    std::istringstream in(r.out);
    static const std::regex line("copy (IMG_[0-9]{4}\\.JPG) -> (.*)");
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (l.rfind("mkdir ", 0) == 0)
            continue;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        bytes b = readfile(m[2]);
        EXPECT_EQ(std::string(b.begin(), b.end()), before[m[1]]) << l;
        copied.insert(before[m[1]]);
    }
    EXPECT_GE(copied.size(), 20u) << r.out;
    EXPECT_TRUE(contentsunder(archive) == copied) << "each copied picture once, and nothing else";

    result again = run(SHOTMETA_BIN, copy, {"TZ=GMT0"}, here);
    EXPECT_EQ(lines(again.out, "same "), copied.size()) << again.out;
    EXPECT_EQ(lines(again.out, ""), copied.size()) << "only same lines: " << again.out;
    EXPECT_TRUE(contentsunder(archive) == copied);

    std::vector<std::string> move(copy);
    move.erase(move.begin() + 1);
    result moved = run(SHOTMETA_BIN, move, {"TZ=GMT0"}, here);
    EXPECT_EQ(lines(moved.out, "same "), copied.size()) << moved.out;
    EXPECT_EQ(listing(here).size(), before.size() - copied.size()) << "the imported originals removed";
    EXPECT_TRUE(contentsunder(archive) == copied);

    // Moves killed at random moments, into a fresh archive each time.
    std::mt19937 random(20261226);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        std::string folder = "DCIM/" + std::to_string(410 + round) + "CANON";
        std::string there = mountpoint + "/" + folder;
        std::vector<std::string> more = camerafolder(folder, 30);
        auto was = listing(there);
        std::string into = work.file("archive" + std::to_string(round));
        fs::create_directory(into);
        std::vector<std::string> args{"-r", "-p", "-C", into, "-f", "4"};
        args.insert(args.end(), more.begin(), more.end());
        long delay = std::uniform_int_distribution<long>(2000, 150000)(random);
        run(SHOTMETA_BIN, args, {"TZ=GMT0"}, there, work.file("log"), delay);
        std::multiset<std::string> somewhere;
        for (const auto &[name, data] : listing(there))
            somewhere.insert(data);
        bytes log = readfile(work.file("log"));
        std::string text(log.begin(), log.end());
        for (const auto &e : fs::recursive_directory_iterator(into)) {
            if (!e.is_regular_file() || e.path().filename().string().rfind(".shotmeta-", 0) == 0)
                continue;
            bytes b = readfile(e.path().string());
            somewhere.insert(std::string(b.begin(), b.end()));
            EXPECT_NE(text.find(" -> " + e.path().string() + "\n"), std::string::npos) << e.path() << " not logged";
        }
        for (const auto &[name, data] : was)
            EXPECT_GE(somewhere.count(data), 1u) << name << " lost after a kill at " << delay << " us";
        // The next run over what is left on the card.
        std::vector<std::string> rest(args.begin(), args.begin() + 6);
        for (const auto &[name, data] : listing(there))
            rest.push_back(name);
        result next = run(SHOTMETA_BIN, rest, {"TZ=GMT0"}, there);
        EXPECT_TRUE(onlyexpectedmessages(next.err, false));
        std::multiset<std::string> all;
        for (const auto &[name, data] : listing(there))
            all.insert(data);
        for (const auto &e : fs::recursive_directory_iterator(into)) {
            EXPECT_NE(e.path().filename().string().rfind(".shotmeta-", 0), 0u) << "left: " << e.path();
            if (e.is_regular_file() && e.path().parent_path() != fs::path(into) / "ascmhl") {
                bytes b = readfile(e.path().string());
                all.insert(std::string(b.begin(), b.end()));
            }
        }
        std::multiset<std::string> want;
        for (const auto &[name, data] : was)
            want.insert(data);
        EXPECT_TRUE(all == want) << "every picture once, on the card or in the archive";
    }
}

// Two moves at once from the card into one archive, among them files of
// several MiB: two readers of one file at once through fusefat are given
// zeros, so each run reads an original only in its turn, and reads it once
// more before it goes.  Every original's bytes are then in the archive or
// on the card, and nothing in the archive is other than an original.
TEST_P(Card, TwoRunsMovingAtOnceIntoAnArchiveLoseNothing)
{
    std::string here = mountpoint + "/DCIM/500CANON";
    std::vector<std::string> names = camerafolder("DCIM/500CANON", 16);
    std::mt19937 fill(20261226);
    for (size_t i = 0; i < 3 && i < names.size(); i++) {
        bytes b = readfile(here + "/" + names[i]);
        while (b.size() < (6u << 20))
            b.push_back(static_cast<unsigned char>(fill()));
        char name[32];
        std::snprintf(name, sizeof name, "MVI_%04zu.JPG", i + 1);
        writefile(here + "/" + name, b);
        names.push_back(name);
    }
    auto before = listing(here);
    std::string archive = work.file("archive");
    fs::create_directory(archive);
    std::vector<std::string> args{"-r", "-p", "-C", archive, "-f", "%Y/%m/%d/%H%M%S.%%E"};
    args.insert(args.end(), names.begin(), names.end());
    auto one = std::async(std::launch::async, [&] { return run(SHOTMETA_BIN, args, {"TZ=GMT0"}, here); });
    auto two = std::async(std::launch::async, [&] { return run(SHOTMETA_BIN, args, {"TZ=GMT0"}, here); });
    result r1 = one.get();
    result r2 = two.get();
    std::multiset<std::string> originals;
    for (const auto &[name, data] : before)
        originals.insert(data);
    std::multiset<std::string> found;
    for (const auto &[name, data] : listing(here))
        found.insert(data);
    for (const auto &e : fs::recursive_directory_iterator(archive)) {
        if (!e.is_regular_file() || e.path().parent_path() == fs::path(archive) / "ascmhl")
            continue;
        bytes b = readfile(e.path().string());
        std::string data(b.begin(), b.end());
        EXPECT_EQ(originals.count(data), 1u) << e.path() << " holds other bytes than any original";
        found.insert(data);
    }
    for (const auto &[name, data] : before)
        EXPECT_GE(found.count(data), 1u) << name << " lost: " << r1.err << r2.err;
}

INSTANTIATE_TEST_SUITE_P(FuseMounts, Card, testing::ValuesIn(kinds),
                         [](const testing::TestParamInfo<cardkind> &info) { return std::string(info.param.name); });

} // namespace
