#include "jpegbuilder.hpp"

#include <stdexcept>

namespace fixture {

namespace {

int typlen(uint16_t type)
{
    static constexpr int lens[10] = {1, 1, 2, 4, 8, 1, 1, 2, 4, 8};
    return type >= 1 && type <= 10 ? lens[type - 1] : 1;
}

void put(bytes &out, order o, uint64_t v, int len)
{
    for (int i = 0; i < len; i++) {
        int shift = o == order::intel ? 8 * i : 8 * (len - 1 - i);
        out.push_back(static_cast<unsigned char>(v >> shift));
    }
}

// The value bytes of an entry, without offsets of directories or blobs.
bytes valuebytes(order o, const entry &e)
{
    if (!e.raw.empty() || e.nums.empty())
        return e.raw;
    bytes out;
    int len = e.type == type::rational || e.type == type::srational ? 4 : typlen(e.type);
    for (int64_t n : e.nums)
        put(out, o, static_cast<uint64_t>(n), len);
    return out;
}

} // namespace

bytes operator+(bytes a, const bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes str(std::string_view s)
{
    return bytes(s.begin(), s.end());
}

bytes soi()
{
    return {0xFF, 0xD8};
}

bytes eoi()
{
    return {0xFF, 0xD9};
}

bytes segment(unsigned char code, const bytes &data)
{
    if (data.size() > 65533)
        throw std::length_error("segment data too long");
    size_t len = data.size() + 2;
    return bytes{0xFF, code, static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)} + data;
}

bytes app12(std::string_view ident, std::string_view text)
{
    return segment(0xEC, str(ident) + bytes{0, 0} + str(text) + bytes{0});
}

bytes app1exif(const bytes &tiffdata)
{
    return segment(0xE1, str("Exif") + bytes{0, 0} + tiffdata);
}

bytes tinyimage()
{
    bytes dqt(65, 1); // table 0, 8-bit precision, all 64 entries 1
    dqt[0] = 0;
    bytes sof{8, 0, 8, 0, 8, 1, 1, 0x11, 0};
    // One code of length 1 in each table: DC difference category 0, AC end of block.
    bytes dhtdc{0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    bytes dhtac{0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    bytes sos{1, 1, 0x00, 0, 63, 0};
    return segment(0xDB, dqt) + segment(0xC0, sof) + segment(0xC4, dhtdc) + segment(0xC4, dhtac)
        + segment(0xDA, sos) + bytes{0x3F} + eoi();
}

bytes u16(order o, uint32_t v)
{
    bytes out;
    put(out, o, v, 2);
    return out;
}

bytes u32(order o, uint32_t v)
{
    bytes out;
    put(out, o, v, 4);
    return out;
}

entry ascii(uint16_t tag, std::string_view text)
{
    return {tag, type::ascii, static_cast<uint32_t>(text.size() + 1), {}, str(text) + bytes{0}};
}

entry numbers(uint16_t tag, uint16_t type, std::vector<int64_t> nums)
{
    uint32_t count = static_cast<uint32_t>(nums.size());
    if (type == type::rational || type == type::srational)
        count /= 2;
    return {tag, type, count, std::move(nums), {}};
}

entry rational(uint16_t tag, int64_t num, int64_t den)
{
    return numbers(tag, type::rational, {num, den});
}

entry undefined(uint16_t tag, const bytes &data)
{
    return {tag, type::undefined, static_cast<uint32_t>(data.size()), {}, data};
}

entry subifd(uint16_t tag, int dir)
{
    entry e{tag, type::longv, 1, {}, {}};
    e.subdir = dir;
    return e;
}

entry blobref(uint16_t tag, int blob)
{
    entry e{tag, type::longv, 1, {}, {}};
    e.blob = blob;
    return e;
}

bytes tiff(order o, const std::vector<ifd> &dirs, const std::vector<bytes> &blobs)
{
    return tiff(o, dirs, blobs, tifflayout{});
}

bytes tiff(order o, const std::vector<ifd> &dirs, const std::vector<bytes> &blobs, const tifflayout &layout)
{
    if (layout.dirsat < 8)
        throw std::invalid_argument("directories inside the TIFF header");
    std::vector<uint32_t> dirpos;
    uint32_t pos = layout.dirsat;
    for (const ifd &d : dirs) {
        dirpos.push_back(pos);
        pos += static_cast<uint32_t>(2 + 12 * d.entries.size() + 4);
    }
    bytes data; // values longer than four bytes, after the directories
    bytes out = str(o == order::intel ? "II" : "MM") + u16(o, layout.magic)
        + u32(o, dirs.empty() ? 0 : dirpos[0]);
    out.resize(layout.dirsat, 0);
    std::vector<bytes> values;
    for (const ifd &d : dirs)
        for (const entry &e : d.entries)
            values.push_back(valuebytes(o, e));
    uint32_t datastart = pos;
    uint32_t valuesize = 0;
    for (const bytes &v : values)
        valuesize += v.size() > 4 ? static_cast<uint32_t>(v.size()) : 0;
    std::vector<uint32_t> blobpos;
    uint32_t blobstart = datastart + valuesize;
    if (layout.blobsat != 0 && layout.blobsat < blobstart)
        throw std::invalid_argument("blobs inside the directories or values");
    uint32_t bpos = layout.blobsat != 0 ? layout.blobsat : blobstart;
    for (const bytes &b : blobs) {
        blobpos.push_back(bpos);
        bpos += static_cast<uint32_t>(b.size());
    }
    size_t vi = 0;
    for (const ifd &d : dirs) {
        out = out + u16(o, static_cast<uint32_t>(d.entries.size()));
        for (const entry &e : d.entries) {
            const bytes &v = values[vi++];
            out = out + u16(o, e.tag) + u16(o, e.type) + u32(o, e.count);
            if (e.subdir >= 0) {
                out = out + u32(o, dirpos.at(static_cast<size_t>(e.subdir)));
            } else if (e.blob >= 0) {
                out = out + u32(o, blobpos.at(static_cast<size_t>(e.blob)));
            } else if (v.size() > 4) {
                out = out + u32(o, datastart + static_cast<uint32_t>(data.size()));
                data = data + v;
            } else {
                bytes field = v;
                field.resize(4, 0);
                out = out + field;
            }
        }
        out = out + u32(o, d.next >= 0 ? dirpos.at(static_cast<size_t>(d.next)) : 0);
    }
    out = out + data;
    if (!blobs.empty())
        out.resize(blobpos[0], 0);
    for (const bytes &b : blobs)
        out = out + b;
    return out;
}

bytes raffile(const bytes &picture, uint32_t at)
{
    if (at < 92)
        throw std::invalid_argument("picture inside the RAF header");
    bytes out = str("FUJIFILMCCD-RAW ") + str("0201FF129502");
    out.resize(84, 0);
    out = out + u32(order::motorola, at) + u32(order::motorola, static_cast<uint32_t>(picture.size()));
    out.resize(at, 0);
    return out + picture;
}

bytes mrwblock(std::string_view tag, const bytes &data)
{
    if (tag.size() != 3)
        throw std::invalid_argument("MRW tags are a NUL and three letters");
    return bytes{0} + str(tag) + u32(order::motorola, static_cast<uint32_t>(data.size())) + data;
}

bytes mrwfile(const bytes &blocks, const bytes &picture)
{
    return bytes{0, 'M', 'R', 'M'} + u32(order::motorola, static_cast<uint32_t>(blocks.size())) + blocks + picture;
}

bytes jpeg(const std::vector<bytes> &segments)
{
    bytes out = soi();
    for (const bytes &s : segments)
        out = out + s;
    return out + tinyimage();
}

bytes camerafile(order o, std::string_view datetime)
{
    bytes thumbnail = soi() + tinyimage();
    std::vector<ifd> dirs{
        {{ascii(tag::make, "Shotmeta"), ascii(tag::model, "Fixture One"),
          rational(tag::xresolution, 72, 1), numbers(tag::resolutionunit, type::shortv, {2}),
          ascii(tag::datetime, datetime), subifd(tag::exifoffset, 2)},
         1},
        {{numbers(tag::compression, type::shortv, {6}), blobref(tag::jpegif, 0),
          numbers(tag::jpegiflength, type::longv, {static_cast<int64_t>(thumbnail.size())})}},
        {{rational(tag::exposuretime, 1, 125), rational(tag::fnumber, 28, 10),
          undefined(tag::exifversion, str("0220")), ascii(tag::datetimeoriginal, datetime),
          numbers(tag::exifimagewidth, type::shortv, {8}), subifd(tag::interop, 3)}},
        {{ascii(0x0001, "R98"), undefined(0x0002, str("0100"))}},
    };
    return jpeg({segment(0xE0, str("JFIF") + bytes{0, 1, 1, 0, 0, 1, 0, 1, 0, 0}),
                 app1exif(tiff(o, dirs, {thumbnail}))});
}

} // namespace fixture

namespace fixture {

bytes samplefile()
{
    return camerafile(order::intel, "2026:05:17 09:41:27");
}

bytes applenote(std::string_view contentid)
{
    const order mm = order::motorola;
    const uint32_t textat = 14 + 2 + 12 + 4;
    return str("Apple iOS") + bytes{0, 0, 1} + str("MM") + u16(mm, 1) + u16(mm, 0x0011) + u16(mm, 2) +
           u32(mm, static_cast<uint32_t>(contentid.size() + 1)) + u32(mm, textat) + u32(mm, 0) + str(contentid) +
           bytes{0};
}

} // namespace fixture
