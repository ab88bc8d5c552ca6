#pragma once
// The date stamps of alarms: year-month-day-hour-minute-second-millisecond
// joined by "-", numbers without leading zeros ("2008-3-7-9-5-3-42"). Alarm
// pictures are named after them, hint-only mails list them, and the queues
// are rebuilt in alarm order by their numbers (not by their text, where
// "2008-3-10" would come before "2008-3-9").

#include "platform/datetime/DateTimeFormat.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quorvid::alarms {

std::string AlarmDateStamp(const platform::DateTime& time);

using StampNumbers = std::array<int, 7>;

// The numbers of a stamp, or nothing when text is not exactly a stamp.
std::optional<StampNumbers> ParseAlarmStamp(std::string_view text);

// The stamp of a queued picture's file name ("<stamp>.jpg" or "<stamp>.bmp",
// either case), or nothing for any other name.
std::optional<StampNumbers> StampOfPictureName(std::string_view fileName);

// The moment one millisecond later (for names that must not collide).
platform::DateTime NextMillisecond(platform::DateTime time);

} // namespace quorvid::alarms
