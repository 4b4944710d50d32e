// The shotmeta program: main reads the options, and each file named on the
// command line is read, its camera block found, and the action asked for
// done: the dump, one item, the rename and the stamp.
#include "shotmeta.hpp"

#include "a12scan.hpp"
#include "ctimez.hpp"
#include "exifscan.hpp"
#include "filekind.hpp"
#include "fileread.hpp"
#include "filetime.hpp"
#include "fnames.hpp"
#include "getopt.hpp"
#include "os.hpp"
#include "renames.hpp"
#include "shottime.hpp"
#include "textout.hpp"
#include "warmheads.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t headersize = 8192;
// The failure count is the exit status, held below 255: 255 stays the status
// of a run without files, and xargs stops at a command that exits with 255.
constexpr long maxstatus = 254;

struct settings {
    int usetimezone = 1;
    bool settime = false;
    bool rename = false;
    const char *namefmt = nullptr;
    const char *tagname = nullptr;
    bool dryrun = false; // -n: the lines of -r and -t, and no change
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
    std::printf("Usage: %s [-h] [-V] [-z] [-r] [-t] [-n] [-f fmt] [-T TagName] <file> ...\n\n", progname);
    std::printf("Options:\n\n");
    std::printf("\t-h, --help\t- show this help screen\n");
    std::printf("\t-V, --version\t- show software version number\n");
    std::printf("\t-z\t\t- suppress timezone conversions (camera's clock is local time)\n");
    std::printf("\t-r\t\t- rename files to the timestamp\n");
    std::printf("\t-t\t\t- set modification time of the files to the time of snapshot\n");
    std::printf("\t-n, --dry-run\t- print what -r and -t would do, and change nothing\n");
    std::printf("\t-f fmt\t\t- rename files using strftime(3) with the time of snapshot\n");
    std::printf("\t\t\t fmt = 'd' - name is seconds since the epoch in decimal\n");
    std::printf("\t\t\t fmt = 'x' - name is seconds since the epoch in hex\n");
    std::printf("\t\t\t fmt = '1' - name is MMDD_CCC (default)\n");
    std::printf("\t\t\t fmt = '2' - name is YYMMDDCC\n");
    std::printf("\t\t\t fmt = '3' - name is YYYY_MM_DD-HH_MM_SS\n");
    std::printf("\t\t\t fmt = '4' - name is YYYY/MM/DD/HH_MM_SS\n");
    std::printf("\t\t\t otherwise make file names using strftime(3),\n");
    std::printf("\t\t\t if fmt contains `%%%%NNNd' then place count there\n");
}

void version(const char *progname)
{
    std::printf("%s version %s (%s) build %s (%s memory model)\n", progname, shotmetaversion,
                SHOTMETA_PLATFORM, SHOTMETA_BUILD_DATE, SHOTMETA_MEMORY_MODEL);
    std::printf("     Written by the shotmeta developers; free software, no warranty.\n");
    std::printf("     %s\n", SHOTMETA_DOCUMENTATION);
}

// Prints an APP12 value up to its line end, NUL byte or the end of the block.
void printa12value(const char *value, const unsigned char *buf, int bufsize)
{
    const char *end = reinterpret_cast<const char *>(buf) + bufsize;
    const char *p = value;
    while (p < end && *p != '\n' && *p != '\r' && *p != '\0')
        p++;
    puttext(value, static_cast<size_t>(p - value), textline);
    std::putchar('\n');
}

// The value text of an EXIF item, or null; CR3 keeps its Exif directory
// apart, as a block of its own.
char *exifitem(const char *key, const camerablock &block)
{
    return block.subdata != nullptr ? exifsearchsplit(key, block.data, block.size, block.subdata, block.subsize)
                                    : exifsearch(key, block.data, block.size);
}

// A movie's items are lines of the same form as the APP12 text.
int printitem(const char *tagname, const camerablock &block)
{
    if (block.kind == blockkind::app12 || block.kind == blockkind::movie) {
        const char *value = a12search(tagname, block.data, block.size);
        if (value != nullptr) {
            printa12value(value, block.data, block.size);
            return 0;
        }
    } else {
        char *text = exifitem(tagname, block);
        if (text != nullptr) {
            text[std::strcspn(text, "\n")] = '\0';
            text[std::strcspn(text, "\r")] = '\0';
            puttext(text, std::strlen(text), textline);
            std::putchar('\n');
            return 0;
        }
    }
    message("Key not found\n");
    return 1;
}

// The moment of the shot, or none.  A missing or unreadable time item is
// reported here where `report` asks for it; a reading that names no moment
// is left to the caller's message.
std::optional<time_t> shotof(const camerablock &block, int usetimezone, bool report)
{
    shotmoment m = snapshottime(block, usetimezone);
    if (m.fault == shotfault::noitem && report)
        message((std::string(m.item) + " key not found\n").c_str());
    return m.fault == shotfault::none ? std::optional<time_t>(m.t) : std::nullopt;
}

// The camera block of a file, kept for the run: its buffers are allocated
// once at their largest.
camerablock &runblock()
{
    static camerablock block;
    return block;
}

// A file as read for its camera block, which runblock() then holds.
enum class readfault { none, open, read, memory };
struct fileread {
    readfault fault = readfault::none; // errno tells why
    struct timespec atime = {};
    fileid self;
    blockstatus status = blockstatus::none;
};

fileread readcamerafile(const char *name, const settings &opts);

// A twin of a picture: of its stem beside it, named on the command line,
// with a camera block that names the same second.
struct twin {
    shotfile file;
    struct timespec atime;
};

// The candidates are read without a message: one that is no twin is
// handled by itself later, with its own messages.  Their blocks are read
// over the picture's, whose time and kind the caller has taken.
std::vector<twin> findtwins(const char *name, time_t t, const settings &opts)
{
    std::vector<twin> twins;
    for (const std::string &candidate : twincandidates(name)) {
        fileread r = readcamerafile(candidate.c_str(), opts);
        if (r.fault != readfault::none || r.status != blockstatus::found)
            continue;
        std::optional<time_t> shot = shotof(runblock(), opts.usetimezone, false);
        if (shot && *shot == t)
            twins.push_back({{candidate, r.self, runblock().file}, r.atime});
    }
    return twins;
}

// A file to stamp, by the name it has after its rename.
struct stamp {
    std::string name;
    struct timespec atime;
};

int stampfile(const stamp &file, time_t t, const settings &opts)
{
    std::fputs("set modtime ", stdout);
    puttext(file.name.c_str(), file.name.size(), textname);
    std::fputs(": ", stdout);
    std::fputs(ctimetz(&t, opts.usetimezone), stdout);
    std::putchar('\n');
    if (opts.dryrun || setfiletime(file.name.c_str(), file.atime, t, opts.usetimezone) == 0)
        return 0;
    syserror("setfiletime");
    return 1;
}

// Renames the file after the shot, with the files of its shot, and stamps
// it and its twins; returns the failures.
int snapshotactions(const char *name, const fileread &file, const camerablock &block, const settings &opts)
{
    if (opts.tagname != nullptr) {
        message("-T cannot be used with -r and -t\n");
        return 1;
    }
    std::optional<time_t> t = shotof(block, opts.usetimezone, true);
    if (!t) {
        message("cannot rename/setutime\n");
        return 1;
    }
    int failures = 0;
    std::vector<stamp> stamps{{name, file.atime}};
    if (opts.rename) {
        filekind kind = block.file;
        std::vector<twin> twins = findtwins(name, *t, opts);
        std::vector<shotfile> files;
        for (const twin &w : twins)
            files.push_back(w.file);
        shotrenames done = renameshot({name, file.self, kind}, files, *t);
        failures += done.failures;
        stamps[0].name = done.names[0];
        for (size_t i = 0; i < twins.size(); i++)
            if (!done.names[i + 1].empty())
                stamps.push_back({done.names[i + 1], twins[i].atime});
    }
    if (opts.settime)
        for (const stamp &s : stamps)
            failures += stampfile(s, *t, opts);
    return failures;
}

void printreading(time_t t)
{
    char line[40] = "\"";
    char *end = putreading(line + 1, *gltimetz(&t, 0));
    std::memcpy(end, "\"\n", 3);
    std::fputs(line, stdout);
}

// -T DateTime on an APP12 block prints the camera clock's own reading in
// the form of the EXIF item, and on a movie its shot time so.
int dateprint(const camerablock &block)
{
    shotmoment m = snapshottime(block, 0);
    if (m.fault != shotfault::none) {
        message(block.kind == blockkind::movie ? "Key not found\n" : "TimeDate key not found\n");
        return 1;
    }
    printreading(m.t);
    return 0;
}

void dump(const camerablock &block)
{
    if (block.kind == blockkind::app12)
        a12dump(block.data, block.size);
    else if (block.kind == blockkind::movie)
        puttext(reinterpret_cast<const char *>(block.data), static_cast<size_t>(block.size), textlines);
    else if (block.subdata != nullptr)
        exifdumpsplit(block.data, block.size, block.subdata, block.subsize);
    else
        exifdump(block.data, block.size);
}

// Says why a file gives no camera block; true when it gives one.
bool foundblock(blockstatus status, const camerablock &block)
{
    switch (status) {
    case blockstatus::found:
        return true;
    case blockstatus::none:
        message("No camera-specific information in the file\n");
        break;
    case blockstatus::unreadable:
        syserror("read");
        break;
    case blockstatus::corrupt: {
        std::string text = std::string("Corrupt file: ") + (block.fault != nullptr ? block.fault : "broken structure");
        message((text + "\n").c_str());
        break;
    }
    }
    return false;
}

// The handling of one file's camera block, which `status` says whether the
// file gave; returns the failures it adds.
int handleblock(const char *name, const fileread &file, const camerablock &block, const settings &opts)
{
    if (!foundblock(file.status, block))
        return 1;
    // -r and -t outrank -T; the DateTime of an APP12 block or a movie is
    // printed in the EXIF form.
    if (opts.rename || opts.settime)
        return snapshotactions(name, file, block, opts);
    bool owndate = block.kind == blockkind::app12 || block.kind == blockkind::movie;
    if (opts.tagname != nullptr && owndate && std::strcmp(opts.tagname, "DateTime") == 0)
        return dateprint(block);
    if (opts.tagname != nullptr)
        return printitem(opts.tagname, block);
    dump(block);
    return 0;
}

// The header block's buffer is allocated once at its largest and kept for
// the run: a block of 8 KiB is beyond the C library's cache of small chunks,
// so a malloc and free per file cost a tenth of the work of -T.
unsigned char *headbuffer()
{
    static unsigned char *block = nullptr;
    if (block == nullptr)
        block = static_cast<unsigned char *>(std::malloc(headersize));
    return block;
}

fileread readcamerafile(const char *name, const settings &opts)
{
    fileread r;
    // A file that another run renames while this one reads it can come out
    // short through FUSE, in its head or past it: it is opened again by its
    // name, and then read whole or found gone.
    for (int attempt = 0;; attempt++) {
        // O_NONBLOCK: a FIFO without a writer must not stop the run; it has no
        // size, so it fails at the read like any other empty file.
        int fd = open(name, readheadflags);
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
        // Only a stamp needs the access time; on Windows it costs a call.
        r.atime = opts.settime ? accesstime(fd, st) : timespec{};
        // The name search knows the file by its identity, to stop at its name.
        r.self = opts.rename ? fileidof(fd, st) : fileid{};
        size_t n = st.st_size > 0 ? std::min(static_cast<size_t>(st.st_size), headersize) : 0;
        unsigned char *block = n > 0 ? headbuffer() : nullptr;
        if (n > 0 && block == nullptr) {
            close(fd);
            r.fault = readfault::memory;
            return r;
        }
        if (!readhead(fd, block, n)) {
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
        src.head = block;
        src.headsize = n;
        // The file is closed before it is renamed: Windows renames no file
        // that is open.
        r.status = findcamerablock(src, runblock());
        close(fd);
        if (r.status == blockstatus::unreadable && attempt == 0)
            continue;
        return r;
    }
}

int handlefile(const char *name, const settings &opts)
{
    fileread file = readcamerafile(name, opts);
    switch (file.fault) {
    case readfault::none:
        return handleblock(name, file, runblock(), opts);
    case readfault::open:
        syserror(name);
        break;
    case readfault::read:
        syserror("read");
        break;
    case readfault::memory:
        syserror("malloc");
        break;
    }
    return 1;
}

// The files in the order given, with the heads of the next ones warmed.
// With -r a companion named beside its picture moves with it, wherever it
// stands, and a file moved with the shot of another is not handled again;
// a companion whose picture did not move it is handled by itself at the end.
long handlefiles(char **names, int count, const settings &opts)
{
    if (opts.rename)
        startrenames(names, count, {opts.namefmt, opts.usetimezone, opts.dryrun});
    long failures = 0;
    std::vector<const char *> waiting;
    headsahead(names, count);
    for (int i = 0; i < count; i++) {
        headsat(i);
        if (opts.rename && waitsforpicture(names[i]))
            waiting.push_back(names[i]);
        else if (!opts.rename || !movedalready(names[i]))
            failures += handlefile(names[i], opts);
    }
    headsat(count);
    for (const char *name : waiting)
        if (!movedalready(name))
            failures += handlefile(name, opts);
    return failures;
}

} // namespace

int main(int argc, char *argv[])
{
    const char *progname = cutprogname(argv[0]);
    settings opts;
    static const options::longoption longoptions[] = {
        {"help", options::noargument, nullptr, 'h'},
        {"version", options::noargument, nullptr, 'V'},
        {"dry-run", options::noargument, nullptr, 'n'},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    while ((c = options::getopt_long(argc, argv, "hVnzrtf:T:", longoptions, nullptr)) != -1) {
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
        case 'f':
            opts.namefmt = options::optarg;
            break;
        case 'T':
            opts.tagname = options::optarg;
            break;
        default:
            usage(progname);
            return 1;
        }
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

    long failures = handlefiles(argv + options::optind, argc - options::optind, opts);
    failures += finishoutput();
    return static_cast<int>(failures < maxstatus ? failures : maxstatus);
}
