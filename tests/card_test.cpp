// Memory cards: FAT and exFAT file systems in loop images, mounted through
// FUSE as many systems mount cards.  Neither has hard links, and FUSE
// refuses the no-replace rename, so every rename takes the way of the
// claimed name.  Over copies of the camera corpus: every file with a time is
// renamed and stamped, none is lost or replaced, a second run changes no
// name, and two runs at once lose nothing.
#include "platformdiff.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace fixture;
namespace fs = std::filesystem;

namespace {

const std::string corpus = SHOTMETA_CORPUS;
const std::vector<std::string> sbinpath{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

struct cardkind {
    const char *name;
    const char *package; // what to install for its tools
    const char *mkfs;    // made on the image file
    const char *mount;   // given the loop device and the mount point
};

const cardkind kinds[] = {
    {"vfat", "fusefat dosfstools", "mkfs.vfat -F 32", "fusefat -o rw+"},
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
        if (!fs::is_directory(corpus))
            GTEST_SKIP() << "camera corpus not found at " << corpus << " (set SHOTMETA_CORPUS)";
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

    // A directory of its own on the card, with copies of the corpus named
    // fNNN.jpg; returns the names.
    std::vector<std::string> copycorpus(const std::string &subdir)
    {
        std::vector<std::string> files;
        for (const auto &e : fs::recursive_directory_iterator(corpus))
            if (e.is_regular_file())
                files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        fs::create_directory(mountpoint + "/" + subdir);
        std::vector<std::string> names;
        originals.clear();
        for (size_t i = 0; i < files.size(); i++) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03zu.jpg", i);
            writefile(mountpoint + "/" + subdir + "/" + name, readfile(files[i]));
            originals[name] = files[i];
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

size_t lines(const std::string &text, const std::string &start)
{
    size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += line.rfind(start, 0) == 0 ? 1 : 0;
    return n;
}

TEST_P(Card, CorpusIsRenamedAndStampedAndARunAgainChangesNothing)
{
    struct {
        const char *what;
        std::vector<std::string> fmt;
        std::string name; // the new name of a reading's six numbers as $1 to $6
    } cases[] = {
        {"default names", {}, "$2$3_[0-9]{3}\\.jpg"},
        {"-f 3", {"-f", "3"}, "$1_$2_$3-$4_$5_$6\\.jpg(\\.[0-9]{3})?"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string subdir = "d" + std::to_string(++n);
        std::string here = mountpoint + "/" + subdir;
        std::vector<std::string> names = copycorpus(subdir);
        auto before = listing(here);

        // The reading of each copy, as -T DateTime prints it.
        std::map<std::string, std::smatch> readings;
        std::map<std::string, std::string> shown;
        std::regex datetime("\"([0-9]{4}):([0-9]{2}):([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})\"\n");
        for (const std::string &name : names) {
            shown[name] = run(SHOTMETA_BIN, {"-T", "DateTime", name}, {"TZ=GMT0"}, here).out;
            std::smatch m;
            if (std::regex_match(shown[name], m, datetime))
                readings[name] = m;
        }
        ASSERT_GT(readings.size(), 50u);

        std::vector<std::string> args{"-r", "-t"};
        args.insert(args.end(), c.fmt.begin(), c.fmt.end());
        args.insert(args.end(), names.begin(), names.end());
        result r = run(SHOTMETA_BIN, args, {"TZ=GMT0"}, here);
        EXPECT_EQ(r.status, static_cast<int>(names.size() - readings.size())) << r.err;
        EXPECT_EQ(lines(r.err, "rename:"), 0u) << r.err;
        EXPECT_EQ(lines(r.err, "setfiletime:"), 0u) << r.err;

        auto after = listing(here);
        EXPECT_EQ(after.size(), before.size()) << "no file lost, no claimed name left";
        EXPECT_TRUE(picturesof(after) == picturesof(before)) << "every picture there as often as before";
        std::map<std::string, std::string> renamed;
        std::regex renameline("rename (f[0-9]{3}\\.jpg) -> (.*)");
        std::istringstream out(r.out);
        for (std::string line; std::getline(out, line);) {
            std::smatch m;
            if (std::regex_match(line, m, renameline))
                renamed[m[1]] = m[2];
        }
        for (const std::string &name : names) {
            SCOPED_TRACE(name + " from " + originals[name]);
            auto reading = readings.find(name);
            auto to = renamed.find(name);
            if (reading == readings.end()) {
                EXPECT_EQ(to, renamed.end()) << "renamed without a time: " << shown[name];
                EXPECT_EQ(after[name], before[name]);
                continue;
            }
            ASSERT_NE(to, renamed.end()) << "not renamed, though its DateTime is " << shown[name];
            const std::smatch &m = reading->second;
            EXPECT_TRUE(std::regex_match(to->second, std::regex(m.format(c.name)))) << to->second;
            EXPECT_EQ(after[to->second], before[name]) << to->second << " holds the picture";
            EXPECT_EQ(after.count(name), 0u);
            // The run's zone is GMT0: the stamp is the reading as UTC, kept
            // by FAT in steps of two seconds.
            struct tm tm {};
            tm.tm_year = std::stoi(m[1]) - 1900;
            tm.tm_mon = std::stoi(m[2]) - 1;
            tm.tm_mday = std::stoi(m[3]);
            tm.tm_hour = std::stoi(m[4]);
            tm.tm_min = std::stoi(m[5]);
            tm.tm_sec = std::stoi(m[6]);
            time_t expected = utcmoment(&tm);
            time_t stamped = timesof(here + "/" + to->second).mtime.tv_sec;
            EXPECT_LE(std::abs(static_cast<long long>(stamped - expected)), 2) << to->second;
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
    struct {
        const char *what;
        std::vector<std::string> fmt;
    } cases[] = {
        {"default names", {}},
        {"-f 3", {"-f", "3"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string subdir = "t" + std::to_string(++n);
        std::string here = mountpoint + "/" + subdir;
        std::vector<std::string> names = copycorpus(subdir);
        auto before = listing(here);
        std::vector<std::string> args{"-r"};
        args.insert(args.end(), c.fmt.begin(), c.fmt.end());
        args.insert(args.end(), names.begin(), names.end());
        auto one = std::async(std::launch::async, [&] { return run(SHOTMETA_BIN, args, {"TZ=GMT0"}, here); });
        auto two = std::async(std::launch::async, [&] { return run(SHOTMETA_BIN, args, {"TZ=GMT0"}, here); });
        result r1 = one.get();
        result r2 = two.get();
        auto after = listing(here);
        EXPECT_EQ(after.size(), before.size()) << "no file lost, no claimed name left";
        EXPECT_TRUE(picturesof(after) == picturesof(before)) << "every picture there as often as before";
        for (const auto &[name, data] : after)
            EXPECT_FALSE(data.empty()) << name << ": a claimed name left behind";
        for (const result *r : {&r1, &r2}) {
            std::istringstream err(r->err);
            for (std::string line; std::getline(err, line);)
                EXPECT_TRUE(line == "rename: " + errortext(EEXIST) || line == "rename: " + errortext(ENOENT)
                            || std::regex_match(line, std::regex("f[0-9]{3}\\.jpg: " + errortext(ENOENT)))
                            || line == "DateTime key not found" || line == "TimeDate key not found"
                            || line == "cannot rename/setutime"
                            || line == "No camera-specific information in the file")
                    << line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FuseMounts, Card, testing::ValuesIn(kinds),
                         [](const testing::TestParamInfo<cardkind> &info) { return std::string(info.param.name); });

} // namespace
