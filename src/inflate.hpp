// zlib's inflater, as the PNG reader uses it: where the platform can load
// a shared library at run time, zlib is loaded when a file first needs it,
// so that a run that inflates nothing never loads it; elsewhere it is
// linked in.
#pragma once

#define ZLIB_CONST
#include <zlib.h>

// inflateInit, inflate and inflateEnd.  zinflateinit returns zlib's code,
// or Z_VERSION_ERROR with errno ELIBACC where zlib cannot be loaded.
int zinflateinit(z_stream *z);
int zinflate(z_stream *z, int flush);
int zinflateend(z_stream *z);
