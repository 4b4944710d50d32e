// Camera time and the calendar: local and clock readings of camera times,
// zone offsets, and the calendar arithmetic that the C library lacks.
#include "ctimez.hpp"

#include "platform.hpp"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct tm null_tm;
struct tm utc_tm;
struct tm local_tm;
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

// glibc's localtime looks TZ up in the environment again on every call;
// the reentrant forms take the zone that tzset read.  The program sets TZ
// only before its one tzset.
struct tm *localreading(const time_t *clock, struct tm *record)
{
#if SHOTMETA_HAVE_LOCALTIME_R
    return localtime_r(clock, record);
#else
    struct tm *r = localtime(clock);
    return r != nullptr ? &(*record = *r) : nullptr;
#endif
}

struct tm *utcreading(const time_t *clock, struct tm *record)
{
#if SHOTMETA_HAVE_LOCALTIME_R
    return gmtime_r(clock, record);
#else
    struct tm *r = gmtime(clock);
    return r != nullptr ? &(*record = *r) : nullptr;
#endif
}

#if SHOTMETA_HAVE_TM_GMTOFF
long zoneoffsetbygmtoff(time_t now)
{
    struct tm ltm;
    return localreading(&now, &ltm) != nullptr ? ltm.tm_gmtoff : 0;
}
#endif

// The names of the C locale, the only one the program uses: it never
// calls setlocale.
constexpr char daynames[] = "SunMonTueWedThuFriSat";
constexpr char monthnames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

char *puttwo(char *p, int v)
{
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

// The text of strftime's "%a %b %d %H:%M:%S %Y", and " %Z" when zone is
// not null, made without strftime for the readings of the years 1000 to
// 9999 whose fields lie in their ranges; false for any other, which is
// left to strftime.
bool timetext(const struct tm *tm, const char *zone, char *out, size_t size)
{
    int year = tm->tm_year;
    if (tm->tm_wday < 0 || tm->tm_wday > 6 || tm->tm_mon < 0 || tm->tm_mon > 11 || tm->tm_mday < 1
        || tm->tm_mday > 31 || tm->tm_hour < 0 || tm->tm_hour > 23 || tm->tm_min < 0 || tm->tm_min > 59
        || tm->tm_sec < 0 || tm->tm_sec > 60 || year < 1000 - 1900 || year > 9999 - 1900)
        return false;
    size_t zonelen = zone != nullptr ? std::strlen(zone) : 0;
    constexpr size_t textlen = sizeof "Tue Feb 29 13:45:51 2000" - 1;
    if (textlen + (zone != nullptr ? 1 + zonelen : 0) >= size)
        return false;
    year += 1900;
    char *p = out;
    std::memcpy(p, daynames + 3 * tm->tm_wday, 3);
    p[3] = ' ';
    std::memcpy(p + 4, monthnames + 3 * tm->tm_mon, 3);
    p[7] = ' ';
    p = puttwo(p + 8, tm->tm_mday);
    *p++ = ' ';
    p = puttwo(p, tm->tm_hour);
    *p++ = ':';
    p = puttwo(p, tm->tm_min);
    *p++ = ':';
    p = puttwo(p, tm->tm_sec);
    *p++ = ' ';
    p = puttwo(puttwo(p, year / 100), year % 100);
    if (zone != nullptr) {
        *p++ = ' ';
        std::memcpy(p, zone, zonelen);
        p += zonelen;
    }
    *p = '\0';
    return true;
}

// The zone name that strftime's %Z takes from the record, or null where
// the record has none (strftime then asks the C library).
const char *zonename(const struct tm *tm)
{
#if SHOTMETA_HAVE_TM_ZONE
    return tm->tm_zone != nullptr && tm->tm_zone[0] != '\0' ? tm->tm_zone : nullptr;
#else
    (void)tm;
    return nullptr;
#endif
}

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
        struct tm *r = localreading(clock, &local_tm);
        return r != nullptr ? r : fallback();
    }
    struct tm *r = utcreading(clock, &utc_tm);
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
    if (usetimezone == 0 ? timetext(camtm, nullptr, tmbuf, sizeof tmbuf)
                         : zonename(camtm) != nullptr && timetext(camtm, zonename(camtm), tmbuf, sizeof tmbuf))
        return tmbuf;
    const char *timefmt = usetimezone != 0 ? "%a %b %d %H:%M:%S %Y %Z" : "%a %b %d %H:%M:%S %Y";
    // A zone name too long for the buffer leaves the text without it.
    if (std::strftime(tmbuf, sizeof tmbuf, timefmt, camtm) == 0
        && std::strftime(tmbuf, sizeof tmbuf, "%a %b %d %H:%M:%S %Y", camtm) == 0)
        tmbuf[0] = '\0';
    return tmbuf;
}

// Readings more than a day apart lie on
// either side of a new year.  A moment the library cannot convert gives 0.
long zoneoffsetbycompare(time_t now)
{
    struct tm ltm;
    struct tm utc;
    if (localreading(&now, &ltm) == nullptr || utcreading(&now, &utc) == nullptr)
        return 0;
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

namespace {

// n digits of v, with leading zeros; v is not negative.
char *putdigits(char *out, long long v, int n)
{
    for (int i = n - 1; i >= 0; i--, v /= 10)
        out[i] = static_cast<char>('0' + v % 10);
    return out + n;
}

} // namespace

// Made by hand: a printf of six fields costs as much as reading a
// movie's header.
char *putreading(char *out, const struct tm &reading)
{
    long long year = reading.tm_year + 1900LL;
    int width = 4;
    for (long long y = year / 10000; y > 0; y /= 10)
        width++;
    char *p = year < 0 ? out + std::snprintf(out, 32, "%04lld", year) : putdigits(out, year, width);
    const int fields[5] = {reading.tm_mon + 1, reading.tm_mday, reading.tm_hour, reading.tm_min, reading.tm_sec};
    const char seps[5] = {':', ':', ' ', ':', ':'};
    for (int i = 0; i < 5; i++) {
        *p++ = seps[i];
        p = putdigits(p, fields[i] < 0 ? 0 : fields[i], 2);
    }
    return p;
}
