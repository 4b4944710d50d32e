// The moment of the shot: the date items of a camera block, read from its
// bytes (the seconds of APP12's TimeDate, the clock reading of an EXIF
// date) and turned into camera time, or the reason that none is found; and
// the date texts of movies, which their readers give to the block.
#include "shottime.hpp"

#include "a12scan.hpp"
#include "bytes.hpp"
#include "ctimez.hpp"
#include "exifscan.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// Camera times name a moment only where their reading lies in the years
// 1900 to 9999: 1900-01-01 00:00:00 and 9999-12-31 23:59:59 read as UTC.
constexpr int firstyear = 1900;
constexpr int lastyear = 9999;
constexpr time_t firstmoment = -2208988800;
constexpr time_t lastmoment = 253402300799;
constexpr time_t secondsperday = 86400;

bool isdigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isspace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A decimal count of seconds as "%lu" reads it: spaces, a sign and digits,
// read up to the value's line end, a NUL byte or the block's end.  A minus
// sign, or more than a non-negative time_t holds, names no moment; a plus
// sign is no more than the number after it.
shotfault readseconds(const char *p, const char *end, time_t *t)
{
    auto more = [&] { return p < end && *p != '\n' && *p != '\0'; };
    while (more() && isspace(*p))
        p++;
    bool minus = more() && *p == '-';
    if (more() && (*p == '+' || *p == '-'))
        p++;
    if (!more() || !isdigit(*p))
        return shotfault::noitem;
    bool fits = true;
    int64_t n = 0;
    for (; more() && isdigit(*p); p++) {
        int d = *p - '0';
        if (n > (INT64_MAX - d) / 10)
            fits = false;
        else
            n = n * 10 + d;
    }
    *t = static_cast<time_t>(n);
    return fits && !minus ? shotfault::none : shotfault::nomoment;
}

// The camera time of an APP12 block's "TimeDate" item, when it names a
// moment: its reading in the zone in use lies in the years 1900 to 9999.
// From a count of zero or more no zone reads earlier than 31 December
// 1969, so an earlier year is the fallback of a C library that cannot
// convert the time.  An item that is missing, or does not begin with a
// number, is no item.
shotfault app12time(const unsigned char *buf, int bufsize, int usetimezone, time_t *t)
{
    const char *value = a12search("TimeDate", buf, bufsize);
    if (value == nullptr)
        return shotfault::noitem;
    shotfault fault = readseconds(value, reinterpret_cast<const char *>(buf) + bufsize, t);
    if (fault != shotfault::none)
        return fault;
    if (*t > lastmoment + secondsperday)
        return shotfault::nomoment;
    int year = gltimetz(t, usetimezone)->tm_year + firstyear;
    return year >= 1969 && year <= lastyear ? shotfault::none : shotfault::nomoment;
}

// The characters of a date item, [p, end).  Past the end it reads as a
// character that no rule of the date takes, as the closing quote of the
// item's value text was.
struct datetext {
    const unsigned char *p;
    const unsigned char *end;
    char peek() const { return p < end ? static_cast<char>(*p) : '"'; }
};

// One number as "%d" reads it: spaces, a sign, digits.  Past the range of
// an int it stops growing, so it never overflows and is known to lie out.
bool readfield(datetext &text, int64_t *v)
{
    while (isspace(text.peek()))
        text.p++;
    bool negative = text.peek() == '-';
    if (text.peek() == '+' || text.peek() == '-')
        text.p++;
    if (!isdigit(text.peek()))
        return false;
    int64_t n = 0;
    for (; isdigit(text.peek()); text.p++)
        if (n <= INT_MAX)
            n = n * 10 + (text.peek() - '0');
    *v = negative ? -n : n;
    return true;
}

// The numbers of an EXIF date item of `block`, where it is an ASCII item of
// the date's form.  CR3 keeps its Exif directory apart, as a block of its own.
bool exiffields(const char *item, const camerablock &block, int64_t fields[6])
{
    exifchars c = block.subdata != nullptr
                      ? exifasciisplit(item, block.data, block.size, block.subdata, block.subsize)
                      : exifascii(item, block.data, block.size);
    return c.data != nullptr && exifdatefields(c.data, c.size, fields);
}

shotmoment app12moment(const camerablock &block, int usetimezone)
{
    shotmoment m;
    m.item = "TimeDate";
    m.fault = app12time(block.data, block.size, usetimezone, &m.t);
    return m;
}

// A movie header's UTC moment stands in for the local clock until the run
// learns that (settleclock); as a clock reading it is what -T DateTime
// prints.
shotmoment moviemoment(const camerablock &block)
{
    shotmoment m;
    m.fault = block.hasshot ? shotfault::none : shotfault::noitem;
    m.t = block.hasshot ? block.shot : 0;
    m.hundredths = block.shothundredths;
    if (block.shotzone == camerablock::zone::offset) {
        m.exact = timesource::offset;
        m.moment = m.t - block.shotoffset;
    } else if (block.shotzone == camerablock::zone::utc) {
        m.exact = timesource::utc;
        m.moment = m.t;
        m.clock = timesource::none;
    }
    return m;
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
        while (p < end && n < most && *p >= '0' && *p <= '9') {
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

// DateTimeOriginal is the moment of the shot; DateTime, the time of the
// file's last change, serves where the block has no such moment.
// Their offsets and fractions follow, so that a block that runs past the
// head is read as far as they lie.
const char *const shotexifitems[] = {"DateTimeOriginal", "DateTime", "OffsetTimeOriginal", "OffsetTime",
                                     "SubSecTimeOriginal", "SubSecTime", nullptr};

namespace {

// The tags of EXIF 2.31 that go with each date: OffsetTimeOriginal and
// SubSecTimeOriginal with DateTimeOriginal, OffsetTime and SubSecTime with
// DateTime.
constexpr int offsettags[2] = {0x9011, 0x9010};
constexpr int subsectags[2] = {0x9291, 0x9290};

// The offset that the block states for its date `which` gives the moment
// exactly; its fraction of a second, the order of a burst.
void exifzone(const camerablock &block, int which, shotmoment &m)
{
    exifchars offset = exifasciitag(offsettags[which], block.data, block.size, block.subdata, block.subsize);
    long east = 0;
    if (offset.data != nullptr && exifoffset(offset.data, offset.size, &east)) {
        m.exact = timesource::offset;
        m.moment = m.t - east;
    }
    exifchars subsec = exifasciitag(subsectags[which], block.data, block.size, block.subdata, block.subsize);
    if (subsec.data != nullptr)
        m.hundredths = exifhundredths(subsec.data, subsec.size);
}

shotmoment exifmoment(const camerablock &block)
{
    shotmoment m;
    int64_t fields[6];
    if (exiffields(shotexifitems[0], block, fields) && exifdatetime(fields, &m.t)) {
        exifzone(block, 0, m);
        return m;
    }
    if (!exiffields(shotexifitems[1], block, fields))
        m.fault = shotfault::noitem;
    else if (!exifdatetime(fields, &m.t))
        m.fault = shotfault::nomoment;
    else
        exifzone(block, 1, m);
    return m;
}

} // namespace

bool exifdatefields(const unsigned char *p, size_t n, int64_t fields[6])
{
    datetext text{p, p + n};
    for (int i = 0; i < 6; i++) {
        if (i == 1 || i == 2 || i == 4 || i == 5) {
            if (text.peek() != ':')
                return false;
            text.p++;
        } else if (i == 3) {
            while (isspace(text.peek()))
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
    if (year == 0 || year - firstyear < INT_MIN)
        return false;
    struct tm reading = {};
    reading.tm_year = static_cast<int>(year - firstyear);
    reading.tm_mon = static_cast<int>(fields[1] != 0 ? fields[1] - 1 : 0); // month 0 is kept as January
    reading.tm_mday = static_cast<int>(fields[2]);
    reading.tm_hour = static_cast<int>(fields[3]);
    reading.tm_min = static_cast<int>(fields[4]);
    reading.tm_sec = static_cast<int>(fields[5]);
    time_t moment = clocktime(&reading);
    if (moment < firstmoment || moment > lastmoment)
        return false;
    *t = moment;
    return true;
}

time_t nametime(const shotmoment &shot, int usetimezone)
{
    return usetimezone != 0 && shot.exact != timesource::none ? shot.moment : shot.t;
}

stamptime stampof(const shotmoment &shot, int usetimezone)
{
    return shot.exact != timesource::none ? stamptime{shot.moment, 1} : stamptime{shot.t, usetimezone};
}

shotmoment snapshottime(const camerablock &block, int usetimezone)
{
    switch (block.kind) {
    case blockkind::app12:
        return app12moment(block, usetimezone);
    case blockkind::movie:
        return moviemoment(block);
    case blockkind::exif:
    case blockkind::none:
        break;
    }
    return exifmoment(block);
}

namespace {

// The identifier's text up to its first NUL; a UUID is 36 characters, and
// a longer text is kept whole up to this bound.
constexpr size_t maxidentifier = 255;

std::string idtext(const unsigned char *p, size_t n)
{
    n = std::min(n, maxidentifier);
    const void *nul = std::memchr(p, 0, n);
    if (nul != nullptr)
        n = static_cast<size_t>(static_cast<const unsigned char *>(nul) - p);
    return std::string(reinterpret_cast<const char *>(p), n);
}

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string exiftext(const char *item, const camerablock &block)
{
    exifchars c = exifasciisplit(item, block.data, block.size, block.subdata, block.subsize);
    return c.data != nullptr ? idtext(c.data, c.size) : std::string();
}

// The value of a movie's line `name` ("Make="), or "".
std::string movieline(const camerablock &block, std::string_view name)
{
    std::string_view lines(reinterpret_cast<const char *>(block.data), static_cast<size_t>(block.size));
    for (size_t at = 0; at < lines.size();) {
        size_t end = lines.find('\n', at);
        if (end == std::string_view::npos)
            end = lines.size();
        std::string_view line = lines.substr(at, end - at);
        if (line.starts_with(name))
            return std::string(line.substr(name.size()));
        at = end + 1;
    }
    return {};
}

std::string makernoteidentifier(const camerablock &block)
{
    exifchars note = exifvalue("MakerNote", block.data, block.size);
    const unsigned char *m = note.data;
    uint64_t n = note.size;
    static constexpr unsigned char apple[] = {'A', 'p', 'p', 'l', 'e', ' ', 'i', 'O', 'S', 0};
    constexpr uint64_t ifd = 14;
    if (m == nullptr || n < ifd + 2 || std::memcmp(m, apple, sizeof apple) != 0 || m[12] != 'M' || m[13] != 'M')
        return {};
    uint64_t count = std::min<uint64_t>(be16(m + ifd), (n - ifd - 2) / 12);
    for (uint64_t i = 0; i < count; i++) {
        const unsigned char *e = m + ifd + 2 + 12 * i;
        if (be16(e) != 0x0011 || be16(e + 2) != 2)
            continue;
        uint64_t size = be32(e + 4);
        if (size <= 4)
            return idtext(e + 8, size);
        uint64_t pos = be32(e + 8);
        return inextent(pos, size, n) ? idtext(m + pos, size) : std::string();
    }
    return {};
}

} // namespace

std::string contentidentifier(const camerablock &block)
{
    if (block.data == nullptr)
        return {};
    if (block.kind == blockkind::movie)
        return movieline(block, "ContentIdentifier=");
    if (block.kind == blockkind::exif)
        return makernoteidentifier(block);
    return {};
}

shotcamera cameraof(const camerablock &block)
{
    shotcamera c;
    if (block.data == nullptr)
        return c;
    if (block.kind == blockkind::movie) {
        c.make = movieline(block, "Make=");
        c.model = movieline(block, "Model=");
    } else if (block.kind == blockkind::exif) {
        c.make = exiftext("Make", block);
        c.model = exiftext("Model", block);
    }
    c.make = trimmed(std::move(c.make));
    c.model = trimmed(std::move(c.model));
    return c;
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
    if (at + 2 > n || !isdigit(s[at]) || !isdigit(s[at + 1]))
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
            if (pos >= n || s[pos] < '0' || s[pos] > '9')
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
        while (pos < n && isdigit(s[pos]))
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
    if (i >= n || !isdigit(static_cast<char>(p[i])))
        return -1;
    int second = i + 1 < n && isdigit(static_cast<char>(p[i + 1])) ? p[i + 1] - '0' : 0;
    return (p[i] - '0') * 10 + second;
}
