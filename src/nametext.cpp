// The text of names, as the program reads it in every module: ASCII's
// character classes and letter case, and the parts of a file name.
#include "nametext.hpp"

#include <filesystem>

bool asciidigit(char c)
{
    return c >= '0' && c <= '9';
}

bool asciispace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

char asciilower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded(std::string_view text)
{
    std::string f(text);
    for (char &c : f)
        c = asciilower(c);
    return f;
}

bool sameletters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (asciilower(a[i]) != asciilower(b[i]))
            return false;
    return true;
}

size_t basestart(std::string_view name)
{
    size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? 0 : slash + 1;
}

std::string stemof(std::string_view name)
{
    size_t base = basestart(name);
    size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > base ? std::string(name.substr(0, dot)) : std::string(name);
}

std::string directoryof(const std::string &name)
{
    std::string dir = std::filesystem::path(name).parent_path().string();
    return dir.empty() ? std::string(".") : dir;
}
