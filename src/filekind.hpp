// The kinds of file, in one table: for each, its magic test, its reader,
// its usual extension and the extensions it accepts.  It is the only place
// that tells a file's kind, and where its camera block lies.
#pragma once

#include "camerablock.hpp"
#include "fileread.hpp"

#include <string>

// The kind of the file that `src` holds, told by its first bytes (ISO
// files by the brands of their ftyp): jpeg for a file of no other known
// kind, which is read as a JPEG stream; unknown for a RIFF file of no kind
// read here.
filekind kindof(const source &src);

// The camera block of the file that `src` holds: its kind is told by its
// first bytes, never by its name, and the reader of that kind finds the
// block.  A file of no other known kind is scanned as a JPEG stream, as
// some cameras' files hold one after a header of their own.  `block` is
// set afresh, and its file's kind is kindof's; its buffers keep their
// memory.
blockstatus findcamerablock(const source &src, camerablock &block);

// The usual extension of a kind's files, without the dot: "jpg" for JPEG.
const char *kindextension(filekind kind);

// The kind whose files are named with the extension `ext` (without the dot,
// in any case), or unknown for an extension of no kind read here.  All the
// raw files built on TIFF are one kind.
filekind extensionkind(const char *ext);

// The forms of new names, which the name generator's `kind` takes: a
// picture's, a camera thumbnail's (a small JPEG named .thm beside its
// movie) and a sound's.
enum nameform { picturename = 0, thumbnailname = 1, soundname = 2 };

// The extensions of a file's new names, by its kind and its name's own
// extension `own` (lower case, without the dot): `names` for the default
// names and the shortcuts, `own` for a pattern's "%%E", and the form of the
// names.  A JPEG's names end in .jpg and a thumbnail's in .thm; any other
// kind's in its name's extension, or in the kind's usual one where its name
// has none or one of another kind.
struct newextensions {
    std::string names;
    std::string own;
    nameform form = picturename;
};
newextensions newnameextensions(filekind kind, const std::string &own);

// Whether a new name's extension `ext` (lower case) is one of a kind of
// file other than `kind`: a name that would make the file pass for another.
bool otherkindextension(const std::string &ext, filekind kind);
