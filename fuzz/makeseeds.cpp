// Writes the seed inputs of the fuzz targets:
//   makeseeds READERSDIR MAKEFNAMEDIR [CORPUS]
// the test builder's fixtures and, when CORPUS is given, the first 8192
// bytes of every file below it for the readers; time and pattern inputs for
// the name generator.
#include "jpegbuilder.hpp"
#include "runtool.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

using namespace fixture;
namespace fs = std::filesystem;

namespace {

void readerseeds(const std::string &dir, const char *corpus)
{
    std::vector<bytes> seeds{
        samplefile(),
        camerafile(order::motorola, "1999:04:11 12:34:56"),
        jpeg({app12("OLYMPUS OPTICAL CO.,LTD.", "[picture info]\r\nTimeDate=924000000\r\nShutter=1/60\r\n")}),
        soi() + app12("ID", "A=1\n") + camerafile(order::intel, "2000:01:01 00:00:00"),
        jpeg({app1exif(tiff(order::intel, {{{subifd(tag::exifoffset, 1)}, 0},
                                           {{subifd(tag::interop, 0), ascii(tag::datetime, "loop")}, 0}}))}),
        // Times that name no moment, and camera text that would drive a terminal.
        jpeg({app12("ID", "TimeDate=18446744073709551615\r\nA=\x1b]0;x\a\r\n")}),
        jpeg({app12("ID", "TimeDate=-1\r\nTimeDate=9223372036854775808\r\n")}),
        camerafile(order::intel, "-2147483648:01:01 00:00:00"),
        camerafile(order::motorola, "2021:-2147483648:01 00:00:00"),
        camerafile(order::intel, "9999:12:31 23:59:59"),
        jpeg({app1exif(tiff(order::intel, {{{ascii(tag::make, "Evil\x1b]0;pwned\a\x1b[2J\rX\x9b" "6n"),
                                             ascii(tag::model, "Caf\xc3\xa9 \xc2\x9b\n\x85")}}}))}),
    };
    int i = 0;
    for (const bytes &s : seeds)
        writefile(dir + "/fixture" + std::to_string(i++), s);
    if (corpus == nullptr)
        return;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(corpus, ec)) {
        if (!e.is_regular_file())
            continue;
        bytes head = readfile(e.path().string());
        if (head.size() > 8192)
            head.resize(8192);
        writefile(dir + "/corpus" + std::to_string(i++), head);
    }
}

void makefnameseeds(const std::string &dir)
{
    const char *patterns[] = {"", "d", "x", "1", "2", "3", "4", "7", "%Y%m%d-%%02d.jpg", "img%%1d.jpg",
                              "%H%M%S.jpg", "%%1x.jpg", "%%03d%%02d", "%%5x%%03d", "\\%%03d", "%%s-%%03d",
                              "pics/%Y/%%003d_%b.jpg"};
    int i = 0;
    for (const char *p : patterns) {
        for (uint8_t flags : {0, 5, 8}) {
            int64_t t = 923834096 + i * 86400;
            bytes b(10);
            std::memcpy(b.data(), &t, sizeof t);
            b[8] = flags;
            b[9] = 199;
            writefile(dir + "/seed" + std::to_string(i++), b + str(p));
        }
    }
    // Camera times at and past the ends of what names a moment, and the
    // extremes of the count: every name form for each.
    const int64_t times[] = {-1, INT64_MIN, INT64_MAX, -315619200, -2208988800, -2208988801, 253402300799,
                             253402300800, 4294967295, 4294967296};
    for (int64_t t : times) {
        for (const char *p : {"d", "x", "3", "%Y%m%d-%%02d.jpg"}) {
            for (uint8_t flags : {0, 4, 8}) {
                bytes b(10);
                std::memcpy(b.data(), &t, sizeof t);
                b[8] = flags;
                b[9] = 199;
                writefile(dir + "/seed" + std::to_string(i++), b + str(p));
            }
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: makeseeds READERSDIR MAKEFNAMEDIR [CORPUS]\n");
        return 2;
    }
    try {
        readerseeds(argv[1], argc == 4 ? argv[3] : nullptr);
        makefnameseeds(argv[2]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "makeseeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
