// The ASC MHL history of an archive (version 2.0 of the format, as its
// schemas define it): manifests of the files imported, each never changed
// once written, and the chain file that lists them, read and written here.
#include "history.hpp"

#include "os.hpp"
#include "sha512.hpp"
#include "stopsignals.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <system_error>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lies beside the manifests in the history folder. Its name does not end in ".mhl", so
// generationof gives 0 for it and it is never read as a manifest.
constexpr const char chainname[] = "ascmhl_chain.xml";

// A manifest of more than this is taken for no manifest: it would be
// some 4 million records.
constexpr uint64_t largestfile = uint64_t{1} << 30;

// The calendar date of a day count since 1970-01-01 (proleptic Gregorian).
void civildate(int64_t days, int64_t *year, unsigned *month, unsigned *day)
{
    // Moves day 0 to 0000-03-01. With years that begin in March the leap day is the last day of
    // its year, so the month lengths before it never shift.
    days += 719468;
    // A 400-year era has 146097 days. Division in C++ rounds toward zero, so a negative count is
    // lowered first to round down: -1 gives era -1, not 0, and doe stays within 0 to 146096.
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto doe = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out of the day of the era, so that dividing by 365 gives the year. For
    // 2026-05-17 (day 20590) era is 5, doe 9573 and yoe 26.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five months from March take 153 days. With the same date
    // doy is 77, so mp is 2, the day 77 - 61 + 1 = 17 and the month 5. January and February belong
    // to the next calendar year, which the year's last term adds.
    unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

struct utcparts {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// Splits a time by arithmetic alone, so the result depends neither on the time zone of the run nor
// on a buffer of the C library.
utcparts utcof(time_t t)
{
    int64_t s = static_cast<int64_t>(t);
    // Rounds down for times before 1970, which keeps rest within 0 to 86399. A time of -1 gives
    // day -1 and rest 86399, that is 23:59:59 on 1969-12-31.
    int64_t days = (s >= 0 ? s : s - 86399) / 86400;
    int64_t rest = s - days * 86400;
    utcparts p{};
    civildate(days, &p.year, &p.month, &p.day);
    p.hour = static_cast<unsigned>(rest / 3600);
    p.minute = static_cast<unsigned>(rest / 60 % 60);
    p.second = static_cast<unsigned>(rest % 60);
    return p;
}

// ISO 8601 with its zone, as the schema's xs:dateTime takes it.
std::string isotime(time_t t)
{
    utcparts p = utcof(t);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u+00:00", static_cast<long long>(p.year), p.month,
                  p.day, p.hour, p.minute, p.second);
    return text;
}

// "2026-05-17_094127Z", as a manifest's name ends.
std::string nametime(time_t t)
{
    // The same moment as isotime gives, but without colons, which some file systems refuse in
    // names.
    utcparts p = utcof(t);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u_%02u%02u%02uZ", static_cast<long long>(p.year), p.month, p.day,
                  p.hour, p.minute, p.second);
    return text;
}

// Serves element text and attribute values alike. An apostrophe passes as it is, so the attributes
// written here must stand in double quotes. Characters that XML cannot hold at all are not caught:
// xmlcharacters has to be asked first.
void appendescaped(std::string *out, std::string_view text)
{
    for (char c : text)
        switch (c) {
        case '&':
            *out += "&amp;";
            break;
        case '<':
            *out += "&lt;";
            break;
        case '>':
            *out += "&gt;";
            break;
        case '"':
            *out += "&quot;";
            break;
        case '\r':
            // A parser reads a bare CR as a line end.
            *out += "&#13;";
            break;
        default:
            *out += c;
        }
}

// The caller must have ruled out surrogates and values above 0x10ffff, as unescaped does. The
// shifts bind tighter than the ors: 0xe9 gives 0xc0 | 3 and 0x80 | 0x29, the bytes c3 a9.
void appendutf8(std::string *out, uint32_t c)
{
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xc0 | c >> 6);
        *out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xe0 | c >> 12);
        *out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        *out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        *out += static_cast<char>(0xf0 | c >> 18);
        *out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        *out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        *out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// The text of an element with its entities and character references
// resolved; a reference that is not one is kept as it stands.
std::string unescaped(std::string_view text)
{
    // Text without an ampersand holds no reference and is copied whole.
    if (text.find('&') == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        size_t semi = text.find(';', amp);
        // A semicolon more than 12 characters on belongs to later text, not to this ampersand. The
        // empty reference then matches no name and no number, so the ampersand is kept.
        std::string_view ref = semi == std::string_view::npos || semi - amp > 12 ? std::string_view{}
                                                                                  : text.substr(amp + 1, semi - amp - 1);
        static const std::pair<const char *, char> named[] = {
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        bool done = false;
        for (const auto &[name, c] : named)
            if (ref == name) {
                out += c;
                done = true;
            }
        if (!done && ref.size() >= 2 && ref[0] == '#') {
            bool hex = ref[1] == 'x';
            uint32_t c = 0;
            // At least one digit must follow "#" or "#x", otherwise "&#;" would read as character
            // 0.
            bool ok = ref.size() > (hex ? 2u : 1u);
            for (size_t k = hex ? 2 : 1; ok && k < ref.size(); k++) {
                char d = ref[k];
                int v = d >= '0' && d <= '9' ? d - '0'
                    : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10
                    : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                 : -1;
                // The range is tested before the multiplication: a value up to 0x10ffff times 16
                // still fits 32 bits, so a long row of digits cannot wrap round to a valid
                // character. After a bad digit c is meaningless, but ok is false and it is not
                // used.
                ok = v >= 0 && c <= 0x10ffff;
                c = c * (hex ? 16 : 10) + static_cast<uint32_t>(v);
            }
            // Surrogates are no characters of their own and have no UTF-8 form, so a reference to
            // one stays as text.
            if (ok && c <= 0x10ffff && (c < 0xd800 || c > 0xdfff)) {
                appendutf8(&out, c);
                done = true;
            }
        }
        if (done) {
            i = semi + 1;
        } else {
            // Only the ampersand is passed over, so a reference right behind it is still found:
            // "&&amp;" gives "&&". Resolved characters are not scanned again, so "&amp;lt;" gives
            // "&lt;".
            out += '&';
            i = amp + 1;
        }
    }
    return out;
}

// The element `<name ...>text</name>` within `within`: its attributes and
// its text, or false.
bool element(std::string_view within, std::string_view name, std::string_view *attributes, std::string_view *text)
{
    // A search for tags rather than a full parser. Both results are views into `within`: they live
    // only as long as its buffer, and the callers use the position of `text` to go on behind the
    // element.
    size_t at = 0;
    for (;;) {
        at = within.find('<', at);
        if (at == std::string_view::npos || within.size() - at - 1 < name.size())
            return false;
        at++;
        if (within.compare(at, name.size(), name) != 0) {
            continue;
        }
        size_t after = at + name.size();
        if (after >= within.size())
            return false;
        char c = within[after];
        // The name must end here, so a search for "hash" passes over "<hashlist" and "<hashes>".
        if (c != '>' && c != ' ' && c != '\t' && c != '\n' && c != '\r')
            continue;
        size_t close = within.find('>', after);
        if (close == std::string_view::npos)
            return false;
        *attributes = within.substr(after, close - after);
        // The end tag: "</", the name, ">".
        size_t stop = close + 1;
        // The first end tag of this name closes the element, and nested elements of the same name
        // are not counted. The size test leaves room for the name and its ">", which the
        // comparison below indexes.
        for (;;) {
            stop = within.find("</", stop);
            if (stop == std::string_view::npos || within.size() - stop - 2 < name.size() + 1)
                return false;
            if (within.compare(stop + 2, name.size(), name) == 0 && within[stop + 2 + name.size()] == '>')
                break;
            stop += 2;
        }
        *text = within.substr(close + 1, stop - close - 1);
        return true;
    }
}

// The value of the attribute `name` (name="value" or name='value').
bool attribute(std::string_view attributes, std::string_view name, std::string_view *value)
{
    // The value is given as it stands in the text, with its references unresolved, and `value` is
    // left alone when the result is false.
    size_t at = 0;
    while ((at = attributes.find(name, at)) != std::string_view::npos) {
        size_t eq = at + name.size();
        // The name must begin the attributes or follow white space, so that "size" is not found
        // inside "filesize".
        bool starts = at == 0 || attributes[at - 1] == ' ' || attributes[at - 1] == '\t' || attributes[at - 1] == '\n'
            || attributes[at - 1] == '\r';
        if (starts && eq + 1 < attributes.size() && attributes[eq] == '='
            && (attributes[eq + 1] == '"' || attributes[eq + 1] == '\'')) {
            // The closing quote is of the kind that opened the value, so the value may hold the
            // other kind.
            size_t end = attributes.find(attributes[eq + 1], eq + 2);
            if (end == std::string_view::npos)
                return false;
            *value = attributes.substr(eq + 2, end - eq - 2);
            return true;
        }
        at = eq;
    }
    return false;
}

// Takes off just the four characters that XML counts as white space, whatever the locale.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Takes digits alone, with white space around them but no sign. Empty, overlong or overflowing
// text gives false and leaves `value` unset.
bool decimal(std::string_view s, uint64_t *value)
{
    s = trimmed(s);
    // The largest 64-bit value has 20 digits, so a longer text, even one padded with zeros, is
    // refused.
    if (s.empty() || s.size() > 20)
        return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Tests for overflow before it can happen. After 1844674407370955161 a final 5 still
        // passes, giving the largest value, while a 6 lowers the bound to ...160 and is refused.
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

// The reverse of appendhex, except that capitals are read too. Exactly 32 digits are needed, and
// `hash` is set only once all of them have proved good.
bool hexhash(std::string_view s, hash128 *hash)
{
    s = trimmed(s);
    if (s.size() != 32)
        return false;
    uint64_t half[2] = {0, 0};
    for (size_t i = 0; i < 32; i++) {
        char c = s[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0)
            return false;
        // The first 16 digits fill the high half and the last 16 the low one, each digit pushing
        // the earlier ones up by four bits.
        half[i / 16] = half[i / 16] << 4 | static_cast<uint64_t>(v);
    }
    hash->high = half[0];
    hash->low = half[1];
    return true;
}

// Both halves are padded with zeros to 16 digits. Without that a half with leading zeros would
// come out short, and hexhash would refuse the text.
void appendhex(std::string *out, const hash128 &hash)
{
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hash.high),
                  static_cast<unsigned long long>(hash.low));
    *out += text;
}

// The generation number of a manifest's name ("0001_..."), or 0.
long generationof(const std::string &name)
{
    constexpr std::string_view ext = ".mhl";
    if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return 0;
    // The loop stops before the end of the name at the latest at the dot of ".mhl", so
    // name[digits] below is within the name.
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        digits++;
    // Nine digits at most keep stol within a 32-bit long. "0012_A_2026-05-17_094127Z.mhl" gives
    // 12, while "0000_" gives 0 and so counts as no manifest.
    if (digits < 4 || digits > 9 || (name[digits] != '_' && name[digits] != '.'))
        return 0;
    return std::stol(name.substr(0, digits));
}

// The manifests of a history folder by generation.
std::map<long, std::string> manifests(const std::string &folder)
{
    // The map puts the manifests in order of their numbers, on which load and write rely. A folder
    // that is missing or cannot be opened gives an empty map, as for an archive without a history.
    // Where two names share a number, the first one met is kept.
    std::map<long, std::string> found;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
        std::string name = e.path().filename().string();
        long n = generationof(name);
        if (n > 0 && e.is_regular_file(ec))
            found.emplace(n, name);
    }
    return found;
}

// On failure errno tells the reason, which the callers pass on or test: write takes ENOENT for a
// chain that does not exist yet. A file that ends sooner than its size said gives the bytes that
// were read.
bool readwhole(const std::string &name, std::string *text)
{
    int fd = openoriginal(name.c_str());
    if (fd < 0)
        return false;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (static_cast<uint64_t>(st.st_size) > largestfile)
        error = EFBIG;
    // close may change errno, so the reason is put back after it.
    if (error != 0) {
        close(fd);
        errno = error;
        return false;
    }
    text->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    ssize_t r = 0;
    while (got < text->size()
           && (r = readsome(fd, reinterpret_cast<unsigned char *>(text->data()) + got, text->size() - got)) > 0)
        got += static_cast<size_t>(r);
    error = errno;
    close(fd);
    text->resize(got);
    errno = error;
    return r >= 0;
}

// One call may write only a part, so the loop goes on from where the last one stopped. A write of
// nothing is turned into ENOSPC, as otherwise the loop would never end.
bool writeall(int fd, const std::string &text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size();
    while (n > 0) {
        ssize_t w = writesome(fd, p, n);
        if (w < 0)
            return false;
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Writes `text` to a new temporary file in `folder`, synced, and gives
// its name.  The temporaries have the form of the copies' (".shotmeta-"
// and ".part"), which the manifests' ignore patterns name.
bool writetemporary(const std::string &folder, const std::string &text, std::string *temp)
{
    // Seeded once for the process. A name that is already taken is answered with the next token,
    // up to 16 times, and any other error ends the attempts at once.
    static std::mt19937_64 token{std::random_device{}()};
    int fd = -1;
    for (int tries = 0; tries < 16 && fd < 0; tries++) {
        char name[40];
        std::snprintf(name, sizeof name, ".shotmeta-%016llx.part", static_cast<unsigned long long>(token()));
        *temp = folder + "/" + name;
        fd = createexclusive(temp->c_str());
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // A second stop signal removes it; once it is renamed, the name it
    // removes is gone already.
    holdtempname(temp->c_str());
    // The text is synced before the caller renames the file, so that a final name does not come to
    // stand for contents that never reached the disk. errno is kept across the cleaning up for the
    // caller's message.
    bool ok = writeall(fd, text) && syncfile(fd) == 0;
    int error = errno;
    close(fd);
    if (!ok) {
        releasetempname();
        removename(temp->c_str());
        errno = error;
    }
    return ok;
}

// One generation in the chain: the manifest's name within the history folder, with its references
// resolved, and the C4 id of the manifest's bytes.
struct chainentry {
    std::string path;
    std::string c4;
};

// The generations that the chain file lists: its <hashlist> entries with a
// C4 id, by sequence number.
std::map<long, chainentry> readchain(std::string_view text)
{
    std::map<long, chainentry> entries;
    size_t at = 0;
    std::string_view attributes;
    std::string_view body;
    while (at < text.size() && element(text.substr(at), "hashlist", &attributes, &body)) {
        // Goes on at the end tag of this entry. The next search passes over that tag, since a "/"
        // follows its "<".
        at = static_cast<size_t>(body.data() + body.size() - text.data());
        std::string_view seq;
        uint64_t n = 0;
        std::string_view pathattrs;
        std::string_view path;
        std::string_view c4attrs;
        std::string_view c4;
        // The bound matches the nine digits that generationof takes. An entry lacking one of its
        // parts is left out, and write then lists that generation anew if its manifest is in the
        // folder. Of two entries with one number the later counts.
        if (attribute(attributes, "sequencenr", &seq) && decimal(seq, &n) && n > 0 && n < 1000000000
            && element(body, "path", &pathattrs, &path) && element(body, "c4", &c4attrs, &c4))
            entries[static_cast<long>(n)] = chainentry{unescaped(trimmed(path)), std::string(trimmed(c4))};
    }
    return entries;
}

// The path was unescaped on reading and is escaped again here. The id was kept just as it was
// read, so it goes back unchanged. The map gives the entries in rising order of number.
std::string chaintext(const std::map<long, chainentry> &entries)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
    for (const auto &[n, e] : entries) {
        text += "  <hashlist sequencenr=\"" + std::to_string(n) + "\">\n    <path>";
        appendescaped(&text, e.path);
        text += "</path>\n    <c4>" + e.c4 + "</c4>\n  </hashlist>\n";
    }
    text += "</ascmhldirectory>\n";
    return text;
}

// The name of the archive's own folder, as a manifest's name holds it.
std::string foldername(const std::string &archive)
{
    // Made absolute and normal first, so that "." yields the real folder's name. A path that ends
    // in a separator has an empty last part, and its parent then holds the name. The root has none
    // and becomes "archive".
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(archive, ec).lexically_normal();
    std::string name = p.filename().string();
    if (name.empty())
        name = p.parent_path().filename().string();
    if (name.empty() || !xmlcharacters(name) || name.find_first_of("<>&\"'\r\n\t") != std::string::npos)
        name = "archive";
    // A name of the folder's longest (255 bytes) leaves room for the
    // number and the time, cut before a UTF-8 sequence.
    if (name.size() > 200) {
        // Steps back while the first byte to be dropped continues a character. With 200 bytes of
        // folder name, a four-digit number and the time the whole name takes 5 + 200 + 1 + 18 + 4
        // = 228 bytes.
        size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80)
            cut--;
        name.resize(cut);
    }
    return name;
}

// The lock file's turn, released when it goes out of scope.
class historyturn {
public:
    // The constructor does not report a failure: the lock may not have been had, so the user asks
    // held() before relying on the turn.
    explicit historyturn(const std::string &name) : fd(waitforlock(name.c_str())) {}
    ~historyturn()
    {
        if (fd >= 0)
            close(fd);
    }
    // A copy would close the same descriptor a second time and end the turn while the other object
    // still counts on it.
    historyturn(const historyturn &) = delete;
    historyturn &operator=(const historyturn &) = delete;
    bool held() const { return fd >= 0; }

private:
    int fd;
};

// Temporary files are written in the turn of the history's lock only: any
// found in the turn is a killed run's.
void removetemporaries(const std::string &folder)
{
    std::error_code ec;
    // The names are gathered first and removed afterwards, because a directory that changes during
    // the walk may or may not show the change.
    std::vector<std::string> found;
    for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
        std::string base = e.path().filename().string();
        // ".shotmeta-" and ".part" take 15 characters, so a longer name has something between
        // them. is_regular_file follows links, hence the separate test that leaves links alone.
        if (base.rfind(".shotmeta-", 0) == 0 && base.size() > 15 && base.compare(base.size() - 5, 5, ".part") == 0
            && e.is_regular_file(ec) && !e.is_symlink(ec))
            found.push_back(folder + "/" + base);
    }
    for (const std::string &name : found)
        removename(name.c_str());
}

// Whether a manifest's path names a file below the archive: relative,
// with no ".." or empty name in it.  Another tool's manifest, or one
// written by hand, may hold anything, and a path that leads out of the
// archive would have a re-import compare with, and a move trust, a file
// that is none of the archive's.
bool belowarchive(std::string_view path)
{
    // A NUL would end the path early in a C call, and a backslash separates directories on
    // Windows, so neither may be in it.
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos
        || path.find('\\') != std::string_view::npos)
        return false;
    size_t at = 0;
    // The "<=" gives a path that ends in "/" one more round with an empty name, which refuses it:
    // for "a/" the second round starts at 2, the size of the path.
    while (at <= path.size()) {
        size_t end = std::min(path.find('/', at), path.size());
        std::string_view name = path.substr(at, end - at);
        if (name.empty() || name == "..")
            return false;
        at = end + 1;
    }
    return true;
}

bool fail(std::string *failed, const std::string &name)
{
    // Copying the name may allocate and change errno, which the caller still needs to tell the
    // reason.
    int error = errno;
    *failed = name;
    errno = error;
    return false;
}

} // namespace

// True for text that is well-formed UTF-8 and holds only characters that XML 1.0 allows, and so
// for empty text too. What passes can be written after appendescaped alone.
bool xmlcharacters(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = p[i];
        uint32_t c;
        size_t len;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if (b >= 0xc2 && b < 0xe0) {
            c = b & 0x1fu;
            len = 2;
        } else if (b >= 0xe0 && b < 0xf0) {
            c = b & 0x0fu;
            len = 3;
        } else if (b >= 0xf0 && b < 0xf5) {
            c = b & 0x07u;
            len = 4;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xc0) != 0x80)
                return false;
            c = c << 6 | (p[i + k] & 0x3fu);
        }
        // Each character has one valid form, its shortest: e0 80 af would decode to "/" but is
        // refused, since three bytes must give at least 0x800.
        bool shortest = len == 1 || (len == 2 && c >= 0x80) || (len == 3 && c >= 0x800) || (len == 4 && c >= 0x10000);
        bool allowed = c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c < 0xd800) || (c >= 0xe000 && c < 0xfffe)
            || (c >= 0x10000 && c <= 0x10ffff);
        if (!shortest || !allowed)
            return false;
        i += len;
    }
    return true;
}

// An empty result means that the digest could not be had, which write tests before it puts a file
// in the folder.
std::string c4id(const unsigned char *data, size_t n)
{
    unsigned char digest[64];
    if (!sha512(data, n, digest))
        return {};
    // The digest as one number of 512 bits, divided by 58 until nothing is
    // left; the digits written from the last, padded with the zero digit.
    static const char alphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::string digits;
    unsigned char number[64];
    std::memcpy(number, digest, sizeof number);
    // Bytes before start are zero already, so each round of the long division gets shorter, and
    // the work ends when start has passed the last byte.
    size_t start = 0;
    while (start < sizeof number) {
        unsigned remainder = 0;
        for (size_t i = start; i < sizeof number; i++) {
            // The remainder is at most 57, so v is at most 57 * 256 + 255 = 14847, and its
            // quotient of 255 fits the byte.
            unsigned v = remainder << 8 | number[i];
            number[i] = static_cast<unsigned char>(v / 58);
            remainder = v % 58;
        }
        digits += alphabet[remainder];
        while (start < sizeof number && number[start] == 0)
            start++;
    }
    // 58 to the power of 88 is the first to exceed 2 to the power of 512, so 88 digits hold any
    // digest. The padding comes before the reversal, which brings it to the front and gives each
    // id 90 characters.
    while (digits.size() < 88)
        digits += '1';
    std::reverse(digits.begin(), digits.end());
    return "c4" + digits;
}

// Adds to `out` without clearing it. Records that cannot be used are passed over rather than
// failing the manifest, and the dates are not read back.
void readmanifest(std::string_view text, std::vector<historyrecord> *out)
{
    size_t at = 0;
    std::string_view attributes;
    std::string_view body;
    while (at < text.size() && element(text.substr(at), "hash", &attributes, &body)) {
        at = static_cast<size_t>(body.data() + body.size() - text.data());
        std::string_view pathattrs;
        std::string_view path;
        std::string_view hashattrs;
        std::string_view hex;
        std::string_view size;
        historyrecord r;
        // A file is recognised by its size and its xxh128 hash together, so a record that has only
        // other kinds of hash is of no use here.
        if (!element(body, "path", &pathattrs, &path) || !attribute(pathattrs, "size", &size)
            || !decimal(size, &r.size) || !element(body, "xxh128", &hashattrs, &hex) || !hexhash(hex, &r.hash))
            continue;
        // Stays empty where the attribute is missing, so such a record counts as not verified,
        // just as "original" does.
        std::string_view action;
        if (attribute(hashattrs, "action", &action) && action == "failed")
            continue;
        r.verified = action == "verified";
        // Not trimmed, unlike the paths of the chain, as a file's name may begin or end with a
        // space. The check below comes after the references are resolved, since "&#46;&#46;" too
        // reads as "..".
        r.path = unescaped(path);
        if (belowarchive(r.path))
            out->push_back(std::move(r));
    }
}

// Builds the whole manifest in memory, because its C4 id is taken from exactly the bytes that are
// written. The paths must have passed xmlcharacters, which add sees to.
std::string manifesttext(const std::vector<const historyrecord *> &records, time_t created, const char *host,
                         const char *version)
{
    std::string text;
    text.reserve(600 + records.size() * 240);
    text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
            "  <creatorinfo>\n    <creationdate>";
    text += isotime(created);
    text += "</creationdate>\n    <hostname>";
    // A host name that XML cannot hold is left empty, which keeps the manifest readable.
    appendescaped(&text, xmlcharacters(host) ? host : "");
    text += "</hostname>\n    <tool version=\"";
    appendescaped(&text, version);
    text += "\">shotmeta</tool>\n  </creatorinfo>\n"
            "  <processinfo>\n    <process>transfer</process>\n    <ignore>\n"
            "      <pattern>.DS_Store</pattern>\n      <pattern>ascmhl</pattern>\n      <pattern>ascmhl/</pattern>\n"
            "      <pattern>.shotmeta-*.part</pattern>\n    </ignore>\n  </processinfo>\n  <hashes>\n";
    for (const historyrecord *r : records) {
        text += "    <hash>\n      <path size=\"";
        text += std::to_string(r->size);
        text += "\" lastmodificationdate=\"";
        text += isotime(r->modified);
        text += "\">";
        appendescaped(&text, r->path);
        text += r->verified ? "</path>\n      <xxh128 action=\"verified\" hashdate=\""
                            : "</path>\n      <xxh128 action=\"original\" hashdate=\"";
        text += isotime(r->hashed);
        text += "\">";
        appendhex(&text, r->hash);
        text += "</xxh128>\n    </hash>\n";
    }
    text += "  </hashes>\n</hashlist>\n";
    return text;
}

// The maps hold positions in `all`, so records may be appended but not removed or reordered. A
// later record with the same content or path takes over the map's entry, while the earlier one
// stays in `all`.
void archivehistory::note(historyrecord record)
{
    size_t at = all.size();
    all.push_back(std::move(record));
    // Read from its new place, since the move has emptied `record`.
    const historyrecord &r = all.back();
    bycontent[key{r.size, r.hash}] = at;
    bypath[r.path] = at;
    sizes.insert(r.size);
}

// Must come before the first add: whatever is in `all` at its end counts as loaded, and write
// would leave it out. A manifest that cannot be read fails the load instead of silently leaving
// files unknown.
bool archivehistory::load(const std::string &archive, std::string *failed)
{
    std::string folder = archive + "/" + historyfolder;
    std::map<long, std::string> onfile = manifests(folder);
    std::error_code ec;
    // An archive with no history is only looked at, without taking a lock. Where the lock cannot
    // be had, the cleaning is skipped and the manifests are still read.
    if (!onfile.empty() || std::filesystem::exists(folder + "/" + historylock, ec)) {
        // A run killed while it wrote left its temporary file, which goes in
        // the turn, before any run reads the folder.
        historyturn turn(folder + "/" + historylock);
        if (turn.held())
            removetemporaries(folder);
    }
    std::string text;
    std::vector<historyrecord> found;
    // In rising generation, so that note lets the newest record of a path or content win.
    for (const auto &[n, name] : onfile) {
        std::string path = folder + "/" + name;
        if (!readwhole(path, &text))
            return fail(failed, path);
        // A record takes some 250 bytes of its manifest.
        bycontent.reserve(bycontent.size() + text.size() / 200);
        bypath.reserve(bypath.size() + text.size() / 200);
        found.clear();
        readmanifest(text, &found);
        for (historyrecord &r : found)
            note(std::move(r));
    }
    // The border between records that are on file and those of this run.
    loaded = all.size();
    return true;
}

// Gives the newest record with this content, or null. The pointer leads into `all`, so it belongs
// to the history.
const historyrecord *archivehistory::find(uint64_t size, const hash128 &hash) const
{
    auto f = bycontent.find(key{size, hash});
    return f == bycontent.end() ? nullptr : &all[f->second];
}

const historyrecord *archivehistory::recorded(std::string_view path) const
{
    auto f = bypath.find(path);
    return f == bypath.end() ? nullptr : &all[f->second];
}

// False means that the record is not kept: an XML manifest could not hold its path.
bool archivehistory::add(historyrecord record)
{
    if (record.path.empty() || !xmlcharacters(record.path))
        return false;
    note(std::move(record));
    return true;
}

// Gives one record for each path, the newest, in the order in which the paths first appeared: a1,
// b1, a2 gives a2, b1. Both the pointers and the keys of `slot` refer to records in `all`.
std::vector<const historyrecord *> archivehistory::latest() const
{
    std::unordered_map<std::string_view, size_t> slot;
    std::vector<const historyrecord *> out;
    for (const historyrecord &r : all) {
        auto [at, fresh] = slot.try_emplace(r.path, out.size());
        if (fresh)
            out.push_back(&r);
        else
            out[at->second] = &r;
    }
    return out;
}

// Writes the manifest first and the chain second, both in one turn of the lock. A run killed in
// between leaves a manifest that is whole but not listed, and the next run that writes adds it to
// the chain.
bool archivehistory::write(const std::string &archive, time_t started, const char *host, const char *version,
                           std::string *failed)
{
    if (added() == 0)
        return true;
    std::string folder = archive + "/" + historyfolder;
    if (makedirectory(folder.c_str()) != 0 && errno != EEXIST)
        return fail(failed, folder);
    historyturn turn(folder + "/" + historylock);
    if (!turn.held())
        return fail(failed, folder + "/" + historylock);

    // Only now is it certain that no other run is writing here, so a temporary file found cannot
    // be one in use.
    removetemporaries(folder);

    // The next generation is numbered in the turn, after those that other
    // runs have written since this one loaded the history.
    std::map<long, std::string> onfile = manifests(folder);
    // One more than the highest number, so gaps are not filled: 1, 2 and 5 give 6.
    long generation = onfile.empty() ? 1 : onfile.rbegin()->first + 1;
    char number[24]; // a long in decimal, with its sign
    std::snprintf(number, sizeof number, "%04ld", generation);
    std::string name = std::string(number) + "_" + foldername(archive) + "_" + nametime(started) + ".mhl";

    std::vector<const historyrecord *> mine;
    // Only the records added since the load, as the earlier ones stand in manifests of their own.
    for (size_t i = loaded; i < all.size(); i++)
        mine.push_back(&all[i]);
    std::string text = manifesttext(mine, started, host, version);
    std::string c4 = c4id(reinterpret_cast<const unsigned char *>(text.data()), text.size());
    if (c4.empty()) {
        errno = ENOSYS; // no SHA-512 library
        return fail(failed, folder + "/" + name);
    }
    std::string temp;
    if (!writetemporary(folder, text, &temp))
        return fail(failed, folder + "/" + name);
    // Must not replace, because a manifest is never changed once written. If the name is taken the
    // write fails and the temporary file goes.
    if (renamenoreplace(temp.c_str(), (folder + "/" + name).c_str()) != 0) {
        int error = errno;
        removename(temp.c_str());
        errno = error;
        return fail(failed, folder + "/" + name);
    }
    // Makes the new name durable before the chain lists it.
    if (syncdirectory(folder.c_str()) != 0)
        return fail(failed, folder + "/" + name);
    manifestname = name;

    // The chain: what it lists, the manifests that a killed run left out of
    // it, and this run's.
    std::string chainpath = folder + "/" + chainname;
    std::string chain;
    std::map<long, chainentry> entries;
    // Only a missing chain counts as empty. After any other failure the chain is not rewritten,
    // since the ids it recorded would be lost.
    if (readwhole(chainpath, &chain))
        entries = readchain(chain);
    else if (errno != ENOENT)
        return fail(failed, chainpath);
    // A listed generation keeps its recorded id and is not hashed again, so a manifest changed
    // since then still differs from its entry. onfile was read before the rename and lacks this
    // run's manifest, which is added below with the id of the text in memory.
    for (const auto &[n, file] : onfile) {
        if (entries.count(n) > 0)
            continue;
        std::string bytes;
        if (!readwhole(folder + "/" + file, &bytes))
            return fail(failed, folder + "/" + file);
        std::string id = c4id(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
        entries[n] = chainentry{file, id};
    }
    entries[generation] = chainentry{name, c4};
    if (!writetemporary(folder, chaintext(entries), &temp))
        return fail(failed, chainpath);
    // Unlike the manifest, the chain takes the place of the file that had its name.
    if (replacefile(temp.c_str(), chainpath.c_str()) != 0) {
        int error = errno;
        removename(temp.c_str());
        errno = error;
        return fail(failed, chainpath);
    }
    if (syncdirectory(folder.c_str()) != 0)
        return fail(failed, chainpath);
    return true;
}
