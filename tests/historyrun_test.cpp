// Imports into an archive keep its ASC MHL history, checked with the
// reference tool (../shared/tools/ascmhl) where it runs: a generation per
// run of exactly the files it brought, names that XML must escape or cannot
// hold, two runs at once, a run killed in the history's write, re-imports
// that copy nothing imported before (edited, moved or culled since), and
// --verify.
#include "history.hpp"

#include "ascmhltool.hpp"
#include "programtest.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixture;
namespace fs = std::filesystem;
namespace {

// A picture whose model names it, so that every one has bytes of its own.
bytes picture(const std::string &model, const std::string &datetime)
{
    std::vector<ifd> dirs{{{ascii(tag::make, "Shotmeta"), ascii(tag::model, model), ascii(tag::datetime, datetime),
                            subifd(tag::exifoffset, 1)}},
                          {{ascii(tag::datetimeoriginal, datetime)}}};
    return jpeg({app1exif(tiff(order::intel, dirs))});
}

class HistoryRun : public testing::Test {
protected:
    tempdir work;
    std::string archive = work.file("archive");

    void SetUp() override { fs::create_directory(archive); }

    // Puts pictures IMG_NNNN.JPG on the card `card` (a folder of the
    // temporary directory, or an absolute path), one a second from 09:00 on
    // 17 May 2026, numbered from `first`.
    std::vector<std::string> putcard(const std::string &card, int first, int count)
    {
        fs::create_directories(fs::path(card).is_absolute() ? card : work.file(card));
        std::vector<std::string> names;
        for (int i = first; i < first + count; i++) {
            char name[32];
            char when[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
            std::snprintf(when, sizeof when, "2026:05:17 09:%02d:%02d", i / 60 % 60, i % 60);
            std::string path = fs::path(card).is_absolute() ? card + "/" + name : work.file(card + "/" + name);
            writefile(path, picture(name, when));
            names.push_back(path);
        }
        return names;
    }
    result import(const std::vector<std::string> &options, const std::vector<std::string> &names,
                  const std::vector<std::string> &env = {"TZ=GMT0"})
    {
        std::vector<std::string> args{"-r", "-p", "-C", archive};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), names.begin(), names.end());
        return run(SHOTMETA_BIN, args, env, work.path());
    }
    // Every file of the archive but its history, by its path below it.
    std::map<std::string, std::string> archived()
    {
        std::map<std::string, std::string> all;
        for (const auto &e : fs::recursive_directory_iterator(archive)) {
            std::string path = fs::relative(e.path(), archive).generic_string();
            if (e.is_regular_file() && path.rfind("ascmhl/", 0) != 0)
                all[path] = textof(e.path().string());
        }
        return all;
    }
    // The records of one generation's manifest, by path, with their hashes.
    std::map<std::string, std::string> generation(size_t n)
    {
        std::vector<std::string> names = manifestsof(archive);
        std::map<std::string, std::string> records;
        if (n == 0 || n > names.size())
            return records;
        std::vector<historyrecord> read;
        readmanifest(textof(archive + "/ascmhl/" + names[n - 1]), &read);
        for (const historyrecord &r : read) {
            char hex[40];
            std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(r.hash.high),
                          static_cast<unsigned long long>(r.hash.low));
            records[r.path] = hex;
        }
        return records;
    }
    // XXH3-128 of each file, as xxhsum -H2 prints it.
    static std::map<std::string, std::string> hashes(const std::map<std::string, std::string> &files)
    {
        std::map<std::string, std::string> out;
        for (const auto &[path, data] : files) {
            XXH128_hash_t h = XXH3_128bits(data.data(), data.size());
            XXH128_canonical_t c;
            XXH128_canonicalFromHash(&c, h);
            std::string hex;
            for (unsigned char b : c.digest) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", b);
                hex += two;
            }
            out[path] = hex;
        }
        return out;
    }

};

} // namespace

// A copy and then a move into the archive: a generation each, holding
// exactly the files that the run brought, with the hashes of their bytes;
// the reference tool accepts the history and finds a flipped byte (11) and
// a deleted file (10).  --no-history keeps none.
TEST_F(HistoryRun, EachImportAddsAGenerationOfTheFilesItBrought)
{
    std::vector<std::string> first = putcard("card1", 1, 3);
    result r = import({"-c", "-f", "%Y/%m/%d/%H%M%S.%%E"}, first);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> names = manifestsof(archive);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("0001_archive_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}Z\\.mhl")))
        << names[0];
    auto once = archived();
    EXPECT_EQ(once.size(), 3u);
    EXPECT_EQ(generation(1), hashes(once));
    std::string manifest = textof(archive + "/ascmhl/" + names[0]);
    EXPECT_NE(manifest.find("<process>transfer</process>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">shotmeta</tool>"), std::string::npos) << manifest;
    expectaccepted(archive);

    std::vector<std::string> second = putcard("card2", 10, 2);
    r = import({"-f", "%Y/%m/%d/%H%M%S.%%E"}, second);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(manifestsof(archive).size(), 2u);
    auto both = archived();
    std::map<std::string, std::string> added;
    for (const auto &[path, data] : both)
        if (once.count(path) == 0)
            added[path] = data;
    EXPECT_EQ(added.size(), 2u);
    EXPECT_EQ(generation(2), hashes(added)) << "only the files of the second run";
    expectaccepted(archive);

    // --verify and the reference tool find a flipped byte, then a deleted
    // file; a file that no generation records is not read.
    result v = run(SHOTMETA_BIN, {"--verify", archive}, {"TZ=GMT0"}, work.path());
    expectrun(v, 0, "", "shotmeta: 5 verified, 0 changed, 0 missing\n");
    writefile(archive + "/unrecorded.jpg", bytes{'x'});
    std::string flipped = archive + "/" + once.begin()->first;
    bytes b = readfile(flipped);
    b[b.size() / 2] ^= 1;
    writefile(flipped, b);
    v = run(SHOTMETA_BIN, {"--verify", archive}, {"TZ=GMT0"}, work.path());
    expectrun(v, 1, "changed " + flipped + "\n", "shotmeta: 4 verified, 1 changed, 0 missing\n");
    if (ascmhlmissing().empty()) {
        EXPECT_EQ(ascmhl({"verify", archive}).status, 11) << "a flipped byte";
    }
    fs::remove(flipped);
    fs::remove(archive + "/" + std::next(once.begin())->first);
    v = run(SHOTMETA_BIN, {"--verify", archive + "/"}, {"TZ=GMT0"}, work.path());
    expectrun(v, 2,
              "missing " + flipped + "\nmissing " + archive + "/" + std::next(once.begin())->first + "\n",
              "shotmeta: 3 verified, 0 changed, 2 missing\n");
    fs::remove(archive + "/unrecorded.jpg"); // which the reference tool takes for an error first
    if (ascmhlmissing().empty()) {
        EXPECT_EQ(ascmhl({"verify", archive}).status, 10) << "a deleted file";
    }
    EXPECT_EQ(manifestsof(archive).size(), 2u) << "--verify adds no generation";

    fs::remove_all(archive);
    fs::create_directory(archive);
    r = import({"-c", "--no-history"}, putcard("card3", 20, 1));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(archive + "/ascmhl"));
}

// XML's special characters and blanks are escaped; a name that is not
// UTF-8 is imported and left out of the history, with a message.
TEST_F(HistoryRun, NamesThatXmlMustEscapeOrCannotHold)
{
    // Windows refuses '<' and '>' in names, and holds every name in UTF-16.
    std::string folder = SHOTMETA_WINDOWS ? "a & b 'd'" : "a & b <c> 'd'";
    result r = import({"-c", "-f", "%Y/" + folder + "/%H%M%S.%%E"}, putcard("card", 1, 2));
    ASSERT_EQ(r.status, 0) << r.err;
    auto files = archived();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.begin()->first.rfind("2026/" + folder + "/", 0), 0u) << files.begin()->first;
    EXPECT_EQ(generation(1), hashes(files));
    expectaccepted(archive);
    if (SHOTMETA_WINDOWS)
        return;

    fs::remove_all(archive);
    fs::create_directory(archive);
    r = import({"-c", "-f", "%Y/caf\xe9/%H%M%S.%%E"}, putcard("card2", 5, 1));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, archive + "/2026/caf\xe9/090005.jpg: not recorded in the history: the name is not UTF-8 text\n");
    EXPECT_EQ(archived().size(), 1u) << "imported all the same";
    EXPECT_FALSE(fs::exists(archive + "/ascmhl")) << "no generation without a record";
}

#if !SHOTMETA_WINDOWS
// Two imports at once into one archive number their generations apart.
TEST_F(HistoryRun, TwoImportsAtOnceWriteTwoGenerations)
{
    std::vector<std::string> a = putcard("card1", 1, 20);
    std::vector<std::string> b = putcard("card2", 30, 20);
    std::string script = "\"$0\" -r -c -p -C \"$1\" -f '%Y/%m/%d/%H%M%S.%%E' \"$2\"/*.JPG > one.log & "
                         "\"$0\" -r -c -p -C \"$1\" -f '%Y/%m/%d/%H%M%S.%%E' \"$3\"/*.JPG > two.log & "
                         "wait %1; s=$?; wait %2; exit $((s + $?))";
    result r = run("/bin/sh", {"-c", script, SHOTMETA_BIN, archive, work.file("card1"), work.file("card2")},
                   {"TZ=GMT0"}, work.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names = manifestsof(archive);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].substr(0, 5), "0001_");
    EXPECT_EQ(names[1].substr(0, 5), "0002_");
    std::map<std::string, std::string> both = generation(1);
    for (const auto &[path, hash] : generation(2))
        EXPECT_TRUE(both.emplace(path, hash).second) << path << " in both";
    EXPECT_EQ(both, hashes(archived()));
    expectaccepted(archive);
}

// A run killed in the write of its manifest, or of the chain, leaves no
// half manifest, and the next run's history is whole.
TEST_F(HistoryRun, AKilledWriteLeavesNoHalfManifest)
{
    for (const char *at : {"manifest", "chain"}) {
        SCOPED_TRACE(at);
        fs::remove_all(archive);
        fs::create_directory(archive);
        std::vector<std::string> card = putcard(std::string("card-") + at, 1, 3);
        result killed = import({"-c", "-f", "%Y/%m/%d/%H%M%S.%%E"}, card,
                               {"TZ=GMT0", "LD_PRELOAD=" + std::string(SHOTMETA_KILLINHISTORY),
                                "ASAN_OPTIONS=verify_asan_link_order=0", std::string("SHOTMETA_KILLIN=") + at});
        EXPECT_EQ(killed.status, 128 + 9);
        std::vector<std::string> names = manifestsof(archive);
        if (std::string(at) == "manifest") {
            EXPECT_TRUE(names.empty()) << names[0];
        } else {
            ASSERT_EQ(names.size(), 1u);
            std::string text = textof(archive + "/ascmhl/" + names[0]);
            EXPECT_EQ(text.substr(text.size() - 12), "</hashlist>\n") << "the manifest whole";
        }
        // The killed run's copies are in no generation yet where its
        // manifest was cut: the next run finds them and records them.
        std::vector<std::string> more = putcard(std::string("card-") + at, 7, 1);
        result next = import({"-c", "-f", "%Y/%m/%d/%H%M%S.%%E"}, card);
        EXPECT_EQ(next.status, 0) << next.err;

        next = import({"-c", "-f", "%Y/%m/%d/%H%M%S.%%E"}, more);
        EXPECT_EQ(next.status, 0) << next.err;
        for (const auto &e : fs::directory_iterator(archive + "/ascmhl"))
            EXPECT_NE(e.path().filename().string().rfind(".shotmeta-", 0), 0u) << "left: " << e.path();
        expectaccepted(archive);
    }
}
#endif

// A second import of the card with new pictures copies only them, and its
// generation holds only them.
TEST_F(HistoryRun, ASecondImportCopiesAndRecordsOnlyTheNewPictures)
{
    std::vector<std::string> card = putcard("card", 1, 3);
    ASSERT_EQ(import({"-c", "-f", "%Y/%m/%d/%H%M%S.%%E"}, card).status, 0);
    auto first = archived();
    std::vector<std::string> more = putcard("card", 4, 2);
    card.insert(card.end(), more.begin(), more.end());
    result r = import({"-c", "-f", "%Y/%m/%d/%H%M%S.%%E"}, card);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want;
    for (int i = 1; i <= 5; i++) {
        char line[200];
        std::snprintf(line, sizeof line, i <= 3 ? "same %s = %s/2026/05/17/0900%02d.jpg\n" : "copy %s -> %s/2026/05/17/0900%02d.jpg\n",
                      card[static_cast<size_t>(i - 1)].c_str(), archive.c_str(), i);
        want += line;
    }
    EXPECT_EQ(r.out, want);
    ASSERT_EQ(manifestsof(archive).size(), 2u);
    auto both = archived();
    std::map<std::string, std::string> added;
    for (const auto &[path, data] : both)
        if (first.count(path) == 0)
            added[path] = data;
    EXPECT_EQ(generation(2), hashes(added));
    expectaccepted(archive);
}

// What a photographer does in the archive after an import: a rating
// written into a JPEG, an appended sidecar, a picture moved to another
// folder, a picture culled.  The re-import copies none of them back: each
// file of the card is `same` as its recorded name.  A move then removes
// only the originals whose bytes the archive still holds.
TEST_F(HistoryRun, EditsInTheArchiveCopyNothingAgain)
{
    // A move's card on another file system than the archive's, as a card is.
    std::string shm = "/dev/shm/shotmeta-history-" + std::to_string(getpid());
    struct stat here {};
    struct stat there {};
    bool othersystem = stat(work.path().c_str(), &here) == 0 && stat("/dev/shm", &there) == 0
        && here.st_dev != there.st_dev;
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "copy" : "move");
        if (!copy && (SHOTMETA_WINDOWS || !othersystem)) {
            std::printf("the move is left out: no /dev/shm on another file system than the temporary directory's\n");
            continue;
        }
        std::string folder = copy ? work.file("card") : shm;
        fs::remove_all(archive);
        fs::remove_all(folder);
        fs::create_directory(archive);
        std::vector<std::string> card = putcard(folder, 1, 4);
        writefile(folder + "/IMG_0001.xmp", bytes{'<', 'x', '/', '>'});
        // The companion is placed before its picture.
        std::vector<std::string> all = card;
        all.insert(all.begin(), folder + "/IMG_0001.xmp");
        std::string form = "%Y/%m/%d/%H%M%S.%%E";
        result r = import({"-c", "-f", form}, all);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string day = archive + "/2026/05/17/";
        ASSERT_TRUE(fs::exists(day + "090001.xmp")) << r.out;

        bytes rated = readfile(day + "090001.jpg");
        rated.insert(rated.begin() + 2, {0xff, 0xe1, 0x00, 0x0a, 'R', 'a', 't', 'i', 'n', 'g'});
        writefile(day + "090001.jpg", rated);
        bytes sidecar = readfile(day + "090001.xmp");
        sidecar.push_back('\n');
        writefile(day + "090001.xmp", sidecar);
        fs::create_directories(archive + "/keep");
        fs::rename(day + "090003.jpg", archive + "/keep/090003.jpg");
        fs::remove(day + "090004.jpg");
        auto edited = archived();

        std::vector<std::string> again{"-f", form};
        if (copy)
            again.insert(again.begin(), "-c");
        r = import(again, all);
        EXPECT_EQ(r.status, 0) << r.err;
        // The summary counts the originals that a move leaves.
        EXPECT_EQ(r.summary, copy ? "shotmeta: 0 copied, 5 same, 0 failed; every picture and movie is in the archive\n"
                                  : "shotmeta: 0 moved, 1 same, 4 imported before and left where they were, 0 failed; "
                                    "every picture and movie is in the archive\n");
        std::string want;
        const char *names[] = {"090001.xmp", "090001.jpg", "090002.jpg", "090003.jpg", "090004.jpg"};
        for (size_t i = 0; i < all.size(); i++)
            want += "same " + all[i] + " = " + day + names[i] + "\n";
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(archived(), edited) << "nothing copied back";
        if (!copy) {
            EXPECT_FALSE(fs::exists(all[2])) << "its bytes are in the archive";
            for (size_t i : {0u, 1u, 3u, 4u})
                EXPECT_TRUE(fs::exists(all[i])) << all[i] << " stays: no file of the archive holds it now";
        }
        expectaccepted(archive, {});
    }
    fs::remove_all(shm);
}

TEST_F(HistoryRun, VerifyNeedsAHistoryAndNoFiles)
{
    expectrun(run(SHOTMETA_BIN, {"--verify", archive}, {"TZ=GMT0"}, work.path()), 1, "",
              archive + ": no ASC MHL history to verify\n");
    expectrun(run(SHOTMETA_BIN, {"--verify", archive, "a.jpg"}, {"TZ=GMT0"}, work.path()), 1, "",
              "--verify takes a directory and no files\n");
}
