// The option parser for C libraries that lack getopt_long (Windows).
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

bool printing(bool quiet)
{
    return portable::opterr != 0 && !quiet;
}

void complain(bool quiet, const char *format, const char *progname, char c)
{
    if (printing(quiet))
        std::fprintf(stderr, format, progname, c);
}

bool alike(const portable::option &a, const portable::option &b)
{
    return a.has_arg == b.has_arg && a.flag == b.flag && a.val == b.val;
}

// Reads the long option of the argument at optind, `arg` being what
// follows its "--", and the option's argument; the argument at optind is
// passed over whatever it holds, as GNU's does.
int readlong(int argc, char *argv[], const char *arg, const portable::option *longopts, int *longindex, bool quiet)
{
    const char *progname = argv[0];
    optind++;
    const char *nameend = std::strchr(arg, '=');
    size_t namelen = nameend != nullptr ? static_cast<size_t>(nameend - arg) : std::strlen(arg);
    int found = -1;
    for (int i = 0; longopts[i].name != nullptr && found < 0; i++)
        if (std::strlen(longopts[i].name) == namelen && std::strncmp(longopts[i].name, arg, namelen) == 0)
            found = i;
    if (found < 0) {
        // A prefix names the first option that it begins, unless a later
        // one that it begins too would behave otherwise.
        bool ambiguous = false;
        for (int i = 0; longopts[i].name != nullptr; i++)
            if (std::strncmp(longopts[i].name, arg, namelen) == 0) {
                if (found < 0)
                    found = i;
                else if (!alike(longopts[found], longopts[i]))
                    ambiguous = true;
            }
        if (ambiguous) {
            // GNU's list: the first option begun, and those unlike it.
            if (printing(quiet)) {
                std::fprintf(stderr, "%s: option '--%s' is ambiguous; possibilities:", progname, arg);
                for (int i = found; longopts[i].name != nullptr; i++)
                    if (std::strncmp(longopts[i].name, arg, namelen) == 0 && (i == found || !alike(longopts[found], longopts[i])))
                        std::fprintf(stderr, " '--%s'", longopts[i].name);
                std::fputc('\n', stderr);
            }
            portable::optopt = 0;
            return '?';
        }
    }
    if (found < 0) {
        if (printing(quiet))
            std::fprintf(stderr, "%s: unrecognized option '--%s'\n", progname, arg);
        portable::optopt = 0;
        return '?';
    }
    const portable::option &o = longopts[found];
    if (nameend != nullptr) {
        if (o.has_arg == portable::noargument) {
            if (printing(quiet))
                std::fprintf(stderr, "%s: option '--%s' doesn't allow an argument\n", progname, o.name);
            portable::optopt = o.val;
            return '?';
        }
        portable::optarg = const_cast<char *>(nameend + 1);
    } else if (o.has_arg == portable::requiredargument) {
        if (optind >= argc) {
            if (printing(quiet))
                std::fprintf(stderr, "%s: option '--%s' requires an argument\n", progname, o.name);
            portable::optopt = o.val;
            return quiet ? ':' : '?';
        }
        portable::optarg = argv[optind++];
    }
    if (longindex != nullptr)
        *longindex = found;
    if (o.flag != nullptr) {
        *o.flag = o.val;
        return 0;
    }
    return o.val;
}

} // namespace

int portable::getopt(int argc, char *argv[], const char *optstring)
{
    return getopt_long(argc, argv, optstring, nullptr, nullptr);
}

int portable::getopt_long(int argc, char *argv[], const char *optstring, const option *longopts, int *longindex)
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
        // Without long options, "--name" is read as a cluster of short
        // options, '-' among them, as getopt reads it.
        if (*cluster == '-' && longopts != nullptr) {
            const char *arg = cluster + 1;
            cluster = nullptr;
            return readlong(argc, argv, arg, longopts, longindex, quiet);
        }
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
