// Tables of broken files that the readers' tests share: each file, read
// from memory by its reader, is corrupt for the fault that its row names.
#pragma once

#include "readersource.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace fixture {

struct corruptfile {
    const char *name;
    blockreader read;
    bytes file;
    const char *fault;
};

inline void expectcorrupt(const std::vector<corruptfile> &files)
{
    for (const corruptfile &f : files) {
        SCOPED_TRACE(f.name);
        readout out = readfrommemory(f.read, f.file);
        EXPECT_STREQ(statusname(out.status), "corrupt");
        EXPECT_STREQ(out.block.fault, f.fault);
    }
}

} // namespace fixture
