// The date texts that camera files write, read into camera time: EXIF's
// date, zone offset and fraction of a second, an AVI's IDIT and Apple's
// movie date.
#include "datetext.hpp"

#include "ctimez.hpp"
#include "nametext.hpp"

#include <climits>
#include <cstring>
#include <string_view>

namespace {

// The characters of a date item, [p, end).  Past the end it reads as a
// character that no rule of the date takes, as the closing quote of the
// item's value text was.
struct datechars {
    const unsigned char *p;
    const unsigned char *end;
    char peek() const { return p < end ? static_cast<char>(*p) : '"'; }
};

// One number as "%d" reads it: spaces, a sign, digits.  Past the range of
// an int it stops growing, so it never overflows and is known to lie out.
bool readfield(datechars &text, int64_t *v)
{
    while (asciispace(text.peek()))
        text.p++;
    bool negative = text.peek() == '-';
    if (text.peek() == '+' || text.peek() == '-')
        text.p++;
    if (!asciidigit(text.peek()))
        return false;
    int64_t n = 0;
    for (; asciidigit(text.peek()); text.p++)
        if (n <= INT_MAX)
            n = n * 10 + (text.peek() - '0');
    *v = negative ? -n : n;
    return true;
}

// Reads the date text of an AVI's IDIT chunk.
class avitext {
public:
    explicit avitext(std::string_view t) : p(t.data()), end(t.data() + t.size()) {}

    // asctime's form, "Mon Mar 10 15:04:43 2003", the day padded with a
    // space or not; the weekday must be one, but is not checked against
    // the date.
    bool asctimeform(struct tm &tm)
    {
        static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        int day = 0, month = 0, year = 0;
        return name(days, 7) >= 0 && spaces() && (month = name(months, 12)) >= 0 && spaces() &&
               number(1, 2, day) && spaces() && clock(tm) && spaces() && number(4, 4, year) && p == end &&
               setdate(tm, year, month + 1, day);
    }

    // "2009/10/27 12:14:34", or with colons between the date's numbers.
    bool numericform(struct tm &tm)
    {
        int year = 0, month = 0, day = 0;
        return number(4, 4, year) && separator() && number(1, 2, month) && separator() && number(1, 2, day) &&
               spaces() && clock(tm) && p == end && setdate(tm, year, month, day);
    }

private:
    int name(const char *const *names, int n)
    {
        if (end - p < 3)
            return -1;
        for (int i = 0; i < n; i++)
            if (std::memcmp(p, names[i], 3) == 0) {
                p += 3;
                return i;
            }
        return -1;
    }

    bool spaces()
    {
        const char *from = p;
        while (p < end && *p == ' ')
            p++;
        return p > from;
    }

    bool separator()
    {
        if (p < end && (*p == '/' || *p == ':')) {
            p++;
            return true;
        }
        return false;
    }

    bool number(int least, int most, int &v)
    {
        int n = 0;
        v = 0;
        while (p < end && n < most && asciidigit(*p)) {
            v = v * 10 + (*p++ - '0');
            n++;
        }
        return n >= least;
    }

    bool clock(struct tm &tm)
    {
        int h, m, s;
        if (!(number(2, 2, h) && p < end && *p++ == ':' && number(2, 2, m) && p < end && *p++ == ':' &&
              number(2, 2, s)))
            return false;
        if (h > 23 || m > 59 || s > 59)
            return false;
        tm.tm_hour = h;
        tm.tm_min = m;
        tm.tm_sec = s;
        return true;
    }

    static bool setdate(struct tm &tm, int year, int month, int day)
    {
        static const int monthdays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        if (month < 1 || month > 12 || day < 1 || day > monthdays[month - 1] ||
            (month == 2 && day == 29 && !leap))
            return false;
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        return true;
    }

    const char *p;
    const char *end;
};

} // namespace

bool exifdatefields(const unsigned char *p, size_t n, int64_t fields[6])
{
    datechars text{p, p + n};
    for (int i = 0; i < 6; i++) {
        if (i == 1 || i == 2 || i == 4 || i == 5) {
            if (text.peek() != ':')
                return false;
            text.p++;
        } else if (i == 3) {
            while (asciispace(text.peek()))
                text.p++;
        }
        if (!readfield(text, &fields[i]))
            return false;
    }
    return true;
}

bool exifdatetime(const int64_t fields[6], time_t *t)
{
    for (int i = 0; i < 6; i++)
        if (fields[i] < INT_MIN || fields[i] > INT_MAX)
            return false;
    int64_t year = fields[0];
    // Cameras whose clock was never set write the year 0.  Below the year
    // tested here the month and day fields cannot carry the year back into
    // range, and the record's year would not hold it.
    if (year == 0 || year - firstcamerayear < INT_MIN)
        return false;
    struct tm reading = {};
    reading.tm_year = static_cast<int>(year - firstcamerayear);
    reading.tm_mon = static_cast<int>(fields[1] != 0 ? fields[1] - 1 : 0); // month 0 is kept as January
    reading.tm_mday = static_cast<int>(fields[2]);
    reading.tm_hour = static_cast<int>(fields[3]);
    reading.tm_min = static_cast<int>(fields[4]);
    reading.tm_sec = static_cast<int>(fields[5]);
    time_t moment = clocktime(&reading);
    if (moment < firstcameramoment || moment > lastcameramoment)
        return false;
    *t = moment;
    return true;
}

bool avidatetime(const char *p, size_t n, time_t *t)
{
    struct tm reading = {};
    std::string_view text(p, n);
    if (!avitext(text).asctimeform(reading) && !avitext(text).numericform(reading))
        return false;
    *t = clocktime(&reading);
    return true;
}

bool moviedatetime(const char *s, size_t n, time_t *t)
{
    moviedate d;
    if (!moviedatetext(s, n, &d))
        return false;
    *t = d.reading;
    return true;
}

namespace {

bool twodigits(const char *s, size_t n, size_t at, int *v)
{
    if (at + 2 > n || !asciidigit(s[at]) || !asciidigit(s[at + 1]))
        return false;
    *v = (s[at] - '0') * 10 + (s[at + 1] - '0');
    return true;
}

// "Z", or a sign and hours and minutes with or without a colon, ending the
// text; ISO 8601 keeps offsets within 18 hours.
bool zonetext(const char *s, size_t n, size_t at, long *east)
{
    if (at + 1 == n && s[at] == 'Z') {
        *east = 0;
        return true;
    }
    int h = 0, m = 0;
    if (at >= n || (s[at] != '+' && s[at] != '-') || !twodigits(s, n, at + 1, &h))
        return false;
    size_t mat = at + 3 < n && s[at + 3] == ':' ? at + 4 : at + 3;
    if (!twodigits(s, n, mat, &m) || mat + 2 != n || h > 18 || m > 59)
        return false;
    *east = (s[at] == '-' ? -1L : 1L) * (h * 3600L + m * 60L);
    return true;
}

} // namespace

bool moviedatetext(const char *s, size_t n, moviedate *date)
{
    int fields[6];
    const char seps[6] = {'-', '-', 'T', ':', ':', 0};
    size_t pos = 0;
    for (int i = 0; i < 6; i++) {
        int digits = i == 0 ? 4 : 2, v = 0;
        for (int d = 0; d < digits; d++, pos++) {
            if (pos >= n || !asciidigit(s[pos]))
                return false;
            v = v * 10 + (s[pos] - '0');
        }
        fields[i] = v;
        if (i < 5) {
            char c = pos < n ? s[pos] : 0;
            bool ok = c == seps[i] || (i < 2 && c == ':') || (i == 2 && c == ' ');
            if (!ok)
                return false;
            pos++;
        }
    }
    struct tm reading = {};
    reading.tm_year = fields[0] - 1900;
    reading.tm_mon = fields[1] - 1;
    reading.tm_mday = fields[2];
    reading.tm_hour = fields[3];
    reading.tm_min = fields[4];
    reading.tm_sec = fields[5];
    moviedate d;
    d.reading = clocktime(&reading);
    if (pos < n && s[pos] == '.') {
        size_t at = ++pos;
        while (pos < n && asciidigit(s[pos]))
            pos++;
        if (pos > at)
            d.hundredths = (s[at] - '0') * 10 + (pos > at + 1 ? s[at + 1] - '0' : 0);
    }
    d.utc = pos + 1 == n && s[pos] == 'Z';
    d.hasoffset = !d.utc && zonetext(s, n, pos, &d.offset);
    *date = d;
    return true;
}

bool exifoffset(const unsigned char *p, size_t n, long *east)
{
    const char *s = reinterpret_cast<const char *>(p);
    return n >= 6 && s[3] == ':' && zonetext(s, 6, 0, east);
}

int exifhundredths(const unsigned char *p, size_t n)
{
    size_t i = 0;
    while (i < n && p[i] == ' ')
        i++;
    if (i >= n || !asciidigit(static_cast<char>(p[i])))
        return -1;
    int second = i + 1 < n && asciidigit(static_cast<char>(p[i + 1])) ? p[i + 1] - '0' : 0;
    return (p[i] - '0') * 10 + second;
}
