#include "a12scan.hpp"
#include "exifscan.hpp"
#include "jpegbuilder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace fixture;

namespace {

struct scanresult {
    int rc;
    long offset; // of the cursor's start in the block, -1 for null
    int count;
};

scanresult scanwith(int (*scanner)(const unsigned char **, int *), const bytes &block)
{
    const unsigned char *buf = block.data();
    int bufsize = static_cast<int>(block.size());
    int rc = scanner(&buf, &bufsize);
    return {rc, buf == nullptr ? -1 : static_cast<long>(buf - block.data()), bufsize};
}

void expectscan(int (*scanner)(const unsigned char **, int *), const bytes &block, const scanresult &want)
{
    scanresult r = scanwith(scanner, block);
    EXPECT_EQ(r.rc, want.rc);
    EXPECT_EQ(r.offset, want.offset);
    EXPECT_EQ(r.count, want.count);
}

bytes data(size_t n, unsigned char fill = 'a')
{
    return bytes(n, fill);
}

struct scancase {
    const char *what;
    bytes block;
    scanresult a12;
};

// 14 data bytes after FF D8 FF EC 00 10: the segment's data starts at offset 6.
const bytes app12seg = bytes{0xFF, 0xD8, 0xFF, 0xEC, 0x00, 0x10} + data(14);

TEST(MarkerScan, FindsTheFirstApp12Segment)
{
    const scancase cases[] = {
        {"empty block", {}, {-1, -1, 0}},
        {"APP12 right after SOI", app12seg, {0, 6, 14}},
        {"segment cut short by the end of the block", bytes(app12seg.begin(), app12seg.end() - 4), {0, 6, 10}},
        {"APP0 jumped over", bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10} + data(14) + bytes{0xFF, 0xEC, 0x00, 0x04, 'x', 'y'},
         {0, 24, 2}},
        {"fill bytes before the code", bytes{0xFF, 0xFF, 0xFF, 0xEC, 0x00, 0x08} + data(6), {0, 6, 6}},
        {"leading bytes without 0xFF", str("junk") + app12seg, {0, 10, 14}},
        {"no SOI needed", bytes{0xFF, 0xEC, 0x00, 0x04, 1, 2}, {0, 4, 2}},
        {"code in the last byte", bytes{0xFF, 0xD8, 0xFF, 0xEC}, {-1, -1, 0}},
        {"code followed by one byte", bytes{0xFF, 0xD8, 0xFF, 0xEC, 0x00}, {-1, -1, 0}},
        {"code followed by the two length bytes only", bytes{0xFF, 0xD8, 0xFF, 0xEC, 0x00, 0x10}, {-1, -1, 0}},
        {"fill run to the end", bytes{0xFF, 0xD8, 0xFF, 0xFF, 0xFF}, {-1, -1, 0}},
        {"no marker at all", str("plain text, no markers"), {-1, -1, 0}},
        {"L = 2, an empty segment that does not end the block", bytes{0xFF, 0xEC, 0x00, 0x02, 0xFF, 0xD9}, {0, 4, 0}},
        {"L = 1 gives an empty segment, no negative count", bytes{0xFF, 0xEC, 0x00, 0x01, 0xAA}, {0, 4, 0}},
        {"L = 0 gives an empty segment, no negative count", bytes{0xFF, 0xEC, 0x00, 0x00, 0xAA}, {0, 4, 0}},
        {"a last data byte of 0xFF does not hide the next marker",
         bytes{0xFF, 0xE0, 0x00, 0x04, 'x', 0xFF, 0xFF, 0xEC, 0x00, 0x03, 'z'}, {0, 10, 1}},
        {"0xFF bytes inside a jumped-over segment are not markers",
         bytes{0xFF, 0xE0, 0x00, 0x06, 0xFF, 0xEC, 0x00, 0x09, 0xFF, 0xEC, 0x00, 0x03, 'z'}, {0, 12, 1}},
        {"L = 0 jumps onto the code byte and rescans the segment",
         bytes{0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xEC, 0x00, 0x03, 'z'}, {0, 8, 1}},
        {"a jump past the end", bytes{0xFF, 0xE0, 0xFF, 0xFF, 0xFF, 0xEC, 0x00, 0x03, 'z'}, {-1, -1, 0}},
        {"EOI and SOS are read as having a length",
         bytes{0xFF, 0xD9, 0x00, 0x03, 0xEC, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xEC, 0x00, 0x03, 'q'}, {0, 13, 1}},
    };
    for (const scancase &c : cases) {
        SCOPED_TRACE(c.what);
        expectscan(a12scan, c.block, c.a12);
    }
}

TEST(MarkerScan, ApplicationCodeInTheLastThreeBytesIsNotFound)
{
    for (size_t tail = 1; tail <= 3; tail++) {
        SCOPED_TRACE(tail);
        bytes block = bytes{0xFF, 0xD8} + data(10, 0) + bytes{0xFF, 0xEC, 0x00, 0x10};
        block.resize(13 + tail); // the code is the last, second or third last byte
        EXPECT_EQ(scanwith(a12scan, block).rc, -1);
    }
}

TEST(MarkerScan, TheFirstApp12SegmentWins)
{
    bytes block = soi() + segment(0xEC, str("one")) + segment(0xEC, str("second"));
    EXPECT_EQ(scanwith(a12scan, block).count, 3);
}

TEST(MarkerScan, ExifScanTakesOnlyApp1WithTheExifIdentifier)
{
    bytes exif = segment(0xE1, str("Exif") + bytes{0, 0, 'I', 'I'});
    bytes text = app12("ID", "A=1\n");
    struct {
        const char *what;
        bytes block;
        scanresult exif;
    } cases[] = {
        {"only EXIF", soi() + exif, {0, 6, 8}},
        {"only APP12", soi() + text, {-1, -1, 0}},
        {"capital letters", soi() + segment(0xE1, str("EXIF") + bytes{0, 0}), {0, 6, 6}},
        {"no NUL after the word, then a real one",
         soi() + segment(0xE1, str("Exif!")) + segment(0xE1, str("Exif") + bytes{0, 7}), {0, 15, 6}},
        {"XMP APP1 jumped over", soi() + segment(0xE1, str("http://ns.adobe.com/xap/1.0/") + bytes{0}) + exif,
         {0, 39, 8}},
        {"word cut by the end of the block", bytes{0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f'}, {-1, -1, 0}},
        {"NUL would lie at the end", bytes{0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0}, {0, 4, 5}},
        {"APP1 code at the end", bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10}, {-1, -1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expectscan(exifscan, c.block, c.exif);
    }
    EXPECT_EQ(scanwith(a12scan, soi() + exif).rc, -1);
}

// --- the APP12 text block

struct block {
    bytes b;
    explicit block(const bytes &data) : b(data) {}
    const char *search(const char *key) const
    {
        return a12search(key, b.data(), static_cast<int>(b.size()));
    }
    long at(const char *key) const
    {
        const char *v = search(key);
        return v == nullptr ? -1 : static_cast<long>(v - reinterpret_cast<const char *>(b.data()));
    }
};

bytes text(const std::string &ident, const std::string &lines)
{
    return str(ident) + bytes{0, 0, 0} + str(lines);
}

TEST(App12Search, FindsTheValueAfterTheKeyAndEquals)
{
    block blk(text("[picture info]", "Type=SR\r\nTimeDate=924000000\nShutter=1/60\n") + bytes{0});
    EXPECT_EQ(blk.at("TimeDate"), 17 + 9 + 9);
    EXPECT_EQ(std::strncmp(blk.search("TimeDate"), "924000000\n", 10), 0);
    EXPECT_EQ(std::strncmp(blk.search("Type"), "SR\r", 3), 0);
    EXPECT_EQ(std::strncmp(blk.search("Shutter"), "1/60", 4), 0);
}

TEST(App12Search, EdgeCases)
{
    struct {
        const char *what;
        bytes b;
        const char *key;
        long at;
    } cases[] = {
        {"first line with the key prefix wins", text("ID", "TimeDate=1\nTime=2\n"), "Time", -1},
        {"key only in the identification text", text("Time=5", "A=1\n"), "Time", -1},
        {"no NUL: the search starts at the first byte", str("A=1\nB=2\n"), "B", 6},
        {"nothing but NULs after the identification", str("K=v") + bytes{0, 0, 0}, "K", 2},
        {"empty block", {}, "A", -1},
        {"empty key matches the first line when it begins with =", text("ID", "=x\nB=2\n"), "", 6},
        {"empty key against a line that does not begin with =", text("ID", "B=2\n"), "", -1},
        {"key at the end with no room for =", text("ID", "A=1\nKey"), "Key", -1},
        {"key longer than the rest of the block", text("ID", "A=1\nKe"), "Key", -1},
        {"value ends at the end of the block", text("ID", "A=1\nB="), "B", 11},
        {"lines ended by CR alone are one line", text("ID", "A=1\rB=2\r"), "B", -1},
        {"a NUL byte does not begin a line", text("ID", "A=1") + bytes{0} + str("B=2\n"), "B", -1},
        {"the search runs on across NUL bytes", text("ID", "A=1") + bytes{0} + str("x\nB=2\n"), "B", 13},
        {"keys match with case", text("ID", "timedate=1\n"), "TimeDate", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(block(c.b).at(c.key), c.at);
    }
    EXPECT_EQ(a12search("A", reinterpret_cast<const unsigned char *>("A=1"), -1), nullptr);
}

std::string dump(const bytes &b, int size)
{
    testing::internal::CaptureStdout();
    a12dump(b.data(), size);
    return testing::internal::GetCapturedStdout();
}

TEST(App12Dump, PrintsIdentificationAndTextAsTheyStand)
{
    bytes b = str("ID") + bytes{0, 0} + str("A=1\r\nB=2\r\n") + bytes{0} + str("hidden");
    EXPECT_EQ(dump(b, static_cast<int>(b.size())), "ID\nA=1\r\nB=2\r\n\n");
    struct {
        const char *what;
        bytes b;
        const char *out;
    } cases[] = {
        {"no NUL at all", str("all of it"), "all of it\n\n"},
        {"only NULs after the identification", str("ID") + bytes{0, 0}, "ID\n\n"},
        {"begins with NUL", bytes{0} + str("A=1"), "\nA=1\n"},
        {"empty", {}, "\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dump(c.b, static_cast<int>(c.b.size())), c.out);
    }
    EXPECT_EQ(dump(str("abc"), -2), "\n\n");
}

} // namespace
