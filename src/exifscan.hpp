// The reader of EXIF blocks: the data of a JPEG's APP1 segment that begins
// with "Exif", a TIFF structure of tagged directories six bytes further on.
#pragma once

#include <cstddef>
#include <cstdint>

// The value text of the first entry, in walk order, whose tag carries the
// name `key`, or null.  `buf` points at the word "Exif" and `bufsize` bounds
// every read.  The text lives in a buffer of this module until the next
// value text is made ("<no memory>" where it finds no memory); the caller
// may shorten it in place.
char *exifsearch(const char *key, const unsigned char *buf, int bufsize);

// The characters of an ASCII item as the block holds them.
struct exifchars {
    bool found = false;                 // the search found an entry of the tag
    const unsigned char *data = nullptr; // null where that entry is not ASCII
    size_t size = 0;                    // up to its first NUL, at most its count
};

// The entry that exifsearch finds for `key`, as the bytes of its ASCII
// value, inside the block; no text is made.
exifchars exifascii(const char *key, const unsigned char *buf, int bufsize);

// The same entry's value as the bytes it spans, whatever its type (a maker
// note is UNDEFINED): all of its count, NULs included.
exifchars exifvalue(const char *key, const unsigned char *buf, int bufsize);

// Where the lines of a listing go: the walk makes each line in the room
// that the sink gives and hands it over.  exifscan prints nothing; the
// dump's sink (blockprint) owns the room's memory and writes the lines.
// The room's test and the gathering of a line are inline, since a dump
// makes hundreds of lines a file.
class exiflines {
public:
    // Room for a line of up to `need` bytes, or null where there is no
    // memory for it.
    char *room(size_t need) { return cap - len >= need ? buf + len : more(need); }
    // A line of n bytes, its line feed last: made in the room that `room`
    // gave last, or, where it gave none, elsewhere.
    void line(const char *s, size_t n)
    {
        if (!gathers || s != buf + len) {
            put(s, n);
            return;
        }
        len += n;
        if (len >= piece)
            full();
    }

protected:
    ~exiflines() = default;
    // The sink's memory: lines are made at buf + len, and where the sink
    // gathers them, kept there until `piece` bytes are.
    char *buf = nullptr;
    size_t cap = 0;
    size_t len = 0;
    size_t piece = 0;
    bool gathers = false;
    // Room where buf has too little left, or null.
    virtual char *more(size_t need) = 0;
    // The gathered lines have come to `piece` bytes.
    virtual void full() = 0;
    // A line that is not gathered.
    virtual void put(const char *s, size_t n) = 0;
};

// Lists every entry of the block as name=value, a line each, with the Exif
// and Interoperability sub-directories between bracket lines.
void exiflist(const unsigned char *buf, int bufsize, exiflines &out);

// The same for a block whose Exif directory is stored apart, as a block of
// its own of the same form (CR3's CMT1 and CMT2): the search looks in `buf`,
// then in `subbuf`.  A null subbuf leaves them exifsearch and exifascii.
char *exifsearchsplit(const char *key, const unsigned char *buf, int bufsize, const unsigned char *subbuf,
                      int subsize);
exifchars exifasciisplit(const char *key, const unsigned char *buf, int bufsize, const unsigned char *subbuf,
                         int subsize);

// exifasciisplit for the tag numbered `tag`, whether the dictionary names
// it or not; subbuf may be null.
exifchars exifasciitag(int tag, const unsigned char *buf, int bufsize, const unsigned char *subbuf, int subsize);

// The most TIFF data (after the block's six leading bytes) that a walk
// reads: 4 MiB.  A larger block is read as if it ended there.
constexpr long exiftifflimit = 4L << 20;

// How far the walk of the block would read were the block longer: the end,
// as an offset into the TIFF data, of the farthest directory, link or value
// that it reaches beyond the block's end and before `limit` (at most
// exiftifflimit), or 0 when the block holds all that the walk reaches.  A
// reader of TIFF files reads that far and asks again, since the bytes read
// can point further still.
uint64_t exifreach(const unsigned char *buf, int bufsize, uint64_t limit);

// The same for the searches of exifsearch and exifascii, one after another,
// for each of `items` (ended by a null): a search that finds its item
// before it wants anything beyond the block reaches no further.  Null
// items stand for the dump's walk, exifreach's.  Both may be called from
// any thread: they keep no text.
uint64_t exifitemsreach(const char *const *items, const unsigned char *buf, int bufsize, uint64_t limit);

// The name of the i-th tag of the dictionary, in ascending tag order, or
// null past its end.
const char *exiftagname(int i);
