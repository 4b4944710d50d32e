// The reader of the key=value text block that some cameras write into a
// JPEG's APP12 segment (found by jpegread).
#pragma once

// Value of `key` in an APP12 text block: a pointer to the byte after its
// '=', or null.  The value ends at the first '\n', NUL or the cursor's end.
const char *a12search(const char *key, const unsigned char *buf, int bufsize);

// Prints the identification text and the key=value text, a line each.
void a12dump(const unsigned char *buf, int bufsize);
