#include "exifscan.hpp"

#include "a12scan.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int app1code = 0xE1;
constexpr long tiffskip = 6; // "Exif", a NUL byte and one byte nobody reads
constexpr int exifoffsettag = 0x8769;
constexpr int interoptag = 0xA005;

// An EXIF block lies inside one marker segment, whose data holds at most
// 65533 bytes, so no TIFF offset that can be read lies beyond this.
constexpr uint64_t maxextent = 65536;

struct _exifdict {
    int tag;
    const char *name;
};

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
    {0x9000, "ExifVersion"},
    {0x9003, "DateTimeOriginal"},
    {0x9004, "DateTimeDigitized"},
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
    {0, nullptr},
};

constexpr int dictsize = sizeof exifdict / sizeof exifdict[0] - 1;

// Size of one value of the TIFF 6.0 field types 1 (BYTE) to 10 (SRATIONAL).
constexpr int typlens[10] = {1, 1, 2, 4, 8, 1, 1, 2, 4, 8};
constexpr int asciitype = 2;

bool issigned(int typ)
{
    return typ == 6 || typ == 8 || typ == 9 || typ == 10;
}

bool isrational(int typ)
{
    return typ == 5 || typ == 10;
}

using byteorder = int64_t (*)(const unsigned char *data, int length, int sign);
using visitor = char *(*)(const unsigned char *data, int offset, int tag, int typ, int typlen,
                          int count, void *priv);

int64_t tosigned(uint64_t v, int length, int sign)
{
    uint64_t top = uint64_t{1} << (8 * length - 1);
    if (sign != 0 && (v & top) != 0)
        return static_cast<int64_t>(v) - static_cast<int64_t>(top << 1);
    return static_cast<int64_t>(v);
}

int64_t s2n_intel(const unsigned char *data, int length, int sign)
{
    uint64_t v = 0;
    for (int i = 0; i < length; i++)
        v |= static_cast<uint64_t>(data[i]) << (8 * i);
    return tosigned(v, length, sign);
}

int64_t s2n_motorola(const unsigned char *data, int length, int sign)
{
    uint64_t v = 0;
    for (int i = 0; i < length; i++)
        v = v << 8 | data[i];
    return tosigned(v, length, sign);
}

// The byte order of the block being read, and the TIFF data it is read in.
byteorder s2n = nullptr;
const unsigned char *tiffdata = nullptr;
uint64_t tiffsize = 0;

// Directories entered by the current top-level walk, one bit per offset.
uint64_t visited[maxextent / 64];

// The value-text buffer, kept and grown for the whole run.
char *textbuf = nullptr;
size_t textcap = 0;
char nomemory[] = "<no memory>";

// Written as a subtraction so that the check itself cannot overflow.
bool inextent(uint64_t pos, uint64_t len)
{
    return pos <= tiffsize && tiffsize - pos >= len;
}

uint64_t read2(uint64_t pos)
{
    return static_cast<uint64_t>(s2n(tiffdata + pos, 2, 0));
}

uint64_t read4(uint64_t pos)
{
    return static_cast<uint64_t>(s2n(tiffdata + pos, 4, 0));
}

// Records the TIFF data of the block; false when it cannot hold a header.
bool setextent(const unsigned char *buf, long bufsize)
{
    if (buf == nullptr || bufsize - tiffskip < 8)
        return false;
    tiffdata = buf + tiffskip;
    tiffsize = std::min(static_cast<uint64_t>(bufsize - tiffskip), maxextent);
    return true;
}

void clearvisited()
{
    std::fill_n(visited, (tiffsize + 63) / 64, uint64_t{0});
}

// Only directories whose count lies in the extent are entered, so every
// offset asked about is below maxextent.
bool entered(uint64_t d)
{
    return (visited[d / 64] >> (d % 64) & 1) != 0;
}

void enter(uint64_t d)
{
    visited[d / 64] |= uint64_t{1} << (d % 64);
}

// Visits the entries of the directory at d.  An entry that runs out of the
// extent ends the directory: the entries after it, and the link, lie out too.
char *walkentries(const unsigned char *data, uint64_t d, uint64_t n, visitor each, void *priv)
{
    for (uint64_t i = 0; i < n; i++) {
        uint64_t e = d + 2 + 12 * i;
        if (!inextent(e, 12))
            return nullptr;
        int typ = static_cast<int>(read2(e + 2));
        if (typ < 1 || typ > 10)
            continue;
        int typlen = typlens[typ - 1];
        uint64_t count = read4(e + 4);
        uint64_t size = typlen * count;
        uint64_t pos = size <= 4 ? e + 8 : read4(e + 8);
        if (!inextent(pos, size))
            continue;
        // Both fit in an int now: they lie inside an extent of at most 64 KiB.
        char *r = each(data, static_cast<int>(pos), static_cast<int>(read2(e)), typ, typlen,
                       static_cast<int>(count), priv);
        if (r != nullptr)
            return r;
    }
    return nullptr;
}

// Walks a chain of directories.  `where` 0 starts at the TIFF header and sets
// the byte order; any other value is the position of a 4-byte sub-directory
// offset, walked in the byte order and visited record of the walk that led
// here.  A directory already entered ends the chain, so loops end.
char *exifwalk(const unsigned char *data, int where, visitor each, void *priv)
{
    uint64_t d;
    if (where == 0) {
        if (tiffsize < 8)
            return nullptr;
        if (data[0] == 'I')
            s2n = s2n_intel;
        else if (data[0] == 'M')
            s2n = s2n_motorola;
        else
            return nullptr;
        d = read4(4);
        clearvisited();
    } else {
        if (where < 0 || !inextent(static_cast<uint64_t>(where), 4))
            return nullptr;
        d = read4(static_cast<uint64_t>(where));
    }
    while (d != 0 && inextent(d, 2) && !entered(d)) {
        enter(d);
        uint64_t n = read2(d);
        char *r = walkentries(data, d, n, each, priv);
        if (r != nullptr)
            return r;
        uint64_t link = d + 2 + 12 * n;
        if (!inextent(link, 4))
            return nullptr;
        d = read4(link);
    }
    return nullptr;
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

char *appendnum(char *p, int64_t v)
{
    return std::to_chars(p, textbuf + textcap, v).ptr;
}

char *asciitext(const unsigned char *value, size_t count)
{
    const void *nul = std::memchr(value, 0, count);
    size_t len = nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - value) : count;
    char *p = textbuf;
    *p++ = '"';
    std::memcpy(p, value, len);
    p += len;
    *p++ = '"';
    *p = '\0';
    return textbuf;
}

char *numbertext(const unsigned char *value, int typ, int typlen, int count)
{
    int sign = issigned(typ) ? 1 : 0;
    char *p = textbuf;
    if (count > 1)
        *p++ = '(';
    for (int k = 0; k < count; k++) {
        const unsigned char *element = value + static_cast<size_t>(typlen) * k;
        if (k > 0)
            *p++ = ',';
        if (isrational(typ)) {
            p = appendnum(p, s2n(element, 4, sign));
            *p++ = '/';
            p = appendnum(p, s2n(element + 4, 4, sign));
        } else {
            p = appendnum(p, s2n(element, typlen, sign));
        }
    }
    if (count > 1)
        *p++ = ')';
    *p = '\0';
    return textbuf;
}

// The value text of one entry.  An element takes at most 24 characters with
// its separator (",", two 11-character numbers and the "/" of an SRATIONAL);
// the parentheses and the final NUL take 3 more.
char *exifstr(const unsigned char *data, int offset, int /*tag*/, int typ, int typlen, int count)
{
    size_t n = static_cast<size_t>(count);
    if (!reservetext(typ == asciitype ? n + 3 : 24 * n + 3))
        return nomemory;
    const unsigned char *value = data + offset;
    return typ == asciitype ? asciitext(value, n) : numbertext(value, typ, typlen, count);
}

int tagbyname(const char *name)
{
    for (int i = 0; i < dictsize; i++)
        if (std::strcmp(exifdict[i].name, name) == 0)
            return exifdict[i].tag;
    return 0;
}

const char *namebytag(int tag)
{
    const _exifdict *end = exifdict + dictsize;
    const _exifdict *r = std::lower_bound(exifdict, end, tag,
                                          [](const _exifdict &rec, int t) { return rec.tag < t; });
    return r != end && r->tag == tag ? r->name : nullptr;
}

bool issubdir(int tag)
{
    return tag == exifoffsettag || tag == interoptag;
}

// A sub-directory is searched before its pointer entry is compared, so
// "ExifOffset" yields the pointer's own value: the offset in decimal.
char *exifmatch(const unsigned char *data, int offset, int tag, int typ, int typlen, int count,
                void *priv)
{
    int needtag = *static_cast<const int *>(priv);
    if (issubdir(tag) && offset != 0) {
        char *r = exifwalk(data, offset, exifmatch, priv);
        if (r != nullptr)
            return r;
    }
    return tag == needtag ? exifstr(data, offset, tag, typ, typlen, count) : nullptr;
}

char *exifprt(const unsigned char *data, int offset, int tag, int typ, int typlen, int count,
              void *priv)
{
    if (issubdir(tag)) {
        bool exif = tag == exifoffsettag;
        std::fputs(exif ? "<Exif SubIFD>\n" : "<Interoperability SubIFD>\n", stdout);
        if (offset != 0)
            exifwalk(data, offset, exifprt, priv);
        std::fputs(exif ? "</Exif SubIFD>\n" : "</Interoperability SubIFD>\n", stdout);
        return nullptr;
    }
    char badtag[32];
    const char *name = namebytag(tag);
    if (name == nullptr) {
        std::snprintf(badtag, sizeof badtag, "TAG#%d", tag);
        name = badtag;
    }
    // The dump's one line per entry, written piece by piece: printf's parsing
    // of the format would cost more than the rest of the line.
    std::fputs(name, stdout);
    std::putchar('=');
    const char *value = exifstr(data, offset, tag, typ, typlen, count);
    puttext(value, std::strlen(value), textline);
    std::putchar('\n');
    return nullptr;
}

} // namespace

int exifscan(const unsigned char **buf, int *bufsize)
{
    return markerscan(buf, bufsize, app1code, "Exif");
}

char *exifsearch(const char *key, const unsigned char *buf, long bufsize)
{
    int needtag = tagbyname(key);
    if (needtag == 0 || !setextent(buf, bufsize))
        return nullptr;
    return exifwalk(tiffdata, 0, exifmatch, &needtag);
}

void exifdump(const unsigned char *buf, long bufsize)
{
    if (setextent(buf, bufsize))
        exifwalk(tiffdata, 0, exifprt, nullptr);
}

const char *exiftagname(int i)
{
    return i >= 0 && i < dictsize ? exifdict[i].name : nullptr;
}
