// The walk of a card's directories for -R: every file below a directory
// argument, in the order the run handles them, as if each had been named
// on the command line.
#pragma once

#include <string>
#include <vector>

// The files of a run.  Where no walk was made, `args` and `count` are the
// command line's own names, so that a run over many files keeps nothing
// more for each; where one was, `names` holds them, `args` points into it,
// and `walked` tells for each whether the walk found it (a file of no kind
// read here is then passed over, not failed).  The directories that could
// not be read are named in `unreadable`, each told already with its error.
struct runfiles {
    char **args = nullptr;
    int count = 0;
    std::vector<std::string> names;
    std::vector<bool> walked;
    std::vector<std::string> unreadable;
    std::vector<char *> pointers; // to `names`, where a walk was made

    bool waswalked(int i) const { return i >= 0 && static_cast<size_t>(i) < walked.size() && walked[static_cast<size_t>(i)]; }
};

// The arguments in order, each directory among them, with `recursive`,
// replaced by the files below it: depth first, each directory's entries in
// the byte order of their names, symbolic links taken as files and never
// followed, names that begin with '.' passed over (a card's .Trashes, and
// this program's temporary files), and so is the directory `archive` (null
// for none) where it lies below.  Without `recursive` the arguments stay as
// they are.
runfiles walkarguments(char **args, int count, bool recursive, const char *archive);
