// SHA-512 through dlopen: libmd's SHA512Data (libmd0, which libbsd and so
// most Debian systems load already), or else OpenSSL's SHA512 (libcrypto).
// Linking either in would load it at every start, for the one run in many
// that writes a history.
#include "sha512.hpp"

#include <cstdint>
#include <initializer_list>
#include <dlfcn.h>

namespace {

// libmd: the digest as 128 hex digits and a NUL, in a buffer of the caller's.
using mdcall = char *(*)(const uint8_t *, size_t, char *);
// OpenSSL: the 64 bytes into a buffer of the caller's.
using cryptocall = unsigned char *(*)(const unsigned char *, size_t, unsigned char *);

bool tried = false;
mdcall md = nullptr;
cryptocall crypto = nullptr;

void load()
{
    if (tried)
        return;
    tried = true;
    if (void *lib = dlopen("libmd.so.0", RTLD_NOW | RTLD_LOCAL)) {
        md = reinterpret_cast<mdcall>(dlsym(lib, "SHA512Data"));
        if (md != nullptr)
            return;
    }
    for (const char *soname : {"libcrypto.so.3", "libcrypto.so.1.1"})
        if (void *lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
            crypto = reinterpret_cast<cryptocall>(dlsym(lib, "SHA512"));
            if (crypto != nullptr)
                return;
        }
}

int hexdigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool sha512(const unsigned char *data, size_t n, unsigned char digest[64])
{
    load();
    if (crypto != nullptr)
        return crypto(data, n, digest) != nullptr;
    if (md == nullptr)
        return false;
    char hex[129];
    if (md(data, n, hex) == nullptr)
        return false;
    for (int i = 0; i < 64; i++) {
        int high = hexdigit(hex[2 * i]);
        int low = hexdigit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}
