// Option parsing for C libraries that have no getopt_long.  It behaves as
// the GNU one does where the program relies on it: options may follow the
// operands, which are moved behind them, unless POSIXLY_CORRECT is set or
// the option string starts with '+'; "--" ends the options; a leading ':'
// in the option string turns the messages off and reports a missing
// argument as ':'.  A long option is named in full or by a prefix that
// only one option (or only options alike in all but name) begins with,
// and takes its argument as "--name=arg" or, where one is required, as the
// next argument.  The messages of short options are "%s: illegal option
// -- %c" and "%s: option requires an argument -- %c"; those of long ones
// are GNU's, with argv[0] for %s.
#pragma once

#include "platform.hpp"

namespace portable {

extern char *optarg;
extern int optind; // next argument to look at; 0 starts a new scan
extern int opterr; // 0 turns the messages off
extern int optopt; // the option character of the last '?' or ':', 0 for an unknown long option

// A long option, laid out as the C libraries' struct option.  An option
// with a flag sets *flag to val and is returned as 0; others return val.
struct option {
    const char *name;
    int has_arg;
    int *flag;
    int val;
};
constexpr int noargument = 0;
constexpr int requiredargument = 1;
constexpr int optionalargument = 2; // only as "--name=arg"

int getopt(int argc, char *argv[], const char *optstring);
// `longopts` ends in an entry with a null name; `longindex`, unless null,
// receives the index of the long option found.
int getopt_long(int argc, char *argv[], const char *optstring, const option *longopts, int *longindex);

} // namespace portable

// The option parser the program uses: the C library's where it has
// getopt_long, otherwise the one above.
#if SHOTMETA_HAVE_GETOPT_LONG
#include <getopt.h>
namespace options {
using ::getopt_long;
using ::optarg;
using ::optind;
using longoption = ::option;
constexpr int noargument = no_argument;
constexpr int requiredargument = required_argument;
} // namespace options
#else
namespace options {
using portable::getopt_long;
using portable::optarg;
using portable::optind;
using longoption = portable::option;
using portable::noargument;
using portable::requiredargument;
} // namespace options
#endif
