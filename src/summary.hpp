// The account of a run that renames, copies or moves: what became of each
// file it was given, told in one summary at the end, with the names of the
// files that are only where they were.
#pragma once

#include <cstddef>
#include <string>

// How a file came to its new name: a copy (-c), a move into the archive
// (--into without -c), a plain rename, or found there already: an
// import's `same`, or a file whose name is the one its moment gives.  A
// moved original that the archive's history records but no file of the
// archive holds now is imported before, and left where it was.
enum class placement { copied, moved, renamed, same, before };

// Starts the account, before the first file: `main` is the run's own way
// of placing files, always counted; `importing` (--into or --copy) chooses
// the verdict's words, which speak of the archive.
void startsummary(placement main, bool importing);

// Notes a file of the run, in the order the run handles them.
void notefile(const char *name);

// Notes that the original `from` has its new name, as `how`.
void noteplaced(const std::string &from, placement how);

// Notes that a moved original stays where it was, as its shot failed: it
// counts as copied.
void notekept(const std::string &from);

// With several archives (--also), how archive `k` (0 for --into's), named
// `root`, placed the original `from`, or that it failed there (the last
// note of a file counts): each archive's counts come before the run's.
void notearchive(size_t k, const std::string &root, const std::string &from, placement how);
void notearchivefailed(size_t k, const std::string &root, const std::string &from);

// Notes a file passed over, as of no kind read here.
void notenotread(const char *name);

// Notes the file being handled, which the summary of an interrupted run
// names.
void noteat(const char *name);

// Prints the summary on standard error: a line of the counts, `failures`
// failed (the run's failure count), and the verdict, followed by the names
// of the files that are only where they were, at most 20 and then how many
// more.  An interrupted run's (`signal` not 0) begins with a line that
// names the signal and the file it was at.
void printsummary(long failures, int signal);
