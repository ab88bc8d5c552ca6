// Re-encoding through the component: clips made by ffmpeg re-encoded from
// the Reencoding_* properties (checks, ranges, transforms), the failures that
// must leave the source and an existing destination as they were, and the
// copy or compression of a recording after its stop on the simulated webcam,
// where a failure keeps the uncompressed recording under its name.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "orvex/Dialogs.h"
#include "orvex/Reencode.h"
#include "platform/avi/AviWriter.h"
#include "platform/avifile/AviFile.h"
#include "platform/format/FourCC.h"
#include "platform/media/PropertySheet.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"
#include "tests/platform/media/GraphTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes, so tests can check that a source or an existing destination
// is unchanged byte for byte after a run.
std::string Bytes(const fs::path& File)
{
    std::ifstream In(File, std::ios::binary);
    std::ostringstream Out;
    Out << In.rdbuf();
    return Out.str();
}

// Per-packet checksums of one stream (ffmpeg's framemd5 without decoding).
std::vector<std::string> PacketSums(const fs::path& File, const std::string& Stream)
{
    // Copies the chosen stream ("v" or "a" after "0:") into ffmpeg's framemd5 format on standard
    // output without decoding it, so two files compare equal only if their packets are identical.
    const auto Result = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", File.string(), "-map",
                                    "0:" + Stream, "-c", "copy", "-f", "framemd5", "-"});
    std::vector<std::string> Sums;
    std::istringstream In(Result.out);
    std::string Line;
    // Lines starting with '#' are framemd5's header. Each data line ends with the packet's
    // checksum after its last comma. With no comma, rfind gives npos and npos + 1 wraps to 0, so
    // the whole line is kept.
    while (std::getline(In, Line))
        if (!Line.empty() && Line[0] != '#')
            Sums.push_back(Line.substr(Line.rfind(',') + 1));
    return Sums;
}

// Files a failed or cancelled run might leave beside its destination.
int PrivateLeftovers(const fs::path& Folder)
{
    // Counts the entries in the folder whose names contain ".reencoding-". Every run, whether it
    // succeeds, fails or is cancelled, is expected to leave zero of them.
    int N = 0;
    for (const auto& Entry : fs::directory_iterator(Folder))
        N += Entry.path().filename().string().find(".reencoding-") != std::string::npos;
    return N;
}

// Gives each test a fresh component and a log recorder. Every component event is turned into a
// line of text in Events, and every progress percentage goes into Percents, so a test can compare
// the exact sequence of callbacks.
class ReencodeTest : public testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        // Simulated devices are reset here and again in TearDown, so one test's device state never
        // reaches the next.
        media::ResetSimulatedDevices();
        Component = std::make_unique<TOrvex>();
        Log = std::make_unique<TLogRecorder>(*Component);
        Engine().Settings.VideoRenderer = vr_None;
        // The storage path points at the per-test temporary folder, so anything the component
        // stores by default lands there.
        Engine().Settings.StoragePath = Dir.path().string();
        // The event texts are "<kind> started|completed <source> <dest>", plus " true" or " false"
        // on completion. Tests compare whole strings, and Completed() looks for " completed ", so
        // this format must stay as it is.
        Component->OnReencodingStarted = [this](TOrvex*, const std::string& S, const std::string& D) {
            Add("reencoding started " + S + " " + D);
        };
        // Every progress report is recorded in order. The success tests check that the list never
        // decreases and ends at 100; the failure tests check that 100 never appears.
        Component->OnReencodingProgress = [this](TOrvex*, const TProgressInfo& Info) {
            Percents.push_back(Info.Percent);
        };
        Component->OnReencodingCompleted = [this](TOrvex*, const std::string& S, const std::string& D,
                                                  bool Ok) {
            Add("reencoding completed " + S + " " + D + (Ok ? " true" : " false"));
        };
        Component->OnCopyPreallocDataStarted = [this](TOrvex*, const std::string& S, const std::string& D) {
            Add("copy started " + S + " " + D);
        };
        Component->OnCopyPreallocDataCompleted = [this](TOrvex*, const std::string& S, const std::string& D,
                                                        bool Ok) {
            Add("copy completed " + S + " " + D + (Ok ? " true" : " false"));
        };
        Component->OnRecordingCompleted = [this](TOrvex*, const std::string& File, bool Ok) {
            Add("recording completed " + File + (Ok ? " true" : " false"));
        };
    }
    void TearDown() override
    {
        // The component is destroyed before the simulated devices are reset for the next test.
        Component.reset();
        media::ResetSimulatedDevices();
    }
    TOrvexEngine& Engine() { return Component->Engine(); }
    void Add(const std::string& Text) { Events.push_back(Text); }
    // True as soon as any completion event has been recorded: reencoding, copy or recording,
    // whether successful or failed.
    bool Completed()
    {
        return std::any_of(Events.begin(), Events.end(),
                           [](const std::string& E) { return E.find(" completed ") != std::string::npos; });
    }
    // 2 s of numbered frames at 25 fps, optionally with a tone.
    fs::path Clip(const std::string& Name, bool Sound = true, int Seconds = 2,
                  const std::string& Codec = "mjpeg")
    {
        // Uses lavfi's testsrc at 160x120 and 25 fps, so the default 2 s gives 50 frames. That is
        // the "whole clip" frame count the tests expect. The optional tone is a 22050 Hz sine
        // stored as 16-bit PCM.
        const fs::path File = Dir.path() / Name;
        std::vector<std::string> Args = {"-f", "lavfi", "-i",
                                         "testsrc=size=160x120:rate=25:duration=" + std::to_string(Seconds)};
        if (Sound)
            Args.insert(Args.end(),
                        {"-f", "lavfi", "-i", "sine=sample_rate=22050:duration=" + std::to_string(Seconds)});
        Args.insert(Args.end(), {"-c:v", Codec});
        if (Sound)
            Args.insert(Args.end(), {"-c:a", "pcm_s16le"});
        Args.push_back(File.string());
        // Uses EXPECT rather than ASSERT so the path is still returned if ffmpeg fails; the checks
        // that use the clip then fail instead.
        EXPECT_TRUE(Ffmpeg(Args));
        return File;
    }
    // Sets only the source and destination. Every other Reencoding_* property keeps whatever an
    // earlier case or test set, so loops must reset those themselves.
    void Request(const fs::path& Source, const fs::path& Dest)
    {
        Component->SetReencoding_SourceVideoClip(Source.string());
        Component->SetReencoding_NewVideoClip(Dest.string());
    }
    // Starts from the properties and waits for the end; false when it never ran.
    bool RunFromProperties(int Ms = 20000)
    {
        // Clearing here means the checks after a run see only that run's events and percentages.
        Events.clear();
        Percents.clear();
        // A refused start returns false at once, with no wait, because a refused request never
        // produces a completion event.
        if (!Component->StartReencoding())
            return false;
        EXPECT_TRUE(PumpUntil([&] { return Completed(); }, Ms)) << Log->Text();
        // A short extra pump after the completion lets any trailing callbacks arrive before the
        // test inspects Events.
        Pump(50);
        return true;
    }

    // A temporary folder per test. It holds the clips, destinations and capture file, and is the
    // folder scanned for private leftovers.
    TempDir Dir;
    std::unique_ptr<TOrvex> Component;
    std::unique_ptr<TLogRecorder> Log;
    std::vector<std::string> Events;
    std::vector<int> Percents;
};

TEST_F(ReencodeTest, PropertiesSetTheRangeTheStreamsAndThePicture)
{
    const fs::path Source = Clip("src.avi");
    const fs::path Silent = Clip("silent.avi", false);
    struct TCase {
        const char* Name;
        fs::path From;
        std::int64_t Start, Stop;
        bool Transform;
        int Frames, Width, Height;
        bool Sound;
        const char* Warning;
    };
    // Times are in units of 100 ns (10,000,000 per second) and -1 means no limit. For example,
    // 8000000 to 16000000 is 0.8 s to 1.6 s, which is 20 frames at 25 fps. "Stop past the end"
    // runs from 1.0 s to a stop of 9.0 s on a 2 s clip, so 25 frames remain and a warning is
    // logged. Half size of 160x120 is 80x60, and a quarter turn makes it 60x80.
    const TCase Cases[] = {
        {"whole clip", Source, -1, -1, false, 50, 160, 120, true, nullptr},
        {"0.8 s to 1.6 s", Source, 8000000, 16000000, false, 20, 160, 120, true, nullptr},
        {"stop past the end", Source, 10000000, 90000000, false, 25, 160, 120, true,
         "stop time exceeds duration  ("},
        {"half size, then a quarter turn", Source, -1, -1, true, 50, 60, 80, true, nullptr},
        {"no sound in the source", Silent, -1, -1, false, 50, 160, 120, false, nullptr},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Log->Clear();
        // The case's index in the array (0, 1, ...) gives each case its own destination,
        // out-0.avi, out-1.avi and so on, so no run finds an earlier output.
        const fs::path Dest = Dir.path() / ("out-" + std::to_string(&Case - Cases) + ".avi");
        Request(Case.From, Dest);
        Component->SetReencoding_StartTime(Case.Start);
        Component->SetReencoding_StopTime(Case.Stop);
        // Every case here asks for the frame grabber, and the picture settings below are expected
        // to change the output. ACopyKeepsEveryPacket turns it off and expects identical packets
        // instead.
        Component->SetReencoding_UseFrameGrabber(true);
        // The engine settings outlive each case, so every case sets both deinterlacing and
        // rotation explicitly, not only the transform case.
        Engine().Settings.VideoProcessing_Deinterlacing = Case.Transform ? di_HalfSize : di_Disabled;
        Engine().Settings.VideoProcessing_Rotation =
            Case.Transform ? quorvid::orvex::rt_90_deg : quorvid::orvex::rt_0_deg;
        ASSERT_TRUE(RunFromProperties()) << Log->Text();
        ASSERT_FALSE(Events.empty());
        // The first event must be the start and the last the successful completion, with the
        // source and destination exactly as requested.
        EXPECT_EQ(Events.front(), "reencoding started " + Case.From.string() + " " + Dest.string());
        EXPECT_EQ(Events.back(), "reencoding completed " + Case.From.string() + " " + Dest.string() + " true")
            << Log->Text();
        ASSERT_FALSE(Percents.empty());
        EXPECT_TRUE(std::is_sorted(Percents.begin(), Percents.end()));
        EXPECT_EQ(Percents.back(), 100);
        auto Streams = ffprobeStreamsByType(Dest);
        ASSERT_TRUE(Streams.count("video"));
        // A tolerance of one frame allows for how a range boundary is rounded to a frame.
        EXPECT_NEAR(std::stoi(Streams["video"]["nb_read_frames"]), Case.Frames, 1);
        EXPECT_EQ(Streams["video"]["width"], std::to_string(Case.Width));
        EXPECT_EQ(Streams["video"]["height"], std::to_string(Case.Height));
        EXPECT_EQ(Streams.count("audio") == 1, Case.Sound);
        // Only "stop past the end" expects a log entry. Its text is matched as a substring, up to
        // the opening parenthesis.
        if (Case.Warning) {
            EXPECT_TRUE(Log->Has(e_reencoding, Case.Warning)) << Log->Text();
        }
        // Even a successful run must leave no private file and must return the engine to idle
        // before the next case starts.
        EXPECT_EQ(PrivateLeftovers(Dir.path()), 0);
        EXPECT_EQ(Engine().EngineState.load(), es_Idle);
    }
}

TEST_F(ReencodeTest, ACopyKeepsEveryPacket)
{
    const fs::path Source = Clip("src.avi");
    const fs::path Dest = Dir.path() / "copy.avi";
    Request(Source, Dest);
    // With the frame grabber off, the run is expected to copy: identical video packets and
    // identical decoded audio.
    Component->SetReencoding_UseFrameGrabber(false);
    ASSERT_TRUE(RunFromProperties()) << Log->Text();
    EXPECT_EQ(Events.back(), "reencoding completed " + Source.string() + " " + Dest.string() + " true")
        << Log->Text();
    EXPECT_EQ(PacketSums(Dest, "v"), PacketSums(Source, "v"));
    // The audio is compared as decoded 16-bit samples, not as packets.
    EXPECT_EQ(decodeAudio(Dest.string(), "s16le"), decodeAudio(Source.string(), "s16le"));
}

// ASF output from the properties: the destination takes ".wmv", WMV2 and
// WMA2 at the profile's size (the component's default size edit), every
// frame of the range, and only the streams asked for.
// The longest run of frames from one key frame to the next (or to the end).
int LongestKeyFrameGap(const fs::path& File)
{
    // ffprobe prints one line per video packet with its flags, where a leading 'K' marks a key
    // frame.
    const auto Result = runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "packet=flags", "-of", "csv=p=0", File.string()});
    std::istringstream In(Result.out);
    int Longest = 0, Run = 0;
    bool Started = false;
    // Each run counts the packets from one key frame up to, but not including, the next. For flags
    // K,_,_,_,_,K,_ the runs are 5 and then 2, and the result is 5. Packets before the first key
    // frame are not counted, because Started is still false for them.
    for (std::string Line; std::getline(In, Line);) {
        if (Line.empty())
            continue;
        if (Line[0] == 'K') {
            Longest = std::max(Longest, Run);
            Run = 0;
            Started = true;
        }
        Run += Started;
    }
    return std::max(Longest, Run);
}

// A compressor encodes a re-encoding as it would a recording: with its
// stored settings, and the component's compression settings on top of them.
// H.264's stored key-frame spacing shows in the file only while the
// component asks for none; any key frame rate asked for rules, the default 15
// too. MP3's stored constant bit rate shows as the sound's rate.
TEST_F(ReencodeTest, CompressorsEncodeWithTheirStoredSettings)
{
    const fs::path Source = Clip("stored.avi");
    // Returns the position in the compressor list of the entry whose GStreamer factory matches, or
    // -1. The ASSERTs below stop the test if the encoder is not installed.
    const auto IndexOf = [](const std::shared_ptr<TDevices>& List, const std::string& Factory) {
        const auto All = List->Snapshot();
        for (std::size_t I = 0; I < All.size(); ++I)
            if (All[I].Compressor && All[I].Compressor->gstFactory == Factory)
                return int(I);
        return -1;
    };
    const int Video = IndexOf(VideoCompressors(), "x264enc");
    const int Audio = IndexOf(AudioCompressors(), "lamemp3enc");
    ASSERT_GE(Video, 0);
    ASSERT_GE(Audio, 0);
    // Property sheets hold a compressor's stored settings. lamemp3enc is set to a constant 64
    // kbit/s, which ffprobe should report as a bit_rate of 64000 in every case.
    auto VideoSheet = quorvid::platform::media::PropertySheet::ofFactory("x264enc");
    auto AudioSheet = quorvid::platform::media::PropertySheet::ofFactory("lamemp3enc");
    ASSERT_TRUE(VideoSheet && AudioSheet);
    ASSERT_TRUE(AudioSheet->setValue("target", "bitrate") && AudioSheet->setValue("bitrate", "64") &&
                AudioSheet->setValue("cbr", "true"));
    // The sheet is saved under the audio compressor's kind and list index, which is the index the
    // settings select below.
    ASSERT_TRUE(SaveCompressorSheet(*AudioSheet, dk_AudioCompressor, Audio));
    Engine().Settings.VideoCompressor = Video;
    Engine().Settings.AudioCompressor = Audio;
    struct TCase {
        const char* Name;
        int KeyFrameRate; // the component's; -1 leaves the compressor's own
        int Gap;
    };
    // The stored key-int-max of 5 is saved once, before the loop, for all three cases. Only the -1
    // case shows that spacing, as a gap of 5. A rate of 10 gives 10, and 15, the default, gives 15
    // rather than the stored 5.
    const TCase Cases[] = {
        {"stored spacing", -1, 5},
        {"the key frame rate asked for", 10, 10},
        {"the default key frame rate", 15, 15},
    };
    // x264enc's stored maximum key-frame interval. It is saved after the audio sheet and before
    // any run.
    ASSERT_TRUE(VideoSheet->setValue("key-int-max", "5"));
    ASSERT_TRUE(SaveCompressorSheet(*VideoSheet, dk_VideoCompressor, Video));
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const fs::path Dest = Dir.path() / ("stored-" + std::to_string(&Case - Cases) + ".avi");
        Request(Source, Dest);
        Component->SetReencoding_UseVideoCompressor(true);
        Component->SetReencoding_UseAudioCompressor(true);
        // The component's key frame rate is set per case. It lives on Engine().Surface, not on the
        // Reencoding_* properties.
        Engine().Surface.VideoCompression_KeyFrameRate = Case.KeyFrameRate;
        ASSERT_TRUE(RunFromProperties()) << Log->Text();
        ASSERT_FALSE(Events.empty());
        EXPECT_EQ(Events.back(), "reencoding completed " + Source.string() + " " + Dest.string() + " true")
            << Log->Text();
        // The gap measures the spacing the encoder actually used, so it shows which setting won.
        EXPECT_EQ(LongestKeyFrameGap(Dest), Case.Gap);
        auto Streams = ffprobeStreamsByType(Dest);
        ASSERT_TRUE(Streams.count("video") && Streams.count("audio"));
        EXPECT_EQ(Streams["video"]["codec_name"], "h264");
        EXPECT_EQ(Streams["audio"]["codec_name"], "mp3");
        EXPECT_EQ(Streams["audio"]["bit_rate"], "64000");
    }
    // Nothing stored is left for the tests after this one.
    VideoSheet->resetToDefaults();
    AudioSheet->resetToDefaults();
    // The return values are ignored here because this is cleanup; the defaults are saved back
    // under the same indices.
    SaveCompressorSheet(*VideoSheet, dk_VideoCompressor, Video);
    SaveCompressorSheet(*AudioSheet, dk_AudioCompressor, Audio);
    // Restores 15, the value the default case above treats as the component's default.
    Engine().Surface.VideoCompression_KeyFrameRate = 15;
}

TEST_F(ReencodeTest, AsfOutputGoesToAWmvFileAtTheProfileSize)
{
    const fs::path Source = Clip("src.avi");
    struct TCase {
        const char* Name;
        std::int64_t Start, Stop;
        bool Audio;
        int Frames;
    };
    const TCase Cases[] = {
        {"whole clip", -1, -1, true, 50},
        {"0.8 s to 1.6 s, no sound", 8000000, 16000000, false, 20},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Log->Clear();
        // The requested name ends in ".avi". The run is expected to write the same path with
        // ".wmv" instead and nothing at the requested name.
        const fs::path Asked = Dir.path() / ("asf-" + std::to_string(&Case - Cases) + ".avi");
        const fs::path Dest = fs::path(Asked).replace_extension(".wmv");
        Request(Source, Asked);
        // The ASF method with WMV output is expected to produce WMV2 video and, when audio is
        // included, WMA2 audio.
        Component->SetReencoding_Method(rm_ASF);
        Component->SetReencoding_WMVOutput(true);
        Component->SetReencoding_StartTime(Case.Start);
        Component->SetReencoding_StopTime(Case.Stop);
        // The second case leaves the audio out, and the checks below then expect a file with no
        // audio stream.
        Component->SetReencoding_IncludeAudioStream(Case.Audio);
        ASSERT_TRUE(RunFromProperties()) << Log->Text();
        EXPECT_EQ(Events.back(), "reencoding completed " + Source.string() + " " + Dest.string() + " true")
            << Log->Text();
        EXPECT_FALSE(fs::exists(Asked));
        auto Streams = ffprobeStreamsByType(Dest);
        ASSERT_TRUE(Streams.count("video")) << Log->Text();
        EXPECT_EQ(Streams["video"]["codec_name"], "wmv2");
        // The output is expected at 320x240, whatever the 160x120 source size.
        EXPECT_EQ(Streams["video"]["width"], "320");
        EXPECT_EQ(Streams["video"]["height"], "240");
        EXPECT_NEAR(std::stoi(Streams["video"]["nb_read_frames"]), Case.Frames, 1);
        EXPECT_EQ(Streams.count("audio") == 1, Case.Audio);
        if (Case.Audio) {
            EXPECT_EQ(Streams["audio"]["codec_name"], "wmav2");
        }
        // A full decode with -xerror turns any decode error into a non-zero exit code, so the
        // whole file must be readable, not just its header.
        const ProgramResult Decode =
            runProgram({"ffmpeg", "-v", "error", "-xerror", "-i", Dest.string(), "-f", "null", "-"});
        EXPECT_EQ(Decode.exitCode, 0);
        EXPECT_EQ(PrivateLeftovers(Dir.path()), 0);
    }
}

// Refused before anything runs: no events, nothing written or deleted.
TEST_F(ReencodeTest, RequestsThatCannotRunAreRefusedAndTouchNothing)
{
    const fs::path Source = Clip("x.avi");
    const std::string Original = Bytes(Source);
    // A symbolic link and a hard link to the source give two more paths that name the same file.
    // Both must be refused like an identical destination.
    fs::create_symlink(Source, Dir.path() / "link.avi");
    fs::create_hard_link(Source, Dir.path() / "hard.avi");
    const fs::path Cwd = fs::current_path();
    // The working directory becomes the temporary folder, so "./x.avi" and "out.avi" resolve
    // inside it. It is restored after the loop.
    fs::current_path(Dir.path());
    struct TCase {
        const char* Name;
        std::string From, To;
        std::function<void()> Arrange;
        const char* Text;
    };
    // A destination of only spaces counts as not specified. A start of -5 is refused as negative,
    // while -1 is the "no limit" value the loop resets to. "Stop before start" asks for 1.0 s to
    // 0.5 s. "Start past the end" asks for 9.0 s in a 2 s clip.
    const TCase Cases[] = {
        {"no source", "", "out.avi", [] {}, "source video clip not specified"},
        {"blank destination", Source.string(), "  ", [] {}, "new video clip not specified"},
        {"another spelling", Source.string(), "./x.avi", [] {}, "must not be identical"},
        {"a symbolic link", Source.string(), (Dir.path() / "link.avi").string(), [] {},
         "must not be identical"},
        {"a hard link", Source.string(), (Dir.path() / "hard.avi").string(), [] {}, "must not be identical"},
        {"no stream", Source.string(), "out.avi",
         [this] {
             Component->SetReencoding_IncludeVideoStream(false);
             Component->SetReencoding_IncludeAudioStream(false);
         },
         "specify either the video stream, the audio stream or both streams"},
        {"negative start", Source.string(), "out.avi", [this] { Component->SetReencoding_StartTime(-5); },
         "start time and stop time must have positive values"},
        {"stop before start", Source.string(), "out.avi",
         [this] {
             Component->SetReencoding_StartTime(10000000);
             Component->SetReencoding_StopTime(5000000);
         },
         "stop time must be higher than start time"},
        {"start past the end", Source.string(), "out.avi",
         [this] { Component->SetReencoding_StartTime(90000000); }, "start time exceeds duration ("},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Log->Clear();
        // Stream inclusion and times persist between cases, so they go back to their defaults
        // before each case applies its own changes.
        Component->SetReencoding_IncludeVideoStream(true);
        Component->SetReencoding_IncludeAudioStream(true);
        Component->SetReencoding_StartTime(-1);
        Component->SetReencoding_StopTime(-1);
        // Arrange runs before the source and destination are set. A case that only changes a time
        // or a stream still uses that case's paths.
        Case.Arrange();
        Component->SetReencoding_SourceVideoClip(Case.From);
        Component->SetReencoding_NewVideoClip(Case.To);
        Events.clear();
        // Each request must be refused. The pump then lets any queued callback arrive, so the
        // check below sees it.
        EXPECT_FALSE(Component->StartReencoding());
        Pump(50);
        EXPECT_TRUE(Log->Has(e_reencoding, Case.Text)) << Log->Text();
        // The range checks come once the source is read: they complete as failed.
        for (const std::string& E : Events)
            EXPECT_NE(E.find("completed"), std::string::npos) << E;
        // After a refusal the source is unchanged byte for byte, no "out.avi" was created, and the
        // engine is still idle.
        EXPECT_EQ(Bytes(Source), Original);
        EXPECT_FALSE(fs::exists(Dir.path() / "out.avi"));
        EXPECT_EQ(Engine().EngineState.load(), es_Idle);
    }
    fs::current_path(Cwd);

    // A method that is neither AVI nor ASF does nothing at all.
    Request(Source, Dir.path() / "stream.avi");
    Component->SetReencoding_Method(rm_Stream);
    Events.clear();
    EXPECT_FALSE(Component->StartReencoding());
    Pump(50);
    // The stream method produces no events at all, unlike the range checks, which report a failed
    // completion.
    EXPECT_TRUE(Events.empty());
}

// Failures once it runs: Success false, the source byte for byte as it was,
// an existing destination kept, no private file left behind.
TEST_F(ReencodeTest, AFailedOrCancelledRunLeavesSourceAndDestinationAlone)
{
    const fs::path Source = Clip("src.avi");
    // Long enough that a stop after the 30 % report lands before the end on a fast machine.
    const fs::path Long = Clip("long.avi", true, 90, "mjpeg");
    const fs::path Text = Dir.path() / "notes.avi";
    // A text file with an .avi name, so the source exists but cannot be read as a clip.
    std::ofstream(Text) << "a text file, not a clip\n";
    const fs::path Cut = Dir.path() / "cut.avi";
    {
        // Keeps the first 60 % of a complete clip's bytes. For example, a 100000-byte clip leaves
        // 60000 bytes, a file that starts like a clip and then ends early.
        const std::string Whole = Bytes(Clip("whole.avi"));
        std::ofstream(Cut, std::ios::binary) << Whole.substr(0, Whole.size() * 6 / 10);
    }
    const fs::path Dest = Dir.path() / "kept.avi";
    // Every case shares this existing destination, and each must leave its old contents in place.
    std::ofstream(Dest) << "the destination's old contents";
    const std::string OldDest = Bytes(Dest);
    struct TCase {
        const char* Name;
        fs::path From;
        std::function<void()> Arrange;
        bool StopHalfway;
    };
    const TCase Cases[] = {
        {"a text file named .avi", Text, [] {}, false},
        {"a missing source", Dir.path() / "missing.avi", [] {}, false},
        {"a source cut short", Cut, [] {}, false},
        {"the disk fills", Source,
         [this] {
             // Injects a write failure after 30000 bytes with ENOSPC. The next case injects EIO.
             // The loop sets FaultAfterBytes back to 0 before each case.
             Engine().Reencoding->FaultAfterBytes = 30000;
             Engine().Reencoding->FaultErrno = ENOSPC;
         },
         false},
        {"a write fails", Source,
         [this] {
             Engine().Reencoding->FaultAfterBytes = 30000;
             Engine().Reencoding->FaultErrno = EIO;
         },
         false},
        {"the output is damaged before the read-back", Source,
         [this] {
             // Halves the output file just before it is read back, so the read-back must catch the
             // damage and report failure.
             Engine().Reencoding->BeforeReadBack = [](const std::string& File) {
                 fs::resize_file(File, fs::file_size(File) / 2);
             };
         },
         false},
        {"the audio compressor does not fit the writer", Source,
         [this] {
             // Selects vorbisenc, which this case expects the AVI writer not to fit. The loop
             // turns the audio compressor off again before each case.
             Component->SetReencoding_UseAudioCompressor(true);
             const auto All = AudioCompressors()->Snapshot();
             for (std::size_t I = 0; I < All.size(); ++I)
                 if (All[I].Compressor && All[I].Compressor->gstFactory == "vorbisenc")
                     Engine().Settings.AudioCompressor = int(I);
         },
         false},
        {"Stop about half way", Long, [] {}, true},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Log->Clear();
        // The fault and hook live on the engine's reencoding object and persist, so every case
        // starts with both cleared.
        Engine().Reencoding->FaultAfterBytes = 0;
        Engine().Reencoding->BeforeReadBack = nullptr;
        Component->SetReencoding_UseAudioCompressor(false);
        Case.Arrange();
        // A missing source has no bytes to compare, so Original is empty and the check on the
        // source is skipped.
        const std::string Original = fs::exists(Case.From) ? Bytes(Case.From) : std::string();
        Request(Case.From, Dest);
        Events.clear();
        Percents.clear();
        const bool Ran = Component->StartReencoding();
        if (Case.StopHalfway) {
            ASSERT_TRUE(Ran) << Log->Text();
            // Waits until a progress report of at least 30 % before stopping, so the stop lands
            // partway through the long clip.
            ASSERT_TRUE(PumpUntil([&] { return !Percents.empty() && Percents.back() >= 30; }, 20000))
                << Log->Text();
            EXPECT_TRUE(Component->Stop());
        }
        ASSERT_TRUE(PumpUntil([&] { return Completed(); }, 20000)) << Log->Text();
        Pump(50);
        // Every case, the stopped one included, must end with a failed completion that names the
        // requested source and destination.
        EXPECT_EQ(Events.back(),
                  "reencoding completed " + Case.From.string() + " " + Dest.string() + " false");
        // A failed run must never report 100 %.
        EXPECT_TRUE(std::find(Percents.begin(), Percents.end(), 100) == Percents.end());
        EXPECT_EQ(Bytes(Dest), OldDest);
        if (!Original.empty()) {
            EXPECT_EQ(Bytes(Case.From), Original);
        }
        EXPECT_EQ(PrivateLeftovers(Dir.path()), 0);
        EXPECT_EQ(Engine().EngineState.load(), es_Idle);
    }
}

TEST_F(ReencodeTest, AComponentClosedDuringARunLeavesNoHalfFile)
{
    // A 30 s clip, long enough that the component is destroyed while the run is still going.
    const fs::path Long = Clip("long.avi", true, 30);
    const std::string Original = Bytes(Long);
    const fs::path Dest = Dir.path() / "never.avi";
    Request(Long, Dest);
    ASSERT_TRUE(Component->StartReencoding()) << Log->Text();
    Pump(100);
    // Destroying the component mid-run must leave no destination, no private file and an untouched
    // source.
    Component.reset();
    EXPECT_FALSE(fs::exists(Dest));
    EXPECT_EQ(PrivateLeftovers(Dir.path()), 0);
    EXPECT_EQ(Bytes(Long), Original);
}

// After a recording on the simulated webcam.
class ReencodeAfterRecordingTest : public ReencodeTest {
protected:
    void SetUp() override
    {
        ReencodeTest::SetUp();
        // The simulated webcam must be present. Discovery runs before the size, rate and
        // frame-grabber settings are applied.
        ASSERT_GE(WebcamIndex(), 0);
        Component->SetVideoDevice(WebcamIndex());
        ASSERT_TRUE(Engine().DiscoverVideoDevice()) << Log->Text();
        Component->SetVideoSize(0);
        Component->SetFrameRate(30);
        Component->SetFrameGrabber(fg_BothStreams);
        // The preallocated capture file is capture.rec in the temporary folder, at 1 MB.
        Engine().PreallocCapFileName = Rec.string();
        Engine().PreallocCapFileSizeInMB = 1;
    }
    // Records about a second; the name OnRecordingCompleted gave, or "".
    std::string Record(const fs::path& File)
    {
        Events.clear();
        Percents.clear();
        // Each recording writes to the given name. The tests expect OnRecordingCompleted to report
        // that same name.
        Engine().Settings.RecordingFileName = File.string();
        Engine().PostTask(tc_RestartRecording);
        EXPECT_EQ(Engine().EngineState.load(), es_Recording) << Log->Text();
        // Until the writer has had frames: a busy machine may spend seconds
        // before the camera's first reaches it.
        {
            // Waits up to 60 s until every stream going into the writer has received at least 10
            // frames.
            const TWriterInputs Inputs(Engine());
            EXPECT_GT(Inputs.Streams(), 0u) << Log->Text();
            EXPECT_TRUE(PumpUntil([&] { return Inputs.EachHas(10); }, 60000)) << Log->Text();
        }
        // Stops the graph, then waits for the recording's completion event. In these tests that
        // event comes after any copy or compression.
        Engine().PostTask(tc_StopGraph);
        EXPECT_TRUE(PumpUntil(
            [&] {
                return std::any_of(Events.begin(), Events.end(), [](const std::string& E) {
                    return E.rfind("recording completed ", 0) == 0;
                });
            },
            20000))
            << Log->Text();
        for (const std::string& E : Events)
            if (E.rfind("recording completed ", 0) == 0)
                return E.substr(20, E.rfind(' ') - 20);
        return {};
    }
    const fs::path Rec = Dir.path() / "capture.rec";
};

TEST_F(ReencodeAfterRecordingTest, APreallocatedCaptureIsCopiedPacketForPacket)
{
    // With preallocation on and copying after recording, the events should be a copy pair followed
    // by the recording's completion, with no reencoding events.
    Engine().Settings.PreallocCapFileEnabled = true;
    Engine().Settings.PreallocCapFileCopiedAfterRecording = true;
    std::vector<std::string> RecSums;
    std::vector<std::string> RecFrames;
    // The hook runs before the read-back, while capture.rec still holds the recording. It takes
    // the packet checksums and decoded frames of the recording for comparison.
    Engine().Reencoding->BeforeReadBack = [&](const std::string&) {
        RecSums = PacketSums(Rec, "v");
        RecFrames = decodeFramesBgr24(Rec.string(), 320, 240);
    };
    const fs::path File = Dir.path() / "copied.avi";
    EXPECT_EQ(Record(File), File.string());
    // The exact sequence: the copy starts and completes from capture.rec to the requested name,
    // and then the recording completes under that name.
    EXPECT_EQ(Events,
              (std::vector<std::string>{"copy started " + Rec.string() + " " + File.string(),
                                        "copy completed " + Rec.string() + " " + File.string() + " true",
                                        "recording completed " + File.string() + " true"}));
    ASSERT_FALSE(RecSums.empty());
    EXPECT_EQ(PacketSums(File, "v"), RecSums);
    // Uncompressed frames stay upright.
    EXPECT_EQ(decodeFramesBgr24(File.string(), 320, 240), RecFrames);
}

// Compression after recording of both streams with the first video
// compressor: the recording holds the compressors' streams with the ".rec"'s
// every frame. The first audio
// compressor of GStreamer's sorted list may be one the AVI writer cannot
// store (the failure test covers what that leaves); this takes the first
// one it stores.
TEST_F(ReencodeAfterRecordingTest, BothStreamsAreCompressedAfterTheStop)
{
    Component->SetAudioDevice(MicrophoneIndex());
    Component->SetAudioRecording(true);
    Engine().Settings.CompressionMode = cm_CompressAfterRecording;
    Engine().Settings.CompressionType = ct_AudioVideo;
    Engine().Settings.VideoCompressor = 0;
    const auto Audio = AudioCompressors()->Snapshot();
    Engine().Settings.AudioCompressor = -1;
    // Takes the first list entry whose factory is one of the four listed. The outer loop stops as
    // soon as one is found.
    for (std::size_t I = 0; I < Audio.size() && Engine().Settings.AudioCompressor < 0; ++I)
        for (const char* Stored : {"adpcmenc", "alawenc", "mulawenc", "lamemp3enc"})
            if (Audio[I].Compressor && Audio[I].Compressor->gstFactory == Stored)
                Engine().Settings.AudioCompressor = int(I);
    ASSERT_GE(Engine().Settings.AudioCompressor, 0);
    std::int64_t RecFrames = -1;
    Engine().Reencoding->BeforeReadBack = [&](const std::string&) {
        // Counts the recording's video frames before the read-back, because the compressed file
        // must hold every one of them.
        RecFrames = std::stoll(ffprobeStreamsByType(Rec)["video"]["nb_read_frames"]);
    };
    const fs::path File = Dir.path() / "default.avi";
    EXPECT_EQ(Record(File), File.string());
    EXPECT_EQ(Events, (std::vector<std::string>{"reencoding started " + Rec.string() + " " + File.string(),
                                                "reencoding completed " + Rec.string() + " " + File.string() +
                                                    " true",
                                                "recording completed " + File.string() + " true"}))
        << Log->Text();
    ASSERT_FALSE(Percents.empty());
    EXPECT_TRUE(std::is_sorted(Percents.begin(), Percents.end()));
    EXPECT_EQ(Percents.back(), 100);
    auto Streams = ffprobeStreamsByType(File);
    ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
    const auto First = VideoCompressors()->InfoAt(0);
    ASSERT_TRUE(First && First->Compressor);
    // The video's AVI codec tag must be the FourCC of the first video compressor in the list.
    EXPECT_EQ(Streams["video"]["codec_tag_string"], quorvid::platform::fourCCText(First->Compressor->fourcc));
    // The sound must have been compressed, so it is no longer 16-bit PCM.
    EXPECT_NE(Streams["audio"]["codec_name"], "pcm_s16le");
    EXPECT_EQ(std::stoll(Streams["video"]["nb_read_frames"]), RecFrames);
}

// The first-start compressors (the first of each list: a video compressor
// and uncompressed sound) and one the program codes itself in the component's
// encoder element compress after the stop like any other.
TEST_F(ReencodeAfterRecordingTest, TheFirstStartAndTheProgramsOwnCompressorsCompressAfterTheStop)
{
    Component->SetAudioDevice(MicrophoneIndex());
    Component->SetAudioRecording(true);
    Engine().Settings.CompressionMode = cm_CompressAfterRecording;
    Engine().Settings.CompressionType = ct_AudioVideo;
    // Audio compressor 0 is expected to give uncompressed sound, which is checked below as
    // pcm_s16le.
    Engine().Settings.AudioCompressor = 0;
    const auto Video = VideoCompressors()->Snapshot();
    int Msvc = -1;
    // Finds the compressor whose FourCC is "MSVC". If several match, the last one is kept.
    for (std::size_t I = 0; I < Video.size(); ++I)
        if (Video[I].Compressor &&
            Video[I].Compressor->fourcc == quorvid::platform::makeFourCC('M', 'S', 'V', 'C'))
            Msvc = int(I);
    ASSERT_GE(Msvc, 0);
    // Runs once with the first video compressor and once with the MSVC one, each recording to a
    // name built from its index.
    for (const int Index : {0, Msvc}) {
        SCOPED_TRACE(Video[Index].ListName);
        ASSERT_TRUE(Video[Index].Compressor);
        Engine().Settings.VideoCompressor = Index;
        const fs::path File = Dir.path() / ("first-" + std::to_string(Index) + ".avi");
        EXPECT_EQ(Record(File), File.string());
        ASSERT_FALSE(Events.empty());
        // Only the recording's own completion is checked here, not the reencoding events.
        EXPECT_EQ(Events.back(), "recording completed " + File.string() + " true") << Log->Text();
        auto Streams = ffprobeStreamsByType(File);
        ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
        EXPECT_EQ(Streams["video"]["codec_tag_string"],
                  quorvid::platform::fourCCText(Video[Index].Compressor->fourcc));
        EXPECT_EQ(Streams["audio"]["codec_name"], "pcm_s16le");
        EXPECT_GT(std::stoll(Streams["video"]["nb_read_frames"]), 0);
    }
}

TEST_F(ReencodeAfterRecordingTest, AFailedCompressionKeepsTheRecordingUncompressedUnderItsName)
{
    Engine().Settings.CompressionMode = cm_CompressAfterRecording;
    Engine().Settings.CompressionType = ct_Video;
    const auto All = VideoCompressors()->Snapshot();
    // Selects the compressor whose FourCC is "MJPG". The second recording below expects mjpeg
    // output from it.
    for (std::size_t I = 0; I < All.size(); ++I)
        if (All[I].Compressor &&
            All[I].Compressor->fourcc == quorvid::platform::makeFourCC('M', 'J', 'P', 'G'))
            Engine().Settings.VideoCompressor = int(I);
    // The compression fails with ENOSPC after 20000 bytes. The recording must then keep its
    // uncompressed video under the requested name.
    Engine().Reencoding->FaultAfterBytes = 20000;
    Engine().Reencoding->FaultErrno = ENOSPC;
    const fs::path File = Dir.path() / "first.avi";
    EXPECT_EQ(Record(File), File.string());
    EXPECT_NE(std::find(Events.begin(), Events.end(),
                        "reencoding completed " + Rec.string() + " " + File.string() + " false"),
              Events.end());
    auto Streams = ffprobeStreamsByType(File);
    ASSERT_TRUE(Streams.count("video")) << Log->Text();
    EXPECT_EQ(Streams["video"]["codec_name"], "rawvideo");
    // The kept file holds raw video with about as many frames as the engine counted during
    // recording.
    EXPECT_NEAR(std::stoi(Streams["video"]["nb_read_frames"]), Engine().FrameCounter(), 1);
    // capture.rec must be gone once its contents have been kept under the recording's name.
    EXPECT_FALSE(fs::exists(Rec));
    EXPECT_EQ(PrivateLeftovers(Dir.path()), 0);

    // The next recording does not touch it.
    const std::string First = Bytes(File);
    // With the fault cleared, a second recording must compress to mjpeg without changing the first
    // file.
    Engine().Reencoding->FaultAfterBytes = 0;
    const fs::path Second = Dir.path() / "second.avi";
    EXPECT_EQ(Record(Second), Second.string());
    EXPECT_EQ(Bytes(File), First);
    EXPECT_EQ(ffprobeStreamsByType(Second)["video"]["codec_name"], "mjpeg");
}

// A compression refused after the recording's end was told (no such
// compressor any more) tells that end once, and the recording stays whole.
TEST_F(ReencodeAfterRecordingTest, ARefusedCompressionTellsItsEndOnce)
{
    Engine().Settings.CompressionMode = cm_CompressAfterRecording;
    Engine().Settings.CompressionType = ct_Video;
    // An index five past the end of the compressor list, so the compression cannot start.
    Engine().Settings.VideoCompressor = VideoCompressors()->DeviceCount() + 5;
    const fs::path File = Dir.path() / "refused.avi";
    EXPECT_EQ(Record(File), File.string());
    // Exactly one failed completion may be reported. The video then stays raw.
    EXPECT_EQ(std::count(Events.begin(), Events.end(),
                         "reencoding completed " + Rec.string() + " " + File.string() + " false"),
              1)
        << Log->Text();
    auto Streams = ffprobeStreamsByType(File);
    ASSERT_TRUE(Streams.count("video")) << Log->Text();
    EXPECT_EQ(Streams["video"]["codec_name"], "rawvideo");
}

// Only the sound compressed after the recording: the video goes into the
// recording packet for packet.
TEST_F(ReencodeAfterRecordingTest, CompressingOnlyTheSoundKeepsTheVideoPackets)
{
    Component->SetAudioDevice(MicrophoneIndex());
    Component->SetAudioRecording(true);
    Engine().Settings.CompressionMode = cm_CompressAfterRecording;
    // Only the sound is compressed. A-law gives pcm_alaw in the file, and the video packets must
    // equal the recording's.
    Engine().Settings.CompressionType = ct_Audio;
    const auto Audio = AudioCompressors()->Snapshot();
    for (std::size_t I = 0; I < Audio.size(); ++I)
        if (Audio[I].Compressor && Audio[I].Compressor->gstFactory == "alawenc")
            Engine().Settings.AudioCompressor = int(I);
    std::vector<std::string> RecSums;
    // Takes the recording's video checksums before the read-back, while capture.rec still exists.
    Engine().Reencoding->BeforeReadBack = [&](const std::string&) { RecSums = PacketSums(Rec, "v"); };
    const fs::path File = Dir.path() / "sound-compressed.avi";
    EXPECT_EQ(Record(File), File.string());
    auto Streams = ffprobeStreamsByType(File);
    ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
    EXPECT_EQ(Streams["audio"]["codec_name"], "pcm_alaw");
    ASSERT_FALSE(RecSums.empty());
    EXPECT_EQ(PacketSums(File, "v"), RecSums);
}

// A ".rec" that still holds a recording (the program was killed while it
// recorded, or before the copy or compression) becomes that recording,
// finished, under the name its note kept (else the capture file's own with
// ".avi"), before a new capture goes in.
TEST_F(ReencodeAfterRecordingTest, ARecFileStillHoldingARecordingBecomesItFirst)
{
    struct Case {
        const char* name;
        bool note;
        const char* expected;
    };
    for (const Case& c :
         {Case{"with its note", true, "earlier.avi"}, Case{"without a note", false, "capture.avi"}}) {
        SCOPED_TRACE(c.name);
        // What the killed run left: 9 frames its header never counted, the
        // rest of the preallocation, and the recording's empty placeholder.
        fs::remove(Rec);
        // The recording is written to a ".writing" file first and copied below while it is still
        // open. The copy therefore holds 9 frames that its header does not count yet.
        quorvid::platform::avi_output* Killed =
            quorvid::platform::AVI_create_output_file((Rec.string() + ".writing").c_str(), {1ull << 30, -1});
        ASSERT_NE(Killed, nullptr);
        // A small 32x24 picture at 25 fps, stored with the "DIB " FourCC.
        quorvid::platform::AVI_set_video_params(Killed, 32, 24, 25.0, "DIB ");
        for (int N = 0; N < 9; ++N) {
            const std::string Frame = makeDibFrame(32, 24, N);
            quorvid::platform::AVI_put_video_frame(Killed, Frame.data(), long(Frame.size()));
        }
        fs::copy_file(Rec.string() + ".writing", Rec);
        // The writer is closed only after the copy, then its ".writing" file is removed. What
        // remains is the copy that looks like a killed recording.
        quorvid::platform::AVI_close_file(Killed);
        fs::remove(Rec.string() + ".writing");
        // Pads capture.rec to 1 MiB (1 << 20), the same size as the fixture's 1 MB preallocation.
        fs::resize_file(Rec, 1 << 20);
        const fs::path Earlier = Dir.path() / c.expected;
        if (c.note) {
            // The note beside capture.rec holds the earlier recording's name. The empty file
            // created below is that recording's placeholder.
            std::ofstream(Dir.path() / ".capture.rec.recording") << Earlier.string();
            std::ofstream(Earlier).flush();
        }

        Engine().Settings.CompressionMode = cm_CompressAfterRecording;
        Engine().Settings.CompressionType = ct_Video;
        const fs::path File = Dir.path() / (std::string("after-crash-") + (c.note ? "1" : "2") + ".avi");
        // Starting a new recording must first turn the old capture into the earlier recording and
        // log its name as information.
        EXPECT_EQ(Record(File), File.string());
        ASSERT_TRUE(fs::exists(Earlier)) << Log->Text();
        EXPECT_TRUE(Log->Has(w_information, Earlier.string())) << Log->Text();
        std::vector<quorvid::platform::AviProbeStream> Streams;
        std::string Error;
        ASSERT_TRUE(quorvid::platform::aviProbe(Earlier.string(), &Streams, &Error)) << Error;
        // The recovered file must contain all 9 frames, including the ones the header never
        // counted.
        EXPECT_EQ(Streams.at(0).packets, 9);
        // The note is removed once its recording has been recovered.
        EXPECT_FALSE(fs::exists(Dir.path() / ".capture.rec.recording"));
        EXPECT_TRUE(ffprobeStreamsByType(File).count("video"));
        // The recovered file is removed so the next case starts without it.
        fs::remove(Earlier);
    }
}

} // namespace
