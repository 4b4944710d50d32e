// The whole program over real files of every kind that it reads besides
// JPEG: raw files, HEIF and AVIF, PNG, WebP, JPEG XL and movies, each run on
// copies in a fresh directory.  Their items, new names and stamps are held
// against exiftool's reading of the same files, and the dump of a still
// file against the dump of its EXIF block put into a JPEG.
#include "boxbuilder.hpp"
#include "corpusfiles.hpp"
#include "jpegbuilder.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace fixture;
namespace fs = std::filesystem;

namespace {

const std::string corpus = corpusfile();
const std::string modern = corpusfile("modern");
const std::string nocamera = "No camera-specific information in the file\n";

// exiftool 12.57's reading (Debian's libimage-exiftool-perl) of every file
// of the directory that it dates:
//   exiftool -IFD0:ModifyDate -ExifIFD:DateTimeOriginal -IFD0:DateTimeOriginal -QuickTime:CreateDate
// DateTime is IFD0's ModifyDate.  A movie's is its shot time: the movie
// header's CreateDate (QuickTime.mov has no Apple creation date), or the
// text of an AVI's IDIT chunk as `exiftool -v3` shows it, since exiftool's
// own DateTimeOriginal drops the seconds of the form 2009/10/27 12:14:34.
struct datedfile {
    const char *file;
    const char *datetime; // null: exiftool finds none
    const char *original; // DateTimeOriginal; null: exiftool finds none
    bool movie;
};

const datedfile datedfiles[] = {
    {"CanonRaw.cr2", "2005:08:03 18:59:18", "2005:08:03 18:59:18", false},
    {"CanonRaw.cr3", "2018:02:21 12:08:56", "2018:02:21 12:08:56", false},
    {"DNG.dng", "2005:08:03 18:59:18", "2005:08:03 18:59:18", false},
    {"IMG_1361.dng", "2020:12:29 14:24:45", "2020:12:29 14:24:45", false},
    {"ExifTool.tif", "2004:02:20 08:07:49", nullptr, false},
    {"FujiFilm.raf", "2007:05:22 13:58:30", "2007:05:22 13:58:30", false},
    {"Minolta.mrw", "2004:11:18 23:14:58", "2004:11:18 23:14:58", false},
    {"Nikon.nef", "2005:08:25 13:09:05", "2004:06:09 16:02:35", false}, // DateTimeOriginal in IFD0 too
    {"Panasonic.rw2", "2008:08:06 15:21:56", "2008:08:06 15:21:56", false},
    {"PhaseOne.iiq", nullptr, "2013:06:19 15:44:21", false},
    {"Stonehenge.heic", "2015:07:16 20:25:28", "2015:07:16 15:38:54", false},
    {"avif_metadata2.avif", "2021:02:13 21:25:32", nullptr, false},
    {"ReaganSmallPng.png", "2016:09:15 06:29:23", "2004:06:21 23:37:53", false},
    {"Reagan.jxl", "2016:09:13 11:58:16", "2004:06:21 23:37:53", false},
    {"exiv2-bug1199.webp", "2016:08:13 10:54:16", "2015:07:16 15:38:54", false},
    {"QuickTime.mov", "2005:08:11 14:03:54", nullptr, true},
    {"Pentax.avi", "2009:10:27 12:14:34", nullptr, true},
    {"RIFF.avi", "2003:03:10 15:04:43", nullptr, true},
};

// Kinds that hold no camera block (GIF, WAV sound), and files of read
// kinds without one (exiftool finds no EXIF in them).
const char *const blockless[] = {"GIF.gif", "RIFF.wav", "PNG.png", "JXL2.jxl", "QuickTime.heic"};

// The moment of the shot: DateTimeOriginal, else DateTime.
const char *shotof(const datedfile &f)
{
    return f.original != nullptr ? f.original : f.datetime;
}

// The files that state the moment exactly, and how, as exiftool reads them
// (exiftool -OffsetTimeOriginal -api QuickTimeUTC -QuickTime:CreateDate):
// the offset of the zone east of UTC, or the movie header's UTC.
struct exactfile {
    const char *file;
    time_t east;
    bool utc;
};
const exactfile exactfiles[] = {
    {"CanonRaw.cr3", 0, false},
    {"IMG_1361.dng", -5 * 3600, false},
    {"QuickTime.mov", 0, true}, // 2005:08:11 14:03:54+00:00
};

const exactfile *exactof(const datedfile &f)
{
    for (const exactfile &e : exactfiles)
        if (std::strcmp(e.file, f.file) == 0)
            return &e;
    return nullptr;
}

struct tm readingof(const char *text)
{
    struct tm r = {};
    if (std::sscanf(text, "%4d:%2d:%2d %2d:%2d:%2d", &r.tm_year, &r.tm_mon, &r.tm_mday, &r.tm_hour, &r.tm_min,
                    &r.tm_sec) != 6)
        ADD_FAILURE() << "not a reading: " << text;
    r.tm_year -= 1900;
    r.tm_mon -= 1;
    return r;
}

// The camera clock's reading as UTC, by the C library's timegm.
time_t utcof(const char *text)
{
    struct tm r = readingof(text);
    return utcmoment(&r);
}

// A moment's UTC reading in a strftime form.
std::string format(time_t moment, const char *form)
{
    struct tm r = *std::gmtime(&moment);
    char out[64];
    std::strftime(out, sizeof out, form, &r);
    return out;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// The extension of a corpus file, without the dot.
std::string extensionof(const std::string &file)
{
    return fs::path(file).extension().string().substr(1);
}

// A writable copy of a corpus file, under `name`, in `dir`.
void copyin(const std::string &from, const tempdir &dir, const std::string &name)
{
    fs::copy_file(from, dir.file(name));
    fs::permissions(dir.file(name), fs::perms::owner_read | fs::perms::owner_write);
}

result shotmeta(const tempdir &dir, const std::vector<std::string> &args, const std::string &tz = "TZ=GMT0")
{
    return run(SHOTMETA_BIN, args, {tz}, dir.path());
}

const struct timespec oldtime = {1000000000, 0};

TEST(Kinds, ItemsAreThoseThatExiftoolReads)
{
    SKIP_WITHOUT_CORPUS("modern");
    tempdir dir;
    int read = 0;
    for (const datedfile &f : datedfiles) {
        SCOPED_TRACE(f.file);
        copyin(modern + "/" + f.file, dir, f.file);
        result r = shotmeta(dir, {"-T", "DateTime", f.file});
        if (f.datetime != nullptr) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, std::string("\"") + f.datetime + "\"\n");
            EXPECT_EQ(r.err, "");
            read += r.status == 0;
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string(f.file) + ": Key not found\n");
        }
        if (f.movie)
            continue;
        r = shotmeta(dir, {"-T", "DateTimeOriginal", f.file});
        if (f.original != nullptr) {
            EXPECT_EQ(r.out, std::string("\"") + f.original + "\"\n");
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string(f.file) + ": Key not found\n");
        }
    }
    std::printf("[  NOTE    ] DateTime read in %d of %zu files\n", read, std::size(datedfiles));
}

// Each file alone, copied under a name whose extension is in upper case,
// as cameras write them: renamed after the shot with its own extension in
// lower case, and stamped with the shot's moment.  A file that states its
// offset or keeps UTC gives the moment exactly, which TZ's time shows; with
// -z the names are the local clock's reading, which a movie that keeps UTC
// alone learns from the zone.  Any other file's clock is taken to keep UTC,
// or with -z the zone's time.
TEST(Kinds, RenamedAndStampedAfterTheShotKeepingTheirKind)
{
    SKIP_WITHOUT_CORPUS("modern");
    struct {
        const char *what;
        std::string tz;
        std::vector<std::string> opts;
        const char *form; // of the new name, from the moment shown
        time_t zone;      // seconds east of UTC that the names show
        time_t clockzone; // seconds east of UTC that the camera's clock keeps
    } settings[] = {
        {"default names", "TZ=GMT0", {}, "%m%d_001", 0, 0},
        {"-f 3, in EST5", "TZ=EST5", {"-f", "3"}, "%Y_%m_%d-%H_%M_%S", -5 * 3600, 0},
        {"-f 3, in EST5 with -z", "TZ=EST5", {"-z", "-f", "3"}, "%Y_%m_%d-%H_%M_%S", -5 * 3600, -5 * 3600},
    };
    for (const auto &s : settings) {
        SCOPED_TRACE(s.what);
        for (const datedfile &f : datedfiles) {
            SCOPED_TRACE(f.file);
            tempdir dir;
            std::string ext = extensionof(f.file);
            std::string name = "SHOT0001." + upper(ext);
            copyin(modern + "/" + f.file, dir, name);
            ASSERT_TRUE(settimes(dir.file(name), oldtime, oldtime));
            const exactfile *exact = exactof(f);
            time_t reading = utcof(shotof(f));
            time_t moment = exact != nullptr ? reading - exact->east : reading - s.clockzone;
            bool z = s.clockzone != 0;
            time_t shown = !z || (exact != nullptr && exact->utc) ? moment + s.zone : reading;
            std::string newname = format(shown, s.form) + "." + lower(ext);
            std::vector<std::string> args = s.opts;
            args.insert(args.end(), {"-r", "-t", name});
            result r = shotmeta(dir, args, s.tz);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(std::regex_match(r.out, std::regex("rename " + name + " -> " + newname + "\nset modtime "
                                                           + newname + ": [^\n]*\n")))
                << r.out;
            ASSERT_TRUE(fs::exists(dir.file(newname)));
            EXPECT_FALSE(fs::exists(dir.file(name)));
            EXPECT_EQ(timesof(dir.file(newname)).mtime.tv_sec, moment);
            EXPECT_TRUE(readfile(dir.file(newname)) == readfile(modern + "/" + f.file));
        }
    }
}

// A mixed card: every file of the directory in one run, with one pattern
// that puts each file's own extension in.  The files without a camera
// block, and the one whose block holds no time, fail once each.
TEST(Kinds, MixedCardInOneRun)
{
    SKIP_WITHOUT_CORPUS("modern");
    tempdir dir;
    std::vector<std::string> args{"-r", "-f", "%Y%m%d-%H%M%S.%%E"};
    std::map<std::string, std::string> expected; // copy -> new name
    std::map<std::string, std::string> origin;
    int n = 0;
    auto add = [&](const std::string &file) {
        char name[32];
        std::snprintf(name, sizeof name, "F%03d.", n++);
        std::string copy = name + upper(extensionof(file));
        copyin(modern + "/" + file, dir, copy);
        origin[copy] = file;
        args.push_back(copy);
        return copy;
    };
    for (const datedfile &f : datedfiles)
        expected[add(f.file)] = format(utcof(shotof(f)) - (exactof(f) != nullptr ? exactof(f)->east : 0),
                                       "%Y%m%d-%H%M%S.") + lower(extensionof(f.file));
    std::vector<std::string> blocklesscopies;
    std::string sound;
    for (const char *f : blockless) {
        blocklesscopies.push_back(add(f));
        if (extensionof(f) == "wav")
            sound = blocklesscopies.back();
    }
    std::string timeless = add("RIFF.webp"); // an EXIF block with no time in it
    result r = shotmeta(dir, args);
    EXPECT_EQ(r.status, static_cast<int>(std::size(blockless)) + 1) << r.err;
    std::string want;
    for (const auto &[copy, newname] : expected)
        want += "rename " + copy + " -> " + newname + "\n";
    EXPECT_EQ(r.out, want);
    // The sound file is a companion that no picture lies beside: it waits
    // for the run's pictures, which might take it up, and comes last.
    std::string errs;
    for (const std::string &copy : blocklesscopies)
        if (copy != sound)
            errs += copy + ": " + nocamera;
    errs += timeless + ": DateTime key not found\n" + timeless + ": cannot rename/setutime\n";
    errs += sound + ": " + nocamera;
    EXPECT_EQ(r.err, errs);
    for (const auto &[copy, file] : origin) {
        auto to = expected.find(copy);
        std::string now = to != expected.end() ? to->second : copy;
        EXPECT_TRUE(fs::exists(dir.file(now))) << file << " as " << now;
    }
}

TEST(Kinds, FilesWithoutACameraBlock)
{
    SKIP_WITHOUT_CORPUS("modern");
    for (const char *f : blockless) {
        SCOPED_TRACE(f);
        tempdir dir;
        copyin(modern + "/" + f, dir, f);
        ASSERT_TRUE(settimes(dir.file(f), oldtime, oldtime));
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{f}, {"-T", "DateTime", f}, {"-r", "-t", f}, {"-f", "3", f}}) {
            SCOPED_TRACE(args.front());
            result r = shotmeta(dir, args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string(f) + ": " + nocamera);
        }
        EXPECT_EQ(timesof(dir.file(f)).mtime.tv_sec, oldtime.tv_sec);
        EXPECT_TRUE(readfile(dir.file(f)) == readfile(modern + "/" + f));
    }
}

// ---- the dump of a still file against that of its EXIF block in a JPEG

// A tool's standard output, whole; a failure of the test where it fails.
std::string toolout(const std::string &tool, const std::vector<std::string> &args, const tempdir &dir)
{
    result r = run(tool, args, {"TZ=UTC0", "PATH=/usr/bin:/bin", "HOME=" + dir.path(), "LC_ALL=C"}, dir.path());
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    return r.out;
}

bytes asbytes(const std::string &s)
{
    return bytes(s.begin(), s.end());
}

// The boxes of an ISO base media file between `from` and `to`, by the
// format's rules: a 32-bit size and a type, a 64-bit size after them where
// the size is 1, to the end where it is 0.
struct boxat {
    std::string type;
    size_t body, end;
};

std::vector<boxat> boxesof(const bytes &f, size_t from, size_t to)
{
    std::vector<boxat> out;
    auto be = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; i++)
            v = v << 8 | f[at + i];
        return v;
    };
    for (size_t p = from; p + 8 <= to;) {
        uint64_t size = be(p, 4);
        size_t header = 8;
        if (size == 1 && p + 16 <= to) {
            size = be(p + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = to - p;
        }
        if (size < header || size > to - p)
            break;
        out.push_back({std::string(f.begin() + static_cast<long>(p) + 4, f.begin() + static_cast<long>(p) + 8),
                       p + header, p + static_cast<size_t>(size)});
        p += static_cast<size_t>(size);
    }
    return out;
}

// The body of the first box of `type` among those between from and to.
bytes boxbody(const bytes &f, size_t from, size_t to, const std::string &type, size_t skip = 0)
{
    for (const boxat &b : boxesof(f, from, to))
        if (b.type == type)
            return bytes(f.begin() + static_cast<long>(b.body + skip), f.begin() + static_cast<long>(b.end));
    return {};
}

// CR3's CMT1 and CMT2: moov, then Canon's uuid box (its 16-byte user type
// first), then the two boxes, each TIFF data.
std::vector<bytes> cr3blocks(const bytes &f)
{
    for (const boxat &moov : boxesof(f, 0, f.size()))
        if (moov.type == "moov")
            for (const boxat &u : boxesof(f, moov.body, moov.end))
                if (u.type == "uuid" && bytes(f.begin() + static_cast<long>(u.body),
                                              f.begin() + static_cast<long>(u.body) + 16) == canonuuid())
                    return {boxbody(f, u.body + 16, u.end, "CMT1"), boxbody(f, u.body + 16, u.end, "CMT2")};
    return {};
}

TEST(Kinds, DumpOfAStillFileIsThatOfItsExifBlockInAJpeg)
{
    SKIP_WITHOUT_CORPUS("modern");
    // Where the block comes from: the file itself, which is TIFF data; the
    // EXIF block as exiftool extracts it (-b -EXIF); the JPEG picture that
    // holds it, as exiftool extracts that (-b -JpgFromRaw); CR3's boxes.
    enum source { wholefile, exiftoolexif, exiftooljpeg, cr3boxes };
    struct {
        const char *file;
        source from;
    } cases[] = {
        {"CanonRaw.cr2", wholefile},        {"DNG.dng", wholefile},
        {"IMG_1361.dng", wholefile},        {"ExifTool.tif", wholefile},
        {"Nikon.nef", wholefile},           {"PhaseOne.iiq", wholefile},
        {"Panasonic.rw2", exiftooljpeg},    {"FujiFilm.raf", exiftoolexif},
        {"Minolta.mrw", exiftoolexif},      {"Stonehenge.heic", exiftoolexif},
        {"avif_metadata2.avif", exiftoolexif}, {"ReaganSmallPng.png", exiftoolexif},
        {"Reagan.jxl", exiftoolexif},       {"exiv2-bug1199.webp", exiftoolexif},
        {"RIFF.webp", exiftoolexif},        {"CanonRaw.cr3", cr3boxes},
    };
    const std::string exiftool = findtool("exiftool");
    tempdir dir;
    int compared = 0;
    auto dumpof = [&](const std::string &name) {
        result r = shotmeta(dir, {name});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    };
    auto jpegdump = [&](const bytes &tiffdata, const std::string &name) {
        EXPECT_LE(tiffdata.size(), 65527u) << "the block fits one APP1 segment";
        writefile(dir.file(name), jpeg({app1exif(tiffdata)}));
        return dumpof(name);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = modern + "/" + c.file;
        bytes file = readfile(path);
        std::string expected;
        switch (c.from) {
        case wholefile:
            expected = jpegdump(file, "block.jpg");
            break;
        case exiftoolexif:
        case exiftooljpeg:
            if (exiftool.empty()) {
                std::printf("[  NOTE    ] %s: %s left out\n",
                            SHOTMETA_WINDOWS ? "exiftool is run on Linux only" : "exiftool not installed", c.file);
                continue;
            } else {
                const char *tag = c.from == exiftoolexif ? "-EXIF" : "-JpgFromRaw";
                bytes got = asbytes(toolout(exiftool, {"-b", tag, path}, dir));
                ASSERT_GT(got.size(), 8u) << "exiftool extracts no block";
                if (c.from == exiftoolexif) {
                    expected = jpegdump(got, "block.jpg");
                } else {
                    writefile(dir.file("picture.jpg"), got);
                    expected = dumpof("picture.jpg");
                }
            }
            break;
        case cr3boxes: {
            std::vector<bytes> cmt = cr3blocks(file);
            ASSERT_EQ(cmt.size(), 2u) << "no CMT1 and CMT2 in Canon's uuid box";
            expected = jpegdump(cmt[0], "cmt1.jpg") + "<Exif SubIFD>\n" + jpegdump(cmt[1], "cmt2.jpg")
                + "</Exif SubIFD>\n";
            break;
        }
        }
        EXPECT_GE(std::count(expected.begin(), expected.end(), '\n'), 5) << expected;
        EXPECT_EQ(dumpof(path), expected);
        compared++;
    }
    std::printf("[  NOTE    ] %d dumps compared\n", compared);
}

// JPEG files whose block the 8 KiB head cuts or hides: a 26 KB XMP segment
// before the EXIF one, IFD0 at offset 29448, and Photoshop's Ducky APP12
// segment after the EXIF.  Values as exiftool reads them.
TEST(Kinds, JpegsCutByTheHead)
{
    SKIP_WITHOUT_CORPUS();
    struct {
        const char *file;
        const char *item;
        const char *value;
        const char *newname; // after DateTimeOriginal, else DateTime
    } cases[] = {
        {"xmp/no_exif.jpg", "DateTime", "\"2014:09:22 10:56:35\"\n", "0922_001.jpg"},
        {"head64k/tests_87_OSError.jpg", "DateTime", "\"2005:12:14 14:39:47\"\n", "1214_001.jpg"},
        {"head64k/tests_87_OSError.jpg", "DateTimeOriginal", "\"2005:12:14 14:39:47\"\n", "1214_001.jpg"},
        {"orientation/landscape_1.jpg", "Orientation", "1\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.item);
        tempdir dir;
        copyin(corpus + "/" + c.file, dir, "a.jpg");
        result r = shotmeta(dir, {"-T", c.item, "a.jpg"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.value);
        EXPECT_EQ(r.err, "");
        if (c.newname == nullptr)
            continue;
        r = shotmeta(dir, {"-r", "a.jpg"});
        EXPECT_EQ(r.out, std::string("rename a.jpg -> ") + c.newname + "\n");
        EXPECT_TRUE(fs::exists(dir.file(c.newname)));
    }
}

// ---- files that Debian's writers make

// The top-level box types of a file, in order.
std::vector<std::string> toplevel(const bytes &f)
{
    std::vector<std::string> types;
    for (const boxat &b : boxesof(f, 0, f.size()))
        types.push_back(b.type);
    return types;
}

// A movie and a HEIF picture as phones and cameras write them, made by
// ffmpeg and heif-enc and run through the whole program: named and stamped
// after the shot that exiftool reads.  Apple's creation date is a clock
// reading with its zone: in TZ's time (GMT0) the name is the moment, and
// with -z the clock's reading, the photos' clock.  The MP4's header keeps
// UTC, which the names show in GMT0 either way.
TEST(Kinds, FilesOfDebiansWriters)
{
    if (SHOTMETA_WINDOWS)
        GTEST_SKIP() << "Debian's writers and exiftool are run on Linux only";
    const std::string exiftool = findtool("exiftool");
    if (exiftool.empty())
        GTEST_SKIP() << "exiftool not installed (libimage-exiftool-perl): no independent reader for the values";
    const std::string jpeg40d = corpus + "/Canon_40D.jpg";
    const std::vector<std::string> movie{"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=32x32:d=0.2",
                                         "-c:v", "mpeg4", "-y"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct {
        const char *what;
        const char *tool;
        std::vector<std::string> args;
        const char *out;
        const char *theirs; // exiftool's name of the shot time
        const char *last;   // the last top-level box, where it matters
    } cases[] = {
        {"ffmpeg MP4, moov at the end, with creation_time", "ffmpeg",
         with(movie, {"-metadata", "creation_time=2021-03-04T05:06:07Z", "a.mp4"}), "a.mp4", "CreateDate", "moov"},
        {"ffmpeg MOV, Apple's creation date in another zone", "ffmpeg",
         with(movie, {"-movflags", "use_metadata_tags", "-metadata",
                      "com.apple.quicktime.creationdate=2022-06-07T08:09:10+0200", "-metadata",
                      "creation_time=2022-06-07T06:09:10Z", "b.mov"}),
         "b.mov", "CreationDate", nullptr},
        {"heif-enc from a camera JPEG", "heif-enc", {"-q", "30", jpeg40d, "-o", "c.heic"}, "c.heic",
         "DateTimeOriginal", nullptr},
    };
    int made = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string tool = findtool(c.tool);
        if (tool.empty()) {
            std::printf("[  NOTE    ] %s not installed: %s left out\n", c.tool, c.what);
            continue;
        }
        if (c.args.back() == "c.heic" && !fs::exists(jpeg40d)) {
            std::printf("[  NOTE    ] %s not found: %s left out\n", jpeg40d.c_str(), c.what);
            continue;
        }
        tempdir dir;
        toolout(tool, c.args, dir);
        ASSERT_TRUE(fs::exists(dir.file(c.out))) << c.tool << " wrote no " << c.out;
        made++;
        if (c.last != nullptr) {
            EXPECT_EQ(toplevel(readfile(dir.file(c.out))).back(), c.last);
        }
        std::string theirs = toolout(exiftool, {"-s3", "-" + std::string(c.theirs), c.out}, dir);
        ASSERT_GE(theirs.size(), 19u) << "exiftool reads no " << c.theirs;
        // The reading, and the zone that exiftool shows after it.
        time_t east = 0;
        if (theirs.size() >= 25 && (theirs[19] == '+' || theirs[19] == '-'))
            east = (theirs[19] == '-' ? -1 : 1) * (std::stoi(theirs.substr(20, 2)) * 3600 + std::stoi(theirs.substr(23, 2)) * 60);
        theirs.resize(19);
        time_t moment = utcof(theirs.c_str()) - east;
        result r = shotmeta(dir, {"-T", "DateTime", c.out});
        if (std::string(c.theirs) != "DateTimeOriginal") {
            EXPECT_EQ(r.out, "\"" + theirs + "\"\n");
        }
        std::string ext = extensionof(c.out);
        std::string newname = format(moment, "%Y_%m_%d-%H_%M_%S.") + ext;
        r = shotmeta(dir, {"-r", "-t", "-f", "3", c.out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.rfind("rename " + std::string(c.out) + " -> " + newname + "\n", 0) == 0) << r.out;
        ASSERT_TRUE(fs::exists(dir.file(newname)));
        EXPECT_EQ(timesof(dir.file(newname)).mtime.tv_sec, moment);
        std::string clockname = format(utcof(theirs.c_str()), "%Y_%m_%d-%H_%M_%S.") + ext;
        r = shotmeta(dir, {"-z", "-r", "-t", "-f", "3", newname});
        EXPECT_TRUE(r.out.rfind("rename " + newname + " -> " + clockname + "\n", 0) == 0
                    || (newname == clockname && r.out.rfind("set modtime", 0) == 0))
            << r.out;
        EXPECT_EQ(timesof(dir.file(clockname)).mtime.tv_sec, moment);
    }
    if (made == 0)
        GTEST_SKIP() << "neither ffmpeg nor heif-enc installed";
}

} // namespace
