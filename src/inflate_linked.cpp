// zlib's inflater linked into the program, where no library is loaded at
// run time (Windows, whose build links everything in).
#include "inflate.hpp"

int zinflateinit(z_stream *z)
{
    return inflateInit(z);
}

int zinflate(z_stream *z, int flush)
{
    return inflate(z, flush);
}

int zinflateend(z_stream *z)
{
    return inflateEnd(z);
}
