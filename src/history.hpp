// The ASC MHL history of an archive, in its folder "ascmhl": the records
// of the files imported into it, read from every generation and looked up
// by size and XXH3-128, and the one generation that a run adds, a manifest
// and the chain file that lists the manifests with their C4 ids.
//
// Calling sequence: load() once, before the first copy; find() before each
// copy; add() for each file that the run copied in or found there already;
// write() once at the end.  Nothing is written where nothing was added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// XXH3-128 of a file's bytes, seed 0, as its two 64-bit halves.
struct hash128 {
    uint64_t high = 0;
    uint64_t low = 0;
    bool operator==(const hash128 &) const = default;
};

struct historyrecord {
    std::string path;     // relative to the archive, names between '/'
    uint64_t size = 0;
    hash128 hash;
    time_t modified = 0;  // the file's modification time
    time_t hashed = 0;    // when its bytes were hashed
    bool verified = false; // found in the archive, not copied in by the run
};

// The folder of the history inside the archive, and the lock file in it
// under which a run numbers and writes its generation.
constexpr const char historyfolder[] = "ascmhl";
constexpr const char historylock[] = ".shotmeta.lock";

class archivehistory {
public:
    // Reads every generation in `archive`'s history; one without a history
    // loads empty.  False, with errno and `failed` naming the file, where a
    // manifest cannot be read; the records read so far stay.
    bool load(const std::string &archive, std::string *failed);

    // The latest record of a file of this size and hash, or null.
    const historyrecord *find(uint64_t size, const hash128 &hash) const;

    // Whether any record is of a file of this size.
    bool recordedsize(uint64_t size) const { return sizes.count(size) > 0; }

    // The latest record of the path, or null.
    const historyrecord *recorded(std::string_view path) const;

    // Adds a record of this run.  False, and nothing added, where the path
    // cannot be written in a manifest: not UTF-8, or a character that XML
    // cannot hold.
    bool add(historyrecord record);

    // The latest record of each path, in the order that paths were first
    // recorded.
    std::vector<const historyrecord *> latest() const;

    size_t records() const { return all.size(); }
    size_t added() const { return all.size() - loaded; }

    // Writes this run's records as the next generation of `archive`'s
    // history, named after `started` (UTC), with `host` and the tool's
    // `version` in it: the manifest under a temporary name, synced and given
    // its name without replacing any, then the chain file likewise, all in
    // the turn of the history's lock.  True where there was nothing to write.
    // False with errno, and `failed` naming the file, otherwise.
    bool write(const std::string &archive, time_t started, const char *host, const char *version,
               std::string *failed);

    // The name that write() gave the manifest, once it has.
    const std::string &written() const { return manifestname; }

private:
    struct key {
        uint64_t size;
        hash128 hash;
        bool operator==(const key &) const = default;
    };
    struct keyhash {
        size_t operator()(const key &k) const { return static_cast<size_t>(k.hash.low ^ (k.size * 0x9e3779b97f4a7c15ULL)); }
    };
    // A deque: the records, and the paths that bypath views, never move.
    std::deque<historyrecord> all;
    size_t loaded = 0;
    std::unordered_map<key, size_t, keyhash> bycontent;
    std::unordered_map<std::string_view, size_t> bypath;
    std::unordered_set<uint64_t> sizes;
    std::string manifestname;

    void note(historyrecord record);
};

// Whether `text` can be the text of an XML element as is, after escaping:
// valid UTF-8 of characters that XML 1.0 allows.
bool xmlcharacters(std::string_view text);

// The C4 id of `n` bytes: "c4" and the base58 of their SHA-512, 90
// characters.  Empty where no SHA-512 library can be loaded.
std::string c4id(const unsigned char *data, size_t n);

// Reads the records of one manifest's text into `out`, in its order.
void readmanifest(std::string_view text, std::vector<historyrecord> *out);

// The text of a manifest of `records`.
std::string manifesttext(const std::vector<const historyrecord *> &records, time_t created, const char *host,
                         const char *version);
