// Writes the sample camera file: makesample examples/sample.jpg
#include "jpegbuilder.hpp"
#include "runtool.hpp"

#include <cstdio>
#include <exception>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: makesample <file>\n");
        return 2;
    }
    try {
        fixture::writefile(argv[1], fixture::samplefile());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "makesample: %s\n", e.what());
        return 1;
    }
    return 0;
}
