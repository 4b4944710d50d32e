#include "jpegread.hpp"

#include "blockprint.hpp"
#include "corpusfiles.hpp"
#include "exifscan.hpp"
#include "jpegbuilder.hpp"
#include "readersource.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

using namespace fixture;

namespace {

// Where the data of `seg` (a segment made by the builder) begins in `file`.
size_t dataat(const bytes &file, const bytes &seg)
{
    auto at = std::search(file.begin(), file.end(), seg.begin(), seg.end());
    EXPECT_NE(at, file.end());
    return static_cast<size_t>(at - file.begin()) + 4;
}

bytes blockbytes(const camerablock &b)
{
    return b.data == nullptr ? bytes{} : bytes(b.data, b.data + b.size);
}

std::optional<std::string> datetime(const camerablock &b)
{
    const char *v = exifsearch("DateTime", b.data, b.size);
    return v == nullptr ? std::nullopt : std::optional<std::string>(v);
}

// Photoshop's "Save for Web" block: "Ducky", then tagged items (quality 60).
bytes ducky()
{
    return segment(0xEC, str("Ducky") + bytes{0, 1, 0, 4, 0, 0, 0, 60, 0, 0});
}

// A filler segment of `n` data bytes that makes what follows lie further on.
bytes filler(size_t n)
{
    return segment(0xE2, bytes(n, 0x20));
}

bytes exifseg(std::string_view when)
{
    return app1exif(tiff(order::intel, {{{ascii(tag::datetime, when)}}}));
}

// What the walk makes of a file held in memory whole: the kind of block,
// where its data begins in the file (-1 for none) and its count.
struct scanresult {
    blockkind kind;
    long offset;
    int count;
};

constexpr scanresult nothing = {blockkind::none, -1, 0};

scanresult scan(const bytes &file)
{
    camerablock b;
    source src = memorysource(file);
    blockstatus st = readjpeg(src, b);
    EXPECT_EQ(st == blockstatus::found, b.kind != blockkind::none);
    if (st != blockstatus::found)
        return nothing;
    return {b.kind, b.data == nullptr ? -1 : static_cast<long>(b.data - file.data()), b.size};
}

void expectscan(const bytes &file, const scanresult &want)
{
    scanresult r = scan(file);
    EXPECT_EQ(r.kind, want.kind);
    EXPECT_EQ(r.offset, want.offset);
    EXPECT_EQ(r.count, want.count);
}

bytes data(size_t n, unsigned char fill = 'a')
{
    return bytes(n, fill);
}

// 14 data bytes after FF D8 FF EC 00 10: the segment's data starts at offset 6.
const bytes app12seg = bytes{0xFF, 0xD8, 0xFF, 0xEC, 0x00, 0x10} + data(14);

TEST(JpegMarkerScan, FindsTheFirstApp12Segment)
{
    const blockkind a12 = blockkind::app12;
    const struct {
        const char *what;
        bytes file;
        scanresult want;
    } cases[] = {
        {"empty file", {}, nothing},
        {"APP12 right after SOI", app12seg, {a12, 6, 14}},
        {"segment cut short by the end of the file", bytes(app12seg.begin(), app12seg.end() - 4), {a12, 6, 10}},
        {"APP0 jumped over", bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10} + data(14) + bytes{0xFF, 0xEC, 0x00, 0x04, 'x', 'y'},
         {a12, 24, 2}},
        {"fill bytes before the code", bytes{0xFF, 0xFF, 0xFF, 0xEC, 0x00, 0x08} + data(6), {a12, 6, 6}},
        {"leading bytes without 0xFF", str("junk") + app12seg, {a12, 10, 14}},
        {"no SOI needed", bytes{0xFF, 0xEC, 0x00, 0x04, 1, 2}, {a12, 4, 2}},
        {"code in the last byte", bytes{0xFF, 0xD8, 0xFF, 0xEC}, nothing},
        {"code followed by one byte", bytes{0xFF, 0xD8, 0xFF, 0xEC, 0x00}, nothing},
        // The file ends inside the segment before any of its data.
        {"code followed by the two length bytes only", bytes{0xFF, 0xD8, 0xFF, 0xEC, 0x00, 0x10}, nothing},
        {"an empty segment at the end of the file", bytes{0xFF, 0xD8, 0xFF, 0xEC, 0x00, 0x02}, nothing},
        {"fill run to the end", bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFF}, nothing},
        {"no marker at all", str("plain text, no markers"), nothing},
        {"L = 2, an empty segment that does not end the file", bytes{0xFF, 0xEC, 0x00, 0x02, 0xFF, 0xD9}, {a12, 4, 0}},
        {"L = 1 gives an empty segment, no negative count", bytes{0xFF, 0xEC, 0x00, 0x01, 0xAA}, {a12, 4, 0}},
        {"L = 0 gives an empty segment, no negative count", bytes{0xFF, 0xEC, 0x00, 0x00, 0xAA}, {a12, 4, 0}},
        {"a last data byte of 0xFF does not hide the next marker",
         bytes{0xFF, 0xE0, 0x00, 0x04, 'x', 0xFF, 0xFF, 0xEC, 0x00, 0x03, 'z'}, {a12, 10, 1}},
        {"0xFF bytes inside a jumped-over segment are not markers",
         bytes{0xFF, 0xE0, 0x00, 0x06, 0xFF, 0xEC, 0x00, 0x09, 0xFF, 0xEC, 0x00, 0x03, 'z'}, {a12, 12, 1}},
        {"L = 0 jumps onto the code byte and rescans the segment",
         bytes{0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xEC, 0x00, 0x03, 'z'}, {a12, 8, 1}},
        {"a jump past the end", bytes{0xFF, 0xE0, 0xFF, 0xFF, 0xFF, 0xEC, 0x00, 0x03, 'z'}, nothing},
        {"EOI and SOS are read as having a length",
         bytes{0xFF, 0xD9, 0x00, 0x03, 0xEC, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xEC, 0x00, 0x03, 'q'}, {a12, 13, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expectscan(c.file, c.want);
    }
}

TEST(JpegMarkerScan, ApplicationCodeInTheLastThreeBytesIsNotFound)
{
    for (size_t tail = 1; tail <= 3; tail++) {
        SCOPED_TRACE(tail);
        bytes file = bytes{0xFF, 0xD8} + data(10, 0) + bytes{0xFF, 0xEC, 0x00, 0x10};
        file.resize(13 + tail); // the code is the last, second or third last byte
        expectscan(file, nothing);
    }
}

TEST(JpegMarkerScan, TheFirstApp12SegmentWins)
{
    EXPECT_EQ(scan(soi() + segment(0xEC, str("one")) + segment(0xEC, str("second"))).count, 3);
}

TEST(JpegMarkerScan, ExifOnlyInApp1WithTheExifIdentifier)
{
    const blockkind ex = blockkind::exif;
    bytes exif = segment(0xE1, str("Exif") + bytes{0, 0, 'I', 'I'});
    bytes text = app12("ID", "A=1\n");
    const struct {
        const char *what;
        bytes file;
        scanresult want;
    } cases[] = {
        {"only EXIF", soi() + exif, {ex, 6, 8}},
        {"only APP12", soi() + text, {blockkind::app12, 6, static_cast<int>(text.size() - 4)}},
        {"capital letters", soi() + segment(0xE1, str("EXIF") + bytes{0, 0}), {ex, 6, 6}},
        {"no NUL after the word, then a real one",
         soi() + segment(0xE1, str("Exif!")) + segment(0xE1, str("Exif") + bytes{0, 7}), {ex, 15, 6}},
        {"XMP APP1 jumped over", soi() + segment(0xE1, str("http://ns.adobe.com/xap/1.0/") + bytes{0}) + exif,
         {ex, 39, 8}},
        {"word cut by the end of the file", bytes{0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f'}, nothing},
        {"NUL would lie at the end", bytes{0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0}, {ex, 4, 5}},
        {"APP1 code at the end", bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10}, nothing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expectscan(c.file, c.want);
    }
}

TEST(JpegMarkerScan, SegmentThatTheFileEndsInsideBeforeItsData)
{
    // Past the head, read from the file, as in memory: no block, and one
    // found before it in the head is kept.
    bytes exif = exifseg("2014:09:22 10:56:35");
    const struct {
        const char *what;
        bytes file;
        blockkind kind;
    } cases[] = {
        {"APP12 past the head", soi() + filler(9000) + bytes{0xFF, 0xEC, 0x00, 0x10}, blockkind::none},
        {"APP1 past the head", soi() + filler(9000) + bytes{0xFF, 0xE1, 0x00, 0x10}, blockkind::none},
        {"APP12 after EXIF in the head", soi() + exif + bytes{0xFF, 0xEC, 0x00, 0x10}, blockkind::exif},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        filesource f(c.file);
        camerablock b;
        EXPECT_EQ(readjpeg(f.src(), b), c.kind == blockkind::none ? blockstatus::none : blockstatus::found);
        EXPECT_EQ(b.kind, c.kind);
        camerablock m;
        source src = memorysource(c.file);
        EXPECT_EQ(readjpeg(src, m), c.kind == blockkind::none ? blockstatus::none : blockstatus::found);
        EXPECT_EQ(m.kind, c.kind);
    }
}

TEST(JpegHead, BlocksAsTheMarkerScanChoosesThem)
{
    bytes text = app12("[User]", "TimeDate=1000000000");
    bytes exif = exifseg("2001:02:03 04:05:06");
    bytes jfif = segment(0xE0, str("JFIF") + bytes{0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    struct {
        const char *what;
        bytes file;
        blockkind kind;
        const bytes *seg; // the segment whose data is the block
    } cases[] = {
        {"EXIF alone", jpeg({jfif, exif}), blockkind::exif, &exif},
        {"APP12 alone", jpeg({text}), blockkind::app12, &text},
        {"APP12 after EXIF is still chosen", jpeg({exif, text}), blockkind::app12, &text},
        {"Ducky after EXIF hides it no more", jpeg({exif, ducky()}), blockkind::exif, &exif},
        {"Ducky before EXIF", jpeg({ducky(), exif}), blockkind::exif, &exif},
        {"Ducky, then a camera's APP12", jpeg({ducky(), text, exif}), blockkind::app12, &text},
        {"no SOI needed", exif + text, blockkind::app12, &text},
        {"an 'EXIF' identifier in capitals", jpeg({segment(0xE1, str("EXIF") + bytes{0, 0})}), blockkind::exif,
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        camerablock b;
        source src = memorysource(c.file);
        ASSERT_EQ(readjpeg(src, b), blockstatus::found);
        EXPECT_EQ(b.kind, c.kind);
        if (c.seg != nullptr) {
            EXPECT_EQ(b.data, c.file.data() + dataat(c.file, *c.seg)) << "the block lies in the head";
            EXPECT_EQ(b.size, static_cast<int>(c.seg->size() - 4));
        }
    }
    // The block's form is what the EXIF walk takes.
    camerablock b;
    bytes file = jpeg({jfif, exif});
    source src = memorysource(file);
    ASSERT_EQ(readjpeg(src, b), blockstatus::found);
    EXPECT_EQ(datetime(b), "\"2001:02:03 04:05:06\"");
}

TEST(JpegHead, FilesWithoutACameraBlock)
{
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"only Ducky", jpeg({ducky()})},
        {"an APP1 of XMP", jpeg({segment(0xE1, str("http://ns.adobe.com/xap/1.0/") + bytes{0} + str("<x/>"))})},
        {"no marker at all", str("plain text, no picture")},
        {"empty", {}},
        {"SOI alone", soi()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        camerablock b;
        source src = memorysource(c.file);
        EXPECT_EQ(readjpeg(src, b), blockstatus::none);
        EXPECT_EQ(b.kind, blockkind::none);
        EXPECT_EQ(b.data, nullptr);
    }
}

TEST(JpegHead, LengthPastTheEndOfTheFileEndsTheBlockThere)
{
    // The APP12 length claims 0x100 bytes; the file ends after 14 of them.
    bytes tail = str("ID") + bytes{0} + str("Key=tail") + bytes{0, 0, 0};
    bytes file = soi() + bytes{0xFF, 0xEC, 0x01, 0x00} + tail;
    camerablock b;
    source src = memorysource(file);
    ASSERT_EQ(readjpeg(src, b), blockstatus::found);
    EXPECT_EQ(b.kind, blockkind::app12);
    EXPECT_EQ(blockbytes(b), tail);
}

bytes xmp(size_t n)
{
    bytes data = str("http://ns.adobe.com/xap/1.0/") + bytes{0};
    data.resize(n, ' ');
    return segment(0xE1, data);
}

TEST(JpegPastTheHead, BlocksFoundAndReadWhole)
{
    bytes exif = exifseg("2014:09:22 10:56:35");
    bytes bigexif = app1exif(tiff(order::motorola, {{{ascii(tag::datetime, "2005:12:14 14:39:47"),
                                                      undefined(tag::model, bytes(30000, 7))}}}));
    bytes text = app12("[User]", "TimeDate=1000000000");
    struct {
        const char *what;
        bytes file;
        blockkind kind;
        const bytes *seg;
    } cases[] = {
        {"a 26 KB XMP segment before the EXIF one", jpeg({xmp(26000), exif}), blockkind::exif, &exif},
        {"EXIF that begins in the head and ends past it", jpeg({filler(6000), bigexif}), blockkind::exif, &bigexif},
        {"EXIF whose identifier the head cuts", jpeg({filler(headsize - 2 - 4 - 4 - 3), exif}), blockkind::exif,
         &exif},
        {"EXIF whose length the head cuts", jpeg({filler(headsize - 2 - 4 - 3), exif}), blockkind::exif, &exif},
        {"APP12 whose identifier the head cuts", jpeg({filler(headsize - 2 - 4 - 4 - 3), text}),
         blockkind::app12, &text},
        {"EXIF after several segments past the head", jpeg({filler(9000), filler(100), filler(0), exif}),
         blockkind::exif, &exif},
        {"APP12 past the head", jpeg({filler(9000), text}), blockkind::app12, &text},
        {"Ducky past the head passed over", jpeg({filler(9000), ducky(), exif}), blockkind::exif, &exif},
        {"fill bytes before a marker past the head", soi() + filler(9000) + bytes{0xFF, 0xFF, 0xFF} + exif,
         blockkind::exif, &exif},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.file.size(), headsize);
        filesource f(c.file);
        camerablock b;
        ASSERT_EQ(readjpeg(f.src(), b), blockstatus::found);
        EXPECT_EQ(b.kind, c.kind);
        size_t at = dataat(c.file, *c.seg);
        EXPECT_EQ(blockbytes(b), bytes(c.file.begin() + static_cast<long>(at), c.file.begin() + static_cast<long>(at) + static_cast<long>(c.seg->size() - 4)));
        EXPECT_EQ(b.data, b.storage.data()) << "read into the block's storage";
        // The same file held in memory whole gives the same block.
        camerablock m;
        source src = memorysource(c.file);
        ASSERT_EQ(readjpeg(src, m), blockstatus::found);
        EXPECT_EQ(blockbytes(m), blockbytes(b));
    }
    filesource f(jpeg({filler(6000), bigexif}));
    camerablock b;
    ASSERT_EQ(readjpeg(f.src(), b), blockstatus::found);
    EXPECT_EQ(datetime(b), "\"2005:12:14 14:39:47\"");
    // Past the head the first camera block is taken; in the head an APP12
    // block after the EXIF one would be.
    filesource both(jpeg({filler(9000), exif, text}));
    ASSERT_EQ(readjpeg(both.src(), b), blockstatus::found);
    EXPECT_EQ(b.kind, blockkind::exif);
}

TEST(JpegPastTheHead, ChainsThatEndWithoutABlock)
{
    bytes exif = exifseg("2014:09:22 10:56:35");
    bytes sos = segment(0xDA, {1, 1, 0, 0, 63, 0});
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"the scan begins before the block", jpeg({filler(9000), sos, exif})},
        {"EOI before the block", jpeg({filler(9000), eoi(), exif})},
        {"no marker where the jump lands", jpeg({filler(9000), bytes{0, 0, 0}, exif})},
        {"the jump lands past the end of the file", soi() + bytes{0xFF, 0xE2, 0xFF, 0xFF} + bytes(9000, 0)},
        {"the file ends in a marker's length", soi() + filler(9000) + bytes{0xFF, 0xE1, 0x00}},
        {"the file ends in fill bytes", soi() + filler(9000) + bytes(40, 0xFF)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        filesource f(c.file);
        camerablock b;
        EXPECT_EQ(readjpeg(f.src(), b), blockstatus::none);
    }
}

TEST(JpegPastTheHead, NothingIsReadWhereTheHeadDecides)
{
    // A head of 8192 bytes and nothing readable past it: any further read
    // would fail, so these files are decided by their head alone.
    bytes exif = exifseg("2014:09:22 10:56:35");
    bytes sos = segment(0xDA, {1, 1, 0, 0, 63, 0});
    struct {
        const char *what;
        bytes file;
        blockstatus status;
    } cases[] = {
        {"EXIF in the head, then more segments", jpeg({exif, filler(9000), app12("[User]", "a=b")}),
         blockstatus::found},
        {"the scan in the head", jpeg({sos, filler(9000), exif}), blockstatus::none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        camerablock b;
        source src = memorysource(c.file, headsize);
        EXPECT_EQ(readjpeg(src, b), c.status);
    }
    // Where the block lies past the head, the failed read is reported.
    bytes late = jpeg({filler(9000), exif});
    camerablock b;
    source src = memorysource(late, headsize);
    errno = 0;
    EXPECT_EQ(readjpeg(src, b), blockstatus::unreadable);
    EXPECT_EQ(errno, ENODATA);
}

std::string dumped(const camerablock &b)
{
    testing::internal::CaptureStdout();
    exifdump(b.data, b.size);
    return testing::internal::GetCapturedStdout();
}

TEST(JpegPastTheHead, SegmentLengthPastTheEndOfTheFile)
{
    // The segments claim 65535 bytes; the file holds 500 of them.  An APP12
    // block is read whole; an EXIF one as far as its walk reaches, which
    // here is its last byte, a value that the end of the file cuts short.
    bytes text = str("ID") + bytes{0, 0} + str("Key=") + bytes(500 - 8, 'v');
    bytes a12file = soi() + filler(9000) + bytes{0xFF, 0xEC, 0xFF, 0xFF} + text;
    filesource a12(a12file);
    camerablock b;
    ASSERT_EQ(readjpeg(a12.src(), b), blockstatus::found);
    EXPECT_EQ(b.size, 500);
    EXPECT_EQ(blockbytes(b), bytes(a12file.end() - 500, a12file.end()));

    bytes data = app1exif(tiff(order::intel, {{{ascii(tag::datetime, "2001:02:03 04:05:06"),
                                                undefined(tag::model, bytes(500, 7))}}}));
    data.erase(data.begin(), data.begin() + 4); // the marker and its length
    data.resize(500);
    bytes exiffile = soi() + filler(9000) + bytes{0xFF, 0xE1, 0xFF, 0xFF} + data;
    filesource ex(exiffile);
    ASSERT_EQ(readjpeg(ex.src(), b), blockstatus::found);
    EXPECT_LE(b.size, 500);
    EXPECT_EQ(blockbytes(b), bytes(data.begin(), data.begin() + b.size));
    EXPECT_EQ(datetime(b), "\"2001:02:03 04:05:06\"");
    camerablock m;
    ASSERT_EQ(readjpeg(memorysource(exiffile), m), blockstatus::found);
    EXPECT_EQ(m.size, 500);
    EXPECT_EQ(dumped(b), dumped(m));
}

// An EXIF block that begins in the head and runs past it: IFD0 and its
// DateTime, the Exif directory and its DateTimeOriginal lie in the head;
// a MakerNote of 20,000 bytes runs past it, and a thumbnail after that.
bytes longexif()
{
    return app1exif(tiff(order::intel,
                         {{{ascii(tag::datetime, "2001:02:03 04:05:06"), subifd(tag::exifoffset, 1)}, 2},
                          {{ascii(tag::datetimeoriginal, "2001:02:03 04:05:07"), undefined(0x927C, bytes(20000, 9))}},
                          {{blobref(tag::jpegif, 0), numbers(tag::jpegiflength, type::longv, {30000})}}},
                         {bytes(30000, 0x55)}));
}

TEST(JpegPastTheHead, ReadsOnlyWhatTheWalkOfTheRunReaches)
{
    bytes file = jpeg({longexif()});
    ASSERT_GT(file.size(), 50000u);
    const char *const datetimeonly[] = {"DateTime", nullptr};
    const char *const makernote[] = {"MakerNote", nullptr};
    const char *const thumbnailat[] = {"JPEGInterchangeFormat", nullptr};
    const char *const shotitems[] = {"DateTimeOriginal", "DateTime", nullptr};
    camerablock whole;
    ASSERT_EQ(readjpeg(memorysource(file), whole), blockstatus::found);
    struct {
        const char *what;
        const char *const *items;
        bool pasthead; // whether the walk reaches past the head
        const char *item;
    } cases[] = {
        {"-T DateTime: IFD0 in the head", datetimeonly, false, "DateTime"},
        {"the shot's times in the head", shotitems, false, "DateTimeOriginal"},
        {"-T of the MakerNote past the head", makernote, true, "MakerNote"},
        {"-T of IFD1's item, after the MakerNote in the walk", thumbnailat, true, "JPEGInterchangeFormat"},
        {"the dump", nullptr, true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing past the head can be read from this source.
        source headonly = memorysource(file, headsize);
        headonly.items = c.items;
        camerablock b;
        ASSERT_EQ(readjpeg(headonly, b), c.pasthead ? blockstatus::unreadable : blockstatus::found);
        if (!c.pasthead) {
            EXPECT_EQ(b.data, file.data() + 6) << "the block is the head's part of the segment";
            EXPECT_EQ(b.size, static_cast<int>(headsize - 6));
        }
        filesource f(file);
        source src = f.src();
        src.items = c.items;
        ASSERT_EQ(readjpeg(src, b), blockstatus::found);
        EXPECT_LT(b.size, whole.size) << "the thumbnail is never read";
        if (c.item != nullptr) {
            const char *v = exifsearch(c.item, b.data, b.size);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(std::string(v), std::string(exifsearch(c.item, whole.data, whole.size)));
        } else {
            EXPECT_EQ(dumped(b), dumped(whole));
        }
    }
}

// The heads' helpers warm what readjpeg reads past the head: the range
// that jpegpasthead names is the part of the block past the head.
TEST(JpegPastTheHead, RangeThatTheHelpersWarm)
{
    bytes file = jpeg({longexif()});
    const char *const makernote[] = {"MakerNote", nullptr};
    const char *const datetimeonly[] = {"DateTime", nullptr};
    for (const char *const *items : {static_cast<const char *const *>(nullptr), makernote}) {
        SCOPED_TRACE(items == nullptr ? "the dump" : "-T MakerNote");
        filesource f(file);
        source src = f.src();
        src.items = items;
        camerablock b;
        ASSERT_EQ(readjpeg(src, b), blockstatus::found);
        filerange r = jpegpasthead(file.data(), headsize, file.size(), items);
        EXPECT_EQ(r.offset, headsize);
        EXPECT_EQ(r.offset + r.length, 6 + static_cast<uint64_t>(b.size)) << "the block's data begin at 6";
    }
    EXPECT_EQ(jpegpasthead(file.data(), headsize, file.size(), datetimeonly).length, 0u);
    bytes a12 = app12("[User]", std::string(500, 'x'));
    bytes text = jpeg({filler(8000), a12});
    filerange t = jpegpasthead(text.data(), headsize, text.size(), datetimeonly);
    EXPECT_EQ(t.offset, headsize);
    EXPECT_EQ(t.offset + t.length, dataat(text, a12) + a12.size() - 4) << "an APP12 block is read whole";
    bytes tiffhead = str("II") + bytes{42, 0, 8, 0, 0, 0} + bytes(9000, 0);
    EXPECT_EQ(jpegpasthead(tiffhead.data(), headsize, tiffhead.size(), nullptr).length, 0u) << "no JPEG";
}

// Real files whose camera block the head hid, with what exiftool 12 reads
// (exiftool -s -DateTime -Orientation, IFD0's ModifyDate as it names it).
TEST(JpegCorpus, BlocksThatTheHeadHid)
{
    SKIP_WITHOUT_CORPUS();
    struct {
        const char *file;
        const char *tagname;
        const char *value;
    } cases[] = {
        {"orientation/landscape_1.jpg", "Orientation", "1"},      // exiftool: Horizontal (normal)
        {"xmp/no_exif.jpg", "DateTime", "\"2014:09:22 10:56:35\""}, // a 26 KB XMP segment first
        {"head64k/tests_87_OSError.jpg", "DateTime", "\"2005:12:14 14:39:47\""}, // IFD0 at 29448
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        SKIP_WITHOUT_CORPUS(c.file);
        bytes content = readfile(corpusfile(c.file));
        filesource f(content);
        camerablock b;
        ASSERT_EQ(readjpeg(f.src(), b), blockstatus::found);
        ASSERT_EQ(b.kind, blockkind::exif);
        const char *v = exifsearch(c.tagname, b.data, b.size);
        EXPECT_EQ(v == nullptr ? "(none)" : std::string(v), c.value);
        camerablock m;
        source src = memorysource(content);
        ASSERT_EQ(readjpeg(src, m), blockstatus::found);
        EXPECT_EQ(dumped(m), dumped(b)) << "the walk over what was read is the walk over the whole";
    }
}

} // namespace
