// Automatic and application-given capture file names: stamps, padding,
// extensions, folders created or reported, unsafe prefixes refused, and no
// existing file ever taken over.

#include "orvex/frames/CaptureFileNames.h"

#include "tests/orvex/frames/SequenceFake.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// One report as passed to the report callback: its log code, severity and text.
struct Reported {
    TLogType Code;
    int Severity;
    std::string Message;
};

struct Reports {
    std::vector<Reported> Items;
    TReportFn Fn()
    {
        // The callback captures this, so the Reports object must outlive every call made through
        // it.
        return [this](TLogType Code, int Severity, const std::string& Message) {
            Items.push_back({Code, Severity, Message});
        };
    }
};

TLocalClock NewYearsEve()
{
    // Returns the same instant on every call, so date-time names are predictable and a second
    // build collides with the first.
    return [] { return quorvid::platform::DateTime{2008, 12, 31, 23, 59, 59, 123}; };
}

std::vector<std::string> Entries(const fs::path& Folder)
{
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(Folder))
        Names.push_back(E.path().filename().string());
    // Sorted so that comparisons do not depend on the order the folder is listed in.
    std::sort(Names.begin(), Names.end());
    return Names;
}

} // namespace

// Sequential numbers are padded to six digits but never cut, so 1234567 stays whole.
// kFileKindOther takes the given extension. The date-time stamp is year, month and day, then
// hours, minutes and seconds, then milliseconds. The missing "shots" folder is created, the name
// is reserved as an empty file, and date-time names carry sequence number -1.
TEST(CaptureFileNames, AutomaticNamesAreStampedAndReserved)
{
    TempDir Dir;
    FakeSequence Sequence;
    struct Case {
        TAutoFileName Mode;
        int Next;
        int Kind;
        const char* Extension;
        const char* Expected;
    };
    const Case Cases[] = {
        {fn_Sequential, 7, kFileKindJpeg, "", "file000007.jpg"},
        {fn_Sequential, 1234567, kFileKindBmp, "", "file1234567.bmp"},
        {fn_Sequential, 12, kFileKindOther, "avi", "file000012.avi"},
        {fn_DateTime, 0, kFileKindBmp, "", "file081231_235959_123.bmp"},
        {fn_DateTime, 0, kFileKindJpeg, "", "file081231_235959_123.jpg"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Expected);
        Sequence.Next = C.Next;
        TAutoFileNameSettings Settings{C.Mode, Dir / "shots", "file", &Sequence, NewYearsEve()};
        TReservedFileName Name;
        Reports R;
        ASSERT_TRUE(BuildAutoFileName(Settings, C.Kind, C.Extension, Name, R.Fn()));
        EXPECT_EQ(Name.File, Dir / "shots" / C.Expected);
        EXPECT_EQ(Name.SequenceNumber, C.Mode == fn_Sequential ? C.Next : -1);
        // Reserved: the file exists, empty.
        EXPECT_TRUE(fs::is_regular_file(Name.File));
        EXPECT_EQ(fs::file_size(Name.File), 0u);
        EXPECT_TRUE(R.Items.empty());
    }
}

TEST(CaptureFileNames, NoExistingFileIsEverTakenOver)
{
    TempDir Dir;
    const fs::path Taken = Dir.write("file081231_235959_123.jpg", "precious");
    Dir.write("file000003.jpg", "precious too");
    FakeSequence Sequence;
    Sequence.Next = 3;
    Reports R;
    TReservedFileName Name;

    TAutoFileNameSettings ByTime{fn_DateTime, Dir.path(), "file", &Sequence, NewYearsEve()};
    ASSERT_TRUE(BuildAutoFileName(ByTime, kFileKindJpeg, "", Name, R.Fn()));
    // The stamp's name is taken, so "_2" is added. The next build finds "_2" reserved and moves on
    // to "_3", leaving the existing file untouched.
    EXPECT_EQ(Name.File.filename(), "file081231_235959_123_2.jpg");
    ASSERT_TRUE(BuildAutoFileName(ByTime, kFileKindJpeg, "", Name, R.Fn()));
    EXPECT_EQ(Name.File.filename(), "file081231_235959_123_3.jpg");
    EXPECT_EQ(readFile(Taken), "precious");

    TAutoFileNameSettings BySequence{fn_Sequential, Dir.path(), "file", &Sequence, {}};
    ASSERT_TRUE(BuildAutoFileName(BySequence, kFileKindJpeg, "", Name, R.Fn()));
    // Number 3 already exists as a file, so the builder moves on to 4.
    EXPECT_EQ(Name.File.filename(), "file000004.jpg");
    EXPECT_EQ(readFile(Dir / "file000003.jpg"), "precious too");

    // Released: the number goes back and the placeholder with it.
    ReleaseAutoFileName(Name);
    EXPECT_EQ(Sequence.GivenBack, std::vector<int>{4});
    EXPECT_FALSE(fs::exists(Name.File));
    EXPECT_TRUE(R.Items.empty());
}

// Each refusal returns false with an empty name and exactly one error report whose text contains
// the given fragment. Prefixes with a slash, a backslash or "..", a null sequence manager, a
// failing reservation, and a folder under a plain file are all refused without leaving anything on
// disk.
TEST(CaptureFileNames, RefusedPrefixesAndFailedReservationsAreReported)
{
    TempDir Dir;
    FakeSequence Sequence;
    const fs::path Folder = Dir / "storage";
    fs::create_directory(Folder);
    struct Case {
        const char* Name;
        TAutoFileNameSettings Settings;
        TLogType Code;
        const char* Text;
    };
    FakeSequence Failing;
    Failing.Fail = true;
    const Case Cases[] = {
        {"parent prefix",
         {fn_Sequential, Folder, "../file", &Sequence, {}},
         e_failed_to_create_file,
         "../file"},
        {"slash prefix",
         {fn_DateTime, Folder, "sub/file", &Sequence, {}},
         e_failed_to_create_file,
         "refused"},
        {"backslash prefix",
         {fn_DateTime, Folder, "a\\b", &Sequence, {}},
         e_failed_to_create_file,
         "refused"},
        {"dots prefix", {fn_DateTime, Folder, "..", &Sequence, {}}, e_failed_to_create_file, "refused"},
        {"no manager", {fn_Sequential, Folder, "file", nullptr, {}}, e_failed_to_create_file, "manager"},
        {"reservation fails",
         {fn_Sequential, Folder, "file", &Failing, {}},
         e_failed_to_create_file,
         "the counter is unavailable"},
        {"uncreatable folder",
         {fn_Sequential, Dir / "plain.txt" / "sub", "file", &Sequence, {}},
         e_failed_to_create_directory,
         "cannot create directory: "},
    };
    // Written after the cases are built but before they run, so creating "plain.txt/sub" fails
    // because plain.txt is a file.
    Dir.write("plain.txt", "a file, not a folder");
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Reports R;
        TReservedFileName Name;
        EXPECT_FALSE(BuildAutoFileName(C.Settings, kFileKindJpeg, "", Name, R.Fn()));
        EXPECT_TRUE(Name.File.empty());
        ASSERT_EQ(R.Items.size(), 1u);
        EXPECT_EQ(R.Items[0].Code, C.Code);
        EXPECT_EQ(R.Items[0].Severity, sev_Error);
        EXPECT_NE(R.Items[0].Message.find(C.Text), std::string::npos) << R.Items[0].Message;
    }
    // Nothing was written anywhere: not in the folder, not beside it.
    EXPECT_TRUE(Entries(Folder).empty());
    EXPECT_EQ(Entries(Dir.path()), (std::vector<std::string>{"plain.txt", "storage"}));
    EXPECT_TRUE(IsSafeFilePrefix("a.b"));
    EXPECT_TRUE(IsSafeFilePrefix(""));
    // The string is built with length 3 so the embedded NUL survives, and such a prefix is
    // refused.
    EXPECT_FALSE(IsSafeFilePrefix(std::string("a\0b", 3)));
}

// The kind's extension replaces the last extension only: "x.tar.gz" becomes "x.tar.jpg". A
// matching extension keeps its case ("A.JPG"), ".jpeg" becomes ".jpg", a trailing dot gets "bmp",
// ".." segments collapse, and missing folders are created.
TEST(CaptureFileNames, GivenNamesGetTheirFolderAndExtension)
{
    TempDir Dir;
    struct Case {
        const char* Given;
        int Kind;
        const char* Expected;
    };
    const Case Cases[] = {
        {"a.png", kFileKindJpeg, "a.jpg"},     {"a", kFileKindJpeg, "a.jpg"},
        {"A.JPG", kFileKindJpeg, "A.JPG"},     {"b.Jpg", kFileKindJpeg, "b.Jpg"},
        {"c.jpeg", kFileKindJpeg, "c.jpg"},    {"d.", kFileKindBmp, "d.bmp"},
        {"e.jpg", kFileKindBmp, "e.bmp"},      {"deep/er/f.bmp", kFileKindBmp, "deep/er/f.bmp"},
        {"g/../h.BMP", kFileKindBmp, "h.BMP"}, {"x.tar.gz", kFileKindJpeg, "x.tar.jpg"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Given);
        Reports R;
        const fs::path Made = MakeCaptureFileName((Dir.path() / C.Given).string(), C.Kind, R.Fn());
        EXPECT_EQ(Made, Dir.path() / C.Expected);
        EXPECT_TRUE(fs::is_directory(Made.parent_path()));
        EXPECT_TRUE(R.Items.empty());
    }
    // A relative name is expanded against the current folder.
    const fs::path Relative = MakeCaptureFileName("shot", kFileKindJpeg, {});
    EXPECT_TRUE(Relative.is_absolute());
    EXPECT_EQ(Relative.filename(), "shot.jpg");

    Dir.write("plain.txt", "a file");
    Reports R;
    EXPECT_TRUE(
        MakeCaptureFileName((Dir / "plain.txt" / "sub" / "a.jpg").string(), kFileKindJpeg, R.Fn()).empty());
    ASSERT_EQ(R.Items.size(), 1u);
    EXPECT_EQ(R.Items[0].Code, e_failed_to_create_directory);
    EXPECT_EQ(R.Items[0].Message, "cannot create directory: " + (Dir / "plain.txt" / "sub").string());
}
