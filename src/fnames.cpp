// New names for files renamed after the moment of the shot: the default
// names, the number names, the shortcut patterns and strftime patterns.
#include "fnames.hpp"

#include "ctimez.hpp"
#include "filekind.hpp"
#include "os.hpp"
#include "textout.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t maxtext = 199;       // characters of a name text
constexpr long maxwidth = 8;          // of a count field
constexpr size_t maxexpansion = 1 << 20; // of a strftime text before it is cut

const char *const shortcuts[4][3] = {
    {"%m%d_%%03d.jpg", "%m%d-%%03d.jpg", "%m%d_%%03d.wav"},
    {"%y%m%d%%02d.jpg", "%y%m%d%%02d.jpt", "%y%m%d%%02d.wav"},
    {"%Y_%m_%d-%H_%M_%S.jpg", "%Y_%m_%d-%H_%M_%S-t.jpg", "%Y_%m_%d-%H_%M_%S.wav"},
    {"%Y/%m/%d/%H_%M_%S.jpg", "%Y/%m/%d/%H_%M_%S-t.jpg", "%Y/%m/%d/%H_%M_%S.wav"},
};

bool isdigit(char c)
{
    return c >= '0' && c <= '9';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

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
    for (; isdigit(*p); p++)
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
void formattime(char *out, size_t limit, const char *pattern, const struct tm *tm)
{
    size_t plen = std::strlen(pattern);
    char patstack[256];
    char *pat = plen + 2 <= sizeof patstack ? patstack : static_cast<char *>(std::malloc(plen + 2));
    char textstack[1024];
    char *text = textstack;
    char *heap = nullptr;
    size_t n = 0;
    if (pat != nullptr) {
        std::memcpy(pat, pattern, plen);
        pat[plen] = '|';
        pat[plen + 1] = '\0';
        size_t size = sizeof textstack;
        while ((n = std::strftime(text, size, pat, tm)) == 0 && size < maxexpansion) {
            size *= 2;
            char *bigger = static_cast<char *>(std::realloc(heap, size));
            if (bigger == nullptr)
                break;
            heap = text = bigger;
        }
    }
    n = std::min(n > 0 ? n - 1 : 0, limit);
    std::memcpy(out, text, n);
    out[n] = '\0';
    std::free(heap);
    if (pat != patstack)
        std::free(pat);
}

// Puts the count into the first "%" digits "d" of width 1 to 8 and turns
// "%%" into "%"; every other "%" sequence is copied as it stands, so the
// text made from the user's pattern is never used as a format.
void expandcount(char *out, size_t outsize, const char *text, int count)
{
    size_t o = 0;
    bool placed = false;
    for (const char *p = text; *p != '\0' && o + 1 < outsize;) {
        if (p[0] == '%' && p[1] == '%') {
            out[o++] = '%';
            p += 2;
            continue;
        }
        if (p[0] == '%' && !placed) {
            fieldtail tail = readfieldtail(p + 1, 0);
            if (tail.stop != p + 1 && tail.isfield() && tail.width >= 1 && tail.width <= maxwidth) {
                int n = std::snprintf(out + o, outsize - o, p[1] == '0' ? "%0*d" : "%*d",
                                      static_cast<int>(tail.width), count);
                o = std::min(o + static_cast<size_t>(n > 0 ? n : 0), outsize - 1);
                placed = true;
                p = tail.stop + 1;
                continue;
            }
        }
        out[o++] = *p++;
    }
    out[o] = '\0';
}

// The count of a number name.  Before 1970 it is the low 32 bits read as
// unsigned, as a 32-bit camera clock counts, so the name keeps its ten
// decimal or eight hex digits; from 1970 on it is the count itself.
unsigned long long secondsname(time_t snaptime)
{
    uint64_t t = static_cast<uint64_t>(snaptime);
    return snaptime < 0 ? t & 0xFFFFFFFFu : t;
}

// A message about the pattern, which may be of any length.
void patternmessage(const char *format, const char *pattern)
{
    std::string text(std::strlen(format) + std::strlen(pattern), '\0');
    std::snprintf(text.data(), text.size(), format, pattern);
    message(text.c_str());
}

void tellinvalidshortcut(char c)
{
    char text[64];
    std::snprintf(text, sizeof text, "invalid shortcut `-f %c', using default\n", c);
    message(text);
}

bool isshortcut(char c)
{
    return c == 'd' || c == 'x' || (c >= '1' && c <= '4');
}

const char *separator(const char *dir)
{
    size_t n = std::strlen(dir);
    return n > 0 && dir[n - 1] != '/' && dir[n - 1] != '\\' ? "/" : "";
}

// Puts `ext` where the text made from a pattern holds "%E" (a pattern's
// "%%E", which strftime leaves so); a "%%" pair stays as it is.
void putextension(char *text, size_t limit, const char *ext)
{
    if (std::strstr(text, "%E") == nullptr)
        return;
    char out[maxtext + 1];
    size_t o = 0;
    size_t extlen = std::strlen(ext);
    for (const char *p = text; *p != '\0' && o < limit;) {
        if (p[0] == '%' && (p[1] == '%' || p[1] == 'E')) {
            const char *put = p[1] == '%' ? "%%" : ext;
            size_t n = std::min(p[1] == '%' ? size_t{2} : extlen, limit - o);
            std::memcpy(out + o, put, n);
            o += n;
            p += 2;
        } else {
            out[o++] = *p++;
        }
    }
    out[o] = '\0';
    std::memcpy(text, out, o + 1);
}

bool sameletters(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++)
        if (lower(*a) != lower(*b))
            return false;
    return *a == *b;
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
    if (dot == nullptr || dot[1] == '\0' || std::strlen(dot + 1) >= sizeof nameplan{}.tail - 1)
        return nullptr;
    for (const char *p = dot + 1; *p != '\0'; p++)
        if (!isdigit(*p) && !(lower(*p) >= 'a' && lower(*p) <= 'z'))
            return nullptr;
    return dot;
}

// Every name ends in an extension, after any collision suffix.  A pattern
// keeps its own where it names a kind of file (the file's, or another,
// which the caller refuses) or is the file's own; otherwise, and for the
// number names, the file's own extension is appended to the text.
void splittail(nameplan &plan, bool shortcut, const char *own)
{
    if (plan.mode == nameplan::defaults) {
        std::snprintf(plan.tail, sizeof plan.tail, ".%s", plan.ext);
        return;
    }
    const char *dot = plan.mode == nameplan::pattern ? extensionat(plan.text) : nullptr;
    if (dot != nullptr
        && (shortcut || extensionkind(dot + 1) != filekind::unknown || sameletters(dot + 1, own)
            || sameletters(dot + 1, plan.ext))) {
        std::snprintf(plan.tail, sizeof plan.tail, "%.*s", static_cast<int>(sizeof plan.tail - 1), dot);
        plan.text[dot - plan.text] = '\0';
    } else {
        std::snprintf(plan.tail, sizeof plan.tail, ".%.*s", static_cast<int>(sizeof plan.tail - 2), own);
    }
}

} // namespace

nameplan plannames(const char *dir, int kind, const char *ext, const char *ownext, time_t snaptime, const char *fmt,
                   int usetimezone)
{
    nameplan plan;
    plan.kind = kind == thumbnailname || kind == soundname ? kind : picturename;
    plan.dir = dir;
    plan.sep = separator(dir);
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
            tellinvalidshortcut(c);
            plan.mode = nameplan::defaults;
        }
    }

    countfields scan;
    if (plan.mode == nameplan::pattern) {
        scan = scancountfields(effective);
        if (scan.fields > 1) {
            patternmessage("bad `-f %s' option: more than one count fields\n", effective);
            scan = {};
        } else if (scan.fields == 1 && (scan.width < 1 || scan.width > maxwidth)) {
            patternmessage("bad count field width in `-f %s' option\n", effective);
            scan = {};
        }
    }
    plan.hascount = scan.fields == 1;
    // A count never has more digits than its field, nor more than three.
    plan.limit = !plan.hascount || scan.width >= 3 ? 1000 : scan.width == 2 ? 100 : 10;

    // The name text does not change with the count: make it once.  The
    // shortcuts for pictures and thumbnails end in the file's own extension
    // where one is given.
    const char *own = ownext != nullptr ? ownext : plan.ext;
    size_t textlimit = plan.hascount ? maxtext - static_cast<size_t>(scan.width) : maxtext;
    if (plan.mode == nameplan::number) {
        std::snprintf(plan.text, sizeof plan.text, fmt[0] == 'd' ? "%010llu" : "%08llx", secondsname(snaptime));
    } else if (plan.mode == nameplan::pattern) {
        formattime(plan.text, textlimit, effective, &plan.tm);
        size_t n = std::strlen(plan.text);
        bool picturetail = n >= 4 && (std::strcmp(plan.text + n - 4, ".jpg") == 0 || std::strcmp(plan.text + n - 4, ".jpt") == 0);
        if (shortcut && plan.kind != soundname && ext != nullptr && picturetail) {
            plan.text[n - 3] = '\0';
            std::snprintf(plan.text + n - 3, sizeof plan.text - (n - 3), "%s", plan.ext);
        } else {
            putextension(plan.text, textlimit, own);
        }
    }
    splittail(plan, shortcut, own);
    return plan;
}

const char *checknameformat(const char *fmt)
{
    if (fmt == nullptr || std::strlen(fmt) != 1 || isshortcut(fmt[0]))
        return fmt;
    tellinvalidshortcut(fmt[0]);
    return nullptr;
}

void nthstem(const nameplan &plan, int count, char *newname, int namelen)
{
    if (namelen <= 0)
        return;
    size_t size = static_cast<size_t>(namelen);
    const struct tm &tm = plan.tm;
    if (plan.mode == nameplan::defaults) {
        std::snprintf(newname, size, "%s%s%02d%02d%s%03d", plan.dir, plan.sep, tm.tm_mon + 1, tm.tm_mday,
                      plan.kind == thumbnailname ? "-" : "_", count);
    } else if (plan.hascount) {
        char name[maxtext + 1];
        expandcount(name, sizeof name, plan.text, count);
        std::snprintf(newname, size, "%s%s%s", plan.dir, plan.sep, name);
    } else {
        char suffix[sizeof ".-2147483648"] = "";
        if (count > 1)
            std::snprintf(suffix, sizeof suffix, ".%03d", count - 1);
        std::snprintf(newname, size, "%s%s%s%s", plan.dir, plan.sep, plan.text, suffix);
    }
}

// The tail is kept whole where a name must be cut: the stem gives way.
void nthname(const nameplan &plan, int count, char *newname, int namelen)
{
    if (newname == nullptr || namelen <= 0)
        return;
    size_t taillen = std::strlen(plan.tail);
    size_t room = static_cast<size_t>(namelen) - 1;
    if (taillen > room) {
        std::snprintf(newname, static_cast<size_t>(namelen), "%s", plan.tail);
        return;
    }
    nthstem(plan, count, newname, static_cast<int>(room - taillen + 1));
    std::memcpy(newname + std::strlen(newname), plan.tail, taillen + 1);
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
    nameplan plan = plannames(dir, kind, ext, ext, snaptime, fmt, usetimezone);
    for (int count = 1; count < plan.limit; count++) {
        nthname(plan, count, newname, namelen);
        nameholder holder = whoholds(newname, self);
        if (holder != nameholder::other)
            return holder == nameholder::self;
    }
    return false;
}
