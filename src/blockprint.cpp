// The printed forms of a camera block, for each kind of block: the dump,
// one item, and the date of -T DateTime where the kind keeps its own.
#include "blockprint.hpp"

#include "a12scan.hpp"
#include "ctimez.hpp"
#include "exifscan.hpp"
#include "textout.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The lines of an EXIF dump are made in a buffer of their own, kept and
// grown for the run.  Into a pipe or a file they are gathered there and
// written in pieces of up to dumppiece bytes, a few calls per block where a
// call per line was a third of the dump's work; on a terminal each line is
// escaped and written as it is made.
class dumpsink final : public exiflines {
public:
    dumpsink()
    {
        buf = kept;
        cap = keptcap;
        piece = 64 * 1024;
        gathers = !textescaped();
    }
    ~dumpsink()
    {
        flush();
        kept = buf;
        keptcap = cap;
    }

private:
    char *more(size_t need) override
    {
        flush();
        if (cap < need) {
            std::free(buf);
            cap = std::max(need, piece + 4096);
            buf = static_cast<char *>(std::malloc(cap));
            if (buf == nullptr) {
                cap = 0;
                return nullptr;
            }
        }
        return buf;
    }

    void full() override { flush(); }

    // Where no room could be had, what was gathered went out first.
    void put(const char *s, size_t n) override { puttext(s, n, textline); }

    void flush()
    {
        if (len > 0)
            std::fwrite(buf, 1, len, stdout);
        len = 0;
    }

    // The buffer, kept for the run's next dump.
    static char *kept;
    static size_t keptcap;
};

char *dumpsink::kept = nullptr;
size_t dumpsink::keptcap = 0;

// The ways of each kind of block: its dump, the print of one item, and
// -T DateTime.
struct blockways {
    void (*dump)(const camerablock &block);
    // Prints the item's value as one line; false where the block has none.
    bool (*printitem)(const char *tagname, const camerablock &block);
    // Where the block's time is no EXIF date item, -T DateTime prints the
    // clock reading of its own time in the EXIF item's form, and this
    // message where it has none.  Null: DateTime is an item like the others.
    const char *nodatetime;
};

// An APP12 value ends at its line end, a NUL byte or the end of the block.
bool printtextitem(const char *tagname, const camerablock &block)
{
    const char *value = a12search(tagname, block.data, block.size);
    if (value == nullptr)
        return false;
    const char *end = reinterpret_cast<const char *>(block.data) + block.size;
    const char *p = value;
    while (p < end && *p != '\n' && *p != '\r' && *p != '\0')
        p++;
    puttext(value, static_cast<size_t>(p - value), textline);
    std::putchar('\n');
    return true;
}

// CR3 keeps its Exif directory apart, as a block of its own.
bool printexifitem(const char *tagname, const camerablock &block)
{
    char *text = block.subdata != nullptr
                     ? exifsearchsplit(tagname, block.data, block.size, block.subdata, block.subsize)
                     : exifsearch(tagname, block.data, block.size);
    if (text == nullptr)
        return false;
    text[std::strcspn(text, "\n")] = '\0';
    text[std::strcspn(text, "\r")] = '\0';
    puttext(text, std::strlen(text), textline);
    std::putchar('\n');
    return true;
}

void dumptext(const camerablock &block)
{
    a12dump(block.data, block.size);
}

void dumplines(const camerablock &block)
{
    puttext(reinterpret_cast<const char *>(block.data), static_cast<size_t>(block.size), textlines);
}

void dumpexif(const camerablock &block)
{
    if (block.subdata != nullptr)
        exifdumpsplit(block.data, block.size, block.subdata, block.subsize);
    else
        exifdump(block.data, block.size);
}

// A movie's items are lines of the same form as the APP12 text.
const blockways &waysof(blockkind kind)
{
    static const blockways text = {dumptext, printtextitem, "TimeDate key not found\n"};
    static const blockways movie = {dumplines, printtextitem, "Key not found\n"};
    static const blockways exif = {dumpexif, printexifitem, nullptr};
    switch (kind) {
    case blockkind::app12:
        return text;
    case blockkind::movie:
        return movie;
    case blockkind::exif:
    case blockkind::none:
        break;
    }
    return exif;
}

} // namespace

void exifdump(const unsigned char *buf, int bufsize)
{
    dumpsink out;
    exiflist(buf, bufsize, out);
}

void exifdumpsplit(const unsigned char *buf, int bufsize, const unsigned char *subbuf, int subsize)
{
    exifdump(buf, bufsize);
    if (subbuf == nullptr)
        return;
    std::fputs("<Exif SubIFD>\n", stdout);
    exifdump(subbuf, subsize);
    std::fputs("</Exif SubIFD>\n", stdout);
}

void a12dump(const unsigned char *buf, int bufsize)
{
    a12texts t = a12parts(buf, bufsize);
    if (t.idend > 0)
        puttext(reinterpret_cast<const char *>(buf), t.idend, textline);
    std::putchar('\n');
    if (t.textend > t.textstart)
        puttext(reinterpret_cast<const char *>(buf + t.textstart), t.textend - t.textstart, textlines);
    std::putchar('\n');
}

void dumpblock(const camerablock &block)
{
    waysof(block.kind).dump(block);
}

bool printblockitem(const char *tagname, const camerablock &block)
{
    return waysof(block.kind).printitem(tagname, block);
}

const char *nodatetimemessage(blockkind kind)
{
    return waysof(kind).nodatetime;
}

void printclockreading(time_t t)
{
    char line[40] = "\"";
    char *end = putreading(line + 1, *gltimetz(&t, 0));
    std::memcpy(end, "\"\n", 3);
    std::fputs(line, stdout);
}
