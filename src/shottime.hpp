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
