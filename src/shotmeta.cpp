// The shotmeta program: main reads the options, and each file named on the
// command line is read, its camera block found, and the action asked for
// done: the dump, one item, the rename and the stamp.
#include "shotmeta.hpp"

#include "blockprint.hpp"
#include "cardwalk.hpp"
#include "ctimez.hpp"
#include "filekind.hpp"
#include "fileread.hpp"
#include "filetime.hpp"
#include "fnames.hpp"
#include "getopt.hpp"
#include "nametext.hpp"
#include "os.hpp"
#include "renames.hpp"
#include "runclock.hpp"
#include "shottime.hpp"
#include "stopsignals.hpp"
#include "summary.hpp"
#include "textout.hpp"
#include "transfer.hpp"
#include "verify.hpp"
#include "warmheads.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t headersize = fileheadsize;
// The failure count is the exit status, held below 255: 255 stays the status
// of a run without files, and xargs stops at a command that exits with 255.
constexpr long maxstatus = 254;
// The value that getopt gives a long option of no short one.
constexpr int verifysourceoption = 256;
constexpr int nohistoryoption = 300;
constexpr int shiftoption = 301; // --shift
constexpr int verifyoption = 302; // --verify
constexpr int filetimeoption = 303;
constexpr int alsooption = 304;  // --also
// The --also archives that one run fills, beside --into's.
constexpr size_t maxalso = 4;

struct settings {
    int usetimezone = 1;
    bool settime = false;
    bool rename = false;
    const char *namefmt = nullptr; // -f; with -r, null for the default names once checked
    const char *tagname = nullptr;
    bool dryrun = false; // -n: the lines of -r and -t, and no change
    const char *into = nullptr; // -C: the directory that new names are made in
    bool parents = false;       // -p: the missing directories of new names made
    bool copy = false;          // -c: copies at the new names, originals kept
    bool verifysource = false;  // --verify-source: a copy's original read twice
    std::vector<clockshift> shifts; // --shift
    bool history = true;        // --no-history: no ASC MHL history kept in the archive
    bool recursive = false;     // -R: the files below directory arguments
    bool filetime = false;      // --file-time: a file without a camera time named after its own
    std::vector<std::string> also; // --also: archives that get the same copies as --into's
    // Set once the options are read: -T with -r or -t, which does neither
    // and fails each file that has a camera block.
    bool tagconflict = false;
};

// The name is what follows the last '/' or '\', cut at its last '.'.  The
// cut is made in argv[0] itself, so getopt's messages show it too.
const char *cutprogname(char *argv0)
{
    char *name = argv0;
    for (char *p = argv0; *p != '\0'; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    char *dot = std::strrchr(name, '.');
    if (dot != nullptr)
        *dot = '\0';
    return name;
}

void usage(const char *progname)
{
    // "Usage:" as help2man looks for it, to make the synopsis of its page.
    std::printf("Usage: %s [-h] [-V] [-z] [-r] [-t] [-n] [-c] [-p] [-R] [-C dir] [-f fmt] [-T TagName] <file> ...\n\n",
                progname);
    std::printf("Options:\n\n");
    std::printf("\t-h, --help\t- show this help screen\n");
    std::printf("\t-V, --version\t- show software version number\n");
    std::printf("\t-z\t\t- suppress timezone conversions (camera's clock is local time)\n");
    std::printf("\t-r\t\t- rename files to the timestamp\n");
    std::printf("\t-t\t\t- set modification time of the files to the time of snapshot\n");
    std::printf("\t-n, --dry-run\t- print what -r and -t would do, and change nothing\n");
    std::printf("\t-c, --copy\t- with -r, copy files to their new names and keep the originals\n");
    std::printf("\t-p, --parents\t- with -r, make the missing directories of new names\n");
    std::printf("\t-C, --into=dir\t- with -r, make new names inside the directory dir\n");
    std::printf("\t--verify-source\t- with -c, read each original again and compare it with its copy\n");
    std::printf("\t--no-history\t- with -C, keep no ASC MHL history in the directory\n");
    std::printf("\t--also=dir\t- with -C, copy each file to the same name in dir too (at most 4)\n");
    std::printf("\t--verify=dir\t- check the files of dir against its ASC MHL history\n");
    std::printf("\t-R, --recursive\t- read the files below directories named, not the hidden ones\n");
    std::printf("\t--file-time\t- with -r, name files without a camera time after their modification time\n");
    std::printf("\t--shift=[MODEL=]+-[[H:]M:]S\n\t\t\t- add the time to the shot times, of MODEL's files only\n");
    std::printf("\t-f fmt\t\t- rename files using strftime(3) with the time of snapshot\n");
    std::printf("\t\t\t fmt = 'd' - name is seconds since the epoch in decimal\n");
    std::printf("\t\t\t fmt = 'x' - name is seconds since the epoch in hex\n");
    std::printf("\t\t\t fmt = '1' - name is MMDD_CCC (default)\n");
    std::printf("\t\t\t fmt = '2' - name is YYMMDDCC\n");
    std::printf("\t\t\t fmt = '3' - name is YYYY_MM_DD-HH_MM_SS\n");
    std::printf("\t\t\t fmt = '4' - name is YYYY/MM/DD/HH_MM_SS\n");
    std::printf("\t\t\t otherwise make file names using strftime(3),\n");
    std::printf("\t\t\t if fmt contains `%%%%NNNd' then place count there,\n");
    std::printf("\t\t\t `%%%%E' the file's own extension in lower case,\n");
    std::printf("\t\t\t and `%%%%f' the hundredths of the second\n");
    std::printf("\nExample:\n\n");
    std::printf("\tcopy a card into dated folders, every copy read back and checked:\n");
    std::printf("\t%s -z -r -c -p -C ~/Pictures -f '%%Y/%%m/%%d/%%H%%M%%S.%%%%E' -- /media/card/DCIM/*/*\n",
                progname);
}

void version(const char *progname)
{
    std::printf("%s version %s (%s) build %s (%s memory model)\n", progname, shotmetaversion,
                SHOTMETA_PLATFORM, SHOTMETA_BUILD_DATE, SHOTMETA_MEMORY_MODEL);
    std::printf("     Written by the shotmeta developers; free software, no warranty.\n");
    std::printf("     %s\n", SHOTMETA_DOCUMENTATION);
}

// The buffers that a file is read into, its head and its camera block,
// allocated once at their largest and kept for the run: a block of 8 KiB
// is beyond the C library's cache of small chunks, so a malloc and free
// per file cost a tenth of the work of -T.
struct filebuffers {
    unsigned char *head = nullptr;
    camerablock block;
};

// The files of the run are read into one, the twins of a picture into the
// other, so that reading a twin leaves the picture's block as it was.
struct runbuffers {
    filebuffers file;
    filebuffers twin;
};

// A file as read for its camera block, into its buffers.
enum class readfault { none, open, read, memory, directory };
struct camerafile {
    readfault fault = readfault::none; // errno tells why
    struct timespec atime = {};
    time_t mtime = 0;
    fileid self;
    blockstatus status = blockstatus::none;
    // Whether the file is of a kind read here: one of no other known kind
    // is scanned as a JPEG stream, but is a picture only where it begins
    // as one.
    bool readable = false;
};

// The items that the run looks up in each block: with -r or -t those of
// the shot time, with -T its item, and for a dump the whole block.
const char *const *walkitems(const settings &opts)
{
    static const char *item[2] = {nullptr, nullptr};
    if (opts.rename || opts.settime)
        return shotexifitems;
    if (opts.tagname == nullptr)
        return nullptr;
    item[0] = opts.tagname;
    return item;
}

// `keepatime`: the file is opened, where the platform can, so that its
// access time stays as it was (O_NOATIME, for the user's own files).
camerafile readcamerafile(const char *name, const settings &opts, filebuffers &into, bool keepatime = false)
{
    camerafile r;
    // A file that another run renames while this one reads it can come out
    // short through FUSE, in its head or past it: it is opened again by its
    // name, and then read whole or found gone.
    for (int attempt = 0;; attempt++) {
        // O_NONBLOCK: a FIFO without a writer must not stop the run; it has no
        // size, so it fails at the read like any other empty file.
        int fd = -1;
#if SHOTMETA_HAVE_O_NOATIME
        if (keepatime)
            fd = open(name, readheadflags | O_NOATIME);
#else
        (void)keepatime;
#endif
        if (fd < 0)
            fd = open(name, readheadflags);
        if (fd < 0) {
            r.fault = readfault::open;
            return r;
        }
        struct stat st;
        if (fstat(fd, &st) != 0) {
            int error = errno;
            close(fd);
            errno = error;
            r.fault = readfault::open;
            return r;
        }
        if (S_ISDIR(st.st_mode)) {
            close(fd);
            r.fault = readfault::directory;
            return r;
        }
        r.mtime = st.st_mtime;
        // Only a stamp needs the access time; on Windows it costs a call.
        r.atime = opts.settime || opts.rename ? accesstime(fd, st) : timespec{};
        // The name search knows the file by its identity, to stop at its name.
        r.self = opts.rename ? fileidof(fd, st) : fileid{};
        size_t n = st.st_size > 0 ? std::min(static_cast<size_t>(st.st_size), headersize) : 0;
        if (n > 0 && into.head == nullptr)
            into.head = static_cast<unsigned char *>(std::malloc(headersize));
        if (n > 0 && into.head == nullptr) {
            close(fd);
            r.fault = readfault::memory;
            return r;
        }
        if (!readhead(fd, into.head, n, readfirst)) {
            int error = errno;
            close(fd);
            if (n > 0 && attempt == 0)
                continue;
            errno = error;
            r.fault = readfault::read;
            return r;
        }
        source src;
        src.fd = fd;
        src.size = static_cast<uint64_t>(st.st_size);
        src.head = into.head;
        src.headsize = n;
        src.items = walkitems(opts);
        // The file is closed before it is renamed: Windows renames no file
        // that is open.
        r.status = findcamerablock(src, into.block);
        close(fd);
        filekind kind = into.block.file;
        r.readable = kind != filekind::unknown && (kind != filekind::jpeg || (n >= 2 && into.head[0] == 0xFF && into.head[1] == 0xD8));
        if (r.status == blockstatus::unreadable && attempt == 0)
            continue;
        return r;
    }
}

// The files of the command line as the run read them first: the shot
// times as names and stamps take them, once the run's files were read
// together (--shift, settleclocks), and the access time that the first
// read found, which the stamps and copies keep.
struct settledfile {
    bool known = false;
    shotmoment shot;
    struct timespec atime = {};
};
std::map<std::string, settledfile> settledfiles;

// A file whose time the first read settled is not looked up again; the
// others are, for their messages.
shotmoment shotof(const char *name, const camerablock &block, int usetimezone)
{
    auto it = settledfiles.find(name);
    if (it != settledfiles.end() && it->second.known)
        return it->second.shot;
    return snapshottime(block, usetimezone);
}

struct timespec firstatime(const char *name, struct timespec atime)
{
    auto it = settledfiles.find(name);
    return it != settledfiles.end() ? it->second.atime : atime;
}

runshot readrunshot(const char *name, int arg, const settings &opts, filebuffers &buffers)
{
    runshot s;
    s.arg = arg;
    s.name = name;
    camerafile r = readcamerafile(name, opts, buffers, true);
    if (arg >= 0 && r.fault == readfault::none)
        settledfiles[name].atime = r.atime;
    if (r.fault != readfault::none || r.status != blockstatus::found)
        return s;
    s.shot = snapshottime(buffers.block, opts.usetimezone);
    s.known = s.shot.fault == shotfault::none;
    s.movie = buffers.block.file == filekind::movie;
    // The make matters where a movie learns its clock from the shots that
    // state an offset, the model where a shift names one.
    bool modelshift = std::any_of(opts.shifts.begin(), opts.shifts.end(),
                                  [](const clockshift &c) { return !c.anymodel; });
    if (modelshift || s.shot.exact == timesource::offset || (s.movie && s.shot.clock == timesource::none))
        s.camera = cameraof(buffers.block);
    return s;
}

// Reads every file's shot time, without a message (the file's handling
// gives them), with the .THM companions of movies that keep a UTC moment,
// and settles them together; returns the order of handling.
std::vector<int> readrun(char **names, int count, const settings &opts, filebuffers &buffers)
{
    std::vector<runshot> shots;
    std::map<std::string, bool> given;
    for (int i = 0; i < count; i++) {
        // A stop signal stops the run before its first file is handled.
        if (stopsignal() != 0)
            return {};
        noteat(names[i]);
        headsat(i);
        shots.push_back(readrunshot(names[i], i, opts, buffers));
        given[names[i]] = true;
    }
    for (int i = 0; i < count; i++) {
        if (!shots[static_cast<size_t>(i)].movie || shots[static_cast<size_t>(i)].shot.clock != timesource::none)
            continue;
        for (const char *ext : {".THM", ".thm"}) {
            std::string companion = stemof(names[i]) + ext;
            if (!given[companion])
                shots.push_back(readrunshot(companion.c_str(), -1, opts, buffers));
        }
    }
    std::vector<clockshift> shifts = opts.shifts;
    applyshifts(shots, shifts);
    for (const clockshift &s : shifts)
        if (s.files > 0)
            message(("--shift=" + s.text + ": the times of " + std::to_string(s.files) + " files shifted\n").c_str());
    settleclocks(shots);
    for (const runshot &s : shots)
        if (s.arg >= 0 && s.known) {
            settledfiles[s.name].known = true;
            settledfiles[s.name].shot = s.shot;
        }
    return burstorder(shots, count, opts.usetimezone);
}

// A twin of a picture: of its stem beside it, named on the command line,
// with a camera block of the same shot (sameshot).
struct twin {
    shotfile file;
    struct timespec atime;
    shotmoment shot;
};

// The candidates are read without a message: one that is no twin is
// handled by itself later, with its own messages.  The picture's content
// identifier is read only where it has a candidate.
std::vector<twin> findtwins(const char *name, const camerablock &block, const shotmoment &picture,
                            const settings &opts, filebuffers &buffers)
{
    std::vector<twin> twins;
    std::string id;
    bool hasid = false;
    for (const std::string &candidate : twincandidates(name)) {
        camerafile r = readcamerafile(candidate.c_str(), opts, buffers);
        if (r.fault != readfault::none || r.status != blockstatus::found)
            continue;
        r.atime = firstatime(candidate.c_str(), r.atime);
        shotmoment shot = shotof(candidate.c_str(), buffers.block, opts.usetimezone);
        if (shot.fault != shotfault::none)
            continue;
        if (!hasid) {
            id = contentidentifier(block);
            hasid = true;
        }
        // One camera's files of one shot read its clock alike, whatever
        // each states of its zone.
        if (sameshot(block.file, picture.t, id, buffers.block.file, shot.t, contentidentifier(buffers.block)))
            twins.push_back({{candidate, r.self, buffers.block.file, r.atime, nametime(shot, opts.usetimezone),
                              shot.hundredths},
                             r.atime, shot});
    }
    return twins;
}

// A file to stamp, by the name it has after its rename; its messages name
// it as the command line does.
struct stamp {
    std::string name;
    struct timespec atime;
    std::string given;
    shotmoment shot; // a Live Photo's movie keeps its own moment
};

// The line shows the time the file is named after, in the run's reading;
// the stamp is the moment where the file states it.
int stampfile(const stamp &file, const settings &opts)
{
    time_t shown = nametime(file.shot, opts.usetimezone);
    stamptime at = stampof(file.shot, opts.usetimezone);
    std::fputs("set modtime ", stdout);
    puttext(file.name.c_str(), file.name.size(), textname);
    std::fputs(": ", stdout);
    std::fputs(ctimetz(&shown, opts.usetimezone), stdout);
    std::putchar('\n');
    if (opts.dryrun || setfiletime(file.name.c_str(), file.atime, at.t, at.usetimezone) == 0)
        return 0;
    filesyserror(file.given.c_str(), "setfiletime");
    return 1;
}

// The time of a file's modification, as a shot's: the moment it names,
// and the reading of the local clock of the system's zone then.
shotmoment filetimeshot(time_t mtime)
{
    shotmoment shot;
    shot.exact = timesource::utc;
    shot.moment = mtime;
    shot.clock = timesource::systemzone;
    shot.t = mtime + zoneoffset(mtime);
    return shot;
}

// Renames the file after the shot, with the files of its shot, and stamps
// it and its twins; returns the failures.
int snapshotactions(const char *name, const camerafile &file, const camerablock &block, const settings &opts,
                    runbuffers &buffers)
{
    // The options' conflict was told before the first file.
    if (opts.tagconflict)
        return 1;
    shotmoment shot;
    if (file.status == blockstatus::found)
        shot = shotof(name, block, opts.usetimezone);
    else
        shot.fault = shotfault::noitem;
    bool byfiletime = shot.fault != shotfault::none && opts.filetime;
    if (byfiletime) {
        filemessage(name, "no camera time, named after the file's modification time\n");
        shot = filetimeshot(file.mtime);
    } else if (shot.fault != shotfault::none) {
        if (shot.fault == shotfault::noitem)
            filemessage(name, (std::string(shot.item) + " key not found\n").c_str());
        filemessage(name, "cannot rename/setutime\n");
        return 1;
    }
    time_t t = nametime(shot, opts.usetimezone);
    int failures = 0;
    std::vector<stamp> stamps{{name, file.atime, name, shot}};
    if (opts.rename) {
        // A file named after its own time has no shot to share.
        std::vector<twin> twins;
        if (!byfiletime)
            twins = findtwins(name, block, shot, opts, buffers.twin);
        std::vector<shotfile> files;
        for (const twin &w : twins)
            files.push_back(w.file);
        shotrenames done = renameshot({name, file.self, block.file, file.atime, t, shot.hundredths}, files, t);
        failures += done.failures;
        stamps[0].name = done.names[0];
        if (stamps[0].name.empty())
            stamps.clear();
        for (size_t i = 0; i < twins.size(); i++)
            if (!done.names[i + 1].empty())
                stamps.push_back({done.names[i + 1], twins[i].atime, twins[i].file.name, twins[i].shot});
    }
    if (opts.settime)
        for (const stamp &s : stamps)
            failures += stampfile(s, opts);
    return failures;
}

// Says why a file gives no camera block; true when it gives one.
bool foundblock(const char *name, blockstatus status, const camerablock &block)
{
    switch (status) {
    case blockstatus::found:
        return true;
    case blockstatus::none:
        filemessage(name, "No camera-specific information in the file\n");
        break;
    case blockstatus::unreadable:
        filesyserror(name, "read");
        break;
    case blockstatus::corrupt: {
        std::string text = std::string("Corrupt file: ") + (block.fault != nullptr ? block.fault : "broken structure");
        filemessage(name, (text + "\n").c_str());
        break;
    }
    }
    return false;
}

// The handling of one file's camera block, which `status` says whether the
// file gave; returns the failures it adds.
int handleblock(const char *name, const camerafile &file, const camerablock &block, const settings &opts,
                runbuffers &buffers)
{
    // A sidecar whose picture went without it (its removal failed) has
    // nothing to rename it by: it stays, and says why.
    if (opts.rename && file.status == blockstatus::none && lonecompanion(name)) {
        filemessage(name, "its picture is gone; left where it is\n");
        return 1;
    }
    bool namedbyfile = file.status == blockstatus::none && file.readable && opts.filetime
        && (opts.rename || opts.settime);
    if (namedbyfile)
        return snapshotactions(name, file, block, opts, buffers);
    if (!foundblock(name, file.status, block))
        return 1;
    // -r and -t outrank -T.
    if (opts.rename || opts.settime)
        return snapshotactions(name, file, block, opts, buffers);
    const char *nodatetime = nodatetimemessage(block.kind);
    if (opts.tagname != nullptr && nodatetime != nullptr && std::strcmp(opts.tagname, "DateTime") == 0) {
        shotmoment shot = snapshottime(block, 0);
        if (shot.fault != shotfault::none) {
            filemessage(name, nodatetime);
            return 1;
        }
        printclockreading(shot.t);
        return 0;
    }
    if (opts.tagname != nullptr) {
        if (printblockitem(opts.tagname, block))
            return 0;
        filemessage(name, "Key not found\n");
        return 1;
    }
    dumpblock(block);
    return 0;
}

// A file that a walk found (`walked`) and that is of no kind read here is
// passed over, and counted for the summary; named on the command line, it
// fails.
int handlefile(const char *name, bool walked, const settings &opts, runbuffers &buffers)
{
    camerafile file = readcamerafile(name, opts, buffers.file);
    file.atime = firstatime(name, file.atime);
    switch (file.fault) {
    case readfault::none:
        if (walked && file.status == blockstatus::none && !file.readable && !(opts.rename && lonecompanion(name))) {
            notenotread(name);
            dropfromprogress(name);
            return 0;
        }
        return handleblock(name, file, buffers.file.block, opts, buffers);
    case readfault::directory:
        filemessage(name, "is a directory (-R reads the files below it)\n");
        break;
    case readfault::open:
        filesyserror(name, nullptr);
        break;
    case readfault::read:
        filesyserror(name, "read");
        break;
    case readfault::memory:
        filesyserror(name, "malloc");
        break;
    }
    return 1;
}

// The files in the order given, with the heads of the next ones warmed.
// With -r a companion named beside its picture moves with it, wherever it
// stands, and a file moved with the shot of another is not handled again;
// a companion whose picture did not move it is handled by itself at the end.
// A run that stops at a signal stops before the next file.
long handlefiles(const runfiles &files, const settings &opts)
{
    char **names = files.args;
    int count = files.count;
    if (opts.rename) {
        startrenames(names, count, {opts.namefmt, opts.usetimezone, opts.dryrun, opts.into, opts.copy});
        for (int i = 0; i < count; i++)
            notefile(names[i]);
        for (const std::string &dir : files.unreadable)
            notefile(dir.c_str());
    }
    static runbuffers buffers;
    long failures = static_cast<long>(files.unreadable.size());
    auto handle = [&](int i) {
        noteat(names[i]);
        int f = handlefile(names[i], files.waswalked(i), opts, buffers);
        if (f > 0)
            dropfromprogress(names[i]);
        failures += f;
    };
    std::vector<int> waiting;
    headsahead(names, count, walkitems(opts));
    // With -r or -t the shot times are read first, to be taken together,
    // and the files of one second are handled in the order they were shot.
    std::vector<int> order;
    if (opts.rename || opts.settime) {
        order = readrun(names, count, opts, buffers.file);
        headsat(count);
    }
    for (int k = 0; k < count && stopsignal() == 0; k++) {
        int i = order.empty() ? k : order[static_cast<size_t>(k)];
        if (order.empty())
            headsat(i);
        if (opts.rename && waitsforpicture(names[i]))
            waiting.push_back(i);
        else if (!opts.rename || !movedalready(names[i]))
            handle(i);
    }
    headsat(count);
    for (int i : waiting)
        if (stopsignal() == 0 && !movedalready(names[i]))
            handle(i);
    failures += endtransfers();
    return failures;
}

// The usage errors of the options, told once before the first file: -T
// with -r or -t fails every file with a camera block, and a name format
// at fault is told (checknameformat).  False where the run does nothing:
// -c, -p or -C without -r, and an import whose name format is at fault.
bool settleoptions(settings &opts)
{
    if (!opts.rename && (opts.copy || opts.parents || opts.into != nullptr)) {
        message("-c, -p and -C can only be used with -r\n");
        return false;
    }
    opts.tagconflict = opts.tagname != nullptr && (opts.rename || opts.settime);
    if (opts.tagconflict) {
        message("-T cannot be used with -r and -t\n");
    } else if (opts.rename) {
        formatcheck checked = checknameformat(opts.namefmt, opts.copy || opts.into != nullptr);
        if (checked.refused)
            return false;
        opts.namefmt = checked.fmt;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    const char *progname = cutprogname(argv[0]);
    settings opts;
    const char *verify = nullptr; // --verify: the archive checked against its history
    static const options::longoption longoptions[] = {
        {"help", options::noargument, nullptr, 'h'},
        {"version", options::noargument, nullptr, 'V'},
        {"dry-run", options::noargument, nullptr, 'n'},
        {"copy", options::noargument, nullptr, 'c'},
        {"parents", options::noargument, nullptr, 'p'},
        {"into", options::requiredargument, nullptr, 'C'},
        {"verify-source", options::noargument, nullptr, verifysourceoption},
        {"no-history", options::noargument, nullptr, nohistoryoption},
        {"shift", options::requiredargument, nullptr, shiftoption},
        {"verify", options::requiredargument, nullptr, verifyoption},
        {"recursive", options::noargument, nullptr, 'R'},
        {"file-time", options::noargument, nullptr, filetimeoption},
        {"also", options::requiredargument, nullptr, alsooption},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = options::getopt_long(argc, argv, "hVnzrtcpRC:f:T:", longoptions, nullptr)) != -1) {
        switch (c) {
        case 'h':
            usage(progname);
            return 0;
        case 'V':
            version(progname);
            return 0;
        case 'n':
            opts.dryrun = true;
            break;
        case 'z':
            opts.usetimezone = 0;
            break;
        case 'r':
            opts.rename = true;
            break;
        case 't':
            opts.settime = true;
            break;
        case 'c':
            opts.copy = true;
            break;
        case 'p':
            opts.parents = true;
            break;
        case 'C':
            opts.into = options::optarg;
            break;
        case 'R':
            opts.recursive = true;
            break;
        case filetimeoption:
            opts.filetime = true;
            break;
        case 'f':
            opts.namefmt = options::optarg;
            break;
        case 'T':
            opts.tagname = options::optarg;
            break;
        case nohistoryoption:
            opts.history = false;
            break;
        case shiftoption: {
            clockshift s;
            if (!readshift(options::optarg, &s)) {
                std::fprintf(stderr, "%s: bad `--shift=%s': give [MODEL=]+-[[H:]M:]S\n", progname, options::optarg);
                return 1;
            }
            opts.shifts.push_back(s);
            break;
        }
        case verifyoption:
            verify = options::optarg;
            break;
        case verifysourceoption:
            opts.verifysource = true;
            break;
        case alsooption:
            if (opts.also.size() == maxalso) {
                std::fprintf(stderr, "%s: at most %d --also archives\n", progname, static_cast<int>(maxalso));
                return 1;
            }
            opts.also.push_back(options::optarg);
            break;
        default:
            usage(progname);
            return 1;
        }
    }
    // --verify DIR checks an archive against its history, and nothing else.
    if (verify != nullptr) {
        startoutput();
        if (argv[options::optind] != nullptr) {
            message("--verify takes a directory and no files\n");
            return 1;
        }
        long failures = verifyarchive(verify) + finishoutput();
        return static_cast<int>(failures < maxstatus ? failures : maxstatus);
    }
    if (argv[options::optind] == nullptr) {
        usage(progname);
        return -1;
    }
    // Without TZ the camera's clock is taken as local time, and the local
    // time of a stamp is the system's own zone (/etc/localtime, or the zone
    // that Windows is set to), which the C library then reads.
    if (std::getenv("TZ") == nullptr)
        opts.usetimezone = 0;
    tzset();
    startoutput();
    if (!settleoptions(opts))
        return 1;
    if (!opts.also.empty() && (opts.into == nullptr || !opts.rename)) {
        message("--also needs -r and --into\n");
        return 1;
    }
    runfiles files = walkarguments(argv + options::optind, argc - options::optind, opts.recursive, opts.into);
    // The target directory is checked before any file is touched.
    if (!starttransfers({opts.into, opts.parents, opts.copy, opts.dryrun, opts.verifysource, opts.history, shotmetaversion,
                         opts.also},
                        files.args, files.count))
        return 1;
    if (opts.rename) {
        catchstops();
        bool importing = opts.copy || opts.into != nullptr;
        startsummary(opts.copy ? placement::copied : importing ? placement::moved : placement::renamed, importing);
    }

    long failures = handlefiles(files, opts);
    if (opts.rename && !opts.tagconflict)
        printsummary(failures, stopsignal());
    failures += finishoutput();
    if (stopsignal() != 0) {
        endbysignal(stopsignal());
        return 128 + stopsignal();
    }
    return static_cast<int>(failures < maxstatus ? failures : maxstatus);
}
