// The ASC MHL reference tool (../shared/tools/ascmhl/ascmhl), the oracle of
// the tests of an archive's history: whether it can run here, a run of it,
// and its checks of a whole history.
#pragma once

#include "runtool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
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

// The bytes of a file as text.
inline std::string textof(const std::string &path)
{
    bytes b = readfile(path);
    return std::string(b.begin(), b.end());
}

// The manifests of an archive's history, by name.
inline std::vector<std::string> manifestsof(const std::string &archive)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(archive + "/ascmhl"))
        if (e.path().extension() == ".mhl")
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The reference tool's schema check of every manifest and of the chain,
// and its diff and verify of the archive (`commands`), each with status 0.
inline void expectaccepted(const std::string &archive, std::vector<std::string> commands = {"diff", "verify"})
{
    if (std::string why = ascmhlmissing(); !why.empty()) {
        std::printf("reference checks left out: %s\n", why.c_str());
        return;
    }
    for (const std::string &name : manifestsof(archive)) {
        result r = ascmhl({"xsd-schema-check", archive + "/ascmhl/" + name});
        EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
    }
    result chain = ascmhl({"xsd-schema-check", "-df", archive + "/ascmhl/ascmhl_chain.xml"});
    EXPECT_EQ(chain.status, 0) << chain.out << chain.err;
    for (const std::string &command : commands) {
        result r = ascmhl({command, archive});
        EXPECT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
    }
}

} // namespace fixture
