/*
 * Writes and reads the alarm date stamp, which is seven dash-separated numbers from year to
 * millisecond, and reads that stamp from a picture's file name.
 */
#include "alarms/AlarmStamp.h"

#include <chrono>

namespace quorvid::alarms {

std::string AlarmDateStamp(const platform::DateTime& t)
{
    // Numbers are written without padding, so month 3 gives "3" rather than "03"; the parser
    // accepts exactly this form.
    return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + "-" +
           std::to_string(t.hour) + "-" + std::to_string(t.minute) + "-" + std::to_string(t.second) + "-" +
           std::to_string(t.millisecond);
}

std::optional<StampNumbers> ParseAlarmStamp(std::string_view text)
{
    static constexpr int limits[7] = {9999, 12, 31, 23, 59, 59, 999};
    StampNumbers numbers{};
    std::size_t part = 0, digits = 0;
    int value = 0;
    // The loop runs one step past the end so the last field is closed like the others. Each field
    // needs one to four digits, no leading zero ("0" alone is allowed) and a value within its
    // limit; an empty field or an eighth field fails.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '-') {
            if (digits == 0 || part >= numbers.size() || value > limits[part])
                return std::nullopt;
            numbers[part++] = value;
            value = 0;
            digits = 0;
            continue;
        }
        const char c = text[i];
        if (c < '0' || c > '9' || ++digits > 4 || (digits > 1 && value == 0))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Fewer than seven fields fail, and month and day must both be at least 1.
    if (part != numbers.size() || numbers[1] < 1 || numbers[2] < 1)
        return std::nullopt;
    return numbers;
}

std::optional<StampNumbers> StampOfPictureName(std::string_view fileName)
{
    if (fileName.size() < 5)
        return std::nullopt;
    std::string extension(fileName.substr(fileName.size() - 4));
    // Lower-cases ASCII letters only, so .JPG and .Bmp also match.
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (extension != ".jpg" && extension != ".bmp")
        return std::nullopt;
    return ParseAlarmStamp(fileName.substr(0, fileName.size() - 4));
}

platform::DateTime NextMillisecond(platform::DateTime t)
{
    using namespace std::chrono;
    if (++t.millisecond < 1000)
        return t;
    t.millisecond = 0;
    if (++t.second < 60)
        return t;
    t.second = 0;
    if (++t.minute < 60)
        return t;
    t.minute = 0;
    if (++t.hour < 24)
        return t;
    t.hour = 0;
    // Past midnight, the calendar adds one day, so month ends, year ends and leap days carry over:
    // the last millisecond of a month's last day becomes 00:00:00.000 on day 1 of the next month.
    const year_month_day next{
        sys_days{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}} +
        days{1}};
    t.year = static_cast<int>(next.year());
    t.month = static_cast<int>(static_cast<unsigned>(next.month()));
    t.day = static_cast<int>(static_cast<unsigned>(next.day()));
    return t;
}

} // namespace quorvid::alarms
