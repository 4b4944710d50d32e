// Time stamps after the shot, and the local moment of a camera's clock
// reading, over the platform's stamp calls (os.hpp).
#include "filetime.hpp"

#include "ctimez.hpp"
#include "os.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

constexpr time_t secondsperday = 86400;

bool readsas(time_t moment, time_t reading)
{
    return moment + zoneoffset(moment) == reading;
}

} // namespace

// A stamp that the file system did not keep is a failure, and the file
// gets its old modification time back.
int setfiletime(const char *fname, struct timespec atime, time_t mtime, int usetimezone)
{
    struct timespec moment;
    moment.tv_sec = usetimezone != 0 ? mtime : localmoment(mtime);
    moment.tv_nsec = 0;
    if (storedexactly(moment.tv_sec))
        return setstamps(fname, atime, moment);
    struct timespec before;
    struct timespec after;
    if (modifiedtime(fname, &before) != 0 || setstamps(fname, atime, moment) != 0 || modifiedtime(fname, &after) != 0)
        return -1;
    if (stampheld(moment.tv_sec, after.tv_sec))
        return 0;
    setstamps(fname, atime, before);
    errno = EOVERFLOW;
    return -1;
}

// Every common file system stores the moments from 1980 (FAT, exFAT) to
// January 2038 (32-bit times of ext2, ext3, older XFS) as they are, to its
// own step, with a day's margin for FAT's clock in local time.  Outside
// them a file system may keep another time without failing (ext4 stops in
// 2446, FAT in 1980 and 2107), so only there is the stamp read back.
bool storedexactly(time_t moment)
{
    constexpr time_t exactfrom = 315619200;   // 1980-01-02 00:00:00 UTC
    constexpr time_t exactuntil = 2147397247; // 2038-01-18 03:14:07 UTC
    return moment >= exactfrom && moment <= exactuntil;
}

// Held to within FAT's step of two seconds, the coarsest of them.
bool stampheld(time_t asked, time_t held)
{
    uint64_t diff = held > asked ? static_cast<uint64_t>(held) - static_cast<uint64_t>(asked)
                                 : static_cast<uint64_t>(asked) - static_cast<uint64_t>(held);
    return diff <= 2;
}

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
    // Mostly the three offsets are one, and its moment is tried once.
    const long offsets[3] = {before, now, after};
    for (const long *o = offsets; o != offsets + 3; o++) {
        if (std::find(offsets, o, *o) != o)
            continue;
        time_t m = reading - *o;
        if (readsas(m, reading) && (!found || m < best)) {
            best = m;
            found = true;
        }
    }
    return found ? best : reading - std::min({before, now, after});
}

