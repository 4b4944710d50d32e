// The readers of the stills kept in ISO base media files: HEIF, HEIC and
// AVIF pictures, Canon's CR3 raw files and JPEG XL containers.
#pragma once

#include "camerablock.hpp"
#include "fileread.hpp"

// The EXIF item of a HEIF/AVIF picture, as "Exif\0\0" and its TIFF data.
blockstatus readheif(const source &src, camerablock &block);

// The two TIFF blocks of a CR3 file: CMT1 (IFD0) as the block, CMT2 (the
// Exif directory) as the sub-block.
blockstatus readcr3(const source &src, camerablock &block);

// The Exif box of a JPEG XL container; none for an Exif box kept
// Brotli-compressed (`brob`), which is not unpacked.
blockstatus readjxl(const source &src, camerablock &block);
