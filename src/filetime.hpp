// Time stamps after the shot: the modification time set to the moment of
// a camera's clock reading, read back where a file system may keep another.
// The stamp logic is the same on every platform, over the calls of os.hpp.
#pragma once

#include <ctime>

// Sets the modification time of `fname` to the moment whose local reading
// is gltimetz(&mtime, usetimezone), and its access time back to `atime`.
// With usetimezone zero a reading that daylight saving repeats names its
// first moment, and one that it skips names the moment it reads an hour
// later.  0 on success, -1 with errno set on failure: EOVERFLOW when the
// file system kept another time than the one asked for (beyond its
// two-second step), and the file then keeps its old one.
int setfiletime(const char *fname, struct timespec atime, time_t mtime, int usetimezone);

// Whether every common file system keeps the moment `moment` as it is, to
// its own step: outside that range a stamp is read back.
bool storedexactly(time_t moment);

// Whether a stamp held as `held` is the one asked for, to FAT's two seconds.
bool stampheld(time_t asked, time_t held);

// The moment whose local reading is the clock reading `reading` (camera
// time of a clock that keeps local time), with the choices of setfiletime.
time_t localmoment(time_t reading);
