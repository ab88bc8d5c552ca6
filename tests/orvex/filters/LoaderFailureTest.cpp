// Every way loading the filter library can fail ends in report 41 with the
// cause in the logs, and leaves nothing on disk. No test here ever loads the
// library, so each one starts from an unloaded process.
#include "tests/orvex/filters/LoaderTestSupport.h"

#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/Reports.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <fstream>
#include <random>

using namespace quorvid::orvex;
using namespace quorvid::orvex::filters;
using namespace quorvid::orvex::filters::test;

namespace {

// Helpers such as Engine, Reports, LoggedText and FilesLeft come from LoaderTest.
class LoaderFailure : public LoaderTest {
protected:
    // Creating a grabber must fail with exactly one report: 41, severity 3,
    // "cannot load filter TOrvex"; nothing may stay on disk.
    void ExpectRefused(const TFilterImageSource& Source, const std::string& Cause, const std::string& Case)
    {
        SCOPED_TRACE(Case);
        // Clears what earlier cases left behind, so the single-report check counts only this
        // attempt.
        Engine->Clear();
        TFilterHandler Handler;
        EXPECT_FALSE(CreateGrabber(Engine.get(), GRB_RGB, "TOrvex", Handler, Source));
        EXPECT_FALSE(Handler.Created());
        const auto R = Reports();
        // An ASSERT here returns only from ExpectRefused, so the calling test still runs the code
        // that follows the call.
        ASSERT_EQ(R.size(), 1u);
        EXPECT_EQ(R[0].first, e_load_filter);
        EXPECT_EQ(R[0].second, "ERROR|cannot load filter TOrvex");
        EXPECT_NE(LoggedText().find(Cause), std::string::npos) << LoggedText();
        EXPECT_TRUE(FilesLeft().empty());
        // A refused load leaves the library not loaded and its use count at 0.
        EXPECT_FALSE(FilterLibraryLoaded());
        EXPECT_EQ(FilterLibraryUseCount(), 0);
    }
};

// Packs each value as four little-endian bytes. For example, 1000 gives E8 03 00 00 and -8 gives
// F8 FF FF FF.
std::vector<std::uint8_t> Words(std::initializer_list<std::int32_t> Values)
{
    std::vector<std::uint8_t> Out;
    for (std::int32_t V : Values)
        for (int Shift = 0; Shift < 32; Shift += 8)
            Out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(V) >> Shift));
    return Out;
}

TEST_F(LoaderFailure, DamagedImagesAreRefused)
{
    TFilterImage Good;
    ASSERT_TRUE(TorvexFilterImage(Good));
    // The bytes of the good image are copied, so the damaged variants can be made from them.
    const std::vector<std::uint8_t> Whole(Good.Data, Good.Data + Good.Size);

    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Packed;
        std::uint32_t Checksum;
        const char* Cause;
    };
    std::vector<std::uint8_t> LastByteFlipped = Whole;
    LastByteFlipped.back() ^= 0x01;
    // Each hand-made image is a pair of words followed by a few bytes. The expected cause says
    // which limit the loader must report for it.
    std::vector<std::uint8_t> PastInput = Words({4, 1000});
    PastInput.insert(PastInput.end(), {1, 2, 3, 4});
    std::vector<std::uint8_t> PastSize = Words({4, -8});
    PastSize.push_back(0x90);
    std::vector<std::uint8_t> MinRun = Words({4, INT_MIN});
    MinRun.push_back(0x90);
    const std::vector<TCase> Cases = {
        {"truncated", std::vector<std::uint8_t>(Whole.begin(), Whole.begin() + Whole.size() / 2),
         Good.Checksum, "damaged"},
        {"run past the input", PastInput, Good.Checksum, "passes the end of the image"},
        {"run past the unpacked size", PastSize, Good.Checksum, "passes the unpacked size"},
        {"INT_MIN", MinRun, Good.Checksum, "INT_MIN"},
        {"bad checksum", Whole, Good.Checksum ^ 0x80000000u, "checksum"},
        {"changed byte", LastByteFlipped, Good.Checksum, "checksum"},
    };
    for (const TCase& C : Cases) {
        // Captures C by reference and lends its vectors' storage without copying. C outlives the
        // ExpectRefused call that uses it.
        const auto Source = [&C](TFilterImage& Image) {
            Image.Data = C.Packed.data();
            Image.Size = C.Packed.size();
            Image.Checksum = C.Checksum;
            return true;
        };
        ExpectRefused(Source, C.Cause, C.Name);
    }
    // A source that returns false means there is no image at all.
    ExpectRefused([](TFilterImage&) { return false; }, "no filter image", "no image");
}

TEST_F(LoaderFailure, UnwritableTemporaryFolderIsRefused)
{
    // A TMPDIR below a plain file can never hold a folder, for root as well.
    Engine.reset();
    std::ofstream(Home / "plain") << "x";
    UseTemporaryFolder(Home / "plain" / "tmp");
    StartEngine();
    ExpectRefused(TorvexFilterImage, "no private temporary folder", "below a file");

    // Root ignores the permission bits, so the read-only case runs only for other users. Mode 0700
    // is restored afterwards so the folder can be removed.
    if (::geteuid() != 0) {
        Engine.reset();
        fs::create_directories(Home / "locked");
        ::chmod((Home / "locked").c_str(), 0500);
        UseTemporaryFolder(Home / "locked");
        StartEngine();
        ExpectRefused(TorvexFilterImage, "no private temporary folder", "read-only folder");
        ::chmod((Home / "locked").c_str(), 0700);
    }
}

TEST_F(LoaderFailure, ShortWriteIsRefused)
{
    // The file-size limit cuts the write short (EFBIG instead of a signal).
    struct rlimit Old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &Old), 0);
    // With SIGXFSZ ignored, a write past the limit fails instead of ending the process. Both the
    // limit and the handler are restored after the check.
    auto* OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit Small = Old;
    Small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &Small), 0);
    ExpectRefused(TorvexFilterImage, "short write", "file-size limit");
    ::setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldHandler);
}

TEST_F(LoaderFailure, LibraryThatCannotBeLoadedIsRefusedWithTheLoadersReason)
{
    SwitchLogOn();
    // The fixed seed gives the same 20000 noise bytes on every run.
    std::mt19937 Random(3);
    std::vector<std::uint8_t> Noise(20000);
    for (auto& B : Noise)
        B = static_cast<std::uint8_t>(Random());
    const TOwnedImage Image = TOwnedImage::Of(Noise);
    // dlerror's own words, from the file and from the memory retry.
    ExpectRefused(Image.Source(), "invalid ELF header", "not a library");
    // Writes the process log to disk, so that it can be searched for the load failure and the
    // loader's own wording.
    ASSERT_TRUE(SaveLogFile());
    const std::string ProcessLog = quorvid::test::readFile(ProcessLogPath());
    EXPECT_NE(ProcessLog.find("cannot load filter TOrvex: the library could not be loaded"),
              std::string::npos);
    EXPECT_NE(ProcessLog.find("invalid ELF header"), std::string::npos);
}

TEST_F(LoaderFailure, LibraryWithoutPluginDescriptorIsRefused)
{
    const TOwnedImage Image = TOwnedImage::Of(ReadBytes(NO_DESCRIPTOR_LIBRARY));
    ExpectRefused(Image.Source(), "no plugin descriptor", "no descriptor");
}

TEST_F(LoaderFailure, FailingEngineStepsReportNothingElse)
{
    // A kind that does not exist is the caller's fault: logged, no 41.
    TFilterHandler Handler;
    // There is no report and the library stays unloaded, so the kind is refused before any loading
    // starts.
    EXPECT_FALSE(CreateGrabber(Engine.get(), 9, "TOrvex", Handler, TorvexFilterImage));
    EXPECT_TRUE(Reports().empty());
    EXPECT_FALSE(FilterLibraryLoaded());
}

} // namespace
