// The walk over the boxes of ISO base media files (HEIF, CR3, JPEG XL,
// MP4 and QuickTime movies): box headers checked against their parent
// before anything else, and the contents of a box handed on as a range of
// its own, so that no child reads past its parent.
#pragma once

#include "bytes.hpp"
#include "camerablock.hpp"
#include "fileread.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// Nothing larger is read whole: no box's contents, no camera block.
inline constexpr uint64_t maxboxread = uint64_t{4} << 20;
// Boxes within boxes, and boxes side by side in one parent.
inline constexpr int maxboxdepth = 12;
inline constexpr int maxboxesperlevel = 4096;

// One box.  Offsets count from the start of the source walked.
struct isobox {
    uint32_t type = 0;
    uint64_t start = 0;    // its header
    uint64_t size = 0;     // header and contents
    uint64_t body = 0;     // its contents, after the header (and a uuid's user type)
    uint64_t bodysize = 0;
    unsigned char usertype[16] = {};
};

// The boxes of one range of a source, walked one after another.
struct boxlevel {
    const source *src = nullptr;
    uint64_t pos = 0;
    uint64_t end = 0;
    int depth = 0;
    int count = 0;
    const char *fault = nullptr; // set once the walk found the range broken
};

// The top level of a source: all of it.
boxlevel toplevel(const source &src);

// All of a source as a level `depth` boxes deep: the contents of a box
// that were read into memory, walked as a source of their own.
boxlevel levelof(const source &src, int depth);

// The contents of `b`, from `skip` bytes in (the version and flags of a
// full box), as a level of its own.  A level nested too deep, or a skip
// past the contents, is a level whose walk reports the fault.
boxlevel enterbox(const boxlevel &parent, const isobox &b, uint64_t skip = 0);

// The next box of the level: found, none at the level's end, unreadable
// when a read failed, corrupt (lvl.fault set) for a header that lies.
blockstatus nextbox(boxlevel &lvl, isobox &b);

// The first box of `type` from the level's position on; none if it holds none.
blockstatus findbox(boxlevel &lvl, uint32_t type, isobox &b);

// The status of a walk that stopped with `st`: a corrupt level's fault is
// passed on to the block.
blockstatus walkstopped(camerablock &block, const boxlevel &lvl, blockstatus st);

// The first box of `type` at the top level of `src`; where there is none,
// the walk's status, with a corrupt walk's fault passed on to the block.
blockstatus findtopbox(const source &src, uint32_t type, isobox &b, camerablock &block);

// The contents of `b` as bytes in memory: in the source's head where they
// lie wholly inside it, else read into `scratch` with one read.  Null with
// *status set (corrupt above maxboxread, unreadable) otherwise.
const unsigned char *boxbytes(const source &src, const isobox &b, bytebuffer &scratch,
                              blockstatus *status, const char **fault);

// The contents of `b`, a box of a source held in memory (`mem`, walked by
// levelof), as a reader bounded by the box: nothing past its contents is
// read.  A box that `mem` does not hold gives a failed reader.
bytereader boxreader(const source &mem, const isobox &b);

// A source held in memory: n bytes at p, all of them its head.
source memorysource(const unsigned char *p, uint64_t n);
