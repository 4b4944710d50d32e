// The reader of MP4, QuickTime, M4V and 3GP movies, ending in the movie's
// lines and its shot time.  A movie's times are in `moov/mvhd`, and Apple's
// creation date, make and model in the keys of `moov/meta` (or
// `moov/udta/meta`), or in QuickTime's user data; and from those keys the
// content identifier that a Live Photo's movie shares with its still.
#include "isomovie.hpp"

#include "boxwalk.hpp"
#include "bytes.hpp"
#include "ctimez.hpp"
#include "datetext.hpp"

#include <algorithm>
#include <cstring>

namespace {

// The longest text of a movie line kept.
constexpr size_t maxtext = 255;
// Seconds from 1904-01-01, where movie times count from, to 1970-01-01.
constexpr int64_t moviepoch = 2082844800;

// A text of a movie, from the place that ranks highest: Apple's keys over
// the iTunes-style items, over QuickTime's user data texts.
struct moviefield {
    char text[maxtext + 1] = {};
    size_t len = 0;
    int rank = 0;
};
enum { fromudta = 1, fromitems = 2, fromkeys = 3 };

struct moviefacts {
    bool hasmvhd = false;
    uint64_t created = 0, modified = 0;
    moviefield creation, make, model, contentid;
};

// A text, kept up to its first line end or NUL (it becomes one line) and
// to maxtext bytes, cut before a UTF-8 character that would not fit.
void settext(moviefield &f, const unsigned char *p, uint64_t n, int rank)
{
    if (rank <= f.rank)
        return;
    size_t len = 0;
    while (len < n && p[len] != 0 && p[len] != '\n' && p[len] != '\r')
        len++;
    if (len > maxtext) {
        len = maxtext;
        while (len > 0 && (p[len] & 0xC0) == 0x80)
            len--;
    }
    std::memcpy(f.text, p, len);
    f.text[len] = '\0';
    f.len = len;
    f.rank = rank;
}

moviefield *fieldof(moviefacts &facts, uint32_t itemtype)
{
    switch (itemtype) {
    case 0xA9646179: // ©day
        return &facts.creation;
    case 0xA96D616B: // ©mak
        return &facts.make;
    case 0xA96D6F64: // ©mod
        return &facts.model;
    }
    return nullptr;
}

// The value of an item's `data` box: a type (1 is UTF-8 text), a locale,
// then the value.
blockstatus readdatabox(const source &mem, const isobox &item, int depth, moviefield &f, int rank,
                        camerablock &block)
{
    boxlevel lvl = enterbox(levelof(mem, depth), item);
    isobox d;
    blockstatus st = findbox(lvl, fourcc("data"), d);
    if (st != blockstatus::found)
        return st == blockstatus::none ? blockstatus::found : walkstopped(block, lvl, st);
    bytereader r = boxreader(mem, d);
    uint32_t type = r.u32();
    r.skip(4);
    if (r.ok && type == 1)
        settext(f, r.p + r.pos, r.size - r.pos, rank);
    return blockstatus::found;
}

// The keys of a `meta` box held in memory, and its items: numbered by key
// (Apple's `mdta` keys) or named by type (iTunes-style ©day, ©mak, ©mod).
// QuickTime writes `meta` as a plain box, ISO files as a full box whose
// version and flags are 0: a plain box begins with the size of a child,
// never 0, and most often that child is `hdlr`.
blockstatus readmetabox(const source &mem, int depth, moviefacts &facts, camerablock &block)
{
    bytereader head{mem.head, mem.size};
    uint32_t first = head.u32(), second = head.u32();
    bool plain = !head.ok || second == fourcc("hdlr") || first != 0;
    uint64_t skip = plain ? 0 : 4;
    boxlevel lvl = levelof(mem, depth);
    if (mem.size < skip)
        return corrupt(block, "box shorter than its fields");
    lvl.pos = skip;
    constexpr int nkeys = 4;
    const char *const keynames[nkeys] = {"com.apple.quicktime.creationdate", "com.apple.quicktime.make",
                                         "com.apple.quicktime.model", "com.apple.quicktime.content.identifier"};
    moviefield *const keyfields[nkeys] = {&facts.creation, &facts.make, &facts.model, &facts.contentid};
    uint32_t keyindex[nkeys] = {0, 0, 0, 0};
    isobox b, ilst;
    bool hasilst = false;
    blockstatus st;
    while ((st = nextbox(lvl, b)) == blockstatus::found) {
        if (b.type == fourcc("ilst") && !hasilst) {
            ilst = b;
            hasilst = true;
        } else if (b.type == fourcc("keys")) {
            bytereader r = boxreader(mem, b);
            r.skip(4);
            uint32_t count = r.u32();
            if (!r.ok || uint64_t{count} > (r.size - r.pos) / 8)
                return corrupt(block, "key count past its box");
            for (uint32_t i = 0; i < count; i++) {
                uint32_t size = r.u32();
                r.skip(4);
                const unsigned char *name = r.ok && size >= 8 ? r.take(size - 8) : nullptr;
                if (name == nullptr)
                    return corrupt(block, "key past its box");
                for (int k = 0; k < nkeys; k++)
                    if (size - 8 == std::strlen(keynames[k]) && std::memcmp(name, keynames[k], size - 8) == 0)
                        keyindex[k] = i + 1;
            }
        }
    }
    if (st != blockstatus::none)
        return walkstopped(block, lvl, st);
    if (!hasilst)
        return blockstatus::found;
    boxlevel items = enterbox(levelof(mem, depth), ilst);
    while ((st = nextbox(items, b)) == blockstatus::found) {
        for (int k = 0; k < nkeys; k++)
            if (keyindex[k] != 0 && b.type == keyindex[k] &&
                (st = readdatabox(mem, b, depth + 1, *keyfields[k], fromkeys, block)) != blockstatus::found)
                return st;
        if (moviefield *f = fieldof(facts, b.type))
            if ((st = readdatabox(mem, b, depth + 1, *f, fromitems, block)) != blockstatus::found)
                return st;
    }
    return st == blockstatus::none ? blockstatus::found : walkstopped(block, items, st);
}

// QuickTime's user data in memory: texts ©day, ©mak, ©mod (a 16-bit
// length, a language code, the text), and a `meta` box of items.
blockstatus readudta(const source &mem, int depth, moviefacts &facts, camerablock &block)
{
    boxlevel lvl = levelof(mem, depth);
    isobox b;
    blockstatus st;
    while ((st = nextbox(lvl, b)) == blockstatus::found) {
        if (b.type == fourcc("meta")) {
            bytereader r = boxreader(mem, b);
            source sub = memorysource(r.p, r.size);
            if ((st = readmetabox(sub, depth + 1, facts, block)) != blockstatus::found)
                return st;
        } else if (moviefield *f = fieldof(facts, b.type)) {
            bytereader r = boxreader(mem, b);
            r.skip(4);
            if (r.u32() == fourcc("data") && r.ok) {
                if ((st = readdatabox(mem, b, depth + 1, *f, fromudta, block)) != blockstatus::found)
                    return st;
                continue;
            }
            // A length, a language code, then the text.
            r = boxreader(mem, b);
            uint32_t len = r.u16();
            r.skip(2);
            if (r.ok)
                settext(*f, r.p + r.pos, std::min<uint64_t>(len, r.size - r.pos), fromudta);
        }
    }
    return st == blockstatus::none ? blockstatus::found : walkstopped(block, lvl, st);
}

// The movie header: version 0 has 32-bit times, version 1 64-bit ones,
// both in seconds since 1904.
blockstatus readmvhd(const source &src, const isobox &b, moviefacts &facts, camerablock &block)
{
    unsigned char h[20];
    size_t n = static_cast<size_t>(std::min<uint64_t>(b.bodysize, sizeof h));
    if (!readat(src, b.body, h, n))
        return blockstatus::unreadable;
    bytereader r{h, n};
    uint32_t version = r.u8();
    if (!r.ok || version > 1)
        return blockstatus::found;
    r.skip(3);
    facts.created = version == 0 ? r.u32() : r.u64();
    facts.modified = version == 0 ? r.u32() : r.u64();
    if (!r.ok)
        return corrupt(block, "movie header shorter than its fields");
    facts.hasmvhd = true;
    return blockstatus::found;
}

// The camera time of a movie count of seconds since 1904; false for 0,
// which names no moment, and for counts past any calendar.
bool moviemoment(uint64_t count, time_t *t, struct tm *reading)
{
    if (count == 0 || count > uint64_t{1} << 40)
        return false;
    *t = static_cast<time_t>(static_cast<int64_t>(count) - moviepoch);
    return calendarreading(*t, reading);
}

// The lines, in their order, each only where the movie has it.
void movielines(const moviefacts &facts, camerablock &block)
{
    char out[2 * 40 + 4 * (18 + maxtext + 1) + 1];
    size_t len = 0;
    auto start = [&](const char *name) {
        size_t n = std::strlen(name);
        std::memcpy(out + len, name, n);
        out[len + n] = '=';
        return out + len + n + 1;
    };
    auto end = [&](char *p) {
        *p++ = '\n';
        len = static_cast<size_t>(p - out);
    };
    auto datetime = [&](const char *name, uint64_t count) {
        time_t t;
        struct tm r;
        if (facts.hasmvhd && moviemoment(count, &t, &r))
            end(putreading(start(name), r));
    };
    auto text = [&](const char *name, const moviefield &f) {
        if (f.rank == 0)
            return;
        char *p = start(name);
        std::memcpy(p, f.text, f.len);
        end(p + f.len);
    };
    datetime("CreateDate", facts.created);
    datetime("ModifyDate", facts.modified);
    text("CreationDate", facts.creation);
    text("Make", facts.make);
    text("Model", facts.model);
    text("ContentIdentifier", facts.contentid);
    len = std::min(len, sizeof out - 1);
    block.storage.resize(std::max<size_t>(len, 1));
    std::memcpy(block.storage.data(), out, len);
    block.data = block.storage.data();
    block.size = static_cast<int>(len);

    time_t t;
    struct tm r;
    moviedate date;
    if (facts.creation.rank != 0 && moviedatetext(facts.creation.text, facts.creation.len, &date)) {
        block.hasshot = true;
        block.shot = date.reading;
        block.shothundredths = date.hundredths;
        if (date.utc) {
            block.shotzone = camerablock::zone::utc;
        } else if (date.hasoffset) {
            block.shotzone = camerablock::zone::offset;
            block.shotoffset = date.offset;
        }
    } else if (facts.hasmvhd && moviemoment(facts.created, &t, &r)) {
        block.hasshot = true;
        block.shot = t;
        block.shotzone = camerablock::zone::utc;
    }
}

} // namespace

blockstatus readmovie(const source &src, camerablock &block)
{
    resetblock(block);
    moviefacts facts;
    boxlevel top = toplevel(src);
    isobox moov, b;
    blockstatus st = findbox(top, fourcc("moov"), moov);
    if (st != blockstatus::found && st != blockstatus::none)
        return walkstopped(block, top, st);
    if (st == blockstatus::found) {
        boxlevel lvl = enterbox(top, moov);
        while ((st = nextbox(lvl, b)) == blockstatus::found) {
            if (b.type == fourcc("mvhd") && !facts.hasmvhd) {
                if ((st = readmvhd(src, b, facts, block)) != blockstatus::found)
                    return st;
            } else if (b.type == fourcc("meta") || b.type == fourcc("udta")) {
                // Read whole, where not too large to read: they are small.
                blockstatus rs;
                const char *fault = nullptr;
                const unsigned char *p = boxbytes(src, b, block.substorage, &rs, &fault);
                if (p == nullptr) {
                    if (rs == blockstatus::unreadable)
                        return rs;
                    continue;
                }
                source mem = memorysource(p, b.bodysize);
                rs = b.type == fourcc("meta") ? readmetabox(mem, 2, facts, block)
                                              : readudta(mem, 2, facts, block);
                if (rs != blockstatus::found)
                    return rs;
            }
        }
        if (st != blockstatus::none)
            return walkstopped(block, lvl, st);
    }
    movielines(facts, block);
    if (block.size == 0)
        return blockstatus::none;
    block.kind = blockkind::movie;
    return blockstatus::found;
}
