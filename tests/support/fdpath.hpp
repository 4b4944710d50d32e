// The path of an open file, for the libraries that tests preload into the
// program to choose the files whose calls they change.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

// The name that /proc gives the descriptor `fd`, or empty.
inline std::string pathof(int fd)
{
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}
