// Fault injection, loaded with LD_PRELOAD by the whole-program tests: every
// rename the program tries finds its source gone, as when another program
// moves the file away between the name search and the rename.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath, unsigned int flags)
{
    using renamefn = int (*)(int, const char *, int, const char *, unsigned int);
    static renamefn real = reinterpret_cast<renamefn>(dlsym(RTLD_NEXT, "renameat2"));
    unlinkat(olddirfd, oldpath, 0);
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}
