#pragma once
// Profile files ("ini files"). The rules:
//   - section and key names compare case-insensitively (ASCII);
//   - keys and values are trimmed; there is no quoting and no escape character,
//     so quotes, backslashes, commas and '%' are ordinary characters of a value;
//   - the first matching key wins (sections of the same name are searched in file
//     order), a missing key gives the caller's default;
//   - writing one value replaces that key's line, or adds the key to its section,
//     or appends the section, and keeps every other line byte for byte;
//   - a file is replaced atomically: a temporary file in the same folder is
//     written, flushed to disk and renamed over the old one, keeping its mode.
// Files are read as UTF-8 (a leading byte-order mark is dropped and kept on
// rewrite) with CR LF, LF or lone CR line ends.
//
// No function throws; failures come back as IniResult.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quorvid::platform {

// Settings and language files are a few kilobytes; anything this big is not
// one of them, and reading it whole could exhaust memory.
inline constexpr std::size_t kMaxIniFileBytes = 16u << 20;

enum class IniError {
    None,
    NotFound,       // no file at the path (a normal first-run condition)
    IsDirectory,    // a folder stands where the file should be
    NotRegularFile, // a device, pipe or socket stands there
    Unreadable,     // the file exists but cannot be read (permissions, I/O error)
    TooLarge,       // larger than kMaxIniFileBytes: not a settings or language file
    WriteFailed,    // the temporary file could not be written, flushed or renamed
    InvalidName,    // a section or key that cannot be stored in a profile line
    InvalidValue,   // a value with a line break, which would split the line
};

struct IniResult {
    IniError error = IniError::None;
    std::string message; // for logs and hint texts; empty on success

    bool ok() const { return error == IniError::None; }
    explicit operator bool() const { return ok(); }

    static IniResult success() { return {}; }
    static IniResult failure(IniError e, std::string text) { return {e, std::move(text)}; }
};

class IniFile {
public:
    IniFile() = default;

    // Parses profile text held in memory (never fails: every line is kept).
    static IniFile parse(std::string_view bytes);

    // Reads the file at `path`. A missing file leaves an empty document and
    // returns NotFound, so callers that treat "no file" as "all defaults" can.
    // Any other error also leaves the document empty.
    IniResult load(const std::filesystem::path& path);

    // ---- reading ------------------------------------------------------------
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    // Section names in file order (first spelling of each, duplicates once).
    std::vector<std::string> sections() const;
    // Key names of a section in file order (first spelling of each key).
    std::vector<std::string> keys(std::string_view section) const;
    // The keys of a section with the values reads find for them (the first
    // line of each key), in file order, in one pass over the file.
    std::vector<std::pair<std::string, std::string>> values(std::string_view section) const;

    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Decimal with optional sign, or hexadecimal with "0x" or "$"; anything else,
    // or a number outside the 32-bit range, gives the default.
    std::int32_t readInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const;
    std::int64_t readInt64(std::string_view section, std::string_view key, std::int64_t defaultValue) const;
    // Numbers: non-zero is true (how booleans are stored); also the words
    // true/false, yes/no, on/off. Anything else gives the default.
    bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;
    // Decimal point '.', or ',' when it is the only separator (files written
    // under a locale with a decimal comma). Anything else gives the default.
    double readFloat(std::string_view section, std::string_view key, double defaultValue) const;

    // ---- writing (in memory; save() puts it on disk) ----------------------------
    IniResult writeString(std::string_view section, std::string_view key, std::string_view value);
    IniResult writeInteger(std::string_view section, std::string_view key, std::int64_t value);
    IniResult writeBool(std::string_view section, std::string_view key, bool value); // "1" / "0"
    IniResult writeFloat(std::string_view section, std::string_view key, double value);
    // Removes the first matching key line; false when there was none.
    bool deleteKey(std::string_view section, std::string_view key);
    // Removes every section of that name with all of its lines.
    bool eraseSection(std::string_view section);

    // The document as file bytes: untouched lines exactly as read.
    std::string serialize() const;

    // Replaces the file atomically. An existing file keeps its mode; a new file
    // gets `newFileMode`. A symbolic link is followed and its target replaced.
    IniResult save(const std::filesystem::path& path, mode_t newFileMode = 0600) const;

    // One value written straight to a file: read, change, replace atomically.
    // A missing file is created; an unreadable one is left alone and reported.
    static IniResult writeValue(const std::filesystem::path& path, std::string_view section,
                                std::string_view key, std::string_view value, mode_t newFileMode = 0600);

private:
    struct Line {
        std::string text;   // without its line end
        std::string ending; // "\r\n", "\n", "\r" or "" (last line without one)
    };
    enum class Kind { Other, Section, Key };
    struct Parsed {
        Kind kind = Kind::Other;
        std::string name;  // section name or key name, trimmed
        std::string value; // trimmed value of a key line
    };

    static Parsed classify(std::string_view text);
    // Index of the first key line `key` in sections named `section`, or npos.
    std::size_t findKey(std::string_view section, std::string_view key) const;
    std::string newLineEnding() const;

    std::vector<Line> lines_;
    bool bom_ = false;
};

// Reads a whole file (regular files only) with the same error reporting as IniFile::load.
IniResult readWholeFile(const std::filesystem::path& path, std::string& bytes);

// Writes bytes to `path` atomically (temporary file in the same folder, fsync,
// rename, fsync of the folder). Keeps the mode of an existing file.
IniResult writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                              mode_t newFileMode = 0600);

bool iniNamesEqual(std::string_view a, std::string_view b);

} // namespace quorvid::platform
