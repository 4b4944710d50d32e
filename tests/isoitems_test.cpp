// The readers of the stills kept in ISO base media files: HEIF items,
// CR3's two TIFF blocks and JPEG XL's Exif box; and the real files of the
// whole family, read through the kinds' table, movies among them.
#include "isoitems.hpp"

#include "boxbuilder.hpp"
#include "boxwalk.hpp"
#include "corpusfiles.hpp"
#include "exifscan.hpp"
#include "filekind.hpp"
#include "readercases.hpp"
#include "readersource.hpp"
#include "runtool.hpp"
#include "tzscope.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace fixture;
namespace fs = std::filesystem;

namespace {

bytes blockof(const camerablock &b)
{
    return b.data == nullptr ? bytes{} : bytes(b.data, b.data + b.size);
}

std::string textof(const camerablock &b)
{
    return b.data == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(b.data), b.size);
}

bytes exifform(const bytes &tiffdata)
{
    return str("Exif") + bytes{0, 0} + tiffdata;
}

const bytes sampletiff = tiff(order::intel, {{{ascii(tag::datetime, "2021:03:04 05:06:07"), ascii(tag::make, "Box")}}});
const bytes othertiff = tiff(order::motorola, {{{ascii(tag::datetimeoriginal, "2020:01:02 03:04:05")}}});

// A HEIF file: ftyp, then meta with hdlr and `boxes`, then mdat holding
// `data`.  The boxes are made knowing the file offset of mdat's data,
// which their sizes do not change.
bytes heifwith(const std::function<bytes(uint64_t)> &boxes, const bytes &data)
{
    auto build = [&](uint64_t at) {
        return ftyp("heic", {"mif1", "heic"}) + fullbox("meta", 0, 0, hdlr("pict") + boxes(at)) + box("mdat", data);
    };
    bytes probe = build(0);
    return build(probe.size() - data.size());
}

bytes exifinfe()
{
    return iinf({infe(2, 1, "Exif")});
}

TEST(IsoItems, BrokenContainersAreCorrupt)
{
    const bytes item = exifitem(0, sampletiff);
    const uint64_t n = item.size();
    const bytes file16 = bytes(16, 0);
    expectcorrupt({
        {"a box size below its header", readheif, ftyp("heic", {"mif1"}) + boxclaiming(4, "meta", {}),
         "box size below its header"},
        {"an iloc extent past the end of the file", readheif,
         heifwith([&](uint64_t at) { return exifinfe() + iloc(0, {{1, 0, 0, {{at + 100, n}}}}); }, item),
         "item extent past the end of the file"},
        {"an iloc extent whose length runs past the file", readheif,
         heifwith([&](uint64_t at) { return exifinfe() + iloc(0, {{1, 0, 0, {{at, n + 1}}}}); }, item),
         "item extent past the end of the file"},
        {"base offset and extent offset that wrap 64 bits", readheif,
         heifwith(
             [&](uint64_t at) {
                 return exifinfe() + iloc(1, {{1, 0, ~uint64_t{0} - 15, {{at + 16, n}}}}, {8, 8, 8, 0});
             },
             item),
         "item extent past the end of the file"},
        {"more extents than the bound", readheif,
         heifwith(
             [&](uint64_t at) {
                 return exifinfe() + iloc(0, {{1, 0, 0, std::vector<extent>(17, extent{at, 1})}});
             },
             item),
         "too many item extents"},
        {"an extent count past the end of iloc", readheif,
         heifwith([](uint64_t) { return exifinfe() + fullbox("iloc", 0, 0, bytes{0x44, 0, 0, 1, 0, 1, 0, 0, 0, 9}); },
                  item),
         "item location past its box"},
        {"an item count past the end of iloc", readheif,
         heifwith([](uint64_t) { return exifinfe() + fullbox("iloc", 0, 0, bytes{0x44, 0, 0xEA, 0x60}); }, item),
         "item count past its box"},
        {"an iloc field of 3 bytes", readheif,
         heifwith([&](uint64_t at) { return exifinfe() + iloc(0, {{1, 0, 0, {{at, n}}}}, {3, 4, 0, 0}); }, item),
         "item location field of a size other than 0, 4 or 8"},
        {"the Exif item without a location", readheif,
         heifwith([&](uint64_t at) { return exifinfe() + iloc(0, {{2, 0, 0, {{at, n}}}}); }, item),
         "item without a location"},
        {"an item whose data lies in itself", readheif,
         heifwith([&](uint64_t) { return exifinfe() + iloc(1, {{1, 2, 0, {{0, n}}}}) + iref("iloc", 1, {1}); },
                  item),
         "item data refers to itself"},
        {"two items whose data lie in each other", readheif,
         heifwith(
             [&](uint64_t) {
                 return iinf({infe(2, 1, "Exif"), infe(2, 2, "mime")}) +
                        iloc(1, {{1, 2, 0, {{0, n}}}, {2, 2, 0, {{0, n}}}}) +
                        fullbox("iref", 0, 0, box("iloc", bytes{0, 1, 0, 1, 0, 2}) + box("iloc", bytes{0, 2, 0, 1, 0, 1}));
             },
             item),
         "item references in a loop"},
        {"an item in another item without a reference", readheif,
         heifwith([&](uint64_t) { return exifinfe() + iloc(1, {{1, 2, 0, {{0, n}}}}); }, item),
         "item reference missing"},
        {"an idat extent past idat", readheif,
         heifwith([&](uint64_t) { return exifinfe() + iloc(1, {{1, 1, 0, {{4, n}}}}) + box("idat", item); }, {}),
         "item extent past its idat box"},
        {"an Exif offset past its item", readheif, heiffile(exifitem(static_cast<uint32_t>(sampletiff.size() + 1), sampletiff)),
         "Exif offset past its item"},
        {"an Exif offset of 2^32 - 4, which wraps 32 bits", readheif, heiffile(exifitem(0xFFFFFFFC, sampletiff)),
         "Exif offset past its item"},
        {"an Exif item shorter than its offset", readheif, heiffile(bytes{0, 0}), "Exif offset past its item"},
        {"an Exif box offset past the box", readjxl, jxlfile({box("Exif", exifitem(1000, sampletiff))}),
         "Exif offset past its box"},
        {"an infe cut before its item type", readheif,
         heifwith([&](uint64_t at) { return iinf({fullbox("infe", 2, 0, bytes{0, 1, 0, 0})}) + iloc(0, {{1, 0, 0, {{at, n}}}}); },
                  item),
         "item entry shorter than its fields"},
        {"CMT1 claiming past Canon's box", readcr3,
         ftyp("crx ", {"crx "}) + box("moov", uuidbox(canonuuid(), boxclaiming(500, "CMT1", sampletiff))) + file16,
         "box size past its parent"},
    });
}

// ---- HEIF

TEST(Heif, ExifItemForms)
{
    struct row {
        const char *name;
        bytes item;
    };
    const std::vector<row> rows{
        {"offset 0, then the TIFF header", exifitem(0, sampletiff)},
        {"offset 6 past Exif\\0\\0", exifitem(6, exifform(sampletiff))},
        {"offset 0 to Exif\\0\\0", exifitem(0, exifform(sampletiff))},
        {"offset 4 past other bytes", exifitem(4, bytes{1, 2, 3, 4} + sampletiff)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        readout out = readfrommemory(readheif, heiffile(r.item));
        ASSERT_EQ(out.status, blockstatus::found);
        EXPECT_EQ(out.block.kind, blockkind::exif);
        EXPECT_EQ(blockof(out.block), exifform(sampletiff));
        EXPECT_EQ(out.block.subdata, nullptr);
    }
}

TEST(Heif, BlockInTheHeadIsUsedInPlace)
{
    bytes file = heiffile(exifitem(6, exifform(sampletiff)));
    source src = memorysource(file);
    camerablock block;
    ASSERT_EQ(readheif(src, block), blockstatus::found);
    EXPECT_GE(block.data, file.data());
    EXPECT_LE(block.data + block.size, file.data() + file.size());
    EXPECT_TRUE(block.storage.empty());
}

TEST(Heif, ItemLocationForms)
{
    const bytes item = exifitem(0, sampletiff);
    const uint64_t n = item.size();
    const uint64_t k = 7; // where the item is cut in two
    struct row {
        const char *name;
        std::function<bytes(uint64_t)> boxes;
        bytes data;
    };
    const bytes front(item.begin(), item.begin() + k), back(item.begin() + k, item.end());
    const std::vector<row> rows{
        {"iloc version 1 with a base offset",
         [&](uint64_t at) { return exifinfe() + iloc(1, {{1, 0, at - 3, {{3, n}}}}, {4, 4, 4, 0}); }, item},
        {"infe version 3 and iloc version 2: 32-bit ids, 8-byte fields",
         [&](uint64_t at) {
             return iinf({infe(3, 0x12345, "Exif")}) + iloc(2, {{0x12345, 0, 0, {{at, n}}}}, {8, 8, 0, 0});
         },
         item},
        {"the Exif item after a picture item",
         [&](uint64_t at) {
             return iinf({infe(2, 1, "hvc1"), infe(2, 2, "Exif")}) +
                    iloc(0, {{1, 0, 0, {{at, 4}}}, {2, 0, 0, {{at + 4, n}}}});
         },
         bytes{9, 9, 9, 9} + item},
        {"two extents joined in their order, not the file's",
         [&](uint64_t at) { return exifinfe() + iloc(0, {{1, 0, 0, {{at + n - k, k}, {at, n - k}}}}); },
         back + front},
        {"an extent of length 0 runs to the end of the file",
         [&](uint64_t at) { return exifinfe() + iloc(0, {{1, 0, 0, {{at, 0}}}}); }, item},
        {"item data in idat (construction method 1)",
         [&](uint64_t) { return exifinfe() + iloc(1, {{1, 1, 0, {{2, n}}}}) + box("idat", bytes{5, 5} + item); }, {}},
        {"item data inside another item (construction method 2)",
         [&](uint64_t at) {
             return iinf({infe(2, 1, "Exif"), infe(2, 2, "mime")}) +
                    iloc(1, {{1, 2, 0, {{3, n}}}, {2, 0, 0, {{at, n + 3}}}}) + iref("iloc", 1, {2});
         },
         bytes{7, 7, 7} + item},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        readout out = readfrommemory(readheif, heifwith(r.boxes, r.data));
        ASSERT_STREQ(statusname(out.status), "found") << (out.block.fault ? out.block.fault : "");
        EXPECT_EQ(blockof(out.block), exifform(sampletiff));
    }
}

// Items whose data lie in other items, 16 extents each: every item is
// resolved once, however many extents ask for it, and the lookups of the
// whole file have one budget.  Before, a file of 10 KB took a second and
// one of 1 MB a minute and a half.
TEST(Heif, ItemFanOutIsBounded)
{
    // 1,000 items before the chain: each of the five items is looked up
    // once, and the empty data that they resolve to holds no Exif offset.
    readout small = readfrommemory(readheif, heiffanout(1000));
    EXPECT_STREQ(statusname(small.status), "corrupt");
    EXPECT_STREQ(small.block.fault, "Exif offset past its item");

    // 104,000: the first lookup alone steps over more entries than the
    // budget allows.
    const bytes large = heiffanout(104000);
    ASSERT_GT(large.size(), 1000000u);
    auto start = std::chrono::steady_clock::now();
    readout out = readfrommemory(readheif, large);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_STREQ(statusname(out.status), "corrupt");
    EXPECT_STREQ(out.block.fault, "too many item lookups");
    EXPECT_LT(took, std::chrono::milliseconds(50));
}

TEST(Heif, FilesWithoutExifHaveNone)
{
    struct row {
        const char *name;
        bytes file;
    };
    const std::vector<row> rows{
        {"only a picture item", heifwith([](uint64_t at) { return iinf({infe(2, 1, "hvc1")}) + iloc(0, {{1, 0, 0, {{at, 4}}}}); },
                                         bytes(4, 0))},
        {"infe version 1, which names no item type",
         heifwith([](uint64_t at) { return iinf({fullbox("infe", 1, 0, bytes{0, 1, 0, 0, 'E', 'x', 'i', 'f'})}) +
                                           iloc(0, {{1, 0, 0, {{at, 4}}}}); },
                  bytes(4, 0))},
        {"no meta box", ftyp("heic", {"mif1"}) + box("mdat", bytes(4, 0))},
        {"meta without iloc", ftyp("heic", {"mif1"}) + fullbox("meta", 0, 0, hdlr("pict") + exifinfe())},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        readout out = readfrommemory(readheif, r.file);
        EXPECT_STREQ(statusname(out.status), "none");
    }
}

// ---- CR3 and JPEG XL

TEST(Cr3, BothTiffBlocks)
{
    readout out = readfrommemory(readcr3, cr3file(sampletiff, othertiff));
    ASSERT_EQ(out.status, blockstatus::found);
    EXPECT_EQ(out.block.kind, blockkind::exif);
    EXPECT_EQ(blockof(out.block), exifform(sampletiff));
    ASSERT_NE(out.block.subdata, nullptr);
    EXPECT_EQ(bytes(out.block.subdata, out.block.subdata + out.block.subsize), exifform(othertiff));

    // Another uuid before Canon's, and no CMT2.
    bytes file = ftyp("crx ", {"crx "}) +
                 box("moov", uuidbox(bytes(16, 1), box("CMT1", othertiff)) + uuidbox(canonuuid(), box("CMT1", sampletiff)));
    out = readfrommemory(readcr3, file);
    ASSERT_EQ(out.status, blockstatus::found);
    EXPECT_EQ(blockof(out.block), exifform(sampletiff));
    EXPECT_EQ(out.block.subdata, nullptr);

    out = readfrommemory(readcr3, ftyp("crx ", {"crx "}) + box("moov", uuidbox(bytes(16, 1), box("CMT1", sampletiff))));
    EXPECT_EQ(out.status, blockstatus::none) << "no Canon box";
}

TEST(Jxl, ExifBox)
{
    struct row {
        const char *name;
        bytes file;
        blockstatus status;
    };
    const std::vector<row> rows{
        {"an Exif box", jxlfile({box("Exif", exifitem(0, sampletiff))}), blockstatus::found},
        {"an Exif box of size 0, the last", jxlfile({boxtoend("Exif", exifitem(0, sampletiff))}), blockstatus::found},
        {"an Exif box of 64-bit size after a brob", jxlfile({box("brob", str("xml ") + bytes(9, 3)),
                                                            largebox("Exif", exifitem(0, sampletiff))}),
         blockstatus::found},
        {"Exif only Brotli-compressed, which is not unpacked", jxlfile({box("brob", str("Exif") + bytes(20, 3))}),
         blockstatus::none},
        {"a container without Exif", jxlfile({}), blockstatus::none},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        readout out = readfrommemory(readjxl, r.file);
        EXPECT_STREQ(statusname(out.status), statusname(r.status));
        if (r.status == blockstatus::found) {
            EXPECT_EQ(blockof(out.block), exifform(sampletiff));
        }
    }
}

// ---- real files

// The value of a tag as exifsearch gives it, quotes of text dropped.
std::string exifvalue(const char *tagname, const unsigned char *data, int size)
{
    if (data == nullptr)
        return "(no block)";
    const char *v = exifsearch(tagname, data, size);
    if (v == nullptr)
        return "(not found)";
    std::string s = v;
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

// The lines of a movie block with the given name, values only.
std::string lineof(const camerablock &b, const std::string &name)
{
    std::string text = "\n" + textof(b);
    size_t at = text.find("\n" + name + "=");
    if (at == std::string::npos)
        return "(no line)";
    at += name.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

TEST(IsoRealFiles, Corpus)
{
    SKIP_WITHOUT_CORPUS("modern");
    // Expected values as exiftool reads them (the corpus's README lists them).
    struct row {
        const char *file;
        filekind kind;
        blockstatus status;
        std::vector<std::pair<std::string, std::string>> values; // tag or line name, value
    };
    const std::vector<row> rows{
        {"Stonehenge.heic", filekind::heif, blockstatus::found,
         {{"DateTimeOriginal", "2015:07:16 15:38:54"}, {"DateTime", "2015:07:16 20:25:28"}, {"Make", "NIKON CORPORATION"}}},
        {"QuickTime.heic", filekind::heif, blockstatus::none, {}},
        {"avif_metadata2.avif", filekind::heif, blockstatus::found, {{"DateTime", "2021:02:13 21:25:32"}}},
        {"CanonRaw.cr3", filekind::cr3, blockstatus::found,
         {{"DateTime", "2018:02:21 12:08:56"}, {"Model", "Canon EOS M50"}, {"sub:DateTimeOriginal", "2018:02:21 12:08:56"}}},
        {"Reagan.jxl", filekind::jxl, blockstatus::found,
         {{"DateTimeOriginal", "2004:06:21 23:37:53"}, {"DateTime", "2016:09:13 11:58:16"}}},
        {"JXL2.jxl", filekind::jxl, blockstatus::none, {}},
        {"QuickTime.mov", filekind::movie, blockstatus::found,
         {{"line:CreateDate", "2005:08:11 14:03:54"}, {"line:ModifyDate", "2010:07:30 15:43:59"}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        std::string path = corpusfile(std::string("modern/") + r.file);
        if (!fs::exists(path)) {
            ADD_FAILURE() << path << " missing from the corpus";
            continue;
        }
        bytes file = readfile(path);
        EXPECT_EQ(static_cast<int>(kindof(memorysource(file))), static_cast<int>(r.kind));
        readout out = readfrommemory(findcamerablock, file);
        ASSERT_STREQ(statusname(out.status), statusname(r.status)) << (out.block.fault ? out.block.fault : "");
        for (const auto &[name, value] : r.values) {
            if (name.rfind("line:", 0) == 0)
                EXPECT_EQ(lineof(out.block, name.substr(5)), value);
            else if (name.rfind("sub:", 0) == 0)
                EXPECT_EQ(exifvalue(name.c_str() + 4, out.block.subdata, out.block.subsize), value);
            else
                EXPECT_EQ(exifvalue(name.c_str(), out.block.data, out.block.size), value) << name;
        }
    }
}

// ---- files made by Debian's writers

// A tool's standard output; a failure of the test where it fails.
std::string runtool(const std::string &tool, const std::vector<std::string> &args, const tempdir &dir)
{
    result r = run(tool, args, {"TZ=UTC0", "PATH=/usr/bin:/bin", "HOME=" + dir.path(), "LC_ALL=C"}, dir.path());
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r'))
        r.out.pop_back();
    return r.out;
}

// The camera time of a reading "YYYY:MM:DD HH:MM:SS" (what follows is
// dropped), by the C library's timegm; -1 for another text.
time_t readingof(const std::string &text)
{
    struct tm r = {};
    if (std::sscanf(text.c_str(), "%4d:%2d:%2d %2d:%2d:%2d", &r.tm_year, &r.tm_mon, &r.tm_mday, &r.tm_hour, &r.tm_min,
                    &r.tm_sec) != 6)
        return -1;
    r.tm_year -= 1900;
    r.tm_mon -= 1;
    return utcmoment(&r);
}

TEST(IsoRealFiles, MadeByDebianWriters)
{
    if (SHOTMETA_WINDOWS)
        GTEST_SKIP() << "Debian's writers run on Linux only";
    const std::string exiftool = findtool("exiftool");
    if (exiftool.empty())
        GTEST_SKIP() << "exiftool not installed (libimage-exiftool-perl): no independent reader for the values";
    SKIP_WITHOUT_CORPUS("Canon_40D.jpg");
    const std::string jpeg = corpusfile("Canon_40D.jpg");
    tzscope tz("UTC0");
    tempdir dir;
    const std::vector<std::string> movie{"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=32x32:d=0.2",
                                         "-c:v", "mpeg4", "-y"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct row {
        const char *name;
        const char *tool;
        const char *out;
        std::vector<std::string> args;
        filekind kind;
        blockstatus status;
        std::vector<std::pair<std::string, std::string>> tags; // what we read, what exiftool calls it
        std::vector<std::string> thenexiftool = {};            // a second step, by exiftool
    };
    const std::vector<row> rows{
        {"heif-enc from a camera JPEG", "heif-enc", "a.heic", {"-q", "30", jpeg, "-o", "a.heic"}, filekind::heif,
         blockstatus::found, {{"DateTimeOriginal", "DateTimeOriginal"}, {"DateTime", "ModifyDate"}, {"Model", "Model"}}},
        {"avifenc from a camera JPEG", "avifenc", "a.avif", {"-s", "10", jpeg, "a.avif"}, filekind::heif,
         blockstatus::found, {{"DateTimeOriginal", "DateTimeOriginal"}, {"DateTime", "ModifyDate"}}},
        {"cjxl, lossless from JPEG: Exif kept Brotli-compressed", "cjxl", "a.jxl", {jpeg, "a.jxl"}, filekind::jxl,
         blockstatus::none, {}},
        {"cjxl, then the EXIF copied in by exiftool: a plain Exif box", "cjxl", "b.jxl",
         {"--lossless_jpeg=0", jpeg, "b.jxl"}, filekind::jxl, blockstatus::found,
         {{"DateTimeOriginal", "DateTimeOriginal"}, {"Make", "Make"}},
         {"-q", "-overwrite_original", "-tagsfromfile", jpeg, "-exif:all", "b.jxl"}},
        {"ffmpeg MP4 with creation_time, moov at the end", "ffmpeg", "a.mp4",
         with(movie, {"-metadata", "creation_time=2021-03-04T05:06:07Z", "a.mp4"}), filekind::movie,
         blockstatus::found, {{"line:CreateDate", "CreateDate"}, {"line:ModifyDate", "ModifyDate"}, {"shot", "CreateDate"}}},
        {"ffmpeg MP4 with moov first", "ffmpeg", "b.mp4",
         with(movie, {"-movflags", "+faststart", "-metadata", "creation_time=2022-10-11T12:13:14Z", "b.mp4"}),
         filekind::movie, blockstatus::found, {{"line:CreateDate", "CreateDate"}, {"shot", "CreateDate"}}},
        {"ffmpeg MOV with Apple's keys", "ffmpeg", "a.mov",
         with(movie, {"-movflags", "use_metadata_tags", "-metadata",
                      "com.apple.quicktime.creationdate=2021-03-04T05:06:07+0100", "-metadata",
                      "com.apple.quicktime.make=Acme", "-metadata", "com.apple.quicktime.model=Cam 1", "a.mov"}),
         filekind::movie, blockstatus::found,
         {{"line:Make", "Make"}, {"line:Model", "Model"}, {"shot", "CreationDate"}}},
    };
    int made = 0;
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string tool = findtool(r.tool);
        if (tool.empty()) {
            std::printf("[  NOTE    ] %s not installed: %s left out\n", r.tool, r.name);
            continue;
        }
        runtool(tool, r.args, dir);
        if (!r.thenexiftool.empty())
            runtool(exiftool, r.thenexiftool, dir);
        std::string path = dir.file(r.out);
        ASSERT_TRUE(fs::exists(path)) << r.tool << " wrote no " << r.out;
        made++;
        bytes file = readfile(path);
        EXPECT_EQ(static_cast<int>(kindof(memorysource(file))), static_cast<int>(r.kind));
        readout out = readfrommemory(findcamerablock, file);
        ASSERT_STREQ(statusname(out.status), statusname(r.status)) << (out.block.fault ? out.block.fault : "");
        for (const auto &[ours, theirs] : r.tags) {
            SCOPED_TRACE(ours);
            std::string expected = runtool(exiftool, {"-s3", "-" + theirs, path}, dir);
            ASSERT_FALSE(expected.empty()) << "exiftool reads no " << theirs;
            if (ours == "shot") {
                ASSERT_TRUE(out.block.hasshot);
                EXPECT_EQ(out.block.shot, readingof(expected)) << "exiftool: " << expected;
            } else if (ours.rfind("line:", 0) == 0) {
                EXPECT_EQ(lineof(out.block, ours.substr(5)), expected);
            } else {
                EXPECT_EQ(exifvalue(ours.c_str(), out.block.data, out.block.size), expected);
            }
        }
    }
    // Apple's text as it stands, which exiftool shows in its own form.
    if (fs::exists(dir.file("a.mov"))) {
        readout out = readfrommemory(findcamerablock, readfile(dir.file("a.mov")));
        EXPECT_EQ(lineof(out.block, "CreationDate"), "2021-03-04T05:06:07+0100");
    }
    if (made == 0)
        GTEST_SKIP() << "none of heif-enc, avifenc, cjxl, ffmpeg installed";
}

} // namespace
