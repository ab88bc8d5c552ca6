#pragma once
// The property sheet of a media element: its writable plain properties
// (switches, numbers, choices and short texts; never a file or device name,
// which would let a stored state point the element somewhere else), with
// their ranges and defaults, and the values a page has chosen.
//
// The sheet's state is the "name=value" text of the properties that differ
// from their defaults, one per line. Loading a state applies each line on its
// own: a line naming a property the element does not have, or a value of the
// wrong kind or out of range, costs only that line.
//
// Values are texts: "true"/"false", decimal integers, shortest round-trip
// decimals with a dot, a choice's short name, or the text itself.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvid::platform::media {

class Filter;

enum class PropertyKind { Boolean, Integer, Unsigned, Integer64, Unsigned64, Double, Choice, Text };

struct PropertyChoice {
    long long value = 0;
    std::string nick;        // the value's short name, what the state stores
    std::string description; // what a page shows
};

struct PropertyInfo {
    std::string name;
    std::string description;
    PropertyKind kind = PropertyKind::Integer;
    double minimum = 0; // numbers only
    double maximum = 0;
    std::string defaultValue;
    std::vector<PropertyChoice> choices; // Choice only
};

class PropertySheet {
public:
    // The sheet of a factory's elements, every value at its default; nullopt
    // (with the reason) when the factory does not exist here. A factory's
    // properties are read from GStreamer once per process (every property of
    // a libav encoder, read and normalised, is a noticeable part of building
    // a recording); later sheets share that list, from any thread.
    static std::optional<PropertySheet> ofFactory(const std::string& Factory, std::string* Error = nullptr);
    // The sheet of an element, with its current values.
    static std::optional<PropertySheet> ofFilter(const Filter& Element, std::string* Error = nullptr);

    const std::string& factory() const { return factory_; }
    const std::vector<PropertyInfo>& properties() const { return *properties_; }
    const PropertyInfo* find(std::string_view Name) const;

    // "" for a property the sheet does not have.
    std::string value(std::string_view Name) const;
    // Checks kind and range; the value is kept in its normal text form.
    bool setValue(std::string_view Name, std::string_view Text, std::string* Error = nullptr);
    bool changed(std::string_view Name) const;
    void resetToDefaults();

    std::string stateText() const;
    struct LoadResult {
        std::vector<std::string> applied;
        std::vector<std::pair<std::string, std::string>> rejected; // line, reason
    };
    // From the defaults: each acceptable line applied, the others rejected.
    LoadResult loadStateText(std::string_view Text);

    // Puts the values that differ from their defaults on a newly made element
    // (the others stay as the element has them; nothing is read from it);
    // false, with the names in Failed, when the element refused any.
    bool applyTo(Filter& Element, std::vector<std::string>* Failed = nullptr) const;
    // Takes the element's current values; a value the sheet cannot hold keeps
    // the default.
    void readFrom(const Filter& Element);

private:
    using PropertyList = std::vector<PropertyInfo>; // sorted by name
    std::string factory_;
    std::shared_ptr<const PropertyList> properties_ = std::make_shared<const PropertyList>();
    std::vector<std::string> values_; // parallel to *properties_
};

// Normal text of a value for a property; nullopt (with the reason) when the
// text is not a value of it.
std::optional<std::string> NormalisePropertyValue(const PropertyInfo& Info, std::string_view Text,
                                                  std::string* Error = nullptr);

} // namespace quorvid::platform::media
