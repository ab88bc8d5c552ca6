#pragma once
// Date and time as text from the format codes the component's user texts use
// (the overlay's sys_time and dv_time placeholders, automatic file names).
// The format is interpreted here, code by code; it never reaches strftime or
// printf, and the result is capped, so any text a user types is safe.
//
// Codes (letters in either case; a run of the same letter is one code):
//   d dd          day 1..31, two digits
//   ddd dddd      Sun..Sat, Sunday..Saturday
//   ddddd dddddd  the short date (m/d/yyyy), the long date (dddd, mmmm d, yyyy)
//   m mm          month 1..12, two digits; right after an h code: the minute
//   mmm mmmm      Jan..Dec, January..December
//   yy yyyy       year in two digits (y too), in four (yyy too)
//   h hh          hour, two digits; 12-hour when an am/pm code follows
//   n nn  s ss    minute, second
//   z zzz         millisecond, three digits
//   t tt          the short time (h:nn AMPM), the long time (h:nn:ss AMPM)
//   c             the short date and the long time; the time is left out at
//                 midnight exactly. An empty format means "c".
//   am/pm a/p     "am"/"pm" or "a"/"p" in the letters' own case
//   ampm          "AM" or "PM"
//   /  :          the date and time separators ("/" and ":")
//   '...' "..."   copied as they stand
// Anything else is copied. Names and separators are English and do not
// depend on the process locale.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvid::platform {

struct DateTime {
    int year = 0;
    int month = 0; // 1..12
    int day = 0;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// No formatted text is longer than this many bytes (cut at a character
// boundary), whatever the format.
inline constexpr std::size_t kMaxFormattedDateTime = 1024;

std::string FormatDateTime(std::string_view format, const DateTime& time);
// Appends to out, adding at most maxLength bytes.
void AppendFormattedDateTime(std::string& out, std::string_view format, const DateTime& time,
                             std::size_t maxLength = kMaxFormattedDateTime);

// 1 = Sunday .. 7 = Saturday; 0 for a month outside 1..12.
int dayOfWeek(const DateTime& time);

// The local date and time of a moment, and of now.
DateTime localDateTime(std::chrono::system_clock::time_point moment);
DateTime localDateTimeNow();

} // namespace quorvid::platform
