// The date texts that camera files write, read into camera time: EXIF's
// date, zone offset and fraction of a second, an AVI's IDIT and Apple's
// movie date.  Which of them gives the shot's moment is shottime's choice;
// the readers of movies call these below it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Camera times name a moment only where their reading lies in the years
// 1900 to 9999: 1900-01-01 00:00:00 and 9999-12-31 23:59:59 read as UTC.
inline constexpr int firstcamerayear = 1900;
inline constexpr int lastcamerayear = 9999;
inline constexpr time_t firstcameramoment = -2208988800;
inline constexpr time_t lastcameramoment = 253402300799;

// The six numbers of an EXIF date text ("1999:04:11 12:34:56", read as
// "%d:%d:%d %d:%d:%d" reads it, spaces and signs included) in the n bytes
// at p: year, month, day, hour, minute, second; false when it is no such
// text.  A number beyond an int is kept beyond it.
bool exifdatefields(const unsigned char *p, size_t n, int64_t fields[6]);

// The camera time of an EXIF date's numbers, where they name a moment:
// fields out of their range carry over, and the reading they come to lies
// in the years 1900 to 9999.  The year 0 of a clock never set, and a field
// beyond an int, name none.
bool exifdatetime(const int64_t fields[6], time_t *t);

// The camera time of an AVI's IDIT date text, the n bytes at p: asctime's
// form, "Mon Mar 10 15:04:43 2003" (the day padded with a space or not;
// the weekday must be one, but is not checked against the date), or
// "2009/10/27 12:14:34", with slashes or colons between the date's
// numbers.  False, *t untouched, for any other text.
bool avidatetime(const char *p, size_t n, time_t *t);

// The camera time of Apple's movie date text, the n bytes at p,
// 2019-05-06T10:11:12+0200: the clock reading, its zone dropped.  Date
// fields may also be parted by colons, and the time by a space.  False,
// *t untouched, for any other text.
bool moviedatetime(const char *p, size_t n, time_t *t);

// The same text read whole: after the seconds a fraction (".5", ".123")
// gives the hundredths, "+0200" or "-05:00" the zone's offset, and "Z"
// says that the reading is UTC's, no local clock.  A text that goes on
// otherwise keeps its reading, with neither.
struct moviedate {
    time_t reading = 0;
    bool hasoffset = false;
    bool utc = false;     // "Z"
    long offset = 0;      // seconds east of UTC
    int hundredths = -1;  // -1: none
};
bool moviedatetext(const char *p, size_t n, moviedate *date);

// The offset of an EXIF OffsetTime text, "+02:00", in seconds east of
// UTC, the n bytes at p; false for any other text ("   :  " among them).
bool exifoffset(const unsigned char *p, size_t n, long *east);

// The hundredths of an EXIF SubSecTime text, the fraction's digits ("5"
// is .5, "123" is .12), spaces before them passed over; -1 for none.
int exifhundredths(const unsigned char *p, size_t n);
