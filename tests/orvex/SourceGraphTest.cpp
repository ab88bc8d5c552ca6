// The source side and the frame grabber on real graphs of the simulated
// devices and of files: binding, pins, formats reaching the grabber, files
// and URLs, DV and program-stream devices, graph events, captures on the
// live stream, and the component going away while frames flow.

#include <gtest/gtest.h>

#include <QPainter>

#include <linux/videodev2.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "orvex/Multiplexed.h"
#include "orvex/runtime/AudioFormats.h"
#include "orvex/runtime/Startup.h"
#include "platform/media/StreamConfig.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "platform/media/simulated/SimulatedV4l2.h"
#include "platform/shell/ChildProcess.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"
#include "tests/platform/frame/PictureProbe.h"
#include "tests/platform/media/GraphTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// Fixture for the graph tests. It works on the shared engine and the simulated webcam, microphone
// and TV card. It adds helpers for picking a size entry, listing the graph's filters, and
// registering file-backed devices.
class SourceGraphTest : public TWebcamEngineTest {
protected:
    // The tests choose and discover the device's formats themselves.
    void SetUp() override { SetUpWebcam(false); }

    // Chooses the selected device's size entry W x H (a device starts on its
    // default entry, the first size it offers).
    void ChooseSize(int W, int H)
    {
        const auto& Sizes = Engine().SizeList();
        // The search starts after entry 0, the default entry, so that only an explicit W x H entry
        // can match. On an empty list it starts at end(), finds nothing, and the assertion fails.
        const auto At = std::find(Sizes.begin() + (Sizes.empty() ? 0 : 1), Sizes.end(),
                                  TOrvexEngine::SizeEntryText(W, H));
        ASSERT_NE(At, Sizes.end()) << W << "x" << H << " is not offered";
        // The position is taken over the whole list, entry 0 included. That is the index
        // SetVideoSize expects; for example, a match in the third place gives index 2.
        Component->SetVideoSize(int(At - Sizes.begin()));
    }

    // Display names of the filters now in the graph, in the graph's order. The list is empty when
    // no graph exists, so tests can call this after a failed build.
    std::vector<std::string> FilterNames()
    {
        std::vector<std::string> Names;
        if (Engine().FilterGraph)
            for (const auto& F : Engine().FilterGraph->filters())
                Names.push_back(F->name());
        return Names;
    }
    // Same walk as FilterNames, but collecting factory names. It is used to tell which kind of
    // element the build inserted, such as a converter, whatever instance name it got.
    std::vector<std::string> Factories()
    {
        std::vector<std::string> Names;
        if (Engine().FilterGraph)
            for (const auto& F : Engine().FilterGraph->filters())
                Names.push_back(F->factoryName());
        return Names;
    }
    static bool Has(const std::vector<std::string>& List, const std::string& Item)
    {
        return std::find(List.begin(), List.end(), Item) != List.end();
    }

    // A file-backed device in the video list; its index.
    int AddFileDevice(const std::string& Key, const fs::path& File)
    {
        // Removing first lets a key registered by an earlier row or test be registered again with
        // a new file, instead of making the add fail.
        media::RemoveSimulatedFileDevice(Key);
        EXPECT_TRUE(media::AddSimulatedFileDevice(Key, "Test " + Key, File.string()));
        // The device list is rebuilt so the new simulated device gets an index before it is looked
        // up.
        VideoCaptureDevices()->Rebuild();
        return DeviceIndex(VideoCaptureDevices(), Key);
    }
};

} // namespace

// Binding a device names its source filter "<index> <list name>". For example, index 2 of a device
// listed as "Cam" gives "2 Cam". The same rule holds for the microphone.
TEST_F(SourceGraphTest, TheWebcamBindsUnderItsNameWithTheMicrophone)
{
    Component->SetAudioDeviceRendering(true);
    Component->SetAudioDevice(MicrophoneIndex());
    Engine().EngineState = es_Preview;
    // CheckBuildOptions runs before each BuildBaseGraph in these tests; the build reads the
    // options it settles.
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    ASSERT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
    const auto Webcam = VideoCaptureDevices()->InfoAt(WebcamIndex());
    const auto Microphone = AudioCaptureDevices()->InfoAt(MicrophoneIndex());
    ASSERT_TRUE(Webcam && Microphone);
    EXPECT_EQ(Engine().VideoSourceFilter->name(), std::to_string(WebcamIndex()) + " " + Webcam->ListName);
    ASSERT_TRUE(Engine().AudioSourceFilter);
    EXPECT_EQ(Engine().AudioSourceFilter->name(),
              std::to_string(MicrophoneIndex()) + " " + Microphone->ListName);
    ASSERT_TRUE(Engine().VideoSourcePin);
    ASSERT_TRUE(Engine().AudioPin);
    EXPECT_EQ(Engine().VideoSourcePin->filter(), Engine().VideoSourceFilter);
    // A plain webcam sets neither the DV nor the program-stream flag, and it does offer a stream
    // configuration.
    EXPECT_FALSE(Engine().IsDV);
    EXPECT_FALSE(Engine().IsMPEGStream);
    EXPECT_TRUE(Engine().StreamConfigAvailable);
    // Bound, the device is in use; released with the graph.
    EXPECT_TRUE(VideoCaptureDevices()->InfoAt(WebcamIndex())->InUse);
    EXPECT_TRUE(Log->Has(i_binding_device_or_compressor, Webcam->ListName)) << Log->Text();
    // Clearing the graph with true releases the bound device, which is what the InUse check below
    // shows.
    Engine().ClearGraph(true);
    EXPECT_FALSE(VideoCaptureDevices()->InfoAt(WebcamIndex())->InUse);
}

// Checks three things: counting a filter's audio inputs, finding a writer input by exact or
// partial name, and reading the video size and interlacing from an actual connection.
TEST_F(SourceGraphTest, AudioInputsAreCountedAndWriterInputsFoundByName)
{
    // With no audio source filter the count is 0 rather than a failure.
    EXPECT_EQ(Engine().CountAudioInputs(), 0); // no audio filter yet
    ChooseSize(640, 480);
    Component->SetAudioDevice(MicrophoneIndex());
    Component->SetAudioRecording(true);
    Engine().EngineState = es_Recording;
    Engine().WriterFileName = (Dir.path() / "named.avi").string();
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    ASSERT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
    ASSERT_TRUE(Engine().AudioSourceFilter && Engine().AudioPin);
    // The simulated microphone has no mixer: its only pin is its output.
    EXPECT_EQ(Engine().CountAudioInputs(), 0);

    // SetOutputFileName adds the writer (MuxFilter) for WriterFileName. Its inputs are named
    // "vids" and "auds", as the lookups below show.
    ASSERT_TRUE(Engine().SetOutputFileName()) << Log->Text();
    const TFilterRef Writer = Engine().MuxFilter;
    ASSERT_TRUE(Writer);
    struct Row {
        const char* Name;
        bool Substring;
        bool Found;
    };
    // Only the names that are there; a part of one only when asked for.
    const Row Rows[] = {{"aud", false, false}, {"video", true, false}, {"uds", true, true}};
    for (const Row& R : Rows)
        EXPECT_EQ(Engine().ConnectToNamedInput(Engine().AudioPin, Writer, R.Name, R.Substring), R.Found)
            << R.Name;
    // The earlier rows must not have connected anything; only the "uds" row did, and it connected
    // to "auds".
    ASSERT_TRUE(Engine().AudioPin->connectedTo());
    EXPECT_EQ(Engine().AudioPin->connectedTo()->name(), "auds");
    EXPECT_FALSE(Writer->findPin("vids")->connectedTo());
    // Taken: the same name finds no free input again.
    EXPECT_FALSE(Engine().ConnectToNamedInput(Engine().VideoSourcePin, Writer, "auds", false));
    EXPECT_FALSE(Engine().VideoSourcePin->connectedTo());

    // The graph's video size is read from the connection, not from settings.
    Engine().Settings.VideoWidth = Engine().Settings.VideoHeight = 1;
    // Settings are set to 1 first so it shows whether ReadVideoSize overwrote them. An unconnected
    // pin has no format, so the 1 stays.
    Engine().ReadVideoSize(Engine().VideoSourcePin); // not connected yet: nothing to read
    EXPECT_EQ(Engine().Settings.VideoWidth, 1);
    ASSERT_TRUE(Engine().ConnectToNamedInput(Engine().VideoSourcePin, Writer, "vids", false)) << Log->Text();
    // Once connected to "vids", the negotiated format gives 640x480. That matches the size entry
    // chosen above, not the placeholder 1.
    Engine().ReadVideoSize(Engine().VideoSourcePin);
    EXPECT_EQ(Engine().Settings.VideoWidth, 640);
    EXPECT_EQ(Engine().Settings.VideoHeight, 480);
    EXPECT_EQ(Engine().VideoInterlaced, 0);
    Engine().ClearGraph(true);

    // An interlaced connection tells the display so; a progressive one clears it.
    for (const char* Mode : {"interleaved", "progressive"}) {
        SCOPED_TRACE(Mode);
        // A small graph built by hand: a test picture source forced by a caps filter to 64x48 YUY2
        // with the given interlace mode. Reading the caps filter's sink pin gives exactly that
        // format.
        ASSERT_TRUE(Engine().CreateFilterGraph());
        const TFilterRef Source = Engine().FilterGraph->addFilter("videotestsrc", "pictures");
        const TFilterRef Filter = Engine().FilterGraph->addFilter("capsfilter", "fields");
        ASSERT_TRUE(Source && Filter);
        ASSERT_TRUE(Filter->setProperty(
            "caps", std::string("video/x-raw, format=YUY2, width=64, height=48, interlace-mode=") + Mode));
        ASSERT_TRUE(Engine().FilterGraph->connect(Source->findPin("src"), Filter->findPin("sink")));
        Engine().ReadVideoSize(Filter->findPin("sink"));
        EXPECT_EQ(Engine().Settings.VideoWidth, 64);
        // "interleaved" sets VideoInterlaced to 1 and "progressive" sets it to 0. This shows the
        // flag is written on each read, not only set.
        EXPECT_EQ(Engine().VideoInterlaced, std::string_view(Mode) == "interleaved" ? 1 : 0);
        Engine().ClearGraph(true);
    }

    // Inputs of an audio filter that has them are counted, outputs are not.
    ASSERT_TRUE(Engine().CreateFilterGraph());
    // An audioconvert element stands in as the audio filter because it has one input. Its output
    // is not counted, so the count is 1.
    Engine().AudioSourceFilter = Engine().FilterGraph->addFilter("audioconvert", "converter");
    ASSERT_TRUE(Engine().AudioSourceFilter);
    EXPECT_EQ(Engine().CountAudioInputs(), 1);
}

// For each row the chosen audio format must appear on the microphone's stream configuration after
// the build.
TEST_F(SourceGraphTest, TheChosenAudioFormatIsSetOnTheMicrophone)
{
    struct Row {
        int Format;
        int Rate, Bits, Channels;
    };
    // The default keeps the device's own format.
    const Row Rows[] = {
        {af_default, 44100, 16, 2}, {af_8000_8b_1ch, 8000, 8, 1}, {af_22050_16b_2ch, 22050, 16, 2}};
    for (const Row& R : Rows) {
        Component->SetAudioDevice(MicrophoneIndex());
        Component->SetAudioDeviceRendering(true);
        Component->SetAudioFormat(R.Format);
        Engine().EngineState = es_Preview;
        ASSERT_TRUE(Engine().CheckBuildOptions(false));
        ASSERT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
        ASSERT_TRUE(Engine().AudioSourceFilter && Engine().AudioPin);
        const auto Config = Engine().AudioSourceFilter->streamConfig();
        ASSERT_TRUE(Config);
        const auto Format = Config->format();
        ASSERT_TRUE(Format);
        EXPECT_EQ(Format->wave.samplesPerSec, std::uint32_t(R.Rate)) << R.Format;
        EXPECT_EQ(Format->wave.bitsPerSample, R.Bits) << R.Format;
        EXPECT_EQ(Format->wave.channels, R.Channels) << R.Format;
        // The graph is cleared on each row so the microphone is free to be bound again with the
        // next format.
        Engine().ClearGraph(true);
    }
}

// Each grabber RGB format must reach the overlay callback as the matching frame pixel format, at
// the chosen width.
TEST_F(SourceGraphTest, TheGrabberGetsTheFormatItAsksForThroughAConverter)
{
    struct Row {
        int Format;
        quorvid::platform::PixelFormat Pixels;
    };
    // The RGB24 and RGB32 choices arrive as BGR24 and BGRA32, which is how the platform names
    // those byte orders. The 16-bit formats keep their own names.
    const Row Rows[] = {
        {fgf_RGB24, quorvid::platform::PixelFormat::BGR24},
        {fgf_RGB32, quorvid::platform::PixelFormat::BGRA32},
        {fgf_RGB565, quorvid::platform::PixelFormat::RGB565},
        {fgf_RGB555, quorvid::platform::PixelFormat::RGB555},
    };
    ChooseSize(640, 480);
    for (const Row& R : Rows) {
        // Seen starts at -1 so the wait below ends on the first frame of any format. The callback
        // runs on the streaming thread, hence the atomics.
        std::atomic<int> Seen{-1};
        std::atomic<int> Width{0};
        Component->OnFrameOverlayUsingDIB = [&](TOrvex*, const TFrameInfo&, quorvid::platform::Frame* F) {
            Seen = int(F->format());
            Width = F->width();
        };
        // RunGrabberGraph builds and starts a graph with a grabber asking for the row's format.
        ASSERT_TRUE(RunGrabberGraph(*Component, R.Format)) << Log->Text();
        EXPECT_TRUE(PumpUntil([&] { return Seen.load() >= 0; })) << R.Format;
        EXPECT_EQ(Seen.load(), int(R.Pixels)) << R.Format;
        EXPECT_EQ(Width.load(), 640);
        // The webcam offers none of these: a converter stands between.
        EXPECT_TRUE(Has(Factories(), "videoconvert"));
        Engine().ClearGraph(true);
    }
    // Every grabber came from the one library image, written once.
    EXPECT_EQ(quorvid::orvex::filters::FilterImageWriteCount(), 1);
}

// The TV card brings a tuner, an analog decoder and a crossbar. Its inputs are listed by
// connector, each ending in CR LF, and the crossbar starts on the first one, the tuner.
TEST_F(SourceGraphTest, TheTVCardListsItsInputsByConnector)
{
    Component->SetVideoDevice(TVCardIndex());
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    ASSERT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
    EXPECT_TRUE(Engine().TVTunerAvailable);
    EXPECT_TRUE(Engine().AnalogVideoDecoderAvailable);
    EXPECT_TRUE(Engine().VideoCrossbarAvailable);
    EXPECT_EQ(Component->VideoInputs(), "Tuner\r\nComposite\r\nSVideo\r\n");
    EXPECT_EQ(Engine().CurrentCrossbarInput(), 0);
}

// Three cases: no device chosen, an index past the end, and a device another component holds.
TEST_F(SourceGraphTest, BindingRefusesAMissingIndexAndABusyDevice)
{
    const int Count = VideoCaptureDevices()->DeviceCount();
    // No device chosen.
    Component->SetVideoDevice(-1);
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    // Index -1 makes the build fail. It logs e_index_out_of_range at WARNING severity, not as an
    // error.
    EXPECT_FALSE(Engine().BuildBaseGraph());
    EXPECT_TRUE(Log->Has(e_index_out_of_range, "not selected!")) << Log->Text();
    EXPECT_EQ(Log->All().back().Severity, "WARNING");
    Engine().ClearGraph(true);

    // Past the end: the first device is bound instead.
    Log->Clear();
    // An index 4 past the count is not refused. The build falls back to device 0 and writes 0 back
    // into the component's setting.
    Component->SetVideoDevice(Count + 4);
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    EXPECT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
    EXPECT_TRUE(Log->Has(e_index_out_of_range, "index out of range, index 0 used instead")) << Log->Text();
    EXPECT_EQ(Component->VideoDevice(), 0);
    Engine().ClearGraph(true);

    // A second component on the device the first one holds.
    Component->SetVideoDevice(WebcamIndex());
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    ASSERT_TRUE(Engine().BuildBaseGraph());
    // A second component with its own log recorder, so its refusal is checked apart from the first
    // component's log.
    TOrvex Second;
    TLogRecorder SecondLog(Second);
    Second.SetVideoDevice(WebcamIndex());
    ASSERT_TRUE(Second.Engine().CheckBuildOptions(false));
    // The first component's graph still holds the webcam, so the second build fails with the
    // in-use report.
    EXPECT_FALSE(Second.Engine().BuildBaseGraph());
    EXPECT_TRUE(SecondLog.Has(e_device_in_use_in_another_graph, " is already in use")) << SecondLog.Text();
    Second.Engine().ClearGraph(true);
    // The first still holds it.
    EXPECT_TRUE(VideoCaptureDevices()->InfoAt(WebcamIndex())->InUse);
}

// A graph made directly on the media layer, outside any component, streams the webcam. The
// component can still bind it, but the graph cannot run.
TEST_F(SourceGraphTest, ADeviceAnotherProgramHoldsIsReportedInUse)
{
    // Another program streams the webcam (a graph of its own, outside any component).
    std::string Error;
    auto Other = media::Graph::create("another program", &Error);
    ASSERT_TRUE(Other) << Error;
    auto Source = Other->addDeviceSource(SimulatedDevice(media::kSimulatedWebcamKey), "webcam", &Error);
    auto Sink = Other->addFilter("fakesink", "sink");
    ASSERT_TRUE(Source && Sink) << Error;
    ASSERT_TRUE(Other->connect(Source->findPin("Capture"), Sink->findPin("sink"), &Error)) << Error;
    // The other graph must run, not just hold the source, for the device to count as busy.
    ASSERT_TRUE(Other->run());

    Engine().EngineState = es_Preview;
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    ASSERT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
    TPinRef Pin = Engine().VideoSourcePin;
    TFilterRef Renderer;
    // A null renderer gives the source pin a downstream so the graph has something to run. The
    // failure then comes from the device alone.
    ASSERT_TRUE(
        Engine().InsertFilter(media::GuidToText(media::CLSID_NullRenderer), Pin, Renderer, "renderer"));
    EXPECT_FALSE(Engine().ChangeGraphState(2));
    EXPECT_TRUE(Log->Has(e_device_in_use_in_another_graph, " is already in use")) << Log->Text();
    // After the refused state change, GraphActive stays false.
    EXPECT_FALSE(Engine().GraphActive.load());
    Other->stop();
}

// Recording on motion is refused with ASF and accepted with AVI.
TEST_F(SourceGraphTest, RecordingOnMotionRefusesAsf)
{
    Component->SetRecordingOnMotion_Enabled(true);
    Component->SetRecordingMethod(rm_ASF);
    EXPECT_FALSE(Engine().CheckBuildOptions(false));
    EXPECT_TRUE(Log->Has(e_recording_on_motion_failed,
                         "recording on motion not compatible with ASF, change to RecordingMethod = rm_AVI"));
    Component->SetRecordingMethod(rm_AVI);
    Component->SetHoldRecording(true);
    EXPECT_TRUE(Engine().CheckBuildOptions(false));
    // With AVI and HoldRecording set, the settled options allow pause and do not carry the hold
    // into Build.
    EXPECT_TRUE(Engine().Build.PauseAllowed);
    EXPECT_FALSE(Engine().Build.HoldRecording);
}

// A multiplexed slave depends on its master's state. With a grabber it copies the master's running
// RGB format. Without one, the build needs the master's graph to be active.
TEST_F(SourceGraphTest, ASlaveWhoseMasterIsStoppedRefusesToBuild)
{
    TOrvex Master;
    Engine().Settings.MultiplexedRole = mr_MultiplexedSlave;
    Engine().Multiplex->Master = &Master;
    // With a grabber, the slave needs the master's running format.
    EXPECT_FALSE(Engine().CheckBuildOptions(false));
    EXPECT_TRUE(Log->Has(e_must_restart_master, "settings changed, the master component must be restarted"))
        << Log->Text();
    Master.Engine().EngineState = es_Preview;
    Master.Engine().Build.GrabberRGBFormat = fgf_RGB565;
    // With the master in preview on RGB565, the check passes and the slave takes RGB565 as its own
    // grabber format.
    EXPECT_TRUE(Engine().CheckBuildOptions(false));
    EXPECT_EQ(Engine().Build.GrabberRGBFormat, fgf_RGB565);
    // The master goes back to idle so the build below meets a master whose graph is not active.
    Master.Engine().EngineState = es_Idle;

    // Without one, the build itself refuses while the master's graph is not active.
    Component->SetFrameGrabber(fg_Disabled);
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    EXPECT_FALSE(Engine().BuildBaseGraph());
    EXPECT_TRUE(Log->Has(e_not_multiplexed_master, "multiplexed master not running")) << Log->Text();
    // The refusal comes before any device is bound, so nothing is left marked in use.
    EXPECT_FALSE(VideoCaptureDevices()->InfoAt(WebcamIndex())->InUse); // no device was bound
    Engine().ClearGraph(true);
}

// A 3 s clip at 25 fps with an MJPEG picture and PCM sound. It plays through a file source, feeds
// the grabber at its own 320 width, and ends the graph on its own.
TEST_F(SourceGraphTest, AClipRendersItsVideoAndSoundAndFeedsTheGrabber)
{
    const fs::path Clip = Dir.path() / "clip.mkv";
    ASSERT_TRUE(
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                "sine=sample_rate=44100", "-t", "3", "-c:v", "mjpeg", "-c:a", "pcm_s16le", Clip.string()}));
    Component->SetVideoSource(vs_VideoFileOrURL);
    Component->SetVideoSource_FileOrURL(Clip.string());
    std::atomic<int> Frames{0};
    std::atomic<int> Width{0};
    Component->OnFrameOverlayUsingDIB = [&](TOrvex*, const TFrameInfo&, quorvid::platform::Frame* F) {
        ++Frames;
        Width = F->width();
    };
    std::atomic<int> Ends{0};
    // The end-of-stream hook counts calls, so the test can check that the end is raised once and
    // not again.
    Engine().RaisePlayerEndOfStream = [&] { ++Ends; };
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    EXPECT_TRUE(Engine().AudioPin);
    EXPECT_TRUE(PumpUntil([&] { return Frames.load() >= 3; })) << Log->Text();
    EXPECT_EQ(Width.load(), 320);
    // The clip's end reaches the component on the GUI thread and stops the graph.
    EXPECT_TRUE(PumpUntil([&] { return Ends.load() > 0; }, 10000));
    EXPECT_EQ(Ends.load(), 1);
    EXPECT_FALSE(Engine().FilterGraph);
    // 3 s at 25 fps is 75 frames, and all of them reached the grabber before the end stopped the
    // graph.
    EXPECT_EQ(Frames.load(), 75);
}

namespace {

// 4 s at 10 fps whose grey level counts the frames (frame n is 5 n), coded
// with a key frame every 10 frames so a start between them must decode its
// way there; and a tone beside it.
fs::path CountingClip(const fs::path& Folder)
{
    // Frame N has luma 5N, so the 40 frames run from 0 to 195 and stay within 8 bits. With a key
    // frame every 10 frames, a start at frame 15 must decode from frame 10 and drop 10 to 14.
    const fs::path Clip = Folder / "counting.avi";
    EXPECT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=160x120:rate=10,geq=lum='N*5':cb=128:cr=128",
                        "-f", "lavfi", "-i", "sine=sample_rate=44100", "-t", "4", "-c:v", "mpeg4", "-q:v",
                        "2", "-g", "10", "-c:a", "pcm_s16le", Clip.string()}));
    return Clip;
}

// The frame's grey level (the mean of its green channel).
double GreyOf(const quorvid::platform::Frame& F)
{
    // The sum is a double because the total over many pixels of up to 255 each would not be safe
    // in a small integer.
    double Sum = 0;
    for (int Y = 0; Y < F.height(); ++Y)
        for (int X = 0; X < F.width(); ++X)
            Sum += F.pixelRgb(X, Y) >> 8 & 0xFF;
    return Sum / (double(F.width()) * F.height());
}

// Grey level of a packed BGR24 picture. Each pixel is three bytes, B then G then R.
double GreyOfBgr(const std::string& Picture)
{
    double Sum = 0;
    // Starting at index 1 and stepping 3 visits the G byte of every pixel.
    for (std::size_t I = 1; I < Picture.size(); I += 3)
        Sum += std::uint8_t(Picture[I]);
    // The byte count divided by 3 is the pixel count. For example, 160x120 is 57600 bytes and
    // 19200 pixels.
    return Sum / (double(Picture.size()) / 3);
}

// Engine times count 10,000,000 units per second. So 4 s is 40,000,000, matching the clip-end
// figure in the refusal messages.
constexpr std::int64_t kSecond = 10'000'000;

} // namespace

// A file played from its start time to its stop time: the preview shows the
// frames between them, from the right picture on, and ends at the stop.
TEST_F(SourceGraphTest, AFilePreviewPlaysFromItsStartTimeToItsStopTime)
{
    // Start 1 s and stop 2.5 s select frames 10 to 24. Frame 10 is a key frame, so the first
    // picture needs no decoding ahead.
    const fs::path Clip = CountingClip(Dir.path());
    Component->SetVideoSource(vs_VideoFileOrURL);
    Component->SetVideoSource_FileOrURL(Clip.string());
    Component->SetVideoSource_FileOrURL_StartTime(kSecond);
    Component->SetVideoSource_FileOrURL_StopTime(kSecond * 5 / 2);
    // The callback runs on the streaming thread while the test thread reads Greys after the end,
    // so both sides take this lock.
    std::mutex Lock;
    std::vector<double> Greys;
    Component->OnFrameOverlayUsingDIB = [&](TOrvex*, const TFrameInfo&, quorvid::platform::Frame* F) {
        std::lock_guard<std::mutex> Hold(Lock);
        Greys.push_back(GreyOf(*F));
    };
    std::atomic<int> Ends{0};
    Engine().RaisePlayerEndOfStream = [&] { ++Ends; };
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    ASSERT_TRUE(PumpUntil([&] { return Ends.load() > 0; }, 20000)) << Log->Text();
    // The stop time acts as the clip's end: it raises the end event and the graph is torn down.
    EXPECT_FALSE(Engine().FilterGraph);
    std::lock_guard<std::mutex> Hold(Lock);
    // Frames 10 to 24: 1.0 s up to 2.5 s.
    ASSERT_EQ(Greys.size(), 15u);
    // Frame 10 has luma 50. Converted from video range to full range, (50 - 16) * 255 / 219 gives
    // about 39.6. The tolerance of 6 allows for coding loss.
    EXPECT_NEAR(Greys.front(), 10 * 5 * 255.0 / 219 - 16 * 255.0 / 219, 6);
    // Frame 24 has luma 120, so (120 - 16) * 255 / 219 gives about 121.1.
    EXPECT_NEAR(Greys.back(), 24 * 5 * 255.0 / 219 - 16 * 255.0 / 219, 6);
}

// The same span recorded: the file holds its frames and its sound, and
// nothing else; the recording ends by itself at the stop time.
TEST_F(SourceGraphTest, AFileRecordingHoldsOnlyTheSpanFromItsStartTimeToItsStopTime)
{
    const fs::path Clip = CountingClip(Dir.path());
    Component->SetVideoSource(vs_VideoFileOrURL);
    Component->SetVideoSource_FileOrURL(Clip.string());
    // Start 1.5 s falls mid-group at frame 15, between key frames 10 and 20. Stop 3 s ends before
    // frame 30, so frames 15 to 29 are recorded.
    Component->SetVideoSource_FileOrURL_StartTime(kSecond * 3 / 2);
    Component->SetVideoSource_FileOrURL_StopTime(kSecond * 3);
    Component->SetAudioRecording(true);
    // No renderer is used; the recording is the only output of the graph.
    Engine().Settings.VideoRenderer = vr_None;
    Engine().Settings.StoragePath = Dir.path().string();
    const fs::path File = Dir.path() / "span.avi";
    Engine().Settings.RecordingFileName = File.string();
    bool Completed = false;
    bool Success = false;
    Component->OnRecordingCompleted = [&](TOrvex*, const std::string&, bool Ok) {
        Completed = true;
        Success = Ok;
    };
    // A restart-recording task builds and starts the recording graph. The state must be
    // es_Recording right after the post, before any pumping.
    Engine().PostTask(tc_RestartRecording);
    ASSERT_EQ(Engine().EngineState.load(), es_Recording) << Log->Text();
    ASSERT_TRUE(PumpUntil([&] { return Completed; }, 30000)) << Log->Text();
    EXPECT_TRUE(Success) << Log->Text();

    auto Streams = quorvid::test::ffprobeStreamsByType(File.string());
    ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
    // Frames 15 to 29.
    EXPECT_EQ(Streams["video"]["nb_read_frames"], "15");
    const std::vector<std::string> Pictures = quorvid::test::decodeFramesBgr24(File.string(), 160, 120);
    ASSERT_EQ(Pictures.size(), 15u);
    // Frame 15 has luma 75, so (75 - 16) * 255 / 219 gives about 68.7. This shows the first
    // written picture is frame 15 and not the key frame before it.
    EXPECT_NEAR(GreyOfBgr(Pictures.front()), 15 * 5 * 255.0 / 219 - 16 * 255.0 / 219, 6);
    // Frame 29 has luma 145, so (145 - 16) * 255 / 219 gives about 150.2.
    EXPECT_NEAR(GreyOfBgr(Pictures.back()), 29 * 5 * 255.0 / 219 - 16 * 255.0 / 219, 6);
    const std::string Sound = quorvid::test::decodeAudio(File.string(), "s16le");
    // Duration is bytes / (2 bytes per 16-bit sample * channels * rate). A 1.5 s span of stereo
    // 44100 Hz sound is 264600 bytes.
    const double Seconds = double(Sound.size()) / (2.0 * std::stoi(Streams["audio"]["channels"]) *
                                                   std::stoi(Streams["audio"]["sample_rate"]));
    EXPECT_NEAR(Seconds, 1.5, 0.1);
}

// Times that name no span of the clip are refused with the reason, and
// leave no graph behind.
TEST_F(SourceGraphTest, AFileSpanThatIsNoneOfTheClipIsRefused)
{
    // Each row's start and stop must fail the build with the given reason after a fixed prefix
    // that quotes the raw values. No graph may be left behind.
    const fs::path Clip = CountingClip(Dir.path());
    Component->SetVideoSource(vs_VideoFileOrURL);
    Component->SetVideoSource_FileOrURL(Clip.string());
    struct Row {
        std::int64_t Start;
        std::int64_t Stop;
        const char* Why;
    };
    // The reasons show that a start of -1 is read as 0 while -5 is refused as negative. In the
    // last row the stop of -1 is not the reason; the 5 s start beyond the 4 s clip is.
    const Row Rows[] = {
        {2 * kSecond, kSecond, "the stop time 10000000 is not after the start time 20000000"},
        {-1, 0, "the stop time 0 is not after the start time 0"},
        {-5, -1, "a time is not negative"},
        {5 * kSecond, -1, "the start time 50000000 is past the clip's end at 40000000"},
    };
    for (const Row& R : Rows) {
        SCOPED_TRACE(R.Why);
        Log->Clear();
        Component->SetVideoSource_FileOrURL_StartTime(R.Start);
        Component->SetVideoSource_FileOrURL_StopTime(R.Stop);
        ASSERT_TRUE(Engine().CheckBuildOptions(false));
        EXPECT_FALSE(Engine().BuildBaseGraph());
        EXPECT_FALSE(Engine().FilterGraph);
        EXPECT_TRUE(Log->Has(e_failed_to_render_file, "cannot play " + Clip.string() + " from " +
                                                          std::to_string(R.Start) + " to " +
                                                          std::to_string(R.Stop) + ": " + R.Why))
            << Log->Text();
    }
}

TEST_F(SourceGraphTest, AMissingFileOrARefusedSchemeLeavesNoGraph)
{
    // A path to a file that does not exist, and a URL with an ftp scheme. Both fail the same way,
    // with the URI quoted before the reason.
    for (const std::string& Uri :
         std::vector<std::string>{(Dir.path() / "absent.avi").string(), "ftp://example.invalid/a.avi"}) {
        Log->Clear();
        Component->SetVideoSource(vs_VideoFileOrURL);
        Component->SetVideoSource_FileOrURL(Uri);
        ASSERT_TRUE(Engine().CheckBuildOptions(false));
        EXPECT_FALSE(Engine().BuildBaseGraph()) << Uri;
        EXPECT_FALSE(Engine().FilterGraph) << Uri;
        EXPECT_TRUE(Log->Has(e_failed_to_render_file, "cannot render " + Uri + ": ")) << Log->Text();
    }
}

// Devices backed by a DV file and by an MPEG program-stream file. Each must set its own stream
// flag and add its splitter or demultiplexer, whose pins become the video and audio pins.
TEST_F(SourceGraphTest, DVAndProgramStreamDevicesGiveTheSplitterAndDemultiplexerPins)
{
    const fs::path Dv = Dir.path() / "camcorder.dv";
    const fs::path Mpg = Dir.path() / "encoder.mpg";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi", "-i",
                        "sine=sample_rate=48000", "-t", "0.4", "-target", "pal-dv", Dv.string()}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-f", "lavfi", "-i",
                        "sine=sample_rate=48000", "-t", "1", "-c:v", "mpeg2video", "-c:a", "mp2", "-ac", "2",
                        "-f", "mpeg", Mpg.string()}));
    struct Row {
        const char* Key;
        fs::path File;
        bool DV;
        const char* Filter;
        const char* VideoPin;
        const char* AudioPin;
    };
    // Each row gives the device key, the file, whether it is DV, the filter that must appear, and
    // the names of the video and audio pins it provides.
    const Row Rows[] = {
        {"test-engine-dv", Dv, true, "DV Splitter", "vids", "auds"},
        {"test-engine-mpeg", Mpg, false, "MPEG-2 Demultiplexer", "Video Out", "Audio Out"},
    };
    for (const Row& R : Rows) {
        const int Index = AddFileDevice(R.Key, R.File);
        ASSERT_GE(Index, 0);
        Component->SetVideoDevice(Index);
        Component->SetAudioDeviceRendering(true);
        ASSERT_TRUE(Engine().CheckBuildOptions(false));
        ASSERT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
        EXPECT_EQ(Engine().IsDV, R.DV) << R.Key;
        EXPECT_EQ(Engine().IsMPEGStream, !R.DV) << R.Key;
        EXPECT_TRUE(Has(FilterNames(), R.Filter)) << R.Key;
        ASSERT_TRUE(Engine().VideoSourcePin);
        EXPECT_EQ(Engine().VideoSourcePin->name(), R.VideoPin);
        ASSERT_TRUE(Engine().AudioPin);
        EXPECT_EQ(Engine().AudioPin->name(), R.AudioPin);
        if (R.DV) {
            // The DV date grabber sits on the camcorder's stream.
            EXPECT_TRUE(Engine().OwnFilter(slot_DVDate).Filter);
            std::int64_t Duration = 0;
            EXPECT_TRUE(Engine().ReadDVSignal(Duration));
            // 400000 is kSecond / 25, one frame at the 25 fps the DV file was made at.
            EXPECT_EQ(Duration, 400000);
            EXPECT_TRUE(Engine().IsPAL);
        }
        Engine().ClearGraph(true);
        // The simulated device is removed so its key and index do not remain for later rows or
        // tests.
        media::RemoveSimulatedFileDevice(R.Key);
    }
}

TEST_F(SourceGraphTest, ADVDeviceGivesItsRecordingDate)
{
    const fs::path Dv = Dir.path() / "dated.dv";
    // Five DV frames carrying a creation time in their metadata. The component must report it as
    // the DV recording date.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-frames:v", "5", "-metadata",
                        "creation_time=2024-02-29T12:34:56", "-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-f",
                        "dv", Dv.string()}));
    const int Index = AddFileDevice("test-engine-dated", Dv);
    ASSERT_GE(Index, 0);
    Component->SetVideoDevice(Index);
    std::atomic<bool> Dated{false};
    std::atomic<int> Year{0}, Month{0}, Day{0}, Hour{0}, Minute{0}, Second{0};
    Component->OnFrameOverlayUsingDIB = [&](TOrvex*, const TFrameInfo& Info, quorvid::platform::Frame*) {
        // Frames whose date is not valid are skipped, so the values stored are those of a frame
        // that carried a date.
        if (!Info.DVDateTime.Valid)
            return;
        Year = Info.DVDateTime.Year;
        Month = Info.DVDateTime.Month;
        Day = Info.DVDateTime.Day;
        Hour = Info.DVDateTime.Hour;
        Minute = Info.DVDateTime.Minute;
        Second = Info.DVDateTime.Second;
        Dated = true;
    };
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    ASSERT_TRUE(PumpUntil([&] { return Dated.load(); })) << Log->Text();
    EXPECT_EQ(Year.load(), 2024);
    EXPECT_EQ(Month.load(), 2);
    EXPECT_EQ(Day.load(), 29);
    EXPECT_EQ(Hour.load(), 12);
    EXPECT_EQ(Minute.load(), 34);
    EXPECT_EQ(Second.load(), 56);
    Engine().ClearGraph(true);
    media::RemoveSimulatedFileDevice("test-engine-dated");
}

// Unplugging the simulated webcam while it streams must reach OnDeviceLost on the test's thread.
// Every log entry must be written there too.
TEST_F(SourceGraphTest, ADeviceLossReachesTheComponentOnTheGuiThread)
{
    std::atomic<int> Lost{0};
    std::atomic<bool> OnGuiThread{true};
    const auto Gui = std::this_thread::get_id();
    Component->OnDeviceLost = [&](TOrvex*) {
        // The flag starts true and is ANDed on each call, so a single call from another thread
        // keeps it false.
        OnGuiThread = OnGuiThread && std::this_thread::get_id() == Gui;
        ++Lost;
    };
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    // Frames are allowed to flow for a while so the unplug hits a running stream.
    Pump(100);
    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedWebcamKey));
    ASSERT_TRUE(PumpUntil([&] { return Lost.load() > 0; })) << Log->Text();
    for (const TLogEntry& E : Log->All())
        EXPECT_EQ(E.Thread, std::this_thread::get_id());
    EXPECT_TRUE(OnGuiThread.load());
}

TEST_F(SourceGraphTest, CapturesFromTheLiveWebcamAtItsDiscoveredSize)
{
    // Discovery fills the size list from the device. Entry 0 is then the webcam's default size,
    // 320x240.
    ASSERT_TRUE(Engine().DiscoverVideoDevice()) << Log->Text();
    Component->SetVideoSize(0); // the default entry: 320x240
    // A zoom of 50 halves each side of the capture, so 320x240 becomes the 160x120 checked below.
    Component->SetFrameCaptureZoomSize(50);
    Component->SetStoragePath((Dir.path() / "live").string());
    Component->SetAutoFilePrefix("file");
    std::vector<std::pair<std::string, bool>> Saved;
    int Width = 0, Height = 0;
    Component->OnFrameCaptureCompleted = [&](TOrvex*, const TFrameData& Data, int, const std::string& Name,
                                             bool Success) {
        Saved.emplace_back(Name, Success);
        Width = Data.Picture->width();
        Height = Data.Picture->height();
    };
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    bool Asked = false;
    // Once a request is accepted, Asked stays true and the || skips the call. So exactly one
    // capture is requested, however long frames take to arrive.
    ASSERT_TRUE(PumpUntil([&] { return Asked = Asked || Component->CaptureFrameTo(fc_JpegFile, ""); }));
    ASSERT_TRUE(PumpUntil([&] { return !Saved.empty(); })) << Log->Text();
    EXPECT_TRUE(Saved[0].second);
    // The name is the storage path, the prefix, a six-digit counter starting at 000001, and the
    // extension of the JPEG file kind.
    EXPECT_EQ(fs::path(Saved[0].first), Dir.path() / "live" / "file000001.jpg");
    EXPECT_EQ(Width, 160);
    EXPECT_EQ(Height, 120);
    ASSERT_TRUE(haveFfmpeg()) << "ffmpeg and ffprobe come with scripts/install-deps.sh";
    const auto Probe = probePicture(Saved[0].first);
    EXPECT_EQ(Probe.count("width") ? Probe.at("width") : "", "160");
    EXPECT_EQ(Probe.count("codec_name") ? Probe.at("codec_name") : "", "mjpeg");
}

// Capture requests are made as fast as they can be taken while settings change. Every accepted
// request must complete once, and requests made while one is pending are refused.
TEST_F(SourceGraphTest, EveryCaptureRequestIsServedOnceWhileFramesStream)
{
    std::atomic<int> Completed{0};
    Component->OnFrameCaptureCompleted = [&](TOrvex*, const TFrameData& Data, int, const std::string&, bool) {
        EXPECT_TRUE(Data.Picture && !Data.Picture->isNull());
        ++Completed;
    };
    Component->SetTextOverlay_String("%frame_count% %time_full%");
    Component->SetTextOverlay_Enabled(true);
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    // Requests as fast as they are taken, each meeting other requests'
    // refusals, while settings change under the streaming thread.
    int Accepted = 0, Refused = 0;
    // The loop ends after 12 acceptances, with 4000 tries as a limit. Each pump of 5 ms lets
    // frames arrive to serve the pending request.
    for (int I = 0; Accepted < 12 && I < 4000; ++I) {
        if (Component->CaptureFrameTo(fc_TBitmap, ""))
            ++Accepted;
        else
            ++Refused;
        Component->SetVideoProcessing_Brightness(I % 7);
        Component->SetVideoProcessing_FlipVertical(I % 2 == 0);
        Component->SetTextOverlay_Left(I % 50);
        Pump(5);
    }
    // Waiting until no capture is pending makes sure the last accepted request has completed
    // before counting.
    ASSERT_TRUE(PumpUntil([&] { return !Engine().CapturePending(); }));
    EXPECT_EQ(Accepted, 12);
    EXPECT_GT(Refused, 0);
    // Completions equal acceptances, so no accepted request was dropped or served twice.
    EXPECT_EQ(Completed.load(), Accepted);
}

// Templates set in a burst while frames are drawn: the last one set must be the one stored and the
// one the overlay draws with.
TEST_F(SourceGraphTest, TemplatesSetWhileFramesAreDrawnAreNeverLost)
{
    Component->SetTextOverlay_Enabled(true);
    std::atomic<int> Drawn{0};
    Component->OnFrameOverlayUsingDC = [&](TOrvex*, const TFrameInfo&, QPainter*) { ++Drawn; };
    ASSERT_TRUE(RunGrabberGraph(*Component)) << Log->Text();
    std::string Last;
    // 200 templates are set with a pump only every 20th, so most are set while the streaming
    // thread may be reading the previous one.
    for (int I = 0; I < 200; ++I) {
        Last = "set " + std::to_string(I) + " %frame_count%";
        Component->SetTextOverlay_String(Last);
        if (I % 20 == 0)
            Pump(5);
    }
    EXPECT_EQ(Component->TextOverlay_String(), Last);
    // The overlay's current state must hold the last template, not an earlier one from the burst.
    const auto Current = Engine().Overlay.Current();
    ASSERT_TRUE(Current->Template);
    EXPECT_EQ(Current->Template->Text(), Last);
    EXPECT_TRUE(PumpUntil([&] { return Drawn.load() > 3; }));
}

// A component destroyed while its streaming thread is inside the drawing callback must release the
// webcam. This is repeated three times.
TEST_F(SourceGraphTest, TheComponentGoesAwayWhileFramesAreDrawn)
{
    for (int Round = 0; Round < 3; ++Round) {
        auto C = std::make_unique<TOrvex>();
        C->SetVideoDevice(WebcamIndex());
        C->SetTextOverlay_String("%frame_count% %sys_time[hh:nn:ss]%");
        C->SetTextOverlay_Enabled(true);
        std::atomic<int> Drawn{0};
        C->OnFrameOverlayUsingDC = [&Drawn](TOrvex*, const TFrameInfo&, QPainter* P) {
            P->drawLine(0, 0, 20, 20);
            // The sleep keeps each draw in progress for a while, so the reset below is likely to
            // meet a frame being drawn.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ++Drawn;
        };
        ASSERT_TRUE(RunGrabberGraph(*C));
        // Round r waits for more than r draws, so each round streams a little longer before
        // destruction.
        ASSERT_TRUE(PumpUntil([&] { return Drawn.load() > Round; }));
        C.reset(); // mid-stream
        EXPECT_FALSE(VideoCaptureDevices()->InfoAt(WebcamIndex())->InUse);
    }
}

TEST_F(SourceGraphTest, ARecordingGraphNamesItsFileAndWritesIt)
{
    const auto Program = quorvid::platform::findExecutable("ffprobe");
    ASSERT_TRUE(Program && haveFfmpeg()) << "ffmpeg and ffprobe come with scripts/install-deps.sh";
    // The streams of a recording: codec, kind, size, frames decoded.
    auto Streams = [&](const fs::path& File) {
        const auto Result = quorvid::platform::runProgram(
            {Program->string(), "-v", "error", "-count_frames", "-show_entries",
             "stream=codec_type,width,height,nb_read_frames", "-of", "csv=p=0", File.string()});
        EXPECT_TRUE(Result.succeeded()) << Result.errors;
        return Result.output;
    };
    // Records until each of the writer's inputs has had Buffers: a live
    // camera on a busy machine makes fewer frames in a given time.
    auto Record = [&](const fs::path& File, int Device, bool Sound, std::uint64_t Buffers, int W, int H) {
        Component->SetVideoDevice(Device);
        ChooseSize(W, H);
        Component->SetAudioRecording(Sound);
        Engine().EngineState = es_Recording;
        Engine().WriterFileName = File.string();
        EXPECT_TRUE(Engine().CheckBuildOptions(false));
        EXPECT_TRUE(Engine().BuildBaseGraph()) << Log->Text();
        EXPECT_TRUE(Engine().SetOutputFileName()) << Log->Text();
        // Without a writer there is nothing to connect; the expectations above have already
        // recorded the failure.
        if (!Engine().MuxFilter)
            return;
        EXPECT_EQ(Engine().MuxFilter->property("location").value_or(""), File.string());
        TPinRef Video = Engine().VideoSourcePin, Audio = Engine().AudioPin;
        EXPECT_TRUE(Engine().ConnectToWriterInput(false, Video, media::MEDIATYPE_Video, Engine().MuxFilter));
        if (Sound) {
            EXPECT_TRUE(Audio) << Log->Text();
            EXPECT_TRUE(
                Engine().ConnectToWriterInput(false, Audio, media::MEDIATYPE_Audio, Engine().MuxFilter));
        }
        EXPECT_TRUE(Engine().ChangeGraphState(2)) << Log->Text();
        const TWriterInputs Inputs(Engine());
        // The writer has one input per connected stream: 2 with sound, 1 without.
        EXPECT_EQ(Inputs.Streams(), Sound ? 2u : 1u);
        // Waiting on buffers rather than time keeps the test independent of how fast the camera
        // delivers.
        EXPECT_TRUE(PumpUntil([&] { return Inputs.EachHas(Buffers); }, 60000)) << Log->Text();
        Engine().ClearGraph(true);
    };

    // The webcam and its microphone: both streams.
    const fs::path Webcam = Dir.path() / "webcam.avi";
    Component->SetAudioDevice(MicrophoneIndex());
    Record(Webcam, WebcamIndex(), true, 30, 640, 480);
    const std::string Found = Streams(Webcam);
    EXPECT_NE(Found.find("video,640,480,"), std::string::npos) << Found;
    EXPECT_NE(Found.find("audio,"), std::string::npos) << Found;
    const auto At = Found.find("video,640,480,");
    if (At != std::string::npos) {
        // "video,640,480," is 14 characters, so the text after it starts with the frame count.
        // More than 20 of the 30 buffers must have been written as frames.
        EXPECT_GT(std::stoi(Found.substr(At + 14)), 20) << Found;
    }

    // Uncompressed frames land the right way up: the TV card's colour bars
    // (on its composite input; the tuner, tuned nowhere, shows snow) are on
    // top, the dark strip at the bottom.
    // The build routes the component's video input.
    Component->SetVideoDevice(TVCardIndex());
    // Input 1 is Composite in the TV card's list (Tuner, Composite, SVideo), where the bars are.
    Component->SetVideoInput(1);
    const fs::path Bars = Dir.path() / "bars.avi";
    Record(Bars, TVCardIndex(), false, 5, 720, 576);
    const std::string BarsFound = Streams(Bars);
    ASSERT_NE(BarsFound.find("video,720,576,"), std::string::npos) << BarsFound;
    const auto Pixels = decodePictureRgb(Bars.string(), 720, 576);
    ASSERT_EQ(Pixels.size(), 720u * 576u);
    // Sum of the three 8-bit channels of a packed pixel, from 0 to 765.
    auto Brightness = [](std::uint32_t P) { return ((P >> 16) & 0xFF) + ((P >> 8) & 0xFF) + (P & 0xFF); };
    // Index 10 * 720 + 10 is row 10, column 10, near the top-left corner. Light grey sums above
    // 450.
    EXPECT_GT(Brightness(Pixels[10 * 720 + 10]), 450u);  // the top-left bar is light grey
    // Row 570 of 576, column 10, lies in the bottom strip. Dark sums below 200.
    EXPECT_LT(Brightness(Pixels[570 * 720 + 10]), 200u); // the bottom-left strip is dark

    // A file that cannot be made stops the start with a clear report.
    Log->Clear();
    Component->SetAudioRecording(false);
    Engine().EngineState = es_Recording;
    Engine().WriterFileName = (Dir.path() / "no such folder" / "a.avi").string();
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    // Building and naming the writer succeed with a missing folder. The failure only shows when
    // the graph starts and the file is created.
    ASSERT_TRUE(Engine().BuildBaseGraph());
    ASSERT_TRUE(Engine().SetOutputFileName());
    TPinRef Video = Engine().VideoSourcePin;
    ASSERT_TRUE(Engine().ConnectToWriterInput(false, Video, media::MEDIATYPE_Video, Engine().MuxFilter));
    EXPECT_FALSE(Engine().ChangeGraphState(2));
    EXPECT_TRUE(Log->Has(e_graph_error, "Could not create the recording file")) << Log->Text();
    EXPECT_FALSE(Engine().GraphActive.load());
    Engine().ClearGraph(true);

    // Without a file name nothing is added.
    Engine().WriterFileName.clear();
    Engine().EngineState = es_Recording;
    ASSERT_TRUE(Engine().CheckBuildOptions(false));
    ASSERT_TRUE(Engine().BuildBaseGraph());
    // An empty WriterFileName makes SetOutputFileName fail with its own report and add no writer.
    EXPECT_FALSE(Engine().SetOutputFileName());
    EXPECT_TRUE(Log->Has(e_file_name_not_specified, "file name not specified"));
    EXPECT_FALSE(Engine().MuxFilter);
}
