// The language table against an independent copy of the key lists
// (fixtures/language_keys.txt) and against the shipped data/Lang/english.ini.

#include "platform/ini/IniFile.h"
#include "settings/ResStr.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using quorvid::settings::LangKey;
namespace settings = quorvid::settings;

// The table source itself, expanded in load order, so the positions of the
// second reads can be checked.
struct LoadStep {
    // Filled with the key's name as written in the table, through the # stringizing operator in
    // the two macros below.
    const char* key;
    // True only for entries produced by QV_LANG_REREAD; QV_LANG entries set it false.
    bool reread;
};
// The built-in text argument of QV_LANG is dropped, so the array holds only names and reread
// flags, one element per table line.
const LoadStep kLoadOrder[] = {
#define QV_LANG(key, text) {#key, false},
#define QV_LANG_REREAD(key) {#key, true},
#include "settings/LanguageTable.inc"
#undef QV_LANG
#undef QV_LANG_REREAD
};

// One "family" fixture line: a key prefix, the key count the fixture declares for it, and the name
// suffixes; each full key is prefix + suffix.
struct Family {
    std::string prefix;
    std::size_t count = 0;
    std::vector<std::string> names;
};

// Malformed fixture lines go into errors instead of stopping the parse, so that
// FixtureIsWellFormed can report every one of them.
struct KeyLists {
    std::vector<Family> families;
    std::vector<std::pair<std::string, std::string>> rereads; // key, the key read just before it
    std::vector<std::pair<std::string, std::string>> texts;   // key, built-in text
    std::vector<std::string> errors;
};

// Reads a C-style quoted text: \r, \n, \" and \\ escapes; other bytes as they are.
bool readQuoted(std::istream& in, std::string& out)
{
    out.clear();
    in >> std::ws;
    // Blanks before the opening quote are skipped, but anything else in front of it fails the
    // read.
    if (in.get() != '"')
        return false;
    // Reading stops at the first quote that is not escaped; anything after it on the line is
    // ignored, and reaching EOF first fails at the end of the loop.
    for (int c = in.get(); c != EOF; c = in.get()) {
        if (c == '"')
            return true;
        if (c == '\\') {
            const int e = in.get();
            switch (e) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            // Any other escape fails, and so does a backslash at the end of the input, where get()
            // returns EOF; for example a \t inside the quotes rejects the line.
            default:
                return false;
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return false;
}

// Parses the lines "family PREFIX COUNT names...", "reread KEY after OTHER" and "text KEY
// "quoted"", skipping blank lines and lines that start with '#'; a malformed line is still stored,
// and its error is recorded.
KeyLists readKeyLists()
{
    KeyLists lists;
    std::ifstream file(QUORVID_TEST_FIXTURES "/language_keys.txt", std::ios::binary);
    if (!file) {
        lists.errors.push_back("fixture language_keys.txt cannot be opened");
        return lists;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        // Skipped lines are counted too, so the reported number is the line's position in the
        // file.
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        bool ok = true;
        if (kind == "family") {
            Family family;
            in >> family.prefix >> family.count;
            for (std::string name; in >> name;)
                family.names.push_back(name);
            // A family with no names passes this check; the count is compared with the names in
            // FixtureIsWellFormed.
            ok = !family.prefix.empty() && family.count > 0;
            lists.families.push_back(std::move(family));
        } else if (kind == "reread") {
            std::string key, after, other;
            in >> key >> after >> other;
            // The literal word "after" and a third token are both required; "reread K after" alone
            // is rejected.
            ok = after == "after" && !other.empty();
            lists.rereads.emplace_back(key, other);
        } else if (kind == "text") {
            std::string key, text;
            in >> key;
            // A text whose quoting fails is still stored with whatever it decoded so far, and only
            // the error marks it as bad.
            ok = readQuoted(in, text);
            lists.texts.emplace_back(key, text);
        } else {
            ok = false;
        }
        if (!ok)
            lists.errors.push_back("fixture line " + std::to_string(number) + " malformed: " + line);
    }
    return lists;
}

const KeyLists& keyLists()
{
    // A function-local static, so the fixture is parsed once, on first use, and every test shares
    // the result.
    static const KeyLists lists = readKeyLists();
    return lists;
}

// Keys follow the families in file order and the names in list order; for example, prefix P_ with
// names A and B gives P_A, then P_B.
std::vector<std::string> fixtureKeysInOrder()
{
    std::vector<std::string> keys;
    for (const Family& family : keyLists().families)
        for (const std::string& name : family.names)
            keys.push_back(family.prefix + name);
    return keys;
}

// Relies on LangKey values running from 0 to Count-1 in table order; keyCount() reads the number
// of keys from the Count enumerator.
LangKey keyAt(std::size_t index)
{
    return static_cast<LangKey>(static_cast<int>(index));
}
std::size_t keyCount()
{
    return static_cast<std::size_t>(LangKey::Count);
}

// Only ASCII a-z change, so UTF-8 bytes and digits pass through unchanged.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Drops leading and trailing characters with codes 0 to 32, as the value trim does.
std::string trimmed(const std::string& s)
{
    // Bytes are compared as unsigned, so UTF-8 bytes of 0x80 and above are never taken for blanks;
    // a string made only of blanks becomes empty.
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32)
        --e;
    return s.substr(b, e - b);
}

// What a text looks like for comparison across a language file: a line break
// is CR in the table and CR LF once loaded, and outer blanks do not survive
// the value trim.
std::string normalised(const std::string& text)
{
    std::string s;
    // Each CR LF pair collapses to one CR, while a lone CR or a lone LF is kept; for example
    // "a\r\nb " becomes "a\rb".
    for (std::size_t i = 0; i < text.size(); ++i) {
        s += text[i];
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    return trimmed(s);
}

// The language loader's value rule: trim, then every "#13" becomes CR LF.
std::string decodedFileValue(const std::string& raw)
{
    std::string value = trimmed(raw);
    // The search restarts from the beginning after every replacement, and the loop ends because
    // "\r\n" contains no "#13"; for example " A#13B " becomes "A\r\nB".
    for (std::size_t at; (at = value.find("#13")) != std::string::npos;)
        value.replace(at, 3, "\r\n");
    return value;
}

// Accepts lead bytes 00-7F, C2-DF, E0-EF and F0-F4, each followed by 0, 1, 2 or 3 bytes of the
// form 10xxxxxx; C0, C1, F5-FF and stray continuation bytes fail.
bool validUtf8(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        std::size_t extra;
        if (lead < 0x80)
            extra = 0;
        else if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            extra = 2;
        else if (lead >= 0xF0 && lead <= 0xF4)
            extra = 3;
        else
            return false;
        // The last continuation byte sits at i + extra, so it must be below size; for example a
        // two-byte lead at the final position fails.
        if (i + extra >= s.size())
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// Built by string-literal concatenation with QUORVID_SOURCE_DIR, so the test reads the copy in the
// source tree.
const char* const kEnglishIni = QUORVID_SOURCE_DIR "/data/Lang/english.ini";

TEST(LanguageTable, FixtureIsWellFormed)
{
    const KeyLists& lists = keyLists();
    for (const std::string& error : lists.errors)
        ADD_FAILURE() << error;
    // Asserted so that an empty or unreadable fixture cannot pass all the tests below with nothing
    // checked.
    ASSERT_FALSE(lists.families.empty());
    for (const Family& family : lists.families) {
        // Comparing the list with its distinct set catches duplicates; for example names A B A
        // with count 2 pass the count check (2 == 2) but fail the next one (3 != 2).
        const std::set<std::string> distinct(family.names.begin(), family.names.end());
        EXPECT_EQ(family.count, distinct.size()) << family.prefix << " count disagrees with its list";
        EXPECT_EQ(family.names.size(), distinct.size()) << family.prefix << " lists a name twice";
    }
}

TEST(LanguageTable, EveryKeyInFamilyOrder)
{
    const std::vector<std::string> expected = fixtureKeysInOrder();
    // Asserted first so that the indexing below stays inside both the table and the list.
    ASSERT_EQ(keyCount(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_STREQ(settings::langKeyName(keyAt(i)), expected[i].c_str()) << "position " << i;

    // Family by family: the table's run of keys for each family has the
    // family's distinct-key count (the families overlap in their prefixes,
    // IDS_SETTING_ / IDS_SETTINGS_, so they are told apart by position).
    std::size_t position = 0;
    for (const Family& family : keyLists().families) {
        std::size_t run = 0;
        // The run ends at the first name that differs, at the end of the family's list, or at the
        // end of the table, whichever comes first.
        while (position + run < keyCount() && run < family.names.size() &&
               std::string(settings::langKeyName(keyAt(position + run))) == family.prefix + family.names[run])
            ++run;
        EXPECT_EQ(run, family.count) << family.prefix;
        position += run;
    }
    // Together with the runs above, this shows that the families cover the whole table with no key
    // left over.
    EXPECT_EQ(position, keyCount());
}

TEST(LanguageTable, KeysAreFoundByNameWithoutRegardToCase)
{
    for (std::size_t i = 0; i < keyCount(); ++i) {
        const std::string name = settings::langKeyName(keyAt(i));
        for (const std::string& spelling : {name, upper(name)}) {
            const auto found = settings::langKeyFromName(spelling);
            ASSERT_TRUE(found.has_value()) << spelling;
            EXPECT_EQ(*found, keyAt(i)) << spelling;
        }
    }
    // No trimming and no prefix matching take place: the trailing blank and the extra letter both
    // fail, as do the empty name, the bare prefix and the enum's sentinel name.
    for (const char* unknown : {"", "IDS_", "IDS_MAIN_BUTTON_STOP ", "IDS_MAIN_BUTTON_STOPX", "Count"})
        EXPECT_FALSE(settings::langKeyFromName(unknown).has_value()) << '"' << unknown << '"';
}

TEST(LanguageTable, QuotedTextsAreTheBuiltInTexts)
{
    ASSERT_FALSE(keyLists().texts.empty());
    // The texts are compared byte for byte after readQuoted has decoded their escapes.
    for (const auto& [key, text] : keyLists().texts) {
        const auto found = settings::langKeyFromName(key);
        ASSERT_TRUE(found.has_value()) << key;
        EXPECT_EQ(std::string(settings::builtInText(*found)), text) << key;
    }
}

TEST(LanguageTable, BuiltInTextsAreUtf8WithoutLineFeeds)
{
    for (std::size_t i = 0; i < keyCount(); ++i) {
        const std::string text = settings::builtInText(keyAt(i));
        const char* name = settings::langKeyName(keyAt(i));
        EXPECT_FALSE(text.empty()) << name;
        EXPECT_TRUE(validUtf8(text)) << name;
        // A built-in line break is one CR; a LF would come back doubled
        // after a round trip through a language file.
        EXPECT_EQ(text.find('\n'), std::string::npos) << name;
        // "#13" is the language file's line-break marker, so a literal "#13" in a built-in text
        // would turn into CR LF when loaded.
        EXPECT_EQ(text.find("#13"), std::string::npos) << name;
    }
}

TEST(LanguageTable, SecondReadsFollowTheirNeighbours)
{
    const auto& rereads = keyLists().rereads;
    // The fixture must name exactly two second reads, whatever the table holds.
    ASSERT_EQ(rereads.size(), 2u);
    std::vector<std::pair<std::string, std::string>> found; // reread key, key before it
    std::set<std::string> readSoFar;
    std::size_t firstReads = 0;
    for (std::size_t i = 0; i < std::size(kLoadOrder); ++i) {
        const LoadStep& step = kLoadOrder[i];
        if (!step.reread) {
            // insert().second is false when the name was already read once without the reread
            // flag.
            EXPECT_TRUE(readSoFar.insert(step.key).second) << step.key << " is a second key of that name";
            ++firstReads;
            continue;
        }
        EXPECT_EQ(readSoFar.count(step.key), 1u) << step.key << " is read again before its first read";
        // A reread at position 0 has no step before it to pair with.
        ASSERT_GT(i, 0u);
        // The neighbour recorded is whatever step comes just before, even if that step is itself a
        // reread.
        found.emplace_back(step.key, kLoadOrder[i - 1].key);
    }
    // Each first read corresponds to one LangKey, so their number must equal the key count.
    EXPECT_EQ(firstReads, keyCount());
    // The pairs are compared in load order, and each must match the fixture's "after" key.
    EXPECT_EQ(found, rereads);
}

TEST(LanguageTable, EnglishFileHoldsEveryKeyAndNothingElse)
{
    quorvid::platform::IniFile ini;
    ASSERT_TRUE(ini.load(kEnglishIni).ok()) << kEnglishIni;

    std::set<std::string> seen;
    // Name lookup ignores case, so seen stores the table's own spelling; that way a key written in
    // another case still counts as present.
    for (const std::string& key : ini.keys("LANGRES")) {
        const auto found = settings::langKeyFromName(key);
        EXPECT_TRUE(found.has_value()) << "unknown key " << key << " in english.ini";
        if (found)
            seen.insert(settings::langKeyName(*found));
    }
    for (std::size_t i = 0; i < keyCount(); ++i) {
        const char* name = settings::langKeyName(keyAt(i));
        // Asserted so that the value lookup below never runs for a key that is missing.
        ASSERT_EQ(seen.count(name), 1u) << name << " missing from english.ini";
        const auto value = ini.value("LANGRES", name);
        ASSERT_TRUE(value.has_value()) << name;
        // Both sides go through normalised, and the file value is decoded first; for example file
        // "A#13B" gives "A\r\nB" and then "A\rB", which matches the built-in "A\rB".
        EXPECT_EQ(normalised(decodedFileValue(*value)), normalised(settings::builtInText(keyAt(i)))) << name;
    }

    // A key written twice would hide the second value (the first one wins).
    std::ifstream raw(kEnglishIni, std::ios::binary);
    // Counts every key= line by its trimmed, uppercased name, so the same key written in two cases
    // also counts as a repeat.
    std::map<std::string, int> lines;
    for (std::string line; std::getline(raw, line);) {
        const auto eq = line.find('=');
        // Only the text before the first '=' is the key; comment lines (;) and section lines ([)
        // are skipped.
        if (eq != std::string::npos && !line.empty() && line[0] != ';' && line[0] != '[')
            ++lines[upper(normalised(line.substr(0, eq)))];
    }
    for (const auto& [key, count] : lines)
        EXPECT_EQ(count, 1) << key << " appears " << count << " times in english.ini";
}

// Runs the real loader over the shipped file (last: it replaces the texts).
TEST(LanguageTable, LoadingTheEnglishFileKeepsTheBuiltInTexts)
{
    settings::LoadLanguage(kEnglishIni);
    for (std::size_t i = 0; i < keyCount(); ++i)
        EXPECT_EQ(normalised(settings::Lang(keyAt(i))), normalised(settings::builtInText(keyAt(i))))
            << settings::langKeyName(keyAt(i));
    // The loaded form of a text with a line break carries CR LF.
    const auto key = settings::langKeyFromName("MSG_MAIN_PATHNOTEXIST");
    ASSERT_TRUE(key.has_value());
    // This is compared without normalisation, so the exact CR LF of the loaded text is checked.
    EXPECT_EQ(settings::Lang(*key), "StoragePath Not Exist.\r\nIt will use the default path");
}

} // namespace
