// Running the program on Windows: CreateProcessW with the standard handles
// on temporary files.  The program's standard output and error are in text
// mode there, so each "\r\n" of theirs is read back as "\n".
#include "platformdiff.hpp"
#include "runtool.hpp"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <windows.h>

namespace fixture {

namespace {

std::wstring wide(const std::string &text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

// The quoting that the C library's start-up code undoes: backslashes count
// only before a double quote, which they and the quote itself escape.
std::wstring quoted(const std::wstring &arg)
{
    std::wstring q = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, L'\\');
    return q + L"\"";
}

// The environment as given, and SystemRoot, without which some parts of
// Windows do not start.
std::wstring environmentblock(const std::vector<std::string> &env)
{
    std::wstring block;
    for (const std::string &e : env)
        block += wide(e) + L'\0';
    if (const char *root = std::getenv("SystemRoot"))
        block += wide(std::string("SystemRoot=") + root) + L'\0';
    return block + L'\0';
}

HANDLE inheritable(const std::wstring &path, DWORD access, DWORD disposition, DWORD flags)
{
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open a file for the program's output");
    return h;
}

HANDLE scratchfile()
{
    wchar_t dir[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, dir) == 0 || GetTempFileNameW(dir, L"out", 0, name) == 0)
        throw std::runtime_error("no temporary file");
    return inheritable(name, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
}

std::string slurp(HANDLE h)
{
    std::string text;
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    char chunk[65536];
    DWORD n;
    while (ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n > 0)
        text.append(chunk, n);
    CloseHandle(h);
    std::string lines;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lines += text[i];
    return lines;
}

constexpr int64_t ticksfrom1601to1970 = 116444736000000000;

struct timespec fromfiletime(FILETIME ft)
{
    int64_t ticks = static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime) - ticksfrom1601to1970;
    int64_t seconds = ticks / 10000000 - (ticks % 10000000 < 0 ? 1 : 0);
    return {static_cast<time_t>(seconds), static_cast<long>((ticks - seconds * 10000000) * 100)};
}

FILETIME tofiletime(struct timespec ts)
{
    uint64_t ticks = static_cast<uint64_t>(int64_t{ts.tv_sec} * 10000000 + ticksfrom1601to1970 + ts.tv_nsec / 100);
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Wine now and then fails a start with ERROR_INTERNAL_ERROR: the new
// process died while Wine set it up, before any of the program ran.  Such a
// start is tried again; every other error is the caller's.
DWORD startprocess(const std::string &program, std::wstring &command, std::wstring &block, const std::string &cwd,
                   STARTUPINFOW &si, PROCESS_INFORMATION &pi)
{
    const int attempts = 5;
    DWORD error = ERROR_SUCCESS;
    for (int i = 0; i < attempts; i++) {
        if (CreateProcessW(wide(program).c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                           block.data(), wide(cwd).c_str(), &si, &pi))
            return ERROR_SUCCESS;
        error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR)
            break;
        Sleep(50);
    }
    return error;
}

} // namespace

result run(const std::string &program, const std::vector<std::string> &args,
           const std::vector<std::string> &env, const std::string &cwd, const std::string &outpath,
           long killafterus)
{
    std::wstring command = quoted(wide(program));
    for (const std::string &a : args)
        command += L" " + quoted(wide(a));
    std::wstring block = environmentblock(env);

    HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING, 0);
    HANDLE out = outpath.empty() ? scratchfile() : inheritable(wide(outpath), GENERIC_WRITE, CREATE_ALWAYS, 0);
    HANDLE err = scratchfile();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    DWORD error = startprocess(program, command, block, cwd, si, pi);
    CloseHandle(in);
    if (error != ERROR_SUCCESS)
        throw std::runtime_error("cannot start " + program + ": Windows error " + std::to_string(error));
    if (killafterus >= 0 && WaitForSingleObject(pi.hProcess, static_cast<DWORD>(killafterus / 1000)) == WAIT_TIMEOUT)
        TerminateProcess(pi.hProcess, 128 + 9);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    result r;
    r.status = static_cast<int>(code);
    if (outpath.empty())
        r.out = slurp(out);
    else
        CloseHandle(out);
    r.err = slurp(err);
    splitsummary(r);
    return r;
}

// "NAME=" removes the name from the C library's environment.
void setvariable(const char *name, const char *value)
{
    std::string setting = std::string(name) + "=" + (value != nullptr ? value : "");
    _putenv(setting.c_str());
}

filetimes timesof(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data))
        throw std::runtime_error("cannot read the times of " + path);
    return {fromfiletime(data.ftLastAccessTime), fromfiletime(data.ftLastWriteTime)};
}

bool settimes(const std::string &path, struct timespec atime, struct timespec mtime)
{
    HANDLE h = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    FILETIME access = tofiletime(atime);
    FILETIME modified = tofiletime(mtime);
    BOOL ok = SetFileTime(h, nullptr, &access, &modified);
    CloseHandle(h);
    return ok != 0;
}

bool runasroot()
{
    return false;
}

bool makefifo(const std::string &)
{
    return false;
}

bool dropcached(const std::string &)
{
    return false;
}

bool headcached(const std::string &)
{
    return false;
}

time_t utcmoment(struct tm *reading)
{
    return _mkgmtime(reading);
}

struct tm localreading(time_t moment)
{
    struct tm tm {};
    if (localtime_s(&tm, &moment) != 0)
        throw std::runtime_error("localtime_s failed");
    return tm;
}

const int minusonestatus = -1;

// Wine's ntdll exports a function that Windows' lacks.
bool underwine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

result runsignalled(const std::string &, const std::vector<std::string> &, const std::vector<std::string> &,
                    const std::string &, int, long, int)
{
    throw std::runtime_error("no signals to send on Windows");
}

result runonterminal(const std::string &, const std::vector<std::string> &, const std::vector<std::string> &,
                     const std::string &)
{
    throw std::runtime_error("no pseudo-terminal on Windows");
}

} // namespace fixture
