// The shot times of one run taken together: movies' local clocks learnt
// from the run's other shots.
#include "runclock.hpp"

#include "ctimez.hpp"

#include <algorithm>
#include <climits>

namespace {

constexpr time_t nearlimit = 12 * 3600;

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool samefolded(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

// A shot that states its clock and the moment: its offset is known.
bool knowsboth(const runshot &s)
{
    return s.known && s.shot.clock == timesource::clock && s.shot.exact == timesource::offset;
}

bool utconly(const runshot &s)
{
    return s.known && s.shot.clock == timesource::none;
}

// A still of the movie's stem that reads the header's value to the second.
bool stillreadsheader(const std::vector<runshot> &shots, const runshot &movie, const std::string &stem)
{
    for (const runshot &s : shots)
        if (s.known && !s.movie && s.shot.clock == timesource::clock && s.shot.t == movie.shot.t &&
            namestem(s.name) == stem)
            return true;
    return false;
}

const runshot *nearestknowing(const std::vector<runshot> &shots, const runshot &movie)
{
    const runshot *best = nullptr;
    time_t bestdistance = 0;
    for (const runshot &s : shots) {
        if (!knowsboth(s))
            continue;
        if (!s.camera.make.empty() && !movie.camera.make.empty() && !samefolded(s.camera.make, movie.camera.make))
            continue;
        time_t d = s.shot.moment > movie.shot.moment ? s.shot.moment - movie.shot.moment
                                                     : movie.shot.moment - s.shot.moment;
        if (d <= nearlimit && (best == nullptr || d < bestdistance)) {
            best = &s;
            bestdistance = d;
        }
    }
    return best;
}

} // namespace

std::string namestem(const std::string &name)
{
    size_t slash = name.find_last_of("/\\");
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name;
    return name.substr(0, dot);
}

void settleclocks(std::vector<runshot> &shots)
{
    // A still without an offset beside one of its stem that states one for
    // the same reading (a JPEG and its raw file) is of the same zone.
    for (runshot &s : shots)
        if (s.known && !s.movie && s.shot.clock == timesource::clock && s.shot.exact == timesource::none)
            for (const runshot &o : shots)
                if (knowsboth(o) && !o.movie && o.shot.t == s.shot.t && namestem(o.name) == namestem(s.name)) {
                    s.shot.exact = timesource::offset;
                    s.shot.moment = o.shot.moment;
                    break;
                }
    for (runshot &m : shots) {
        if (!utconly(m))
            continue;
        if (stillreadsheader(shots, m, namestem(m.name))) {
            m.shot.clock = timesource::clock;
            m.shot.exact = timesource::none;
        } else if (const runshot *near = nearestknowing(shots, m)) {
            m.shot.t = m.shot.moment + (near->shot.t - near->shot.moment);
            m.shot.clock = timesource::nearshot;
        } else {
            m.shot.t = m.shot.moment + zoneoffset(m.shot.moment);
            m.shot.clock = timesource::systemzone;
        }
    }
}
