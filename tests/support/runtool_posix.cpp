// Running the program on POSIX systems: fork and execve.
#include "platformdiff.hpp"
#include "runtool.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fixture {

namespace {

std::string slurp(int fd)
{
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    close(fd);
    return text;
}

int anonfile()
{
    FILE *f = std::tmpfile();
    if (f == nullptr)
        throw std::runtime_error("tmpfile failed");
    int fd = dup(fileno(f));
    std::fclose(f);
    return fd;
}

// The null-terminated array that execve takes, pointing into `strings`.
std::vector<char *> cstrings(const std::string *first, const std::vector<std::string> &strings)
{
    std::vector<char *> r;
    if (first != nullptr)
        r.push_back(const_cast<char *>(first->c_str()));
    for (const std::string &s : strings)
        r.push_back(const_cast<char *>(s.c_str()));
    r.push_back(nullptr);
    return r;
}

// Starts the program in cwd with its input from /dev/null, its output on
// outfd and its messages on errfd; closefd, where not -1, is closed in it.
pid_t spawn(const std::string &program, const std::vector<std::string> &args, const std::vector<std::string> &env,
            const std::string &cwd, int outfd, int errfd, int closefd)
{
    std::vector<char *> argv = cstrings(&program, args);
    std::vector<char *> envp = cstrings(nullptr, env);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(outfd, 1) < 0 || dup2(errfd, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        if (closefd >= 0)
            close(closefd);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// The exit status, or 128 and the signal that ended the program.
int exitstatus(pid_t pid)
{
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

} // namespace

result run(const std::string &program, const std::vector<std::string> &args,
           const std::vector<std::string> &env, const std::string &cwd, const std::string &outpath,
           long killafterus)
{
    int outfd = outpath.empty() ? anonfile() : open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outfd < 0)
        throw std::runtime_error("cannot open " + outpath);
    int errfd = anonfile();
    pid_t pid = spawn(program, args, env, cwd, outfd, errfd, -1);
    if (killafterus >= 0) {
        // Not yet waited for, the pid cannot be reused by another process.
        usleep(static_cast<useconds_t>(killafterus));
        kill(pid, SIGKILL);
    }
    result r;
    r.status = exitstatus(pid);
    if (outpath.empty())
        r.out = slurp(outfd);
    else
        close(outfd);
    r.err = slurp(errfd);
    splitsummary(r);
    return r;
}

result runsignalled(const std::string &program, const std::vector<std::string> &args,
                    const std::vector<std::string> &env, const std::string &cwd, int signal, long afterus,
                    int times)
{
    int outfd = anonfile();
    int errfd = anonfile();
    pid_t pid = spawn(program, args, env, cwd, outfd, errfd, -1);
    usleep(static_cast<useconds_t>(afterus));
    for (int i = 0; i < times; i++) {
        kill(pid, signal);
        // The second after the first is taken: signals of one kind that
        // wait together are one.
        if (i + 1 < times)
            usleep(2000);
    }
    result r;
    r.status = exitstatus(pid);
    r.out = slurp(outfd);
    r.err = slurp(errfd);
    splitsummary(r);
    return r;
}

result runonterminal(const std::string &program, const std::vector<std::string> &args,
                     const std::vector<std::string> &env, const std::string &cwd)
{
    // Raw mode: no line feed turned into "\r\n" on the way.
    struct termios raw {};
    cfmakeraw(&raw);
    int master;
    int slave;
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    int errfd = anonfile();
    pid_t pid = spawn(program, args, env, cwd, slave, errfd, master);
    close(slave);
    // Read while the program runs, so that it never waits on a full
    // terminal; the master reports EIO once the last writer has closed.
    result r;
    char chunk[4096];
    ssize_t n;
    while ((n = read(master, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            r.out.append(chunk, static_cast<size_t>(n));
    close(master);
    r.status = exitstatus(pid);
    r.err = slurp(errfd);
    splitsummary(r);
    return r;
}

void setvariable(const char *name, const char *value)
{
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

filetimes timesof(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    return {st.st_atim, st.st_mtim};
}

bool settimes(const std::string &path, struct timespec atime, struct timespec mtime)
{
    struct timespec times[2] = {atime, mtime};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool runasroot()
{
    return geteuid() == 0;
}

bool makefifo(const std::string &path)
{
    return mkfifo(path.c_str(), 0644) == 0;
}

// O_NOATIME: the test's own look must not count as a reading of the file.
bool headcached(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    long page = sysconf(_SC_PAGESIZE);
    void *map = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        throw std::runtime_error("cannot map " + path);
    unsigned char resident = 0;
    int r = mincore(map, static_cast<size_t>(page), &resident);
    munmap(map, static_cast<size_t>(page));
    if (r != 0)
        throw std::runtime_error("mincore failed on " + path);
    return (resident & 1) != 0;
}

bool dropcached(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    bool done = fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    close(fd);
    return done && !headcached(path);
}

time_t utcmoment(struct tm *reading)
{
    return timegm(reading);
}

struct tm localreading(time_t moment)
{
    struct tm tm {};
    if (localtime_r(&moment, &tm) == nullptr)
        throw std::runtime_error("localtime_r failed");
    return tm;
}

const int minusonestatus = 255;

bool underwine()
{
    return false;
}

} // namespace fixture
