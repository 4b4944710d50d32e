// The JPEG marker scan shared by both camera-block readers, and the reader
// of the key=value text block that some cameras write into APP12.
#pragma once

#include <cstddef>

// Scans the JPEG markers of the cursor (*buf, *bufsize) for the first
// segment with marker code `code`.  When `ident` is not null the segment's
// data must also begin with `ident` (letter case ignored) and a NUL byte.
// On a find the cursor is narrowed to the segment's data, a count of 0 or
// more (0 for a length field below 2), and 0 is returned;
// otherwise it becomes null and 0 and the result is -1.
int markerscan(const unsigned char **buf, int *bufsize, int code, const char *ident);

// One step of that scan: the position of the next marker's code byte at or
// after p in s[0, end), past its 0xFF and any fill bytes before it, or end
// when the block holds none.  A segment's jump counts from its code byte.
size_t nextmarker(const unsigned char *s, size_t p, size_t end);

// Whether the segment data (avail bytes of it at hand) begins with `ident`,
// letter case ignored, and a NUL byte: the scan's test of an identifier.
bool identmatch(const unsigned char *data, size_t avail, const char *ident);

// Narrows the cursor to the data of the first APP12 segment (0 found, -1 not).
int a12scan(const unsigned char **buf, int *bufsize);

// Value of `key` in an APP12 text block: a pointer to the byte after its
// '=', or null.  The value ends at the first '\n', NUL or the cursor's end.
const char *a12search(const char *key, const unsigned char *buf, int bufsize);

// Prints the identification text and the key=value text, a line each.
void a12dump(const unsigned char *buf, int bufsize);
