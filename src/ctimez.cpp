#include "ctimez.hpp"

#include "platform.hpp"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

struct tm null_tm;
struct tm utc_tm;
char tmbuf[80];

constexpr long secondsperday = 86400;

// Monday, 1 January 1900, 00:00:00, set afresh on every fallback so that a
// caller's change to the record does not last.
struct tm *fallback()
{
    null_tm.tm_sec = 0;
    null_tm.tm_min = 0;
    null_tm.tm_hour = 0;
    null_tm.tm_mday = 1;
    null_tm.tm_mon = 0;
    null_tm.tm_year = 0;
    null_tm.tm_wday = 1;
    null_tm.tm_yday = 0;
    null_tm.tm_isdst = 0;
    return &null_tm;
}

int64_t floordiv(int64_t a, int64_t b)
{
    return a / b - (a % b < 0 ? 1 : 0);
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar
// (month 1 to 12), counted in eras of 400 years.
int64_t daysfromcivil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2 ? 1 : 0;
    int64_t era = floordiv(year, 400);
    int64_t yoe = year - era * 400;
    int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t floormod(int64_t a, int64_t b)
{
    return a - floordiv(a, b) * b;
}

#if SHOTMETA_HAVE_TM_GMTOFF
long zoneoffsetbygmtoff(time_t now)
{
    const struct tm *ltm = localtime(&now);
    return ltm != nullptr ? ltm->tm_gmtoff : 0;
}
#endif

} // namespace

// The inverse of daysfromcivil, in the same eras of 400 years.
bool calendarreading(time_t t, struct tm *reading)
{
    // Beyond these the year does not fit the record anyway, and the
    // arithmetic below stays far from overflow.
    if (t > INT64_MAX / 4 || t < INT64_MIN / 4)
        return false;
    int64_t days = floordiv(t, secondsperday);
    int64_t seconds = t - days * secondsperday;
    int64_t z = days + 719468;
    int64_t era = floordiv(z, 146097);
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year - 1900 < INT_MIN || year - 1900 > INT_MAX)
        return false;
    *reading = {};
    reading->tm_year = static_cast<int>(year - 1900);
    reading->tm_mon = static_cast<int>(month - 1);
    reading->tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    reading->tm_hour = static_cast<int>(seconds / 3600);
    reading->tm_min = static_cast<int>(seconds / 60 % 60);
    reading->tm_sec = static_cast<int>(seconds % 60);
    reading->tm_yday = static_cast<int>(days - daysfromcivil(year, 1, 1));
    reading->tm_wday = static_cast<int>(floormod(days + 4, 7)); // 1970-01-01 was a Thursday
    return true;
}

// The clock's own reading comes from gmtime, or where the C library's
// stops (the Windows one before 1970 and after 3000), from the calendar.
struct tm *gltimetz(const time_t *clock, int usetimezone)
{
    if (usetimezone != 0) {
        struct tm *r = localtime(clock);
        return r != nullptr ? r : fallback();
    }
    struct tm *r = gmtime(clock);
    if (r != nullptr)
        return r;
    return calendarreading(*clock, &utc_tm) ? &utc_tm : fallback();
}

char *ctimetz(const time_t *clock, int usetimezone)
{
    if (*clock == -1) {
        std::strcpy(tmbuf, "N/A");
        return tmbuf;
    }
    const struct tm *camtm = gltimetz(clock, usetimezone);
    const char *timefmt = usetimezone != 0 ? "%a %b %d %H:%M:%S %Y %Z" : "%a %b %d %H:%M:%S %Y";
    // A zone name too long for the buffer leaves the text without it.
    if (std::strftime(tmbuf, sizeof tmbuf, timefmt, camtm) == 0
        && std::strftime(tmbuf, sizeof tmbuf, "%a %b %d %H:%M:%S %Y", camtm) == 0)
        tmbuf[0] = '\0';
    return tmbuf;
}

// The two readings are copied one after the other, since the C library may
// hand back one record from both.  Readings more than a day apart lie on
// either side of a new year.  A moment the library cannot convert gives 0.
long zoneoffsetbycompare(time_t now)
{
    struct tm ltm;
    struct tm utc;
    const struct tm *r = localtime(&now);
    if (r == nullptr)
        return 0;
    ltm = *r;
    if ((r = gmtime(&now)) == nullptr)
        return 0;
    utc = *r;
    long d = utc.tm_yday - ltm.tm_yday;
    long h = d > 1 ? -24 : d < -1 ? 24 : 24 * d;
    long s = ((h + utc.tm_hour - ltm.tm_hour) * 60 + utc.tm_min - ltm.tm_min) * 60 + utc.tm_sec - ltm.tm_sec;
    return -s;
}

long zoneoffset(time_t now)
{
#if SHOTMETA_HAVE_TM_GMTOFF
    return zoneoffsetbygmtoff(now);
#else
    return zoneoffsetbycompare(now);
#endif
}

time_t clocktime(const struct tm *reading)
{
    int64_t month = reading->tm_mon;
    int64_t year = 1900 + int64_t{reading->tm_year} + floordiv(month, 12);
    int64_t days = daysfromcivil(year, floormod(month, 12) + 1, 1) + reading->tm_mday - 1;
    return static_cast<time_t>(days * secondsperday + int64_t{reading->tm_hour} * 3600
                               + int64_t{reading->tm_min} * 60 + reading->tm_sec);
}
