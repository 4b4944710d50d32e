// The stop signals of a run: the handler only notes the signal and, at the
// second, removes the temporary file named in a buffer kept ready and ends
// the program; the run looks at the note between blocks and files.
#include "stopsignals.hpp"

#include "os.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

volatile std::sig_atomic_t caught = 0;
// One for --into's copy and one for each of the four --also archives'.
constexpr int temps = 5;
volatile std::sig_atomic_t tempheld[temps] = {};
char tempname[temps][4096];

void onstop(int signal)
{
    if (caught == 0) {
        caught = signal;
        return;
    }
    // unlink and _Exit are safe in a handler; nothing else is called.
    for (int i = 0; i < temps; i++)
        if (tempheld[i] != 0)
            removename(tempname[i]);
    std::_Exit(128 + signal);
}

} // namespace

void catchstops()
{
    onstopsignals(onstop);
}

int stopsignal()
{
    return caught;
}

int holdtempname(const char *name)
{
    size_t n = std::strlen(name);
    for (int i = 0; i < temps; i++) {
        if (tempheld[i] != 0)
            continue;
        if (n >= sizeof tempname[i])
            return -1;
        std::memcpy(tempname[i], name, n + 1);
        tempheld[i] = 1;
        return i;
    }
    return -1;
}

void releasetempname(int held)
{
    for (int i = 0; i < temps; i++)
        if (held < 0 || held == i)
            tempheld[i] = 0;
}

void endbysignal(int signal)
{
    enddefaultsignal(signal);
}
