// Warming the heads of cold files ahead of the run, where the platform lets
// a read ask the page cache alone; elsewhere heads are read as they come.
#pragma once

#include "platform.hpp"

#include <cstddef>
#include <sys/types.h>

// The names whose heads the run reads, one after another in this order.
// Where the platform allows it, a read that would wait on the disk starts
// helper threads that ask for the heads of the next names ahead of the
// run (warmheads.cpp tells how), and for what the run reads past a head
// of a JPEG's camera block, for the walk of `items` (as source.items
// tells it).  The names and items must stay valid until the program ends.
void headsahead(char *const *names, int count, const char *const *items = nullptr);

// The run has come to names[index]; index == count ends it, and helpers
// then stop without being waited for.
void headsat(int index);

// The first read of a head: up to n bytes of the open file `fd` at its
// position, as read() does.  Reads that wait on the disk start the helpers.
ssize_t readfirst(int fd, void *buf, size_t n);
