#include "ctimez.hpp"
#include "platformdiff.hpp"
#include "runtool.hpp"
#include "tzscope.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>

using namespace fixture;

namespace {

constexpr time_t leapday = 951831951; // 2000-02-29 13:45:51 UTC
constexpr long hour = 3600;

std::string text(time_t t, int usetimezone)
{
    return ctimetz(&t, usetimezone);
}

TEST(CameraTimeText, WithAndWithoutTheZone)
{
    // With the zone, the text ends in the C library's name of the zone.
    struct {
        const char *tz;
        time_t t;
        int usetimezone;
        const char *text;
        bool daylight = false;
    } cases[] = {
        {"GMT0", -1, 0, "N/A"},
        {"EST5", -1, 1, "N/A"},
        {"GMT0", 0, 0, "Thu Jan 01 00:00:00 1970"},
        {"GMT0", leapday, 0, "Tue Feb 29 13:45:51 2000"},
        {"EST5", leapday, 0, "Tue Feb 29 13:45:51 2000"},
        {"EET-2", leapday, 0, "Tue Feb 29 13:45:51 2000"},
        {"GMT0", leapday, 1, "Tue Feb 29 13:45:51 2000"},
        {"EST5", leapday, 1, "Tue Feb 29 08:45:51 2000"},
        {useastern, 930830400, 1, "Thu Jul 01 08:00:00 1999", true},
        {"EST5", 0, 1, "Wed Dec 31 19:00:00 1969"},
        {"GMT0", 2147483648, 0, "Tue Jan 19 03:14:08 2038"},      // after the 32-bit limit
        {"GMT0", 4294967295, 0, "Sun Feb 07 06:28:15 2106"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.t));
        std::string expected = c.text;
        if (c.usetimezone != 0 && c.t != -1)
            expected += " " + zonename(c.tz, c.daylight);
        tzscope tz(c.tz);
        EXPECT_EQ(text(c.t, c.usetimezone), expected);
    }
    // The names themselves are the C library's; glibc's, to the letter:
    if (!onwindows) {
        tzscope tz(useastern);
        EXPECT_EQ(text(leapday, 1), "Tue Feb 29 08:45:51 2000 EST");
        EXPECT_EQ(text(930830400, 1), "Thu Jul 01 08:00:00 1999 EDT");
    }
}

TEST(CameraTimeText, ALongZoneNameStillLeavesAString)
{
    if (onwindows)
        GTEST_SKIP() << "the Windows C library reads no zone name in angle brackets";
    std::string name(60, 'Z');
    tzscope tz(("<" + name + ">5").c_str());
    EXPECT_EQ(text(leapday, 1), "Tue Feb 29 08:45:51 2000");
}

// The text is made without strftime where it can be; strftime is the
// oracle, in zones of whole and half hours, with and without daylight
// saving, over random moments of 12,000 years and of the years near now.
TEST(CameraTimeText, AgreesWithStrftime)
{
    std::mt19937_64 rng(14);
    std::uniform_int_distribution<int64_t> span(-62135596800, 316224000000); // years 1 to 11990
    int compared = 0;
    for (const char *zone : {"GMT0", useastern, "IST-5:30", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        tzscope tz(zone);
        for (int i = 0; i < 4000; i++) {
            time_t t = i % 2 == 0 ? span(rng) : span(rng) / 300 + 1000000000;
            int usetimezone = i / 2 % 2;
            if (onwindows && (t < 0 || t > 32503680000))
                continue; // the Windows C library's strftime knows 1970 to 3000 only
            struct tm tm = *gltimetz(&t, usetimezone);
            char expected[80];
            ASSERT_NE(std::strftime(expected, sizeof expected,
                                    usetimezone != 0 ? "%a %b %d %H:%M:%S %Y %Z" : "%a %b %d %H:%M:%S %Y", &tm), 0u);
            ASSERT_EQ(text(t, usetimezone), expected) << zone << " " << t;
            compared++;
        }
    }
    EXPECT_GT(compared, onwindows ? 5000 : 15999);
}

TEST(BrokenDownTime, TheClocksOwnReading)
{
    tzscope tz("EST5");
    time_t t = leapday;
    const struct tm *tm = gltimetz(&t, 0);
    EXPECT_EQ(tm->tm_year, 100);
    EXPECT_EQ(tm->tm_mon, 1);
    EXPECT_EQ(tm->tm_mday, 29);
    EXPECT_EQ(tm->tm_hour, 13);
    EXPECT_EQ(tm->tm_min, 45);
    EXPECT_EQ(tm->tm_sec, 51);
    EXPECT_EQ(tm->tm_wday, 2);
    EXPECT_EQ(tm->tm_yday, 59);
    EXPECT_EQ(tm->tm_isdst, 0);
    EXPECT_EQ(gltimetz(&t, 1)->tm_hour, 8);
}

TEST(BrokenDownTime, UnconvertibleTimeFallsBackToMonday1900)
{
    tzscope tz("GMT0");
    time_t t = INT64_MAX; // its year does not fit the record
    struct tm *tm = gltimetz(&t, 0);
    EXPECT_EQ(tm->tm_year, 0);
    EXPECT_EQ(tm->tm_mday, 1);
    EXPECT_EQ(tm->tm_wday, 1);
    tm->tm_year = 99;
    tm->tm_mday = 17;
    EXPECT_EQ(gltimetz(&t, 1)->tm_year, 0) << "the fallback is set afresh each time";
    EXPECT_EQ(text(t, 0), "Mon Jan 01 00:00:00 1900");
}

TEST(BrokenDownTime, ReadingsBefore1970AndAfter3000)
{
    // The Windows C library's gmtime knows neither; the reading is the
    // calendar's on every platform.
    tzscope tz("GMT0");
    struct {
        time_t t;
        int year, mon, mday, hour, min, sec, wday, yday;
    } cases[] = {
        {-1, 69, 11, 31, 23, 59, 59, 3, 364},
        {-2209075200, -1, 11, 31, 0, 0, 0, 0, 364},       // 1899-12-31, a Sunday
        {-62135596800, -1899, 0, 1, 0, 0, 0, 1, 0},       // 0001-01-01, a Monday
        {32503680000, 1100, 0, 1, 0, 0, 0, 3, 0},         // 3000-01-01, a Wednesday
        {951831951, 100, 1, 29, 13, 45, 51, 2, 59},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        const struct tm *tm = gltimetz(&c.t, 0);
        EXPECT_EQ(tm->tm_year, c.year);
        EXPECT_EQ(tm->tm_mon, c.mon);
        EXPECT_EQ(tm->tm_mday, c.mday);
        EXPECT_EQ(tm->tm_hour, c.hour);
        EXPECT_EQ(tm->tm_min, c.min);
        EXPECT_EQ(tm->tm_sec, c.sec);
        EXPECT_EQ(tm->tm_wday, c.wday);
        EXPECT_EQ(tm->tm_yday, c.yday);
    }
    EXPECT_EQ(text(-2, 0), "Wed Dec 31 23:59:58 1969");
}

TEST(BrokenDownTime, CalendarAgreesWithGmtime)
{
    std::mt19937_64 rng(2026);
    std::uniform_int_distribution<int64_t> span(-70000000000000, 70000000000000); // about 2.2 million years
    int compared = 0;
    struct tm mine;
    for (int i = 0; i < 20000; i++) {
        time_t t = i < 10000 ? span(rng) : span(rng) / 20000; // the second half within 110 years of 1970
        const struct tm *library = gmtime(&t);
        ASSERT_TRUE(calendarreading(t, &mine)) << t;
        if (library == nullptr)
            continue; // the Windows C library's gmtime covers 1970 to 3000 only
        ASSERT_EQ(mine.tm_year, library->tm_year) << t;
        ASSERT_EQ(mine.tm_yday, library->tm_yday) << t;
        ASSERT_EQ(mine.tm_mon, library->tm_mon) << t;
        ASSERT_EQ(mine.tm_mday, library->tm_mday) << t;
        ASSERT_EQ(mine.tm_wday, library->tm_wday) << t;
        ASSERT_EQ(mine.tm_hour * 3600 + mine.tm_min * 60 + mine.tm_sec,
                  library->tm_hour * 3600 + library->tm_min * 60 + library->tm_sec) << t;
        compared++;
    }
    EXPECT_GT(compared, onwindows ? 4000 : 19999);
    // Years that do not fit the record's int.
    EXPECT_FALSE(calendarreading(INT64_MAX, &mine));
    EXPECT_FALSE(calendarreading(INT64_MIN, &mine));
    EXPECT_TRUE(calendarreading(67768036191676799, &mine)); // 2147485547-12-31 23:59:59
    EXPECT_EQ(mine.tm_year, INT_MAX);
    EXPECT_FALSE(calendarreading(67768036191676800, &mine));
}

TEST(ZoneOffset, BothMethodsAgreeAcrossZonesAndNewYears)
{
    struct {
        const char *tz;
        time_t at;
        long offset;
    } cases[] = {
        {"GMT0", 930830400, 0},
        {"GMT0", 0, 0},
        {"EST5", 930830400, -5 * hour},
        {"EET-2", 930830400, 2 * hour},
        {useastern, 930830400, -4 * hour}, // 1 July 1999, 12:00 UTC
        {useastern, 915152400, -5 * hour}, // 1 January 1999, 01:00 UTC
        {"EST5", 915152400, -5 * hour},                   // local time still in 1998
        {"EET-2", 915145200, 2 * hour},                   // 31 December 1998, 23:00 UTC: local 1999
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", 915145200, 13 * hour}, // summer across the new year
        {"IST-5:30", 915145200, 5 * hour + 1800},
        // 1969/1970.  The Windows C library converts no moment before 1970,
        // and a moment it cannot convert has the offset 0.
        {"EST5", -1, onwindows ? 0 : -5 * hour},
        {"EST5", 4102444800, -5 * hour},                  // 2100, beyond 32 bits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " at " + std::to_string(c.at));
        if (onwindows && std::strchr(c.tz, ',') != nullptr)
            continue; // rules of daylight saving: not read by the Windows C library
        tzscope tz(c.tz);
        EXPECT_EQ(zoneoffset(c.at), c.offset);
        EXPECT_EQ(zoneoffsetbycompare(c.at), c.offset);
    }
}

TEST(ZoneOffset, MethodsAgreeAtEveryHourOfAYearWithDaylightSaving)
{
    for (const char *zone : {"EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3", "EET-2EEST,M3.5.0/3,M10.5.0/4"}) {
        SCOPED_TRACE(zone);
        tzscope tz(zone);
        for (time_t t = 946684800; t < 946684800 + 366 * 86400; t += 3600)
            ASSERT_EQ(zoneoffset(t), zoneoffsetbycompare(t)) << t;
    }
}

struct tm reading(int year, int mon, int mday, int hour, int min, int sec)
{
    struct tm r = {};
    r.tm_year = year;
    r.tm_mon = mon;
    r.tm_mday = mday;
    r.tm_hour = hour;
    r.tm_min = min;
    r.tm_sec = sec;
    return r;
}

TEST(ClockTime, ReadingsCountAsUtc)
{
    // Expected values from Python's calendar.timegm.
    struct {
        struct tm r;
        time_t t;
    } cases[] = {
        {reading(99, 3, 11, 12, 34, 56), 923834096},
        {reading(70, 0, 1, 0, 0, 0), 0},
        {reading(69, 11, 31, 23, 59, 59), -1},
        {reading(100, 1, 29, 13, 45, 51), leapday},
        {reading(0, 0, 0, 0, 0, 0), -2209075200}, // a clock never set: 1899-12-31
        {reading(138, 0, 19, 3, 14, 8), 2147483648},
        {reading(206, 1, 7, 6, 28, 15), 4294967295},
        {reading(99, 12, 1, 0, 0, 0), 946684800}, // month 13 is January of the next year
        {reading(99, 11, 31, 24, 0, 0), 946684800},
        {reading(100, -1, 32, 0, 0, 0), 946684800}, // 32 December 1999
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.t));
        EXPECT_EQ(clocktime(&c.r), c.t);
    }
}

TEST(ClockTime, AgreesWithTimegmWhateverTheZone)
{
    tzscope tz("EST5EDT,M3.2.0,M11.1.0"); // a reading in the skipped hour still counts as UTC
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> year(-100, 300), mon(-13, 25), mday(-40, 70), hms(-100, 200);
    int compared = 0;
    for (int i = 0; i < 20000; i++) {
        struct tm r = reading(year(rng), mon(rng), mday(rng), hms(rng), hms(rng), hms(rng));
        struct tm copy = r;
        time_t reference = fixture::utcmoment(&copy);
        // The Windows C library's _mkgmtime knows the years 1970 to 3000 only.
        if (onwindows && reference == -1)
            continue;
        ASSERT_EQ(clocktime(&r), reference) << r.tm_year << "/" << r.tm_mon << "/" << r.tm_mday;
        compared++;
    }
    EXPECT_GT(compared, onwindows ? 5000 : 19999);
}

} // namespace
