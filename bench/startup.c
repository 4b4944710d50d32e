/* The start of a run over one file, pair by pair: each round runs every
 * command once, one right after another, so that all of a round see the
 * machine in the same state; the figures are the median time of each and
 * the median, over the rounds, of each command's time against the first's.
 *   usage: startup ROUNDS CMD... -- CMD... [-- CMD...]
 * Each command's output goes to /dev/null.  Prints one line per command:
 * its median in microseconds and its median ratio to the first command. */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum { maxcommands = 8 };

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static double runonce(char **argv)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    double start = now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &fa, NULL, argv, environ) != 0) {
        perror(argv[0]);
        exit(2);
    }
    int status;
    waitpid(pid, &status, 0);
    double took = now() - start;
    posix_spawn_file_actions_destroy(&fa);
    return took;
}

static int bydouble(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(double *v, int n)
{
    qsort(v, (size_t)n, sizeof *v, bydouble);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char *argv[])
{
    if (argc < 3) {
        fprintf(stderr, "usage: startup ROUNDS CMD... -- CMD... [-- CMD...]\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    char **commands[maxcommands];
    int ncommands = 0;
    commands[ncommands++] = argv + 2;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--") == 0) {
            argv[i] = NULL;
            if (ncommands == maxcommands || i + 1 >= argc)
                return 2;
            commands[ncommands++] = argv + i + 1;
        }
    }
    double *times = calloc((size_t)(rounds * ncommands), sizeof *times);
    double *ratios = calloc((size_t)rounds, sizeof *ratios);
    if (rounds < 1 || !times || !ratios)
        return 2;
    for (int c = 0; c < ncommands; c++)
        runonce(commands[c]); /* warm-up */
    for (int r = 0; r < rounds; r++)
        for (int c = 0; c < ncommands; c++)
            times[c * rounds + r] = runonce(commands[c]);
    for (int c = 0; c < ncommands; c++) {
        for (int r = 0; r < rounds; r++)
            ratios[r] = times[c * rounds + r] / times[r];
        double ratio = median(ratios, rounds);
        printf("%-40s %8.1f us  %5.2fx\n", commands[c][0], median(times + c * rounds, rounds) * 1e6, ratio);
    }
    free(times);
    free(ratios);
    return 0;
}
