#include "chunkbuilder.hpp"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace fixture {

namespace {

bytes fourcc(std::string_view type)
{
    if (type.size() != 4)
        throw std::invalid_argument("a chunk type has four characters");
    return str(type);
}

bytes joined(const std::vector<bytes> &parts)
{
    bytes out;
    for (const bytes &p : parts)
        out = out + p;
    return out;
}

} // namespace

bytes be32(uint32_t v)
{
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

bytes le32(uint32_t v)
{
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}

bytes pngsignature()
{
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}

bytes pngchunklength(uint32_t length, std::string_view type, const bytes &data)
{
    bytes body = fourcc(type) + data;
    uLong crc = crc32(0L, body.data(), static_cast<uInt>(body.size()));
    return be32(length) + body + be32(static_cast<uint32_t>(crc));
}

bytes pngchunk(std::string_view type, const bytes &data)
{
    return pngchunklength(static_cast<uint32_t>(data.size()), type, data);
}

bytes pngihdr()
{
    // Width 1, height 1, bit depth 8, grey, deflate, adaptive filtering, no interlace.
    return pngchunk("IHDR", be32(1) + be32(1) + bytes{8, 0, 0, 0, 0});
}

bytes pngiend()
{
    return pngchunk("IEND", {});
}

bytes png(const std::vector<bytes> &chunks)
{
    return pngsignature() + pngihdr() + joined(chunks) + pngiend();
}

bytes rawprofiletext(std::string_view name, const bytes &data)
{
    char length[32];
    std::snprintf(length, sizeof length, "%8zu", data.size());
    bytes out = str("\n") + str(name) + str("\n") + str(length) + str("\n");
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < data.size(); i++) {
        out.push_back(static_cast<unsigned char>(digits[data[i] >> 4]));
        out.push_back(static_cast<unsigned char>(digits[data[i] & 15]));
        if (i % 36 == 35 || i + 1 == data.size())
            out.push_back('\n');
    }
    return out;
}

bytes zlibstream(const bytes &data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

bytes textchunk(std::string_view keyword, const bytes &text)
{
    return pngchunk("tEXt", str(keyword) + bytes{0} + text);
}

bytes ztxtchunkraw(std::string_view keyword, const bytes &after)
{
    return pngchunk("zTXt", str(keyword) + bytes{0} + after);
}

bytes ztxtchunk(std::string_view keyword, const bytes &text)
{
    return ztxtchunkraw(keyword, bytes{0} + zlibstream(text));
}

bytes itxtchunk(std::string_view keyword, const bytes &text, bool compressed)
{
    bytes head = str(keyword) + bytes{0, static_cast<unsigned char>(compressed ? 1 : 0), 0} + str("en") +
                 bytes{0} + bytes{0};
    return pngchunk("iTXt", head + (compressed ? zlibstream(text) : text));
}

bytes riffchunksize(std::string_view type, uint32_t size, const bytes &data)
{
    return fourcc(type) + le32(size) + data;
}

bytes riffchunknopad(std::string_view type, const bytes &data)
{
    return riffchunksize(type, static_cast<uint32_t>(data.size()), data);
}

bytes riffchunk(std::string_view type, const bytes &data)
{
    bytes out = riffchunknopad(type, data);
    if (data.size() % 2 != 0)
        out.push_back(0);
    return out;
}

bytes rifflist(std::string_view listtype, const std::vector<bytes> &chunks)
{
    return riffchunk("LIST", fourcc(listtype) + joined(chunks));
}

bytes riffsize(std::string_view form, uint32_t size, const std::vector<bytes> &chunks)
{
    return str("RIFF") + le32(size) + fourcc(form) + joined(chunks);
}

bytes riff(std::string_view form, const std::vector<bytes> &chunks)
{
    bytes body = joined(chunks);
    return riffsize(form, static_cast<uint32_t>(body.size() + 4), {body});
}

bytes avimovie(const bytes &date)
{
    bytes avih(56, 0);
    bytes strh = str("vidsmjpg") + bytes(48, 0);
    bytes strf(40, 0);
    std::vector<bytes> hdrl = {riffchunk("avih", avih),
                               rifflist("strl", {riffchunk("strh", strh), riffchunk("strf", strf)})};
    if (!date.empty())
        hdrl.push_back(riffchunk("IDIT", date));
    return riff("AVI ", {rifflist("hdrl", hdrl), rifflist("movi", {riffchunk("00dc", bytes(10, 0x55))})});
}

bytes webppicture(const bytes &exifdata)
{
    // VP8X: the flag of an EXIF chunk (bit 3), a canvas of 1x1 (sizes minus one).
    bytes vp8x = bytes{static_cast<unsigned char>(exifdata.empty() ? 0 : 0x08), 0, 0, 0} + bytes{0, 0, 0} + bytes{0, 0, 0};
    // A key frame's tag, start code and a 1x1 size; enough for a reader of containers.
    bytes vp8 = bytes{0x30, 0x01, 0x00, 0x9D, 0x01, 0x2A, 0x01, 0x00, 0x01, 0x00} + bytes(7, 0);
    std::vector<bytes> chunks = {riffchunk("VP8X", vp8x), riffchunk("VP8 ", vp8)};
    if (!exifdata.empty())
        chunks.push_back(riffchunk("EXIF", exifdata));
    chunks.push_back(riffchunk("XMP ", str("<x:xmpmeta/>")));
    return riff("WEBP", chunks);
}

} // namespace fixture
