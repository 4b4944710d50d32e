// SHA-512 through Windows' CNG (bcrypt.dll), loaded when a history is first
// written, so that the program imports no DLL beyond KERNEL32 and msvcrt.
#include "sha512.hpp"

#include <windows.h>

namespace {

using NTSTATUS_ = LONG;
using openprovider = NTSTATUS_(WINAPI *)(void **, LPCWSTR, LPCWSTR, ULONG);
using closeprovider = NTSTATUS_(WINAPI *)(void *, ULONG);
using createhash = NTSTATUS_(WINAPI *)(void *, void **, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
using hashdata = NTSTATUS_(WINAPI *)(void *, PUCHAR, ULONG, ULONG);
using finishhash = NTSTATUS_(WINAPI *)(void *, PUCHAR, ULONG, ULONG);
using destroyhash = NTSTATUS_(WINAPI *)(void *);

// Either all six pointers are null or all are set, since load() stores only a complete set;
// testing one of them therefore answers for the whole table.
struct cngcalls {
    openprovider open = nullptr;
    closeprovider close = nullptr;
    createhash create = nullptr;
    hashdata data = nullptr;
    finishhash finish = nullptr;
    destroyhash destroy = nullptr;
};

bool tried = false;
cngcalls calls;

template <typename T> void lookup(HMODULE lib, const char *name, T *call)
{
    *call = reinterpret_cast<T>(reinterpret_cast<void *>(GetProcAddress(lib, name)));
}

bool load()
{
    if (tried)
        return calls.destroy != nullptr;
    // Set before the attempt, so a failed load is final for the run and later calls return false
    // without trying again.
    tried = true;
    HMODULE lib = LoadLibraryW(L"bcrypt.dll");
    if (lib == nullptr)
        return false;
    cngcalls found;
    lookup(lib, "BCryptOpenAlgorithmProvider", &found.open);
    lookup(lib, "BCryptCloseAlgorithmProvider", &found.close);
    lookup(lib, "BCryptCreateHash", &found.create);
    lookup(lib, "BCryptHashData", &found.data);
    lookup(lib, "BCryptFinishHash", &found.finish);
    lookup(lib, "BCryptDestroyHash", &found.destroy);
    if (found.open && found.close && found.create && found.data && found.finish && found.destroy)
        calls = found;
    return calls.destroy != nullptr;
}

} // namespace

bool sha512(const unsigned char *data, size_t n, unsigned char digest[64])
{
    if (!load())
        return false;
    void *provider = nullptr;
    // An NTSTATUS is negative on failure, so success codes other than zero pass too.
    if (calls.open(&provider, L"SHA512", nullptr, 0) < 0)
        return false;
    void *hash = nullptr;
    // With no object buffer given, CNG allocates the hash object's memory itself, and destroy
    // releases it.
    bool ok = calls.create(provider, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
    // CNG takes at most 4 GiB a call.
    while (ok && n > 0) {
        // The length parameter is a 32-bit ULONG, so larger input goes in pieces of 1 GiB: 2.5 GiB
        // makes calls of 1, 1 and 0.5 GiB.
        ULONG part = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
        ok = calls.data(hash, const_cast<PUCHAR>(data), part, 0) >= 0;
        data += part;
        n -= part;
    }
    ok = ok && calls.finish(hash, digest, 64, 0) >= 0;
    // Reached after a failed step as well; the hash goes before the provider it was created from.
    if (hash != nullptr)
        calls.destroy(hash);
    calls.close(provider, 0);
    return ok;
}
