#include "jpegbuilder.hpp"
#include "runtool.hpp"
#include <gtest/gtest.h>
TEST(Cli, Placeholder) {}
