// Fault injection, loaded with LD_PRELOAD by the whole-program tests: a file
// system with one name per file and no rename that refuses a taken name, as
// FAT and exFAT through FUSE are.  renameat2(RENAME_NOREPLACE) fails with
// EINVAL, link() with EPERM.  SHOTMETA_NOLINKS_FAULT adds another program's
// doings at the claimed name:
//   rename-fails   rename() fails with EIO and does nothing;
//   rename-fills   rename() first writes into the file at the new name
//                  (another program's data in the same file), then fails.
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

void putforeign(const char *path)
{
    int fd = open(path, O_WRONLY);
    if (fd >= 0) {
        ssize_t n = write(fd, "foreign", 7);
        (void)n;
        close(fd);
    }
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
    if (fault("rename-fills"))
        putforeign(newpath);
    if (fault("rename-fails") || fault("rename-fills")) {
        errno = EIO;
        return -1;
    }
    return real(oldpath, newpath);
}
