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
volatile std::sig_atomic_t tempheld = 0;
char tempname[4096];

void onstop(int signal)
{
    if (caught == 0) {
        caught = signal;
        return;
    }
    // unlink and _Exit are safe in a handler; nothing else is called.
    if (tempheld != 0)
        removename(tempname);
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

void holdtempname(const char *name)
{
    tempheld = 0;
    size_t n = std::strlen(name);
    if (n >= sizeof tempname)
        return;
    std::memcpy(tempname, name, n + 1);
    tempheld = 1;
}

void releasetempname()
{
    tempheld = 0;
}

void endbysignal(int signal)
{
    enddefaultsignal(signal);
}
