// The table of kinds: the kind that a file's first bytes tell, the reader
// that then reads it, which extensions each kind's files take, and the
// extensions of their new names.
#include "filekind.hpp"

#include "boxbuilder.hpp"
#include "chunkbuilder.hpp"
#include "readersource.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace fixture;

namespace {

// Moved here from the ISO readers' tests with the kind decision, and
// joined by the other kinds' magic numbers.
TEST(FileKind, FirstBytesAndBrands)
{
    std::vector<std::string_view> manybrands(1100, "mp42");
    manybrands.push_back("heic");
    struct row {
        const char *name;
        bytes head;
        filekind kind;
    };
    const std::vector<row> rows{
        {"heic", ftyp("heic", {"mif1", "heic"}), filekind::heif},
        {"avif", ftyp("avif", {"avif", "mif1"}), filekind::heif},
        {"mif1 named only as compatible", ftyp("MiHE", {"MiHB", "mif1"}), filekind::heif},
        {"crx", ftyp("crx ", {"crx ", "isom"}), filekind::cr3},
        {"isom", ftyp("isom", {"isom", "iso2", "mp41"}), filekind::movie},
        {"qt", ftyp("qt  ", {"qt  "}), filekind::movie},
        {"3gp4", ftyp("3gp4", {"3gp4"}), filekind::movie},
        {"M4V", ftyp("M4V ", {"M4V ", "mp42"}), filekind::movie},
        {"a camera's own brand", ftyp("XAVC", {"XAVC", "mp42"}), filekind::movie},
        {"moov first", box("moov", {}), filekind::movie},
        {"wide first", box("wide", {}), filekind::movie},
        {"JPEG XL container", jxlsignature() + ftyp("jxl ", {"jxl "}), filekind::jxl},
        {"JPEG XL codestream", bytes{0xFF, 0x0A, 0, 0}, filekind::jxl},
        {"a JPEG", bytes{0xFF, 0xD8, 0xFF, 0xE1, 0, 8, 'E', 'x', 'i', 'f'}, filekind::jpeg},
        {"too short", bytes{0, 0, 0}, filekind::jpeg},
        {"an ftyp cut before its brand", bigendian(12, 4) + str("ftyp"), filekind::jpeg},
        {"TIFF, Intel order", str("II*") + bytes(5, 0), filekind::tiff},
        {"TIFF, Motorola order", str("MM") + bytes{0, 42} + bytes(4, 0), filekind::tiff},
        {"ORF", str("IIRO") + bytes(4, 0), filekind::tiff},
        {"RW2", str("IIU") + bytes(5, 0), filekind::tiff},
        {"RAF", raffile(jpeg({})), filekind::raf},
        {"RAF's magic changed", str("FUJIFILMCCD-RAX ") + bytes(100, 0), filekind::jpeg},
        {"MRW", mrwfile({}), filekind::mrw},
        {"PNG", png({}), filekind::png},
        {"PNG's line ends changed", str("\x89PNG\n\n\x1a\n") + pngihdr() + pngiend(), filekind::jpeg},
        {"a GIF", str("GIF89a") + bytes(20, 0), filekind::jpeg},
        {"WebP", webppicture({}), filekind::webp},
        {"AVI", avimovie({}), filekind::avi},
        {"WAVE, which holds no camera block", riff("WAVE", {riffchunk("fmt ", bytes(16, 0))}), filekind::unknown},
        {"RIFX", str("RIFX") + le32(4) + str("WEBP"), filekind::jpeg},
        // Brands past the first 4 KiB are not looked at, so that the kind
        // is the same from memory and from a file's 8 KiB head.
        {"heic only after 4 KiB of brands", ftyp("XAVC", manybrands), filekind::movie},
        {"heic only past the head, in an ftyp that claims more than the file",
         bigendian(0xD60018, 4) + str("ftypXAVC") + bytes(4, 0) + bytes(8200, 'x') + str("heic"), filekind::movie},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(static_cast<int>(kindof(memorysource(r.head))), static_cast<int>(r.kind));
    }
}

// The reader of the kind that the first bytes tell reads the file, and the
// block says the kind; a file that only looks like one of a kind, or holds
// no camera block, is none.  The cases of other magic numbers moved here
// from each reader's tests.
TEST(FileKind, TheKindsReaderReadsTheFile)
{
    const bytes t = tiff(order::intel, {{{ascii(tag::datetime, "2021:03:04 05:06:07")}}});
    struct row {
        const char *name;
        bytes file;
        blockstatus status;
        filekind kind;
    };
    const std::vector<row> rows{
        {"TIFF", t, blockstatus::found, filekind::tiff},
        {"RAF", raffile(jpeg({app1exif(t)})), blockstatus::found, filekind::raf},
        {"MRW", mrwfile(mrwblock("TTW", t)), blockstatus::found, filekind::mrw},
        {"CR3", cr3file(t, t), blockstatus::found, filekind::cr3},
        {"HEIC", heiffile(exifitem(0, t)), blockstatus::found, filekind::heif},
        {"JPEG XL", jxlfile({box("Exif", exifitem(0, t))}), blockstatus::found, filekind::jxl},
        {"JPEG XL codestream", bytes{0xFF, 0x0A} + bytes(20, 0), blockstatus::none, filekind::jxl},
        {"QuickTime", quicktime(mvhd(0, 5, 5)), blockstatus::found, filekind::movie},
        {"PNG", png({pngchunk("eXIf", t)}), blockstatus::found, filekind::png},
        {"WebP", webppicture(t), blockstatus::found, filekind::webp},
        {"AVI", avimovie(str("2009/10/27 12:14:34")), blockstatus::found, filekind::avi},
        {"a JPEG", jpeg({app1exif(t)}), blockstatus::found, filekind::jpeg},
        {"RAF's magic changed", str("FUJIFILMCCD-RAX ") + bytes(100, 0), blockstatus::none, filekind::jpeg},
        {"MRW's magic changed", str("\0MRN") + bytes(20, 0), blockstatus::none, filekind::jpeg},
        {"PNG's line ends changed", str("\x89PNG\n\n\x1a\n") + pngihdr() + pngiend(), blockstatus::none,
         filekind::jpeg},
        {"a GIF", str("GIF89a") + bytes(20, 0), blockstatus::none, filekind::jpeg},
        {"WAVE with an IDIT chunk",
         riff("WAVE", {riffchunk("fmt ", bytes(16, 0)), riffchunk("IDIT", str("2009/10/27 12:14:34"))}),
         blockstatus::none, filekind::unknown},
        {"RIFX", str("RIFX") + le32(4) + str("WEBP"), blockstatus::none, filekind::jpeg},
        {"a RIFF header cut short", str("RIFF") + le32(4), blockstatus::none, filekind::unknown},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        camerablock block;
        EXPECT_EQ(findcamerablock(memorysource(r.file), block), r.status) << (block.fault ? block.fault : "");
        EXPECT_EQ(block.file, r.kind);
    }
}


TEST(FileKind, ExtensionsOfTheirFiles)
{
    struct row {
        const char *ext;
        filekind kind;
    };
    const std::vector<row> rows{
        {"jpg", filekind::jpeg},   {"JPEG", filekind::jpeg}, {"thm", filekind::jpeg},  {"cr2", filekind::tiff},
        {"NEF", filekind::tiff},   {"dng", filekind::tiff},  {"orf", filekind::tiff},  {"rw2", filekind::tiff},
        {"raf", filekind::raf},    {"mrw", filekind::mrw},   {"cr3", filekind::cr3},   {"heic", filekind::heif},
        {"avif", filekind::heif},  {"png", filekind::png},   {"webp", filekind::webp}, {"jxl", filekind::jxl},
        {"mov", filekind::movie},  {"MP4", filekind::movie}, {"avi", filekind::avi},   {"xmp", filekind::unknown},
        {"wav", filekind::unknown}, {"", filekind::unknown}, {"jp", filekind::unknown}, {"jpgx", filekind::unknown},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.ext);
        EXPECT_EQ(extensionkind(r.ext), r.kind);
    }
    for (filekind k : {filekind::jpeg, filekind::tiff, filekind::raf, filekind::mrw, filekind::cr3, filekind::heif,
                       filekind::png, filekind::webp, filekind::jxl, filekind::movie, filekind::avi}) {
        SCOPED_TRACE(kindextension(k));
        EXPECT_EQ(extensionkind(kindextension(k)), k);
    }
    EXPECT_STREQ(kindextension(filekind::unknown), "jpg");
}

// A new name keeps the file's kind: a JPEG's default names end in .jpg,
// a thumbnail's in .thm, a raw file's in its own extension, and a name of
// another kind's extension is not given.
TEST(FileKind, ExtensionsOfNewNames)
{
    struct row {
        filekind kind;
        const char *own;
        const char *names, *pattern;
        nameform form;
    };
    const std::vector<row> rows{
        {filekind::jpeg, "jpg", "jpg", "jpg", picturename},
        {filekind::jpeg, "jpeg", "jpg", "jpeg", picturename},
        {filekind::jpeg, "thm", "thm", "thm", thumbnailname},
        {filekind::unknown, "thm", "thm", "thm", thumbnailname},
        {filekind::jpeg, "cr2", "jpg", "jpg", picturename},
        {filekind::unknown, "", "jpg", "jpg", picturename},
        {filekind::tiff, "cr2", "cr2", "cr2", picturename},
        {filekind::tiff, "", "tif", "tif", picturename},
        {filekind::tiff, "jpg", "tif", "tif", picturename},
        {filekind::tiff, "bak", "bak", "bak", picturename},
        {filekind::movie, "mov", "mov", "mov", picturename},
        {filekind::movie, "thm", "mp4", "mp4", picturename},
        {filekind::heif, "avif", "avif", "avif", picturename},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(kindextension(r.kind)) + " named ." + r.own);
        newextensions e = newnameextensions(r.kind, r.own);
        EXPECT_EQ(e.names, r.names);
        EXPECT_EQ(e.own, r.pattern);
        EXPECT_EQ(e.form, r.form);
    }
}

TEST(FileKind, NamesThatPassForAnotherKind)
{
    struct row {
        const char *ext;
        filekind kind;
        bool other;
    };
    const std::vector<row> rows{
        {"jpg", filekind::jpeg, false}, {"jpg", filekind::unknown, false}, {"thm", filekind::jpeg, false},
        {"thm", filekind::movie, true}, {"jpg", filekind::tiff, true},     {"cr2", filekind::tiff, false},
        {"nef", filekind::tiff, false}, {"mov", filekind::jpeg, true},     {"txt", filekind::tiff, false},
        {"", filekind::heif, false},    {"heic", filekind::heif, false},   {"raf", filekind::tiff, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(".") + r.ext + " for a file of " + kindextension(r.kind));
        EXPECT_EQ(otherkindextension(r.ext, r.kind), r.other);
    }
}

} // namespace
