// Option parsing for C libraries that have no getopt.  It behaves as the
// GNU one does where the program relies on it: options may follow the
// operands, which are moved behind them, unless POSIXLY_CORRECT is set or
// the option string starts with '+'; "--" ends the options; a leading ':'
// in the option string turns the messages off and reports a missing
// argument as ':'.  Its messages are "%s: illegal option -- %c" and
// "%s: option requires an argument -- %c", with argv[0] for %s.
#pragma once

#include "platform.hpp"

namespace portable {

extern char *optarg;
extern int optind; // next argument to look at; 0 starts a new scan
extern int opterr; // 0 turns the messages off
extern int optopt; // the option character of the last '?' or ':'

int getopt(int argc, char *argv[], const char *optstring);

} // namespace portable

// The option parser the program uses: the C library's where it has the
// POSIX one, otherwise the one above.
#if SHOTMETA_HAVE_POSIX_GETOPT
#include <unistd.h>
namespace options {
using ::getopt;
using ::optarg;
using ::optind;
} // namespace options
#else
namespace options {
using portable::getopt;
using portable::optarg;
using portable::optind;
} // namespace options
#endif
