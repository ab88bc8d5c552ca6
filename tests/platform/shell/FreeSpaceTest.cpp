#include "platform/shell/FreeSpace.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using quorvid::platform::freeBytesAt;
using quorvid::test::TempDir;

namespace {

// Free space moves while other programs write; answers within this of each
// other are the same file system.
constexpr std::uint64_t kSlack = 256ull * 1024 * 1024;

bool close(std::uint64_t a, std::uint64_t b)
{
    return (a > b ? a - b : b - a) <= kSlack;
}

TEST(FreeSpace, AskedOfThePathsOwnFileSystem)
{
    TempDir dir;
    const auto measured = freeBytesAt(dir.path());
    ASSERT_TRUE(measured);
    EXPECT_TRUE(close(*measured, std::filesystem::space(dir.path()).available));

    // A folder not created yet is measured where it would be created.
    const auto planned = freeBytesAt(dir / "Quorvid/AlarmVideos/2026-01-01/");
    ASSERT_TRUE(planned);
    EXPECT_TRUE(close(*planned, *measured));

    // A different file system answers for itself: /dev/shm is its own tmpfs.
    if (std::filesystem::is_directory("/dev/shm")) {
        const auto shm = freeBytesAt("/dev/shm/not-there/yet");
        ASSERT_TRUE(shm);
        EXPECT_TRUE(close(*shm, std::filesystem::space("/dev/shm").available));
    }
}

TEST(FreeSpace, NoAnswerWithoutAPath)
{
    EXPECT_FALSE(freeBytesAt(""));
}

} // namespace
