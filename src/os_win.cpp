// The platform layer of Windows: access times, name tests, time stamps,
// the reading of a range, and renames that never replace a file.  Names reach
// the program in the active code page (UTF-8 by its manifest) and go to
// the wide-character calls.
#include "os.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>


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

// The times come from the handle, to the file system's precision; the C
// library's st_ctime is the creation time on Windows, and the change time
// is not kept apart from the modification time.
filestate filestateof(int fd, const struct stat &st)
{
    filestate s;
    s.id = fileidof(fd, st);
    s.size = static_cast<long long>(st.st_size);
    FILETIME created;
    FILETIME modified;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h != INVALID_HANDLE_VALUE && GetFileTime(h, &created, nullptr, &modified)) {
        s.mtime = fromfiletime(modified);
        s.ctime = fromfiletime(created);
    } else {
        s.mtime.tv_sec = st.st_mtime;
        s.ctime.tv_sec = st.st_ctime;
    }
    return s;
}

bool ownedbyuser(const struct stat &)
{
    return true;
}

// Left as the C runtime sets the streams up: its descriptors are not
// handed out lowest first as POSIX ones are.
void holdstandardstreams() {}

fileid fileidofname(const char *name)
{
    fileid id;
    std::wstring wide;
    if (!widename(name, &wide))
        return id;
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.device = info.dwVolumeSerialNumber;
        id.number = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        id.known = true;
    }
    CloseHandle(h);
    return id;
}

bool namesfile(const char *name, const fileid &id)
{
    if (!id.known)
        return false;
    fileid named = fileidofname(name);
    return named.known && named.device == id.device && named.number == id.number;
}

nameholder whoholds(const char *name, const fileid *self)
{
    if (namefree(name))
        return nameholder::none;
    return self != nullptr && namesfile(name, *self) ? nameholder::self : nameholder::other;
}

int setstamps(const char *name, struct timespec atime, struct timespec mtime)
{
    FILETIME access;
    FILETIME modified;
    if (!tofiletime(atime, &access) || !tofiletime(mtime, &modified))
        return failwith(ERROR_INVALID_PARAMETER);
    std::wstring wide;
    if (!widename(name, &wide))
        return failwith(ERROR_INVALID_NAME);
    HANDLE h = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failwith(GetLastError());
    BOOL ok = SetFileTime(h, nullptr, &access, &modified);
    DWORD error = GetLastError();
    CloseHandle(h);
    return ok ? 0 : failwith(error);
}

// The time that the file system keeps, read by name, not the one that a
// handle was given.
int modifiedtime(const char *name, struct timespec *mtime)
{
    std::wstring wide;
    if (!widename(name, &wide))
        return failwith(ERROR_INVALID_NAME);
    WIN32_FILE_ATTRIBUTE_DATA held;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &held))
        return failwith(GetLastError());
    *mtime = fromfiletime(held.ftLastWriteTime);
    return 0;
}

// The move below refuses a taken name by itself: renames need no turns.
int taketurn(const char *)
{
    return -1;
}

void endturn(int) {}

int takereadturn(int, const char *)
{
    return -1;
}

void endreadturn(int) {}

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


// The C library has no pread: the position is set, then read from.  The
// run reads one file at a time, so nothing else moves it in between.
ssize_t readfileat(int fd, unsigned char *buf, size_t n, uint64_t offset)
{
    if (offset > static_cast<uint64_t>(INT64_MAX) || _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0)
        return -1;
    unsigned int chunk = n > 1u << 30 ? 1u << 30 : static_cast<unsigned int>(n);
    return _read(fd, buf, chunk);
}

ssize_t readsome(int fd, unsigned char *buf, size_t n)
{
    unsigned int chunk = n > 1u << 30 ? 1u << 30 : static_cast<unsigned int>(n);
    return _read(fd, buf, chunk);
}

ssize_t writesome(int fd, const unsigned char *buf, size_t n)
{
    unsigned int chunk = n > 1u << 30 ? 1u << 30 : static_cast<unsigned int>(n);
    return _write(fd, buf, chunk);
}

int openoriginal(const char *name)
{
    std::wstring wide;
    if (!widename(name, &wide))
        return failwith(ERROR_INVALID_NAME);
    return _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// A file open here cannot be removed by another process, which is the
// lock that tells a live run's file from a killed one's.
int createexclusive(const char *name)
{
    std::wstring wide;
    if (!widename(name, &wide))
        return failwith(ERROR_INVALID_NAME);
    return _wopen(wide.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool openfilesrename()
{
    return false;
}

bool lockfree(int)
{
    return true;
}

void timesof(int fd, const struct stat &st, struct timespec *atime, struct timespec *mtime)
{
    *atime = accesstime(fd, st);
    FILETIME modified;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h != INVALID_HANDLE_VALUE && GetFileTime(h, nullptr, nullptr, &modified)) {
        *mtime = fromfiletime(modified);
    } else {
        mtime->tv_sec = st.st_mtime;
        mtime->tv_nsec = 0;
    }
}

int setstampsof(int fd, struct timespec atime, struct timespec mtime)
{
    FILETIME access;
    FILETIME modified;
    if (!tofiletime(atime, &access) || !tofiletime(mtime, &modified))
        return failwith(ERROR_INVALID_PARAMETER);
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE)
        return failwith(ERROR_INVALID_HANDLE);
    return SetFileTime(h, nullptr, &access, &modified) ? 0 : failwith(GetLastError());
}

// Windows writes its cache back by itself.
void startwriteback(int, uint64_t, size_t) {}

int syncfile(int fd)
{
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE)
        return failwith(ERROR_INVALID_HANDLE);
    return FlushFileBuffers(h) ? 0 : failwith(GetLastError());
}

// FlushFileBuffers needs a handle that may write.
int syncnamed(const char *name)
{
    std::wstring wide;
    if (!widename(name, &wide))
        return failwith(ERROR_INVALID_NAME);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return failwith(GetLastError());
    bool flushed = FlushFileBuffers(h) != 0;
    DWORD error = GetLastError();
    CloseHandle(h);
    return flushed ? 0 : failwith(error);
}

// Windows takes no such hints for a descriptor; its cache reads ahead by
// itself, and the read back may come from the cache.
void readsinorder(int) {}

void dropcached(int) {}

// NTFS logs its directory entries itself; a directory's handle takes no
// flush without rights that a user's run lacks.
int syncdirectory(const char *)
{
    return 0;
}

int makedirectory(const char *name)
{
    std::wstring wide;
    if (!widename(name, &wide))
        return failwith(ERROR_INVALID_NAME);
    return CreateDirectoryW(wide.c_str(), nullptr) ? 0 : failwith(GetLastError());
}

namespace {

// Windows hands out no handle of a folder that its path calls can start
// from: a folder's handle is its place here, with the path it was entered
// by, each component checked on entering.
std::vector<std::string> enteredfolders;

} // namespace

int enterfolder(int parent, const char *name)
{
    std::string path = name;
    if (parent >= 0) {
        if (static_cast<size_t>(parent) >= enteredfolders.size())
            return failwith(ERROR_INVALID_HANDLE);
        path = enteredfolders[static_cast<size_t>(parent)] + "\\" + name;
    }
    std::wstring wide;
    if (!widename(path.c_str(), &wide))
        return failwith(ERROR_INVALID_NAME);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return failwith(GetLastError());
    if (parent >= 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        errno = ELOOP;
        return -1;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        errno = ENOTDIR;
        return -1;
    }
    enteredfolders.push_back(path);
    return static_cast<int>(enteredfolders.size() - 1);
}

int makefolderin(int parent, const char *name)
{
    if (parent < 0 || static_cast<size_t>(parent) >= enteredfolders.size())
        return failwith(ERROR_INVALID_HANDLE);
    return makedirectory((enteredfolders[static_cast<size_t>(parent)] + "\\" + name).c_str());
}

// Files on Windows have no owner of the POSIX kind: a folder is taken as
// the user's own.
int folderstatus(int folder, struct stat *st)
{
    if (folder < 0 || static_cast<size_t>(folder) >= enteredfolders.size())
        return failwith(ERROR_INVALID_HANDLE);
    *st = {};
    st->st_mode = S_IFDIR | 0755;
    return 0;
}

int syncfolder(int)
{
    return 0;
}

std::string folderpath(int folder, const std::string &entered)
{
    if (folder < 0 || static_cast<size_t>(folder) >= enteredfolders.size())
        return entered;
    return enteredfolders[static_cast<size_t>(folder)];
}

// Handles are taken and given back in turn, the last first.
void closefolder(int folder)
{
    if (folder < 0 || static_cast<size_t>(folder) >= enteredfolders.size())
        return;
    enteredfolders[static_cast<size_t>(folder)].clear();
    while (!enteredfolders.empty() && enteredfolders.back().empty())
        enteredfolders.pop_back();
}

int removename(const char *name)
{
    std::wstring wide;
    if (!widename(name, &wide))
        return failwith(ERROR_INVALID_NAME);
    return DeleteFileW(wide.c_str()) ? 0 : failwith(GetLastError());
}

// The read-only attribute of a directory does not keep files out of it:
// a directory is taken as writable, and the copies say otherwise.
bool writabledirectory(const char *dir)
{
    std::wstring wide;
    if (!widename(dir, &wide)) {
        errno = EINVAL;
        return false;
    }
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        failwith(GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

int waitforlock(const char *name)
{
    std::wstring wide;
    if (!widename(name, &wide))
        return failwith(ERROR_INVALID_NAME);
    int fd = _wopen(wide.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return -1;
    OVERLAPPED at{};
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
        DWORD error = GetLastError();
        _close(fd);
        return failwith(error);
    }
    return fd;
}

int replacefile(const char *from, const char *to)
{
    std::wstring widefrom;
    std::wstring wideto;
    if (!widename(from, &widefrom) || !widename(to, &wideto))
        return failwith(ERROR_INVALID_NAME);
    return MoveFileExW(widefrom.c_str(), wideto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
        ? 0
        : failwith(GetLastError());
}

void hostname(char *buf, size_t n)
{
    if (n == 0)
        return;
    DWORD size = n > 0x7fff ? 0x7fff : static_cast<DWORD>(n);
    if (!GetComputerNameA(buf, &size))
        buf[0] = '\0';
    buf[n - 1] = '\0';
}

// Without the manifest's long paths, MAX_PATH with its NUL, and 255
// characters a part; counted in bytes, a non-ASCII name is held to less.
size_t longestpath()
{
    return MAX_PATH - 1;
}

size_t longestpathpart()
{
    return 255;
}

// The C library of Windows raises SIGINT for Ctrl+C and SIGBREAK for
// Ctrl+Break and the closing of the console, on a thread of its own.
void onstopsignals(void (*handler)(int))
{
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
    std::signal(SIGBREAK, handler);
}

void enddefaultsignal(int)
{
}
