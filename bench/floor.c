/* The least work any tool of this kind does per file: open, fstat, read
 * the head of the file (at most 8192 bytes), read the further ranges where
 * the file's camera block lies past the head, and close.  Built a second
 * time with -DWITH_UTIMENSAT, it also sets the file's times once per file,
 * the floor for stamping; with -DWITH_RENAME it renames each file once to
 * a new name beside it (its name and ".r"), the floor for renaming.
 * Prints nothing.
 *   usage: floor [-x RANGES] FILE...
 * RANGES holds one line per FILE, in order: pairs of offset and length,
 * each read with pread after the head (an empty line: the head alone); a
 * line that begins with "-" names a file that is not stamped or renamed.
 * The file is read whole before the first FILE is opened, so that it costs
 * a run three calls, not a file. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char *readwhole(const char *name)
{
    FILE *f = fopen(name, "r");
    if (!f)
        return NULL;
    size_t size = 0, used = 0;
    char *text = NULL;
    for (;;) {
        if (used + 4096 + 1 > size) {
            size = size * 2 + 8192;
            char *grown = realloc(text, size);
            if (!grown) {
                free(text);
                fclose(f);
                return NULL;
            }
            text = grown;
        }
        size_t got = fread(text + used, 1, 4096, f);
        used += got;
        if (got < 4096)
            break;
    }
    fclose(f);
    text[used] = '\0';
    return text;
}

int main(int argc, char *argv[])
{
    static unsigned char block[1 << 22];
    int failures = 0;
    int first = 1;
    char *ranges = NULL;
    if (argc > 2 && strcmp(argv[1], "-x") == 0) {
        ranges = readwhole(argv[2]);
        if (!ranges)
            return 255;
        first = 3;
    }
    char *line = ranges;
    for (int i = first; i < argc; i++) {
        int fd = open(argv[i], O_RDONLY);
        struct stat st;
        char *next = line ? strchr(line, '\n') : NULL;
        if (next)
            *next++ = '\0';
        int stamp = 1;
        if (line && *line == '-') {
            stamp = 0;
            line++;
        }
        if (fd < 0) {
            failures++;
            line = next;
            continue;
        }
        if (fstat(fd, &st) == 0) {
            size_t n = st.st_size < 8192 ? (size_t)st.st_size : 8192;
            if (read(fd, block, n) != (ssize_t)n)
                failures++;
            for (char *p = line; p && *p;) {
                char *end;
                long long offset = strtoll(p, &end, 10);
                long long length = strtoll(end, &end, 10);
                if (end == p)
                    break;
                p = end;
                if (length < 0 || length > (long long)sizeof block)
                    length = sizeof block;
                if (pread(fd, block, (size_t)length, (off_t)offset) < 0)
                    failures++;
            }
        }
        close(fd);
        line = next;
#ifdef WITH_UTIMENSAT
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (stamp && utimensat(AT_FDCWD, argv[i], times, 0) != 0)
            failures++;
#elif defined(WITH_RENAME)
        if (stamp) {
            size_t n = strlen(argv[i]);
            char *to = malloc(n + 3);
            if (!to)
                return 255;
            memcpy(to, argv[i], n);
            memcpy(to + n, ".r", 3);
            if (rename(argv[i], to) != 0)
                failures++;
            free(to);
        }
#else
        (void)stamp;
#endif
    }
    free(ranges);
    return failures > 255 ? 255 : failures;
}
