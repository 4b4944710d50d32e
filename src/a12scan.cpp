// The reader of the key=value text block that some cameras write into a
// JPEG's APP12 segment: the search for one key, and the texts of the dump.
#include "a12scan.hpp"

#include <cstring>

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

} // namespace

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

a12texts a12parts(const unsigned char *buf, int bufsize)
{
    size_t end = buf != nullptr && bufsize > 0 ? static_cast<size_t>(bufsize) : 0;
    a12texts t;
    t.idend = textend(buf, 0, end);
    t.textstart = skipnuls(buf, t.idend, end);
    t.textend = textend(buf, t.textstart, end);
    return t;
}
