// Writes the seed inputs of the fuzz targets:
//   makeseeds READERSDIR MAKEFNAMEDIR [CORPUS]
// the test builders' files of every kind and, when CORPUS is given, every
// file below it (as much as the readers' target takes of an input) for the
// readers; time and pattern inputs for the name generator.
#include "boxbuilder.hpp"
#include "chunkbuilder.hpp"
#include "jpegbuilder.hpp"
#include "runtool.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

using namespace fixture;
namespace fs = std::filesystem;

namespace {

// The most of an input that the readers' target is given in CI (its
// -max_len there).
constexpr size_t maxinput = size_t{4} << 20;

// TIFF data as a camera writes it: IFD0 with Make, Model and DateTime, its
// Exif directory with DateTimeOriginal, IFD1 after it.
std::vector<ifd> cameradirs()
{
    return {{{ascii(tag::make, "Maker"), ascii(tag::model, "Camera 1"), ascii(tag::datetime, "2008:08:06 15:21:56"),
              subifd(tag::exifoffset, 2)},
             1},
            {{numbers(tag::compression, type::shortv, {6})}},
            {{rational(tag::exposuretime, 1, 60), ascii(tag::datetimeoriginal, "2008:08:06 15:21:55")}}};
}

// A HEIC file whose meta holds `boxes` after its hdlr, then mdat with
// `data`; `boxes` is given the offset in the file where that data begins.
bytes heifwith(const std::function<bytes(uint64_t)> &boxes, const bytes &data)
{
    auto build = [&](uint64_t at) {
        return ftyp("heic", {"mif1", "heic"}) + fullbox("meta", 0, 0, hdlr("pict") + boxes(at)) + box("mdat", data);
    };
    bytes probe = build(0);
    return build(probe.size() - data.size());
}

// A file of every kind that the readers know, built as their tests build
// them: each names its camera block the way its kind does.
std::vector<bytes> kindseeds()
{
    const bytes exifid = str("Exif") + bytes(2, 0);
    const bytes t = tiff(order::motorola, cameradirs());
    const bytes intel = tiff(order::intel, cameradirs());
    const bytes picture = camerafile(order::intel, "2007:05:22 13:58:30");
    const std::string apple = "com.apple.quicktime.";
    const bytes item = exifitem(0, t);
    const uint64_t n = item.size();
    const bytes tiff2 =
        tiff(order::intel, {{{ascii(tag::make, "Canon"), ascii(tag::datetime, "2018:02:21 12:08:56")}}});
    const bytes exif2 = tiff(order::intel, {{{ascii(tag::datetimeoriginal, "2018:02:21 12:08:56")}}});
    return {
        // TIFF and the raw files built on it: magic 42, ORF, RW2 with its
        // JpgFromRaw picture, directories past the 8 KiB head.
        tiff(order::intel, cameradirs(), {}, {}),
        tiff(order::motorola, cameradirs(), {}, {}),
        tiff(order::intel, cameradirs(), {}, {0x4F52, 8, 0}),
        tiff(order::intel, {{{undefined(0x2E, picture)}}}, {}, {0x55, 8, 0}),
        tiff(order::intel, cameradirs(), {}, {42, 10000, 0}),
        raffile(picture),
        raffile(picture, 9000),
        mrwfile(mrwblock("PRD", bytes(24, 0)) + mrwblock("TTW", t)),
        // ISO base media files: HEIC and AVIF items, CR3, JPEG XL, movies.
        heiffile(exifitem(0, t)),
        heiffile(exifitem(6, exifid + intel), "avif"),
        // The Exif item in idat (construction method 1), and inside another
        // item that iref names (method 2).
        heifwith([&](uint64_t) { return iinf({infe(2, 1, "Exif")}) + iloc(1, {{1, 1, 0, {{2, n}}}})
                                        + box("idat", bytes{5, 5} + item); },
                 {}),
        heifwith([&](uint64_t at) { return iinf({infe(2, 1, "Exif"), infe(2, 2, "mime")})
                                           + iloc(1, {{1, 2, 0, {{3, n}}}, {2, 0, 0, {{at, n + 3}}}})
                                           + iref("iloc", 1, {2}); },
                 bytes{7, 7, 7} + item),
        // Items that fan out 16 ways through iref at each of four levels,
        // over 100 others: each must be resolved once.
        heiffanout(100),
        heiffanout(104000),
        cr3file(tiff2, exif2),
        jxlfile({box("Exif", exifitem(0, t))}),
        quicktime(mvhd(0, 3206350856, 3206350860)
                  + box("meta", applemeta({{apple + "creationdate", "2005-08-11T14:03:54+0200"},
                                           {apple + "make", "Apple"},
                                           {apple + "model", "iPhone"}}))),
        ftyp("isom", {"isom", "mp42"}) + box("mdat", bytes(9000, 0)) + box("moov", mvhd(1, 3206350856, 3206350860)),
        ftyp("qt  ", {"qt  "}) + box("moov", mvhd(0, 3206350856, 0) + box("udta", box("\xA9" "day", qttext("2005")))),
        // PNG, WebP and AVI.
        png({pngchunk("eXIf", t)}),
        png({pngchunk("IDAT", zlibstream(bytes(9000, 0))),
             ztxtchunk("Raw profile type exif", rawprofiletext("exif", exifid + t))}),
        png({itxtchunk("Raw profile type exif", rawprofiletext("exif", intel), true)}),
        webppicture(exifid + intel),
        webppicture(t),
        avimovie(str("2009/10/27 12:14:34") + bytes(1, 0)),
        avimovie(str("Mon Mar 10 15:04:43 2003\n") + bytes(1, 0)),
        riff("WAVE", {riffchunk("fmt ", bytes(16, 0))}),
    };
}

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
    for (const bytes &s : kindseeds())
        seeds.push_back(s);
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
        if (head.size() > maxinput)
            head.resize(maxinput);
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
