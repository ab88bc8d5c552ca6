/*
 * Maps each key of the capture settings file to where its value lives in the program, and moves
 * values both ways. buildTable lists each key once with its section, type, defaults for a first
 * start and for a missing key, a rule that checks a read value, and a Destination whose get and
 * set reach the global variables, the capture component, the screen-recording wrapper or the hot
 * keys. InitGlobalDefaults pushes first-start defaults through those setters, LoadGlobalSettings
 * reads, checks, applies and reports, and SaveGlobalSettings writes current values back. Table
 * order is reading order, and some setters depend on keys read before them.
 */
#include "app/SettingsStore.h"

#include "alarms/AlarmSettings.h"
#include "app/TraviskWrapper.h"
#include "platform/base/Text.h"
#include "platform/ini/IniFile.h"
#include "platform/log/Log.h"
#include "platform/shell/Folders.h"
#include "settings/AppPaths.h"
#include "settings/ResStr.h"

#include <QImage>
#include <QImageReader>
#include <QString>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <system_error>

namespace quorvid::app {

namespace fs = std::filesystem;
using settings::GlobalVars;
using settings::LangKey;
using settings::TGlobalVars;
using settings::TWorkMode;
using settings::wmDV;
using settings::wmFileBrowse;
using settings::wmOtherDevices;
using settings::wmScreenRecord;
using settings::wmTV;

namespace {

// Every warning and error of the store is logged under this one category, so a settings problem
// can be found in the log by it.
const platform::LogCategory kLog{"settings"};

using Opt = std::optional<IniValue>;
using ValueFn = std::function<Opt(const SettingsTargets&)>;
using SetFn = std::function<std::string(SettingsTargets&, const IniValue&)>;
using RuleFn = std::function<IniValue(const SettingsTargets&, IniValue, const IniValue&, std::string&)>;

// The four modes that own a folder tree under the storage root; file browsing has no root or
// Default folder, so it is left out of layout, creation and reset.
constexpr TWorkMode kFolderModes[] = {wmDV, wmTV, wmOtherDevices, wmScreenRecord};

// ---- reading values ------------------------------------------------------------

std::optional<std::int64_t> parseInteger(std::string_view text)
{
    // Accepts an optional sign, then decimal digits, "0x"/"0X" or "$" followed by hex digits.
    // Values too large for 64 bits saturate instead of failing: "99999999999999999999" gives
    // INT64_MAX and "-0x10" gives -16.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    // The size test needs at least one character after "0x", so "0x" alone stays decimal and fails
    // on the "x", while "0x1" reads as 1.
    if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    // A sign or prefix with no digits after it, or an empty text, is not a number.
    if (i == text.size())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
        else
            return std::nullopt;
        // Once the next step would pass 2^64 - 1 the magnitude stops growing, but the remaining
        // characters are still checked, so "99...9z" still fails.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            saturated = true;
        else
            magnitude = magnitude * base + digit;
    }
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // INT64_MIN has no positive counterpart, so a magnitude of exactly INT64_MAX + 1 is mapped to
    // it directly instead of being negated.
    if (negative) {
        if (saturated || magnitude > most + 1)
            return std::numeric_limits<std::int64_t>::min();
        return magnitude == most + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    }
    if (saturated || magnitude > most)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(magnitude);
}

// Numbers come first, so "2" and "0x1" are true and "0" is false; otherwise the words true/yes/on
// and false/no/off are accepted in any letter case.
std::optional<bool> parseBoolean(std::string_view text)
{
    if (auto number = parseInteger(text))
        return *number != 0;
    std::string word(text);
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    if (word == "true" || word == "yes" || word == "on")
        return true;
    if (word == "false" || word == "no" || word == "off")
        return false;
    return std::nullopt;
}

// "29.97", or "29,97" from a file written where the decimal separator is a
// comma. Values beyond double's range read as infinite (the rules refuse them).
std::optional<double> parseFloatText(std::string_view text)
{
    // The comma becomes a point only when there is no point and exactly one comma: "29,97" reads
    // as 29.97, while "1,000.5" and "1,2,3" keep their commas and fail below.
    std::string s(text);
    if (s.find('.') == std::string::npos && std::count(s.begin(), s.end(), ',') == 1)
        s[s.find(',')] = '.';
    if (s.empty())
        return std::nullopt;
    const char* begin = s.data();
    // from_chars takes a leading minus but not a plus, so a plus is stepped over here; "+" alone
    // then fails because nothing is parsed.
    if (*begin == '+')
        ++begin;
    double value = 0;
    auto [end, ec] = std::from_chars(begin, s.data() + s.size(), value, std::chars_format::general);
    if (end != s.data() + s.size())
        return std::nullopt;
    // An exponent too small gives 0.0 and one too large gives an infinity of the text's sign, e.g.
    // "1e999" becomes +HUGE_VAL and "-1e999" -HUGE_VAL.
    if (ec == std::errc::result_out_of_range)
        return s.find("e-") != std::string::npos || s.find("E-") != std::string::npos
                   ? 0.0
                   : (s[0] == '-' ? -HUGE_VAL : HUGE_VAL);
    if (ec != std::errc())
        return std::nullopt;
    return value;
}

// Returns nullopt only when the text does not fit the key's type; a String key takes any text here
// and leaves checking to its rule.
std::optional<IniValue> parseValue(KeyType type, const std::string& text)
{
    switch (type) {
    case KeyType::Integer:
        if (auto v = parseInteger(text))
            return IniValue{*v};
        return std::nullopt;
    case KeyType::Boolean:
        if (auto v = parseBoolean(text))
            return IniValue{*v};
        return std::nullopt;
    case KeyType::Float:
        if (auto v = parseFloatText(text))
            return IniValue{*v};
        return std::nullopt;
    case KeyType::String:
        return IniValue{text};
    }
    return std::nullopt;
}

// Converts whichever alternative the value holds: a bool gives 0 or 1, a double is truncated
// toward zero (2.9 gives 2) and a non-finite double gives 0, and a string gives 0.
std::int64_t asInt(const IniValue& v)
{
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return *i;
    if (const auto* b = std::get_if<bool>(&v))
        return *b ? 1 : 0;
    if (const auto* d = std::get_if<double>(&v))
        return std::isfinite(*d) ? static_cast<std::int64_t>(*d) : 0;
    return 0;
}

bool asBool(const IniValue& v)
{
    if (const auto* b = std::get_if<bool>(&v))
        return *b;
    return asInt(v) != 0;
}

double asFloat(const IniValue& v)
{
    if (const auto* d = std::get_if<double>(&v))
        return *d;
    return static_cast<double>(asInt(v));
}

// Only a string alternative yields text; a number or bool gives an empty string rather than its
// printed form.
std::string asString(const IniValue& v)
{
    if (const auto* s = std::get_if<std::string>(&v))
        return *s;
    return {};
}

// Values outside 32 bits are clamped, not wrapped: 3000000000 gives INT_MAX.
int asInt32(const IniValue& v)
{
    return static_cast<int>(std::clamp<std::int64_t>(asInt(v), INT_MIN, INT_MAX));
}

// Renders a value for findings and log lines; bools appear as "1" or "0", matching how the file
// stores them.
std::string describe(const IniValue& v)
{
    if (const auto* i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    if (const auto* b = std::get_if<bool>(&v))
        return *b ? "1" : "0";
    if (const auto* d = std::get_if<double>(&v)) {
        char buffer[64];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *d);
        return ec == std::errc() ? std::string(buffer, end) : std::string("?");
    }
    const std::string& s = std::get<std::string>(v);
    // Long or non-UTF-8 text is shown only by its byte count, and control characters in short text
    // become "?", so a log line stays one readable line.
    if (s.size() > 256 || !settings::IsValidUtf8(s))
        return "a text of " + std::to_string(s.size()) + " bytes";
    std::string shown = "\"";
    for (char c : s)
        shown += static_cast<unsigned char>(c) < 32 ? '?' : c;
    return shown + "\"";
}

// ---- rules ---------------------------------------------------------------------

std::string outOfRange(std::int64_t lo, std::int64_t hi)
{
    return "outside " + std::to_string(lo) + ".." + std::to_string(hi);
}

// Out-of-range values are pulled to the nearer bound: AudioLevel 70000 gives 65535 with the
// finding "outside 0..65535, 65535 used".
RuleFn clampInt(std::int64_t lo, std::int64_t hi)
{
    return [lo, hi](const SettingsTargets&, IniValue v, const IniValue&, std::string& finding) -> IniValue {
        const std::int64_t n = asInt(v);
        if (n >= lo && n <= hi)
            return v;
        finding = outOfRange(lo, hi) + ", " + std::to_string(n < lo ? lo : hi) + " used";
        return IniValue{n < lo ? lo : hi};
    };
}

// A value outside the range becomes `result`, or the key's default.
RuleFn rangeOr(std::int64_t lo, std::int64_t hi, std::optional<std::int64_t> result = std::nullopt)
{
    // Unlike clampInt, the replacement is a fixed value or the fallback, not the nearer bound:
    // TVInputType 5 with result 0 gives 0, not 1.
    return [lo, hi, result](const SettingsTargets&, IniValue v, const IniValue& fallback,
                            std::string& finding) -> IniValue {
        const std::int64_t n = asInt(v);
        if (n >= lo && n <= hi)
            return v;
        const IniValue used = result ? IniValue{*result} : fallback;
        finding = outOfRange(lo, hi) + ", " + describe(used) + " used";
        return used;
    };
}

// The default rule of every Integer key without its own: any value that fits 32 bits is kept,
// anything beyond uses the key's fallback.
RuleFn int32Value()
{
    return rangeOr(INT_MIN, INT_MAX);
}

// Negative values give 0; values beyond 32 bits the default.
RuleFn nonNegative()
{
    return
        [](const SettingsTargets&, IniValue v, const IniValue& fallback, std::string& finding) -> IniValue {
            const std::int64_t n = asInt(v);
            // The 32-bit check comes first, so 3000000000 uses the fallback while -3 becomes 0.
            if (n > INT_MAX) {
                finding = "beyond 32 bits, " + describe(fallback) + " used";
                return fallback;
            }
            if (n < 0) {
                finding = "negative, 0 used";
                return IniValue{std::int64_t{0}};
            }
            return v;
        };
}

// Values other than the listed ones are reported; the destination maps them.
RuleFn knownValues(std::vector<std::int64_t> known)
{
    // The value is kept even when unknown, clamped only to 32 bits; the destination's setter then
    // decides what it means, e.g. CodecType 7 is stored as the AVI method.
    return [known](const SettingsTargets&, IniValue v, const IniValue&, std::string& finding) -> IniValue {
        const std::int64_t n = asInt(v);
        if (std::find(known.begin(), known.end(), n) == known.end())
            finding = "not a value the program writes, read as the rule gives";
        return IniValue{std::clamp<std::int64_t>(n, INT_MIN, INT_MAX)};
    };
}

// Non-finite values, including the infinities parseFloatText gives for huge exponents, use the
// fallback; finite ones outside the range take the nearer bound, e.g. AlarmDelay 5000 gives 3600.
RuleFn clampFloat(double lo, double hi)
{
    return [lo, hi](const SettingsTargets&, IniValue v, const IniValue& fallback,
                    std::string& finding) -> IniValue {
        const double d = asFloat(v);
        if (!std::isfinite(d)) {
            finding = "not a finite number, " + describe(fallback) + " used";
            return fallback;
        }
        if (d < lo || d > hi) {
            const double used = d < lo ? lo : hi;
            finding = "outside " + describe(IniValue{lo}) + ".." + describe(IniValue{hi}) + ", " +
                      describe(IniValue{used}) + " used";
            return IniValue{used};
        }
        return v;
    };
}

// Finite and above 0; the destination may refuse more.
RuleFn positiveFinite()
{
    // Zero, negatives, infinities and NaN all use the fallback; FrameRate 0 therefore reads as its
    // default 29.97.
    return
        [](const SettingsTargets&, IniValue v, const IniValue& fallback, std::string& finding) -> IniValue {
            const double d = asFloat(v);
            if (std::isfinite(d) && d > 0)
                return v;
            finding = "not a finite number above 0, " + describe(fallback) + " used";
            return fallback;
        };
}

// Shared first step of the text rules: on invalid UTF-8 it writes the finding and returns false so
// the caller returns the fallback.
bool checkUtf8(const IniValue& v, const IniValue& fallback, std::string& finding)
{
    if (settings::IsValidUtf8(asString(v)))
        return true;
    finding = "not UTF-8 text, " + describe(fallback) + " used";
    return false;
}

RuleFn utf8Text()
{
    return [](const SettingsTargets&, IniValue v, const IniValue& fallback,
              std::string& finding) -> IniValue { return checkUtf8(v, fallback, finding) ? v : fallback; };
}

// Absolute paths are stored in normalised form with one trailing separator, so later string
// comparisons against folders see the same spelling.
RuleFn folderPath()
{
    return
        [](const SettingsTargets&, IniValue v, const IniValue& fallback, std::string& finding) -> IniValue {
            if (!checkUtf8(v, fallback, finding))
                return fallback;
            if (auto folder = NormalisedFolder(asString(v)))
                return IniValue{*folder};
            finding = "not an absolute folder path, " + describe(fallback) + " used";
            return fallback;
        };
}

// The mode's Default folder or a direct sub-folder of its RootFolder.
RuleFn modeFolder(TWorkMode mode)
{
    // Reads RootFolder and DefaultFolder as they are now, so the storage root key must be applied
    // before this rule runs.
    return [mode](const SettingsTargets& t, IniValue v, const IniValue& fallback,
                  std::string& finding) -> IniValue {
        if (!checkUtf8(v, fallback, finding))
            return fallback;
        const auto folder = NormalisedFolder(asString(v));
        const std::string root = t.vars.RootFolder.valueOr(mode, {});
        const std::string defaultFolder = t.vars.DefaultFolder.valueOr(mode, {});
        // A direct sub-folder is the root plus one name and a trailing separator: with root
        // "/r/DV/", "/r/DV/Trip/" passes, while "/r/DV/" and "/r/DV/a/b/" do not, since the first
        // separator after the root must be the last character.
        if (folder && (*folder == defaultFolder || (!root.empty() && folder->size() > root.size() + 1 &&
                                                    folder->compare(0, root.size(), root) == 0 &&
                                                    folder->find('/', root.size()) == folder->size() - 1)))
            return IniValue{*folder};
        finding = "not the mode's Default folder or one of its sub-folders, " + describe(fallback) + " used";
        return fallback;
    };
}

// The index is derived from the folder just read; a stored 0 or 1 says
// whether the Default folder shows as "All" or "Default".
RuleFn folderIndex(TWorkMode mode)
{
    // Reads CurrentFolder as just set by the mode's path key, which the table places right before
    // this index key.
    return [mode](const SettingsTargets& t, IniValue v, const IniValue&, std::string& finding) -> IniValue {
        const std::int64_t n = asInt(v);
        const bool atDefault =
            t.vars.CurrentFolder.valueOr(mode, {}) == t.vars.DefaultFolder.valueOr(mode, {});
        if (atDefault) {
            if (n == 0 || n == 1)
                return v;
            finding = "not an index of the Default folder, 0 used";
            return IniValue{std::int64_t{0}};
        }
        return IniValue{std::int64_t{2}}; // the exact place comes from the folder itself
    };
}

RuleFn shotPrefix()
{
    return
        [](const SettingsTargets&, IniValue v, const IniValue& fallback, std::string& finding) -> IniValue {
            if (!checkUtf8(v, fallback, finding))
                return fallback;
            const std::string text = asString(v);
            const bool bad =
                text.empty() || text.size() > 64 || std::any_of(text.begin(), text.end(), [](char c) {
                    return c == '/' || static_cast<unsigned char>(c) < 32 || c == 127;
                });
            if (!bad)
                return v;
            finding = "not a file-name prefix (1 to 64 bytes, no \"/\" or control characters), " +
                      describe(fallback) + " used";
            return fallback;
        };
}

RuleFn languageName()
{
    return
        [](const SettingsTargets&, IniValue v, const IniValue& fallback, std::string& finding) -> IniValue {
            if (!checkUtf8(v, fallback, finding))
                return fallback;
            if (settings::IsPlainFileName(asString(v)))
                return v;
            finding = "not a file name inside the language folder, " + describe(fallback) + " used";
            return fallback;
        };
}

// An index into a component's compressor list, kept naming the same
// compressor when the list changes: the entry's id, written beside it
// (VideoCodecId, AudioCodecId), finds it wherever it now stands. A file
// without ids was written by a version whose lists offered every encoder: its
// index is translated by the id that list had there. Otherwise 0 .. count - 1;
// anything that names no entry gives 0.
RuleFn compressorIndex(bool video)
{
    // During a file load fileValue is set, so the stored id, or else the id OlderListCompressorId
    // gives for the index, is looked up in the current list; from CheckValue fileValue is empty
    // and only the bounds check below applies.
    return [video](const SettingsTargets& t, IniValue v, const IniValue&, std::string& finding) -> IniValue {
        const std::string list = video ? "video" : "audio";
        const std::int64_t n = asInt(v);
        // (Only while a file is read: a dialog's index is one of the list as it is.)
        std::string wanted;
        if (t.fileValue) {
            const std::optional<std::string> id =
                t.fileValue("Codec", video ? "VideoCodecId" : "AudioCodecId");
            if (id)
                wanted = *id;
            else if (n >= 0 && n <= INT_MAX)
                wanted = t.component.OlderListCompressorId(video, static_cast<int>(n));
        }
        // An id that names nothing in the current list gives 0 with a finding rather than whatever
        // compressor now sits at the stored index.
        if (!wanted.empty()) {
            const int index = t.component.CompressorIndexOfId(video, wanted);
            if (index >= 0)
                return IniValue{std::int64_t{index}};
            finding = "the " + list + " compressor \"" + wanted + "\" is not offered here, 0 used";
            return IniValue{std::int64_t{0}};
        }
        // Reached when no id could be found; an index that fits the current list is kept, e.g. 3
        // with 5 entries, while 5 gives 0.
        const std::int64_t count =
            video ? t.component.VideoCompressorsCount() : t.component.AudioCompressorsCount();
        if (n >= 0 && n < count)
            return v;
        finding = "not an index of the " + list + " compressor list (" + std::to_string(count) +
                  " entries), 0 used";
        return IniValue{std::int64_t{0}};
    };
}

// ---- destinations -------------------------------------------------------------

ValueFn constant(IniValue v)
{
    // Every default built from this ignores the targets and yields the same value each time.
    return [v](const SettingsTargets&) -> Opt { return v; };
}

ValueFn integer(std::int64_t v)
{
    return constant(IniValue{v});
}

ValueFn boolean(bool v)
{
    return constant(IniValue{v});
}

ValueFn real(double v)
{
    return constant(IniValue{v});
}

ValueFn text(std::string v)
{
    return constant(IniValue{std::move(v)});
}

// get yields the value to write (nullopt leaves the file's key untouched); set applies a value and
// returns a non-empty text when the destination refused it. Either may be empty.
struct Destination {
    ValueFn get;
    SetFn set;
};

// Works for any field of TGlobalVars by its type: bools and strings pass as they are, floating
// fields as double, and every other field as a 64-bit integer.
template <typename Field> Destination varField(Field TGlobalVars::*field)
{
    Destination d;
    d.get = [field](const SettingsTargets& t) -> Opt {
        const auto& value = t.vars.*field;
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, bool>)
            return Opt{std::in_place, value};
        else if constexpr (std::is_same_v<T, std::string>)
            return Opt{std::in_place, value};
        else if constexpr (std::is_floating_point_v<T>)
            return Opt{std::in_place, static_cast<double>(value)};
        else
            return Opt{std::in_place, static_cast<std::int64_t>(value)};
    };
    // Integer fields are stored through asInt32, so a value beyond 32 bits is clamped before the
    // cast to the field's own type.
    d.set = [field](SettingsTargets& t, const IniValue& v) -> std::string {
        auto& value = t.vars.*field;
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, bool>)
            value = asBool(v);
        else if constexpr (std::is_same_v<T, std::string>)
            value = asString(v);
        else if constexpr (std::is_floating_point_v<T>)
            value = static_cast<T>(asFloat(v));
        else
            value = static_cast<T>(asInt32(v));
        return {};
    };
    return d;
}

// Reads and writes one named property of the capture component; a false from SetProperty becomes
// the refusal text that LoadGlobalSettings reports.
Destination component(std::string name)
{
    Destination d;
    d.get = [name](const SettingsTargets& t) -> Opt { return t.component.Property(name); };
    d.set = [name](SettingsTargets& t, const IniValue& v) -> std::string {
        if (t.component.SetProperty(name, v))
            return {};
        return "the capture component did not take " + describe(v);
    };
    return d;
}

// The id of the selected compressor, written so that the index above keeps
// its meaning; never read on its own.
Destination compressorId(bool video)
{
    // Has a getter only, so LoadGlobalSettings skips it; the index keys read the stored id
    // themselves through fileValue.
    Destination d;
    d.get = [video](const SettingsTargets& t) -> Opt {
        const std::optional<IniValue> index =
            t.component.Property(video ? "VideoCompressor" : "AudioCompressor");
        if (!index)
            return std::nullopt;
        const std::string id = t.component.CompressorId(video, static_cast<int>(asInt(*index)));
        if (id.empty())
            return std::nullopt;
        return Opt{std::in_place, id};
    };
    return d;
}

// A mode with no slot in the array is written as -1, the same value the Device keys use as
// default.
Destination deviceIndex(settings::DeviceKindArray<std::int32_t> TGlobalVars::*array, TWorkMode kind)
{
    Destination d;
    d.get = [array, kind](const SettingsTargets& t) -> Opt {
        return Opt{std::in_place, std::int64_t{(t.vars.*array).valueOr(kind, -1)}};
    };
    d.set = [array, kind](SettingsTargets& t, const IniValue& v) -> std::string {
        (t.vars.*array).set(kind, asInt32(v));
        return {};
    };
    return d;
}

// A field of one of the records the alarm workers read by snapshot: it is
// read from the GUI thread's copy and stored by replacing the whole record, so
// a worker never sees a half-changed one.
template <typename Info, typename Field>
Destination sharedRecord(Info settings::TGlobalVars::*record, Info (settings::TGlobalVars::*snapshot)() const,
                         void (settings::TGlobalVars::*store)(const Info&), Field Info::*field)
{
    // get reads the GUI thread's record directly; set changes a copy of the snapshot and stores
    // the whole record back through the store method.
    Destination d;
    d.get = [record, field](const SettingsTargets& t) -> Opt {
        const auto& value = (t.vars.*record).*field;
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>)
            return Opt{std::in_place, value};
        else
            return Opt{std::in_place, static_cast<std::int64_t>(value)};
    };
    d.set = [snapshot, store, field](SettingsTargets& t, const IniValue& v) -> std::string {
        // Starting from the snapshot keeps every other field of the record as it is now; only the
        // one field of this key changes.
        Info info = (t.vars.*snapshot)();
        auto& value = info.*field;
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string>)
            value = asString(v);
        else if constexpr (std::is_same_v<T, bool>)
            value = asBool(v);
        else
            value = static_cast<T>(asInt32(v));
        (t.vars.*store)(info);
        return {};
    };
    return d;
}

// Binds a MailInfo field to the Mail record with its snapshot and setter, so mail keys never write
// the record field by field.
template <typename Field> Destination mail(Field settings::MailInfo::*field)
{
    using G = settings::TGlobalVars;
    return sharedRecord(&G::Mail, &G::MailSnapshot, &G::SetMail, field);
}

template <typename Field> Destination ftp(Field settings::FTPInfo::*field)
{
    using G = settings::TGlobalVars;
    return sharedRecord(&G::FTP, &G::FTPSnapshot, &G::SetFTP, field);
}

// Keys bound here have no defaults in the table: a missing key leaves the wrapper's value as it
// is, and a refused value falls back to what get reads.
template <typename Field, typename Setter> Destination travisk(Field TTravisk::*field, Setter setter)
{
    Destination d;
    d.get = [field](const SettingsTargets& t) -> Opt {
        const auto& value = t.travisk.*field;
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, bool>)
            return Opt{std::in_place, value};
        else
            return Opt{std::in_place, static_cast<std::int64_t>(value)};
    };
    d.set = [setter](SettingsTargets& t, const IniValue& v) -> std::string {
        setter(t.travisk, v);
        return {};
    };
    return d;
}

// Follows the storage layout at the time of the call, so a mode's path defaults to the Default
// folder of the root just set.
ValueFn defaultFolderOf(TWorkMode mode)
{
    return
        [mode](const SettingsTargets& t) -> Opt { return IniValue{t.vars.DefaultFolder.valueOr(mode, {})}; };
}

Destination currentFolder(TWorkMode mode)
{
    Destination d;
    d.get = [mode](const SettingsTargets& t) -> Opt {
        return IniValue{t.vars.CurrentFolder.valueOr(mode, {})};
    };
    d.set = [mode](SettingsTargets& t, const IniValue& v) -> std::string {
        t.vars.CurrentFolder.set(mode, asString(v));
        return {};
    };
    return d;
}

// The index written is derived from the current folder and the sorted sub-folders, not the stored
// FolderIndex, with 0 when the folder is not found among them.
Destination folderIndexOf(TWorkMode mode)
{
    Destination d;
    d.get = [mode](const SettingsTargets& t) -> Opt {
        return Opt{std::in_place, std::int64_t{DerivedFolderIndex(t.vars, mode).value_or(0)}};
    };
    d.set = [mode](SettingsTargets& t, const IniValue& v) -> std::string {
        t.vars.FolderIndex.set(mode, asInt32(v));
        return {};
    };
    return d;
}

// The region, once its last key is read: clipped to the screen, at least
// 2 x 2, else the whole screen; then handed to the screen recorder.
std::string applyRegion(SettingsTargets& t)
{
    // Runs after the last of the four region keys, so all four are read. Example on 1920 x 1080:
    // left -100, width 500 becomes left 0, width 400; left 2000 leaves less than 2 pixels and
    // gives the whole screen.
    TGlobalVars& v = t.vars;
    std::string finding;
    const int screenW = t.screen.width();
    const int screenH = t.screen.height();
    // With no known screen size nothing is checked, and the region is handed on as read.
    if (screenW > 0 && screenH > 0) {
        const std::int64_t left = std::max<std::int64_t>(v.RegionLeft, 0);
        const std::int64_t top = std::max<std::int64_t>(v.RegionTop, 0);
        // Widths are summed in 64 bits so a left near INT_MAX plus a large width cannot overflow;
        // negative widths and heights count as 0.
        const std::int64_t right =
            std::min<std::int64_t>(std::int64_t{v.RegionLeft} + std::max(v.RegionWidth, 0), screenW);
        const std::int64_t bottom =
            std::min<std::int64_t>(std::int64_t{v.RegionTop} + std::max(v.RegionHeight, 0), screenH);
        if (right - left < 2 || bottom - top < 2) {
            finding = "the region lies outside the screen or is smaller than 2 x 2, the whole screen used";
            v.RegionLeft = 0;
            v.RegionTop = 0;
            v.RegionWidth = screenW;
            v.RegionHeight = screenH;
        } else if (left != v.RegionLeft || top != v.RegionTop || right - left != v.RegionWidth ||
                   bottom - top != v.RegionHeight) {
            finding = "the region reaches beyond the screen, clipped to it";
            v.RegionLeft = static_cast<int>(left);
            v.RegionTop = static_cast<int>(top);
            v.RegionWidth = static_cast<int>(right - left);
            v.RegionHeight = static_cast<int>(bottom - top);
        }
    }
    // The wrapper receives the region in every case, corrected or not, and also when
    // InitGlobalDefaults applies the defaults.
    t.travisk.SetRect(v.RegionLeft, v.RegionTop, v.RegionWidth, v.RegionHeight);
    return finding;
}

// Any earlier picture is dropped first, so an empty name or a failed load leaves no picture; the
// overlay listener is told in every case.
void loadOverlayBitmap(SettingsTargets& t, std::string& finding)
{
    TGlobalVars& v = t.vars;
    v.OverlayBitmap.reset();
    if (!v.OverlayBitmapFile.empty()) {
        QImageReader reader(QString::fromStdString(v.OverlayBitmapFile));
        QImage picture = reader.read();
        if (picture.isNull()) {
            finding = "the overlay picture could not be loaded (" + reader.errorString().toStdString() +
                      "); no picture is drawn";
        } else {
            v.OverlayBitmap = std::make_shared<QImage>(std::move(picture));
        }
    }
    if (t.overlayChanged)
        t.overlayChanged();
}

// ---- the table -----------------------------------------------------------------

struct KeyBuilder {
    // Builds one SettingKey by chained calls; add() in buildTable then supplies a default rule for
    // Integer and String keys that were given none.
    SettingKey key;
    KeyBuilder(std::string_view section, std::string_view name, KeyType type)
    {
        key.section = section;
        key.key = name;
        key.type = type;
    }
    KeyBuilder& init(ValueFn fn)
    {
        key.initDefault = std::move(fn);
        return *this;
    }
    KeyBuilder& read(ValueFn fn)
    {
        key.readDefault = std::move(fn);
        return *this;
    }
    // The same default for InitGlobalDefaults and a missing key.
    KeyBuilder& both(ValueFn fn)
    {
        key.initDefault = fn;
        key.readDefault = std::move(fn);
        return *this;
    }
    KeyBuilder& to(Destination d)
    {
        key.get = std::move(d.get);
        key.set = std::move(d.set);
        return *this;
    }
    KeyBuilder& writeOnly()
    {
        key.readFromFile = false;
        return *this;
    }
    // Wraps the setter present at the call, so after must follow to; the first setter's refusal
    // wins over the follow-up's, e.g. a refused component value is reported instead of the
    // follow-up's message.
    KeyBuilder& after(std::function<std::string(SettingsTargets&, const IniValue&)> then)
    {
        SetFn first = key.set;
        key.set = [first, then](SettingsTargets& t, const IniValue& v) {
            std::string finding = first(t, v);
            std::string more = then(t, v);
            return finding.empty() ? more : finding;
        };
        return *this;
    }
    KeyBuilder& rule(RuleFn fn)
    {
        key.rule = std::move(fn);
        return *this;
    }
    KeyBuilder& secret()
    {
        key.secret = true;
        return *this;
    }
    // Converts implicitly so a chain can be passed straight to add().
    operator SettingKey() const { return key; }
};

// The order of entries is the order keys are applied on load and at first start, and some setters
// rely on keys applied before them.
std::vector<SettingKey> buildTable()
{
    using K = KeyBuilder;
    const KeyType Int = KeyType::Integer;
    const KeyType Bool = KeyType::Boolean;
    const KeyType Float = KeyType::Float;
    const KeyType Str = KeyType::String;
    std::vector<SettingKey> table;
    // Booleans get no default rule since parseBoolean already limits them to true and false;
    // floats are handled by the loop at the end.
    auto add = [&](SettingKey key) {
        if (!key.rule) {
            if (key.type == Int)
                key.rule = int32Value();
            else if (key.type == Str)
                key.rule = utf8Text();
        }
        table.push_back(std::move(key));
    };

    // [General]
    add(K("General", "StoragePath", Str)
            .both([](const SettingsTargets& t) -> Opt { return IniValue{t.initialRoot}; })
            .to(varField(&TGlobalVars::StorageRoot))
            .after([](SettingsTargets& t, const IniValue& v) {
                // StoragePath comes first so the mode root and Default folders exist before the
                // mode path keys and their rules read them.
                SetStorageLayout(t.vars, asString(v));
                return std::string();
            })
            .rule(folderPath()));
    struct ModeKeys {
        TWorkMode mode;
        const char* path;
        const char* index;
    };
    // Each mode's path key is added before its index key, as the index rule reads the folder the
    // path just set.
    const ModeKeys modeKeys[] = {{wmDV, "DV_Path", "DV_PathIndex"},
                                 {wmTV, "TV_Path", "TV_PathIndex"},
                                 {wmOtherDevices, "OD_Path", "OD_PathIndex"},
                                 {wmScreenRecord, "SR_Path", "SR_PathIndex"}};
    for (const ModeKeys& m : modeKeys) {
        add(K("General", m.path, Str)
                .both(defaultFolderOf(m.mode))
                .to(currentFolder(m.mode))
                .rule(modeFolder(m.mode)));
        add(K("General", m.index, Int).both(integer(0)).to(folderIndexOf(m.mode)).rule(folderIndex(m.mode)));
    }
    // Written from the file browser's current folder and never read back, as it has neither a
    // setter for reading nor defaults.
    add(K("General", "BF_Path", Str).to(currentFolder(wmFileBrowse)).writeOnly());
    {
        Destination language;
        // The language key has no first-start default, so InitGlobalDefaults leaves the language
        // to its own setup and only a file load calls this setter.
        language.get = [](const SettingsTargets&) -> Opt { return IniValue{settings::LanguageFileName}; };
        language.set = [](SettingsTargets& t, const IniValue& v) -> std::string {
            // The skin folder is set again before the language, as the file's
            // reader always did.
            t.vars.SkinFolder = settings::WithTrailingSeparator(t.skinFolder);
            settings::LanguageFileName = asString(v);
            t.vars.LanguageFile = settings::LanguageFolder + settings::LanguageFileName;
            return {};
        };
        add(K("General", "Language", Str)
                .read([](const SettingsTargets&) -> Opt { return IniValue{settings::LanguageFileName}; })
                .to(language)
                .rule(languageName()));
    }

    // [Device]
    const std::pair<const char*, TWorkMode> videoKeys[] = {
        {"TVVideoDevice", wmTV}, {"DVVideoDevice", wmDV}, {"ODVideoDevice", wmOtherDevices}};
    // -1 is the default for each video and audio device of the three device modes.
    for (const auto& [name, kind] : videoKeys)
        add(K("Device", name, Int).both(integer(-1)).to(deviceIndex(&TGlobalVars::VideoDeviceIndex, kind)));
    const std::pair<const char*, TWorkMode> audioKeys[] = {
        {"TVAudioDevice", wmTV}, {"DVAudioDevice", wmDV}, {"ODAudioDevice", wmOtherDevices}};
    for (const auto& [name, kind] : audioKeys)
        add(K("Device", name, Int).both(integer(-1)).to(deviceIndex(&TGlobalVars::AudioDeviceIndex, kind)));
    add(K("Device", "FrameRate", Float).both(real(29.97)).to(component("FrameRate")).rule(positiveFinite()));
    // The [Capture] key AudioInputLevel drives the same component property and is read later, so
    // when both keys are present its value is the one kept; saving writes the same value to both.
    add(K("Device", "AudioLevel", Int)
            .both(integer(32768))
            .to(component("AudioInputLevel"))
            .rule(clampInt(0, 65535)));
    add(K("Device", "AudioBalance", Int)
            .both(integer(0))
            .to(component("AudioInputBalance"))
            .rule(clampInt(-32768, 32767)));
    add(K("Device", "TVInputType", Int).both(integer(0)).to(component("TVInputType")).rule(rangeOr(0, 1, 0)));
    add(K("Device", "TVCountryCode", Int)
            .both(integer(0))
            .to(component("TVCountryCode"))
            .rule(nonNegative()));
    add(K("Device", "TVChannel", Int).both(integer(0)).to(component("TVChannel")).rule(nonNegative()));
    // The override is set for the component's current TVChannel, which is read earlier in this
    // section; a channel below 0 leaves no override.
    add(K("Device", "TVFrequency", Int)
            .both(integer(0))
            .to(varField(&TGlobalVars::TVFrequency))
            .after([](SettingsTargets& t, const IniValue&) {
                const std::int64_t channel = t.component.IntProperty("TVChannel", -1);
                if (channel >= 0)
                    t.component.SetTVFrequencyOverride(static_cast<int>(channel), t.vars.TVFrequency);
                return std::string();
            })
            .rule(nonNegative()));
    add(K("Device", "IsFrequencyOverride", Bool)
            .both(boolean(false))
            .to(component("TVUseFrequencyOverrides")));

    // [Codec]
    {
        // The stored value 1 gives the ASF method and any other value the AVI method; the getter
        // is unchanged, so the component's value is written back as it is.
        Destination method = component("RecordingMethod");
        SetFn store = method.set;
        method.set = [store](SettingsTargets& t, const IniValue& v) {
            return store(t, IniValue{std::int64_t{asInt(v) == 1 ? rm_ASF : rm_AVI}});
        };
        add(K("Codec", "CodecType", Int).both(integer(rm_AVI)).to(method).rule(knownValues({0, 1})));
    }
    // The index key is read before the id keys, but the ids are never read as keys;
    // compressorIndex finds them in the raw file.
    add(K("Codec", "VideoCodec", Int)
            .both(integer(0))
            .to(component("VideoCompressor"))
            .rule(compressorIndex(true)));
    add(K("Codec", "AudioCodec", Int)
            .both(integer(0))
            .to(component("AudioCompressor"))
            .rule(compressorIndex(false)));
    // Written beside each index so that a later load can find the same compressor even if the list
    // has changed.
    add(K("Codec", "VideoCodecId", Str).to(compressorId(true)).writeOnly());
    add(K("Codec", "AudioCodecId", Str).to(compressorId(false)).writeOnly());
    add(K("Codec", "CompressionMode", Int)
            .both(integer(cm_CompressAfterRecording))
            .to(component("CompressionMode"))
            .rule(rangeOr(0, 2, cm_CompressAfterRecording)));
    add(K("Codec", "CompressionType", Int)
            .both(integer(ct_AudioVideo))
            .to(component("CompressionType"))
            .rule(rangeOr(0, 2, ct_AudioVideo)));

    // [Shot]
    add(K("Shot", "ShotFrame", Str)
            .init([](const SettingsTargets&) -> Opt {
                return IniValue{settings::Lang(LangKey::IDS_SETTING_SHOTFRAME_FILEPREFIX)};
            })
            .read(text("File"))
            .to(component("AutoFilePrefix"))
            .after([](SettingsTargets& t, const IniValue&) {
                // Each time the prefix is applied, automatic file names are switched to date and
                // time naming. A first start uses the language's prefix, while a missing key reads
                // as "File".
                t.component.SetProperty("AutoFileName", std::int64_t{fn_DateTime});
                return std::string();
            })
            .rule(shotPrefix()));
    // A burst of 0 is allowed by the range; above 1000 is clamped to 1000.
    add(K("Shot", "BurstCount", Int).both(integer(1)).to(component("BurstCount")).rule(clampInt(0, 1000)));
    // Written for the component's interval but never read, and a first start sets it to 0.
    add(K("Shot", "BurstInterval", Int).init(integer(0)).to(component("BurstInterval")).writeOnly());
    // A first start and a missing key differ: 60 seconds for a new file, 30 when an existing file
    // lacks the key.
    add(K("Shot", "AutoShotFrameInterval", Int)
            .init(integer(60))
            .read(integer(30))
            .to(varField(&TGlobalVars::AutoShotInterval))
            .rule(clampInt(1, 86400)));
    {
        // Stored 0 gives pfBMP and every other value pfJPG, after knownValues has reported values
        // other than 0 and 1.
        Destination type = varField(&TGlobalVars::ShotImageType);
        SetFn store = type.set;
        type.set = [store](SettingsTargets& t, const IniValue& v) {
            return store(t, IniValue{std::int64_t{asInt(v) == 0 ? settings::pfBMP : settings::pfJPG}});
        };
        add(K("Shot", "ShotImageType", Int)
                .both(integer(settings::pfJPG))
                .to(type)
                .rule(knownValues({0, 1})));
    }
    add(K("Shot", "BitmapFormat", Int)
            .both(integer(0))
            .to(component("FrameGrabberRGBFormat"))
            .rule(rangeOr(0, 5, 0)));
    // The name PictrueSize is the key in the file and must stay spelled this way for existing
    // files to be read.
    add(K("Shot", "PictrueSize", Int)
            .both(integer(100))
            .to(component("FrameCaptureZoomSize"))
            .rule(rangeOr(0, 300, 100)));

    // [Overlay]
    {
        // An ini value is one line: each line break of the overlay text is
        // stored as "#13", as in the language files, and read back as CR LF.
        Destination overlay = component("TextOverlay_String");
        // The plain getter and setter are kept and wrapped, so the component always holds real
        // line breaks while the file holds the encoded form.
        ValueFn plain = overlay.get;
        SetFn store = overlay.set;
        overlay.get = [plain](const SettingsTargets& t) -> Opt {
            Opt v = plain(t);
            if (v && std::holds_alternative<std::string>(*v))
                v = IniValue{EncodeOverlayLineBreaks(std::get<std::string>(*v))};
            return v;
        };
        // Example: "a#13b" from the file reaches the component as "a\r\nb". Text that itself
        // contains "#13" reads back as a line break.
        overlay.set = [store](SettingsTargets& t, const IniValue& v) {
            if (std::holds_alternative<std::string>(v))
                return store(t, IniValue{DecodeOverlayLineBreaks(std::get<std::string>(v))});
            return store(t, v);
        };
        add(K("Overlay", "OverlayText", Str).both(text("")).to(overlay));
    }
    // The text overlay's coordinates share one range, -16384 to 16384, with out-of-range values
    // clamped to the nearer bound.
    add(K("Overlay", "TextLeft", Int)
            .both(integer(0))
            .to(component("TextOverlay_Left"))
            .rule(clampInt(-16384, 16384)));
    add(K("Overlay", "TextTop", Int)
            .both(integer(0))
            .to(component("TextOverlay_Top"))
            .rule(clampInt(-16384, 16384)));
    add(K("Overlay", "TextRight", Int)
            .both(integer(100))
            .to(component("TextOverlay_Right"))
            .rule(clampInt(-16384, 16384)));
    add(K("Overlay", "TextTransparent", Bool).both(boolean(true)).to(component("TextOverlay_Transparent")));
    add(K("Overlay", "TextAlign", Int)
            .both(integer(0))
            .to(component("TextOverlay_Align"))
            .rule(rangeOr(0, 2, 0)));
    // A picture that fails to load does not refuse the name: the name is kept and the finding is
    // reported.
    add(K("Overlay", "BitmapFileName", Str)
            .both(text(""))
            .to(varField(&TGlobalVars::OverlayBitmapFile))
            .after([](SettingsTargets& t, const IniValue&) {
                std::string finding;
                loadOverlayBitmap(t, finding);
                return finding;
            }));
    add(K("Overlay", "BitmapOverlayLeft", Int)
            .both(integer(0))
            .to(varField(&TGlobalVars::OverlayLeft))
            .rule(clampInt(-16384, 16384)));
    add(K("Overlay", "BitmapOverlayTop", Int)
            .both(integer(0))
            .to(varField(&TGlobalVars::OverlayTop))
            .rule(clampInt(-16384, 16384)));
    add(K("Overlay", "BitmapOverlaySize", Int)
            .both(integer(100))
            .to(varField(&TGlobalVars::OverlaySize))
            .rule(clampInt(1, 1000)));
    // Transparency is applied by the overlay listener, so it is told after the flag changes, as
    // with the picture and EnableOverlay.
    add(K("Overlay", "BitmapOverlayTransparent", Bool)
            .both(boolean(true))
            .to(varField(&TGlobalVars::OverlayTransparent))
            .after([](SettingsTargets& t, const IniValue&) {
                if (t.overlayChanged)
                    t.overlayChanged();
                return std::string();
            }));

    // [Effect]
    add(K("Effect", "Rotation", Int)
            .both(integer(0))
            .to(component("VideoProcessing_Rotation"))
            .rule(rangeOr(0, 7, 0)));
    // Effect values outside their ranges fall back to 0 (no effect), not to the nearer bound.
    add(K("Effect", "Deinterlacing", Int)
            .both(integer(0))
            .to(component("VideoProcessing_Deinterlacing"))
            .rule(rangeOr(0, 2, 0)));
    add(K("Effect", "FlipVertical", Bool).both(boolean(false)).to(component("VideoProcessing_FlipVertical")));
    add(K("Effect", "FlipHorizontal", Bool)
            .both(boolean(false))
            .to(component("VideoProcessing_FlipHorizontal")));
    add(K("Effect", "GrayScale", Bool).both(boolean(false)).to(component("VideoProcessing_GrayScale")));
    add(K("Effect", "InvertColors", Bool).both(boolean(false)).to(component("VideoProcessing_InvertColors")));
    add(K("Effect", "Brightness", Int)
            .both(integer(0))
            .to(component("VideoProcessing_Brightness"))
            .rule(rangeOr(-128, 128, 0)));
    add(K("Effect", "Contrast", Int)
            .both(integer(0))
            .to(component("VideoProcessing_Contrast"))
            .rule(rangeOr(-128, 128, 0)));
    add(K("Effect", "Saturation", Int)
            .both(integer(0))
            .to(component("VideoProcessing_Saturation"))
            .rule(rangeOr(-64, 64, 0)));
    add(K("Effect", "Hue", Int)
            .both(integer(0))
            .to(component("VideoProcessing_Hue"))
            .rule(rangeOr(-180, 180, 0)));

    // [ASF]: the component's setters check these.
    const std::pair<const char*, const char*> asfKeys[] = {{"VideoWidth", "ASFVideoWidth"},
                                                           {"VideoHeight", "ASFVideoHeight"},
                                                           {"VideoBitRate", "ASFVideoBitRate"},
                                                           {"VideoQuality", "ASFVideoQuality"},
                                                           {"KeyFrame", "ASFVideoMaxKeyFrameSpacing"},
                                                           {"AudioChannel", "ASFAudioChannels"},
                                                           {"Profile", "ASFProfile"}};
    // All seven ASF keys default to -1 and have only the 32-bit default rule here.
    for (const auto& [name, property] : asfKeys)
        add(K("ASF", name, Int).both(integer(-1)).to(component(property)));
    add(K("ASF", "FixFrameRate", Bool).both(boolean(false)).to(component("ASFFixedFrameRate")));
    add(K("ASF", "DeinterlaceMode", Int).both(integer(0)).to(component("ASFDeinterlaceMode")));

    // [Capture]
    add(K("Capture", "EnableAutoShotFrame", Bool)
            .both(boolean(false))
            .to(varField(&TGlobalVars::EnableAutoShot)));
    add(K("Capture", "EnableMonitor", Bool).both(boolean(false)).to(varField(&TGlobalVars::EnableMonitor)));
    // The flag is stored in the globals and also switches the component's text overlay, so both
    // stay in step.
    add(K("Capture", "EnableOverlay", Bool)
            .both(boolean(false))
            .to(varField(&TGlobalVars::EnableOverlay))
            .after([](SettingsTargets& t, const IniValue& v) {
                t.component.SetProperty("TextOverlay_Enabled", asBool(v));
                if (t.overlayChanged)
                    t.overlayChanged();
                return std::string();
            }));
    add(K("Capture", "EnableAudioRecording", Bool).both(boolean(true)).to(component("AudioRecording")));
    // Whenever rendering is set, the rendered audio is muted as well, whatever value was applied.
    add(K("Capture", "EnableAudioRendering", Bool)
            .both(boolean(false))
            .to(component("AudioDeviceRendering"))
            .after([](SettingsTargets& t, const IniValue&) {
                t.component.SetProperty("MuteAudioRendering", true);
                return std::string();
            }));
    add(K("Capture", "EnableNativeFormat", Bool)
            .both(boolean(true))
            .to(component("RecordingInNativeFormat")));
    add(K("Capture", "AudioInputLevel", Int)
            .both(integer(32768))
            .to(component("AudioInputLevel"))
            .rule(clampInt(0, 65535)));
    add(K("Capture", "AudioInputBalance", Int)
            .both(integer(0))
            .to(component("AudioInputBalance"))
            .rule(clampInt(-32768, 32767)));
    // These wrapper values keep the wrapper's own value when the key is missing; out-of-range
    // values are clamped, e.g. 500 frames per second gives 200.
    add(K("Capture", "CaptureFrameRate", Int)
            .to(travisk(&TTravisk::FrameRate,
                        [](TTravisk& w, const IniValue& v) { w.SetFrameRate(asInt32(v)); }))
            .rule(clampInt(1, 200)));
    add(K("Capture", "CaptureKeyFrame", Int)
            .to(travisk(&TTravisk::KeyFrame,
                        [](TTravisk& w, const IniValue& v) { w.SetKeyFrame(asInt32(v)); }))
            .rule(clampInt(1, 1000)));
    add(K("Capture", "CapturePlayRate", Int)
            .to(travisk(&TTravisk::PlayRate,
                        [](TTravisk& w, const IniValue& v) { w.SetPlayRate(asInt32(v)); }))
            .rule(clampInt(1, 200)));
    {
        Destination area;
        // Only the full screen and region areas are written, as 2 and 1; any other area leaves the
        // key in the file as it was.
        area.get = [](const SettingsTargets& t) -> Opt {
            if (t.vars.CaptureArea == settings::caFullScreen)
                return IniValue{std::int64_t{2}};
            if (t.vars.CaptureArea == settings::caRegion)
                return IniValue{std::int64_t{1}};
            return std::nullopt; // the key keeps what it held
        };
        // A 3, the value for a missing key, changes nothing, so the area set before the load
        // stays.
        area.set = [](SettingsTargets& t, const IniValue& v) -> std::string {
            if (asInt(v) == 2)
                t.vars.CaptureArea = settings::caFullScreen;
            else if (asInt(v) == 1)
                t.vars.CaptureArea = settings::caRegion;
            return {};
        };
        add(K("Capture", "CurrCapArea", Int)
                .init(integer(2))
                .read(integer(3))
                .to(area)
                .rule(knownValues({1, 2, 3})));
    }
    // The region's size defaults follow the screen at the time of the call, so a first start
    // records the whole screen.
    const ValueFn screenWidth = [](const SettingsTargets& t) -> Opt {
        return Opt{std::in_place, std::int64_t{t.screen.width()}};
    };
    const ValueFn screenHeight = [](const SettingsTargets& t) -> Opt {
        return Opt{std::in_place, std::int64_t{t.screen.height()}};
    };
    // The four region keys must stay in this order with the height last, since its follow-up
    // checks all four together.
    add(K("Capture", "ScreenRecordLeft", Int).both(integer(0)).to(varField(&TGlobalVars::RegionLeft)));
    add(K("Capture", "ScreenRecordTop", Int).both(integer(0)).to(varField(&TGlobalVars::RegionTop)));
    add(K("Capture", "ScreenRecordWhith", Int).both(screenWidth).to(varField(&TGlobalVars::RegionWidth)));
    add(K("Capture", "ScreenRecordHeigth", Int)
            .both(screenHeight)
            .to(varField(&TGlobalVars::RegionHeight))
            .after([](SettingsTargets& t, const IniValue&) { return applyRegion(t); }));
    // Like the other wrapper keys below, only a missing key in a read file gets a default; a first
    // start keeps the wrapper's values.
    add(K("Capture", "PictureSaveFormat", Int)
            .read(integer(1))
            .to(travisk(&TTravisk::PictureFormat,
                        [](TTravisk& w, const IniValue& v) { w.PictureFormat = asInt32(v); })));
    add(K("Capture", "IsCaptureAudio", Bool)
            .read(boolean(true))
            .to(travisk(&TTravisk::CaptureAudio,
                        [](TTravisk& w, const IniValue& v) { w.SetCaptureAudio(asBool(v)); })));
    add(K("Capture", "IsCaptureCur", Bool)
            .read(boolean(true))
            .to(travisk(&TTravisk::CaptureCursor,
                        [](TTravisk& w, const IniValue& v) { w.SetCaptureCursor(asBool(v)); })));
    add(K("Capture", "isDrawRectangle", Bool)
            .read(boolean(false))
            .to(travisk(&TTravisk::ShowRegionFrame,
                        [](TTravisk& w, const IniValue& v) { w.ShowRegionFrame = asBool(v); })));
    add(K("Capture", "isMinimizeProgram", Bool)
            .read(boolean(true))
            .to(travisk(&TTravisk::MinimizeOnStart,
                        [](TTravisk& w, const IniValue& v) { w.MinimizeOnStart = asBool(v); })));
    {
        // Hot keys are stored as text and checked only as UTF-8 here; F6 starts screen recording
        // and F2 takes a shot by default.
        Destination record;
        record.get = [](const SettingsTargets& t) -> Opt { return IniValue{t.hotKeys.HotKeyScreenRecord}; };
        record.set = [](SettingsTargets& t, const IniValue& v) -> std::string {
            t.hotKeys.HotKeyScreenRecord = asString(v);
            return {};
        };
        add(K("Capture", "HotKeyScreenRecord", Str).both(text("F6")).to(record));
        Destination shot;
        shot.get = [](const SettingsTargets& t) -> Opt { return IniValue{t.hotKeys.HotKeyShotFrame}; };
        shot.set = [](SettingsTargets& t, const IniValue& v) -> std::string {
            t.hotKeys.HotKeyShotFrame = asString(v);
            return {};
        };
        add(K("Capture", "HotKeyShotFrame", Str).both(text("F2")).to(shot));
    }
    // AlarmLine above 1000 is clamped to 1000; with 0 also allowed the range covers the whole
    // scale.
    add(K("Capture", "AlarmLine", Int)
            .both(integer(300))
            .to(varField(&TGlobalVars::AlarmLine))
            .rule(clampInt(0, 1000)));
    add(K("Capture", "AlarmDelay", Float)
            .both(real(1.0))
            .to(varField(&TGlobalVars::AlarmDelay))
            .rule(clampFloat(0, 3600)));
    // The component's detector is updated only after the clamped value is stored, so it never sees
    // a value outside 1 to 9.
    add(K("Capture", "Sensitivity", Int)
            .both(integer(9))
            .to(varField(&TGlobalVars::Sensitivity))
            .after([](SettingsTargets& t, const IniValue&) {
                t.component.MotionDetector_SetGlobalSensitivity(t.vars.Sensitivity);
                return std::string();
            })
            .rule(clampInt(1, 9)));
    add(K("Capture", "isMotionDetector", Bool)
            .both(boolean(false))
            .to(varField(&TGlobalVars::MotionDetectorOn)));
    add(K("Capture", "bSavePicture", Bool).both(boolean(true)).to(varField(&TGlobalVars::AlarmSavePicture)));
    add(K("Capture", "bSendEmail", Bool).both(boolean(false)).to(varField(&TGlobalVars::AlarmSendMail)));
    add(K("Capture", "bRecordVideo", Bool).both(boolean(false)).to(varField(&TGlobalVars::AlarmRecordVideo)));
    add(K("Capture", "bPlaySound", Bool).both(boolean(false)).to(varField(&TGlobalVars::AlarmPlaySound)));
    add(K("Capture", "bRunProgram", Bool).both(boolean(false)).to(varField(&TGlobalVars::AlarmRunProgram)));
    add(K("Capture", "bFTPUpload", Bool).both(boolean(false)).to(varField(&TGlobalVars::AlarmFTPUpload)));
    add(K("Capture", "bWriteLog", Bool).both(boolean(true)).to(varField(&TGlobalVars::AlarmWriteLog)));
    // Both alarm folders default below the first-start root and must be absolute paths when read.
    add(K("Capture", "AlarmPictureSavePath", Str)
            .both([](const SettingsTargets& t) -> Opt { return IniValue{t.initialRoot + "AlarmImags/"}; })
            .to(varField(&TGlobalVars::AlarmPictureFolder))
            .rule(folderPath()));
    add(K("Capture", "AlarmVideoSavePath", Str)
            .both([](const SettingsTargets& t) -> Opt { return IniValue{t.initialRoot + "AlarmVideos/"}; })
            .to(varField(&TGlobalVars::AlarmVideoFolder))
            .rule(folderPath()));
    add(K("Capture", "SaveEachPicture", Bool)
            .both(boolean(false))
            .to(varField(&TGlobalVars::SaveEachPicture)));
    // The lower bounds of the alarm intervals come from the alarm workers' own minimums, so a file
    // cannot ask for faster repeats than they allow.
    add(K("Capture", "AlternationSavePicureTime", Float)
            .both(real(2.0))
            .to(varField(&TGlobalVars::PictureInterval))
            .rule(clampFloat(alarms::kMinPictureIntervalSeconds, 3600)));
    add(K("Capture", "AlarmPictureSaveFormat", Int)
            .both(integer(1))
            .to(varField(&TGlobalVars::AlarmPictureFormat)));
    add(K("Capture", "SMTPHost", Str).both(text("")).to(mail(&settings::MailInfo::SMTPHost)));
    // A port outside 1 to 65535 gives the key's fallback, 25 for mail and 21 for FTP, not the
    // nearer bound.
    add(K("Capture", "SMTPPort", Int)
            .both(integer(25))
            .to(mail(&settings::MailInfo::SMTPPort))
            .rule(rangeOr(1, 65535)));
    add(K("Capture", "UserName", Str).both(text("")).to(mail(&settings::MailInfo::UserName)));
    // Marked secret: findings and refusals for this key are reported without the value.
    add(K("Capture", "Pasword", Str).both(text("")).to(mail(&settings::MailInfo::Password)).secret());
    add(K("Capture", "subject", Str).both(text("Alarm")).to(mail(&settings::MailInfo::Subject)));
    add(K("Capture", "SendToAddress", Str).both(text("")).to(mail(&settings::MailInfo::SendToAddress)));
    add(K("Capture", "body", Str)
            .both([](const SettingsTargets&) -> Opt {
                return IniValue{settings::Lang(LangKey::IDS_MOTIONDETECTION_BODY)};
            })
            .to(mail(&settings::MailInfo::Body)));
    add(K("Capture", "SendFromAddress", Str).both(text("")).to(mail(&settings::MailInfo::SendFromAddress)));
    add(K("Capture", "CCAddress", Str).both(text("")).to(mail(&settings::MailInfo::CCAddress)));
    add(K("Capture", "BccAddress", Str).both(text("")).to(mail(&settings::MailInfo::BccAddress)));
    add(K("Capture", "bSMTPIdentity", Bool)
            .both(boolean(true))
            .to(mail(&settings::MailInfo::SMTPAuthentication)));
    add(K("Capture", "bDefaultSend", Bool)
            .both(boolean(true))
            .to(varField(&TGlobalVars::UseDefaultMailClient)));
    add(K("Capture", "bCustomSend", Bool).both(boolean(false)).to(varField(&TGlobalVars::UseCustomSMTP)));
    // Mail interval and picture count are clamped to the alarm workers' limits.
    add(K("Capture", "EmaiSendsAlternation", Int)
            .both(integer(50))
            .to(varField(&TGlobalVars::MailInterval))
            .rule(clampInt(alarms::kMinMailIntervalSeconds, 86400)));
    add(K("Capture", "EmailSendPictureNum", Int)
            .both(integer(5))
            .to(varField(&TGlobalVars::MailPictureCount))
            .rule(clampInt(alarms::kMinMailPictureCount, alarms::kMaxMailPictureCount)));
    add(K("Capture", "SendPictureOrOnlyHint", Bool)
            .both(boolean(true))
            .to(varField(&TGlobalVars::MailWithPictures)));
    add(K("Capture", "PlaySoundFullFileName", Str)
            .both([](const SettingsTargets&) -> Opt {
                return IniValue{settings::ResourceFolder + std::string(settings::AlarmSoundFolderName) +
                                "AlarmSound.wav"};
            })
            .to(varField(&TGlobalVars::SoundFile)));
    add(K("Capture", "RunProgramExeFullFileName", Str)
            .both(text(""))
            .to(varField(&TGlobalVars::ProgramFile)));
    add(K("Capture", "RunOnce", Bool).both(boolean(true)).to(varField(&TGlobalVars::RunOnce)));
    add(K("Capture", "ProgramRunParameter", Str)
            .both(text(""))
            .to(varField(&TGlobalVars::ProgramParameters)));
    add(K("Capture", "MotioningBeginRecord", Bool)
            .both(boolean(true))
            .to(varField(&TGlobalVars::RecordOnAnyMotion)));
    add(K("Capture", "NoMotionStopRecording", Bool)
            .both(boolean(true))
            .to(varField(&TGlobalVars::StopOnNoMotion)));
    add(K("Capture", "NoMotionDetectionDelayStopTime", Int)
            .both(integer(5))
            .to(varField(&TGlobalVars::StopDelay))
            .rule(clampInt(alarms::kMinStopDelaySeconds, 86400)));
    // Any non-negative 32-bit amount is allowed; negative values become 0.
    add(K("Capture", "MinFreeSpace", Int)
            .both(integer(500))
            .to(varField(&TGlobalVars::MinFreeSpace))
            .rule(clampInt(0, INT_MAX)));
    add(K("Capture", "NoEnoughSpcaeStopRecord", Bool)
            .both(boolean(true))
            .to(varField(&TGlobalVars::StopWhenDiskFull)));
    // FTP fields go through the FTP record's snapshot and setter, like mail.
    add(K("Capture", "FTPHostAddress", Str).both(text("127.0.0.1")).to(ftp(&settings::FTPInfo::HostAddress)));
    add(K("Capture", "FTPPort", Int)
            .both(integer(21))
            .to(ftp(&settings::FTPInfo::Port))
            .rule(rangeOr(1, 65535)));
    add(K("Capture", "FTPUserName", Str).both(text("Name")).to(ftp(&settings::FTPInfo::UserName)));
    add(K("Capture", "FTPPassword", Str).both(text("")).to(ftp(&settings::FTPInfo::Password)).secret());
    add(K("Capture", "FTPFolder", Str).both(text("AlarmPicture")).to(ftp(&settings::FTPInfo::Folder)));
    // Transfers are passive unless asked; TLS is used when the server is told to require it.
    add(K("Capture", "FTPActiveMode", Bool).both(boolean(false)).to(ftp(&settings::FTPInfo::ActiveMode)));
    add(K("Capture", "FTPExplicitTLS", Bool).both(boolean(false)).to(ftp(&settings::FTPInfo::ExplicitTLS)));
    add(K("Capture", "isContinuedUpload", Bool)
            .both(boolean(true))
            .to(varField(&TGlobalVars::ContinuousUpload)));
    // Upload interval below the workers' minimum is raised to it; non-finite values use 3.0.
    add(K("Capture", "FTPIntervalUploadTime", Float)
            .both(real(3.0))
            .to(varField(&TGlobalVars::UploadInterval))
            .rule(clampFloat(alarms::kMinUploadIntervalSeconds, 3600)));
    add(K("Capture", "OnlyUploadPicture", Bool)
            .both(boolean(true))
            .to(varField(&TGlobalVars::UploadPicturesOnly)));
    add(K("Capture", "SendLog", Bool).both(boolean(false)).to(varField(&TGlobalVars::SendLog)));

    // Booleans and floats without a rule of their own: a value of the type.
    for (SettingKey& key : table)
        if (!key.rule && key.type == Float)
            key.rule = clampFloat(-1e300, 1e300);
    // Returned by value into a static, so the table is built and copied once per program run.
    return table;
}

// ---- folders -------------------------------------------------------------------

bool isFolder(const std::string& path)
{
    // An empty path never counts as a folder, and errors from the file system count as not a
    // folder.
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

} // namespace

// Built on first use; a function-local static is initialised once even with concurrent callers.
// Every pass over the keys uses this one table and its order.
const std::vector<SettingKey>& CaptureIniKeys()
{
    static const std::vector<SettingKey> table = buildTable();
    return table;
}

// Takes the first usable place: "<videos>/Quorvid/", else "<documents>/My Video/Quorvid/", else
// "<home>/Videos/Quorvid/" even if that folder does not exist yet, else an empty string when no
// home is known.
std::string StorageRootFrom(const std::string& videosFolder, const std::string& documentsFolder,
                            const std::string& homeFolder)
{
    if (isFolder(videosFolder))
        return settings::WithTrailingSeparator(NormalisedFolder(videosFolder).value_or(videosFolder)) +
               "Quorvid/";
    if (isFolder(documentsFolder))
        return settings::WithTrailingSeparator(NormalisedFolder(documentsFolder).value_or(documentsFolder)) +
               "My Video/Quorvid/";
    if (homeFolder.empty())
        return {};
    return settings::WithTrailingSeparator(homeFolder) + "Videos/Quorvid/";
}

// The three candidates come from the platform, so StorageRootFrom itself can be called with any
// folders.
std::string DefaultStorageRoot()
{
    return StorageRootFrom(platform::userVideosFolder().string(),
                           platform::userSpecialFolder("DOCUMENTS").string(),
                           platform::homeFolder().string());
}

// Expects a root ending in a separator. Example: "/h/V/Quorvid/" gives the DV root
// "/h/V/Quorvid/DV/" and its Default folder "/h/V/Quorvid/DV/Default/"; the four modes follow the
// same pattern.
void SetStorageLayout(TGlobalVars& vars, const std::string& root)
{
    vars.StorageRoot = root;
    const std::pair<TWorkMode, const char*> layout[] = {
        {wmDV, "DV/"}, {wmTV, "TV/"}, {wmOtherDevices, "OtherDevices/"}, {wmScreenRecord, "ScreenRecord/"}};
    for (const auto& [mode, name] : layout) {
        vars.RootFolder.set(mode, root + name);
        vars.DefaultFolder.set(mode, root + name + "Default/");
    }
}

// Refuses relative, empty, over-long, non-UTF-8 or NUL-holding paths. Example: "/a/./b//c/../"
// normalises to "/a/b/", then trailing separators are trimmed and one is added back.
std::optional<std::string> NormalisedFolder(std::string_view path)
{
    if (path.empty() || path.size() > PATH_MAX || path.front() != '/' || !settings::IsValidUtf8(path) ||
        path.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string folder = fs::path(path).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return settings::WithTrailingSeparator(folder);
}

// Lists the folders directly under the mode's root, except its Default folder; a missing root
// gives an empty list, and an error while listing ends the list with what was found.
std::vector<std::string> ModeSubFolders(const TGlobalVars& vars, TWorkMode mode)
{
    std::vector<std::string> names;
    const std::string root = vars.RootFolder.valueOr(mode, {});
    std::error_code ec;
    if (root.empty() || !fs::is_directory(root, ec))
        return names;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_directory(typeError))
            continue;
        std::string name = it->path().filename().string();
        if (name != "Default" && name != "." && name != "..")
            names.push_back(std::move(name));
    }
    // Case is ignored first and byte order breaks ties, so "beta", "alpha", "Alpha" sort as
    // "Alpha", "alpha", "beta"; the order is fixed, which keeps derived indexes stable.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const auto lower = [](unsigned char c) { return std::tolower(c); };
        const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                       [&](char x, char y) { return lower(x) < lower(y); });
        const bool greater = std::lexicographical_compare(
            b.begin(), b.end(), a.begin(), a.end(), [&](char x, char y) { return lower(x) < lower(y); });
        return less || (!greater && a < b);
    });
    return names;
}

// Index 0 and 1 are the two names of the Default folder; sub-folders count from 2 in sorted order.
// Example: names "Alpha", "Trip" and a current folder root + "Trip/" give 3.
std::optional<int> DerivedFolderIndex(const TGlobalVars& vars, TWorkMode mode)
{
    const std::string current = vars.CurrentFolder.valueOr(mode, {});
    const std::string defaultFolder = vars.DefaultFolder.valueOr(mode, {});
    const std::string root = vars.RootFolder.valueOr(mode, {});
    // At the Default folder a stored index other than 0 or 1 reads as 1.
    if (current == defaultFolder) {
        const int index = vars.FolderIndex.valueOr(mode, 0);
        return index == 0 || index == 1 ? index : 1;
    }
    // The folder is compared against names freshly listed from disk, so a sub-folder deleted since
    // it was chosen gives nullopt.
    const std::vector<std::string> names = ModeSubFolders(vars, mode);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (current == root + names[i] + "/")
            return static_cast<int>(i) + 2;
    return std::nullopt;
}

// Creates the storage root, each mode's root and Default folder and both alarm day folders; an
// empty name is skipped, every folder is tried, and failed receives the first that could not be
// made.
bool CreateStorageFolders(const TGlobalVars& vars, std::string* failed)
{
    std::vector<std::string> folders{vars.StorageRoot};
    for (TWorkMode mode : kFolderModes) {
        folders.push_back(vars.RootFolder.valueOr(mode, {}));
        folders.push_back(vars.DefaultFolder.valueOr(mode, {}));
    }
    folders.push_back(vars.AlarmPictureDayFolder);
    folders.push_back(vars.AlarmVideoDayFolder);
    bool all = true;
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        std::error_code ec;
        fs::create_directories(folder, ec);
        // create_directories reports no error for a folder that already exists, so the
        // is_directory test is what confirms each folder is there.
        if (ec || !fs::is_directory(folder, ec)) {
            platform::logWarning(kLog, "the folder " + folder + " could not be created: " + ec.message());
            if (failed && all)
                *failed = folder;
            all = false;
        }
    }
    return all;
}

// Moves the whole layout under NewFolder + "Quorvid/". Returns false and changes nothing for a
// non-absolute path or for the current root or its parent, since the parent would give the same
// root again.
bool MoveStorageRoot(TGlobalVars& vars, const std::string& NewFolder)
{
    const auto chosen = NormalisedFolder(NewFolder);
    if (!chosen) {
        platform::logWarning(kLog, "a storage folder that is not an absolute path was not taken");
        return false;
    }
    const std::string current = NormalisedFolder(vars.StorageRoot).value_or(vars.StorageRoot);
    // The trailing separator is removed before taking the parent: "/h/V/Quorvid/" has the parent
    // "/h/V/". A root of "/" is its own parent.
    const std::string parent =
        current.size() > 1 ? settings::WithTrailingSeparator(
                                 fs::path(current.substr(0, current.size() - 1)).parent_path().string())
                           : current;
    if (*chosen == current || *chosen == parent)
        return false;
    // Alarm folders are moved with the root and their day folders recomputed before anything is
    // created.
    const std::string root = *chosen + "Quorvid/";
    SetStorageLayout(vars, root);
    vars.AlarmPictureFolder = root + "AlarmImags/";
    vars.AlarmVideoFolder = root + "AlarmVideos/";
    settings::RefreshAlarmDayFolders(vars);
    // Each mode starts over at its Default folder with index 0, since the old sub-folders are not
    // under the new root.
    for (TWorkMode mode : kFolderModes) {
        vars.CurrentFolder.set(mode, vars.DefaultFolder.valueOr(mode, {}));
        vars.FolderIndex.set(mode, 0);
    }
    // The result of folder creation does not change the return value: the layout is moved even if
    // some folders could not be made.
    CreateStorageFolders(vars);
    return true;
}

// CR LF, a lone CR and a lone LF each become one "#13", so "a\r\nb" and "a\nb" both give "a#13b".
std::string EncodeOverlayLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "#13";
        } else if (text[i] == '\n') {
            out += "#13";
        } else {
            out += text[i];
        }
    }
    return out;
}

// Each "#13" becomes CR LF; a "#1" at the end with no "3" is copied as it is.
std::string DecodeOverlayLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "#13") == 0) {
            out += "\r\n";
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---- the store -----------------------------------------------------------------

SettingsStore::SettingsStore(SettingsTargets targets, std::string file)
    : targets_(std::move(targets)), file_(std::move(file))
{
}

// Sets the first-start state: the storage layout, file filters, skin and language, then every key
// with a first-start default through its setter, then the state that no key holds.
void SettingsStore::InitGlobalDefaults()
{
    TGlobalVars& v = targets_.vars;
    // A test root, when set, replaces the platform's folders, so tests never touch the user's real
    // storage.
    targets_.initialRoot = rootForTesting_.empty() ? DefaultStorageRoot() : rootForTesting_;
    targets_.vars.StorageRoot = targets_.initialRoot;
    // The layout is set before the keys run, since the mode path defaults read the Default
    // folders.
    SetStorageLayout(v, targets_.initialRoot);
    for (std::uint8_t& filter : v.FileFilter.allSlots())
        filter = settings::ffAll;
    v.SkinFolder = settings::WithTrailingSeparator(targets_.skinFolder);
    v.LanguageFile = settings::LanguageFolder + settings::LanguageFileName;
    v.OverlayBitmap.reset();

    // Defaults go straight to the setters without rules, and any finding or refusal the setters
    // return is dropped.
    for (const SettingKey& key : CaptureIniKeys()) {
        if (!key.initDefault || !key.set)
            continue;
        if (auto value = key.initDefault(targets_))
            key.set(targets_, *value);
    }

    // What the table does not hold.
    v.MotionLevel = 0;
    v.NewMotionPeriod = true;
    v.PictureDue = false;
    // Queues and pending mail and upload state are rebuilt so alarm workers start with no work
    // left over.
    v.CreateQueues();
    v.FinishMail();
    v.FinishUpload();
    v.AlarmRecording = false;
    v.LogFolder = settings::StateFolder + std::string(settings::LogFolderName);
    v.LogFileName = "AlarmLogFile.txt";
    v.PendingLogText.clear();
}

// Used to check one value as a dialog would store it. Returns an empty text when the value is
// taken as given, when the key is not in the table, or when the key has no rule.
std::string SettingsStore::CheckValue(std::string_view section, std::string_view key,
                                      const IniValue& value) const
{
    for (const SettingKey& entry : CaptureIniKeys()) {
        if (entry.section != section || entry.key != key)
            continue;
        if (!entry.rule)
            return {};
        std::string finding;
        // The missing-key default serves as the fallback; without one the value itself does, so a
        // rule that falls back still returns it unchanged.
        const IniValue fallback = entry.readDefault ? entry.readDefault(targets_).value_or(value) : value;
        const IniValue used = entry.rule(targets_, value, fallback, finding);
        // A rule that changes the value without writing a finding still yields a finding, so a
        // changed value is never reported as accepted.
        if (finding.empty() && used != value)
            finding = "not taken as given";
        return finding;
    }
    return {};
}

// Each finding is kept for the caller and also logged with the file's name, section and key.
void SettingsStore::report(const SettingKey& key, const std::string& reason)
{
    findings_.push_back({std::string(key.section), std::string(key.key), reason});
    platform::logWarning(kLog, settings::SettingsFileName.data() + std::string(" [") +
                                   std::string(key.section) + "] " + std::string(key.key) + ": " + reason);
}

namespace {

// Text the program could have written or a person edited: no NUL byte, and
// its first line that is neither blank nor a comment is a section header.
// Anything else (a picture, the zeros a crash leaves in a file) is no
// settings file, and a save over it would only add keys to the junk.
bool isSettingsText(std::string_view bytes)
{
    // A NUL byte anywhere means the bytes are not text written as a settings file.
    if (bytes.find('\0') != std::string_view::npos)
        return false;
    // A three-byte marker at the start is skipped before the first line is examined.
    if (bytes.substr(0, 3) == "\xef\xbb\xbf")
        bytes.remove_prefix(3);
    while (!bytes.empty()) {
        const std::size_t end = bytes.find_first_of("\r\n");
        const std::string_view line = platform::trimBlanks(bytes.substr(0, end));
        // Only the first line with content decides: "; note" then "[General]" passes, while
        // "key=1" before any header or "[General" without a closing bracket fails.
        if (!line.empty() && line.front() != ';' && line.front() != '#')
            return line.front() == '[' && line.find(']') != std::string_view::npos;
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
    }
    return true; // empty: nothing in it to lose
}

// The first of Capture.ini.bad, Capture.ini.bad.1, ... that is free.
std::optional<std::string> freeAsideName(const std::string& file)
{
    // Tries at most 100 names; symlink_status counts a dangling link as taken, so a link is never
    // followed or replaced.
    std::error_code ec;
    for (int n = 0; n < 100; ++n) {
        std::string aside = file + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
        if (!fs::exists(fs::symlink_status(aside, ec)))
            return aside;
    }
    return std::nullopt;
}

} // namespace

// Each load starts fresh: findings, the kept-copy name and both save blocks are cleared before the
// file is read.
void SettingsStore::LoadGlobalSettings()
{
    findings_.clear();
    keptAs_.clear();
    unreadable_ = false;
    keepUnchanged_ = false;
    std::string bytes;
    const platform::IniResult read = platform::readWholeFile(file_, bytes);
    // With no file, the current values are written as a new file and there is nothing to read.
    if (read.error == platform::IniError::NotFound) {
        std::string error;
        if (!SaveGlobalSettings(&error))
            platform::logError(kLog, "the settings file could not be written: " + error);
        return;
    }
    // A read error or bytes that are not settings text leave every value as it was before the
    // call.
    if (!read || !isSettingsText(bytes)) {
        // Nothing of it is used. It is moved aside whole, and the defaults
        // are written in its place as for a first start.
        findings_.push_back({{}, {}, read ? "not a settings file" : read.message});
        platform::logError(kLog, "the settings file " + file_ + " " +
                                     (read ? std::string("is not a settings file")
                                           : "cannot be read (" + read.message + ")") +
                                     "; the defaults are used");
        unreadable_ = true;
        std::string error;
        // When the file cannot be moved, nothing is saved and unreadable_ stays set, so later
        // saves keep trying to move it and refuse while they cannot.
        if (!setAsideUnreadable(&error)) {
            platform::logError(kLog, error);
            keptAs_ = file_; // left where it is: the next save will not replace it
            return;
        }
        if (!SaveGlobalSettings(&error))
            platform::logError(kLog, "the settings file could not be written: " + error);
        return;
    }
    // The raw-file lookup is set only for this loop, so rules such as compressorIndex can read
    // keys that are never read on their own.
    const platform::IniFile ini = platform::IniFile::parse(bytes);
    targets_.fileValue = [&ini](std::string_view section, std::string_view key) {
        return ini.value(section, key);
    };
    // Keys without a setter or marked write-only are skipped on reading.
    for (const SettingKey& key : CaptureIniKeys()) {
        if (!key.set || !key.readFromFile)
            continue;
        const std::optional<std::string> raw = ini.value(key.section, key.key);
        // A missing key gets its read default, or keeps its value when it has none, and is not
        // reported.
        Opt fallback = key.readDefault ? key.readDefault(targets_) : std::nullopt;
        if (!raw) {
            if (fallback)
                key.set(targets_, *fallback);
            continue;
        }
        // Without a read default the fallback is the key's current value, and with neither it is
        // 0.
        if (!fallback && key.get)
            fallback = key.get(targets_);
        const IniValue fallbackValue = fallback.value_or(IniValue{std::int64_t{0}});
        std::string finding;
        // A value that does not parse takes the fallback directly and skips the rule, since the
        // rule expects a value of the key's type.
        std::optional<IniValue> value = parseValue(key.type, *raw);
        if (!value) {
            finding = "not a number, " + describe(fallbackValue) + " used";
            value = fallbackValue;
        } else if (key.rule) {
            value = key.rule(targets_, *value, fallbackValue, finding);
        }
        // Secret keys are reported without their value, since describe would show the text.
        if (!finding.empty() && key.secret)
            finding = "the value cannot be used, the default is used";
        if (!finding.empty())
            report(key, finding);
        // A destination that refuses a value keeps its own (the default,
        // or what an earlier key gave it).
        const std::string refused = key.set(targets_, *value);
        if (!refused.empty())
            report(key, key.secret ? std::string("the value was not taken") : refused);
    }
    // Cleared before the parsed file goes out of scope, as the lookup refers to it.
    targets_.fileValue = nullptr;
    // A file that needed no changes is not copied.
    if (findings_.empty())
        return;
    // The file as read is kept beside it now, before anything rewrites it,
    // so the user can be told where it is.
    const std::optional<std::string> aside = freeAsideName(file_);
    // The copy holds the bytes exactly as read and is written with owner-only permissions, since
    // it can hold passwords.
    const platform::IniResult kept =
        aside ? platform::writeFileAtomically(*aside, bytes, 0600)
              : platform::IniResult::failure(platform::IniError::WriteFailed, "every name for it is taken");
    // keptAs_ names the copy so the user can be told where the original is.
    if (kept) {
        keptAs_ = *aside;
        platform::logWarning(kLog, "the settings file as read is kept as " + keptAs_);
    } else {
        // Nothing may rewrite the one copy there is.
        keepUnchanged_ = true;
        keptAs_ = file_;
        platform::logError(kLog, "the settings file as read could not be kept beside it (" + kept.message +
                                     "); it will not be rewritten");
    }
}

// Moves the unreadable file to a free ".bad" name. A file that has gone meanwhile counts as moved,
// and success clears unreadable_ so saving may go ahead.
bool SettingsStore::setAsideUnreadable(std::string* error)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file_, ec))) {
        unreadable_ = false;
        return true;
    }
    // With every name taken ec stays clear, and the message below has no system reason.
    if (const std::optional<std::string> aside = freeAsideName(file_)) {
        fs::rename(file_, *aside, ec);
        if (!ec) {
            platform::logWarning(kLog, "the settings file was set aside as " + *aside);
            keptAs_ = *aside;
            unreadable_ = false;
            return true;
        }
    }
    if (error)
        *error = "the settings file " + file_ + " could not be set aside" +
                 (ec ? ": " + ec.message() : std::string());
    return false;
}

// Writes every key's current value into the file; returns false and fills error when a blocked or
// failed step stops the save.
bool SettingsStore::SaveGlobalSettings(std::string* error)
{
    auto fail = [&](std::string why) {
        platform::logError(kLog, "the settings were not saved: " + why);
        if (error)
            *error = std::move(why);
        return false;
    };
    // A file that could not be moved aside is never written over; each save tries to move it again
    // first.
    if (unreadable_ && !setAsideUnreadable(error))
        return fail(error ? *error : std::string("the old file is in the way"));
    if (keepUnchanged_)
        return fail("the file as read could not be kept beside it, so it is left as it was");

    // The existing file is loaded first and only the table's keys are written into it; a missing
    // file starts empty, but any other load error stops the save.
    platform::IniFile ini;
    const platform::IniResult loaded = ini.load(file_);
    if (!loaded && loaded.error != platform::IniError::NotFound)
        return fail(loaded.message);

    // Keys without a getter, or whose getter gives nullopt, keep whatever the file already held.
    for (const SettingKey& key : CaptureIniKeys()) {
        if (!key.get)
            continue;
        const Opt value = key.get(targets_);
        if (!value)
            continue;
        platform::IniResult written;
        switch (key.type) {
        case KeyType::Integer:
            written = ini.writeInteger(key.section, key.key, asInt(*value));
            break;
        case KeyType::Boolean:
            written = ini.writeBool(key.section, key.key, asBool(*value));
            break;
        case KeyType::Float:
            written = ini.writeFloat(key.section, key.key, asFloat(*value));
            break;
        case KeyType::String:
            written = ini.writeString(key.section, key.key, asString(*value));
            break;
        }
        // A key that cannot be written is only logged, and the rest of the file is still saved.
        if (!written)
            platform::logWarning(kLog, "[" + std::string(key.section) + "] " + std::string(key.key) +
                                           " was not written: " + written.message);
    }
    const platform::IniResult saved = ini.save(file_, 0600);
    if (!saved)
        return fail(saved.message);
    // The passwords are in this file: keep it the user's alone.
    struct stat st {};
    // After saving, group and other permission bits still present on the file are cleared while
    // the owner's are kept, e.g. 0644 becomes 0600.
    if (::stat(file_.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        ::chmod(file_.c_str(), st.st_mode & 0700);
    return true;
}

} // namespace quorvid::app
