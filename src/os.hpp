// The platform layer: the file-system calls in which platforms differ.
// The access time of an open file, the reading of a range, file identity,
// the test whether a name is taken, time stamps, and renames that never
// replace a file.  os_posix.cpp and os_win.cpp hold the two platforms'
// calls; the build's feature check chooses one.
#pragma once

#include "platform.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// Up to n bytes of the open file `fd` at `offset`, as pread() reads them,
// without moving the file's position where the platform can.
ssize_t readfileat(int fd, unsigned char *buf, size_t n, uint64_t offset);

// The access time of the open file `fd` whose status is `st`, as precise
// as the file system keeps it.
struct timespec accesstime(int fd, const struct stat &st);

// Puts a descriptor that refuses writes (/dev/null opened for reading) in
// the place of a standard stream that is closed, so that a write to it
// fails with EBADF and no file opened later takes its number.
void holdstandardstreams();

// Whether `name` is free: nothing, not even a dangling symbolic link, has
// it.  A name that cannot be looked up for another reason counts as taken.
bool namefree(const char *name);

// A file's identity: the device and the file's number on it.  Two names
// with the same identity name one file.
struct fileid {
    unsigned long long device = 0;
    unsigned long long number = 0;
    bool known = false;
};

// The identity of the open file `fd` whose status is `st`.
fileid fileidof(int fd, const struct stat &st);

// What the status of an open file says of its bytes: its identity, its
// size and the times of its last changes.  Two equal records of one file
// mean that nothing was seen to change it in between.
struct filestate {
    fileid id;
    long long size = -1;
    struct timespec mtime = {};
    struct timespec ctime = {};
};

// The state of the open file `fd` whose status is `st`.
filestate filestateof(int fd, const struct stat &st);

// Whether the file of status `st` is the user's own or root's (on Windows,
// where files have no such owner, every file): a file that another user
// owns may go at that user's will, and holds no copy that an original may
// be removed for.
bool ownedbyuser(const struct stat &st);

// The identity of the file that `name` itself names (a symbolic link not
// followed); not known where there is none.
fileid fileidofname(const char *name);

// Whether `name` itself (a symbolic link not followed) is the file `id`.
bool namesfile(const char *name, const fileid &id);

// What holds `name`: nothing, another file, or the file `self` (null, or
// not known: never this one), in one status query on POSIX systems.  A
// name that cannot be looked up for another reason is held by another.
enum class nameholder { none, other, self };
nameholder whoholds(const char *name, const fileid *self);

// Sets the access and modification times of `name` (followed where it is
// a symbolic link) to `atime` and `mtime`.  0 on success, -1 with errno set.
int setstamps(const char *name, struct timespec atime, struct timespec mtime);

// The modification time that the file system keeps for `name`, read
// afresh.  0 on success, -1 with errno set.
int modifiedtime(const char *name, struct timespec *mtime);

// Renames `from` to `to` without ever replacing a file that `to` names,
// also when one appears while the rename is under way.  0 on success, -1
// with errno set (EEXIST when `to` exists).
int renamenoreplace(const char *from, const char *to);

#if SHOTMETA_HAVE_LINK
// The same by a second link and the removal of the first, for file
// systems that refuse the atomic no-replace rename.
int renamebylink(const char *from, const char *to);
#endif

#if SHOTMETA_HAVE_UTIMENSAT
// The same by a plain rename onto a name found free, in this program's turn
// on the directory, for file systems that have neither (FAT and exFAT
// through FUSE).  Such a directory's device is noted, for taketurn.
int renamebyturn(const char *from, const char *to);
#endif

// Takes the turn on the directory that holds `name`, where renames into it
// are known to take turns: the turn is held while a new name is chosen and
// the file renamed, and other runs of this program wait for it.  The turn's
// handle, or -1 where none was taken (no turns needed, or not known yet).
int taketurn(const char *name);

// Ends a turn that taketurn gave; -1 is no turn.
void endturn(int turn);

// Takes the turn on the directory that holds `name` for reading the open
// file `fd` through, where two readers of one file at once can be given
// wrong bytes (FUSE: fusefat returns zeros to one of two readers), unless
// this run holds that turn already.  The turn's handle, or -1 where none
// was needed or taken; endreadturn ends it.
int takereadturn(int fd, const char *name);
void endreadturn(int turn);

// The calls of a checked copy.

// Up to n bytes from the open file `fd` at its position, or written to it
// there, as read() and write() do (a count, 0 at the end, -1 with errno).
ssize_t readsome(int fd, unsigned char *buf, size_t n);
ssize_t writesome(int fd, const unsigned char *buf, size_t n);

// Opens `name` for reading, as a copy's original or a name that this run
// did not make: never through a symbolic link, and without waiting where
// it is a FIFO or a device.  A descriptor, or -1 with errno set.
int openoriginal(const char *name);

// Makes the new file `name` for reading and writing, failing with EEXIST
// where anything holds the name, and locks it, so that other runs can tell
// a file that a live run is writing from one that a killed run left.
int createexclusive(const char *name);

// Whether a file that is open can be renamed: not on Windows, where the
// C library opens files without the sharing that a rename needs.
bool openfilesrename();

// Whether the lock of the open file `fd` could be taken: no live process
// holds the file.  Where it cannot be taken for any reason, false, and the
// file is left alone.
bool lockfree(int fd);

// The access and modification times of the open file `fd` whose status
// is `st`, to the file system's precision.
void timesof(int fd, const struct stat &st, struct timespec *atime, struct timespec *mtime);

// Sets the access and modification times of the open file `fd`.  0 on
// success, -1 with errno set.
int setstampsof(int fd, struct timespec atime, struct timespec mtime);

// Starts writing the `n` bytes at `offset` of the file `fd` to the disk,
// without waiting, so that the sync at the end waits less.
void startwriteback(int fd, uint64_t offset, size_t n);

// Writes what the file `fd` holds through to the disk.  0 on success, -1
// with errno set.
int syncfile(int fd);

// Writes what the file `name` holds through to the disk, where the file
// is open nowhere here.  0 on success, -1 with errno set.
int syncnamed(const char *name);

// Tells the system that `fd` is read once, in order.
void readsinorder(int fd);

// Drops the pages of the file `fd` (synced, where it was written) from the
// cache, so that it is read again from the disk.
void dropcached(int fd);

// Writes the entries of the directory `dir` through to the disk, where
// the file system does so.  0 on success, -1 with errno set.
int syncdirectory(const char *dir);

// Makes the directory `name`, mode 0777 less the umask.  0 on success, -1
// with errno set (EEXIST where the name is taken).
int makedirectory(const char *name);

// The folders of an archive, entered one by one from the archive down and
// held open where the platform can, so that what is renamed above a folder
// once entered does not move the files made in it.

// Enters the folder `name` of the open folder `parent`, never through a
// symbolic link (ELOOP) or onto another kind of file (ENOTDIR); with
// `parent` -1, `name` is a path, entered as given, links followed.  A
// handle, or -1 with errno set.
int enterfolder(int parent, const char *name);

// Makes the folder `name` in the open folder `parent`, mode 0777 less the
// umask.  0 on success, -1 with errno set (EEXIST where the name is taken).
int makefolderin(int parent, const char *name);

// The status of the open folder `folder`.  0 on success, -1 with errno.
int folderstatus(int folder, struct stat *st);

// Writes the entries of the open folder through to the disk, as
// syncdirectory does.
int syncfolder(int folder);

// A path that reaches the open folder itself, whatever has been renamed
// above it since it was entered (/proc/self/fd/N on Linux), or the path
// `entered` by which it was entered, where the platform has none.
std::string folderpath(int folder, const std::string &entered);

void closefolder(int folder);

// Removes the name `name` of a file.  0 on success, -1 with errno set.
int removename(const char *name);

// Whether `dir` is a directory that new files can be made in; errno says
// why not.
bool writabledirectory(const char *dir);

// The longest path, and the longest part of one, that the platform's file
// calls take, in bytes: a longer name cannot be made at all.
size_t longestpath();
size_t longestpathpart();

// Opens or makes the file `name` and waits for its exclusive lock, which
// goes with the descriptor's close (and with the process, after kill -9).
// The descriptor, or -1 with errno set.
int waitforlock(const char *name);

// Renames `from` to `to`, replacing the file `to` in one step: for a file
// of this program's own that is rewritten whole (a history's chain).  0 on
// success, -1 with errno set.
int replacefile(const char *from, const char *to);

// The name of this machine, as a history's manifest records it; empty
// where the system tells none.
void hostname(char *buf, size_t n);

// Calls `handler` for the signals that ask a program to stop: SIGINT,
// SIGTERM and SIGHUP (Ctrl+C, Ctrl+Break and the console's closing on
// Windows), with system calls under way resumed where the platform can.
void onstopsignals(void (*handler)(int));

// Ends the program by `signal`'s default action, so that its parent sees
// it ended by the signal; returns where the platform has no such end.
void enddefaultsignal(int signal);
