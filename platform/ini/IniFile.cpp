/*
 * Reads, edits and writes profile files while keeping every untouched line byte for byte. parse
 * splits the bytes into Line records, each holding its text and its own line end, and notes a
 * leading byte-order mark; nothing else is stored. So every lookup walks lines_ from the top and
 * runs classify again on each line to tell section headers, key lines and other lines apart.
 * Readers go through findKey and the number parsers, and writers check names with checkNames
 * before they edit, insert or erase Line records. save turns the lines back into bytes with
 * serialize and passes them to writeFileAtomically; writeValue chains load, writeString and save.
 */
#include "platform/ini/IniFile.h"

#include "platform/base/Text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace quorvid::platform {
namespace fs = std::filesystem;

namespace {

// The UTF-8 byte-order mark; parse strips it and sets bom_ so that serialize can write it back.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Only the ASCII letters A to Z are folded, so bytes of non-ASCII UTF-8 names must match exactly.
char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string errnoText(int err)
{
    return std::strerror(err);
}

// Optional sign, then "0x" or "$" for hexadecimal, then digits only. For example, "-0x10" gives
// sign negative, base 16 and magnitude 16, so the result is -16.
std::optional<std::int64_t> parseInteger(std::string_view s)
{
    s = trimBlanks(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // The size checks demand a digit after the prefix: "0x" alone stays base 10 and fails on the
    // 'x', and "$" alone fails in from_chars.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    // The magnitude is parsed unsigned so that the magnitude of INT64_MIN fits. The end check
    // rejects trailing text, so "12px" fails, and a second sign, as in "+-5", also fails.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > maxPositive + 1)
            return std::nullopt;
        // Negating 9223372036854775808 as a signed value would overflow, so the minimum is
        // returned directly.
        if (magnitude == maxPositive + 1)
            return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive)
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Rejects empty text, trailing text, and infinities or NaN, which from_chars would otherwise
// accept.
std::optional<double> parseFloat(std::string_view s)
{
    s = trimBlanks(s);
    if (s.empty())
        return std::nullopt;
    auto attempt = [](std::string_view text) -> std::optional<double> {
        // from_chars accepts a leading '-' but not a '+', so the '+' is removed here.
        if (!text.empty() && text.front() == '+')
            text.remove_prefix(1);
        double v = 0;
        auto [end, ec] =
            std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
        if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
            return std::nullopt;
        return v;
    };
    if (auto v = attempt(s))
        return v;
    // The decimal-comma fallback runs only when there is no '.' and exactly one ','. "3,5" becomes
    // "3.5" and gives 3.5; "1,234.5" and "1,2,3" give nullopt.
    if (s.find('.') == std::string_view::npos && std::count(s.begin(), s.end(), ',') == 1) {
        std::string copy(s);
        copy[copy.find(',')] = '.';
        return attempt(copy);
    }
    return std::nullopt;
}

// Rejects names that would not read back as written. A key containing '=' would be split at its
// first '=', and a key starting with '[' could be taken for a section header. An empty or
// multi-line name would not survive as a single line either.
IniResult checkNames(std::string_view section, std::string_view key)
{
    auto hasBreak = [](std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; };
    if (trimBlanks(section).empty() || hasBreak(section) || section.find(']') != std::string_view::npos)
        return IniResult::failure(IniError::InvalidName,
                                  "section name \"" + std::string(section) + "\" cannot be stored");
    std::string_view k = trimBlanks(key);
    if (k.empty() || hasBreak(key) || key.find('=') != std::string_view::npos || k.front() == '[')
        return IniResult::failure(IniError::InvalidName,
                                  "key name \"" + std::string(key) + "\" cannot be stored");
    return {};
}

} // namespace

// The length test comes first; after that, bytes compare equal when they differ only in ASCII
// letter case.
bool iniNamesEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

namespace {

// Adds a name unless it is there already in some spelling (the first one is kept).
void appendNewName(std::vector<std::string>& names, std::string name)
{
    // This is a linear scan, so collecting n distinct names costs O(n²) comparisons.
    for (const std::string& known : names)
        if (iniNamesEqual(known, name))
            return;
    names.push_back(std::move(name));
}

} // namespace

// There is no comment syntax: ";a=b" is a key named ";a". A line starting with '[' but lacking ']'
// falls through to the key test, so "[x=1" is a key named "[x". In a header, text after the last
// ']' is ignored, and "[a] b]" names section "a] b".
IniFile::Parsed IniFile::classify(std::string_view text)
{
    Parsed p;
    std::string_view t = trimBlanks(text);
    if (!t.empty() && t.front() == '[') {
        // The last ']' closes the name; a line without one is no section header
        // (the keys after it stay in the section before it).
        std::size_t close = t.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            p.kind = Kind::Section;
            p.name = std::string(trimBlanks(t.substr(1, close - 1)));
            return p;
        }
    }
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return p;
    std::string_view key = trimBlanks(t.substr(0, eq));
    if (key.empty())
        return p;
    p.kind = Kind::Key;
    p.name = std::string(key);
    p.value = std::string(trimBlanks(t.substr(eq + 1)));
    return p;
}

// CR LF counts as a single ending, and a lone CR or LF also ends a line. "a\r\nb" becomes
// {"a","\r\n"} and {"b",""}. A final line end adds no empty line, and empty input gives no lines,
// so serialize returns the input unchanged.
IniFile IniFile::parse(std::string_view bytes)
{
    IniFile doc;
    if (bytes.substr(0, kBom.size()) == kBom) {
        doc.bom_ = true;
        bytes.remove_prefix(kBom.size());
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t brk = bytes.find_first_of("\r\n", start);
        if (brk == std::string_view::npos) {
            doc.lines_.push_back({std::string(bytes.substr(start)), ""});
            break;
        }
        // A CR as the very last byte is a one-byte ending.
        std::size_t endLen = (bytes[brk] == '\r' && brk + 1 < bytes.size() && bytes[brk + 1] == '\n') ? 2 : 1;
        doc.lines_.push_back(
            {std::string(bytes.substr(start, brk - start)), std::string(bytes.substr(brk, endLen))});
        start = brk + endLen;
    }
    return doc;
}

IniResult readWholeFile(const fs::path& path, std::string& bytes)
{
    bytes.clear();
    // O_NONBLOCK so that a pipe standing in the file's place cannot hang us.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return IniResult::failure(IniError::NotFound, path.string() + ": no such file");
        return IniResult::failure(IniError::Unreadable, path.string() + ": " + errnoText(err));
    }
    // The checks use fstat on the descriptor already opened, so they describe the same file that
    // the loop then reads.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return IniResult::failure(IniError::Unreadable, path.string() + ": " + errnoText(err));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return IniResult::failure(IniError::IsDirectory, path.string() + ": is a folder, not a file");
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return IniResult::failure(IniError::NotRegularFile, path.string() + ": not a regular file");
    }
    // This early size check avoids reading a file that is already too big; the loop below checks
    // again because the file can grow while it is read.
    if (st.st_size > static_cast<off_t>(kMaxIniFileBytes)) {
        ::close(fd);
        return IniResult::failure(IniError::TooLarge, path.string() + ": too large for a profile file");
    }
    char buffer[16384];
    for (;;) {
        // A read interrupted by a signal is retried. On a real error, bytes is cleared, so the
        // caller never sees partial content.
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            bytes.clear();
            return IniResult::failure(IniError::Unreadable, path.string() + ": " + errnoText(err));
        }
        if (n == 0)
            break;
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxIniFileBytes) { // grew while we read
            ::close(fd);
            bytes.clear();
            return IniResult::failure(IniError::TooLarge, path.string() + ": too large for a profile file");
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

// The document is reset first, so it is empty after any failure, NotFound included; the text is
// parsed only once the whole file has been read.
IniResult IniFile::load(const fs::path& path)
{
    *this = IniFile();
    std::string bytes;
    IniResult r = readWholeFile(path, bytes);
    if (!r)
        return r;
    *this = parse(bytes);
    return {};
}

// inSection starts true only for an empty section name, so that name matches the keys before the
// first header. A "[]" header turns it on again. Every header switches it, so sections of the same
// name are searched as one, in file order.
std::size_t IniFile::findKey(std::string_view section, std::string_view key) const
{
    bool inSection = section.empty(); // keys before any header belong to the nameless section
    std::string_view wantedSection = trimBlanks(section);
    std::string_view wantedKey = trimBlanks(key);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        Parsed p = classify(lines_[i].text);
        if (p.kind == Kind::Section)
            inSection = iniNamesEqual(p.name, wantedSection);
        else if (p.kind == Kind::Key && inSection && iniNamesEqual(p.name, wantedKey))
            return i;
    }
    return std::string::npos;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const
{
    // Each read is a full scan, and the matching line is classified a second time to extract its
    // value.
    std::size_t i = findKey(section, key);
    if (i == std::string::npos)
        return std::nullopt;
    return classify(lines_[i].text).value;
}

bool IniFile::sectionExists(std::string_view section) const
{
    for (const Line& line : lines_) {
        Parsed p = classify(line.text);
        if (p.kind == Kind::Section && iniNamesEqual(p.name, trimBlanks(section)))
            return true;
    }
    return false;
}

bool IniFile::valueExists(std::string_view section, std::string_view key) const
{
    return findKey(section, key) != std::string::npos;
}

// A "[]" header adds an empty name to the list.
std::vector<std::string> IniFile::sections() const
{
    std::vector<std::string> out;
    for (const Line& line : lines_) {
        Parsed p = classify(line.text);
        if (p.kind == Kind::Section)
            appendNewName(out, std::move(p.name));
    }
    return out;
}

std::vector<std::string> IniFile::keys(std::string_view section) const
{
    std::vector<std::string> out;
    bool inSection = section.empty();
    for (const Line& line : lines_) {
        Parsed p = classify(line.text);
        if (p.kind == Kind::Section)
            inSection = iniNamesEqual(p.name, trimBlanks(section));
        else if (p.kind == Kind::Key && inSection)
            appendNewName(out, std::move(p.name));
    }
    return out;
}

// Keys are tracked by their lower-case names in a hash set, so this takes one pass without the
// quadratic search of appendNewName. The first line of each key is kept, which is the same value
// value() returns.
std::vector<std::pair<std::string, std::string>> IniFile::values(std::string_view section) const
{
    std::vector<std::pair<std::string, std::string>> out;
    std::unordered_set<std::string> seen; // lower-case names
    bool inSection = section.empty();
    for (const Line& line : lines_) {
        Parsed p = classify(line.text);
        if (p.kind == Kind::Section) {
            inSection = iniNamesEqual(p.name, trimBlanks(section));
        } else if (p.kind == Kind::Key && inSection) {
            std::string lower = p.name;
            std::transform(lower.begin(), lower.end(), lower.begin(), lowerAscii);
            if (seen.insert(std::move(lower)).second)
                out.emplace_back(std::move(p.name), std::move(p.value));
        }
    }
    return out;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const
{
    // A key that is present with an empty value gives "", not the default.
    if (auto v = value(section, key))
        return *v;
    return std::string(defaultValue);
}

std::int32_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const
{
    auto v = value(section, key);
    if (!v)
        return defaultValue;
    auto n = parseInteger(*v);
    // For example, "0x80000000" parses to 2147483648, which is above the 32-bit maximum, so the
    // default is returned; "-2147483648" is accepted.
    if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
        return defaultValue;
    return static_cast<std::int32_t>(*n);
}

std::int64_t IniFile::readInt64(std::string_view section, std::string_view key,
                                std::int64_t defaultValue) const
{
    auto v = value(section, key);
    if (!v)
        return defaultValue;
    return parseInteger(*v).value_or(defaultValue);
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool defaultValue) const
{
    auto v = value(section, key);
    if (!v)
        return defaultValue;
    // Numbers are tried first, so "0x0" is false and "2" is true. The words compare
    // case-insensitively. "1.0" is neither an integer nor a known word, so it gives the default.
    if (auto n = parseInteger(*v))
        return *n != 0;
    for (std::string_view word : {"true", "yes", "on"})
        if (iniNamesEqual(*v, word))
            return true;
    for (std::string_view word : {"false", "no", "off"})
        if (iniNamesEqual(*v, word))
            return false;
    return defaultValue;
}

double IniFile::readFloat(std::string_view section, std::string_view key, double defaultValue) const
{
    auto v = value(section, key);
    if (!v)
        return defaultValue;
    return parseFloat(*v).value_or(defaultValue);
}

// Lines added by writeString use the file's first line end. An empty file, or a single line with
// no line end, gets "\n".
std::string IniFile::newLineEnding() const
{
    for (const Line& line : lines_)
        if (!line.ending.empty())
            return line.ending;
    return "\n";
}

IniResult IniFile::writeString(std::string_view section, std::string_view key, std::string_view value)
{
    if (IniResult r = checkNames(section, key); !r)
        return r;
    if (value.find_first_of("\r\n") != std::string_view::npos)
        return IniResult::failure(IniError::InvalidValue,
                                  "value of \"" + std::string(key) + "\" contains a line break");
    const std::string eol = newLineEnding();
    std::string_view wantedSection = trimBlanks(section);

    std::size_t at = findKey(wantedSection, key);
    // The line is rebuilt as name=value, so any spacing around '=' is not kept: "Width = 10"
    // becomes "Width=20".
    if (at != std::string::npos) {
        // Keep the key's own spelling; only this one line changes.
        lines_[at].text = classify(lines_[at].text).name + "=" + std::string(value);
        return {};
    }
    std::string newLine = std::string(trimBlanks(key)) + "=" + std::string(value);

    // The key goes after the last non-blank line of the first section of that name.
    std::optional<std::size_t> header;
    // checkNames has already rejected an empty section name, so a write never targets the keys
    // before the first header.
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        Parsed p = classify(lines_[i].text);
        if (p.kind == Kind::Section && iniNamesEqual(p.name, wantedSection)) {
            header = i;
            break;
        }
    }
    if (header) {
        std::size_t end = *header + 1;
        while (end < lines_.size() && classify(lines_[end].text).kind != Kind::Section)
            ++end;
        std::size_t insertAt = end;
        // Steps back over blank lines to place the key after the section's last non-blank line.
        // With "[A]", "x=1", "", "[B]", end is 3 and insertAt is 2, so the blank line still
        // separates the sections.
        while (insertAt > *header + 1 && trimBlanks(lines_[insertAt - 1].text).empty())
            --insertAt;
        // The line before insertAt always exists, because it is at least the header. If it was the
        // file's last line and had no line end, it gets one so the new key does not join it.
        if (lines_[insertAt - 1].ending.empty())
            lines_[insertAt - 1].ending = eol;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), Line{newLine, eol});
        return {};
    }
    // No section of that name exists, so the header and key are appended at the end, using the
    // trimmed section name.
    if (!lines_.empty() && lines_.back().ending.empty())
        lines_.back().ending = eol;
    std::string sectionLine = "[";
    sectionLine += wantedSection;
    sectionLine += ']';
    lines_.push_back({std::move(sectionLine), eol});
    lines_.push_back({newLine, eol});
    return {};
}

IniResult IniFile::writeInteger(std::string_view section, std::string_view key, std::int64_t value)
{
    // The decimal text from to_string is what parseInteger reads back.
    return writeString(section, key, std::to_string(value));
}

IniResult IniFile::writeBool(std::string_view section, std::string_view key, bool value)
{
    return writeString(section, key, value ? "1" : "0");
}

IniResult IniFile::writeFloat(std::string_view section, std::string_view key, double value)
{
    if (!std::isfinite(value))
        return IniResult::failure(IniError::InvalidValue,
                                  "value of \"" + std::string(key) + "\" is not a number");
    char buffer[64];
    // to_chars with no format gives the shortest text that reads back to the same double and
    // always uses '.', so readFloat parses it back exactly.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        return IniResult::failure(IniError::InvalidValue,
                                  "value of \"" + std::string(key) + "\" cannot be written");
    return writeString(section, key, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

// Only the first matching line is removed. A later line with the same key, in a section of the
// same name, then becomes the one that reads find.
bool IniFile::deleteKey(std::string_view section, std::string_view key)
{
    std::size_t at = findKey(section, key);
    if (at == std::string::npos)
        return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

bool IniFile::eraseSection(std::string_view section)
{
    // inSection starts false, so lines before the first header are never removed, and an empty
    // name removes only "[]" sections. The header line is dropped too, because inSection is
    // updated before the test.
    bool erased = false;
    bool inSection = false;
    std::vector<Line> kept;
    kept.reserve(lines_.size());
    for (Line& line : lines_) {
        Parsed p = classify(line.text);
        if (p.kind == Kind::Section)
            inSection = iniNamesEqual(p.name, trimBlanks(section));
        if (inSection) {
            erased = true;
            continue;
        }
        kept.push_back(std::move(line));
    }
    lines_ = std::move(kept);
    return erased;
}

// For a document that was never edited, this returns the bytes that parse was given.
std::string IniFile::serialize() const
{
    std::string out;
    if (bom_)
        out.append(kBom);
    for (const Line& line : lines_) {
        out += line.text;
        out += line.ending;
    }
    return out;
}

IniResult writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t newFileMode)
{
    std::error_code ec;
    fs::path target = path;
    // The link is resolved so the rename replaces its target and the link itself stays. If
    // resolving fails, the link path is used as it is.
    if (fs::is_symlink(path, ec)) {
        fs::path resolved = fs::canonical(path, ec);
        if (!ec)
            target = resolved;
    }
    // A new file gets newFileMode masked to its permission bits; an existing regular file keeps
    // its own mode.
    mode_t mode = newFileMode & 07777;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return IniResult::failure(IniError::IsDirectory, target.string() + ": is a folder, not a file");
        if (!S_ISREG(st.st_mode))
            return IniResult::failure(IniError::NotRegularFile, target.string() + ": not a regular file");
        mode = st.st_mode & 07777;
    }
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    // Built piecewise: gcc 12 warns falsely (-Wrestrict) on "literal" + string at -O2 and above.
    std::string tempName = ".";
    tempName += target.filename().string();
    tempName += ".XXXXXX";
    // The temporary file sits in the same folder as the target so that rename stays within one
    // file system. mkostemp fills in the X's inside pattern, so pattern then names the real file
    // for the rename and unlink below.
    std::string pattern = (folder / tempName).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return IniResult::failure(IniError::WriteFailed,
                                  target.string() + ": cannot create a temporary file: " + errnoText(errno));
    auto fail = [&](const std::string& what) {
        // errno is saved before close and unlink can change it; the temporary file is always
        // removed.
        int err = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlink(pattern.c_str());
        return IniResult::failure(IniError::WriteFailed,
                                  target.string() + ": " + what + ": " + errnoText(err));
    };
    // mkostemp creates the file with mode 0600, so the chosen mode is set explicitly.
    if (::fchmod(fd, mode) != 0)
        return fail("cannot set the file mode");
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail("cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename makes the new name point at it.
    if (::fsync(fd) != 0)
        return fail("cannot flush to disk");
    int closing = fd;
    // fd is cleared before close so that fail does not close the descriptor a second time.
    fd = -1;
    if (::close(closing) != 0)
        return fail("cannot close");
    if (::rename(pattern.c_str(), target.c_str()) != 0)
        return fail("cannot replace the file");
    // The rename itself must reach the disk too, or a crash could bring back the old file.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

IniResult IniFile::save(const fs::path& path, mode_t newFileMode) const
{
    return writeFileAtomically(path, serialize(), newFileMode);
}

IniResult IniFile::writeValue(const fs::path& path, std::string_view section, std::string_view key,
                              std::string_view value, mode_t newFileMode)
{
    IniFile doc;
    // NotFound leaves an empty document, so the file is created with the new section and key.
    IniResult r = doc.load(path);
    if (!r && r.error != IniError::NotFound)
        return r; // never replace a file we could not read: its other lines would be lost
    if (IniResult w = doc.writeString(section, key, value); !w)
        return w;
    return doc.save(path, newFileMode);
}

} // namespace quorvid::platform
