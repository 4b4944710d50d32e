// File time stamps and renames, the two places where the program changes a
// file's entry in the file system.
#pragma once

#include <ctime>

// Sets the modification time of `fname` to the moment whose local reading
// is gltimetz(&mtime, usetimezone), and its access time back to `atime`.
// With usetimezone zero a reading that daylight saving repeats names its
// first moment, and one that it skips names the moment it reads an hour
// later.  0 on success, -1 with errno set on failure.
int setfiletime(const char *fname, struct timespec atime, time_t mtime, int usetimezone);

// The moment whose local reading is the clock reading `reading` (camera
// time of a clock that keeps local time), with the choices of setfiletime.
time_t localmoment(time_t reading);

// Renames `from` to `to` without ever replacing a file that `to` names,
// also when one appears while the rename is under way.  0 on success, -1
// with errno set (EEXIST when `to` exists).
int renamenoreplace(const char *from, const char *to);

// The same by a second link and the removal of the first, for file
// systems that refuse the atomic no-replace rename.
int renamebylink(const char *from, const char *to);
