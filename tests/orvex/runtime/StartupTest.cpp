// Audio formats, disk and folder helpers.
#include "orvex/runtime/Startup.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "tests/orvex/runtime/RuntimeFakeEngine.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

using namespace quorvid::orvex;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& Text)
{
    std::vector<std::string> Out;
    std::size_t Start = 0;
    for (;;) {
        const std::size_t End = Text.find("\r\n", Start);
        Out.push_back(Text.substr(Start, End - Start));
        if (End == std::string::npos)
            break;
        Start = End + 2;
    }
    return Out;
}

TEST(StartUp, OncePerManagerLifeWithTheListsBuiltThroughTheHooks)
{
    quorvid::orvex::test::UseTestHome();
    int Created = 0;
    int Freed = 0;
    TDeviceListHooks Hooks;
    Hooks.CreateLists = [&](const std::string& DriverNames) {
        ++Created;
        EXPECT_EQ(Lines(DriverNames).size(), 10u);
    };
    Hooks.FreeLists = [&] { ++Freed; };
    SetDeviceListHooks(Hooks);
    for (int Round = 1; Round <= 2; ++Round) {
        auto M = TSyncManager::Acquire();
        auto Again = TSyncManager::Acquire();
        EXPECT_EQ(M, Again);
        EXPECT_EQ(Created, Round);
        EXPECT_EQ(GlobalStartupState(), ss_Done);
        EXPECT_EQ(AudioFormatsText(), BuildAudioFormatsText());
        EXPECT_NE(GraphNotifyEventType(), 0);
        M.reset();
        Again.reset();
        EXPECT_EQ(Freed, Round);
        EXPECT_EQ(GlobalStartupState(), ss_NotStarted);
    }
    SetDeviceListHooks({});
}

TEST(AudioFormats, TwentyNineNamedFormats)
{
    const auto L = Lines(BuildAudioFormatsText());
    ASSERT_EQ(L.size(), 29u);
    EXPECT_EQ(L[0], "default");
    EXPECT_EQ(L[1], "8000 Hz, 8-bit Mono");
    EXPECT_EQ(L[2], "8000 Hz, 8-bit Stereo");
    EXPECT_EQ(L[3], "8000 Hz, 16-bit Mono");
    EXPECT_EQ(L[5], "11025 Hz, 8-bit Mono");
    EXPECT_EQ(L[28], "48000 Hz, 16-bit Stereo");
    EXPECT_EQ(std::count(L.begin(), L.end(), "48000 Hz, 16-bit Stereo"), 1);
}

TEST(AudioFormats, FieldsOfAFormat)
{
    struct Case {
        int Value;
        unsigned Channels, Rate, Bits, Align, Avg;
    };
    const Case Cases[] = {
        {af_default, 2, 22050, 16, 4, 88200},
        {af_8000_8b_1ch, 1, 8000, 8, 1, 8000},
        {af_44100_16b_2ch, 2, 44100, 16, 4, 176400},
        {af_48000_8b_2ch, 2, 48000, 8, 2, 96000},
    };
    for (const Case& C : Cases) {
        TWaveFormat F;
        ASSERT_TRUE(AudioFormatOf(C.Value, F));
        EXPECT_EQ(F.Channels, C.Channels);
        EXPECT_EQ(F.SamplesPerSec, C.Rate);
        EXPECT_EQ(F.BitsPerSample, C.Bits);
        EXPECT_EQ(F.BlockAlign, C.Align);
        EXPECT_EQ(F.AvgBytesPerSec, C.Avg);
    }
    TWaveFormat Untouched;
    Untouched.Channels = 77;
    EXPECT_FALSE(AudioFormatOf(29, Untouched));
    EXPECT_FALSE(AudioFormatOf(-1, Untouched));
    EXPECT_EQ(Untouched.Channels, 77);
}

TEST(Disk, FreeSpaceThreshold)
{
    EXPECT_FALSE(HasEnoughFreeSpaceBytes(24999999));
    EXPECT_TRUE(HasEnoughFreeSpaceBytes(25000000));
    EXPECT_TRUE(HasEnoughFreeSpaceBytes(std::nullopt));
    EXPECT_FALSE(HasEnoughFreeSpace(""));
    quorvid::test::TempDir Dir;
    // A file that does not exist yet, in folders that do not exist yet: the
    // nearest existing folder's file system answers.
    const fs::path Future = Dir / "a/b/clip.avi";
    ASSERT_TRUE(FreeBytesOf(Future).has_value());
    EXPECT_EQ(HasEnoughFreeSpace(Future), *FreeBytesOf(Future) >= kMinimumFreeBytes);
    EXPECT_EQ(DriveKind(Future), dk_Other);
}

TEST(Folders, ForceDirectoriesAndFileFolders)
{
    quorvid::test::TempDir Dir;
    EXPECT_TRUE(ForceDirectories(""));
    EXPECT_TRUE(ForceDirectories(Dir / "a/b/c/"));
    EXPECT_TRUE(DirectoryExists(Dir / "a/b/c"));
    EXPECT_TRUE(ForceDirectories(Dir / "a/b/c"));
    // A parent that is a file cannot become a folder.
    std::ofstream(Dir / "file") << "x";
    EXPECT_FALSE(ForceDirectories(Dir / "file/sub"));
    EXPECT_FALSE(DirectoryExists(Dir / "file"));
    EXPECT_TRUE(CreateFileFolder(Dir / "x.y/z/clip.avi"));
    EXPECT_TRUE(DirectoryExists(Dir / "x.y/z"));
    EXPECT_FALSE(fs::exists(Dir / "x.y/z/clip.avi"));
    EXPECT_TRUE(CreateFileFolder("clip.avi"));
}

TEST(Names, RandomNamesKeepThePrefix)
{
    std::set<std::string> Seen;
    for (int I = 0; I < 50; ++I) {
        const std::string N = RandomName("Grabber");
        ASSERT_EQ(N.rfind("Grabber", 0), 0u);
        const long long V = std::stoll(N.substr(7));
        EXPECT_GE(V, 0);
        EXPECT_LE(V, 2147483646LL);
        Seen.insert(N);
    }
    EXPECT_GT(Seen.size(), 40u);
    EXPECT_EQ(Lines(VfwDriverNamesText()).size(), 10u);
}

} // namespace
