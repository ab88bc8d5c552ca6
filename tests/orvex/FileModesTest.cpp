// Every file the user gets (recordings on each road, pictures, shots,
// thumbnails) is created alike: with the mode any new file of the user's gets,
// 0666 less the umask, whether it is written in place or in a private file
// renamed into place afterwards.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "orvex/Reencode.h"
#include "platform/frame/BmpFile.h"
#include "platform/frame/Frame.h"
#include "platform/jpeg/Jpeg.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "tests/orvex/EngineTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// Fixture on the simulated webcam in a fresh registry: SetUp discovers it, picks size 0 (320x240),
// grabs frames on both streams, turns off the renderer and audio compression, and stores
// recordings in Dir.
class FileModesTest : public testing::Test {
public:
    void SetUp() override
    {
        TestApplication();
        // A registry per test, so device settings stored when an earlier test let the webcam go do
        // not change this one.
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        ASSERT_GE(WebcamIndex(), 0);
        Component->SetVideoDevice(WebcamIndex());
        ASSERT_TRUE(Engine().DiscoverVideoDevice()) << Log->Text();
        Component->SetVideoSize(0);
        Component->SetFrameGrabber(fg_BothStreams);
        Engine().Settings.VideoRenderer = vr_None;
        Engine().Settings.StoragePath = Dir.path().string();
        Engine().Settings.AudioCompressor = 0;
        Engine().Settings.CompressionType = ct_Video;
    }
    void TearDown() override
    {
        Component.reset();
        media::ResetSimulatedDevices();
    }
    TOrvexEngine& Engine() { return Component->Engine(); }

    // A short recording into File, and its compression when one follows.
    bool Record(const fs::path& File, int CompressionMode)
    {
        // No compressor for a plain recording; every other mode uses the FMP4 compressor, whose
        // index the test asserts is found before any road runs.
        Engine().Settings.VideoCompressor = CompressionMode == cm_NoCompression ? 0 : Mpeg4();
        Engine().Settings.CompressionMode = CompressionMode;
        Engine().Settings.RecordingFileName = File.string();
        Engine().PostTask(tc_RestartRecording);
        // The state is read straight after posting, with no pumping, so Record fails unless the
        // restart has already put the engine in es_Recording.
        if (Engine().EngineState.load() != es_Recording)
            return false;
        // A few frames written, then stopped.
        PumpUntil([&] { return Engine().FrameCounter() >= 5; }, 20000);
        Engine().PostTask(tc_StopGraph);
        // Waiting for the re-encoder to stop as well means a compress-after-recording file is
        // finished before its mode is read; up to 30 s.
        return PumpUntil([&] { return Engine().EngineState.load() == es_Idle && !Engine().Reencoding->Run; },
                         30000);
    }
    // Index of the first compressor with the FMP4 fourcc in the current list, or -1 when none is
    // listed.
    int Mpeg4()
    {
        const auto All = VideoCompressors()->Snapshot();
        for (std::size_t I = 0; I < All.size(); ++I)
            if (All[I].Compressor && All[I].Compressor->fourcc == quorvid::platform::kFourccFMP4)
                return int(I);
        return -1;
    }
    // A picture of the running preview, as the shot command saves it.
    bool Shot(const fs::path& File, int Dest)
    {
        // A shot needs a running preview that has delivered at least one frame, else
        // CaptureFrameTo has nothing to save.
        Engine().PostTask(tc_RestartPreview);
        if (!PumpUntil(
                [&] { return Engine().EngineState.load() == es_Preview && Engine().FrameCounter() > 0; },
                20000))
            return false;
        const bool Taken = Component->CaptureFrameTo(Dest, File.string());
        const bool Written =
            Taken && PumpUntil([&] { return fs::exists(File) && fs::file_size(File) > 0; }, 10000);
        Engine().PostTask(tc_StopGraph);
        PumpUntil([&] { return Engine().EngineState.load() == es_Idle; }, 10000);
        return Written;
    }

    TempDir Dir;
    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
};

mode_t ModeOf(const fs::path& File)
{
    struct stat Info {};
    // 07777 keeps the permission, setuid, setgid and sticky bits; a failed stat gives mode_t(-1),
    // which matches no expected mode.
    return ::stat(File.c_str(), &Info) == 0 ? (Info.st_mode & 07777) : mode_t(-1);
}

} // namespace

TEST_F(FileModesTest, EveryUserFileGetsTheModeTheUmaskGives)
{
    ASSERT_GE(Mpeg4(), 0);
    const quorvid::platform::Frame Picture =
        quorvid::platform::Frame::allocate(32, 24, quorvid::platform::PixelFormat::BGR24, true);
    struct TRoad {
        const char* Name;
        const char* File;
        std::function<bool(FileModesTest&, const fs::path&)> Make;
    };
    // Each road writes its file at F and returns whether it succeeded; the loop below then checks
    // the file's mode.
    const TRoad Roads[] = {
        {"recording", "plain.avi",
         [](FileModesTest& T, const fs::path& F) { return T.Record(F, cm_NoCompression); }},
        {"recording compressed on the fly", "onthefly.avi",
         [](FileModesTest& T, const fs::path& F) { return T.Record(F, cm_CompressOnTheFly); }},
        // Also the road of a compressed alarm video.
        {"recording compressed after the capture", "after.avi",
         [](FileModesTest& T, const fs::path& F) { return T.Record(F, cm_CompressAfterRecording); }},
        {"re-encoded recording", "reencoded.avi",
         [](FileModesTest& T, const fs::path& F) {
             const fs::path Source = T.Dir.path() / "source.avi";
             // The source clip is recorded once per umask pass, under that pass's mask, and reused
             // if it already exists.
             if (!fs::exists(Source) && !T.Record(Source, cm_NoCompression))
                 return false;
             T.Component->SetReencoding_SourceVideoClip(Source.string());
             T.Component->SetReencoding_NewVideoClip(F.string());
             T.Component->SetReencoding_UseVideoCompressor(true);
             T.Component->SetReencoding_WMVOutput(false);
             T.Engine().Settings.VideoCompressor = T.Mpeg4();
             if (!T.Component->StartReencoding())
                 return false;
             return PumpUntil(
                 [&] {
                     return T.Engine().EngineState.load() == es_Idle && !T.Engine().Reencoding->Run &&
                            fs::exists(F);
                 },
                 30000);
         }},
        {"snapshot as BMP", "shot.bmp",
         [](FileModesTest& T, const fs::path& F) { return T.Shot(F, fc_BmpFile); }},
        {"snapshot as JPEG", "shot.jpg",
         [](FileModesTest& T, const fs::path& F) { return T.Shot(F, fc_JpegFile); }},
        // The screen shots and the screen recording's thumbnail are written so.
        {"picture", "picture.bmp",
         [&Picture](FileModesTest&, const fs::path& F) {
             return quorvid::platform::writeBmpFile(Picture, F.string(),
                                                    quorvid::platform::ExistingFile::Replace, nullptr);
         }},
        {"thumbnail", "thumbnail.jpg",
         [&Picture](FileModesTest&, const fs::path& F) {
             return quorvid::platform::writeJpegFile(Picture, F.string(), {},
                                                     quorvid::platform::ExistingFile::Replace, nullptr);
         }},
    };
    // umask returns the previous mask, restored once both passes are done.
    const mode_t Kept = ::umask(022);
    for (const mode_t Mask : {mode_t(022), mode_t(027)}) {
        ::umask(Mask);
        for (const TRoad& Road : Roads) {
            // The mask shown as two octal digits: 022 gives 2 and 2, "umask 022"; 027 gives 2 and
            // 7, "umask 027".
            SCOPED_TRACE(std::string(Road.Name) + ", umask 0" + std::to_string(Mask >> 3 & 7) +
                         std::to_string(Mask & 7));
            Log->Clear();
            // The prefix is the mask in decimal (022 is 18, 027 is 23), so the two passes write
            // files with different names.
            const fs::path File = Dir.path() / (std::to_string(Mask) + "-" + Road.File);
            ASSERT_TRUE(Road.Make(*this, File)) << Log->Text();
            ASSERT_TRUE(fs::exists(File)) << Log->Text();
            // 0666 less the mask: 0644 under 022, 0640 under 027; a mismatch is printed in octal.
            EXPECT_EQ(ModeOf(File), 0666 & ~Mask) << std::oct << ModeOf(File);
        }
        // Removing the source makes the next pass record a new one under its own mask.
        fs::remove(Dir.path() / "source.avi");
    }
    ::umask(Kept);
}
