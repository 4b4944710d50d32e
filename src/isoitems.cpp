// The readers of the stills kept in ISO base media files, each ending in a
// TIFF block behind "Exif\0\0" that the EXIF walk takes.  HEIF and AVIF
// keep the EXIF data as an item of `meta`: `iinf` names the item of type
// Exif, `iloc` says where its bytes lie (in the file, in `idat`, or in other
// items).  CR3 keeps two TIFF blocks in boxes of Canon's own uuid box inside
// `moov`.  A JPEG XL container has an `Exif` box.
#include "isoitems.hpp"

#include "boxwalk.hpp"
#include "bytes.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {


// Extents of one item, and items whose data lies in other items.
constexpr int maxextents = 16;
constexpr int maxitemchain = 4;
// The work of finding where the Exif item lies, for the whole file: each
// iloc entry and iref box stepped over, each item resolved, is one unit.
// A file of a few hundred items spends a few thousand.  The items that
// other items' data lie in are resolved once each, and kept.
constexpr int maxitemwork = 1 << 16;
constexpr size_t maxitemskept = 64;
const char *const toomuchwork = "too many item lookups";

const unsigned char canonuuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                     0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

// ---- EXIF blocks

// A range of the file's bytes.
struct range {
    uint64_t off = 0;
    uint64_t len = 0;
};

// Bytes [from, from + n) of the ranges laid end to end; the caller has
// checked that they hold them.
bool gather(const source &src, const range *r, int nr, uint64_t from, unsigned char *out, uint64_t n)
{
    for (int i = 0; i < nr && n > 0; i++) {
        if (from >= r[i].len) {
            from -= r[i].len;
            continue;
        }
        uint64_t take = std::min(r[i].len - from, n);
        if (!readat(src, r[i].off + from, out, static_cast<size_t>(take)))
            return false;
        out += take;
        n -= take;
        from = 0;
    }
    return true;
}

// The block from the data of an Exif item or box: a 4-byte offset to the
// TIFF header, counted from the end of the offset, then the TIFF data.
// Some writers put "Exif\0\0" before the TIFF header and count the offset
// past it, others count it to those six bytes: either way the block gets
// them once.  A block that the head holds in this form is used in place.
blockstatus placeexif(const source &src, const range *r, int nr, camerablock &block, const char *pastfault)
{
    uint64_t total = 0;
    for (int i = 0; i < nr; i++)
        total += r[i].len;
    unsigned char skipbytes[4];
    if (total < 4)
        return corrupt(block, pastfault);
    if (!gather(src, r, nr, 0, skipbytes, 4))
        return blockstatus::unreadable;
    uint64_t tiff = 4 + uint64_t{be32(skipbytes)};
    if (tiff > total)
        return corrupt(block, pastfault);
    uint64_t n = total - tiff;
    if (n > maxboxread)
        return corrupt(block, "camera block above 4 MiB");
    block.kind = blockkind::exif;
    if (nr == 1) {
        uint64_t at = r[0].off + tiff;
        if (tiff >= 6 && inextent(at - 6, n + 6, src.headsize) && isexifheader(src.head + at - 6, n + 6)) {
            block.data = src.head + at - 6;
            block.size = static_cast<int>(n + 6);
            return blockstatus::found;
        }
        if (inextent(at, n, src.headsize) && isexifheader(src.head + at, n)) {
            block.data = src.head + at;
            block.size = static_cast<int>(n);
            return blockstatus::found;
        }
    }
    block.storage.resize(static_cast<size_t>(exifheadersize + n));
    if (!gather(src, r, nr, tiff, block.storage.data() + exifheadersize, n))
        return blockstatus::unreadable;
    exifform(block.storage, n, &block.data, &block.size);
    return blockstatus::found;
}

// A box whose contents are TIFF data as they stand (CR3's CMT boxes), as
// a block of the exif form in `buf`.
blockstatus placetiff(const source &src, const isobox &b, bytebuffer &buf,
                      const unsigned char **data, int *size, camerablock &block)
{
    if (b.bodysize > maxboxread)
        return corrupt(block, "camera block above 4 MiB");
    buf.resize(static_cast<size_t>(exifheadersize + b.bodysize));
    std::memcpy(buf.data(), exifheader, exifheadersize);
    if (!readat(src, b.body, buf.data() + exifheadersize, static_cast<size_t>(b.bodysize)))
        return blockstatus::unreadable;
    *data = buf.data();
    *size = static_cast<int>(buf.size());
    return blockstatus::found;
}

// ---- HEIF items

// The boxes of `meta` that say where items lie.  `meta` is held in memory
// (`contents`); `origin` is where its contents begin in the file.
struct heifmeta {
    source contents;
    uint64_t origin = 0;
    isobox iinf, iloc, iref, idat;
    bool hasiinf = false, hasiloc = false, hasiref = false, hasidat = false;
};

struct location {
    uint32_t method = 0; // 0 file offsets, 1 offsets in idat, 2 offsets in other items
    uint64_t base = 0;
    int count = 0;
    struct {
        uint64_t index, off, len;
    } extent[maxextents];
};

// An item whose data was found, with the longest chain of items below it.
struct resolveditem {
    uint32_t id = 0;
    int height = 0;
    int count = 0;
    range ranges[maxextents];
};

struct itemwork {
    int left = maxitemwork;
    std::vector<resolveditem> kept;
};

bool spend(itemwork &work)
{
    if (work.left == 0)
        return false;
    work.left--;
    return true;
}

bytereader readerof(const heifmeta &h, const isobox &b)
{
    return boxreader(h.contents, b);
}

// The id of the first item of type Exif: infe version 2 has 16-bit ids,
// version 3 32-bit ones; earlier versions name no item type.
blockstatus findexifitem(const heifmeta &h, uint32_t *id, camerablock &block)
{
    bytereader head = readerof(h, h.iinf);
    uint32_t version = head.u8();
    head.skip(3);
    boxlevel lvl = enterbox(levelof(h.contents, 1), h.iinf, version == 0 ? 6 : 8);
    isobox b;
    blockstatus st;
    while ((st = findbox(lvl, fourcc("infe"), b)) == blockstatus::found) {
        bytereader r = readerof(h, b);
        uint32_t v = r.u8();
        r.skip(3);
        if (v < 2)
            continue;
        uint32_t item = v == 2 ? r.u16() : r.u32();
        r.skip(2);
        uint32_t type = r.u32();
        if (!r.ok)
            return corrupt(block, "item entry shorter than its fields");
        if (type == fourcc("Exif")) {
            *id = item;
            return blockstatus::found;
        }
    }
    return walkstopped(block, lvl, st);
}

// The location of item `id` in iloc (versions 0, 1 and 2).
blockstatus findlocation(const heifmeta &h, uint32_t id, itemwork &work, location &loc, camerablock &block)
{
    bytereader r = readerof(h, h.iloc);
    uint32_t version = r.u8();
    r.skip(3);
    uint32_t sizes = r.u16();
    unsigned offsize = sizes >> 12, lensize = sizes >> 8 & 15, basesize = sizes >> 4 & 15;
    unsigned indexsize = version == 1 || version == 2 ? sizes & 15 : 0;
    for (unsigned s : {offsize, lensize, basesize, indexsize})
        if (s != 0 && s != 4 && s != 8)
            return corrupt(block, "item location field of a size other than 0, 4 or 8");
    if (version > 2)
        return corrupt(block, "item locations of an unknown version");
    uint32_t items = version < 2 ? r.u16() : r.u32();
    const bool methods = version == 1 || version == 2;
    // Each entry holds at least an id, a data reference and an extent count.
    const uint64_t leastentry = (version < 2 ? 2 : 4) + (methods ? 2 : 0) + 4;
    if (!r.ok || uint64_t{items} > (r.size - r.pos) / leastentry)
        return corrupt(block, "item count past its box");
    const uint64_t extentsize = uint64_t{indexsize} + offsize + lensize;
    for (uint32_t i = 0; i < items; i++) {
        if (!spend(work))
            return corrupt(block, toomuchwork);
        uint32_t item = version < 2 ? r.u16() : r.u32();
        uint32_t method = methods ? r.u16() & 15 : 0;
        r.skip(2);
        uint64_t base = r.number(basesize);
        uint32_t extents = r.u16();
        if (!r.ok)
            return corrupt(block, "item location past its box");
        if (item != id) {
            if (!r.skip(extentsize * extents))
                return corrupt(block, "item location past its box");
            continue;
        }
        if (extents > maxextents)
            return corrupt(block, "too many item extents");
        loc.method = method;
        loc.base = base;
        loc.count = static_cast<int>(extents);
        for (uint32_t e = 0; e < extents; e++) {
            loc.extent[e].index = r.number(indexsize);
            loc.extent[e].off = r.number(offsize);
            loc.extent[e].len = r.number(lensize);
        }
        if (!r.ok)
            return corrupt(block, "item location past its box");
        return blockstatus::found;
    }
    return corrupt(block, "item without a location");
}

// The k-th item (from 1) that item `from` refers to by an `iloc` reference.
blockstatus findreference(const heifmeta &h, uint32_t from, uint64_t k, itemwork &work, uint32_t *to,
                          camerablock &block)
{
    if (!h.hasiref)
        return corrupt(block, "item reference missing");
    bytereader head = readerof(h, h.iref);
    uint32_t version = head.u8();
    unsigned idsize = version == 0 ? 2 : 4;
    boxlevel lvl = enterbox(levelof(h.contents, 1), h.iref, 4);
    isobox b;
    blockstatus st;
    while ((st = findbox(lvl, fourcc("iloc"), b)) == blockstatus::found) {
        if (!spend(work))
            return corrupt(block, toomuchwork);
        bytereader r = readerof(h, b);
        uint32_t item = static_cast<uint32_t>(r.number(idsize));
        uint32_t count = r.u16();
        if (!r.ok || !r.has(uint64_t{count} * idsize))
            return corrupt(block, "item reference past its box");
        if (item != from)
            continue;
        if (k < 1 || k > count)
            break;
        r.skip((k - 1) * idsize);
        *to = static_cast<uint32_t>(r.number(idsize));
        return blockstatus::found;
    }
    if (st != blockstatus::none && st != blockstatus::found)
        return walkstopped(block, lvl, st);
    return corrupt(block, "item reference missing");
}

bool addrange(range *out, int *n, uint64_t off, uint64_t len)
{
    if (*n >= maxextents)
        return false;
    out[*n].off = off;
    out[*n].len = len;
    ++*n;
    return true;
}

const resolveditem *keptitem(const itemwork &work, uint32_t id)
{
    for (const resolveditem &k : work.kept)
        if (k.id == id)
            return &k;
    return nullptr;
}

// The file ranges that hold the data of item `id`, in order, and the
// longest chain of items below it.  An extent of length 0 runs to the end
// of what holds it.  An item resolved before gives its ranges again where
// its chain still fits below `depth`, as resolving it afresh would.
blockstatus itemranges(const source &src, const heifmeta &h, uint32_t id, int depth, itemwork &work, range *out,
                       int *n, int *height, camerablock &block)
{
    if (depth > maxitemchain)
        return corrupt(block, "item references in a loop");
    if (!spend(work))
        return corrupt(block, toomuchwork);
    if (const resolveditem *k = keptitem(work, id)) {
        if (depth + k->height > maxitemchain)
            return corrupt(block, "item references in a loop");
        std::copy(k->ranges, k->ranges + k->count, out);
        *n = k->count;
        *height = k->height;
        return blockstatus::found;
    }
    location loc;
    blockstatus st = findlocation(h, id, work, loc, block);
    if (st != blockstatus::found)
        return st;
    *height = 0;
    for (int e = 0; e < loc.count; e++) {
        const auto &x = loc.extent[e];
        if (loc.method == 0 || loc.method == 1) {
            uint64_t holder = src.size, shift = 0;
            const char *past = "item extent past the end of the file";
            if (loc.method == 1) {
                if (!h.hasidat)
                    return corrupt(block, "item data in a missing idat box");
                holder = h.idat.bodysize;
                shift = h.origin + h.idat.body;
                past = "item extent past its idat box";
            }
            if (!inextent(loc.base, 0, holder) || !inextent(x.off, 0, holder - loc.base))
                return corrupt(block, past);
            uint64_t off = loc.base + x.off;
            uint64_t len = x.len != 0 ? x.len : holder - off;
            if (!inextent(off, len, holder))
                return corrupt(block, past);
            if (!addrange(out, n, shift + off, len))
                return corrupt(block, "too many item extents");
        } else if (loc.method == 2) {
            uint32_t ref = 0;
            if ((st = findreference(h, id, x.index != 0 ? x.index : 1, work, &ref, block)) != blockstatus::found)
                return st;
            if (ref == id)
                return corrupt(block, "item data refers to itself");
            range sub[maxextents];
            int ns = 0, subheight = 0;
            if ((st = itemranges(src, h, ref, depth + 1, work, sub, &ns, &subheight, block)) != blockstatus::found)
                return st;
            *height = std::max(*height, subheight + 1);
            // The extent is a slice of the other item's data.
            uint64_t total = 0;
            for (int i = 0; i < ns; i++)
                total += sub[i].len;
            if (!inextent(loc.base, 0, total) || !inextent(x.off, 0, total - loc.base))
                return corrupt(block, "item extent past its item");
            uint64_t from = loc.base + x.off;
            uint64_t len = x.len != 0 ? x.len : total - from;
            if (!inextent(from, len, total))
                return corrupt(block, "item extent past its item");
            for (int i = 0; i < ns && len > 0; i++) {
                if (from >= sub[i].len) {
                    from -= sub[i].len;
                    continue;
                }
                uint64_t take = std::min(sub[i].len - from, len);
                if (!addrange(out, n, sub[i].off + from, take))
                    return corrupt(block, "too many item extents");
                len -= take;
                from = 0;
            }
        } else {
            return corrupt(block, "item of an unknown construction method");
        }
    }
    // The Exif item itself (depth 0) is not asked for again but in a loop.
    if (depth > 0) {
        if (work.kept.size() >= maxitemskept)
            return corrupt(block, toomuchwork);
        resolveditem &k = work.kept.emplace_back();
        k.id = id;
        k.height = *height;
        k.count = *n;
        std::copy(out, out + *n, k.ranges);
    }
    return blockstatus::found;
}

} // namespace

blockstatus readheif(const source &src, camerablock &block)
{
    resetblock(block);
    isobox meta;
    blockstatus st = findtopbox(src, fourcc("meta"), meta, block);
    if (st != blockstatus::found)
        return st;
    heifmeta h;
    const unsigned char *m = boxbytes(src, meta, block.substorage, &st, &block.fault);
    if (m == nullptr)
        return st;
    h.contents = memorysource(m, meta.bodysize);
    h.origin = meta.body;
    boxlevel lvl = levelof(h.contents, 1);
    if (meta.bodysize < 4)
        return corrupt(block, "box shorter than its fields");
    lvl.pos = 4;
    isobox b;
    while ((st = nextbox(lvl, b)) == blockstatus::found) {
        if (b.type == fourcc("iinf") && !h.hasiinf) {
            h.iinf = b;
            h.hasiinf = true;
        } else if (b.type == fourcc("iloc") && !h.hasiloc) {
            h.iloc = b;
            h.hasiloc = true;
        } else if (b.type == fourcc("iref") && !h.hasiref) {
            h.iref = b;
            h.hasiref = true;
        } else if (b.type == fourcc("idat") && !h.hasidat) {
            h.idat = b;
            h.hasidat = true;
        }
    }
    if (st != blockstatus::none)
        return walkstopped(block, lvl, st);
    if (!h.hasiinf || !h.hasiloc)
        return blockstatus::none;
    uint32_t id = 0;
    if ((st = findexifitem(h, &id, block)) != blockstatus::found)
        return st;
    range r[maxextents];
    int n = 0, height = 0;
    itemwork work;
    if ((st = itemranges(src, h, id, 0, work, r, &n, &height, block)) != blockstatus::found)
        return st;
    return placeexif(src, r, n, block, "Exif offset past its item");
}

blockstatus readcr3(const source &src, camerablock &block)
{
    resetblock(block);
    boxlevel top = toplevel(src);
    isobox moov, b;
    blockstatus st = findbox(top, fourcc("moov"), moov);
    if (st != blockstatus::found)
        return walkstopped(block, top, st);
    boxlevel lvl = enterbox(top, moov);
    while ((st = findbox(lvl, fourcc("uuid"), b)) == blockstatus::found)
        if (std::memcmp(b.usertype, canonuuid, 16) == 0)
            break;
    if (st != blockstatus::found)
        return walkstopped(block, lvl, st);
    boxlevel canon = enterbox(lvl, b);
    isobox cmt1, cmt2;
    bool has1 = false, has2 = false;
    // The walk stops once both are found: the thumbnail and the boxes after
    // them often lie beyond the head.
    while (!(has1 && has2) && (st = nextbox(canon, b)) == blockstatus::found) {
        if (b.type == fourcc("CMT1") && !has1) {
            cmt1 = b;
            has1 = true;
        } else if (b.type == fourcc("CMT2") && !has2) {
            cmt2 = b;
            has2 = true;
        }
    }
    if (!(has1 && has2) && st != blockstatus::none)
        return walkstopped(block, canon, st);
    if (!has1)
        return blockstatus::none;
    if ((st = placetiff(src, cmt1, block.storage, &block.data, &block.size, block)) != blockstatus::found)
        return st;
    if (has2 && (st = placetiff(src, cmt2, block.substorage, &block.subdata, &block.subsize, block)) !=
                    blockstatus::found)
        return st;
    block.kind = blockkind::exif;
    return blockstatus::found;
}

blockstatus readjxl(const source &src, camerablock &block)
{
    resetblock(block);
    isobox b;
    if (blockstatus st = findtopbox(src, fourcc("Exif"), b, block); st != blockstatus::found)
        return st;
    const range r{b.body, b.bodysize};
    return placeexif(src, &r, 1, block, "Exif offset past its box");
}
