// Builds the bytes of PNG chunks and RIFF chunks (WebP pictures, AVI
// movies), so that the tests of their readers show their input.
#pragma once

#include "jpegbuilder.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

bytes be32(uint32_t v);
bytes le32(uint32_t v);

// PNG: the eight-byte signature, then chunks of a four-byte length (high
// byte first), the type, the data and the CRC of type and data.
bytes pngsignature();
bytes pngchunk(std::string_view type, const bytes &data);
// A chunk whose length field says `length`, whatever the data holds.
bytes pngchunklength(uint32_t length, std::string_view type, const bytes &data);
bytes pngihdr(); // 1x1, 8-bit grey
bytes pngiend();
// A PNG file: signature, IHDR, the chunks, IEND.
bytes png(const std::vector<bytes> &chunks);

// The text of a raw profile as ImageMagick writes it: a newline, the
// profile's name, a newline, the length in decimal padded to eight places,
// a newline, then the data in lower-case hex, 72 digits a line, each line
// ending in a newline.
bytes rawprofiletext(std::string_view name, const bytes &data);
bytes zlibstream(const bytes &data); // the data deflated, with zlib's header and check
bytes textchunk(std::string_view keyword, const bytes &text);  // tEXt: keyword NUL text
bytes ztxtchunk(std::string_view keyword, const bytes &text);  // zTXt: keyword NUL 0 zlib(text)
bytes ztxtchunkraw(std::string_view keyword, const bytes &after); // zTXt: keyword NUL, then `after`
// iTXt: keyword NUL flag 0 language NUL translated NUL text, zlib when compressed.
bytes itxtchunk(std::string_view keyword, const bytes &text, bool compressed);

// RIFF: chunks of a four-character type, a four-byte size (low byte first),
// the data, and a zero byte after data of odd length.
bytes riffchunk(std::string_view type, const bytes &data);
bytes riffchunknopad(std::string_view type, const bytes &data); // no padding byte
bytes riffchunksize(std::string_view type, uint32_t size, const bytes &data); // a size that lies
bytes rifflist(std::string_view listtype, const std::vector<bytes> &chunks); // "LIST" size type chunks
// A RIFF file: "RIFF", the size of what follows, the form type, the chunks.
bytes riff(std::string_view form, const std::vector<bytes> &chunks);
// One with the size field given.
bytes riffsize(std::string_view form, uint32_t size, const std::vector<bytes> &chunks);

// An AVI movie's header list as cameras write it: avih, one stream list,
// then the IDIT chunk with `date` (taken as it stands, NULs included), then
// an empty movi list.  No IDIT chunk where `date` is empty.
bytes avimovie(const bytes &date);

// A WebP picture: VP8X, a tiny VP8 bitstream chunk, then `exifdata` in an
// EXIF chunk (none where it is empty), then XMP.
bytes webppicture(const bytes &exifdata);

} // namespace fixture
