#pragma once
// The language table: one text per key, starting with the built-in English
// texts and refilled from a language file ([LANGRES] section, "#13" for a line
// break) by LoadLanguage.
//
// Threads: a loaded table is never changed. LoadLanguage (GUI thread) builds a
// new table and swaps it in; a worker takes currentLanguage() once when it starts
// and keeps reading that copy, whatever the GUI thread loads meanwhile.
//
// Texts with %s / %d are filled only by FormatText, never by the printf family:
// a translation comes from an outside file, and a placeholder that does not fit
// the caller's arguments makes FormatText fall back to the built-in text.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quorvid::settings {

enum class LangKey : int {
#define QV_LANG(key, text) key,
#define QV_LANG_REREAD(key)
#include "settings/LanguageTable.inc"
#undef QV_LANG
#undef QV_LANG_REREAD
    Count
};

inline constexpr std::size_t kLangKeyCount = static_cast<std::size_t>(LangKey::Count);

// "MSG_APPLICATION_BADFILE"; "" for a value outside the table.
const char* langKeyName(LangKey key);
// The built-in English text; "" for a value outside the table.
const char* builtInText(LangKey key);
// Case-insensitive, as keys in language files are.
std::optional<LangKey> langKeyFromName(std::string_view name);
// The keys in the loader's order, with the two keys that are read twice
// appearing twice.
std::span<const LangKey> languageLoadOrder();

class LanguageTable {
public:
    // A table holding the built-in texts.
    LanguageTable();

    // "" for a value outside the table.
    const std::string& text(LangKey key) const;
    void setText(LangKey key, std::string value);

private:
    std::array<std::string, kLangKeyCount> texts_;
};

// The table in use. Workers take it once when they start.
std::shared_ptr<const LanguageTable> currentLanguage();
// Puts a table in use (GUI thread). Earlier tables are kept for the rest of the
// process, so a reference from Lang() stays valid after a language change.
void installLanguage(std::shared_ptr<const LanguageTable> table);
// Goes back to the built-in texts (start-up state; tests).
void restoreBuiltInLanguage();

// The current table's text (GUI thread convenience).
const std::string& Lang(LangKey key);

// Loads the language file at `path` over the built-in English texts and puts
// that table in use, so a key the file lacks (or holds in a form that cannot
// be used) shows English whichever language was in use before. No file at
// `path` (or a folder there): nothing changes. An unreadable file changes
// nothing either. Returns true when the file was read. A value that is not
// UTF-8 (a file saved in a legacy code page) would show as garbage: its key
// keeps the English text, and its name goes to `rejectedKeys` when given, for
// the caller's log.
bool LoadLanguage(const std::string& path, std::vector<std::string>* rejectedKeys = nullptr);
// The same on a given table, for callers that keep their own (and tests): a
// key the file lacks keeps that table's text, trimmed and decoded.
bool LoadLanguageInto(LanguageTable& table, const std::string& path,
                      std::vector<std::string>* rejectedKeys = nullptr);

// A table text as Qt shows it: every CR LF and every lone CR (the line breaks
// of the built-in and loaded texts) becomes one LF.
std::string ToDisplayText(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// Trims (drops leading and trailing characters with codes 0 to 32) and turns
// every "#13" into CR LF.
std::string DecodeLineBreaks(std::string value);

// An argument of FormatText: a string (for %s) or an integer (for %d).
class TextArg {
public:
    TextArg(const char* s) : value_(std::string(s ? s : "")) {}
    TextArg(std::string s) : value_(std::move(s)) {}
    TextArg(std::string_view s) : value_(std::string(s)) {}
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) TextArg(T n)
        : value_(static_cast<std::int64_t>(n))
    {
    }

    bool isString() const { return std::holds_alternative<std::string>(value_); }
    bool isInteger() const { return std::holds_alternative<std::int64_t>(value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value_); }

private:
    std::variant<std::string, std::int64_t> value_;
};

// Fills "%s" (a string argument) and "%d" (an integer argument) in order
// ("%S" and "%D" alike). "%%" is one '%'; a '%' followed by anything else is an
// ordinary character, so "%n", "%x" or "%  completed" never reach a formatter.
// Returns nothing when the placeholders do not match the arguments in number
// and kind.
std::optional<std::string> substitutePlaceholders(std::string_view templateText,
                                                  std::span<const TextArg> args);

// The text of `key` in the current table with its placeholders filled. A
// translation whose placeholders do not fit the arguments gives the built-in
// text filled instead; if even that does not fit (a caller's mistake), the text
// is returned unfilled.
std::string FormatText(LangKey key, std::initializer_list<TextArg> args);
// The same on a given table (a worker's copy).
std::string FormatText(const LanguageTable& table, LangKey key, std::initializer_list<TextArg> args);

} // namespace quorvid::settings
