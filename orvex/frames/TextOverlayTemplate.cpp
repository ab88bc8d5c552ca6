/*
 * Turns template text into segments once and renders one frame's text from them. Parse walks the
 * text, splitting it at percent signs into literals and placeholder names, and Classify maps each
 * name to a segment kind and, for the date-time placeholders, their bracketed format.
 * RenderOverlayText then walks the segments in order, appending literals and formatting each
 * placeholder from the frame info, the custom texts or the clock. Formatted numbers go through a
 * fixed-size buffer.
 */
#include "orvex/frames/TextOverlayTemplate.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace quorvid::orvex {

namespace {

// Exact fixed names are checked first, then the two date-time prefixes, then custom digits;
// anything else becomes literal text.
TTemplateSegment Classify(const std::string& Name)
{
    struct Fixed {
        std::string_view Name;
        int Kind;
    };
    static constexpr Fixed FixedNames[] = {
        {"time_code", sk_TimeCode},   {"frame_count", sk_FrameCount}, {"time_full", sk_TimeFull},
        {"time_100ns", sk_Time100ns}, {"time_sec", sk_TimeSec},
    };
    for (const Fixed& F : FixedNames)
        if (Name == F.Name)
            return {F.Kind, {}};
    // The format runs from after the opening bracket to before the last
    // character, whatever that character is.
    auto Bracketed = [&](std::string_view Opening) {
        const size_t Start = Opening.size();
        // For "sys_time[hh:nn]" (15 characters, prefix 9) this takes 5 characters, "hh:nn";
        // "sys_time[]" is not longer than 10, so the format is empty.
        return Name.size() > Start + 1 ? Name.substr(Start, Name.size() - Start - 1) : std::string();
    };
    if (Name.rfind("sys_time[", 0) == 0)
        return {sk_SysTime, Bracketed("sys_time[")};
    if (Name.rfind("dv_time[", 0) == 0)
        return {sk_DVTime, Bracketed("dv_time[")};
    // Only one digit is accepted: "custom10" has 8 characters and ends up as the literal
    // "%custom10%".
    if (Name.size() == 7 && Name.rfind("custom", 0) == 0 && Name[6] >= '0' && Name[6] <= '9')
        return {sk_Custom0 + (Name[6] - '0'), {}};
    // An empty name, from "%%" in the template, becomes the literal "%%".
    return {sk_Text, "%" + Name + "%"};
}

template <typename... Args> void AppendPrintf(std::string& Out, const char* Format, Args... Values)
{
    char Buffer[96];
    // snprintf returns the length the full text would need, so anything past 95 characters is cut
    // off by the clamp below; a zero or negative result appends nothing.
    const int Length = std::snprintf(Buffer, sizeof Buffer, Format, Values...);
    if (Length > 0)
        Out.append(Buffer, static_cast<size_t>(std::min<int>(Length, sizeof Buffer - 1)));
}

} // namespace

std::shared_ptr<const TTextOverlayTemplate> TTextOverlayTemplate::Parse(std::string_view Text)
{
    auto Result = std::make_shared<TTextOverlayTemplate>();
    Result->Text_ = std::string(Text);
    std::vector<TTemplateSegment>& Segments = Result->Segments_;
    std::string Literal;
    std::string Name;
    bool InPlaceholder = false;
    // Each percent sign toggles between literal and name: "a%frame_count%b" yields the literal
    // "a", a frame-count segment, and "b" added after the loop.
    for (const char C : Text) {
        if (C != '%') {
            (InPlaceholder ? Name : Literal) += C;
            continue;
        }
        if (!InPlaceholder) {
            Segments.push_back({sk_Text, std::move(Literal)});
            Literal.clear();
        } else {
            Segments.push_back(Classify(Name));
            Name.clear();
        }
        InPlaceholder = !InPlaceholder;
        // The cap is checked after every pushed segment, so text after the 40th segment, including
        // a trailing literal, is dropped.
        if (static_cast<int>(Segments.size()) >= kMaxTemplateSegments)
            return Result;
    }
    // A template ending in a placeholder leaves Literal empty, so no empty segment is added at the
    // end.
    if (!InPlaceholder && !Literal.empty())
        Segments.push_back({sk_Text, std::move(Literal)});
    return Result;
}

void RenderOverlayText(const TTextOverlayTemplate& Template, const TFrameInfo& Info,
                       const TCustomTexts& Custom, const TLocalClock& Clock, std::string& Out)
{
    // Shared by every sys_time segment of this frame, so all of them show the same instant.
    std::optional<platform::DateTime> Now;
    std::string Time100ns; // formatted once per frame, however often it is used
    for (const TTemplateSegment& Segment : Template.Segments()) {
        switch (Segment.Kind) {
        case sk_Text:
            Out += Segment.Text;
            break;
        case sk_TimeCode:
            // Without a valid time code the placeholder produces nothing at all.
            if (Info.DVTimeCode.Valid)
                AppendPrintf(Out, "%.2u:%.2u:%.2u:%.2u", static_cast<unsigned>(Info.DVTimeCode.Hours),
                             static_cast<unsigned>(Info.DVTimeCode.Minutes),
                             static_cast<unsigned>(Info.DVTimeCode.Seconds),
                             static_cast<unsigned>(Info.DVTimeCode.Frames));
            break;
        case sk_FrameCount:
            AppendPrintf(Out, "%lld", static_cast<long long>(Info.FrameNumber));
            break;
        case sk_Time100ns:
            if (Time100ns.empty())
                AppendPrintf(Time100ns, "%lld", static_cast<long long>(Info.FrameTime_100ns));
            Out += Time100ns;
            break;
        case sk_TimeSec:
            // The precision pads hundredths to two digits: 3723 seconds and 5 hundredths give
            // "3723.05".
            AppendPrintf(Out, "%lld.%.2d", static_cast<long long>(Info.FrameTime_Seconds), Info.Hundredths);
            break;
        case sk_TimeFull:
            // Hours are padded to at least two digits but not limited, so 100 hours shows as
            // "100:…".
            AppendPrintf(Out, "%.2lld:%.2d:%.2d %.2d", static_cast<long long>(Info.Hours), Info.Minutes,
                         Info.Seconds, Info.Hundredths);
            break;
        case sk_SysTime:
            if (!Now)
                Now = Clock ? Clock() : platform::localDateTimeNow();
            platform::AppendFormattedDateTime(Out, Segment.Text, *Now);
            break;
        case sk_DVTime:
            if (Info.DVDateTime.Valid) {
                const TDVDateTime& D = Info.DVDateTime;
                platform::AppendFormattedDateTime(
                    Out, Segment.Text,
                    platform::DateTime{D.Year, D.Month, D.Day, D.Hour, D.Minute, D.Second, 0});
            }
            break;
        default:
            // The range check keeps the index inside the ten custom texts; any other kind appends
            // nothing.
            if (Segment.Kind >= sk_Custom0 && Segment.Kind < sk_Custom0 + kCustomTextCount)
                Out += Custom[static_cast<size_t>(Segment.Kind - sk_Custom0)];
            break;
        }
    }
}

TLocalClock SystemLocalClock()
{
    return [] { return platform::localDateTimeNow(); };
}

} // namespace quorvid::orvex
