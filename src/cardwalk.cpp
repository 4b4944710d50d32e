// The walk of directories for -R: the files below each directory argument,
// depth first in the byte order of their names, without following links,
// passing over hidden entries and the archive that the run imports into.
#include "cardwalk.hpp"

#include "os.hpp"
#include "textout.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct walk {
    runfiles files;
    fileid archive;
};

bool samedirectory(const fileid &a, const fileid &b)
{
    return a.known && b.known && a.device == b.device && a.number == b.number;
}

// `dir` and a name in it, without a second separator where `dir` ends in one.
std::string joined(const std::string &dir, const std::string &name)
{
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\'))
        return dir + name;
    return dir + "/" + name;
}

void walkdirectory(walk &w, const std::string &dir)
{
    if (samedirectory(fileidofname(dir.c_str()), w.archive))
        return;
    std::error_code ec;
    std::vector<std::pair<std::string, bool>> entries; // name, whether a directory to walk
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        // A link is a file here, whatever it points at.  Both tests take
        // the type that the listing gives, without a call of their own,
        // where the file system gives one.
        std::error_code tc;
        bool isdir = !it->is_symlink(tc) && it->is_directory(tc);
        entries.emplace_back(std::move(name), isdir);
    }
    if (ec) {
        errno = ec.value();
        filesyserror(dir.c_str(), nullptr);
        w.files.unreadable.push_back(dir);
        return;
    }
    std::sort(entries.begin(), entries.end());
    for (const auto &[name, isdir] : entries) {
        std::string path = joined(dir, name);
        if (isdir) {
            walkdirectory(w, path);
        } else {
            w.files.names.push_back(std::move(path));
            w.files.walked.push_back(true);
        }
    }
}

} // namespace

runfiles walkarguments(char **args, int count, bool recursive, const char *archive)
{
    walk w;
    if (!recursive) {
        w.files.args = args;
        w.files.count = count;
        return std::move(w.files);
    }
    // The archive by its own identity: "/." leads through a link to it.
    if (archive != nullptr)
        w.archive = fileidofname((std::string(archive) + "/.").c_str());
    for (int i = 0; i < count; i++) {
        // An argument is followed where it is a link: the user named it.
        struct stat st;
        if (stat(args[i], &st) == 0 && S_ISDIR(st.st_mode)) {
            walkdirectory(w, args[i]);
            continue;
        }
        w.files.names.emplace_back(args[i]);
        w.files.walked.push_back(false);
    }
    // The vectors' buffers move with the result, and the names with them.
    for (std::string &name : w.files.names)
        w.files.pointers.push_back(name.data());
    w.files.args = w.files.pointers.data();
    w.files.count = static_cast<int>(w.files.pointers.size());
    return std::move(w.files);
}
