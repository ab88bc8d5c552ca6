/*
 * Formats a DateTime from a pattern of letter codes such as "m/d/yyyy" or "h:nn AMPM", and
 * converts clock time points to local DateTime values. Formatter walks the pattern, groups runs of
 * one letter into codes, and appends numbers, names or literal text through append, which stops at
 * a length limit without splitting a UTF-8 character. Composite codes (c, t, tt, ddddd, dddddd)
 * recurse into the built-in patterns. dayOfWeek computes the weekday from the civil date, and
 * localDateTime splits a time point into local fields with localtime_r.
 */
#include "platform/datetime/DateTimeFormat.h"

#include <charconv>
#include <cstdint>
#include <ctime>

namespace quorvid::platform {

namespace {

constexpr std::string_view kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr std::string_view kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kLongMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};

// The patterns behind c, t, tt, ddddd and dddddd.
constexpr std::string_view kShortDateFormat = "m/d/yyyy";
constexpr std::string_view kLongDateFormat = "dddd, mmmm d, yyyy";
constexpr std::string_view kShortTimeFormat = "h:nn AMPM";
constexpr std::string_view kLongTimeFormat = "h:nn:ss AMPM";

constexpr bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares case-insensitively for ASCII only; false when fewer than word.size() characters remain
// after at.
bool startsWithNoCase(std::string_view text, size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (upper(text[at + i]) != upper(word[i]))
            return false;
    return true;
}

class Formatter {
public:
    // limit_ counts from what out already holds, so maxLength bounds only the appended text.
    Formatter(std::string& out, const DateTime& time, size_t maxLength)
        : out_(out), time_(time), limit_(out.size() + maxLength)
    {
    }

    void format(std::string_view format)
    {
        // An empty pattern formats as "c": the short date, plus the long time unless the time is
        // exactly midnight.
        if (format.empty())
            format = "c";
        run(format);
    }

private:
    bool full() const { return full_; }

    void append(std::string_view piece)
    {
        if (full_)
            return;
        // What fits is appended and full_ is set; later pieces are dropped and run stops.
        const size_t room = limit_ - out_.size();
        if (piece.size() <= room) {
            out_.append(piece);
            return;
        }
        // Cut before a UTF-8 continuation byte so the text stays whole characters.
        size_t n = room;
        // piece[n] is the first byte left out; stepping back past continuation bytes ends the cut
        // before a multi-byte character, so with 1 byte of room a two-byte é yields nothing.
        while (n > 0 && (static_cast<unsigned char>(piece[n]) & 0xC0) == 0x80)
            --n;
        out_.append(piece.substr(0, n));
        full_ = true;
    }

    // Zero-pads after the sign up to digits as a minimum: -5 with 2 digits gives "-05", and 123
    // with 2 gives "123".
    void number(int64_t value, int digits)
    {
        char buffer[32];
        char* p = buffer;
        if (value < 0) {
            *p++ = '-';
            value = -value;
        }
        char digitsText[24];
        const auto r = std::to_chars(digitsText, digitsText + sizeof digitsText, value);
        const int length = static_cast<int>(r.ptr - digitsText);
        for (int i = length; i < digits; ++i)
            *p++ = '0';
        for (const char* d = digitsText; d != r.ptr; ++d)
            *p++ = *d;
        append(std::string_view(buffer, static_cast<size_t>(p - buffer)));
    }

    // An am/pm code further on, before the next h code, makes this h 12-hour.
    static bool twelveHourFollows(std::string_view format, size_t from)
    {
        // Quoted text is skipped, so an "am/pm" inside quotes does not switch the hour; an a that
        // starts none of the three codes ends the search with false.
        bool quoted = false;
        for (size_t i = from; i < format.size(); ++i) {
            const char c = format[i];
            if (c == '\'' || c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == 'a' || c == 'A')) {
                return startsWithNoCase(format, i, "am/pm") || startsWithNoCase(format, i, "a/p") ||
                       startsWithNoCase(format, i, "ampm");
            } else if (!quoted && (c == 'h' || c == 'H')) {
                return false;
            }
        }
        return false;
    }

    void run(std::string_view format)
    {
        // Remembers the previous letter code so m after h, even across separators such as ':',
        // means minutes; only letters update it.
        char lastToken = ' ';
        size_t i = 0;
        while (i < format.size() && !full()) {
            const char c = format[i];
            if (!isAsciiLetter(c)) {
                ++i;
                if (c == '\'' || c == '"') {
                    // An unmatched quote takes the rest of the pattern as literal text.
                    const size_t close = format.find(c, i);
                    const size_t end = close == std::string_view::npos ? format.size() : close;
                    append(format.substr(i, end - i));
                    i = end == format.size() ? end : end + 1;
                } else if (c == '/') {
                    append("/");
                } else if (c == ':') {
                    append(":");
                } else {
                    append(std::string_view(&format[i - 1], 1));
                }
                continue;
            }

            size_t count = 1;
            // A run of one letter is one code and count selects its form, e.g. "mmm" is the short
            // month name.
            while (i + count < format.size() && format[i + count] == c)
                ++count;
            char token = upper(c);
            if (token == 'M' && lastToken == 'H')
                token = 'N';
            lastToken = token;

            switch (token) {
            case 'Y':
                // Two-digit years stay in 0..99 for negative years too: -5 gives 95, 2024 gives
                // 24.
                if (count <= 2)
                    number(((time_.year % 100) + 100) % 100, 2);
                else
                    number(time_.year, 4);
                break;
            case 'M':
                // m and mm print the number whatever it is; names appear only for months 1..12,
                // and nothing otherwise.
                if (count <= 2)
                    number(time_.month, static_cast<int>(count));
                else if (time_.month >= 1 && time_.month <= 12)
                    append((count == 3 ? kShortMonths : kLongMonths)[time_.month - 1]);
                break;
            case 'D':
                if (count <= 2) {
                    number(time_.day, static_cast<int>(count));
                } else if (count <= 4) {
                    // dayOfWeek returns 0 for an invalid month, and then no name is written.
                    const int weekday = dayOfWeek(time_);
                    if (weekday > 0)
                        append((count == 3 ? kShortDays : kLongDays)[weekday - 1]);
                } else {
                    // ddddd gives the short date pattern; six or more d give the long date.
                    run(count == 5 ? kShortDateFormat : kLongDateFormat);
                }
                break;
            case 'H': {
                int hour = time_.hour;
                // The search starts after this run, so "h:nn AMPM" prints 12-hour hours: hour 0
                // becomes 12, 13 becomes 1.
                if (twelveHourFollows(format, i + count)) {
                    hour %= 12;
                    if (hour == 0)
                        hour = 12;
                }
                // h prints without padding, hh and longer with two digits.
                number(hour, count == 1 ? 1 : 2);
                break;
            }
            case 'N':
                number(time_.minute, count == 1 ? 1 : 2);
                break;
            case 'S':
                number(time_.second, count == 1 ? 1 : 2);
                break;
            case 'Z':
                // z and zz print milliseconds unpadded, zzz and longer with three digits.
                number(time_.millisecond, count <= 2 ? 1 : 3);
                break;
            case 'T':
                // The nested run starts with its own lastToken and checks its own pattern for the
                // 12-hour codes.
                run(count == 1 ? kShortTimeFormat : kLongTimeFormat);
                break;
            case 'C':
                run(kShortDateFormat);
                // A value at exactly midnight prints only the date.
                if (time_.hour != 0 || time_.minute != 0 || time_.second != 0 || time_.millisecond != 0) {
                    append(" ");
                    run(kLongTimeFormat);
                }
                break;
            case 'A': {
                const bool morning = time_.hour < 12;
                // am/pm and a/p copy the pattern's own letters, so "AM/PM" gives "AM" or "PM" and
                // "a/p" gives "a" or "p"; count is replaced by the code's length instead of the
                // run counted above.
                if (startsWithNoCase(format, i, "am/pm")) {
                    append(format.substr(morning ? i : i + 3, 2));
                    count = 5;
                } else if (startsWithNoCase(format, i, "a/p")) {
                    append(format.substr(morning ? i : i + 2, 1));
                    count = 3;
                } else if (startsWithNoCase(format, i, "ampm")) {
                    append(morning ? "AM" : "PM");
                    count = 4;
                } else {
                    append(std::string_view(&format[i], 1));
                    count = 1;
                }
                break;
            }
            default:
                // Other letters are copied as they stand, the whole run at once.
                append(format.substr(i, count));
                break;
            }
            i += count;
        }
    }

    std::string& out_;
    const DateTime& time_;
    size_t limit_;
    bool full_ = false;
};

} // namespace

// Returns 1 for Sunday through 7 for Saturday, or 0 for a month outside 1..12; the day enters the
// count as it stands, so day 32 of January takes the weekday of the first of February.
int dayOfWeek(const DateTime& time)
{
    if (time.month < 1 || time.month > 12)
        return 0;
    // Days since 1970-01-01 of the civil date (proleptic Gregorian).
    const int64_t y = int64_t{time.year} - (time.month <= 2 ? 1 : 0);
    // Floors the division for negative years so eras stay aligned 400-year blocks.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t m = time.month;
    const int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + int64_t{time.day} - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For the epoch day itself y is 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 135080,
    // and days = 584388 + 135080 - 719468 = 0.
    const int64_t days = era * 146097 + dayOfEra - 719468;
    // 1970-01-01 was a Thursday (5 in 1 = Sunday counting).
    const int64_t weekday = ((days + 4) % 7 + 7) % 7; // 0 = Sunday
    return static_cast<int>(weekday) + 1;
}

// Appends to whatever out already holds; at most maxLength bytes are added.
void AppendFormattedDateTime(std::string& out, std::string_view format, const DateTime& time,
                             size_t maxLength)
{
    Formatter(out, time, maxLength).format(format);
}

std::string FormatDateTime(std::string_view format, const DateTime& time)
{
    std::string out;
    // Uses the default maxLength declared with AppendFormattedDateTime.
    AppendFormattedDateTime(out, format, time);
    return out;
}

DateTime localDateTime(std::chrono::system_clock::time_point moment)
{
    using namespace std::chrono;
    const auto since = moment.time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(since);
    auto millis = duration_cast<milliseconds>(since - seconds).count();
    // duration_cast truncates toward zero, so before the epoch the remainder is negative: -1.5 s
    // gives -1 s and -500 ms, corrected here to -2 s and 500 ms.
    if (millis < 0) {
        millis += 1000;
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm parts{};
    DateTime result;
    // If localtime_r fails the result keeps DateTime's default field values.
    if (::localtime_r(&t, &parts) == nullptr)
        return result;
    // tm counts years from 1900 and months from 0.
    result.year = parts.tm_year + 1900;
    result.month = parts.tm_mon + 1;
    result.day = parts.tm_mday;
    result.hour = parts.tm_hour;
    result.minute = parts.tm_min;
    result.second = parts.tm_sec;
    result.millisecond = static_cast<int>(millis);
    return result;
}

DateTime localDateTimeNow()
{
    return localDateTime(std::chrono::system_clock::now());
}

} // namespace quorvid::platform
