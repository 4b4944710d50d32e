#include "filetime.hpp"

#include "ctimez.hpp"
#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr time_t secondsperday = 86400;

bool readsas(time_t moment, time_t reading)
{
    return moment + zoneoffset(moment) == reading;
}

} // namespace

// The zone's offsets a day before and after the reading cover any change
// of daylight saving near it.  A reading that two moments give (the hour
// repeated in autumn) names the earlier; one that none gives (the hour
// skipped in spring) is read with the offset in force before the change,
// the smaller of the two.
time_t localmoment(time_t reading)
{
    long before = zoneoffset(reading - secondsperday);
    long after = zoneoffset(reading + secondsperday);
    long now = zoneoffset(reading);
    time_t best = 0;
    bool found = false;
    for (long offset : {before, now, after}) {
        time_t m = reading - offset;
        if (readsas(m, reading) && (!found || m < best)) {
            best = m;
            found = true;
        }
    }
    return found ? best : reading - std::min({before, now, after});
}

int setfiletime(const char *fname, struct timespec atime, time_t mtime, int usetimezone)
{
    struct timespec times[2];
    times[0] = atime;
    times[1].tv_sec = usetimezone != 0 ? mtime : localmoment(mtime);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, fname, times, 0);
}

int renamebylink(const char *from, const char *to)
{
    if (link(from, to) != 0)
        return -1;
    if (unlink(from) != 0) {
        int saved = errno;
        unlink(to);
        errno = saved;
        return -1;
    }
    return 0;
}

int renamenoreplace(const char *from, const char *to)
{
#if SHOTMETA_HAVE_RENAMEAT2
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    return renamebylink(from, to);
}
