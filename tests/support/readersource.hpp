// Opens bytes and files as the readers' sources (src/fileread.hpp): in
// memory, as unit tests and fuzzers read, or as the program reads a file.
#pragma once

#include "camerablock.hpp"
#include "fileread.hpp"
#include "jpegbuilder.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace fixture {

// The program's first read of a file.
constexpr size_t headsize = fileheadsize;

// Bytes held in memory.  With a head shorter than the bytes nothing past it
// can be read (fd -1), so a reader that reads there fails.  The bytes must
// outlive the source and the block read from it.
source memorysource(const unsigned char *data, size_t size, size_t head = SIZE_MAX);
source memorysource(const bytes &data, size_t head = SIZE_MAX);
source memorysource(const bytes &&data, size_t head = SIZE_MAX) = delete;

// The open file `fd` as the program reads it: its first 8192 bytes read
// into `head` as the source's head, the rest left to be read from the file.
// False where its size or its head cannot be read.
bool filesourceof(int fd, bytes &head, source &src);

// A file opened as the program opens one, read as filesourceof reads it.
class filesource {
public:
    // The file at `path`; ok() is false where it cannot be opened or read.
    explicit filesource(const std::string &path);
    // `content` written first to a file of a fresh temporary directory (TZ
    // set to GMT0 meanwhile), which goes with the source.
    explicit filesource(const bytes &content);
    ~filesource();
    filesource(const filesource &) = delete;
    filesource &operator=(const filesource &) = delete;
    bool ok() const { return src_.fd >= 0; }
    const source &src() const { return src_; }

private:
    void open(const std::string &path);
    struct written;
    std::unique_ptr<written> written_;
    bytes head_;
    source src_;
};

// A reader of one kind of file, as the kinds' table holds it.
using blockreader = blockstatus (*)(const source &, camerablock &);

// What a reader made of bytes held in memory, kept with the bytes, into
// which the block may point.  A move keeps the buffers where they are.
struct readout {
    bytes file;
    blockstatus status = blockstatus::none;
    camerablock block;
    // The block's bytes; none where none was found.
    bytes blockbytes() const;
    // The fault that the reader named, "" for none.
    std::string fault() const;
};
readout readfrommemory(blockreader reader, const bytes &file);

// "found", "none", "unreadable" or "corrupt", for messages of the tests.
const char *statusname(blockstatus s);

} // namespace fixture
