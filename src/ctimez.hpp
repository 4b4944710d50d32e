// Camera time and the calendar.  Camera time counts the seconds since
// 1970-01-01 00:00:00 of the camera's clock, the clock read as if it kept UTC.
// With usetimezone non-zero the camera's clock is taken to keep UTC and is
// shown in the local time of TZ; with zero it is shown as the clock read.
#pragma once

#include <ctime>

// The broken-down time of *clock: local time, or the clock's own reading.
// Never null: a time the C library cannot convert gives Monday 1 January
// 1900.  The record is overwritten by the next conversion.
struct tm *gltimetz(const time_t *clock, int usetimezone);

// The display text of *clock, "N/A" for -1; overwritten by the next call.
char *ctimetz(const time_t *clock, int usetimezone);

// Seconds that local time is ahead of UTC at the moment `now`.
long zoneoffset(time_t now);

// The same number found by comparing the local and the UTC readings of `now`,
// for C libraries whose struct tm has no tm_gmtoff.
long zoneoffsetbycompare(time_t now);

// The UTC reading of `t` by the calendar alone, as gmtime gives it (day of
// week and of year included, no daylight saving); false when its year does
// not fit the record.
bool calendarreading(time_t t, struct tm *reading);

// The camera time of a clock reading: the seconds it counts read as UTC.
// Fields out of their range carry over, as they do for mktime.
time_t clocktime(const struct tm *reading);

// Writes the reading as "YYYY:MM:DD HH:MM:SS" (the year in four digits or
// more) at `out`, which has room for 32 characters; returns its end.
char *putreading(char *out, const struct tm &reading);
