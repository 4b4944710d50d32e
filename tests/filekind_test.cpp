// The table of kinds: which extensions each kind's files take, and the
// extensions of their new names.
#include "filekind.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Kinds, ExtensionsOfTheirFiles)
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
TEST(Kinds, ExtensionsOfNewNames)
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

TEST(Kinds, NamesThatPassForAnotherKind)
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
