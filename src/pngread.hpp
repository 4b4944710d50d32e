// The reader of PNG files: the camera's EXIF block, from an eXIf chunk or
// from a text chunk of the "Raw profile type exif" form.
#pragma once

#include "camerablock.hpp"
#include "fileread.hpp"

// The EXIF block of the PNG file that `src` holds, as "Exif\0\0" and the
// TIFF data in block.storage.  The chunks are walked up to IEND and the
// first camera block is taken: an eXIf chunk, or a tEXt, zTXt or iTXt chunk
// whose keyword is "Raw profile type exif" or "Raw profile type APP1" and
// whose hex text holds EXIF or TIFF data.  None for a file without either
// or without the signature.  block.substorage holds the text chunk read.
blockstatus readpng(const source &src, camerablock &block);
