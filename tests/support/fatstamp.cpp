// Fault injection, loaded with LD_PRELOAD by the whole-program tests: time
// stamps kept as FAT keeps them, without failing.  A modification time is
// cut to FAT's range, 1980-01-01 00:00:00 to 2107-12-31 23:59:58 (read as
// UTC here), and down to its step of two seconds.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

extern "C" int utimensat(int dirfd, const char *path, const struct timespec times[2], int flags)
{
    using utimensatfn = int (*)(int, const char *, const struct timespec *, int);
    static utimensatfn real = reinterpret_cast<utimensatfn>(dlsym(RTLD_NEXT, "utimensat"));
    if (times == nullptr)
        return real(dirfd, path, times, flags);
    struct timespec kept[2] = {times[0], times[1]};
    time_t &m = kept[1].tv_sec;
    m = m < 315532800 ? 315532800 : m > 4354819198 ? 4354819198 : m - m % 2;
    kept[1].tv_nsec = 0;
    return real(dirfd, path, kept, flags);
}
