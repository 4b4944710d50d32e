// The moment of the shot: the camera time that a camera block's date items
// name, read from the block's own bytes, or why the block gives none.
#pragma once

#include "camerablock.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// Why a block gives no moment.
enum class shotfault {
    none,
    noitem,   // the time item is missing, or its text is no date or count
    nomoment, // the item reads as a date that names no moment
};

// How a part of the shot's time was learnt.
enum class timesource {
    none,       // not known
    clock,      // the file's own reading of the camera's clock, in no zone
    offset,     // the file's reading with the offset of its zone from UTC
    utc,        // a UTC moment, as a movie header keeps it
    nearshot,   // the offset of the nearest shot of the run that states one
    systemzone, // the system's zone at the moment
};

// The time of one shot: the reading of the local clock where it was taken
// and, where the file states it, the moment in UTC.
struct shotmoment {
    shotfault fault = shotfault::none;
    time_t t = 0;                // the local clock's reading as camera time, where fault is none
    const char *item = "DateTime"; // the time item that the block's kind keeps
    timesource clock = timesource::clock; // how t was learnt; none: t is the UTC moment,
                                          // the local clock still to be learnt
    timesource exact = timesource::none;  // how `moment` was learnt; none: unknown
    time_t moment = 0;                    // seconds since 1970 UTC, where exact is not none
    int hundredths = -1;                  // of the second, for the order of a burst; -1: none
};

// The time that a file is named after, as makefname takes it with the same
// usetimezone: with usetimezone 0 the local clock's reading; otherwise the
// moment where the file states it, else the reading (taken as UTC, as the
// seed's rule has it).
time_t nametime(const shotmoment &shot, int usetimezone);

// The stamp of -t as setfiletime takes it: the moment where it is known
// (usetimezone 1, which takes it as it is), else the reading with the run's
// own usetimezone.
struct stamptime {
    time_t t;
    int usetimezone;
};
stamptime stampof(const shotmoment &shot, int usetimezone);

// The moment of the shot that `block` names, with the zone rule of the
// run (usetimezone, as ctimez takes it):
// - APP12: the "TimeDate" item, a decimal count of seconds;
// - EXIF: DateTimeOriginal, the moment of the shot, where it names one,
//   else DateTime, the time of the file's last change;
// - a movie: the shot time that its reader found.
// With usetimezone 0 it is the camera clock's own reading, which -T
// DateTime prints for the kinds whose date is no EXIF item.
shotmoment snapshottime(const camerablock &block, int usetimezone);

// Apple's content identifier, the text that ties a Live Photo's still and
// movie together, or "" where the block holds none: a movie's
// ContentIdentifier line, or the tag 0x0011 of the IFD in an EXIF block's
// Apple maker note ("Apple iOS", a NUL, two bytes, "MM", then the IFD, its
// value offsets counted from the note's first byte).
std::string contentidentifier(const camerablock &block);

// The make and model of the camera that `block` names, "" where it names
// none: EXIF's Make and Model, a movie's Make and Model lines; trailing
// spaces, which some cameras pad them with, cut.
struct shotcamera {
    std::string make, model;
};
shotcamera cameraof(const camerablock &block);

// The EXIF items that snapshottime reads, in its order, ended by a null:
// what a reader needs of an EXIF block that runs past the head.
extern const char *const shotexifitems[];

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
