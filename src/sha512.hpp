// SHA-512 from a library of the system, loaded when a history is first
// written: the C4 id of an ASC MHL manifest is made from it, and a run
// that writes no history never loads the library.
#pragma once

#include <cstddef>

// The 64 bytes of the SHA-512 of the `n` bytes at `data`.  False where no
// library that computes it can be loaded.
bool sha512(const unsigned char *data, size_t n, unsigned char digest[64]);
