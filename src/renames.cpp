// The renames of a run: a picture's new name chosen together with those of
// the files of its shot, names once given kept, each rename logged before
// it is done, and the dry run that shows them and changes nothing.
#include "renames.hpp"

#include "filekind.hpp"
#include "fnames.hpp"
#include "nametext.hpp"
#include "os.hpp"
#include "summary.hpp"
#include "textout.hpp"
#include "transfer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

renamesettings run;

const char *const companionextensions[] = {"xmp", "thm", "wav", "aae"};

// A name as the command line and a directory listing both spell it: a
// leading "./" says nothing.
std::string plain(std::string_view name)
{
    while (name.size() > 2 && name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
        name.remove_prefix(2);
    return std::string(name);
}

// The last extension in lower case, as it stands (no count suffix passed).
std::string lastextension(std::string_view name)
{
    size_t base = basestart(name);
    size_t dot = name.rfind('.');
    std::string ext;
    if (dot != std::string_view::npos && dot > base)
        for (char c : name.substr(dot + 1))
            ext += asciilower(c);
    return ext;
}

// Where the collision suffix of the older form (".001" after the whole
// name, extension included) begins: three digits ending a name that has
// more before them; npos where there is none.
size_t oldsuffixat(std::string_view name)
{
    size_t base = basestart(name);
    if (name.size() < base + 5 || name[name.size() - 4] != '.')
        return std::string_view::npos;
    for (size_t i = name.size() - 3; i < name.size(); i++)
        if (!asciidigit(name[i]))
            return std::string_view::npos;
    return name.size() - 4;
}

// The stem that the files of one shot share: the name without its
// extension, where a suffix of the older form stands for the count that
// the newer form puts before the extension.  "X.jpg.001", "X.xmp.001" and
// "X.001.jpg" are all of the shot "X.001".
std::string shotkey(std::string_view name)
{
    size_t suffix = oldsuffixat(name);
    if (suffix == std::string_view::npos)
        return stemof(name);
    return stemof(name.substr(0, suffix)) + std::string(name.substr(suffix));
}

// The companion extension of a name ("xmp"), past a suffix of the older
// form, or empty for a name of no companion.
std::string companionext(std::string_view name)
{
    size_t suffix = oldsuffixat(name);
    std::string ext = lastextension(suffix == std::string_view::npos ? name : name.substr(0, suffix));
    for (const char *c : companionextensions)
        if (ext == c)
            return ext;
    return {};
}

bool iscompanion(std::string_view name)
{
    return !companionext(name).empty();
}

// The command line: its names, its pictures by shot key in their order,
// and the names handled with a shot of another.
std::unordered_set<std::string> listed;
std::unordered_map<std::string, std::vector<std::string>> picturesbystem;
std::unordered_set<std::string> handled;

// What a directory holds, listed once per run and kept up to date with
// the run's own renames, so that the search for free names asks this and
// not the file system for each count: a camera folder of thousands of
// files is read once, not once per picture.  Names are compared without
// case, as FAT and Windows compare them; a name so taken only makes the
// search count on.  A directory that cannot be listed (other than for not
// being there) is asked name by name.
struct directory {
    bool known = false;
    std::unordered_map<std::string, int> names; // base names, folded
    // Companions by the key of their shot (their full names), and the
    // number of other files of each shot key.
    std::unordered_map<std::string, std::vector<std::string>> companions;
    std::unordered_map<std::string, int> pictures;
    // Shot keys with companions and no picture: a shot whose companions
    // were renamed before its picture, in a run that was killed.
    std::set<std::string> orphans;
};
std::unordered_map<std::string, directory> directories;

// Where the search for a free name of a plan may begin, by what the names
// of the plan share (without case, as the listing compares names) and by
// its first name: the names of the counts from 1 on that another file held
// when the search looked at them.  A name freed by a rename of the run
// that begins with what the names share drops the hints of those names.
struct searchhint {
    std::vector<std::string> taken;
};
std::unordered_map<std::string, std::unordered_map<std::string, searchhint>> searchhints;

// What is known of the bytes at a name, looked up once per run: the size
// of a regular file there and a hash of its head (size -1 where none could
// be had).  Where the run imports, a name of the hints whose size or head
// is not the original's holds other bytes without a comparison, so that
// raw files of one size are not read whole against every earlier one.
struct bytesknown {
    long long size = -1;
    size_t head = 0;
};
std::unordered_map<std::string, bytesknown> known;

constexpr size_t headbytes = 16384;

const bytesknown &bytesof(const std::string &name)
{
    auto found = known.find(name);
    if (found != known.end())
        return found->second;
    bytesknown k;
    int fd = openoriginal(name.c_str());
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        unsigned char head[headbytes];
        ssize_t n = readfileat(fd, head, sizeof head, 0);
        if (n >= 0) {
            k.size = static_cast<long long>(st.st_size);
            k.head = std::hash<std::string_view>{}(
                std::string_view(reinterpret_cast<const char *>(head), static_cast<size_t>(n)));
        }
    }
    if (fd >= 0)
        close(fd);
    return known[name] = k;
}

bool otherbytes(const bytesknown &a, const bytesknown &b)
{
    return a.size >= 0 && b.size >= 0 && (a.size != b.size || a.head != b.head);
}

bool importing()
{
    return run.copy || run.into != nullptr;
}

void freehints(const std::string &freed)
{
    if (searchhints.empty())
        return;
    for (size_t n = 0; n <= freed.size(); n++)
        searchhints.erase(freed.substr(0, n));
}

// Where a name's base begins, as the platform's file system reads it: a
// backslash separates directories on Windows alone.
size_t fsbasestart(std::string_view name)
{
    std::string base = std::filesystem::path(std::string(name)).filename().string();
    return name.size() - std::min(base.size(), name.size());
}

std::string directorypart(std::string_view name)
{
    return std::string(name.substr(0, fsbasestart(name)));
}

std::string basefolded(std::string_view name)
{
    return folded(name.substr(fsbasestart(name)));
}

// Whether a companion's shot key has no picture beside it: no file of that
// stem, nor one of the full name that a full-form companion is named after.
bool orphaned(const directory &d, const std::string &key)
{
    auto c = d.companions.find(key);
    if (c == d.companions.end() || c->second.empty())
        return false;
    auto p = d.pictures.find(key);
    return (p == d.pictures.end() || p->second == 0)
        && d.names.count(basefolded(key)) == 0;
}

void updateorphan(directory &d, const std::string &key)
{
    if (orphaned(d, key))
        d.orphans.insert(key);
    else
        d.orphans.erase(key);
}

void addentry(directory &d, const std::string &name, bool companion)
{
    d.names[basefolded(name)]++;
    std::string key = shotkey(name);
    if (companion)
        d.companions[key].push_back(name);
    else
        d.pictures[key]++;
}

directory &listdirectory(const std::string &dir)
{
    auto found = directories.find(dir);
    if (found != directories.end())
        return found->second;
    directory &d = directories[dir];
    std::error_code ec;
    std::filesystem::directory_iterator entries(dir.empty() ? "." : dir, ec);
    d.known = !ec || ec == std::errc::no_such_file_or_directory;
    if (ec)
        return d;
    for (const auto &e : entries) {
        std::string name = dir + e.path().filename().string();
        std::error_code kindec;
        addentry(d, name, iscompanion(name) && std::filesystem::is_regular_file(e.symlink_status(kindec)));
    }
    for (auto &[key, names] : d.companions)
        std::sort(names.begin(), names.end());
    for (const auto &[key, names] : d.companions)
        if (orphaned(d, key))
            d.orphans.insert(key);
    return d;
}

directory &listingof(const std::string &name)
{
    return listdirectory(directorypart(plain(name)));
}

// Lists the directory again, after a rename found a name that the listing
// had free: another run is renaming into it.
void relist(const std::string &name)
{
    searchhints.clear();
    known.clear();
    directories.erase(directorypart(plain(name)));
    listingof(name);
}

// The run's own rename from one name to another, as the listings see it.
void noterename(const std::string &from, const std::string &to)
{
    freehints(folded(from));
    // The new name holds the original's bytes, also in a dry run.
    if (importing()) {
        bytesknown was = bytesof(from);
        known[to] = was;
        known.erase(from);
    }
    bool companion = iscompanion(from);
    directory &d = listingof(from);
    if (d.known) {
        auto n = d.names.find(basefolded(from));
        if (n != d.names.end() && --n->second == 0)
            d.names.erase(n);
        std::string key = shotkey(from);
        if (companion) {
            auto c = d.companions.find(key);
            if (c != d.companions.end())
                std::erase(c->second, from);
        } else if (auto p = d.pictures.find(key); p != d.pictures.end()) {
            p->second--;
        }
        updateorphan(d, key);
    }
    directory &t = listingof(to);
    if (t.known) {
        addentry(t, to, companion && iscompanion(to));
        updateorphan(t, shotkey(to));
    }
}

// What holds a name: nothing, another file, the file itself, or a file
// that could not be compared with it (reported), which fails its shot.
enum class holder { none, other, self, unreadable };

// Whether something other than the file at `own` holds `name`.  A name
// that holds `own` imported already (a copy of its bytes on another file
// system, or with --copy) counts as its own.
holder holderhere(const std::string &name, const std::string &own, const fileid &self)
{
    directory &d = listingof(name);
    if (!d.known) {
        nameholder h = whoholds(name.c_str(), &self);
        if (h != nameholder::other)
            return h == nameholder::self ? holder::self : holder::none;
    } else if (d.names.count(basefolded(name)) == 0) {
        return holder::none;
    } else if (plain(name) == plain(own)) {
        return holder::self;
    }
    if (own.empty())
        return holder::other;
    switch (importedalready(own, name)) {
    case imported::yes:
        return holder::self;
    case imported::unreadable:
        return holder::unreadable;
    case imported::no:
        break;
    }
    return holder::other;
}

// holderhere, where the name must also be free, or the file's own, in
// every --also archive: the archives keep alike names.
holder holderof(const std::string &name, const std::string &own, const fileid &self)
{
    holder here = holderhere(name, own, self);
    if (own.empty() || here == holder::other || here == holder::unreadable)
        return here;
    switch (heldinalso(own, name)) {
    case alsoheld::free:
        return here;
    case alsoheld::same:
        return holder::self;
    case alsoheld::other:
        return holder::other;
    case alsoheld::unreadable:
        return holder::unreadable;
    }
    return here;
}

// One file of a shot and the name it is to get.
struct member {
    std::string name;
    fileid id;
    std::string ext;       // of its new name: the new stem, a dot and this
    bool companion = false;
    bool fullform = false; // a companion named after its picture's full name
    size_t of = 0;         // the picture that a companion follows
    int twin = -1;         // a twin's place among the twins
    std::string target;
    const struct timespec *atime = nullptr; // before the run read it, where known
};

member picture(const shotfile &file, const std::string &ext, int twin)
{
    member m;
    m.name = file.name;
    m.id = file.id;
    m.atime = &file.atime;
    m.ext = ext;
    m.twin = twin;
    return m;
}

// The new names of the group for `count`: the picture's is the plan's; a
// twin or a stem-form companion takes its stem, before the plan's tail,
// with its own extension; a full-form companion its picture's new name
// with its own extension after it.  Returns the stem.
// Whether a member before the i-th has the new name `name`, without case.
bool takenbefore(const std::vector<member> &group, size_t i, const std::string &name)
{
    return std::any_of(group.begin(), group.begin() + static_cast<long>(i),
                       [&](const member &m) { return folded(m.target) == folded(name); });
}

std::string settargets(std::vector<member> &group, const nameplan &plan, int count)
{
    std::string n = nthname(plan, count);
    size_t tail = std::min(n.size(), plan.tail.size());
    std::string stem = n.substr(0, n.size() - tail);
    group[0].target = n;
    for (size_t i = 1; i < group.size(); i++) {
        member &m = group[i];
        std::string full = group[m.of].target + "." + m.ext;
        std::string stemform = stem + "." + m.ext;
        m.target = m.fullform ? full : stemform;
        // Companions whose names differ only in case (IMG_0005.XMP and
        // IMG_0005.xmp) are two: the later one takes the other form.
        std::string other = m.fullform ? stemform : full;
        if (m.companion && takenbefore(group, i, m.target) && !takenbefore(group, i, other))
            m.target = other;
    }
    return stem;
}

// Whether every member's new name is free, or its own already: `none`
// where so, else `other` or `unreadable` for the first that is not.
holder groupholder(const std::vector<member> &group)
{
    for (const member &m : group) {
        holder h = holderof(m.target, m.name, m.id);
        if (h == holder::other || h == holder::unreadable)
            return h;
    }
    return holder::none;
}

// The count for a group: found, none where every name is taken, or none
// since a name could not be compared (reported), which fails the shot.
struct countchoice {
    enum { found, taken, unreadable } outcome = taken;
    int count = 0;
};

countchoice chosen(int count)
{
    return {countchoice::found, count};
}

// The beginning that the names (or stems) of every count share: a name
// that lacks it is none of them.
std::string commonstart(const nameplan &plan, std::string (*make)(const nameplan &, int))
{
    std::string first = make(plan, 1);
    std::string last = make(plan, plan.limit - 1);
    size_t common = 0;
    while (common < first.size() && common < last.size() && first[common] == last[common])
        common++;
    return first.substr(0, common);
}

// The count of the name that the picture holds already, where its name is
// one of the plan's: a name once given stays, also when a lower count has
// come free since.
std::optional<int> owncount(const nameplan &plan, const member &picture)
{
    std::string own = plain(picture.name);
    std::string start = commonstart(plan, nthname);
    if (!own.starts_with(start))
        return std::nullopt;
    // The count stands right after what the names share: as it is (a count
    // field, padded with zeros or blanks) or one less (a collision suffix).
    size_t p = own.find_first_not_of(' ', start.size());
    long digits = 0;
    for (; p < own.size() && asciidigit(own[p]) && digits < plan.limit; p++)
        digits = digits * 10 + (own[p] - '0');
    for (long count : {1L, digits, digits + 1}) {
        if (count < 1 || count >= plan.limit)
            continue;
        if (own == nthname(plan, static_cast<int>(count)))
            return holderof(own, picture.name, picture.id) == holder::self
                ? std::optional<int>(static_cast<int>(count))
                : std::nullopt;
    }
    return std::nullopt;
}

// Whether companions without a picture carry the stem of a count, or the
// picture's full new name at it.
bool orphansat(const directory &d, const std::string &stem, const std::string &picture)
{
    return d.orphans.count(stem) > 0 || d.orphans.count(picture) > 0;
}

// Whether the companions that carry the stem of a count without a picture
// are the group's own: where the group's companions are copied, each of
// them is the copy of one (at its new name, with its bytes, as the group's
// names were found), so that a picture of the same second without them
// never takes them; where they are renamed, they are the companions
// themselves, renamed before their picture by a run that was killed, and
// nothing else of them tells whose they were.
bool ownorphans(const std::vector<member> &group, const directory &d, const std::string &stem)
{
    for (const std::string &key : {stem, plain(group[0].target)}) {
        auto names = d.companions.find(key);
        if (names == d.companions.end())
            continue;
        for (const std::string &c : names->second) {
            bool copy = std::any_of(group.begin() + 1, group.end(), [&](const member &m) {
                return folded(plain(m.target)) == folded(c) && plain(m.name) != plain(c);
            });
            if (!copy && placedbycopy(group[0].name, c))
                return false;
        }
    }
    return true;
}

// A count whose stem (or, for full-form companions, picture name) only
// companions carry: the picture's own companions, renamed or copied before
// it by a run that was killed or failed, which it takes up again.  The
// first such count at which every name of the group is free.
countchoice orphancount(std::vector<member> &group, const nameplan &plan)
{
    const directory &d = listingof(nthname(plan, 1));
    if (!d.known || d.orphans.empty())
        return {};
    std::string start = commonstart(plan, nthstem);
    auto first = d.orphans.lower_bound(start);
    if (first == d.orphans.end() || !first->starts_with(start))
        return {};
    for (int count = 1; count < plan.limit; count++) {
        std::string stem = settargets(group, plan, count);
        if (!orphansat(d, stem, group[0].target))
            continue;
        holder h = groupholder(group);
        if (h == holder::unreadable)
            return {countchoice::unreadable};
        if (h == holder::none && ownorphans(group, d, stem))
            return chosen(count);
    }
    return {};
}

member companion(const std::string &name, bool fullform, size_t of)
{
    member m;
    m.name = name;
    m.id = fileidofname(name.c_str());
    m.ext = companionext(name);
    m.companion = true;
    m.fullform = fullform;
    m.of = of;
    return m;
}

bool ingroup(const std::vector<member> &group, const std::string &name)
{
    return std::any_of(group.begin(), group.end(), [&](const member &m) { return plain(m.name) == name; });
}

// Takes the companions that carry the stem of the picture's new name into
// the group, where they stay.
void adoptcompanions(std::vector<member> &group, const std::string &stem)
{
    directory &d = listingof(stem);
    for (const auto &[key, fullform] : {std::pair{stem, false}, std::pair{plain(group[0].target), true}}) {
        auto names = d.companions.find(key);
        if (names == d.companions.end())
            continue;
        for (const std::string &c : std::vector<std::string>(names->second))
            if (!ingroup(group, c)) {
                member m = companion(c, fullform, 0);
                m.target = c;
                group.push_back(m);
            }
    }
}

// The count for the group: the picture's own; where it is imported
// already, the count of its copy (the `same` search, over the taken names
// up to the first free one); a stem that its own companions already
// carry; or the first for which every new name is free and no other
// shot's companions carry the stem.  None when all are taken, or a name
// could not be compared.
countchoice choosecount(std::vector<member> &group, const nameplan &plan)
{
    std::optional<int> own = owncount(plan, group[0]);
    if (own) {
        settargets(group, plan, *own);
        return chosen(*own);
    }
    // The counts of the hint had the picture's name held by another file:
    // the search starts past them, not at 1, so that the k-th shot of a day
    // does not test k names.  Where the run imports, one of them may hold a
    // copy of this very original, from an earlier run: it is passed only
    // where its size tells other bytes, and compared otherwise.
    searchhint &hint = searchhints[folded(commonstart(plan, nthname))][nthname(plan, 1)];
    size_t start = 0;
    if (!importing()) {
        start = hint.taken.size();
    } else if (!hint.taken.empty()) {
        const bytesknown &original = bytesof(plain(group[0].name));
        while (start < hint.taken.size() && otherbytes(original, bytesof(hint.taken[start])))
            start++;
    }
    int count = static_cast<int>(start) + 1;
    for (; count < plan.limit; count++) {
        settargets(group, plan, count);
        holder h = holderof(group[0].target, group[0].name, group[0].id);
        if (h == holder::unreadable)
            return {countchoice::unreadable};
        if (h == holder::none)
            break;
        if (h == holder::other) {
            if (static_cast<size_t>(count) == hint.taken.size() + 1)
                hint.taken.push_back(plain(group[0].target));
            continue;
        }
        holder all = groupholder(group);
        if (all == holder::unreadable)
            return {countchoice::unreadable};
        if (all == holder::none)
            return chosen(count);
    }
    countchoice orphan = orphancount(group, plan);
    if (orphan.outcome == countchoice::found)
        adoptcompanions(group, settargets(group, plan, orphan.count));
    if (orphan.outcome != countchoice::taken)
        return orphan;
    for (; count < plan.limit; count++) {
        std::string stem = settargets(group, plan, count);
        if (orphansat(listingof(group[0].target), stem, group[0].target))
            continue;
        holder all = groupholder(group);
        if (all == holder::unreadable)
            return {countchoice::unreadable};
        if (all == holder::none)
            return chosen(count);
    }
    settargets(group, plan, plan.limit - 1);
    return {};
}

// The extensions of a file's new names, by the kinds' rules.
newextensions extensionsof(const std::string &name, filekind kind)
{
    return newnameextensions(kind, ownextension(name.c_str()));
}

// The first new name of the group that the platform cannot make, told
// with its file's name; false where there is none.
bool toldtoolong(const std::vector<member> &group)
{
    for (const member &m : group) {
        std::string why = pathfault(m.target);
        if (!why.empty()) {
            filemessage(m.name.c_str(), ("cannot rename to " + m.target + ": " + why + "\n").c_str());
            return true;
        }
    }
    return false;
}

// Whether a new name ends in the extension of another kind of file than
// the file's own.
bool otherkindname(const char *newname, filekind kind)
{
    return otherkindextension(lastextension(newname), kind);
}

// The companions of a picture beside it: those of its shot's stem, once
// for the whole shot, and those named after its full name.
void addcompanions(std::vector<member> &group, size_t picture, bool stemform)
{
    const std::string name = plain(group[picture].name);
    directory &d = listingof(name);
    auto add = [&](const std::string &key, bool fullform) {
        auto names = d.companions.find(key);
        if (names == d.companions.end())
            return;
        for (const std::string &c : names->second)
            if (c != name && !ingroup(group, c))
                group.push_back(companion(c, fullform, picture));
    };
    if (stemform)
        add(shotkey(name), false);
    add(name, true);
}

// Writes a "rename FROM -> TO" line out at once, with what came before it:
// the log names every rename before it is done.  False, with the error
// reported, when it could not be written.
bool logrename(const std::string &from, const std::string &to)
{
    std::fputs("rename ", stdout);
    puttext(from.c_str(), from.size(), textname);
    std::fputs(" -> ", stdout);
    puttext(to.c_str(), to.size(), textname);
    std::putchar('\n');
    if (flushoutput())
        return true;
    syserror("standard output");
    return false;
}

// How one rename of a shot ended.
enum class renamed { done, failed, taken };

// Logs and does one rename; a file at its new name already is left alone,
// without a line.  `taken` is a rename that found its new name held by a
// file that the listing did not have: reported, and not a failure, since
// the shot's names are chosen again.
renamed renamemember(member &m, bool mayretry)
{
    if (plain(m.name) == plain(m.target)) {
        noteplaced(m.name, placement::same);
        return renamed::done;
    }
    if (!placefile(m.name, m.target, m.atime))
        return errno == EEXIST && mayretry ? renamed::taken : renamed::failed;
    handled.insert(plain(m.name));
    noterename(plain(m.name), plain(m.target));
    m.name = m.target;
    return renamed::done;
}

// The companions first, those of the stem and then those of each
// picture's full name, then the twins, the picture last: a run killed
// between two of them leaves companions at a stem that no picture has,
// which the picture takes up in the next run.  A picture whose rename
// fails takes its companions back to their old names.  Each twin is
// renamed whatever befalls the others.  Every member is handled here, also
// one left where it is.  Retry: the first rename found its name taken,
// before anything moved.
struct groupresult {
    int failures = 0;
    bool retry = false;
    std::string taken;
};

groupresult renamegroup(std::vector<member> &group, size_t pictures)
{
    groupresult r;
    std::vector<size_t> order;
    for (size_t i = pictures; i < group.size(); i++)
        order.push_back(i);
    for (size_t i = 1; i < pictures; i++)
        order.push_back(i);
    order.push_back(0);
    std::vector<std::string> oldnames;
    for (const member &m : group) {
        oldnames.push_back(m.name);
        handled.insert(plain(m.name));
    }
    bool anymoved = false;
    std::vector<bool> failed(group.size(), false);
    for (size_t i : order) {
        bool wasthere = plain(group[i].name) == plain(group[i].target);
        renamed done = renamemember(group[i], !anymoved && !run.dryrun);
        if (done == renamed::taken) {
            r.retry = true;
            r.taken = group[i].target;
            return r;
        }
        failed[i] = done == renamed::failed;
        r.failures += failed[i] ? 1 : 0;
        anymoved = anymoved || (done == renamed::done && !wasthere);
    }
    for (size_t i = pictures; i < group.size(); i++) {
        member &m = group[i];
        // Only a companion that this run moved goes back: one copied to its
        // new name, or found there already, is another file than the one
        // it was, and another run may have removed its original meanwhile.
        if (!failed[m.of] || failed[i] || plain(m.name) == plain(oldnames[i]) || !namesfile(m.name.c_str(), m.id)
            || !namefree(oldnames[i].c_str()))
            continue;
        m.target = oldnames[i];
        r.failures += renamemember(m, false) == renamed::done ? 0 : 1;
    }
    return r;
}

} // namespace

std::string ownextension(const char *name)
{
    std::string_view rest(name);
    rest.remove_prefix(basestart(rest));
    size_t dot = rest.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && dot + 1 < rest.size()
        && rest.find_first_not_of("0123456789", dot + 1) == std::string_view::npos)
        rest = rest.substr(0, dot);
    dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    std::string ext;
    for (char c : rest.substr(dot + 1)) {
        char l = asciilower(c);
        if (!(l >= 'a' && l <= 'z') && !asciidigit(l))
            return {};
        ext += l;
    }
    return ext.size() <= 15 ? ext : std::string();
}

namespace {

bool isstill(filekind kind)
{
    return kind == filekind::jpeg || kind == filekind::heif;
}

} // namespace

bool sameshot(filekind kind, time_t t, const std::string &id, filekind otherkind, time_t othert,
              const std::string &otherid)
{
    bool live = (isstill(kind) && otherkind == filekind::movie) || (kind == filekind::movie && isstill(otherkind));
    if (live && !id.empty() && !otherid.empty())
        return id == otherid;
    if (t == othert)
        return true;
    return live && (t > othert ? t - othert : othert - t) <= 3;
}

void startrenames(char *const *names, int count, const renamesettings &settings)
{
    run = settings;
    for (int i = 0; i < count; i++) {
        std::string name = plain(names[i]);
        listed.insert(name);
        if (!iscompanion(name))
            picturesbystem[shotkey(name)].push_back(name);
    }
}

bool waitsforpicture(const char *name)
{
    // A companion's key is its picture's stem or full name.  One that no
    // picture lies beside waits too: a picture of the run may take it up.
    std::string n = plain(name);
    if (!iscompanion(n))
        return false;
    std::string full = stemof(n);
    if (picturesbystem.count(shotkey(n)) > 0 || (listed.count(full) > 0 && !iscompanion(full)))
        return true;
    return listingof(n).orphans.count(shotkey(n)) > 0;
}

bool lonecompanion(const char *name)
{
    std::string n = plain(name);
    std::string ext = companionext(n);
    return (ext == "xmp" || ext == "thm" || ext == "aae") && listingof(n).orphans.count(shotkey(n)) > 0;
}

bool movedalready(const char *name)
{
    return handled.count(plain(name)) > 0;
}

std::vector<std::string> twincandidates(const char *name)
{
    std::string n = plain(name);
    std::vector<std::string> twins;
    auto same = picturesbystem.find(shotkey(n));
    if (same == picturesbystem.end())
        return twins;
    for (const std::string &p : same->second)
        if (p != n && handled.count(p) == 0)
            twins.push_back(p);
    return twins;
}

shotrenames renameshot(const shotfile &given, const std::vector<shotfile> &giventwins, time_t t)
{
    shotrenames result;
    result.names.assign(giventwins.size() + 1, "");
    // The movie of a Live Photo takes the stem of its still, which names the
    // shot: the still leads the group.
    shotfile shot = given;
    std::vector<shotfile> twins = giventwins;
    std::vector<int> places(twins.size());
    for (size_t i = 0; i < places.size(); i++)
        places[i] = static_cast<int>(i);
    int lead = -1;
    if (shot.kind == filekind::movie) {
        auto still = std::find_if(twins.begin(), twins.end(), [](const shotfile &f) { return isstill(f.kind); });
        if (still != twins.end()) {
            size_t i = static_cast<size_t>(still - twins.begin());
            std::swap(shot, twins[i]);
            t = shot.shot;
            lead = places[i];
            places[i] = -1;
        }
    }
    newextensions ext = extensionsof(shot.name, shot.kind);
    nameplan plan = plannames(run.into != nullptr ? run.into : "", ext.form, ext.names.c_str(), ext.own.c_str(), t, run.namefmt, run.usetimezone,
                              shot.hundredths);

    std::vector<member> shotgroup{picture(shot, ext.names, lead)};
    for (size_t i = 0; i < twins.size(); i++) {
        std::string e = extensionsof(twins[i].name, twins[i].kind).names;
        bool clash = std::any_of(shotgroup.begin(), shotgroup.end(), [&](const member &m) { return m.ext == e; });
        if (!clash)
            shotgroup.push_back(picture(twins[i], e, places[i]));
    }
    size_t pictures = shotgroup.size();
    for (size_t i = 0; i < pictures; i++)
        addcompanions(shotgroup, i, i == 0);

    std::vector<member> group;
    // A name too long is no name: the file fails, before any search, and
    // no shorter name stands in for it.
    std::string toolong = namefault(plan, 1);
    if (!toolong.empty()) {
        group = {shotgroup[0]};
        group[0].target = nthname(plan, 1);
        pictures = 1;
        std::string text = "cannot rename to " + group[0].target + ": " + toolong + "\n";
        filemessage(group[0].name.c_str(), text.c_str());
        result.failures++;
    }
    for (int attempt = 0; toolong.empty() && attempt < plan.limit; attempt++) {
        group = shotgroup;
        pictures = std::min(pictures, group.size());
        countchoice count = choosecount(group, plan);
        if (count.outcome == countchoice::unreadable) {
            // The shot stays whole where it is: none of its files is
            // handled again by itself.
            for (const member &m : group)
                handled.insert(plain(m.name));
            result.failures++;
            group.resize(1);
            pictures = 1;
            break;
        }
        if (count.outcome == countchoice::taken) {
            // Every name is taken, in the dry run as in the run: the
            // picture's own rename tells so, and the rest of its shot stays
            // with it.
            group.resize(1);
            pictures = 1;
            handled.insert(plain(group[0].name));
            if (logrename(group[0].name, group[0].target)) {
                errno = EEXIST;
                filesyserror(group[0].name.c_str(), "rename");
            }
            result.failures++;
            break;
        }
        if (otherkindname(group[0].target.c_str(), shot.kind)) {
            std::string text = "cannot rename to " + group[0].target + ": the name is of another kind of file\n";
            filemessage(group[0].name.c_str(), text.c_str());
            result.failures++;
            group.resize(1);
            pictures = 1;
            break;
        }
        if (toldtoolong(group)) {
            result.failures++;
            group.resize(1);
            pictures = 1;
            break;
        }
        // Where renames into the directory take turns, the turn is held
        // from the first rename of the shot to its last.  A dry run takes
        // no turn: it changes nothing.
        bool atname = plain(group[0].target) == plain(group[0].name);
        int turn = run.dryrun || atname ? -1 : taketurn(group[0].target.c_str());
        groupresult done = renamegroup(group, pictures);
        endturn(turn);
        result.failures += endshot();
        if (!done.retry) {
            result.failures += done.failures;
            break;
        }
        // The listing missed a name that the rename found taken: another
        // run is renaming into the directory.  Where listing again does not
        // show it, the rename stays a failure.
        std::string taken = done.taken;
        relist(taken);
        if (holderof(taken, "", fileid{}) == holder::none) {
            result.failures++;
            break;
        }
    }
    // A file that an import did not place keeps its stamp too: the card
    // stays as it was.
    bool importing = run.copy || run.into != nullptr;
    for (size_t i = 0; i < pictures; i++)
        if (!importing || plain(group[i].name) == plain(group[i].target))
            result.names[static_cast<size_t>(group[i].twin + 1)] = group[i].name;
    return result;
}
