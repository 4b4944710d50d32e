// The readers of TIFF files and of the raw files built on TIFF or holding
// a TIFF block or a JPEG picture: each gives an EXIF block ("Exif", two NUL
// bytes, then the TIFF data) or the embedded JPEG's camera block.
#pragma once

#include "camerablock.hpp"
#include "fileread.hpp"

// A TIFF file and the raw files that are one (DNG, CR2, NEF, ARW, PEF, IIQ,
// ORF, RW2 and the like): the file from its first byte is the TIFF data,
// whatever its magic number.  As much of it is read as the directories of
// the walk and their values need, at most exiftifflimit bytes.  An RW2 or
// RWL file whose IFD0 holds a JpgFromRaw picture gives that picture's
// block instead, where the camera keeps its EXIF block whole.
blockstatus readtiff(const source &src, camerablock &block);

// A Fujifilm RAF file: the camera block of the JPEG picture that its
// header points at.
blockstatus readraf(const source &src, camerablock &block);

// A Minolta MRW file: the TIFF data of its TTW block.
blockstatus readmrw(const source &src, camerablock &block);
