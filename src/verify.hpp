// The check of an archive against its history (--verify): every file that
// the history records, read and hashed again.
#pragma once

// Reads every file that `archive`'s history records, its latest record
// of each path, and prints "changed PATH" for one whose bytes are no
// longer those recorded and "missing PATH" for one that is gone, then the
// summary on standard error.  Nothing is written into the archive.
// Returns the failures: the changed and missing files, and any that
// could not be read.
long verifyarchive(const char *archive);
