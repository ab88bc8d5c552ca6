/*
 * Builds editable sheets of an element factory's properties. A factory's GObject param specs are
 * read once into a name-sorted, cached list of descriptions with kinds, ranges, choices and
 * default texts. Each sheet pairs that shared list with a vector of current values, one text per
 * property in the same order. Every value entering a sheet goes through NormalisePropertyValue,
 * whether it comes from setValue, from stored state text or from a live filter. Normalising yields
 * the same forms InfoOf uses for defaults, so "changed" is a plain text comparison. The state text
 * and applyTo carry only values that differ from the default.
 */
#include "platform/media/PropertySheet.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include <gst/gst.h>

#include "platform/log/Log.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/Pipeline.h"

namespace quorvid::platform::media {

namespace {

const LogCategory kLog("media.propertysheet");

// Texts naming where an element reads or writes or what it binds, and
// free-form option strings (an encoder's options can name a statistics
// file): never on a page and never taken from a stored state.
bool NamesAPlace(std::string_view Name)
{
    // Plain, case-sensitive substring match: "device-name" and "config-file" are excluded, while
    // "bitrate" is kept.
    static constexpr std::array<std::string_view, 12> kWords = {"location", "file",   "device", "path",
                                                                "uri",      "dir",    "name",   "socket",
                                                                "url",      "option", "param",  "stats"};
    return std::any_of(kWords.begin(), kWords.end(),
                       [&](std::string_view Word) { return Name.find(Word) != std::string_view::npos; });
}

std::string DoubleText(double Value)
{
    // to_chars without a format gives the shortest text that reads back to the same double, e.g.
    // 0.1 becomes "0.1".
    std::array<char, 64> Buffer{};
    const auto End = std::to_chars(Buffer.data(), Buffer.data() + Buffer.size(), Value);
    return std::string(Buffer.data(), End.ptr);
}

template <class T> std::optional<T> ParseWhole(std::string_view Text)
{
    T Value{};
    const char* End = Text.data() + Text.size();
    const auto Result = std::from_chars(Text.data(), End, Value);
    // The whole text must parse: "12abc", " 12" and "+12" fail, as does a number too large for T.
    if (Result.ec != std::errc() || Result.ptr != End)
        return std::nullopt;
    return Value;
}

std::string_view Trimmed(std::string_view Text)
{
    // The cast avoids passing a negative char to isspace, which is undefined.
    while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.front())))
        Text.remove_prefix(1);
    while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back())))
        Text.remove_suffix(1);
    return Text;
}

std::optional<PropertyInfo> InfoOf(GParamSpec* Spec)
{
    const GParamFlags Flags = Spec->flags;
    // Only properties that can be both read and written after construction, and are not
    // deprecated, are offered.
    if (!(Flags & G_PARAM_WRITABLE) || !(Flags & G_PARAM_READABLE) || (Flags & G_PARAM_CONSTRUCT_ONLY) ||
        (Flags & G_PARAM_DEPRECATED))
        return std::nullopt;
    PropertyInfo Info;
    Info.name = g_param_spec_get_name(Spec);
    // These two belong to every GStreamer object and are not element settings.
    if (Info.name == "name" || Info.name == "parent")
        return std::nullopt;
    const char* Blurb = g_param_spec_get_blurb(Spec);
    Info.description = Blurb ? Blurb : "";
    const GValue* Default = g_param_spec_get_default_value(Spec);
    const GType Type = G_PARAM_SPEC_VALUE_TYPE(Spec);
    if (Type == G_TYPE_BOOLEAN) {
        Info.kind = PropertyKind::Boolean;
        Info.defaultValue = g_value_get_boolean(Default) ? "true" : "false";
    } else if (G_IS_PARAM_SPEC_INT(Spec)) {
        const auto* P = G_PARAM_SPEC_INT(Spec);
        Info.kind = PropertyKind::Integer;
        Info.minimum = P->minimum;
        Info.maximum = P->maximum;
        Info.defaultValue = std::to_string(P->default_value);
    } else if (G_IS_PARAM_SPEC_UINT(Spec)) {
        const auto* P = G_PARAM_SPEC_UINT(Spec);
        Info.kind = PropertyKind::Unsigned;
        Info.minimum = P->minimum;
        Info.maximum = P->maximum;
        Info.defaultValue = std::to_string(P->default_value);
    } else if (G_IS_PARAM_SPEC_INT64(Spec)) {
        const auto* P = G_PARAM_SPEC_INT64(Spec);
        Info.kind = PropertyKind::Integer64;
        // Limits beyond 2^53 lose precision as double, e.g. G_MAXUINT64 becomes 2^64.
        Info.minimum = double(P->minimum);
        Info.maximum = double(P->maximum);
        Info.defaultValue = std::to_string(P->default_value);
    } else if (G_IS_PARAM_SPEC_UINT64(Spec)) {
        const auto* P = G_PARAM_SPEC_UINT64(Spec);
        Info.kind = PropertyKind::Unsigned64;
        Info.minimum = double(P->minimum);
        Info.maximum = double(P->maximum);
        Info.defaultValue = std::to_string(P->default_value);
    } else if (G_IS_PARAM_SPEC_LONG(Spec)) {
        const auto* P = G_PARAM_SPEC_LONG(Spec);
        Info.kind = PropertyKind::Integer64;
        Info.minimum = double(P->minimum);
        Info.maximum = double(P->maximum);
        Info.defaultValue = std::to_string(P->default_value);
    } else if (G_IS_PARAM_SPEC_ULONG(Spec)) {
        const auto* P = G_PARAM_SPEC_ULONG(Spec);
        Info.kind = PropertyKind::Unsigned64;
        Info.minimum = double(P->minimum);
        Info.maximum = double(P->maximum);
        Info.defaultValue = std::to_string(P->default_value);
    } else if (G_IS_PARAM_SPEC_DOUBLE(Spec)) {
        const auto* P = G_PARAM_SPEC_DOUBLE(Spec);
        Info.kind = PropertyKind::Double;
        Info.minimum = P->minimum;
        Info.maximum = P->maximum;
        Info.defaultValue = DoubleText(P->default_value);
    } else if (G_IS_PARAM_SPEC_FLOAT(Spec)) {
        const auto* P = G_PARAM_SPEC_FLOAT(Spec);
        Info.kind = PropertyKind::Double;
        Info.minimum = P->minimum;
        Info.maximum = P->maximum;
        Info.defaultValue = DoubleText(P->default_value);
    } else if (G_IS_PARAM_SPEC_ENUM(Spec)) {
        const auto* P = G_PARAM_SPEC_ENUM(Spec);
        Info.kind = PropertyKind::Choice;
        // Every enum value becomes a choice. The default is the nick of the value equal to the
        // spec's default, and stays empty if none matches.
        for (guint I = 0; I < P->enum_class->n_values; ++I) {
            const GEnumValue& V = P->enum_class->values[I];
            Info.choices.push_back(
                {V.value, V.value_nick ? V.value_nick : "", V.value_name ? V.value_name : ""});
            if (V.value == P->default_value)
                Info.defaultValue = Info.choices.back().nick;
        }
        if (Info.choices.empty())
            return std::nullopt;
    } else if (Type == G_TYPE_STRING) {
        // Strings naming places are dropped entirely rather than shown read-only.
        if (NamesAPlace(Info.name))
            return std::nullopt;
        Info.kind = PropertyKind::Text;
        const char* Text = g_value_get_string(Default);
        Info.defaultValue = Text ? Text : "";
    } else {
        // Flags, objects, caps, boxed and other types are not offered.
        return std::nullopt;
    }
    return Info;
}

} // namespace

std::optional<std::string> NormalisePropertyValue(const PropertyInfo& Info, std::string_view Raw,
                                                  std::string* Error)
{
    auto Fail = [&](const std::string& Why) -> std::optional<std::string> {
        if (Error)
            *Error = Why;
        return std::nullopt;
    };
    // Text values are kept untrimmed, so surrounding spaces are part of the value.
    const std::string_view Text = Info.kind == PropertyKind::Text ? Raw : Trimmed(Raw);
    switch (Info.kind) {
    case PropertyKind::Boolean:
        if (Text == "true" || Text == "1")
            return std::string("true");
        if (Text == "false" || Text == "0")
            return std::string("false");
        return Fail("not a switch value");
    case PropertyKind::Integer:
    case PropertyKind::Integer64: {
        // Integers compare against the range as double. "007" normalises to "7", and a value
        // beyond long long fails as not a whole number.
        const auto V = ParseWhole<long long>(Text);
        if (!V)
            return Fail("not a whole number");
        if (double(*V) < Info.minimum || double(*V) > Info.maximum)
            return Fail("out of range");
        return std::to_string(*V);
    }
    case PropertyKind::Unsigned:
    case PropertyKind::Unsigned64: {
        // from_chars would reject the sign anyway; this makes a negative number report "out of
        // range" instead.
        if (!Text.empty() && Text.front() == '-')
            return Fail("out of range");
        const auto V = ParseWhole<unsigned long long>(Text);
        if (!V)
            return Fail("not a whole number");
        if (double(*V) < Info.minimum || double(*V) > Info.maximum)
            return Fail("out of range");
        return std::to_string(*V);
    }
    case PropertyKind::Double: {
        // from_chars accepts "inf" and "nan", hence the finiteness check. "1e3" normalises to
        // "1000".
        const auto V = ParseWhole<double>(Text);
        if (!V || !std::isfinite(*V))
            return Fail("not a number");
        if (*V < Info.minimum || *V > Info.maximum)
            return Fail("out of range");
        return DoubleText(*V);
    }
    case PropertyKind::Choice: {
        // A choice matches by nick, by name or by number, e.g. "2" picks the value 2. The stored
        // form is always the nick.
        const auto Number = ParseWhole<long long>(Text);
        for (const PropertyChoice& C : Info.choices)
            if (C.nick == Text || C.description == Text || (Number && C.value == *Number))
                return C.nick;
        return Fail("not one of the choices");
    }
    case PropertyKind::Text:
        // One line each in the state text.
        if (Text.find_first_of("\r\n") != std::string_view::npos)
            return Fail("a text of more than one line");
        return std::string(Text);
    }
    // Reached only for a kind the switch does not name.
    return Fail("unknown kind");
}

namespace {

using PropertyList = std::vector<PropertyInfo>;

// The properties of a factory's element type, sorted by name; null (with the
// reason) when the factory does not exist or cannot be loaded.
std::shared_ptr<const PropertyList> ReadProperties(const std::string& Factory, std::string* Error)
{
    std::string Why;
    if (!InitialiseMedia(&Why)) {
        if (Error)
            *Error = Why;
        return nullptr;
    }
    GstElementFactory* Found = gst_element_factory_find(Factory.c_str());
    if (!Found) {
        if (Error)
            *Error = "no element \"" + Factory + "\" is installed";
        return nullptr;
    }
    // The element type is only known once its plugin is loaded. Loading returns a new reference,
    // released below.
    GstPluginFeature* Loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(Found));
    gst_object_unref(Found);
    if (!Loaded) {
        if (Error)
            *Error = "the element \"" + Factory + "\" cannot be loaded";
        return nullptr;
    }
    const GType Type = gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(Loaded));
    gst_object_unref(Loaded);
    if (Type == G_TYPE_INVALID) {
        if (Error)
            *Error = "the element \"" + Factory + "\" has no type";
        return nullptr;
    }
    // The class is referenced while its specs are listed. The array is freed, but the specs
    // themselves belong to the class.
    auto* Class = static_cast<GObjectClass*>(g_type_class_ref(Type));
    guint Count = 0;
    GParamSpec** Specs = g_object_class_list_properties(Class, &Count);
    auto List = std::make_shared<PropertyList>();
    for (guint I = 0; I < Count; ++I)
        if (auto Info = InfoOf(Specs[I]))
            List->push_back(std::move(*Info));
    g_free(Specs);
    g_type_class_unref(Class);
    // Sorting by name lets find use a binary search.
    std::sort(List->begin(), List->end(),
              [](const PropertyInfo& A, const PropertyInfo& B) { return A.name < B.name; });
    return List;
}

// A factory's element type keeps its properties for the life of the process
// (a loaded plugin is never unloaded), so one reading serves every sheet.
// Failures are not kept: the next ask reports them afresh.
std::shared_ptr<const PropertyList> PropertiesOf(const std::string& Factory, std::string* Error)
{
    static std::mutex Lock;
    static std::map<std::string, std::shared_ptr<const PropertyList>, std::less<>> Known;
    {
        std::lock_guard<std::mutex> Guard(Lock);
        if (const auto It = Known.find(Factory); It != Known.end())
            return It->second;
    }
    // Read outside the lock: loading a plugin can take a while, and two
    // threads reading the same factory at once make equal lists.
    auto List = ReadProperties(Factory, Error);
    if (!List)
        return nullptr;
    std::lock_guard<std::mutex> Guard(Lock);
    // emplace keeps an entry another thread added meanwhile, so all sheets of a factory share the
    // stored list.
    return Known.emplace(Factory, std::move(List)).first->second;
}

} // namespace

std::optional<PropertySheet> PropertySheet::ofFactory(const std::string& Factory, std::string* Error)
{
    auto List = PropertiesOf(Factory, Error);
    if (!List)
        return std::nullopt;
    PropertySheet Sheet;
    Sheet.factory_ = Factory;
    Sheet.properties_ = std::move(List);
    // A new sheet starts with every value at its default.
    Sheet.resetToDefaults();
    return Sheet;
}

std::optional<PropertySheet> PropertySheet::ofFilter(const Filter& Element, std::string* Error)
{
    // A sheet of a filter then takes the filter's current values.
    auto Sheet = ofFactory(Element.factoryName(), Error);
    if (Sheet)
        Sheet->readFrom(Element);
    return Sheet;
}

const PropertyInfo* PropertySheet::find(std::string_view Name) const
{
    const auto It =
        std::lower_bound(properties_->begin(), properties_->end(), Name,
                         [](const PropertyInfo& Each, std::string_view N) { return Each.name < N; });
    // Without a property of that name, find returns null, and value gives an empty text.
    return It != properties_->end() && It->name == Name ? &*It : nullptr;
}

std::string PropertySheet::value(std::string_view Name) const
{
    const PropertyInfo* Info = find(Name);
    // A property's position in the shared list is its index into values_.
    return Info ? values_[std::size_t(Info - properties_->data())] : std::string();
}

bool PropertySheet::setValue(std::string_view Name, std::string_view Text, std::string* Error)
{
    const PropertyInfo* Info = find(Name);
    if (!Info) {
        if (Error)
            *Error = "no such property";
        return false;
    }
    // An invalid text leaves the stored value unchanged and reports the reason in Error.
    auto Normal = NormalisePropertyValue(*Info, Text, Error);
    if (!Normal)
        return false;
    values_[std::size_t(Info - properties_->data())] = std::move(*Normal);
    return true;
}

bool PropertySheet::changed(std::string_view Name) const
{
    const PropertyInfo* Info = find(Name);
    // An unknown name counts as unchanged.
    return Info && values_[std::size_t(Info - properties_->data())] != Info->defaultValue;
}

void PropertySheet::resetToDefaults()
{
    values_.clear();
    values_.reserve(properties_->size());
    for (const PropertyInfo& Each : *properties_)
        values_.push_back(Each.defaultValue);
}

std::string PropertySheet::stateText() const
{
    std::string Text;
    const PropertyList& List = *properties_;
    // Only non-default values are written, as "name=value" lines. A sheet entirely at its defaults
    // gives an empty text.
    for (std::size_t I = 0; I < List.size(); ++I)
        if (values_[I] != List[I].defaultValue)
            Text += List[I].name + "=" + values_[I] + "\n";
    return Text;
}

PropertySheet::LoadResult PropertySheet::loadStateText(std::string_view Text)
{
    LoadResult Result;
    // Starting from defaults means properties absent from the text return to their defaults.
    resetToDefaults();
    while (!Text.empty()) {
        const std::size_t End = Text.find('\n');
        std::string_view Line = Text.substr(0, End);
        // A last line without a newline is still read.
        Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
        // Lines ending in CRLF are accepted.
        if (!Line.empty() && Line.back() == '\r')
            Line.remove_suffix(1);
        if (Trimmed(Line).empty())
            continue;
        const std::size_t Equals = Line.find('=');
        if (Equals == std::string_view::npos) {
            Result.rejected.emplace_back(std::string(Line), "no \"=\"");
            continue;
        }
        // Only the name is trimmed here. setValue trims the value for every kind but Text, so
        // "width = 5" works while a text keeps its spaces.
        const std::string Name(Trimmed(Line.substr(0, Equals)));
        std::string Why;
        // A later line for the same name overrides an earlier one, and the name then appears twice
        // in applied.
        if (setValue(Name, Line.substr(Equals + 1), &Why))
            Result.applied.push_back(Name);
        else
            Result.rejected.emplace_back(std::string(Line), Why);
    }
    // Every rejected line is logged with its reason after the whole text is read.
    for (const auto& [Line, Why] : Result.rejected)
        logWarning(kLog, factory_ + ": stored setting \"" + Line + "\" ignored: " + Why);
    return Result;
}

bool PropertySheet::applyTo(Filter& Element, std::vector<std::string>* Failed) const
{
    // Only what differs from the defaults is set: the element may refuse, in
    // its current state, properties that nobody changed, and reading each of
    // its properties to compare (a hundred for a libav encoder) would cost
    // more than the few writes.
    bool All = true;
    const PropertyList& List = *properties_;
    for (std::size_t I = 0; I < List.size(); ++I) {
        if (values_[I] == List[I].defaultValue)
            continue;
        // A refused write is recorded, and the remaining properties are still set.
        if (!Element.setProperty(List[I].name, values_[I])) {
            All = false;
            if (Failed)
                Failed->push_back(List[I].name);
        }
    }
    return All;
}

void PropertySheet::readFrom(const Filter& Element)
{
    resetToDefaults();
    const PropertyList& List = *properties_;
    for (std::size_t I = 0; I < List.size(); ++I) {
        // A property the filter does not report is skipped. A reported value that does not
        // normalise, such as an out-of-range number, leaves the default.
        const auto Text = Element.property(List[I].name);
        if (!Text)
            continue;
        if (auto Normal = NormalisePropertyValue(List[I], *Text))
            values_[I] = std::move(*Normal);
    }
}

} // namespace quorvid::platform::media
