// The readers of files built of ISO base media boxes: HEIF, HEIC and AVIF
// pictures, Canon's CR3 raw files, JPEG XL containers, and MP4, QuickTime,
// M4V and 3GP movies.
#pragma once

#include "camerablock.hpp"
#include "fileread.hpp"

#include <cstddef>

// The kind of an ISO base media file by its first box: the brands of
// `ftyp`, the signature box of JPEG XL (or its bare codestream), or a
// movie's first box; unknown for anything else.
filekind isobmffkind(const unsigned char *head, size_t headsize);

// The EXIF item of a HEIF/AVIF picture, as "Exif\0\0" and its TIFF data.
blockstatus readheif(const source &src, camerablock &block);

// The two TIFF blocks of a CR3 file: CMT1 (IFD0) as the block, CMT2 (the
// Exif directory) as the sub-block.
blockstatus readcr3(const source &src, camerablock &block);

// The Exif box of a JPEG XL container; none for a bare codestream, and for
// an Exif box kept Brotli-compressed (`brob`), which is not unpacked.
blockstatus readjxl(const source &src, camerablock &block);

// A movie's times, make and model, as "Name=value" lines, and its shot time.
blockstatus readmovie(const source &src, camerablock &block);

// Whichever of the four the file's first box names (isobmffkind).
blockstatus readisobmff(const source &src, camerablock &block);
