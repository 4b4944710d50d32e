// Warming the heads of cold files: helper threads that ask the kernel for
// the heads of the names ahead of the run, and a few heads later for what
// the run reads past a JPEG's head, so that a run straight off a card
// does not wait on it twice for every file.
#include "warmheads.hpp"

#include "fileread.hpp"
#include "jpegread.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// asks the cache alone (RWF_NOWAIT), and only misses start the helpers.
namespace {

constexpr int warmhelpers = 4;
constexpr int warmwindow = 64;
constexpr off_t warmedhead = fileheadsize;
// A helper comes back to a head that it hinted this many heads before, by
// then most likely in the cache, to hint what the run reads past it.
constexpr int warmlag = 4;
// stat, open and posix_fadvise need little of a stack; the look at a head
// takes a copy of it and the walk of its block.
constexpr size_t helperstack = 128 * 1024;

// POSIX threads rather than std::thread: the C++ runtime library that
// std::thread needs would be loaded at every start, which cost more than
// half a millisecond, and the state is plain data that needs no
// destruction while helpers may still be in a system call at the exit.
struct warming {
    std::atomic<int> at{0};   // the name the run is at
    std::atomic<int> next{0}; // the next name for a helper
    // Helpers at the far end of the window wait for the run to move.
    std::atomic<int> waiting{0};
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t moved = PTHREAD_COND_INITIALIZER;
};

char *const *runnames = nullptr;
int runcount = 0;
const char *const *runitems = nullptr;
int runat = 0;
bool askcache = true; // until the helpers start, or a file system that cannot say
// A warm cache now and then misses a page (one being moved, one that was
// reclaimed), on a busy machine two heads in a row: it takes four misses
// one after another to start the helpers, which would double the time of
// a run over files in the cache.  A cold card loses the wait of two more
// files.
constexpr int missestostart = 4;
int missesinarow = 0;
bool started = false;
warming warm;

// A file whose head a helper hinted, kept open for the look past it.
struct hinted {
    int fd = -1;
    off_t size = 0;
};

// The look past the head reads the head, which must leave the file's
// access time as it was: a stamp keeps the one that the run finds.  A file
// that cannot be opened so (O_NOATIME asks to be its owner) is only hinted.
hinted warmhead(const char *name)
{
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    int fd = open(name, readheadflags | O_NOATIME);
    bool lookpast = fd >= 0;
    if (fd < 0 && errno == EPERM)
        fd = open(name, readheadflags);
    if (fd < 0)
        return {};
    posix_fadvise(fd, 0, warmedhead, POSIX_FADV_WILLNEED);
    if (!lookpast) {
        close(fd);
        return {};
    }
    return {fd, st.st_size};
}

// The range past the head that the run reads of a JPEG's camera block (the
// block's rest as far as the run's walk reaches) would otherwise be read
// by the run itself, waiting on the disk.
void warmpast(const hinted &h)
{
    unsigned char head[warmedhead];
    ssize_t n = pread(h.fd, head, sizeof head, 0);
    if (n > 0) {
        filerange r = jpegpasthead(head, static_cast<size_t>(n), static_cast<uint64_t>(h.size), runitems);
        if (r.length > 0)
            posix_fadvise(h.fd, static_cast<off_t>(r.offset), static_cast<off_t>(r.length), POSIX_FADV_WILLNEED);
    }
    close(h.fd);
}

// The heads a helper hinted and has not yet looked past, oldest first.
struct hintring {
    hinted files[warmlag];
    int count = 0;

    void add(const hinted &h)
    {
        if (count == warmlag) {
            warmpast(files[0]);
            for (int i = 1; i < warmlag; i++)
                files[i - 1] = files[i];
            count--;
        }
        files[count++] = h;
    }
    void drain()
    {
        for (int i = 0; i < count; i++)
            warmpast(files[i]);
        count = 0;
    }
};

void waitformove(int at)
{
    pthread_mutex_lock(&warm.lock);
    warm.waiting++;
    while (warm.at.load() == at)
        pthread_cond_wait(&warm.moved, &warm.lock);
    warm.waiting--;
    pthread_mutex_unlock(&warm.lock);
}

void *warmheads(void *)
{
    hintring pending;
    for (;;) {
        int at = warm.at.load();
        int i = warm.next.load();
        if (i <= at) {
            // A name that the run has reached is not worth warming any more.
            warm.next.compare_exchange_weak(i, at + 1);
        } else if (i >= runcount) {
            pending.drain();
            return nullptr;
        } else if (i > at + warmwindow) {
            pending.drain();
            waitformove(at);
        } else if (warm.next.compare_exchange_weak(i, i + 1)) {
            hinted h = warmhead(runnames[i]);
            if (h.fd >= 0)
                pending.add(h);
        }
    }
}

// Helpers that cannot be made leave the run as it would be without them.
// They are never waited for: at the end they stop, and one still in a
// system call (a stat on a slow card) must not hold up the exit.
void startwarming()
{
    if (runat + 1 >= runcount)
        return;
    started = true;
    warm.at.store(runat);
    warm.next.store(runat + 1);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, helperstack);
    for (int i = 0; i < warmhelpers && i < runcount - runat - 1; i++) {
        pthread_t helper;
        if (pthread_create(&helper, &attr, warmheads, nullptr) != 0)
            break;
    }
    pthread_attr_destroy(&attr);
}

} // namespace

void headsahead(char *const *names, int count, const char *const *items)
{
    runnames = names;
    runcount = count;
    runitems = items;
}

void headsat(int index)
{
    if (!started) {
        runat = index;
        return;
    }
    warm.at.store(index);
    // Seen after the store: a helper counted here waits, or sees the move.
    if (warm.waiting.load() > 0) {
        pthread_mutex_lock(&warm.lock);
        if (index < runcount)
            pthread_cond_signal(&warm.moved); // one more name in the window
        else
            pthread_cond_broadcast(&warm.moved); // the end: every helper stops
        pthread_mutex_unlock(&warm.lock);
    }
}

ssize_t readfirst(int fd, void *buf, size_t n)
{
    if (askcache && runnames != nullptr) {
        struct iovec v = {buf, n};
        ssize_t got = preadv2(fd, &v, 1, -1, RWF_NOWAIT);
        if (got >= 0 && static_cast<size_t>(got) == n) {
            missesinarow = 0;
            return got;
        }
        if (got >= 0 || errno == EAGAIN) {
            if (++missesinarow == missestostart) {
                askcache = false;
                startwarming();
            }
            if (got > 0)
                return got;
        } else if (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
            // A file system or kernel that cannot tell a miss.  FUSE is
            // one: there the daemon, not the disk, sets the pace, and
            // helpers asking it for the same files slowed runs down.
            askcache = false;
        }
    }
    return read(fd, buf, n);
}

