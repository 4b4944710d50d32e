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
