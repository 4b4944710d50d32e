// The walk over ISO base media boxes: header forms, children bounded by
// their parent, and the limits of depth and of boxes in one level.  Moved
// here with the walk's own cases from the ISO readers' tests.
#include "boxwalk.hpp"

#include "boxbuilder.hpp"
#include "readersource.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fixture;

namespace {

TEST(BoxWalk, HeaderForms)
{
    struct row {
        const char *name;
        bytes file;
        blockstatus status;
        const char *fault;
        uint64_t body, bodysize;
    };
    const bytes user = bytes(16, 0xAB);
    const std::vector<row> rows{
        {"plain 32-bit size", box("free", bytes(5, 1)), blockstatus::found, nullptr, 8, 5},
        {"size 1: a 64-bit size follows the type", largebox("mdat", bytes(7, 1)), blockstatus::found, nullptr, 16, 7},
        {"size 0: to the end of the file", boxtoend("mdat", bytes(9, 1)), blockstatus::found, nullptr, 8, 9},
        {"uuid: a 16-byte user type follows", uuidbox(user, bytes(3, 1)), blockstatus::found, nullptr, 24, 3},
        {"size below its header", boxclaiming(7, "free", bytes(8, 0)), blockstatus::corrupt,
         "box size below its header", 0, 0},
        {"64-bit size below its 16-byte header", bigendian(1, 4) + str("mdat") + bigendian(15, 8),
         blockstatus::corrupt, "box size below its header", 0, 0},
        {"uuid size below its user type", boxclaiming(20, "uuid", bytes(16, 0)), blockstatus::corrupt,
         "box size below its header", 0, 0},
        {"size past the end of the file", boxclaiming(100, "free", bytes(8, 0)), blockstatus::corrupt,
         "box size past the end of the file", 0, 0},
        {"64-bit size past the end of the file, in its high word",
         bigendian(1, 4) + str("mdat") + bigendian(uint64_t{1} << 32 | 24, 8) + bytes(8, 0), blockstatus::corrupt,
         "box size past the end of the file", 0, 0},
        {"five bytes: a header cut short", bytes{0, 0, 0, 8, 'f'}, blockstatus::corrupt,
         "box header past the end of the file", 0, 0},
        {"64-bit size cut short", bigendian(1, 4) + str("mdat") + bytes{0, 0}, blockstatus::corrupt,
         "box header past the end of the file", 0, 0},
        {"uuid cut short in its user type", bigendian(24, 4) + str("uuid") + bytes(10, 0), blockstatus::corrupt,
         "box header past the end of the file", 0, 0},
        {"nothing: the end", bytes{}, blockstatus::none, nullptr, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        source src = memorysource(r.file);
        boxlevel lvl = toplevel(src);
        isobox b;
        blockstatus st = nextbox(lvl, b);
        EXPECT_STREQ(statusname(st), statusname(r.status));
        if (r.fault != nullptr) {
            EXPECT_STREQ(lvl.fault, r.fault);
        }
        if (st == blockstatus::found) {
            EXPECT_EQ(b.body, r.body);
            EXPECT_EQ(b.bodysize, r.bodysize);
            EXPECT_EQ(b.size, r.file.size());
            EXPECT_STREQ(statusname(nextbox(lvl, b)), "none") << "the box ends the file";
        }
    }
    const bytes file = uuidbox(user, {});
    source src = memorysource(file);
    boxlevel lvl = toplevel(src);
    isobox b;
    ASSERT_EQ(nextbox(lvl, b), blockstatus::found);
    EXPECT_EQ(bytes(b.usertype, b.usertype + 16), user);
}

TEST(BoxWalk, ChildrenStayInsideTheirParent)
{
    // moov (24 bytes) holds a box claiming 40 bytes; 32 more bytes follow
    // moov in the file, so only the parent's bound catches it.
    bytes file = box("moov", boxclaiming(40, "mvhd", bytes(8, 0))) + box("free", bytes(24, 0));
    source src = memorysource(file);
    boxlevel top = toplevel(src);
    isobox moov, child;
    ASSERT_EQ(nextbox(top, moov), blockstatus::found);
    boxlevel inner = enterbox(top, moov);
    EXPECT_EQ(nextbox(inner, child), blockstatus::corrupt);
    EXPECT_STREQ(inner.fault, "box size past its parent");
    EXPECT_EQ(nextbox(top, child), blockstatus::found) << "the parent's level goes on";

    // Size 0 inside a box runs to the end of the parent, not of the file.
    file = box("moov", boxtoend("udta", bytes(6, 0))) + box("free", bytes(24, 0));
    src = memorysource(file);
    top = toplevel(src);
    ASSERT_EQ(nextbox(top, moov), blockstatus::found);
    inner = enterbox(top, moov);
    ASSERT_EQ(nextbox(inner, child), blockstatus::found);
    EXPECT_EQ(child.bodysize, 6u);
    EXPECT_EQ(nextbox(inner, child), blockstatus::none);

    // A full box too short for its version and flags.
    file = box("meta", bytes{0, 0});
    src = memorysource(file);
    top = toplevel(src);
    ASSERT_EQ(nextbox(top, moov), blockstatus::found);
    inner = enterbox(top, moov, 4);
    EXPECT_EQ(nextbox(inner, child), blockstatus::corrupt);
    EXPECT_STREQ(inner.fault, "box shorter than its fields");
}

TEST(BoxWalk, NestingWithoutEndStopsAtTheDepthLimit)
{
    bytes file = box("free", {});
    for (int i = 0; i < 100; i++)
        file = box("moov", file);
    source src = memorysource(file);
    boxlevel lvl = toplevel(src);
    isobox b;
    blockstatus st;
    int entered = 0;
    while ((st = nextbox(lvl, b)) == blockstatus::found) {
        lvl = enterbox(lvl, b);
        entered++;
    }
    EXPECT_EQ(st, blockstatus::corrupt);
    EXPECT_STREQ(lvl.fault, "boxes nested too deep");
    EXPECT_EQ(entered, maxboxdepth + 1);
}

TEST(BoxWalk, BoxesInOneLevelAreCounted)
{
    for (int n : {maxboxesperlevel, maxboxesperlevel + 1}) {
        SCOPED_TRACE(n);
        bytes file;
        for (int i = 0; i < n; i++)
            file = file + box("free", {});
        source src = memorysource(file);
        boxlevel lvl = toplevel(src);
        isobox b;
        blockstatus st;
        int seen = 0;
        while ((st = nextbox(lvl, b)) == blockstatus::found)
            seen++;
        EXPECT_EQ(seen, std::min(n, maxboxesperlevel));
        EXPECT_STREQ(statusname(st), n > maxboxesperlevel ? "corrupt" : "none");
    }
}

TEST(BoxWalk, BoxesOutsideTheHeadAreReadFromTheFile)
{
    // A memory source whose head holds less than the file: what lies past
    // the head cannot be read from memory, and the walk says so.
    bytes file = box("ftyp", bytes(8, 0)) + box("moov", box("mvhd", bytes(4, 0)));
    source src = memorysource(file, 16);
    boxlevel lvl = toplevel(src);
    isobox b;
    ASSERT_EQ(nextbox(lvl, b), blockstatus::found);
    EXPECT_EQ(nextbox(lvl, b), blockstatus::unreadable);
}

} // namespace
