// Disk and folder helpers.
#include "orvex/runtime/DiskHelpers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorvid::orvex;
namespace fs = std::filesystem;

namespace {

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

} // namespace
