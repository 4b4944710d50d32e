// The readers of RIFF files: WebP pictures, whose EXIF chunk holds the
// camera's TIFF block, and AVI movies, whose IDIT chunk holds the date of
// the shot as text.
#pragma once

#include "camerablock.hpp"
#include "fileread.hpp"

// The EXIF block of the WebP picture that `src` holds: its EXIF chunk's
// data, with or without the "Exif\0\0" header that some writers put before
// the TIFF data, as "Exif\0\0" and the TIFF data.  None for a picture
// without an EXIF chunk, or a file that is no WebP picture.
blockstatus readwebp(const source &src, camerablock &block);

// The shot of the AVI movie that `src` holds, from its IDIT chunk: the one
// line "DateTimeOriginal=<the text>\n" in block.storage, and the time in
// block.shot where the text is one of the forms that cameras write
// ("Mon Mar 10 15:04:43 2003", "2009/10/27 12:14:34", "2009:10:27
// 12:14:34").  The lists before and after the media data are searched; the
// media data's own list (movi) is passed over by its size.  None for a
// movie without an IDIT chunk, or a file that is no AVI movie.
blockstatus readavi(const source &src, camerablock &block);
