// The moment of the shot: the date items of a camera block, read from its
// bytes (the seconds of APP12's TimeDate, the clock reading of an EXIF
// date) and turned into camera time, or the reason that none is found.
#include "shottime.hpp"

#include "a12scan.hpp"
#include "bytes.hpp"
#include "ctimez.hpp"
#include "datetext.hpp"
#include "exifscan.hpp"
#include "nametext.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr time_t secondsperday = 86400;

// A decimal count of seconds as "%lu" reads it: spaces, a sign and digits,
// read up to the value's line end, a NUL byte or the block's end.  A minus
// sign, or more than a non-negative time_t holds, names no moment; a plus
// sign is no more than the number after it.
shotfault readseconds(const char *p, const char *end, time_t *t)
{
    auto more = [&] { return p < end && *p != '\n' && *p != '\0'; };
    while (more() && asciispace(*p))
        p++;
    bool minus = more() && *p == '-';
    if (more() && (*p == '+' || *p == '-'))
        p++;
    if (!more() || !asciidigit(*p))
        return shotfault::noitem;
    bool fits = true;
    int64_t n = 0;
    for (; more() && asciidigit(*p); p++) {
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
    if (*t > lastcameramoment + secondsperday)
        return shotfault::nomoment;
    int year = gltimetz(t, usetimezone)->tm_year + firstcamerayear;
    return year >= 1969 && year <= lastcamerayear ? shotfault::none : shotfault::nomoment;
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
