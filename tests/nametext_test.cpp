#include "nametext.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The parts of a name as the renames and the import take them apart: a dot
// in a directory, or one that begins the base, starts no extension.
TEST(NameParts, StemAndDirectory)
{
    struct row {
        std::string name, stem, directory;
    };
    const std::vector<row> rows{
        {"IMG_0001.JPG", "IMG_0001", "."},
        {"DCIM/IMG_0001.CR2", "DCIM/IMG_0001", "DCIM"},
        {"DCIM/IMG_0001.JPG.xmp", "DCIM/IMG_0001.JPG", "DCIM"},
        {"DCIM.100/IMG_0001", "DCIM.100/IMG_0001", "DCIM.100"},
        {"DCIM/.hidden", "DCIM/.hidden", "DCIM"},
        {"a/b/c.d", "a/b/c", "a/b"},
        {"noext", "noext", "."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(stemof(r.name), r.stem);
        EXPECT_EQ(directoryof(r.name), r.directory);
    }
}

// Letter case is ASCII's alone: bytes past it (UTF-8's É and é) are
// never folded, and a NUL byte counts as a character.
TEST(NameParts, AsciiLettersAlone)
{
    EXPECT_TRUE(sameletters("IMG_0001.JPG", "img_0001.jpg"));
    EXPECT_FALSE(sameletters("IMG_0001.JPG", "img_0001.jpeg"));
    EXPECT_FALSE(sameletters("jpg", std::string("jpg\0", 4)));
    EXPECT_TRUE(sameletters("", ""));
    EXPECT_FALSE(sameletters("\xC3\x89", "\xC3\xA9"));
    EXPECT_EQ(folded("DSC_\xC3\x89.NEF"), "dsc_\xC3\x89.nef");
    EXPECT_TRUE(asciispace('\v'));
    EXPECT_FALSE(asciispace('\xA0'));
    EXPECT_FALSE(asciidigit('\xB2')); // superscript two in Latin-1
}

} // namespace
