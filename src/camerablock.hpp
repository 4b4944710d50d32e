// The camera block that a reader finds in a file, its kinds and the status
// of the finding: the types that every reader, the dispatcher and the
// driver share, with the one reset of a block.
#pragma once

#include <ctime>
#include <memory>
#include <new>
#include <utility>
#include <vector>

enum class filekind { unknown, jpeg, tiff, raf, mrw, cr3, heif, png, webp, jxl, movie, avi };

enum class blockkind {
    none,
    app12, // APP12 key=value text
    exif,  // "Exif", two more bytes, then TIFF data: the block as APP1 holds it
    movie, // a movie's own items as "Name=value" lines
};

// Bytes read from a file, in a vector that a resize leaves unset: every
// reader fills what it resizes before it looks at it, and clearing a block
// of 64 KiB for each file cost more than reading it.
template <typename T> struct unsetallocator : std::allocator<T> {
    unsetallocator() noexcept = default;
    template <typename U> unsetallocator(const unsetallocator<U> &) noexcept {}
    template <typename U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <typename U, typename... Args> void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
using bytebuffer = std::vector<unsigned char, unsetallocator<unsigned char>>;

// What a reader says of a file.
enum class blockstatus {
    found,
    none,       // no camera block: the file holds none, or is of no known kind
    unreadable, // a read failed; errno tells why
    corrupt,    // the container's structure is broken; `fault` tells how
};

struct camerablock {
    filekind file = filekind::unknown;
    blockkind kind = blockkind::none;
    // The block: in the head, or in `storage`.
    const unsigned char *data = nullptr;
    int size = 0;
    // CR3 alone: its Exif directory (CMT2), a second block of the exif form,
    // printed and searched as IFD0's Exif sub-directory.  Null elsewhere.
    const unsigned char *subdata = nullptr;
    int subsize = 0;
    // A movie's shot time, as a clock reading (camera time), where it has one.
    bool hasshot = false;
    time_t shot = 0;
    // How that time reads: a clock reading in no zone, one with the offset
    // of its zone east of UTC (Apple's creation date), or a UTC moment (the
    // movie header's creation time, which the format keeps in UTC).
    enum class zone { clock, offset, utc };
    zone shotzone = zone::clock;
    long shotoffset = 0;       // seconds east of UTC, for zone::offset
    int shothundredths = -1;   // of the second, where the text gives them
    // A short text for a corrupt container, such as "box size below its header".
    const char *fault = nullptr;
    // Buffers for blocks read past the head: kept for the run, so that their
    // memory is allocated once.
    bytebuffer storage;
    bytebuffer substorage;
};

// The block set afresh: no kind, no data, no shot time, no fault, its
// file's kind unknown.  Its buffers keep their memory.
void resetblock(camerablock &block);
