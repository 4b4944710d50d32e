#include "filetime.hpp"
#include "platformdiff.hpp"
#include "runtool.hpp"
#include "tzscope.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace fixture;

namespace {

constexpr time_t leapday = 951831951; // 2000-02-29 13:45:51 UTC
// The US rules since 2007, which the Windows C library applies by itself.
constexpr const char *usdst = onwindows ? "EST5EDT" : "EST5EDT,M3.2.0,M11.1.0";

class FileTime : public testing::Test {
protected:
    tempdir dir;
    std::string file = dir.file("pic.jpg");
    // A whole multiple of 100 ns, the precision of Windows file times.
    struct timespec atime = {1234567890, 123456700};

    void SetUp() override
    {
        writefile(file, str("picture"));
        ASSERT_TRUE(settimes(file, atime, {1000000000, 0}));
    }
};

TEST_F(FileTime, StampsTheMomentAndKeepsTheAccessTime)
{
    struct {
        const char *tz;
        int usetimezone;
        time_t mtime;
    } cases[] = {
        {"GMT0", 0, leapday},
        {"GMT0", 1, leapday},
        {"EST5", 1, leapday},                  // the moment itself
        {"EST5", 0, leapday + 5 * 3600},       // the moment that reads 13:45:51 in EST
        {"EET-2", 0, leapday - 2 * 3600},
        {"GMT0", 0, 4102444800},               // 2100, beyond 32 bits
        {"GMT0", 0, -86400},                   // 1969
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + (c.usetimezone ? " with zone" : " without zone"));
        tzscope tz(c.tz);
        time_t camera = c.mtime == 4102444800 || c.mtime == -86400 ? c.mtime : leapday;
        ASSERT_EQ(setfiletime(file.c_str(), atime, camera, c.usetimezone), 0);
        filetimes t = timesof(file);
        EXPECT_EQ(t.mtime.tv_sec, c.mtime);
        EXPECT_EQ(t.mtime.tv_nsec, 0);
        EXPECT_EQ(t.atime.tv_sec, atime.tv_sec);
        EXPECT_EQ(t.atime.tv_nsec, atime.tv_nsec);
    }
}

TEST_F(FileTime, MissingFileFails)
{
    errno = 0;
    EXPECT_EQ(setfiletime(dir.file("gone.jpg").c_str(), atime, leapday, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(LocalMoment, DaylightSavingChanges)
{
    // Expected moments from Python's calendar.timegm of the UTC readings.
    tzscope tz(usdst);
    struct {
        const char *what;
        time_t reading;
        time_t moment;
    } cases[] = {
        {"summer: 2021-06-01 12:00 EDT is 16:00 UTC", 1622548800, 1622563200},
        {"skipped: 2021-03-14 02:30 does not occur; read as EST, it is 03:30 EDT", 1615689000, 1615707000},
        {"repeated: 2021-11-07 01:30 occurs twice; the first, in EDT", 1636248600, 1636263000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(localmoment(c.reading), c.moment);
    }
}

TEST(LocalMoment, RoundTripsEveryHourOfAYear)
{
    // A zone of the southern hemisphere needs rules that the Windows C
    // library does not read.
    std::vector<const char *> zones{usdst, "IST-5:30", "GMT0"};
    if (!onwindows)
        zones.push_back("NZST-12NZDT,M9.5.0,M4.1.0/3");
    for (const char *zone : zones) {
        SCOPED_TRACE(zone);
        tzscope tz(zone);
        for (time_t m = 1609459200; m < 1609459200 + 366 * 86400; m += 1800) {
            struct tm local = localreading(m);
            time_t reading = utcmoment(&local);
            time_t back = localmoment(reading);
            // Every reading but the repeated ones names the moment it came from.
            if (back != m) {
                ASSERT_LT(back, m) << m;
                ASSERT_EQ(back + 3600, m) << m;
            }
        }
    }
}

} // namespace
