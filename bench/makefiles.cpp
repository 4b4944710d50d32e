// Writes N camera-like files into a directory, for the benchmark and the
// memory check: makefiles DIR N [STEP [exif]]
//
// The files cycle through the layouts that memory cards hold: EXIF blocks
// in both byte orders, an EXIF block whose maker note lies beyond the first
// 8 KiB, APP12 text blocks and files without a camera block ("exif": the
// first layout only).  Each file is 4 to 60 KiB long, and the shots are
// STEP seconds apart (600 unless given).
#include "jpegbuilder.hpp"
#include "runtool.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

using namespace fixture;

namespace {

std::string datetime(time_t t)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm);
    return text;
}

bytes makernotefile(const std::string &when)
{
    entry makernote{0x927C, type::undefined, 3000, {}, {}};
    makernote.blob = 1;
    std::vector<ifd> dirs{
        {{ascii(tag::make, "Shotmeta"), ascii(tag::model, "Long Notes"), ascii(tag::datetime, when),
          subifd(tag::exifoffset, 1)}},
        {{rational(tag::exposuretime, 1, 60), makernote, ascii(tag::datetimeoriginal, when)}},
    };
    return jpeg({app1exif(tiff(order::intel, dirs, {bytes(8300, 0), bytes(3000, 'M')}))});
}

bytes layout(long i, time_t when, bool exifonly)
{
    std::string dt = datetime(when);
    switch (exifonly ? 0 : i % 5) {
    case 0:
        return camerafile(order::intel, dt);
    case 1:
        return camerafile(order::motorola, dt);
    case 2:
        return makernotefile(dt);
    case 3:
        return jpeg({app12("OLYMPUS OPTICAL CO.,LTD.",
                           "[picture info]\r\nTimeDate=" + std::to_string(when) + "\r\nShutter=1/60\r\n")});
    default:
        return jpeg({segment(0xE0, str("JFIF") + bytes{0, 1, 1, 0, 0, 1, 0, 1, 0, 0})});
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3 || argc > 5 || (argc == 5 && std::string(argv[4]) != "exif")) {
        std::fprintf(stderr, "usage: makefiles DIR N [STEP [exif]]\n");
        return 2;
    }
    std::string dir = argv[1];
    long n = std::atol(argv[2]);
    long step = argc >= 4 ? std::atol(argv[3]) : 600;
    bool exifonly = argc == 5;
    const time_t start = 1704067200; // 2024-01-01 00:00:00 UTC
    try {
        for (long i = 0; i < n; i++) {
            bytes file = layout(i, start + step * i, exifonly);
            size_t size = 4096 + static_cast<size_t>(i * 7919 % 57) * 1024;
            if (file.size() < size)
                file.resize(size, 0x55); // stands in for the picture's scan data
            char name[32];
            std::snprintf(name, sizeof name, "/f%07ld.jpg", i);
            writefile(dir + name, file);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "makefiles: %s\n", e.what());
        return 1;
    }
    return 0;
}
