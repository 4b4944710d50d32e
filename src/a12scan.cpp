// The JPEG marker scan that the camera-block readers share, and the reader
// of the key=value text block that some cameras write into APP12.
#include "a12scan.hpp"

#include "textout.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned char markerfill = 0xFF;
constexpr unsigned char soicode = 0xD8;
constexpr unsigned char app12code = 0xEC;

// Positions are offsets from the start of the scanned block and are held in
// size_t, so a segment length added to a position can never wrap a pointer.
// After a jump over a well-formed segment the next marker is one byte
// away; in compressed data it can be far off.
size_t skipto(const unsigned char *s, size_t p, size_t end)
{
    for (size_t near = p + 2; p < end && p < near; p++)
        if (s[p] == markerfill)
            return p;
    if (p >= end)
        return end;
    const void *fill = std::memchr(s + p, markerfill, end - p);
    return fill != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(fill) - s) : end;
}

size_t skipfill(const unsigned char *s, size_t p, size_t end)
{
    while (p < end && s[p] == markerfill)
        p++;
    return p;
}

// toupper of the C locale, the program's only one.
unsigned char asciiupper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

} // namespace

// The segment data must start with the identifier and a NUL byte, all of it
// inside the block: bytes past the end never take part in a match.
bool identmatch(const unsigned char *data, size_t avail, const char *ident)
{
    size_t n = std::strlen(ident);
    if (avail < n + 1)
        return false;
    for (size_t i = 0; i < n; i++)
        if (asciiupper(data[i]) != asciiupper(static_cast<unsigned char>(ident[i])))
            return false;
    return data[n] == 0;
}

namespace {

size_t textend(const unsigned char *s, size_t p, size_t end)
{
    while (p < end && s[p] != 0)
        p++;
    return p;
}

size_t skipnuls(const unsigned char *s, size_t p, size_t end)
{
    while (p < end && s[p] == 0)
        p++;
    return p;
}

// Start of the key=value text: after the identification text and the NUL
// run that follows it.  A block that has nothing after them is read from its
// first byte, so the identification text counts as the first line.
size_t textstart(const unsigned char *s, size_t end)
{
    size_t p = skipnuls(s, textend(s, 0, end), end);
    return p < end ? p : 0;
}

bool startswith(const unsigned char *s, size_t p, size_t end, const char *key, size_t keylen)
{
    return end - p >= keylen && std::memcmp(s + p, key, keylen) == 0;
}

void printline(const unsigned char *s, size_t from, size_t to, textform form)
{
    if (to > from)
        puttext(reinterpret_cast<const char *>(s + from), to - from, form);
    std::putchar('\n');
}

} // namespace

size_t nextmarker(const unsigned char *s, size_t p, size_t end)
{
    return skipfill(s, skipto(s, p, end), end);
}

// The scan does not insist on SOI and reads every marker code other than SOI
// as followed by a length.  The jump to the next marker counts from the code
// byte, so in a well-formed stream it lands on the segment's last data byte
// and the search for the next 0xFF starts there.
int markerscan(const unsigned char **buf, int *bufsize, int code, const char *ident)
{
    const unsigned char *s = *buf;
    size_t end = *bufsize > 0 && s != nullptr ? static_cast<size_t>(*bufsize) : 0;
    *buf = nullptr;
    *bufsize = 0;

    size_t p = 0;
    while (p < end) {
        p = nextmarker(s, p, end);
        if (p == end)
            return -1;
        if (s[p] == soicode)
            continue;
        if (p + 2 >= end)
            return -1;
        size_t len = static_cast<size_t>(s[p + 1]) << 8 | s[p + 2];
        size_t data = p + 3;
        bool wanted = s[p] == code
            && (ident == nullptr || (data < end && identmatch(s + data, end - data, ident)));
        if (wanted) {
            if (data >= end)
                return -1;
            // A length below 2 cannot even count itself: its segment is
            // empty, and no reader is handed a negative size.
            size_t count = len >= 2 ? len - 2 : 0;
            *buf = s + data;
            *bufsize = static_cast<int>(std::min(count, end - data));
            return 0;
        }
        p += len;
    }
    return -1;
}

int a12scan(const unsigned char **buf, int *bufsize)
{
    return markerscan(buf, bufsize, app12code, nullptr);
}

// A line begins at the start of the text or right after a '\n'; the search
// stops at the first line that begins with the key, '=' or not.
const char *a12search(const char *key, const unsigned char *buf, int bufsize)
{
    if (buf == nullptr || bufsize <= 0)
        return nullptr;
    size_t end = static_cast<size_t>(bufsize);
    size_t keylen = std::strlen(key);
    size_t p = textstart(buf, end);
    while (p < end && !startswith(buf, p, end, key, keylen)) {
        const void *nl = std::memchr(buf + p, '\n', end - p);
        p = nl != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(nl) - buf) + 1 : end;
    }
    if (p >= end || end - p <= keylen || buf[p + keylen] != '=')
        return nullptr;
    return reinterpret_cast<const char *>(buf + p + keylen + 1);
}

void a12dump(const unsigned char *buf, int bufsize)
{
    size_t end = buf != nullptr && bufsize > 0 ? static_cast<size_t>(bufsize) : 0;
    size_t idend = textend(buf, 0, end);
    printline(buf, 0, idend, textline);
    size_t p = skipnuls(buf, idend, end);
    printline(buf, p, textend(buf, p, end), textlines);
}
