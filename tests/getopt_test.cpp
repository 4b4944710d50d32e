/*
 * Runs command lines through the portable getopt and getopt_long and, where
 * SHOTMETA_HAVE_GETOPT_LONG is nonzero, through the C library's too, and holds both to the same
 * expected results. A parser bundles the functions with the addresses of their global variables,
 * so parse() and messages() can drive either one with the same code. parse() turns a run into an
 * outcome, which the tables give twice: with operands and options mixed freely, and with
 * POSIXLY_CORRECT set. Since the parsers keep their state in globals, each run first puts optind
 * to 0, and the runs that silence opterr put it back to 1 for messages().
 */
#include "getopt.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Here f and T take an argument and the other letters take none, so in "-rf" the f ends the
// cluster and takes the next argument.
constexpr const char *tooloptions = "hVnzrtf:T:";

// What a parse gave: each option as its letter, "f=ARG" for one with an
// argument, "?x" for an unknown or incomplete one; then the operands.
struct outcome {
    std::vector<std::string> options;
    std::vector<std::string> operands;
};

// EXPECT_EQ compares outcomes through this; order counts in both lists, so an operand moved out of
// its place fails a case.
bool operator==(const outcome &a, const outcome &b)
{
    return a.options == b.options && a.operands == b.operands;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// outcome. Options r and t with the operand a.jpg print as "r t | a.jpg ".
void PrintTo(const outcome &o, std::ostream *os)
{
    for (const std::string &s : o.options)
        *os << s << ' ';
    *os << "| ";
    for (const std::string &s : o.operands)
        *os << s << ' ';
}

// getopt reports through globals as well as its return value, and each implementation has its own
// set. The pointers here must belong to the same implementation as the two functions, or a run
// would read another parser's results.
struct parser {
    const char *name;
    int (*getopt)(int, char *[], const char *);
    int (*getoptlong)(int, char *[], const char *, const portable::option *, int *);
    char **optarg;
    int *optind;
    int *opterr;
    int *optopt;
};

// Runs one parser over a fresh copy of `args` (argv[0] included), as a
// program does at its start, with the messages turned off; with long
// options where `longopts` is not null.
outcome parse(const parser &p, std::vector<std::string> args, const char *optstring,
              const portable::option *longopts = nullptr)
{
    // The pointers lead into the strings of args, which is this function's own copy: the parser
    // may reorder argv without touching the caller's data, and args must not change size after
    // this.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The count comes from args, as argv is one longer for its closing null. Setting optind to 0
    // rather than 1 makes GNU getopt start afresh: it drops its place in a cluster left by an
    // earlier run and looks again at POSIXLY_CORRECT and at the start of the option string.
    int argc = static_cast<int>(args.size());
    *p.optind = 0;
    *p.opterr = 0;
    outcome o;
    int c;
    while ((c = longopts != nullptr ? p.getoptlong(argc, argv.data(), optstring, longopts, nullptr)
                                    : p.getopt(argc, argv.data(), optstring)) != -1) {
        // A missing argument comes back as ':' instead of '?' when the option string asks for it.
        // optopt holds the letter at fault, so "-x" becomes "?x", while "--bogus" leaves it 0 and
        // becomes a bare "?". This test goes first because these results carry their detail in
        // optopt, not optarg.
        if (c == '?' || c == ':')
            o.options.push_back(std::string(1, static_cast<char>(c)) + (*p.optopt != 0 ? std::string(1, static_cast<char>(*p.optopt)) : ""));
        else if (*p.optarg != nullptr)
            o.options.push_back(std::string(1, static_cast<char>(c)) + "=" + *p.optarg);
        else
            o.options.push_back(std::string(1, static_cast<char>(c)));
    }
    // By now the parser has moved the operands behind the options, so they are read from argv and
    // not from args. For "p a -r b -t c" argv has become "p -r -t a b c" and optind is 3, which
    // gives a, b and c.
    for (int i = *p.optind; i < argc; i++)
        o.operands.push_back(argv[static_cast<size_t>(i)]);
    *p.opterr = 1;
    // The outcome holds copies of the strings, so it outlives argv and args.
    return o;
}

const parser own{"own", portable::getopt, portable::getopt_long, &portable::optarg, &portable::optind, &portable::opterr, &portable::optopt};

std::vector<parser> parsers()
{
    std::vector<parser> all{own};
#if SHOTMETA_HAVE_GETOPT_LONG
    // Lambdas without captures convert to the plain function pointers of parser; they also bridge
    // the difference in parameter types.
    all.push_back({"C library", [](int argc, char *argv[], const char *optstring) { return ::getopt(argc, argv, optstring); },
                   [](int argc, char *argv[], const char *optstring, const portable::option *longopts, int *longindex) {
                       // portable::option is a type of its own, so the table is copied field by
                       // field at each call. Keeping the order keeps longindex right, and copying
                       // the flag pointers lets the library write to the caller's variables.
                       std::vector<::option> table;
                       for (const portable::option *o = longopts;; o++) {
                           table.push_back({o->name, o->has_arg, o->flag, o->val});
                           // The entry is tested after it is copied, so the closing null entry
                           // that getopt_long needs is in the table too. A table without one would
                           // run this loop past its end.
                           if (o->name == nullptr)
                               return ::getopt_long(argc, argv, optstring, table.data(), longindex);
                       }
                   },
                   &::optarg, &::optind, &::opterr, &::optopt});
#endif
    return all;
}

// One command line with its two expected outcomes. In the rows below, each outcome lists its
// options first and then its operands.
struct parsecase {
    std::vector<std::string> args;
    outcome gnu;   // options may follow the operands
    outcome posix; // with POSIXLY_CORRECT set: the first operand ends the options
};

// Some rows pin down less obvious rules: "-f -r" gives f the argument "-r", a lone "-" is an
// operand, and ':' in a cluster is an unknown option although the option string contains that
// character.
const parsecase parsecases[] = {
    {{"p", "a.jpg"}, {{}, {"a.jpg"}}, {{}, {"a.jpg"}}},
    {{"p", "-r", "-t", "a.jpg"}, {{"r", "t"}, {"a.jpg"}}, {{"r", "t"}, {"a.jpg"}}},
    {{"p", "-zrt", "a"}, {{"z", "r", "t"}, {"a"}}, {{"z", "r", "t"}, {"a"}}},
    {{"p", "a", "-r", "b", "-t", "c"}, {{"r", "t"}, {"a", "b", "c"}}, {{}, {"a", "-r", "b", "-t", "c"}}},
    {{"p", "-f3", "-T", "Make", "x"}, {{"f=3", "T=Make"}, {"x"}}, {{"f=3", "T=Make"}, {"x"}}},
    {{"p", "a", "-rf", "%m%d", "b"}, {{"r", "f=%m%d"}, {"a", "b"}}, {{}, {"a", "-rf", "%m%d", "b"}}},
    {{"p", "-f", "-r", "a"}, {{"f=-r"}, {"a"}}, {{"f=-r"}, {"a"}}},
    {{"p", "a", "-r", "--", "-t", "b"}, {{"r"}, {"a", "-t", "b"}}, {{}, {"a", "-r", "--", "-t", "b"}}},
    {{"p", "--", "-r"}, {{}, {"-r"}}, {{}, {"-r"}}},
    {{"p", "-r", "--"}, {{"r"}, {}}, {{"r"}, {}}},
    {{"p", "-", "-r"}, {{"r"}, {"-"}}, {{}, {"-", "-r"}}},
    {{"p", "-x", "a"}, {{"?x"}, {"a"}}, {{"?x"}, {"a"}}},
    {{"p", "-rxt", "a"}, {{"r", "?x", "t"}, {"a"}}, {{"r", "?x", "t"}, {"a"}}},
    {{"p", "a", "-f"}, {{"?f"}, {"a"}}, {{}, {"a", "-f"}}},
    {{"p", "-r:"}, {{"r", "?:"}, {}}, {{"r", "?:"}, {}}},
    {{"p"}, {{}, {}}, {{}, {}}},
};

// Long options with every kind of argument, prefixes that two options
// share (alike or not), and an option that two names give.
const portable::option longoptions[] = {
    {"help", portable::noargument, nullptr, 'h'},
    {"version", portable::noargument, nullptr, 'V'},
    {"verbose", portable::optionalargument, nullptr, 'v'},
    {"dry-run", portable::noargument, nullptr, 'n'},
    {"dump", portable::noargument, nullptr, 'd'},
    {"format", portable::requiredargument, nullptr, 'f'},
    {"form", portable::requiredargument, nullptr, 'f'},
    {"tag", portable::requiredargument, nullptr, 'T'},
    {"tagname", portable::requiredargument, nullptr, 'T'},
    {"tags", portable::noargument, nullptr, 's'},
    {nullptr, 0, nullptr, 0},
};

// "?" alone is an unknown or ambiguous long option (optopt 0).
const parsecase longcases[] = {
    {{"p", "--help"}, {{"h"}, {}}, {{"h"}, {}}},
    {{"p", "--dry-run", "-r", "a"}, {{"n", "r"}, {"a"}}, {{"n", "r"}, {"a"}}},
    {{"p", "a", "--dry-run", "b"}, {{"n"}, {"a", "b"}}, {{}, {"a", "--dry-run", "b"}}},
    {{"p", "--he", "--dr", "a"}, {{"h", "n"}, {"a"}}, {{"h", "n"}, {"a"}}},
    {{"p", "--format=3", "x"}, {{"f=3"}, {"x"}}, {{"f=3"}, {"x"}}},
    {{"p", "--format", "3", "x"}, {{"f=3"}, {"x"}}, {{"f=3"}, {"x"}}},
    {{"p", "a", "--format", "%m", "b", "-r"}, {{"f=%m", "r"}, {"a", "b"}}, {{}, {"a", "--format", "%m", "b", "-r"}}},
    {{"p", "--format=", "x"}, {{"f="}, {"x"}}, {{"f="}, {"x"}}},
    {{"p", "--format=a=b"}, {{"f=a=b"}, {}}, {{"f=a=b"}, {}}},
    {{"p", "--format", "--help"}, {{"f=--help"}, {}}, {{"f=--help"}, {}}},
    {{"p", "--format", "--"}, {{"f=--"}, {}}, {{"f=--"}, {}}},
    {{"p", "a", "--format"}, {{"?f"}, {"a"}}, {{}, {"a", "--format"}}},
    {{"p", "--tag", "Make"}, {{"T=Make"}, {}}, {{"T=Make"}, {}}},
    {{"p", "--tagn=Make"}, {{"T=Make"}, {}}, {{"T=Make"}, {}}},
    {{"p", "--fo", "3"}, {{"f=3"}, {}}, {{"f=3"}, {}}},
    {{"p", "--ta", "Make"}, {{"?"}, {"Make"}}, {{"?"}, {"Make"}}},
    {{"p", "--d", "a"}, {{"?"}, {"a"}}, {{"?"}, {"a"}}},
    {{"p", "--ver", "-r"}, {{"?", "r"}, {}}, {{"?", "r"}, {}}},
    {{"p", "--verb"}, {{"v"}, {}}, {{"v"}, {}}},
    {{"p", "--verbose=2", "x"}, {{"v=2"}, {"x"}}, {{"v=2"}, {"x"}}},
    {{"p", "--verbose", "2"}, {{"v"}, {"2"}}, {{"v"}, {"2"}}},
    {{"p", "--help=x", "a"}, {{"?h"}, {"a"}}, {{"?h"}, {"a"}}},
    {{"p", "--tags=1"}, {{"?s"}, {}}, {{"?s"}, {}}},
    {{"p", "--bogus", "-r"}, {{"?", "r"}, {}}, {{"?", "r"}, {}}},
    {{"p", "--bogus=1", "a"}, {{"?"}, {"a"}}, {{"?"}, {"a"}}},
    {{"p", "--helpx"}, {{"?"}, {}}, {{"?"}, {}}},
    {{"p", "---help"}, {{"?"}, {}}, {{"?"}, {}}},
    {{"p", "--=x"}, {{"?"}, {}}, {{"?"}, {}}},
    {{"p", "a", "--", "--help"}, {{}, {"a", "--help"}}, {{}, {"a", "--", "--help"}}},
    {{"p", "-r", "--", "--help"}, {{"r"}, {"--help"}}, {{"r"}, {"--help"}}},
    // A long option only begins an argument: within a cluster '-' is a
    // short option like any other.
    {{"p", "-r--he"}, {{"r", "?-", "?-", "h", "?e"}, {}}, {{"r", "?-", "?-", "h", "?e"}, {}}},
    {{"p", "-f", "--help", "a"}, {{"f=--help"}, {"a"}}, {{"f=--help"}, {"a"}}},
};

// Holds the setting for a scope. GNU getopt looks at the variable when a scan starts, so the
// object must exist before the first parse and outlast the last one.
class posixlycorrect {
public:
    explicit posixlycorrect(bool on) { fixture::setvariable("POSIXLY_CORRECT", on ? "1" : nullptr); }
    ~posixlycorrect() { fixture::setvariable("POSIXLY_CORRECT", nullptr); }
};

// Every parser over both tables, against the outcome that `expected` picks
// from each case.  The short options read the same through getopt_long.
void expecttable(outcome parsecase::*expected)
{
    // The pointer to member chooses the gnu or posix column, so one loop serves both tests.
    for (const parser &p : parsers()) {
        for (const parsecase &c : parsecases) {
            SCOPED_TRACE(std::string(p.name) + ": " + testing::PrintToString(c.args));
            EXPECT_EQ(parse(p, c.args, tooloptions), c.*expected);
            EXPECT_EQ(parse(p, c.args, tooloptions, longoptions), c.*expected) << "through getopt_long";
        }
        // These rows go through getopt_long alone, since plain getopt would read "--help" as a
        // cluster of short options.
        for (const parsecase &c : longcases) {
            SCOPED_TRACE(std::string(p.name) + ": " + testing::PrintToString(c.args));
            EXPECT_EQ(parse(p, c.args, tooloptions, longoptions), c.*expected);
        }
    }
}

TEST(OptionParsing, OptionsAndOperandsInTheirOrder)
{
    // It needs a name: an unnamed temporary would be destroyed at the end of this statement,
    // before the table runs.
    posixlycorrect none(false);
    expecttable(&parsecase::gnu);
}

TEST(OptionParsing, PosixlyCorrectStopsAtTheFirstOperand)
{
    posixlycorrect on(true);
    expecttable(&parsecase::posix);
}

TEST(OptionParsing, APlusOrAColonLeadsTheOptionString)
{
    posixlycorrect none(false);
    for (const parser &p : parsers()) {
        SCOPED_TRACE(p.name);
        // A leading '+' stops at the first operand as POSIXLY_CORRECT does, here with the variable
        // off.
        EXPECT_EQ(parse(p, {"p", "a", "-r"}, "+rf:"), (outcome{{}, {"a", "-r"}}));
        EXPECT_EQ(parse(p, {"p", "-r", "-f"}, ":rf:"), (outcome{{"r", ":f"}, {}}));
        // With a leading ':' an unknown option still gives '?', and options are still found after
        // the operand b.
        EXPECT_EQ(parse(p, {"p", "-x", "b", "-f"}, ":rf:"), (outcome{{"?x", ":f"}, {"b"}}));
        EXPECT_EQ(parse(p, {"p", "a", "--help"}, "+h", longoptions), (outcome{{}, {"a", "--help"}}));
        EXPECT_EQ(parse(p, {"p", "--bogus", "--format"}, ":f:", longoptions), (outcome{{"?", ":f"}, {}}));
        // Both marks work together when '+' comes first. An argument given to an option that takes
        // none counts as '?', not as ':'.
        EXPECT_EQ(parse(p, {"p", "--help=x", "--format"}, "+:f:", longoptions), (outcome{{"?h", ":f"}, {}}));
    }
}

// A long option with a flag is returned as 0 and sets the flag to its
// value; the index of the option found is given back, and left alone
// when none is found.
TEST(OptionParsing, LongOptionsGiveTheirIndexAndSetTheirFlag)
{
    posixlycorrect none(false);
    for (const parser &p : parsers()) {
        SCOPED_TRACE(p.name);
        // Declared inside the loop so that each parser starts from 0 and must set the flag itself.
        // The table below is local because it holds this address.
        int quiet = 0;
        const portable::option withflag[] = {
            {"format", portable::requiredargument, nullptr, 'f'},
            {"quiet", portable::noargument, &quiet, 7},
            {nullptr, 0, nullptr, 0},
        };
        std::string args[] = {"p", "--qu", "--form=3", "--bogus", "-f", "4"};
        char *argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), args[5].data(), nullptr};
        *p.optind = 0;
        *p.opterr = 0;
        std::vector<std::pair<int, int>> got; // what each call returned, and the index then
        int c;
        // Reset to -1 before each call, so a call that leaves the index alone shows up as -1 in
        // the list.
        int index = -1;
        while ((c = p.getoptlong(6, argv, "f:", withflag, &index)) != -1) {
            got.emplace_back(c, index);
            index = -1;
        }
        *p.opterr = 1;
        // "--qu" is short for quiet and gives 0 with index 1; "--form=3" gives 'f' with index 0.
        // "--bogus" matches nothing and "-f 4" is a short option, so both keep the -1.
        EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 1}, {'f', 0}, {'?', -1}, {'f', -1}}));
        EXPECT_EQ(quiet, 7);
    }
}

// Messages, by the parser given, over the tool's options and the long
// options above, with the option string given.
std::string messages(const parser &p, std::vector<std::string> args, const char *optstring = tooloptions)
{
    // Capture has to begin before the first call that may print, and GetCapturedStderr() below
    // ends it. opterr is not set here: it must already be nonzero, which is why the other runs
    // restore it to 1.
    testing::internal::CaptureStderr();
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    *p.optind = 0;
    // The body is empty because the messages are the result; the calls go on until -1 so that
    // every error in the line is reported.
    while (p.getoptlong(static_cast<int>(args.size()), argv.data(), optstring, longoptions, nullptr) != -1) {
    }
    return testing::internal::GetCapturedStderr();
}

TEST(OptionParsing, MessagesNameTheProgramAndTheOption)
{
    posixlycorrect none(false);
    // Tested on own alone, as C libraries word the short-option messages differently; glibc, for
    // one, says "invalid option -- 'x'". argv[0] is printed whole, with its path.
    EXPECT_EQ(messages(own, {"C:\\TOOLS\\SHOTMETA", "-x", "a"}), "C:\\TOOLS\\SHOTMETA: illegal option -- x\n");
    EXPECT_EQ(messages(own, {"shotmeta", "a", "-T"}), "shotmeta: option requires an argument -- T\n");
    // An unknown letter does not end the cluster: after q the scan goes on to f, which finds no
    // argument left and adds the second message.
    EXPECT_EQ(messages(own, {"shotmeta", "-rqf"}), "shotmeta: illegal option -- q\n"
                                                    "shotmeta: option requires an argument -- f\n");
}

// The long options' messages are GNU's, the same from either parser.  An
// ambiguous prefix lists the first option it begins and those that would
// behave otherwise, not those alike to the first.
TEST(OptionParsing, LongOptionMessagesAreGnus)
{
    posixlycorrect none(false);
    for (const parser &p : parsers()) {
        SCOPED_TRACE(p.name);
        // An unknown option is quoted as typed, "=1" included, whereas the next case typed "--he"
        // and gets the full name from the table.
        EXPECT_EQ(messages(p, {"shotmeta", "--bogus=1", "a"}), "shotmeta: unrecognized option '--bogus=1'\n");
        EXPECT_EQ(messages(p, {"shotmeta", "a", "--he=x"}), "shotmeta: option '--help' doesn't allow an argument\n");
        // An exact name wins over a longer one that it begins, so this is form and not a prefix of
        // format.
        EXPECT_EQ(messages(p, {"shotmeta", "--form"}), "shotmeta: option '--form' requires an argument\n");
        EXPECT_EQ(messages(p, {"shotmeta", "--forma"}), "shotmeta: option '--format' requires an argument\n");
        EXPECT_EQ(messages(p, {"shotmeta", "--d"}), "shotmeta: option '--d' is ambiguous; possibilities: '--dry-run' '--dump'\n");
        // tag, tagname and tags all begin with "ta". tagname takes an argument and returns 'T'
        // just as tag does, so it is left out; tags takes none and returns 's', so it is listed.
        EXPECT_EQ(messages(p, {"shotmeta", "--ta=x"}), "shotmeta: option '--ta=x' is ambiguous; possibilities: '--tag' '--tags'\n");
        // "--fo" fits both format and form, but they behave alike, so it is accepted without a
        // message.
        EXPECT_EQ(messages(p, {"shotmeta", "--help", "--dry", "--fo", "3", "-r", "a"}), "");
        // A leading ':' silences the messages even while opterr is 1.
        EXPECT_EQ(messages(p, {"shotmeta", "--bogus", "--form"}, ":f:"), "");
    }
}

} // namespace
