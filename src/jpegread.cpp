// The reader of JPEG files: the one walk of the marker segments, which
// finds the segment that holds the camera block, first by the marker scan
// over the head, then, where the head ends before any, by following the
// segment chain through the rest of the file, and reads of a block that
// runs past the head what the run needs of it.
#include "jpegread.hpp"

#include "exifscan.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char markerfill = 0xFF;
constexpr unsigned char soicode = 0xD8;
constexpr unsigned char eoicode = 0xD9;
constexpr unsigned char soscode = 0xDA;
constexpr unsigned char app1code = 0xE1;
constexpr unsigned char app12code = 0xEC;

// Segments that the chain is followed through past the head before it is
// given up; a camera's JPEG has a dozen or so before its scan.
constexpr int maxsegments = 1024;

// The bytes read at each step of the chain past the head: the 0xFF, a few
// fill bytes, the code, the length and the identifier of the segment data.
constexpr size_t stepwindow = 32;

constexpr uint64_t nowhere = UINT64_MAX;

// The marker scan over the head, after the IJG's rdjpgcom: one small step
// each.  It does not insist on SOI and reads every marker code other than
// SOI as followed by a length.  Positions are offsets from the start of the
// head held in size_t, so a segment length added to a position can never
// wrap a pointer.  After a jump over a well-formed segment the next marker
// is one byte away; in compressed data it can be far off.
size_t skipto(const unsigned char *s, size_t p, size_t end)
{
    for (size_t near = p + 2; p < end && p < near; p++)
        if (s[p] == markerfill)
            return p;
    if (p >= end)
        return end;
    const void *fill = std::memchr(s + p, markerfill, end - p);
    return fill != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(fill) - s) : end;
}

size_t skipfill(const unsigned char *s, size_t p, size_t end)
{
    while (p < end && s[p] == markerfill)
        p++;
    return p;
}

// The position of the next marker's code byte at or after p, past its
// 0xFF and any fill bytes before it, or end when the head holds none.
size_t nextmarker(const unsigned char *s, size_t p, size_t end)
{
    return skipfill(s, skipto(s, p, end), end);
}

// toupper of the C locale, the program's only one.
unsigned char asciiupper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// The segment data must start with the identifier, letter case ignored,
// and a NUL byte, all of it at hand: bytes past the end never take part.
bool identmatch(const unsigned char *data, size_t avail, const char *ident)
{
    size_t n = std::strlen(ident);
    if (avail < n + 1)
        return false;
    for (size_t i = 0; i < n; i++)
        if (asciiupper(data[i]) != asciiupper(static_cast<unsigned char>(ident[i])))
            return false;
    return data[n] == 0;
}

// Photoshop's "Save for Web" writes an APP12 segment of its own, whose data
// begins with "Ducky" and holds no camera text; it would hide the EXIF
// block, so the scan passes over it.
bool isducky(const unsigned char *data, size_t avail)
{
    return avail >= 5 && std::memcmp(data, "Ducky", 5) == 0;
}

// A camera block's segment: where its data begins and how many bytes the
// file holds of them (the length field may claim more than it holds).
struct found {
    blockkind kind = blockkind::none;
    uint64_t data = 0;
    uint64_t count = 0;
};

found segmentat(blockkind kind, uint64_t data, size_t len, uint64_t filesize)
{
    // A length below 2 cannot even count itself: the segment is empty.
    uint64_t count = len >= 2 ? len - 2 : 0;
    return {kind, data, data <= filesize ? std::min(count, filesize - data) : 0};
}

// What the scan of the head leaves: a block, or where the chain goes on
// past the head (nowhere when it does not: the scan met SOS or EOI).  An
// empty head leaves the whole chain to the walk past it.
struct headscan {
    found block;
    uint64_t resume = 0;
};

// The marker scan over the head: it stops at the first APP12 segment other
// than Ducky and keeps the first EXIF segment.  A segment whose identifier
// the head does not wholly hold is left for the walk past the head, when
// nothing else was found.  The jump to the next marker counts from the
// code byte, so in a well-formed stream it lands on the segment's last
// data byte and the search for the next 0xFF starts there.
headscan scanhead(const unsigned char *s, size_t end, uint64_t filesize)
{
    headscan r;
    found exif;
    bool scanreached = false;
    size_t p = 0;
    while (p < end) {
        size_t from = p;
        p = nextmarker(s, p, end);
        if (p == end) {
            r.resume = from;
            break;
        }
        if (s[p] == soicode)
            continue;
        scanreached = scanreached || s[p] == soscode || s[p] == eoicode;
        if (p + 2 >= end) {
            r.resume = p - 1;
            break;
        }
        size_t len = static_cast<size_t>(s[p + 1]) << 8 | s[p + 2];
        size_t data = p + 3;
        size_t count = len >= 2 ? len - 2 : 0;
        bool undecided = end - data < sizeof "Exif" && count > end - data;
        if (s[p] == app12code) {
            // A segment that the file ends inside, before any of its data,
            // holds no block, and the scan ends there.
            if (data >= filesize) {
                r.resume = nowhere;
                break;
            }
            if (undecided) {
                r.resume = p - 1;
                break;
            }
            if (!isducky(s + data, std::min(count, end - data))) {
                r.block = segmentat(blockkind::app12, data, len, filesize);
                return r;
            }
        } else if (s[p] == app1code && exif.kind == blockkind::none) {
            if (undecided) {
                r.resume = p - 1;
                break;
            }
            if (identmatch(s + data, end - data, "Exif"))
                exif = segmentat(blockkind::exif, data, len, filesize);
        }
        p += len;
        if (p >= end)
            r.resume = p;
    }
    if (exif.kind != blockkind::none || scanreached)
        r.resume = nowhere;
    r.block = exif;
    return r;
}

// Past the head the chain is followed strictly: the next marker stands at
// the jump's target or the byte after it (the jump counts from the code
// byte, so it lands on the segment's last byte), and SOS or EOI ends it.
blockstatus scanrest(const source &src, uint64_t q, found &block)
{
    unsigned char w[stepwindow];
    for (int k = 0; k < maxsegments && q < src.size; k++) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(stepwindow, src.size - q));
        if (!readat(src, q, w, n))
            return blockstatus::unreadable;
        size_t i = w[0] == markerfill ? 0 : 1;
        if (i >= n || w[i] != markerfill)
            return blockstatus::none;
        while (i < n && w[i] == markerfill)
            i++;
        if (i + 2 >= n)
            return blockstatus::none;
        uint64_t at = q + i;
        unsigned char code = w[i];
        if (code == soicode) {
            q = at;
            continue;
        }
        if (code == soscode || code == eoicode)
            return blockstatus::none;
        size_t len = static_cast<size_t>(w[i + 1]) << 8 | w[i + 2];
        if (at + 3 >= src.size)
            return blockstatus::none;
        if (code == app12code || code == app1code) {
            found seg = segmentat(blockkind::none, at + 3, len, src.size);
            // The identifier must lie within the segment and the window.
            size_t avail = static_cast<size_t>(std::min<uint64_t>(seg.count, n - (i + 3)));
            if (avail < sizeof "Exif" && seg.count > avail)
                return blockstatus::none; // a run of fill bytes longer than the window
            if (code == app12code && !isducky(w + i + 3, avail))
                seg.kind = blockkind::app12;
            else if (code == app1code && identmatch(w + i + 3, avail, "Exif"))
                seg.kind = blockkind::exif;
            if (seg.kind != blockkind::none) {
                block = seg;
                return blockstatus::found;
            }
        }
        q = at + len;
    }
    return blockstatus::none;
}

blockstatus readwhole(const source &src, const found &seg, camerablock &block)
{
    block.storage.resize(static_cast<size_t>(seg.count));
    if (!readat(src, seg.data, block.storage.data(), block.storage.size()))
        return blockstatus::unreadable;
    block.data = block.storage.data();
    block.size = static_cast<int>(seg.count);
    return blockstatus::found;
}

// "Exif", its NUL and one more byte, then the TIFF header: what a walk
// needs before it can say where it goes.
constexpr uint64_t exifstart = 6 + 8;

// How far past the bytes held the walk of `items` wants the EXIF block
// `data` (have bytes of the segment's count), as an offset into the block.
uint64_t exifwant(const char *const *items, const unsigned char *data, uint64_t have, uint64_t count);

// An EXIF block that runs past the head is read only as far as the run's
// walk reaches (its searches', or the dump's), each read past what is
// held followed by another look, since the bytes read can point further
// on.  Most of a camera's block is its thumbnail, which no walk reads: a
// search whose IFD0 lies in the head reads nothing more, and the block is
// the part of the segment that the head holds.
blockstatus readexif(const source &src, const found &seg, uint64_t held, camerablock &block)
{
    const unsigned char *inhead = src.head + seg.data;
    uint64_t have = held;
    bool copied = false;
    for (;;) {
        uint64_t want = exifwant(src.items, copied ? block.storage.data() : inhead, have, seg.count);
        if (want <= have)
            break;
        if (!copied) {
            block.storage.resize(static_cast<size_t>(seg.count));
            if (have > 0)
                std::memcpy(block.storage.data(), inhead, static_cast<size_t>(have));
            copied = true;
        }
        if (!readat(src, seg.data + have, block.storage.data() + have, static_cast<size_t>(want - have)))
            return blockstatus::unreadable;
        have = want;
    }
    block.data = copied ? block.storage.data() : inhead;
    block.size = static_cast<int>(have);
    return blockstatus::found;
}

uint64_t exifwant(const char *const *items, const unsigned char *data, uint64_t have, uint64_t count)
{
    if (have < exifstart)
        return std::min(count, exifstart);
    return exifitemsreach(items, data, static_cast<int>(have), count - 6) + 6;
}

} // namespace

filerange jpegpasthead(const unsigned char *head, size_t n, uint64_t filesize, const char *const *items)
{
    filerange r;
    if (n < 3 || head[0] != markerfill || head[1] != soicode || head[2] != markerfill)
        return r;
    size_t end = static_cast<size_t>(std::min<uint64_t>(n, filesize));
    found seg = scanhead(head, end, filesize).block;
    if (seg.kind == blockkind::none || seg.data >= end || end - seg.data >= seg.count)
        return r;
    uint64_t held = end - seg.data;
    uint64_t want = seg.kind == blockkind::exif ? exifwant(items, head + seg.data, held, seg.count) : seg.count;
    if (want > held) {
        r.offset = seg.data + held;
        r.length = want - held;
    }
    return r;
}

blockstatus readjpeg(const source &src, camerablock &block)
{
    resetblock(block);
    size_t headsize = static_cast<size_t>(std::min<uint64_t>(src.headsize, src.size));
    headscan head = scanhead(src.head, src.head != nullptr ? headsize : 0, src.size);
    found seg = head.block;
    if (seg.kind == blockkind::none) {
        if (head.resume == nowhere || head.resume >= src.size)
            return blockstatus::none;
        blockstatus st = scanrest(src, head.resume, seg);
        if (st != blockstatus::found)
            return st;
    }
    // A segment's data holds at most 65533 bytes, so its count fits an int.
    block.kind = seg.kind;
    uint64_t held = seg.data < headsize ? std::min<uint64_t>(seg.count, headsize - seg.data) : 0;
    if (seg.data <= headsize && held == seg.count) {
        block.data = src.head + seg.data;
        block.size = static_cast<int>(seg.count);
        return blockstatus::found;
    }
    blockstatus st = seg.kind == blockkind::exif ? readexif(src, seg, held, block) : readwhole(src, seg, block);
    if (st != blockstatus::found) {
        block.kind = blockkind::none;
        block.data = nullptr;
        block.size = 0;
    }
    return st;
}
