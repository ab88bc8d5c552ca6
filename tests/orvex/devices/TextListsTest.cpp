/*
 * Checks the text helpers. These cover line lists split at CRLF or LF, lookup without case, move
 * to front, joining entries into lines, making text safe for display, 1-based last position,
 * changing a file extension, UTF-8 to UTF-16 conversion, and file size by an exact path.
 */
#include <gtest/gtest.h>

#include "orvex/devices/TextLists.h"
#include "tests/support/TempDir.h"

using namespace quorvid::orvex;

TEST(TextLists, TextLists)
{
    // Line endings may be mixed, and a final line break does not add an empty item, so this list
    // has three lines.
    const std::string text = "One\r\nTwo\nthree\r\n";
    EXPECT_EQ(LineCount(text), 3);
    EXPECT_EQ(LineCount(""), 0);
    // Lookup ignores case and gives a 0-based index, or -1 when the item is missing. An index out
    // of range gives an empty string.
    EXPECT_EQ(IndexInTextList(text, "THREE"), 2);
    EXPECT_EQ(IndexInTextList(text, "Four"), -1);
    EXPECT_EQ(ItemOfTextList(text, 1), "Two");
    EXPECT_EQ(ItemOfTextList(text, 3), "");
    EXPECT_EQ(ItemOfTextList(text, -1), "");
    std::vector<std::string> list = {"a", "b", "c"};
    // The match ignores case, but the entry keeps its own spelling. An entry already at the front,
    // or one that is missing, leaves the list unchanged.
    MoveToFront(list, "C");
    EXPECT_EQ(list, (std::vector<std::string>{"c", "a", "b"}));
    MoveToFront(list, "c");
    MoveToFront(list, "zz");
    EXPECT_EQ(list, (std::vector<std::string>{"c", "a", "b"}));
    // Line breaks inside an entry become blanks, so each entry stays on one line.
    EXPECT_EQ(JoinLines({"One", "Two\nthree", "x\ry"}), "One\r\nTwo three\r\nx y\r\n") << "one line an entry";
    // Each C0 control, DEL, C1 character (U+0080, U+009F) and line or paragraph separator becomes
    // one blank, which gives five blanks and then two. The no-break space and the ellipsis stay as
    // they are.
    EXPECT_EQ(DisplayText("a\x01\x1F\x7F\xC2\x80\xC2\x9F\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA6z"),
              "a     \xC2\xA0  \xE2\x80\xA6z")
        << "controls, C1 and separators become blanks; other characters stay";
    // Positions count from 1: the last dot is the fourth character. A character that is never
    // found gives 0.
    EXPECT_EQ(LastPos('.', "a.b.c"), 4);
    EXPECT_EQ(LastPos('/', "abc"), 0);
}

// Only the last path part's extension changes, so dots in folder names are ignored. A name
// starting with a dot counts as having no extension, and a trailing dot is replaced.
TEST(TextLists, ExtensionChangesOnlyTouchTheFileName)
{
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"/home/u/my.videos/clip", "/home/u/my.videos/clip.wmv"},
        {"/home/u/my.videos/clip.avi", "/home/u/my.videos/clip.wmv"},
        {"/home/u/my.videos/clip.2024.avi", "/home/u/my.videos/clip.2024.wmv"},
        {"/a.b/c.d/e", "/a.b/c.d/e.wmv"},
        {"clip.avi", "clip.wmv"},
        {"clip", "clip.wmv"},
        {"/home/u/.hidden", "/home/u/.hidden.wmv"},
        {"clip.", "clip.wmv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChangeExtension("wmv", c.path), c.expected) << c.path;
}
// Each bad byte or cut-short sequence becomes one U+FFFD, and an overlong form becomes one per
// byte. A code point above U+FFFF becomes a surrogate pair.
TEST(TextLists, WideStrings)
{
    EXPECT_EQ(ToWideString("clip.avi"), u"clip.avi");
    EXPECT_EQ(ToWideString("K\xC3\xBChe \xE2\x82\xAC \xF0\x9F\x8E\xA5"), u"K\u00FChe \u20AC \U0001F3A5");
    EXPECT_EQ(ToWideString("a\xFF"
                           "b\xE2\x82"),
              u"a\uFFFDb\uFFFD");
    EXPECT_EQ(ToWideString("\xC0\xAF"), u"\uFFFD\uFFFD") << "overlong form";
}

// Wildcard characters are taken literally. So "a?.avi" and "*.avi" name no real file and give -1,
// while a file really named "b*.avi" is found. A folder or an empty path also gives -1.
TEST(TextLists, FileSizeOfExactlyThatFile)
{
    quorvid::test::TempDir dir;
    dir.write("a1.avi", std::string(1000, 'x'));
    dir.write("a2.avi", std::string(5, 'x'));
    EXPECT_EQ(FileSize64((dir / "a1.avi").string()), 1000);
    EXPECT_EQ(FileSize64((dir / "a?.avi").string()), -1) << "no wildcards";
    EXPECT_EQ(FileSize64((dir / "*.avi").string()), -1);
    EXPECT_EQ(FileSize64(dir.path().string()), -1) << "a folder";
    EXPECT_EQ(FileSize64(""), -1);
    dir.write("b*.avi", "abc");
    EXPECT_EQ(FileSize64((dir / "b*.avi").string()), 3);
}
