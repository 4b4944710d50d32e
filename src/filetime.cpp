#include "filetime.hpp"

#include "ctimez.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if SHOTMETA_HAVE_UTIMENSAT
#include <sys/file.h>
#endif

#if SHOTMETA_HAVE_WIN32_FILES
#include <io.h>
#include <string>
#include <windows.h>
#endif

#if SHOTMETA_HAVE_HEADWARMING
#include <atomic>
#include <pthread.h>
#include <sys/uio.h>
#endif

const int readheadflags = SHOTMETA_READ_FLAGS;

namespace {

constexpr time_t secondsperday = 86400;

bool readsas(time_t moment, time_t reading)
{
    return moment + zoneoffset(moment) == reading;
}

// Every common file system stores the moments from 1980 (FAT, exFAT) to
// January 2038 (32-bit times of ext2, ext3, older XFS) as they are, to its
// own step, with a day's margin for FAT's clock in local time.  Outside
// them a file system may keep another time without failing (ext4 stops in
// 2446, FAT in 1980 and 2107), so only there is the stamp read back.
constexpr time_t exactfrom = 315619200;   // 1980-01-02 00:00:00 UTC
constexpr time_t exactuntil = 2147397247; // 2038-01-18 03:14:07 UTC

bool storedexactly(time_t moment)
{
    return moment >= exactfrom && moment <= exactuntil;
}

// Held to within FAT's step of two seconds, the coarsest of them.
bool stampheld(time_t asked, time_t held)
{
    uint64_t diff = held > asked ? static_cast<uint64_t>(held) - static_cast<uint64_t>(asked)
                                 : static_cast<uint64_t>(asked) - static_cast<uint64_t>(held);
    return diff <= 2;
}

} // namespace

#if SHOTMETA_HAVE_HEADWARMING

// Cold heads read one after another each wait on the disk twice, for the
// inode and then for the data.  Helper threads take the names ahead of the
// run, within a window of them, and ask the kernel for each one's inode
// (stat) and head (posix_fadvise WILLNEED, which starts the read and does
// not wait for it), so that the run finds both in the cache.  The run
// itself stays one file after another on its own thread: the helpers
// change nothing it reads or prints.  A helper reads no data, so access
// times stay as they were, also on strictatime mounts; and it opens
// regular files only, never a FIFO (whose writer would see a reader) or a
// device.  A warm run never starts them: the run's read of each head
// asks the cache alone (RWF_NOWAIT), and only misses start the helpers.
namespace {

constexpr int warmhelpers = 4;
constexpr int warmwindow = 64;
constexpr off_t warmedhead = 8192;
// stat, open and posix_fadvise need little of a stack.
constexpr size_t helperstack = 64 * 1024;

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
int runat = 0;
bool askcache = true; // until the helpers start, or a file system that cannot say
// A warm cache now and then misses one page (one being moved, one that was
// reclaimed): it takes misses on heads one after another to start the
// helpers.
constexpr int missestostart = 2;
int missesinarow = 0;
bool started = false;
warming warm;

void warmhead(const char *name)
{
    struct stat st;
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    int fd = open(name, readheadflags);
    if (fd < 0)
        return;
    posix_fadvise(fd, 0, warmedhead, POSIX_FADV_WILLNEED);
    close(fd);
}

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
    for (;;) {
        int at = warm.at.load();
        int i = warm.next.load();
        if (i <= at) {
            // A name that the run has reached is not worth warming any more.
            warm.next.compare_exchange_weak(i, at + 1);
        } else if (i >= runcount) {
            return nullptr;
        } else if (i > at + warmwindow) {
            waitformove(at);
        } else if (warm.next.compare_exchange_weak(i, i + 1)) {
            warmhead(runnames[i]);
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

void headsahead(char *const *names, int count)
{
    runnames = names;
    runcount = count;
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

ssize_t readhead(int fd, void *buf, size_t n)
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

#else

// No warming: the heads are read one after another as the run comes to them.
void headsahead(char *const *, int) {}

void headsat(int) {}

ssize_t readhead(int fd, void *buf, size_t n)
{
    return read(fd, buf, n);
}

#endif

// The zone's offsets a day before and after the reading cover any change
// of daylight saving near it.  A reading that two moments give (the hour
// repeated in autumn) names the earlier; one that none gives (the hour
// skipped in spring) is read with the offset in force before the change,
// the smaller of the two.
time_t localmoment(time_t reading)
{
    long before = zoneoffset(reading - secondsperday);
    long after = zoneoffset(reading + secondsperday);
    long now = zoneoffset(reading);
    time_t best = 0;
    bool found = false;
    for (long offset : {before, now, after}) {
        time_t m = reading - offset;
        if (readsas(m, reading) && (!found || m < best)) {
            best = m;
            found = true;
        }
    }
    return found ? best : reading - std::min({before, now, after});
}

#if SHOTMETA_HAVE_UTIMENSAT

struct timespec accesstime(int, const struct stat &st)
{
    return st.st_atim;
}

// The same answer as lstat's, without a status record to fill: a dangling
// symbolic link holds its name too.
bool namefree(const char *name)
{
#if SHOTMETA_HAVE_FACCESSAT
    return faccessat(AT_FDCWD, name, F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
#else
    struct stat st;
    return lstat(name, &st) != 0 && errno == ENOENT;
#endif
}

fileid fileidof(int, const struct stat &st)
{
    fileid id;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.number = static_cast<unsigned long long>(st.st_ino);
    id.known = true;
    return id;
}

bool namesfile(const char *name, const fileid &id)
{
    struct stat st;
    return id.known && lstat(name, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == id.device
        && static_cast<unsigned long long>(st.st_ino) == id.number;
}

// Without a file to look for, the cheaper query serves; with one, its
// status answers both questions.
nameholder whoholds(const char *name, const fileid *self)
{
    if (self == nullptr || !self->known)
        return namefree(name) ? nameholder::none : nameholder::other;
    struct stat st;
    if (lstat(name, &st) != 0)
        return errno == ENOENT ? nameholder::none : nameholder::other;
    bool same = static_cast<unsigned long long>(st.st_dev) == self->device
        && static_cast<unsigned long long>(st.st_ino) == self->number;
    return same ? nameholder::self : nameholder::other;
}

// A stamp that the file system did not keep is a failure, and the file
// gets its old modification time back.
int setfiletime(const char *fname, struct timespec atime, time_t mtime, int usetimezone)
{
    struct timespec times[2];
    times[0] = atime;
    times[1].tv_sec = usetimezone != 0 ? mtime : localmoment(mtime);
    times[1].tv_nsec = 0;
    if (storedexactly(times[1].tv_sec))
        return utimensat(AT_FDCWD, fname, times, 0);
    struct stat before;
    struct stat after;
    if (stat(fname, &before) != 0 || utimensat(AT_FDCWD, fname, times, 0) != 0 || stat(fname, &after) != 0)
        return -1;
    if (stampheld(times[1].tv_sec, after.st_mtim.tv_sec))
        return 0;
    const struct timespec old[2] = {atime, before.st_mtim};
    utimensat(AT_FDCWD, fname, old, 0);
    errno = EOVERFLOW;
    return -1;
}

namespace {

// With the second name made, the first goes; if it cannot, the second goes
// again and the file keeps its old name.
int dropfirstname(const char *from, const char *to)
{
    if (unlink(from) != 0) {
        int saved = errno;
        unlink(to);
        errno = saved;
        return -1;
    }
    return 0;
}

// link() fails so where the file system keeps one name per file (FAT and
// exFAT refuse with EPERM; some FUSE file systems have no link at all).
bool nohardlinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

} // namespace

int renamebylink(const char *from, const char *to)
{
    if (link(from, to) != 0)
        return -1;
    return dropfirstname(from, to);
}

namespace {

// Runs of this program take turns on a directory whose file system can
// neither refuse a taken name in the rename itself nor give a file a
// second name: FAT and exFAT through FUSE.  A turn is an exclusive flock
// on a file named after the directory's device and inode, in /run/lock or
// the temporary directory; it goes with the process, also after kill -9,
// and nothing is made on the card.
struct dirid {
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

// The devices found to need turns, as the run renames into them.
constexpr int maxturndevices = 16;
unsigned long long turndevices[maxturndevices];
int turndevicecount = 0;

// The turn this process holds, and on which directory.
int heldturn = -1;
dirid heldon;

// The directory that holds `name`: the part before its last '/'.
bool directoryof(const char *name, dirid *id)
{
    const char *slash = std::strrchr(name, '/');
    std::string dir = slash == nullptr ? std::string(".") : std::string(name, slash == name ? 1 : slash - name);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return false;
    id->device = static_cast<unsigned long long>(st.st_dev);
    id->inode = static_cast<unsigned long long>(st.st_ino);
    return true;
}

bool needsturns(unsigned long long device)
{
    return std::find(turndevices, turndevices + turndevicecount, device) != turndevices + turndevicecount;
}

void noteturns(unsigned long long device)
{
    if (!needsturns(device) && turndevicecount < maxturndevices)
        turndevices[turndevicecount++] = device;
}

// The lock file of a directory.  It is opened without O_CREAT first: where
// another user made it, a sticky directory refuses O_CREAT on it
// (protected_regular), but not a plain open for reading, which flock needs.
int openturnfile(const char *base, const dirid &id)
{
    char path[4096];
    int n = std::snprintf(path, sizeof path, "%s/shotmeta-%llx-%llx.lock", base, id.device, id.inode);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
    for (int tries = 0; tries < 3; tries++) {
        int fd = open(path, flags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = open(path, flags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

int lockturn(const dirid &id)
{
    const char *tmp = std::getenv("TMPDIR");
    int fd = openturnfile("/run/lock", id);
    if (fd < 0)
        fd = openturnfile(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", id);
    if (fd < 0)
        return -1;
    int r;
    while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool sameturn(const dirid &id)
{
    return heldturn >= 0 && heldon.device == id.device && heldon.inode == id.inode;
}

} // namespace

int taketurn(const char *name)
{
    dirid id;
    if (heldturn >= 0 || !directoryof(name, &id) || !needsturns(id.device))
        return -1;
    heldturn = lockturn(id);
    heldon = id;
    return heldturn;
}

void endturn(int turn)
{
    if (turn < 0 || turn != heldturn)
        return;
    close(heldturn); // the lock goes with the descriptor
    heldturn = -1;
}

// Within the turn no other run of this program chooses or takes a name in
// the directory, so a name found free stays free until the rename, unless
// a program of another kind creates it in between: that window is the one
// left on such file systems.
int renamebyturn(const char *from, const char *to)
{
    dirid id;
    if (!directoryof(to, &id))
        return -1;
    noteturns(id.device);
    bool held = sameturn(id);
    int own = held ? -1 : lockturn(id);
    if (!held && own < 0)
        return -1;
    int r = -1;
    if (!namefree(to))
        errno = EEXIST;
    else
        r = std::rename(from, to);
    int saved = errno;
    if (own >= 0)
        close(own);
    errno = saved;
    return r;
}

// Three ways, each used only where the one before is refused by the file
// system itself: the atomic no-replace rename (ext4, btrfs, tmpfs ...), a
// second link (older kernels, FUSE file systems with links), and a plain
// rename in this program's turn on the directory (FAT and exFAT through
// FUSE).
int renamenoreplace(const char *from, const char *to)
{
#if SHOTMETA_HAVE_RENAMEAT2
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    if (link(from, to) == 0)
        return dropfirstname(from, to);
    if (!nohardlinks(errno))
        return -1;
    return renamebyturn(from, to);
}

#elif SHOTMETA_HAVE_WIN32_FILES

// Windows counts file times in 100 ns ticks since 1601-01-01 UTC.
namespace {

constexpr int64_t ticksfrom1601to1970 = 116444736000000000;
constexpr int64_t tickspersecond = 10000000;

struct timespec fromfiletime(FILETIME ft)
{
    int64_t ticks = static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
    ticks -= ticksfrom1601to1970;
    int64_t seconds = ticks / tickspersecond - (ticks % tickspersecond < 0 ? 1 : 0);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((ticks - seconds * tickspersecond) * 100);
    return ts;
}

// False for a moment before 1601, which Windows cannot stamp.
bool tofiletime(struct timespec ts, FILETIME *ft)
{
    int64_t seconds = ts.tv_sec;
    if (seconds < -ticksfrom1601to1970 / tickspersecond || seconds > (INT64_MAX - ticksfrom1601to1970) / tickspersecond)
        return false;
    uint64_t ticks = static_cast<uint64_t>(seconds * tickspersecond + ticksfrom1601to1970 + ts.tv_nsec / 100);
    ft->dwLowDateTime = static_cast<DWORD>(ticks);
    ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return true;
}

// The errno of a failed Windows call, as the C library would set it.
int errnoof(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

int failwith(DWORD error)
{
    errno = errnoof(error);
    return -1;
}

// Names reach the program in the active code page, as the C library's own
// file calls take them (UTF-8 by the program's manifest).
bool widename(const char *name, std::wstring *wide)
{
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (n <= 0)
        return false;
    wide->resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide->data(), n) == n;
}

} // namespace

struct timespec accesstime(int fd, const struct stat &st)
{
    FILETIME access;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h != INVALID_HANDLE_VALUE && GetFileTime(h, nullptr, &access, nullptr))
        return fromfiletime(access);
    struct timespec ts;
    ts.tv_sec = st.st_atime;
    ts.tv_nsec = 0;
    return ts;
}

// GetFileAttributesW does not follow a symbolic link, so a dangling one
// holds its name.
bool namefree(const char *name)
{
    std::wstring wide;
    if (!widename(name, &wide))
        return false;
    if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES)
        return false;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The C library's stat has no file numbers on Windows: the volume's serial
// number and the file index come from the handle.
fileid fileidof(int fd, const struct stat &)
{
    fileid id;
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) {
        id.device = info.dwVolumeSerialNumber;
        id.number = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.known = true;
    }
    return id;
}

bool namesfile(const char *name, const fileid &id)
{
    std::wstring wide;
    if (!id.known || !widename(name, &wide))
        return false;
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool same = GetFileInformationByHandle(h, &info) && info.dwVolumeSerialNumber == id.device
        && ((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == id.number;
    CloseHandle(h);
    return same;
}

nameholder whoholds(const char *name, const fileid *self)
{
    if (namefree(name))
        return nameholder::none;
    return self != nullptr && namesfile(name, *self) ? nameholder::self : nameholder::other;
}

int setfiletime(const char *fname, struct timespec atime, time_t mtime, int usetimezone)
{
    FILETIME access;
    FILETIME modified;
    struct timespec moment = {usetimezone != 0 ? mtime : localmoment(mtime), 0};
    if (!tofiletime(atime, &access) || !tofiletime(moment, &modified))
        return failwith(ERROR_INVALID_PARAMETER);
    std::wstring wide;
    if (!widename(fname, &wide))
        return failwith(ERROR_INVALID_NAME);
    DWORD rights = FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES;
    HANDLE h = CreateFileW(wide.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failwith(GetLastError());
    bool check = !storedexactly(moment.tv_sec);
    FILETIME old;
    BOOL ok = (!check || GetFileTime(h, nullptr, nullptr, &old)) && SetFileTime(h, nullptr, &access, &modified);
    DWORD error = GetLastError();
    CloseHandle(h);
    if (!ok)
        return failwith(error);
    if (!check)
        return 0;
    // The time that the file system keeps, read afresh by name, not the
    // one the handle was given.
    WIN32_FILE_ATTRIBUTE_DATA held;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &held))
        return failwith(GetLastError());
    if (stampheld(moment.tv_sec, fromfiletime(held.ftLastWriteTime).tv_sec))
        return 0;
    h = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        SetFileTime(h, nullptr, &access, &old);
        CloseHandle(h);
    }
    errno = EOVERFLOW;
    return -1;
}

// The move below refuses a taken name by itself: renames need no turns.
int taketurn(const char *)
{
    return -1;
}

void endturn(int) {}

// Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists, and
// without MOVEFILE_COPY_ALLOWED it never copies to another volume.
int renamenoreplace(const char *from, const char *to)
{
    std::wstring widefrom;
    std::wstring wideto;
    if (!widename(from, &widefrom) || !widename(to, &wideto))
        return failwith(ERROR_INVALID_NAME);
    return MoveFileExW(widefrom.c_str(), wideto.c_str(), 0) ? 0 : failwith(GetLastError());
}

#endif
