// The option parser for C libraries that lack getopt (Windows).
#include "getopt.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace portable {

char *optarg = nullptr;
int optind = 1;
int opterr = 1;
int optopt = '?';

} // namespace portable

namespace {

using portable::optind;

bool started = false;
bool posixlycorrect = false;
// The rest of the option cluster being read ("rt" of "-zrt" after -z), or
// null between arguments.
const char *cluster = nullptr;
// The operands passed over so far and not yet moved: argv[firstoperand]
// up to argv[lastoperand].
int firstoperand = 1;
int lastoperand = 1;

bool isoperand(const char *arg)
{
    return arg[0] != '-' || arg[1] == '\0';
}

void startscan()
{
    if (optind == 0)
        optind = 1;
    firstoperand = lastoperand = optind;
    cluster = nullptr;
    posixlycorrect = std::getenv("POSIXLY_CORRECT") != nullptr;
    started = true;
}

// Moves the operands passed over behind the options read since, so that
// the order within each group stays as it was.
void moveoperands(char *argv[])
{
    std::rotate(argv + firstoperand, argv + lastoperand, argv + optind);
    firstoperand += optind - lastoperand;
    lastoperand = optind;
}

// Advances to the next argument that holds options and returns it, or
// null at the end of the options, with optind at the first operand.
const char *nextcluster(int argc, char *argv[], bool permute)
{
    lastoperand = std::min(lastoperand, optind);
    firstoperand = std::min(firstoperand, optind);
    if (permute) {
        if (firstoperand != lastoperand && lastoperand != optind)
            moveoperands(argv);
        else if (lastoperand != optind)
            firstoperand = optind;
        while (optind < argc && isoperand(argv[optind]))
            optind++;
        lastoperand = optind;
    }
    // "--" is read like an option, so it goes before the operands passed
    // over, and everything after it is an operand.
    if (optind < argc && std::strcmp(argv[optind], "--") == 0) {
        optind++;
        if (firstoperand != lastoperand && lastoperand != optind)
            moveoperands(argv);
        else if (firstoperand == lastoperand)
            firstoperand = optind;
        lastoperand = argc;
        optind = argc;
    }
    if (optind >= argc) {
        if (firstoperand != lastoperand)
            optind = firstoperand;
        return nullptr;
    }
    if (isoperand(argv[optind]))
        return nullptr;
    return argv[optind] + 1;
}

void complain(bool quiet, const char *format, const char *progname, char c)
{
    if (portable::opterr != 0 && !quiet)
        std::fprintf(stderr, format, progname, c);
}

} // namespace

int portable::getopt(int argc, char *argv[], const char *optstring)
{
    if (!started || optind == 0)
        startscan();
    optarg = nullptr;
    bool inorder = *optstring == '+';
    if (inorder)
        optstring++;
    bool quiet = *optstring == ':';
    if (cluster == nullptr || *cluster == '\0') {
        cluster = nextcluster(argc, argv, !inorder && !posixlycorrect);
        if (cluster == nullptr)
            return -1;
    }
    char c = *cluster++;
    bool lastincluster = *cluster == '\0';
    const char *declared = c == ':' ? nullptr : std::strchr(optstring, c);
    if (declared == nullptr) {
        optopt = c;
        if (lastincluster)
            optind++;
        complain(quiet, "%s: illegal option -- %c\n", argv[0], c);
        return '?';
    }
    if (declared[1] != ':') {
        if (lastincluster)
            optind++;
        return c;
    }
    // The argument is the rest of the cluster, or else the next argument.
    if (!lastincluster) {
        optarg = const_cast<char *>(cluster);
        optind++;
    } else if (optind + 1 < argc) {
        optarg = argv[optind + 1];
        optind += 2;
    } else {
        optind++;
        optopt = c;
        cluster = nullptr;
        complain(quiet, "%s: option requires an argument -- %c\n", argv[0], c);
        return quiet ? ':' : '?';
    }
    cluster = nullptr;
    return c;
}
