// The placing of renamed files at their new names, by a rename or by a
// checked copy: nothing stands under a real name before it is a whole copy
// read back from the disk, no file is ever replaced, and an original goes
// only once every copy of its shot has its name and is synced.
#include "transfer.hpp"

#include "history.hpp"
#include "nametext.hpp"
#include "os.hpp"
#include "stopsignals.hpp"
#include "summary.hpp"
#include "textout.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <ctime>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <system_error>
#if SHOTMETA_COPY_THREADS
#include <thread>
#endif
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

transfersettings run;

// The archives that the run imports into: --into's first, then each
// --also's, as the command line spells them.
std::vector<std::string> roots;

// The archive that the new name `to` lies below (the longest root that
// ends at a separator of it), or -1.
int archiveof(const std::string &to)
{
    int found = -1;
    for (size_t k = 0; k < roots.size(); k++) {
        const std::string &r = roots[k];
        bool below = to.size() > r.size() && to.compare(0, r.size(), r) == 0
            && (r.back() == '/' || r.back() == '\\' || to[r.size()] == '/' || to[r.size()] == '\\');
        if (below && (found < 0 || r.size() > roots[static_cast<size_t>(found)].size()))
            found = static_cast<int>(k);
    }
    return found;
}

// The name in the --also archive `k` of the new name `to` below --into.
std::string mirrorname(const std::string &to, size_t k)
{
    std::string rest = to.substr(roots[0].size());
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\'))
        rest.erase(0, 1);
    const std::string &r = roots[k];
    return r + (r.back() == '/' || r.back() == '\\' ? "" : "/") + rest;
}

// Whether a file placed at `to` is a copy whatever the file systems: with
// --copy, and in every --also archive, which the original never moves to.
bool copiedto(const std::string &to)
{
    return run.copy || archiveof(to) > 0;
}

// Reads and writes of 1 MiB: a card through FUSE and a disk both move
// large blocks far faster than small ones.
constexpr size_t blocksize = 1 << 20;

std::vector<unsigned char> &blockbuffer()
{
    static std::vector<unsigned char> buffer;
    if (buffer.empty())
        buffer.resize(blocksize);
    return buffer;
}

// Temporary files: ".shotmeta-" and 16 hex digits, then ".part".  Cameras
// write upper-case names of eight characters and three (DCIM's rule), and
// never one that begins with a dot.
constexpr const char tempprefix[] = ".shotmeta-";
constexpr const char tempsuffix[] = ".part";

bool istempname(const std::string &base)
{
    size_t p = sizeof tempprefix - 1;
    size_t s = sizeof tempsuffix - 1;
    return base.size() > p + s && base.compare(0, p, tempprefix) == 0
        && base.compare(base.size() - s, s, tempsuffix) == 0;
}

std::string tempname(const std::string &dir)
{
    static std::mt19937_64 token{std::random_device{}()};
    char text[40];
    std::snprintf(text, sizeof text, "%s%016llx%s", tempprefix, static_cast<unsigned long long>(token()), tempsuffix);
    return dir + "/" + text;
}

// The directories that this run made (or, in a dry run, showed made), and
// those whose leftovers it removed.
std::set<std::string> madedirs;
std::set<std::string> cleaned;

bool isdirectory(const std::string &dir)
{
    std::error_code ec;
    return madedirs.count(dir) > 0 || std::filesystem::is_directory(dir, ec);
}

// An original that a move removes at its shot's end: held open since its
// bytes were read, with the state they were read in, so that one changed
// or replaced since is seen and stays.
struct heldoriginal {
    std::string name;
    int fd = -1;
    filestate state;
};

// The originals of the shot's checked copies, removed at its end, and
// whether any file of the shot failed.
std::vector<heldoriginal> moved;
bool shotfailed = false;

bool samestate(const filestate &a, const filestate &b)
{
    return a.id.known && b.id.known && a.id.device == b.id.device && a.id.number == b.id.number && a.size == b.size
        && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec
        && a.ctime.tv_nsec == b.ctime.tv_nsec;
}

// What the comparison of an original with a name of the archive found,
// and the state of the original when it was read for it.
struct comparison {
    imported same = imported::no;
    filestate original;
    XXH128_hash_t hash{}; // of the original's bytes, where they are the same
};
std::map<std::pair<std::string, std::string>, comparison> knownsame;
// A dry run's new names, each with the original that the run would copy
// or move there.
std::map<std::string, std::string> plannedcopies;

// The progress line: files and bytes done of the command line's, the rate
// of the copies and the time left, at most ten times a second.
struct progressline {
    bool on = false;
    long totalfiles = 0;
    long donefiles = 0;
    uint64_t totalbytes = 0;
    uint64_t donebytes = 0;
    uint64_t copiedbytes = 0;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point drawn;
    bool started = false;
    size_t width = 0;
};
progressline progress;

void drawprogress()
{
    auto now = std::chrono::steady_clock::now();
    if (!progress.started) {
        progress.started = true;
        progress.start = now;
    } else if (now - progress.drawn < std::chrono::milliseconds(100)) {
        return;
    }
    progress.drawn = now;
    double seconds = std::chrono::duration<double>(now - progress.start).count();
    double rate = seconds > 0 ? static_cast<double>(progress.copiedbytes) / seconds : 0;
    uint64_t total = std::max(progress.totalbytes, progress.donebytes);
    char left[48] = "";
    if (rate > 0) {
        long s = static_cast<long>(static_cast<double>(total - progress.donebytes) / rate);
        std::snprintf(left, sizeof left, ", %ld:%02ld:%02ld left", s / 3600, s / 60 % 60, s % 60);
    }
    char line[200];
    int n = std::snprintf(line, sizeof line, "\r%ld/%ld files, %.0f/%.0f MB, %.1f MB/s%s",
                          progress.donefiles, std::max(progress.totalfiles, progress.donefiles),
                          static_cast<double>(progress.donebytes) / 1e6, static_cast<double>(total) / 1e6, rate / 1e6,
                          left);
    if (n <= 0)
        return;
    size_t len = std::min(static_cast<size_t>(n), sizeof line - 1);
    std::fwrite(line, 1, len, stderr);
    for (size_t i = len; i < progress.width; i++)
        std::fputc(' ', stderr);
    progress.width = std::max(progress.width, len);
}

// Spaces over the line, so that what follows starts on a clean one.
void clearprogress()
{
    if (progress.width == 0)
        return;
    std::fputc('\r', stderr);
    for (size_t i = 1; i < progress.width; i++)
        std::fputc(' ', stderr);
    std::fputc('\r', stderr);
    progress.width = 0;
}

uint64_t sizeof_(const std::string &name)
{
    struct stat st;
    return stat(name.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void notedone(const std::string &from, uint64_t bytes)
{
    if (!progress.on)
        return;
    progress.donefiles++;
    progress.donebytes += bytes == UINT64_MAX ? sizeof_(from) : bytes;
}

// Writes a line of the log out at once: "WORD A SEP B".
bool logline(const char *word, const std::string &a, const char *sep, const std::string &b)
{
    std::fputs(word, stdout);
    std::putchar(' ');
    puttext(a.c_str(), a.size(), textname);
    if (sep != nullptr) {
        std::fputs(sep, stdout);
        puttext(b.c_str(), b.size(), textname);
    }
    std::putchar('\n');
    if (flushoutput())
        return true;
    syserror("standard output");
    return false;
}

// "copy", or where the run copies into more than one archive, "copy to B",
// so that a failure names its destination.
std::string copyword(const std::string &to)
{
    return roots.size() > 1 ? "copy to " + to : "copy";
}

// "A: copy: what: error", naming the original and the system's error; the
// log's line before names the copy.
void copyfailed(const std::string &from, const std::string &to, const char *what, int error)
{
    clearprogress();
    std::string text = copyword(to) + ": ";
    if (what != nullptr)
        text += std::string(what) + ": ";
    text += std::strerror(error);
    text += "\n";
    filemessage(from.c_str(), text.c_str());
    errno = error;
}

// "NAME: changed while it was imported; left on the card".
void changedoriginal(const std::string &name)
{
    clearprogress();
    filemessage(name.c_str(), "changed while it was imported; left on the card\n");
}

// Writes all of n bytes; a write that takes fewer is followed by one for
// the rest, which then tells the error (ENOSPC where the disk is full).
bool writeall(int fd, const unsigned char *buf, size_t n)
{
    while (n > 0) {
        ssize_t w = writesome(fd, buf, n);
        if (w < 0)
            return false;
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        buf += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Files that a killed run left in `dir`, removed before the first copy of
// this run into it (the folder that the new name `shown` names).  A file
// whose lock another process holds is a live run's, and stays.
void removeleftovers(const std::string &dir, const std::string &shown)
{
    if (!cleaned.insert(directoryof(shown)).second)
        return;
    std::error_code ec;
    std::vector<std::string> found;
    // Only a plain file is one of ours: opening a FIFO of such a name would
    // wait for a writer.
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        if (istempname(e.path().filename().string()) && e.is_regular_file(ec) && !e.is_symlink(ec))
            found.push_back(dir + "/" + e.path().filename().string());
    // The file removed is the one opened and checked: its name must still
    // be that file when it goes.
    for (const std::string &name : found) {
        int fd = openoriginal(name.c_str());
        if (fd < 0)
            continue;
        struct stat st;
        bool killed = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lockfree(fd);
        fileid id = killed ? fileidof(fd, st) : fileid{};
        // Where open files cannot be removed (Windows), the file is closed
        // first: a live run's file, which it holds open, then refuses.
        if (killed && openfilesrename() && namesfile(name.c_str(), id))
            removename(name.c_str());
        close(fd);
        if (killed && !openfilesrename() && namesfile(name.c_str(), id))
            removename(name.c_str());
    }
}

// One new name of a checked copy: the path that reaches it, the name as
// the log shows it, and its temporary file while it is written.  A step
// that fails notes its error here, to be told by the copier's own thread.
struct copytarget {
    std::string to;
    std::string shown;
    std::string dir;
    int temp = -1;
    std::string tempname;
    int held = -1; // the stop signals' hold of the temporary name
    fileid tempid;
    bool ok = true;
    bool told = false;         // its failure told already, or stopped
    int error = 0;             // the failure still to tell
    const char *what = nullptr; // its step, null for none
    bool different = false;    // the copy read back different
};

// Runs `step` for each target still ok: one thread for each where the
// platform has them and there are several, so that disks work at once.
template <class step> void eachtarget(std::vector<copytarget> &targets, step f)
{
#if SHOTMETA_COPY_THREADS
    std::vector<std::thread> helpers;
    copytarget *own = nullptr;
    for (copytarget &t : targets) {
        if (!t.ok)
            continue;
        if (own == nullptr)
            own = &t;
        else
            helpers.emplace_back([&f, &t] { f(t); });
    }
    if (own != nullptr)
        f(*own);
    for (std::thread &h : helpers)
        h.join();
#else
    for (copytarget &t : targets)
        if (t.ok)
            f(t);
#endif
}

// The checked copy.  The original is read once, in order, and hashed as it
// is read, and each block goes to every new name of the copy (the same name
// in each archive); each copy is written under a temporary name, synced,
// dropped from the cache and read back from its disk, and given its name
// only when its hash is the original's.  The times of the original go
// with it.  A copy that fails fails alone: the others get their names.
class copier {
public:
    copier(const std::string &from, const struct timespec *atime, bool verifysource)
        : from(from), knownatime(atime), verifysource(verifysource)
    {
    }
    ~copier()
    {
        int saved = errno;
        for (copytarget &t : targets) {
            if (t.temp >= 0)
                close(t.temp);
            releasetempname(t.held);
            if (!t.tempname.empty())
                removename(t.tempname.c_str());
        }
        if (original >= 0)
            close(original);
        errno = saved;
    }
    copier(const copier &) = delete;
    copier &operator=(const copier &) = delete;

    // A new name: `to` the path that reaches it, `shown` the name as the
    // log shows it.  Before run().
    void add(const std::string &to, const std::string &shown)
    {
        copytarget t;
        t.to = to;
        t.shown = shown;
        t.dir = directoryof(to);
        targets.push_back(std::move(t));
    }

    // True where every new name has its copy; each failure is told.
    bool run()
    {
        original = openoriginal(from.c_str());
        struct stat st;
        if (original < 0 || fstat(original, &st) != 0)
            return failall(nullptr);
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return failall(nullptr);
        }
        state = filestateof(original, st);
        for (copytarget &t : targets) {
            removeleftovers(t.dir, t.shown);
            struct stat tempst;
            if (!maketemp(t) || fstat(t.temp, &tempst) != 0)
                fail(t, nullptr);
            else
                t.tempid = fileidof(t.temp, tempst);
        }
        if (!anyok())
            return false;
        XXH128_hash_t written{};
        uint64_t length = 0;
        int turn = takereadturn(original, from.c_str());
        bool copied = copybytes(&written, &length);
        endreadturn(turn);
        tell();
        if (!copied || !anyok())
            return false;
        struct timespec atime;
        struct timespec mtime;
        timesof(original, st, &atime, &mtime);
        if (knownatime != nullptr)
            atime = *knownatime;
        eachtarget(targets, [&](copytarget &t) {
            if (syncfile(t.temp) != 0)
                return note(t, "sync");
            dropcached(t.temp);
            readback(t, written, length);
        });
        tell();
        if (!anyok())
            return false;
        if (verifysource && !readagain(written, length))
            return failall(nullptr, true);
        for (copytarget &t : targets)
            if (t.ok)
                name(t, atime, mtime);
        checked = {written, length};
        return std::all_of(targets.begin(), targets.end(), [](const copytarget &t) { return t.ok; });
    }

    // Whether the i-th new name has its checked copy, once run() is done.
    bool placed(size_t i) const { return targets[i].ok; }

    // The hash and the length of the bytes copied, once run() succeeded
    // for one new name, and the state of the original that they were read
    // from.
    std::pair<XXH128_hash_t, uint64_t> copied() const { return checked; }
    const filestate &originalstate() const { return state; }

    // The original as it was read, held open for its removal at the
    // shot's end; this copier no longer closes it.
    heldoriginal release()
    {
        heldoriginal held{from, original, state};
        original = -1;
        return held;
    }

private:
    const std::string &from;
    const struct timespec *knownatime;
    bool verifysource;
    int original = -1;
    filestate state;
    std::vector<copytarget> targets;
    std::pair<XXH128_hash_t, uint64_t> checked{};

    bool anyok() const
    {
        return std::any_of(targets.begin(), targets.end(), [](const copytarget &t) { return t.ok; });
    }

    // A failure of one new name, noted (in any thread) to be told later.
    void note(copytarget &t, const char *what)
    {
        t.ok = false;
        t.error = errno;
        t.what = what;
    }

    // Tells the failures noted, in the order of the new names.
    void tell()
    {
        for (copytarget &t : targets) {
            if (t.ok || t.told)
                continue;
            t.told = true;
            if (t.error == EINTR && stopsignal() != 0)
                continue; // the run tells where it stopped
            if (t.different) {
                clearprogress();
                filemessage(from.c_str(), (copyword(t.shown) + ": the copy reads back different\n").c_str());
                errno = EIO;
            } else {
                copyfailed(from, t.shown, t.what, t.error);
            }
        }
    }

    void fail(copytarget &t, const char *what)
    {
        note(t, what);
        tell();
    }

    // Every new name fails, as the original could not be read: told once,
    // naming the first, unless `told` already.
    bool failall(const char *what, bool told = false)
    {
        int error = errno;
        bool first = !told;
        for (copytarget &t : targets) {
            if (t.ok && first && !(error == EINTR && stopsignal() != 0))
                copyfailed(from, t.shown, what, error);
            first = first && !t.ok;
            t.ok = false;
            t.told = true;
        }
        errno = error;
        return false;
    }

    bool maketemp(copytarget &t)
    {
        for (int tries = 0; tries < 16; tries++) {
            // Held before it is made: a second signal in between would
            // otherwise end the run with the new file left behind.
            std::string name = tempname(t.dir);
            t.held = holdtempname(name.c_str());
            t.temp = createexclusive(name.c_str());
            if (t.temp >= 0) {
                t.tempname = name;
                return true;
            }
            int error = errno;
            if (t.held >= 0)
                releasetempname(t.held);
            t.held = -1;
            if (error != EEXIST) {
                errno = error;
                return false;
            }
        }
        return false;
    }

    // Writes one block to every new name still ok, in turn: a write goes
    // to the cache, and a thread for each would wait to be run for each
    // block (on a busy machine, longer than the write).
    void writeblock(const unsigned char *data, size_t n, uint64_t at)
    {
        for (copytarget &t : targets) {
            if (!t.ok)
                continue;
            if (!writeall(t.temp, data, n))
                note(t, "write");
            else
                startwriteback(t.temp, at, n);
        }
    }

    bool copybytes(XXH128_hash_t *hash, uint64_t *length)
    {
        std::vector<unsigned char> &buf = blockbuffer();
        XXH3_state_t hashing;
        XXH3_128bits_reset(&hashing);
        readsinorder(original);
        for (;;) {
            // A stop signal ends the copy at the next block, the temporary
            // file removed with it; the run then tells where it stopped.
            if (stopsignal() != 0) {
                errno = EINTR;
                return failall(nullptr, true);
            }
            ssize_t r = readsome(original, buf.data(), buf.size());
            if (r < 0) {
                int error = errno;
                tell();
                errno = error;
                return failall("read");
            }
            if (r == 0)
                break;
            size_t n = static_cast<size_t>(r);
            XXH3_128bits_update(&hashing, buf.data(), n);
            writeblock(buf.data(), n, *length);
            *length += n;
            if (progress.on) {
                auto ok = std::count_if(targets.begin(), targets.end(), [](const copytarget &t) { return t.ok; });
                progress.donebytes += n * static_cast<uint64_t>(ok);
                progress.copiedbytes += n * static_cast<uint64_t>(ok);
                drawprogress();
            }
        }
        *hash = XXH3_128bits_digest(&hashing);
        return true;
    }

    // In a thread of its own where there are several: a buffer of its own.
    void readback(copytarget &t, XXH128_hash_t written, uint64_t length)
    {
        std::vector<unsigned char> buf(blocksize);
        XXH3_state_t hashing;
        XXH3_128bits_reset(&hashing);
        // Read back through a descriptor of its own where the platform
        // lets one be opened: fusefat gives the writing one stale bytes.
        int fresh = openoriginal(t.tempname.c_str());
        int fd = fresh >= 0 ? fresh : t.temp;
        uint64_t got = 0;
        ssize_t r = 0;
        while (stopsignal() == 0 && (r = readfileat(fd, buf.data(), buf.size(), got)) > 0) {
            XXH3_128bits_update(&hashing, buf.data(), static_cast<size_t>(r));
            got += static_cast<uint64_t>(r);
        }
        int error = errno;
        if (fresh >= 0)
            close(fresh);
        errno = stopsignal() != 0 ? EINTR : error;
        if (stopsignal() != 0 || r < 0)
            return note(t, "read back");
        if (got == length && XXH128_isEqual(XXH3_128bits_digest(&hashing), written))
            return;
        errno = EIO;
        note(t, nullptr);
        t.different = true;
    }

    // Gives a checked copy its name: its times, then the rename that never
    // replaces, then the sync of its directory.
    void name(copytarget &t, const struct timespec &atime, const struct timespec &mtime)
    {
        // After the read back, which would move the access time; the sync
        // of the directory below writes the times through with the name.
        if (setstampsof(t.temp, atime, mtime) != 0)
            return fail(t, "times");
        // A run that found the file unlocked in the instant between its
        // making and its lock may have removed the name.
        if (!namesfile(t.tempname.c_str(), t.tempid)) {
            errno = ENOENT;
            return fail(t, "temporary file");
        }
        // Where the platform lets it, the lock is held through the rename.
        if (!openfilesrename()) {
            close(t.temp);
            t.temp = -1;
        }
        releasetempname(t.held);
        t.held = -1;
        if (renamenoreplace(t.tempname.c_str(), t.to.c_str()) != 0)
            return fail(t, nullptr);
        t.tempname.clear();
        if (syncdirectory(t.dir.c_str()) != 0)
            return fail(t, "sync");
    }

    // The original read once more, through a descriptor of its own with
    // its pages dropped first, so that it comes from the card again: a
    // card or a FUSE layer that gave wrong bytes once is caught before the
    // copies get their names and the original goes.  Once for every copy.
    bool readagain(XXH128_hash_t written, uint64_t length)
    {
        const std::string &shown = std::find_if(targets.begin(), targets.end(), [](const copytarget &t) { return t.ok; })->shown;
        int fd = openoriginal(from.c_str());
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            int error = errno;
            if (fd >= 0)
                close(fd);
            errno = error;
            copyfailed(from, shown, "read again", errno);
            return false;
        }
        bool same = samestate(filestateof(fd, st), state);
        dropcached(fd);
        XXH3_state_t hashing;
        XXH3_128bits_reset(&hashing);
        std::vector<unsigned char> &buf = blockbuffer();
        uint64_t got = 0;
        ssize_t r = 0;
        int turn = takereadturn(fd, from.c_str());
        while (same && (r = readfileat(fd, buf.data(), buf.size(), got)) > 0) {
            XXH3_128bits_update(&hashing, buf.data(), static_cast<size_t>(r));
            got += static_cast<uint64_t>(r);
        }
        int error = errno;
        endreadturn(turn);
        close(fd);
        if (!same) {
            changedoriginal(from);
            errno = EAGAIN;
            return false;
        }
        errno = error;
        if (r < 0) {
            copyfailed(from, shown, "read again", errno);
            return false;
        }
        if (got == length && XXH128_isEqual(XXH3_128bits_digest(&hashing), written))
            return true;
        clearprogress();
        filemessage(from.c_str(), (copyword(shown) + ": the original reads different a second time\n").c_str());
        errno = EIO;
        return false;
    }
};

bool samefile(const fileid &a, const fileid &b)
{
    return a.known && b.known && a.device == b.device && a.number == b.number;
}

// Whether the file at `b` holds the bytes of the original `a`, read now,
// and the state of `a` when it was read.  `b` must be a file of its own
// under that very name, and the user's (or root's): a symbolic link,
// another name of the original itself, or a look-alike that another user
// may remove holds no copy, and an original taken for imported on its
// word would be removed with its only bytes.  A read that fails tells
// neither (reported): the copy made for "different" would be the second.
comparison samebytes(const std::string &a, const std::string &b, const std::string &shown)
{
    comparison found;
    fileid named = fileidofname(b.c_str());
    int fa = openoriginal(a.c_str());
    int fb = fa >= 0 ? openoriginal(b.c_str()) : -1;
    struct stat sa;
    struct stat sb;
    bool same = fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode)
        && sa.st_size == sb.st_size && ownedbyuser(sb);
    if (same) {
        found.original = filestateof(fa, sa);
        fileid ib = fileidof(fb, sb);
        same = samefile(named, ib) && found.original.id.known && !samefile(found.original.id, ib);
    }
    int turn = same ? takereadturn(fa, a.c_str()) : -1;
    std::vector<unsigned char> &buf = blockbuffer();
    size_t half = buf.size() / 2;
    int readerror = 0;
    XXH3_state_t hashing;
    XXH3_128bits_reset(&hashing);
    while (same) {
        ssize_t ra = readsome(fa, buf.data(), half);
        ssize_t rb = ra > 0 ? readsome(fb, buf.data() + half, static_cast<size_t>(ra)) : ra;
        if (ra < 0 || rb < 0)
            readerror = errno;
        if (ra < 0 || rb != ra || std::memcmp(buf.data(), buf.data() + half, static_cast<size_t>(ra)) != 0)
            same = false;
        else if (ra == 0)
            break;
        else
            XXH3_128bits_update(&hashing, buf.data(), static_cast<size_t>(ra));
    }
    found.hash = XXH3_128bits_digest(&hashing);
    endreadturn(turn);
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    found.same = same ? imported::yes : imported::no;
    if (readerror != 0) {
        clearprogress();
        std::string text = "cannot compare with " + shown + ": " + std::strerror(readerror) + "\n";
        filemessage(a.c_str(), text.c_str());
        errno = readerror;
        found.same = imported::unreadable;
    }
    return found;
}

// Opens the original of a move that the archive holds already, to be
// removed at the shot's end: only where it is still the file, in the
// state, that was compared.
bool holdoriginal(const std::string &name, const filestate &compared, heldoriginal *held)
{
    int fd = openoriginal(name.c_str());
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !samestate(filestateof(fd, st), compared)) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    *held = {name, fd, compared};
    return true;
}

// Removes a moved original where its name is still the file that was
// read, in the state it was read in; otherwise it stays, with a message.
// Returns the failures.
int removeoriginal(const heldoriginal &o)
{
    struct stat st;
    bool asread = fstat(o.fd, &st) == 0 && samestate(filestateof(o.fd, st), o.state);
    bool named = namesfile(o.name.c_str(), o.state.id);
    // A name that another run has removed meanwhile (it imported the file
    // too) leaves nothing to remove: the bytes read are in the archive.
    bool gone = asread && !named && namefree(o.name.c_str());
    // Where open files cannot be removed (Windows), it is closed first.
    if (!openfilesrename())
        close(o.fd);
    int failures = 0;
    if (!gone && !(asread && named)) {
        changedoriginal(o.name);
        failures++;
    } else if (!gone && removename(o.name.c_str()) != 0) {
        filesyserror(o.name.c_str(), "remove");
        failures++;
    }
    if (openfilesrename())
        close(o.fd);
    return failures;
}

// mkdir -p inside the target: each missing directory of the new name is
// logged, then made, and its parent synced, so that its entry lasts.
bool makeparents(const std::string &to)
{
    std::vector<std::string> missing;
    for (std::filesystem::path dir = std::filesystem::path(to).parent_path(); !dir.empty() && !isdirectory(dir.string());
         dir = dir.parent_path()) {
        missing.push_back(dir.string());
        if (dir == dir.parent_path())
            break;
    }
    for (auto d = missing.rbegin(); d != missing.rend(); ++d) {
        if (!logline("mkdir", *d, nullptr, ""))
            return false;
        if (run.dryrun) {
            madedirs.insert(*d);
            continue;
        }
        if (makedirectory(d->c_str()) != 0 && errno != EEXIST) {
            filesyserror(d->c_str(), "mkdir");
            return false;
        }
        if (syncdirectory(directoryof(*d).c_str()) != 0) {
            filesyserror(d->c_str(), "mkdir");
            return false;
        }
    }
    return true;
}

// A new name in a folder that is not there, without --parents: told with
// the first folder missing, since the original, which the message names
// first, is there.
bool missingfolder(const std::string &from, const std::string &to)
{
    std::filesystem::path dir = std::filesystem::path(to).parent_path();
    std::string missing = dir.string();
    for (; !dir.empty() && !isdirectory(dir.string()); dir = dir.parent_path()) {
        missing = dir.string();
        if (dir == dir.parent_path())
            break;
    }
    clearprogress();
    std::string text = "cannot make " + to + ": no directory " + missing + " (use --parents)\n";
    filemessage(from.c_str(), text.c_str());
    errno = ENOENT;
    return false;
}

// --parents makes the archive itself where it is missing, as it makes the
// folders below it; a dry run shows it made.
bool makearchive()
{
    std::string into = run.into;
    while (into.size() > 1 && into.back() == '/')
        into.pop_back();
    if (!makeparents(into + "/."))
        return false;
    if (run.dryrun)
        madedirs.insert(run.into);
    return true;
}

bool syncedplace(const std::string &name)
{
    return syncnamed(name.c_str()) == 0 && syncdirectory(directoryof(name).c_str()) == 0;
}

// The folders of a new name below the archive (--into), from the archive
// down: `into` its path as the new name spells it, `parts` the names of
// the folders below it.  Empty where the name is not below the archive.
struct archivepath {
    std::string into;
    std::vector<std::string> parts;
    std::string base;
};

archivepath belowarchive(const std::string &to)
{
    archivepath p;
    int k = archiveof(to);
    if (k < 0)
        return p;
    size_t n = roots[static_cast<size_t>(k)].size();
    std::filesystem::path rest(to.substr(n));
    p.into = to.substr(0, n);
    for (const auto &part : rest.relative_path().parent_path())
        p.parts.push_back(part.string());
    p.base = rest.filename().string();
    return p;
}

// Whether a folder entered below the archive may hold the copies: not one
// of another user (root excepted) inside a folder that others may write
// to, who could take the copies away or put a link in the path.
bool trustedfolder(int parent, int folder)
{
    struct stat up;
    struct stat st;
    if (folderstatus(parent, &up) != 0 || folderstatus(folder, &st) != 0)
        return false;
    return ownedbyuser(st) || (up.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// How the walk of a new name's folders ended.
enum class walked { entered, missing, refused };

// "FROM: cannot import into DIR: why", the original staying on the card.
walked refusefolder(const std::string &from, const std::string &dir, const char *why)
{
    clearprogress();
    std::string text = "cannot import into " + dir + ": " + why + "; left on the card\n";
    filemessage(from.c_str(), text.c_str());
    return walked::refused;
}

// Enters the folders of the new name `to` from the archive down, never
// through a symbolic link that this run did not make, never up out of it,
// and only into folders that the user may trust; with --parents the
// missing ones are made, each logged before ("mkdir DIR"), and in a dry
// run shown made.  `quiet`: nothing is made or said, as for a look at a
// name that may hold a copy.  The last folder's handle comes in `last`
// (-1 where a dry run shows it made); `missing` is a folder that is not
// there, without --parents.
walked enterfolders(const std::string &from, const archivepath &p, bool quiet, int *last)
{
    *last = -1;
    int fd = enterfolder(-1, p.into.c_str());
    // A dry run's folders below one that it shows made: the archive too,
    // where --parents makes it.
    bool shown = fd < 0 && run.dryrun && madedirs.count(p.into) > 0;
    if (fd < 0 && !shown)
        return quiet ? walked::refused : refusefolder(from, p.into, std::strerror(errno));
    std::string dir = p.into;
    for (const std::string &part : p.parts) {
        dir += (dir.empty() || dir.back() == '/' ? "" : "/") + part;
        if (part == "..") {
            closefolder(fd);
            return quiet ? walked::refused : refusefolder(from, dir, "it leads out of the archive");
        }
        int next = shown ? -1 : enterfolder(fd, part.c_str());
        if (next < 0 && (shown || errno == ENOENT)) {
            if (quiet || !run.parents) {
                closefolder(fd);
                return walked::missing;
            }
            if (run.dryrun) {
                if (madedirs.insert(dir).second && !logline("mkdir", dir, nullptr, ""))
                    return walked::refused;
                closefolder(fd);
                fd = -1;
                shown = true;
                continue;
            }
            if (!logline("mkdir", dir, nullptr, "")) {
                closefolder(fd);
                return walked::refused;
            }
            if ((makefolderin(fd, part.c_str()) != 0 && errno != EEXIST) || syncfolder(fd) != 0) {
                filesyserror(dir.c_str(), "mkdir");
                closefolder(fd);
                return walked::refused;
            }
            next = enterfolder(fd, part.c_str());
        }
        if (next < 0) {
            int error = errno;
            closefolder(fd);
            if (quiet)
                return walked::refused;
            return refusefolder(from, dir, error == ELOOP ? "it is a symbolic link" : std::strerror(error));
        }
        bool trusted = trustedfolder(fd, next);
        closefolder(fd);
        fd = next;
        if (!trusted) {
            closefolder(fd);
            return quiet ? walked::refused
                         : refusefolder(from, dir, "it is another user's folder in a folder that others may write to");
        }
    }
    *last = fd;
    return walked::entered;
}

// A new name below the archive with the folder that holds it entered: the
// path by which its file is reached (through the entered folder), and the
// folder, closed with it.
class archivename {
public:
    archivename() = default;
    ~archivename() { closefolder(folder); }
    archivename(const archivename &) = delete;
    archivename &operator=(const archivename &) = delete;

    // The walk to `to`; a name that is not below the archive is reached
    // by itself.
    walked enter(const std::string &from, const std::string &to, bool quiet)
    {
        archivepath p = belowarchive(to);
        if (p.into.empty()) {
            at = to;
            return walked::entered;
        }
        walked w = enterfolders(from, p, quiet, &folder);
        at = folder >= 0 ? folderpath(folder, directoryof(to)) + "/" + p.base : to;
        return w;
    }
    const std::string &path() const { return at; }

private:
    int folder = -1;
    std::string at;
};

bool failed()
{
    shotfailed = true;
    return false;
}

// Where a file goes to several archives, how each placed it (by the
// archive's number in `roots`): the summary is told once, when all have.
struct placedinarchive {
    size_t archive = 0;
    placement how = placement::same;
    bool failed = false;
};
std::vector<placedinarchive> *placements = nullptr;
size_t placing = 0; // the archive that placeat places in

void placedin(const std::string &from, placement how)
{
    if (placements != nullptr)
        placements->push_back({placing, how, false});
    else
        noteplaced(from, how);
}

// How the summary counts a file placed otherwise than by finding it there.
placement placedas()
{
    return run.copy ? placement::copied : run.into != nullptr ? placement::moved : placement::renamed;
}

// The device of a directory, looked up once per run: a plain rename's
// search for a free name asks for each name it finds taken.
unsigned long long deviceof(const std::string &dir)
{
    static std::map<std::string, unsigned long long> devices;
    auto found = devices.find(dir);
    if (found != devices.end())
        return found->second;
    // A directory is looked up through its links: an archive may be a link
    // to another disk.
    // One that is not there yet (a dry run's, or one a copy will make) is
    // on the device of the directory it will be made in.
    struct stat st;
    std::filesystem::path d(dir);
    while (stat(d.string().c_str(), &st) != 0) {
        if (d == d.parent_path() || d.parent_path().empty())
            return devices[dir] = 0;
        d = d.parent_path();
    }
    return devices[dir] = static_cast<unsigned long long>(st.st_dev);
}

// The archive's history: loaded at the start of a run that imports into an
// archive (--into), given a record of each file that the run copies or
// moves in, or finds there already, and written as one generation at the
// end.  A dry run writes none.
struct importhistory {
    bool on = false;
    archivehistory records;
    time_t started = 0;
    int failures = 0;
    // The size and hash of each original read for its lookup, with its
    // state then.
    struct lookup {
        bool read = false;
        uint64_t size = 0;
        hash128 hash;
        filestate state;
    };
    std::map<std::string, lookup> originals;
};
// Each archive's, in the order of `roots`.
std::vector<importhistory> histories;

importhistory *historyof(const std::string &to)
{
    int k = archiveof(to);
    return k < 0 ? nullptr : &histories[static_cast<size_t>(k)];
}

// The path of a new name below the archive, '/' between its names, or
// empty where it does not lie below it.
std::string archivepath(const std::string &to)
{
    int k = archiveof(to);
    if (k < 0)
        return {};
    std::string into = roots[static_cast<size_t>(k)];
    if (to.size() <= into.size() || to.compare(0, into.size(), into) != 0)
        return {};
    std::string rest = to.substr(into.size());
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (!into.empty() && into.back() != '/' && into.back() != '\\' && rest[0] != '/')
        return {};
    std::string path;
    size_t at = 0;
    while (at <= rest.size()) {
        size_t end = rest.find('/', at);
        if (end == std::string::npos)
            end = rest.size();
        std::string name = rest.substr(at, end - at);
        if (name == "..")
            return {};
        if (!name.empty() && name != ".")
            path += (path.empty() ? "" : "/") + name;
        at = end + 1;
    }
    return path;
}

void startrecords()
{
    histories.resize(roots.size());
    for (size_t k = 0; k < roots.size(); k++) {
        importhistory &history = histories[k];
        history.on = run.history;
        if (!history.on)
            continue;
        history.started = std::time(nullptr);
        std::string failed;
        if (!history.records.load(roots[k].c_str(), &failed)) {
            filesyserror(failed.c_str(), "history");
            history.failures++;
        }
    }
}

// A record of the file `to`, of `size` bytes of hash `hash`, whose
// original had the state `original`.
void record(const std::string &to, uint64_t size, XXH128_hash_t hash, const filestate &original, bool verified)
{
    importhistory *of = historyof(to);
    if (of == nullptr || !of->on || run.dryrun)
        return;
    importhistory &history = *of;
    historyrecord r;
    r.path = archivepath(to);
    r.size = size;
    r.hash = hash128{hash.high64, hash.low64};
    r.modified = original.mtime.tv_sec;
    r.hashed = std::time(nullptr);
    // A path's first record is its original hash, also where the run found
    // the file in the archive already (as after a run killed before its
    // history was written): ASC MHL readers look for one.
    r.verified = verified && history.records.recorded(r.path) != nullptr;
    // Twins of one second with the same bytes are found at one name.
    if (const historyrecord *known = history.records.find(r.size, r.hash); known != nullptr && known->path == r.path)
        return;
    if (!r.path.empty() && !history.records.add(std::move(r))) {
        clearprogress();
        filemessage(to.c_str(), "not recorded in the history: the name is not UTF-8 text\n");
    }
}

// XXH3-128 of a file's bytes, read once, in order, for the record of a
// file that a plain rename moved into the archive.
bool hashnamed(const std::string &name, uint64_t *size, XXH128_hash_t *hash, filestate *state)
{
    int fd = openoriginal(name.c_str());
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    *state = filestateof(fd, st);
    std::vector<unsigned char> &buf = blockbuffer();
    XXH3_state_t hashing;
    XXH3_128bits_reset(&hashing);
    int turn = takereadturn(fd, name.c_str());
    *size = 0;
    ssize_t r;
    // In blocks that stay in the processor's cache between the read and
    // the hash: a re-import is this read alone.
    size_t block = std::min<size_t>(buf.size(), 128 << 10);
    while ((r = readsome(fd, buf.data(), block)) > 0) {
        XXH3_128bits_update(&hashing, buf.data(), static_cast<size_t>(r));
        *size += static_cast<uint64_t>(r);
    }
    endreadturn(turn);
    close(fd);
    *hash = XXH3_128bits_digest(&hashing);
    return r == 0;
}

void recordrename(const std::string &to)
{
    importhistory *of = historyof(to);
    if (of == nullptr || !of->on || run.dryrun)
        return;
    uint64_t size = 0;
    XXH128_hash_t hash;
    filestate state;
    if (hashnamed(to, &size, &hash, &state))
        record(to, size, hash, state, false);
    else
        filesyserror(to.c_str(), "history");
}

// The record, in the history of archive `k`, of the bytes of the original
// `from`, or null.  The original is read (once a run for each archive)
// only where the history holds a record of its size; the read warms the
// cache for its copy where it has none.
const historyrecord *recordedbefore(const std::string &from, int k)
{
    if (k < 0)
        return nullptr;
    importhistory &history = histories[static_cast<size_t>(k)];
    if (!history.on || history.records.records() == 0)
        return nullptr;
    // One read of the original serves the lookups of every archive.
    importhistory::lookup &l = histories[0].originals[from];
    if (!l.read) {
        struct stat st;
        if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
            || !history.records.recordedsize(static_cast<uint64_t>(st.st_size)))
            return nullptr;
        XXH128_hash_t h;
        if (!hashnamed(from, &l.size, &h, &l.state))
            return nullptr;
        l.hash = hash128{h.high64, h.low64};
        l.read = true;
    }
    const historyrecord *r = history.records.find(l.size, l.hash);
    // A file of the archive that is renamed where it stands is no import.
    std::string into = roots[static_cast<size_t>(k)];
    if (r != nullptr && samefile(fileidofname((into + "/" + r->path).c_str()), l.state.id))
        return nullptr;
    return r;
}

int writerecords()
{
    int failures = 0;
    for (size_t k = 0; k < histories.size(); k++) {
        importhistory &history = histories[k];
        if (history.on && !run.dryrun) {
            char host[256];
            hostname(host, sizeof host);
            std::string failed;
            if (!history.records.write(roots[k].c_str(), history.started, host, run.version, &failed)) {
                if (errno == ENOSYS)
                    filemessage(failed.c_str(), "history: no SHA-512 library could be loaded (libmd0 or libssl3)\n");
                else
                    filesyserror(failed.c_str(), "history");
                history.failures++;
            }
        }
        failures += history.failures;
    }
    return failures;
}

} // namespace

bool starttransfers(const transfersettings &settings, char *const *names, int count)
{
    run = settings;
    bool ready = run.into == nullptr || writabledirectory(run.into);
    if (!ready && errno == ENOENT && run.parents) {
        if (!makearchive())
            return false;
        ready = run.dryrun || writabledirectory(run.into);
    }
    if (!ready) {
        std::string text = std::string("cannot import into ") + run.into + ": " + std::strerror(errno) + "\n";
        message(text.c_str());
        return false;
    }
    if (run.into != nullptr)
        roots.push_back(run.into);
    for (const std::string &also : run.also)
        roots.push_back(also);
    for (size_t k = 1; k < roots.size(); k++) {
        if (!writabledirectory(roots[k].c_str())) {
            std::string text = "cannot import into " + roots[k] + ": " + std::strerror(errno) + "\n";
            message(text.c_str());
            return false;
        }
        // Two names of one archive would take one copy for the other's.
        fileid id = fileidofname(roots[k].c_str());
        for (size_t j = 0; j < k; j++)
            if (samefile(id, fileidofname(roots[j].c_str()))) {
                message(("cannot import into " + roots[k] + ": it is " + roots[j] + " again\n").c_str());
                return false;
            }
    }
    progress.on = !run.dryrun && (run.copy || run.into != nullptr) && isatty(STDERR_FILENO) != 0;
    if (progress.on) {
        // Each file is placed in every archive.
        long places = static_cast<long>(std::max<size_t>(roots.size(), 1));
        progress.totalfiles = count * places;
        for (int i = 0; i < count; i++)
            progress.totalbytes += sizeof_(names[i]) * static_cast<uint64_t>(places);
    }
    startrecords();
    return true;
}

bool placedbycopy(const std::string &from, const std::string &to)
{
    return copiedto(to) || deviceof(directoryof(from)) != deviceof(directoryof(to));
}

// Whether `to` holds the bytes of `from` now, both read (once a run).
static imported comparednow(const std::string &from, const std::string &to)
{
    bool copies = copiedto(to);
    if (!copies && deviceof(directoryof(from)) == deviceof(directoryof(to)))
        return imported::no;
    if (run.dryrun) {
        // A name that this dry run gave holds, in the run, a copy of the
        // original it was given to.
        auto planned = plannedcopies.find(to);
        if (planned != plannedcopies.end())
            return planned->second != from ? samebytes(from, planned->second, planned->second).same : imported::no;
    }
    fileid a = fileidofname(from.c_str());
    fileid b = fileidofname(to.c_str());
    if (!a.known || !b.known || (a.device == b.device && a.number == b.number))
        return imported::no;
    if (!copies && a.device == b.device)
        return imported::no;
    auto key = std::make_pair(from, to);
    auto found = knownsame.find(key);
    if (found != knownsame.end())
        return found->second.same;
    // A name below the archive is looked at through its folders as a copy
    // would be placed there: one behind a link, or in a folder that
    // another user may empty, holds no copy.
    archivename name;
    comparison c;
    if (name.enter(from, to, true) == walked::entered)
        c = samebytes(from, name.path(), to);
    if (c.same != imported::unreadable)
        knownsame[key] = c;
    return c.same;
}

imported importedalready(const std::string &from, const std::string &to)
{
    // What the history records is imported, whatever `to` holds now.
    if (recordedbefore(from, archiveof(to)) != nullptr)
        return imported::yes;
    return comparednow(from, to);
}

alsoheld heldinalso(const std::string &from, const std::string &to)
{
    alsoheld all = alsoheld::free;
    if (roots.size() < 2 || archiveof(to) != 0)
        return all;
    for (size_t k = 1; k < roots.size(); k++) {
        std::string name = mirrorname(to, k);
        bool held = !namefree(name.c_str()) || (run.dryrun && plannedcopies.count(name) > 0);
        if (!held && recordedbefore(from, static_cast<int>(k)) == nullptr)
            continue;
        imported here = importedalready(from, name);
        if (here == imported::unreadable)
            return alsoheld::unreadable;
        if (here == imported::no)
            return alsoheld::other;
        all = alsoheld::same;
    }
    return all;
}

// Places an original that the history records as imported before, as
// `recorded`: nothing is copied.  A move removes the original only where
// a file of the archive holds its bytes now, the recorded one or `to`;
// otherwise it stays where it was, and is counted.
static bool placerecorded(const std::string &from, const std::string &to, const historyrecord &recorded)
{
    std::string into = roots[static_cast<size_t>(archiveof(to))];
    std::string b = into + (into.back() == '/' ? "" : "/") + recorded.path;
    // A move compares first: a read that fails leaves the original, and
    // the file is no "same".
    std::string holder;
    for (const std::string &name : {b, to}) {
        if (run.copy || run.dryrun)
            break;
        imported now = namefree(name.c_str()) ? imported::no : comparednow(from, name);
        if (now == imported::unreadable)
            return failed();
        if (now == imported::yes) {
            holder = name;
            break;
        }
    }
    if (!logline("same", from, " = ", b))
        return failed();
    placement how = placement::same;
    if (!run.copy && !run.dryrun) {
        auto c = knownsame.find(std::make_pair(from, holder));
        if (holder.empty() || c == knownsame.end()) {
            how = placement::before;
        } else {
            if (!syncedplace(holder)) {
                filesyserror(holder.c_str(), "sync");
                return failed();
            }
            heldoriginal held;
            if (!holdoriginal(from, c->second.original, &held)) {
                changedoriginal(from);
                return failed();
            }
            moved.push_back(held);
            record(holder, static_cast<uint64_t>(c->second.original.size), c->second.hash, c->second.original, true);
        }
    }
    notedone(from, UINT64_MAX);
    placedin(from, how);
    return true;
}

// A copy that placeat has logged and found the folder of, to be made
// from the one read of its original with the copies to the other archives.
struct pendingcopy {
    std::unique_ptr<archivename> name; // the new name, its folder entered
    std::string to;                    // the new name as the log shows it
    size_t archive = 0;                // its number in `roots`
};
// Where a file goes to several archives, the copies that it needs.
std::vector<pendingcopy> *pending = nullptr;

// Makes the copies of one original, from one read of it, and records each
// that has its name; a move holds the original for its removal at the
// shot's end.  True where every copy has its name.
static bool copyto(const std::string &from, const struct timespec *atime, std::vector<pendingcopy> &copies)
{
    uint64_t before = progress.donebytes;
    copier copy(from, atime, run.verifysource || !run.copy);
    for (const pendingcopy &c : copies)
        copy.add(c.name->path(), c.to);
    bool all = copy.run();
    bool any = false;
    for (size_t i = 0; i < copies.size(); i++) {
        placing = copies[i].archive;
        if (!copy.placed(i)) {
            if (placements != nullptr)
                placements->push_back({placing, placement::same, true});
            continue;
        }
        any = true;
        record(copies[i].to, copy.copied().second, copy.copied().first, copy.originalstate(), false);
        placedin(from, placedas());
        if (progress.on)
            progress.donefiles++;
    }
    if (!all)
        progress.donebytes = before;
    if (progress.on && any) {
        drawprogress();
        clearprogress();
    }
    if (any && !run.copy)
        moved.push_back(copy.release());
    return all || failed();
}

// Places one file at one new name, in one archive or none; `copying`: by a
// copy, whatever the file systems (with --copy, or into an --also archive).
static bool placeat(const std::string &from, const std::string &to, const struct timespec *atime, bool copying)
{
    if (const historyrecord *recorded = recordedbefore(from, archiveof(to)))
        return placerecorded(from, to, *recorded);
    bool held = !namefree(to.c_str()) || (run.dryrun && plannedcopies.count(to) > 0);
    imported already = held ? importedalready(from, to) : imported::no;
    if (already == imported::unreadable)
        return failed();
    if (already == imported::yes) {
        if (!logline("same", from, " = ", to))
            return failed();
        archivename same;
        if (!run.dryrun && same.enter(from, to, false) != walked::entered)
            return failed();
        // A run that was killed while it copied into this directory may
        // have left a temporary file, whatever this run finds to copy.
        if (!run.dryrun)
            removeleftovers(directoryof(same.path()), to);
        // The original goes at the shot's end: the archive's copy, which an
        // interrupted run may have left unsynced, is on the disk first.
        if (!run.copy && !run.dryrun && !syncedplace(same.path())) {
            filesyserror(to.c_str(), "sync");
            return failed();
        }
        if (!run.copy && !run.dryrun) {
            heldoriginal held;
            auto c = knownsame.find(std::make_pair(from, to));
            if (c == knownsame.end() || !holdoriginal(from, c->second.original, &held)) {
                changedoriginal(from);
                return failed();
            }
            moved.push_back(held);
        }
        if (auto c = knownsame.find(std::make_pair(from, to)); c != knownsame.end())
            record(to, static_cast<uint64_t>(c->second.original.size), c->second.hash, c->second.original, true);
        notedone(from, UINT64_MAX);
        placedin(from, placement::same);
        return true;
    }
    auto target = std::make_unique<archivename>();
    walked w = target->enter(from, to, false);
    if (w == walked::refused)
        return failed();
    const std::string &at = target->path();
    if (run.parents && belowarchive(to).into.empty() && !makeparents(to))
        return failed();
    if (!logline(copying ? "copy" : "rename", from, " -> ", to))
        return failed();
    if (!run.parents && !isdirectory(directoryof(to))) {
        missingfolder(from, to);
        return failed();
    }
    if (w == walked::missing && !run.dryrun) {
        errno = ENOENT;
        if (copying)
            copyfailed(from, to, nullptr, errno);
        else
            filesyserror(from.c_str(), "rename");
        return failed();
    }
    if (copying && !namefree(at.c_str())) {
        errno = EEXIST;
        copyfailed(from, to, nullptr, errno);
        return failed();
    }
    if (run.dryrun) {
        if (isdirectory(directoryof(to))) {
            plannedcopies[to] = from;
            placedin(from, placedas());
            return true;
        }
        errno = ENOENT;
        if (copying)
            copyfailed(from, to, nullptr, errno);
        else
            filesyserror(from.c_str(), "rename");
        return failed();
    }
    if (!copying) {
        if (renamenoreplace(from.c_str(), at.c_str()) == 0) {
            notedone(to, UINT64_MAX);
            recordrename(to);
            placedin(from, placedas());
            return true;
        }
        if (errno != EXDEV) {
            filesyserror(from.c_str(), "rename");
            return failed();
        }
    }
    std::vector<pendingcopy> one;
    one.push_back({std::move(target), to, placing});
    std::vector<pendingcopy> &copies = pending != nullptr ? *pending : one;
    if (pending != nullptr)
        copies.push_back(std::move(one.back()));
    return pending != nullptr || copyto(from, atime, copies);
}

// A file placed below --into and at its name in every --also archive: each
// archive finds by itself whether it holds the file already.  A move that
// renames the original into --into does so after its copies, and not
// where one failed.  An archive that fails fails the file (its original
// stays); the copies made in the others stay.
static bool placeeverywhere(const std::string &from, const std::string &to, const struct timespec *atime)
{
    std::vector<placedinarchive> each;
    placements = &each;
    std::vector<pendingcopy> copies;
    pending = &copies;
    std::vector<bool> failedin(roots.size(), false);
    bool renames = !placedbycopy(from, to);
    placing = 0;
    bool placed = renames || placeat(from, to, atime, run.copy);
    failedin[0] = !placed;
    // A name that another run took meanwhile: the shot's names are chosen
    // again, before any other archive holds a copy at it.
    if (!placed && errno == EEXIST) {
        placements = nullptr;
        pending = nullptr;
        return false;
    }
    for (size_t k = 1; k < roots.size(); k++) {
        placing = k;
        failedin[k] = !placeat(from, mirrorname(to, k), atime, true);
        placed = !failedin[k] && placed;
    }
    pending = nullptr;
    // The copies are made once every archive has logged its line, from one
    // read of the original.
    if (!copies.empty())
        placed = copyto(from, atime, copies) && placed;
    placing = 0;
    if (renames) {
        placed = placed && placeat(from, to, atime, false);
        failedin[0] = !placed;
    }
    placements = nullptr;
    // Each archive's counts: a failure, or how it placed the file.
    for (const placedinarchive &p : each)
        failedin[p.archive] = failedin[p.archive] || p.failed;
    for (size_t k = 0; k < roots.size(); k++) {
        auto p = std::find_if(each.begin(), each.end(), [k](const placedinarchive &e) { return e.archive == k; });
        if (failedin[k] || p == each.end())
            notearchivefailed(k, roots[k], from);
        else if (!placed && p->how == placement::moved)
            notearchive(k, roots[k], from, placement::copied); // its original stays
        else
            notearchive(k, roots[k], from, p->how);
    }
    // A file is placed where every archive has it: copied (or moved) where
    // one archive got a copy, else `same`, or left as imported before.
    if (placed) {
        placement how = placement::same;
        for (const placedinarchive &p : each)
            if (p.how != placement::same && how != placedas())
                how = p.how == placement::before ? p.how : placedas();
        noteplaced(from, how);
    }
    return placed;
}

bool placefile(const std::string &from, const std::string &to, const struct timespec *atime)
{
    if (roots.size() > 1 && archiveof(to) == 0)
        return placeeverywhere(from, to, atime);
    return placeat(from, to, atime, run.copy);
}

int endshot()
{
    int failures = 0;
    for (size_t i = 0; i < moved.size(); i++) {
        const heldoriginal &o = moved[i];
        // An original placed in several archives is held for each: it goes
        // once, where every hold finds it in the state that it was read in.
        bool first = true;
        bool alike = true;
        for (size_t j = 0; j < moved.size(); j++) {
            if (j != i && moved[j].name == o.name) {
                first = first && j > i;
                alike = alike && samestate(moved[j].state, o.state);
            }
        }
        if (shotfailed || !first) {
            close(o.fd);
            if (shotfailed && first)
                notekept(o.name);
        } else if (!alike) {
            changedoriginal(o.name);
            close(o.fd);
            failures++;
        } else {
            failures += removeoriginal(o);
        }
    }
    moved.clear();
    shotfailed = false;
    return failures;
}

void dropfromprogress(const char *name)
{
    if (!progress.on)
        return;
    progress.totalfiles = std::max(progress.totalfiles - 1, progress.donefiles);
    progress.totalbytes -= std::min(progress.totalbytes, sizeof_(name));
}

int endtransfers()
{
    clearprogress();
    return writerecords();
}

