// The reader of PNG files.  A PNG holds the camera's EXIF block in one of
// two ways: the eXIf chunk of raw TIFF data, or, as ImageMagick and older
// tools write it, a text chunk named "Raw profile type exif" whose text
// holds the bytes of the APP1 segment in hex.  The chunks are walked as
// Go's image/png does: a chunk's length and type, the length checked
// against what the file has left, then one switch on the type.  Chunk
// headers past the head are read through a window of many chunks at once;
// the data of the chunk that holds the block is read whole.
#include "pngread.hpp"

#include "bytes.hpp"
#include "exifscan.hpp"
#include "inflate.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// No camera block above this is taken, and the inflated text of a raw
// profile stops there too: hex of a 4 MiB block, with its line ends, is
// under 9 MiB, so a longer text is not one a writer made.
constexpr uint64_t maxblock = uint64_t{4} << 20;
constexpr uint64_t maxtext = uint64_t{12} << 20;
// A text chunk is read whole before it is decoded; none longer is read.
constexpr uint64_t maxtextchunk = uint64_t{16} << 20;
// PNG allows lengths up to 2^31-1 only.
constexpr uint32_t maxlength = 0x7FFFFFFF;
// A walk ends as corrupt after this many chunks.  Writers cut the picture
// data into chunks of 8 KiB or more, so this is a picture of 8 GiB.
constexpr int maxchunks = 1 << 20;
// Length, type, CRC.
constexpr uint64_t chunkframe = 12;

// The signature before the first chunk.
constexpr uint64_t signaturesize = 8;

// A file can hold a million small chunks before its camera block: their
// headers (and text chunks' keywords) past the head are read through a
// window, one read for many chunks.  It starts small, since most files
// have a few large chunks, and doubles with each read up to its largest.
constexpr size_t firstwindow = size_t{64} << 10;
constexpr size_t maxwindow = size_t{1} << 20;
// Reads up to this size go through the window; longer ones, the data of
// the chunk that holds the block, are read on their own.
constexpr size_t windowedread = 64;

class chunkwindow {
public:
    explicit chunkwindow(const source &s) : src(s) {}

    // n bytes at `offset` into buf, with readat's result and errno.
    bool read(uint64_t offset, unsigned char *buf, size_t n)
    {
        if (!holds(offset, n) && (n > windowedread || !refill(offset, n)))
            return readat(src, offset, buf, n);
        std::memcpy(buf, held.data() + (offset - from), n);
        return true;
    }

private:
    bool holds(uint64_t offset, size_t n) const
    {
        return offset >= from && offset - from <= size && size - (offset - from) >= n;
    }

    // The window moved to `offset`.  Where that cannot be read (a range in
    // the head of a source that can read no further, a read error past the
    // chunk wanted) the window is given up, and every read is made on its
    // own as without it, so that what the walk finds is the same.
    bool refill(uint64_t offset, size_t n)
    {
        if (given || offset <= src.headsize || offset > src.size || src.size - offset < n)
            return false;
        size_t want = static_cast<size_t>(std::min<uint64_t>(next, src.size - offset));
        held.resize(std::max(want, n));
        size = 0;
        if (!readat(src, offset, held.data(), held.size())) {
            given = true;
            return false;
        }
        from = offset;
        size = held.size();
        next = std::min(2 * next, maxwindow);
        return true;
    }

    const source &src;
    bytebuffer held;
    uint64_t from = 0;
    size_t size = 0;
    size_t next = firstwindow;
    bool given = false;
};

// The TIFF data at storage[6] as a block: with the block's header put
// before it.
const unsigned char *exifview(camerablock &block)
{
    unsigned char *p = block.storage.data();
    std::memcpy(p, exifheader, exifheadersize);
    return p;
}

// The eXIf chunk: TIFF data, read in one piece after the six bytes that the
// block's header takes.
blockstatus readexifchunk(const source &src, uint64_t at, uint32_t length, camerablock &block)
{
    if (length > maxblock - 6)
        return corrupt(block, "Exif chunk above 4 MiB");
    block.storage.resize(6 + size_t{length});
    if (!readat(src, at, block.storage.data() + 6, length))
        return blockstatus::unreadable;
    if (!takeexif(block, length))
        return corrupt(block, "Exif chunk without a TIFF header");
    return blockstatus::found;
}

// The text of a raw profile: a newline, the profile's name, a newline, the
// length of the data in decimal (ImageMagick pads it with spaces to eight
// places), a newline, then the data in hex digits, in lines of 72.  It is
// decoded as it comes, piece by piece from the inflater, into
// block.storage at offset 6, where the block's header can go before it.
class rawprofile {
public:
    explicit rawprofile(camerablock &b) : block(b) {}

    // Takes the next n bytes of text.  False once no more text is wanted:
    // the data is complete, holds all that the EXIF walk reaches, or a
    // fault is found.
    bool take(const unsigned char *p, size_t n)
    {
        if (fault != nullptr || state == done)
            return false;
        if (n > maxtext - seen) {
            fault = "raw profile text above 12 MiB";
            return false;
        }
        seen += n;
        for (size_t i = 0; i < n && fault == nullptr && state != done;) {
            if (state != hex) {
                step(p[i++]);
                continue;
            }
            i = takehex(p, n, i);
            if (state == hex && got == checkat)
                checkreach();
        }
        return fault == nullptr && state != done;
    }

    // About how much more text the decoder wants before it next looks at
    // what it holds: two hex digits a byte and a line end every 72.
    size_t textwanted() const
    {
        uint64_t bytes = state == hex ? checkat - got : firstcheck;
        return static_cast<size_t>(std::min<uint64_t>(bytes * 2 + bytes / 32 + 64, maxtext));
    }

    // After the last piece: null where the data is complete, else its fault.
    const char *finish()
    {
        if (fault == nullptr && state != done) {
            if (state != hex)
                fault = "raw profile without its length";
            else if (half)
                fault = "odd number of hex digits in the raw profile";
            else
                fault = "raw profile shorter than its length";
        }
        return fault;
    }

    uint64_t size() const { return length; }

private:
    enum phase { beforename, name, beforelength, digits, hex, done };

    // The value of each byte as a hex digit, or that it is blank or no
    // digit: the data is nearly all of the text, so it is decoded through
    // this table in a loop of its own.
    static constexpr unsigned char blankbyte = 16;
    static constexpr unsigned char nodigit = 17;
    static constexpr std::array<unsigned char, 256> hexvalues = [] {
        std::array<unsigned char, 256> v{};
        v.fill(nodigit);
        for (int c = 0; c < 10; c++)
            v['0' + c] = static_cast<unsigned char>(c);
        for (int c = 0; c < 6; c++)
            v['a' + c] = v['A' + c] = static_cast<unsigned char>(10 + c);
        v[' '] = v['\n'] = v['\r'] = v['\t'] = blankbyte;
        return v;
    }();

    static bool blank(unsigned char c) { return hexvalues[c] == blankbyte; }

    // Decodes the data from p[i] on, up to n, its end, the next look at
    // the walk's reach or a fault; returns where it stopped.
    size_t takehex(const unsigned char *p, size_t n, size_t i)
    {
        while (i < n) {
            if (!half)
                i = takepairs(p, n, i);
            if (got == checkat)
                return reached(i);
            if (i == n)
                break;
            unsigned char v = hexvalues[p[i++]];
            if (v == blankbyte)
                continue;
            if (v == nodigit) {
                fault = "bad hex digit in the raw profile";
                return i;
            }
            if (!half) {
                high = v;
                half = true;
                continue;
            }
            block.storage[6 + got++] = static_cast<unsigned char>(high << 4 | v);
            half = false;
        }
        return got == checkat ? reached(i) : i;
    }

    // Most of the text is pairs of digits within a line: decoded here, with
    // the count in a local, until a byte that is no digit.
    size_t takepairs(const unsigned char *p, size_t n, size_t i)
    {
        unsigned char *out = block.storage.data() + 6;
        uint64_t at = got;
        const uint64_t stop = checkat;
        while (at < stop && n - i >= 2) {
            unsigned char high4 = hexvalues[p[i]];
            unsigned char low4 = hexvalues[p[i + 1]];
            if ((high4 | low4) >= 16)
                break;
            out[at++] = static_cast<unsigned char>(high4 << 4 | low4);
            i += 2;
        }
        got = at;
        return i;
    }

    size_t reached(size_t i)
    {
        if (got == length)
            state = done;
        return i;
    }

    void step(unsigned char c)
    {
        switch (state) {
        case beforename:
            if (!blank(c))
                state = name;
            break;
        case name:
            if (blank(c))
                state = beforelength;
            break;
        case beforelength:
            if (c >= '0' && c <= '9') {
                length = c - '0';
                state = digits;
            } else if (!blank(c)) {
                fault = "raw profile without its length";
            }
            break;
        case digits:
            if (c >= '0' && c <= '9') {
                length = length * 10 + (c - '0');
                if (length > maxblock - 6)
                    fault = "raw profile above 4 MiB";
            } else if (!blank(c)) {
                fault = "bad length of the raw profile";
            } else if (length == 0) {
                fault = "raw profile of no bytes";
            } else {
                block.storage.resize(6 + length);
                checkat = std::min(length, firstcheck);
                state = hex;
            }
            break;
        case hex: // takehex decodes the data
        case done:
            break;
        }
    }

    // Most of a camera's block is often its thumbnail picture, which the
    // walk never reads: the data is decoded only as far as the walk of what
    // is held reaches, looked at first here and then each time that what
    // it wants (or twice what is held) is decoded.  What lies past that is
    // neither decoded nor checked.
    static constexpr uint64_t firstcheck = 1024;

    void checkreach()
    {
        const unsigned char *data = block.storage.data() + 6;
        uint64_t want = 0;
        if (isexifheader(data, got))
            want = exifreach(data, static_cast<int>(got), length - 6) + 6;
        else if (istiffheader(data, got))
            want = exifreach(exifview(block), static_cast<int>(got + 6), length);
        if (want <= got) {
            length = got; // all that is wanted, or no EXIF data at all
            state = done;
        } else {
            checkat = std::min(length, std::max(want, 2 * got));
        }
    }

    camerablock &block;
    phase state = beforename;
    uint64_t length = 0;
    uint64_t got = 0;
    uint64_t checkat = 0;
    uint64_t seen = 0;
    int high = 0;
    bool half = false;
    const char *fault = nullptr;
};

// Inflates a zlib stream into the profile's decoder, up to the end of its
// data: the stream's end is not waited for once the data is complete.
blockstatus inflateprofile(const unsigned char *in, size_t n, rawprofile &profile, camerablock &block)
{
    z_stream z{};
    if (int r = zinflateinit(&z); r != Z_OK) {
        if (r != Z_VERSION_ERROR)
            errno = ENOMEM;
        return blockstatus::unreadable;
    }
    z.next_in = in;
    z.avail_in = static_cast<uInt>(n);
    unsigned char out[16384];
    int r;
    bool wanted = true;
    do {
        size_t room = std::min(sizeof out, profile.textwanted());
        z.next_out = out;
        z.avail_out = static_cast<uInt>(room);
        r = zinflate(&z, Z_NO_FLUSH);
        size_t made = room - z.avail_out;
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
            break;
        wanted = profile.take(out, made);
        // With room for output, no progress means that the input is used up.
        if (r == Z_BUF_ERROR && made == 0)
            break;
    } while (wanted && r != Z_STREAM_END);
    zinflateend(&z);
    if (!wanted || r == Z_STREAM_END) {
        if (const char *fault = profile.finish())
            return corrupt(block, fault);
        return blockstatus::found;
    }
    if (r == Z_MEM_ERROR) {
        errno = ENOMEM;
        return blockstatus::unreadable;
    }
    if (r == Z_BUF_ERROR)
        return corrupt(block, "zlib stream cut short");
    return corrupt(block, "broken zlib stream");
}

// "Raw profile type exif" or "Raw profile type APP1" and the NUL that ends
// the keyword: 22 bytes.
constexpr size_t profilekeyword = 22;

bool isprofilekeyword(const unsigned char *k)
{
    static const char prefix[] = "Raw profile type ";
    if (std::memcmp(k, prefix, sizeof prefix - 1) != 0 || k[21] != 0)
        return false;
    char name[5];
    for (int i = 0; i < 4; i++)
        name[i] = static_cast<char>(k[17 + i] | 0x20);
    name[4] = 0;
    return std::strcmp(name, "exif") == 0 || std::strcmp(name, "app1") == 0;
}

// The position of the NUL that ends a field at p[from], or n where none does.
size_t fieldend(const unsigned char *p, size_t from, size_t n)
{
    const void *nul = from < n ? std::memchr(p + from, 0, n - from) : nullptr;
    return nul == nullptr ? n : static_cast<size_t>(static_cast<const unsigned char *>(nul) - p);
}

// A tEXt, zTXt or iTXt chunk.  Its keyword is read first; the rest is read
// only for a raw profile of EXIF.  A profile of something else (an APP1
// segment of XMP) is no camera block, and the walk goes on.
blockstatus readtextchunk(const source &src, chunkwindow &window, uint32_t type, uint64_t at, uint32_t length,
                          camerablock &block)
{
    unsigned char keyword[profilekeyword];
    if (length < profilekeyword)
        return blockstatus::none;
    if (!window.read(at, keyword, sizeof keyword))
        return blockstatus::unreadable;
    if (!isprofilekeyword(keyword))
        return blockstatus::none;
    if (length > maxtextchunk)
        return corrupt(block, "text chunk above 16 MiB");
    size_t n = length - profilekeyword;
    block.substorage.resize(n);
    unsigned char *p = block.substorage.data();
    if (n > 0 && !readat(src, at + profilekeyword, p, n))
        return blockstatus::unreadable;

    rawprofile profile(block);
    blockstatus status = blockstatus::found;
    if (type == fourcc("tEXt")) {
        profile.take(p, n);
        if (const char *fault = profile.finish())
            return corrupt(block, fault);
    } else if (type == fourcc("zTXt")) {
        // A compression method (0, zlib), then the stream.
        if (n < 1)
            return corrupt(block, "zTXt chunk without its compression method");
        if (p[0] != 0)
            return corrupt(block, "unknown compression method");
        status = inflateprofile(p + 1, n - 1, profile, block);
    } else {
        // A compression flag and method, a language tag, a translated
        // keyword, each of the two ended by a NUL, then the text.
        if (n < 2)
            return corrupt(block, "iTXt chunk without its compression flag");
        size_t language = fieldend(p, 2, n);
        size_t translated = fieldend(p, language + 1, n);
        if (translated >= n)
            return corrupt(block, "iTXt chunk without its keyword fields");
        size_t text = translated + 1;
        if (p[0] > 1)
            return corrupt(block, "bad compression flag");
        if (p[0] == 1 && p[1] != 0)
            return corrupt(block, "unknown compression method");
        if (p[0] == 1) {
            status = inflateprofile(p + text, n - text, profile, block);
        } else {
            profile.take(p + text, n - text);
            if (const char *fault = profile.finish())
                return corrupt(block, fault);
        }
    }
    if (status != blockstatus::found)
        return status;
    return takeexif(block, profile.size()) ? blockstatus::found : blockstatus::none;
}

} // namespace

blockstatus readpng(const source &src, camerablock &block)
{
    resetblock(block);
    if (src.size < signaturesize)
        return blockstatus::none;
    uint64_t pos = signaturesize;
    chunkwindow window(src);
    for (int count = 0;; count++) {
        uint64_t left = src.size - pos;
        // A file that ends between chunks without IEND held no block.
        if (left == 0)
            return blockstatus::none;
        if (count == maxchunks)
            return corrupt(block, "too many chunks");
        if (left < chunkframe)
            return corrupt(block, "chunk header past the end of the file");
        unsigned char header[8];
        if (!window.read(pos, header, sizeof header))
            return blockstatus::unreadable;
        uint32_t length = be32(header);
        uint32_t type = be32(header + 4);
        if (length > maxlength)
            return corrupt(block, "chunk length above 2^31-1");
        if (length > left - chunkframe)
            return corrupt(block, "chunk length past the end of the file");
        uint64_t data = pos + 8;

        blockstatus status = blockstatus::none;
        switch (type) {
        case fourcc("IEND"):
            return blockstatus::none;
        case fourcc("eXIf"):
            status = readexifchunk(src, data, length, block);
            break;
        case fourcc("tEXt"):
        case fourcc("zTXt"):
        case fourcc("iTXt"):
            status = readtextchunk(src, window, type, data, length, block);
            break;
        default:
            break;
        }
        if (status != blockstatus::none)
            return status;
        pos = data + length + 4;
    }
}
