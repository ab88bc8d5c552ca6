// The date-time format codes: every code on a fixed moment, the rules that
// depend on neighbours (minutes after an hour, 12-hour clock before am/pm),
// quoting, "c" and the empty format, and formats meant to do harm.

#include "platform/datetime/DateTimeFormat.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace quorvid::platform;

namespace {

// Thursday, 29 February 2024, 13:05:09.007
constexpr DateTime kLeapDay{2024, 2, 29, 13, 5, 9, 7};

} // namespace

TEST(FormatDateTime, CodesOnAFixedMoment)
{
    struct Case {
        const char* format;
        const char* expected;
    };
    const Case cases[] = {
        {"d", "29"},
        {"dd", "29"},
        {"ddd", "Thu"},
        {"dddd", "Thursday"},
        {"ddddd", "2/29/2024"},
        {"dddddd", "Thursday, February 29, 2024"},
        {"m", "2"},
        {"mm", "02"},
        {"mmm", "Feb"},
        {"mmmm", "February"},
        {"MMMM", "February"},
        {"y", "24"},
        {"yy", "24"},
        {"yyyy", "2024"},
        {"h", "13"},
        {"hh", "13"},
        {"n", "5"},
        {"nn", "05"},
        {"s", "9"},
        {"ss", "09"},
        {"z", "7"},
        {"zzz", "007"},
        {"t", "1:05 PM"},
        {"tt", "1:05:09 PM"},
        {"c", "2/29/2024 1:05:09 PM"},
        // An empty format is "c".
        {"", "2/29/2024 1:05:09 PM"},
        // The templates' and file names' own formats.
        {"dd/mm/yy hh:nn:ss", "29/02/24 13:05:09"},
        {"yymmdd_hhmmss_zzz", "240229_130509_007"},
        {"hh:nn", "13:05"},
        // m right after an h code is the minute, separators or not.
        {"hh:mm", "13:05"},
        {"h mm", "13 05"},
        {"mm/dd hh", "02/29 13"},
        // 12-hour clock when an am/pm code follows; its letters keep their case.
        {"h am/pm", "1 pm"},
        {"hh AM/PM", "01 PM"},
        {"h:nn Am/Pm", "1:05 Pm"},
        {"h a/p", "1 p"},
        {"h A/P", "1 P"},
        {"hh ampm", "01 PM"},
        {"hh 'x' h am/pm", "13 x 1 pm"},
        // Quoted text, other characters and unknown letters are copied.
        {"'dd' dd", "dd 29"},
        {"\"hh:nn\" hh", "hh:nn 13"},
        {"'open", "open"},
        {"dd.mm.yyyy", "29.02.2024"},
        {"x-q", "x-q"},
        {"a", "a"},
        {"yyyy年", "2024年"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(c.format, kLeapDay), c.expected) << "format '" << c.format << "'";
}

TEST(FormatDateTime, MorningMidnightAndShortValues)
{
    const DateTime midnight{2000, 1, 2, 0, 0, 0, 0};
    EXPECT_EQ(FormatDateTime("c", midnight), "1/2/2000") << "no time at midnight exactly";
    EXPECT_EQ(FormatDateTime("h am/pm", midnight), "12 am");
    EXPECT_EQ(FormatDateTime("dddd d m", midnight), "Sunday 2 1");
    const DateTime morning{1999, 12, 31, 9, 0, 0, 1};
    EXPECT_EQ(FormatDateTime("c", morning), "12/31/1999 9:00:00 AM");
    EXPECT_EQ(FormatDateTime("h:nn a/p", morning), "9:00 a");
    const DateTime noon{1999, 12, 31, 12, 0, 0, 0};
    EXPECT_EQ(FormatDateTime("h ampm", noon), "12 PM");
    // A DV date of year 24 read without its century prints as it is.
    EXPECT_EQ(FormatDateTime("yyyy yy", DateTime{24, 2, 29}), "0024 24");
}

TEST(FormatDateTime, ImpossibleDatesGiveNoNamesAndNoCrash)
{
    const DateTime bad{2024, 13, 40, 25, 61, 61, 1000};
    EXPECT_EQ(FormatDateTime("mmm|mmmm|ddd|dddd", bad), "|||");
    EXPECT_EQ(FormatDateTime("m d h n s zzz", bad), "13 40 25 61 61 1000");
    EXPECT_EQ(dayOfWeek(DateTime{2024, 0, 1}), 0);
    EXPECT_EQ(dayOfWeek(DateTime{1970, 1, 1}), 5);
    EXPECT_EQ(dayOfWeek(DateTime{1900, 3, 1}), 5);
    EXPECT_EQ(dayOfWeek(DateTime{2000, 1, 1}), 7);
}

TEST(FormatDateTime, HostileFormatsGiveCappedText)
{
    struct Case {
        const char* name;
        std::string format;
    };
    std::string longLiteral = "'";
    for (int i = 0; i < 5000; ++i)
        longLiteral += "é"; // two bytes each
    const Case cases[] = {
        {"thousands of c codes",
         [] {
             std::string f;
             for (int i = 0; i < 50000; ++i)
                 f += "c ";
             return f;
         }()},
        {"alternating codes",
         [] {
             std::string f;
             for (int i = 0; i < 20000; ++i)
                 f += "dddd mmmm ";
             return f;
         }()},
        {"long date codes",
         [] {
             std::string f;
             for (int i = 0; i < 5000; ++i)
                 f += "dddddd ";
             return f;
         }()},
        {"long quoted text", longLiteral},
        {"percent and printf codes", std::string(3000, '%') + "%s%n%x"},
    };
    for (const Case& c : cases) {
        const std::string text = FormatDateTime(c.format, kLeapDay);
        EXPECT_LE(text.size(), kMaxFormattedDateTime) << c.name;
        EXPECT_GT(text.size(), kMaxFormattedDateTime - 40) << c.name;
    }
    // A cut never splits a character.
    const std::string cut = FormatDateTime(longLiteral, kLeapDay);
    EXPECT_EQ(cut.size() % 2, 0u);
    EXPECT_NE(static_cast<unsigned char>(cut.back()), 0xC3);
    // Printf codes are plain text here (s and n are the second and the minute).
    EXPECT_EQ(FormatDateTime("%s%n%x", kLeapDay), "%9%5%x");

    std::string out = "prefix:";
    AppendFormattedDateTime(out, "yyyy", kLeapDay, 2);
    EXPECT_EQ(out, "prefix:20");
}

TEST(FormatDateTime, LocalTimeOfAMomentMatchesTheSystemsBreakdown)
{
    const std::time_t t = 1709211909; // 2024-02-29 13:05:09 UTC
    const auto moment = std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(7);
    std::tm parts{};
    ASSERT_NE(localtime_r(&t, &parts), nullptr);
    const DateTime local = localDateTime(moment);
    EXPECT_EQ(local.year, parts.tm_year + 1900);
    EXPECT_EQ(local.month, parts.tm_mon + 1);
    EXPECT_EQ(local.day, parts.tm_mday);
    EXPECT_EQ(local.hour, parts.tm_hour);
    EXPECT_EQ(local.minute, parts.tm_min);
    EXPECT_EQ(local.second, parts.tm_sec);
    EXPECT_EQ(local.millisecond, 7);
}
