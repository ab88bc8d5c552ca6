// The text-overlay template: a text with placeholders between percent signs,
// parsed once into at most 40 segments so that drawing a frame only formats
// the placeholders' values and joins the segments.
//
// Placeholders (names compared exactly, case included):
//   %time_code%     the DV time code "hh:mm:ss:ff", when the frame has one
//   %frame_count%   the frame number
//   %time_100ns%    the frame time in 100-ns units
//   %time_sec%      the frame time as seconds with two decimals ("3723.45")
//   %time_full%     the frame time as "hh:mm:ss cc" (cc: hundredths)
//   %sys_time[F]%   the local date and time now, in the date-time format F
//   %dv_time[F]%    the DV recording date and time in format F, when known
//   %custom0% .. %custom9%  the custom texts
// Any other name is shown with its percent signs. An empty format F stands
// for "c" (short date and long time). See platform/datetime for the codes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/frames/FrameInfo.h"
#include "platform/datetime/DateTimeFormat.h"

namespace quorvid::orvex {

enum TTemplateSegmentKind : int {
    sk_Text = 0,
    sk_TimeCode = 1,
    sk_FrameCount = 2,
    sk_Time100ns = 3,
    sk_TimeSec = 4,
    sk_TimeFull = 5,
    sk_SysTime = 6,
    sk_DVTime = 7,
    sk_Custom0 = 8, // .. sk_Custom0 + 9 = 17
};

inline constexpr int kMaxTemplateSegments = 40;
inline constexpr int kCustomTextCount = 10;

struct TTemplateSegment {
    int Kind = sk_Text;
    // The literal for sk_Text, the date-time format for sk_SysTime and
    // sk_DVTime, empty otherwise.
    std::string Text;
    bool operator==(const TTemplateSegment&) const = default;
};

using TCustomTexts = std::array<std::string, kCustomTextCount>;

// The local date and time "now"; tests hand in a fixed one.
using TLocalClock = std::function<platform::DateTime()>;

// Immutable once parsed: the drawing side may keep and read one while the
// GUI thread parses the next.
class TTextOverlayTemplate {
public:
    // Scans Text: an opening "%" ends the literal before it (kept even when
    // empty), the closing one classifies the name between them; the scan
    // stops at the 40th segment; an unterminated placeholder at the end is
    // dropped.
    static std::shared_ptr<const TTextOverlayTemplate> Parse(std::string_view Text);

    const std::string& Text() const { return Text_; }
    const std::vector<TTemplateSegment>& Segments() const { return Segments_; }

private:
    std::string Text_;
    std::vector<TTemplateSegment> Segments_;
};

// Appends the text for one frame to Out. The clock is read at most once, and
// only when a sys_time placeholder is present.
void RenderOverlayText(const TTextOverlayTemplate& Template, const TFrameInfo& Info,
                       const TCustomTexts& Custom, const TLocalClock& Clock, std::string& Out);

// The local time now, to the millisecond.
TLocalClock SystemLocalClock();

} // namespace quorvid::orvex
