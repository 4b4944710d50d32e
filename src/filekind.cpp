// The kinds of file: which kind a file is, told by its first bytes, and the
// reader that finds its camera block.
#include "filekind.hpp"

#include "isobmff.hpp"
#include "jpegread.hpp"
#include "pngread.hpp"
#include "riffread.hpp"
#include "tiffread.hpp"

#include <cstring>

namespace {

bool startswith(const source &src, size_t at, const char *magic, size_t n)
{
    return src.headsize >= at + n && std::memcmp(src.head + at, magic, n) == 0;
}

// TIFF under its own magic number and under those of the raw files built
// on it: Olympus ORF, Panasonic RW2 and RWL.
bool istiff(const source &src)
{
    for (const char *magic : {"II*\0", "MM\0*", "IIRO", "IIRS", "MMOR", "IIU\0"})
        if (startswith(src, 0, magic, 4))
            return true;
    return false;
}

} // namespace

blockstatus findcamerablock(const source &src, camerablock &block)
{
    resetblock(block);
    if (istiff(src))
        return readtiff(src, block);
    if (startswith(src, 0, "FUJIFILMCCD-RAW ", 16))
        return readraf(src, block);
    if (startswith(src, 0, "\0MRM", 4))
        return readmrw(src, block);
    if (startswith(src, 0, "\x89PNG\r\n\x1a\n", 8))
        return readpng(src, block);
    if (startswith(src, 0, "RIFF", 4) && startswith(src, 8, "WEBP", 4))
        return readwebp(src, block);
    if (startswith(src, 0, "RIFF", 4) && startswith(src, 8, "AVI ", 4))
        return readavi(src, block);
    // Other RIFF files (WAV sound) hold no camera block.
    if (startswith(src, 0, "RIFF", 4))
        return blockstatus::none;
    if (isobmffkind(src.head, src.headsize) != filekind::unknown)
        return readisobmff(src, block);
    return readjpeg(src, block);
}

const char *kindextension(filekind kind)
{
    switch (kind) {
    case filekind::tiff:
        return "tif";
    case filekind::raf:
        return "raf";
    case filekind::mrw:
        return "mrw";
    case filekind::cr3:
        return "cr3";
    case filekind::heif:
        return "heic";
    case filekind::png:
        return "png";
    case filekind::webp:
        return "webp";
    case filekind::jxl:
        return "jxl";
    case filekind::movie:
        return "mp4";
    case filekind::avi:
        return "avi";
    case filekind::jpeg:
    case filekind::unknown:
        break;
    }
    return "jpg";
}

namespace {

struct kindextensions {
    filekind kind;
    const char *extensions[24];
};

// The extensions that cameras, phones and raw developers give each kind.
const kindextensions knownextensions[] = {
    {filekind::jpeg, {"jpg", "jpeg", "jpe", "jfif", "thm"}},
    {filekind::tiff, {"tif", "tiff", "dng", "cr2", "nef", "nrw", "arw", "sr2", "srf", "pef", "srw", "3fr", "erf",
                      "iiq", "mos", "kdc", "dcr", "orf", "rw2", "rwl", "mef", "raw"}},
    {filekind::raf, {"raf"}},
    {filekind::mrw, {"mrw"}},
    {filekind::cr3, {"cr3"}},
    {filekind::heif, {"heic", "heif", "hif", "avif", "heics", "heifs"}},
    {filekind::png, {"png"}},
    {filekind::webp, {"webp"}},
    {filekind::jxl, {"jxl"}},
    {filekind::movie, {"mp4", "mov", "m4v", "3gp", "3g2", "qt", "mqv"}},
    {filekind::avi, {"avi"}},
};

bool sameletters(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; a++, b++) {
        char c = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        if (c != *b)
            return false;
    }
    return *a == *b;
}

} // namespace

filekind extensionkind(const char *ext)
{
    for (const kindextensions &k : knownextensions)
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
