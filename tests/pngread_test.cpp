#include "filekind.hpp"
#include "pngread.hpp"

#include "chunkbuilder.hpp"
#include "corpusfiles.hpp"
#include "exifscan.hpp"
#include "readersource.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

using namespace fixture;

namespace {

const bytes exifid = {'E', 'x', 'i', 'f', 0, 0};

// The TIFF data of a small camera block.
bytes cameratiff(order o = order::motorola)
{
    return tiff(o, {{{ascii(tag::make, "Shotmeta"), ascii(tag::datetime, "2026:05:17 09:41:27")}}});
}

const char *const exifkey = "Raw profile type exif";

TEST(PngRead, EveryFormOfTheBlock)
{
    bytes t = cameratiff();
    bytes intel = cameratiff(order::intel);
    bytes profile = rawprofiletext("exif", exifid + t);
    // IDAT of a 1x1 grey picture: one filter byte and one sample.
    bytes idat = pngchunk("IDAT", zlibstream({0, 0x80}));
    bytes crlf; // the same profile with upper-case digits and CRLF line ends
    for (unsigned char c : profile) {
        if (c == '\n')
            crlf.push_back('\r');
        crlf.push_back(c >= 'a' && c <= 'f' ? static_cast<unsigned char>(c - 32) : c);
    }
    struct {
        const char *what;
        bytes file;
        bytes block;
    } cases[] = {
        {"eXIf of TIFF data", png({pngchunk("eXIf", t), idat}), exifid + t},
        {"eXIf of little-endian TIFF data", png({pngchunk("eXIf", intel)}), exifid + intel},
        {"eXIf with the Exif header before its TIFF data", png({pngchunk("eXIf", exifid + t)}), exifid + t},
        {"tEXt raw profile of an APP1 segment", png({textchunk(exifkey, profile)}), exifid + t},
        {"tEXt raw profile of TIFF data alone", png({textchunk(exifkey, rawprofiletext("exif", t))}), exifid + t},
        {"tEXt raw profile, upper-case hex and CRLF lines", png({textchunk(exifkey, crlf)}), exifid + t},
        {"zTXt raw profile, as ImageMagick writes it", png({ztxtchunk(exifkey, profile), idat}), exifid + t},
        {"zTXt raw profile after the picture data", png({idat, ztxtchunk(exifkey, profile)}), exifid + t},
        {"zTXt raw profile named APP1", png({ztxtchunk("Raw profile type APP1", rawprofiletext("APP1", exifid + t))}),
         exifid + t},
        {"iTXt raw profile, compressed", png({itxtchunk(exifkey, profile, true)}), exifid + t},
        {"iTXt raw profile, plain", png({itxtchunk(exifkey, profile, false)}), exifid + t},
        {"the first of two blocks",
         png({pngchunk("eXIf", t), ztxtchunk(exifkey, rawprofiletext("exif", exifid + intel))}), exifid + t},
        {"text chunks of other keywords passed over",
         png({textchunk("Comment", str("a comment")), ztxtchunk("Raw profile type iptc", profile),
              textchunk(exifkey, profile)}),
         exifid + t},
        {"a profile longer than its length: the rest unread",
         png({textchunk(exifkey, profile + str("zz"))}), exifid + t},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        readout o = readfrommemory(readpng, c.file);
        ASSERT_EQ(o.status, blockstatus::found) << o.fault();
        EXPECT_EQ(o.block.kind, blockkind::exif);
        EXPECT_EQ(o.blockbytes(), c.block);
    }
}

TEST(PngRead, TheBlockIsOneThatTheExifReaderReads)
{
    readout o = readfrommemory(readpng, png({ztxtchunk(exifkey, rawprofiletext("exif", exifid + cameratiff()))}));
    ASSERT_EQ(o.status, blockstatus::found);
    EXPECT_EQ(o.block.kind, blockkind::exif);
    const char *v = exifsearch("DateTime", o.block.data, static_cast<int>(o.block.size));
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "\"2026:05:17 09:41:27\"");
}

// Files of other magic numbers (a GIF, the signature's line ends changed)
// are not given to the reader: their cases moved to the kinds' tests.
TEST(PngRead, FilesWithoutACameraBlock)
{
    bytes t = cameratiff();
    bytes xmp = str("http://ns.adobe.com/xap/1.0/") + bytes{0} + str("<x:xmpmeta/>");
    bytes noiend = pngsignature() + pngihdr() + pngchunk("IDAT", zlibstream({0, 0}));
    bytes cutsignature = pngsignature();
    cutsignature.resize(5);
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"empty", {}},
        {"the signature cut short", cutsignature},
        {"no chunks but IHDR and IEND", png({})},
        {"a comment", png({textchunk("Comment", str("no camera here"))})},
        {"a keyword that only begins like the profile's", png({textchunk("Raw profile type exifx", str("\nexif\n 1\n00\n"))})},
        {"a text chunk shorter than the keyword", png({textchunk("Raw", {})})},
        {"a raw profile of IPTC", png({ztxtchunk("Raw profile type iptc", rawprofiletext("iptc", t))})},
        {"an APP1 profile of XMP", png({ztxtchunk("Raw profile type APP1", rawprofiletext("APP1", xmp))})},
        {"eXIf after IEND", png({}) + pngchunk("eXIf", t)},
        {"the file ends after a chunk, without IEND", noiend},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        readout o = readfrommemory(readpng, c.file);
        EXPECT_EQ(o.status, blockstatus::none) << o.fault();
    }
}

TEST(PngRead, BrokenChunks)
{
    bytes t = cameratiff();
    bytes profile = rawprofiletext("exif", exifid + t);
    bytes stream = zlibstream(profile);
    bytes cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
    bytes garbled = stream;
    garbled[0] = 0x78;
    garbled[1] = 0x9C;
    for (size_t i = 2; i < garbled.size(); i++)
        garbled[i] = 0xFF;
    // 20 MiB of line ends deflate to some 20 KiB: a bomb of text that is
    // never hex digits.
    bytes bomb = zlibstream(str("\nexif\n   1000\n") + bytes(20u << 20, '\n'));
    bytes big(5u << 20, 0);
    big[0] = 'M';
    big[1] = 'M';
    big[3] = 42;
    struct {
        const char *what;
        bytes file;
        const char *fault;
    } cases[] = {
        {"chunk length 0xFFFFFFF8: it wraps a 32-bit end",
         png({pngchunklength(0xFFFFFFF8, "tEXt", str("x"))}), "chunk length above 2^31-1"},
        {"chunk length 2^31", png({pngchunklength(0x80000000, "tEXt", str("x"))}), "chunk length above 2^31-1"},
        {"chunk length past the end of the file", png({pngchunklength(1000, "tEXt", str("x"))}),
         "chunk length past the end of the file"},
        {"chunk header cut short", pngsignature() + pngihdr() + bytes{0, 0, 0, 0, 'I'},
         "chunk header past the end of the file"},
        {"chunk without its CRC at the end of the file", pngsignature() + pngihdr() + be32(0) + str("IEND"),
         "chunk header past the end of the file"},
        {"eXIf of no TIFF data", png({pngchunk("eXIf", str("not a TIFF header"))}), "Exif chunk without a TIFF header"},
        {"eXIf above 4 MiB", png({pngchunk("eXIf", big)}), "Exif chunk above 4 MiB"},
        {"zTXt stream cut short", png({ztxtchunkraw(exifkey, bytes{0} + cut)}), "zlib stream cut short"},
        {"zTXt stream garbled", png({ztxtchunkraw(exifkey, bytes{0} + garbled)}), "broken zlib stream"},
        {"zTXt without its method", png({ztxtchunkraw(exifkey, {})}), "zTXt chunk without its compression method"},
        {"zTXt of method 1", png({ztxtchunkraw(exifkey, bytes{1} + stream)}), "unknown compression method"},
        {"zTXt bomb of 20 MiB of text", png({ztxtchunkraw(exifkey, bytes{0} + bomb)}),
         "raw profile text above 12 MiB"},
        {"hex with a bad digit", png({textchunk(exifkey, str("\nexif\n       4\n4578g966\n"))}),
         "bad hex digit in the raw profile"},
        {"hex of an odd number of digits", png({textchunk(exifkey, str("\nexif\n       4\n4578696\n"))}),
         "odd number of hex digits in the raw profile"},
        {"hex shorter than the length", png({textchunk(exifkey, str("\nexif\n       5\n45786966\n"))}),
         "raw profile shorter than its length"},
        {"a length above 4 MiB", png({textchunk(exifkey, str("\nexif\n 99999999999999999999\n00\n"))}),
         "raw profile above 4 MiB"},
        {"a length of 0", png({textchunk(exifkey, str("\nexif\n       0\n"))}), "raw profile of no bytes"},
        {"a length that is no number", png({textchunk(exifkey, str("\nexif\n 12x4\n00\n"))}),
         "bad length of the raw profile"},
        {"no length", png({textchunk(exifkey, str("\nexif\n"))}), "raw profile without its length"},
        {"no text", png({textchunk(exifkey, {})}), "raw profile without its length"},
        {"iTXt compression flag 2", png({pngchunk("iTXt", str(exifkey) + bytes{0, 2, 0, 0, 0} + profile)}),
         "bad compression flag"},
        {"iTXt compressed by method 1", png({pngchunk("iTXt", str(exifkey) + bytes{0, 1, 1, 0, 0} + stream)}),
         "unknown compression method"},
        {"iTXt without its translated keyword", png({pngchunk("iTXt", str(exifkey) + bytes{0, 0, 0} + str("en"))}),
         "iTXt chunk without its keyword fields"},
        {"iTXt without its compression flag", png({pngchunk("iTXt", str(exifkey) + bytes{0})}),
         "iTXt chunk without its compression flag"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        readout o = readfrommemory(readpng, c.file);
        EXPECT_EQ(o.status, blockstatus::corrupt);
        EXPECT_EQ(o.fault(), c.fault);
    }
}

// A raw profile is decoded only as far as the EXIF walk reaches, however
// far its directories lie: the thumbnail picture after them, most of a
// camera's block, is not, so a fault in it goes unseen.
TEST(PngRead, ProfileDecodedAsFarAsTheWalkReaches)
{
    bytes thumbnail(40000, 0x5A);
    bytes t = tiff(order::intel,
                   {{{ascii(tag::datetime, "2026:05:17 09:41:27"), subifd(tag::exifoffset, 1)}, 2},
                    {{ascii(tag::datetimeoriginal, "2026:05:17 09:41:26")}},
                    {{blobref(tag::jpegif, 0), numbers(tag::jpegiflength, type::longv, {40000})}}},
                   {thumbnail}, tifflayout{42, 5000, 0});
    bytes text = rawprofiletext("exif", exifid + t);
    size_t last = text.size() - 1;
    while (text[last] == '\n')
        last--;
    text[last] = 'g'; // the thumbnail's last byte
    for (const bytes &file : {png({textchunk(exifkey, text)}), png({ztxtchunk(exifkey, text)})}) {
        camerablock block;
        source src = memorysource(file);
        ASSERT_EQ(readpng(src, block), blockstatus::found) << (block.fault ? block.fault : "");
        EXPECT_STREQ(exifsearch("DateTime", block.data, block.size), "\"2026:05:17 09:41:27\"");
        EXPECT_STREQ(exifsearch("DateTimeOriginal", block.data, block.size), "\"2026:05:17 09:41:26\"");
        EXPECT_STREQ(exifsearch("JPEGInterchangeFormatLength", block.data, block.size), "40000");
        EXPECT_LT(block.size, 6 + static_cast<int>(t.size()) - 30000);
    }
}

// A block past the head is read through readat: where the source cannot
// read beyond its head, the reader says so and claims nothing.
TEST(PngRead, ChunksPastTheHeadAreReadFromTheFile)
{
    bytes file = png({pngchunk("IDAT", bytes(20000, 0)), pngchunk("eXIf", cameratiff())});
    for (size_t headsize : {size_t{8}, size_t{20020}, size_t{20040}}) {
        SCOPED_TRACE(headsize);
        camerablock block;
        source src = memorysource(file, headsize);
        errno = 0;
        EXPECT_EQ(readpng(src, block), blockstatus::unreadable);
        EXPECT_EQ(errno, ENODATA);
    }

    filesource f(file);
    ASSERT_TRUE(f.ok());
    camerablock block;
    ASSERT_EQ(readpng(f.src(), block), blockstatus::found);
    EXPECT_EQ(bytes(block.data, block.data + block.size), exifid + cameratiff());
}

// The read system calls that this thread has made, as Linux counts them
// (syscr of /proc/thread-self/io), or -1 where it does not.
long long readcalls()
{
    std::ifstream io("/proc/thread-self/io");
    std::string field;
    long long n;
    while (io >> field >> n)
        if (field == "syscr:")
            return n;
    return -1;
}

// A million chunks of three bytes before the eXIf chunk, 15 MB: their
// headers are read many at a time, some twenty reads in all where one read
// a header took a million reads and a second.
TEST(PngRead, ManySmallChunksTakeFewReads)
{
    if (SHOTMETA_WINDOWS || readcalls() < 0)
        GTEST_SKIP() << "counts reads by Linux's /proc/thread-self/io";
    constexpr size_t chunks = 1000000;
    const bytes one = pngchunk("prVt", str("abc"));
    bytes file = pngsignature() + pngihdr();
    file.reserve(file.size() + chunks * one.size() + 100);
    for (size_t i = 0; i < chunks; i++)
        file.insert(file.end(), one.begin(), one.end());
    file = file + pngchunk("eXIf", cameratiff()) + pngiend();

    filesource f(file);
    ASSERT_TRUE(f.ok());
    camerablock block;
    long long before = readcalls();
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(readpng(f.src(), block), blockstatus::found) << (block.fault ? block.fault : "");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long long reads = readcalls() - before;
    EXPECT_EQ(bytes(block.data, block.data + block.size), exifid + cameratiff());
    // Windows of 64 KiB would take 229 reads; they grow to 1 MiB.
    EXPECT_LE(reads, static_cast<long long>(file.size() >> 16)) << reads << " reads";
    EXPECT_GE(reads, 2) << "the chunks past the head and the block are read from the file";
    // About 10 ms in a build for debugging, one read a header 1.4 s.
    EXPECT_LT(seconds, 1.0) << seconds << " s";
}

// The window of chunk headers gives the same result as a read of each
// header: where the window cannot be read, here because the file ends
// before the size that the source was given, reads of each header on
// their own find the block all the same.
TEST(PngRead, AWindowThatCannotBeReadGivesWayToSingleReads)
{
    bytes file =
        png({pngchunk("IDAT", bytes(20000, 0)), pngchunk("prVt", bytes(5, 1)), pngchunk("eXIf", cameratiff())});
    filesource f(file);
    ASSERT_TRUE(f.ok());
    for (uint64_t extra : {uint64_t{1}, uint64_t{1} << 20}) {
        SCOPED_TRACE(extra);
        source src = f.src();
        src.size += extra; // as when the file is cut while it is read
        camerablock block;
        ASSERT_EQ(readpng(src, block), blockstatus::found) << (block.fault ? block.fault : "");
        EXPECT_EQ(bytes(block.data, block.data + block.size), exifid + cameratiff());
    }
}

std::string textof(const char *key, const camerablock &block)
{
    const char *v = exifsearch(key, block.data, block.size);
    return v == nullptr ? "(none)" : v;
}

// The real files, with the dates that exiftool reads in them.
TEST(PngRead, RealFiles)
{
    struct {
        const char *file;
        blockstatus status;
        const char *datetime;
        const char *original;
    } cases[] = {
        {"ReaganSmallPng.png", blockstatus::found, "\"2016:09:15 06:29:23\"", "\"2004:06:21 23:37:53\""},
        {"PNG.png", blockstatus::none, nullptr, nullptr},
        {"GIF.gif", blockstatus::none, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string name = std::string("modern/") + c.file;
        SKIP_WITHOUT_CORPUS(name);
        filesource f(corpusfile(name));
        ASSERT_TRUE(f.ok());
        camerablock block;
        ASSERT_EQ(findcamerablock(f.src(), block), c.status) << (block.fault ? block.fault : "");
        if (c.status != blockstatus::found)
            continue;
        EXPECT_EQ(block.file, filekind::png);
        EXPECT_EQ(textof("DateTime", block), c.datetime);
        EXPECT_EQ(textof("DateTimeOriginal", block), c.original);
    }
}

// PNG files that ImageMagick makes of the corpus's JPEGs, read against
// exiftool's reading of the same file.
TEST(PngRead, FilesThatImageMagickWrites)
{
    if (SHOTMETA_WINDOWS)
        GTEST_SKIP() << "Debian's writers and exiftool are run on Linux only";
    const std::string convert = "/usr/bin/convert", exiftool = "/usr/bin/exiftool";
    if (!std::filesystem::exists(convert) || !std::filesystem::exists(exiftool))
        GTEST_SKIP() << "needs ImageMagick's convert and exiftool (apt-get install imagemagick libimage-exiftool-perl)";
    SKIP_WITHOUT_CORPUS("Canon_40D.jpg");
    tempdir dir;
    const std::vector<std::string> env = {"TZ=UTC", "PATH=/usr/bin:/bin", "HOME=" + dir.path()};
    for (const char *name : {"Canon_40D.jpg", "Nikon_D70.jpg", "Fujifilm_FinePix6900ZOOM.jpg"}) {
        SCOPED_TRACE(name);
        std::string made = dir.file(std::string(name) + ".png");
        result r = run(convert, {corpusfile(name), "-resize", "16x16", made}, env, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        result want = run(exiftool, {"-s3", "-DateTimeOriginal", "-Make", made}, env, dir.path());
        ASSERT_EQ(want.status, 0) << want.err;
        filesource f(made);
        ASSERT_TRUE(f.ok());
        camerablock block;
        ASSERT_EQ(readpng(f.src(), block), blockstatus::found) << (block.fault ? block.fault : "");
        std::string got = textof("DateTimeOriginal", block) + "\n" + textof("Make", block) + "\n";
        // exiftool prints texts bare; the dump puts them in quotes.
        std::string quoted;
        size_t from = 0;
        for (size_t nl; (nl = want.out.find('\n', from)) != std::string::npos; from = nl + 1)
            quoted += "\"" + want.out.substr(from, nl - from) + "\"\n";
        EXPECT_EQ(got, quoted);
    }
}

} // namespace
