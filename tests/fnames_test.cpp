#include "fnames.hpp"
#include "platformdiff.hpp"
#include "runtool.hpp"
#include "tzscope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
        {"d", 0, "0923834096.jpg", ""},
        {"x", 0, "371096f0.jpg", ""},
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
        {"%%%%03d", 0, "%%03d.jpg", ""},
        {"\\%%03d", 0, "\\%03d.jpg", ""},
        {"", 0, ".jpg", ""},
        {"%%03d%%02d", 0, "%03d%02d.jpg", "bad `-f %%03d%%02d' option: more than one count fields\n"},
        {"%%0d", 0, "%0d.jpg", "bad count field width in `-f %%0d' option\n"},
        {"%%9d", 0, "%9d.jpg", "bad count field width in `-f %%9d' option\n"},
        {"%%5x%%03d", 0, "%5x%03d.jpg", "bad count field width in `-f %%5x%%03d' option\n"},
        {"%%99999999999999999999d", 0, "%99999999999999999999d.jpg",
         "bad count field width in `-f %%99999999999999999999d' option\n"},
        // Text made from the pattern is never a format: these read no value.
        {"%%s-%%03d", 0, "%s-001.jpg", ""},
        {"%%n%%03d", 0, "%n001.jpg", ""},
        {"%%s%%n", 0, "%s%n.jpg", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt == nullptr ? "(none)" : c.fmt);
        EXPECT_EQ(name(c.fmt, c.kind), c.name);
        EXPECT_EQ(err, c.err);
    }
}

// The run's format is checked once, before its first file.  A run that
// renames in place takes every format as the name maker always has, and
// tells its faults once: a shortcut that names no form gives the default
// names, a count field at fault counts as none.  An import refuses every
// fault that would meet each of its files, with one message: there it
// would fill an archive with names that no one asked for.
TEST(NameFormat, CheckedOnceForTheRun)
{
    struct {
        const char *fmt;
        bool kept;           // in place: the format handed on as it is, else null
        const char *err;     // in place
        const char *refused; // an import's one message, or null where it takes the format
    } cases[] = {
        {nullptr, true, "", nullptr},
        {"d", true, "", nullptr},
        {"x", true, "", nullptr},
        {"1", true, "", nullptr},
        {"4", true, "", nullptr},
        {"7", false, "invalid shortcut `-f 7', using default\n", "invalid shortcut `-f 7'\n"},
        {"0", false, "invalid shortcut `-f 0', using default\n", "invalid shortcut `-f 0'\n"},
        {"D", false, "invalid shortcut `-f D', using default\n", "invalid shortcut `-f D'\n"},
        {"%", false, "invalid shortcut `-f %', using default\n", "invalid shortcut `-f %'\n"},
        {"q", false, "invalid shortcut `-f q', using default\n", "invalid shortcut `-f q'\n"},
        {"", true, "", nullptr},
        {"77", true, "", nullptr},
        {"%Y/%m/%d/%H%M%S.%%E", true, "", nullptr},
        {"%H%M%S.%%f.%%E", true, "", nullptr},
        {"img%%03d.jpg", true, "", nullptr},
        {"%-d.%_H%010Y%Ey%Od%Ob", true, "", nullptr}, // flags, widths, E and O
        {"%Y%%%%", true, "", "bad `-f %Y%%%%' option: `%%%' is no count field, %%E or %%f\n"},
        {"%%03d%%02d", true, "bad `-f %%03d%%02d' option: more than one count fields\n",
         "bad `-f %%03d%%02d' option: more than one count fields\n"},
        {"x%%03d-%%02d", true, "bad `-f x%%03d-%%02d' option: more than one count fields\n",
         "bad `-f x%%03d-%%02d' option: more than one count fields\n"},
        {"%%9d", true, "bad count field width in `-f %%9d' option\n", "bad count field width in `-f %%9d' option\n"},
        {"%%0d", true, "bad count field width in `-f %%0d' option\n", "bad count field width in `-f %%0d' option\n"},
        {"%%5x%%03d", true, "bad count field width in `-f %%5x%%03d' option\n",
         "bad count field width in `-f %%5x%%03d' option\n"},
        {"%Y/%m/%d/%H%M%S.%%e", true, "",
         "bad `-f %Y/%m/%d/%H%M%S.%%e' option: `%%e' is no count field, %%E or %%f\n"},
        {"%H%M%S%%-c.%%e", true, "", "bad `-f %H%M%S%%-c.%%e' option: `%%-' is no count field, %%E or %%f\n"},
        {"%%5x", true, "", "bad `-f %%5x' option: `%%5x' is no count field, %%E or %%f\n"},
        {"a%%", true, "", "bad `-f a%%' option: `%%' is no count field, %%E or %%f\n"},
        {"%Q/%H", true, "", "bad `-f %Q/%H' option: `%Q' is no conversion of strftime\n"},
        {"%Y%Eq", true, "", "bad `-f %Y%Eq' option: `%Eq' is no conversion of strftime\n"},
        {"%Y%", true, "", "bad `-f %Y%' option: `%' is no conversion of strftime\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fmt == nullptr ? "(none)" : c.fmt);
        testing::internal::CaptureStderr();
        formatcheck inplace = checknameformat(c.fmt, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_FALSE(inplace.refused);
        EXPECT_EQ(inplace.fmt, c.kept ? c.fmt : nullptr);

        testing::internal::CaptureStderr();
        formatcheck import = checknameformat(c.fmt, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.refused != nullptr ? c.refused : "");
        EXPECT_EQ(import.refused, c.refused != nullptr);
        if (c.refused == nullptr) {
            EXPECT_EQ(import.fmt, c.fmt);
        }
    }
}

TEST_F(MakeName, DirectoryPrefixAndSeparator)
{
    EXPECT_EQ(name(nullptr, 0, snap, 0, "pics"), "pics/0411_001.jpg");
    EXPECT_EQ(name(nullptr, 0, snap, 0, "pics/"), "pics/0411_001.jpg");
    EXPECT_EQ(name(nullptr, 0, snap, 0, "pics\\"), "pics\\0411_001.jpg");
    EXPECT_EQ(name("d", 0, snap, 0, "pics"), "pics/0923834096.jpg");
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

    // The collision suffix goes before the extension; names of the older
    // form, with the suffix after it, hold no name of the newer one.
    touch("1999_04_11-12_34_56.jpg");
    touch("1999_04_11-12_34_56.jpg.001");
    EXPECT_EQ(name("3"), "1999_04_11-12_34_56.001.jpg");
    touch("1999_04_11-12_34_56.001.jpg");
    EXPECT_EQ(name("3"), "1999_04_11-12_34_56.002.jpg");
    touch("0923834096.jpg");
    EXPECT_EQ(name("d"), "0923834096.001.jpg");
    touch("123456.jpg");
    EXPECT_EQ(name("%H%M%S"), "123456.001.jpg");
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
    touch("1999_04_11-12_34_56.001.jpg");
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
        {"collision suffix", "1999_04_11-12_34_56.001.jpg", "3", true, "1999_04_11-12_34_56.001.jpg"},
        {"suffix, a file elsewhere", "other.jpg", "3", false, "1999_04_11-12_34_56.002.jpg"},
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
    EXPECT_EQ(name("3"), "1999_04_11-12_34_56.001.jpg");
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
        {"w%%5d", "w%5d.jpg", 999},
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
    // Without a count field: the name, then .001 up to .998 before the extension.
    touch("%1x.jpg");
    for (int i = 1; i <= 998; i++)
        touch("%1x." + std::string(3 - std::to_string(i).size(), '0') + std::to_string(i) + ".jpg");
    EXPECT_EQ(name("%%1x.jpg"), "%1x.998.jpg");
}

TEST_F(MakeName, StatusErrorsOtherThanMissingCountAsTaken)
{
    touch("f"); // f/001 fails with ENOTDIR, not ENOENT
    // Windows reports a path through a file as one that is not found.
    EXPECT_EQ(name("f/%%03d"), onwindows ? "f/001.jpg" : "f/999.jpg");
}

TEST_F(MakeName, NumberNamesIgnoreTheZoneAndHoldNoSign)
{
    tzscope est("EST5");
    time_t early = 923796000; // 1999-04-11 02:00:00 UTC, 10 April in EST
    EXPECT_EQ(name(nullptr, 0, early, 1), "0410_001.jpg");
    EXPECT_EQ(name(nullptr, 0, early, 0), "0411_001.jpg");
    EXPECT_EQ(name("3", 0, early, 1), "1999_04_10-21_00_00.jpg");
    EXPECT_EQ(name("d", 0, early, 1), name("d", 0, early, 0));
    EXPECT_EQ(name("d", 0, 4294967295), "4294967295.jpg");
    EXPECT_EQ(name("x", 0, 4294967295), "ffffffff.jpg");
    EXPECT_EQ(name("d", 0, 4294967296), "4294967296.jpg") << "times past 2106 are not cut to 32 bits";
    // Before 1970 the low 32 bits, read as unsigned, as a 32-bit camera
    // clock counts: ten decimal and eight hex digits still.
    EXPECT_EQ(name("x", 0, -1), "ffffffff.jpg");
    EXPECT_EQ(name("d", 0, -315619200), "3979348096.jpg"); // 1960-01-01 00:00:00 UTC
    EXPECT_EQ(name("x", 0, -315619200), "ed300880.jpg");
    EXPECT_EQ(name("x", 0, -2208988800), "7c558180.jpg"); // 1900-01-01
}

TEST_F(MakeName, LengthLimits)
{
    // A name cut to its length keeps its extension whole: the text before
    // it gives way.
    std::string longpattern(250, 'a');
    EXPECT_EQ(name(longpattern.c_str()), std::string(195, 'a') + ".jpg");
    std::string years;
    for (int i = 0; i < 600; i++)
        years += "%Y";
    std::string cut = name(years.c_str());
    EXPECT_EQ(cut.size(), 199u);
    EXPECT_EQ(cut.substr(0, 8), "19991999");
    EXPECT_EQ(cut.substr(195), ".jpg");
    // The count stays whole too: the text before it gives way.
    std::string withcount = std::string(250, 'b') + "%%03d";
    EXPECT_EQ(name(withcount.c_str()), std::string(192, 'b') + "001.jpg");
    EXPECT_EQ(name(nullptr, 0, snap, 0, "", 8), "041.jpg") << "cut to namelen - 1";
    EXPECT_EQ(name(nullptr, 0, snap, 0, "", 4), ".jp") << "no room for the extension";
    EXPECT_EQ(name(longpattern.c_str(), 0, snap, 0, "dir"), "dir/" + std::string(191, 'a') + ".jpg");
}

// The directory that names are made in, and the directories that a
// pattern makes, are never cut: only the name's last part gives way, to
// 199 characters below the directory, keeping its count or collision
// suffix and its extension; a name that cannot be so made is a fault, not
// a shorter name.
TEST(NamePlan, OnlyTheLastPartOfANameIsCut)
{
    // 253 characters, or where the platform's paths are short (Windows)
    // as many as leave room for a whole name below.
    const std::string d253(std::min<size_t>(253, longestpath() - 230), 'd');
    const std::string a250(250, 'a');
    const std::string folders = "%Y/%m/" + std::string(300, 'a');
    const std::string toolong = std::string(200, 'f') + "/%H.jpg";
    const std::string countfirst = "x%%03d" + std::string(250, 'c');
    const std::string countlast = std::string(250, 'b') + "%%03d";
    struct {
        const char *what;
        std::string dir;
        std::string fmt;
        int count;
        std::string name;
        std::string fault;
    } cases[] = {
        {"a long directory stays whole", d253, "3", 1, d253 + "/1999_04_11-12_34_56.jpg", ""},
        {"the directory is not counted in 199", d253, a250, 1, d253 + "/" + std::string(195, 'a') + ".jpg", ""},
        {"the collision suffix stays", "", a250, 2, std::string(191, 'a') + ".001.jpg", ""},
        {"a pattern's folders stay", "", folders, 1, "1999/04/" + std::string(187, 'a') + ".jpg", ""},
        {"folders and suffix", "in", folders, 3, "in/1999/04/" + std::string(183, 'a') + ".002.jpg", ""},
        {"text after the count goes first", "", countfirst, 7, "x007" + std::string(191, 'c') + ".jpg", ""},
        {"then the text before it", "", countlast, 7, std::string(192, 'b') + "007.jpg", ""},
        {"folders that leave no room", "", toolong, 1, std::string(200, 'f') + "/12.jpg",
         "its directories leave no room in the 199 characters of a name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        nameplan plan = plannames(c.dir.c_str(), 0, "jpg", "jpg", snap, c.fmt.c_str(), 0);
        EXPECT_EQ(nthname(plan, c.count), c.name);
        EXPECT_EQ(namefault(plan, c.count), c.fault);
    }
    // What the platform cannot make: a path beyond its longest, or a part
    // of one beyond the longest name, never a shorter one.
    std::string longpart(longestpathpart() + 1, 'q');
    std::string deep;
    while (deep.size() + 23 <= longestpath())
        deep += std::string(100, 'p') + "/";
    struct {
        const char *what;
        std::string dir;
        std::string fault;
    } limits[] = {
        {"a part too long", longpart,
         "a part of the name is longer than " + std::to_string(longestpathpart()) + " bytes, the most that the system takes"},
        {"a path too long", deep,
         "the name is longer than " + std::to_string(longestpath()) + " bytes, the most that the system takes"},
    };
    for (const auto &c : limits) {
        SCOPED_TRACE(c.what);
        nameplan plan = plannames(c.dir.c_str(), 0, "jpg", "jpg", snap, "3", 0);
        std::string dir = c.dir.back() == '/' ? c.dir : c.dir + "/";
        EXPECT_EQ(nthname(plan, 1), dir + "1999_04_11-12_34_56.jpg");
        EXPECT_EQ(namefault(plan, 1), c.fault);
    }
    EXPECT_EQ(pathfault(std::string(longestpathpart(), 'q') + "/x"), "");
}

// Every name ends in the file's extension: the pattern's own where it is
// of the file's kind, otherwise the file's own in lower case, appended;
// the collision suffix goes before it.  The files are a JPEG, a CR2, a MOV
// and a THM (a JPEG thumbnail), as the renames pass them: the extension of
// the default and shortcut names, and the file's own.
TEST_F(MakeName, NamesKeepTheFilesKind)
{
    struct file {
        const char *what;
        int kind;
        const char *ext;
        const char *own;
    };
    const file jpeg{"JPEG", 0, "jpg", "jpg"}, cr2{"CR2", 0, "cr2", "cr2"}, mov{"MOV", 0, "mov", "mov"},
        thm{"THM", 1, "thm", "thm"}, jpe{"JPEG named .jpe", 0, "jpg", "jpe"};
    struct {
        const file &f;
        const char *fmt;
        const char *first;
        const char *second; // of count 2
    } cases[] = {
        {jpeg, nullptr, "0411_001.jpg", "0411_002.jpg"},
        {cr2, nullptr, "0411_001.cr2", "0411_002.cr2"},
        {mov, "1", "0411_001.mov", "0411_002.mov"},
        {thm, nullptr, "0411-001.thm", "0411-002.thm"},
        {cr2, "2", "99041101.cr2", "99041102.cr2"},
        {thm, "2", "99041101.thm", "99041102.thm"},
        {jpeg, "3", "1999_04_11-12_34_56.jpg", "1999_04_11-12_34_56.001.jpg"},
        {cr2, "3", "1999_04_11-12_34_56.cr2", "1999_04_11-12_34_56.001.cr2"},
        {mov, "3", "1999_04_11-12_34_56.mov", "1999_04_11-12_34_56.001.mov"},
        {thm, "3", "1999_04_11-12_34_56-t.thm", "1999_04_11-12_34_56-t.001.thm"},
        {cr2, "4", "1999/04/11/12_34_56.cr2", "1999/04/11/12_34_56.001.cr2"},
        // Patterns without an extension, and the number names.
        {jpeg, "%Y%m%d_%H%M%S", "19990411_123456.jpg", "19990411_123456.001.jpg"},
        {cr2, "%Y%m%d_%H%M%S", "19990411_123456.cr2", "19990411_123456.001.cr2"},
        {mov, "%Y%m%d_%H%M%S", "19990411_123456.mov", "19990411_123456.001.mov"},
        {thm, "%Y%m%d_%H%M%S", "19990411_123456.thm", "19990411_123456.001.thm"},
        {jpe, "%Y%m%d_%H%M%S", "19990411_123456.jpe", "19990411_123456.001.jpe"},
        {jpeg, "d", "0923834096.jpg", "0923834096.001.jpg"},
        {cr2, "d", "0923834096.cr2", "0923834096.001.cr2"},
        {mov, "x", "371096f0.mov", "371096f0.001.mov"},
        {thm, "x", "371096f0.thm", "371096f0.001.thm"},
        {cr2, "img%%02d", "img01.cr2", "img02.cr2"},
        // A dot in the text that begins no extension of a kind: the file's is appended.
        {jpeg, "%Y.%m.%d", "1999.04.11.jpg", "1999.04.11.001.jpg"},
        {mov, "%Y.xmp", "1999.xmp.mov", "1999.xmp.001.mov"},
        // The pattern's own extension of the file's kind, in its own case.
        {jpeg, "%Y.JPEG", "1999.JPEG", "1999.001.JPEG"},
        {thm, "%Y.jpg", "1999.jpg", "1999.001.jpg"},
        {cr2, "%Y.dng", "1999.dng", "1999.001.dng"}, // one kind: raw files built on TIFF
        // An extension of another kind stays, for the renames to refuse.
        {mov, "%Y.jpg", "1999.jpg", "1999.001.jpg"},
        {cr2, "%Y.%%E", "1999.cr2", "1999.001.cr2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.f.what) + " " + (c.fmt == nullptr ? "(none)" : c.fmt));
        nameplan plan = plannames("", c.f.kind, c.f.ext, c.f.own, snap, c.fmt, 0);
        EXPECT_EQ(nthname(plan, 1), c.first);
        EXPECT_EQ(nthname(plan, 2), c.second);
        // The stem is the name without the extension that ends it.
        std::string stem(c.second);
        stem.resize(stem.rfind('.'));
        EXPECT_EQ(nthstem(plan, 2), stem);
    }
}

} // namespace

// "%%f" is the hundredths of the shot's second, "00" where the file has
// none; it sits beside a count field and an extension.
TEST(NamePlan, HundredthsOfTheSecond)
{
    struct {
        const char *fmt;
        int hundredths;
        const char *first;
        const char *second;
    } cases[] = {
        {"%Y%m%d_%H%M%S%%f.%%E", 7, "19990411_12345607.jpg", "19990411_12345607.001.jpg"},
        {"%Y%m%d_%H%M%S%%f.%%E", 99, "19990411_12345699.jpg", "19990411_12345699.001.jpg"},
        {"%Y%m%d_%H%M%S%%f.%%E", -1, "19990411_12345600.jpg", "19990411_12345600.001.jpg"},
        {"%H%M%S.%%f-%%02d", 42, "123456.42-01.jpg", "123456.42-02.jpg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fmt) + " " + std::to_string(c.hundredths));
        nameplan plan = plannames("", 0, "jpg", "jpg", 923834096, c.fmt, 0, c.hundredths);
        EXPECT_EQ(nthname(plan, 1), c.first);
        EXPECT_EQ(nthname(plan, 2), c.second);
    }
}
