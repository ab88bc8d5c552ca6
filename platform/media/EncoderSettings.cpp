/*
 * Translates three encoder-neutral values (quality 0..10000, bit rate in bits per second,
 * key-frame interval in frames) to and from one encoder's properties through a fixed table. RowOf
 * picks the row by factory name, and encoderCapabilities checks that row's properties and required
 * mode choices against the PropertySheet. applyEncoderValues and readEncoderValues both call
 * encoderCapabilities first, then scale linearly between the row's ends, clamped to the property's
 * own minimum and maximum. A write sets the value before its rate-control mode, and a read reports
 * a value only while that mode is selected.
 */
#include "platform/media/EncoderSettings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace quorvid::platform::media {

namespace {

// A property and, where the encoder has rate-control modes, the mode it needs.
struct ModeSetting {
    std::string_view property; // "" when the encoder has no modes
    std::string_view value;
};

// One encoder's mapping; an empty property name means the encoder lacks that value.
struct EncoderRow {
    std::string_view factory; // a name ending in '_' matches every factory beginning with it
    // Quality: the property and its values at quality 0 and at quality 10000.
    std::string_view qualityProperty;
    // A row's ends may run either way: x264enc goes from 51 at worst to 0 at best, jpegenc from 0
    // to 100.
    double atWorst = 0;
    double atBest = 0;
    ModeSetting qualityMode;
    // Bit rate: the property and how many bits per second one unit is.
    std::string_view bitRateProperty;
    // A bitRateUnit of 1000 means the property counts kilobits per second.
    int bitRateUnit = 1;
    ModeSetting bitRateMode;
    std::string_view keyFrameProperty;
};

// The libav encoders share the codec context's options; their quantizer
// runs from 1 (best) to 31, cut to each encoder's own range.
constexpr std::array<EncoderRow, 9> kEncoders = {{
    {"x264enc", "quantizer", 51, 0, {"pass", "quant"}, "bitrate", 1000, {"pass", "cbr"}, "key-int-max"},
    {"x265enc", "qp", 51, 0, {}, "bitrate", 1000, {}, "key-int-max"},
    {"vp8enc",
     "cq-level",
     63,
     0,
     {"end-usage", "cq"},
     "target-bitrate",
     1,
     {"end-usage", "vbr"},
     "keyframe-max-dist"},
    {"vp9enc",
     "cq-level",
     63,
     0,
     {"end-usage", "cq"},
     "target-bitrate",
     1,
     {"end-usage", "vbr"},
     "keyframe-max-dist"},
    {"theoraenc", "quality", 0, 63, {}, "bitrate", 1000, {}, "keyframe-freq"},
    {"jpegenc", "quality", 0, 100, {}, "", 1, {}, ""},
    {"openh264enc", "", 0, 0, {}, "bitrate", 1, {}, "gop-size"},
    {"avenc_", "quantizer", 31, 1, {"pass", "quant"}, "bitrate", 1, {"pass", "cbr"}, "gop-size"},
    // The codec table's encoder element speaks the three values itself.
    {"quorvidcodecenc", "quality", 0, 10000, {}, "bitrate", 1, {}, "key-frame-interval"},
}};

const EncoderRow* RowOf(const std::string& Factory)
{
    for (const EncoderRow& Row : kEncoders) {
        // Rows are tried in table order and the first match wins; a prefix row matches by rfind at
        // position 0, so avenc_mpeg4 finds the avenc_ row.
        const bool Prefix = Row.factory.back() == '_';
        if (Prefix ? Factory.rfind(Row.factory, 0) == 0 : Factory == Row.factory)
            return &Row;
    }
    return nullptr;
}

// Sheet values are in their normal text form; parsed without the locale.
double NumberOf(const std::string& Text)
{
    double Value = 0;
    // Text that does not parse leaves Value at 0, so an unreadable sheet value reads as 0.
    std::from_chars(Text.data(), Text.data() + Text.size(), Value);
    return Value;
}

std::string NumberText(double Value, bool Whole)
{
    if (Whole)
        return std::to_string(std::llround(Value));
    std::array<char, 64> Buffer{};
    const auto End = std::to_chars(Buffer.data(), Buffer.data() + Buffer.size(), Value);
    return std::string(Buffer.data(), End.ptr);
}

bool Has(const PropertySheet& Sheet, std::string_view Property)
{
    return !Property.empty() && Sheet.find(Property) != nullptr;
}

// The mode is part of the capability: an encoder whose mode property lacks
// the needed choice cannot honour the value.
bool ModeUsable(const PropertySheet& Sheet, const ModeSetting& Mode)
{
    if (Mode.property.empty())
        return true;
    const PropertyInfo* Info = Sheet.find(Mode.property);
    if (!Info)
        return false;
    return std::any_of(Info->choices.begin(), Info->choices.end(),
                       [&](const PropertyChoice& C) { return C.nick == Mode.value; });
}

bool InMode(const PropertySheet& Sheet, const ModeSetting& Mode)
{
    return Mode.property.empty() || Sheet.value(Mode.property) == Mode.value;
}

} // namespace

EncoderCapabilities encoderCapabilities(const PropertySheet& Sheet)
{
    EncoderCapabilities Can;
    const EncoderRow* Row = RowOf(Sheet.factory());
    if (!Row)
        return Can;
    Can.quality = Has(Sheet, Row->qualityProperty) && ModeUsable(Sheet, Row->qualityMode);
    Can.bitRate = Has(Sheet, Row->bitRateProperty) && ModeUsable(Sheet, Row->bitRateMode);
    Can.keyFrames = Has(Sheet, Row->keyFrameProperty);
    return Can;
}

EncoderCapabilities applyEncoderValues(PropertySheet& Sheet, const EncoderValues& Values)
{
    EncoderCapabilities Applied;
    const EncoderRow* Row = RowOf(Sheet.factory());
    if (!Row)
        return Applied;
    const EncoderCapabilities Can = encoderCapabilities(Sheet);
    // A positive bit rate takes priority, and the quality is applied only when none is given, so
    // one call sets at most one of the two modes.
    if (Can.bitRate && Values.bitRate > 0) {
        const PropertyInfo* Info = Sheet.find(Row->bitRateProperty);
        // Bits per second become the property's units, never below one: 2500000 for x264enc gives
        // 2500, while 400 gives round(0.4) = 0, raised to 1.
        double Units = std::max(1.0, std::round(double(Values.bitRate) / Row->bitRateUnit));
        Units = std::clamp(Units, Info->minimum, Info->maximum);
        // The mode is written only after the value succeeded, and both must succeed for bitRate to
        // count as applied.
        Applied.bitRate = Sheet.setValue(Row->bitRateProperty, std::to_string(std::llround(Units))) &&
                          (Row->bitRateMode.property.empty() ||
                           Sheet.setValue(Row->bitRateMode.property, Row->bitRateMode.value));
    } else if (Can.quality && Values.quality >= 0) {
        const PropertyInfo* Info = Sheet.find(Row->qualityProperty);
        const double Share = std::clamp(Values.quality, 0, 10000) / 10000.0;
        // Linear between the row's ends: quality 7500 on x264enc gives 51 + (0 - 51) * 0.75 =
        // 12.75, written as 13 unless the property is of Double kind.
        double Value = Row->atWorst + (Row->atBest - Row->atWorst) * Share;
        Value = std::clamp(Value, Info->minimum, Info->maximum);
        Applied.quality =
            Sheet.setValue(Row->qualityProperty, NumberText(Value, Info->kind != PropertyKind::Double)) &&
            (Row->qualityMode.property.empty() ||
             Sheet.setValue(Row->qualityMode.property, Row->qualityMode.value));
    }
    if (Can.keyFrames && Values.keyFrameInterval > 0) {
        const PropertyInfo* Info = Sheet.find(Row->keyFrameProperty);
        const double Interval = std::clamp(double(Values.keyFrameInterval), Info->minimum, Info->maximum);
        Applied.keyFrames = Sheet.setValue(Row->keyFrameProperty, std::to_string(std::llround(Interval)));
    }
    return Applied;
}

EncoderValues readEncoderValues(const PropertySheet& Sheet)
{
    EncoderValues Values;
    const EncoderRow* Row = RowOf(Sheet.factory());
    if (!Row)
        return Values;
    const EncoderCapabilities Can = encoderCapabilities(Sheet);
    // Equal ends would divide by zero, so such a row reports no quality.
    if (Can.quality && InMode(Sheet, Row->qualityMode) && Row->atBest != Row->atWorst) {
        const double Value = NumberOf(Sheet.value(Row->qualityProperty));
        // This reverses the write: 13 on x264enc gives (13 - 51) / (0 - 51) = 0.745, read back as
        // 7451, so a round trip need not return the number written.
        const double Share = (Value - Row->atWorst) / (Row->atBest - Row->atWorst);
        Values.quality = int(std::lround(std::clamp(Share, 0.0, 1.0) * 10000));
    }
    // The product is capped at the largest int before the conversion, since a large property value
    // times the unit could exceed it.
    if (Can.bitRate && InMode(Sheet, Row->bitRateMode))
        Values.bitRate =
            int(std::min(NumberOf(Sheet.value(Row->bitRateProperty)) * Row->bitRateUnit, 2147483647.0));
    // Negative or huge property values are clamped into 0..INT_MAX before the int conversion.
    if (Can.keyFrames)
        Values.keyFrameInterval =
            int(std::clamp(NumberOf(Sheet.value(Row->keyFrameProperty)), 0.0, 2147483647.0));
    return Values;
}

} // namespace quorvid::platform::media
