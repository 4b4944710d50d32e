#include "fnames.hpp"
#include "platformdiff.hpp"
#include "runtool.hpp"
#include "tzscope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixture;

namespace {

constexpr time_t snap = 923834096; // 1999-04-11 12:34:56 UTC

// Each test works in a fresh directory of its own, which it enters.
class MakeName : public testing::Test {
protected:
    tempdir dir;
    std::string olddir;
    tzscope tz{"GMT0"};

    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        olddir = cwd;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(olddir.c_str()), 0); }

    std::string err; // what the last call printed on standard error

    std::string name(const char *fmt, int kind = 0, time_t t = snap, int usetimezone = 0, const char *prefix = "",
                     int namelen = 200)
    {
        char newname[400];
        std::fill(newname, newname + sizeof newname, 'X');
        testing::internal::CaptureStderr();
        makefname(newname, namelen, prefix, kind, t, fmt, usetimezone);
        err = testing::internal::GetCapturedStderr();
        return newname;
    }
    static void touch(const std::string &path) { writefile(path, {}); }
};

TEST_F(MakeName, FirstNameOfEveryForm)
{
    struct {
        const char *fmt;
        int kind;
        const char *name;
        const char *err;
    } cases[] = {
        {nullptr, 0, "0411_001.jpg", ""},
        {nullptr, 1, "0411-001.jpg", ""},
        {nullptr, 2, "0411_001.wav", ""},
        {"d", 0, "0923834096", ""},
        {"x", 0, "371096f0", ""},
        {"1", 0, "0411_001.jpg", ""},
        {"1", 1, "0411-001.jpg", ""},
        {"2", 0, "99041101.jpg", ""},
        {"2", 1, "99041101.jpt", ""},
        {"2", 2, "99041101.wav", ""},
        {"3", 0, "1999_04_11-12_34_56.jpg", ""},
        {"3", 1, "1999_04_11-12_34_56-t.jpg", ""},
        {"4", 0, "1999/04/11/12_34_56.jpg", ""}, // no directory is made; the name counts as free
        {"4", 2, "1999/04/11/12_34_56.wav", ""},
        {"7", 0, "0411_001.jpg", "invalid shortcut `-f 7', using default\n"},
        {"D", 0, "0411_001.jpg", "invalid shortcut `-f D', using default\n"},
        {"%", 0, "0411_001.jpg", "invalid shortcut `-f %', using default\n"},
        {"%Y%m%d-%%02d.jpg", 0, "19990411-01.jpg", ""},
        {"img%%1d.jpg", 0, "img1.jpg", ""},
        {"%%003d.jpg", 0, "001.jpg", ""},
        {"%%3d.jpg", 0, "  1.jpg", ""},
        {"%H%M%S.jpg", 0, "123456.jpg", ""},
        {"%%1x.jpg", 0, "%1x.jpg", ""},
        {"%%%%03d", 0, "%%03d", ""},
        {"\\%%03d", 0, "\\%03d", ""},
        {"", 0, "", ""},
        {"%%03d%%02d", 0, "%03d%02d", "bad `-f %%03d%%02d' option: more than one count fields\n"},
        {"%%0d", 0, "%0d", "bad count field width in `-f %%0d' option\n"},
        {"%%9d", 0, "%9d", "bad count field width in `-f %%9d' option\n"},
        {"%%5x%%03d", 0, "%5x%03d", "bad count field width in `-f %%5x%%03d' option\n"},
        {"%%99999999999999999999d", 0, "%99999999999999999999d",
         "bad count field width in `-f %%99999999999999999999d' option\n"},
        // Text made from the pattern is never a format: these read no value.
        {"%%s-%%03d", 0, "%s-001", ""},
        {"%%n%%03d", 0, "%n001", ""},
        {"%%s%%n", 0, "%s%n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt == nullptr ? "(none)" : c.fmt);
        EXPECT_EQ(name(c.fmt, c.kind), c.name);
        EXPECT_EQ(err, c.err);
    }
}

// The run's format is checked once: a shortcut that names no form is told
// and gives the default names; every other format stays as given.
TEST(NameFormat, CheckedOnceForTheRun)
{
    struct {
        const char *fmt;
        bool kept;
        const char *err;
    } cases[] = {
        {nullptr, true, ""},
        {"d", true, ""},
        {"x", true, ""},
        {"1", true, ""},
        {"4", true, ""},
        {"7", false, "invalid shortcut `-f 7', using default\n"},
        {"0", false, "invalid shortcut `-f 0', using default\n"},
        {"5", false, "invalid shortcut `-f 5', using default\n"},
        {"D", false, "invalid shortcut `-f D', using default\n"},
        {"%", false, "invalid shortcut `-f %', using default\n"},
        {"", true, ""},
        {"%%9d", true, ""}, // a pattern's fields are the name generator's to tell
        {"77", true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt == nullptr ? "(none)" : c.fmt);
        testing::internal::CaptureStderr();
        const char *checked = checknameformat(c.fmt);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(checked, c.kept ? c.fmt : nullptr);
    }
}

TEST_F(MakeName, DirectoryPrefixAndSeparator)
{
    EXPECT_EQ(name(nullptr, 0, snap, 0, "pics"), "pics/0411_001.jpg");
    EXPECT_EQ(name(nullptr, 0, snap, 0, "pics/"), "pics/0411_001.jpg");
    EXPECT_EQ(name(nullptr, 0, snap, 0, "pics\\"), "pics\\0411_001.jpg");
    EXPECT_EQ(name("d", 0, snap, 0, "pics"), "pics/0923834096");
}

TEST_F(MakeName, TakenNamesAreCountedPast)
{
    touch("0411_001.jpg");
    EXPECT_EQ(name(nullptr), "0411_002.jpg");
    for (int i = 2; i <= 999; i++) {
        char n[32];
        std::snprintf(n, sizeof n, "0411_%03d.jpg", i);
        touch(n);
    }
    EXPECT_EQ(name(nullptr), "0411_999.jpg") << "every name taken: the last one is left";

    touch("1999_04_11-12_34_56.jpg");
    EXPECT_EQ(name("3"), "1999_04_11-12_34_56.jpg.001");
    touch("1999_04_11-12_34_56.jpg.001");
    EXPECT_EQ(name("3"), "1999_04_11-12_34_56.jpg.002");
    touch("0923834096");
    EXPECT_EQ(name("d"), "0923834096.001");
}

// The file to be renamed, known by its identity: a candidate that is the
// file itself ends the search with its name; any other file, also an
// identical copy or a link to it, holds its name.
TEST_F(MakeName, TheFileItselfEndsTheSearch)
{
    auto identity = [](const char *path) {
        int fd = open(path, O_RDONLY);
        struct stat st {};
        EXPECT_GE(fd, 0);
        EXPECT_EQ(fstat(fd, &st), 0);
        fileid id = fileidof(fd, st);
        close(fd);
        EXPECT_TRUE(id.known);
        return id;
    };
    touch("0411_001.jpg");
    touch("0411_002.jpg");
    touch("1999_04_11-12_34_56.jpg");
    touch("1999_04_11-12_34_56.jpg.001");
    touch("other.jpg");
    struct {
        const char *what;
        const char *self;
        const char *fmt;
        bool itself;
        const char *name;
    } cases[] = {
        {"first candidate", "0411_001.jpg", nullptr, true, "0411_001.jpg"},
        {"after a taken name", "0411_002.jpg", nullptr, true, "0411_002.jpg"},
        {"a file elsewhere goes on to a free name", "other.jpg", nullptr, false, "0411_003.jpg"},
        {"no count field", "1999_04_11-12_34_56.jpg", "3", true, "1999_04_11-12_34_56.jpg"},
        {"collision suffix", "1999_04_11-12_34_56.jpg.001", "3", true, "1999_04_11-12_34_56.jpg.001"},
        {"suffix, a file elsewhere", "other.jpg", "3", false, "1999_04_11-12_34_56.jpg.002"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fileid id = identity(c.self);
        char newname[200];
        EXPECT_EQ(makefnamefor(newname, sizeof newname, "", 0, snap, c.fmt, 0, &id), c.itself);
        EXPECT_STREQ(newname, c.name);
        EXPECT_FALSE(makefnamefor(newname, sizeof newname, "", 0, snap, c.fmt, 0, nullptr)) << "no file given";
    }
    // A same-sized copy is another file; a symbolic link to the file is not the file.
    std::filesystem::copy_file("0411_001.jpg", "copy.jpg");
    fileid copy = identity("copy.jpg");
    char newname[200];
    EXPECT_FALSE(makefnamefor(newname, sizeof newname, "", 0, snap, nullptr, 0, &copy));
    EXPECT_STREQ(newname, "0411_003.jpg");
    if (!onwindows) {
        std::filesystem::create_symlink("other.jpg", "0411_003.jpg");
        fileid other = identity("other.jpg");
        EXPECT_FALSE(makefnamefor(newname, sizeof newname, "", 0, snap, nullptr, 0, &other));
        EXPECT_STREQ(newname, "0411_004.jpg");
    }
}

TEST_F(MakeName, ADanglingLinkOrADirectoryHoldsItsName)
{
    if (onwindows)
        GTEST_SKIP() << "symbolic links need privileges on Windows";
    std::filesystem::create_symlink("nowhere", "0411_001.jpg");
    std::filesystem::create_directory("0411_002.jpg");
    EXPECT_EQ(name(nullptr), "0411_003.jpg");
    std::filesystem::create_symlink("0411_002.jpg", "1999_04_11-12_34_56.jpg");
    EXPECT_EQ(name("3"), "1999_04_11-12_34_56.jpg.001");
}

TEST_F(MakeName, CountLimitsFollowTheFieldWidth)
{
    struct {
        const char *fmt;
        const char *form; // printf form of the names, for making them
        int last;
    } cases[] = {
        {"img%%1d.jpg", "img%d.jpg", 9},
        {"2", "990411%02d.jpg", 99},
        {"%Y%m%d-%%02d.jpg", "19990411-%02d.jpg", 99},
        {"w%%5d", "w%5d", 999},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt);
        for (int i = 1; i <= c.last; i++) {
            char n[64];
            std::snprintf(n, sizeof n, c.form, i);
            touch(n);
        }
        char last[64];
        std::snprintf(last, sizeof last, c.form, c.last);
        EXPECT_EQ(name(c.fmt), last);
    }
    // Without a count field: the name, then .001 up to .998.
    touch("%1x.jpg");
    for (int i = 1; i <= 998; i++)
        touch("%1x.jpg." + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i));
    EXPECT_EQ(name("%%1x.jpg"), "%1x.jpg.998");
}

TEST_F(MakeName, StatusErrorsOtherThanMissingCountAsTaken)
{
    touch("f"); // f/001 fails with ENOTDIR, not ENOENT
    // Windows reports a path through a file as one that is not found.
    EXPECT_EQ(name("f/%%03d"), onwindows ? "f/001" : "f/999");
}

TEST_F(MakeName, NumberNamesIgnoreTheZoneAndHoldNoSign)
{
    tzscope est("EST5");
    time_t early = 923796000; // 1999-04-11 02:00:00 UTC, 10 April in EST
    EXPECT_EQ(name(nullptr, 0, early, 1), "0410_001.jpg");
    EXPECT_EQ(name(nullptr, 0, early, 0), "0411_001.jpg");
    EXPECT_EQ(name("3", 0, early, 1), "1999_04_10-21_00_00.jpg");
    EXPECT_EQ(name("d", 0, early, 1), name("d", 0, early, 0));
    EXPECT_EQ(name("d", 0, 4294967295), "4294967295");
    EXPECT_EQ(name("x", 0, 4294967295), "ffffffff");
    EXPECT_EQ(name("d", 0, 4294967296), "4294967296") << "times past 2106 are not cut to 32 bits";
    // Before 1970 the low 32 bits, read as unsigned, as a 32-bit camera
    // clock counts: ten decimal and eight hex digits still.
    EXPECT_EQ(name("x", 0, -1), "ffffffff");
    EXPECT_EQ(name("d", 0, -315619200), "3979348096"); // 1960-01-01 00:00:00 UTC
    EXPECT_EQ(name("x", 0, -315619200), "ed300880");
    EXPECT_EQ(name("x", 0, -2208988800), "7c558180"); // 1900-01-01
}

TEST_F(MakeName, LengthLimits)
{
    std::string longpattern(250, 'a');
    EXPECT_EQ(name(longpattern.c_str()), std::string(199, 'a'));
    std::string years;
    for (int i = 0; i < 600; i++)
        years += "%Y";
    std::string cut = name(years.c_str());
    EXPECT_EQ(cut.size(), 199u);
    EXPECT_EQ(cut.substr(0, 8), "19991999");
    // With a count field of width 3 the strftime text is cut to 196 first.
    std::string withcount = std::string(250, 'b') + "%%03d";
    EXPECT_EQ(name(withcount.c_str()), std::string(196, 'b'));
    EXPECT_EQ(name(nullptr, 0, snap, 0, "", 8), "0411_00") << "cut to namelen - 1";
    EXPECT_EQ(name(longpattern.c_str(), 0, snap, 0, "dir"), "dir/" + std::string(195, 'a'));
}

} // namespace
