// New names for files renamed after the moment of the shot: the default
// names, the number names, the shortcut patterns and strftime patterns.
#include "fnames.hpp"

#include "ctimez.hpp"
#include "filekind.hpp"
#include "nametext.hpp"
#include "os.hpp"
#include "textout.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t maxtext = 199;       // characters of a name, below the directory it is made in
constexpr long maxwidth = 8;          // of a count field
constexpr size_t maxexpansion = 1 << 20; // of a strftime text before it is cut
constexpr size_t maxextension = 22;   // characters of an extension that ends a name

const char *const shortcuts[4][3] = {
    {"%m%d_%%03d.jpg", "%m%d-%%03d.jpg", "%m%d_%%03d.wav"},
    {"%y%m%d%%02d.jpg", "%y%m%d%%02d.jpt", "%y%m%d%%02d.wav"},
    {"%Y_%m_%d-%H_%M_%S.jpg", "%Y_%m_%d-%H_%M_%S-t.jpg", "%Y_%m_%d-%H_%M_%S.wav"},
    {"%Y/%m/%d/%H_%M_%S.jpg", "%Y/%m/%d/%H_%M_%S-t.jpg", "%Y/%m/%d/%H_%M_%S.wav"},
};

// The tail of a count field: decimal digits, then "d".  A pattern spells a
// count field "%%" digits "d"; strftime turns its "%%" into "%", so the
// text made from the pattern holds "%" digits "d" where the count goes.
struct fieldtail {
    const char *stop; // the first character after the digits
    long width;       // never wraps: once above maxwidth it stays there
    bool isfield() const { return *stop == 'd'; }
};

// Reads the digits at p, appending them to `width`.
fieldtail readfieldtail(const char *p, long width)
{
    for (; asciidigit(*p); p++)
        if (width <= maxwidth)
            width = width * 10 + (*p - '0');
    return {p, width};
}

struct countfields {
    int fields = 0;
    long width = 0;
};

// Finds the count fields of a pattern in one pass.  A field's "%%" counts
// only where it begins outside any other run, and the character after a
// backslash is passed over.  The character that ends a run of digits
// belongs to that run, so "%%%03d" holds no field.  The width collects the
// digits of every run that follows a "%%": "%%5x%%03d" has width 53.
countfields scancountfields(const char *fmt)
{
    countfields r;
    for (const char *p = fmt; *p != '\0';) {
        if (p[0] == '%' && p[1] == '%') {
            fieldtail tail = readfieldtail(p + 2, r.width);
            if (tail.stop != p + 2 && tail.isfield())
                r.fields++;
            r.width = tail.width;
            p = *tail.stop != '\0' ? tail.stop + 1 : tail.stop;
        } else if (p[0] == '%' || p[0] == '\\') {
            p += p[1] != '\0' ? 2 : 1; // a strftime conversion, or an escaped character
        } else {
            p++;
        }
    }
    return r;
}

// strftime gives no text at all when it does not fit, and 0 for an empty
// text too: a sentinel at the end of the pattern tells the two apart, and a
// larger buffer is tried until the text fits.  The text is cut to `limit`.
std::string formattime(size_t limit, const char *pattern, const struct tm *tm)
{
    std::string pat = std::string(pattern) + '|';
    std::string text(1024, '\0');
    size_t n;
    while ((n = std::strftime(text.data(), text.size(), pat.c_str(), tm)) == 0 && text.size() < maxexpansion)
        text.resize(text.size() * 2);
    text.resize(std::min(n > 0 ? n - 1 : 0, limit));
    return text;
}

// A name's text with its count put in, and where the count's digits lie.
struct counted {
    std::string text;
    size_t at = std::string::npos;
    size_t digits = 0;
};

// Puts the count into the first "%" digits "d" of width 1 to 8 and turns
// "%%" into "%"; every other "%" sequence is copied as it stands, so the
// text made from the user's pattern is never used as a format.
counted expandcount(const std::string &text, int count)
{
    counted out;
    for (const char *p = text.c_str(); *p != '\0';) {
        if (p[0] == '%' && p[1] == '%') {
            out.text += '%';
            p += 2;
            continue;
        }
        if (p[0] == '%' && out.at == std::string::npos) {
            fieldtail tail = readfieldtail(p + 1, 0);
            if (tail.stop != p + 1 && tail.isfield() && tail.width >= 1 && tail.width <= maxwidth) {
                char digits[16];
                int n = std::snprintf(digits, sizeof digits, p[1] == '0' ? "%0*d" : "%*d",
                                      static_cast<int>(tail.width), count);
                out.at = out.text.size();
                out.digits = static_cast<size_t>(n > 0 ? n : 0);
                out.text.append(digits, out.digits);
                p = tail.stop + 1;
                continue;
            }
        }
        out.text += *p++;
    }
    return out;
}

// The count of a number name.  Before 1970 it is the low 32 bits read as
// unsigned, as a 32-bit camera clock counts, so the name keeps its ten
// decimal or eight hex digits; from 1970 on it is the count itself.
unsigned long long secondsname(time_t snaptime)
{
    uint64_t t = static_cast<uint64_t>(snaptime);
    return snaptime < 0 ? t & 0xFFFFFFFFu : t;
}

bool isshortcut(char c)
{
    return c == 'd' || c == 'x' || (c >= '1' && c <= '4');
}

// The conversions that strftime defines: C's and POSIX's, and the flags,
// widths and the others of the GNU C library; with E and O, those that
// they modify.
bool isconversion(char modifier, char c)
{
    if (c == '\0')
        return false;
    if (modifier == 'E')
        return std::strchr("cCxXyY", c) != nullptr;
    if (modifier == 'O')
        return std::strchr("bBhdeHImMSuUVwWy", c) != nullptr;
    return std::strchr("aAbBcCdDeFgGhHIjklmMnpPrRsStTuUVwWxXyYzZ%", c) != nullptr;
}

// The first sequence of a pattern that no file's name can be made with: a
// conversion that strftime does not define, or a "%%" that begins no count
// field, "%%E" or "%%f".  Empty where there is none; `conversion`
// says which.
std::string faultysequence(const char *fmt, bool &conversion)
{
    for (const char *p = fmt; *p != '\0';) {
        if (*p != '%') {
            p++;
            continue;
        }
        const char *q = p + 1;
        if (*q == '%') {
            const char *digits = q + 1;
            const char *end = digits;
            while (asciidigit(*end))
                end++;
            if (*digits == 'E' || *digits == 'f' || (end != digits && *end == 'd')) {
                p = end != digits ? end + 1 : digits + 1;
                continue;
            }
            conversion = false;
            return std::string(p, static_cast<size_t>(end - p) + (*end != '\0' ? 1 : 0));
        }
        while (*q != '\0' && std::strchr("_-0^#+", *q) != nullptr)
            q++;
        while (asciidigit(*q))
            q++;
        char modifier = *q == 'E' || *q == 'O' ? *q++ : '\0';
        if (!isconversion(modifier, *q)) {
            conversion = true;
            return std::string(p, static_cast<size_t>(q - p) + (*q != '\0' ? 1 : 0));
        }
        p = q + 1;
    }
    return {};
}

// The directory with the separator that new names follow it with: a slash
// where it ends in none.
std::string withseparator(const char *dir)
{
    std::string d = dir != nullptr ? dir : "";
    if (!d.empty() && d.back() != '/' && d.back() != '\\')
        d += '/';
    return d;
}

// Puts `ext` where the text made from a pattern holds "%E" (a pattern's
// "%%E", which strftime leaves so), and the hundredths of the second where
// it holds "%f" ("00" for none, -1); a "%%" pair stays as it is.
void putextension(std::string &text, const std::string &ext, int hundredths)
{
    if (text.find("%E") == std::string::npos && text.find("%f") == std::string::npos)
        return;
    std::string fraction = "00";
    if (hundredths >= 0 && hundredths <= 99) {
        fraction[0] = static_cast<char>('0' + hundredths / 10);
        fraction[1] = static_cast<char>('0' + hundredths % 10);
    }
    std::string out;
    for (size_t p = 0; p < text.size();) {
        char c = p + 1 < text.size() ? text[p + 1] : '\0';
        if (text[p] == '%' && (c == '%' || c == 'E' || c == 'f')) {
            out += c == '%' ? std::string("%%") : c == 'f' ? fraction : ext;
            p += 2;
        } else {
            out += text[p++];
        }
    }
    text = out;
}

// Where the extension of a name text begins (its dot), or null: letters and
// digits after the last dot of the last path part.
const char *extensionat(const char *text)
{
    const char *dot = nullptr;
    for (const char *p = text; *p != '\0'; p++)
        if (*p == '.')
            dot = p;
        else if (*p == '/' || *p == '\\')
            dot = nullptr;
    if (dot == nullptr || dot[1] == '\0' || std::strlen(dot + 1) > maxextension)
        return nullptr;
    for (const char *p = dot + 1; *p != '\0'; p++)
        if (!asciidigit(*p) && !(asciilower(*p) >= 'a' && asciilower(*p) <= 'z'))
            return nullptr;
    return dot;
}

// Every name ends in an extension, after any collision suffix.  A pattern
// keeps its own where it names a kind of file (the file's, or another,
// which the caller refuses) or is the file's own; otherwise, and for the
// number names, the file's own extension is appended to the text.
// "." and an extension, cut to the longest kept.  Made apart from the
// plan: g++ 12 warns of an overlap (-Wrestrict) where the sum is assigned
// to the plan's own string.
std::string dotted(const std::string &ext)
{
    std::string tail(1, '.');
    tail.append(ext, 0, maxextension);
    return tail;
}

void splittail(nameplan &plan, bool shortcut, const std::string &own)
{
    if (plan.mode == nameplan::defaults) {
        plan.tail = dotted(plan.ext);
        return;
    }
    const char *dot = plan.mode == nameplan::pattern ? extensionat(plan.text.c_str()) : nullptr;
    if (dot != nullptr
        && (shortcut || extensionkind(dot + 1) != filekind::unknown || sameletters(dot + 1, own.c_str())
            || sameletters(dot + 1, plan.ext.c_str()))) {
        size_t at = static_cast<size_t>(dot - plan.text.c_str());
        plan.tail = plan.text.substr(at);
        plan.text.resize(at);
    } else {
        plan.tail = dotted(own);
    }
}

} // namespace

nameplan plannames(const char *dir, int kind, const char *ext, const char *ownext, time_t snaptime, const char *fmt,
                   int usetimezone, int hundredths)
{
    nameplan plan;
    plan.kind = kind == thumbnailname || kind == soundname ? kind : picturename;
    plan.dir = withseparator(dir);
    plan.ext = plan.kind == soundname ? "wav" : ext != nullptr ? ext : "jpg";
    plan.tm = *gltimetz(&snaptime, usetimezone);

    plan.mode = nameplan::pattern;
    const char *effective = fmt;
    bool shortcut = false;
    if (fmt == nullptr) {
        plan.mode = nameplan::defaults;
    } else if (std::strlen(fmt) == 1) {
        char c = fmt[0];
        if (c == 'd' || c == 'x') {
            plan.mode = nameplan::number;
        } else if (c >= '1' && c <= '4') {
            effective = shortcuts[c - '1'][plan.kind];
            shortcut = true;
        } else {
            plan.mode = nameplan::defaults;
        }
    }

    // A pattern with more than one count field, or one of a width out of
    // range, counts as having none.
    countfields scan;
    if (plan.mode == nameplan::pattern) {
        scan = scancountfields(effective);
        if (scan.fields > 1 || (scan.fields == 1 && (scan.width < 1 || scan.width > maxwidth)))
            scan = {};
    }
    plan.hascount = scan.fields == 1;
    // A count never has more digits than its field, nor more than three.
    plan.limit = !plan.hascount || scan.width >= 3 ? 1000 : scan.width == 2 ? 100 : 10;

    // The name text does not change with the count: make it once, whole;
    // nthname cuts the names.  The shortcuts for pictures and thumbnails
    // end in the file's own extension where one is given.
    std::string own = ownext != nullptr ? ownext : plan.ext;
    if (plan.mode == nameplan::number) {
        char number[32];
        std::snprintf(number, sizeof number, fmt[0] == 'd' ? "%010llu" : "%08llx", secondsname(snaptime));
        plan.text = number;
    } else if (plan.mode == nameplan::pattern) {
        plan.text = formattime(maxexpansion, effective, &plan.tm);
        const std::string &t = plan.text;
        bool picturetail = t.ends_with(".jpg") || t.ends_with(".jpt");
        if (shortcut && plan.kind != soundname && ext != nullptr && picturetail) {
            plan.text.resize(t.size() - 3);
            plan.text += plan.ext;
        } else {
            putextension(plan.text, own, hundredths);
        }
    }
    splittail(plan, shortcut, own);
    return plan;
}

formatcheck checknameformat(const char *fmt, bool importing)
{
    formatcheck r{fmt, false};
    if (fmt == nullptr || (std::strlen(fmt) == 1 && isshortcut(fmt[0])))
        return r;
    std::string text;
    if (std::strlen(fmt) == 1) {
        text = std::string("invalid shortcut `-f ") + fmt + (importing ? "'\n" : "', using default\n");
        r.fmt = nullptr;
    } else if (countfields scan = scancountfields(fmt); scan.fields > 1) {
        text = std::string("bad `-f ") + fmt + "' option: more than one count fields\n";
    } else if (scan.fields == 1 && (scan.width < 1 || scan.width > maxwidth)) {
        text = std::string("bad count field width in `-f ") + fmt + "' option\n";
    } else if (bool conversion = false; importing) {
        std::string seq = faultysequence(fmt, conversion);
        if (!seq.empty())
            text = std::string("bad `-f ") + fmt + "' option: `" + seq
                + (conversion ? "' is no conversion of strftime\n" : "' is no count field, %%E or %%f\n");
    }
    if (!text.empty())
        message(text.c_str());
    r.refused = importing && !text.empty();
    return r;
}

namespace {

bool isseparator(char c)
{
    return c == '/' || c == '\\';
}

// The plan's stem for `count` below its directory, whole, and where the
// count's digits lie in it.
counted wholestem(const nameplan &plan, int count)
{
    counted stem;
    const struct tm &tm = plan.tm;
    if (plan.mode == nameplan::defaults) {
        char name[64];
        std::snprintf(name, sizeof name, "%02d%02d%s%03d", tm.tm_mon + 1, tm.tm_mday,
                      plan.kind == thumbnailname ? "-" : "_", count);
        stem.text = name;
    } else if (plan.hascount) {
        stem = expandcount(plan.text, count);
    } else {
        stem.text = plan.text;
        if (count > 1) {
            char suffix[sizeof ".-2147483648"];
            std::snprintf(suffix, sizeof suffix, ".%03d", count - 1);
            stem.at = stem.text.size();
            stem.digits = std::strlen(suffix);
            stem.text += suffix;
        }
    }
    return stem;
}

// Cuts a stem to `room` characters in its last part alone, from the end of
// the text after the count, then before it: the directories of the name
// and the count (or collision suffix) stay whole, and one character of the
// last part at least.  A stem that cannot be so cut stays as it is.
void cutlastpart(counted &stem, size_t room)
{
    std::string &t = stem.text;
    if (t.size() <= room)
        return;
    size_t part = t.size();
    while (part > 0 && !isseparator(t[part - 1]))
        part--;
    size_t keep = stem.at != std::string::npos && stem.at >= part ? stem.digits : 0;
    size_t cuttable = t.size() - part - keep;
    if (keep == 0 && cuttable > 0)
        cuttable--;
    size_t need = t.size() - room;
    if (need > cuttable)
        return;
    if (keep == 0) {
        t.resize(t.size() - need);
        return;
    }
    size_t after = std::min(need, t.size() - stem.at - keep);
    t.erase(stem.at + keep, after);
    t.erase(stem.at - (need - after), need - after);
}

// A name cut to `room` characters as a caller's buffer holds it: the tail
// is kept whole, and the stem gives way.
std::string cutto(const nameplan &plan, const std::string &name, size_t room)
{
    if (name.size() <= room)
        return name;
    if (plan.tail.size() > room)
        return plan.tail.substr(0, room);
    return name.substr(0, std::min(name.size() - plan.tail.size(), room - plan.tail.size())) + plan.tail;
}

} // namespace

std::string nthstem(const nameplan &plan, int count)
{
    counted stem = wholestem(plan, count);
    cutlastpart(stem, maxtext - std::min(maxtext, plan.tail.size()));
    return plan.dir + stem.text;
}

std::string nthname(const nameplan &plan, int count)
{
    return nthstem(plan, count) + plan.tail;
}

std::string pathfault(const std::string &path)
{
    char text[96];
    size_t part = 0;
    for (size_t i = 0; i <= path.size(); i++) {
        if (i < path.size() && !isseparator(path[i]))
            continue;
        if (i - part > longestpathpart()) {
            std::snprintf(text, sizeof text,
                          "a part of the name is longer than %zu bytes, the most that the system takes",
                          longestpathpart());
            return text;
        }
        part = i + 1;
    }
    if (path.size() > longestpath()) {
        std::snprintf(text, sizeof text, "the name is longer than %zu bytes, the most that the system takes",
                      longestpath());
        return text;
    }
    return {};
}

std::string namefault(const nameplan &plan, int count)
{
    std::string name = nthname(plan, count);
    if (name.size() - plan.dir.size() > maxtext)
        return "its directories leave no room in the 199 characters of a name";
    return pathfault(name);
}

void makefname(char *newname, int namelen, const char *dir, int kind, time_t snaptime, const char *fmt,
               int usetimezone)
{
    makefnamefor(newname, namelen, dir, kind, snaptime, fmt, usetimezone, nullptr);
}

bool makefnamefor(char *newname, int namelen, const char *dir, int kind, time_t snaptime, const char *fmt,
                  int usetimezone, const fileid *self)
{
    return makefnameext(newname, namelen, dir, kind, nullptr, snaptime, fmt, usetimezone, self);
}

// A name that the file holds already counts as its own, not as taken: run
// again over renamed files, the search stops at each file's name instead
// of moving it to the next count.  Only a taken name costs the look-up.
bool makefnameext(char *newname, int namelen, const char *dir, int kind, const char *ext, time_t snaptime,
                  const char *fmt, int usetimezone, const fileid *self)
{
    if (namelen <= 0)
        return false;
    nameplan plan = plannames(dir, kind, ext, ext, snaptime, checknameformat(fmt, false).fmt, usetimezone);
    size_t room = static_cast<size_t>(namelen) - 1;
    for (int count = 1; count < plan.limit; count++) {
        std::string name = cutto(plan, nthname(plan, count), room);
        std::memcpy(newname, name.c_str(), name.size() + 1);
        nameholder holder = whoholds(newname, self);
        if (holder != nameholder::other)
            return holder == nameholder::self;
    }
    return false;
}
