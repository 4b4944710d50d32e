// The history's own costs: loading a history of N records (the start of
// every import into an archive that has one) and writing a generation of
// M records (its end), each the best of R runs, in a fresh directory.
//   historybench DIR [N [M [R]]]   (100,000, 10,000 and 5 by default)
#include "history.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Records as an import of camera files makes them: dated folders, raw
// and JPEG sizes, random hashes.
void addrecords(archivehistory *h, size_t n, size_t first, std::mt19937_64 &random)
{
    for (size_t i = first; i < first + n; i++) {
        historyrecord r;
        char path[80];
        std::snprintf(path, sizeof path, "%04zu/%02zu/%02zu/%06zu.%s", 2000 + i / 40000 % 30, 1 + i / 3000 % 12,
                      1 + i / 100 % 28, i, i % 2 ? "cr2" : "jpg");
        r.path = path;
        r.size = 4000000 + random() % 26000000;
        r.hash = hash128{random(), random()};
        r.modified = 1779010887 + static_cast<time_t>(i);
        r.hashed = r.modified + 60;
        h->add(r);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: historybench DIR [N [M [R]]]\n");
        return 2;
    }
    std::string archive = std::string(argv[1]) + "/archive";
    size_t n = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
    size_t m = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 10000;
    int runs = argc > 4 ? std::atoi(argv[4]) : 5;
    std::filesystem::remove_all(archive);
    std::filesystem::create_directories(archive);
    std::mt19937_64 random(20261226);
    std::string failed;
    {
        archivehistory h;
        addrecords(&h, n, 0, random);
        if (!h.write(archive, 1779010887, "bench", "bench", &failed)) {
            std::perror(failed.c_str());
            return 1;
        }
    }
    double load = 1e9;
    for (int r = 0; r < runs; r++) {
        auto start = std::chrono::steady_clock::now();
        archivehistory h;
        if (!h.load(archive, &failed) || h.records() != n) {
            std::fprintf(stderr, "%s: loaded %zu of %zu records\n", failed.c_str(), h.records(), n);
            return 1;
        }
        load = std::min(load, seconds(start));
    }
    double write = 1e9;
    for (int r = 0; r < runs; r++) {
        archivehistory h;
        h.load(archive, &failed);
        addrecords(&h, m, n + static_cast<size_t>(r) * m, random);
        auto start = std::chrono::steady_clock::now();
        if (!h.write(archive, 1779010887 + r + 1, "bench", "bench", &failed)) {
            std::perror(failed.c_str());
            return 1;
        }
        write = std::min(write, seconds(start));
    }
    std::printf("| load a history of %zu records | %.3f s |\n", n, load);
    std::printf("| write a generation of %zu records (synced) | %.3f s |\n", m, write);
    std::filesystem::remove_all(archive);
    return 0;
}
