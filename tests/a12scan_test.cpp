#include "a12scan.hpp"
#include "blockprint.hpp"
#include "jpegbuilder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace fixture;

namespace {

struct block {
    bytes b;
    explicit block(const bytes &data) : b(data) {}
    const char *search(const char *key) const
    {
        return a12search(key, b.data(), static_cast<int>(b.size()));
    }
    long at(const char *key) const
    {
        const char *v = search(key);
        return v == nullptr ? -1 : static_cast<long>(v - reinterpret_cast<const char *>(b.data()));
    }
};

bytes text(const std::string &ident, const std::string &lines)
{
    return str(ident) + bytes{0, 0, 0} + str(lines);
}

TEST(App12Search, FindsTheValueAfterTheKeyAndEquals)
{
    block blk(text("[picture info]", "Type=SR\r\nTimeDate=924000000\nShutter=1/60\n") + bytes{0});
    EXPECT_EQ(blk.at("TimeDate"), 17 + 9 + 9);
    EXPECT_EQ(std::strncmp(blk.search("TimeDate"), "924000000\n", 10), 0);
    EXPECT_EQ(std::strncmp(blk.search("Type"), "SR\r", 3), 0);
    EXPECT_EQ(std::strncmp(blk.search("Shutter"), "1/60", 4), 0);
}

TEST(App12Search, EdgeCases)
{
    struct {
        const char *what;
        bytes b;
        const char *key;
        long at;
    } cases[] = {
        {"first line with the key prefix wins", text("ID", "TimeDate=1\nTime=2\n"), "Time", -1},
        {"key only in the identification text", text("Time=5", "A=1\n"), "Time", -1},
        {"no NUL: the search starts at the first byte", str("A=1\nB=2\n"), "B", 6},
        {"nothing but NULs after the identification", str("K=v") + bytes{0, 0, 0}, "K", 2},
        {"empty block", {}, "A", -1},
        {"empty key matches the first line when it begins with =", text("ID", "=x\nB=2\n"), "", 6},
        {"empty key against a line that does not begin with =", text("ID", "B=2\n"), "", -1},
        {"key at the end with no room for =", text("ID", "A=1\nKey"), "Key", -1},
        {"key longer than the rest of the block", text("ID", "A=1\nKe"), "Key", -1},
        {"value ends at the end of the block", text("ID", "A=1\nB="), "B", 11},
        {"lines ended by CR alone are one line", text("ID", "A=1\rB=2\r"), "B", -1},
        {"a NUL byte does not begin a line", text("ID", "A=1") + bytes{0} + str("B=2\n"), "B", -1},
        {"the search runs on across NUL bytes", text("ID", "A=1") + bytes{0} + str("x\nB=2\n"), "B", 13},
        {"keys match with case", text("ID", "timedate=1\n"), "TimeDate", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(block(c.b).at(c.key), c.at);
    }
    EXPECT_EQ(a12search("A", reinterpret_cast<const unsigned char *>("A=1"), -1), nullptr);
}

std::string dump(const bytes &b, int size)
{
    testing::internal::CaptureStdout();
    a12dump(b.data(), size);
    return testing::internal::GetCapturedStdout();
}

TEST(App12Dump, PrintsIdentificationAndTextAsTheyStand)
{
    bytes b = str("ID") + bytes{0, 0} + str("A=1\r\nB=2\r\n") + bytes{0} + str("hidden");
    EXPECT_EQ(dump(b, static_cast<int>(b.size())), "ID\nA=1\r\nB=2\r\n\n");
    struct {
        const char *what;
        bytes b;
        const char *out;
    } cases[] = {
        {"no NUL at all", str("all of it"), "all of it\n\n"},
        {"only NULs after the identification", str("ID") + bytes{0, 0}, "ID\n\n"},
        {"begins with NUL", bytes{0} + str("A=1"), "\nA=1\n"},
        {"empty", {}, "\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dump(c.b, static_cast<int>(c.b.size())), c.out);
    }
    EXPECT_EQ(dump(str("abc"), -2), "\n\n");
}

} // namespace
