// Builds the bytes of ISO base media boxes: HEIF item tables, Canon's CR3
// boxes, JPEG XL containers and movie headers and keys, so that the tests
// of their readers show their input.
#pragma once

#include "jpegbuilder.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fixture {

// v in n bytes, high byte first.
bytes bigendian(uint64_t v, int n);

// A box: 32-bit size, the four-character type, the payload.  Types are
// given as four characters ("moov", "\xA9mak") or as a number (the items
// of ilst are numbered by key).
bytes box(std::string_view type, const bytes &payload);
bytes box(uint32_t type, const bytes &payload);
bytes largebox(std::string_view type, const bytes &payload); // size 1, then a 64-bit size
bytes boxtoend(std::string_view type, const bytes &payload); // size 0: to the end of its parent
// A box whose size field says `size`, whatever the payload holds.
bytes boxclaiming(uint32_t size, std::string_view type, const bytes &payload);
bytes fullbox(std::string_view type, int version, uint32_t flags, const bytes &payload);
bytes uuidbox(const bytes &usertype, const bytes &payload);
bytes ftyp(std::string_view major, const std::vector<std::string_view> &compatible);

// HEIF items.
bytes hdlr(std::string_view handler);
bytes infe(int version, uint32_t id, std::string_view itemtype); // versions 2 and 3
bytes iinf(const std::vector<bytes> &entries);                   // version 0
struct extent {
    uint64_t off = 0;
    uint64_t len = 0;
    uint64_t index = 0; // written only where the index size is not 0
};
struct itemlocation {
    uint32_t id = 0;
    int method = 0; // written in versions 1 and 2
    uint64_t base = 0;
    std::vector<extent> extents;
};
struct ilocsizes {
    int offset = 4, length = 4, base = 0, index = 0;
};
bytes iloc(int version, const std::vector<itemlocation> &items, ilocsizes sizes = {});
// An iref (version 0) with one reference of `type` from one item to others.
bytes iref(std::string_view type, uint32_t from, const std::vector<uint32_t> &to);
// An iref with several references of `type`: each from one item to others.
bytes iref(std::string_view type, const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> &refs);
// The data of an Exif item or box: the offset to the TIFF header, then `rest`.
bytes exifitem(uint32_t offset, const bytes &rest);
// A HEIC file whose meta names item 1 of type Exif, with `item` in mdat
// after meta (iloc version 0, one extent, offsets from the file's start).
bytes heiffile(const bytes &item, std::string_view brand = "heic");

// A HEIC file whose items fan out: the Exif item 1 has 16 extents of
// length 0 (to the end of what holds them), each the whole of item 2 by
// construction method 2 through iref; item 2 has 16 of item 3, and so on
// to item 5, which has no extent.  `fillers` items without extents come
// first in iloc (version 2, ids from 1000, fields of size 0: 10 bytes
// each), so that each lookup of an item steps over them all.  Resolving an
// item afresh for every extent is 1 + 16 + 256 + 4,096 + 65,536 lookups;
// the data that they all resolve to is empty.
bytes heiffanout(uint32_t fillers);

// CR3: Canon's uuid box inside moov, holding CMT1 and CMT2.
bytes canonuuid();
bytes cr3file(const bytes &cmt1, const bytes &cmt2);

// JPEG XL: the signature box, ftyp, a codestream box, then `boxes`.
bytes jxlsignature();
bytes jxlfile(const std::vector<bytes> &boxes);

// Movies.
bytes mvhd(int version, uint64_t created, uint64_t modified); // versions 0 and 1
bytes keys(const std::vector<std::string> &names);             // namespace mdta
bytes databox(std::string_view text);                          // type 1, UTF-8
bytes qttext(std::string_view text); // QuickTime user data text: length, language, text
// The payload of Apple's meta: hdlr mdta, keys, and an ilst item per key
// with its text.  QuickTime puts it in a plain box, ISO files in a full box.
bytes applemeta(const std::vector<std::pair<std::string, std::string>> &items);
// A QuickTime movie as cameras write it: ftyp, wide, mdat, then moov.
bytes quicktime(const bytes &moovpayload);

} // namespace fixture
