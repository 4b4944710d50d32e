// The readers of the TIFF family: TIFF files and the raw files that are TIFF
// data from their first byte, Fujifilm's RAF, which carries a JPEG picture,
// and Minolta's MRW, which carries TIFF data in one of its blocks.  Each
// ends in the block that the EXIF walk reads, or the JPEG's camera block.
#include "tiffread.hpp"

#include "bytes.hpp"
#include "exifscan.hpp"
#include "jpegread.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t prefixsize = exifheadersize;

// The first read of TIFF data covers what the driver's head holds, and is
// copied from it.  Where the walk wants more, each further read takes the
// read-ahead beyond the farthest byte wanted, or doubles what is held if
// that is more, since the directories read point at values and further
// directories beyond themselves.
constexpr uint64_t firstread = fileheadsize;
constexpr uint64_t readahead = 16384;
constexpr int maxreads = 8;

// RAF: a 16-byte magic, then at 84 the offset and at 88 the length of the
// embedded JPEG picture, both big-endian.
constexpr uint64_t rafpointers = 84;

// MRW: "\0MRM" and the length of the block area that follows; each block
// is a 4-byte tag and a 4-byte big-endian length, then its data.
constexpr unsigned char ttwtag[] = {0, 'T', 'T', 'W'};
constexpr int maxmrwblocks = 256;

// A source's range [from, to) appended to the TIFF data held in storage.
bool readmore(const source &src, camerablock &block, uint64_t from, uint64_t to)
{
    block.storage.resize(prefixsize + static_cast<size_t>(to));
    return readat(src, from, block.storage.data() + prefixsize + from, static_cast<size_t>(to - from));
}

// A part of a file with the first bytes of its own as its head, read into
// `room` where the part lies wholly past the parent's head; where it begins
// in that head, what the head holds of it serves.
bool withhead(source &part, bytebuffer &room)
{
    size_t want = static_cast<size_t>(std::min(part.size, firstread));
    if (part.headsize > 0 || want == 0)
        return true;
    room.resize(want);
    if (!readat(part, 0, room.data(), want))
        return false;
    part.head = room.data();
    part.headsize = want;
    return true;
}

// Panasonic's RW2 (and Leica's RWL), magic 0x55, keep the camera's EXIF
// block in the JPEG picture of IFD0's JpgFromRaw entry (tag 0x2E,
// UNDEFINED); the raw's own directories hold no DateTime.  Only that many
// entries of IFD0 are looked through; the cameras write some forty.
constexpr uint32_t rw2magic = 0x55;
constexpr uint32_t jpgfromrawtag = 0x2E;
constexpr uint32_t undefinedtype = 7;
constexpr uint64_t maxrw2entries = 128;

bool findjpgfromraw(const source &src, const unsigned char *tiff, uint64_t &offset, uint64_t &length)
{
    bool motorola = tiff[0] == 'M';
    uint64_t ifd0 = tiff32(tiff + 4, motorola);
    unsigned char count[2];
    if (!inextent(ifd0, 2, src.size) || !readat(src, ifd0, count, sizeof count))
        return false;
    uint64_t n = std::min<uint64_t>(tiff16(count, motorola), maxrw2entries);
    n = std::min(n, (src.size - ifd0 - 2) / 12);
    unsigned char entries[maxrw2entries * 12];
    if (!readat(src, ifd0 + 2, entries, static_cast<size_t>(12 * n)))
        return false;
    for (const unsigned char *e = entries; e < entries + 12 * n; e += 12) {
        if (tiff16(e, motorola) != jpgfromrawtag || tiff16(e + 2, motorola) != undefinedtype)
            continue;
        length = tiff32(e + 4, motorola);
        offset = tiff32(e + 8, motorola);
        return length > 4 && inextent(offset, length, src.size);
    }
    return false;
}

// The file from its first byte is the TIFF data of the block.
blockstatus readtiffdata(const source &src, camerablock &block)
{
    uint64_t limit = std::min<uint64_t>(src.size, exiftifflimit);
    if (limit < 8)
        return corrupt(block, "TIFF header cut short");
    uint64_t have = std::min(limit, firstread);
    block.storage.resize(prefixsize + static_cast<size_t>(have));
    std::memcpy(block.storage.data(), exifheader, prefixsize);
    if (!readat(src, 0, block.storage.data() + prefixsize, static_cast<size_t>(have)))
        return blockstatus::unreadable;
    const unsigned char *tiff = block.storage.data() + prefixsize;
    if (tiff[0] != 'I' && tiff[0] != 'M')
        return corrupt(block, "TIFF byte order neither II nor MM");
    uint64_t ifd0 = tiff32(tiff + 4, tiff[0] == 'M');
    if (ifd0 == 0)
        return blockstatus::none;
    if (!inextent(ifd0, 2, src.size))
        return corrupt(block, "first directory past the end of the file");
    if (ifd0 > limit - 2)
        return blockstatus::none; // beyond what is read of any file
    for (int reads = 0; reads < maxreads; reads++) {
        uint64_t want = exifreach(block.storage.data(), static_cast<int>(prefixsize + have), limit);
        if (want <= have)
            break;
        uint64_t more = std::min(limit, std::max(want + readahead, 2 * have));
        if (!readmore(src, block, have, more))
            return blockstatus::unreadable;
        have = more;
    }
    block.kind = blockkind::exif;
    block.data = block.storage.data();
    block.size = static_cast<int>(prefixsize + have);
    return blockstatus::found;
}

} // namespace

blockstatus readtiff(const source &src, camerablock &block)
{
    resetblock(block);
    unsigned char header[8];
    uint64_t offset = 0;
    uint64_t length = 0;
    if (src.size >= sizeof header && readat(src, 0, header, sizeof header) && header[0] == 'I'
        && tiff16(header + 2, false) == rw2magic && findjpgfromraw(src, header, offset, length)) {
        source picture = subsource(src, offset, length);
        if (withhead(picture, block.substorage) && readjpeg(picture, block) == blockstatus::found)
            return blockstatus::found;
        resetblock(block);
    }
    return readtiffdata(src, block);
}

blockstatus readraf(const source &src, camerablock &block)
{
    resetblock(block);
    unsigned char header[rafpointers + 8];
    if (src.size < sizeof header)
        return corrupt(block, "RAF header cut short");
    if (!readat(src, 0, header, sizeof header))
        return blockstatus::unreadable;
    uint64_t offset = be32(header + rafpointers);
    uint64_t length = be32(header + rafpointers + 4);
    if (!inextent(offset, length, src.size))
        return corrupt(block, "embedded picture past the end of the file");
    if (length == 0)
        return blockstatus::none;
    source picture = subsource(src, offset, length);
    if (!withhead(picture, block.substorage))
        return blockstatus::unreadable;
    return readjpeg(picture, block);
}

blockstatus readmrw(const source &src, camerablock &block)
{
    resetblock(block);
    unsigned char header[8];
    if (src.size < sizeof header)
        return corrupt(block, "MRW header cut short");
    if (!readat(src, 0, header, sizeof header))
        return blockstatus::unreadable;
    uint64_t areaend = 8 + uint64_t{be32(header + 4)};
    if (areaend > src.size)
        return corrupt(block, "block area past the end of the file");
    uint64_t pos = 8;
    for (int k = 0; k < maxmrwblocks && areaend - pos >= 8; k++) {
        unsigned char blk[8];
        if (!readat(src, pos, blk, sizeof blk))
            return blockstatus::unreadable;
        uint64_t length = be32(blk + 4);
        if (length > areaend - pos - 8)
            return corrupt(block, "block length past its area");
        if (std::memcmp(blk, ttwtag, sizeof ttwtag) == 0) {
            return readtiff(subsource(src, pos + 8, length), block);
        }
        pos += 8 + length;
    }
    return blockstatus::none;
}
