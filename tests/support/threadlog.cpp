// Loaded with LD_PRELOAD by the whole-program tests: every thread that the
// program starts adds a line to the file that THREADLOG names, and then
// starts as it would have.
#include <dlfcn.h>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    using createfn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static createfn real = reinterpret_cast<createfn>(dlsym(RTLD_NEXT, "pthread_create"));
    if (const char *log = std::getenv("THREADLOG")) {
        if (std::FILE *f = std::fopen(log, "a")) {
            std::fputs("thread\n", f);
            std::fclose(f);
        }
    }
    return real(thread, attr, start, arg);
}
