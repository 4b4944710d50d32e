// The real camera files that tests read where the machine has them: the
// corpus (SHOTMETA_CORPUS) of JPEGs, with its files of other kinds under
// "modern", and the skip of a test where those it reads are missing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fixture {

// The path of `name` in the corpus; the corpus itself for "".
inline std::string corpusfile(const std::string &name = "")
{
    return name.empty() ? std::string(SHOTMETA_CORPUS) : std::string(SHOTMETA_CORPUS) + "/" + name;
}

} // namespace fixture

// Skips the test where `name`, a file or folder of the corpus, is missing.
#define SKIP_WITHOUT_CORPUS(name)                                                                  \
    if (const std::string corpuspath_ = fixture::corpusfile(name); std::filesystem::exists(corpuspath_)) { \
    } else                                                                                         \
        GTEST_SKIP() << corpuspath_ << " not found (set SHOTMETA_CORPUS)"
