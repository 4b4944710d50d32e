// The placing of a renamed file at its new name: a rename, or where the
// rename crosses file systems (or the original is kept) a checked copy,
// with the directories that the new names need, and the removal of a
// moved shot's originals once all of its copies are safe.
#pragma once

#include <ctime>
#include <string>
#include <vector>

struct transfersettings {
    const char *into = nullptr; // new names are made inside this directory
    bool parents = false;       // missing directories of new names are made
    bool copy = false;          // originals keep their names
    bool dryrun = false;
    // The original read once more from the card, and compared, before its
    // copy gets its name: always for a move, with --copy where asked.
    bool verifysource = false;
    // An archive (--into) keeps an ASC MHL history of its imports, which
    // re-imports are looked up in; the version names the program in it.
    bool history = true;
    const char *version = "";
    // --also: archives that get a copy of every file placed below `into`,
    // under the same name below each, from the same read of the original.
    std::vector<std::string> also;
};

// Checks the directory that new names are made in, before the first file:
// false, with a message naming it and why, where it is missing or cannot
// take new files.  Notes the settings and, where standard error is a
// terminal, the sizes of the command line's files, for the progress line.
bool starttransfers(const transfersettings &settings, char *const *names, int count);

// Whether `to` holds the original `from` already, as an earlier import
// left it: with --copy or across file systems, a file of the same size and
// the same bytes, both read now.  `unreadable` where a read of either
// failed, reported naming the original: neither a copy nor another file.
enum class imported { no, yes, unreadable };
imported importedalready(const std::string &from, const std::string &to);

// How the --also archives hold the name that `to` has below --into, for
// the original `from`: every one free, each free or holding the original
// imported already (by its bytes, or its history), one holding another
// file, or a comparison that failed (reported).  `free` without --also.
enum class alsoheld { free, same, other, unreadable };
alsoheld heldinalso(const std::string &from, const std::string &to);

// Whether placing `from` at `to` makes a copy: with --copy, or across file
// systems.
bool placedbycopy(const std::string &from, const std::string &to);

// Logs and places one file of a shot at its new name: "same A = B" where
// it is imported already, each directory made for it ("mkdir DIR"), then
// "rename A -> B" or "copy A -> B" before it is done.  A move that crosses
// file systems is a checked copy whose original goes at endshot.  In a dry
// run the lines are printed and nothing is made.  A copy keeps the
// original's access time `atime` (null: as the copy finds it) and its
// modification time.  True when the file has its new name; a failure has
// been reported.
bool placefile(const std::string &from, const std::string &to, const struct timespec *atime);

// Ends a shot: where every copy of it was made and checked, the originals
// of its moves are removed; where one failed, all of them stay.  Returns
// the failures (an original that could not be removed).
int endshot();

// Clears the progress line at the end of the run, and writes the run's
// generation of the archive's history.  Returns the failures (a history
// that could not be read or written).
int endtransfers();
// Takes a file that will not be placed (it failed, or was passed over)
// out of the progress line's totals.
void dropfromprogress(const char *name);
