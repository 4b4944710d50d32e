// Preloaded into the program: faults of the disks that an import reads and
// writes, chosen by SHOTMETA_COPYFAULT:
//   read:NAME      reads of a file whose path holds NAME fail with EIO where
//                  they ask for more than a head (8 KiB), as a card that is
//                  pulled out or going bad once the run has read the heads;
//   write:N        the N-th temporary copy takes a short write, then ENOSPC;
//   readback:N     the N-th temporary copy reads back with one byte changed,
//                  as a drive that does not keep what it was given;
//   kill:N         the program is killed (SIGKILL) as it writes the N-th
//                  temporary copy, as a run stopped at that moment;
//   change:HOW:AT  the file SHOTMETA_CHANGED is changed once, as another
//                  program may change an original while it is imported:
//                  HOW is append (a MiB added), overwrite (its first 4 KiB
//                  written again) or replace (another file renamed over
//                  it); AT is copy (when the first temporary copy is
//                  synced) or named (when the directory of the first copy
//                  that has its name is synced).
#include "fdpath.hpp"

#include <dlfcn.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

bool istemp(const std::string &path)
{
    return path.find("/.shotmeta-") != std::string::npos;
}

const char *fault(const char *kind)
{
    const char *f = std::getenv("SHOTMETA_COPYFAULT");
    size_t n = std::strlen(kind);
    return f != nullptr && std::strncmp(f, kind, n) == 0 && f[n] == ':' ? f + n + 1 : nullptr;
}

// The temporary copies, counted as the program writes them.
std::string lasttemp;
int temps = 0;

int tempnumber(const std::string &path)
{
    if (path != lasttemp) {
        lasttemp = path;
        temps++;
    }
    return temps;
}

constexpr size_t headbytes = 8192;

} // namespace

extern "C" ssize_t read(int fd, void *buf, size_t n)
{
    using readfn = ssize_t (*)(int, void *, size_t);
    static readfn real = reinterpret_cast<readfn>(dlsym(RTLD_NEXT, "read"));
    const char *name = fault("read");
    if (name != nullptr) {
        std::string path = pathof(fd);
        if (path.find(name) != std::string::npos && !istemp(path)) {
            if (n > headbytes) {
                errno = EIO;
                return -1;
            }
        }
    }
    return real(fd, buf, n);
}

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
    using writefn = ssize_t (*)(int, const void *, size_t);
    static writefn real = reinterpret_cast<writefn>(dlsym(RTLD_NEXT, "write"));
    const char *killat = fault("kill");
    if (killat != nullptr) {
        std::string path = pathof(fd);
        if (istemp(path) && tempnumber(path) == std::atoi(killat))
            raise(SIGKILL);
    }
    const char *nth = fault("write");
    if (nth != nullptr) {
        std::string path = pathof(fd);
        if (istemp(path) && tempnumber(path) == std::atoi(nth)) {
            static std::string shortened;
            if (shortened != path && n > 1) {
                shortened = path;
                return real(fd, buf, n / 2);
            }
            errno = ENOSPC;
            return -1;
        }
    }
    return real(fd, buf, n);
}

extern "C" ssize_t pread64(int fd, void *buf, size_t n, off_t offset)
{
    using preadfn = ssize_t (*)(int, void *, size_t, off_t);
    static preadfn real = reinterpret_cast<preadfn>(dlsym(RTLD_NEXT, "pread64"));
    ssize_t r = real(fd, buf, n, offset);
    const char *nth = fault("readback");
    if (nth != nullptr && r > 0 && offset == 0) {
        std::string path = pathof(fd);
        if (istemp(path) && tempnumber(path) == std::atoi(nth))
            static_cast<unsigned char *>(buf)[r / 2] ^= 0x20;
    }
    return r;
}

namespace {

void changefile(const std::string &how)
{
    const char *name = std::getenv("SHOTMETA_CHANGED");
    if (name == nullptr)
        return;
    std::string other = std::string(name) + ".other";
    int fd = open(how == "replace" ? other.c_str() : name, O_WRONLY | O_CREAT | (how == "append" ? O_APPEND : 0), 0644);
    if (fd < 0)
        return;
    std::string block(how == "append" ? 1 << 20 : 4096, 'x');
    if (::write(fd, block.data(), block.size()) < 0)
        std::perror("change");
    close(fd);
    if (how == "replace")
        std::rename(other.c_str(), name);
}

bool tempsynced = false;
bool changed = false;

} // namespace

extern "C" int fsync(int fd)
{
    using fsyncfn = int (*)(int);
    static fsyncfn real = reinterpret_cast<fsyncfn>(dlsym(RTLD_NEXT, "fsync"));
    const char *change = fault("change");
    if (change != nullptr && !changed) {
        std::string how(change);
        std::string at = how.substr(how.find(':') + 1);
        how = how.substr(0, how.find(':'));
        struct stat st;
        bool temp = istemp(pathof(fd));
        bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        if ((at == "copy" && temp) || (at == "named" && tempsynced && dir)) {
            changed = true;
            changefile(how);
        }
        tempsynced = tempsynced || temp;
    }
    return real(fd);
}
