// The program over real camera files of many makes: every file is handled
// without a crash, without a sanitizer report and with sane output, and a few
// values agree with those of an independent reader.
#include "camerafolder.hpp"
#include "corpusfiles.hpp"
#include "runtool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

using namespace fixture;
namespace fs = std::filesystem;

namespace {

const std::string corpus = corpusfile();

// The name of the i-th copy: a number, with the corpus file's own extension
// in lower case, as a card holds it.
std::string copyname(size_t i, const std::string &file)
{
    std::string ext = fs::path(file).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    char name[32];
    std::snprintf(name, sizeof name, "f%03zu", i);
    return name + ext;
}

// The extension of a renamed copy: .jpg for a JPEG, as the default names
// have always ended; every other kind keeps its own.
std::string newextension(const std::string &copy)
{
    std::string ext = fs::path(copy).extension().string();
    return ext == ".jpeg" ? ".jpg" : ext;
}

std::vector<std::string> corpusfiles()
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(corpus, ec))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The program built with AddressSanitizer and UndefinedBehaviorSanitizer;
// mingw-w64 has no sanitizers, so on Windows the program itself.
const std::string checkedbin = std::string(SHOTMETA_ASAN_BIN).empty() ? SHOTMETA_BIN : SHOTMETA_ASAN_BIN;

const std::vector<std::string> sanitizerenv{"TZ=GMT0", "ASAN_OPTIONS=abort_on_error=0:exitcode=86",
                                            "UBSAN_OPTIONS=print_stacktrace=1:exitcode=87"};

size_t count(const std::string &text, const std::string &line)
{
    std::string padded = "\n" + text;
    size_t n = 0;
    for (size_t at = padded.find(line); at != std::string::npos; at = padded.find(line, at + 1))
        n++;
    return n;
}

void expectclean(const result &r)
{
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
}

TEST(Corpus, EveryFileIsDumpedCleanlyUnderSanitizers)
{
    SKIP_WITHOUT_CORPUS();
    tempdir dir;
    std::vector<std::string> files = corpusfiles();
    ASSERT_GT(files.size(), 50u);
    int dumped = 0;
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        result r = run(checkedbin, {f}, sanitizerenv, dir.path());
        expectclean(r);
        if (r.status == 0) {
            // Status 0 says a camera block was found, and its dump shows
            // it: no line at all would be a block lost on the way.
            EXPECT_NE(r.out, "") << "an empty dump at status 0";
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(count(r.out, "\n<Exif SubIFD>\n"), count(r.out, "\n</Exif SubIFD>\n"));
            dumped++;
        } else {
            EXPECT_EQ(r.err, f + ": No camera-specific information in the file\n");
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_GT(dumped, 70) << "most corpus files hold a camera block";
}

TEST(Corpus, EveryFileHasItsDateTimeLookedUpUnderSanitizers)
{
    SKIP_WITHOUT_CORPUS();
    tempdir dir;
    std::vector<std::string> files = corpusfiles();
    std::vector<std::string> args{"-T", "DateTime"};
    args.insert(args.end(), files.begin(), files.end());
    result all = run(checkedbin, args, sanitizerenv, dir.path());
    EXPECT_EQ(all.err.find("Sanitizer"), std::string::npos) << all.err;
    EXPECT_EQ(all.err.find("runtime error"), std::string::npos) << all.err;
    int dated = 0, failed = 0;
    for (const std::string &f : files) {
        SCOPED_TRACE(f);
        result r = run(checkedbin, {"-T", "DateTime", f}, sanitizerenv, dir.path());
        expectclean(r);
        failed += r.status != 0;
        if (r.status == 0) {
            EXPECT_TRUE(std::regex_match(r.out, std::regex("\"[^\"\n]*\"\n"))) << r.out;
            dated += std::regex_match(r.out, std::regex("\"[0-9]{4}:[0-9]{2}:[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\"\n"));
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(r.err.empty());
        }
    }
    EXPECT_GT(dated, 50);
    EXPECT_EQ(all.status, std::min(failed, 254)) << "the run over all files counts the files that fail alone";
}

// Expected values read with exiftool 12.57 (Debian's libimage-exiftool-perl):
//   exiftool -n -Make -Model -IFD0:ModifyDate -ExifIFD:ExposureTime -ExifIFD:FNumber
// exiftool prints the rationals divided out; they are compared as numbers.
struct reference {
    const char *file;
    const char *make, *model, *datetime;
    double exposuretime, fnumber;
};

const reference references[] = {
    {"Canon_40D.jpg", "Canon", "Canon EOS 40D", "2008:07:31 10:38:11", 0.00625, 7.1},                    // II
    {"Konica_Minolta_DiMAGE_Z3.jpg", "KONICA MINOLTA", "DiMAGE Z3", "2008:07:31 16:45:37", 0.025, 2.8},  // MM
    {"exif-org/nikon-e950.jpg", "NIKON", "E950", "2001:04:06 11:51:40", 0.01298701299, 5.5},            // II
};

std::string item(const std::string &file, const char *name)
{
    tempdir dir;
    result r = run(SHOTMETA_BIN, {"-T", name, file}, {"TZ=GMT0"}, dir.path());
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return r.out;
}

// "Canon  " in quotes, as the tool prints ASCII values; exiftool drops the
// trailing blanks that some cameras pad their texts with.
std::string unquoted(const std::string &line)
{
    std::smatch m;
    if (!std::regex_match(line, m, std::regex("\"(.*?) *\"\n")))
        return "<not a quoted line: " + line + ">";
    return m[1];
}

double ratio(const std::string &line)
{
    std::smatch m;
    if (!std::regex_match(line, m, std::regex("([0-9]+)/([0-9]+)\n")))
        return -1;
    return std::stod(m[1]) / std::stod(m[2]);
}

TEST(Corpus, ValuesAgreeWithAnIndependentReader)
{
    SKIP_WITHOUT_CORPUS();
    for (const reference &ref : references) {
        SCOPED_TRACE(ref.file);
        std::string file = corpus + "/" + ref.file;
        EXPECT_EQ(unquoted(item(file, "Make")), ref.make);
        EXPECT_EQ(unquoted(item(file, "Model")), ref.model);
        EXPECT_EQ(unquoted(item(file, "DateTime")), ref.datetime);
        EXPECT_NEAR(ratio(item(file, "ExposureTime")), ref.exposuretime, 1e-9);
        EXPECT_NEAR(ratio(item(file, "FNumber")), ref.fnumber, 1e-9);
    }
}

// Tags that Exif 2.3 to 2.32 added, as phones and newer cameras write
// them, against exiftool 12.57's reading (its names differ: OwnerName,
// SerialNumber for BodySerialNumber):
//   exiftool -n -ExifIFD:OffsetTimeOriginal -ExifIFD:LensModel ... FILE
TEST(Corpus, TagsOfExif23To232AgreeWithAnIndependentReader)
{
    const struct {
        const char *file;
        const char *name;
        const char *exiftool;
        bool text; // ASCII, printed in quotes; else a number
    } cases[] = {
        {"head64k/mobile_HMD_Nokia_8.3_5G.jpg", "OffsetTimeOriginal", "+03:00", true},
        {"head64k/hdr_iphone_hdr_NO.jpg", "LensMake", "Apple", true},
        {"head64k/hdr_iphone_hdr_NO.jpg", "LensModel", "iPhone 6 back camera 4.15mm f/2.2", true},
        {"head64k/mobile_jolla.jpg", "SensitivityType", "3", false},
        {"head64k/mobile_jolla.jpg", "ISOSpeed", "320", false},
        {"head64k/tests_87_OSError.jpg", "BodySerialNumber", "-1000f46", true},
        {"modern/CanonRaw.cr3", "RecommendedExposureIndex", "12800", false},
        {"modern/CanonRaw.cr3", "BodySerialNumber", "613040000565", true},
        {"modern/CanonRaw.cr3", "LensSerialNumber", "0000000000", true},
        {"modern/IMG_1361.dng", "OffsetTimeOriginal", "-05:00", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.file);
        std::string file = corpusfile(c.file);
        if (!fs::exists(file)) {
            std::cout << file << " not found: not compared\n";
            continue;
        }
        std::string got = item(file, c.name);
        EXPECT_EQ(c.text ? unquoted(got) : got, c.text ? std::string(c.exiftool) : std::string(c.exiftool) + "\n");
    }
}

size_t entries(const std::string &path)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(path))
        n++;
    return n;
}

TEST(Corpus, RenamesEveryFileWithAUsableTimeAndLosesNone)
{
    SKIP_WITHOUT_CORPUS();
    tempdir dir;
    std::vector<std::string> files = corpusfiles();
    std::map<std::string, std::string> origin, shown; // copy -> corpus file, its printed DateTime
    std::vector<std::string> args{"-r"};
    for (size_t i = 0; i < files.size(); i++) {
        std::string name = copyname(i, files[i]);
        fs::copy_file(files[i], dir.file(name));
        fs::permissions(dir.file(name), fs::perms::owner_read | fs::perms::owner_write);
        origin[name] = files[i];
        // The moment of the shot where the file has one, else the time of
        // its last change.
        for (const char *item : {"DateTimeOriginal", "DateTime"}) {
            result r = run(SHOTMETA_BIN, {"-T", item, name}, {}, dir.path());
            if (r.status == 0 && std::regex_match(r.out, std::regex("\"[0-9]{4}:(0[1-9]|1[0-2]):[0-9]{2} .*\"\n"))) {
                shown[name] = r.out;
                break;
            }
        }
        args.push_back(name);
    }
    size_t before = entries(dir.path());

    result r = run(SHOTMETA_BIN, args, {}, dir.path());
    EXPECT_EQ(entries(dir.path()), before) << "no file lost";

    std::map<std::string, std::string> renamed;
    std::regex line("rename (f[0-9]{3}\\.[a-z0-9]+) -> (.*)");
    std::istringstream out(r.out);
    for (std::string l; std::getline(out, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        renamed[m[1]] = m[2];
    }
    EXPECT_GT(renamed.size(), 50u);
    for (const auto &[name, from] : origin) {
        SCOPED_TRACE(name + " from " + from);
        auto date = shown.find(name);
        auto to = renamed.find(name);
        std::smatch m;
        bool dated = date != shown.end()
            && std::regex_match(date->second, m, std::regex("\"[0-9]{4}:([0-9]{2}):([0-9]{2}) .*\"\n"));
        if (!dated) {
            EXPECT_EQ(to, renamed.end()) << "renamed without a usable time";
            EXPECT_TRUE(fs::exists(dir.file(name)));
            continue;
        }
        ASSERT_NE(to, renamed.end()) << "not renamed, though its DateTime is " << date->second;
        EXPECT_TRUE(std::regex_match(to->second, std::regex(m[1].str() + m[2].str() + "_[0-9]{3}\\" + newextension(name))))
            << to->second << " for " << date->second;
        EXPECT_EQ(readfile(dir.file(to->second)), readfile(from));
        EXPECT_FALSE(fs::exists(dir.file(name)));
    }
}

// Run once more over the renamed files, with the same names, each file
// finds the name it has: nothing is renamed, nothing logged but the stamps.
TEST(Corpus, SecondRunLeavesEveryName)
{
    SKIP_WITHOUT_CORPUS();
    std::vector<std::string> files = corpusfiles();
    for (const std::vector<std::string> &fmt : {std::vector<std::string>{}, std::vector<std::string>{"-f", "3"}}) {
        SCOPED_TRACE(fmt.empty() ? "default names" : "-f 3");
        tempdir dir;
        std::vector<std::string> args{"-r"};
        args.insert(args.end(), fmt.begin(), fmt.end());
        for (size_t i = 0; i < files.size(); i++) {
            std::string name = copyname(i, files[i]);
            fs::copy_file(files[i], dir.file(name));
            fs::permissions(dir.file(name), fs::perms::owner_read | fs::perms::owner_write);
            args.push_back(name);
        }
        result first = run(SHOTMETA_BIN, args, {"TZ=GMT0"}, dir.path());
        EXPECT_GT(count(first.out, "rename "), 50u);
        auto renamed = listing(dir.path());
        std::vector<std::string> again{"-r", "-t"};
        again.insert(again.end(), fmt.begin(), fmt.end());
        for (const auto &[name, data] : renamed)
            again.push_back(name);
        result second = run(SHOTMETA_BIN, again, {"TZ=GMT0"}, dir.path());
        EXPECT_EQ(second.status, first.status) << "the same files without a time fail, no other\n" << second.err;
        EXPECT_EQ(count(second.out, "rename "), 0u) << second.out;
        EXPECT_EQ(count(second.out, "set modtime "), count(first.out, "rename ")) << "each renamed file is stamped";
        EXPECT_TRUE(listing(dir.path()) == renamed) << "every name and its bytes as they were";
    }
}

// Real raw files, their JPEG twins, movies with thumbnails and sidecars of
// both forms: each shot comes out on one stem, nothing is lost or replaced,
// and a second run renames nothing.
TEST(Corpus, CameraFolderKeepsEveryShotTogether)
{
    SKIP_WITHOUT_CORPUS();
    SKIP_WITHOUT_CORPUS("modern");
    for (const std::vector<std::string> &fmt : {std::vector<std::string>{}, std::vector<std::string>{"-f", "3"}}) {
        SCOPED_TRACE(fmt.empty() ? "default names" : "-f 3");
        tempdir dir;
        camerafolder folder = arrangeshots(corpus, dir.path());
        if (!folder.twins)
            std::cout << "exiftool not found: the raw files have no JPEG twins\n";
        auto before = contentsunder(dir.path());
        std::vector<std::string> args{"-r", "-t"};
        args.insert(args.end(), fmt.begin(), fmt.end());
        args.insert(args.end(), folder.names.begin(), folder.names.end());
        result r = run(SHOTMETA_BIN, args, {"TZ=GMT0"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(shotsapart(folder, r.out), "") << r.out;
        EXPECT_TRUE(contentsunder(dir.path()) == before) << "every file's bytes there once";
        auto renamed = listing(dir.path());
        std::vector<std::string> again{"-r"};
        again.insert(again.end(), fmt.begin(), fmt.end());
        for (const auto &[name, data] : renamed)
            again.push_back(name);
        result second = run(SHOTMETA_BIN, again, {"TZ=GMT0"}, dir.path());
        EXPECT_EQ(second.out, "");
        EXPECT_TRUE(listing(dir.path()) == renamed);
    }
}

} // namespace
