// Disk and folder helpers.
#include "orvex/runtime/DiskHelpers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <optional>

using namespace quorvid::orvex;
namespace fs = std::filesystem;

namespace {

TEST(Disk, FreeSpaceAgainstTheMinimum)
{
    struct Case {
        std::optional<std::uint64_t> Free;
        TFreeSpace State;
    };
    // The cases straddle the minimum: 24999999 is Low and 25000000 is Enough, so exactly 25000000
    // bytes passes. A probe that returns nullopt gives Unknown with FreeBytes reported as 0.
    const Case Cases[] = {
        {24999999, TFreeSpace::Low},      {25000000, TFreeSpace::Enough},      {0, TFreeSpace::Low},
        {UINT64_MAX, TFreeSpace::Enough}, {std::nullopt, TFreeSpace::Unknown}, // not enough, and said so
    };
    const fs::path Clip = "/media/card/clip.avi";
    for (const Case& C : Cases) {
        fs::path Asked;
        // The probe records the path it receives, so the test confirms that CheckFreeSpace hands
        // the clip path itself to the probe.
        const TFreeBytesProbe Probe = [&](const fs::path& P) {
            Asked = P;
            return C.Free;
        };
        const TFreeSpaceCheck Check = CheckFreeSpace(Clip, Probe);
        const std::string Label = C.Free ? std::to_string(*C.Free) : "unknown";
        EXPECT_EQ(Asked, Clip) << Label;
        EXPECT_EQ(Check.State, C.State) << Label;
        EXPECT_EQ(Check.FreeBytes, C.Free.value_or(0)) << Label;
        // A report is written only when the state is not Enough, and for both Low and Unknown it
        // names the clip path.
        EXPECT_EQ(Check.Report.empty(), C.State == TFreeSpace::Enough) << Label;
        if (C.State != TFreeSpace::Enough) {
            EXPECT_NE(Check.Report.find(Clip.string()), std::string::npos) << Check.Report;
        }
        EXPECT_EQ(HasEnoughFreeSpace(Clip, Probe), C.State == TFreeSpace::Enough) << Label;
    }
    bool Probed = false;
    // An empty path gives Unknown without ever calling the probe, even one that would answer with
    // the largest value.
    const TFreeSpaceCheck Empty = CheckFreeSpace("", [&](const fs::path&) {
        Probed = true;
        return std::optional<std::uint64_t>(UINT64_MAX);
    });
    EXPECT_FALSE(Probed);
    EXPECT_EQ(Empty.State, TFreeSpace::Unknown);
    // HasEnoughFreeSpace called without a probe also refuses the empty path.
    EXPECT_FALSE(HasEnoughFreeSpace(""));

    // A file that does not exist yet, in folders that do not exist yet: the
    // nearest existing folder's file system answers.
    quorvid::test::TempDir Dir;
    EXPECT_NE(CheckFreeSpace(Dir / "a/b/clip.avi").State, TFreeSpace::Unknown);
    // A file under the test's temporary folder is classed as dk_Other.
    EXPECT_EQ(DriveKind(Dir / "a/b/clip.avi"), dk_Other);
}

TEST(Folders, ForceDirectoriesAndFileFolders)
{
    quorvid::test::TempDir Dir;
    // An empty path counts as success. A trailing separator is accepted, and asking again for a
    // folder that already exists also succeeds.
    EXPECT_TRUE(ForceDirectories(""));
    EXPECT_TRUE(ForceDirectories(Dir / "a/b/c/"));
    EXPECT_TRUE(DirectoryExists(Dir / "a/b/c"));
    EXPECT_TRUE(ForceDirectories(Dir / "a/b/c"));
    // A parent that is a file cannot become a folder.
    std::ofstream(Dir / "file") << "x";
    EXPECT_FALSE(ForceDirectories(Dir / "file/sub"));
    EXPECT_FALSE(DirectoryExists(Dir / "file"));
    // CreateFileFolder makes only the folders of the path and never the file. A dot in a folder
    // name does not stop that name from becoming a folder, and a bare file name with no folder
    // part succeeds.
    EXPECT_TRUE(CreateFileFolder(Dir / "x.y/z/clip.avi"));
    EXPECT_TRUE(DirectoryExists(Dir / "x.y/z"));
    EXPECT_FALSE(fs::exists(Dir / "x.y/z/clip.avi"));
    EXPECT_TRUE(CreateFileFolder("clip.avi"));
}

} // namespace
