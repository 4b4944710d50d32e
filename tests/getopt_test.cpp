#include "getopt.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr const char *tooloptions = "hVzrtf:T:";

// What a parse gave: each option as its letter, "f=ARG" for one with an
// argument, "?x" for an unknown or incomplete one; then the operands.
struct outcome {
    std::vector<std::string> options;
    std::vector<std::string> operands;
};

bool operator==(const outcome &a, const outcome &b)
{
    return a.options == b.options && a.operands == b.operands;
}

void PrintTo(const outcome &o, std::ostream *os)
{
    for (const std::string &s : o.options)
        *os << s << ' ';
    *os << "| ";
    for (const std::string &s : o.operands)
        *os << s << ' ';
}

struct parser {
    const char *name;
    int (*getopt)(int, char *[], const char *);
    char **optarg;
    int *optind;
    int *opterr;
    int *optopt;
};

// Runs one parser over a fresh copy of `args` (argv[0] included), as a
// program does at its start, with the messages turned off.
outcome parse(const parser &p, std::vector<std::string> args, const char *optstring)
{
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    *p.optind = 0;
    *p.opterr = 0;
    outcome o;
    int c;
    while ((c = p.getopt(argc, argv.data(), optstring)) != -1) {
        if (c == '?' || c == ':')
            o.options.push_back(std::string(1, static_cast<char>(c)) + static_cast<char>(*p.optopt));
        else if (*p.optarg != nullptr)
            o.options.push_back(std::string(1, static_cast<char>(c)) + "=" + *p.optarg);
        else
            o.options.push_back(std::string(1, static_cast<char>(c)));
    }
    for (int i = *p.optind; i < argc; i++)
        o.operands.push_back(argv[static_cast<size_t>(i)]);
    *p.opterr = 1;
    return o;
}

const parser own{"own", portable::getopt, &portable::optarg, &portable::optind, &portable::opterr, &portable::optopt};

std::vector<parser> parsers()
{
    std::vector<parser> all{own};
#if SHOTMETA_HAVE_POSIX_GETOPT
    all.push_back({"C library", [](int argc, char *argv[], const char *optstring) { return ::getopt(argc, argv, optstring); }, &::optarg, &::optind, &::opterr, &::optopt});
#endif
    return all;
}

struct parsecase {
    std::vector<std::string> args;
    outcome gnu;   // options may follow the operands
    outcome posix; // with POSIXLY_CORRECT set: the first operand ends the options
};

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

class posixlycorrect {
public:
    explicit posixlycorrect(bool on) { fixture::setvariable("POSIXLY_CORRECT", on ? "1" : nullptr); }
    ~posixlycorrect() { fixture::setvariable("POSIXLY_CORRECT", nullptr); }
};

// Every parser over the whole table, against the outcome that `expected`
// picks from each case.
void expecttable(outcome parsecase::*expected)
{
    for (const parser &p : parsers())
        for (const parsecase &c : parsecases) {
            SCOPED_TRACE(std::string(p.name) + ": " + testing::PrintToString(c.args));
            EXPECT_EQ(parse(p, c.args, tooloptions), c.*expected);
        }
}

TEST(OptionParsing, OptionsAndOperandsInTheirOrder)
{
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
        EXPECT_EQ(parse(p, {"p", "a", "-r"}, "+rf:"), (outcome{{}, {"a", "-r"}}));
        EXPECT_EQ(parse(p, {"p", "-r", "-f"}, ":rf:"), (outcome{{"r", ":f"}, {}}));
        EXPECT_EQ(parse(p, {"p", "-x", "b", "-f"}, ":rf:"), (outcome{{"?x", ":f"}, {"b"}}));
    }
}

std::string messages(std::vector<std::string> args)
{
    testing::internal::CaptureStderr();
    outcome o;
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    portable::optind = 0;
    while (portable::getopt(static_cast<int>(args.size()), argv.data(), tooloptions) != -1) {
    }
    return testing::internal::GetCapturedStderr();
}

TEST(OptionParsing, MessagesNameTheProgramAndTheOption)
{
    EXPECT_EQ(messages({"C:\\TOOLS\\SHOTMETA", "-x", "a"}), "C:\\TOOLS\\SHOTMETA: illegal option -- x\n");
    EXPECT_EQ(messages({"shotmeta", "a", "-T"}), "shotmeta: option requires an argument -- T\n");
    EXPECT_EQ(messages({"shotmeta", "-rqf"}), "shotmeta: illegal option -- q\n"
                                               "shotmeta: option requires an argument -- f\n");
    EXPECT_EQ(messages({"shotmeta", "-r", "a"}), "");
}

} // namespace
