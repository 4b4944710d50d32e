// The byte readers that the readers share: numbers of both orders, the
// bounds check at the ends of 64 bits, the bounded reader, and the step
// from "Exif\0\0" or bare TIFF data to a block.
#include "bytes.hpp"

#include "jpegbuilder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace fixture;

namespace {

TEST(Bytes, NumbersOfBothOrders)
{
    const unsigned char p[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    EXPECT_EQ(be16(p), 0x1234u);
    EXPECT_EQ(le16(p), 0x3412u);
    EXPECT_EQ(be32(p), 0x12345678u);
    EXPECT_EQ(le32(p), 0x78563412u);
    EXPECT_EQ(tiff16(p, true), 0x1234u);
    EXPECT_EQ(tiff32(p, false), 0x78563412u);
    EXPECT_EQ(benumber(p, 8), 0x123456789ABCDEF0u);
    EXPECT_EQ(benumber(p, 0), 0u);
    EXPECT_EQ(fourcc("moov"), 0x6D6F6F76u);
    EXPECT_EQ(fourcc("\xA9" "day"), 0xA9646179u);
}

TEST(Bytes, ExtentCheckCannotWrap)
{
    constexpr uint64_t top = ~uint64_t{0};
    struct row {
        const char *name;
        uint64_t off, len, size;
        bool inside;
    };
    const std::vector<row> rows{
        {"all of it", 0, 10, 10, true},
        {"nothing at the end", 10, 0, 10, true},
        {"one past the end", 10, 1, 10, false},
        {"an offset past the end", 11, 0, 10, false},
        {"a length that wraps the sum to 4", 5, top, 10, false},
        {"an offset that wraps with the length", top, 2, 10, false},
        {"the whole of 64 bits", 0, top, top, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(inextent(r.off, r.len, r.size), r.inside);
    }
}

TEST(Bytes, ReaderStaysInsideItsRange)
{
    const unsigned char p[6] = {0, 1, 2, 3, 4, 5};
    bytereader r{p, 5};
    EXPECT_EQ(r.u16(), 0x0001u);
    EXPECT_EQ(r.take(2), p + 2);
    EXPECT_EQ(r.u16(), 0u); // one byte left: the sixth is not the reader's
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.u8(), 0u); // and it stays failed
    bytereader s{p, 6};
    EXPECT_FALSE(s.skip(~uint64_t{0}));
    EXPECT_EQ(s.take(1), nullptr);
}

// The bytes as a reader reads them, into storage after room for the
// header, and the block that they make.
TEST(Bytes, ExifHeaderOrBareTiff)
{
    const bytes tiffdata = {'M', 'M', 0, 42, 0, 0, 0, 8};
    const bytes inteldata = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const bytes exifid = str("Exif") + bytes{0, 0};
    struct row {
        const char *name;
        bytes data;
        bool taken;
        bytes block; // with "Exif\0\0" once
    };
    const std::vector<row> rows{
        {"TIFF data, Motorola order", tiffdata, true, exifid + tiffdata},
        {"TIFF data, Intel order", inteldata, true, exifid + inteldata},
        {"Exif\\0\\0 before the TIFF data", exifid + tiffdata, true, exifid + tiffdata},
        {"neither", str("JFIF") + bytes(4, 0), false, {}},
        {"II without 42", bytes{'I', 'I', 0, 42}, false, {}},
        {"three bytes of a TIFF header", bytes{'M', 'M', 0}, false, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        camerablock block;
        block.storage.resize(exifheadersize + r.data.size());
        std::copy(r.data.begin(), r.data.end(), block.storage.begin() + exifheadersize);
        ASSERT_EQ(takeexif(block, r.data.size()), r.taken);
        if (!r.taken) {
            EXPECT_EQ(block.data, nullptr);
            EXPECT_EQ(block.kind, blockkind::none);
            continue;
        }
        EXPECT_EQ(block.kind, blockkind::exif);
        EXPECT_EQ(bytes(block.data, block.data + block.size), r.block);
    }
}

TEST(Bytes, CorruptSaysHow)
{
    camerablock block;
    EXPECT_EQ(corrupt(block, "box size below its header"), blockstatus::corrupt);
    EXPECT_STREQ(block.fault, "box size below its header");
}

} // namespace
