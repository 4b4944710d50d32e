#include "boxbuilder.hpp"

#include <stdexcept>

namespace fixture {

namespace {

bytes fourcc(std::string_view type)
{
    if (type.size() != 4)
        throw std::invalid_argument("a box type has four characters");
    return str(type);
}

} // namespace

bytes bigendian(uint64_t v, int n)
{
    bytes out;
    for (int i = n - 1; i >= 0; i--)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return out;
}

bytes box(std::string_view type, const bytes &payload)
{
    return bigendian(8 + payload.size(), 4) + fourcc(type) + payload;
}

bytes box(uint32_t type, const bytes &payload)
{
    return bigendian(8 + payload.size(), 4) + bigendian(type, 4) + payload;
}

bytes largebox(std::string_view type, const bytes &payload)
{
    return bigendian(1, 4) + fourcc(type) + bigendian(16 + payload.size(), 8) + payload;
}

bytes boxtoend(std::string_view type, const bytes &payload)
{
    return bigendian(0, 4) + fourcc(type) + payload;
}

bytes boxclaiming(uint32_t size, std::string_view type, const bytes &payload)
{
    return bigendian(size, 4) + fourcc(type) + payload;
}

bytes fullbox(std::string_view type, int version, uint32_t flags, const bytes &payload)
{
    return box(type, bigendian(static_cast<uint64_t>(version), 1) + bigendian(flags, 3) + payload);
}

bytes uuidbox(const bytes &usertype, const bytes &payload)
{
    if (usertype.size() != 16)
        throw std::invalid_argument("a user type has 16 bytes");
    return box("uuid", usertype + payload);
}

bytes ftyp(std::string_view major, const std::vector<std::string_view> &compatible)
{
    bytes payload = fourcc(major) + bigendian(0, 4);
    for (std::string_view c : compatible)
        payload = payload + fourcc(c);
    return box("ftyp", payload);
}

bytes hdlr(std::string_view handler)
{
    return fullbox("hdlr", 0, 0, bigendian(0, 4) + fourcc(handler) + bytes(12, 0) + bytes{0});
}

bytes infe(int version, uint32_t id, std::string_view itemtype)
{
    bytes idbytes = bigendian(id, version == 3 ? 4 : 2);
    return fullbox("infe", version, 0, idbytes + bigendian(0, 2) + fourcc(itemtype) + bytes{0});
}

bytes iinf(const std::vector<bytes> &entries)
{
    bytes payload = bigendian(entries.size(), 2);
    for (const bytes &e : entries)
        payload = payload + e;
    return fullbox("iinf", 0, 0, payload);
}

bytes iloc(int version, const std::vector<itemlocation> &items, ilocsizes sizes)
{
    const bool methods = version == 1 || version == 2;
    bytes payload{static_cast<unsigned char>(sizes.offset << 4 | sizes.length),
                  static_cast<unsigned char>(sizes.base << 4 | (methods ? sizes.index : 0))};
    const int idsize = version < 2 ? 2 : 4;
    // Appended in place: an iloc of a hundred thousand items is built too.
    payload = std::move(payload) + bigendian(items.size(), idsize);
    for (const itemlocation &item : items) {
        payload = std::move(payload) + bigendian(item.id, idsize);
        if (methods)
            payload = std::move(payload) + bigendian(static_cast<uint64_t>(item.method), 2);
        payload = std::move(payload) + bigendian(0, 2) + bigendian(item.base, sizes.base) +
                  bigendian(item.extents.size(), 2);
        for (const extent &e : item.extents) {
            if (methods)
                payload = std::move(payload) + bigendian(e.index, sizes.index);
            payload = std::move(payload) + bigendian(e.off, sizes.offset) + bigendian(e.len, sizes.length);
        }
    }
    return fullbox("iloc", version, 0, payload);
}

bytes iref(std::string_view type, uint32_t from, const std::vector<uint32_t> &to)
{
    return iref(type, {{from, to}});
}

bytes iref(std::string_view type, const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> &refs)
{
    bytes boxes;
    for (const auto &[from, to] : refs) {
        bytes ref = bigendian(from, 2) + bigendian(to.size(), 2);
        for (uint32_t id : to)
            ref = std::move(ref) + bigendian(id, 2);
        boxes = std::move(boxes) + box(type, ref);
    }
    return fullbox("iref", 0, 0, boxes);
}

bytes heiffanout(uint32_t fillers)
{
    std::vector<itemlocation> items;
    for (uint32_t i = 0; i < fillers; i++)
        items.push_back({1000 + i, 0, 0, {}});
    for (uint32_t id = 1; id <= 4; id++)
        items.push_back({id, 2, 0, std::vector<extent>(16)});
    items.push_back({5, 0, 0, {}});
    return ftyp("heic", {"mif1", "heic"}) +
           fullbox("meta", 0, 0,
                   hdlr("pict") + iinf({infe(2, 1, "Exif")}) + iloc(2, items, {0, 0, 0, 0}) +
                       iref("iloc", {{1, {2}}, {2, {3}}, {3, {4}}, {4, {5}}}));
}

bytes exifitem(uint32_t offset, const bytes &rest)
{
    return bigendian(offset, 4) + rest;
}

bytes heiffile(const bytes &item, std::string_view brand)
{
    auto build = [&](uint64_t off) {
        return ftyp(brand, {"mif1", brand}) +
               fullbox("meta", 0, 0,
                       hdlr("pict") + iinf({infe(2, 1, "Exif")}) + iloc(0, {{1, 0, 0, {{off, item.size()}}}})) +
               box("mdat", item);
    };
    // The item's offset is known once the boxes before it are laid out;
    // its value does not change their sizes.
    bytes probe = build(0);
    return build(probe.size() - item.size());
}

bytes canonuuid()
{
    return {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0, 0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
}

bytes cr3file(const bytes &cmt1, const bytes &cmt2)
{
    bytes canon = box("CNCV", str("CanonCR3_001/00.09.00/00.00.00")) + box("CMT1", cmt1) + box("CMT2", cmt2);
    return ftyp("crx ", {"crx ", "isom"}) + box("moov", uuidbox(canonuuid(), canon)) + box("mdat", bytes(64, 0));
}

bytes jxlsignature()
{
    return {0, 0, 0, 12, 'J', 'X', 'L', ' ', '\r', '\n', 0x87, '\n'};
}

bytes jxlfile(const std::vector<bytes> &boxes)
{
    bytes out = jxlsignature() + ftyp("jxl ", {"jxl "}) + box("jxlc", bytes{0xFF, 0x0A, 0, 0, 0, 0});
    for (const bytes &b : boxes)
        out = out + b;
    return out;
}

bytes mvhd(int version, uint64_t created, uint64_t modified)
{
    int n = version == 1 ? 8 : 4;
    // Times, time scale and duration; then rate, volume, matrix and the rest.
    bytes payload = bigendian(created, n) + bigendian(modified, n) + bigendian(600, 4) + bigendian(1200, n) +
                    bigendian(0x10000, 4) + bigendian(0x100, 2) + bytes(10 + 36 + 24, 0) + bigendian(2, 4);
    return fullbox("mvhd", version, 0, payload);
}

bytes keys(const std::vector<std::string> &names)
{
    bytes payload = bigendian(names.size(), 4);
    for (const std::string &name : names)
        payload = payload + bigendian(8 + name.size(), 4) + str("mdta") + str(name);
    return fullbox("keys", 0, 0, payload);
}

bytes databox(std::string_view text)
{
    return box("data", bigendian(1, 4) + bigendian(0, 4) + str(text));
}

bytes qttext(std::string_view text)
{
    return bigendian(text.size(), 2) + bigendian(0x55c4, 2) + str(text);
}

bytes applemeta(const std::vector<std::pair<std::string, std::string>> &items)
{
    std::vector<std::string> names;
    bytes list;
    for (size_t i = 0; i < items.size(); i++) {
        names.push_back(items[i].first);
        list = list + box(static_cast<uint32_t>(i + 1), databox(items[i].second));
    }
    return hdlr("mdta") + keys(names) + box("ilst", list);
}

bytes quicktime(const bytes &moovpayload)
{
    return ftyp("qt  ", {"qt  "}) + box("wide", {}) + box("mdat", bytes(48, 0x11)) + box("moov", moovpayload);
}

} // namespace fixture
