// New names for files renamed after the moment of the shot.
#pragma once

#include "os.hpp"

#include <ctime>
#include <string>

// The names that one moment gives a file, made once and then counted
// through: plannames makes it, nthname gives its count-th name.
struct nameplan {
    enum form { defaults, number, pattern } mode = defaults;
    int kind = 0;
    int limit = 0;         // counts run from 1 to limit - 1
    bool hascount = false; // a pattern's count field
    std::string dir;       // the directory of the names, with its separator
    std::string ext = "jpg";
    struct tm tm = {};
    std::string text;      // the pattern's text, made from the moment, without its tail
    std::string tail;      // the extension that ends every name, with its dot
};

// Writes into newname (namelen characters with the NUL) the first name of
// the form that `fmt` chooses which no file holds yet, counting 1, 2, 3 ...
// `fmt`: null for the default names (MMDD_CCC.jpg); "d" or "x" for the
// seconds in decimal or hex; "1" to "4" for the shortcut patterns; any
// other text a strftime pattern, in which "%%NNNd" places the count.
// Every name ends in an extension: the pattern's own where it is one of a
// kind of file, otherwise the file's own appended; a collision suffix
// (".001") goes before it.
// `kind` is the form of the names, as the kinds of file give it
// (filekind.hpp): picturename, thumbnailname or soundname (0, 1, 2).
// When every candidate is taken newname holds the last one: the caller
// must not replace an existing file.  What is wrong with `fmt` is told on
// every call, as checknameformat tells it for a run that does not import.
void makefname(char *newname, int namelen, const char *dir, int kind, time_t snaptime, const char *fmt,
               int usetimezone);

// makefname for the file `self` that is to be renamed: a candidate that is
// the file itself also ends the search, since the file then has its name
// already.  True in that case, with that name in newname.  A null `self`
// is makefname.
bool makefnamefor(char *newname, int namelen, const char *dir, int kind, time_t snaptime, const char *fmt,
                  int usetimezone, const fileid *self);

// makefnamefor with the extension `ext` (without its dot, null for "jpg")
// in place of a picture's "jpg": the default names and the shortcut
// patterns end in it, and a pattern's "%%E" stands for it.  A sound's names
// end in "wav" whatever `ext` is.
bool makefnameext(char *newname, int namelen, const char *dir, int kind, const char *ext, time_t snaptime,
                  const char *fmt, int usetimezone, const fileid *self);

// The name format of a run, checked once before its first file, its
// messages told here: `fmt` as plannames is to take it, and whether the
// run is refused.  A run that imports (--into, --copy) refuses every fault
// that would meet every file, with one message: a single character that is
// no shortcut, more than one count field, a count field's width out of 1
// to 8, a "%%" that begins no count field, "%%E" or "%%f", a conversion
// that strftime does not define.  Any other run takes them as the name
// maker always has: a shortcut that names no form gives null, the default
// names; a pattern whose count fields are at fault counts as having none;
// other sequences stay in the names.
struct formatcheck {
    const char *fmt;
    bool refused;
};
formatcheck checknameformat(const char *fmt, bool importing);

// The names of one moment for a file of `kind` whose default and shortcut
// names end in `ext`, and whose own extension `ownext` a pattern's "%%E"
// puts in (null: `ext`), as makefnameext counts through them.  A pattern's
// "%%f" stands for the hundredths of the second (0 to 99; -1 for none
// gives "00").  It tells nothing: checknameformat has told what is wrong
// with `fmt`.
nameplan plannames(const char *dir, int kind, const char *ext, const char *ownext, time_t snaptime, const char *fmt,
                   int usetimezone, int hundredths = -1);

// The plan's name for `count` (1 to plan.limit - 1): the plan's directory,
// whole, then the name that the form makes, at most 199 characters.  A
// longer one is cut in its last part alone, before its count (or collision
// suffix) and its tail, which stay whole; where even that leaves no room,
// the name is left whole, and namefault tells so.
std::string nthname(const nameplan &plan, int count);

// nthname without the plan's tail: the stem that the other files of a shot
// put their own extensions after.
std::string nthstem(const nameplan &plan, int count);

// Why the name `path` cannot be made, or empty where it can: longer than
// the platform's paths, or a part of it longer than its names may be.
std::string pathfault(const std::string &path);

// Why the plan's name for `count` cannot be given, or empty where it can:
// its directories take the 199 characters of the name, or pathfault.
std::string namefault(const nameplan &plan, int count);
