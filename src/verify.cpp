// The check of an archive against its ASC MHL history: each file that a
// generation recorded is read again and its XXH3-128 compared, as the
// ASC's own verify does, with the lines and the summary of this program.
#include "verify.hpp"

#include "history.hpp"
#include "os.hpp"
#include "textout.hpp"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class found { same, changed, missing, unreadable };

// The progress line on a terminal: files and bytes done of the total, at
// most ten times a second.
struct progressline {
    bool on = false;
    size_t files = 0;
    size_t done = 0;
    uint64_t bytes = 0;
    uint64_t donebytes = 0;
    std::chrono::steady_clock::time_point drawn;
    size_t width = 0;
};
progressline progress;

void drawprogress(bool now)
{
    if (!progress.on)
        return;
    auto t = std::chrono::steady_clock::now();
    if (!now && t - progress.drawn < std::chrono::milliseconds(100))
        return;
    progress.drawn = t;
    char line[120];
    int n = std::snprintf(line, sizeof line, "\r%zu/%zu files, %.0f/%.0f MB", progress.done, progress.files,
                          static_cast<double>(progress.donebytes) / 1e6, static_cast<double>(progress.bytes) / 1e6);
    if (n <= 0)
        return;
    size_t len = std::min(static_cast<size_t>(n), sizeof line - 1);
    std::fwrite(line, 1, len, stderr);
    progress.width = std::max(progress.width, len);
}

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

found check(const std::string &name, const historyrecord &r)
{
    int fd = openoriginal(name.c_str());
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? found::missing : found::unreadable;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = errno;
        close(fd);
        errno = error == 0 ? EISDIR : error;
        return found::unreadable;
    }
    static std::vector<unsigned char> buf(1 << 20);
    XXH3_state_t hashing;
    XXH3_128bits_reset(&hashing);
    readsinorder(fd);
    uint64_t size = 0;
    ssize_t n;
    while ((n = readsome(fd, buf.data(), buf.size())) > 0) {
        XXH3_128bits_update(&hashing, buf.data(), static_cast<size_t>(n));
        size += static_cast<uint64_t>(n);
        progress.donebytes += static_cast<uint64_t>(n);
        drawprogress(false);
    }
    int error = errno;
    close(fd);
    if (n < 0) {
        errno = error;
        return found::unreadable;
    }
    XXH128_hash_t h = XXH3_128bits_digest(&hashing);
    return size == r.size && h.high64 == r.hash.high && h.low64 == r.hash.low ? found::same : found::changed;
}

bool logline(const char *word, const std::string &name)
{
    clearprogress();
    std::fputs(word, stdout);
    std::putchar(' ');
    puttext(name.c_str(), name.size(), textname);
    std::putchar('\n');
    if (flushoutput())
        return true;
    syserror("standard output");
    return false;
}

// 4812 as "4,812".
std::string grouped(long n)
{
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace

long verifyarchive(const char *archive)
{
    archivehistory history;
    std::string failed;
    std::string root = archive;
    if (!history.load(root, &failed)) {
        filesyserror(failed.c_str(), "history");
        return 1;
    }
    if (history.records() == 0) {
        filemessage(archive, "no ASC MHL history to verify\n");
        return 1;
    }
    std::string prefix = root + (root.back() == '/' ? "" : "/");
    std::vector<const historyrecord *> latest = history.latest();
    progress.on = isatty(STDERR_FILENO) != 0;
    progress.files = latest.size();
    for (const historyrecord *r : latest)
        progress.bytes += r->size;
    long verified = 0;
    long changed = 0;
    long missing = 0;
    long unreadable = 0;
    for (const historyrecord *r : latest) {
        std::string name = prefix + r->path;
        switch (check(name, *r)) {
        case found::same:
            verified++;
            break;
        case found::changed:
            changed++;
            logline("changed", name);
            break;
        case found::missing:
            missing++;
            logline("missing", name);
            break;
        case found::unreadable:
            unreadable++;
            clearprogress();
            filesyserror(name.c_str(), "read");
            break;
        }
        progress.done++;
        drawprogress(false);
    }
    clearprogress();
    std::string summary = "shotmeta: " + grouped(verified) + " verified, " + grouped(changed) + " changed, "
        + grouped(missing) + " missing";
    if (unreadable > 0)
        summary += ", " + grouped(unreadable) + " unreadable";
    summary += "\n";
    message(summary.c_str());
    return changed + missing + unreadable;
}
