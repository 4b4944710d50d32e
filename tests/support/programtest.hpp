// The frame of the whole-program tests: a fresh directory to run the program
// in, and the check of one run (exit status, standard output and standard
// error, each exactly).
#pragma once

#include "jpegbuilder.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fixture {

inline void expectrun(const result &r, int status, const std::string &out, const std::string &err)
{
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

class programtest : public testing::Test {
protected:
    tempdir dir;

    result shotmeta(const std::vector<std::string> &args, const std::vector<std::string> &env = {"TZ=GMT0"})
    {
        return run(SHOTMETA_BIN, args, env, dir.path());
    }
    void put(const std::string &name, const bytes &data) { writefile(dir.file(name), data); }
    bool exists(const std::string &name)
    {
        return std::filesystem::exists(std::filesystem::symlink_status(dir.file(name)));
    }
};

} // namespace fixture
