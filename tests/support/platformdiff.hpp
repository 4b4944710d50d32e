// What tests must see differently on the two platforms: the messages of
// getopt and of the C library, the forms of TZ, and what Windows lacks.
#pragma once

#include "runtool.hpp"
#include "tzscope.hpp"

#include <cstring>
#include <ctime>
#include <string>

namespace fixture {

constexpr bool onwindows = SHOTMETA_WINDOWS != 0;

// Whether the tests run under Wine rather than on Windows itself.
bool underwine();

// glibc's getopt on Linux, the program's own on Windows.
inline std::string badoption(const std::string &argv0, char c)
{
    return onwindows ? argv0 + ": illegal option -- " + c + "\n" : argv0 + ": invalid option -- '" + c + "'\n";
}

inline std::string missingargument(const std::string &argv0, char c)
{
    return onwindows ? argv0 + ": option requires an argument -- " + c + "\n"
                     : argv0 + ": option requires an argument -- '" + c + "'\n";
}

// perror's text for an error number, in the C library's own words.
inline std::string errortext(int errnum)
{
    return std::strerror(errnum);
}

// The name of a zone as the C library prints it (strftime's %Z), for a
// TZ of the form "EST5" or "EST5EDT...", in standard or daylight time.
// glibc's own tzname after tzset; the Windows C library takes three letters
// of TZ itself, and Wine's keeps only two of them.  (Wine cannot be asked:
// after some changes of TZ in one process it loses daylight saving.)
inline std::string zonename(const char *tz, bool daylight)
{
    if (!onwindows) {
        tzscope scope(tz);
        return tzname[daylight ? 1 : 0];
    }
    std::string text = tz;
    size_t name = 0;
    if (daylight) {
        name = text.find_first_not_of("+-0123456789:", 3);
        if (name == std::string::npos)
            return "";
    }
    return text.substr(name, underwine() ? 2 : 3);
}

// US Eastern time with daylight saving.  The Windows C library takes no
// rules after the zone names and applies the US ones itself.
constexpr const char *useastern = onwindows ? "EST5EDT" : "EST5EDT,M4.1.0,M10.5.0";

// The file that is always empty.
constexpr const char *nulldevice = onwindows ? "NUL" : "/dev/null";

} // namespace fixture
