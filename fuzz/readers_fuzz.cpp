// Arbitrary bytes as a file of any kind.  The kind is told and its reader
// finds the camera block twice: from memory, and from a file with the
// program's 8 KiB head, where what lies past the head is read from the file;
// both must give the same block.  That block is then searched and dumped as
// the program does it.  The JPEG walk and the block readers also run on
// the bytes themselves, so that inputs without markers reach them too.
// Inputs of odd length are printed in the escaped form of a terminal.
#include "a12scan.hpp"
#include "blockprint.hpp"
#include "exifscan.hpp"
#include "filekind.hpp"
#include "fileread.hpp"
#include "jpegread.hpp"
#include "readersource.hpp"
#include "shottime.hpp"
#include "textout.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

const char *const a12keys[] = {"TimeDate", "Type", "", "T", "CreateDate", "CreationDate", "DateTimeOriginal"};
const char *const exifnames[] = {"DateTime", "ExifOffset", "InteroperabilityOffset", "Make", "MakerNote",
                                 "DateTimeOriginal"};

// The file that each input is written to; one per fuzzing process.
FILE *scratch = nullptr;

// The value ends at its line end, a NUL or the cursor's end: find that end
// without reading past it, as the printing of a value does.
void readvalue(const char *v, const unsigned char *buf, int bufsize)
{
    const char *end = reinterpret_cast<const char *>(buf) + bufsize;
    volatile size_t n = 0;
    while (v + n < end && v[n] != '\n' && v[n] != '\0')
        n = n + 1;
}

void app12readers(const unsigned char *buf, int bufsize)
{
    for (const char *key : a12keys) {
        const char *v = a12search(key, buf, bufsize);
        if (v != nullptr)
            readvalue(v, buf, bufsize);
    }
    a12dump(buf, bufsize);
}

void exifreaders(const unsigned char *buf, int bufsize)
{
    for (const char *name : exifnames) {
        const char *text = exifsearch(name, buf, bufsize);
        if (text != nullptr && std::strlen(text) > 1u << 24)
            __builtin_trap();
    }
    exifdump(buf, bufsize);
}

// CR3's two blocks, searched and dumped as one.
void splitreaders(const camerablock &b)
{
    for (const char *name : exifnames) {
        const char *text = exifsearchsplit(name, b.data, b.size, b.subdata, b.subsize);
        if (text != nullptr && std::strlen(text) > 1u << 24)
            __builtin_trap();
    }
    exifdumpsplit(b.data, b.size, b.subdata, b.subsize);
}

void blockreaders(const camerablock &b)
{
    if (b.size < 0 || b.subsize < 0 || (b.size > 0 && b.data == nullptr))
        __builtin_trap();
    // The shot time, as -r and -t take it, and as -T DateTime does.
    for (int usetimezone : {0, 1}) {
        volatile time_t t = snapshottime(b, usetimezone).t;
        (void)t;
    }
    // Apple's content identifier, as -r pairs a Live Photo by it.
    if (contentidentifier(b).size() > 255)
        __builtin_trap();
    switch (b.kind) {
    case blockkind::app12:
        app12readers(b.data, b.size);
        break;
    case blockkind::movie:
        app12readers(b.data, b.size);
        puttext(reinterpret_cast<const char *>(b.data), static_cast<size_t>(b.size), textlines);
        break;
    case blockkind::exif:
        if (b.subdata != nullptr)
            splitreaders(b);
        else
            exifreaders(b.data, b.size);
        break;
    case blockkind::none:
        break;
    }
}

bool samebytes(const unsigned char *a, int an, const unsigned char *b, int bn)
{
    return an == bn && (an == 0 || std::memcmp(a, b, static_cast<size_t>(an)) == 0);
}

const char *statusname(blockstatus s)
{
    switch (s) {
    case blockstatus::found:
        return "found";
    case blockstatus::none:
        return "none";
    case blockstatus::unreadable:
        return "unreadable";
    case blockstatus::corrupt:
        break;
    }
    return "corrupt";
}

[[noreturn]] void differ(const char *what, blockstatus a, const camerablock &x, blockstatus b, const camerablock &y)
{
    std::fprintf(stderr,
                 "read from memory and from the file, the blocks differ in %s: "
                 "%s (%s, %d bytes) against %s (%s, %d bytes)\n",
                 what, statusname(a), x.fault != nullptr ? x.fault : "-", x.size, statusname(b),
                 y.fault != nullptr ? y.fault : "-", y.size);
    __builtin_trap();
}

// The block read from memory and the one read from the file are the same.
void expectsame(blockstatus a, const camerablock &x, blockstatus b, const camerablock &y)
{
    if (a == blockstatus::unreadable || b == blockstatus::unreadable)
        differ("a failed read", a, x, b, y); // the file holds every byte asked for
    if (a != b)
        differ("status", a, x, b, y);
    if (x.file != y.file || x.kind != y.kind)
        differ("kind", a, x, b, y);
    if (x.hasshot != y.hasshot || x.shot != y.shot)
        differ("shot time", a, x, b, y);
    if ((x.fault == nullptr) != (y.fault == nullptr) || (x.fault != nullptr && std::strcmp(x.fault, y.fault) != 0))
        differ("fault", a, x, b, y);
    if (a == blockstatus::found && !samebytes(x.data, x.size, y.data, y.size))
        differ("bytes", a, x, b, y);
    if (a == blockstatus::found && !samebytes(x.subdata, x.subsize, y.subdata, y.subsize))
        differ("second block's bytes", a, x, b, y);
}

// A JPEG stream (a JPEG file, RAF's picture, the JpgFromRaw picture of an
// RW2, even in MRW's TTW block) is scanned loosely over the head, as it
// always was, and followed strictly past it: its block may depend on where
// the head ends.  The readers of every other kind must agree.
bool readsjpeg(const camerablock &x, const camerablock &y, const uint8_t *data, size_t size)
{
    for (filekind k : {x.file, y.file})
        if (k == filekind::jpeg || k == filekind::unknown || k == filekind::raf)
            return true;
    const unsigned char rw2[] = {'I', 'I', 'U', 0};
    return std::search(data, data + size, rw2, rw2 + sizeof rw2) != data + size;
}

// The input as a file: written afresh to the scratch file, its head read
// as the program reads it.
bool asfile(const uint8_t *data, size_t size, fixture::bytes &head, source &src)
{
    int fd = fileno(scratch);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return false;
    return fixture::filesourceof(fd, head, src);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    scratch = std::tmpfile();
    return scratch == nullptr ? 1 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Inputs of any length that libFuzzer's -max_len lets through: the
    // readers' own limits (4 MiB of TIFF data, a box read whole, 16 MiB of
    // PNG text) lie far past the head, and only large inputs reach them.
    if (size == 0 || size > static_cast<size_t>(INT_MAX))
        return 0;
    int n = static_cast<int>(size);
    // Half the inputs print as onto a terminal, escaped.
    settextescape((size & 1) != 0);

    // Blocks that the readers keep in their own storage stay there until
    // the next find, so each reading has a block of its own.
    static camerablock inmemory, infile;
    blockstatus a = findcamerablock(fixture::memorysource(data, size), inmemory);
    static fixture::bytes head;
    source file;
    if (!asfile(data, size, head, file))
        __builtin_trap();
    blockstatus b = findcamerablock(file, infile);
    if (!readsjpeg(inmemory, infile, data, size))
        expectsame(a, inmemory, b, infile);
    if (a == blockstatus::found)
        blockreaders(inmemory);

    // The JPEG walk on every input, as for a file named .jpg that is
    // anything but: it finds the block that the program would dump.
    static camerablock asjpeg;
    if (readjpeg(fixture::memorysource(data, size), asjpeg) == blockstatus::found)
        blockreaders(asjpeg);
    // What the heads' helpers warm past a head lies in the file.
    static const char *const items[] = {"DateTimeOriginal", "DateTime", nullptr};
    filerange past = jpegpasthead(data, std::min<size_t>(size, fixture::headsize), size, (size & 2) != 0 ? items : nullptr);
    if (past.length > 0 && (past.offset < std::min<size_t>(size, fixture::headsize) || past.offset > size
                            || size - past.offset < past.length))
        __builtin_trap();
    app12readers(data, n);
    exifreaders(data, n);
    return 0;
}
