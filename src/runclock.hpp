// The shot times of one run taken together: the local clock of a movie
// that keeps only a UTC moment, the clocks set right by --shift, and the
// order of the files of one second.
#pragma once

#include "shottime.hpp"

#include <ctime>
#include <string>
#include <vector>

// One file of the run, as read before the first is handled.
struct runshot {
    int arg = -1;        // its place on the command line; -1 for a companion read beside it
    std::string name;
    bool known = false;  // it gives a shot time
    bool movie = false;
    shotmoment shot;
    shotcamera camera;
};

// A --shift: seconds added to the shot time of every file, or of every
// file of one model.
struct clockshift {
    std::string text;    // as the option gave it, for the message
    bool anymodel = true;
    std::string model;
    long long seconds = 0;
    long files = 0;      // the files it shifted
};

// The option's text, [MODEL=]+-[[H:]M:]S, read; false for any other.
bool readshift(const char *text, clockshift *shift);

// Adds every shift that applies to each known file, to its reading and to
// its moment, and counts the files of each.
void applyshifts(std::vector<runshot> &shots, std::vector<clockshift> &shifts);

// A still that states no offset takes that of a still of its stem (its
// raw file, say) that reads the same clock value and states one.  The
// local clock of each movie that keeps only a UTC moment: where a
// companion or twin still (of its name's stem, a still image) reads the
// very same clock value to the second, the camera wrote its clock there,
// and the value is a clock reading with no zone; otherwise the offset of
// the nearest shot of the run that states one (a clock reading and its
// zone's offset) within 12 hours, of the same make where both name one;
// otherwise the system's zone (TZ, or the system's own) at that moment.
void settleclocks(std::vector<runshot> &shots);

// The command line's places 0 to count - 1 in the order they are handled:
// where every file of one second (of the time it is named after) has a
// fraction of it, those files by their fractions, then by their order; the
// others where they stand.
std::vector<int> burstorder(const std::vector<runshot> &shots, int count, int usetimezone);
