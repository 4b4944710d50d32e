// The shotmeta program: main reads the options and handles each file named
// on the command line in turn.
#pragma once

// Version number shown by the version screen.
inline constexpr const char shotmetaversion[] = "3.00";
