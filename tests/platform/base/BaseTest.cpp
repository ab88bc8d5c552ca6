/*
 * Checks two small text helpers, what counts as a blank byte and how trimming uses it, and that
 * the millisecond clock never reports less than an earlier read.
 */
#include "platform/base/MonotonicClock.h"
#include "platform/base/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorvid::platform;

TEST(Text, BlanksAreControlBytesAndSpace)
{
    EXPECT_TRUE(isBlank(std::string_view()));
    EXPECT_TRUE(isBlank(std::string_view(" \t\r\n\x01", 5)));
    EXPECT_FALSE(isBlank(std::string_view(" a ")));
    EXPECT_FALSE(isBlank(std::string_view("\xC3\xA9"))); // UTF-8 bytes are not blanks
    // Only the outer blanks go; the spaces between the words stay.
    EXPECT_EQ(trimBlanks("\t key = value \r\n"), "key = value");
    EXPECT_EQ(trimBlanks("   "), "");
}

TEST(MonotonicClock, NeverGoesBack)
{
    std::int64_t last = monotonicMs();
    // A thousand back-to-back reads; equal values pass and only a decrease fails.
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t now = monotonicMs();
        ASSERT_GE(now, last);
        last = now;
    }
}
