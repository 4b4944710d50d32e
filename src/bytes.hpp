// Reading the bytes of untrusted files, for every reader: numbers of either
// byte order, four-character codes, the bounds check, the result for a
// broken container, and the step that each reader of an EXIF block ends
// in, "Exif\0\0" or bare TIFF data to a block.
#pragma once

#include "camerablock.hpp"

#include <cstddef>
#include <cstdint>

// n bytes at p (0 to 8) as a number, high byte first.
inline uint64_t benumber(const unsigned char *p, unsigned n)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < n; i++)
        v = v << 8 | p[i];
    return v;
}

inline uint32_t be16(const unsigned char *p)
{
    return uint32_t{p[0]} << 8 | p[1];
}

inline uint32_t be32(const unsigned char *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

inline uint32_t le16(const unsigned char *p)
{
    return uint32_t{p[1]} << 8 | p[0];
}

inline uint32_t le32(const unsigned char *p)
{
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// TIFF data's numbers: Motorola's order (MM) high byte first, Intel's (II)
// low byte first.
inline uint32_t tiff16(const unsigned char *p, bool motorola)
{
    return motorola ? be16(p) : le16(p);
}

inline uint32_t tiff32(const unsigned char *p, bool motorola)
{
    return motorola ? be32(p) : le32(p);
}

// A four-character type as the four bytes read high byte first.
constexpr uint32_t fourcc(const char (&s)[5])
{
    return uint32_t{static_cast<unsigned char>(s[0])} << 24 | uint32_t{static_cast<unsigned char>(s[1])} << 16 |
           uint32_t{static_cast<unsigned char>(s[2])} << 8 | uint32_t{static_cast<unsigned char>(s[3])};
}

// Whether `len` bytes from `off` lie wholly inside an extent of `size`
// bytes.  Written as a subtraction in 64 bits, so that the check itself
// cannot overflow.
constexpr bool inextent(uint64_t off, uint64_t len, uint64_t size)
{
    return off <= size && size - off >= len;
}

// Big-endian reads over a range of bytes in memory, such as a box's
// contents.  A read past the end gives 0 and marks the reader failed;
// nothing is read outside the range.
struct bytereader {
    const unsigned char *p = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    bool ok = true;

    bool has(uint64_t n) const { return inextent(pos, n, size); }
    bool skip(uint64_t n);
    uint64_t number(unsigned n); // n bytes, 0 to 8
    uint32_t u8() { return static_cast<uint32_t>(number(1)); }
    uint32_t u16() { return static_cast<uint32_t>(number(2)); }
    uint32_t u32() { return static_cast<uint32_t>(number(4)); }
    uint64_t u64() { return number(8); }
    // The next n bytes, or null (the reader failed) where fewer are left.
    const unsigned char *take(uint64_t n);
};

// The result for a container whose structure is broken, `fault` saying how.
blockstatus corrupt(camerablock &block, const char *fault);

// What stands before the TIFF data in an APP1 segment, and so in every
// block of the exif form.
inline constexpr unsigned char exifheader[6] = {'E', 'x', 'i', 'f', 0, 0};
inline constexpr size_t exifheadersize = sizeof exifheader;

// Whether the n bytes at p begin with "Exif\0\0", or with a TIFF header
// ("II*\0" or "MM\0*").
bool isexifheader(const unsigned char *p, uint64_t n);
bool istiffheader(const unsigned char *p, uint64_t n);

// The n bytes that a reader put into `buf` after room for the header
// (at buf[6]) as a block of the exif form in `data` and `size`: as they
// stand where they begin with "Exif\0\0", else with the header put before
// them.
void exifform(bytebuffer &buf, uint64_t n, const unsigned char **data, int *size);

// Exif header or bare TIFF data, read into block.storage at [6], as the
// block (exifform); false for anything else, the block untouched.
bool takeexif(camerablock &block, uint64_t n);
