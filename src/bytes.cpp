// The byte readers that every reader of a container shares.
#include "bytes.hpp"

#include <cstring>

blockstatus corrupt(camerablock &block, const char *fault)
{
    block.fault = fault;
    return blockstatus::corrupt;
}

bool isexifheader(const unsigned char *p, uint64_t n)
{
    return n >= exifheadersize && std::memcmp(p, exifheader, exifheadersize) == 0;
}

bool istiffheader(const unsigned char *p, uint64_t n)
{
    return n >= 4 && ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
                      (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42));
}

void exifform(bytebuffer &buf, uint64_t n, const unsigned char **data, int *size)
{
    unsigned char *p = buf.data();
    if (isexifheader(p + exifheadersize, n)) {
        *data = p + exifheadersize;
        *size = static_cast<int>(n);
    } else {
        std::memcpy(p, exifheader, exifheadersize);
        *data = p;
        *size = static_cast<int>(n + exifheadersize);
    }
}

bool takeexif(camerablock &block, uint64_t n)
{
    const unsigned char *p = block.storage.data() + exifheadersize;
    if (!isexifheader(p, n) && !istiffheader(p, n))
        return false;
    exifform(block.storage, n, &block.data, &block.size);
    block.kind = blockkind::exif;
    return true;
}

bool bytereader::skip(uint64_t n)
{
    if (!ok || !has(n))
        return ok = false;
    pos += n;
    return true;
}

uint64_t bytereader::number(unsigned n)
{
    if (!ok || n > 8 || !has(n)) {
        ok = false;
        return 0;
    }
    uint64_t v = benumber(p + pos, n);
    pos += n;
    return v;
}

const unsigned char *bytereader::take(uint64_t n)
{
    const unsigned char *at = p + pos;
    return skip(n) ? at : nullptr;
}
