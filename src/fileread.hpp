// Reading the files that a run names: the head of each file, read first,
// and further ranges of it where a camera block lies beyond the head.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// The head of a file, read first and whole: the kinds of file are told by
// it, and most camera blocks lie in it.
inline constexpr size_t fileheadsize = 8192;

// Flags for opening a file to read its head, in binary, as far as the
// platform has them: not inherited, not a controlling terminal, and not
// waiting for the writer of a FIFO.
extern const int readheadflags;

// The first read of a head, as read(2) makes it: up to n bytes of `fd`
// at its position.  The driver passes warmheads' readfirst, which may start
// the warming of the heads ahead; fileread knows nothing of that.
using firstread = ssize_t (*)(int fd, void *buf, size_t n);

// Reads the head of the open file `fd`: n bytes from its start, the way
// one fread item does, so that a short read is a failure (ENODATA where
// the file ends early, or n is 0).  The first read is `first`'s.
bool readhead(int fd, unsigned char *head, size_t n, firstread first);

// A file being read, or a part of one: its descriptor, the offset in the
// file where the part begins (`origin`), the part's size, and its head
// (its first headsize bytes, already read).  A source held in memory has
// fd -1 and its whole content as the head: tests and fuzzers read so.
struct source {
    int fd = -1;
    uint64_t origin = 0;
    uint64_t size = 0;
    const unsigned char *head = nullptr;
    size_t headsize = 0;
    // What the run reads of the camera block: null for all of it (a dump),
    // or the items that it searches for, one after another, ended by a
    // null.  A reader may read past the head only as far as those reach.
    const char *const *items = nullptr;
};

// Reads exactly n bytes at `offset` (from the part's start) into buf.  A
// range inside the head is copied from it without a system call.  False
// with errno set on failure, ENODATA for a range that the part does not
// hold.
bool readat(const source &src, uint64_t offset, unsigned char *buf, size_t n);

// The part of `src` that begins at `offset` and holds `size` bytes (both
// within src), with no head of its own: its reads go to the file, or to
// src's memory.  It reads for the same items.
source subsource(const source &src, uint64_t offset, uint64_t size);
