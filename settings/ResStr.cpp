/*
 * Builds a name table, a built-in text table and a load order from one X-macro list, and keeps a
 * mutex-guarded registry holding the table in use. LoadLanguage starts from a fresh built-in
 * table. LoadLanguageInto reads the [LANGRES] values into it, rejects values that are not UTF-8
 * and decodes "#13". installLanguage then swaps the new table in and keeps the old one alive. Lang
 * hands out references into the current table. FormatText fills %s and %d from typed arguments and
 * falls back to the built-in text when a translation's placeholders do not fit.
 */
#include "settings/ResStr.h"

#include "platform/base/Text.h"
#include "platform/ini/IniFile.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace quorvid::settings {
namespace {

// QV_LANG_REREAD expands to nothing here, so this array has exactly one entry per key, in enum
// order.
constexpr std::array<const char*, kLangKeyCount> kNames = {
#define QV_LANG(key, text) #key,
#define QV_LANG_REREAD(key)
#include "settings/LanguageTable.inc"
#undef QV_LANG
#undef QV_LANG_REREAD
};

constexpr std::array<const char*, kLangKeyCount> kBuiltIn = {
#define QV_LANG(key, text) text,
#define QV_LANG_REREAD(key)
#include "settings/LanguageTable.inc"
#undef QV_LANG
#undef QV_LANG_REREAD
};

// Re-read keys expand here as well, so a key listed by QV_LANG_REREAD is loaded a second time, in
// its later position.
constexpr LangKey kLoadOrder[] = {
#define QV_LANG(key, text) LangKey::key,
#define QV_LANG_REREAD(key) LangKey::key,
#include "settings/LanguageTable.inc"
#undef QV_LANG
#undef QV_LANG_REREAD
};

// Guards every index taken from a LangKey cast from an arbitrary int, including LangKey::Count
// itself.
bool validKey(LangKey key)
{
    auto i = static_cast<int>(key);
    return i >= 0 && static_cast<std::size_t>(i) < kLangKeyCount;
}

const std::string& emptyText()
{
    // A static, so the reference returned for an invalid key outlives the call.
    static const std::string empty;
    return empty;
}

// retired keeps every table ever replaced alive for the rest of the process, so memory grows by
// one table per install.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<const LanguageTable> current = std::make_shared<const LanguageTable>();
    std::vector<std::shared_ptr<const LanguageTable>> retired;
};

Registry& registry()
{
    // A function-local static is built on first use, so a call from another file's static
    // initializer still finds a built registry.
    static Registry r;
    return r;
}

} // namespace

const char* langKeyName(LangKey key)
{
    return validKey(key) ? kNames[static_cast<std::size_t>(key)] : "";
}

const char* builtInText(LangKey key)
{
    return validKey(key) ? kBuiltIn[static_cast<std::size_t>(key)] : "";
}

std::optional<LangKey> langKeyFromName(std::string_view name)
{
    // A linear scan that returns the first name equal under the ini comparison.
    for (std::size_t i = 0; i < kLangKeyCount; ++i)
        if (platform::iniNamesEqual(kNames[i], name))
            return static_cast<LangKey>(i);
    return std::nullopt;
}

std::span<const LangKey> languageLoadOrder()
{
    return kLoadOrder;
}

LanguageTable::LanguageTable()
{
    for (std::size_t i = 0; i < kLangKeyCount; ++i)
        texts_[i] = kBuiltIn[i];
}

const std::string& LanguageTable::text(LangKey key) const
{
    return validKey(key) ? texts_[static_cast<std::size_t>(key)] : emptyText();
}

void LanguageTable::setText(LangKey key, std::string value)
{
    if (validKey(key))
        texts_[static_cast<std::size_t>(key)] = std::move(value);
}

std::shared_ptr<const LanguageTable> currentLanguage()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.current;
}

void installLanguage(std::shared_ptr<const LanguageTable> table)
{
    // A null table is ignored and the current table stays in use.
    if (!table)
        return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // The old table moves to retired before current is overwritten, so references handed out by
    // Lang stay valid.
    r.retired.push_back(std::move(r.current));
    r.current = std::move(table);
}

void restoreBuiltInLanguage()
{
    installLanguage(std::make_shared<const LanguageTable>());
}

const std::string& Lang(LangKey key)
{
    // The table outlives this call: installLanguage keeps every earlier table.
    return currentLanguage()->text(key);
}

std::string DecodeLineBreaks(std::string value)
{
    // Trimming comes before decoding, so a CR LF produced from "#13" at either end is not trimmed
    // away.
    value = std::string(platform::trimBlanks(value));
    // Every "#13" becomes CR LF. Replacing left to right gives the same result as
    // searching from the start each time, because CR LF contains no '#'.
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // With fewer than three characters left, compare sees a shorter substring and reports a
        // mismatch, so it never reads past the end; "a#13b" becomes "a", CR LF, "b".
        if (value.compare(i, 3, "#13") == 0) {
            out += "\r\n";
            // Together with the loop's ++i, this moves past all three characters of "#13".
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string ToDisplayText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        // A lone CR also becomes LF: "a\r\nb\rc" becomes "a\nb\nc".
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    return out;
}

bool IsValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        // The E0, ED, F0 and F4 branches narrow this range for the second byte only; later
        // continuation bytes always use 80 to BF.
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0)
                low = 0x90; // overlong
            if (lead == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            // Continuation bytes used as a lead, C0, C1 and F5 to FF are all rejected here.
            return false;
        }
        // Too few bytes left: a two-byte lead at the last position has size minus i equal to 1,
        // which is not more than extra 1.
        if (text.size() - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (c < lo || c > hi)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

bool LoadLanguageInto(LanguageTable& table, const std::string& path, std::vector<std::string>* rejectedKeys)
{
    // The file named by the caller is the one read, never another path kept elsewhere.
    std::error_code ec;
    // A missing path or a folder returns false before anything is read, so the table is left
    // untouched.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return false;
    platform::IniFile file;
    if (!file.load(path))
        return false; // unreadable: every text keeps its value
    // Keys compare without regard to ASCII case; the first line of a key counts.
    auto lower = [](std::string name) {
        for (char& c : name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return name;
    };
    std::unordered_map<std::string, std::string> fileValues;
    // emplace keeps the first value stored under each lower-cased name and ignores later
    // duplicates.
    for (auto& [name, value] : file.values("LANGRES"))
        fileValues.emplace(lower(std::move(name)), std::move(value));
    for (LangKey key : kLoadOrder) {
        // A key missing from the file keeps its current text, trimmed and decoded.
        const auto found = fileValues.find(lower(langKeyName(key)));
        std::string value = found != fileValues.end() ? found->second : table.text(key);
        if (!IsValidUtf8(value)) {
            // A key read twice is reported once.
            if (rejectedKeys && std::find(rejectedKeys->begin(), rejectedKeys->end(), langKeyName(key)) ==
                                    rejectedKeys->end())
                rejectedKeys->push_back(langKeyName(key));
            // The rejected value is replaced by the table's current text for that key.
            value = table.text(key);
        }
        table.setText(key, DecodeLineBreaks(std::move(value)));
    }
    return true;
}

bool LoadLanguage(const std::string& path, std::vector<std::string>* rejectedKeys)
{
    // Over the built-in texts, never over the language in use: a key the file
    // lacks shows English, after a switch as after a restart.
    auto table = std::make_shared<LanguageTable>();
    // On failure the new table is dropped and the language in use stays as it was.
    if (!LoadLanguageInto(*table, path, rejectedKeys))
        return false;
    installLanguage(std::move(table));
    return true;
}

std::optional<std::string> substitutePlaceholders(std::string_view templateText,
                                                  std::span<const TextArg> args)
{
    std::string out;
    out.reserve(templateText.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < templateText.size(); ++i) {
        char c = templateText[i];
        // A '%' as the very last character has no kind letter after it and is copied as an
        // ordinary character.
        if (c != '%' || i + 1 >= templateText.size()) {
            out += c;
            continue;
        }
        // Upper-case letters too: translators coming from other tools write "%S".
        char kind = templateText[i + 1];
        if (kind == 'S' || kind == 'D')
            kind = static_cast<char>(kind - 'A' + 'a');
        if (kind == '%') {
            out += '%';
            ++i;
        } else if (kind == 's' || kind == 'd') {
            // Running out of arguments fails the whole template instead of leaving a placeholder
            // unfilled.
            if (next >= args.size())
                return std::nullopt; // more placeholders than arguments
            const TextArg& arg = args[next++];
            if (kind == 's') {
                if (!arg.isString())
                    return std::nullopt;
                out += *arg.string();
            } else {
                if (!arg.isInteger())
                    return std::nullopt;
                out += std::to_string(*arg.integer());
            }
            ++i;
        } else {
            out += c; // "%  completed", "%x", "%n": an ordinary character
        }
    }
    // Leftover arguments also count as a mismatch: "%s" with two arguments returns nothing.
    if (next != args.size())
        return std::nullopt; // an argument the text has no place for
    return out;
}

std::string FormatText(const LanguageTable& table, LangKey key, std::initializer_list<TextArg> args)
{
    // The span points into the initializer_list, which stays valid for the whole call.
    std::span<const TextArg> list(args.begin(), args.size());
    const std::string& text = table.text(key);
    // A translation "%d files" called with a string argument fails here, and the built-in text is
    // tried with the same arguments.
    if (auto filled = substitutePlaceholders(text, list))
        return *filled;
    if (auto filled = substitutePlaceholders(builtInText(key), list))
        return *filled;
    return text;
}

std::string FormatText(LangKey key, std::initializer_list<TextArg> args)
{
    // The shared_ptr returned by currentLanguage keeps that table alive until FormatText returns,
    // even if another table is installed meanwhile.
    return FormatText(*currentLanguage(), key, args);
}

} // namespace quorvid::settings
