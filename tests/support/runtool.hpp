// Runs the built program as a user would, and gives tests a fresh
// temporary directory to run it in.
#pragma once

#include "jpegbuilder.hpp"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace fixture {

struct result {
    int status; // exit status, or 128 + signal number
    std::string out;
    std::string err;
    // The summary that a run which renames, copies or moves ends standard
    // error with (the line of a signal, the line of the counts and the
    // names listed after it), taken out of `err`, so that a test of other
    // messages checks them alone and one of the summary checks it here.
    std::string summary;
};

// Moves the summary at the end of r.err into r.summary.
void splitsummary(result &r);

// The path of a program in PATH, or empty; none on Windows, where
// Debian's tools do not run.
std::string findtool(const std::string &name);

// Runs `program` with `args` in directory `cwd`, with exactly the
// environment `env` ("NAME=value" strings): a test sets TZ itself or leaves
// it unset.  Standard input is /dev/null.
// With `outpath`, standard output goes to that file instead (for example
// /dev/full) and result.out stays empty.  With `killafterus` >= 0 the
// program is killed (SIGKILL, TerminateProcess) that many microseconds after
// its start, unless it ended before.
result run(const std::string &program, const std::vector<std::string> &args,
           const std::vector<std::string> &env, const std::string &cwd, const std::string &outpath = "",
           long killafterus = -1);

// The same with the signal `signal` sent `afterus` microseconds after the
// start, `times` times in a row, unless the program ended before.  POSIX
// only: on Windows it throws.
result runsignalled(const std::string &program, const std::vector<std::string> &args,
                    const std::vector<std::string> &env, const std::string &cwd, int signal, long afterus,
                    int times = 1);

// The same with standard output on a pseudo-terminal in raw mode, so that
// the program sees a terminal and its bytes arrive as it wrote them.
// POSIX only: on Windows it throws.
result runonterminal(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const std::string &cwd);

// A directory made afresh under $TMPDIR (or /tmp) and removed with all it holds.
class tempdir {
public:
    tempdir();
    ~tempdir();
    tempdir(const tempdir &) = delete;
    tempdir &operator=(const tempdir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets an environment variable of this process, or removes it (value null).
void setvariable(const char *name, const char *value);

// The access and modification times of a file, to the precision that the
// file system keeps (1 ns on Linux, 100 ns on Windows).
struct filetimes {
    struct timespec atime;
    struct timespec mtime;
};
filetimes timesof(const std::string &path);
// Sets both times; false (with a message from the test) on failure.
bool settimes(const std::string &path, struct timespec atime, struct timespec mtime);

// Whether the tests run as root (never on Windows), and so may mount.
bool runasroot();

// Makes a FIFO; false where the platform has none (Windows).
bool makefifo(const std::string &path);

// Writes the file's data back and drops it from the page cache; true when
// its first page is then out of the cache, so that the next read of it
// waits on the disk.  False where a file system keeps files in memory
// (tmpfs) or the platform has no such call (Windows).
bool dropcached(const std::string &path);
// Whether the first page of the file is in the page cache; the check
// itself leaves the access time alone.
bool headcached(const std::string &path);

// The C library's own conversions, as independent references: the moment
// of a UTC reading (timegm), and the local reading of a moment.
time_t utcmoment(struct tm *reading);
time_t utcmoment(int year, int month, int day, int hour, int minute, int second); // month 1 to 12
struct tm localreading(time_t moment);
// The seconds from 1970 to a date of the proleptic Gregorian calendar, by
// the calendar's own rule (days from the civil date, eras of 400 years),
// for years that no time_t of the C library's may hold.
int64_t civilseconds(int64_t y, int64_t m, int64_t d, int64_t hh, int64_t mm, int64_t ss);

// The exit status that a program returning -1 from main leaves: 255 where
// the status is one byte, -1 on Windows, where it is the whole int.
extern const int minusonestatus;

void writefile(const std::string &path, const bytes &data);
bytes readfile(const std::string &path);

// Every file of a directory, by name, with its bytes.
std::map<std::string, std::string> listing(const std::string &path);

} // namespace fixture
