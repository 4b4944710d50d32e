// The shot times of one run taken together: movies' local clocks learnt
// from the run's other shots, --shift, and the order of a second's files.
#include "runclock.hpp"

#include "ctimez.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

namespace {

constexpr time_t nearlimit = 12 * 3600;
// A shift of more than a thousand years names no clock set wrong.
constexpr long long mostshift = 1000LL * 366 * 86400;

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

// A number of one to nine digits.
bool readnumber(const char *&p, long long *v)
{
    const char *from = p;
    *v = 0;
    while (*p >= '0' && *p <= '9' && p - from < 9)
        *v = *v * 10 + (*p++ - '0');
    return p > from && !(*p >= '0' && *p <= '9');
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

bool readshift(const char *text, clockshift *shift)
{
    clockshift s;
    s.text = text;
    const char *p = text;
    const char *eq = std::strrchr(text, '=');
    if (eq != nullptr) {
        s.anymodel = false;
        s.model.assign(text, static_cast<size_t>(eq - text));
        p = eq + 1;
    }
    if (*p != '+' && *p != '-')
        return false;
    long long sign = *p++ == '-' ? -1 : 1;
    long long fields[3] = {0, 0, 0};
    int n = 0;
    for (;; p++) {
        if (n == 3 || !readnumber(p, &fields[n]))
            return false;
        n++;
        if (*p == '\0')
            break;
        if (*p != ':')
            return false;
    }
    long long seconds = 0;
    for (int i = 0; i < n; i++)
        seconds = seconds * 60 + fields[i];
    if (seconds > mostshift)
        return false;
    s.seconds = sign * seconds;
    *shift = s;
    return true;
}

void applyshifts(std::vector<runshot> &shots, std::vector<clockshift> &shifts)
{
    for (runshot &f : shots) {
        if (!f.known)
            continue;
        for (clockshift &s : shifts) {
            if (!s.anymodel && s.model != f.camera.model)
                continue;
            f.shot.t += static_cast<time_t>(s.seconds);
            f.shot.moment += static_cast<time_t>(s.seconds);
            if (f.arg >= 0)
                s.files++;
        }
    }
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

std::vector<int> burstorder(const std::vector<runshot> &shots, int count, int usetimezone)
{
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        order[static_cast<size_t>(i)] = i;
    // The places of each second, in their order; where every file there
    // has a fraction, they are put in the order of their fractions.
    std::map<time_t, std::vector<const runshot *>> seconds;
    for (const runshot &s : shots)
        if (s.arg >= 0 && s.arg < count && s.known)
            seconds[nametime(s.shot, usetimezone)].push_back(&s);
    for (auto &entry : seconds) {
        std::vector<const runshot *> &files = entry.second;
        bool fractions = std::all_of(files.begin(), files.end(), [](const runshot *s) {
            return s->shot.hundredths >= 0;
        });
        if (files.size() < 2 || !fractions)
            continue;
        std::vector<int> places;
        for (const runshot *s : files)
            places.push_back(s->arg);
        std::sort(places.begin(), places.end());
        std::stable_sort(files.begin(), files.end(), [](const runshot *a, const runshot *b) {
            return a->shot.hundredths != b->shot.hundredths ? a->shot.hundredths < b->shot.hundredths
                                                            : a->arg < b->arg;
        });
        for (size_t i = 0; i < files.size(); i++)
            order[static_cast<size_t>(places[i])] = files[i]->arg;
    }
    return order;
}
