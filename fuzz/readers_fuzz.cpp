// Arbitrary bytes as a header block: both scanners, then the readers of the
// block each finds, and the readers once more on the bytes themselves so
// that inputs without markers reach them too.  Inputs of odd length are
// printed in the escaped form of a terminal.
#include "a12scan.hpp"
#include "exifscan.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char *const a12keys[] = {"TimeDate", "Type", "", "T"};
const char *const exifnames[] = {"DateTime", "ExifOffset", "InteroperabilityOffset", "Make", "MakerNote",
                                 "DateTimeOriginal"};

// The value ends at its line end, a NUL or the cursor's end: find that end
// without reading past it, as the printing of a value does.
void readvalue(const char *v, const unsigned char *buf, int bufsize)
{
    const char *end = reinterpret_cast<const char *>(buf) + bufsize;
    volatile size_t n = 0;
    while (v + n < end && v[n] != '\n' && v[n] != '\0')
        n = n + 1;
}

void app12readers(const unsigned char *buf, int bufsize)
{
    for (const char *key : a12keys) {
        const char *v = a12search(key, buf, bufsize);
        if (v != nullptr)
            readvalue(v, buf, bufsize);
    }
    a12dump(buf, bufsize);
}

void exifreaders(const unsigned char *buf, int bufsize)
{
    for (const char *name : exifnames) {
        const char *text = exifsearch(name, buf, bufsize);
        if (text != nullptr && std::strlen(text) > 1u << 24)
            __builtin_trap();
    }
    exifdump(buf, bufsize);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    int n = static_cast<int>(size);
    // Half the inputs print as onto a terminal, escaped.
    settextescape((size & 1) != 0);
    const unsigned char *buf = data;
    int bufsize = n;
    if (a12scan(&buf, &bufsize) == 0)
        app12readers(buf, bufsize);
    buf = data;
    bufsize = n;
    if (exifscan(&buf, &bufsize) == 0)
        exifreaders(buf, bufsize);
    app12readers(data, n);
    exifreaders(data, n);
    return 0;
}
