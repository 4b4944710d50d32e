// The walk of a card's directories for -R: every file below a directory
// argument, in the order the run handles them, as if each had been named
// on the command line.
#pragma once

#include <string>
#include <vector>

// The files of a run.  `walked` tells, for each name, whether a walk found
// it (a file of no kind read here is then passed over, not failed); the
// directories that could not be read are named in `unreadable`, each told
// already with its error.
struct runfiles {
    std::vector<std::string> names;
    std::vector<bool> walked;
    std::vector<std::string> unreadable;
};

// The arguments in order, each directory among them, with `recursive`,
// replaced by the files below it: depth first, each directory's entries in
// the byte order of their names, symbolic links taken as files and never
// followed, names that begin with '.' passed over (a card's .Trashes, and
// this program's temporary files), and so is the directory `archive` (null
// for none) where it lies below.  Without `recursive` the arguments stay as
// they are.
runfiles walkarguments(char *const *args, int count, bool recursive, const char *archive);
