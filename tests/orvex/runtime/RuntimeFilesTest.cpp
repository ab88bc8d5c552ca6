// Sequential file names and the component's temporary files.
#include "tests/orvex/runtime/RuntimeFakeEngine.h"

#include "orvex/runtime/AudioFormats.h"
#include "orvex/runtime/DiskHelpers.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "orvex/runtime/Startup.h"
#include "orvex/runtime/TempFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

using namespace quorvid::orvex;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder and a handle on the shared sync manager, whose counters carry over
// between calls within the process.
class SequentialNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        quorvid::orvex::test::UseTestHome();
        M = TSyncManager::Acquire();
    }
    void Touch(const std::string& Name, const std::string& Content = "x")
    {
        std::ofstream(Folder.path() / Name) << Content;
    }
    // Index receives the manager's slot for this folder, prefix and extension; it is discarded
    // here.
    std::optional<int> Next(const std::string& Prefix, const std::string& Ext)
    {
        int Index = -1;
        return M->NextSequenceNumber(Folder.path(), Prefix, Ext, Index);
    }
    quorvid::test::TempDir Folder;
    std::shared_ptr<TSyncManager> M;
};

TEST_F(SequentialNames, ResumeAfterTheHighestNumberPerExtension)
{
    // Numbers are six digits after the prefix; the jpg file does not affect avi numbering.
    Touch("vg000041.avi");
    Touch("vg000007.jpg");
    EXPECT_EQ(Next("vg", "avi"), 42);
    EXPECT_EQ(Next("vg", "jpg"), 8);
    // No file with this extension yet, so numbering starts at 1.
    EXPECT_EQ(Next("vg", "bmp"), 1);
    // 43, not 42 again, because the 42 just handed out was reserved.
    EXPECT_EQ(Next("vg", "avi"), 43);
    EXPECT_TRUE(fs::exists(Folder / "vg000042.avi")) << "the number's file is reserved at once";
    // 42 is padded to six digits: vg000042.avi.
    EXPECT_EQ(TSyncManager::SequenceFileName(Folder.path(), "vg", "avi", 42), Folder / "vg000042.avi");
}

TEST_F(SequentialNames, PrefixesWithDotsAndLongNumbersAreReadWhole)
{
    struct Case {
        std::vector<std::string> Files;
        std::string Prefix;
        int Expected;
    };
    // A dot in the prefix is read as part of it; numbers past six digits are read whole, so
    // 1000001 beats 999999; names with non-digits after the prefix, no digits or another extension
    // ("x000099.avi.part") are ignored, leaving 12 + 1 = 13.
    const Case Cases[] = {
        {{"my.clip000005.avi"}, "my.clip", 6},
        {{"cam.v2.000010.avi", "cam.v2.000003.avi"}, "cam.v2.", 11},
        {{"vg999999.avi", "vg1000000.avi", "vg1000001.avi"}, "vg", 1000002},
        {{"x000012.avi", "x12a.avi", "x.avi", "x000099.avi.part"}, "x", 13},
    };
    for (const Case& C : Cases) {
        quorvid::test::TempDir Dir;
        for (const auto& F : C.Files)
            std::ofstream(Dir.path() / F) << "data";
        int Index = -1;
        const std::optional<int> N = M->NextSequenceNumber(Dir.path(), C.Prefix, "avi", Index);
        EXPECT_EQ(N, C.Expected) << C.Prefix;
        // Scanning never changes the files it reads.
        for (const auto& F : C.Files)
            EXPECT_EQ(quorvid::test::readFile(Dir.path() / F), "data");
    }
}

TEST_F(SequentialNames, FilesWrittenLaterByOthersAreNeverTaken)
{
    EXPECT_EQ(Next("rec", "avi"), 1);
    // Another instance writes 2 and 3 after our scan.
    Touch("rec000002.avi", "other");
    Touch("rec000003.avi", "other");
    // Files that appeared since the last call are skipped, so 4 comes next and neither file is
    // overwritten.
    EXPECT_EQ(Next("rec", "avi"), 4);
    EXPECT_EQ(quorvid::test::readFile(Folder / "rec000002.avi"), "other");
}

TEST_F(SequentialNames, GiveBackOnlyTheLastNumber)
{
    int I5 = -1, I6 = -1;
    EXPECT_EQ(M->NextSequenceNumber(Folder.path(), "g", "avi", I5), 1);
    EXPECT_EQ(M->NextSequenceNumber(Folder.path(), "g", "avi", I6), 2);
    // Both calls used the same slot, since folder, prefix and extension match.
    ASSERT_EQ(I5, I6);
    M->GiveBackSequenceNumber(I5, 1); // 2 is in use: refused
    EXPECT_EQ(M->SequenceNumberAt(I5), 2);
    EXPECT_EQ(Next("g", "avi"), 3);
    M->GiveBackSequenceNumber(I5, 3); // the last one, never written: reused
    // The reserved file for 3 is removed when the number is given back.
    EXPECT_FALSE(fs::exists(Folder / "g000003.avi"));
    EXPECT_EQ(Next("g", "avi"), 3);
    // Given back after it was written: the number moves back but the file
    // stays, so the next number skips it.
    std::ofstream(Folder / "g000003.avi") << "recorded";
    M->GiveBackSequenceNumber(I5, 3);
    EXPECT_EQ(Next("g", "avi"), 4);
    EXPECT_EQ(quorvid::test::readFile(Folder / "g000003.avi"), "recorded");
    // Indexes that name no slot give -1.
    EXPECT_EQ(M->SequenceNumberAt(-1), -1);
    EXPECT_EQ(M->SequenceNumberAt(9999), -1);
}

TEST_F(SequentialNames, AnotherProcessOnTheSameFolderGetsOtherNames)
{
    constexpr int kEach = 150;
    auto Claim = [&](const std::string& Who) {
        std::vector<int> Numbers;
        for (int K = 0; K < kEach; ++K) {
            int Index = -1;
            const std::optional<int> N = M->NextSequenceNumber(Folder.path(), "shared", "avi", Index);
            if (!N)
                break;
            const fs::path File = TSyncManager::SequenceFileName(Folder.path(), "shared", "avi", *N);
            // Each claimant appends one line to the file of every number it got, so a number
            // handed to both processes would leave a file with two lines.
            std::ofstream(File, std::ios::app) << Who << *N << "\n";
            Numbers.push_back(*N);
        }
        return Numbers;
    };
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    // The child reports only through its exit status, 0 when all 150 numbers were claimed; ::_exit
    // skips gtest's teardown and the static destructors in this copy of the process.
    if (Child == 0) {
        // The child has its own copy of the counters, as another instance would.
        const auto Numbers = Claim("child");
        ::_exit(static_cast<int>(Numbers.size()) == kEach ? 0 : 1);
    }
    const auto Mine = Claim("parent");
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    ASSERT_EQ(static_cast<int>(Mine.size()), kEach);

    int Files = 0;
    for (const auto& Entry : fs::directory_iterator(Folder.path())) {
        ++Files;
        const std::string Content = quorvid::test::readFile(Entry.path());
        // Exactly one writer per file.
        EXPECT_EQ(std::count(Content.begin(), Content.end(), '\n'), 1) << Entry.path() << ": " << Content;
    }
    // 150 numbers each, all in different files.
    EXPECT_EQ(Files, 2 * kEach);
}

TEST_F(SequentialNames, NoNumberLeftIsAFailureNotNumberOne)
{
    Touch("p000001.avi", "first recording");
    Touch("p2147483646.avi", "the last number there is");
    // Both attempts must fail, so a failure does not restart numbering at 1.
    for (int Attempt = 0; Attempt < 2; ++Attempt) {
        int Index = 5;
        EXPECT_EQ(M->NextSequenceNumber(Folder.path(), "p", "avi", Index), std::nullopt);
        // Index is set to -1 on failure, whatever it held before.
        EXPECT_EQ(Index, -1);
    }
    EXPECT_EQ(quorvid::test::readFile(Folder / "p000001.avi"), "first recording");
    EXPECT_EQ(Next("p", "jpg"), 1) << "other extensions count on";
}

TEST_F(SequentialNames, MissingFolderStillGivesANumber)
{
    int Index = -1;
    // The folder does not exist yet; a number is still handed out with a valid slot.
    EXPECT_EQ(M->NextSequenceNumber(Folder / "not-yet", "p", "avi", Index), 1);
    EXPECT_GE(Index, 0);
}

// --- temporary files ----------------------------------------------------------

TEST(TempFiles, PrivateFolderPerProcessAndOneFilePerTag)
{
    // The manager keeps one temporary folder for this process; the same tag gives the same file
    // again, while NewUniqueTempFile gives a new file on each call.
    quorvid::orvex::test::UseTestHome();
    auto M = TSyncManager::Acquire();
    const std::string A = M->NewTempFile("v~a");
    const std::string B = M->NewTempFile("v~b");
    ASSERT_FALSE(A.empty());
    EXPECT_NE(A, B);
    EXPECT_EQ(M->NewTempFile("v~a"), A);
    EXPECT_EQ(M->FindTempFile("v~a"), A);
    EXPECT_EQ(M->FindTempFile("v~c"), "");
    const std::string U1 = M->NewUniqueTempFile("v~a");
    const std::string U2 = M->NewUniqueTempFile("v~a");
    EXPECT_NE(U1, U2);
    // The file name starts with the tag.
    EXPECT_EQ(fs::path(A).filename().string().rfind("v~a", 0), 0u);

    const fs::path Folder = fs::path(A).parent_path();
    struct stat St {};
    ASSERT_EQ(::stat(Folder.c_str(), &St), 0);
    // Both the process folder and the root above it are open only to their owner (mode 0700).
    EXPECT_EQ(St.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(Folder.parent_path().c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0700u);

    M.reset(); // the last user: files and folder go
    EXPECT_FALSE(fs::exists(A));
    EXPECT_FALSE(fs::exists(Folder));
}

TEST(TempFiles, CleanupRemovesOnlyFoldersOfEndedProcesses)
{
    quorvid::orvex::test::UseTestHome();
    const fs::path Root = PrivateTempRoot();
    ASSERT_FALSE(Root.empty());
    // Each folder gets owner-only permissions and one temporary file; WithLock adds a .lock file
    // that nobody holds yet.
    auto MakeFolder = [&](const std::string& Name, bool WithLock) {
        const fs::path F = Root / Name;
        fs::create_directory(F);
        fs::permissions(F, fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(F / "v~a1234.tmp") << "data";
        if (WithLock)
            std::ofstream(F / ".lock");
        return F;
    };
    // Ended has an unheld lock file, Running one that is held below, and Starting no lock file at
    // all.
    const fs::path Ended = MakeFolder("111-ended", true);
    const fs::path Running = MakeFolder("222-running", true);
    const fs::path Starting = MakeFolder("333-starting", false);
    const int Held = ::open((Running / ".lock").c_str(), O_RDWR);
    ASSERT_GE(Held, 0);
    ASSERT_EQ(::flock(Held, LOCK_EX), 0);
    // A stranger's file beside our folders (and in the shared temp folder).
    std::ofstream(Root.parent_path() / "tv-other-program.tmp") << "keep";

    // The held lock stands for a running process (a lock of another open file
    // conflicts just as another process's would).
    CleanupTempFiles();
    // Only the folder whose lock could be taken is removed; a held lock or a missing lock file
    // leaves the folder and its files in place.
    EXPECT_FALSE(fs::exists(Ended));
    EXPECT_TRUE(fs::exists(Running / "v~a1234.tmp"));
    EXPECT_TRUE(fs::exists(Starting / "v~a1234.tmp"));
    // Files in the shared temporary folder outside the root are left alone.
    EXPECT_TRUE(fs::exists(Root.parent_path() / "tv-other-program.tmp"));
    ::close(Held);
    // Removed so that later tests in this process start without them.
    fs::remove_all(Running);
    fs::remove_all(Starting);
}

TEST(TempFiles, RefusesASharedRootThatIsNotOurs)
{
    quorvid::orvex::test::UseTestHome();
    const fs::path Root = PrivateTempRoot();
    ASSERT_FALSE(Root.empty());
    // Opening the root to other users makes PrivateTempRoot refuse it and return an empty path.
    fs::permissions(Root, fs::perms::owner_all | fs::perms::others_all, fs::perm_options::replace);
    EXPECT_TRUE(PrivateTempRoot().empty());
    // Restoring owner-only permissions makes the root usable again, also for later tests.
    fs::permissions(Root, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_FALSE(PrivateTempRoot().empty());
}

} // namespace
