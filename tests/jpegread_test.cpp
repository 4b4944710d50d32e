#include "jpegread.hpp"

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

bytes exifseg(std::string_view when)
{
    return app1exif(tiff(order::intel, {{{ascii(tag::datetime, when)}}}));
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
        EXPECT_EQ(b.file, filekind::jpeg);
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

// A filler segment of `n` data bytes that makes what follows lie further on.
bytes filler(size_t n)
{
    return segment(0xE2, bytes(n, 0x20));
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

TEST(JpegPastTheHead, SegmentLengthPastTheEndOfTheFile)
{
    // The EXIF segment claims 65535 bytes; the file holds 500 of them.
    bytes file = soi() + filler(9000) + bytes{0xFF, 0xE1, 0xFF, 0xFF} + str("Exif") + bytes{0, 0} + bytes(494, 1);
    filesource f(file);
    camerablock b;
    ASSERT_EQ(readjpeg(f.src(), b), blockstatus::found);
    EXPECT_EQ(b.size, 500);
    EXPECT_EQ(blockbytes(b), bytes(file.end() - 500, file.end()));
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
        EXPECT_EQ(blockbytes(m), blockbytes(b));
    }
}

} // namespace
