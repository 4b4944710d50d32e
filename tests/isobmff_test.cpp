#include "boxwalk.hpp"
#include "filekind.hpp"
#include "isobmff.hpp"

#include "boxbuilder.hpp"
#include "corpusfiles.hpp"
#include "exifscan.hpp"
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

using reader = blockstatus (*)(const source &, camerablock &);

// What a reader made of a file, kept with the file, into which the block
// may point.  A move keeps the buffers where they are.
struct readout {
    bytes file;
    blockstatus status;
    camerablock block;
};

readout readwith(reader r, const bytes &file)
{
    readout out{file, blockstatus::none, {}};
    source src = memorysource(out.file);
    out.status = r(src, out.block);
    return out;
}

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

const char *statusname(blockstatus s)
{
    switch (s) {
    case blockstatus::found:
        return "found";
    case blockstatus::none:
        return "none";
    case blockstatus::unreadable:
        return "unreadable";
    case blockstatus::corrupt:
        return "corrupt";
    }
    return "?";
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

// Seconds since 1904, where movie times count from, of a UTC reading; the
// C library's timegm is the reference.
uint64_t since1904(int year, int month, int day, int hour, int minute, int second)
{
    return static_cast<uint64_t>(utcmoment(year, month, day, hour, minute, second) + 2082844800);
}

// ---- the walk

TEST(BoxWalk, HeaderForms)
{
    struct row {
        const char *name;
        bytes file;
        blockstatus status;
        const char *fault;
        uint64_t body, bodysize;
    };
    const bytes user = bytes(16, 0xAB);
    const std::vector<row> rows{
        {"plain 32-bit size", box("free", bytes(5, 1)), blockstatus::found, nullptr, 8, 5},
        {"size 1: a 64-bit size follows the type", largebox("mdat", bytes(7, 1)), blockstatus::found, nullptr, 16, 7},
        {"size 0: to the end of the file", boxtoend("mdat", bytes(9, 1)), blockstatus::found, nullptr, 8, 9},
        {"uuid: a 16-byte user type follows", uuidbox(user, bytes(3, 1)), blockstatus::found, nullptr, 24, 3},
        {"size below its header", boxclaiming(7, "free", bytes(8, 0)), blockstatus::corrupt,
         "box size below its header", 0, 0},
        {"64-bit size below its 16-byte header", bigendian(1, 4) + str("mdat") + bigendian(15, 8),
         blockstatus::corrupt, "box size below its header", 0, 0},
        {"uuid size below its user type", boxclaiming(20, "uuid", bytes(16, 0)), blockstatus::corrupt,
         "box size below its header", 0, 0},
        {"size past the end of the file", boxclaiming(100, "free", bytes(8, 0)), blockstatus::corrupt,
         "box size past the end of the file", 0, 0},
        {"64-bit size past the end of the file, in its high word",
         bigendian(1, 4) + str("mdat") + bigendian(uint64_t{1} << 32 | 24, 8) + bytes(8, 0), blockstatus::corrupt,
         "box size past the end of the file", 0, 0},
        {"five bytes: a header cut short", bytes{0, 0, 0, 8, 'f'}, blockstatus::corrupt,
         "box header past the end of the file", 0, 0},
        {"64-bit size cut short", bigendian(1, 4) + str("mdat") + bytes{0, 0}, blockstatus::corrupt,
         "box header past the end of the file", 0, 0},
        {"uuid cut short in its user type", bigendian(24, 4) + str("uuid") + bytes(10, 0), blockstatus::corrupt,
         "box header past the end of the file", 0, 0},
        {"nothing: the end", bytes{}, blockstatus::none, nullptr, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        source src = memorysource(r.file);
        boxlevel lvl = toplevel(src);
        isobox b;
        blockstatus st = nextbox(lvl, b);
        EXPECT_STREQ(statusname(st), statusname(r.status));
        if (r.fault != nullptr) {
            EXPECT_STREQ(lvl.fault, r.fault);
        }
        if (st == blockstatus::found) {
            EXPECT_EQ(b.body, r.body);
            EXPECT_EQ(b.bodysize, r.bodysize);
            EXPECT_EQ(b.size, r.file.size());
            EXPECT_STREQ(statusname(nextbox(lvl, b)), "none") << "the box ends the file";
        }
    }
    const bytes file = uuidbox(user, {});
    source src = memorysource(file);
    boxlevel lvl = toplevel(src);
    isobox b;
    ASSERT_EQ(nextbox(lvl, b), blockstatus::found);
    EXPECT_EQ(bytes(b.usertype, b.usertype + 16), user);
}

TEST(BoxWalk, ChildrenStayInsideTheirParent)
{
    // moov (24 bytes) holds a box claiming 40 bytes; 32 more bytes follow
    // moov in the file, so only the parent's bound catches it.
    bytes file = box("moov", boxclaiming(40, "mvhd", bytes(8, 0))) + box("free", bytes(24, 0));
    source src = memorysource(file);
    boxlevel top = toplevel(src);
    isobox moov, child;
    ASSERT_EQ(nextbox(top, moov), blockstatus::found);
    boxlevel inner = enterbox(top, moov);
    EXPECT_EQ(nextbox(inner, child), blockstatus::corrupt);
    EXPECT_STREQ(inner.fault, "box size past its parent");
    EXPECT_EQ(nextbox(top, child), blockstatus::found) << "the parent's level goes on";

    // Size 0 inside a box runs to the end of the parent, not of the file.
    file = box("moov", boxtoend("udta", bytes(6, 0))) + box("free", bytes(24, 0));
    src = memorysource(file);
    top = toplevel(src);
    ASSERT_EQ(nextbox(top, moov), blockstatus::found);
    inner = enterbox(top, moov);
    ASSERT_EQ(nextbox(inner, child), blockstatus::found);
    EXPECT_EQ(child.bodysize, 6u);
    EXPECT_EQ(nextbox(inner, child), blockstatus::none);

    // A full box too short for its version and flags.
    file = box("meta", bytes{0, 0});
    src = memorysource(file);
    top = toplevel(src);
    ASSERT_EQ(nextbox(top, moov), blockstatus::found);
    inner = enterbox(top, moov, 4);
    EXPECT_EQ(nextbox(inner, child), blockstatus::corrupt);
    EXPECT_STREQ(inner.fault, "box shorter than its fields");
}

TEST(BoxWalk, NestingWithoutEndStopsAtTheDepthLimit)
{
    bytes file = box("free", {});
    for (int i = 0; i < 100; i++)
        file = box("moov", file);
    source src = memorysource(file);
    boxlevel lvl = toplevel(src);
    isobox b;
    blockstatus st;
    int entered = 0;
    while ((st = nextbox(lvl, b)) == blockstatus::found) {
        lvl = enterbox(lvl, b);
        entered++;
    }
    EXPECT_EQ(st, blockstatus::corrupt);
    EXPECT_STREQ(lvl.fault, "boxes nested too deep");
    EXPECT_EQ(entered, maxboxdepth + 1);
}

TEST(BoxWalk, BoxesInOneLevelAreCounted)
{
    for (int n : {maxboxesperlevel, maxboxesperlevel + 1}) {
        SCOPED_TRACE(n);
        bytes file;
        for (int i = 0; i < n; i++)
            file = file + box("free", {});
        source src = memorysource(file);
        boxlevel lvl = toplevel(src);
        isobox b;
        blockstatus st;
        int seen = 0;
        while ((st = nextbox(lvl, b)) == blockstatus::found)
            seen++;
        EXPECT_EQ(seen, std::min(n, maxboxesperlevel));
        EXPECT_STREQ(statusname(st), n > maxboxesperlevel ? "corrupt" : "none");
    }
}

TEST(BoxWalk, BoxesOutsideTheHeadAreReadFromTheFile)
{
    // A memory source whose head holds less than the file: what lies past
    // the head cannot be read from memory, and the walk says so.
    bytes file = box("ftyp", bytes(8, 0)) + box("moov", box("mvhd", bytes(4, 0)));
    source src = memorysource(file, 16);
    boxlevel lvl = toplevel(src);
    isobox b;
    ASSERT_EQ(nextbox(lvl, b), blockstatus::found);
    EXPECT_EQ(nextbox(lvl, b), blockstatus::unreadable);
}

// ---- broken containers

TEST(IsoReaders, BrokenContainersAreCorrupt)
{
    const bytes item = exifitem(0, sampletiff);
    const uint64_t n = item.size();
    const bytes file16 = bytes(16, 0);
    struct row {
        const char *name;
        reader read;
        bytes file;
        const char *fault;
    };
    const std::vector<row> rows{
        {"a box size below its header", readheif, ftyp("heic", {"mif1"}) + boxclaiming(4, "meta", {}),
         "box size below its header"},
        {"mdat claiming more than the file holds before moov", readmovie,
         ftyp("qt  ", {"qt  "}) + boxclaiming(100000, "mdat", bytes(10, 0)) + box("moov", mvhd(0, 5, 5)),
         "box size past the end of the file"},
        {"mvhd claiming past moov", readmovie,
         quicktime(boxclaiming(200, "mvhd", bytes(20, 0))) + box("free", bytes(300, 0)), "box size past its parent"},
        {"a 64-bit mdat size below its header", readmovie,
         ftyp("isom", {}) + bigendian(1, 4) + str("mdat") + bigendian(12, 8) + box("moov", mvhd(0, 5, 5)),
         "box size below its header"},
        {"mvhd shorter than its times", readmovie, quicktime(box("mvhd", bytes{0, 0, 0, 0, 1, 2})),
         "movie header shorter than its fields"},
        {"keys counting more entries than it holds", readmovie,
         quicktime(box("meta", hdlr("mdta") + fullbox("keys", 0, 0, bigendian(1000000, 4) + bytes(8, 0)))),
         "key count past its box"},
        {"a key longer than keys", readmovie,
         quicktime(box("meta", hdlr("mdta") + fullbox("keys", 0, 0, bigendian(1, 4) + bigendian(64, 4) + str("mdta")))),
         "key past its box"},
        {"an ilst item claiming past ilst", readmovie,
         quicktime(box("meta", hdlr("mdta") + box("ilst", boxclaiming(99, "\xA9" "mak", {})))),
         "box size past its parent"},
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
        {"many boxes before moov", readmovie,
         [] {
             bytes f = ftyp("isom", {});
             for (int i = 0; i <= maxboxesperlevel; i++)
                 f = f + box("free", {});
             return f + box("moov", mvhd(0, 5, 5));
         }(),
         "too many boxes in one level"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        readout out = readwith(r.read, r.file);
        EXPECT_STREQ(statusname(out.status), "corrupt");
        EXPECT_STREQ(out.block.fault, r.fault);
    }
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
        readout out = readwith(readheif, heiffile(r.item));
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
        readout out = readwith(readheif, heifwith(r.boxes, r.data));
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
    readout small = readwith(readheif, heiffanout(1000));
    EXPECT_STREQ(statusname(small.status), "corrupt");
    EXPECT_STREQ(small.block.fault, "Exif offset past its item");

    // 104,000: the first lookup alone steps over more entries than the
    // budget allows.
    const bytes large = heiffanout(104000);
    ASSERT_GT(large.size(), 1000000u);
    auto start = std::chrono::steady_clock::now();
    readout out = readwith(readheif, large);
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
        readout out = readwith(readheif, r.file);
        EXPECT_STREQ(statusname(out.status), "none");
    }
}

// ---- CR3 and JPEG XL

TEST(Cr3, BothTiffBlocks)
{
    readout out = readwith(readcr3, cr3file(sampletiff, othertiff));
    ASSERT_EQ(out.status, blockstatus::found);
    EXPECT_EQ(out.block.kind, blockkind::exif);
    EXPECT_EQ(blockof(out.block), exifform(sampletiff));
    ASSERT_NE(out.block.subdata, nullptr);
    EXPECT_EQ(bytes(out.block.subdata, out.block.subdata + out.block.subsize), exifform(othertiff));

    // Another uuid before Canon's, and no CMT2.
    bytes file = ftyp("crx ", {"crx "}) +
                 box("moov", uuidbox(bytes(16, 1), box("CMT1", othertiff)) + uuidbox(canonuuid(), box("CMT1", sampletiff)));
    out = readwith(readcr3, file);
    ASSERT_EQ(out.status, blockstatus::found);
    EXPECT_EQ(blockof(out.block), exifform(sampletiff));
    EXPECT_EQ(out.block.subdata, nullptr);

    out = readwith(readcr3, ftyp("crx ", {"crx "}) + box("moov", uuidbox(bytes(16, 1), box("CMT1", sampletiff))));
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
        readout out = readwith(readjxl, r.file);
        EXPECT_STREQ(statusname(out.status), statusname(r.status));
        if (r.status == blockstatus::found) {
            EXPECT_EQ(blockof(out.block), exifform(sampletiff));
        }
    }
}

// ---- movies

TEST(Movie, LinesAndShotTime)
{
    const uint64_t created = since1904(2021, 3, 4, 5, 6, 7);
    const uint64_t modified = since1904(2021, 3, 5, 0, 0, 59);
    const uint64_t late = since1904(2050, 1, 2, 3, 4, 5); // past 32 bits of seconds since 1904
    const std::string apple = "com.apple.quicktime.";
    const bytes applekeys =
        applemeta({{apple + "make", "Apple"}, {apple + "creationdate", "2019-05-06T10:11:12+0200"}, {apple + "model", "iPhone 7"}});
    struct row {
        const char *name;
        bytes file;
        std::string lines;
        bool hasshot;
        time_t shot;
    };
    const std::vector<row> rows{
        {"mvhd version 0", quicktime(mvhd(0, created, modified)),
         "CreateDate=2021:03:04 05:06:07\nModifyDate=2021:03:05 00:00:59\n", true, utcmoment(2021, 3, 4, 5, 6, 7)},
        {"mvhd version 1, 64-bit times", quicktime(mvhd(1, late, late)),
         "CreateDate=2050:01:02 03:04:05\nModifyDate=2050:01:02 03:04:05\n", true, utcmoment(2050, 1, 2, 3, 4, 5)},
        {"a time of 0 left out", quicktime(mvhd(0, created, 0)), "CreateDate=2021:03:04 05:06:07\n", true,
         utcmoment(2021, 3, 4, 5, 6, 7)},
        {"Apple's keys in moov/meta, a plain box: their time is the shot", quicktime(mvhd(0, created, 0) + box("meta", applekeys)),
         "CreateDate=2021:03:04 05:06:07\nCreationDate=2019-05-06T10:11:12+0200\nMake=Apple\nModel=iPhone 7\n", true,
         utcmoment(2019, 5, 6, 10, 11, 12)},
        {"Apple's keys in moov/udta/meta, a full box, moov first, mdat of 64-bit size",
         ftyp("mp42", {"isom"}) + box("moov", mvhd(0, 0, 0) + box("udta", fullbox("meta", 0, 0, applekeys))) +
             largebox("mdat", bytes(20, 0)),
         "CreationDate=2019-05-06T10:11:12+0200\nMake=Apple\nModel=iPhone 7\n", true, utcmoment(2019, 5, 6, 10, 11, 12)},
        {"QuickTime user data texts, moov of size 0",
         ftyp("qt  ", {}) + box("mdat", {}) +
             boxtoend("moov", mvhd(0, created, 0) + box("udta", box("\xA9" "mak", qttext("Acme")) + box("\xA9" "mod", qttext("Cam 1")) +
                                                                 box("\xA9" "day", qttext("2005-08-11T14:03:54+0200")))),
         "CreateDate=2021:03:04 05:06:07\nCreationDate=2005-08-11T14:03:54+0200\nMake=Acme\nModel=Cam 1\n", true,
         utcmoment(2005, 8, 11, 14, 3, 54)},
        {"Apple's keys over the user data texts",
         quicktime(box("udta", box("\xA9" "mak", qttext("Acme"))) + box("meta", applekeys)),
         "CreationDate=2019-05-06T10:11:12+0200\nMake=Apple\nModel=iPhone 7\n", true, utcmoment(2019, 5, 6, 10, 11, 12)},
        {"a plain meta whose hdlr comes after keys and ilst",
         quicktime(box("meta", keys({apple + "make"}) + box("ilst", box(1u, databox("Apple"))) + hdlr("mdta"))),
         "Make=Apple\n", false, 0},
        {"iTunes-style items in udta/meta",
         quicktime(box("udta", fullbox("meta", 0, 0, hdlr("mdir") + box("ilst", box("\xA9" "mak", databox("Acme")))))),
         "Make=Acme\n", false, 0},
        {"a date text that is no date: the shot from mvhd",
         quicktime(mvhd(0, created, 0) + box("meta", applemeta({{apple + "creationdate", "yesterday"}}))),
         "CreateDate=2021:03:04 05:06:07\nCreationDate=yesterday\n", true, utcmoment(2021, 3, 4, 5, 6, 7)},
        {"a text cut at its line feed", quicktime(box("meta", applemeta({{apple + "model", "Cam\nModel=forged"}}))),
         "Model=Cam\n", false, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        readout out = readwith(readmovie, r.file);
        ASSERT_STREQ(statusname(out.status), "found") << (out.block.fault ? out.block.fault : "");
        EXPECT_EQ(out.block.kind, blockkind::movie);
        EXPECT_EQ(textof(out.block), r.lines);
        EXPECT_EQ(out.block.hasshot, r.hasshot);
        if (r.hasshot) {
            EXPECT_EQ(out.block.shot, r.shot);
        }
    }
}

TEST(Movie, NothingToTellIsNone)
{
    struct row {
        const char *name;
        bytes file;
    };
    const std::vector<row> rows{
        {"no moov", ftyp("isom", {"mp41"}) + box("mdat", bytes(30, 0))},
        {"times of 0 and nothing else", quicktime(mvhd(0, 0, 0) + box("trak", box("tkhd", bytes(84, 0))))},
        {"an unknown mvhd version", quicktime(fullbox("mvhd", 2, 0, bytes(100, 1)))},
        {"keys without ilst", quicktime(box("meta", hdlr("mdta") + keys({"com.apple.quicktime.make"})))},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        readout out = readwith(readmovie, r.file);
        EXPECT_STREQ(statusname(out.status), "none");
        EXPECT_FALSE(out.block.hasshot);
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
        readout out = readwith(findcamerablock, file);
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
        readout out = readwith(findcamerablock, file);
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
        readout out = readwith(readmovie, readfile(dir.file("a.mov")));
        EXPECT_EQ(lineof(out.block, "CreationDate"), "2021-03-04T05:06:07+0100");
    }
    if (made == 0)
        GTEST_SKIP() << "none of heif-enc, avifenc, cjxl, ffmpeg installed";
}

} // namespace
