// Camera folders of copies of real files, for the tests of whole runs.
#include "camerafolder.hpp"

#include <algorithm>
#include <functional>
#include <random>
#include <filesystem>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace fixture {

namespace {

const char *const exiftool = "/usr/bin/exiftool";

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// The moment of the shot as exiftool reads it, or empty.
std::string shottime(const std::string &file)
{
    result r = run(exiftool, {"-s3", "-DateTimeOriginal", file}, {}, ".");
    std::string t = r.out.substr(0, 19);
    return r.status == 0 && std::regex_match(t, std::regex("[0-9]{4}:[0-9]{2}:[0-9]{2} [0-9:]{8}")) ? t : "";
}

// Copied by plain reads and writes, which every FUSE file system takes.
void copyas(const std::string &from, const std::string &dir, const std::string &name)
{
    writefile(dir + "/" + name, readfile(from));
}

} // namespace

std::multiset<std::string> contentsunder(const std::string &root)
{
    std::multiset<std::string> all;
    for (auto e = fs::recursive_directory_iterator(root); e != fs::recursive_directory_iterator(); ++e)
        if (e->is_directory() && e->path() == fs::path(root) / "ascmhl")
            e.disable_recursion_pending();
        else if (e->is_regular_file()) {
            bytes data = readfile(e->path().string());
            all.insert(std::string(data.begin(), data.end()));
        }
    return all;
}

std::string stemof(const std::string &name)
{
    // A count suffix (".001") is no extension.
    size_t last = name.rfind('.');
    if (last != std::string::npos && last + 1 < name.size()
        && name.find_first_not_of("0123456789", last + 1) == std::string::npos)
        return stemof(name.substr(0, last)) + name.substr(last);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

camerafolder arrangeshots(const std::string &corpus, const std::string &dir)
{
    camerafolder folder;
    folder.twins = fs::exists(exiftool);
    const std::string modern = corpus + "/modern/";
    const std::vector<std::string> raws = {"CanonRaw.cr2", "CanonRaw.cr3", "DNG.dng", "FujiFilm.raf", "IMG_1361.dng",
                                           "Minolta.mrw", "Nikon.nef", "Panasonic.rw2", "PhaseOne.iiq",
                                           "Stonehenge.heic"};
    const std::string jpeg = corpus + "/Canon_40D.jpg";
    for (size_t i = 0; i < raws.size(); i++) {
        std::string stem = "IMG_" + std::to_string(1001 + i);
        std::string ext = upper(fs::path(raws[i]).extension().string());
        std::string rawname = stem + ext;
        copyas(modern + raws[i], dir, rawname);
        std::vector<std::string> shot{rawname};
        // Every second raw file has its JPEG beside it, as a camera set to
        // raw+JPEG writes it.
        std::string moment = folder.twins ? shottime(modern + raws[i]) : "";
        if (i % 2 == 0 && !moment.empty()) {
            copyas(jpeg, dir, stem + ".JPG");
            run(exiftool, {"-q", "-overwrite_original", "-DateTimeOriginal=" + moment, "-ModifyDate=" + moment,
                           dir + "/" + stem + ".JPG"},
                {}, dir);
            shot.push_back(stem + ".JPG");
        }
        if (i % 3 == 0) {
            writefile(dir + "/" + stem + ".xmp", str("<x:xmpmeta> of " + rawname + " </x:xmpmeta>\n"));
            shot.push_back(stem + ".xmp");
        } else if (i % 3 == 1) {
            writefile(dir + "/" + rawname + ".xmp", str("<x:xmpmeta> of the full name " + rawname + "</x:xmpmeta>\n"));
            folder.fullnamed[rawname + ".xmp"] = rawname;
            folder.names.push_back(rawname + ".xmp");
        }
        folder.shots.push_back(shot);
        folder.names.insert(folder.names.end(), shot.begin(), shot.end());
    }
    // Movies with their thumbnails, which are JPEGs.
    const std::vector<std::string> movies = {"QuickTime.mov"};
    for (size_t i = 0; i < movies.size(); i++) {
        std::string stem = "MVI_" + std::to_string(2001 + i);
        copyas(modern + movies[i], dir, stem + ".MOV");
        copyas(corpus + "/Canon_40D.jpg", dir, stem + ".THM");
        folder.shots.push_back({stem + ".MOV", stem + ".THM"});
        folder.names.insert(folder.names.end(), {stem + ".MOV", stem + ".THM"});
    }
    std::sort(folder.names.begin(), folder.names.end());
    return folder;
}

std::string shotsapart(const camerafolder &folder, const std::string &renamelog)
{
    std::map<std::string, std::string> renamed;
    std::istringstream lines(renamelog);
    std::regex line("rename (.*) -> (.*)");
    for (std::string l; std::getline(lines, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line))
            renamed[m[1]] = m[2];
    }
    std::string faults;
    for (const auto &shot : folder.shots) {
        auto picture = renamed.find(shot[0]);
        if (picture == renamed.end()) {
            faults += shot[0] + " was not renamed\n";
            continue;
        }
        for (const std::string &file : shot) {
            auto to = renamed.find(file);
            if (to == renamed.end())
                faults += file + " did not follow " + shot[0] + "\n";
            else if (stemof(to->second) != stemof(picture->second))
                faults += file + " went to " + to->second + ", away from " + picture->second + "\n";
        }
    }
    for (const auto &[sidecar, picture] : folder.fullnamed) {
        auto to = renamed.find(sidecar);
        auto with = renamed.find(picture);
        if (to == renamed.end() || with == renamed.end() || to->second != with->second + ".xmp")
            faults += sidecar + " did not follow " + picture + "\n";
    }
    return faults;
}

bytes modelpicture(const std::string &model, const std::string &datetime, size_t size)
{
    std::vector<ifd> dirs{{{ascii(tag::make, "Shotmeta"), ascii(tag::model, model), ascii(tag::datetime, datetime),
                            subifd(tag::exifoffset, 1)}},
                          {{ascii(tag::datetimeoriginal, datetime)}}};
    bytes b = jpeg({app1exif(tiff(order::intel, dirs))});
    std::mt19937 fill(static_cast<unsigned>(std::hash<std::string>{}(model)));
    while (b.size() < size)
        b.push_back(static_cast<unsigned char>(fill()));
    return b;
}

} // namespace fixture
