// The renames of a run: a picture's new name chosen together with those of
// the files of its shot (its twins and companions), names once given kept,
// each rename logged before it is done, and the dry run that shows them and
// changes nothing.
#pragma once

#include "filekind.hpp"
#include "os.hpp"

#include <ctime>
#include <string>
#include <vector>

struct renamesettings {
    const char *namefmt = nullptr;
    int usetimezone = 1;
    bool dryrun = false;
    const char *into = nullptr; // the directory that new names are made in
    bool copy = false;          // originals keep their names
};

// Notes the names of the command line, once, before the first file: a
// companion named there waits for its picture, and a file that moved with
// its picture is not handled again.
void startrenames(char *const *names, int count, const renamesettings &settings);

// Whether the command line's `name` is a companion (.xmp, .thm, .wav in any
// case) whose picture or movie, of its stem or its full name beside it, is
// named there too: it moves with that picture, or is handled by itself
// after the run's other files.
bool waitsforpicture(const char *name);

// Whether `name` is a sidecar (.xmp, .thm or .aae: never a file by
// itself, as a sound may be) that no picture of its shot lies beside: one
// whose picture was moved away (imported) while it stayed.
bool lonecompanion(const char *name);

// Whether the file that the command line names `name` was handled already,
// with the shot it belongs to.
bool movedalready(const char *name);

// The names on the command line of the other pictures beside `name` with
// its stem (a raw file and its JPEG, say) that have not been handled: the
// candidates for its twins.
std::vector<std::string> twincandidates(const char *name);

// A picture or movie to be renamed: its name, identity and kind, its
// access time before the run read it, which a copy keeps, and a twin's own
// moment.
struct shotfile {
    std::string name;
    fileid id;
    filekind kind = filekind::unknown;
    struct timespec atime = {};
    time_t shot = 0;
    int hundredths = -1; // of its second, for the names' %%f; -1: none
};

// Whether a picture of `kind` taken at `t` and another of its stem are one
// shot: they name the same second, or one is a still and the other a
// movie at most three seconds before or after it, as a phone's Live Photo
// is written.  Where a still and a movie both hold Apple's content
// identifier (`id`, empty where a file holds none), the identifiers decide.
bool sameshot(filekind kind, time_t t, const std::string &id, filekind otherkind, time_t othert,
              const std::string &otherid);

// What renameshot did: the failures, and the names that the picture and
// each twin have now (their old ones where they were not renamed; with
// --copy, the names of their copies, and empty where none was placed).
struct shotrenames {
    int failures = 0;
    std::vector<std::string> names;
};

// Renames the picture `shot` after the moment `t`, with its twins (pictures
// of its stem and shot, given the same new stem) and the companions beside
// them; where the picture is the movie of a Live Photo, the names come from
// its still and the still's moment, under one count for which every one of their new names is free.  A
// file whose name is already one of those its moment gives keeps it.  In a
// dry run the lines are printed and nothing is changed; the names given and
// freed are remembered, so that later names are chosen as a real run would.
shotrenames renameshot(const shotfile &shot, const std::vector<shotfile> &twins, time_t t);

// The lowest-case extension of a file's name ("cr2"), passing over a count
// suffix of digits, or empty.
std::string ownextension(const char *name);
