// Builds the bytes of JPEG marker segments, APP12 text blocks and TIFF
// directories in either byte order, so that every test shows its input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

using bytes = std::vector<unsigned char>;

bytes operator+(bytes a, const bytes &b);
bytes str(std::string_view s); // the characters, without a NUL

bytes soi();
bytes eoi();
bytes segment(unsigned char code, const bytes &data); // FF, code, length, data
bytes app12(std::string_view ident, std::string_view text); // ident NUL NUL text NUL
bytes app1exif(const bytes &tiff);                         // "Exif" NUL NUL tiff
bytes tinyimage(); // the tables, scan and EOI of a valid 8x8 grey picture

enum class order { intel, motorola };
bytes u16(order o, uint32_t v);
bytes u32(order o, uint32_t v);

// One directory entry.  Numbers are encoded in the block's byte order when
// the TIFF data is built; `raw` bytes are taken as they stand.
struct entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<int64_t> nums;
    bytes raw;
    int subdir = -1; // value is the offset of this directory
    int blob = -1;   // value is the offset of this blob
};

entry ascii(uint16_t tag, std::string_view text); // count includes the NUL
entry numbers(uint16_t tag, uint16_t type, std::vector<int64_t> nums);
entry rational(uint16_t tag, int64_t num, int64_t den);
entry undefined(uint16_t tag, const bytes &data);
entry subifd(uint16_t tag, int dir);
entry blobref(uint16_t tag, int blob);

struct ifd {
    std::vector<entry> entries;
    int next = -1; // index of the next directory of the chain, -1 for none
};

// TIFF data: the header, the directories in order (directory 0 is IFD0,
// the header points at it), then the values longer than four bytes, then
// the blobs.
bytes tiff(order o, const std::vector<ifd> &dirs, const std::vector<bytes> &blobs = {});

// The same laid out otherwise, as TIFF files are: the header's magic
// number (bytes 2 and 3: 42 for TIFF, 0x55 for RW2, "RO" for ORF), filler
// bytes up to where the directories begin, and the blobs moved further on.
struct tifflayout {
    uint16_t magic = 42;
    uint32_t dirsat = 8;  // at least 8
    uint32_t blobsat = 0; // 0: right after the values
};
bytes tiff(order o, const std::vector<ifd> &dirs, const std::vector<bytes> &blobs, const tifflayout &layout);

// A Fujifilm RAF file whose header points at `picture` (a JPEG file), put
// at offset `at` (92 or more).
bytes raffile(const bytes &picture, uint32_t at = 148);

// A Minolta MRW file: "\0MRM", the length of the blocks, the blocks (each
// made by mrwblock, with a tag of three letters after its NUL), then the
// picture's bytes.
bytes mrwblock(std::string_view tag, const bytes &data);
bytes mrwfile(const bytes &blocks, const bytes &picture = {});

// A JPEG file: SOI, the segments, then the picture.
bytes jpeg(const std::vector<bytes> &segments);

// Apple's maker note (the value of tag 0x927C): "Apple iOS", a NUL, a
// version of 1, "MM", then a big-endian IFD whose offsets count from the
// note's first byte, holding one entry: tag 0x0011, the content
// identifier, an ASCII text placed after the IFD.
bytes applenote(std::string_view contentid);

// The tags used by tests.
namespace tag {
constexpr uint16_t make = 0x010F, model = 0x0110, datetime = 0x0132, xresolution = 0x011A,
                   resolutionunit = 0x0128, compression = 0x0103, jpegif = 0x0201,
                   jpegiflength = 0x0202, exposuretime = 0x829A, fnumber = 0x829D,
                   exifoffset = 0x8769, gpsinfo = 0x8825, exifversion = 0x9000,
                   datetimeoriginal = 0x9003, exifimagewidth = 0xA002, interop = 0xA005;
}

// The field types of TIFF 6.0.
namespace type {
constexpr uint16_t byte = 1, ascii = 2, shortv = 3, longv = 4, rational = 5, sbyte = 6,
                   undefined = 7, sshort = 8, slong = 9, srational = 10;
}

// A camera-style file: IFD0 with Make, Model, DateTime and an Exif
// sub-directory (ExposureTime, FNumber, DateTimeOriginal, ExifVersion, an
// Interoperability sub-directory), and IFD1 pointing at a thumbnail.
bytes camerafile(order o, std::string_view datetime);

} // namespace fixture

namespace fixture {
// The sample file shipped in examples/: a little-endian camera file.
bytes samplefile();
}
