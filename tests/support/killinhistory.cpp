// Preloaded into the program: kill -9 in the middle of the write of a
// history's file, as a power cut or a user's kill may come.
//   SHOTMETA_KILLIN=manifest  half of the manifest written, then SIGKILL;
//   SHOTMETA_KILLIN=chain     the manifest in place, half of the chain
//                             file written, then SIGKILL.
#include "fdpath.hpp"

#include <dlfcn.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int historywrites = 0;

} // namespace

extern "C" ssize_t write(int fd, const void *buf, size_t n)
{
    using writefn = ssize_t (*)(int, const void *, size_t);
    static writefn real = reinterpret_cast<writefn>(dlsym(RTLD_NEXT, "write"));
    const char *at = std::getenv("SHOTMETA_KILLIN");
    if (at != nullptr && n > 1 && pathof(fd).find("/ascmhl/.shotmeta-") != std::string::npos) {
        historywrites++;
        if ((std::strcmp(at, "manifest") == 0 && historywrites == 1)
            || (std::strcmp(at, "chain") == 0 && historywrites == 2)) {
            real(fd, buf, n / 2);
            kill(getpid(), SIGKILL);
        }
    }
    return real(fd, buf, n);
}
