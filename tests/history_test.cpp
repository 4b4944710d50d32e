// An archive's ASC MHL history: the C4 ids and the hashes as the reference
// tool (../shared/tools/ascmhl) computes them, manifests read back as they
// were written with any name, generations numbered one after another, a
// chain that a killed run left short made whole, and every history
// accepted by the reference tool's schema check, diff and verify.
#include "history.hpp"

#include "ascmhltool.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace fixture;
namespace fs = std::filesystem;

namespace {

hash128 xxh128of(const std::string &bytes)
{
    XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
    return hash128{h.high64, h.low64};
}

// Puts `bytes` at `path` below the archive and gives its record.
historyrecord putfile(const tempdir &archive, const std::string &path, const std::string &bytes)
{
    fs::create_directories(fs::path(archive.file(path)).parent_path());
    writefile(archive.file(path), fixture::bytes(bytes.begin(), bytes.end()));
    historyrecord r;
    r.path = path;
    r.size = bytes.size();
    r.hash = xxh128of(bytes);
    r.modified = 1779010887;
    r.hashed = 1779010890;
    return r;
}

} // namespace

// Values of the reference tool: `ascmhl hash -h c4 FILE` over the empty
// file and over "foo".
TEST(C4, IsTheBase58OfSha512AsTheReferenceToolWritesIt)
{
    EXPECT_EQ(c4id(nullptr, 0),
              "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT");
    const unsigned char foo[] = {'f', 'o', 'o'};
    std::string id = c4id(foo, sizeof foo);
    EXPECT_EQ(id, "c45xZeXwMSpqXjpDumcHMA6mhoAmGHkUo7r9WmN2UgSEQzj9KjgseaQdkEJ11fGb5S1WEENcV3q8RFWwEeVpC7Fjk2");
    EXPECT_EQ(id.size(), 90u);
}

TEST(Manifest, NamesOnlyCharactersThatXmlHolds)
{
    struct namecase {
        std::string name;
        bool holds;
    } cases[] = {
        {"2026/05/17/094127.jpg", true},
        {"a & b <c> \"d\" 'e'.jpg", true},
        {"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x93\xb7.jpg", true},
        {"tab\there.jpg", true},
        {"latin1 caf\xe9.jpg", false},        // not UTF-8
        {"over\xc0\xaflong.jpg", false},      // an overlong '/'
        {"surrogate\xed\xa0\x80.jpg", false}, // U+D800
        {"cut\xe6\x97", false},               // a sequence cut short
        {"bell\x07.jpg", false},              // a control character XML 1.0 refuses
        {"nonchar\xef\xbf\xbe.jpg", false},   // U+FFFE
    };
    for (const namecase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xmlcharacters(c.name), c.holds);
    }
}

TEST(Manifest, ReadsBackWhatItWroteWhateverTheName)
{
    std::vector<historyrecord> written(3);
    written[0].path = "2026/05/17/094127.jpg";
    written[1].path = "odd/a & b <c> \"d\" 'e'\r\n.jpg";
    written[2].path = "caf\xc3\xa9/\xf0\x9f\x93\xb7.cr2";
    written[2].verified = true;
    for (size_t i = 0; i < written.size(); i++) {
        written[i].size = 11534336u * (i + 1);
        written[i].hash = xxh128of("bytes " + std::to_string(i));
    }
    std::vector<const historyrecord *> list;
    for (const historyrecord &r : written)
        list.push_back(&r);
    std::string text = manifesttext(list, 1779010887, "host & <name>", "3.00");
    EXPECT_NE(text.find("<creationdate>2026-05-17T09:41:27+00:00</creationdate>"), std::string::npos) << text;
    EXPECT_NE(text.find("action=\"verified\""), std::string::npos);
    std::vector<historyrecord> read;
    readmanifest(text, &read);
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < written.size(); i++) {
        EXPECT_EQ(read[i].path, written[i].path);
        EXPECT_EQ(read[i].size, written[i].size);
        EXPECT_TRUE(read[i].hash == written[i].hash);
    }
    // Cut anywhere, the text gives the whole records before the cut and
    // reads nothing outside itself (the sanitizer build checks).
    for (size_t cut = 0; cut < text.size(); cut++) {
        std::vector<historyrecord> part;
        readmanifest(std::string_view(text).substr(0, cut), &part);
        EXPECT_LE(part.size(), written.size());
    }
}

// A manifest names files below its archive: a path that leads out of it
// (written by another tool, or by hand) is no record.
TEST(Manifest, ReadsOnlyPathsBelowTheArchive)
{
    std::vector<historyrecord> written(1);
    written[0].size = 5;
    written[0].hash = xxh128of("bytes");
    std::vector<const historyrecord *> list{&written[0]};
    for (const char *path : {"../outside.jpg", "/etc/passwd", "2026/../../x.jpg", "2026//x.jpg", "2026/x.jpg/", "a\\..\\b"}) {
        SCOPED_TRACE(path);
        written[0].path = path;
        std::vector<historyrecord> read;
        readmanifest(manifesttext(list, 1779010887, "host", "3.00"), &read);
        EXPECT_TRUE(read.empty());
    }
    written[0].path = "2026/05/17/..x.jpg";
    std::vector<historyrecord> read;
    readmanifest(manifesttext(list, 1779010887, "host", "3.00"), &read);
    EXPECT_EQ(read.size(), 1u) << "a name that begins with two dots is a name";
}

// A manifest of the reference tool's own (`ascmhl create`), with its
// directory hashes and its root hash: every file's record is read, and
// its hash is XXH3-128 of the file's bytes.
TEST(Manifest, ReadsTheReferenceToolsManifests)
{
    if (std::string why = ascmhlmissing(); !why.empty())
        GTEST_SKIP() << why;
    tempdir archive;
    historyrecord a = putfile(archive, "2026/05/a.jpg", "first picture");
    historyrecord b = putfile(archive, "b &<.jpg", "second");
    result r = ascmhl({"create", "-h", "xxh128", archive.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    archivehistory h;
    std::string failed;
    ASSERT_TRUE(h.load(archive.path(), &failed)) << failed;
    EXPECT_EQ(h.records(), 2u);
    for (const historyrecord *want : {&a, &b}) {
        const historyrecord *got = h.find(want->size, want->hash);
        ASSERT_NE(got, nullptr) << want->path;
        EXPECT_EQ(got->path, want->path);
    }
}

TEST(History, GenerationsFollowOneAnotherAndTheReferenceToolAcceptsThem)
{
    tempdir archive;
    archivehistory first;
    std::string failed;
    ASSERT_TRUE(first.load(archive.path(), &failed));
    EXPECT_EQ(first.records(), 0u);
    ASSERT_TRUE(first.add(putfile(archive, "2026/05/17/094127.jpg", "a picture")));
    ASSERT_TRUE(first.add(putfile(archive, "2026/05/17/094127.cr2", "its raw file")));
    EXPECT_FALSE(first.add(putfile(archive, "latin1 caf\xe9.jpg", "x"))) << "a name that is not UTF-8";
    fs::remove(archive.file("latin1 caf\xe9.jpg"));
    ASSERT_TRUE(first.write(archive.path(), 1779010887, "host", "3.00", &failed)) << failed;
    std::string folder = fs::path(archive.path()).filename().string();
    EXPECT_EQ(first.written(), "0001_" + folder + "_2026-05-17_094127Z.mhl");

    archivehistory second;
    ASSERT_TRUE(second.load(archive.path(), &failed));
    EXPECT_EQ(second.records(), 2u);
    const historyrecord *found = second.find(9, xxh128of("a picture"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path, "2026/05/17/094127.jpg");
    EXPECT_EQ(second.find(9, xxh128of("a picturE")), nullptr);
    EXPECT_EQ(second.find(10, xxh128of("a picture")), nullptr);
    ASSERT_TRUE(second.write(archive.path(), 1779010999, "host", "3.00", &failed)) << "nothing to write";
    EXPECT_EQ(manifestsof(archive.path()).size(), 1u);
    historyrecord again = putfile(archive, "2026/05/17/094127.jpg", "a picture");
    again.verified = true;
    ASSERT_TRUE(second.add(again));
    ASSERT_TRUE(second.add(putfile(archive, "2026/05/18/100000.jpg", "a new one")));
    ASSERT_TRUE(second.write(archive.path(), 1779097000, "host", "3.00", &failed)) << failed;
    EXPECT_EQ(second.written(), "0002_" + folder + "_2026-05-18_093640Z.mhl");

    // The second manifest holds only the second run's records.
    std::string text = textof(archive.file("ascmhl/" + second.written()));
    std::vector<historyrecord> read;
    readmanifest(text, &read);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].path, "2026/05/17/094127.jpg");
    EXPECT_NE(text.find("action=\"verified\""), std::string::npos);
    EXPECT_EQ(read[1].path, "2026/05/18/100000.jpg");

    std::string chain = textof(archive.file("ascmhl/ascmhl_chain.xml"));
    EXPECT_TRUE(std::regex_search(chain, std::regex("sequencenr=\"1\">\\s*<path>0001_[^<]*</path>\\s*<c4>c4[1-9A-HJ-NP-Za-km-z]{88}</c4>")))
        << chain;
    EXPECT_NE(chain.find("sequencenr=\"2\""), std::string::npos);
    expectaccepted(archive.path());

    archivehistory third;
    ASSERT_TRUE(third.load(archive.path(), &failed));
    std::vector<const historyrecord *> latest = third.latest();
    ASSERT_EQ(latest.size(), 3u);
    EXPECT_TRUE(latest[0]->verified) << "the latest record of a path is its last";
}

// A run killed between its manifest and the chain leaves the chain
// without it, and a run killed in the manifest's write a temporary file:
// the next run's chain lists every manifest, and the temporary goes.
TEST(History, TheNextRunMendsWhatAKilledOneLeft)
{
    tempdir archive;
    std::string failed;
    archivehistory first;
    ASSERT_TRUE(first.load(archive.path(), &failed));
    ASSERT_TRUE(first.add(putfile(archive, "one.jpg", "one")));
    ASSERT_TRUE(first.write(archive.path(), 1779010887, "host", "3.00", &failed)) << failed;
    fs::remove(archive.file("ascmhl/ascmhl_chain.xml"));
    writefile(archive.file("ascmhl/.shotmeta-0123456789abcdef.part"), bytes{'<', 'h'});

    archivehistory second;
    ASSERT_TRUE(second.load(archive.path(), &failed));
    ASSERT_TRUE(second.add(putfile(archive, "two.jpg", "two")));
    ASSERT_TRUE(second.write(archive.path(), 1779010900, "host", "3.00", &failed)) << failed;
    EXPECT_FALSE(fs::exists(archive.file("ascmhl/.shotmeta-0123456789abcdef.part")));
    std::string chain = textof(archive.file("ascmhl/ascmhl_chain.xml"));
    EXPECT_NE(chain.find("<path>" + first.written() + "</path>"), std::string::npos) << chain;
    EXPECT_NE(chain.find("<path>" + second.written() + "</path>"), std::string::npos) << chain;
    expectaccepted(archive.path());
}
