// The name generator with a name format and a camera time from the input,
// in a temporary directory that holds a few taken names; and the plan of
// names below a directory, whose directory is never cut.
//
// Input: 8 bytes of camera time, one byte of flags (kind, usetimezone, no
// format, directory), one byte of name length, then the format up to its
// first NUL.
#include "fnames.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/shotmeta-fuzz-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0)
        return 1;
    for (const char *taken : {"0101_001.jpg", "0101_002.jpg", "1", "1.001", "%", "a", "a.001"}) {
        FILE *f = std::fopen(taken, "w");
        if (f != nullptr)
            std::fclose(f);
    }
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 10 || size > 4096)
        return 0;
    int64_t t;
    std::memcpy(&t, data, sizeof t);
    unsigned flags = data[8];
    int namelen = 1 + data[9];
    std::string fmt(reinterpret_cast<const char *>(data + 10), size - 10);
    fmt.resize(std::strlen(fmt.c_str()));
    char newname[257];
    std::memset(newname, 'X', sizeof newname);
    makefname(newname, namelen, "", static_cast<int>(flags % 3), static_cast<time_t>(t),
              (flags & 8) != 0 ? nullptr : fmt.c_str(), (flags & 4) != 0 ? 1 : 0);
    if (std::memchr(newname, '\0', static_cast<size_t>(namelen)) == nullptr)
        __builtin_trap(); // the name must end within its buffer

    // Below a directory, every name begins with it whole and ends in the
    // plan's tail, and one longer than 199 characters below it is a fault.
    static const std::string dirs[] = {"", "in", std::string(253, 'd')};
    const std::string &dir = dirs[(flags >> 4) % 3];
    nameplan plan = plannames(dir.c_str(), static_cast<int>(flags % 3), "cr2", "cr2", static_cast<time_t>(t),
                              (flags & 8) != 0 ? nullptr : fmt.c_str(), (flags & 4) != 0 ? 1 : 0);
    for (int count : {1, 2, plan.limit - 1}) {
        std::string name = nthname(plan, count);
        if (name.compare(0, plan.dir.size(), plan.dir) != 0 || !name.ends_with(plan.tail)
            || nthstem(plan, count) + plan.tail != name)
            __builtin_trap();
        if (name.size() - plan.dir.size() > 199 && namefault(plan, count).empty())
            __builtin_trap();
    }
    return 0;
}
