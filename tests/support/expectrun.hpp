// The check of one run of the program: its exit status, standard output and
// standard error, each exactly.
#pragma once

#include "runtool.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fixture {

inline void expectrun(const result &r, int status, const std::string &out, const std::string &err)
{
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

} // namespace fixture
