/* The least work any tool of this kind does per file: open, fstat, read
 * the head of the file (at most 8192 bytes) and close.  Built a second time
 * with -DWITH_UTIMENSAT, it also sets the file's times once per file, the
 * floor for stamping.  Prints nothing.  usage: floor FILE... */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    static unsigned char block[8192];
    int failures = 0;
    for (int i = 1; i < argc; i++) {
        int fd = open(argv[i], O_RDONLY);
        struct stat st;
        if (fd < 0) {
            failures++;
            continue;
        }
        if (fstat(fd, &st) == 0) {
            size_t n = st.st_size < (off_t)sizeof block ? (size_t)st.st_size : sizeof block;
            if (read(fd, block, n) != (ssize_t)n)
                failures++;
        }
        close(fd);
#ifdef WITH_UTIMENSAT
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (utimensat(AT_FDCWD, argv[i], times, 0) != 0)
            failures++;
#endif
    }
    return failures > 255 ? 255 : failures;
}
