// The platform layer of POSIX systems: access times, name tests, time
// stamps, the reading of a range, and renames that never replace a file,
// with the turns that runs take on card file systems.
#include "os.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

ssize_t readfileat(int fd, unsigned char *buf, size_t n, uint64_t offset)
{
    return pread(fd, buf, n, static_cast<off_t>(offset));
}

void holdstandardstreams()
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            open("/dev/null", O_RDONLY); // the lowest free descriptor: fd
}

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

filestate filestateof(int fd, const struct stat &st)
{
    filestate s;
    s.id = fileidof(fd, st);
    s.size = static_cast<long long>(st.st_size);
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

bool ownedbyuser(const struct stat &st)
{
    return st.st_uid == geteuid() || st.st_uid == 0;
}

fileid fileidofname(const char *name)
{
    struct stat st;
    return lstat(name, &st) == 0 ? fileidof(-1, st) : fileid{};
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

int setstamps(const char *name, struct timespec atime, struct timespec mtime)
{
    const struct timespec times[2] = {atime, mtime};
    return utimensat(AT_FDCWD, name, times, 0);
}

int modifiedtime(const char *name, struct timespec *mtime)
{
    struct stat st;
    if (stat(name, &st) != 0)
        return -1;
    *mtime = st.st_mtim;
    return 0;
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
// on a file named after the directory's device and inode, in a directory
// that only the user (and root) can make files in: the user's runtime
// directory, or one of the user's own in the temporary directory.  A lock
// file that another user could make or hold would let that user stall
// the run.  The lock goes with the process, also after kill -9, and
// nothing is made on the card.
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

// Whether `dir` is a directory (not a link to one) of the user's own that
// no one else may write to.
bool privatedirectory(const std::string &dir)
{
    struct stat st;
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()
        && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The directory of the lock files, found once: $XDG_RUNTIME_DIR where it
// is the user's own, else shotmeta-UID in the temporary directory, made
// mode 0700 where it is missing.  Empty where neither will do.
const std::string &lockdirectory()
{
    static std::string dir;
    static bool looked = false;
    if (looked)
        return dir;
    looked = true;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/' && privatedirectory(runtime)) {
        dir = runtime;
        return dir;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string own = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/shotmeta-"
        + std::to_string(static_cast<unsigned long>(geteuid()));
    if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
        return dir;
    if (privatedirectory(own))
        dir = own;
    else
        errno = EPERM;
    return dir;
}

// The lock file of a directory, in the user's own lock directory.
int openturnfile(const char *base, const dirid &id)
{
    char path[4096];
    int n = std::snprintf(path, sizeof path, "%s/shotmeta-%llx-%llx.lock", base, id.device, id.inode);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return open(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600);
}

int lockturn(const dirid &id)
{
    const std::string &dir = lockdirectory();
    if (dir.empty())
        return -1;
    int fd = openturnfile(dir.c_str(), id);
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
    // No directory is looked up before a file system has refused the
    // other ways: on most, no rename of the run ever takes a turn.
    dirid id;
    if (heldturn >= 0 || turndevicecount == 0 || !directoryof(name, &id) || !needsturns(id.device))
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

namespace {

constexpr long fusemagic = 0x65735546; // FUSE_SUPER_MAGIC of <linux/magic.h>

bool onfuse(int fd)
{
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == fusemagic;
}

} // namespace

int takereadturn(int fd, const char *name)
{
    dirid id;
    if (!onfuse(fd) || !directoryof(name, &id) || sameturn(id))
        return -1;
    return lockturn(id);
}

void endreadturn(int turn)
{
    if (turn >= 0)
        close(turn);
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

ssize_t readsome(int fd, unsigned char *buf, size_t n)
{
    ssize_t r;
    while ((r = read(fd, buf, n)) < 0 && errno == EINTR) {
    }
    return r;
}

ssize_t writesome(int fd, const unsigned char *buf, size_t n)
{
    ssize_t r;
    while ((r = write(fd, buf, n)) < 0 && errno == EINTR) {
    }
    return r;
}

// Without moving its access time where the file is the user's (or the
// user is root): O_NOATIME is refused with EPERM otherwise.
int openoriginal(const char *name)
{
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
#if SHOTMETA_HAVE_O_NOATIME
    int fd = open(name, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM)
        return fd;
#endif
    return open(name, flags);
}

// The lock is flock's: it goes with the process, also after kill -9.  A
// file system that keeps no locks (ENOLCK, EOPNOTSUPP) leaves the file
// unlocked, and its leftovers are then never removed by another run.
int createexclusive(const char *name)
{
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (fd >= 0)
        flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

bool openfilesrename()
{
    return true;
}

bool lockfree(int fd)
{
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void timesof(int, const struct stat &st, struct timespec *atime, struct timespec *mtime)
{
    *atime = st.st_atim;
    *mtime = st.st_mtim;
}

int setstampsof(int fd, struct timespec atime, struct timespec mtime)
{
    const struct timespec times[2] = {atime, mtime};
    return futimens(fd, times);
}

void startwriteback(int fd, uint64_t offset, size_t n)
{
#if SHOTMETA_HAVE_SYNC_FILE_RANGE
    sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)n;
#endif
}

int syncfile(int fd)
{
    int r;
    while ((r = fsync(fd)) != 0 && errno == EINTR) {
    }
    return r;
}

int syncnamed(const char *name)
{
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int r = syncfile(fd);
    int saved = errno;
    close(fd);
    errno = saved;
    return r;
}

void readsinorder(int fd)
{
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

void dropcached(int fd)
{
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

// Some file systems (FUSE ones among them) refuse to sync a directory:
// their entries are as safe as they make them.
int syncdirectory(const char *dir)
{
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int r = syncfile(fd);
    int saved = errno;
    close(fd);
    if (r != 0 && (saved == EINVAL || saved == EROFS || saved == ENOSYS || saved == EOPNOTSUPP))
        r = 0;
    errno = saved;
    return r;
}

int makedirectory(const char *name)
{
    return mkdir(name, 0777);
}

int enterfolder(int parent, const char *name)
{
    if (parent < 0)
        return open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    // Linux refuses a link with ENOTDIR, as O_DIRECTORY is tested first.
    struct stat st;
    if (fd < 0 && errno == ENOTDIR) {
        bool link = fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        errno = link ? ELOOP : ENOTDIR;
    }
    return fd;
}

int makefolderin(int parent, const char *name)
{
    return mkdirat(parent, name, 0777);
}

int folderstatus(int folder, struct stat *st)
{
    return fstat(folder, st);
}

int syncfolder(int folder)
{
    int r = syncfile(folder);
    if (r != 0 && (errno == EINVAL || errno == EROFS || errno == ENOSYS || errno == EOPNOTSUPP))
        r = 0;
    return r;
}

// Linux's /proc/self/fd/N names the open folder itself: a path through it
// is resolved from that folder, not from the names that led to it.
std::string folderpath(int folder, const std::string &entered)
{
    static const bool proc = access("/proc/self/fd", X_OK) == 0;
    if (!proc)
        return entered;
    return "/proc/self/fd/" + std::to_string(folder);
}

void closefolder(int folder)
{
    if (folder >= 0)
        close(folder);
}

int removename(const char *name)
{
    return unlink(name);
}

bool writabledirectory(const char *dir)
{
    struct stat st;
    if (stat(dir, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return access(dir, W_OK | X_OK) == 0;
}

int waitforlock(const char *name)
{
    int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (fd < 0)
        return -1;
    int r;
    while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // A file system that keeps no locks leaves the turn to the no-replace
    // rename of the manifest.
    if (r != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int replacefile(const char *from, const char *to)
{
    return rename(from, to);
}

void hostname(char *buf, size_t n)
{
    if (n == 0)
        return;
    if (gethostname(buf, n) != 0)
        buf[0] = '\0';
    buf[n - 1] = '\0';
}

// PATH_MAX counts the NUL that ends the path.
size_t longestpath()
{
    return PATH_MAX - 1;
}

size_t longestpathpart()
{
    return NAME_MAX;
}

void onstopsignals(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

void enddefaultsignal(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}
