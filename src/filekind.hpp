// The kinds of file: which kind a file is, told by its first bytes, and
// where its camera block lies.
#pragma once

#include "camerablock.hpp"
#include "fileread.hpp"

// The camera block of the file that `src` holds: its kind is told by its
// first bytes, never by its name, and the reader of that kind finds the
// block.  A file of no other known kind is scanned as a JPEG stream, as
// some cameras' files hold one after a header of their own.  `block` is
// set afresh; its buffers keep their memory.
blockstatus findcamerablock(const source &src, camerablock &block);

// The usual extension of a kind's files, without the dot: "jpg" for JPEG.
const char *kindextension(filekind kind);

// The kind whose files are named with the extension `ext` (without the dot,
// in any case), or unknown for an extension of no kind read here.  All the
// raw files built on TIFF are one kind.
filekind extensionkind(const char *ext);
