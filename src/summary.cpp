// The summary of a run that renames, copies or moves: each file given is
// noted, and what became of it, so that the end of the run can tell in a
// few lines whether every picture and movie reached its new name, and
// name those that did not.
#include "summary.hpp"

#include "textout.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class outcome { left, copied, moved, renamed, same, before, notread };

// One archive's counts, where a run fills several.
struct archivecounts {
    std::string root;
    std::map<std::string, outcome> found; // by plain name; left: failed
};

struct account {
    std::vector<archivecounts> archives;
    placement main = placement::renamed;
    bool importing = false;
    std::vector<std::string> files;       // in the order handled
    std::map<std::string, outcome> found; // by plain name
    std::string at;
};
account run;

// The names of twins and companions reach the account as the rename
// module spells them: a leading "./" says nothing.
std::string plain(std::string_view name)
{
    while (name.size() > 2 && name[0] == '.' && (name[1] == '/' || name[1] == '\\'))
        name.remove_prefix(2);
    return std::string(name);
}

outcome outcomeof(placement how)
{
    switch (how) {
    case placement::copied:
        return outcome::copied;
    case placement::moved:
        return outcome::moved;
    case placement::renamed:
        return outcome::renamed;
    case placement::before:
        return outcome::before;
    case placement::same:
        break;
    }
    return outcome::same;
}

// The numbers of HUP, INT and TERM, which POSIX systems share.
const char *signalname(int signal)
{
    switch (signal) {
    case 1:
        return "SIGHUP";
    case 2:
        return "SIGINT";
    case 15:
        return "SIGTERM";
    default:
        return "a signal";
    }
}

// "N word", after a comma where a count came before it.
void addcount(std::string &text, long n, const char *word)
{
    if (!text.empty())
        text += ", ";
    text += std::to_string(n) + " " + word;
}

} // namespace

void startsummary(placement main, bool importing)
{
    run = account{};
    run.main = main;
    run.importing = importing;
}

void notefile(const char *name)
{
    std::string n = plain(name);
    if (run.found.emplace(n, outcome::left).second)
        run.files.push_back(n);
}

void noteplaced(const std::string &from, placement how)
{
    std::string n = plain(from);
    run.found[n] = outcomeof(how);
}

void notekept(const std::string &from)
{
    auto f = run.found.find(plain(from));
    if (f != run.found.end() && f->second == outcome::moved)
        f->second = outcome::copied;
}

static archivecounts &archiveat(size_t k, const std::string &root)
{
    if (run.archives.size() <= k)
        run.archives.resize(k + 1);
    run.archives[k].root = root;
    return run.archives[k];
}

void notearchive(size_t k, const std::string &root, const std::string &from, placement how)
{
    archiveat(k, root).found[plain(from)] = outcomeof(how);
}

void notearchivefailed(size_t k, const std::string &root, const std::string &from)
{
    archiveat(k, root).found[plain(from)] = outcome::left;
}

void notenotread(const char *name)
{
    notefile(name);
    run.found[plain(name)] = outcome::notread;
}

void noteat(const char *name)
{
    run.at = name;
}

void printsummary(long failures, int signal)
{
    // Every file placed counts, also a companion that its shot took along
    // without its being given; those left are the given ones, in order.
    std::map<outcome, long> counts;
    for (const auto &[name, o] : run.found)
        counts[o]++;
    std::vector<const std::string *> left;
    for (const std::string &name : run.files) {
        outcome o = run.found[name];
        if (o == outcome::left || o == outcome::notread)
            left.push_back(&name);
    }
    const struct {
        outcome o;
        placement p;
        const char *word;
    } placed[] = {{outcome::copied, placement::copied, "copied"},
                  {outcome::moved, placement::moved, "moved"},
                  {outcome::renamed, placement::renamed, "renamed"},
                  {outcome::same, placement::same, "same"},
                  {outcome::before, placement::before, "imported before and left where they were"}};
    std::string line;
    for (const auto &p : placed)
        if (counts[p.o] > 0 || p.p == run.main)
            addcount(line, counts[p.o], p.word);
    addcount(line, failures, "failed");
    if (counts[outcome::notread] > 0)
        addcount(line, counts[outcome::notread], "not read");

    if (signal != 0 && run.at.empty())
        message((std::string("shotmeta: interrupted by ") + signalname(signal) + "\n").c_str());
    else if (signal != 0)
        namemessage((std::string("shotmeta: interrupted by ") + signalname(signal) + " at ").c_str(), run.at.c_str(),
                    "\n");
    // "shotmeta: in ROOT: 3 copied, 1 same, 1 failed" for each archive.
    for (const archivecounts &a : run.archives) {
        std::map<outcome, long> in;
        for (const auto &[name, o] : a.found)
            in[o]++;
        std::string counted;
        for (const auto &p : placed)
            if (in[p.o] > 0 || p.p == run.main)
                addcount(counted, in[p.o], p.word);
        addcount(counted, in[outcome::left], "failed");
        namemessage("shotmeta: in ", a.root.c_str(), (": " + counted + "\n").c_str());
    }
    size_t n = left.size();
    long notread = counts[outcome::notread];
    std::string verdict;
    if (n == 0 && failures == 0)
        verdict = run.importing ? "every picture and movie is in the archive" : "every picture and movie has its new name";
    else if (n == 0)
        verdict = run.importing ? "no file is only where it was, but see the messages above"
                                : "no file keeps its old name, but see the messages above";
    else if (failures == 0 && static_cast<long>(n) == notread)
        // Not a word of "every picture and movie": a file not read may be
        // a movie of a form not read here.
        verdict = std::string(run.importing ? "every file read is in the archive; " : "every file read has its new name; ")
            + (n == 1 ? "1 file was not read:" : std::to_string(n) + " files were not read:");
    else if (run.importing)
        verdict = n == 1 ? "1 file is only where it was:" : std::to_string(n) + " files are only where they were:";
    else
        verdict = n == 1 ? "1 file keeps its old name:" : std::to_string(n) + " files keep their old names:";
    message(("shotmeta: " + line + "; " + verdict + "\n").c_str());
    constexpr size_t shown = 20;
    for (size_t i = 0; i < n && i < shown; i++)
        namemessage("  ", left[i]->c_str(), "\n");
    if (n > shown)
        message(("  and " + std::to_string(n - shown) + " more\n").c_str());
}
