// The renames of a run: a picture's new name chosen together with those of
// the files of its shot, names once given kept, each rename logged before
// it is done, and the dry run that shows them and changes nothing.
#include "renames.hpp"

#include "filekind.hpp"
#include "fnames.hpp"
#include "os.hpp"
#include "textout.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

renamesettings run;

const char *const companionextensions[] = {"xmp", "thm", "wav"};

bool isdigit(char c)
{
    return c >= '0' && c <= '9';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A name as the command line and a directory listing both spell it: a
// leading "./" says nothing.
std::string plain(std::string_view name)
{
    while (name.size() > 2 && name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
        name.remove_prefix(2);
    return std::string(name);
}

// Where a name's last directory separator ends: its directory is what lies
// before, its base name what lies after.
size_t basestart(std::string_view name)
{
    size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// The name without its last extension ("DCIM/IMG_0001" of
// "DCIM/IMG_0001.CR2"), or the name itself where it has none.
std::string stemof(std::string_view name)
{
    size_t base = basestart(name);
    size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > base ? std::string(name.substr(0, dot)) : std::string(name);
}

// The last extension in lower case, as it stands (no count suffix passed).
std::string lastextension(std::string_view name)
{
    size_t base = basestart(name);
    size_t dot = name.rfind('.');
    std::string ext;
    if (dot != std::string_view::npos && dot > base)
        for (char c : name.substr(dot + 1))
            ext += lower(c);
    return ext;
}

bool iscompanion(std::string_view name)
{
    std::string ext = lastextension(name);
    for (const char *c : companionextensions)
        if (ext == c)
            return true;
    return false;
}

// The command line: its names, its pictures by stem in their order, and
// the names handled with a shot of another.
std::unordered_set<std::string> listed;
std::unordered_map<std::string, std::vector<std::string>> picturesbystem;
std::unordered_set<std::string> handled;

// The companions found in a directory, by their name without the companion
// extension, listed once per run: a camera folder of thousands of files is
// read once, not once per picture.
struct companions {
    std::unordered_map<std::string, std::vector<std::string>> bykey;
};
std::map<std::string, companions> directories;

companions &companionsin(const std::string &dir)
{
    auto found = directories.find(dir);
    if (found != directories.end())
        return found->second;
    companions &c = directories[dir];
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir.empty() ? "." : dir, ec)) {
        std::string name = dir + e.path().filename().string();
        std::error_code kindec;
        if (iscompanion(name) && std::filesystem::is_regular_file(e.symlink_status(kindec)))
            c.bykey[stemof(name)].push_back(name);
    }
    for (auto &[key, names] : c.bykey)
        std::sort(names.begin(), names.end());
    return c;
}

void forgetcompanion(const std::string &name)
{
    auto dir = directories.find(name.substr(0, basestart(name)));
    if (dir == directories.end())
        return;
    auto key = dir->second.bykey.find(stemof(name));
    if (key == dir->second.bykey.end())
        return;
    std::erase(key->second, name);
}

// A dry run changes nothing, so it keeps the names that it has given and
// moved away itself, and the search for names looks here first.
struct givenname {
    bool free = false;
    fileid holder;
};
std::unordered_map<std::string, givenname> dryrunnames;

bool samefile(const fileid &a, const fileid &b)
{
    return a.known && b.known && a.device == b.device && a.number == b.number;
}

nameholder holderof(const std::string &name, const fileid &self)
{
    if (run.dryrun) {
        auto given = dryrunnames.find(plain(name));
        if (given != dryrunnames.end()) {
            if (given->second.free)
                return nameholder::none;
            return samefile(given->second.holder, self) ? nameholder::self : nameholder::other;
        }
    }
    return whoholds(name.c_str(), &self);
}

// One file of a shot and the name it is to get.
struct member {
    std::string name;
    fileid id;
    std::string ext;       // of its new name: the new stem, a dot and this
    bool fullform = false; // a companion named after its picture's full name
    size_t of = 0;         // the picture that a companion follows
    int twin = -1;         // a twin's place among the twins
    std::string target;
};

member picture(const std::string &name, const fileid &id, const std::string &ext, int twin)
{
    member m;
    m.name = name;
    m.id = id;
    m.ext = ext;
    m.twin = twin;
    return m;
}

// The new name of a member, from the picture's new name `n`: a twin or a
// stem-form companion takes n's stem with its own extension, before the
// count suffix that a pattern without a count field adds; a full-form
// companion its picture's new name with its own extension after it.
std::string derivedname(const std::string &n, const std::string &ext, size_t suffixlength)
{
    std::string body = n.substr(0, n.size() - suffixlength);
    return stemof(body) + "." + ext + n.substr(n.size() - suffixlength);
}

// The length of the count suffix (".001") of the plan's name for `count`.
size_t suffixlength(const nameplan &plan, int count)
{
    return plan.mode == nameplan::pattern && !plan.hascount && count > 1 ? 4 : 0;
}

void settargets(std::vector<member> &group, const nameplan &plan, int count, char *newname, int namelen)
{
    nthname(plan, count, newname, namelen);
    std::string n = newname;
    size_t suffix = suffixlength(plan, count);
    group[0].target = n;
    for (size_t i = 1; i < group.size(); i++) {
        member &m = group[i];
        m.target = m.fullform ? group[m.of].target + "." + m.ext : derivedname(n, m.ext, suffix);
    }
}

// Whether every member's new name is free, or its own already.
bool allfree(const std::vector<member> &group)
{
    for (const member &m : group)
        if (holderof(m.target, m.id) == nameholder::other)
            return false;
    return true;
}

// The count of the name that the picture holds already, where its name is
// one of the plan's: a name once given stays, also when a lower count has
// come free since.  The names of two counts share all but the count, so a
// name that lacks their common beginning is none of them.
std::optional<int> owncount(const nameplan &plan, const member &picture, char *newname, int namelen)
{
    std::string own = plain(picture.name);
    nthname(plan, 1, newname, namelen);
    std::string first = newname;
    nthname(plan, 2, newname, namelen);
    size_t common = 0;
    while (common < first.size() && first[common] == newname[common])
        common++;
    if (own.compare(0, common, first, 0, common) != 0)
        return std::nullopt;
    for (int count = 1; count < plan.limit; count++) {
        nthname(plan, count, newname, namelen);
        if (own == newname)
            return holderof(own, picture.id) == nameholder::self ? std::optional<int>(count) : std::nullopt;
    }
    return std::nullopt;
}

// The count for the group: the picture's own, or the first for which
// every new name is free; none when all are taken.
std::optional<int> choosecount(std::vector<member> &group, const nameplan &plan, char *newname, int namelen)
{
    std::optional<int> own = owncount(plan, group[0], newname, namelen);
    if (own) {
        settargets(group, plan, *own, newname, namelen);
        return own;
    }
    for (int count = 1; count < plan.limit; count++) {
        settargets(group, plan, count, newname, namelen);
        if (allfree(group))
            return count;
    }
    return std::nullopt;
}

// The extensions of a file's new names: those of the default names and
// shortcuts, and the file's own for a pattern's "%%E".  A JPEG's names end
// in .jpg, a thumbnail's in .thm; any other kind's in its own extension,
// or the kind's usual one where its name has none or one of another kind.
struct newextensions {
    std::string names;
    std::string own;
    int namekind = 0; // the name generator's: 0 a picture, 1 a thumbnail
};

newextensions extensionsof(const std::string &name, filekind kind)
{
    std::string own = ownextension(name.c_str());
    if (own == "thm" && (kind == filekind::jpeg || kind == filekind::unknown))
        return {"thm", "thm", 1};
    filekind ownkind = extensionkind(own.c_str());
    if (kind == filekind::jpeg || kind == filekind::unknown)
        return {"jpg", ownkind == filekind::jpeg ? own : "jpg", 0};
    if (own.empty() || (ownkind != kind && ownkind != filekind::unknown))
        own = kindextension(kind);
    return {own, own, 0};
}

// Whether a new name ends in the extension of another kind of file than
// the file's own: its last extension, past a count suffix of digits.
bool otherkindname(const char *newname, filekind kind)
{
    std::string ext = ownextension(newname);
    if (ext == "thm")
        return kind != filekind::jpeg && kind != filekind::unknown;
    filekind named = extensionkind(ext.c_str());
    filekind own = kind == filekind::unknown ? filekind::jpeg : kind;
    return named != filekind::unknown && named != own;
}

// The companions of a picture beside it: those named after its stem, once
// for the whole shot, and those named after its full name.
void addcompanions(std::vector<member> &group, size_t picture, bool stemform)
{
    const std::string name = plain(group[picture].name);
    companions &found = companionsin(name.substr(0, basestart(name)));
    auto add = [&](const std::string &key, bool fullform) {
        auto names = found.bykey.find(key);
        if (names == found.bykey.end())
            return;
        for (const std::string &c : names->second) {
            if (c == name)
                continue;
            member m;
            m.name = c;
            m.id = fileidofname(c.c_str());
            m.ext = lastextension(c);
            m.fullform = fullform;
            m.of = picture;
            group.push_back(m);
        }
    };
    if (stemform)
        add(stemof(name), false);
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

void notemoved(const std::string &from, const std::string &to, const fileid &id)
{
    handled.insert(plain(from));
    forgetcompanion(plain(from));
    if (run.dryrun) {
        dryrunnames[plain(from)] = {true, {}};
        dryrunnames[plain(to)] = {false, id};
    }
}

// What a dry run can know of a rename beforehand: a new name in a
// directory that is not there fails, as the rename would.
bool directorythere(const std::string &name)
{
    size_t base = basestart(name);
    std::error_code ec;
    if (base == 0 || std::filesystem::is_directory(name.substr(0, base), ec))
        return true;
    errno = ENOENT;
    return false;
}

// Logs and does one rename of the shot; true when the file has its new
// name.  A file at its new name already is left alone, without a line.
bool renamemember(member &m)
{
    if (plain(m.name) == plain(m.target) && holderof(m.target, m.id) == nameholder::self)
        return true;
    if (!logrename(m.name, m.target))
        return false;
    if (run.dryrun ? !directorythere(m.target) : renamenoreplace(m.name.c_str(), m.target.c_str()) != 0) {
        syserror("rename");
        return false;
    }
    notemoved(m.name, m.target, m.id);
    m.name = m.target;
    return true;
}

// Pictures first, then the companions of the stem, then those of each
// picture's full name, each set in name order.  Each twin is renamed whatever befalls the others; a
// companion follows only a picture that has its new name.  Every member is
// handled here, also one left where it is.
int renamegroup(std::vector<member> &group, size_t pictures)
{
    int failures = 0;
    std::vector<bool> moved(group.size(), false);
    for (size_t i = 0; i < group.size(); i++) {
        member &m = group[i];
        handled.insert(plain(m.name));
        if (i >= pictures && !moved[m.of])
            continue;
        moved[i] = renamemember(m);
        failures += moved[i] ? 0 : 1;
    }
    return failures;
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
        char l = lower(c);
        if (!(l >= 'a' && l <= 'z') && !isdigit(l))
            return {};
        ext += l;
    }
    return ext.size() <= 15 ? ext : std::string();
}

void startrenames(char *const *names, int count, const renamesettings &settings)
{
    run = settings;
    for (int i = 0; i < count; i++) {
        std::string name = plain(names[i]);
        listed.insert(name);
        if (!iscompanion(name))
            picturesbystem[stemof(name)].push_back(name);
    }
}

bool waitsforpicture(const char *name)
{
    // A companion's key is its picture's stem or full name.
    std::string n = plain(name);
    if (!iscompanion(n))
        return false;
    std::string key = stemof(n);
    return picturesbystem.count(key) > 0 || (listed.count(key) > 0 && !iscompanion(key));
}

bool movedalready(const char *name)
{
    return handled.count(plain(name)) > 0;
}

std::vector<std::string> twincandidates(const char *name)
{
    std::string n = plain(name);
    std::vector<std::string> twins;
    auto same = picturesbystem.find(stemof(n));
    if (same == picturesbystem.end())
        return twins;
    for (const std::string &p : same->second)
        if (p != n && handled.count(p) == 0)
            twins.push_back(p);
    return twins;
}

shotrenames renameshot(const shotfile &shot, const std::vector<shotfile> &twins, time_t t)
{
    shotrenames result;
    result.names.assign(twins.size() + 1, "");
    newextensions ext = extensionsof(shot.name, shot.kind);
    nameplan plan = plannames("", ext.namekind, ext.names.c_str(), ext.own.c_str(), t, run.namefmt, run.usetimezone);

    std::vector<member> group{picture(shot.name, shot.id, ext.names, -1)};
    for (size_t i = 0; i < twins.size(); i++) {
        std::string e = extensionsof(twins[i].name, twins[i].kind).names;
        bool clash = std::any_of(group.begin(), group.end(), [&](const member &m) { return m.ext == e; });
        if (!clash)
            group.push_back(picture(twins[i].name, twins[i].id, e, static_cast<int>(i)));
    }
    size_t pictures = group.size();
    for (size_t i = 0; i < pictures; i++)
        addcompanions(group, i, i == 0);

    // Where renames into the directory take turns, the names are chosen
    // again within the turn, so that no other run takes one before the
    // renames.  A dry run takes no turn: it changes nothing.
    char newname[200];
    std::optional<int> count = choosecount(group, plan, newname, sizeof newname);
    bool atname = count && plain(group[0].target) == plain(group[0].name);
    int turn = run.dryrun || atname || !count ? -1 : taketurn(group[0].target.c_str());
    if (turn >= 0)
        count = choosecount(group, plan, newname, sizeof newname);
    if (!count) {
        // Every name is taken: the picture's own rename tells so, and the
        // rest of its shot stays with it.
        group.resize(1);
        pictures = 1;
        group[0].target = newname;
    }
    if (otherkindname(group[0].target.c_str(), shot.kind)) {
        std::string text = "cannot rename to " + group[0].target + ": the name is of another kind of file\n";
        message(text.c_str());
        result.failures++;
        group.resize(1);
        pictures = 1;
    } else {
        result.failures += renamegroup(group, pictures);
    }
    endturn(turn);
    for (size_t i = 0; i < pictures; i++)
        result.names[static_cast<size_t>(group[i].twin + 1)] = group[i].name;
    return result;
}
