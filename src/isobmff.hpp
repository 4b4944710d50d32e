// The readers of files built of ISO base media boxes: HEIF, HEIC and AVIF
// pictures, Canon's CR3 raw files, JPEG XL containers, and MP4, QuickTime,
// M4V and 3GP movies.
#pragma once

#include "camerablock.hpp"
#include "fileread.hpp"

#include <cstddef>

// The EXIF item of a HEIF/AVIF picture, as "Exif\0\0" and its TIFF data.
blockstatus readheif(const source &src, camerablock &block);

// The two TIFF blocks of a CR3 file: CMT1 (IFD0) as the block, CMT2 (the
// Exif directory) as the sub-block.
blockstatus readcr3(const source &src, camerablock &block);

// The Exif box of a JPEG XL container; none for an Exif box kept
// Brotli-compressed (`brob`), which is not unpacked.
blockstatus readjxl(const source &src, camerablock &block);

// A movie's times, make and model, as "Name=value" lines, and its shot time.
blockstatus readmovie(const source &src, camerablock &block);
