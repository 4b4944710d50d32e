/*
 * Builds RIFF files in memory, and takes real and freshly written ones from disk, to pin down what
 * readwebp and readavi make of them. A reader takes a source and fills a camerablock: an Exif
 * block for a WebP picture, or a line of text and perhaps a moment for an AVI movie. Its status
 * tells a block found from none and from a corrupt file, which also gets a fault text. Many cases
 * stand in tables whose loops put the row's label in the trace. The block counts only once the
 * status is found, so that is asserted first.
 */
#include "filekind.hpp"
#include "riffread.hpp"

#include "chunkbuilder.hpp"
#include "corpusfiles.hpp"
#include "exifscan.hpp"
#include "readersource.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace fixture;

namespace {

// The six bytes that open an Exif block ahead of its TIFF data. Expected blocks start with them
// whether or not the file under test holds them.
const bytes exifid = {'E', 'x', 'i', 'f', 0, 0};

// TIFF data with one directory of two texts. Make is there to be searched for in the block that
// comes back.
bytes cameratiff(order o = order::intel)
{
    return tiff(o, {{{ascii(tag::make, "Shotmeta"), ascii(tag::datetime, "2026:05:17 09:41:27")}}});
}

TEST(WebpRead, TheExifChunkInEachForm)
{
    bytes t = cameratiff();
    bytes odd = cameratiff(order::motorola); // TIFF data of odd length
    // The padding rows need an odd length, so data of even length gets one more zero byte. It lies
    // behind everything that the directory's offsets reach, so the tags read as before.
    if (odd.size() % 2 == 0)
        odd.push_back(0);
    bytes vp8x = riffchunk("VP8X", bytes(10, 0));
    // The first two rows expect the same block: the reader puts the header in front where the
    // chunk lacks it and does not double one that is there. A missing padding byte is accepted
    // where the chunk ends the file; in BrokenChunks another chunk follows, and the same omission
    // is corrupt. A RIFF size beyond the end of the file, here 900,000, is no error while the
    // chunk itself is complete.
    struct {
        const char *what;
        bytes file;
        bytes block;
    } cases[] = {
        {"TIFF data, as cwebp writes it", webppicture(t), exifid + t},
        {"the Exif header before the TIFF data", webppicture(exifid + t), exifid + t},
        {"odd length, padded, XMP after it", webppicture(odd), exifid + odd},
        {"odd length at the very end, padding missing", riff("WEBP", {vp8x, riffchunknopad("EXIF", odd)}),
         exifid + odd},
        {"the file cut short after the chunk: the RIFF size past it",
         riffsize("WEBP", 900000, {vp8x, riffchunk("EXIF", t)}), exifid + t},
        {"after an odd chunk and its padding byte", riff("WEBP", {riffchunk("ICCP", bytes(3, 7)), riffchunk("EXIF", t)}),
         exifid + t},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        readout o = readfrommemory(readwebp, c.file);
        ASSERT_EQ(o.status, blockstatus::found) << o.fault();
        EXPECT_EQ(o.block.kind, blockkind::exif);
        // Comparing whole blocks also shows that the padding byte is left out: for odd data the
        // size is 6 plus that odd length.
        EXPECT_EQ(o.blockbytes(), c.block);
        EXPECT_NE(exifsearch("Make", o.block.data, static_cast<int>(o.block.size)), nullptr);
    }
}

// A block in the head that has its header already is not copied.
TEST(WebpRead, ABlockInTheHeadStaysThere)
{
    // The chunk carries the header already. Bare TIFF data would need six bytes in front of it
    // that the file does not hold, and so a buffer elsewhere.
    bytes file = webppicture(exifid + cameratiff());
    camerablock block;
    source src = memorysource(file);
    ASSERT_EQ(readwebp(src, block), blockstatus::found);
    // A copy would lie outside the file's bytes. The block borrows from them, so the file has to
    // outlive it. Its end may coincide with the file's end.
    EXPECT_GE(block.data, file.data());
    EXPECT_LE(block.data + block.size, file.data() + file.size());
}

// Readers of RIFF files, each given the other's file.  Files of another
// RIFF form (WAVE) or none (RIFX) are not given to them: their cases moved
// to the kinds' tests.
TEST(RiffRead, FilesWithoutACameraBlock)
{
    bytes t = cameratiff();
    // Having nothing to find is no error: even a header that stops after eight bytes, before the
    // form type, gives none and not corrupt. An IDIT with nothing left once NULs and line ends are
    // stripped counts as no date, while text that cannot be read as a date still gives a block
    // (see TheFormsOfTheDate).
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"empty", {}},
        {"a RIFF header cut short", str("RIFF") + le32(4)},
        {"no chunks", riff("WEBP", {})},
        {"a WebP picture without EXIF", webppicture({})},
        {"an AVI movie without IDIT", avimovie({})},
        {"an IDIT of NULs only", avimovie(bytes(20, 0))},
        {"an IDIT of a line end", avimovie(str("\n"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readfrommemory(readwebp, c.file).status, blockstatus::none);
        EXPECT_EQ(readfrommemory(readavi, c.file).status, blockstatus::none);
    }
    // These two files do hold a block for their own reader, so they cannot join the table, where
    // both readers must answer none.
    SCOPED_TRACE("a movie read as a picture, and a picture as a movie");
    EXPECT_EQ(readfrommemory(readwebp, avimovie(str("2009/10/27 12:14:34"))).status, blockstatus::none);
    EXPECT_EQ(readfrommemory(readavi, webppicture(t)).status, blockstatus::none);
}

TEST(RiffRead, BrokenChunks)
{
    bytes t = cameratiff();
    bytes vp8x = riffchunk("VP8X", bytes(10, 0));
    bytes avih = riffchunk("avih", bytes(56, 0));
    bytes idit = riffchunk("IDIT", str("2009/10/27 12:14:34"));
    // The TIFF header in front is valid, so the size alone is the reason to refuse it: 5u << 20 is
    // 5,242,880 bytes, above the limit of 4,194,304.
    bytes big = bytes{'I', 'I', 42, 0} + bytes(5u << 20, 0);
    // One list here and nine around it from the loop make ten levels. The date at the bottom is
    // whole, so it is the depth that stops the reader.
    bytes nested = rifflist("deep", {idit});
    for (int i = 0; i < 9; i++)
        nested = rifflist("deep", {nested});
    // Each empty chunk is its eight-byte header and valid by itself, so only their number can be
    // the fault.
    bytes many;
    for (int i = 0; i < 70000; i++) {
        bytes junk = riffchunk("JUNK", {});
        many.insert(many.end(), junk.begin(), junk.end());
    }
    // A RIFF size counts from byte 8: 0xFFFFFFF8 + 8 is exactly 2^32 and wraps to 0, the smallest
    // size that wraps, and 0xFFFFFFFC wraps to 4. The short sizes are sums of what they cover: 4 +
    // 8 + 4 is the form type, a chunk header and four bytes of its data; 4 + 8 + 10 is the list
    // type, the avih header and ten of its 56 bytes. The data goes on in the file in both, so the
    // fault names the list and not the file's end.
    struct {
        const char *what;
        blockstatus (*reader)(const source &, camerablock &);
        bytes file;
        const char *fault;
    } cases[] = {
        {"RIFF size 0xFFFFFFFC: its end wraps 32 bits", readwebp, riffsize("WEBP", 0xFFFFFFFC, {vp8x}),
         "RIFF size wraps"},
        {"RIFF size 0xFFFFFFF8", readavi, riffsize("AVI ", 0xFFFFFFF8, {avih}), "RIFF size wraps"},
        {"RIFF size below its form type", readwebp, riffsize("WEBP", 2, {vp8x}), "RIFF size below its form type"},
        {"chunk past the RIFF size", readwebp, riffsize("WEBP", 4 + 8 + 4, {riffchunk("EXIF", t)}),
         "chunk size past its list"},
        {"chunk past the end of the file", readwebp, riff("WEBP", {riffchunksize("EXIF", 5000, t)}),
         "chunk size past the end of the file"},
        {"chunk size 0xFFFFFFFF: the end wraps 32 bits", readwebp, riff("WEBP", {riffchunksize("EXIF", 0xFFFFFFFF, t)}),
         "chunk size past the end of the file"},
        {"chunk header cut short", readwebp, riff("WEBP", {vp8x, str("EXI")}), "chunk header past its list"},
        {"odd chunk without its padding byte", readwebp,
         riff("WEBP", {riffchunknopad("ICCP", bytes(3, 7)), riffchunk("EXIF", t)}), "odd chunk without its padding byte"},
        {"EXIF above 4 MiB", readwebp, riff("WEBP", {riffchunk("EXIF", big)}), "Exif chunk above 4 MiB"},
        {"EXIF without a TIFF header", readwebp, webppicture(str("<xml/>")), "Exif chunk without a TIFF header"},
        {"a child past its list", readavi,
         riff("AVI ", {str("LIST") + le32(4 + 8 + 10) + str("hdrl") + riffchunk("avih", bytes(56, 0))}),
         "chunk size past its list"},
        {"a list without its type", readavi, riff("AVI ", {riffchunk("LIST", str("hd"))}),
         "list size below its list type"},
        {"lists nested ten deep", readavi, riff("AVI ", {nested}), "lists nested too deep"},
        {"an odd chunk in hdrl without its padding byte", readavi,
         riff("AVI ", {rifflist("hdrl", {riffchunknopad("strn", str("abc")), idit})}),
         "odd chunk without its padding byte"},
        {"70,000 chunks", readavi, riff("AVI ", {many}), "too many chunks"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        readout o = readfrommemory(c.reader, c.file);
        EXPECT_EQ(o.status, blockstatus::corrupt);
        // The status alone would also pass if another check had refused the file first; the text
        // ties the refusal to the row's own defect.
        EXPECT_EQ(o.fault(), c.fault);
    }
}

TEST(AviRead, TheFormsOfTheDate)
{
    // NULs, spaces and a line end after the text are stripped, and control bytes inside it become
    // question marks, so the block stays one line. The last literal is split after \x01 because a
    // hex escape takes in all the hex digits that follow and would swallow the 27.
    struct {
        const char *what;
        bytes idit;
        const char *line;
        // False where the text names no real moment; the text is handed on all the same. 1900
        // divides by 100 but not by 400, so its 29 February fails where that of 2004 passes.
        bool hasshot;
        // The text's reading taken as UTC. The row before 1970 comes to -1, the value mktime
        // returns for failure, so hasshot and not a special value has to say whether there is a
        // moment.
        time_t shot;
    } cases[] = {
        {"asctime's form with its line end", str("Mon Mar 10 15:04:43 2003\n") + bytes{0},
         "Mon Mar 10 15:04:43 2003", true, utcmoment(2003, 3, 10, 15, 4, 43)},
        {"asctime's form, the day padded", str("Sat Mar  1 00:00:00 2003"), "Sat Mar  1 00:00:00 2003",
         true, utcmoment(2003, 3, 1, 0, 0, 0)},
        {"asctime's form, the day not padded", str("Sat Mar 1 23:59:59 2003"), "Sat Mar 1 23:59:59 2003",
         true, utcmoment(2003, 3, 1, 23, 59, 59)},
        {"slashes, NUL-padded", str("2009/10/27 12:14:34") + bytes(5, 0), "2009/10/27 12:14:34",
         true, utcmoment(2009, 10, 27, 12, 14, 34)},
        {"colons, trailing spaces", str("2009:10:27 12:14:34  "), "2009:10:27 12:14:34",
         true, utcmoment(2009, 10, 27, 12, 14, 34)},
        {"29 February of a leap year", str("2004/02/29 08:00:00"), "2004/02/29 08:00:00",
         true, utcmoment(2004, 2, 29, 8, 0, 0)},
        {"before 1970", str("Wed Dec 31 23:59:59 1969"), "Wed Dec 31 23:59:59 1969", true,
         utcmoment(1969, 12, 31, 23, 59, 59)},
        {"29 February of 1900, no leap year", str("1900/02/29 08:00:00"), "1900/02/29 08:00:00", false, 0},
        {"month 13", str("2009/13/27 12:14:34"), "2009/13/27 12:14:34", false, 0},
        {"hour 24", str("2009/10/27 24:00:00"), "2009/10/27 24:00:00", false, 0},
        {"30 February", str("Mon Feb 30 12:00:00 2009"), "Mon Feb 30 12:00:00 2009", false, 0},
        {"no weekday", str("Mar 10 15:04:43 2003"), "Mar 10 15:04:43 2003", false, 0},
        {"text after the year", str("Mon Mar 10 15:04:43 2003 UTC"), "Mon Mar 10 15:04:43 2003 UTC", false, 0},
        {"seconds missing", str("2009/10/27 12:14"), "2009/10/27 12:14", false, 0},
        {"garbage", str("garbage"), "garbage", false, 0},
        {"control bytes inside, no line broken", str("2009\n10\x01" "27"), "2009?10?27", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        readout o = readfrommemory(readavi, avimovie(c.idit));
        ASSERT_EQ(o.status, blockstatus::found) << o.fault();
        EXPECT_EQ(o.block.kind, blockkind::movie);
        bytes block = o.blockbytes();
        EXPECT_EQ(std::string(block.begin(), block.end()), std::string("DateTimeOriginal=") + c.line + "\n");
        EXPECT_EQ(o.block.hasshot, c.hasshot);
        if (c.hasshot) {
            EXPECT_EQ(o.block.shot, c.shot);
        }
    }
}

// Where the IDIT chunk may stand, and the movi list that is never entered.
TEST(AviRead, WhereTheDateStands)
{
    bytes idit = riffchunk("IDIT", str("2009/10/27 12:14:34"));
    bytes avih = riffchunk("avih", bytes(56, 0));
    // Media data that would be a broken list if it were walked.
    bytes movi = rifflist("movi", {str("LIST") + le32(0x7FFFFFFF) + str("rec ")});
    // The same date stands in each file, so one expectation serves all rows. With the date after
    // movi, the reader has to step over that list by its size; with odml inside hdrl, it has to go
    // down two levels.
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"in hdrl after the stream lists", avimovie(str("2009/10/27 12:14:34"))},
        {"at the top, after movi", riff("AVI ", {rifflist("hdrl", {avih}), movi, idit})},
        {"in a list of its own after INFO", riff("AVI ", {rifflist("INFO", {riffchunk("ISFT", str("cam"))}),
                                                          rifflist("hdrl", {avih, rifflist("odml", {idit})})})},
        {"in a file cut short, its RIFF size past the end",
         riffsize("AVI ", 117324624, {rifflist("hdrl", {avih, idit}), rifflist("movi", {})})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        readout o = readfrommemory(readavi, c.file);
        ASSERT_EQ(o.status, blockstatus::found) << o.fault();
        EXPECT_EQ(o.block.kind, blockkind::movie);
        EXPECT_TRUE(o.block.hasshot);
        EXPECT_EQ(o.block.shot, utcmoment(2009, 10, 27, 12, 14, 34));
    }
}

// The real files.  Expected values: exiftool's reading (the corpus's
// README), and for the AVIs the IDIT text as exiftool -v shows it.
TEST(RiffRead, RealFiles)
{
    // The last two rows expect none from both sides: a file of another kind is not an error.
    struct {
        const char *file;
        blockstatus webp;
        blockstatus avi;
        const char *key;  // for the EXIF block
        const char *text; // its value, or the movie's line
        time_t shot;
    } cases[] = {
        {"exiv2-bug1199.webp", blockstatus::found, blockstatus::none, "DateTimeOriginal", "\"2015:07:16 15:38:54\"", 0},
        {"RIFF.webp", blockstatus::found, blockstatus::none, "Artist", "\"me\"", 0},
        {"Pentax.avi", blockstatus::none, blockstatus::found, nullptr, "DateTimeOriginal=2009/10/27 12:14:34\n",
         utcmoment(2009, 10, 27, 12, 14, 34)},
        {"RIFF.avi", blockstatus::none, blockstatus::found, nullptr, "DateTimeOriginal=Mon Mar 10 15:04:43 2003\n",
         utcmoment(2003, 3, 10, 15, 4, 43)},
        {"RIFF.wav", blockstatus::none, blockstatus::none, nullptr, nullptr, 0},
        {"GIF.gif", blockstatus::none, blockstatus::none, nullptr, nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string name = std::string("modern/") + c.file;
        SKIP_WITHOUT_CORPUS(name);
        // Has to live as long as the blocks below are read, since a block can point into its
        // source.
        filesource f(corpusfile(name));
        ASSERT_TRUE(f.ok());
        // Each reader where the kinds give it the file.
        camerablock block;
        blockstatus st = findcamerablock(f.src(), block);
        // The search covers all kinds, so a movie is found here too; only a block whose file is
        // WebP counts for this column. The fault can be null, which must not be streamed.
        ASSERT_EQ(block.file == filekind::webp ? st : blockstatus::none, c.webp) << (block.fault ? block.fault : "");
        if (c.webp == blockstatus::found) {
            const char *v = exifsearch(c.key, block.data, block.size);
            EXPECT_STREQ(v, c.text);
        }
        // A new block, so that nothing from the first search can pass for a result of the second.
        camerablock movie;
        st = findcamerablock(f.src(), movie);
        ASSERT_EQ(movie.file == filekind::avi ? st : blockstatus::none, c.avi) << (movie.fault ? movie.fault : "");
        if (c.avi == blockstatus::found) {
            EXPECT_EQ(std::string(movie.data, movie.data + movie.size), c.text);
            EXPECT_TRUE(movie.hasshot);
            EXPECT_EQ(movie.shot, c.shot);
        }
    }
}

// WebP pictures that cwebp makes of the corpus's JPEGs, read against
// exiftool's reading of the same file.  (ffmpeg writes AVI files, but no
// IDIT chunk in them.)
TEST(WebpRead, FilesThatCwebpWrites)
{
    if (SHOTMETA_WINDOWS)
        GTEST_SKIP() << "Debian's writers and exiftool are run on Linux only";
    const std::string cwebp = "/usr/bin/cwebp", exiftool = "/usr/bin/exiftool";
    if (!std::filesystem::exists(cwebp) || !std::filesystem::exists(exiftool))
        GTEST_SKIP() << "needs cwebp and exiftool (apt-get install webp libimage-exiftool-perl)";
    SKIP_WITHOUT_CORPUS("Canon_40D.jpg");
    tempdir dir;
    // TZ is fixed, and HOME lies in the test's own directory, where exiftool finds no user
    // configuration that could change its output.
    const std::vector<std::string> env = {"TZ=UTC", "PATH=/usr/bin:/bin", "HOME=" + dir.path()};
    for (const char *name : {"Canon_40D.jpg", "Nikon_D70.jpg", "Fujifilm_FinePix6900ZOOM.jpg"}) {
        SCOPED_TRACE(name);
        std::string made = dir.file(std::string(name) + ".webp");
        // cwebp copies no metadata unless told to, hence -metadata exif. The picture is shrunk to
        // 16 by 16 because only the EXIF chunk matters.
        result r = run(cwebp, {"-quiet", "-metadata", "exif", "-resize", "16", "16", corpusfile(name), "-o", made},
                       env, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // With -s3 the values come bare, one to a line, so the loop over the keys below has to ask
        // for the same tags in the same order.
        result want = run(exiftool, {"-s3", "-DateTimeOriginal", "-Model", made}, env, dir.path());
        ASSERT_EQ(want.status, 0) << want.err;
        filesource f(made);
        ASSERT_TRUE(f.ok());
        camerablock block;
        ASSERT_EQ(readwebp(f.src(), block), blockstatus::found) << (block.fault ? block.fault : "");
        std::string got;
        for (const char *key : {"DateTimeOriginal", "Model"}) {
            const char *v = exifsearch(key, block.data, block.size);
            // A missing tag leaves (none) without quotes, which can match no quoted line, so a tag
            // that both sides lack fails as well.
            got += (v ? v : "(none)") + std::string("\n");
        }
        // exiftool prints texts bare; the dump puts them in quotes.
        std::string quoted;
        size_t from = 0;
        // Takes one line per turn and starts the next behind its line feed: A and B on two lines
        // become "A" and "B" on two lines.
        for (size_t nl; (nl = want.out.find('\n', from)) != std::string::npos; from = nl + 1)
            quoted += "\"" + want.out.substr(from, nl - from) + "\"\n";
        EXPECT_EQ(got, quoted);
    }
}

} // namespace
