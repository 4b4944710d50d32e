#include "readersource.hpp"

#include "runtool.hpp"
#include "tzscope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace fixture {

source memorysource(const unsigned char *data, size_t size, size_t head)
{
    source src;
    src.size = size;
    src.head = data;
    src.headsize = std::min(head, size);
    return src;
}

source memorysource(const bytes &data, size_t head)
{
    return memorysource(data.data(), data.size(), head);
}

bool filesourceof(int fd, bytes &head, source &src)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0 || lseek(fd, 0, SEEK_SET) != 0)
        return false;
    head.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), headsize)));
    size_t got = 0;
    while (got < head.size()) {
        auto r = read(fd, head.data() + got, static_cast<unsigned>(head.size() - got));
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    src = source{};
    src.fd = fd;
    src.size = static_cast<uint64_t>(st.st_size);
    src.head = head.data();
    src.headsize = head.size();
    return true;
}

struct filesource::written {
    tzscope tz{"GMT0"};
    tempdir dir;
};

filesource::filesource(const std::string &path)
{
    open(path);
}

filesource::filesource(const bytes &content) : written_(std::make_unique<written>())
{
    std::string path = written_->dir.file("picture");
    writefile(path, content);
    open(path);
}

void filesource::open(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_BINARY);
    if (fd >= 0 && !filesourceof(fd, head_, src_)) {
        close(fd);
        src_ = source{};
    }
}

filesource::~filesource()
{
    if (src_.fd >= 0)
        close(src_.fd);
}

readout readfrommemory(blockreader reader, const bytes &file)
{
    readout out{file, blockstatus::none, {}};
    source src = memorysource(out.file);
    out.status = reader(src, out.block);
    return out;
}

bytes readout::blockbytes() const
{
    if (status != blockstatus::found || block.data == nullptr)
        return {};
    return bytes(block.data, block.data + block.size);
}

std::string readout::fault() const
{
    return block.fault != nullptr ? block.fault : "";
}

const char *statusname(blockstatus s)
{
    switch (s) {
    case blockstatus::found:
        return "found";
    case blockstatus::none:
        return "none";
    case blockstatus::unreadable:
        return "unreadable";
    case blockstatus::corrupt:
        return "corrupt";
    }
    return "?";
}

} // namespace fixture
