#include "runtool.hpp"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <stdexcept>
#include <vector>

namespace fixture {

std::string findtool(const std::string &name)
{
    const char *path = std::getenv("PATH");
    if (path == nullptr || SHOTMETA_WINDOWS)
        return "";
    std::string list = path;
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(':', at);
        if (end == std::string::npos)
            end = list.size();
        std::string candidate = list.substr(at, end - at) + "/" + name;
        if (end > at && std::filesystem::exists(candidate))
            return candidate;
        at = end + 1;
    }
    return "";
}

void splitsummary(result &r)
{
    // The lines' starts; each line ends in its line feed.
    std::vector<size_t> starts;
    for (size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1) {
        starts.push_back(at);
        if (r.err.find('\n', at) == std::string::npos)
            return;
    }
    auto begins = [&](size_t i, const char *with) { return r.err.compare(starts[i], std::strlen(with), with) == 0; };
    // From the end back: listed names, the line of the counts
    // ("shotmeta: 3 copied, 0 failed; ..."), and the line of a signal.
    static const std::regex counts("shotmeta: ([0-9]+ [a-z ]+, )*[0-9]+ failed[,;].*\n");
    size_t i = starts.size();
    while (i > 0 && begins(i - 1, "  "))
        i--;
    if (i == 0)
        return;
    size_t end = i < starts.size() ? starts[i] : r.err.size();
    if (!std::regex_match(r.err.substr(starts[i - 1], end - starts[i - 1]), counts))
        return;
    i--;
    // Each archive's counts, where a run fills several (--also).
    while (i > 0 && begins(i - 1, "shotmeta: in "))
        i--;
    if (i > 0 && begins(i - 1, "shotmeta: interrupted by "))
        i--;
    r.summary = r.err.substr(starts[i]);
    r.err.erase(starts[i]);
}

// create_directory fails on a name that exists, so two tests never share
// a directory.
tempdir::tempdir()
{
    std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 100; attempt++) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", random());
        std::filesystem::path dir = base / (std::string("shotmeta-test-") + suffix);
        if (std::filesystem::create_directory(dir)) {
            path_ = dir.string();
            return;
        }
    }
    throw std::runtime_error("no fresh temporary directory");
}

tempdir::~tempdir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writefile(const std::string &path, const bytes &data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

bytes readfile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

time_t utcmoment(int year, int month, int day, int hour, int minute, int second)
{
    struct tm r = {};
    r.tm_year = year - 1900;
    r.tm_mon = month - 1;
    r.tm_mday = day;
    r.tm_hour = hour;
    r.tm_min = minute;
    r.tm_sec = second;
    return utcmoment(&r);
}

int64_t civilseconds(int64_t y, int64_t m, int64_t d, int64_t hh, int64_t mm, int64_t ss)
{
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + hh * 3600 + mm * 60 + ss;
}

std::map<std::string, std::string> listing(const std::string &path)
{
    std::map<std::string, std::string> all;
    for (const auto &e : std::filesystem::directory_iterator(path)) {
        bytes data = readfile(e.path().string());
        all[e.path().filename().string()] = std::string(data.begin(), data.end());
    }
    return all;
}

} // namespace fixture
