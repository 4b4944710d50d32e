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
#include "renames.hpp"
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

// Camera times name a moment only where their reading lies in the years
// 1900 to 9999: 1900-01-01 00:00:00 and 9999-12-31 23:59:59 read as UTC.
constexpr int firstyear = 1900;
constexpr int lastyear = 9999;
constexpr time_t firstmoment = -2208988800;
constexpr time_t lastmoment = 253402300799;
constexpr time_t secondsperday = 86400;

bool isdigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isspace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

enum class timeitem { unusable, nomoment, moment };

// A decimal count of seconds as "%lu" reads it: spaces, a sign and digits,
// read up to the value's line end, a NUL byte or the block's end.  A minus
// sign, or more than a non-negative time_t holds, names no moment; a plus
// sign is no more than the number after it.
timeitem readseconds(const char *p, const char *end, time_t *t)
{
    auto more = [&] { return p < end && *p != '\n' && *p != '\0'; };
    while (more() && isspace(*p))
        p++;
    bool minus = more() && *p == '-';
    if (more() && (*p == '+' || *p == '-'))
        p++;
    if (!more() || !isdigit(*p))
        return timeitem::unusable;
    bool fits = true;
    int64_t n = 0;
    for (; more() && isdigit(*p); p++) {
        int d = *p - '0';
        if (n > (INT64_MAX - d) / 10)
            fits = false;
        else
            n = n * 10 + d;
    }
    *t = static_cast<time_t>(n);
    return fits && !minus ? timeitem::moment : timeitem::nomoment;
}

// The camera time of an APP12 block's "TimeDate" item, when it names a
// moment: its reading in the zone in use lies in the years 1900 to 9999.
// From a count of zero or more no zone reads earlier than 31 December
// 1969, so an earlier year is the fallback of a C library that cannot
// convert the time.  An item that is missing, or does not begin with a
// number, is unusable.
timeitem app12time(const unsigned char *buf, int bufsize, int usetimezone, time_t *t)
{
    const char *value = a12search("TimeDate", buf, bufsize);
    if (value == nullptr)
        return timeitem::unusable;
    timeitem item = readseconds(value, reinterpret_cast<const char *>(buf) + bufsize, t);
    if (item != timeitem::moment)
        return item;
    if (*t > lastmoment + secondsperday)
        return timeitem::nomoment;
    int year = gltimetz(t, usetimezone)->tm_year + firstyear;
    return year >= 1969 && year <= lastyear ? timeitem::moment : timeitem::nomoment;
}

// One number as "%d" reads it: spaces, a sign, digits.  Past the range of
// an int it stops growing, so it never overflows and is known to lie out.
bool readfield(const char **text, int64_t *v)
{
    const char *p = *text;
    while (isspace(*p))
        p++;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    if (!isdigit(*p))
        return false;
    int64_t n = 0;
    for (; isdigit(*p); p++)
        if (n <= INT_MAX)
            n = n * 10 + (*p - '0');
    *v = negative ? -n : n;
    *text = p;
    return true;
}

// The six numbers of an EXIF date item's text, as the clock shows them, in
// the form "\"%d:%d:%d %d:%d:%d\"": year, month, day, hour, minute, second.
bool exiffields(const char *p, int64_t fields[6])
{
    if (p == nullptr || *p++ != '"')
        return false;
    for (int i = 0; i < 6; i++) {
        if (i == 1 || i == 2 || i == 4 || i == 5) {
            if (*p++ != ':')
                return false;
        } else if (i == 3) {
            while (isspace(*p))
                p++;
        }
        if (!readfield(&p, &fields[i]))
            return false;
    }
    return true;
}

// The camera time of the EXIF reading, when it names a moment.  Cameras
// whose clock was never set write the year 0.  Fields out of their range
// carry over, as for mktime, in 64 bits; the reading they come to must lie
// in the years 1900 to 9999.  A field beyond an int is no reading at all.
std::optional<time_t> exiftime(const int64_t fields[6])
{
    for (int i = 0; i < 6; i++)
        if (fields[i] < INT_MIN || fields[i] > INT_MAX)
            return std::nullopt;
    int64_t year = fields[0];
    // Below this the month and day fields cannot carry the year back into
    // range, and the record's year would not hold it.
    if (year == 0 || year - firstyear < INT_MIN)
        return std::nullopt;
    struct tm reading = {};
    reading.tm_year = static_cast<int>(year - firstyear);
    reading.tm_mon = static_cast<int>(fields[1] != 0 ? fields[1] - 1 : 0); // month 0 is kept as January
    reading.tm_mday = static_cast<int>(fields[2]);
    reading.tm_hour = static_cast<int>(fields[3]);
    reading.tm_min = static_cast<int>(fields[4]);
    reading.tm_sec = static_cast<int>(fields[5]);
    time_t t = clocktime(&reading);
    if (t < firstmoment || t > lastmoment)
        return std::nullopt;
    return t;
}

bool exiffields(const char *item, const camerablock &block, int64_t fields[6])
{
    return exiffields(exifitem(item, block), fields);
}

// The moment of the shot, or none.  A missing or unreadable time item is
// reported here where `report` asks for it; a reading that names no moment
// is left to the caller's message.
std::optional<time_t> snapshottime(const camerablock &block, int usetimezone, bool report)
{
    if (block.kind == blockkind::app12) {
        time_t t = 0;
        timeitem item = app12time(block.data, block.size, usetimezone, &t);
        if (item == timeitem::unusable && report)
            message("TimeDate key not found\n");
        return item == timeitem::moment ? std::optional<time_t>(t) : std::nullopt;
    }
    if (block.kind == blockkind::movie) {
        if (!block.hasshot && report)
            message("DateTime key not found\n");
        return block.hasshot ? std::optional<time_t>(block.shot) : std::nullopt;
    }
    // DateTimeOriginal is the moment of the shot; DateTime, the time of the
    // file's last change, serves where the block has no such moment.
    int64_t fields[6];
    if (exiffields("DateTimeOriginal", block, fields)) {
        if (std::optional<time_t> shot = exiftime(fields))
            return shot;
    }
    if (!exiffields("DateTime", block, fields)) {
        if (report)
            message("DateTime key not found\n");
        return std::nullopt;
    }
    return exiftime(fields);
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
        std::optional<time_t> shot = snapshottime(runblock(), opts.usetimezone, false);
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
    std::optional<time_t> t = snapshottime(block, opts.usetimezone, true);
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
    time_t t = 0;
    if (block.kind == blockkind::movie ? !block.hasshot
                                       : app12time(block.data, block.size, 0, &t) != timeitem::moment) {
        message(block.kind == blockkind::movie ? "Key not found\n" : "TimeDate key not found\n");
        return 1;
    }
    printreading(block.kind == blockkind::movie ? block.shot : t);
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
