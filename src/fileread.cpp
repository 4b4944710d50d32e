// Reading the files that a run names: the head of each file, and further
// ranges of it where a camera block lies beyond the head.
#include "fileread.hpp"

#include "os.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

const int readheadflags = SHOTMETA_READ_FLAGS;

namespace {

bool inpart(const source &src, uint64_t offset, size_t n)
{
    return offset <= src.size && src.size - offset >= n;
}

// n bytes read whole, also where a read returns less than asked before
// the end: readpart(got) reads the rest from `got` bytes on, once or in
// parts, and returns what read(2) would.
template <typename partreader> bool readwhole(size_t n, partreader readpart)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = readpart(got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0) {
            errno = ENODATA;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

bool readfile(int fd, uint64_t offset, unsigned char *buf, size_t n)
{
    return readwhole(n, [&](size_t got) { return readfileat(fd, buf + got, n - got, offset + got); });
}

} // namespace

bool readhead(int fd, unsigned char *head, size_t n, firstread first)
{
    if (n == 0) {
        errno = ENODATA;
        return false;
    }
    return readwhole(n, [&](size_t got) {
        return got == 0 ? first(fd, head, n) : read(fd, head + got, n - got);
    });
}

bool readat(const source &src, uint64_t offset, unsigned char *buf, size_t n)
{
    if (!inpart(src, offset, n)) {
        errno = ENODATA;
        return false;
    }
    if (offset <= src.headsize && src.headsize - offset >= n) {
        if (n > 0)
            std::memcpy(buf, src.head + offset, n);
        return true;
    }
    if (src.fd < 0) {
        errno = ENODATA;
        return false;
    }
    return readfile(src.fd, src.origin + offset, buf, n);
}

source subsource(const source &src, uint64_t offset, uint64_t size)
{
    source part;
    part.fd = src.fd;
    part.origin = src.origin + offset;
    part.size = size;
    part.items = src.items;
    // What of the part lies in the parent's head is its head too.
    if (offset <= src.headsize) {
        part.head = src.head + offset;
        part.headsize = static_cast<size_t>(std::min<uint64_t>(size, src.headsize - offset));
    }
    return part;
}
