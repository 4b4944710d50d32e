// The name generator with a name format and a camera time from the input,
// in a temporary directory that holds a few taken names.
//
// Input: 8 bytes of camera time, one byte of flags (kind, usetimezone, no
// format), one byte of name length, then the format up to its first NUL.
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
    return 0;
}
