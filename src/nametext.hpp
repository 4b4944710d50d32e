// The text of names, as the program reads it in every module: ASCII's
// digits, spaces and letter case as the C locale has them (whatever the
// user's locale), and the parts of a file name: its directory, its base
// and its stem.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// '0' to '9'.
bool asciidigit(char c);

// A space, tab, line feed, vertical tab, form feed or carriage return.
bool asciispace(char c);

// The letter in lower case; any other byte as it is.
char asciilower(char c);

// The text in lower case (asciilower's).
std::string folded(std::string_view text);

// Whether two texts are the same but for the case of ASCII letters.
bool sameletters(std::string_view a, std::string_view b);

// Where a name's base begins: after its last '/' or '\', else at 0.
size_t basestart(std::string_view name);

// The name without its last extension ("DCIM/IMG_0001" of
// "DCIM/IMG_0001.CR2"), or the name itself where it has none; a dot that
// begins the base starts no extension.
std::string stemof(std::string_view name);

// The directory that holds the file `name` names, as the platform's paths
// read it ("DCIM" of "DCIM/IMG_0001.JPG"), "." for a name without one.
std::string directoryof(const std::string &name);
