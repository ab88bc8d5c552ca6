// The engine's graphs end to end on the simulated webcam and microphone:
// previews through the task worker, recordings to AVI read back with
// ffprobe, the failures of a start and what they leave behind, held starts,
// synchronized starts that are stopped, holding a recording, and the grabber
// chain the insertion builds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "orvex/Dialogs.h"
#include "orvex/filters/Torvex.h"
#include "platform/media/CodecEncoderElement.h"
#include "platform/media/Pipeline.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"
#include "tests/platform/media/GraphTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// What the component raised, in order.
struct TEventLog {
    std::mutex Mutex;
    std::vector<std::string> Seen;
    void Add(std::string Text)
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        Seen.push_back(std::move(Text));
    }
    int Count(const std::string& Text)
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return int(std::count(Seen.begin(), Seen.end(), Text));
    }
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return Seen;
    }
};

int CompressorIndex(const std::shared_ptr<TDevices>& List, std::uint32_t FourCC, const std::string& Factory)
{
    const auto All = List ? List->Snapshot() : std::vector<TCapDeviceInfo>{};
    for (std::size_t I = 0; I < All.size(); ++I)
        if (All[I].Compressor && ((FourCC && All[I].Compressor->fourcc == FourCC) ||
                                  (!Factory.empty() && All[I].Compressor->gstFactory == Factory)))
            return int(I);
    return -1;
}

constexpr std::uint32_t FourCC(const char* T)
{
    return std::uint32_t(std::uint8_t(T[0])) | (std::uint32_t(std::uint8_t(T[1])) << 8) |
           (std::uint32_t(std::uint8_t(T[2])) << 16) | (std::uint32_t(std::uint8_t(T[3])) << 24);
}

class GraphLifecycleTest : public TWebcamEngineTest {
protected:
    void SetUp() override
    {
        TWebcamEngineTest::SetUp();
        if (HasFatalFailure())
            return;
        Component->OnPreviewStarted = [this](TOrvex*) { Events.Add("preview started"); };
        Component->OnRecordingStarted = [this](TOrvex*, const std::string& File) {
            Events.Add("recording started " + File);
            RunningWhenStarted = Engine().GraphState.load() == 2;
        };
        Component->OnRecordingCompleted = [this](TOrvex*, const std::string& File, bool Success) {
            Events.Add("recording completed " + File + (Success ? " true" : " false"));
        };
        Component->OnInactive = [this](TOrvex*) { Events.Add("inactive"); };
    }
    // Runs queued events (the worker's timer runs in the GUI loop).
    void Settle(int Ms = 300) { Pump(Ms); }

    void UseMjpgWithSound(const fs::path& File)
    {
        const int Mjpg = CompressorIndex(VideoCompressors(), FourCC("MJPG"), "");
        ASSERT_GE(Mjpg, 0);
        Engine().Settings.VideoCompressor = Mjpg;
        Engine().Settings.CompressionMode = cm_CompressOnTheFly;
        Engine().Settings.CompressionType = ct_Video;
        Component->SetAudioRecording(true);
        Engine().Settings.RecordingFileName = File.string();
    }

    bool StartRecording()
    {
        Engine().PostTask(tc_RestartRecording);
        return Engine().EngineState.load() == es_Recording && Engine().GraphState.load() == 2;
    }
    void Stop()
    {
        Engine().PostTask(tc_StopGraph);
        Settle();
    }
    // Records until each of the writer's inputs has had Buffers: a busy
    // machine may spend seconds before its sources deliver the first.
    void RecordUntilWritten(std::uint64_t Buffers = 10)
    {
        const TWriterInputs Inputs(Engine());
        ASSERT_GT(Inputs.Streams(), 0u) << Log->Text();
        ASSERT_TRUE(PumpUntil([&] { return Inputs.EachHas(Buffers); }, 60000)) << Log->Text();
    }

    TEventLog Events;
    std::atomic<bool> RunningWhenStarted{false};
};

// Sound and pictures last alike when the frames come in time; a sanitizer
// build is too slow for a live source's every frame (the writer does not yet
// fill gaps), so there only the sound's presence is checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFramesInTime = false;
#else
constexpr bool kFramesInTime = true;
#endif

void ExpectSoundAsLong(double AudioSeconds, int Frames, double Tolerance)
{
    EXPECT_GT(AudioSeconds, 0.2);
    if (kFramesInTime) {
        EXPECT_NEAR(AudioSeconds, Frames / 30.0, Tolerance);
    }
}

} // namespace

TEST_F(GraphLifecycleTest, APreviewWithoutADisplayStillFeedsTheGrabberAndStopsCleanly)
{
    Component->SetFrameGrabber(fg_PreviewStream);
    Engine().PostTask(tc_RestartPreview);
    ASSERT_EQ(Engine().EngineState.load(), es_Preview) << Log->Text();
    EXPECT_EQ(Engine().ActivationState.load(), as_Running);
    EXPECT_TRUE(PumpUntil([&] { return Engine().FrameCounter() >= 10; })) << Log->Text();
    Settle();
    EXPECT_EQ(Events.Count("preview started"), 1);
    EXPECT_TRUE(VideoCaptureDevices()->InfoAt(WebcamIndex())->InUse);

    Stop();
    EXPECT_EQ(Engine().EngineState.load(), es_Idle);
    EXPECT_EQ(Engine().ActivationState.load(), as_None);
    EXPECT_FALSE(Engine().FilterGraph);
    EXPECT_FALSE(VideoCaptureDevices()->InfoAt(WebcamIndex())->InUse);
    EXPECT_EQ(Events.All(), (std::vector<std::string>{"preview started", "inactive"}));
    EXPECT_EQ(TBusyCursor::Depth(), 0);
}

TEST_F(GraphLifecycleTest, APreviewThatCannotRunSetsPendingAndARefreshBringsItBack)
{
    // Another graph holds the webcam: the preview is built but cannot run.
    std::string Error;
    auto Other = media::Graph::create("holder", &Error);
    ASSERT_TRUE(Other) << Error;
    const auto Webcam = VideoCaptureDevices()->InfoAt(WebcamIndex());
    auto Source = Other->addDeviceSource(*Webcam->Device, "webcam", &Error);
    auto Sink = Other->addFilter("fakesink", "sink");
    ASSERT_TRUE(Source && Sink) << Error;
    ASSERT_TRUE(Other->connect(Source->findPin("Capture"), Sink->findPin("sink"), &Error)) << Error;
    ASSERT_TRUE(Other->run());

    Engine().PostTask(tc_RestartPreview);
    Settle();
    EXPECT_EQ(Engine().EngineState.load(), es_Idle);
    EXPECT_FALSE(Engine().FilterGraph);
    EXPECT_TRUE(Engine().PreviewPending.load());
    EXPECT_TRUE(Log->Has(e_failed_to_start_preview, "failed to start preview")) << Log->Text();
    EXPECT_EQ(Events.Count("preview started"), 0);

    Other->stop();
    Engine().RefreshPreview("test");
    EXPECT_EQ(Engine().EngineState.load(), es_Preview) << Log->Text();
    Settle();
    EXPECT_EQ(Events.Count("preview started"), 1);
    Stop();
}

TEST_F(GraphLifecycleTest, AnMjpgRecordingWithSoundIsCompleteAndAnnouncedOnce)
{
    const fs::path File = Dir.path() / "clip.avi";
    UseMjpgWithSound(File);
    // The grabber before the split counts every frame the capture branch gets.
    Component->SetFrameGrabber(fg_BothStreams);
    ASSERT_TRUE(StartRecording()) << Log->Text();
    EXPECT_TRUE(Log->Has(w_frame_grabber_requires_CPU, "requires CPU"));
    ASSERT_NO_FATAL_FAILURE(RecordUntilWritten(50));
    Stop();
    const std::int64_t Delivered = Engine().FrameCounter();
    EXPECT_TRUE(RunningWhenStarted.load());
    EXPECT_EQ(Events.All(),
              (std::vector<std::string>{"recording started " + File.string(),
                                        "recording completed " + File.string() + " true", "inactive"}))
        << Log->Text();

    auto Streams = ffprobeStreamsByType(File);
    ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
    EXPECT_EQ(Streams["video"]["codec_name"], "mjpeg");
    const int Frames = std::stoi(Streams["video"]["nb_read_frames"]);
    EXPECT_GE(Frames, kFramesInTime ? 45 : 10);
    EXPECT_NEAR(Frames, Delivered, 1);
    const std::string Sound = decodeAudio(File.string(), "s16le");
    const int Rate = std::stoi(Streams["audio"]["sample_rate"]);
    const int Channels = std::stoi(Streams["audio"]["channels"]);
    const double AudioSeconds = double(Sound.size()) / (2.0 * Channels * Rate);
    // The picture's length is its timeline: a camera that fell behind on a
    // busy machine leaves empty chunks in its frames' places.
    const std::vector<long> Times = videoPacketTimes(File.string());
    ASSERT_FALSE(Times.empty());
    const int Timeline = int(Times.back()) + 1;
    ExpectSoundAsLong(AudioSeconds, Timeline, 2.0 / 30.0);

    // The sound is the master stream: the header keeps the camera's rate while
    // picture and sound agree within a frame, and otherwise says frames per
    // second of sound (a loaded machine can drift by more than a frame).
    const std::string HeaderRate = Streams["video"]["r_frame_rate"];
    if (kFramesInTime) {
        EXPECT_EQ(HeaderRate, "30/1");
    }
    const std::size_t Slash = HeaderRate.find('/');
    ASSERT_NE(Slash, std::string::npos) << HeaderRate;
    const double FramesPerSecond =
        std::stod(HeaderRate.substr(0, Slash)) / std::stod(HeaderRate.substr(Slash + 1));
    EXPECT_NEAR(Timeline / FramesPerSecond, AudioSeconds, 1.0 / 30.0 + 0.002) << HeaderRate;
}

// Compression after the recording: the capture goes into the ".rec" file
// uncompressed and is compressed into the recording after the stop; the
// recording is announced only once the compressed file is in place, and the
// ".rec" no longer looks like a recording (the next one reuses it).
TEST_F(GraphLifecycleTest, CompressionAfterRecordingCompressesTheRecFileIntoTheRecording)
{
    const fs::path File = Dir.path() / "after.avi";
    const fs::path Rec = Dir.path() / "capture.rec";
    UseMjpgWithSound(File);
    Engine().Settings.CompressionMode = cm_CompressAfterRecording;
    Engine().PreallocCapFileName = Rec.string();
    Engine().PreallocCapFileSizeInMB = 1;
    std::vector<int> Percents;
    Component->OnReencodingStarted = [this](TOrvex*, const std::string& Source, const std::string& Dest) {
        Events.Add("reencoding started " + Source + " " + Dest);
    };
    Component->OnReencodingProgress = [&](TOrvex*, const TProgressInfo& Info) {
        Percents.push_back(Info.Percent);
    };
    Component->OnReencodingCompleted = [this](TOrvex*, const std::string& Source, const std::string& Dest,
                                              bool Success) {
        Events.Add("reencoding completed " + Source + " " + Dest + (Success ? " true" : " false"));
    };
    Engine().Settings.CompressionType = ct_Video;
    // Counted before the split, as the capture branch gets them: the preview
    // branch drops frames when the machine is busy.
    Component->SetFrameGrabber(fg_BothStreams);
    ASSERT_TRUE(StartRecording()) << Log->Text();
    EXPECT_FALSE(Log->Has(w_information, "compressing while recording")) << Log->Text();
    ASSERT_NO_FATAL_FAILURE(RecordUntilWritten());
    Stop();
    // The engine goes inactive last, once the compressed file is in place.
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto Seen = Events.All();
            return Events.Count("recording completed " + File.string() + " true") == 1 &&
                   Seen.back() == "inactive";
        },
        20000))
        << Log->Text();
    const auto All = Events.All();
    const std::vector<std::string> Tail(All.end() - 4, All.end());
    EXPECT_EQ(Tail, (std::vector<std::string>{"reencoding started " + Rec.string() + " " + File.string(),
                                              "reencoding completed " + Rec.string() + " " + File.string() +
                                                  " true",
                                              "recording completed " + File.string() + " true", "inactive"}))
        << testing::PrintToString(All) << "\n"
        << Log->Text();
    ASSERT_FALSE(Percents.empty());
    EXPECT_TRUE(std::is_sorted(Percents.begin(), Percents.end())) << testing::PrintToString(Percents);
    EXPECT_EQ(Percents.back(), 100);
    auto Streams = ffprobeStreamsByType(File);
    ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
    EXPECT_EQ(Streams["video"]["codec_name"], "mjpeg");
    EXPECT_EQ(Streams["audio"]["codec_name"], "pcm_s16le");
    EXPECT_NEAR(std::stoi(Streams["video"]["nb_read_frames"]), Engine().FrameCounter(), 1);
    // The ".rec" stays as free space and says it holds no recording.
    ASSERT_TRUE(fs::exists(Rec));
    std::ifstream In(Rec, std::ios::binary);
    char Head[4] = {};
    In.read(Head, 4);
    EXPECT_NE(std::string(Head, 4), "RIFF");
    EXPECT_EQ(Engine().EngineState.load(), es_Idle);
}

TEST_F(GraphLifecycleTest, UncompressedRecordingKeepsEveryFrameAsDib)
{
    const fs::path File = Dir.path() / "raw.avi";
    Engine().Settings.RecordingFileName = File.string();
    Component->SetFrameGrabber(fg_BothStreams);
    ASSERT_TRUE(StartRecording()) << Log->Text();
    ASSERT_NO_FATAL_FAILURE(RecordUntilWritten());
    Stop();
    auto Streams = ffprobeStreamsByType(File);
    ASSERT_TRUE(Streams.count("video")) << Log->Text();
    EXPECT_EQ(Streams["video"]["codec_name"], "rawvideo");
    EXPECT_FALSE(Streams.count("audio"));
    EXPECT_NEAR(std::stoi(Streams["video"]["nb_read_frames"]), Engine().FrameCounter(), 1);
}

// A camera giving Motion JPEG, recorded compressed: the JPEG is decoded once,
// in front of the split, not once behind it for each branch, wherever the
// frame grabber sits; the two branches still agree on one picture format
// when one of them asks for RGB and the other for YUV.
TEST_F(GraphLifecycleTest, ACamerasMotionJpegIsDecodedOnceForBothBranches)
{
    const auto LineOf = [](const std::string& List, const std::string& Wanted) {
        int Index = 0;
        for (std::size_t Start = 0; Start < List.size(); ++Index) {
            const std::size_t End = List.find("\r\n", Start);
            if (List.substr(Start, End - Start).find(Wanted) != std::string::npos)
                return Index;
            if (End == std::string::npos)
                break;
            Start = End + 2;
        }
        return -1;
    };
    // The camera gives Motion JPEG from 640x480 up.
    const int Size = LineOf(Component->VideoSizes(), "640x480");
    const int Subtype = LineOf(Component->VideoSubtypes(), "MJPG");
    ASSERT_GE(Size, 0) << Component->VideoSizes();
    ASSERT_GE(Subtype, 0) << Component->VideoSubtypes();
    Component->SetVideoSize(Size);
    for (const int Grabber : {fg_PreviewStream, fg_BothStreams, fg_Disabled}) {
        SCOPED_TRACE("frame grabber " + std::to_string(Grabber));
        Engine().Settings.VideoSubtype = Subtype;
        const fs::path File = Dir.path() / ("decoded-once-" + std::to_string(Grabber) + ".avi");
        UseMjpgWithSound(File);
        Component->SetFrameGrabber(TFrameGrabber(Grabber));
        ASSERT_TRUE(StartRecording()) << Log->Text();
        // Frames, not a time: a busy machine decodes and records fewer per second.
        ASSERT_NO_FATAL_FAILURE(RecordUntilWritten());
        if (Grabber != fg_Disabled) {
            EXPECT_TRUE(PumpUntil([&] { return Engine().FrameCounter() >= 10; }, 60000)) << Log->Text();
        }
        ASSERT_TRUE(Engine().FilterGraph) << Log->Text();
        int Decoders = 0;
        for (const auto& Filter : Engine().FilterGraph->filters())
            Decoders += Filter->factoryName() == "jpegdec";
        const std::int64_t Grabbed = Engine().FrameCounter();
        Stop();
        EXPECT_EQ(Decoders, 1);
        if (Grabber != fg_Disabled) {
            EXPECT_GE(Grabbed, 10);
        }

        auto Streams = ffprobeStreamsByType(File);
        ASSERT_TRUE(Streams.count("video")) << Log->Text();
        EXPECT_EQ(Streams["video"]["codec_name"], "mjpeg");
        EXPECT_EQ(Streams["video"]["width"], "640");
        EXPECT_EQ(Streams["video"]["height"], "480");
        EXPECT_GE(std::stoi(Streams["video"]["nb_read_frames"]), 5);
    }
}

TEST_F(GraphLifecycleTest, RecordingWhilePreviewingStopsThePreviewWithoutACompletion)
{
    Engine().PostTask(tc_RestartPreview);
    ASSERT_EQ(Engine().EngineState.load(), es_Preview) << Log->Text();
    Settle();
    const fs::path File = Dir.path() / "after-preview.avi";
    UseMjpgWithSound(File);
    ASSERT_TRUE(StartRecording()) << Log->Text();
    Pump(500);
    Stop();
    EXPECT_EQ(Events.All(),
              (std::vector<std::string>{"preview started", "inactive", "recording started " + File.string(),
                                        "recording completed " + File.string() + " true", "inactive"}));
    EXPECT_TRUE(fs::exists(File));
}

TEST_F(GraphLifecycleTest, AFailedStartReportsLeavesIdleAndNoFile)
{
    const fs::path Blocker = Dir.path() / "a-file";
    std::ofstream(Blocker) << "x";
    struct TCase {
        const char* Name;
        std::function<void(TOrvexEngine&)> Arrange;
        TLogType Code;
        const char* Text;
    };
    const TCase Cases[] = {
        {"compressor index past the list",
         [](TOrvexEngine& E) { E.Settings.VideoCompressor = VideoCompressors()->DeviceCount(); },
         e_index_out_of_range, "index of video compressor out of range"},
        {"compressor that cannot take the stream",
         [](TOrvexEngine& E) {
             // A sound encoder cannot stand in the video branch; codec-table
             // rows without a GStreamer element run on the component's own
             // encoder, so only a listed entry with neither is unsuitable.
             E.Settings.VideoCompressor = -1;
             const auto All = VideoCompressors()->Snapshot();
             for (std::size_t I = 0; I < All.size(); ++I)
                 if (All[I].Compressor && All[I].Compressor->gstFactory.empty() &&
                     !All[I].Compressor->uncompressed &&
                     !quorvid::platform::media::RunsOnCodecEncoder(All[I].Compressor->fourcc,
                                                                   All[I].Compressor->fromCodecTable,
                                                                   All[I].Compressor->gstFactory))
                     E.Settings.VideoCompressor = int(I);
         },
         e_video_compressor_not_suitable, "not suitable"},
        {"folder that cannot be made",
         [&](TOrvexEngine& E) { E.Settings.RecordingFileName = (Blocker / "sub" / "x.avi").string(); },
         e_failed_to_create_directory, "cannot create directory"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Log->Clear();
        const fs::path File = Dir.path() / "failed.avi";
        UseMjpgWithSound(File);
        Case.Arrange(Engine());
        if (Engine().Settings.VideoCompressor < 0)
            continue; // no such compressor on this system
        EXPECT_FALSE(StartRecording());
        Settle();
        EXPECT_EQ(Engine().EngineState.load(), es_Idle);
        EXPECT_FALSE(Engine().FilterGraph);
        EXPECT_TRUE(Log->Has(Case.Code, Case.Text)) << Log->Text();
        EXPECT_TRUE(Log->Has(e_failed_to_start_recording, "failed to start Recording")) << Log->Text();
        EXPECT_FALSE(fs::exists(File));
        EXPECT_FALSE(fs::exists(Blocker / "sub"));
        EXPECT_FALSE(VideoCaptureDevices()->InfoAt(WebcamIndex())->InUse);
    }
    for (const std::string& Seen : Events.All())
        EXPECT_EQ(Seen.rfind("recording started", 0), std::string::npos) << Seen;
}

TEST_F(GraphLifecycleTest, ARunThatFailsIsNoRecording)
{
    std::string Error;
    auto Other = media::Graph::create("holder", &Error);
    const auto Webcam = VideoCaptureDevices()->InfoAt(WebcamIndex());
    auto Source = Other->addDeviceSource(*Webcam->Device, "webcam", &Error);
    auto Sink = Other->addFilter("fakesink", "sink");
    ASSERT_TRUE(Source && Sink) << Error;
    ASSERT_TRUE(Other->connect(Source->findPin("Capture"), Sink->findPin("sink"), &Error)) << Error;
    ASSERT_TRUE(Other->run());

    // An automatic name: its number and file go back when the start fails.
    UseMjpgWithSound({});
    Engine().Settings.RecordingFileName.clear();
    EXPECT_FALSE(StartRecording());
    Settle();
    Other->stop();
    EXPECT_EQ(Engine().EngineState.load(), es_Idle);
    EXPECT_TRUE(Log->Has(e_failed_to_start_recording, "failed to start Recording")) << Log->Text();
    for (const std::string& Seen : Events.All())
        EXPECT_EQ(Seen.rfind("recording started", 0), std::string::npos) << Seen;
    for (const auto& Entry : fs::directory_iterator(Dir.path()))
        ADD_FAILURE() << "left behind: " << Entry.path();
}

TEST_F(GraphLifecycleTest, AHeldStartWaitsForItsRelease)
{
    const fs::path File = Dir.path() / "held.avi";
    UseMjpgWithSound(File);
    Engine().Settings.HoldRecording = true;
    int Ready = 0;
    Component->OnRecordingReadyToStart = [&](TOrvex*) { ++Ready; };
    ASSERT_TRUE(StartRecording()) << Log->Text();
    Settle(500);
    EXPECT_EQ(Ready, 1);
    EXPECT_TRUE(Engine().HeldStartWaiting.load());
    EXPECT_EQ(Events.Count("recording started " + File.string()), 0);

    // The component's resume is the graph's release.
    ASSERT_TRUE(Component->ResumeRecording()) << Log->Text();
    EXPECT_FALSE(Engine().HeldStartWaiting.load());
    ASSERT_NO_FATAL_FAILURE(RecordUntilWritten(20));
    Stop();
    EXPECT_EQ(Ready, 1);
    EXPECT_EQ(Events.All(),
              (std::vector<std::string>{"recording started " + File.string(),
                                        "recording completed " + File.string() + " true", "inactive"}));
    auto Streams = ffprobeStreamsByType(File);
    ASSERT_TRUE(Streams.count("video"));
    EXPECT_GE(std::stoi(Streams["video"]["nb_read_frames"]), 15);
}

TEST_F(GraphLifecycleTest, AGraphWaitingForASynchronizedStartCanBeStopped)
{
    Engine().Settings.Synchronized = true;
    Engine().PostTask(tc_RestartPreview);
    ASSERT_EQ(Engine().EngineState.load(), es_Preview) << Log->Text();
    EXPECT_EQ(Engine().ActivationState.load(), as_WaitingForSyncStart);
    EXPECT_FALSE(Engine().GraphActive.load());
    EXPECT_TRUE(VideoCaptureDevices()->InfoAt(WebcamIndex())->InUse);
    Engine().RequestStop();
    Settle();
    EXPECT_EQ(Engine().EngineState.load(), es_Idle);
    EXPECT_FALSE(Engine().FilterGraph);
    EXPECT_FALSE(VideoCaptureDevices()->InfoAt(WebcamIndex())->InUse);
}

TEST_F(GraphLifecycleTest, AHeldRecordingLeavesTheHeldSpanOut)
{
    const fs::path File = Dir.path() / "paused.avi";
    UseMjpgWithSound(File);
    Engine().RecordingCanPause = true;
    EXPECT_FALSE(Engine().PauseRecordingHold()); // nothing runs yet
    ASSERT_TRUE(StartRecording()) << Log->Text();
    for (int Slot : {slot_VideoHold, slot_AudioHold, slot_VideoClear})
        EXPECT_TRUE(Engine().OwnFilter(Slot).Filter) << "slot " << Slot;
    Pump(1000);
    EXPECT_TRUE(Engine().PauseRecordingHold());
    EXPECT_FALSE(Engine().PauseRecordingHold()); // already held
    Pump(1000);
    EXPECT_TRUE(Engine().ResumeRecordingHold());
    Pump(1000);
    Stop();
    auto Streams = ffprobeStreamsByType(File);
    ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
    const int Frames = std::stoi(Streams["video"]["nb_read_frames"]);
    EXPECT_LT(Frames, 75) << "the held second is left out";
    EXPECT_GT(Frames, kFramesInTime ? 45 : 10);
    const std::string Sound = decodeAudio(File.string(), "s16le");
    const double AudioSeconds = double(Sound.size()) / (2.0 * std::stoi(Streams["audio"]["channels"]) *
                                                        std::stoi(Streams["audio"]["sample_rate"]));
    ExpectSoundAsLong(AudioSeconds, Frames, 0.25);
}

TEST_F(GraphLifecycleTest, GrabberInsertionBuildsTheChainItsSettingsAskFor)
{
    struct TCase {
        const char* Name;
        int RGBFormat;
        bool TextOverlay;
        int SampleCapture;
        std::vector<int> Slots;   // slots filled, in stream order
        bool PreGrabberHandsOver; // the RGB24 grabber's EngineMark
    };
    const TCase Cases[] = {
        {"24-bit grabber alone", fgf_RGB24, true, sc_Disabled, {slot_FrameGrabber}, false},
        {"16-bit grabber with an overlay",
         fgf_RGB565,
         true,
         sc_Disabled,
         {slot_RGB24Grabber, slot_FrameGrabber},
         false},
        {"16-bit grabber without drawing", fgf_RGB565, false, sc_Disabled, {slot_FrameGrabber}, false},
        {"sample after the drawing",
         fgf_RGB24,
         false,
         sc_AfterOnDraw,
         {slot_FrameGrabber, slot_VideoSample},
         false},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Component->SetTextOverlay_Enabled(Case.TextOverlay);
        Component->SetSampleCapture_Video(Case.SampleCapture);
        Engine().EngineState = es_Preview;
        ASSERT_TRUE(Engine().CheckBuildOptions(false));
        ASSERT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
        TPinRef Pin = Engine().VideoSourcePin;
        ASSERT_TRUE(Engine().InsertGrabber(Pin, GRB_RGB, nullptr, slot_FrameGrabber, Case.RGBFormat))
            << Log->Text();
        // Walk downstream from the source: the grabbers in stream order.
        std::vector<int> Order;
        TPinRef Walk = Engine().VideoSourcePin;
        while (Walk && Walk->connectedTo()) {
            const TFilterRef Next = Walk->connectedTo()->filter();
            for (int Slot = 0; Slot < kOwnFilterSlots; ++Slot)
                if (Engine().OwnFilter(Slot).Filter == Next)
                    Order.push_back(Slot);
            Walk.reset();
            for (const auto& Each : Next->pins())
                if (Each->direction() == PinDirection::Output && Each->connectedTo())
                    Walk = Each;
        }
        EXPECT_EQ(Order, Case.Slots);
        EXPECT_EQ(Pin, Engine().FindPinByDirection(Engine().OwnFilter(Case.Slots.back()).Filter,
                                                   PinDirection::Output, 0));
        if (const auto* Block = Engine().OwnFilter(slot_RGB24Grabber).Handler.Block()) {
            EXPECT_EQ(TorvexLoad(Block->EngineMark) != 0, Case.PreGrabberHandsOver);
        }
        for (int Slot : Case.Slots)
            EXPECT_EQ(Engine().OwnFilter(Slot).Kind, Slot == slot_VideoSample ? GRB_Sample : GRB_RGB);
        Engine().ClearGraph(true);
    }
}

TEST_F(GraphLifecycleTest, SoundIsRenderedThroughThePipelinesOwnAudioBranch)
{
    // A preview plays the microphone, muted as asked and switchable while it runs.
    Component->SetAudioDeviceRendering(true);
    Engine().Settings.MuteAudioRendering = true;
    Engine().PostTask(tc_RestartPreview);
    ASSERT_EQ(Engine().EngineState.load(), es_Preview) << Log->Text();
    EXPECT_TRUE(Engine().AudioRendered);
    ASSERT_TRUE(Engine().AudioVolumeFilter);
    EXPECT_EQ(Engine().AudioVolumeFilter->property("mute"), "true");
    Engine().Settings.MuteAudioRendering = false;
    Engine().ApplyMuteAudioRendering();
    EXPECT_EQ(Engine().AudioVolumeFilter->property("mute"), "false");
    Stop();

    // A recording that also plays its sound opens the microphone once: the
    // recorded and the played sound come from one tee.
    const fs::path File = Dir.path() / "heard.avi";
    UseMjpgWithSound(File);
    ASSERT_TRUE(StartRecording()) << Log->Text();
    EXPECT_TRUE(Log->Has(w_player_audio_should_be_disabled, "AUDIO RENDERING DURING Recording"));
    EXPECT_TRUE(Engine().AudioTeeFilter);
    EXPECT_TRUE(Engine().AudioRendered);
    ASSERT_NO_FATAL_FAILURE(RecordUntilWritten());
    Stop();
    auto Streams = ffprobeStreamsByType(File);
    ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
    const int Frames = std::stoi(Streams["video"]["nb_read_frames"]);
    const std::string Sound = decodeAudio(File.string(), "s16le");
    const double AudioSeconds = double(Sound.size()) / (2.0 * std::stoi(Streams["audio"]["channels"]) *
                                                        std::stoi(Streams["audio"]["sample_rate"]));
    ExpectSoundAsLong(AudioSeconds, Frames, 2.0 / 30.0);
}

TEST_F(GraphLifecycleTest, AnEncoderCardIsRecordedAsItsOwnStream)
{
    const fs::path Mpg = Dir.path() / "encoder.mpg";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-f", "lavfi", "-i",
                        "sine=sample_rate=48000", "-t", "1", "-c:v", "mpeg2video", "-c:a", "mp2", "-ac", "2",
                        "-f", "mpeg", Mpg.string()}));
    media::RemoveSimulatedFileDevice("test-graphs-mpeg");
    ASSERT_TRUE(media::AddSimulatedFileDevice("test-graphs-mpeg", "Test encoder card", Mpg.string()));
    VideoCaptureDevices()->Rebuild();
    Component->SetVideoDevice(DeviceIndex(VideoCaptureDevices(), "test-graphs-mpeg"));
    Component->SetFrameGrabber(fg_Disabled);
    const fs::path File = Dir.path() / "raw.mpg";
    Engine().Settings.RecordingFileName = File.string();
    ASSERT_TRUE(StartRecording()) << Log->Text();
    EXPECT_TRUE(Engine().OwnFilter(slot_RawWriter).Filter);
    EXPECT_FALSE(Engine().MuxFilter);
    // Half as much again as the card's whole clip written, not a time: the
    // looped clip comes at its own pace, slower on a busy machine.
    const std::uintmax_t Wanted = fs::file_size(Mpg) * 3 / 2;
    ASSERT_TRUE(PumpUntil(
        [&] {
            std::error_code Ec;
            const std::uintmax_t Size = fs::file_size(File, Ec);
            return !Ec && Size >= Wanted;
        },
        60000))
        << Log->Text();
    Stop();
    EXPECT_EQ(Events.Count("recording completed " + File.string() + " true"), 1);
    auto Streams = ffprobeStreamsByType(File);
    ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
    EXPECT_EQ(Streams["video"]["codec_name"], "mpeg2video");
    EXPECT_EQ(Streams["audio"]["codec_name"], "mp2");
    // Whole pictures of the card's stream, as they came (the looped file
    // runs at its own pace, so the count is not fixed).
    EXPECT_GE(std::stoi(Streams["video"]["nb_read_frames"]), 25);
    media::RemoveSimulatedFileDevice("test-graphs-mpeg");
}

TEST_F(GraphLifecycleTest, RotationAndHalfSizeShapeTheRecordedPicture)
{
    struct TCase {
        const char* Name;
        int Rotation;
        int Deinterlacing;
        int Width;
        int Height;
    };
    const TCase Cases[] = {
        {"turned a quarter", quorvid::orvex::rt_90_deg, di_Disabled, 240, 320},
        {"half size", quorvid::orvex::rt_0_deg, di_HalfSize, 160, 120},
        {"half size, then turned", quorvid::orvex::rt_270_deg, di_HalfSize, 120, 160},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Engine().Settings.VideoProcessing_Rotation = Case.Rotation;
        Engine().Settings.VideoProcessing_Deinterlacing = Case.Deinterlacing;
        const fs::path File = Dir.path() / (std::string(Case.Name) + ".avi");
        Engine().Settings.RecordingFileName = File.string();
        ASSERT_TRUE(StartRecording()) << Log->Text();
        // Until pictures flow, not for a fixed time: a loaded machine can take
        // longer than a short recording to get its first picture to the file.
        ASSERT_TRUE(PumpUntil([&] { return Engine().FrameCounter() >= 10; })) << Log->Text();
        Stop();
        auto Streams = ffprobeStreamsByType(File);
        ASSERT_TRUE(Streams.count("video")) << Log->Text();
        EXPECT_EQ(Streams["video"]["width"], std::to_string(Case.Width));
        EXPECT_EQ(Streams["video"]["height"], std::to_string(Case.Height));
    }
}

TEST_F(GraphLifecycleTest, AFrameGrabberThatCannotBeLinkedTakesItsDrawingGrabberAlong)
{
    // An overlay asks for the 24-bit grabber in front; the frame grabber
    // behind it asks for a format no converter makes.
    Component->SetTextOverlay_Enabled(true);
    Engine().EngineState = es_Preview;
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    ASSERT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
    const std::size_t Before = Engine().FilterGraph->filters().size();
    const TPinRef Source = Engine().VideoSourcePin;
    TPinRef Pin = Source;
    EXPECT_FALSE(Engine().InsertGrabber(Pin, GRB_RGB, nullptr, slot_FrameGrabber, 99));
    EXPECT_EQ(Pin, Source);
    EXPECT_FALSE(Source->connectedTo());
    EXPECT_FALSE(Engine().OwnFilter(slot_FrameGrabber).Filter);
    EXPECT_FALSE(Engine().OwnFilter(slot_RGB24Grabber).Filter);
    for (const auto& Each : Engine().FilterGraph->filters())
        EXPECT_EQ(Each->name().rfind("GRB_", 0), std::string::npos) << Each->name();
    EXPECT_EQ(Engine().FilterGraph->filters().size(), Before) << "no converter stays either";
    // The branch is usable as it was.
    EXPECT_TRUE(Engine().InsertGrabber(Pin, GRB_RGB, nullptr, slot_FrameGrabber, fgf_RGB24)) << Log->Text();
    Engine().ClearGraph(true);
}

TEST_F(GraphLifecycleTest, AFailingWriteEndsTheRecordingUnsuccessfulAndTheNextOneStartsClean)
{
    struct TCase {
        const char* Name;
        int Errno;
        bool DiskFull;
    };
    const TCase Cases[] = {{"no space", ENOSPC, true}, {"input/output error", EIO, false}};
    int DiskFullEvents = 0;
    Component->OnDiskFull = [&](TOrvex*) { ++DiskFullEvents; };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const fs::path File = Dir.path() / (std::string("fault-") + std::to_string(Case.Errno) + ".avi");
        UseMjpgWithSound(File);
        Events.Seen.clear();
        DiskFullEvents = 0;
        // The writer is in the graph but not open yet when the compressor is
        // set up: its writes fail once 200 kB are in the file.
        Engine().OnCompressionSettings = [&](const TOrvexEngine::TVideoCompressionInfo&) {
            ASSERT_TRUE(Engine().MuxFilter);
            EXPECT_TRUE(Engine().MuxFilter->setProperty("fault-errno", std::to_string(Case.Errno)));
            EXPECT_TRUE(Engine().MuxFilter->setProperty("fault-after-bytes", "200000"));
        };
        ASSERT_TRUE(StartRecording()) << Log->Text();
        Engine().OnCompressionSettings = nullptr;
        EXPECT_TRUE(PumpUntil([&] { return Engine().EngineState.load() == es_Idle; }, 5000)) << Log->Text();
        Settle();
        EXPECT_EQ(Events.All(),
                  (std::vector<std::string>{"recording started " + File.string(),
                                            "recording completed " + File.string() + " false", "inactive"}))
            << Log->Text();
        EXPECT_EQ(DiskFullEvents, Case.DiskFull ? 1 : 0);
        // What was written before the fault is a closed, readable file.
        auto Streams = ffprobeStreamsByType(File);
        ASSERT_TRUE(Streams.count("video")) << Log->Text();
        EXPECT_GT(std::stoi(Streams["video"]["nb_read_frames"]), 0);
    }

    // The marks of the failed recordings say nothing about the next one.
    const fs::path File = Dir.path() / "after.avi";
    UseMjpgWithSound(File);
    Events.Seen.clear();
    ASSERT_TRUE(StartRecording()) << Log->Text();
    Pump(500);
    Stop();
    EXPECT_EQ(Events.All(),
              (std::vector<std::string>{"recording started " + File.string(),
                                        "recording completed " + File.string() + " true", "inactive"}));
}

TEST_F(GraphLifecycleTest, AnUnpluggedCameraEndsTheRecordingWithAClosedFileAndOneLoss)
{
    const fs::path File = Dir.path() / "unplugged.avi";
    UseMjpgWithSound(File);
    Component->OnDeviceLost = [&](TOrvex*) { Events.Add("device lost"); };
    ASSERT_TRUE(StartRecording()) << Log->Text();
    // Pictures and sound in the file before the camera goes.
    ASSERT_NO_FATAL_FAILURE(RecordUntilWritten(5));
    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedWebcamKey));
    EXPECT_TRUE(PumpUntil([&] { return Engine().EngineState.load() == es_Idle; }, 5000)) << Log->Text();
    Settle(500);
    EXPECT_EQ(Events.Count("device lost"), 1);
    EXPECT_EQ(Events.Count("recording started " + File.string()), 1);
    // The loss comes first: whoever hears of the completion knows why.
    std::vector<std::string> Ends;
    for (const std::string& Seen : Events.All())
        if (Seen == "device lost" || Seen.rfind("recording completed " + File.string(), 0) == 0)
            Ends.push_back(Seen.substr(0, 19));
    EXPECT_EQ(Ends, (std::vector<std::string>{"device lost", "recording completed"})) << Log->Text();
    // What came before the loss is a closed, readable file.
    auto Streams = ffprobeStreamsByType(File);
    ASSERT_TRUE(Streams.count("video")) << Log->Text();
    EXPECT_GE(std::atoi(Streams["video"]["nb_read_frames"].c_str()), 5) << Streams["video"]["nb_read_frames"];
}

TEST_F(GraphLifecycleTest, TheComponentsBitmapsAreRecordedWholeUntilTheirEnd)
{
    const fs::path File = Dir.path() / "bitmaps.avi";
    Engine().Settings.VideoSource = vs_VideoFromBitmaps;
    Engine().Settings.FrameRate = 2500; // 25 fps
    Engine().Settings.RecordingFileName = File.string();
    Component->SetAudioRecording(false);
    // The component's own handlers, not the engine's slots: the build binds them.
    std::atomic<int> Next{0};
    Component->OnVideoFromBitmaps_FormatNeeded = [](TOrvex*, quorvid::platform::Frame& Bitmap) {
        Bitmap = quorvid::platform::Frame::allocate(64, 48, quorvid::platform::PixelFormat::BGR24, false);
    };
    Component->OnVideoFromBitmaps_NextFrameNeeded = [&](TOrvex*, quorvid::platform::Frame& Bitmap,
                                                        bool& End) {
        if (Next++ == 20) {
            End = true;
            return;
        }
        Bitmap = quorvid::platform::Frame::allocate(64, 48, quorvid::platform::PixelFormat::BGR24, false);
    };
    ASSERT_TRUE(StartRecording()) << Log->Text();
    EXPECT_TRUE(PumpUntil([&] { return Engine().EngineState.load() == es_Idle; }, 5000)) << Log->Text();
    Settle();
    EXPECT_EQ(Events.Count("recording started " + File.string()), 1);
    EXPECT_EQ(Events.Count("recording completed " + File.string() + " true"), 1) << Log->Text();
    auto Streams = ffprobeStreamsByType(File);
    ASSERT_TRUE(Streams.count("video")) << Log->Text();
    EXPECT_EQ(Streams["video"]["width"], "64");
    EXPECT_EQ(Streams["video"]["height"], "48");
    EXPECT_EQ(Streams["video"]["r_frame_rate"], "25/1");
    EXPECT_EQ(Streams["video"]["nb_read_frames"], "20");
}
