#include "os.hpp"
#include "warmheads.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#if SHOTMETA_HAVE_HEADWARMING
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace fixture;

namespace {

// The rename that the program uses, and the fallbacks of POSIX systems.
std::vector<int (*)(const char *, const char *)> renamers()
{
    std::vector<int (*)(const char *, const char *)> all{renamenoreplace};
#if SHOTMETA_HAVE_LINK
    all.push_back(renamebylink);
#endif
#if SHOTMETA_HAVE_UTIMENSAT
    all.push_back(renamebyturn);
#endif
    return all;
}

class Rename : public testing::Test {
protected:
    tempdir dir;
    std::string from = dir.file("a.jpg");
    std::string to = dir.file("b.jpg");
    void SetUp() override { writefile(from, str("source")); }
};

TEST_F(Rename, MovesTheFile)
{
    for (auto fn : renamers()) {
        ASSERT_EQ(fn(from.c_str(), to.c_str()), 0);
        EXPECT_EQ(readfile(to), str("source"));
        EXPECT_FALSE(std::filesystem::exists(from));
        ASSERT_EQ(std::rename(to.c_str(), from.c_str()), 0);
    }
}

TEST_F(Rename, NeverReplacesAFile)
{
    writefile(to, str("target"));
    for (auto fn : renamers()) {
        errno = 0;
        EXPECT_EQ(fn(from.c_str(), to.c_str()), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(readfile(from), str("source"));
        EXPECT_EQ(readfile(to), str("target"));
    }
}

TEST_F(Rename, MissingSourceOrDirectoryFails)
{
    for (auto fn : renamers()) {
        errno = 0;
        EXPECT_EQ(fn(dir.file("gone.jpg").c_str(), to.c_str()), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_FALSE(std::filesystem::exists(to)) << "no name left claimed";
        EXPECT_EQ(fn(from.c_str(), dir.file("no/such/dir.jpg").c_str()), -1);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(readfile(from), str("source"));
    }
}

#if SHOTMETA_HAVE_HEADWARMING

// A small ext4 file system mounted with strictatime, where every read of a
// file moves its access time, in a mount namespace of this test process
// alone, so that it goes when the process ends, however it ends.  `path`
// stays empty, and `why` tells why, where it cannot be made.
class strictatimemount {
public:
    explicit strictatimemount(const tempdir &dir)
    {
        if (geteuid() != 0) {
            why = "not root";
            return;
        }
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = "no mount namespace of its own";
            return;
        }
        std::string image = dir.file("fs.img");
        std::string point = dir.file("fs");
        writefile(image, {});
        if (truncate(image.c_str(), 32 << 20) != 0 || mkdir(point.c_str(), 0755) != 0) {
            why = "no room for an image";
            return;
        }
        std::string make = "PATH=/usr/sbin:/sbin:$PATH; mkfs.ext4 -q -F '" + image + "' > /dev/null 2>&1 && mount -o loop,strictatime '"
            + image + "' '" + point + "' > /dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            why = "mkfs.ext4 or the loop mount failed";
            return;
        }
        path = point;
    }
    ~strictatimemount()
    {
        if (!path.empty())
            umount2(path.c_str(), MNT_DETACH);
    }
    strictatimemount(const strictatimemount &) = delete;
    strictatimemount &operator=(const strictatimemount &) = delete;

    std::string path;
    std::string why;
};

// The test plays the run: it reads the first four heads itself, from a
// cold cache (fewer in a row start nothing), and goes no further; the
// helpers then warm every head ahead of it.  They must do so without
// moving an access time, and without ever opening the FIFO among the
// names: its writer, waiting in open() for a reader, would return.
TEST(HeadWarming, HelpersWarmTheHeadsAheadAndNothingElse)
{
    tempdir dir;
    strictatimemount strict(dir);
    const std::string where = strict.path.empty() ? dir.path() : strict.path;
    if (strict.path.empty())
        std::cout << "no strictatime mount (" << strict.why << "): access times checked on " << where
                  << ", whose reading of an access time years old moves it too\n";
    constexpr int count = 40;
    constexpr int fifoat = 10;
    constexpr int played = 4;
    const struct timespec atime = {1234567890, 123456789};
    std::vector<std::string> paths;
    for (int i = 0; i < count; i++) {
        paths.push_back(where + "/h" + std::to_string(i) + ".jpg");
        if (i == fifoat) {
            ASSERT_TRUE(makefifo(paths[i]));
            continue;
        }
        writefile(paths[i], bytes(12288, static_cast<uint8_t>(i)));
        ASSERT_TRUE(settimes(paths[i], atime, {1000000000, 0}));
    }
    for (int i = 0; i < count; i++)
        if (i != fifoat && !dropcached(paths[i]))
            GTEST_SKIP() << "the page cache of files in " << where << " cannot be dropped (a file system in memory?)";

    std::atomic<bool> readeropened{false};
    std::thread writer([&] {
        int fd = open(paths[fifoat].c_str(), O_WRONLY | O_CLOEXEC);
        readeropened = true;
        if (fd >= 0)
            close(fd);
    });

    std::vector<char *> names;
    for (std::string &p : paths)
        names.push_back(p.data());
    headsahead(names.data(), count);
    unsigned char head[played][8192];
    ssize_t got[played];
    for (int i = 0; i < played; i++) {
        headsat(i);
        int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
        got[i] = fd >= 0 ? readfirst(fd, head[i], sizeof head[i]) : -1;
        if (fd >= 0)
            close(fd);
    }
    // A head counts once it has been seen in the cache: a system may take a
    // page back at any moment (some virtual machines do), and nothing but
    // the helpers reads these files.
    std::vector<bool> seen(count, false);
    auto warmed = [&] {
        bool all = true;
        for (int i = played; i < count; i++) {
            if (i != fifoat && !seen[static_cast<size_t>(i)])
                seen[static_cast<size_t>(i)] = headcached(paths[i]);
            all = all && (i == fifoat || seen[static_cast<size_t>(i)]);
        }
        return all;
    };
    for (int wait = 0; wait < 1000 && !warmed(); wait++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bool allwarmed = warmed();
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a helper late at the FIFO
    headsat(count);
    bool fifoopened = readeropened;
    int reader = open(paths[fifoat].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // lets the writer go
    writer.join();
    close(reader);

    for (int i = 0; i < played; i++) {
        EXPECT_EQ(got[i], 8192);
        EXPECT_EQ(bytes(head[i], head[i] + 8192), bytes(8192, static_cast<uint8_t>(i)));
    }
    EXPECT_TRUE(allwarmed) << "the heads ahead of the run are in the cache";
    EXPECT_FALSE(fifoopened) << "a helper opened the FIFO";
    // The run's own reads must move the first access time, or an untouched
    // one would prove nothing of the helpers.
    if (timesof(paths[0]).atime.tv_sec == atime.tv_sec)
        GTEST_SKIP() << "reading a file leaves its access time alone on " << where
                     << ": the helpers' reads cannot show in it";
    for (int i = played; i < count; i++) {
        if (i == fifoat)
            continue;
        SCOPED_TRACE(paths[i]);
        filetimes t = timesof(paths[i]);
        EXPECT_EQ(t.atime.tv_sec, atime.tv_sec);
        EXPECT_EQ(t.atime.tv_nsec, atime.tv_nsec);
    }
}

#else

TEST(HeadWarming, HelpersWarmTheHeadsAheadAndNothingElse)
{
    GTEST_SKIP() << "this build reads cold heads without helpers";
}

#endif

} // namespace
