// New names for files renamed after the moment of the shot.
#pragma once

#include "filetime.hpp"

#include <ctime>

// Writes into newname (namelen characters with the NUL) the first name of
// the form that `fmt` chooses which no file holds yet, counting 1, 2, 3 ...
// `fmt`: null for the default names (MMDD_CCC.jpg); "d" or "x" for the
// seconds in decimal or hex; "1" to "4" for the shortcut patterns; any
// other text a strftime pattern, in which "%%NNNd" places the count.
// `kind` 0, 1 or 2 names a picture, a thumbnail or a sound.  When every
// candidate is taken newname holds the last one: the caller must not
// replace an existing file.
void makefname(char *newname, int namelen, const char *dir, int kind, time_t snaptime, const char *fmt,
               int usetimezone);

// makefname for the file `self` that is to be renamed: a candidate that is
// the file itself also ends the search, since the file then has its name
// already.  True in that case, with that name in newname.  A null `self`
// is makefname.
bool makefnamefor(char *newname, int namelen, const char *dir, int kind, time_t snaptime, const char *fmt,
                  int usetimezone, const fileid *self);
