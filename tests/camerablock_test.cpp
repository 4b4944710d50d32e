// A block that one file filled keeps nothing of it once another file is
// read into it, whichever reader reads the second: the program reuses one
// block for every file of a run.
#include "camerablock.hpp"
#include "filekind.hpp"
#include "isoitems.hpp"
#include "isomovie.hpp"
#include "jpegread.hpp"
#include "pngread.hpp"
#include "riffread.hpp"
#include "tiffread.hpp"

#include "boxbuilder.hpp"
#include "chunkbuilder.hpp"
#include "readersource.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace fixture;

namespace {

using reader = blockstatus (*)(const source &, camerablock &);

// A movie with a shot time, so that the block holds lines, a shot and a
// kind; then a CR3 block's second half and a fault put in by hand, so that
// every field is set.
void fill(camerablock &block, const bytes &movie)
{
    ASSERT_EQ(readmovie(fixture::memorysource(movie), block), blockstatus::found);
    ASSERT_TRUE(block.hasshot);
    ASSERT_NE(block.shot, 0);
    block.subdata = block.data;
    block.subsize = block.size;
    block.fault = "left from the last file";
}

TEST(CameraBlock, NothingOfTheLastFileIsKept)
{
    const bytes movie = quicktime(mvhd(0, 3206350856, 3206350860));
    struct row {
        const char *name;
        reader read;
        bytes file;
    };
    const std::vector<row> rows{
        {"the dispatcher, on text", findcamerablock, str("no markers here\n")},
        {"JPEG", readjpeg, str("no markers here\n")},
        {"TIFF whose first directory is at 0", readtiff, bytes{'I', 'I', 42, 0, 0, 0, 0, 0}},
        {"RAF", readraf, bytes(100, 0)},
        {"MRW", readmrw, bytes(8, 0)},
        {"PNG without text", readpng, png({})},
        {"WebP without EXIF", readwebp, webppicture({})},
        {"AVI without IDIT", readavi, avimovie({})},
        {"HEIF without meta", readheif, ftyp("heic", {"mif1"}) + box("mdat", bytes(4, 0))},
        {"CR3 without moov", readcr3, ftyp("crx ", {"crx "})},
        {"JPEG XL without Exif", readjxl, jxlfile({})},
        {"a movie without moov", readmovie, ftyp("isom", {})},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        camerablock block;
        fill(block, movie);
        EXPECT_EQ(r.read(fixture::memorysource(r.file), block), blockstatus::none);
        // The kinds' table alone names the file's kind.
        EXPECT_EQ(block.file, r.read == findcamerablock ? filekind::jpeg : filekind::unknown);
        EXPECT_EQ(block.kind, blockkind::none);
        EXPECT_EQ(block.size, 0); // a movie's reader leaves data at its empty lines
        EXPECT_EQ(block.subdata, nullptr);
        EXPECT_EQ(block.subsize, 0);
        EXPECT_FALSE(block.hasshot);
        EXPECT_EQ(block.shot, 0);
        EXPECT_EQ(block.fault, nullptr);
    }
}

// The buffers keep their memory for the next file.
TEST(CameraBlock, ResetKeepsTheBuffers)
{
    camerablock block;
    block.storage.resize(1000);
    block.substorage.resize(2000);
    resetblock(block);
    EXPECT_GE(block.storage.capacity(), 1000u);
    EXPECT_GE(block.substorage.capacity(), 2000u);
}

} // namespace
