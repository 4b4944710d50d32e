// Preloaded into the program: counts the bytes that it reads from files
// whose path begins with SHOTMETA_COUNTREADS (a card's folder), and at its
// end writes the count, in decimal, to the file SHOTMETA_COUNTFILE.  The
// test of a copy to several archives tells by it that the card's files are
// read once for all of them.
#include <dlfcn.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::atomic<unsigned long long> counted{0};

bool oncard(int fd)
{
    static const char *prefix = std::getenv("SHOTMETA_COUNTREADS");
    if (prefix == nullptr || *prefix == '\0')
        return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    return n > 0 && std::strncmp(path, prefix, std::strlen(prefix)) == 0;
}

ssize_t count(int fd, ssize_t got)
{
    if (got > 0 && oncard(fd))
        counted += static_cast<unsigned long long>(got);
    return got;
}

struct report {
    ~report()
    {
        const char *file = std::getenv("SHOTMETA_COUNTFILE");
        if (file == nullptr)
            return;
        if (FILE *f = std::fopen(file, "w")) {
            std::fprintf(f, "%llu\n", counted.load());
            std::fclose(f);
        }
    }
} atend;

template <class fn> fn real(const char *name)
{
    return reinterpret_cast<fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" ssize_t read(int fd, void *buf, size_t n)
{
    static auto f = real<ssize_t (*)(int, void *, size_t)>("read");
    return count(fd, f(fd, buf, n));
}

// pread is pread64 where off_t has 64 bits, as the program is built.
extern "C" ssize_t pread64(int fd, void *buf, size_t n, off_t offset)
{
    static auto f = real<ssize_t (*)(int, void *, size_t, off_t)>("pread64");
    return count(fd, f(fd, buf, n, offset));
}

extern "C" ssize_t preadv2(int fd, const struct iovec *v, int count_, off_t offset, int flags)
{
    static auto f = real<ssize_t (*)(int, const struct iovec *, int, off_t, int)>("preadv2");
    return count(fd, f(fd, v, count_, offset, flags));
}
