// The EXIF block: the walk over its TIFF directories, the names of its
// tags, and the listing of its entries and the search of one item that go
// through it.  It prints nothing: the dump's lines go to a sink.
#include "exifscan.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int exifoffsettag = 0x8769;
constexpr int interoptag = 0xA005;

// A JPEG's EXIF block lies inside one marker segment, whose data holds at
// most 65533 bytes; the TIFF data of a raw file is read up to 4 MiB.  No
// TIFF offset that can be read lies beyond this.
constexpr uint64_t maxextent = uint64_t{exiftifflimit};
// The extent of a marker segment: the directories entered in it are marked
// in a bitmap on the stack.  Larger ones use a bitmap kept for the run.
constexpr uint64_t segmentextent = 65536;

// A walk goes at most this deep into sub-directories (a camera's block
// nests two: Exif, then Interoperability), and visits directory entries
// and prints values of at most this many bytes in all, so that a block
// whose directories point at one another many times over ends soon, with
// its output bounded.
constexpr int maxdepth = 16;
constexpr uint64_t walkbudget = 2 * maxextent;

struct _exifdict {
    int tag;
    const char *name;
};

// The names of TIFF 6.0 and Exif tags, in the order of their numbers.  The
// tags that Exif 2.3 to 2.32 added to the Exif directory (sensitivities,
// the times' offsets, ambient conditions, lens and body, composite images)
// carry the standard's own names.
constexpr _exifdict exifdict[] = {
    {0x00FE, "NewSubFileType"},
    {0x0100, "ImageWidth"},
    {0x0101, "ImageLength"},
    {0x0102, "BitsPerSample"},
    {0x0103, "Compression"},
    {0x0106, "PhotometricInterpretation"},
    {0x010A, "FillOrder"},
    {0x010D, "DocumentName"},
    {0x010E, "ImageDescription"},
    {0x010F, "Make"},
    {0x0110, "Model"},
    {0x0111, "StripOffsets"},
    {0x0112, "Orientation"},
    {0x0115, "SamplesPerPixel"},
    {0x0116, "RowsPerStrip"},
    {0x0117, "StripByteCounts"},
    {0x011A, "XResolution"},
    {0x011B, "YResolution"},
    {0x011C, "PlanarConfiguration"},
    {0x0128, "ResolutionUnit"},
    {0x012D, "TransferFunction"},
    {0x0131, "Software"},
    {0x0132, "DateTime"},
    {0x013B, "Artist"},
    {0x013E, "WhitePoint"},
    {0x013F, "PrimaryChromaticities"},
    {0x0156, "TransferRange"},
    {0x0200, "JPEGProc"},
    {0x0201, "JPEGInterchangeFormat"},
    {0x0202, "JPEGInterchangeFormatLength"},
    {0x0211, "YCbCrCoefficients"},
    {0x0212, "YCbCrSubSampling"},
    {0x0213, "YCbCrPositioning"},
    {0x0214, "ReferenceBlackWhite"},
    {0x828D, "CFARepeatPatternDim"},
    {0x828E, "CFAPattern"},
    {0x828F, "BatteryLevel"},
    {0x8298, "Copyright"},
    {0x829A, "ExposureTime"},
    {0x829D, "FNumber"},
    {0x83BB, "IPTC/NAA"},
    {0x8769, "ExifOffset"},
    {0x8773, "InterColorProfile"},
    {0x8822, "ExposureProgram"},
    {0x8824, "SpectralSensitivity"},
    {0x8825, "GPSInfo"},
    {0x8827, "ISOSpeedRatings"},
    {0x8828, "OECF"},
    {0x8830, "SensitivityType"},
    {0x8831, "StandardOutputSensitivity"},
    {0x8832, "RecommendedExposureIndex"},
    {0x8833, "ISOSpeed"},
    {0x8834, "ISOSpeedLatitudeyyy"},
    {0x8835, "ISOSpeedLatitudezzz"},
    {0x9000, "ExifVersion"},
    {0x9003, "DateTimeOriginal"},
    {0x9004, "DateTimeDigitized"},
    {0x9010, "OffsetTime"},
    {0x9011, "OffsetTimeOriginal"},
    {0x9012, "OffsetTimeDigitized"},
    {0x9101, "ComponentsConfiguration"},
    {0x9102, "CompressedBitsPerPixel"},
    {0x9201, "ShutterSpeedValue"},
    {0x9202, "ApertureValue"},
    {0x9203, "BrightnessValue"},
    {0x9204, "ExposureBiasValue"},
    {0x9205, "MaxApertureValue"},
    {0x9206, "SubjectDistance"},
    {0x9207, "MeteringMode"},
    {0x9208, "LightSource"},
    {0x9209, "Flash"},
    {0x920A, "FocalLength"},
    {0x927C, "MakerNote"},
    {0x9286, "UserComment"},
    {0x9290, "SubSecTime"},
    {0x9291, "SubSecTimeOriginal"},
    {0x9292, "SubSecTimeDigitized"},
    {0x9400, "Temperature"},
    {0x9401, "Humidity"},
    {0x9402, "Pressure"},
    {0x9403, "WaterDepth"},
    {0x9404, "Acceleration"},
    {0x9405, "CameraElevationAngle"},
    {0xA000, "FlashPixVersion"},
    {0xA001, "ColorSpace"},
    {0xA002, "ExifImageWidth"},
    {0xA003, "ExifImageLength"},
    {0xA005, "InteroperabilityOffset"},
    {0xA20B, "FlashEnergy"},
    {0xA20C, "SpatialFrequencyResponse"},
    {0xA20E, "FocalPlaneXResolution"},
    {0xA20F, "FocalPlaneYResolution"},
    {0xA210, "FocalPlaneResolutionUnit"},
    {0xA214, "SubjectLocation"},
    {0xA215, "ExposureIndex"},
    {0xA217, "SensingMethod"},
    {0xA300, "FileSource"},
    {0xA301, "SceneType"},
    {0xA430, "CameraOwnerName"},
    {0xA431, "BodySerialNumber"},
    {0xA432, "LensSpecification"},
    {0xA433, "LensMake"},
    {0xA434, "LensModel"},
    {0xA435, "LensSerialNumber"},
    {0xA460, "CompositeImage"},
    {0xA461, "SourceImageNumberOfCompositeImage"},
    {0xA462, "SourceExposureTimesOfCompositeImage"},
    {0xA500, "Gamma"},
    {0, nullptr},
};

constexpr int dictsize = sizeof exifdict / sizeof exifdict[0] - 1;

// Tags and names are found through two hash tables of dictionary indexes
// (plus one, 0 for an empty slot), built when the program is compiled.
constexpr unsigned dictslots = 256;
static_assert(dictsize < static_cast<int>(dictslots) / 2);

constexpr unsigned taghash(uint32_t tag)
{
    return (tag * 2654435761u) >> 24;
}

constexpr unsigned namehash(const char *name)
{
    uint32_t h = 2166136261u;
    for (; *name != '\0'; name++)
        h = (h ^ static_cast<unsigned char>(*name)) * 16777619u;
    return h % dictslots;
}

struct dictindex {
    uint8_t bytag[dictslots] = {};
    uint8_t byname[dictslots] = {};
    uint8_t namelen[dictsize] = {};
};

constexpr dictindex makedictindex()
{
    dictindex x;
    for (int i = 0; i < dictsize; i++) {
        unsigned h = taghash(static_cast<uint32_t>(exifdict[i].tag));
        while (x.bytag[h] != 0)
            h = (h + 1) % dictslots;
        x.bytag[h] = static_cast<uint8_t>(i + 1);
        h = namehash(exifdict[i].name);
        while (x.byname[h] != 0)
            h = (h + 1) % dictslots;
        x.byname[h] = static_cast<uint8_t>(i + 1);
        x.namelen[i] = static_cast<uint8_t>(std::char_traits<char>::length(exifdict[i].name));
    }
    return x;
}

constexpr dictindex dict = makedictindex();

// Size of one value of the TIFF 6.0 field types 1 (BYTE) to 10 (SRATIONAL).
constexpr int typlens[10] = {1, 1, 2, 4, 8, 1, 1, 2, 4, 8};
enum fieldtype { bytetype = 1, asciitype, shorttype, longtype, rationaltype,
                 sbytetype, undefinedtype, sshorttype, slongtype, srationaltype };

// One entry of a directory, as the walk hands it to a visitor.
struct entry {
    int tag;
    int typ;
    int typlen;
    uint32_t count;
    uint32_t offset; // position of the value: in the entry, or where it points
};

struct walk;
// What a visitor tells the walk: go on, or end here (the item is found, or
// the budget is spent).
enum class step { next, stop };
using visitor = step (*)(walk &w, const entry &e);

// One top-level walk: the TIFF data that it reads and in which byte order,
// its visitor and the tag that visitor looks for, and the directories that
// the walk, nested walks included, has entered.  startwalk makes it.
struct walk {
    const unsigned char *data;
    uint64_t size;
    bool motorola;
    visitor each;
    int needtag;
    // The search's find: the first entry of needtag in walk order.
    bool matched = false;
    entry match = {};
    // One bit per offset, for the directories entered.  The bitmaps are
    // zero between walks: a walk notes the directories it enters and
    // clears their words at its end, or the whole extent where it entered
    // more than it notes, so that no walk clears what it never touched.
    uint64_t *visited;
    static constexpr size_t notedmost = 32;
    uint64_t noted[notedmost];
    size_t enteredcount = 0;
    int depth = 0;
    uint64_t budget = walkbudget;
    // For exifreach: how far the TIFF data may reach (0 in other walks), and
    // the end of the farthest range that the walk wanted beyond its extent.
    uint64_t reach = 0;
    uint64_t want = 0;
    // For exiflist: where its lines go.
    exiflines *out = nullptr;

    // Written as a subtraction so that the check itself cannot overflow.
    bool inextent(uint64_t pos, uint64_t len) const { return pos <= size && size - pos >= len; }
    // A directory's part that lies within the reach is wanted; a value only
    // whole, since the walk skips a value that it does not hold whole.
    void wishdirectory(uint64_t pos, uint64_t len)
    {
        if (pos < reach)
            want = std::max(want, pos + std::min(len, reach - pos));
    }
    void wishvalue(uint64_t pos, uint64_t len)
    {
        if (pos <= reach && reach - pos >= len)
            want = std::max(want, pos + len);
    }
    bool spend(uint64_t cost)
    {
        if (budget < cost)
            return false;
        budget -= cost;
        return true;
    }
    uint32_t read2(uint64_t pos) const;
    uint32_t read4(uint64_t pos) const;
    bool entered(uint64_t d) const { return (visited[d / 64] >> (d % 64) & 1) != 0; }
    void enter(uint64_t d)
    {
        visited[d / 64] |= uint64_t{1} << (d % 64);
        if (enteredcount < notedmost)
            noted[enteredcount] = d;
        enteredcount++;
    }
    void forgetentered(size_t words)
    {
        if (enteredcount > notedmost)
            std::memset(visited, 0, words * sizeof visited[0]);
        else
            for (size_t i = 0; i < enteredcount; i++)
                visited[noted[i] / 64] = 0;
        enteredcount = 0;
    }
};

// 'I' (Intel) blocks hold their numbers little-endian, 'M' (Motorola)
// blocks big-endian.
template <bool motorola>
uint32_t get16(const unsigned char *p)
{
    return motorola ? uint32_t{p[0]} << 8 | p[1] : uint32_t{p[1]} << 8 | p[0];
}

template <bool motorola>
uint32_t get32(const unsigned char *p)
{
    return motorola ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                    : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

uint32_t walk::read2(uint64_t pos) const
{
    return motorola ? get16<true>(data + pos) : get16<false>(data + pos);
}

uint32_t walk::read4(uint64_t pos) const
{
    return motorola ? get32<true>(data + pos) : get32<false>(data + pos);
}

// The value-text buffer, kept and grown for the whole run.
char *textbuf = nullptr;
size_t textcap = 0;
// The value text of an item whose text finds no memory.
char nomemory[] = "<no memory>";

step exifwalk(walk &w, uint64_t where);

// Visits the entries of the directory at d.  An entry that runs out of the
// extent ends the directory: the entries after it, and the link, lie out too.
step walkentries(walk &w, uint64_t d, uint64_t n)
{
    if (!w.spend(12 * n))
        return step::next;
    for (uint64_t i = 0; i < n; i++) {
        uint64_t e = d + 2 + 12 * i;
        if (!w.inextent(e, 12)) {
            w.wishdirectory(e, 12 * (n - i) + 4);
            return step::next;
        }
        int typ = static_cast<int>(w.read2(e + 2));
        if (typ < 1 || typ > 10)
            continue;
        int typlen = typlens[typ - 1];
        uint32_t count = w.read4(e + 4);
        uint64_t size = typlen * uint64_t{count};
        uint64_t pos = size <= 4 ? e + 8 : w.read4(e + 8);
        if (!w.inextent(pos, size)) {
            w.wishvalue(pos, size);
            continue;
        }
        // The position fits 32 bits now: it lies inside an extent of 4 MiB.
        entry en = {static_cast<int>(w.read2(e)), typ, typlen, count, static_cast<uint32_t>(pos)};
        if (w.each(w, en) == step::stop)
            return step::stop;
    }
    return step::next;
}

// Walks the chain of directories whose first offset is the 4-byte field at
// `where`: the TIFF header's at 4, or a sub-directory pointer's value.  A
// directory already entered ends the chain, so loops end.
step walkchain(walk &w, uint64_t d)
{
    while (d != 0) {
        if (!w.inextent(d, 2)) {
            w.wishdirectory(d, 2);
            return step::next;
        }
        if (w.entered(d))
            return step::next;
        w.enter(d);
        uint64_t n = w.read2(d);
        if (walkentries(w, d, n) == step::stop)
            return step::stop;
        uint64_t link = d + 2 + 12 * n;
        if (!w.inextent(link, 4)) {
            w.wishdirectory(link, 4);
            return step::next;
        }
        d = w.read4(link);
    }
    return step::next;
}

step exifwalk(walk &w, uint64_t where)
{
    if (!w.inextent(where, 4)) {
        w.wishvalue(where, 4);
        return step::next;
    }
    if (w.depth == maxdepth)
        return step::next;
    w.depth++;
    step r = walkchain(w, w.read4(where));
    w.depth--;
    return r;
}

// The bitmaps of the walks: one for a segment's extent, and one for more,
// kept and grown for the run; both zero between walks.  Each thread has
// its own: the helpers that warm the heads ahead walk the blocks that the
// head holds (exifitemsreach) to tell what lies past it.
thread_local uint64_t segmentvisited[segmentextent / 64];
thread_local uint64_t *largevisited = nullptr;
thread_local size_t largewords = 0;

uint64_t *largebitmap(size_t words)
{
    if (largewords >= words)
        return largevisited;
    std::free(largevisited);
    largevisited = static_cast<uint64_t *>(std::calloc(words, sizeof *largevisited));
    largewords = largevisited != nullptr ? words : 0;
    return largevisited;
}

constexpr int tiffskip = 6;

// A walk of the EXIF block at buf ("Exif", its NUL byte and one more, then
// the TIFF data), which ends at once when the block cannot hold a TIFF
// header or its byte-order mark is neither 'I' nor 'M'.
void startwalk(const unsigned char *buf, int bufsize, visitor each, int needtag, walk &w)
{
    if (buf == nullptr || bufsize < tiffskip + 8)
        return;
    w.data = buf + tiffskip;
    w.size = std::min(static_cast<uint64_t>(bufsize - tiffskip), maxextent);
    if (w.data[0] != 'I' && w.data[0] != 'M')
        return;
    w.motorola = w.data[0] == 'M';
    w.each = each;
    w.needtag = needtag;
    size_t words = static_cast<size_t>((w.size + 63) / 64);
    w.visited = w.size <= segmentextent ? segmentvisited : largebitmap(words);
    if (w.visited == nullptr)
        return;
    exifwalk(w, 4);
    w.forgetentered(words);
}

bool reservetext(size_t need)
{
    if (textcap >= need)
        return true;
    std::free(textbuf);
    textbuf = static_cast<char *>(std::malloc(need));
    textcap = textbuf != nullptr ? need : 0;
    return textbuf != nullptr;
}

// The room that the value text of an entry may take, its NUL included.
// An element takes at most 24 characters with its separator (",", two
// 11-character numbers and the "/" of an SRATIONAL); the parentheses and
// the NUL take 3 more.  The writers below may store up to 8 bytes at the
// place of an element, which that room leaves them.
size_t textroom(const entry &e)
{
    return e.typ == asciitype ? size_t{e.count} + 3 : 24 * size_t{e.count} + 3;
}

struct pairtable {
    char text[200];
};

constexpr pairtable digitpairs = [] {
    pairtable t{};
    for (int i = 0; i < 100; i++) {
        t.text[2 * i] = static_cast<char>('0' + i / 10);
        t.text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

int decimaldigits(uint32_t v)
{
    int n = 1;
    for (; v >= 10000; v /= 10000)
        n += 4;
    return n + (v >= 10) + (v >= 100) + (v >= 1000);
}

char *putunsigned(char *p, uint32_t v)
{
    char *end = p + decimaldigits(v);
    char *q = end;
    while (v >= 100) {
        q -= 2;
        std::memcpy(q, digitpairs.text + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10) {
        q -= 2;
        std::memcpy(q, digitpairs.text + 2 * v, 2);
    } else {
        *--q = static_cast<char>('0' + v);
    }
    return end;
}

char *putsigned(char *p, int32_t v)
{
    if (v >= 0)
        return putunsigned(p, static_cast<uint32_t>(v));
    *p++ = '-';
    return putunsigned(p, 0u - static_cast<uint32_t>(v));
}

// The text of every byte value followed by a comma, and its length in the
// last of its 8 bytes: one 8-byte load and one 8-byte store per element.
struct bytetext {
    char text[7];
    uint8_t len;
};

static_assert(sizeof(bytetext) == 8, "a byte's text is stored in one 8-byte move");

struct bytetable {
    bytetext of[256];
};

constexpr bytetable makebytetable(bool sign)
{
    bytetable t{};
    for (int b = 0; b < 256; b++) {
        int v = sign && b >= 128 ? b - 256 : b;
        char *p = t.of[b].text;
        if (v < 0)
            *p++ = '-';
        int m = v < 0 ? -v : v;
        if (m >= 100)
            *p++ = static_cast<char>('0' + m / 100);
        if (m >= 10)
            *p++ = static_cast<char>('0' + m / 10 % 10);
        *p++ = static_cast<char>('0' + m % 10);
        *p++ = ',';
        t.of[b].len = static_cast<uint8_t>(p - t.of[b].text);
    }
    return t;
}

constexpr bytetable unsignedbytes = makebytetable(false);
constexpr bytetable signedbytes = makebytetable(true);

char *putbytes(char *p, const unsigned char *v, uint32_t count, const bytetext *texts)
{
    uint32_t k = 0;
    // Four at a time: the loads of the four entries do not wait on the
    // stores before them, only the text's end does.
    for (; count - k >= 4; k += 4) {
        const bytetext &a = texts[v[k]];
        const bytetext &b = texts[v[k + 1]];
        const bytetext &c = texts[v[k + 2]];
        const bytetext &d = texts[v[k + 3]];
        size_t la = a.len, lb = b.len, lc = c.len, ld = d.len;
        uint64_t ta, tb, tc, td;
        std::memcpy(&ta, &a, sizeof ta);
        std::memcpy(&tb, &b, sizeof tb);
        std::memcpy(&tc, &c, sizeof tc);
        std::memcpy(&td, &d, sizeof td);
        std::memcpy(p, &ta, sizeof ta);
        p += la;
        std::memcpy(p, &tb, sizeof tb);
        p += lb;
        std::memcpy(p, &tc, sizeof tc);
        p += lc;
        std::memcpy(p, &td, sizeof td);
        p += ld;
    }
    for (; k < count; k++) {
        // The length is loaded before the store, which the compiler could
        // not otherwise tell from a store into the table; the 8 bytes go
        // from the table to the text through a register, not a copy of the
        // entry on the stack.
        const bytetext &t = texts[v[k]];
        size_t len = t.len;
        std::memcpy(p, &t, sizeof t);
        p += len;
    }
    return p;
}

// Every element is written with a comma after it: the last comma becomes
// the closing parenthesis of several values, or goes for a single one.
template <bool motorola>
char *putnumbers(char *p, const unsigned char *v, int typ, uint32_t count)
{
    if (count == 0)
        return p;
    if (count > 1)
        *p++ = '(';
    switch (typ) {
    case bytetype:
    case undefinedtype:
        p = putbytes(p, v, count, unsignedbytes.of);
        break;
    case sbytetype:
        p = putbytes(p, v, count, signedbytes.of);
        break;
    case shorttype:
        for (uint32_t k = 0; k < count; k++, v += 2) {
            p = putunsigned(p, get16<motorola>(v));
            *p++ = ',';
        }
        break;
    case sshorttype:
        for (uint32_t k = 0; k < count; k++, v += 2) {
            p = putsigned(p, static_cast<int16_t>(get16<motorola>(v)));
            *p++ = ',';
        }
        break;
    case longtype:
        for (uint32_t k = 0; k < count; k++, v += 4) {
            p = putunsigned(p, get32<motorola>(v));
            *p++ = ',';
        }
        break;
    case slongtype:
        for (uint32_t k = 0; k < count; k++, v += 4) {
            p = putsigned(p, static_cast<int32_t>(get32<motorola>(v)));
            *p++ = ',';
        }
        break;
    case rationaltype:
        for (uint32_t k = 0; k < count; k++, v += 8) {
            p = putunsigned(p, get32<motorola>(v));
            *p++ = '/';
            p = putunsigned(p, get32<motorola>(v + 4));
            *p++ = ',';
        }
        break;
    default: // srationaltype
        for (uint32_t k = 0; k < count; k++, v += 8) {
            p = putsigned(p, static_cast<int32_t>(get32<motorola>(v)));
            *p++ = '/';
            p = putsigned(p, static_cast<int32_t>(get32<motorola>(v + 4)));
            *p++ = ',';
        }
        break;
    }
    if (count > 1)
        p[-1] = ')';
    else
        p--;
    return p;
}

// The characters up to the first NUL, never more than count, in quotes.
char *putascii(char *p, const unsigned char *value, uint32_t count)
{
    const void *nul = std::memchr(value, 0, count);
    size_t len = nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - value) : count;
    *p++ = '"';
    std::memcpy(p, value, len);
    p += len;
    *p++ = '"';
    return p;
}

// Writes the value text of an entry at p, with textroom(e) bytes free
// there, and returns its end; no NUL is written.
char *putvalue(char *p, const walk &w, const entry &e)
{
    const unsigned char *value = w.data + e.offset;
    if (e.typ == asciitype)
        return putascii(p, value, e.count);
    return w.motorola ? putnumbers<true>(p, value, e.typ, e.count) : putnumbers<false>(p, value, e.typ, e.count);
}

// The value text of one entry, in the value-text buffer.
char *exifstr(const walk &w, const entry &e)
{
    if (!reservetext(textroom(e)))
        return nomemory;
    *putvalue(textbuf, w, e) = '\0';
    return textbuf;
}

int tagbyname(const char *name)
{
    for (unsigned h = namehash(name); dict.byname[h] != 0; h = (h + 1) % dictslots) {
        const _exifdict &rec = exifdict[dict.byname[h] - 1];
        if (std::strcmp(rec.name, name) == 0)
            return rec.tag;
    }
    return 0;
}

// The dictionary index of a tag, or -1.
int indexbytag(int tag)
{
    for (unsigned h = taghash(static_cast<uint32_t>(tag)); dict.bytag[h] != 0; h = (h + 1) % dictslots) {
        int i = dict.bytag[h] - 1;
        if (exifdict[i].tag == tag)
            return i;
    }
    return -1;
}

bool issubdir(int tag)
{
    return tag == exifoffsettag || tag == interoptag;
}

// A sub-directory is searched before its pointer entry is compared, so
// "ExifOffset" yields the pointer's own value: the offset in decimal.
step exifmatch(walk &w, const entry &e)
{
    if (issubdir(e.tag) && e.offset != 0) {
        if (exifwalk(w, e.offset) == step::stop)
            return step::stop;
    }
    if (e.tag != w.needtag)
        return step::next;
    w.matched = true;
    w.match = e;
    return step::stop;
}

// The search's walk for `key`; w.matched tells whether it found the item.
void searchwalk(const char *key, const unsigned char *buf, int bufsize, walk &w)
{
    int needtag = tagbyname(key);
    if (needtag != 0)
        startwalk(buf, bufsize, exifmatch, needtag, w);
}

// The entry's name, or "TAG#" and its number for a tag the table lacks.
char *putname(char *p, int tag)
{
    int i = indexbytag(tag);
    if (i < 0) {
        std::memcpy(p, "TAG#", 4);
        return putunsigned(p + 4, static_cast<uint32_t>(tag));
    }
    std::memcpy(p, exifdict[i].name, dict.namelen[i]);
    return p + dict.namelen[i];
}

// Room for the longest name of the table, and for "TAG#65535".
constexpr size_t maxname = [] {
    size_t n = sizeof "TAG#65535" - 1;
    for (uint8_t len : dict.namelen)
        n = std::max(n, size_t{len});
    return n;
}();

// A line that the walk makes whole, and hands to the dump's sink.
void putbracket(exiflines &out, const char *line, size_t n)
{
    char *p = out.room(n);
    if (p == nullptr) {
        out.line(line, n);
        return;
    }
    std::memcpy(p, line, n);
    out.line(p, n);
}

// Each line is made whole in the room that the sink gives.  The values
// listed count against the walk's budget, which ends the dump of a block
// that names one large value many times over.
step exifprt(walk &w, const entry &e)
{
    exiflines &out = *w.out;
    if (issubdir(e.tag)) {
        bool exif = e.tag == exifoffsettag;
        if (exif)
            putbracket(out, "<Exif SubIFD>\n", sizeof "<Exif SubIFD>\n" - 1);
        else
            putbracket(out, "<Interoperability SubIFD>\n", sizeof "<Interoperability SubIFD>\n" - 1);
        if (e.offset != 0)
            exifwalk(w, e.offset);
        if (exif)
            putbracket(out, "</Exif SubIFD>\n", sizeof "</Exif SubIFD>\n" - 1);
        else
            putbracket(out, "</Interoperability SubIFD>\n", sizeof "</Interoperability SubIFD>\n" - 1);
        return step::next;
    }
    if (!w.spend(e.typlen * uint64_t{e.count}))
        return step::stop;
    char *line = out.room(maxname + 1 + textroom(e) + 8);
    if (line == nullptr) {
        char nomem[maxname + sizeof "=<no memory>\n"];
        char *p = putname(nomem, e.tag);
        std::memcpy(p, "=<no memory>\n", sizeof "=<no memory>\n" - 1);
        p += sizeof "=<no memory>\n" - 1;
        out.line(nomem, static_cast<size_t>(p - nomem));
        return step::next;
    }
    char *p = putname(line, e.tag);
    *p++ = '=';
    p = putvalue(p, w, e);
    *p++ = '\n';
    out.line(line, static_cast<size_t>(p - line));
    return step::next;
}

// The walk of exifreach enters what the others enter and reads no value.
step reachvisit(walk &w, const entry &e)
{
    if (issubdir(e.tag) && e.offset != 0)
        exifwalk(w, e.offset);
    return step::next;
}

} // namespace

char *exifsearch(const char *key, const unsigned char *buf, int bufsize)
{
    walk w;
    searchwalk(key, buf, bufsize, w);
    return w.matched ? exifstr(w, w.match) : nullptr;
}

namespace {

exifchars asciiof(const walk &w)
{
    exifchars r;
    r.found = w.matched;
    if (w.matched && w.match.typ == asciitype) {
        r.data = w.data + w.match.offset;
        const void *nul = std::memchr(r.data, 0, w.match.count);
        r.size = nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - r.data)
                                : w.match.count;
    }
    return r;
}

} // namespace

exifchars exifascii(const char *key, const unsigned char *buf, int bufsize)
{
    walk w;
    searchwalk(key, buf, bufsize, w);
    return asciiof(w);
}

exifchars exifasciitag(int tag, const unsigned char *buf, int bufsize, const unsigned char *subbuf, int subsize)
{
    walk w;
    startwalk(buf, bufsize, exifmatch, tag, w);
    if (w.matched || subbuf == nullptr)
        return asciiof(w);
    walk sub;
    startwalk(subbuf, subsize, exifmatch, tag, sub);
    return asciiof(sub);
}

exifchars exifvalue(const char *key, const unsigned char *buf, int bufsize)
{
    walk w;
    searchwalk(key, buf, bufsize, w);
    exifchars r;
    r.found = w.matched;
    if (w.matched) {
        // The walk visits only entries whose value lies whole in the block.
        r.data = w.data + w.match.offset;
        r.size = static_cast<size_t>(w.match.typlen) * w.match.count;
    }
    return r;
}

exifchars exifasciisplit(const char *key, const unsigned char *buf, int bufsize, const unsigned char *subbuf,
                         int subsize)
{
    exifchars r = exifascii(key, buf, bufsize);
    return !r.found && subbuf != nullptr ? exifascii(key, subbuf, subsize) : r;
}

void exiflist(const unsigned char *buf, int bufsize, exiflines &out)
{
    walk w;
    w.out = &out;
    startwalk(buf, bufsize, exifprt, 0, w);
}

char *exifsearchsplit(const char *key, const unsigned char *buf, int bufsize, const unsigned char *subbuf,
                      int subsize)
{
    char *r = exifsearch(key, buf, bufsize);
    return r == nullptr && subbuf != nullptr ? exifsearch(key, subbuf, subsize) : r;
}

uint64_t exifreach(const unsigned char *buf, int bufsize, uint64_t limit)
{
    walk w;
    w.reach = std::min(limit, maxextent);
    startwalk(buf, bufsize, reachvisit, 0, w);
    return w.want;
}

uint64_t exifitemsreach(const char *const *items, const unsigned char *buf, int bufsize, uint64_t limit)
{
    if (items == nullptr)
        return exifreach(buf, bufsize, limit);
    uint64_t want = 0;
    for (; *items != nullptr; items++) {
        walk w;
        w.reach = std::min(limit, maxextent);
        searchwalk(*items, buf, bufsize, w);
        want = std::max(want, w.want);
    }
    return want;
}

const char *exiftagname(int i)
{
    return i >= 0 && i < dictsize ? exifdict[i].name : nullptr;
}
