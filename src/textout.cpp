// The program's text output: standard output through a buffer of its own,
// messages on standard error in order with it, and camera text escaped for
// a terminal.
#include "textout.hpp"

#include "os.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool escapetext = false;
// Whether the file names of messages are escaped: standard error is a
// terminal.
bool escapenames = false;
// Whether standard output and standard error reach one open file or pipe.
bool sharedstreams = true;

bool samefile(int a, int b)
{
    struct stat sa;
    struct stat sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The length of the valid UTF-8 sequence of two to four bytes at s, or 0:
// no overlong form, no surrogate, nothing above U+10FFFF.
size_t utf8length(const unsigned char *s, size_t avail)
{
    unsigned char c = s[0];
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    size_t len;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        lo = c == 0xE0 ? 0xA0 : lo;
        hi = c == 0xED ? 0x9F : hi;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        lo = c == 0xF0 ? 0x90 : lo;
        hi = c == 0xF4 ? 0x8F : hi;
    } else {
        return 0;
    }
    if (avail < len || s[1] < lo || s[1] > hi)
        return 0;
    for (size_t i = 2; i < len; i++)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    return len;
}

// Escaped text is gathered in a small buffer and written in pieces.
struct escapedout {
    FILE *out = stdout;
    char buf[512];
    size_t n = 0;

    void flush()
    {
        std::fwrite(buf, 1, n, out);
        n = 0;
    }
    // Text of any length, as it stands.
    void putall(const char *s, size_t len)
    {
        while (len > 0) {
            size_t k = std::min(len, sizeof buf - n);
            std::memcpy(buf + n, s, k);
            n += k;
            s += k;
            len -= k;
            if (n == sizeof buf)
                flush();
        }
    }
    void put(const unsigned char *s, size_t len)
    {
        if (sizeof buf - n < len)
            flush();
        std::memcpy(buf + n, s, len);
        n += len;
    }
    void octal(unsigned char c)
    {
        const unsigned char e[4] = {'\\', static_cast<unsigned char>('0' + (c >> 6)),
                                    static_cast<unsigned char>('0' + (c >> 3 & 7)),
                                    static_cast<unsigned char>('0' + (c & 7))};
        put(e, sizeof e);
    }
};

void putescaped(escapedout &out, const unsigned char *s, size_t n, textform form)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char c = s[i];
        bool lineend = c == '\n' && (form == textlines || i + 1 == n);
        bool crlf = c == '\r' && i + 1 < n && s[i + 1] == '\n' && (form == textlines || i + 2 == n);
        if (lineend || crlf) {
            out.put(s + i, 1);
        } else if (c < 0x20 || c == 0x7F) {
            out.octal(c);
        } else if (c == '\\') {
            out.put(s + i, 1);
            if (form != textname)
                out.put(s + i, 1);
        } else if (c < 0x80) {
            out.put(s + i, 1);
        } else {
            size_t len = utf8length(s + i, n - i);
            if (len == 2 && c == 0xC2 && s[i + 1] <= 0x9F) { // U+0080 to U+009F, the C1 controls
                out.octal(c);
                out.octal(s[i + 1]);
                i++;
            } else if (len > 0) {
                out.put(s + i, len);
                i += len - 1;
            } else if (c <= 0x9F) {
                out.octal(c);
            } else {
                out.put(s + i, 1);
            }
        }
    }
}

// A message about a file, "NAME: TEXT", gathered and written in one piece
// where it fits the buffer.
void putname(escapedout &out, const char *name)
{
    if (escapenames)
        putescaped(out, reinterpret_cast<const unsigned char *>(name), std::strlen(name), textname);
    else
        out.putall(name, std::strlen(name));
}

void putfilemessage(const char *name, const char *label, const char *text)
{
    escapedout out;
    out.out = stderr;
    putname(out, name);
    out.putall(": ", 2);
    if (label != nullptr) {
        out.putall(label, std::strlen(label));
        out.putall(": ", 2);
    }
    out.putall(text, std::strlen(text));
    out.flush();
}

} // namespace

void startoutput()
{
    // A closed standard stream stays closed: no file that the run opens
    // may take its descriptor and receive the output.
    holdstandardstreams();
    // A buffer of the program's own: given none, glibc takes st_blksize
    // whatever size is asked for, which is 4 KiB on most file systems.
    static char outbuf[1 << 16];
    bool terminal = isatty(STDOUT_FILENO) != 0;
    escapetext = terminal;
    escapenames = isatty(STDERR_FILENO) != 0;
    if (!terminal)
        std::setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    // A terminal has its output line-buffered already, and lines are all
    // that comes before a message.  Only into one file or pipe shared with
    // standard error (> log 2>&1, 2>&1 | less) does the order need a flush.
    sharedstreams = !terminal && samefile(STDOUT_FILENO, STDERR_FILENO);
}

namespace {

// The first error of the output that no message has named yet: a write
// that failed while the buffer filled, or a flush before a message.
int unreported = 0;

// Writes the buffer out; a failure is noted, and the stream cleared of it,
// so that the next write tries again and tells its own error.
bool flushstdout()
{
    errno = 0;
    bool failedbefore = std::ferror(stdout) != 0;
    bool ok = std::fflush(stdout) == 0 && !failedbefore;
    if (ok)
        return true;
    if (errno == 0)
        errno = unreported != 0 ? unreported : EIO;
    std::clearerr(stdout);
    return false;
}

} // namespace

bool flushoutput()
{
    if (flushstdout()) {
        if (unreported == 0)
            return true;
        errno = unreported;
    }
    unreported = 0;
    return false;
}

int finishoutput()
{
    if (flushoutput())
        return 0;
    std::perror("standard output");
    return 1;
}

void message(const char *text)
{
    if (sharedstreams && !flushstdout() && unreported == 0)
        unreported = errno;
    std::fputs(text, stderr);
}

void syserror(const char *label)
{
    int saved = errno;
    if (sharedstreams && !flushstdout() && unreported == 0)
        unreported = errno;
    errno = saved;
    std::perror(label);
}

void filemessage(const char *name, const char *text)
{
    if (sharedstreams && !flushstdout() && unreported == 0)
        unreported = errno;
    putfilemessage(name, nullptr, text);
}

void namemessage(const char *before, const char *name, const char *after)
{
    if (sharedstreams && !flushstdout() && unreported == 0)
        unreported = errno;
    escapedout out;
    out.out = stderr;
    out.putall(before, std::strlen(before));
    putname(out, name);
    out.putall(after, std::strlen(after));
    out.flush();
}

void filesyserror(const char *name, const char *label)
{
    int saved = errno;
    if (sharedstreams && !flushstdout() && unreported == 0)
        unreported = errno;
    std::string text = std::strerror(saved);
    text += '\n';
    putfilemessage(name, label, text.c_str());
    errno = saved;
}

void settextescape(bool terminal)
{
    escapetext = terminal;
    escapenames = terminal;
}

bool textescaped()
{
    return escapetext;
}

// The raw path is the common one (output into a pipe or a file) and costs
// one test beyond the write itself.
void puttext(const char *s, size_t n, textform form)
{
    if (!escapetext)
        std::fwrite(s, 1, n, stdout);
    else {
        escapedout out;
        putescaped(out, reinterpret_cast<const unsigned char *>(s), n, form);
        out.flush();
    }
}
