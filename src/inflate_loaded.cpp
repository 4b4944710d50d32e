// zlib's inflater loaded with dlopen when a file first needs it: most runs
// read no PNG text, and loading zlib at every start cost a run over one
// file a twentieth of its time.  The library is the one that the build
// found, by its soname (SHOTMETA_ZLIB_SONAME).
#include "inflate.hpp"

#include <cerrno>
#include <dlfcn.h>

namespace {

using initcall = int (*)(z_stream *, const char *, int);
using inflatecall = int (*)(z_stream *, int);
using endcall = int (*)(z_stream *);

struct zlibcalls {
    initcall init = nullptr;
    inflatecall inflate = nullptr;
    endcall end = nullptr;
};

// Looked up once; a library that cannot be loaded is not tried again.
bool tried = false;
zlibcalls calls;

bool loadzlib()
{
    if (tried)
        return calls.init != nullptr;
    tried = true;
    void *lib = dlopen(SHOTMETA_ZLIB_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
        return false;
    zlibcalls found;
    found.init = reinterpret_cast<initcall>(dlsym(lib, "inflateInit_"));
    found.inflate = reinterpret_cast<inflatecall>(dlsym(lib, "inflate"));
    found.end = reinterpret_cast<endcall>(dlsym(lib, "inflateEnd"));
    if (found.init != nullptr && found.inflate != nullptr && found.end != nullptr)
        calls = found;
    return calls.init != nullptr;
}

} // namespace

int zinflateinit(z_stream *z)
{
    if (!loadzlib()) {
        errno = ELIBACC;
        return Z_VERSION_ERROR;
    }
    return calls.init(z, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
}

int zinflate(z_stream *z, int flush)
{
    return calls.inflate(z, flush);
}

int zinflateend(z_stream *z)
{
    return calls.end(z);
}
