// Heads read without warming, where the platform has no read that asks the
// page cache alone: one after another, as the run comes to them.
#include "warmheads.hpp"

#include <unistd.h>

void headsahead(char *const *, int, const char *const *) {}

void headsat(int) {}

ssize_t readfirst(int fd, void *buf, size_t n)
{
    return read(fd, buf, n);
}

