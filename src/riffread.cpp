// The readers of RIFF files.  A RIFF file is one chunk, "RIFF", whose data
// is a form type ("WEBP", "AVI ") and then chunks: a four-character type, a
// size (low byte first) and the data, padded with a zero byte to an even
// length.  A LIST chunk holds a list type and chunks of its own.  The walk
// is that of Go's image/png: read a chunk's type and size, check the size
// against what its list has left, then one switch on the type.
#include "riffread.hpp"

#include "bytes.hpp"
#include "datetext.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t maxblock = uint64_t{4} << 20;
// Lists nest this deep at most (an AVI's nest two: hdrl, then strl), and a
// walk reads at most this many chunk headers in all.
constexpr int maxdepth = 8;
constexpr int maxchunks = 1 << 16;
// The date text of an IDIT chunk is some 26 bytes; no more than this is read.
constexpr size_t maxdatetext = 64;
// Type and size.
constexpr uint64_t chunkheader = 8;

struct chunk {
    uint32_t type = 0;
    uint32_t size = 0;
    uint64_t data = 0; // where the data begins
};

// The chunks of one list, [pos, end), read one header at a time.
struct chunklist {
    uint64_t pos;
    uint64_t end;
    // The chunk before ended at an odd length, and its padding byte lies
    // before pos.
    bool padded = false;
};

struct walk {
    const source &src;
    camerablock &block;
    int chunks = 0;
};

// The next chunk of the list: found, none at the list's end, or the fault.
// After data of odd length a zero byte must follow, read with the next
// header; it may be missing after the list's last chunk only.  A byte
// other than zero there is the next chunk's first, from a writer that did
// not pad.
blockstatus nextchunk(walk &w, chunklist &list, chunk &c)
{
    if (list.pos == list.end)
        return blockstatus::none;
    if (++w.chunks > maxchunks)
        return corrupt(w.block, "too many chunks");
    uint64_t left = list.end - list.pos;
    if (left < chunkheader)
        return corrupt(w.block, "chunk header past its list");
    unsigned char header[1 + chunkheader];
    size_t pad = list.padded ? 1 : 0;
    if (!readat(w.src, list.pos - pad, header + 1 - pad, chunkheader + pad))
        return blockstatus::unreadable;
    if (list.padded && header[0] != 0)
        return corrupt(w.block, "odd chunk without its padding byte");
    c.type = be32(header + 1);
    c.size = le32(header + 5);
    c.data = list.pos + chunkheader;
    if (c.size > left - chunkheader)
        return corrupt(w.block, list.end == w.src.size ? "chunk size past the end of the file"
                                                        : "chunk size past its list");
    uint64_t after = c.data + c.size;
    list.padded = (c.size & 1) != 0 && after < list.end;
    list.pos = after + (list.padded ? 1 : 0);
    return blockstatus::found;
}

// The RIFF header, whose form type the kinds of file have told, and the
// extent of its chunks.  A file cut short keeps its header's size: its
// chunks are then those the file holds.
blockstatus riffheader(walk &w, chunklist &list)
{
    unsigned char header[12];
    if (w.src.size < sizeof header)
        return blockstatus::none;
    if (!readat(w.src, 0, header, sizeof header))
        return blockstatus::unreadable;
    uint32_t size = le32(header + 4);
    if (size < 4)
        return corrupt(w.block, "RIFF size below its form type");
    // Its end, 8 + size, past 2^32: read in 32 bits, as the format's own
    // readers do, it wraps.
    if (size > UINT32_MAX - 8)
        return corrupt(w.block, "RIFF size wraps");
    list.pos = sizeof header;
    list.end = std::min<uint64_t>(uint64_t{8} + size, w.src.size);
    return blockstatus::found;
}

// WebP's EXIF chunk: the TIFF data, with or without "Exif\0\0" before it.
// Read in one piece after the six bytes that the block's header takes; a
// chunk in the head that has the header already is taken where it lies.
blockstatus readexifchunk(walk &w, const chunk &c)
{
    camerablock &block = w.block;
    if (c.size > maxblock - 6)
        return corrupt(block, "Exif chunk above 4 MiB");
    if (inextent(c.data, c.size, w.src.headsize) && isexifheader(w.src.head + c.data, c.size)) {
        block.kind = blockkind::exif;
        block.data = w.src.head + c.data;
        block.size = static_cast<int>(c.size);
        return blockstatus::found;
    }
    block.storage.resize(exifheadersize + size_t{c.size});
    if (!readat(w.src, c.data, block.storage.data() + exifheadersize, c.size))
        return blockstatus::unreadable;
    if (!takeexif(block, c.size))
        return corrupt(block, "Exif chunk without a TIFF header");
    return blockstatus::found;
}

// The IDIT chunk: its text up to the first NUL, with the line end and
// spaces that writers leave after it trimmed.  The line holds the text as
// the file has it, but no byte that would end or break a line.
blockstatus readdatechunk(walk &w, const chunk &c)
{
    camerablock &block = w.block;
    char text[maxdatetext];
    size_t n = std::min<size_t>(c.size, sizeof text);
    if (!readat(w.src, c.data, reinterpret_cast<unsigned char *>(text), n))
        return blockstatus::unreadable;
    if (const void *nul = std::memchr(text, 0, n))
        n = static_cast<size_t>(static_cast<const char *>(nul) - text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '\t'))
        n--;
    // A chunk without a date is no camera block: the walk goes on.
    if (n == 0)
        return blockstatus::none;

    static const char name[] = "DateTimeOriginal=";
    block.storage.resize(sizeof name - 1 + n + 1);
    unsigned char *line = block.storage.data();
    std::memcpy(line, name, sizeof name - 1);
    for (size_t i = 0; i < n; i++) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        line[sizeof name - 1 + i] = ch < 0x20 || ch == 0x7F ? '?' : ch;
    }
    line[sizeof name - 1 + n] = '\n';
    block.kind = blockkind::movie;
    block.data = line;
    block.size = static_cast<int>(block.storage.size());

    block.hasshot = avidatetime(text, n, &block.shot);
    return blockstatus::found;
}

// The chunks of one of an AVI's lists, and of the lists inside it.
blockstatus walkavi(walk &w, chunklist list, int depth)
{
    if (depth > maxdepth)
        return corrupt(w.block, "lists nested too deep");
    chunk c;
    blockstatus status;
    while ((status = nextchunk(w, list, c)) == blockstatus::found) {
        switch (c.type) {
        case fourcc("LIST"): {
            unsigned char listtype[4];
            if (c.size < sizeof listtype)
                return corrupt(w.block, "list size below its list type");
            if (!readat(w.src, c.data, listtype, sizeof listtype))
                return blockstatus::unreadable;
            // The media data, most of the file, holds no date.
            if (be32(listtype) == fourcc("movi"))
                break;
            blockstatus inner = walkavi(w, chunklist{c.data + 4, c.data + c.size}, depth + 1);
            if (inner != blockstatus::none)
                return inner;
            break;
        }
        case fourcc("IDIT"):
            if (blockstatus s = readdatechunk(w, c); s != blockstatus::none)
                return s;
            break;
        default:
            break;
        }
    }
    return status;
}

} // namespace

blockstatus readwebp(const source &src, camerablock &block)
{
    resetblock(block);
    walk w{src, block};
    chunklist list{};
    if (blockstatus s = riffheader(w, list); s != blockstatus::found)
        return s;
    chunk c;
    blockstatus status;
    while ((status = nextchunk(w, list, c)) == blockstatus::found) {
        switch (c.type) {
        case fourcc("EXIF"):
            return readexifchunk(w, c);
        default:
            break;
        }
    }
    return status;
}

blockstatus readavi(const source &src, camerablock &block)
{
    resetblock(block);
    walk w{src, block};
    chunklist list{};
    if (blockstatus s = riffheader(w, list); s != blockstatus::found)
        return s;
    return walkavi(w, list, 0);
}
