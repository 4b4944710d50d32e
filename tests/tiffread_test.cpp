#include "tiffread.hpp"

#include "blockprint.hpp"
#include "corpusfiles.hpp"
#include "exifscan.hpp"
#include "jpegbuilder.hpp"
#include "readersource.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

using namespace fixture;

namespace {

std::optional<std::string> search(const char *key, const camerablock &b)
{
    const char *v = exifsearch(key, b.data, b.size);
    return v == nullptr ? std::nullopt : std::optional<std::string>(v);
}

std::string dump(const camerablock &b)
{
    testing::internal::CaptureStdout();
    exifdump(b.data, b.size);
    return testing::internal::GetCapturedStdout();
}

bytes exifprefix()
{
    return str("Exif") + bytes(2, 0);
}

const char *ordername(order o)
{
    return o == order::intel ? " (II)" : " (MM)";
}

// IFD0 with Make and DateTime and an Exif sub-directory with
// DateTimeOriginal: the items the program takes from a raw file.
std::vector<ifd> rawdirs(std::string_view modified, std::string_view shot)
{
    return {{{ascii(tag::make, "Shotmeta"), ascii(tag::datetime, modified), subifd(tag::exifoffset, 1)}},
            {{ascii(tag::datetimeoriginal, shot), rational(tag::exposuretime, 1, 60)}}};
}

TEST(TiffRead, TheFileIsTheBlockWhateverItsMagic)
{
    struct {
        const char *what;
        uint16_t magic;
    } cases[] = {
        {"TIFF, DNG, CR2, NEF", 42},
        {"RW2, IIU\\0", 0x55},
        {"ORF, IIRO / MMOR", 0x4F52},
        {"ORF, IIRS", 0x5352},
    };
    for (order o : {order::intel, order::motorola}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ordername(o));
            bytes file = tiff(o, rawdirs("2008:08:06 15:21:56", "2008:08:06 15:21:55"), {}, {c.magic});
            camerablock b;
            source src = memorysource(file);
            ASSERT_EQ(readtiff(src, b), blockstatus::found);
            EXPECT_EQ(b.kind, blockkind::exif);
            EXPECT_EQ(bytes(b.data, b.data + b.size), exifprefix() + file);
            EXPECT_EQ(dump(b), "Make=\"Shotmeta\"\nDateTime=\"2008:08:06 15:21:56\"\n<Exif SubIFD>\n"
                               "DateTimeOriginal=\"2008:08:06 15:21:55\"\nExposureTime=1/60\n</Exif SubIFD>\n");
        }
    }
}

// A raw file's directories and values far into the file: IFD0 and the
// Exif directory at 20000, past the head, and Model's value, named by a
// hand-set offset, in a blob at 300000, past 64 KiB.
bytes farfile(order o)
{
    entry farmodel{tag::model, type::ascii, 9, {}, u32(o, 300000)};
    std::vector<ifd> dirs = rawdirs("2005:08:25 13:09:05", "2004:06:09 16:02:35");
    dirs[0].entries.push_back(farmodel);
    return tiff(o, dirs, {str("Far Away") + bytes{0}, bytes(1000, 0xAA)}, {42, 20000, 300000});
}

TEST(TiffRead, DirectoriesAndValuesPastTheHeadAreRead)
{
    for (order o : {order::intel, order::motorola}) {
        SCOPED_TRACE(ordername(o));
        bytes file = farfile(o);
        filesource f(file);
        camerablock b;
        ASSERT_EQ(readtiff(f.src(), b), blockstatus::found);
        EXPECT_EQ(search("DateTime", b), "\"2005:08:25 13:09:05\"");
        EXPECT_EQ(search("DateTimeOriginal", b), "\"2004:06:09 16:02:35\"");
        EXPECT_EQ(search("Model", b), "\"Far Away\"");
        ASSERT_GE(b.size, 6 + 300009);
        EXPECT_TRUE(std::equal(b.data + 6, b.data + b.size, file.begin())) << "a prefix of the file";
        // The same file held in memory whole reads the same way.
        camerablock m;
        source src = memorysource(file);
        ASSERT_EQ(readtiff(src, m), blockstatus::found);
        EXPECT_EQ(dump(m), dump(b));
    }
    // A head alone, with nothing readable past it, cannot give them.
    bytes file = farfile(order::intel);
    camerablock b;
    source src = memorysource(file, headsize);
    errno = 0;
    EXPECT_EQ(readtiff(src, b), blockstatus::unreadable);
    EXPECT_EQ(errno, ENODATA);
}

TEST(TiffRead, ReadsStopAtTheLimit)
{
    // A value past 4 MiB is never read; the entries before and after it are.
    order o = order::intel;
    entry past{tag::model, type::ascii, 16, {}, u32(o, exiftifflimit + 100)};
    bytes file = tiff(o, {{{ascii(tag::make, "Near"), past, ascii(tag::datetime, "2004:02:20 08:07:49")}}});
    file.resize(exiftifflimit + 200, 'x');
    camerablock b;
    source src = memorysource(file);
    ASSERT_EQ(readtiff(src, b), blockstatus::found);
    EXPECT_LE(b.size, 6 + exiftifflimit);
    EXPECT_EQ(dump(b), "Make=\"Near\"\nDateTime=\"2004:02:20 08:07:49\"\n");
    // A file whose values lie only near its start is read no further than
    // the head and the read-ahead past it.
    bytes big = tiff(o, {{{ascii(tag::datetime, "2004:02:20 08:07:49")}}});
    big.resize(exiftifflimit * 2, 0);
    ASSERT_EQ(readtiff(memorysource(big), b), blockstatus::found);
    EXPECT_EQ(b.size, static_cast<int>(6 + headsize));
}

TEST(TiffRead, BrokenHeadersAndHostileOffsets)
{
    order o = order::intel;
    bytes ok = tiff(o, {{{ascii(tag::datetime, "2004:02:20 08:07:49")}}});
    auto withifd0 = [&](uint32_t at) {
        bytes f = ok;
        bytes v = u32(o, at);
        std::copy(v.begin(), v.end(), f.begin() + 4);
        return f;
    };
    struct {
        const char *what;
        bytes file;
        blockstatus status;
        const char *fault; // for corrupt files
        const char *out;   // the dump, for found ones
    } cases[] = {
        {"header cut short", bytes(ok.begin(), ok.begin() + 7), blockstatus::corrupt, "TIFF header cut short", ""},
        {"byte order neither II nor MM", str("XX") + bytes(ok.begin() + 2, ok.end()), blockstatus::corrupt,
         "TIFF byte order neither II nor MM", ""},
        {"first directory past the end of the file", withifd0(static_cast<uint32_t>(ok.size())),
         blockstatus::corrupt, "first directory past the end of the file", ""},
        {"first directory offset that wraps", withifd0(0xFFFFFFFF), blockstatus::corrupt,
         "first directory past the end of the file", ""},
        {"no directory", withifd0(0), blockstatus::none, nullptr, ""},
        {"directory looping to itself",
         tiff(o, {{{numbers(tag::compression, type::shortv, {1})}, 0}}), blockstatus::found, nullptr,
         "Compression=1\n"},
        {"sub-directory past the end of the file",
         tiff(o, {{{numbers(tag::compression, type::shortv, {1}), {tag::exifoffset, type::longv, 1, {}, u32(o, 1u << 30)}}}}),
         blockstatus::found, nullptr, "Compression=1\n<Exif SubIFD>\n</Exif SubIFD>\n"},
        {"value offset that wraps",
         tiff(o, {{{{tag::make, type::ascii, 32, {}, u32(o, 0xFFFFFFF0)}, numbers(tag::compression, type::shortv, {2})}}}),
         blockstatus::found, nullptr, "Compression=2\n"},
        {"entry count past the end of the file",
         str("II") + u16(o, 42) + u32(o, 8) + u16(o, 0xFFFF) + u16(o, tag::compression) + u16(o, type::shortv)
             + u32(o, 1) + u32(o, 3),
         blockstatus::found, nullptr, "Compression=3\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        filesource f(c.file);
        camerablock b;
        ASSERT_EQ(readtiff(f.src(), b), c.status);
        if (c.status == blockstatus::corrupt) {
            EXPECT_STREQ(b.fault, c.fault);
        }
        if (c.status == blockstatus::found) {
            EXPECT_EQ(dump(b), c.out);
        }
    }
}

bytes jpegwithdate(std::string_view when)
{
    return jpeg({app1exif(tiff(order::motorola, rawdirs(when, when)))});
}

TEST(TiffRead, Rw2GivesItsJpgFromRawsBlock)
{
    constexpr uint16_t jpgfromraw = 0x2E;
    bytes picture = jpegwithdate("2008:08:06 15:21:56");
    std::vector<ifd> dirs{{{numbers(0x0002, type::shortv, {3724}), undefined(jpgfromraw, picture),
                            subifd(tag::exifoffset, 1)}},
                           {{ascii(tag::datetimeoriginal, "2008:08:06 15:21:55")}}};
    bytes file = tiff(order::intel, dirs, {}, {0x55});
    for (bool onfile : {false, true}) {
        SCOPED_TRACE(onfile ? "from a file" : "from memory");
        bytes big = file + bytes(20000, 0); // so that the file's head is not all of it
        filesource f(big);
        camerablock b;
        ASSERT_EQ(readtiff(onfile ? f.src() : memorysource(big), b), blockstatus::found);
        EXPECT_EQ(search("DateTime", b), "\"2008:08:06 15:21:56\"");
        EXPECT_EQ(search("DateTimeOriginal", b), "\"2008:08:06 15:21:56\"") << "the picture's, not the raw's";
    }
    // A TIFF file of magic 42 with the same entry is its own block; so is
    // an RW2 file whose picture has no camera block.
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"magic 42", tiff(order::intel, dirs)},
        {"a picture without a camera block",
         tiff(order::intel, {{{undefined(jpgfromraw, jpeg({})), subifd(tag::exifoffset, 1)}}, dirs[1]}, {}, {0x55})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        camerablock b;
        ASSERT_EQ(readtiff(memorysource(c.file), b), blockstatus::found);
        EXPECT_EQ(bytes(b.data, b.data + b.size), exifprefix() + c.file);
        EXPECT_EQ(search("DateTimeOriginal", b), "\"2008:08:06 15:21:55\"");
    }
}

TEST(RafRead, TheEmbeddedPicturesBlock)
{
    bytes picture = jpegwithdate("2007:05:22 13:58:30");
    for (uint32_t at : {148u, 20000u}) {
        SCOPED_TRACE("picture at " + std::to_string(at));
        bytes file = raffile(picture, at) + bytes(100, 0);
        filesource f(file);
        camerablock b;
        ASSERT_EQ(readraf(f.src(), b), blockstatus::found);
        EXPECT_EQ(b.kind, blockkind::exif);
        EXPECT_EQ(search("DateTimeOriginal", b), "\"2007:05:22 13:58:30\"");
    }
    bytes good = raffile(picture);
    auto withpointers = [&](uint32_t offset, uint32_t length) {
        bytes f = good;
        bytes v = u32(order::motorola, offset) + u32(order::motorola, length);
        std::copy(v.begin(), v.end(), f.begin() + 84);
        return f;
    };
    uint32_t size = static_cast<uint32_t>(good.size());
    struct {
        const char *what;
        bytes file;
        blockstatus status;
        const char *fault;
    } cases[] = {
        {"header cut short", bytes(good.begin(), good.begin() + 91), blockstatus::corrupt, "RAF header cut short"},
        {"picture offset past the file", withpointers(size + 1, 0), blockstatus::corrupt,
         "embedded picture past the end of the file"},
        {"picture length past the file", withpointers(148, size - 147), blockstatus::corrupt,
         "embedded picture past the end of the file"},
        {"offset and length that wrap in 32 bits", withpointers(0xFFFFFFF0, 0x20), blockstatus::corrupt,
         "embedded picture past the end of the file"},
        {"an empty picture", withpointers(148, 0), blockstatus::none, nullptr},
        {"a picture without a camera block", raffile(jpeg({})), blockstatus::none, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        camerablock b;
        ASSERT_EQ(readraf(memorysource(c.file), b), c.status);
        if (c.fault != nullptr) {
            EXPECT_STREQ(b.fault, c.fault);
        }
    }
}

TEST(MrwRead, TheTiffDataOfItsTtwBlock)
{
    bytes ttw = tiff(order::motorola, rawdirs("2004:11:18 23:14:58", "2004:11:18 23:14:57"));
    bytes prd = mrwblock("PRD", bytes(24, 1));
    bytes file = mrwfile(prd + mrwblock("TTW", ttw) + mrwblock("WBG", bytes(12, 2)), bytes(500, 0));
    camerablock b;
    ASSERT_EQ(readmrw(memorysource(file), b), blockstatus::found);
    EXPECT_EQ(b.kind, blockkind::exif);
    EXPECT_EQ(bytes(b.data, b.data + b.size), exifprefix() + ttw) << "the TTW block's data alone";
    EXPECT_EQ(search("DateTimeOriginal", b), "\"2004:11:18 23:14:57\"");

    bytes wrapping = prd + bytes{0, 'T', 'T', 'W'} + u32(order::motorola, 0xFFFFFFF8) + ttw;
    struct {
        const char *what;
        bytes file;
        blockstatus status;
        const char *fault;
    } cases[] = {
        {"TTW length that wraps", mrwfile(wrapping), blockstatus::corrupt, "block length past its area"},
        {"area past the end of the file", bytes(file.begin(), file.begin() + 100), blockstatus::corrupt,
         "block area past the end of the file"},
        {"no TTW block", mrwfile(prd + mrwblock("WBG", bytes(12, 2))), blockstatus::none, nullptr},
        {"header cut short", bytes{0, 'M', 'R', 'M', 0, 0}, blockstatus::corrupt, "MRW header cut short"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(readmrw(memorysource(c.file), b), c.status);
        if (c.fault != nullptr) {
            EXPECT_STREQ(b.fault, c.fault);
        }
    }
    // A TTW block that claims more than its area, though the file holds it.
    bytes cut = mrwfile(prd + mrwblock("TTW", ttw));
    cut[7] = static_cast<unsigned char>(cut[7] - 1);
    ASSERT_EQ(readmrw(memorysource(cut), b), blockstatus::corrupt);
    EXPECT_STREQ(b.fault, "block length past its area");
}

// The real raw files of the corpus, read as the program reads a file (a
// head of 8192 bytes, the rest from the file) and whole from memory, with
// DateTime and DateTimeOriginal as exiftool 12 reads them
// (exiftool -s -ModifyDate -DateTimeOriginal; "-" where it finds none).
TEST(TiffCorpus, RawFilesGiveExiftoolsDates)
{
    SKIP_WITHOUT_CORPUS("modern");
    using reader = blockstatus (*)(const source &, camerablock &);
    struct {
        const char *file;
        reader read;
        const char *datetime;
        const char *original;
    } cases[] = {
        {"CanonRaw.cr2", readtiff, "2005:08:03 18:59:18", "2005:08:03 18:59:18"},
        {"Nikon.nef", readtiff, "2005:08:25 13:09:05", "2004:06:09 16:02:35"},
        {"DNG.dng", readtiff, "2005:08:03 18:59:18", "2005:08:03 18:59:18"},
        {"IMG_1361.dng", readtiff, "2020:12:29 14:24:45", "2020:12:29 14:24:45"},
        {"FujiFilm.raf", readraf, "2007:05:22 13:58:30", "2007:05:22 13:58:30"},
        {"Panasonic.rw2", readtiff, "2008:08:06 15:21:56", "2008:08:06 15:21:56"},
        {"Minolta.mrw", readmrw, "2004:11:18 23:14:58", "2004:11:18 23:14:58"},
        {"PhaseOne.iiq", readtiff, "-", "2013:06:19 15:44:21"},
        {"ExifTool.tif", readtiff, "2004:02:20 08:07:49", "-"},
    };
    auto quoted = [](const char *date) { return std::strcmp(date, "-") == 0 ? std::string("-") : '"' + std::string(date) + '"'; };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string name = std::string("modern/") + c.file;
        SKIP_WITHOUT_CORPUS(name);
        bytes content = readfile(corpusfile(name));
        filesource f(content);
        camerablock fromfile, frommemory;
        ASSERT_EQ(c.read(f.src(), fromfile), blockstatus::found);
        ASSERT_EQ(c.read(memorysource(content), frommemory), blockstatus::found);
        for (const camerablock *b : {&fromfile, &frommemory}) {
            EXPECT_EQ(search("DateTime", *b).value_or("-"), quoted(c.datetime));
            EXPECT_EQ(search("DateTimeOriginal", *b).value_or("-"), quoted(c.original));
        }
        EXPECT_EQ(dump(fromfile), dump(frommemory));
    }
}

} // namespace
