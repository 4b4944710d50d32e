// Fault injection, loaded with LD_PRELOAD by the whole-program tests: a file
// system with one name per file and no rename that refuses a taken name, as
// FAT and exFAT through FUSE are.  renameat2(RENAME_NOREPLACE) fails with
// EINVAL, link() with EPERM.  A rename() onto a name that something holds
// fails with ENOTEMPTY and does nothing: the program must find the new name
// free, and never make a file there first.  SHOTMETA_NOLINKS_FAULT adds:
//   rename-fails   rename() fails with EIO and does nothing.
//   jpeg-fails     the same for a file whose name ends in .JPG (a shot's
//                  picture), the others renamed as above.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool fault(const char *name)
{
    const char *f = std::getenv("SHOTMETA_NOLINKS_FAULT");
    return f != nullptr && std::strcmp(f, name) == 0;
}

} // namespace

extern "C" int renameat2(int, const char *, int, const char *, unsigned int)
{
    errno = EINVAL;
    return -1;
}

extern "C" int link(const char *, const char *)
{
    errno = EPERM;
    return -1;
}

extern "C" int rename(const char *oldpath, const char *newpath)
{
    using renamefn = int (*)(const char *, const char *);
    static renamefn real = reinterpret_cast<renamefn>(dlsym(RTLD_NEXT, "rename"));
    size_t n = std::strlen(oldpath);
    if (fault("rename-fails") || (fault("jpeg-fails") && n >= 4 && std::strcmp(oldpath + n - 4, ".JPG") == 0)) {
        errno = EIO;
        return -1;
    }
    if (access(newpath, F_OK) == 0) {
        errno = ENOTEMPTY;
        return -1;
    }
    return real(oldpath, newpath);
}
