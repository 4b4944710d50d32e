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

// Narrows the cursor to the data of the first APP12 segment (0 found, -1 not).
int a12scan(const unsigned char **buf, int *bufsize);

// Value of `key` in an APP12 text block: a pointer to the byte after its
// '=', or null.  The value ends at the first '\n', NUL or the cursor's end.
const char *a12search(const char *key, const unsigned char *buf, int bufsize);

// Prints the identification text and the key=value text, a line each.
void a12dump(const unsigned char *buf, int bufsize);

// Camera text on standard output.  Into a pipe or a file it goes out byte
// for byte.  On a terminal (settextescape(true), once at start-up) every
// control character, C0 and DEL, and C1 whether a lone byte or encoded in
// UTF-8, is shown as '\' and three octal digits (ESC as \033), so camera
// bytes cannot drive the terminal; other UTF-8 and other bytes stay.
// Backslashes are then doubled, so that an escape is told from the same
// characters in the text, except in file names, where the backslash
// separates directories on Windows.
enum textform {
    textline,  // one output line: a line feed ends it only as the last byte
    textlines, // lines: every line feed, and a carriage return before one, ends a line
    textname,  // a file name: as textline, backslashes kept
};
void settextescape(bool terminal);
void puttext(const char *s, size_t n, textform form);
