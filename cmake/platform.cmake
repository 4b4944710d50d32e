# Compile-time checks of what the platform offers.  Each result selects one
# implementation in the platform-specific modules (ctimez, filetime) through
# the generated header platform.hpp.
include(CheckCXXSourceCompiles)

check_cxx_source_compiles("
#include <ctime>
int main() { std::tm t{}; return static_cast<int>(t.tm_gmtoff); }"
  SHOTMETA_HAVE_TM_GMTOFF)

check_cxx_source_compiles("
#include <cstdio>
#include <fcntl.h>
int main() { return renameat2(AT_FDCWD, \"a\", AT_FDCWD, \"b\", RENAME_NOREPLACE); }"
  SHOTMETA_HAVE_RENAMEAT2)

check_cxx_source_compiles("
#include <fcntl.h>
#include <sys/stat.h>
int main() { struct stat st{}; struct timespec ts[2] = {st.st_atim, {0, UTIME_OMIT}};
             return utimensat(AT_FDCWD, \"a\", ts, 0); }"
  SHOTMETA_HAVE_UTIMENSAT)
if(NOT SHOTMETA_HAVE_UTIMENSAT)
  message(FATAL_ERROR "utimensat() and st_atim are needed to set file times")
endif()

# A C library that claims POSIX has its getopt, with the GNU reordering
# where it is glibc; elsewhere the program brings its own.
check_cxx_source_compiles("
#include <unistd.h>
#ifndef _POSIX_VERSION
#error not a POSIX C library
#endif
int main(int argc, char **argv) { return getopt(argc, argv, \"a\") + optind; }"
  SHOTMETA_HAVE_POSIX_GETOPT)

configure_file(cmake/platform.hpp.in "${PROJECT_BINARY_DIR}/generated/platform.hpp")
