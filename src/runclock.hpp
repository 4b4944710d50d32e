// The shot times of one run taken together: the local clock of a movie
// that keeps only a UTC moment.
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

// The stem of a name: its directory and its name up to the last dot.
std::string namestem(const std::string &name);
