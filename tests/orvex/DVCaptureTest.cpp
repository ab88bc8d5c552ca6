// The DV camcorder's paths through the engine, on the simulated camcorder
// (PAL DV frames with a 440 Hz tone interleaved): native recordings (whole
// DV frames as DVSD video plus their sound), recordings decoded and
// compressed, the frame-rate reduction on the DV splitter, and the preview.
// Files are read back with ffprobe.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/media/MediaType.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

int CompressorIndex(const std::shared_ptr<TDevices>& List, std::uint32_t FourCC)
{
    const auto All = List ? List->Snapshot() : std::vector<TCapDeviceInfo>{};
    for (std::size_t I = 0; I < All.size(); ++I)
        if (All[I].Compressor && All[I].Compressor->fourcc == FourCC)
            return int(I);
    return -1;
}

double RateOf(const std::string& Fraction)
{
    const auto Slash = Fraction.find('/');
    if (Slash == std::string::npos)
        return 0.0;
    const double Den = std::stod(Fraction.substr(Slash + 1));
    return Den > 0 ? std::stod(Fraction.substr(0, Slash)) / Den : 0.0;
}

// A sanitizer build cannot encode a live camcorder's every frame in time,
// so there the counts are only checked to be there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFramesInTime = false;
#else
constexpr bool kFramesInTime = true;
#endif

class DVCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        media::SimulateReplug(media::kSimulatedCamcorderKey);
        RescanCaptureDevices();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        const int Camcorder = DeviceIndex(VideoCaptureDevices(), media::kSimulatedCamcorderKey);
        ASSERT_GE(Camcorder, 0);
        Component->SetVideoDevice(Camcorder);
        ASSERT_TRUE(Engine().DiscoverVideoDevice()) << Log->Text();
        Engine().Settings.VideoRenderer = vr_None;
        Engine().Settings.StoragePath = Dir.path().string();
        Component->OnRecordingCompleted = [this](TOrvex*, const std::string&, bool Success) {
            Completed = Success ? 1 : -1;
        };
    }
    void TearDown() override
    {
        Component.reset();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        RescanCaptureDevices();
    }

    TOrvexEngine& Engine() { return Component->Engine(); }

    // Records about Ms of the camcorder into File; true when the recording
    // ran and completed successfully.
    bool Record(const fs::path& File, int Ms)
    {
        Engine().Settings.RecordingFileName = File.string();
        Component->SetAudioRecording(true);
        Engine().PostTask(tc_RestartRecording);
        if (Engine().EngineState.load() != es_Recording || Engine().GraphState.load() != 2)
            return false;
        // Until the writer has had Ms worth of frames at the camcorder's 25 a
        // second: a busy machine delivers them later than the wall clock says.
        const TWriterInputs Inputs(Engine());
        if (Inputs.Streams() == 0 ||
            !PumpUntil([&] { return Inputs.EachHas(std::uint64_t(Ms) / 40); }, 60000))
            return false;
        Engine().PostTask(tc_StopGraph);
        return PumpUntil([&] { return Completed != 0; }, 5000) && Completed == 1;
    }

    TempDir Dir;
    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    int Completed = 0;
};

struct TRateCase {
    bool Reduce;
    const char* Rate; // of the recorded video
};

} // namespace

TEST_F(DVCaptureTest, TheCamcorderIsADVDeviceWithoutASeparateSoundDevice)
{
    EXPECT_TRUE(Component->IsDigitalVideoIn());
    // Nothing but the frames carries its sound: no sound device is bound.
    Component->SetFrameGrabber(fg_PreviewStream);
    Component->SetAudioDeviceRendering(true);
    Engine().PostTask(tc_RestartPreview);
    ASSERT_EQ(Engine().EngineState.load(), es_Preview) << Log->Text();
    EXPECT_TRUE(Engine().IsDVDevice());
    EXPECT_FALSE(Engine().AudioSourceFilter);
    EXPECT_TRUE(PumpUntil([&] { return Engine().FrameCounter() >= 5; })) << Log->Text();
    Engine().PostTask(tc_StopGraph);
    Pump(200);
    EXPECT_EQ(Engine().EngineState.load(), es_Idle);
}

// The deck's mode is read (ten times a second) only beside a graph on the
// camcorder: discovery's graph leaves no reader behind, a preview has one,
// and the preview's end ends it.
TEST_F(DVCaptureTest, TheTapeModeReaderRunsOnlyWithAGraphOnTheCamcorder)
{
    EXPECT_FALSE((Engine().TapeReader() != nullptr)) << "discovery left the deck's reader running";
    Component->SetFrameGrabber(fg_PreviewStream);
    Engine().PostTask(tc_RestartPreview);
    ASSERT_EQ(Engine().EngineState.load(), es_Preview) << Log->Text();
    EXPECT_TRUE((Engine().TapeReader() != nullptr));
    Engine().PostTask(tc_StopGraph);
    Pump(200);
    EXPECT_EQ(Engine().EngineState.load(), es_Idle);
    EXPECT_FALSE((Engine().TapeReader() != nullptr));
}

// The splitter's reduction reaches the preview: every second frame, and the
// pin says half the rate.
TEST_F(DVCaptureTest, ThePreviewRunsAtTheReducedRateWhenAsked)
{
    for (const TRateCase& Case : {TRateCase{false, "25/1"}, TRateCase{true, "25/2"}}) {
        SCOPED_TRACE(Case.Reduce ? "reduced" : "full rate");
        Component->SetDVReduceFrameRate(Case.Reduce);
        Component->SetFrameGrabber(fg_PreviewStream);
        Engine().PostTask(tc_RestartPreview);
        ASSERT_EQ(Engine().EngineState.load(), es_Preview) << Log->Text();
        ASSERT_TRUE(PumpUntil([&] { return Engine().FrameCounter() >= 3; })) << Log->Text();
        ASSERT_TRUE(Engine().VideoSourcePin);
        const auto Type = Engine().VideoSourcePin->connectionType();
        ASSERT_TRUE(Type);
        const std::int64_t Interval = Case.Reduce ? 800000 : 400000; // 100 ns units
        EXPECT_EQ(Type->avgTimePerFrame, Interval);
        Engine().PostTask(tc_StopGraph);
        Pump(200);
    }
}

// Native DV: the camcorder's frames as they come (the reduction is the
// preview's only) and the sound split off them, as long as the pictures.
TEST_F(DVCaptureTest, ANativeRecordingKeepsEveryFrameAndItsSound)
{
    for (const TRateCase& Case : {TRateCase{false, "25/1"}, TRateCase{true, "25/1"}}) {
        SCOPED_TRACE(Case.Reduce ? "reduced" : "full rate");
        Completed = 0;
        Component->SetDVReduceFrameRate(Case.Reduce);
        Component->SetRecordingInNativeFormat(true);
        const fs::path File =
            Dir.path() / (std::string("native-") + (Case.Reduce ? "half" : "full") + ".avi");
        ASSERT_TRUE(Record(File, 2000)) << Log->Text();

        auto Streams = ffprobeStreamsByType(File);
        ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
        EXPECT_EQ(Streams["video"]["codec_name"], "dvvideo");
        EXPECT_EQ(Streams["video"]["width"], "720");
        EXPECT_EQ(Streams["video"]["height"], "576");
        EXPECT_EQ(Streams["video"]["r_frame_rate"], Case.Rate);
        EXPECT_EQ(Streams["audio"]["codec_name"], "pcm_s16le");
        EXPECT_EQ(Streams["audio"]["sample_rate"], "48000");
        EXPECT_EQ(Streams["audio"]["channels"], "2");
        const int Frames = std::stoi(Streams["video"]["nb_read_frames"]);
        EXPECT_GE(Frames, kFramesInTime ? 35 : 5);
        const std::string Sound = decodeAudio(File.string(), "s16le");
        const double SoundSeconds = double(Sound.size()) / (4.0 * 48000);
        const double PictureSeconds = Frames / RateOf(Case.Rate);
        if (kFramesInTime)
            EXPECT_NEAR(SoundSeconds, PictureSeconds, 2.0 / 25);
        else
            EXPECT_GT(SoundSeconds, 0.1);
    }
}

// Decoded and compressed on the fly: the recording gets every frame the
// grabber before the split passes, at the reduced rate when asked, with the
// camcorder's sound beside them and as long as the pictures.
TEST_F(DVCaptureTest, ADecodedRecordingIsCompressedAtTheRateTheSplitterDelivers)
{
    const int Mjpg = CompressorIndex(VideoCompressors(), quorvid::platform::makeFourCC('M', 'J', 'P', 'G'));
    ASSERT_GE(Mjpg, 0);
    for (const TRateCase& Case : {TRateCase{false, "25/1"}, TRateCase{true, "25/2"}}) {
        SCOPED_TRACE(Case.Reduce ? "reduced" : "full rate");
        Completed = 0;
        Component->SetDVReduceFrameRate(Case.Reduce);
        Component->SetRecordingInNativeFormat(false);
        Component->SetFrameGrabber(fg_BothStreams);
        Engine().Settings.VideoCompressor = Mjpg;
        Engine().Settings.CompressionMode = cm_CompressOnTheFly;
        Engine().Settings.CompressionType = ct_Video;
        const fs::path File = Dir.path() / (std::string("mjpg-") + (Case.Reduce ? "half" : "full") + ".avi");
        ASSERT_TRUE(Record(File, 2000)) << Log->Text();
        const std::int64_t Delivered = Engine().FrameCounter();

        auto Streams = ffprobeStreamsByType(File);
        ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
        EXPECT_EQ(Streams["video"]["codec_name"], "mjpeg");
        EXPECT_EQ(Streams["video"]["r_frame_rate"], Case.Rate);
        EXPECT_EQ(Streams["audio"]["codec_name"], "pcm_s16le");
        const int Frames = std::stoi(Streams["video"]["nb_read_frames"]);
        // The file holds the frames the grabber passed on, those that were
        // still on their way at the stop included, and the first ones
        // however late the graph started; a frame lost before the grabber
        // leaves an empty chunk that keeps the timeline.
        const std::vector<long> Sizes = videoPacketSizes(File.string());
        const auto Pictures = std::count_if(Sizes.begin(), Sizes.end(), [](long Size) { return Size > 0; });
        std::string Chunks;
        for (long Size : Sizes)
            Chunks += std::to_string(Size) + " ";
        EXPECT_EQ(Pictures, Delivered) << "chunk sizes: " << Chunks << Log->Text();
        EXPECT_GE(Frames, kFramesInTime ? (Case.Reduce ? 17 : 35) : 3);
        const std::string Sound = decodeAudio(File.string(), "s16le");
        const double SoundSeconds = double(Sound.size()) / (4.0 * 48000);
        if (kFramesInTime)
            EXPECT_NEAR(SoundSeconds, Frames / RateOf(Case.Rate), 2.0 / RateOf(Case.Rate));
        else
            EXPECT_GT(SoundSeconds, 0.1);
    }
}

// Decoded and compressed at the size the size list names: "full" is the
// whole DV picture, "half" and "dc" the decoder's reduced outputs, whether
// the grabber decodes before the split or the capture branch has a decoder
// of its own. The camcorder's sound goes along.
TEST_F(DVCaptureTest, ADecodedRecordingHasTheSizeTheSizeListNames)
{
    const int Mjpg = CompressorIndex(VideoCompressors(), quorvid::platform::makeFourCC('M', 'J', 'P', 'G'));
    ASSERT_GE(Mjpg, 0);
    struct TSizeCase {
        TFrameGrabber Grabber;
        int SizeIndex;
        const char* Width;
        const char* Height;
    };
    for (const TSizeCase& Case :
         {TSizeCase{fg_BothStreams, 4, "720", "576"}, TSizeCase{fg_Disabled, 4, "720", "576"},
          TSizeCase{fg_Disabled, 1, "88", "72"}}) {
        const std::string Name = std::string(Case.Grabber == fg_Disabled ? "nograbber-" : "grabber-") +
                                 std::to_string(Case.SizeIndex);
        SCOPED_TRACE(Name);
        Completed = 0;
        Component->SetRecordingInNativeFormat(false);
        Component->SetFrameGrabber(Case.Grabber);
        Engine().Settings.VideoSize = Case.SizeIndex;
        Engine().Settings.VideoCompressor = Mjpg;
        Engine().Settings.CompressionMode = cm_CompressOnTheFly;
        Engine().Settings.CompressionType = ct_Video;
        const fs::path File = Dir.path() / (Name + ".avi");
        ASSERT_TRUE(Record(File, 2000)) << Log->Text();

        auto Streams = ffprobeStreamsByType(File);
        ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
        EXPECT_EQ(Streams["video"]["codec_name"], "mjpeg");
        EXPECT_EQ(Streams["video"]["codec_tag_string"], "MJPG");
        EXPECT_EQ(Streams["video"]["width"], Case.Width);
        EXPECT_EQ(Streams["video"]["height"], Case.Height);
        EXPECT_EQ(Streams["video"]["r_frame_rate"], "25/1");
        EXPECT_EQ(Streams["audio"]["codec_name"], "pcm_s16le");
        EXPECT_EQ(Streams["audio"]["sample_rate"], "48000");
        const int Frames = std::stoi(Streams["video"]["nb_read_frames"]);
        EXPECT_GE(Frames, kFramesInTime ? 35 : 3);
        const std::string Sound = decodeAudio(File.string(), "s16le");
        const double SoundSeconds = double(Sound.size()) / (4.0 * 48000);
        if (kFramesInTime)
            EXPECT_NEAR(SoundSeconds, Frames / 25.0, 2.0 / 25);
        else
            EXPECT_GT(SoundSeconds, 0.1);
    }
}

// DVRgb219: the camcorder's decoded picture in RGB keeps DV's studio range
// (16 to 235) rather than being stretched to 0 to 255: the test picture's
// white and black show it (a few pixels beside edges overshoot in either
// range, so the levels are the brightest 2 % and the darkest 10 %: the
// magenta, red and blue bars have no green).
TEST_F(DVCaptureTest, DVRgb219KeepsTheDecodedRgbInTheStudioRange)
{
    struct Row {
        bool Rgb219;
        int White; // green, within 4
        int Black;
    };
    for (const Row& R : {Row{false, 255, 0}, Row{true, 235, 16}}) {
        SCOPED_TRACE(R.Rgb219 ? "studio range" : "full range");
        Component->SetDVRgb219(R.Rgb219);
        Component->SetFrameGrabber(fg_PreviewStream);
        std::atomic<int> Seen{0};
        std::atomic<int> White{-1};
        std::atomic<int> Black{-1};
        Component->OnFrameOverlayUsingDIB = [&](TOrvex*, const TFrameInfo&, quorvid::platform::Frame* F) {
            std::vector<int> Greens;
            for (int Y = 0; Y < F->height(); ++Y)
                for (int X = 0; X < F->width(); ++X)
                    Greens.push_back(int(F->pixelRgb(X, Y) >> 8 & 0xFF));
            std::sort(Greens.begin(), Greens.end());
            White = Greens[Greens.size() * 98 / 100];
            Black = Greens[Greens.size() * 10 / 100];
            ++Seen;
        };
        Engine().PostTask(tc_RestartPreview);
        ASSERT_EQ(Engine().EngineState.load(), es_Preview) << Log->Text();
        ASSERT_TRUE(PumpUntil([&] { return Seen.load() >= 3; })) << Log->Text();
        Engine().PostTask(tc_StopGraph);
        Pump(200);
        Component->OnFrameOverlayUsingDIB = nullptr;
        EXPECT_NEAR(White.load(), R.White, 4);
        EXPECT_NEAR(Black.load(), R.Black, 4);
    }
}
