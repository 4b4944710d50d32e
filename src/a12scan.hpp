// The JPEG marker scan shared by both camera-block readers, and the reader
// of the key=value text block that some cameras write into APP12.
#pragma once

// Scans the JPEG markers of the cursor (*buf, *bufsize) for the first
// segment with marker code `code`.  When `ident` is not null the segment's
// data must also begin with `ident` (letter case ignored) and a NUL byte.
// On a find the cursor is narrowed to the segment's data and 0 is returned;
// otherwise it becomes null and 0 and the result is -1.
int markerscan(const unsigned char **buf, int *bufsize, int code, const char *ident);

// Narrows the cursor to the data of the first APP12 segment (0 found, -1 not).
int a12scan(const unsigned char **buf, int *bufsize);

// Value of `key` in an APP12 text block: a pointer to the byte after its
// '=', or null.  The value ends at the first '\n', NUL or the cursor's end.
const char *a12search(const char *key, const unsigned char *buf, int bufsize);

// Prints the identification text and the key=value text, a line each.
void a12dump(const unsigned char *buf, int bufsize);
