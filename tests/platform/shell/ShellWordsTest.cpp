/*
 * Tests splitShellWords, which splits text into words by shell quoting rules but expands nothing:
 * $, ~, globs, operators and command substitution stay as written. On failure it reports an error
 * and leaves the output vector unchanged.
 */
#include "platform/shell/ShellWords.h"

#include <gtest/gtest.h>

using namespace quorvid::platform;

TEST(ShellWords, SplitsLikeAShellWithoutExpanding)
{
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {"  \t\n ", {}},
        {"a b  c", {"a", "b", "c"}},
        {"'two words' \"and more\"", {"two words", "and more"}},
        {"$HOME ~ * ; && | > `date` $(id)", {"$HOME", "~", "*", ";", "&&", "|", ">", "`date`", "$(id)"}},
        {"\"$HOME `x` \\$ \\` \\\" \\\\ \\n\"", {"$HOME `x` $ ` \" \\ \\n"}},
        {"'it''s' 'a \\ b'", {"its", "a \\ b"}},
        {"a\\ b \\'c\\'", {"a b", "'c'"}},
        {"x'y'\"z\"w", {"xyzw"}},
        {"'' \"\"", {"", ""}},
        {"one \\\ntwo", {"one", "two"}},
        {"\"a\\\nb\"", {"ab"}},
        {"a # comment ; rm\nb", {"a", "b"}},
        {"a#b", {"a#b"}},
        {"--name=\"Front door\" -v", {"--name=Front door", "-v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The "left over" entry shows that a successful split replaces the vector's contents
        // rather than adding to them.
        std::vector<std::string> words{"left over"};
        std::string error;
        ASSERT_TRUE(splitShellWords(c.text, words, &error)) << error;
        EXPECT_EQ(words, c.words);
    }
}

TEST(ShellWords, RefusesUnfinishedQuotes)
{
    for (const char* text : {"'open", "\"open", "a 'b\"c", "trailing\\"}) {
        SCOPED_TRACE(text);
        // Every one of these texts is refused, and "kept" must still be the only entry afterwards.
        std::vector<std::string> words{"kept"};
        std::string error;
        EXPECT_FALSE(splitShellWords(text, words, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(words, std::vector<std::string>{"kept"});
    }
}
