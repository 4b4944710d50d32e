# Compile-time checks of what the platform offers.  Each result selects one
# implementation in the platform-specific modules (ctimez, os) through
# the generated header platform.hpp.
include(CheckCXXSourceCompiles)

check_cxx_source_compiles("
#include <ctime>
int main() { std::tm t{}; return static_cast<int>(t.tm_gmtoff); }"
  SHOTMETA_HAVE_TM_GMTOFF)

check_cxx_source_compiles("
#include <ctime>
int main() { std::tm t{}; return t.tm_zone != nullptr; }"
  SHOTMETA_HAVE_TM_ZONE)

check_cxx_source_compiles("
#include <time.h>
int main() { time_t now = 0; struct tm t; return localtime_r(&now, &t) != gmtime_r(&now, &t); }"
  SHOTMETA_HAVE_LOCALTIME_R)

check_cxx_source_compiles("
#include <cstdio>
#include <fcntl.h>
int main() { return renameat2(AT_FDCWD, \"a\", AT_FDCWD, \"b\", RENAME_NOREPLACE); }"
  SHOTMETA_HAVE_RENAMEAT2)

check_cxx_source_compiles("
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
int main() { struct stat st{}; struct timespec ts[2] = {st.st_atim, {0, UTIME_OMIT}};
             return utimensat(AT_FDCWD, \"a\", ts, 0) + lstat(\"a\", &st); }"
  SHOTMETA_HAVE_UTIMENSAT)

check_cxx_source_compiles("
#include <unistd.h>
int main() { return link(\"a\", \"b\"); }"
  SHOTMETA_HAVE_LINK)

# flock(), by which runs take turns on a directory of a file system that
# can neither refuse a taken name in the rename nor give a second link.
check_cxx_source_compiles("
#include <sys/file.h>
int main() { return flock(0, LOCK_EX); }"
  SHOTMETA_HAVE_FLOCK)
if(SHOTMETA_HAVE_UTIMENSAT AND NOT SHOTMETA_HAVE_FLOCK)
  message(FATAL_ERROR "utimensat() was found, but not flock()")
endif()

# faccessat() that looks at a symbolic link itself: a name test that
# needs no status record.
check_cxx_source_compiles("
#include <fcntl.h>
#include <unistd.h>
int main() { return faccessat(AT_FDCWD, \"a\", F_OK, AT_SYMLINK_NOFOLLOW); }"
  SHOTMETA_HAVE_FACCESSAT)

# Windows: file times on an open handle, and a move that can refuse to
# replace its target.
check_cxx_source_compiles("
#include <io.h>
#include <windows.h>
int main() { FILETIME t{}; HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(0));
             return SetFileTime(h, nullptr, &t, &t) + GetFileTime(h, nullptr, &t, nullptr)
                    + MoveFileExW(L\"a\", L\"b\", 0); }"
  SHOTMETA_HAVE_WIN32_FILES)

if(NOT SHOTMETA_HAVE_UTIMENSAT AND NOT SHOTMETA_HAVE_WIN32_FILES)
  message(FATAL_ERROR "Neither utimensat() nor the Windows file-time calls were found")
endif()

# Heads warmed ahead of a cold run: a read that can ask the page cache
# alone (preadv2 with RWF_NOWAIT), a hint that starts the disk's read
# without waiting (posix_fadvise), an open whose reads leave the access
# time (O_NOATIME), and POSIX threads to give the hints from.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads)
set(CMAKE_REQUIRED_LIBRARIES Threads::Threads)
check_cxx_source_compiles("
#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
void *none(void *) { return nullptr; }
int main() { char b[1]; struct iovec v = {b, 1}; pthread_t t;
             return static_cast<int>(preadv2(0, &v, 1, -1, RWF_NOWAIT)) + posix_fadvise(0, 0, 1, POSIX_FADV_WILLNEED)
                    + open(\"a\", O_RDONLY | O_NOATIME)
                    + pthread_create(&t, nullptr, none, nullptr); }"
  SHOTMETA_HAVE_NOWAIT_READ)
unset(CMAKE_REQUIRED_LIBRARIES)
if(SHOTMETA_HAVE_NOWAIT_READ AND Threads_FOUND)
  set(SHOTMETA_HAVE_HEADWARMING 1)
else()
  set(SHOTMETA_HAVE_HEADWARMING 0)
endif()

# The flags of the open that reads a file's head: the platform's binary
# flag where it has one, and those that keep the open from blocking or
# leaking the file into other programs.
include(CheckSymbolExists)
set(SHOTMETA_READ_FLAGS "O_RDONLY")
foreach(flag O_BINARY O_CLOEXEC O_NOCTTY O_NONBLOCK)
  check_symbol_exists(${flag} fcntl.h SHOTMETA_HAVE_${flag})
  if(SHOTMETA_HAVE_${flag})
    string(APPEND SHOTMETA_READ_FLAGS " | ${flag}")
  endif()
endforeach()
# The open of a copy's original that leaves its access time alone (Linux).
set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
check_symbol_exists(O_NOATIME fcntl.h SHOTMETA_HAVE_O_NOATIME)
# sync_file_range(), by which a copy's writes go to the disk as it is made.
check_symbol_exists(sync_file_range fcntl.h SHOTMETA_HAVE_SYNC_FILE_RANGE)
unset(CMAKE_REQUIRED_DEFINITIONS)

# A POSIX C library with getopt_long (glibc, musl, the BSDs) reads the
# options; elsewhere the program brings its own parser.  mingw-w64 has a
# getopt_long too, but in its static support library rather than the C
# library, with other messages: Windows builds use the program's own.
check_cxx_source_compiles("
#include <getopt.h>
#include <unistd.h>
#ifndef _POSIX_VERSION
#error not a POSIX C library
#endif
int main(int argc, char **argv) { static const struct option o[] = {{\"all\", no_argument, nullptr, 'a'}, {}};
                                  return getopt_long(argc, argv, \"a\", o, nullptr) + optind; }"
  SHOTMETA_HAVE_GETOPT_LONG)

configure_file(cmake/platform.hpp.in "${PROJECT_BINARY_DIR}/generated/platform.hpp")
