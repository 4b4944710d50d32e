/*
 * Builds EXIF blocks in memory, runs the scanner's search, dump and ASCII lookup over them, and
 * compares the results with expected text. Blocks come from the builder's tiff, or byte by byte
 * through ifd0 and rawfield where a damaged or unusual layout is wanted. A search answer is copied
 * out of the scanner's buffer before the next call, and a dump is read back by capturing standard
 * output. The split forms take a second block that holds the Exif directory on its own.
 */
#include "exifscan.hpp"
#include "blockprint.hpp"
#include "jpegbuilder.hpp"
#include "jpegread.hpp"
#include "readersource.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace fixture;

namespace {

// The data of an APP1 segment: the identifier, then the TIFF data.
bytes exifblock(const bytes &tiffdata)
{
    // Six bytes stand before the TIFF header, so offset n inside the TIFF data is index 6 + n of
    // the block. Tests below rely on that: index 6 is the first byte of the byte order mark.
    return str("Exif") + bytes{0, 0} + tiffdata;
}

// Copies the answer at once, because the pointer from exifsearch goes into a buffer that the next
// search writes over. A null answer becomes nullopt and stays apart from an empty text, which is a
// real answer: a numeric entry of count 0 gives one.
std::optional<std::string> search(const char *key, const bytes &blk)
{
    const char *v = exifsearch(key, blk.data(), static_cast<int>(blk.size()));
    return v == nullptr ? std::nullopt : std::optional<std::string>(v);
}

std::string dump(const bytes &blk)
{
    testing::internal::CaptureStdout();
    exifdump(blk.data(), static_cast<int>(blk.size()));
    return testing::internal::GetCapturedStdout();
}

// A block whose IFD0 holds one entry with the tag of Make and the given form.
bytes oneentry(order o, const entry &e)
{
    return exifblock(tiff(o, {{{e}}}));
}

// Type, count and value bytes are taken as given and need not agree, which lets a row state a
// count of 40 over four bytes or a type that the scanner skips. The bytes keep their order
// whatever the byte order of the block.
entry rawentry(uint16_t typ, uint32_t count, const bytes &value)
{
    return {tag::make, typ, count, {}, value};
}

// One number is printed bare, several in round brackets with commas between. A rational counts as
// one number and is printed as its two halves, so 0/0 needs no special case. ASCII is quoted and
// ends at its first NUL or at its count. Nothing is escaped: a quote or a line end in the value
// goes out as it is.
TEST(ExifValueText, EveryFieldType)
{
    struct {
        const char *what;
        entry e;
        const char *text;
    } cases[] = {
        {"SHORT", numbers(tag::make, type::shortv, {2}), "2"},
        {"two SHORTs", numbers(tag::make, type::shortv, {2, 1}), "(2,1)"},
        {"RATIONAL", rational(tag::make, 72, 1), "72/1"},
        {"RATIONAL 0/0, no division", rational(tag::make, 0, 0), "0/0"},
        {"SRATIONAL", numbers(tag::make, type::srational, {-1, 3}), "-1/3"},
        {"two SRATIONALs", numbers(tag::make, type::srational, {-2147483647 - 1, -1, 5, 7}),
         "(-2147483648/-1,5/7)"},
        {"UNDEFINED bytes", undefined(tag::make, str("0210")), "(48,50,49,48)"},
        {"BYTE 0xFF", numbers(tag::make, type::byte, {0xFF}), "255"},
        {"SBYTE 0xFF", numbers(tag::make, type::sbyte, {0xFF}), "-1"},
        {"LONG of all ones", numbers(tag::make, type::longv, {0xFFFFFFFF}), "4294967295"},
        {"SLONG of all ones", numbers(tag::make, type::slong, {0xFFFFFFFF}), "-1"},
        {"SSHORT 0x8000", numbers(tag::make, type::sshort, {0x8000}), "-32768"},
        {"SSHORT 0x7FFF", numbers(tag::make, type::sshort, {0x7FFF}), "32767"},
        {"count 0, numeric", rawentry(type::shortv, 0, {}), ""},
        {"count 0, ASCII", rawentry(type::ascii, 0, {}), "\"\""},
        {"ASCII inside the entry", rawentry(type::ascii, 4, str("R98") + bytes{0}), "\"R98\""},
        {"ASCII with a NUL in its middle", rawentry(type::ascii, 8, str("ab") + bytes{0} + str("cdef") + bytes{0}),
         "\"ab\""},
        {"ASCII with no NUL within count", rawentry(type::ascii, 6, str("Canon!")), "\"Canon!\""},
        {"ASCII keeps quotes and line ends", ascii(tag::make, "a\"b\nc"), "\"a\"b\nc\""},
        {"ASCII date", ascii(tag::make, "1999:04:11 12:34:56"), "\"1999:04:11 12:34:56\""},
    };
    for (order o : {order::intel, order::motorola}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (o == order::intel ? " (II)" : " (MM)"));
            EXPECT_EQ(search("Make", oneentry(o, c.e)), std::optional<std::string>(c.text));
        }
    }
}

// Every byte value, and numbers at each change of their count of digits,
// against the standard library's decimal text.
TEST(ExifValueText, EveryByteValueAndEveryNumberLength)
{
    std::vector<int64_t> all(256);
    std::string unsignedtext, signedtext;
    for (int b = 0; b < 256; b++) {
        all[b] = b;
        unsignedtext += (b > 0 ? "," : "(") + std::to_string(b);
        signedtext += (b > 0 ? "," : "(") + std::to_string(b < 128 ? b : b - 256);
    }
    std::vector<int64_t> longs, slongs, shorts;
    std::string longtext, slongtext, shorttext;
    // v runs through 1, 10, 100 up to 1000000000, and each round adds v - 1 and v, so the last
    // number of one length meets the first of the next: 9 and 10, 99 and 100. It has 64 bits
    // because the step after 1000000000 lies above 0xFFFFFFFF; in 32 bits it would wrap and the
    // loop would not end there.
    for (uint64_t v = 1; v <= 0xFFFFFFFF; v *= 10) {
        for (uint64_t n : {v - 1, v}) {
            longs.push_back(static_cast<int64_t>(n));
            longtext += (longtext.empty() ? "(" : ",") + std::to_string(n);
            slongs.push_back(-static_cast<int64_t>(n));
            slongtext += (slongtext.empty() ? "(" : ",") + std::to_string(-static_cast<int64_t>(n));
            if (n <= 0xFFFF) {
                shorts.push_back(static_cast<int64_t>(n));
                shorttext += (shorttext.empty() ? "(" : ",") + std::to_string(n);
            }
        }
    }
    // The ends of the 32-bit ranges, which no power of ten touches. The same bits are expected in
    // two readings: 0xFFFFFFFF is 4294967295 as a LONG and -1 as an SLONG, and -2147483648 masked
    // to 32 bits is 2147483648 as a LONG.
    for (int64_t n : {int64_t{0xFFFFFFFF}, int64_t{-2147483647 - 1}, int64_t{2147483647}}) {
        longs.push_back(n & 0xFFFFFFFF);
        longtext += "," + std::to_string(n & 0xFFFFFFFF);
        slongs.push_back(n);
        slongtext += "," + std::to_string(static_cast<int32_t>(n));
    }
    shorts.push_back(0xFFFF);
    shorttext += ",65535";
    struct {
        const char *what;
        entry e;
        std::string text;
    } cases[] = {
        {"BYTE", numbers(tag::make, type::byte, all), unsignedtext + ")"},
        {"UNDEFINED", numbers(tag::make, type::undefined, all), unsignedtext + ")"},
        {"SBYTE", numbers(tag::make, type::sbyte, all), signedtext + ")"},
        {"SHORT", numbers(tag::make, type::shortv, shorts), shorttext + ")"},
        {"LONG", numbers(tag::make, type::longv, longs), longtext + ")"},
        {"SLONG", numbers(tag::make, type::slong, slongs), slongtext + ")"},
        {"one SBYTE -128", numbers(tag::make, type::sbyte, {0x80}), "-128"},
        {"one BYTE 100", numbers(tag::make, type::byte, {100}), "100"},
        {"one BYTE 0", numbers(tag::make, type::byte, {0}), "0"},
    };
    for (order o : {order::intel, order::motorola}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (o == order::intel ? " (II)" : " (MM)"));
            EXPECT_EQ(search("Make", oneentry(o, c.e)), std::optional<std::string>(c.text));
        }
    }
}

// The value bytes 1 and 2 are the same in both blocks, so only the mark can tell them apart: 1 *
// 256 + 2 = 258 in Motorola order, 2 * 256 + 1 = 513 in Intel order. An unknown first byte gives
// no answer and an empty dump.
TEST(ExifValueText, ByteOrderIsTakenFromTheFirstByteAlone)
{
    entry e = rawentry(type::shortv, 1, {0x01, 0x02});
    EXPECT_EQ(search("Make", oneentry(order::motorola, e)), "258");
    EXPECT_EQ(search("Make", oneentry(order::intel, e)), "513");
    bytes mixed = oneentry(order::intel, e);
    mixed[7] = 'M'; // "IM": the second byte of the mark is not examined
    EXPECT_EQ(search("Make", mixed), "513");
    bytes bad = oneentry(order::intel, e);
    bad[6] = 'X';
    EXPECT_EQ(search("Make", bad), std::nullopt);
    EXPECT_EQ(dump(bad), "");
}

// The 3000 bytes of 255 make a text of 12001 characters, far longer than the Make before it, so
// the buffer has to grow between two searches. The Make read after that must not show a tail of
// the longer text.
TEST(ExifValueText, LongerTextsGrowTheBufferAndOverwriteTheLastOne)
{
    bytes blk = exifblock(tiff(order::intel, {{{ascii(tag::make, "short"),
                                                undefined(tag::model, bytes(3000, 0xFF))}}}));
    const char *first = exifsearch("Make", blk.data(), static_cast<int>(blk.size()));
    std::string firsttext = first;
    std::string expected = "(255";
    for (int i = 1; i < 3000; i++)
        expected += ",255";
    expected += ")";
    EXPECT_EQ(firsttext, "\"short\"");
    EXPECT_EQ(search("Model", blk), expected);
    EXPECT_EQ(search("Make", blk), "\"short\"");
    const char *again = exifsearch("Model", blk.data(), static_cast<int>(blk.size()));
    // EXPECT_EQ on two char pointers compares addresses, not text. The buffer has already grown to
    // hold Model's text, so the shorter Make gives it no reason to move, and again then points at
    // Make's text.
    EXPECT_EQ(exifsearch("Make", blk.data(), static_cast<int>(blk.size())), again)
        << "one buffer holds the latest text";
}

TEST(ExifDump, CameraFileInBothByteOrders)
{
    // The thumbnail blob follows the directories and the longer values; its
    // offset is where the builder put it.
    for (order o : {order::intel, order::motorola}) {
        SCOPED_TRACE(o == order::intel ? "II" : "MM");
        bytes file = camerafile(o, "1999:04:11 12:34:56");
        camerablock found;
        ASSERT_EQ(readjpeg(memorysource(file), found), blockstatus::found);
        ASSERT_EQ(found.kind, blockkind::exif);
        bytes blk(found.data, found.data + found.size);
        std::string thumbat = *search("JPEGInterchangeFormat", blk);
        // The dump follows the walk: the Exif pointer is replaced by its directory in brackets at
        // the place where it stands, the Interoperability directory nests inside that, and the
        // second directory of the chain, from Compression on, follows with no mark of its own.
        EXPECT_EQ(dump(blk), "Make=\"Shotmeta\"\n"
                             "Model=\"Fixture One\"\n"
                             "XResolution=72/1\n"
                             "ResolutionUnit=2\n"
                             "DateTime=\"1999:04:11 12:34:56\"\n"
                             "<Exif SubIFD>\n"
                             "ExposureTime=1/125\n"
                             "FNumber=28/10\n"
                             "ExifVersion=(48,50,50,48)\n"
                             "DateTimeOriginal=\"1999:04:11 12:34:56\"\n"
                             "ExifImageWidth=8\n"
                             "<Interoperability SubIFD>\n"
                             "TAG#1=\"R98\"\n"
                             "TAG#2=(48,49,48,48)\n"
                             "</Interoperability SubIFD>\n"
                             "</Exif SubIFD>\n"
                             "Compression=6\n"
                             "JPEGInterchangeFormat=" + thumbat + "\n"
                             "JPEGInterchangeFormatLength=" + std::to_string(2 + tinyimage().size()) + "\n");
        // The thumbnail pointer names the thumbnail's SOI in the TIFF data.
        size_t at = std::stoul(thumbat);
        // Makes sure that both bytes of the marker lie in the block before they are read. Six is
        // taken off because the pointer counts from the TIFF header.
        ASSERT_LT(at + 1, blk.size() - 6);
        EXPECT_EQ(blk[6 + at], 0xFF);
        EXPECT_EQ(blk[6 + at + 1], 0xD8);
    }
}

// The dump's lines are gathered and written in pieces: lines longer than a
// piece, and pieces that end in the middle of a directory, come out whole
// and in order, the bracket lines of the sub-directory among them.
TEST(ExifDump, LongDumpsComeOutWholeAndInOrder)
{
    bytes big;
    std::string bigvalue = "(";
    for (int i = 0; i < 30000; i++) {
        big.push_back(static_cast<unsigned char>(i % 256));
        bigvalue += std::to_string(i % 256) + (i + 1 < 30000 ? "," : ")");
    }
    // A line of about 110 KB.
    bytes one = exifblock(tiff(order::motorola, {{{undefined(tag::model, big), ascii(tag::make, "M")}}}));
    EXPECT_EQ(dump(one), "Model=" + bigvalue + "\nMake=\"M\"\n");
    // 3,000 lines of about 20 bytes after the sub-directory's.
    std::vector<entry> many = {subifd(tag::exifoffset, 1)};
    std::string manylines;
    // Each line is a tag the dump has no name for, from TAG#49152=4000000000 to
    // TAG#52151=3999997001. No two lines are alike, so a piece lost, doubled or out of place shows
    // up in the comparison.
    for (int i = 0; i < 3000; i++) {
        many.push_back(numbers(static_cast<uint16_t>(0xC000 + i), type::longv, {4000000000LL - i}));
        manylines += "TAG#" + std::to_string(0xC000 + i) + "=" + std::to_string(4000000000LL - i) + "\n";
    }
    bytes nested = exifblock(tiff(order::intel, {{many}, {{undefined(tag::model, big)}}}));
    EXPECT_EQ(dump(nested), "<Exif SubIFD>\nModel=" + bigvalue + "\n</Exif SubIFD>\n" + manylines);
}

TEST(ExifSearch, NamesAndWalkOrder)
{
    // IFD0 links to the second directory and points to the third as its Exif directory, so a walk
    // goes through IFD0, enters the Exif directory at its pointer, then goes on to IFD1. A
    // directory takes 2 bytes for its count, 12 for each entry and 4 for its link: 42 bytes for
    // IFD0's three entries and 30 for IFD1's two, which puts the Exif directory at 80.
    bytes blk = exifblock(tiff(order::motorola,
                               {{{ascii(tag::datetime, "ifd0"), subifd(tag::exifoffset, 2),
                                  numbers(tag::gpsinfo, type::longv, {1234})},
                                 1},
                                {{ascii(tag::datetime, "ifd1"), ascii(tag::model, "in ifd1")}},
                                {{ascii(tag::datetimeoriginal, "sub")}}}));
    struct {
        const char *key;
        std::optional<std::string> text;
    } cases[] = {
        {"DateTime", "\"ifd0\""},          // IFD0 before IFD1
        {"DateTimeOriginal", "\"sub\""},   // through the Exif sub-directory
        {"Model", "\"in ifd1\""},          // on along the chain
        {"ExifOffset", "80"},              // the pointer's own value: 8 + 42 + 30
        {"GPSInfo", "1234"},               // an offset like any number, never followed
        {"datetime", std::nullopt},        // names compare with case
        {"TAG#1", std::nullopt},           // names the dump makes are not in the table
        {"", std::nullopt},
        {"Make", std::nullopt},            // in the table, not in the block
        {"NoSuchName", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // The search finds ExifOffset by name although the dump prints bracket lines in its place.
        EXPECT_EQ(search(c.key, blk), c.text);
    }
    EXPECT_EQ(exifsearch("DateTime", nullptr, 100), nullptr);
}

// The tags that Exif 2.3 to 2.32 added to the Exif directory, each with a
// value of the type that the standard gives it, in a camera's JPEG: the
// dump prints them by the standard's names (CIPA DC-008-2019, numbers as
// in exiftool's tag table) with the value text of their types, and -T
// finds each by its name.  A tag of Exif 3.0 (0xA436, ImageTitle) has no
// name yet.
TEST(ExifDump, TagsOfExif23To232ByName)
{
    // One row serves three times: its entry goes into the Exif directory, its name and text make
    // the expected line of the dump, and its name is searched for. Rationals given through numbers
    // are flat pairs, so LensSpecification's eight numbers are four values.
    struct {
        const char *name;
        entry e;
        const char *text;
    } cases[] = {
        {"SensitivityType", numbers(0x8830, type::shortv, {2}), "2"},
        {"StandardOutputSensitivity", numbers(0x8831, type::longv, {100}), "100"},
        {"RecommendedExposureIndex", numbers(0x8832, type::longv, {200}), "200"},
        {"ISOSpeed", numbers(0x8833, type::longv, {400}), "400"},
        {"ISOSpeedLatitudeyyy", numbers(0x8834, type::longv, {800}), "800"},
        {"ISOSpeedLatitudezzz", numbers(0x8835, type::longv, {1600}), "1600"},
        {"OffsetTime", ascii(0x9010, "+01:00"), "\"+01:00\""},
        {"OffsetTimeOriginal", ascii(0x9011, "+02:00"), "\"+02:00\""},
        {"OffsetTimeDigitized", ascii(0x9012, "-05:30"), "\"-05:30\""},
        {"Temperature", numbers(0x9400, type::srational, {-55, 10}), "-55/10"},
        {"Humidity", rational(0x9401, 45, 1), "45/1"},
        {"Pressure", rational(0x9402, 10132, 10), "10132/10"},
        {"WaterDepth", numbers(0x9403, type::srational, {-12, 10}), "-12/10"},
        {"Acceleration", rational(0x9404, 981, 100), "981/100"},
        {"CameraElevationAngle", numbers(0x9405, type::srational, {-30, 1}), "-30/1"},
        {"CameraOwnerName", ascii(0xA430, "Ada L."), "\"Ada L.\""},
        {"BodySerialNumber", ascii(0xA431, "012345"), "\"012345\""},
        {"LensSpecification", numbers(0xA432, type::rational, {24, 1, 70, 1, 28, 10, 28, 10}),
         "(24/1,70/1,28/10,28/10)"},
        {"LensMake", ascii(0xA433, "Lensmaker"), "\"Lensmaker\""},
        {"LensModel", ascii(0xA434, "24-70mm F2.8"), "\"24-70mm F2.8\""},
        {"LensSerialNumber", ascii(0xA435, "0000789"), "\"0000789\""},
        {"CompositeImage", numbers(0xA460, type::shortv, {2}), "2"},
        {"SourceImageNumberOfCompositeImage", numbers(0xA461, type::shortv, {3, 3}), "(3,3)"},
        {"SourceExposureTimesOfCompositeImage", undefined(0xA462, bytes{1, 0, 0, 0}), "(1,0,0,0)"},
        {"Gamma", rational(0xA500, 22, 10), "22/10"},
        {"TAG#42038", ascii(0xA436, "title"), "\"title\""},
    };
    std::vector<entry> entries;
    std::string lines = "Make=\"Shotmeta\"\n<Exif SubIFD>\n";
    for (const auto &c : cases) {
        entries.push_back(c.e);
        lines += std::string(c.name) + "=" + c.text + "\n";
    }
    lines += "</Exif SubIFD>\n";
    for (order o : {order::intel, order::motorola}) {
        SCOPED_TRACE(o == order::intel ? "II" : "MM");
        bytes file =
            jpeg({app1exif(tiff(o, {{{ascii(tag::make, "Shotmeta"), subifd(tag::exifoffset, 1)}}, {entries}}))});
        camerablock found;
        ASSERT_EQ(readjpeg(memorysource(file), found), blockstatus::found);
        bytes blk(found.data, found.data + found.size);
        EXPECT_EQ(dump(blk), lines);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            // TAG# with a number is made up by the dump for a tag without a name, here 0xA436 =
            // 42038. The search knows the names of the table only, so this row must print and yet
            // not be found.
            bool named = !std::string_view(c.name).starts_with("TAG#");
            EXPECT_EQ(search(c.name, blk), named ? std::optional<std::string>(c.text) : std::nullopt);
        }
    }
}

// Hand-made little-endian TIFF data: header, then IFD0 at 8.
bytes ifd0(const std::vector<bytes> &entries, uint32_t link = 0)
{
    // After the 8 bytes of the header come the count, 12 bytes an entry and the link. With n
    // entries the link ends at 14 + 12 * n, the offset where a caller can append values: 38 for
    // two entries. A link of 0 ends the chain.
    order o = order::intel;
    bytes out = str("II") + u16(o, 42) + u32(o, 8) + u16(o, static_cast<uint32_t>(entries.size()));
    for (const bytes &e : entries)
        out = out + e;
    return out + u32(o, link);
}

// Writes the last four bytes as one number. A value longer than four bytes is looked for at that
// offset; a shorter one is the number itself, and little-endian order puts a SHORT such as 9 into
// the first two of the four bytes, where it is read.
bytes rawfield(uint16_t tagnum, uint16_t typ, uint32_t count, uint32_t value)
{
    order o = order::intel;
    return u16(o, tagnum) + u16(o, typ) + u32(o, count) + u32(o, value);
}

// A directory is entered once in a walk, however many links or pointers lead to it, which is what
// ends loops. The brackets belong to the pointer and not to the directory, so they are printed
// even if there is nothing to walk between them; a pointer entry of a type that the walk skips
// prints none.
TEST(ExifWalk, DirectoryStructure)
{
    // The pointer is read as four bytes even when stored as a SHORT. A SHORT of 26 works in
    // little-endian order because zeros follow it; in big-endian order the field reads 26 * 65536
    // = 1703936, far past the block. 26 is where the second directory lies after one entry: 8 + 2
    // + 12 + 4. In the row with position 0, a count of 2 makes the value 8 bytes long, so the
    // field holds its offset and not the pointer.
    struct {
        const char *what;
        bytes tiffdata;
        const char *out;
    } cases[] = {
        {"first directory offset 0", str("II") + u16(order::intel, 42) + u32(order::intel, 0), ""},
        {"fewer than 8 bytes", str("II") + u16(order::intel, 42) + bytes{8, 0}, ""},
        {"IFD1 linking back to IFD0 visits each once",
         tiff(order::intel, {{{numbers(tag::compression, type::shortv, {1})}, 1},
                             {{numbers(tag::compression, type::shortv, {2})}, 0}}),
         "Compression=1\nCompression=2\n"},
        {"a directory of 0 entries is followed by its link",
         tiff(order::intel, {{{}, 1}, {{numbers(tag::compression, type::shortv, {7})}}}), "Compression=7\n"},
        {"types 0 and 11 are skipped, later entries still visited",
         tiff(order::intel, {{{rawentry(0, 1, {1}), rawentry(11, 1, {1}),
                               numbers(tag::compression, type::shortv, {3})}}}),
         "Compression=3\n"},
        {"the Interoperability pointer is followed in IFD0 too",
         tiff(order::intel, {{{subifd(tag::interop, 1)}}, {{ascii(0x0001, "R98")}}}),
         "<Interoperability SubIFD>\nTAG#1=\"R98\"\n</Interoperability SubIFD>\n"},
        {"two pointers to one sub-directory: the second is empty",
         tiff(order::intel, {{{subifd(tag::exifoffset, 1), subifd(tag::exifoffset, 1)}},
                             {{numbers(tag::compression, type::shortv, {5})}}}),
         "<Exif SubIFD>\nCompression=5\n</Exif SubIFD>\n<Exif SubIFD>\n</Exif SubIFD>\n"},
        {"a pointer whose value position is 0 has an empty sub-directory",
         ifd0({rawfield(tag::exifoffset, type::longv, 2, 0)}),
         "<Exif SubIFD>\n</Exif SubIFD>\n"},
        {"a pointer to IFD0 itself walks nothing",
         tiff(order::intel, {{{subifd(tag::exifoffset, 0)}}}), "<Exif SubIFD>\n</Exif SubIFD>\n"},
        {"a pointer of an unsupported type is skipped with its brackets",
         tiff(order::intel, {{{rawentry(12, 1, {}), {tag::exifoffset, 13, 1, {}, {}}}}}), ""},
        {"ExifOffset stored as a SHORT, little-endian",
         tiff(order::intel, {{{numbers(tag::exifoffset, type::shortv, {26})}},
                             {{numbers(tag::compression, type::shortv, {4})}}}),
         "<Exif SubIFD>\nCompression=4\n</Exif SubIFD>\n"},
        {"ExifOffset stored as a SHORT, big-endian: the upper half",
         tiff(order::motorola, {{{numbers(tag::exifoffset, type::shortv, {26})}},
                                {{numbers(tag::compression, type::shortv, {4})}}}),
         "<Exif SubIFD>\n</Exif SubIFD>\n"},
        {"tags the table lacks, the smallest and the largest",
         tiff(order::intel, {{{numbers(0x0000, type::shortv, {1}), numbers(0xFFFF, type::shortv, {2})}}}),
         "TAG#0=1\nTAG#65535=2\n"},
        {"GPSInfo prints as a number; its directory is not read",
         tiff(order::intel, {{{subifd(tag::gpsinfo, 1)}}, {{numbers(tag::compression, type::shortv, {1})}}}),
         "GPSInfo=26\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dump(exifblock(c.tiffdata)), c.out);
    }
}

TEST(ExifWalk, HostileOffsetsStayInsideTheBlock)
{
    // The witness entry: Compression=9 comes out only if the walk got past the damaged part beside
    // it and still read this one.
    bytes ok = rawfield(tag::compression, type::shortv, 1, 9);
    // Two rows are chosen so that 32-bit sums would wrap to small, believable numbers: 8 *
    // 0x20000001 is 0x100000008, and 0xFFFFFFF8 + 16 is the same, so each would leave 8. Behind
    // the count of 0xFFFF stand one whole entry and three bytes, and the walk ends where the next
    // 12 bytes do not fit.
    struct {
        const char *what;
        bytes tiffdata;
        const char *out;
    } cases[] = {
        {"value runs past the end, the next entry is still visited",
         ifd0({rawfield(tag::make, type::ascii, 100, 20), ok}), "Compression=9\n"},
        {"typlen x count overflows 32 bits", ifd0({rawfield(tag::make, type::rational, 0x20000001, 8), ok}),
         "Compression=9\n"},
        {"value offset near 2^32", ifd0({rawfield(tag::make, type::ascii, 16, 0xFFFFFFF8), ok}), "Compression=9\n"},
        {"link to an offset outside", ifd0({ok}, 0xFFFFFFF0), "Compression=9\n"},
        {"sub-directory offset outside", ifd0({rawfield(tag::exifoffset, type::longv, 1, 0xFFFFFFFE), ok}),
         "<Exif SubIFD>\n</Exif SubIFD>\nCompression=9\n"},
        {"entry count larger than the block", str("II") + u16(order::intel, 42) + u32(order::intel, 8)
                                                  + u16(order::intel, 0xFFFF) + ok + bytes{1, 2, 3},
         "Compression=9\n"},
        {"directory count in the last byte", str("II") + u16(order::intel, 42) + u32(order::intel, 8) + bytes{1},
         ""},
        {"first directory beyond the block", str("II") + u16(order::intel, 42) + u32(order::intel, 0x7FFFFFFF), ""},
        {"directory linking to itself", ifd0({ok}, 8), "Compression=9\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dump(exifblock(c.tiffdata)), c.out);
    }
}

TEST(ExifWalk, TheBlockEndsAtTheCursorNotAtTheData)
{
    // IFD0 of two entries ends at 38, where the 10 bytes of Make's value
    // begin.  A cursor that stops 4 bytes into them skips that entry only,
    // although the bytes beyond the cursor hold the whole value.
    bytes blk = exifblock(ifd0({rawfield(tag::make, type::ascii, 10, 38),
                                rawfield(tag::compression, type::shortv, 1, 9)})
                          + str("Truncated") + bytes{0});
    ASSERT_EQ(blk.size(), 6u + 38 + 10);
    testing::internal::CaptureStdout();
    // Passes 48 of the 54 bytes. Make's value runs from 38 to 48 in the TIFF data and the size
    // given ends at 42, so Make is dropped, while Compression has its value inside its entry.
    exifdump(blk.data(), 6 + 38 + 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Compression=9\n");
    EXPECT_EQ(dump(blk), "Make=\"Truncated\"\nCompression=9\n");
}

std::string dumpsplit(const bytes &blk, const bytes *sub)
{
    testing::internal::CaptureStdout();
    exifdumpsplit(blk.data(), static_cast<int>(blk.size()), sub != nullptr ? sub->data() : nullptr,
                  sub != nullptr ? static_cast<int>(sub->size()) : 0);
    return testing::internal::GetCapturedStdout();
}

std::optional<std::string> searchsplit(const char *key, const bytes &blk, const bytes *sub)
{
    const char *v = exifsearchsplit(key, blk.data(), static_cast<int>(blk.size()), sub != nullptr ? sub->data() : nullptr,
                                    sub != nullptr ? static_cast<int>(sub->size()) : 0);
    return v == nullptr ? std::nullopt : std::optional<std::string>(v);
}

TEST(ExifSplit, TwoBlocksReadAsIfd0AndItsExifDirectory)
{
    // CR3 keeps IFD0 (CMT1) and the Exif directory (CMT2) in blocks of
    // their own; they print as one block whose IFD0 ends in its ExifOffset.
    for (order o : {order::intel, order::motorola}) {
        SCOPED_TRACE(o == order::intel ? "II" : "MM");
        std::vector<entry> ifd0entries{ascii(tag::make, "Canon"), ascii(tag::datetime, "2018:02:21 12:08:56"),
                                       numbers(tag::resolutionunit, type::shortv, {2})};
        // Offsets in a block count from its own TIFF header, so the Interoperability directory is
        // number 1 here. The Make checks the order of the search: the first block has one too, and
        // that one must win.
        ifd exifdir{{rational(tag::exposuretime, 1, 50), ascii(tag::datetimeoriginal, "2018:02:21 12:08:55"),
                     ascii(tag::make, "not this one"), subifd(tag::interop, 1)}};
        ifd interop{{ascii(0x0001, "R98")}};
        bytes cmt1 = exifblock(tiff(o, {{ifd0entries}}));
        bytes cmt2 = exifblock(tiff(o, {exifdir, interop}));
        std::vector<entry> joined = ifd0entries;
        joined.push_back(subifd(tag::exifoffset, 1));
        ifd joinedexif = exifdir;
        // In the joined block IFD0 comes first and moves the other two down by one, so the last
        // entry, the Interoperability pointer, has to name directory 2 instead of 1.
        joinedexif.entries.back() = subifd(tag::interop, 2);
        bytes one = exifblock(tiff(o, {{joined}, joinedexif, interop}));
        std::string expected = dump(one);
        // The expected text comes from the dump itself. Without this check, a dump that lost the
        // nested directory both times would still compare equal.
        ASSERT_NE(expected.find("<Interoperability SubIFD>"), std::string::npos);
        EXPECT_EQ(dumpsplit(cmt1, &cmt2), expected);
        EXPECT_EQ(searchsplit("DateTime", cmt1, &cmt2), "\"2018:02:21 12:08:56\"");
        EXPECT_EQ(searchsplit("DateTimeOriginal", cmt1, &cmt2), "\"2018:02:21 12:08:55\"");
        EXPECT_EQ(searchsplit("Make", cmt1, &cmt2), "\"Canon\"") << "CMT1 first";
        EXPECT_EQ(searchsplit("TAG#1", cmt1, &cmt2), std::nullopt);
        EXPECT_EQ(searchsplit("Model", cmt1, &cmt2), std::nullopt);
        // Without a second block they are the plain search and dump.
        EXPECT_EQ(dumpsplit(one, nullptr), expected);
        EXPECT_EQ(searchsplit("DateTimeOriginal", one, nullptr), "\"2018:02:21 12:08:55\"");
        // CMT1 alone has no ExifOffset, so nothing leads the search to the date in the Exif
        // directory.
        EXPECT_EQ(searchsplit("DateTimeOriginal", cmt1, nullptr), std::nullopt);
        // A second block that is no TIFF data leaves its brackets empty.
        bytes junk = str("Exif") + bytes{0, 0, 'X', 'X'};
        EXPECT_EQ(dumpsplit(cmt1, &junk), dump(cmt1) + "<Exif SubIFD>\n</Exif SubIFD>\n");
    }
}

TEST(ExifWalk, BlocksLargerThanASegment)
{
    // TIFF files give blocks beyond 64 KiB: IFD0 at 150000 and its value
    // at 1 MiB are read, and the directories entered are still told apart
    // (IFD1 links back to IFD0).
    order o = order::intel;
    // data leaves out the six bytes before the TIFF header, so its size is the offset of the next
    // byte. Each resize fills with zeros up to an offset that the header, a link or a value names.
    bytes data = str("II") + u16(o, 42) + u32(o, 150000);
    data.resize(150000, 0);
    // A count of 4 keeps Make's value in the entry. The letters are packed lowest byte first, so
    // they are stored as F, a, r and a NUL. Model's ten bytes do not fit there, so its field is an
    // offset.
    data = data + u16(o, 2) + rawfield(tag::make, type::ascii, 4, 'F' | 'a' << 8 | 'r' << 16)
        + rawfield(tag::model, type::ascii, 10, 1 << 20) + u32(o, 160000);
    data.resize(160000, 0);
    // The link back to 150000 must be recognised as a directory already walked; otherwise Make and
    // Model would be printed again.
    data = data + u16(o, 1) + rawfield(tag::compression, type::shortv, 1, 6) + u32(o, 150000);
    data.resize(1 << 20, 0);
    data = data + str("Far model") + bytes{0};
    EXPECT_EQ(dump(exifblock(data)), "Make=\"Far\"\nModel=\"Far model\"\nCompression=6\n");
    EXPECT_EQ(search("Model", exifblock(data)), "\"Far model\"");
}

// The directories that one walk entered are not taken for entered by the
// next: after walks that entered a few directories and many (a chain of
// forty), in a segment's extent and beyond it, a block whose directories
// lie at those very offsets is read whole.  The few lie at the offsets of
// the first of the many.
TEST(ExifWalk, EachWalkStartsAfresh)
{
    order o = order::intel;
    std::vector<ifd> chain;
    // Each directory links to the next, and the last one, with -1, to none. With one entry each
    // they take 2 + 12 + 4 = 18 bytes and lie at 8, 26, 44 and so on.
    for (int i = 0; i < 40; i++)
        chain.push_back({{numbers(tag::compression, type::shortv, {i})}, i + 1 < 40 ? i + 1 : -1});
    bytes few = exifblock(tiff(o, {{{ascii(tag::make, "First"), subifd(tag::exifoffset, 1)}}, {{ascii(tag::model, "X")}}}));
    bytes many = exifblock(tiff(o, chain));
    bytes large = exifblock(tiff(o, chain, {bytes(70000, 0)}, tifflayout{42, 8, 0}));
    // Its IFD0 where the chain's 36th directory was (each is 18 bytes from 8).
    bytes next = exifblock(tiff(o,
                                {{{ascii(tag::model, "Second"), subifd(tag::exifoffset, 1)}, 2},
                                 {{ascii(tag::datetimeoriginal, "2026:05:17 09:41:27")}},
                                 {{numbers(tag::compression, type::shortv, {6})}}},
                                {}, tifflayout{42, 8 + 18 * 35, 0}));
    // The order of the calls is the point: what one walk notes about entered directories must not
    // reach the next. The block next has its IFD0 at 8 + 18 * 35 = 638, an offset that the chain
    // has just used; were it still noted, the search would find nothing and the dump would be
    // empty.
    for (const bytes *before : {&few, &many, &large}) {
        SCOPED_TRACE(before == &few ? "few" : before == &many ? "many" : "beyond a segment");
        // In few the Model stands in the Exif directory, so both directories are entered before it
        // is found. The chain has no Model, so the search runs on to its end and enters all forty.
        EXPECT_EQ(search("Model", *before), before == &few ? std::optional<std::string>("\"X\"") : std::nullopt);
        EXPECT_EQ(search("DateTimeOriginal", next), "\"2026:05:17 09:41:27\"");
        EXPECT_EQ(dump(next), "Model=\"Second\"\n<Exif SubIFD>\nDateTimeOriginal=\"2026:05:17 09:41:27\"\n</Exif SubIFD>\n"
                              "Compression=6\n");
    }
}

// Moves on by one character after each hit, so hits that overlap count too. The opening bracket
// line is no part of the closing one, because of the slash, and the two can be counted apart.
size_t occurrences(const std::string &text, const std::string &line)
{
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        n++;
    return n;
}

void append(bytes &to, const bytes &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

TEST(ExifWalk, HostileNestingAndRepetitionEndSoon)
{
    order o = order::intel;
    // 200,000 directories, each an Exif pointer to the next: a walk that
    // followed them all would overflow the stack.  It stops some levels in.
    constexpr uint32_t levels = 200000;
    bytes deep = str("II") + u16(o, 42) + u32(o, 8);
    // Directory k lies at 8 + 18 * k and points to the start of directory k + 1. The last pointer
    // names offset 3600008, the end of the data.
    for (uint32_t k = 0; k < levels; k++)
        append(deep, u16(o, 1) + rawfield(tag::exifoffset, type::longv, 1, 8 + 18 * (k + 1)) + u32(o, 0));
    std::string out = dump(exifblock(deep));
    size_t opened = occurrences(out, "<Exif SubIFD>\n");
    // Where the walk turns back, the brackets already opened must still be closed.
    EXPECT_EQ(opened, occurrences(out, "</Exif SubIFD>\n"));
    // The exact limit is left open. Two levels are the least that is needed, as a camera's
    // Interoperability directory lies inside its Exif directory.
    EXPECT_GE(opened, 2u);
    EXPECT_LT(opened, 100u);
    // 4,000 entries that all name one value of 256 KiB: a dump of each
    // would print 4 GB.  The walk ends once it has visited a few MiB.
    bytes many = str("II") + u16(o, 42) + u32(o, 8) + u16(o, 4000);
    // The entries all name offset 8 + 2 + 48000 + 4 = 48014, the first byte after the link, so the
    // block stays near 310 KB however often its value is named.
    for (int k = 0; k < 4000; k++)
        append(many, rawfield(tag::make, type::undefined, 256 << 10, 8 + 2 + 12 * 4000 + 4));
    append(many, u32(o, 0) + bytes(256 << 10, 9));
    out = dump(exifblock(many));
    // One line takes 524,295 characters: 262,144 nines, the commas between them, two brackets, the
    // name with its equals sign, and the line end. The lower bound rules out a walk that gave up
    // at once, and the upper one leaves room for 127 of the 4,000 lines.
    EXPECT_GT(out.size(), 256u << 10);
    EXPECT_LT(out.size(), 64u << 20);
}

} // namespace

namespace {

// Shows a null pointer as (none), which keeps an entry without ASCII characters apart from an
// ASCII entry whose text is empty.
std::string charsof(const exifchars &c)
{
    return c.data == nullptr ? "(none)" : std::string(reinterpret_cast<const char *>(c.data), c.size);
}

// The ASCII lookup finds the entry that the search finds, and gives its
// characters as the block holds them, up to a NUL and never past the count.
TEST(ExifAsciiItem, TheSearchsEntryAsBytes)
{
    // found and the characters answer two questions. An entry that is there but is no ASCII item
    // gives found with no characters, while one whose value leaves the block counts as not there,
    // just as a dump skips it.
    struct {
        const char *what;
        bytes blk;
        bool found;
        std::string chars;
    } cases[] = {
        {"an ASCII item", oneentry(order::intel, ascii(tag::make, "Camera")), true, "Camera"},
        {"Motorola order", oneentry(order::motorola, ascii(tag::make, "Camera")), true, "Camera"},
        {"cut at its first NUL", oneentry(order::intel, rawentry(type::ascii, 7, str("Cam") + bytes{0} + str("era"))),
         true, "Cam"},
        {"without a NUL, its count", oneentry(order::intel, rawentry(type::ascii, 6, str("Camera"))), true, "Camera"},
        {"a count of four in the entry", oneentry(order::intel, rawentry(type::ascii, 4, str("Cams"))), true, "Cams"},
        {"no ASCII item: no characters", oneentry(order::intel, numbers(tag::make, type::shortv, {2})), true,
         "(none)"},
        {"a value past the block's end", oneentry(order::intel, rawentry(type::ascii, 40, {0x30, 0, 0, 0})), false,
         "(none)"},
        {"no such entry", oneentry(order::intel, ascii(tag::model, "Camera")), false, "(none)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The result points into the block, so the block must outlive it. The two checks below
        // hold its start and end to the block's bounds.
        exifchars r = exifascii("Make", c.blk.data(), static_cast<int>(c.blk.size()));
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(charsof(r), c.chars);
        if (r.data != nullptr) {
            EXPECT_GE(r.data, c.blk.data());
            EXPECT_LE(r.data + r.size, c.blk.data() + c.blk.size());
        }
    }
    bytes blk = oneentry(order::intel, ascii(tag::make, "Camera"));
    EXPECT_FALSE(exifascii("NoSuchName", blk.data(), static_cast<int>(blk.size())).found);
}

// The directory kept apart is looked in only where the block has no entry.
TEST(ExifAsciiItem, SplitBlockLooksInTheSecondWhereTheFirstHasNone)
{
    // Each block is read in its own byte order: the first two are Intel and the one kept apart is
    // Motorola.
    bytes top = oneentry(order::intel, numbers(tag::make, type::shortv, {2}));
    bytes none = oneentry(order::intel, ascii(tag::model, "M"));
    bytes sub = oneentry(order::motorola, ascii(tag::make, "Sub"));
    int n = static_cast<int>(sub.size());
    EXPECT_EQ(charsof(exifasciisplit("Make", none.data(), static_cast<int>(none.size()), sub.data(), n)), "Sub");
    // Make is in the first block as a SHORT. That entry settles the lookup although it has no
    // characters, so the ASCII Make of the second block must not be given in its place.
    exifchars r = exifasciisplit("Make", top.data(), static_cast<int>(top.size()), sub.data(), n);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(charsof(r), "(none)");
    EXPECT_FALSE(exifasciisplit("Make", none.data(), static_cast<int>(none.size()), nullptr, 0).found);
}

} // namespace
