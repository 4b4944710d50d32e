// The walk over ISO base media boxes.  A box begins with a 32-bit size and
// a four-character type; size 1 puts a 64-bit size after the type, size 0
// makes the box run to the end of its parent, and the type `uuid` is
// followed by a 16-byte user type.  A header is refused before anything
// else when its size is below the header or runs past the parent; the walk
// then steps over the box by its size, so boxes it does not know cost
// nothing, and every level has a bound on its depth and on its boxes.
#include "boxwalk.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A header: size and type, a 64-bit size, a user type.
constexpr size_t maxheader = 8 + 8 + 16;

blockstatus broken(boxlevel &lvl, const char *fault)
{
    lvl.fault = fault;
    lvl.pos = lvl.end;
    return blockstatus::corrupt;
}

} // namespace

boxlevel toplevel(const source &src)
{
    boxlevel lvl;
    lvl.src = &src;
    lvl.end = src.size;
    return lvl;
}

boxlevel levelof(const source &src, int depth)
{
    boxlevel lvl = toplevel(src);
    lvl.depth = depth;
    if (depth > maxboxdepth)
        broken(lvl, "boxes nested too deep");
    return lvl;
}

boxlevel enterbox(const boxlevel &parent, const isobox &b, uint64_t skip)
{
    boxlevel lvl;
    lvl.src = parent.src;
    lvl.depth = parent.depth + 1;
    lvl.pos = b.body;
    lvl.end = b.body + b.bodysize;
    if (lvl.depth > maxboxdepth)
        broken(lvl, "boxes nested too deep");
    else if (skip > b.bodysize)
        broken(lvl, "box shorter than its fields");
    else
        lvl.pos += skip;
    return lvl;
}

blockstatus nextbox(boxlevel &lvl, isobox &b)
{
    if (lvl.fault != nullptr)
        return blockstatus::corrupt;
    if (lvl.pos >= lvl.end)
        return blockstatus::none;
    if (++lvl.count > maxboxesperlevel)
        return broken(lvl, "too many boxes in one level");
    uint64_t left = lvl.end - lvl.pos;
    const bool top = lvl.depth == 0;
    const char *cut = top ? "box header past the end of the file" : "box header past its parent";
    // The plain header first, and the rest of a long one where its size or
    // type asks for it: all at once where the head holds it.
    unsigned char h[maxheader];
    size_t n = 0;
    bool unreadable = false;
    auto need = [&](size_t k) {
        if (n >= k)
            return true;
        if (left < k)
            return false;
        size_t want = k;
        if (inextent(lvl.pos, k, lvl.src->headsize))
            want = static_cast<size_t>(std::min<uint64_t>({left, maxheader, lvl.src->headsize - lvl.pos}));
        if (!readat(*lvl.src, lvl.pos + n, h + n, want - n)) {
            unreadable = true;
            return false;
        }
        n = want;
        return true;
    };
    if (!need(8))
        return unreadable ? blockstatus::unreadable : broken(lvl, cut);
    uint64_t size = benumber(h, 4);
    uint64_t header = 8;
    if (size == 1) {
        if (!need(16))
            return unreadable ? blockstatus::unreadable : broken(lvl, cut);
        size = benumber(h + 8, 8);
        header = 16;
    } else if (size == 0) {
        size = left;
    }
    b.type = static_cast<uint32_t>(benumber(h + 4, 4));
    if (b.type == fourcc("uuid")) {
        if (!need(static_cast<size_t>(header) + 16))
            return unreadable ? blockstatus::unreadable : broken(lvl, cut);
        std::memcpy(b.usertype, h + header, 16);
        header += 16;
    }
    if (size < header)
        return broken(lvl, "box size below its header");
    if (size > left)
        return broken(lvl, top ? "box size past the end of the file" : "box size past its parent");
    b.start = lvl.pos;
    b.size = size;
    b.body = lvl.pos + header;
    b.bodysize = size - header;
    lvl.pos += size;
    return blockstatus::found;
}

blockstatus findbox(boxlevel &lvl, uint32_t type, isobox &b)
{
    blockstatus st;
    while ((st = nextbox(lvl, b)) == blockstatus::found)
        if (b.type == type)
            return st;
    return st;
}

blockstatus walkstopped(camerablock &block, const boxlevel &lvl, blockstatus st)
{
    if (st == blockstatus::corrupt)
        block.fault = lvl.fault;
    return st;
}

blockstatus findtopbox(const source &src, uint32_t type, isobox &b, camerablock &block)
{
    boxlevel top = toplevel(src);
    return walkstopped(block, top, findbox(top, type, b));
}

const unsigned char *boxbytes(const source &src, const isobox &b, bytebuffer &scratch,
                              blockstatus *status, const char **fault)
{
    if (b.bodysize > maxboxread) {
        *status = blockstatus::corrupt;
        *fault = "box too large to read";
        return nullptr;
    }
    if (inextent(b.body, b.bodysize, src.headsize))
        return src.head + b.body;
    size_t n = static_cast<size_t>(b.bodysize);
    scratch.resize(std::max<size_t>(n, 1));
    if (!readat(src, b.body, scratch.data(), n)) {
        *status = blockstatus::unreadable;
        return nullptr;
    }
    return scratch.data();
}

bytereader boxreader(const source &mem, const isobox &b)
{
    bytereader r;
    if (!inextent(b.body, b.bodysize, mem.headsize)) {
        r.ok = false;
        return r;
    }
    r.p = mem.head + b.body;
    r.size = b.bodysize;
    return r;
}

source memorysource(const unsigned char *p, uint64_t n)
{
    source src;
    src.size = n;
    src.head = p;
    src.headsize = static_cast<size_t>(n);
    return src;
}
