// Writes the bash completion script from its template, with the tag names
// of the EXIF dictionary in the place of @TAGNAMES@, so that the names that
// -T completes are always the names that -T accepts.
//   makecompletion TEMPLATE OUTPUT
#include "exifscan.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool readall(const char *path, std::string *text)
{
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        text->append(chunk, n);
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: makecompletion TEMPLATE OUTPUT\n");
        return 2;
    }
    std::string text;
    if (!readall(argv[1], &text)) {
        std::perror(argv[1]);
        return 1;
    }
    std::string names;
    for (int i = 0; exiftagname(i) != nullptr; i++) {
        if (i > 0)
            names += ' ';
        names += exiftagname(i);
    }
    const std::string mark = "@TAGNAMES@";
    size_t at = text.find(mark);
    if (at == std::string::npos) {
        std::fprintf(stderr, "%s: no %s in the template\n", argv[1], mark.c_str());
        return 1;
    }
    text.replace(at, mark.size(), names);
    FILE *out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
