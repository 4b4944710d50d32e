// The kinds of file: which kind a file is, told by its first bytes, and the
// reader that finds its camera block.
#include "filekind.hpp"

#include "bytes.hpp"
#include "isoitems.hpp"
#include "isomovie.hpp"
#include "jpegread.hpp"
#include "nametext.hpp"
#include "pngread.hpp"
#include "riffread.hpp"
#include "tiffread.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

bool startswith(const unsigned char *head, size_t n, size_t at, const char *magic, size_t len)
{
    return n >= at + len && std::memcmp(head + at, magic, len) == 0;
}

// TIFF under its own magic number and under those of the raw files built
// on it: Olympus ORF, Panasonic RW2 and RWL.
bool istiff(const unsigned char *head, size_t n)
{
    for (const char *magic : {"II*\0", "MM\0*", "IIRO", "IIRS", "MMOR", "IIU\0"})
        if (startswith(head, n, 0, magic, 4))
            return true;
    return false;
}

bool israf(const unsigned char *head, size_t n)
{
    return startswith(head, n, 0, "FUJIFILMCCD-RAW ", 16);
}

bool ismrw(const unsigned char *head, size_t n)
{
    return startswith(head, n, 0, "\0MRM", 4);
}

bool ispng(const unsigned char *head, size_t n)
{
    return startswith(head, n, 0, "\x89PNG\r\n\x1a\n", 8);
}

bool isriff(const unsigned char *head, size_t n)
{
    return startswith(head, n, 0, "RIFF", 4);
}

bool iswebp(const unsigned char *head, size_t n)
{
    return isriff(head, n) && startswith(head, n, 8, "WEBP", 4);
}

bool isavi(const unsigned char *head, size_t n)
{
    return isriff(head, n) && startswith(head, n, 8, "AVI ", 4);
}

// ---- ISO base media files, told by their first box

bool inlist(uint32_t brand, std::initializer_list<uint32_t> list)
{
    return std::find(list.begin(), list.end(), brand) != list.end();
}

bool heifbrand(uint32_t b)
{
    return inlist(b, {fourcc("heic"), fourcc("heix"), fourcc("hevc"), fourcc("hevx"), fourcc("heim"),
                      fourcc("heis"), fourcc("hevm"), fourcc("hevs"), fourcc("mif1"), fourcc("mif2"),
                      fourcc("msf1"), fourcc("avif"), fourcc("avis"), fourcc("avio"), fourcc("miaf")});
}

bool moviebrand(uint32_t b)
{
    return inlist(b, {fourcc("isom"), fourcc("iso2"), fourcc("iso3"), fourcc("iso4"), fourcc("iso5"),
                      fourcc("iso6"), fourcc("mp41"), fourcc("mp42"), fourcc("qt  "), fourcc("M4V "),
                      fourcc("M4VH"), fourcc("M4VP"), fourcc("3gp4"), fourcc("3gp5"), fourcc("3gp6"),
                      fourcc("3g2a"), fourcc("avc1"), fourcc("mmp4")});
}

// The compatible brands looked at lie in the first 4 KiB, which every head
// holds: so the kind of a file whose ftyp claims more is the same however
// much of it was read.
constexpr size_t brandsreach = 4096;

// The kind of an ISO file by the brands of `ftyp`, or a movie's first box;
// unknown for anything else.  The major brand decides where it is known;
// else the compatible brands, Canon's first.  Any other ISO file is taken
// for a movie.
filekind isokind(const unsigned char *head, size_t n)
{
    if (n < 8)
        return filekind::unknown;
    uint32_t type = be32(head + 4);
    if (inlist(type, {fourcc("moov"), fourcc("mdat"), fourcc("wide"), fourcc("free"), fourcc("skip")}))
        return filekind::movie;
    if (type != fourcc("ftyp") || n < 12)
        return filekind::unknown;
    uint32_t major = be32(head + 8);
    size_t end = std::min<size_t>({be32(head), n, brandsreach});
    if (major == fourcc("crx "))
        return filekind::cr3;
    if (heifbrand(major))
        return filekind::heif;
    if (moviebrand(major))
        return filekind::movie;
    filekind kind = filekind::movie;
    for (size_t at = 16; at + 4 <= end; at += 4) {
        uint32_t b = be32(head + at);
        if (b == fourcc("crx "))
            return filekind::cr3;
        if (heifbrand(b))
            kind = filekind::heif;
    }
    return kind;
}

bool iscr3(const unsigned char *head, size_t n)
{
    return isokind(head, n) == filekind::cr3;
}

bool isheif(const unsigned char *head, size_t n)
{
    return isokind(head, n) == filekind::heif;
}

bool ismovie(const unsigned char *head, size_t n)
{
    return isokind(head, n) == filekind::movie;
}

// JPEG XL: a container begins with its signature box, a bare codestream
// with FF 0A.
bool isjxlcontainer(const unsigned char *head, size_t n)
{
    return startswith(head, n, 0, "\0\0\0\x0cJXL \r\n\x87\n", 12);
}

bool isjxlcodestream(const unsigned char *head, size_t n)
{
    return startswith(head, n, 0, "\xff\x0a", 2);
}

bool anyfile(const unsigned char *, size_t)
{
    return true;
}

using reader = blockstatus (*)(const source &, camerablock &);

// One kind of file: its magic test over the head, its reader (none for a
// kind that holds no camera block), its usual extension, and the
// extensions that cameras, phones and raw developers give its files.
struct kindrow {
    filekind kind;
    bool (*is)(const unsigned char *head, size_t n);
    reader read;
    const char *usual;
    const char *extensions[24];
};

// The first row whose test the head passes gives the file its kind.  All
// the raw files built on TIFF are one kind.  A file of no other kind is
// scanned as a JPEG stream, as some cameras' files hold one after a header
// of their own.
const kindrow kinds[] = {
    {filekind::tiff, istiff, readtiff, "tif",
     {"tif", "tiff", "dng", "cr2", "nef", "nrw", "arw", "sr2", "srf", "pef", "srw", "3fr", "erf", "iiq", "mos", "kdc",
      "dcr", "orf", "rw2", "rwl", "mef", "raw"}},
    {filekind::raf, israf, readraf, "raf", {"raf"}},
    {filekind::mrw, ismrw, readmrw, "mrw", {"mrw"}},
    {filekind::png, ispng, readpng, "png", {"png"}},
    {filekind::webp, iswebp, readwebp, "webp", {"webp"}},
    {filekind::avi, isavi, readavi, "avi", {"avi"}},
    // Other RIFF files (WAV sound) hold no camera block.
    {filekind::unknown, isriff, nullptr, nullptr, {}},
    {filekind::jxl, isjxlcontainer, readjxl, "jxl", {"jxl"}},
    // A bare codestream has no boxes, and so no Exif.
    {filekind::jxl, isjxlcodestream, nullptr, "jxl", {}},
    {filekind::cr3, iscr3, readcr3, "cr3", {"cr3"}},
    {filekind::heif, isheif, readheif, "heic", {"heic", "heif", "hif", "avif", "heics", "heifs"}},
    {filekind::movie, ismovie, readmovie, "mp4", {"mp4", "mov", "m4v", "3gp", "3g2", "qt", "mqv"}},
    {filekind::jpeg, anyfile, readjpeg, "jpg", {"jpg", "jpeg", "jpe", "jfif", "thm"}},
};

const kindrow &rowof(const source &src)
{
    for (const kindrow &k : kinds)
        if (k.is(src.head, src.headsize))
            return k;
    return kinds[std::size(kinds) - 1];
}

} // namespace

filekind kindof(const source &src)
{
    return rowof(src).kind;
}

blockstatus findcamerablock(const source &src, camerablock &block)
{
    const kindrow &k = rowof(src);
    resetblock(block);
    blockstatus st = k.read != nullptr ? k.read(src, block) : blockstatus::none;
    block.file = k.kind;
    return st;
}

const char *kindextension(filekind kind)
{
    for (const kindrow &k : kinds)
        if (k.kind == kind && k.usual != nullptr)
            return k.usual;
    return "jpg";
}

filekind extensionkind(const char *ext)
{
    for (const kindrow &k : kinds)
        for (const char *e : k.extensions)
            if (e != nullptr && sameletters(ext, e))
                return k.kind;
    return filekind::unknown;
}

namespace {

// A camera's thumbnail beside its movie: a JPEG, named apart.
constexpr const char *thumbnailextension = "thm";

// Files read as JPEG streams whatever their first bytes (unknown) are named
// as JPEG files.
filekind namedkind(filekind kind)
{
    return kind == filekind::unknown ? filekind::jpeg : kind;
}

} // namespace

newextensions newnameextensions(filekind kind, const std::string &own)
{
    kind = namedkind(kind);
    if (kind == filekind::jpeg && own == thumbnailextension)
        return {own, own, thumbnailname};
    filekind ownkind = extensionkind(own.c_str());
    if (kind == filekind::jpeg)
        return {kindextension(kind), ownkind == filekind::jpeg ? own : kindextension(kind), picturename};
    std::string ext = own.empty() || (ownkind != kind && ownkind != filekind::unknown) ? kindextension(kind) : own;
    return {ext, ext, picturename};
}

bool otherkindextension(const std::string &ext, filekind kind)
{
    kind = namedkind(kind);
    if (ext == thumbnailextension)
        return kind != filekind::jpeg;
    filekind named = extensionkind(ext.c_str());
    return named != filekind::unknown && named != kind;
}
