// The reader of the key=value text block that some cameras write into a
// JPEG's APP12 segment (found by jpegread).
#pragma once

#include <cstddef>

// Value of `key` in an APP12 text block: a pointer to the byte after its
// '=', or null.  The value ends at the first '\n', NUL or the cursor's end.
const char *a12search(const char *key, const unsigned char *buf, int bufsize);

// The two texts of the block that its dump prints, a line each: the
// identification text [0, idend) and the key=value text [textstart,
// textend), as offsets into it.
struct a12texts {
    size_t idend = 0;
    size_t textstart = 0;
    size_t textend = 0;
};
a12texts a12parts(const unsigned char *buf, int bufsize);
