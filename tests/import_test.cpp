// Importing a card: pictures copied or moved from one file system (a card
// on tmpfs) into a dated archive on another (the build's disk).  Every
// original's bytes end up in the archive exactly once, under the names and
// folders that their moments give, with the files of their shot; a second
// run copies nothing; a disk that fills up, a card that fails to read, a
// copy that reads back different and a run killed at any moment lose
// nothing and leave no half copy under a real name.
#include "camerafolder.hpp"
#include "jpegbuilder.hpp"
#include "platformdiff.hpp"
#include "programtest.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if !SHOTMETA_WINDOWS
#include <sys/file.h>
#endif
#include <vector>

using namespace fixture;
namespace fs = std::filesystem;

namespace {

std::string text(const bytes &b)
{
    return std::string(b.begin(), b.end());
}

// Every file under `root`, by its path below it, with its bytes; an
// archive's history (its folder "ascmhl", tested in history_test) left out.
std::map<std::string, std::string> filesunder(const std::string &root)
{
    std::map<std::string, std::string> all;
    if (!fs::exists(root))
        return all;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        std::string path = fs::relative(e.path(), root).generic_string();
        if (e.is_regular_file() && path.rfind("ascmhl/", 0) != 0)
            all[path] = text(readfile(e.path().string()));
    }
    return all;
}

bool istemp(const std::string &path)
{
    return fs::path(path).filename().string().rfind(".shotmeta-", 0) == 0;
}

std::vector<std::string> tempsunder(const std::string &root)
{
    std::vector<std::string> temps;
    for (const auto &[name, data] : filesunder(root))
        if (istemp(name))
            temps.push_back(name);
    return temps;
}

std::multiset<std::string> valuesof(const std::map<std::string, std::string> &files)
{
    std::multiset<std::string> all;
    for (const auto &[name, data] : files)
        all.insert(data);
    return all;
}

// The lines of a text that begin with `start`.
std::vector<std::string> linesof(const std::string &text, const std::string &start = "")
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(start, 0) == 0)
            found.push_back(line);
    return found;
}

// The card: a directory on tmpfs (/dev/shm), another file system than
// the temporary directory's, which lies beside the build.
class Import : public testing::Test {
protected:
    tempdir work;
    std::string card;
    std::string archive = work.file("archive");

    void SetUp() override
    {
        if (onwindows)
            GTEST_SKIP() << "no second file system to import from on Windows";
        struct stat here {};
        struct stat shm {};
        if (stat(work.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || shm.st_dev == here.st_dev)
            GTEST_SKIP() << "/dev/shm is missing or on the temporary directory's file system";
        card = "/dev/shm/shotmeta-card-" + std::to_string(getpid()) + "-"
            + testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(card);
        fs::create_directories(card + "/DCIM/100CANON");
        fs::create_directory(archive);
    }
    void TearDown() override
    {
        if (!card.empty())
            fs::remove_all(card);
    }

    std::string folder() const { return card + "/DCIM/100CANON"; }

    result shotmeta(const std::vector<std::string> &args, const std::vector<std::string> &env = {"TZ=GMT0"})
    {
        return run(SHOTMETA_BIN, args, env, work.path());
    }
    // The options of an import into the archive, with the card's files.
    std::vector<std::string> importargs(std::vector<std::string> options)
    {
        std::vector<std::string> args{"-r", "-p", "-C", archive};
        args.insert(args.end(), options.begin(), options.end());
        for (const auto &e : fs::directory_iterator(folder()))
            args.push_back(e.path().string());
        std::sort(args.begin() + static_cast<long>(4 + options.size()), args.end());
        return args;
    }
};

// A card of three moments: a picture with its sidecar and thumbnail, two
// pictures of one second, and a picture with its raw twin.
struct shotcard {
    std::map<std::string, bytes> files; // by name in DCIM/100CANON
};

shotcard makecard()
{
    shotcard c;
    c.files["IMG_0001.JPG"] = modelpicture("one", "2026:05:17 09:41:27", 300000);
    c.files["IMG_0001.XMP"] = str("<x:xmpmeta>sidecar of one</x:xmpmeta>");
    c.files["IMG_0002.JPG"] = modelpicture("two", "2026:05:17 18:02:03", 200000);
    c.files["IMG_0003.JPG"] = modelpicture("three", "2026:05:17 18:02:03", 250000);
    c.files["IMG_0004.JPG"] = modelpicture("four", "2025:12:31 23:59:59", 100000);
    c.files["IMG_0004.THM"] = modelpicture("four's thumbnail", "2025:12:31 23:59:59");
    return c;
}

struct formcase {
    const char *what;
    std::vector<std::string> fmt;
    // Where the pictures of the card go, below the archive: the first of
    // each moment, by the patterns' rules.
    std::map<std::string, std::string> names;
};

const formcase forms[] = {
    {"-f 4",
     {"-f", "4"},
     {{"IMG_0001.JPG", "2026/05/17/09_41_27.jpg"},
      {"IMG_0001.XMP", "2026/05/17/09_41_27.xmp"},
      {"IMG_0002.JPG", "2026/05/17/18_02_03.jpg"},
      {"IMG_0004.JPG", "2025/12/31/23_59_59.jpg"},
      {"IMG_0004.THM", "2025/12/31/23_59_59.thm"}}},
    {"a pattern with '/'",
     {"-f", "%Y/%m/%d/%H%M%S.%%E"},
     {{"IMG_0001.JPG", "2026/05/17/094127.jpg"},
      {"IMG_0001.XMP", "2026/05/17/094127.xmp"},
      {"IMG_0002.JPG", "2026/05/17/180203.jpg"},
      {"IMG_0004.JPG", "2025/12/31/235959.jpg"},
      {"IMG_0004.THM", "2025/12/31/235959.thm"}}},
};

// Every original's bytes are in the archive exactly once, those named in
// the case under their names, and the other picture of 18:02:03 in the
// same folder, on a name of its own; every file made is named by a line of
// the log, and every folder by a "mkdir" line before it.
void expectarchive(const shotcard &c, const formcase &f, const std::string &archive, const std::string &log,
                   const std::string &folder, bool copy)
{
    std::map<std::string, std::string> got = filesunder(archive);
    std::multiset<std::string> want;
    for (const auto &[name, data] : c.files)
        want.insert(text(data));
    EXPECT_EQ(valuesof(got), want) << "every original exactly once, and nothing else";
    for (const auto &[from, to] : f.names)
        EXPECT_EQ(got[to], text(c.files.at(from))) << from << " at " << to;
    std::set<std::string> dirs;
    std::string logged;
    for (const std::string &line : linesof(log)) {
        std::smatch m;
        static const std::regex placed("(copy|rename) (.*) -> (.*)");
        static const std::regex made("mkdir (.*)");
        if (std::regex_match(line, m, made)) {
            dirs.insert(m[1]);
        } else if (std::regex_match(line, m, placed)) {
            EXPECT_EQ(m[1], copy ? "copy" : "rename");
            std::string to = m[3];
            EXPECT_EQ(to.rfind(archive + "/", 0), 0u) << to;
            EXPECT_TRUE(dirs.count(fs::path(to).parent_path().string()) > 0) << "no mkdir before " << line;
            std::string below = to.substr(archive.size() + 1);
            EXPECT_EQ(got[below], text(readfile(copy ? m[2].str() : to))) << line;
            logged += below + "\n";
        } else {
            ADD_FAILURE() << "not a line of an import: " << line;
        }
    }
    for (const auto &[name, data] : got)
        EXPECT_NE(logged.find(name + "\n"), std::string::npos) << name << " made and not logged";
    for (const char *d : {"2026", "2026/05", "2026/05/17", "2025", "2025/12", "2025/12/31"})
        EXPECT_EQ(dirs.count(archive + "/" + d), 1u) << d;
    std::string three = text(c.files.at("IMG_0003.JPG"));
    auto other = std::find_if(got.begin(), got.end(), [&](const auto &e) { return e.second == three; });
    ASSERT_NE(other, got.end());
    EXPECT_EQ(fs::path(other->first).parent_path().string(), "2026/05/17");
    (void)folder;
}

void putcard(const shotcard &c, const std::string &folder)
{
    for (const auto &[name, data] : c.files) {
        writefile(folder + "/" + name, data);
        settimes(folder + "/" + name, {1700000000, 123456789}, {1700000100, 987654321});
    }
}

TEST_F(Import, CopyAndMoveKeepEveryShotTogetherAndARunAgainCopiesNothing)
{
    shotcard c = makecard();
    for (bool copy : {true, false}) {
        for (const formcase &f : forms) {
            SCOPED_TRACE(std::string(copy ? "copy, " : "move, ") + f.what);
            fs::remove_all(archive);
            fs::create_directory(archive);
            fs::remove_all(folder());
            fs::create_directories(folder());
            putcard(c, folder());
            auto before = filesunder(card);
            std::vector<std::string> opts = f.fmt;
            if (copy)
                opts.insert(opts.begin(), "-c");
            std::vector<std::string> dry = importargs(opts);
            dry.insert(dry.begin(), "-n");
            result shown = shotmeta(dry);
            EXPECT_EQ(filesunder(archive).size(), 0u) << "the dry run made nothing";
            EXPECT_TRUE(fs::is_empty(archive));
            EXPECT_EQ(filesunder(card), before);
            // The dry run read the heads: the times are set again.
            putcard(c, folder());

            result r = shotmeta(importargs(opts));
            // The times of the originals go with their copies (read before
            // anything reads the copies).
            for (const auto &[from, to] : f.names) {
                filetimes t = timesof(archive + "/" + to);
                EXPECT_EQ(t.mtime.tv_sec, 1700000100) << to;
                EXPECT_EQ(t.mtime.tv_nsec, 987654321) << to;
                EXPECT_EQ(t.atime.tv_sec, 1700000000) << to;
            }
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(shown.out, r.out) << "the dry run shows what the run does";
            EXPECT_EQ(shown.status, r.status);
            expectarchive(c, f, archive, r.out, folder(), copy);
            EXPECT_TRUE(tempsunder(archive).empty());
            if (copy) {
                EXPECT_EQ(filesunder(card), before) << "the card as it was";
            } else {
                EXPECT_TRUE(filesunder(card).empty()) << "the card empty after a move";
            }
            if (!copy)
                continue;
            // The same card again: only "same" lines, and nothing copied.
            auto archived = filesunder(archive);
            std::vector<std::string> again = importargs(opts);
            std::vector<std::string> dryagain = again;
            dryagain.insert(dryagain.begin(), "-n");
            result shownagain = shotmeta(dryagain);
            result second = shotmeta(again);
            EXPECT_EQ(second.status, 0);
            EXPECT_EQ(second.err, "");
            EXPECT_EQ(linesof(second.out, "same ").size(), c.files.size()) << second.out;
            EXPECT_EQ(linesof(second.out).size(), c.files.size()) << "nothing but same lines";
            EXPECT_EQ(shownagain.out, second.out);
            EXPECT_EQ(filesunder(archive), archived);
            // A move after the copy finds every file imported, and removes
            // the originals: an interrupted move is finished so.
            result finish = shotmeta(importargs(f.fmt));
            EXPECT_EQ(finish.status, 0) << finish.err;
            EXPECT_EQ(linesof(finish.out, "same ").size(), c.files.size()) << finish.out;
            EXPECT_TRUE(filesunder(card).empty());
            EXPECT_EQ(filesunder(archive), archived);
        }
    }
}

// A picture of a second imported alone, then with another picture of that
// second from another folder before it: the archive's copy is found
// (compared, where the other's size and head are its own too, or passed
// where they are not), and only the other picture is copied.
TEST_F(Import, APictureImportedAloneIsFoundWhenAnotherOfItsSecondComesFirst)
{
    std::string other = card + "/DCIM/101CANON";
    fs::create_directories(other);
    for (const char *kin : {"its size and head", "its size", "another size"}) {
        for (bool copy : {true, false}) {
            SCOPED_TRACE(std::string("the other of ") + kin + (copy ? ", copied" : ", moved"));
            fs::remove_all(archive);
            fs::create_directory(archive);
            bytes first = modelpicture("first", "2026:05:17 09:41:27", 40000);
            bytes second = modelpicture("second", "2026:05:17 09:41:27", kin == std::string("another size") ? 30000 : 40000);
            if (kin == std::string("its size and head")) {
                second = first;
                second.back() ^= 1;
            }
            writefile(folder() + "/IMG_0001.JPG", first);
            writefile(other + "/IMG_0001.JPG", second);
            result alone = shotmeta({"-r", "-c", "-p", "-C", archive, other + "/IMG_0001.JPG"});
            ASSERT_EQ(alone.status, 0) << alone.err;
            std::vector<std::string> args{"-r", "-p", "-C", archive, folder() + "/IMG_0001.JPG", other + "/IMG_0001.JPG"};
            if (copy)
                args.insert(args.begin(), "-c");
            result all = shotmeta(args);
            EXPECT_EQ(all.status, 0) << all.err;
            EXPECT_EQ(linesof(all.out, copy ? "copy " : "rename ").size(), 1u) << all.out;
            EXPECT_EQ(linesof(all.out, "same " + other + "/IMG_0001.JPG = ").size(), 1u) << all.out;
            EXPECT_TRUE(valuesof(filesunder(archive)) == (std::multiset<std::string>{text(first), text(second)}))
                << "each picture once";
        }
    }
}

// A card renamed in place (-r -f 3 in its folder) while it is imported:
// the import misses the files renamed before it opened them, and its next
// run imports those and finds the others, of bursts of three pictures a
// second now in another order, in the archive.  Every picture is then in
// the archive once.
TEST_F(Import, AnImportBesideAnInPlaceRenameCopiesNothingTwice)
{
    std::map<std::string, bytes> files;
    for (int i = 0; i < 12; i++) {
        char name[32], datetime[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
        std::snprintf(datetime, sizeof datetime, "2026:05:17 09:41:%02d", i / 3);
        files[name] = modelpicture(name, datetime, 20000 + static_cast<size_t>(i % 2) * 1000);
    }
    std::multiset<std::string> all;
    for (const auto &[name, data] : files)
        all.insert(text(data));
    auto started = std::chrono::steady_clock::now();
    int rounds = 0;
    for (; rounds < 20 && std::chrono::steady_clock::now() - started < std::chrono::seconds(3); rounds++) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        fs::remove_all(archive);
        fs::create_directory(archive);
        fs::remove_all(folder());
        fs::create_directories(folder());
        for (const auto &[name, data] : files)
            writefile(folder() + "/" + name, data);
        std::vector<std::string> inplace{"-r", "-f", "3"};
        for (const auto &[name, data] : files)
            inplace.push_back(name);
        std::vector<std::string> import = importargs({"-c", "-f", "4"});
        auto renaming = std::async(std::launch::async, [&] { return run(SHOTMETA_BIN, inplace, {"TZ=GMT0"}, folder()); });
        result first = shotmeta(import);
        result renamed = renaming.get();
        EXPECT_EQ(renamed.status, 0) << renamed.err;
        result next = shotmeta(importargs({"-c", "-f", "4"}));
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_TRUE(valuesof(filesunder(archive)) == all) << "every picture in the archive once:\n"
                                                          << first.out << first.err << next.out;
        EXPECT_TRUE(valuesof(filesunder(folder())) == all) << "the card as it was, renamed";
    }
    RecordProperty("rounds", rounds);
}

// Two moves of one card at once, each over all of its files (shots of a
// picture and its sidecar, two a second): nothing of the archive is moved
// or copied back onto the card, every original is in the archive or on the
// card, and a third run finishes the import with status 0.
TEST_F(Import, TwoMovesAtOnceMoveNothingBack)
{
    std::map<std::string, bytes> files;
    for (int i = 0; i < 8; i++) {
        char stem[16], datetime[32];
        std::snprintf(stem, sizeof stem, "IMG_%04d", i + 1);
        std::snprintf(datetime, sizeof datetime, "2026:05:17 09:41:%02d", i / 2);
        files[stem + std::string(".JPG")] = modelpicture(stem, datetime, 20000);
        files[stem + std::string(".XMP")] = str(std::string("<x:xmpmeta>sidecar of ") + stem + "</x:xmpmeta>");
    }
    std::multiset<std::string> all;
    for (const auto &[name, data] : files)
        all.insert(text(data));
    auto started = std::chrono::steady_clock::now();
    int rounds = 0;
    for (; rounds < 20 && std::chrono::steady_clock::now() - started < std::chrono::seconds(3); rounds++) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        fs::remove_all(archive);
        fs::create_directory(archive);
        fs::remove_all(folder());
        fs::create_directories(folder());
        for (const auto &[name, data] : files)
            writefile(folder() + "/" + name, data);
        std::vector<std::string> args = importargs({"-f", "4"});
        auto other = std::async(std::launch::async, [&] { return shotmeta(args); });
        result one = shotmeta(args);
        result two = other.get();
        for (const result *r : {&one, &two})
            for (const std::string &line : linesof(r->out))
                EXPECT_TRUE(line.rfind("rename " + archive + "/", 0) != 0 && line.rfind("copy " + archive + "/", 0) != 0)
                    << "moved back: " << line;
        std::multiset<std::string> somewhere = valuesof(filesunder(archive));
        for (const std::string &data : valuesof(filesunder(card)))
            somewhere.insert(data);
        for (const std::string &data : all)
            EXPECT_GE(somewhere.count(data), 1u) << "an original lost";
        if (!fs::is_empty(folder())) {
            result third = shotmeta(importargs({"-f", "4"}));
            EXPECT_EQ(third.status, 0) << third.err;
        }
        EXPECT_TRUE(fs::is_empty(folder()));
        EXPECT_TRUE(valuesof(filesunder(archive)) == all) << "every original in the archive once";
    }
    RecordProperty("rounds", rounds);
}

// Two sidecars whose names differ only in case are two companions: the
// first (in byte order) takes the picture's stem, the other its full name,
// each is imported once, and a run again finds all three there.
TEST_F(Import, CompanionsThatDifferOnlyInCaseAreTwo)
{
    std::map<std::string, bytes> files{
        {"IMG_0005.JPG", modelpicture("five", "2026:05:17 09:41:27", 5000)},
        {"IMG_0005.XMP", str("<x:xmpmeta>upper</x:xmpmeta>")},
        {"IMG_0005.xmp", str("<x:xmpmeta>lower</x:xmpmeta>")},
    };
    const std::string at = archive + "/2026/05/17/";
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        fs::remove_all(archive);
        fs::create_directory(archive);
        for (const auto &[name, data] : files)
            writefile(folder() + "/" + name, data);
        std::vector<std::string> opts{"-f", "4"};
        if (copy)
            opts.insert(opts.begin(), "-c");
        result r = shotmeta(importargs(opts));
        EXPECT_EQ(r.status, 0) << r.err;
        const char *verb = copy ? "copy " : "rename ";
        EXPECT_EQ(r.out, "mkdir " + archive + "/2026\nmkdir " + archive + "/2026/05\nmkdir " + archive + "/2026/05/17\n"
                             + verb + folder() + "/IMG_0005.XMP -> " + at + "09_41_27.xmp\n"
                             + verb + folder() + "/IMG_0005.xmp -> " + at + "09_41_27.jpg.xmp\n"
                             + verb + folder() + "/IMG_0005.JPG -> " + at + "09_41_27.jpg\n");
        auto got = filesunder(archive);
        EXPECT_EQ(got["2026/05/17/09_41_27.xmp"], text(files["IMG_0005.XMP"]));
        EXPECT_EQ(got["2026/05/17/09_41_27.jpg.xmp"], text(files["IMG_0005.xmp"]));
        EXPECT_EQ(got["2026/05/17/09_41_27.jpg"], text(files["IMG_0005.JPG"]));
        if (!copy) {
            EXPECT_TRUE(fs::is_empty(folder()));
            continue;
        }
        result again = shotmeta(importargs(opts));
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(linesof(again.out, "same ").size(), 3u) << again.out;
        EXPECT_EQ(linesof(again.out).size(), 3u) << again.out;
        EXPECT_TRUE(filesunder(archive) == got);
    }
}

// A file of the archive with the same name and size but other bytes is not
// the original: the copy takes a name of its own.
TEST_F(Import, SameNameAndSizeIsNotTheSameFile)
{
    bytes a = modelpicture("a", "2026:05:17 09:41:27", 5000);
    writefile(folder() + "/IMG_0001.JPG", a);
    fs::create_directories(archive + "/2026/05/17");
    bytes other = a;
    other[other.size() - 1] ^= 1;
    writefile(archive + "/2026/05/17/09_41_27.jpg", other);
    result r = shotmeta(importargs({"-c", "-f", "4"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(linesof(r.out, "same ").size(), 0u) << r.out;
    auto got = filesunder(archive);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(got["2026/05/17/09_41_27.jpg"], text(other)) << "never replaced";
    EXPECT_EQ(valuesof(got).count(text(a)), 1u);
}

#if !SHOTMETA_WINDOWS
// A temporary file that a killed run left is removed by the next run that
// imports into its directory, also one that finds everything imported
// already; one that a live run holds locked stays.  (Windows has no flock:
// there a file that a live run has open cannot be removed.)
TEST_F(Import, LeftoversOfAKilledRunGoAndThoseOfALiveOneStay)
{
    bytes a = modelpicture("a", "2026:05:17 09:41:27", 5000);
    writefile(folder() + "/IMG_0001.JPG", a);
    fs::create_directories(archive + "/2026/05/17");
    writefile(archive + "/2026/05/17/09_41_27.jpg", a);
    std::string killed = archive + "/2026/05/17/.shotmeta-00000000000000aa.part";
    std::string live = archive + "/2026/05/17/.shotmeta-00000000000000bb.part";
    writefile(killed, str("half a copy"));
    writefile(live, str("a copy being written"));
    // A FIFO of such a name is no file of ours: opened, it would wait.
    std::string fifo = archive + "/2026/05/17/.shotmeta-00000000000000cc.part";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int held = open(live.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    for (bool dry : {true, false}) {
        SCOPED_TRACE(dry ? "dry run" : "run");
        std::vector<std::string> args = importargs({"-c", "-f", "4"});
        if (dry)
            args.insert(args.begin(), "-n");
        result r = shotmeta(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "same " + folder() + "/IMG_0001.JPG = " + archive + "/2026/05/17/09_41_27.jpg\n");
        EXPECT_EQ(fs::exists(killed), dry) << "a dry run removes nothing";
        EXPECT_TRUE(fs::exists(live)) << "the live run's file stays";
        EXPECT_TRUE(fs::is_fifo(fifo)) << "a FIFO is left alone";
    }
    close(held);
}
#endif

// A name of the archive that is a symbolic link holds no copy, whatever
// it points at: an original taken for imported there would be removed
// with its only bytes, the link left dangling (to the original itself) or
// at the mercy of another file (to a copy elsewhere).
TEST_F(Import, ALinkInTheArchiveIsNoCopy)
{
    bytes a = modelpicture("a", "2026:05:17 09:41:27", 5000);
    std::string original = folder() + "/IMG_0001.JPG";
    std::string elsewhere = work.file("elsewhere.jpg");
    struct {
        const char *what;
        std::string target;
    } cases[] = {{"a link to the original", original}, {"a link to a file of the same bytes", elsewhere}};
    for (const auto &c : cases) {
        for (bool copy : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (copy ? ", copied" : ", moved"));
            fs::remove_all(archive);
            fs::create_directories(archive + "/2026/05/17");
            writefile(original, a);
            writefile(elsewhere, a);
            fs::create_symlink(c.target, archive + "/2026/05/17/09_41_27.jpg");
            std::vector<std::string> opts{"-f", "4"};
            if (copy)
                opts.insert(opts.begin(), "-c");
            result r = shotmeta(importargs(opts));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(linesof(r.out, "same ").size(), 0u) << r.out;
            EXPECT_TRUE(fs::is_symlink(archive + "/2026/05/17/09_41_27.jpg")) << "never replaced";
            std::string copied = archive + "/2026/05/17/09_41_27.001.jpg";
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(copied))) << r.out;
            EXPECT_EQ(readfile(copied), a);
            EXPECT_EQ(fs::exists(original), copy);
        }
    }
}

// Pictures of one second with the same bytes (a camera's burst of a still
// scene, or a file copied twice onto the card): the run finds the second
// in the copy of the first and prints "same"; the dry run, which makes no
// copy, knows what the copy would hold and prints what the run prints.
TEST_F(Import, TheDryRunKnowsTheBytesOfTheCopiesItWouldMake)
{
    bytes a = modelpicture("a", "2026:05:17 09:41:27", 5000);
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copied" : "moved");
        fs::remove_all(archive);
        fs::create_directory(archive);
        for (const char *name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"})
            writefile(folder() + "/" + name, a);
        std::vector<std::string> opts{"-f", "4"};
        if (copy)
            opts.insert(opts.begin(), "-c");
        std::vector<std::string> dry = importargs(opts);
        dry.insert(dry.begin(), "-n");
        result planned = shotmeta(dry);
        EXPECT_TRUE(filesunder(archive).empty()) << "a dry run makes nothing";
        result done = shotmeta(importargs(opts));
        EXPECT_EQ(planned.out, done.out);
        EXPECT_EQ(planned.err, done.err);
        EXPECT_EQ(planned.status, done.status);
        EXPECT_EQ(linesof(done.out, "same ").size(), 2u) << done.out;
        EXPECT_EQ(valuesof(filesunder(archive)), std::multiset<std::string>{text(a)});
    }
}

// A relative path of exactly `length` characters, in parts of at most 200.
std::string pathoflength(size_t length)
{
    std::string path;
    while (path.size() < length) {
        if (!path.empty())
            path += '/';
        path += std::string(std::min<size_t>(200, length - path.size()), 'a' + path.size() % 26);
    }
    return path;
}

// The archive's path is never cut, however long: the file lands inside it
// under its whole name, or fails with the original where it was when the
// name is longer than the system takes (4095 bytes).  A cut name of 200
// bytes once put files beside the archive, or every shot of a year at one
// name.  The archive's paths are relative to the run's directory; mkdir -p
// and rm -r make and remove those beyond PATH_MAX.  About 0.3 s.
TEST_F(Import, TheArchivesPathIsNeverCut)
{
    const std::string original = folder() + "/IMG_0001.JPG";
    const bytes shot = modelpicture("a", "2026:05:17 09:41:27");
    struct {
        const char *fmt;
        std::string name;
    } forms[] = {{"3", "2026_05_17-09_41_27.jpg"}, {"%Y/%m/%d/%H%M%S.%%E", "2026/05/17/094127.jpg"}};
    const size_t longest = 4095;
    for (size_t length : {150, 177, 199, 253, 4080, 4220}) {
        std::string into = pathoflength(length);
        ASSERT_EQ(into.size(), length);
        ASSERT_EQ(run("/bin/mkdir", {"-p", into}, {}, work.path()).status, 0);
        for (const auto &f : forms) {
            SCOPED_TRACE(std::to_string(length) + " " + f.fmt);
            writefile(original, shot);
            // The picture goes into one archive again and again, its copy
            // removed in between: a history would find it imported before.
            std::vector<std::string> args{"-r", "-p", "--no-history", "-C", into, "-f", f.fmt, original};
            std::vector<std::string> dry = args;
            dry.insert(dry.begin(), "-n");
            result planned = shotmeta(dry);
            result done = shotmeta(args);
            EXPECT_EQ(planned.out, done.out);
            EXPECT_EQ(planned.err, done.err);
            EXPECT_EQ(planned.status, done.status);
            std::string target = into + "/" + f.name;
            if (target.size() <= longest) {
                EXPECT_EQ(done.status, 0) << done.err;
                EXPECT_EQ(linesof(done.out, "rename ").back(), "rename " + original + " -> " + target);
                EXPECT_EQ(readfile(work.file(target)), shot);
                EXPECT_FALSE(fs::exists(original));
                fs::remove(work.file(target));
                continue;
            }
            EXPECT_EQ(done.status, 1);
            EXPECT_EQ(done.err, into.size() > longest
                          ? "cannot import into " + into + ": " + errortext(ENAMETOOLONG) + "\n"
                          : original + ": cannot rename to " + target
                              + ": the name is longer than 4095 bytes, the most that the system takes\n");
            EXPECT_EQ(readfile(original), shot) << "the original stays";
            EXPECT_EQ(run("/usr/bin/find", {into, "-mindepth", "1"}, {}, work.path()).out, "") << "nothing made";
        }
        ASSERT_EQ(run("/bin/rm", {"-r", into.substr(0, into.find('/'))}, {}, work.path()).status, 0);
    }
}

// -p makes the archive too, each folder logged before it is made.  Without
// -p a missing folder of a new name is told by its name: the original,
// which the message names first, is there and stays.  The dry run prints
// what the run does and makes nothing.
TEST_F(Import, ParentsMakeTheArchiveAndAMissingFolderIsNamed)
{
    const std::string original = folder() + "/IMG_0001.JPG";
    const bytes shot = modelpicture("a", "2026:05:17 09:41:27");
    writefile(original, shot);
    const std::string fmt = "%Y/%m/%d/%H%M%S.%%E";
    // The dry run, which must not make `notmade`, then the run.
    auto both = [&](std::vector<std::string> args, const std::string &notmade) {
        std::vector<std::string> dry = args;
        dry.insert(dry.begin(), "-n");
        result planned = shotmeta(dry);
        EXPECT_FALSE(fs::exists(notmade)) << "a dry run makes nothing";
        result done = shotmeta(args);
        EXPECT_EQ(planned.out, done.out);
        EXPECT_EQ(planned.err, done.err);
        EXPECT_EQ(planned.status, done.status);
        return done;
    };
    std::string into = work.file("new/archive");
    std::string day = into + "/2026/05/17";
    expectrun(both({"-r", "-c", "-p", "-C", into, "-f", fmt, original}, work.file("new")), 0,
              "mkdir " + work.file("new") + "\nmkdir " + into + "\nmkdir " + into + "/2026\nmkdir " + into
                  + "/2026/05\nmkdir " + day + "\ncopy " + original + " -> " + day + "/094127.jpg\n",
              "");
    EXPECT_EQ(readfile(day + "/094127.jpg"), shot);

    std::string empty = work.file("empty");
    fs::create_directory(empty);
    std::string target = empty + "/2026/05/17/094127.jpg";
    for (const char *copy : {"-c", "-r"}) {
        SCOPED_TRACE(copy);
        expectrun(both({"-r", copy, "-C", empty, "-f", fmt, original}, empty + "/2026"), 1,
                  std::string(copy[1] == 'c' ? "copy " : "rename ") + original + " -> " + target + "\n",
                  original + ": cannot make " + target + ": no directory " + empty + "/2026 (use --parents)\n");
        EXPECT_EQ(readfile(original), shot);
        EXPECT_TRUE(fs::is_empty(empty));
    }
}

TEST_F(Import, MissingOrUnwritableTargetStopsBeforeAnyFile)
{
    writefile(folder() + "/IMG_0001.JPG", modelpicture("a", "2026:05:17 09:41:27"));
    std::string file = folder() + "/IMG_0001.JPG";
    struct targetcase {
        std::string dir;
        std::string err;
    } cases[] = {
        {work.file("none"), "cannot import into " + work.file("none") + ": " + errortext(ENOENT) + "\n"},
        {file, "cannot import into " + file + ": " + errortext(ENOTDIR) + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir);
        for (bool dry : {false, true}) {
            std::vector<std::string> args{"-r", "-c", "-C", c.dir, file};
            if (dry)
                args.insert(args.begin(), "-n");
            result r = shotmeta(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// Copies that fail: the disk fills up, the card gives EIO, a write is cut
// short, a copy reads back different.  Each failure names its file and the
// error; its original stays, no temporary file is left, and the rest of the
// run goes on.
struct faultcase {
    const char *what;
    std::string fault;   // SHOTMETA_COPYFAULT
    std::string failing; // the original that fails
    std::string err;     // the message after "copy A -> B: "
};

TEST_F(Import, FailedCopiesLeaveTheOriginalAndNoTemporaryFile)
{
    if (std::string(SHOTMETA_COPYFAULTS).empty())
        GTEST_SKIP() << "no preloaded libraries";
    const faultcase cases[] = {
        {"the card fails to read", "read:IMG_0002", "IMG_0002.JPG", "read: " + errortext(EIO)},
        {"a short write, then a full disk", "write:3", "IMG_0003.JPG", "write: " + errortext(ENOSPC)},
        {"the copy reads back different", "readback:1", "IMG_0001.JPG", "the copy reads back different"},
    };
    for (bool copy : {true, false}) {
        for (const faultcase &c : cases) {
            SCOPED_TRACE(std::string(copy ? "copy, " : "move, ") + c.what);
            fs::remove_all(archive);
            fs::create_directory(archive);
            fs::remove_all(folder());
            fs::create_directories(folder());
            std::map<std::string, bytes> files;
            for (int i = 1; i <= 4; i++) {
                std::string name = "IMG_000" + std::to_string(i) + ".JPG";
                files[name] = modelpicture(name, "2026:05:17 09:41:2" + std::to_string(i), 100000);
                writefile(folder() + "/" + name, files[name]);
            }
            std::vector<std::string> opts{"-f", "3"};
            if (copy)
                opts.insert(opts.begin(), "-c");
            std::vector<std::string> dry = importargs(opts);
            dry.insert(dry.begin(), "-n");
            result shown = shotmeta(dry);
            result r = shotmeta(importargs(opts), {"TZ=GMT0", "LD_PRELOAD=" + std::string(SHOTMETA_COPYFAULTS),
                                                   "ASAN_OPTIONS=verify_asan_link_order=0",
                                                   "SHOTMETA_COPYFAULT=" + c.fault});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(shown.out, r.out) << "the dry run shows every copy";
            std::string failing = folder() + "/" + c.failing;
            EXPECT_EQ(r.err, failing + ": copy: " + c.err + "\n");
            EXPECT_TRUE(tempsunder(archive).empty());
            auto cardnow = filesunder(folder());
            auto got = filesunder(archive);
            EXPECT_EQ(cardnow[c.failing], text(files[c.failing])) << "the original stays";
            EXPECT_EQ(valuesof(got).count(text(files[c.failing])), 0u);
            EXPECT_EQ(got.size(), 3u) << "the others are copied";
            for (const auto &[name, data] : files)
                if (name != c.failing) {
                    EXPECT_EQ(valuesof(got).count(text(data)), 1u) << name;
                    EXPECT_EQ(cardnow.count(name), copy ? 1u : 0u) << name;
                }
        }
    }
}

// An original that another program changes while a move imports it
// (appended to, overwritten, or replaced by another file under its name),
// before its copy has its name or after, stays on the card, and the run
// says so: a copy of the bytes it had when read is no copy of it now.
TEST_F(Import, AnOriginalChangedWhileItIsMovedStays)
{
    if (std::string(SHOTMETA_COPYFAULTS).empty())
        GTEST_SKIP() << "no preloaded libraries";
    std::string original = folder() + "/IMG_0001.JPG";
    bytes data = modelpicture("one", "2026:05:17 09:41:21", 300000);
    for (const char *at : {"copy", "named"}) {
        for (const char *how : {"append", "overwrite", "replace"}) {
            SCOPED_TRACE(std::string(how) + " when the " + (std::string(at) == "copy" ? "copy is synced" : "copy has its name"));
            fs::remove_all(archive);
            fs::create_directory(archive);
            writefile(original, data);
            result r = shotmeta(importargs({"-f", "3"}),
                                {"TZ=GMT0", "LD_PRELOAD=" + std::string(SHOTMETA_COPYFAULTS),
                                 "ASAN_OPTIONS=verify_asan_link_order=0",
                                 "SHOTMETA_COPYFAULT=change:" + std::string(how) + ":" + at,
                                 "SHOTMETA_CHANGED=" + original});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, original + ": changed while it was imported; left on the card\n");
            ASSERT_TRUE(fs::exists(original)) << "the original was removed";
            EXPECT_NE(text(readfile(original)), text(data)) << "the change was made";
            EXPECT_TRUE(tempsunder(archive).empty());
            std::multiset<std::string> placed = valuesof(filesunder(archive));
            if (std::string(at) == "copy")
                EXPECT_TRUE(placed.empty()) << "a copy of changed bytes gets no name";
            else
                EXPECT_EQ(placed, std::multiset<std::string>{text(data)}) << "the copy holds the bytes as read";
        }
    }
}

// A read that fails while a name of the archive is compared with the
// original, on either side, tells neither "same" nor "different": the file
// fails with the error, nothing is copied a second time, and the original
// stays.
TEST_F(Import, AReadErrorWhileComparingFailsTheFile)
{
    if (std::string(SHOTMETA_COPYFAULTS).empty())
        GTEST_SKIP() << "no preloaded libraries";
    // Over two of the comparison's reads, so that the second one fails.
    bytes a = modelpicture("a", "2026:05:17 09:41:27", 1500000);
    std::string original = folder() + "/IMG_0001.JPG";
    std::string copied = archive + "/2026/05/17/09_41_27.jpg";
    for (const char *failing : {"09_41_27", "IMG_0001"}) {
        for (bool copy : {true, false}) {
            SCOPED_TRACE(std::string(copy ? "copy, " : "move, ") + "reads of " + failing + " fail");
            fs::remove_all(archive);
            fs::create_directory(archive);
            writefile(original, a);
            ASSERT_EQ(shotmeta(importargs({"-c", "-f", "4"})).status, 0);
            auto archived = filesunder(archive);
            std::vector<std::string> opts{"-f", "4"};
            // A copy finds the original in the archive's history without
            // reading the archive (history_test); a move compares.
            if (copy)
                opts.insert(opts.begin(), {"-c", "--no-history"});
            result r = shotmeta(importargs(opts), {"TZ=GMT0", "LD_PRELOAD=" + std::string(SHOTMETA_COPYFAULTS),
                                                   "ASAN_OPTIONS=verify_asan_link_order=0",
                                                   "SHOTMETA_COPYFAULT=read:" + std::string(failing)});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, original + ": cannot compare with " + copied + ": " + errortext(EIO) + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(filesunder(archive) == archived) << "nothing copied again";
            EXPECT_EQ(text(readfile(original)), text(a)) << "the original stays";
        }
    }
}

// A shared archive (mode 1777, as /srv/photos often is) that another local
// user has laid traps in.  Each case in a fresh archive: the original stays
// on the card (or is imported into a name of the user's own), nothing is
// written outside the archive, no run waits (each is killed after 20 s), and
// a message names the file.  The other user is made for the test.
TEST_F(Import, ASharedArchiveLetsNoOtherUserTakeThePictures)
{
    if (!runasroot() || findtool("useradd").empty() || findtool("runuser").empty())
        GTEST_SKIP() << "needs root, useradd and runuser to act as another user";
    const std::string other = "shotmeta-other";
    auto sh = [&](const std::string &command) {
        return run("/bin/sh", {"-c", command}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, work.path());
    };
    if (sh("id -u " + other + " || useradd -M -N -r -s /bin/sh " + other).status != 0)
        GTEST_SKIP() << "useradd could not make the user " << other;
    auto as = [&](const std::string &command) { return sh("runuser -u " + other + " -- sh -c '" + command + "'"); };
    chmod(work.path().c_str(), 0755);
    std::string original = folder() + "/IMG_0001.JPG";
    std::string day = archive + "/2026/05/17";
    std::string dated = day + "/094127.jpg";
    struct trap {
        const char *what;
        std::string laid;     // a shell command of the other user's
        std::string asuser;   // one of the user's own before it
        std::string err;      // the run's standard error, "" for none
        std::string placed;   // where the original's bytes go, "" where they stay
    };
    std::string refused = original + ": cannot import into ";
    const trap traps[] = {
        {"dated folders made by another user", "mkdir -p -m0777 " + day, "",
         refused + archive + "/2026: it is another user's folder in a folder that others may write to; left on the card\n",
         ""},
        {"a look-alike of another user at the final name", "cp " + original + " " + dated, "mkdir -p -m1777 " + day, "",
         day + "/094127.001.jpg"},
        {"a link to the card as a dated folder", "ln -s " + card + " " + archive + "/2026", "",
         refused + archive + "/2026: it is a symbolic link; left on the card\n", ""},
        {"a link to the card as a nested folder", "ln -s " + card + " " + archive + "/2026/05",
         "mkdir -m1777 " + archive + "/2026", refused + archive + "/2026/05: it is a symbolic link; left on the card\n",
         ""},
        {"a FIFO at the final name", "mkfifo " + dated, "mkdir -p -m1777 " + day, "", day + "/094127.001.jpg"},
        {"a FIFO at a temporary's name", "mkfifo " + day + "/.shotmeta-0123456789abcdef.part",
         "mkdir -p -m1777 " + day, "", dated},
    };
    bytes data = modelpicture("one", "2026:05:17 09:41:27", 200000);
    for (const trap &t : traps) {
        SCOPED_TRACE(t.what);
        fs::remove_all(archive);
        fs::create_directory(archive);
        chmod(archive.c_str(), 01777);
        writefile(original, data);
        chmod(original.c_str(), 0644);
        auto cardbefore = filesunder(card);
        if (!t.asuser.empty()) {
            ASSERT_EQ(sh(t.asuser).status, 0);
        }
        result laid = as(t.laid);
        ASSERT_EQ(laid.status, 0) << laid.err;
        std::vector<std::string> args = importargs({"-f", "%Y/%m/%d/%H%M%S.%%E"});
        args.insert(args.begin(), {"20", SHOTMETA_BIN});
        result r = run(findtool("timeout"), args, {"TZ=GMT0"}, work.path());
        EXPECT_NE(r.status, 124) << "the run waited";
        EXPECT_EQ(r.err, t.err);
        EXPECT_EQ(filesunder(card).size(), t.placed.empty() ? cardbefore.size() : cardbefore.size() - 1)
            << "nothing is put on the card, and the original goes only for a copy of the user's own";
        if (t.placed.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(text(readfile(original)), text(data));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            ASSERT_TRUE(fs::is_regular_file(t.placed)) << r.out;
            EXPECT_EQ(text(readfile(t.placed)), text(data));
#if !SHOTMETA_WINDOWS
            struct stat st {};
            EXPECT_EQ(lstat(t.placed.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, geteuid()) << "the copy is the user's own";
#endif
        }
    }
}

// A small tmpfs as the archive, in a mount namespace of its own: the copies
// that do not fit fail with ENOSPC, each naming its file.
// -t stamps what an import placed: an original whose copy failed stays on
// the card as it was, its times too, moved or copied.
TEST_F(Import, AFailedCopyLeavesTheOriginalsTimes)
{
    if (std::string(SHOTMETA_COPYFAULTS).empty())
        GTEST_SKIP() << "no preloaded libraries";
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        fs::remove_all(archive);
        fs::create_directory(archive);
        std::string failing = folder() + "/IMG_0002.JPG";
        writefile(folder() + "/IMG_0001.JPG", modelpicture("one", "2026:05:17 09:41:21", 1000));
        writefile(failing, modelpicture("two", "2026:05:17 09:41:22", 1000));
        settimes(failing, {1700000000, 0}, {1700000100, 0});
        std::vector<std::string> opts{"-t", "-f", "3"};
        if (copy)
            opts.insert(opts.begin(), "-c");
        result r = shotmeta(importargs(opts), {"TZ=GMT0", "LD_PRELOAD=" + std::string(SHOTMETA_COPYFAULTS),
                                               "ASAN_OPTIONS=verify_asan_link_order=0",
                                               "SHOTMETA_COPYFAULT=read:IMG_0002"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out.find("set modtime " + failing), std::string::npos) << r.out;
        EXPECT_EQ(linesof(r.out, "set modtime " + archive + "/").size(), 1u) << r.out;
        struct stat st {};
        ASSERT_EQ(stat(failing.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1700000100) << "the original's stamp as it was";
    }
}

// The archive's names of each original's bytes, without their extension.
std::map<std::string, std::string> stemsin(const std::map<std::string, std::string> &archived,
                                           const std::map<std::string, bytes> &originals)
{
    std::map<std::string, std::string> stems;
    for (const auto &[name, data] : archived)
        for (const auto &[original, bytes] : originals)
            if (data == text(bytes))
                stems[original] = name.substr(0, name.rfind('.'));
    return stems;
}

// A shot whose sidecar was copied before its picture, by a run killed then
// or whose picture did not fit, beside a picture of the same second without
// a sidecar, which comes before or after it: that picture never takes the
// sidecar's stem (nor a second copy), and the next run puts the shot's
// picture on it.  Each original is then in the archive
// once, the shot on one stem, the other picture on another.
// The shot's picture of `size` bytes is IMG_0002.JPG, after the other, or
// IMG_0001.JPG, before it.
std::map<std::string, bytes> orphancard(size_t size, bool shotfirst)
{
    std::string shot = shotfirst ? "IMG_0001" : "IMG_0002";
    return {
        {shotfirst ? "IMG_0002.JPG" : "IMG_0001.JPG", modelpicture("alone", "2026:05:17 09:41:27", 100000)},
        {shot + ".JPG", modelpicture("with a sidecar", "2026:05:17 09:41:27", size)},
        {shot + ".XMP", str("<x:xmpmeta>sidecar of " + shot + "</x:xmpmeta>")},
    };
}

void expectorphantakenup(const std::map<std::string, std::string> &archived, const std::map<std::string, bytes> &card)
{
    std::multiset<std::string> all;
    for (const auto &[name, data] : card)
        all.insert(text(data));
    EXPECT_TRUE(valuesof(archived) == all) << "every original once";
    auto stems = stemsin(archived, card);
    std::string shot = card.count("IMG_0001.XMP") > 0 ? "IMG_0001" : "IMG_0002";
    std::string alone = shot == "IMG_0001" ? "IMG_0002" : "IMG_0001";
    EXPECT_EQ(stems[shot + ".JPG"], stems[shot + ".XMP"]) << "the shot on one stem";
    EXPECT_NE(stems[alone + ".JPG"], stems[shot + ".XMP"]) << "another picture took the sidecar";
}

TEST_F(Import, AKillBeforeThePictureLeavesItsSidecarToItsPicture)
{
    if (std::string(SHOTMETA_COPYFAULTS).empty())
        GTEST_SKIP() << "no preloaded libraries";
    std::map<std::string, bytes> files = orphancard(200000, false);
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        fs::remove_all(archive);
        fs::create_directory(archive);
        for (const auto &[name, data] : files)
            writefile(folder() + "/" + name, data);
        std::vector<std::string> opts{"-f", "4"};
        if (copy)
            opts.insert(opts.begin(), "-c");
        // The copies: IMG_0001.JPG, IMG_0002.XMP, then IMG_0002.JPG, at
        // which the run is killed.
        result killed = shotmeta(importargs(opts), {"TZ=GMT0", "LD_PRELOAD=" + std::string(SHOTMETA_COPYFAULTS),
                                                    "ASAN_OPTIONS=verify_asan_link_order=0", "SHOTMETA_COPYFAULT=kill:3"});
        ASSERT_EQ(killed.status, 128 + 9) << killed.out << killed.err;
        result next = shotmeta(importargs(opts));
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_TRUE(tempsunder(archive).empty());
        expectorphantakenup(filesunder(archive), files);
        EXPECT_EQ(filesunder(folder()).size(), copy ? files.size() : 0u);
    }
}

// A sidecar left on the card after its picture was moved into the archive
// (its own removal failed) says so at every run, stays, and counts as a
// failure; a thumbnail with no camera block likewise, and a sound, which
// may be a file by itself, is told to have no camera block.
TEST_F(Import, ALoneSidecarSaysItsPictureIsGone)
{
    writefile(folder() + "/IMG_0010.JPG", modelpicture("ten", "2026:05:17 09:41:27", 5000));
    bytes sidecar = str("<x:xmpmeta>sidecar of ten</x:xmpmeta>");
    writefile(folder() + "/IMG_0010.XMP", sidecar);
    ASSERT_EQ(shotmeta(importargs({"-f", "4"})).status, 0);
    auto archived = filesunder(archive);
    ASSERT_EQ(archived.size(), 2u);
    // As a removal that failed leaves it.
    writefile(folder() + "/IMG_0010.XMP", sidecar);
    writefile(folder() + "/IMG_0011.THM", str("no camera block"));
    writefile(folder() + "/IMG_0012.WAV", str("RIFF sound"));
    for (bool copy : {false, true, false}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        std::vector<std::string> opts{"-f", "4"};
        if (copy)
            opts.insert(opts.begin(), "-c");
        result r = shotmeta(importargs(opts));
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, folder() + "/IMG_0010.XMP: its picture is gone; left where it is\n" + folder()
                             + "/IMG_0011.THM: its picture is gone; left where it is\n" + folder()
                             + "/IMG_0012.WAV: No camera-specific information in the file\n");
        EXPECT_EQ(text(readfile(folder() + "/IMG_0010.XMP")), text(sidecar)) << "the sidecar stays";
        EXPECT_TRUE(filesunder(archive) == archived);
    }
}

TEST_F(Import, FullDiskLeavesEveryOriginal)
{
    if (!runasroot() || findtool("unshare").empty())
        GTEST_SKIP() << "needs root and unshare to mount a small tmpfs";
    // In a chroot, say, unshare cannot make a mount namespace of its own.
    result probe = run(findtool("unshare"), {"-m", "/bin/sh", "-c", "mount -t tmpfs -o size=2m tmpfs \"$0\"", archive},
                       {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, work.path());
    if (probe.status != 0)
        GTEST_SKIP() << "no small tmpfs can be mounted in a mount namespace here: " << probe.err;
    std::map<std::string, bytes> files;
    for (int i = 1; i <= 6; i++) {
        std::string name = "IMG_000" + std::to_string(i) + ".JPG";
        files[name] = modelpicture(name, "2026:05:17 09:41:2" + std::to_string(i), 700000);
        writefile(folder() + "/" + name, files[name]);
    }
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        // A history would not fit either: its message is its own.
        std::vector<std::string> opts{"--no-history", "-f", "3"};
        if (copy)
            opts.insert(opts.begin(), "-c");
        std::string script = "mount -t tmpfs -o size=2m tmpfs \"$0\" && \"$@\"; s=$?; ls -A \"$0\" > \"$0.list\"; "
                             "cat \"$0\"/* | md5sum > \"$0.sums\"; exit $s";
        std::vector<std::string> args{"-m", "/bin/sh", "-c", script, archive, SHOTMETA_BIN};
        std::vector<std::string> more = importargs(opts);
        args.insert(args.end(), more.begin(), more.end());
        std::vector<std::string> dry = importargs(opts);
        dry.insert(dry.begin(), "-n");
        result shown = shotmeta(dry);
        result r = run(findtool("unshare"), args, {"TZ=GMT0", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, work.path());
        EXPECT_EQ(shown.out, r.out) << "the dry run shows every copy, those that do not fit too";
        EXPECT_EQ(shown.err, "");
        auto cardnow = filesunder(folder());
        std::vector<std::string> messages = linesof(r.err);
        EXPECT_EQ(r.status, static_cast<int>(messages.size()));
        EXPECT_GE(messages.size(), 3u) << r.err;
        for (const std::string &m : messages) {
            EXPECT_NE(m.find(": " + errortext(ENOSPC)), std::string::npos) << m;
            std::smatch name;
            ASSERT_TRUE(std::regex_search(m, name, std::regex("^.*/(IMG_[0-9]{4}\\.JPG): copy: "))) << m;
            EXPECT_EQ(cardnow[name[1]], text(files[name[1]])) << "the original stays";
        }
        bytes list = readfile(archive + ".list");
        EXPECT_EQ(text(list).find(".shotmeta-"), std::string::npos) << "a temporary file left: " << text(list);
        if (copy)
            EXPECT_EQ(cardnow.size(), files.size());
        else
            EXPECT_EQ(cardnow.size(), messages.size());
        // Put the card back for the next case.
        for (const auto &[name, data] : files)
            writefile(folder() + "/" + name, data);
    }
}

// The shot's picture does not fit on the archive's small tmpfs, its sidecar
// does; a run on a larger one (the tmpfs remounted) then finishes it.
TEST_F(Import, AFullDiskBeforeThePictureLeavesItsSidecarToItsPicture)
{
    if (!runasroot() || findtool("unshare").empty())
        GTEST_SKIP() << "needs root and unshare to mount a small tmpfs";
    result probe = run(findtool("unshare"), {"-m", "/bin/sh", "-c", "mount -t tmpfs -o size=2m tmpfs \"$0\"", archive},
                       {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, work.path());
    if (probe.status != 0)
        GTEST_SKIP() << "no small tmpfs can be mounted in a mount namespace here: " << probe.err;
    std::map<std::string, bytes> files = orphancard(3000000, true);
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        fs::remove_all(archive + ".after");
        for (const auto &[name, data] : files)
            writefile(folder() + "/" + name, data);
        // Over the files that the card holds when each run starts.
        std::string command = "\"" + std::string(SHOTMETA_BIN) + "\" -r -p -C \"$0\" -f 4 " + (copy ? "-c " : "")
            + "-- '" + folder() + "'/*";
        // The full run's status, then the next run's; the archive kept.
        std::string script = "mount -t tmpfs -o size=2m tmpfs \"$0\" && { " + command + " 2>&1; echo \"status $?\"; "
                             "mount -o remount,size=16m \"$0\" && " + command + " 2>&1; echo \"status $?\"; "
                             "cp -a \"$0\" \"$0.after\"; }";
        result r = run(findtool("unshare"), {"-m", "/bin/sh", "-c", script, archive},
                       {"TZ=GMT0", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, work.path());
        EXPECT_EQ(linesof(r.out, "status "), (std::vector<std::string>{"status 1", "status 0"})) << r.out << r.err;
        EXPECT_EQ(linesof(r.out, folder() + "/IMG_0001.JPG: copy: write: " + errortext(ENOSPC)).size(), 1u) << r.out;
        expectorphantakenup(filesunder(archive + ".after"), files);
        EXPECT_EQ(filesunder(folder()).size(), copy ? files.size() : 0u);
    }
}

// Runs killed at random moments: every picture is on the card or whole in
// the archive, every file under a real name in the archive is a whole copy
// that the log names, and the next run finishes the import and leaves no
// temporary file.
TEST_F(Import, KilledRunsLoseNothing)
{
    std::map<std::string, bytes> files;
    for (int i = 0; i < 24; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
        char datetime[32];
        std::snprintf(datetime, sizeof datetime, "2026:05:%02d 09:41:%02d", 1 + i % 3, i);
        files[name] = modelpicture(name, datetime, 200000 + static_cast<size_t>(i) * 1000);
    }
    std::multiset<std::string> all;
    for (const auto &[name, data] : files)
        all.insert(text(data));
    auto populate = [&] {
        fs::remove_all(archive);
        fs::create_directory(archive);
        fs::remove_all(folder());
        fs::create_directories(folder());
        for (const auto &[name, data] : files)
            writefile(folder() + "/" + name, data);
    };
    tempdir logs;
    const std::string log = logs.file("log");
    std::mt19937 random(std::random_device{}());
    long fullrun = 0;
    int midway = 0;
    auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < 50; round++) {
        if (round > 6 && std::chrono::steady_clock::now() - started > std::chrono::seconds(8))
            break;
        bool copy = round % 2 == 1;
        populate();
        std::vector<std::string> args = importargs(copy ? std::vector<std::string>{"-c", "-f", "4"}
                                                        : std::vector<std::string>{"-f", "4"});
        long delay = round == 0 ? -1 : std::uniform_int_distribution<long>(0, fullrun)(random);
        SCOPED_TRACE(std::string(copy ? "copy" : "move") + (round == 0 ? ", the whole run" : ", killed after "
                                                                + std::to_string(delay) + " us"));
        result shown;
        if (round < 2) {
            std::vector<std::string> dry = args;
            dry.insert(dry.begin(), "-n");
            shown = run(SHOTMETA_BIN, dry, {"TZ=GMT0"}, work.path());
        }
        auto start = std::chrono::steady_clock::now();
        result r = run(SHOTMETA_BIN, args, {"TZ=GMT0"}, work.path(), log, delay);
        if (round < 2) {
            std::string logged = text(readfile(log));
            EXPECT_EQ(shown.out.substr(0, logged.size()), logged) << "the dry run shows what the run logged, up to its kill";
            if (round == 0) {
                EXPECT_EQ(shown.out, logged);
            }
        }
        if (round == 0) {
            ASSERT_EQ(r.status, 0) << r.err;
            fullrun = static_cast<long>(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
        }
        auto cardnow = filesunder(card);
        auto got = filesunder(archive);
        std::string logged = text(readfile(log));
        std::multiset<std::string> somewhere = valuesof(cardnow);
        for (const auto &[name, data] : got) {
            if (istemp(name))
                continue;
            EXPECT_EQ(all.count(data), 1u) << name << " is no whole copy of an original";
            EXPECT_NE(logged.find(" -> " + archive + "/" + name + "\n"), std::string::npos) << name << " not logged";
            somewhere.insert(data);
        }
        for (const std::string &data : all)
            EXPECT_GE(somewhere.count(data), 1u) << "a picture lost";
        if (r.status == 128 + 9 && !got.empty())
            midway++;
        // The next run finishes it, and leaves no temporary file; after a
        // whole move the card is empty, and there is nothing to run over.
        if (!fs::is_empty(folder())) {
            result next = run(SHOTMETA_BIN, importargs(copy ? std::vector<std::string>{"-c", "-f", "4"}
                                                            : std::vector<std::string>{"-f", "4"}),
                              {"TZ=GMT0"}, work.path());
            EXPECT_EQ(next.status, 0) << next.err;
        }
        EXPECT_TRUE(tempsunder(archive).empty());
        got = filesunder(archive);
        EXPECT_EQ(valuesof(got), all) << "every picture in the archive exactly once";
        EXPECT_EQ(filesunder(card).size(), copy ? files.size() : 0u);
    }
    EXPECT_GE(midway, 1) << "no kill fell inside a run (a whole run took " << fullrun << " us)";
}

} // namespace
