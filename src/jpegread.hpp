// The reader of JPEG files: the APP12 text block or the APP1 "Exif" block,
// in the head or further on in the chain of marker segments.
#pragma once

#include "camerablock.hpp"
#include "fileread.hpp"

// The camera block of the JPEG stream that `src` holds.  In the head the
// marker scan's own rules choose it: an APP12 block before an EXIF one,
// wherever the two stand, Adobe's "Ducky" APP12 segments passed over.  When
// the head holds neither and ends before the scan reaches SOS or EOI, the
// chain of segments is followed on in the file, and the first camera block
// found there is taken.  An APP12 block that runs past the head is read
// whole (as much of it as the file holds) into block.storage; an EXIF one
// only as far as the walk of src.items reaches, so that the block may end
// before its segment does.  Never corrupt: a broken chain only ends the
// search.
blockstatus readjpeg(const source &src, camerablock &block);

// Where the file whose head (n bytes, of a file of `filesize`) begins as a
// JPEG stream has the camera block that readjpeg would read first past the
// head, for the walk of `items`: its offset and length, or a length of 0
// where the head holds all that the walk reaches, the block lies further
// on in the chain, or the file is no JPEG.  Safe in any thread; the heads'
// helpers warm that range.
struct filerange {
    uint64_t offset = 0;
    uint64_t length = 0;
};
filerange jpegpasthead(const unsigned char *head, size_t n, uint64_t filesize, const char *const *items);
