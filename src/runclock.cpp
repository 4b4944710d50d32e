// The shot times of one run taken together: movies' local clocks learnt
// from the run's other shots, --shift, and the order of a second's files.
#include "runclock.hpp"

#include "ctimez.hpp"
#include "nametext.hpp"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

namespace {

constexpr time_t nearlimit = 12 * 3600;
// A shift of more than a thousand years names no clock set wrong.
constexpr long long mostshift = 1000LL * 366 * 86400;

// A number of one to nine digits.
bool readnumber(const char *&p, long long *v)
{
    const char *from = p;
    *v = 0;
    while (asciidigit(*p) && p - from < 9)
        *v = *v * 10 + (*p++ - '0');
    return p > from && !asciidigit(*p);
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

// The stills of the run by their stems, and the shots that state both a
// reading and its offset by their moments: each movie and still looks up
// only its own, so that a run of many files costs no more than a sort.
struct runindex {
    std::map<std::string, std::vector<const runshot *>> stills;
    std::vector<const runshot *> knowing; // by moment
};

runindex indexof(const std::vector<runshot> &shots)
{
    runindex x;
    for (const runshot &s : shots) {
        if (s.known && !s.movie)
            x.stills[stemof(s.name)].push_back(&s);
        if (knowsboth(s))
            x.knowing.push_back(&s);
    }
    std::stable_sort(x.knowing.begin(), x.knowing.end(),
                     [](const runshot *a, const runshot *b) { return a->shot.moment < b->shot.moment; });
    return x;
}

const std::vector<const runshot *> &stillsof(const runindex &x, const std::string &name)
{
    static const std::vector<const runshot *> none;
    auto it = x.stills.find(stemof(name));
    return it != x.stills.end() ? it->second : none;
}

// A still of the movie's stem that reads the header's value to the second.
bool stillreadsheader(const runindex &x, const runshot &movie)
{
    for (const runshot *s : stillsof(x, movie.name))
        if (s->shot.clock == timesource::clock && s->shot.t == movie.shot.t)
            return true;
    return false;
}

bool samemake(const runshot &a, const runshot &b)
{
    return a.camera.make.empty() || b.camera.make.empty() || sameletters(a.camera.make, b.camera.make);
}

// Outward from the movie's moment, each side up to the limit; the nearer
// side's nearest shot of the make wins, the earlier one on a tie, and of
// shots at one moment the first of the run.
const runshot *nearestknowing(const runindex &x, const runshot &movie)
{
    const std::vector<const runshot *> &k = x.knowing;
    time_t m = movie.shot.moment;
    auto at = std::lower_bound(k.begin(), k.end(), m, [](const runshot *s, time_t t) { return s->shot.moment < t; });
    const runshot *before = nullptr, *after = nullptr;
    for (auto it = at; it != k.begin();) {
        --it;
        if (m - (*it)->shot.moment > nearlimit || (before != nullptr && (*it)->shot.moment != before->shot.moment))
            break;
        if (samemake(**it, movie))
            before = *it; // of shots at one moment, the run's first
    }
    for (auto it = at; it != k.end() && (*it)->shot.moment - m <= nearlimit; ++it)
        if (samemake(**it, movie)) {
            after = *it;
            break;
        }
    if (before == nullptr || after == nullptr)
        return before != nullptr ? before : after;
    return m - before->shot.moment <= after->shot.moment - m ? before : after;
}

} // namespace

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
    runindex x = indexof(shots);
    // A still without an offset beside one of its stem that states one for
    // the same reading (a JPEG and its raw file) is of the same zone.
    for (runshot &s : shots) {
        if (!s.known || s.movie || s.shot.clock != timesource::clock || s.shot.exact != timesource::none)
            continue;
        for (const runshot *o : stillsof(x, s.name))
            if (knowsboth(*o) && o->shot.t == s.shot.t) {
                s.shot.exact = timesource::offset;
                s.shot.moment = o->shot.moment;
                break;
            }
    }
    for (runshot &m : shots) {
        if (!utconly(m))
            continue;
        if (stillreadsheader(x, m)) {
            m.shot.clock = timesource::clock;
            m.shot.exact = timesource::none;
        } else if (const runshot *near = nearestknowing(x, m)) {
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
