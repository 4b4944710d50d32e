// Importing a card into two archives at once (--also): a card on tmpfs,
// the archives on the build's disk.  Both archives get every file under
// the same name, each with its own history, each finds by itself what it
// holds already, and an archive that fails fails the file, naming the
// archive, while the original stays.
#include "ascmhltool.hpp"
#include "camerafolder.hpp"
#include "jpegbuilder.hpp"
#include "platformdiff.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixture;
namespace fs = std::filesystem;

namespace {

std::string text(const bytes &b)
{
    return std::string(b.begin(), b.end());
}

// Every file below `root` by its path, its history's folder left out.
std::map<std::string, std::string> filesunder(const std::string &root)
{
    std::map<std::string, std::string> all;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        std::string path = fs::relative(e.path(), root).generic_string();
        if (e.is_regular_file() && path.rfind("ascmhl/", 0) != 0)
            all[path] = text(readfile(e.path().string()));
    }
    return all;
}

std::vector<std::string> linesof(const std::string &text)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        found.push_back(line);
    return found;
}

// A card of a picture with its sidecar, two pictures of one second and
// one of another day.
std::map<std::string, bytes> makecard()
{
    return {{"IMG_0001.JPG", modelpicture("one", "2026:05:17 09:41:27", 300000)},
            {"IMG_0001.XMP", str("<x:xmpmeta>sidecar of one</x:xmpmeta>")},
            {"IMG_0002.JPG", modelpicture("two", "2026:05:17 18:02:03", 200000)},
            {"IMG_0003.JPG", modelpicture("three", "2026:05:17 18:02:03", 250000)},
            {"IMG_0004.JPG", modelpicture("four", "2025:12:31 23:59:59", 100000)}};
}

class Also : public testing::Test {
protected:
    tempdir work;
    std::string card;
    std::string archive = work.file("archive");
    std::string backup = work.file("backup");

    void SetUp() override
    {
        if (onwindows)
            GTEST_SKIP() << "no second file system to import from on Windows";
        struct stat here {};
        struct stat shm {};
        if (stat(work.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || shm.st_dev == here.st_dev)
            GTEST_SKIP() << "/dev/shm is missing or on the temporary directory's file system";
        card = "/dev/shm/shotmeta-also-" + std::to_string(getpid()) + "-"
            + testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(card);
        fs::create_directories(card + "/DCIM/100CANON");
        fs::create_directory(archive);
        fs::create_directory(backup);
    }
    void TearDown() override
    {
        if (!card.empty())
            fs::remove_all(card);
    }

    std::string folder() const { return card + "/DCIM/100CANON"; }

    void putcard(const std::map<std::string, bytes> &files)
    {
        for (const auto &[name, data] : files)
            writefile(folder() + "/" + name, data);
    }

    // An import of the card's files into the archive and the backup.
    std::vector<std::string> importargs(std::vector<std::string> options, const std::string &also)
    {
        std::vector<std::string> args{"-r", "-p", "-f", "4", "-C", archive};
        if (!also.empty())
            args.push_back("--also=" + also);
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("--");
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(folder()))
            names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        args.insert(args.end(), names.begin(), names.end());
        return args;
    }
    result shotmeta(const std::vector<std::string> &args)
    {
        return run(SHOTMETA_BIN, args, {"TZ=GMT0"}, work.path());
    }
};

void expectverified(const std::string &dir)
{
    if (std::string why = ascmhlmissing(); !why.empty()) {
        std::printf("ascmhl verify of %s left out: %s\n", dir.c_str(), why.c_str());
        return;
    }
    result r = ascmhl({"verify", dir});
    EXPECT_EQ(r.status, 0) << "ascmhl verify " << dir << ": " << r.out << r.err;
}

// A name that the backup holds another file at is taken in neither
// archive: both get every file under the same names, the dry run shows
// every line of both, and a move again finds every file `same` in both.
TEST_F(Also, BothArchivesGetEveryFileUnderTheSameName)
{
    auto files = makecard();
    putcard(files);
    bytes foreign = modelpicture("someone else's", "2026:05:17 09:41:27", 1000);
    fs::create_directories(backup + "/2026/05/17");
    writefile(backup + "/2026/05/17/09_41_27.jpg", foreign);

    result dry = shotmeta(importargs({"-n", "-c"}, backup));
    result r = shotmeta(importargs({"-c"}, backup));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dry.out, r.out) << "the dry run shows the lines of both archives";
    EXPECT_EQ(r.summary, "shotmeta: in " + archive + ": 5 copied, 0 failed\nshotmeta: in " + backup
                  + ": 5 copied, 0 failed\nshotmeta: 5 copied, 0 failed; every picture and movie is in the archive\n");
    EXPECT_EQ(dry.err, "");

    auto inarchive = filesunder(archive);
    auto inbackup = filesunder(backup);
    EXPECT_EQ(text(readfile(backup + "/2026/05/17/09_41_27.jpg")), text(foreign));
    inbackup.erase("2026/05/17/09_41_27.jpg");
    EXPECT_EQ(inarchive, inbackup) << "the same names with the same bytes";
    std::multiset<std::string> want;
    for (const auto &[name, data] : files)
        want.insert(text(data));
    std::multiset<std::string> got;
    for (const auto &[name, data] : inarchive)
        got.insert(data);
    EXPECT_EQ(got, want) << "every original once in each archive";
    EXPECT_EQ(inarchive.count("2026/05/17/09_41_27.jpg"), 0u) << "the name held in the backup is taken in neither";
    EXPECT_EQ(inarchive["2026/05/17/09_41_27.001.jpg"], text(files["IMG_0001.JPG"]));
    EXPECT_EQ(inarchive["2026/05/17/09_41_27.001.xmp"], text(files["IMG_0001.XMP"]));

    // One line for each archive: a copy or a folder of each.
    int copies = 0;
    for (const std::string &line : linesof(r.out)) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex("copy (.*) -> (" + archive + "|" + backup + ")/(.*)"))) {
            copies++;
            EXPECT_EQ(text(readfile(m[1])), inarchive[m[3]]) << line;
        } else {
            EXPECT_TRUE(std::regex_match(line, std::regex("mkdir (" + archive + "|" + backup + ")/.*"))) << line;
        }
    }
    EXPECT_EQ(copies, 2 * static_cast<int>(files.size()));

    // The move finds every file in both, and then removes the originals.
    result again = shotmeta(importargs({}, backup));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    std::vector<std::string> lines = linesof(again.out);
    EXPECT_EQ(lines.size(), 2 * files.size()) << again.out;
    for (const std::string &line : lines)
        EXPECT_EQ(line.rfind("same ", 0), 0u) << line;
    EXPECT_NE(again.summary.find("shotmeta: in " + backup + ": 0 moved, 5 same, 0 failed\n"), std::string::npos)
        << again.summary;
    EXPECT_TRUE(fs::is_empty(folder()));
    EXPECT_EQ(filesunder(archive), inarchive);

    fs::remove(backup + "/2026/05/17/09_41_27.jpg");
    expectverified(archive);
    expectverified(backup);
}

// A card imported into the archive before, by the archive's history (the
// archive's copy since renamed), is copied to the new backup alone.
TEST_F(Also, ACardImportedBeforeGoesToTheBackupAlone)
{
    auto files = makecard();
    putcard(files);
    result first = shotmeta(importargs({"-c"}, ""));
    ASSERT_EQ(first.status, 0) << first.err;
    auto before = filesunder(archive);
    fs::rename(archive + "/2025/12/31/23_59_59.jpg", archive + "/2025/12/31/new year.jpg");

    result r = shotmeta(importargs({"-c"}, backup));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    int same = 0;
    int copies = 0;
    for (const std::string &line : linesof(r.out)) {
        if (line.rfind("same ", 0) == 0) {
            same++;
            EXPECT_NE(line.find(" = " + archive + "/"), std::string::npos) << line;
        } else if (line.rfind("copy ", 0) == 0) {
            copies++;
            EXPECT_NE(line.find(" -> " + backup + "/"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(same, static_cast<int>(files.size()));
    EXPECT_EQ(copies, static_cast<int>(files.size()));
    EXPECT_NE(r.summary.find("shotmeta: in " + archive + ": 0 copied, 5 same, 0 failed\nshotmeta: in " + backup
                             + ": 5 copied, 0 failed\nshotmeta: 5 copied, 0 failed; "),
              std::string::npos)
        << r.summary;
    EXPECT_EQ(filesunder(backup), before) << "the backup as the archive was after its import";
    expectverified(backup);
}

TEST_F(Also, OptionsOutOfPlaceAreRefused)
{
    putcard(makecard());
    std::string file = folder() + "/IMG_0004.JPG";
    struct usecase {
        std::vector<std::string> args;
        std::string err;
    };
    const usecase cases[] = {
        {{"-r", "--also=" + backup, file}, "--also needs -r and --into"},
        {{"-r", "-C", archive, "--also=" + archive, file}, "cannot import into " + archive + ": it is " + archive + " again"},
        {{"-r", "-C", archive, "--also=" + work.file("none"), file}, "cannot import into " + work.file("none") + ": " + errortext(ENOENT)},
        {{"-r", "-C", archive, "--also=a", "--also=b", "--also=c", "--also=d", "--also=e", file}, "at most 4 --also archives"},
    };
    for (const usecase &c : cases) {
        result r = shotmeta(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(filesunder(archive).size(), 0u);
    EXPECT_TRUE(fs::exists(file));
}

// The backup, a small tmpfs in a mount namespace of its own, takes the
// first pictures and then is full: the archive gets every file, each
// original whose backup failed stays on the card with a message naming
// the backup's copy, and a run with room finishes the backup.
TEST_F(Also, AFullBackupLeavesTheOriginalAndNamesItself)
{
    if (!runasroot() || findtool("unshare").empty())
        GTEST_SKIP() << "needs root and unshare to mount a small tmpfs";
    result probe = run(findtool("unshare"), {"-m", "/bin/sh", "-c", "mount -t tmpfs -o size=2m tmpfs \"$0\"", backup},
                       {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, work.path());
    if (probe.status != 0)
        GTEST_SKIP() << "no small tmpfs can be mounted in a mount namespace here: " << probe.err;
    std::map<std::string, bytes> files;
    for (int i = 1; i <= 5; i++) {
        std::string name = "IMG_000" + std::to_string(i) + ".JPG";
        files[name] = modelpicture(name, "2026:05:17 09:41:2" + std::to_string(i), 700000);
    }
    putcard(files);
    std::string script = "mount -t tmpfs -o size=2m tmpfs \"$0\" && \"$@\"; s=$?; cp -r \"$0\" \"$0.seen\"; exit $s";
    std::vector<std::string> args{"-m", "/bin/sh", "-c", script, backup, SHOTMETA_BIN};
    std::vector<std::string> more = importargs({"--no-history"}, backup);
    args.insert(args.end(), more.begin(), more.end());
    result r = run(findtool("unshare"), args, {"TZ=GMT0", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, work.path());

    auto inarchive = filesunder(archive);
    EXPECT_EQ(inarchive.size(), files.size()) << "the archive gets every file";
    std::vector<std::string> messages = linesof(r.err);
    EXPECT_EQ(r.status, static_cast<int>(messages.size()));
    ASSERT_GE(messages.size(), 3u) << r.err;
    auto cardnow = filesunder(folder());
    EXPECT_EQ(cardnow.size(), messages.size()) << "the originals whose backup failed stay";
    for (const std::string &m : messages) {
        std::smatch name;
        ASSERT_TRUE(std::regex_search(m, name, std::regex("/(IMG_[0-9]{4}\\.JPG): copy to " + backup + "/2026/05/17/[^:]*: write: ")))
            << m;
        EXPECT_NE(m.find(errortext(ENOSPC)), std::string::npos) << m;
        EXPECT_EQ(cardnow[name[1]], text(files[name[1]]));
    }
    size_t kept = messages.size();
    std::string moved = std::to_string(files.size() - kept) + " moved, ";
    EXPECT_NE(r.summary.find("shotmeta: in " + archive + ": " + std::to_string(kept) + " copied, " + moved
                             + "0 failed\nshotmeta: in " + backup + ": " + moved + std::to_string(kept) + " failed\n"),
              std::string::npos)
        << "each archive's counts: the archive's copies of the originals kept are no moves\n" << r.summary;
    auto seen = filesunder(backup + ".seen");
    EXPECT_EQ(seen.size() + cardnow.size(), files.size()) << "each file is in the backup or on the card";
    for (const auto &[name, data] : seen) {
        EXPECT_EQ(inarchive[name], data) << name;
        EXPECT_EQ(fs::path(name).filename().string().rfind(".shotmeta-", 0), std::string::npos) << "a temporary file left";
    }

    // With room, the rest goes to the backup, and the card is emptied.
    fs::copy(backup + ".seen", backup, fs::copy_options::recursive);
    result rest = shotmeta(importargs({"--no-history"}, backup));
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_TRUE(fs::is_empty(folder()));
    EXPECT_EQ(filesunder(backup), inarchive);
    EXPECT_EQ(filesunder(archive), inarchive);
}

// Moves killed (SIGKILL) at random moments, then run again to the end:
// nothing is lost, no temporary file stays, and the next run completes
// both archives alike, every original once in each.
TEST_F(Also, KilledMovesLoseNothingAndTheNextRunCompletesBoth)
{
    std::map<std::string, bytes> files;
    std::multiset<std::string> all;
    for (int i = 0; i < 12; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
        char datetime[32];
        std::snprintf(datetime, sizeof datetime, "2026:05:%02d 09:41:%02d", 1 + i % 2, i / 2);
        files[name] = modelpicture(name, datetime, 300000 + static_cast<size_t>(i) * 1000);
        all.insert(text(files[name]));
    }
    auto populate = [&] {
        for (const std::string &dir : {archive, backup}) {
            fs::remove_all(dir);
            fs::create_directory(dir);
        }
        fs::remove_all(folder());
        fs::create_directories(folder());
        putcard(files);
    };
    tempdir logs;
    std::mt19937 random(std::random_device{}());
    long fullrun = 0;
    auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < 30; round++) {
        if (round > 2 && std::chrono::steady_clock::now() - started > std::chrono::seconds(3))
            break;
        populate();
        long delay = round == 0 ? -1 : std::uniform_int_distribution<long>(0, fullrun)(random);
        SCOPED_TRACE(round == 0 ? std::string("the whole run") : "killed after " + std::to_string(delay) + " us");
        auto start = std::chrono::steady_clock::now();
        run(SHOTMETA_BIN, importargs({}, backup), {"TZ=GMT0"}, work.path(), logs.file("log"), delay);
        if (round == 0)
            fullrun = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        // Every original is on the card or in both archives' copies.
        auto cardnow = filesunder(folder());
        for (const auto &[name, data] : cardnow)
            EXPECT_EQ(data, text(files[name])) << name;
        std::multiset<std::string> inbackup;
        for (const auto &[name, data] : filesunder(backup))
            inbackup.insert(data);
        for (const auto &[name, data] : files) {
            if (cardnow.count(name) == 0) {
                EXPECT_EQ(inbackup.count(text(data)), 1u) << name << " gone from the card and not in the backup";
            }
        }
        if (!cardnow.empty()) {
            result rest = shotmeta(importargs({}, backup));
            EXPECT_EQ(rest.status, 0) << rest.err;
        }
        EXPECT_TRUE(fs::is_empty(folder()));
        auto inarchive = filesunder(archive);
        std::multiset<std::string> got;
        for (const auto &[name, data] : inarchive) {
            got.insert(data);
            EXPECT_EQ(fs::path(name).filename().string().rfind(".shotmeta-", 0), std::string::npos) << name;
        }
        EXPECT_EQ(got, all) << "every original once in the archive";
        EXPECT_EQ(filesunder(backup), inarchive) << "the backup alike";
    }
}

result sh(const std::string &command, const std::string &cwd)
{
    return run("/bin/sh", {"-c", command}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, cwd);
}

// A FAT32 image through fusefat, as a backup card or stick is: unmounted
// and its loop device detached at the end, whatever the test did.
struct fatmount {
    std::string work;
    std::string device;
    std::string point;
    bool mounted = false;
    std::string why; // why it is not mounted, or empty

    explicit fatmount(const std::string &dir) : work(dir), point(dir + "/fat")
    {
        if (!runasroot() || !fs::exists("/dev/fuse")) {
            why = "needs root and /dev/fuse to mount a FAT32 image";
            return;
        }
        for (const char *tool : {"mkfs.vfat", "fusefat", "losetup"})
            if (sh(std::string("command -v ") + tool, work).status != 0) {
                why = std::string(tool) + " not found (apt-get install fusefat dosfstools)";
                return;
            }
        if (result made = sh("truncate -s 64M fat.img && mkfs.vfat -F 32 fat.img", work); made.status != 0) {
            why = "mkfs.vfat: " + made.err;
            return;
        }
        result loop = sh("losetup -f --show fat.img", work);
        if (loop.status != 0) {
            why = "no loop device: " + loop.err;
            return;
        }
        device = loop.out.substr(0, loop.out.find('\n'));
        fs::create_directory(point);
        result m = sh("fusefat -o rw+ " + device + " " + point, work);
        mounted = m.status == 0;
        if (!mounted)
            why = "fusefat: " + m.err;
    }
    ~fatmount()
    {
        if (mounted)
            sh("for i in 1 2 3 4 5 6 7 8 9 10; do fusermount -u " + point + " 2> /dev/null && exit 0; sleep 0.5; done; "
               "umount -l " + point, work);
        if (!device.empty())
            sh("for i in 1 2 3 4 5 6 7 8 9 10; do losetup -d " + device + " 2> /dev/null && exit 0; sleep 0.5; done", work);
    }
};

// The backup on a FAT32 file system through FUSE, the archive on the
// build's disk: the same names and bytes in both, both histories valid.
TEST_F(Also, ABackupOnAFat32ImageThroughFuse)
{
    fatmount fat(work.path());
    if (!fat.why.empty())
        GTEST_SKIP() << fat.why;
    auto files = makecard();
    putcard(files);
    result r = shotmeta(importargs({"-c"}, fat.point));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto inarchive = filesunder(archive);
    EXPECT_EQ(inarchive.size(), files.size());
    EXPECT_EQ(filesunder(fat.point), inarchive);
    result again = shotmeta(importargs({}, fat.point));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(fs::is_empty(folder())) << "a move finds every file in both, and removes the originals";
    expectverified(archive);
    expectverified(fat.point);
}

// The bytes that a run read from the card, counted by a preloaded library.
TEST_F(Also, TheCardIsReadOnceForBothArchives)
{
    if (std::string(SHOTMETA_READCOUNT).empty())
        GTEST_SKIP() << "no preloaded read counter on this platform";
    std::map<std::string, bytes> files;
    size_t total = 0;
    for (int i = 1; i <= 3; i++) {
        std::string name = "IMG_000" + std::to_string(i) + ".JPG";
        // Sizes of their own: the history's lookup reads an original only
        // where it records a file of its size.
        files[name] = modelpicture(name, "2026:05:17 09:41:2" + std::to_string(i), (1 << 20) + i * 1000);
        total += files[name].size();
    }
    putcard(files);
    std::string counts = work.file("reads");
    auto readsof = [&](const std::string &also) {
        fs::remove_all(archive);
        fs::create_directory(archive);
        fs::remove_all(backup);
        fs::create_directory(backup);
        result r = run(SHOTMETA_BIN, importargs({"-c"}, also),
                       {"TZ=GMT0", "LD_PRELOAD=" + std::string(SHOTMETA_READCOUNT),
                        "ASAN_OPTIONS=verify_asan_link_order=0", "SHOTMETA_COUNTREADS=" + card,
                        "SHOTMETA_COUNTFILE=" + counts},
                       work.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return std::stoull(text(readfile(counts)));
    };
    unsigned long long one = readsof("");
    unsigned long long two = readsof(backup);
    EXPECT_GE(one, total);
    EXPECT_LT(one, total + total / 4) << "a copy into one archive reads each file about once";
    EXPECT_LE(two, one + (64u << 10)) << "two archives read the card as much as one";
    EXPECT_EQ(filesunder(backup), filesunder(archive));
    EXPECT_EQ(filesunder(archive).size(), files.size());
}

} // namespace
