#include "textout.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string shown(const std::string &text, textform form)
{
    testing::internal::CaptureStdout();
    puttext(text.data(), text.size(), form);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// On a terminal a byte of 0x80 to 0x9F is a control only outside a valid
// UTF-8 sequence (RFC 3629: no overlong form, no surrogate, nothing past
// U+10FFFF); inside one it is part of a character and stays.
TEST(TextOnATerminal, ControlsEscapedAndUtf8Kept)
{
    struct {
        const char *what;
        std::string text;
        textform form;
        std::string escaped;
    } cases[] = {
        {"every C0 control, DEL", std::string("\x01\a\b\t\x0b\f\x1b\x1f\x7f", 9), textline,
         "\\001\\007\\010\\011\\013\\014\\033\\037\\177"},
        {"NUL", std::string("a\0b", 3), textline, "a\\000b"},
        {"a line feed inside a line, its end kept", "a\nb\n", textline, "a\\012b\n"},
        {"CR LF at the line's end, a lone CR", "a\rb\r\n", textline, "a\\015b\r\n"},
        {"every line end of a text", "A=1\r\nB=\r2\n", textlines, "A=1\r\nB=\\0152\n"},
        {"backslash doubled", "a\\033", textline, "a\\\\033"},
        {"backslash of a name kept", "C:\\pics\\\x1b.jpg", textname, "C:\\pics\\\\033.jpg"},
        {"two, three and four bytes", "Caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xb7", textline,
         "Caf\xc3\xa9 \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xb7"},
        {"0x80 to 0x9F inside a character (U+201B)", "\xe2\x80\x9b", textline, "\xe2\x80\x9b"},
        {"lone C1 bytes", "\x80\x9b\x9f\xa0", textline, "\\200\\233\\237\xa0"},
        {"C1 controls in UTF-8 (U+0085, U+009B)", "\xc2\x85\xc2\x9b\xc2\xa0", textline, "\\302\\205\\302\\233\xc2\xa0"},
        {"overlong forms", "\xc0\x80\xe0\x80\x9b", textline, "\xc0\\200\xe0\\200\\233"},
        {"a surrogate", "\xed\xa0\x80", textline, "\xed\xa0\\200"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", textline, "\xf4\\220\\200\\200"},
        {"cut off at the end", "\xe5\x86", textline, "\xe5\\206"},
        {"Latin-1 stays", "Caf\xe9", textline, "Caf\xe9"},
    };
    settextescape(true);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown(c.text, c.form), c.escaped);
    }
    std::string longtext(3000, '\x1b');
    std::string longescaped;
    for (int i = 0; i < 3000; i++)
        longescaped += "\\033";
    EXPECT_EQ(shown(longtext, textline), longescaped) << "longer than the escape buffer";
    settextescape(false);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", not on a terminal");
        EXPECT_EQ(shown(c.text, c.form), c.text);
    }
}

// A message about a file: its name, ": ", the text; the name escaped as a
// file name where standard error is a terminal, the text as it stands.
TEST(FileMessages, NameThenText)
{
    struct {
        const char *what;
        bool terminal;
        std::string name;
        std::string expected;
    } cases[] = {
        {"into a file", false, "DCIM/IMG_0001.JPG", "DCIM/IMG_0001.JPG: Key not found\n"},
        {"a name with controls, into a file", false, "a\x1b[2J\n.jpg", "a\x1b[2J\n.jpg: Key not found\n"},
        {"on a terminal", true, "DCIM/IMG_0001.JPG", "DCIM/IMG_0001.JPG: Key not found\n"},
        {"a name with controls, on a terminal", true, "a\x1b[2J\nb\\c.jpg", "a\\033[2J\\012b\\c.jpg: Key not found\n"},
        {"a long name", false, std::string(3000, 'n'), std::string(3000, 'n') + ": Key not found\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        settextescape(c.terminal);
        testing::internal::CaptureStderr();
        filemessage(c.name.c_str(), "Key not found\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
    settextescape(false);
}

TEST(FileMessages, SystemErrorAsPerrorWritesIt)
{
    settextescape(false);
    testing::internal::CaptureStderr();
    errno = EISDIR;
    filesyserror("DCIM", "read");
    EXPECT_EQ(errno, EISDIR);
    errno = ENOENT;
    filesyserror("missing.jpg", nullptr);
    // strerror's text may live in one buffer for every call.
    std::string isdir = std::strerror(EISDIR);
    std::string noent = std::strerror(ENOENT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DCIM: read: " + isdir + "\nmissing.jpg: " + noent + "\n");
}

} // namespace
