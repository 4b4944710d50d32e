// The ASC MHL reference tool (../shared/tools/ascmhl/ascmhl), the oracle of
// the tests of an archive's history: whether it can run here, and a run of
// it.
#pragma once

#include "runtool.hpp"

#include <string>
#include <vector>

namespace fixture {

// Why the reference tool cannot run here (not there, Windows, or Python
// lacking one of its modules), or empty where it can.
inline std::string ascmhlmissing()
{
#if SHOTMETA_WINDOWS
    return "the ASC MHL reference tool does not run under Wine";
#else
    static std::string why = [] {
        if (result r = run("/bin/sh", {"-c", "test -x \"$0\"", SHOTMETA_ASCMHL}, {}, "/"); r.status != 0)
            return std::string("no ASC MHL reference tool at ") + SHOTMETA_ASCMHL;
        result r = run("/usr/bin/python3", {"-c", "import lxml, xxhash, click, pathspec, dateutil, packaging"}, {}, "/");
        if (r.status != 0)
            return std::string("the ASC MHL reference tool needs python3-lxml python3-xxhash python3-click "
                               "python3-pathspec python3-dateutil python3-packaging: ")
                + r.err;
        return std::string();
    }();
    return why;
#endif
}

inline result ascmhl(const std::vector<std::string> &args)
{
    return run(SHOTMETA_ASCMHL, args, {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "HOME=/tmp"}, "/");
}

} // namespace fixture
