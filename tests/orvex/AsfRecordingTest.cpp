// ASF recordings of the simulated webcam and microphone through the
// component: each built-in profile and the current one, a profile index out
// of range, profile files in UTF-16 and UTF-8 and a missing one, and a new
// file while recording. Files read back with ffprobe, mpv and asfdemux.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "orvex/asf/AsfProfiles.h"
#include "orvex/asf/AsfXml.h"
#include "orvex/log/ProcessLog.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "platform/shell/ChildProcess.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/media/asf/AsfTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;
namespace asfw = quorvid::platform::media::asf;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFramesInTime = false;
#else
constexpr bool kFramesInTime = true;
#endif
// The frames a readable recording is expected to hold at least.
constexpr int kFramesWanted = kFramesInTime ? 30 : 5;
// A loaded sanitizer build may take many seconds to start the camera; the
// deadline only ends a test that failed already.
constexpr int kDeadlineMs = 60'000;

// What a profile's text asks of the writer.
asfw::AsfWriterSettings ProfileSettings(const QString& Xml)
{
    TASFXML Profile;
    EXPECT_TRUE(Profile.Parse(Xml)) << Profile.LastError.toStdString();
    asfw::AsfWriterSettings Settings;
    QStringList Warnings;
    QString Error;
    EXPECT_TRUE(ProfileToWriterSettings(Profile, Settings, Warnings, &Error)) << Error.toStdString();
    return Settings;
}

class AsfRecordingTest : public TWebcamEngineTest {
protected:
    void SetUp() override
    {
        TWebcamEngineTest::SetUp();
        if (HasFatalFailure())
            return;
        Component->SetAudioRecording(true);
        Engine().Settings.RecordingMethod = rm_ASF;
        Engine().Settings.CompressionMode = cm_NoCompression;
    }
    TSurfaceSettings& Surface() { return Engine().Surface; }

    // Waits until the camera has delivered Frames more frames than Since:
    // the preview's grabber counts them (and drops some under load, never
    // adds any), and the recorded branch takes every one.
    bool WaitForFrames(std::int64_t Since, int Frames)
    {
        const bool Came = PumpUntil([&] { return Engine().FrameCounter() >= Since + Frames; }, kDeadlineMs);
        if (!Came)
            ADD_FAILURE() << "the camera delivered " << Engine().FrameCounter() - Since << " of " << Frames
                          << " frames\n"
                          << Log->Text();
        return Came;
    }

    // A file's first frame comes a little after its start, or later by as
    // long as the camera took to deliver a frame after it (a busy machine):
    // the time the first frame counted after Since was seen bounds it.
    std::map<fs::path, double> FirstFrameWithin;
    bool WaitForFirstFrame(const fs::path& File, std::int64_t Since, const QElapsedTimer& Start)
    {
        if (!WaitForFrames(Since, 1))
            return false;
        FirstFrameWithin[File] = 0.25 + Start.elapsed() / 1000.0;
        return true;
    }

    // Records at least Frames frames into File; false when the recording
    // did not start or brought no frames.
    bool Record(const fs::path& File, int Frames = 45)
    {
        const std::int64_t Before = Engine().FrameCounter();
        Engine().Settings.RecordingFileName = File.string();
        QElapsedTimer Started;
        Started.start();
        Engine().PostTask(tc_RestartRecording);
        if (Engine().EngineState.load() != es_Recording || !Engine().FilterGraph) {
            ADD_FAILURE() << "the recording did not start\n" << Log->Text();
            return false;
        }
        const bool Came = WaitForFirstFrame(File, Before, Started) && WaitForFrames(Before, Frames);
        Engine().PostTask(tc_StopGraph);
        Pump(300);
        return Came;
    }

    // A recording into First switched to Second, each with the frames a
    // readable file needs. A new file goes by the time it was asked at, so
    // the frames counted before are the first file's; of those counted
    // after, all but the few the preview holds were captured after it.
    void RecordTwoFiles(const fs::path& First, const fs::path& Second)
    {
        const std::int64_t Before = Engine().FrameCounter();
        Engine().Settings.RecordingFileName = First.string();
        QElapsedTimer Started;
        Started.start();
        Engine().PostTask(tc_RestartRecording);
        ASSERT_EQ(Engine().EngineState.load(), es_Recording) << Log->Text();
        ASSERT_TRUE(WaitForFirstFrame(First, Before, Started));
        ASSERT_TRUE(WaitForFrames(Before, kFramesWanted));
        Engine().Settings.RecordingFileName = Second.string();
        const std::int64_t AtChange = Engine().FrameCounter();
        QElapsedTimer Changed;
        Changed.start();
        ASSERT_TRUE(Engine().NewRecordingFile()) << Log->Text();
        ASSERT_TRUE(WaitForFirstFrame(Second, AtChange, Changed));
        ASSERT_TRUE(WaitForFrames(AtChange, kFramesWanted + 10));
        Engine().PostTask(tc_StopGraph);
        Pump(300);
    }

    // The file holds WMV2 at Width x Height and, with Audio, WMA2 at its
    // rate and channels, with every frame read by the three readers.
    void ExpectReadable(const fs::path& File, int Width, int Height, bool Video, bool Audio,
                        int SampleRate = 0, int Channels = 0)
    {
        const ProbedFile Probed = Probe(File, true);
        ASSERT_TRUE(Probed.ok) << Probed.errors << Log->Text();
        EXPECT_EQ(Probed.errors, "");
        EXPECT_EQ(Probed.streams.size(), std::size_t(Video) + std::size_t(Audio));
        const auto* V = Probed.stream("video");
        ASSERT_EQ(V != nullptr, Video);
        std::int64_t Frames = 0;
        if (V) {
            EXPECT_EQ(V->codec, "wmv2");
            EXPECT_EQ(V->width, Width);
            EXPECT_EQ(V->height, Height);
            Frames = V->frames;
            EXPECT_GE(Frames, kFramesInTime ? 30 : 5);
            // The file starts with a key frame; times count from the
            // recording's start, so a live camera's first frame comes a
            // little after the sound's (a few frames' time here, far more
            // in a sanitizer build).
            ASSERT_FALSE(V->keyFrameTimes.empty());
            ASSERT_FALSE(V->frameTimes.empty());
            EXPECT_EQ(V->keyFrameTimes.front(), V->frameTimes.front());
            if (kFramesInTime) {
                EXPECT_LT(V->frameTimes.front(),
                          FirstFrameWithin.count(File) ? FirstFrameWithin[File] : 0.25);
            }
            // The header's length covers the video's frames.
            EXPECT_GE(Probed.duration + 0.05, V->frameTimes.back() + 1.0 / 30);
        }
        const auto* A = Probed.stream("audio");
        ASSERT_EQ(A != nullptr, Audio);
        if (A) {
            EXPECT_EQ(A->codec, "wmav2");
            if (SampleRate) {
                EXPECT_EQ(A->sampleRate, SampleRate);
            }
            if (Channels) {
                EXPECT_EQ(A->channels, Channels);
            }
        }
        const DemuxCount Demuxed = DemuxWithGStreamer(File);
        EXPECT_EQ(Demuxed.error, "");
        if (V) {
            EXPECT_EQ(Demuxed.video, Frames);
        }
        if (A) {
            EXPECT_GT(Demuxed.audio, 0);
        }
        const MpvResult Played = PlayWithMpv(File.string());
        EXPECT_TRUE(Played.ok) << Played.output;
    }
};

} // namespace

// Each built-in profile by its index, at its own size (no size edit), and
// the current profile (-1) at the source's size with the default size edit:
// the file, and the picture size the component answers, are the profile's.
TEST_F(AsfRecordingTest, EveryBuiltInProfileAndTheCurrentOneRecordFromTheWebcamAndMicrophone)
{
    const auto& Profiles = ASFSystemProfiles();
    ASSERT_GE(Profiles.size(), 4u);
    EXPECT_EQ(Component->ASFProfiles(), ASFProfileNames().toStdString());
    for (int Index = -1; Index < int(Profiles.size()); ++Index) {
        SCOPED_TRACE("profile " + std::to_string(Index));
        Log->Clear();
        Surface().ASFProfile = Index;
        asfw::AsfWriterSettings Expected;
        if (Index >= 0) {
            Expected = ProfileSettings(Profiles[std::size_t(Index)].Xml);
            Surface().ASFVideoWidth = -1;
            Surface().ASFVideoHeight = -1;
        } else {
            // The component's size edit reaches the current profile.
            Surface().ASFVideoWidth = 176;
            Surface().ASFVideoHeight = 144;
            Expected.video.width = 176;
            Expected.video.height = 144;
            Expected.audio.sampleRate = 44'100;
            Expected.audio.channels = 2;
        }
        const fs::path File = Dir.path() / ("profile" + std::to_string(Index + 1) + ".asf");
        ASSERT_TRUE(Record(File));
        if (Index >= 0) {
            EXPECT_TRUE(
                Log->Has(i_using_ASF_Profile, "\"" + Profiles[std::size_t(Index)].Name.toStdString() + "\""))
                << Log->Text();
        }
        if (Expected.video.enabled) {
            EXPECT_EQ(Component->VideoWidth(), Expected.video.width);
            EXPECT_EQ(Component->VideoHeight(), Expected.video.height);
        }
        ExpectReadable(File, Expected.video.width, Expected.video.height, Expected.video.enabled,
                       Expected.audio.enabled, Expected.audio.sampleRate, Expected.audio.channels);
    }
}

// A profile that cannot be had still records, with the writer's current
// profile (the source's size), and says why: an index past the list (code
// 38), a profile file that is missing or is no profile (code 18).
TEST_F(AsfRecordingTest, AProfileThatCannotBeHadRecordsWithTheCurrentProfile)
{
    const fs::path NotXml = Dir.path() / "not-a-profile.prx";
    std::ofstream(NotXml) << "<profile><streamconfig></profile>";
    struct TCase {
        const char* Name;
        int Index;
        std::string File;
        TLogType Code;
    };
    const TCase Cases[] = {
        {"index past the list", 5 + int(ASFSystemProfiles().size()), "", e_index_out_of_range},
        {"missing file", 1, (Dir.path() / "missing.prx").string(), e_failed_to_load_ASF_profile},
        {"no profile text", 1, NotXml.string(), e_failed_to_load_ASF_profile},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Log->Clear();
        Surface().ASFProfile = C.Index;
        Surface().ASFProfileFromCustomFile = C.File;
        const fs::path File = Dir.path() / (std::string(C.Name) + ".asf");
        ASSERT_TRUE(Record(File));
        EXPECT_EQ(Log->Count(C.Code), 1) << Log->Text();
        ExpectReadable(File, 320, 240, true, true);
    }
}

// A profile file sets the size, in UTF-16 LE with a byte-order mark and in
// UTF-8; the component's size edit of -1 keeps it.
TEST_F(AsfRecordingTest, ProfileFilesInUtf16AndUtf8SetTheirSize)
{
    const QString Xml = ASFSystemProfiles()[0].Xml; // 176x144
    const asfw::AsfWriterSettings Expected = ProfileSettings(Xml);
    QByteArray Utf16("\xFF\xFE", 2);
    for (const QChar C : Xml) {
        Utf16.append(char(C.unicode() & 0xFF));
        Utf16.append(char(C.unicode() >> 8));
    }
    const struct {
        const char* Name;
        QByteArray Bytes;
    } Cases[] = {{"utf16", Utf16}, {"utf8", Xml.toUtf8()}};
    Surface().ASFVideoWidth = -1;
    Surface().ASFVideoHeight = 240; // a height alone changes nothing
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        Log->Clear();
        const fs::path Profile = Dir.path() / (std::string(C.Name) + ".prx");
        std::ofstream(Profile, std::ios::binary).write(C.Bytes.constData(), C.Bytes.size());
        Surface().ASFProfileFromCustomFile = Profile.string();
        const fs::path File = Dir.path() / (std::string(C.Name) + ".asf");
        ASSERT_TRUE(Record(File));
        EXPECT_EQ(Log->Count(e_failed_to_load_ASF_profile), 0) << Log->Text();
        ExpectReadable(File, Expected.video.width, Expected.video.height, true, true,
                       Expected.audio.sampleRate, Expected.audio.channels);
    }
}

// A new file while recording: the first file is complete, the second begins
// at a key frame with times from 0, and the events name both.
TEST_F(AsfRecordingTest, ANewFileWhileRecordingStartsOnAKeyFrameAtZero)
{
    std::vector<std::string> Started, Completed;
    Component->OnRecordingStarted = [&](TOrvex*, const std::string& F) { Started.push_back(F); };
    Component->OnRecordingCompleted = [&](TOrvex*, const std::string& F, bool) { Completed.push_back(F); };
    const fs::path First = Dir.path() / "first.asf";
    const fs::path Second = Dir.path() / "second.asf";
    RecordTwoFiles(First, Second);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(PumpUntil([&] { return Completed.size() >= 2; })) << Log->Text();
    EXPECT_EQ(Started, (std::vector<std::string>{First.string(), Second.string()}));
    EXPECT_EQ(Completed, (std::vector<std::string>{First.string(), Second.string()}));
    for (const fs::path& File : {First, Second}) {
        SCOPED_TRACE(File.string());
        ExpectReadable(File, 320, 240, true, true);
    }
    // The switch happens at a key frame, whose time is the new file's 0.
    const ProbedFile Next = Probe(Second, true);
    const auto* Video = Next.stream("video");
    ASSERT_TRUE(Video && !Video->keyFrameTimes.empty());
    EXPECT_NEAR(Video->keyFrameTimes.front(), 0.0, 0.002);
}

// A held recording with a one-second window: the writer's own inputs hold
// and let the streams through (no tee in front of the writer just for that),
// each cookie is told once, and the file holds the window alone, starting
// with a key frame.
TEST_F(AsfRecordingTest, AHeldRecordingWritesOnlyItsWindowThroughTheWritersInputs)
{
    SwitchLogOn();
    auto LogLinesWith = [](const std::string& First, const std::string& Second) {
        SaveLogFile();
        std::ifstream In(ProcessLogPath());
        int Count = 0;
        for (std::string Line; std::getline(In, Line);)
            Count += Line.find(First) != std::string::npos && Line.find(Second) != std::string::npos;
        return Count;
    };
    const fs::path File = Dir.path() / "window.asf";
    Engine().Settings.RecordingFileName = File.string();
    Engine().Settings.HoldRecording = true;
    Engine().PostTask(tc_RestartRecording);
    ASSERT_EQ(Engine().EngineState.load(), es_Recording) << Log->Text();
    ASSERT_TRUE(Engine().VideoStreamControl && Engine().AudioStreamControl);
    for (const TPinRef& Control : {Engine().VideoStreamControl, Engine().AudioStreamControl}) {
        const auto Owner = Control->filter();
        ASSERT_TRUE(Owner);
        EXPECT_EQ(Owner->name(), "ASF Writer") << "the stream is held at the writer's input";
    }
    for (const auto& Filter : Engine().FilterGraph->filters())
        EXPECT_EQ(Filter->name().rfind("control", 0), std::string::npos)
            << "a tee only for stream control: " << Filter->name();

    constexpr std::int64_t kMs = 10000; // 100 ns units
    // A sanitizer build on a busy machine makes a few frames a second, each
    // stamped when it is made, as a camera's are: a longer window still holds
    // several.
    const double Window = kFramesInTime ? 1.0 : 3.0;
    const auto Now = Engine().FilterGraph->streamTime();
    ASSERT_TRUE(Now);
    const std::int64_t Start = *Now + 500 * kMs, Stop = Start + std::int64_t(Window * 1000) * kMs;
    ASSERT_TRUE(Engine().SetStreamWindow(Engine().VideoStreamControl, "video", 22, 21, Stop, Start));
    ASSERT_TRUE(Engine().SetStreamWindow(Engine().AudioStreamControl, "audio", 32, 31, Stop, Start));
    Engine().HeldStartWaiting = false;
    Engine().RecordingStartedPostProcessing();
    ASSERT_TRUE(PumpUntil(
        [&] {
            return LogLinesWith("stream control stopped", "cookie 22") > 0 &&
                   LogLinesWith("stream control stopped", "cookie 32") > 0;
        },
        // A loaded sanitizer build runs seconds behind the live source.
        60000))
        << Log->Text();
    Pump(500);
    for (const char* Cookie : {"cookie 21", "cookie 31"})
        EXPECT_EQ(LogLinesWith("stream control started", Cookie), 1) << Cookie;
    for (const char* Cookie : {"cookie 22", "cookie 32"})
        EXPECT_EQ(LogLinesWith("stream control stopped", Cookie), 1) << Cookie;
    Engine().PostTask(tc_StopGraph);
    Pump(300);

    const ProbedFile Probed = Probe(File, true);
    ASSERT_TRUE(Probed.ok) << Probed.errors << Log->Text();
    EXPECT_EQ(Probed.errors, "");
    const auto* V = Probed.stream("video");
    const auto* A = Probed.stream("audio");
    ASSERT_TRUE(V && A) << Log->Text();
    ASSERT_FALSE(V->keyFrameTimes.empty()) << V->frames << " frames";
    EXPECT_EQ(V->keyFrameTimes.front(), V->frameTimes.front());
    // The window at 30 fps and the frame past the stop; a sanitizer build
    // loses pictures at the live source, never adds any.
    EXPECT_LE(V->frames, 30 * Window + 2);
    EXPECT_GE(V->frames, kFramesInTime ? 27 : 2);
    ASSERT_GE(V->frameTimes.size(), 2u);
    EXPECT_LT(V->frameTimes[V->frameTimes.size() - 2] - V->frameTimes.front(), Window)
        << "every frame but the one past the stop is in the window";
    if (kFramesInTime) {
        EXPECT_LT(V->frameTimes.back() - V->frameTimes.front(), Window + 0.1);
    }
    // WMA2 codes 2048 samples a packet here: the window's sound, no more.
    const double Sound = double(A->frames) * 2048.0 / A->sampleRate;
    EXPECT_LT(Sound, Window + 0.2) << "nothing of the sound outside the window";
    EXPECT_GT(Sound, (kFramesInTime ? 0.8 : 0.3) * Window);
    const DemuxCount Demuxed = DemuxWithGStreamer(File);
    EXPECT_EQ(Demuxed.error, "");
    EXPECT_EQ(Demuxed.video, V->frames);
}

// The component's edits and input settings, as they reach the file: one
// channel, a 25 fps camera held to the profile's 30 fps, a deinterlaced
// picture, and no sound recorded giving a video-only file.
TEST_F(AsfRecordingTest, TheComponentsEditsReachTheFile)
{
    struct TCase {
        const char* Name;
        int Channels;
        bool Fixed;
        int Deinterlace;
        bool Audio;
        int CameraRate;
    };
    const TCase Cases[] = {
        {"one channel", 1, false, 0, true, 30},
        {"25 fps held to 30", -1, true, 0, true, 25},
        {"deinterlaced", -1, false, 1, true, 30},
        {"no sound recorded", -1, false, 0, false, 30},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Log->Clear();
        Component->SetFrameRate(C.CameraRate);
        Component->SetAudioRecording(C.Audio);
        Surface().ASFProfile = 1; // 320x240, 30 fps, stereo
        Surface().ASFAudioChannels = C.Channels;
        Surface().ASFFixedFrameRate = C.Fixed ? -1 : 0;
        Surface().ASFDeinterlaceMode = C.Deinterlace;
        const fs::path File = Dir.path() / (std::string(C.Name) + ".asf");
        ASSERT_TRUE(Record(File, 60));
        const ProbedFile Probed = Probe(File, true);
        ASSERT_TRUE(Probed.ok) << Probed.errors;
        EXPECT_EQ(Probed.streams.size(), C.Audio ? 2u : 1u);
        const auto* Video = Probed.stream("video");
        ASSERT_NE(Video, nullptr);
        if (const auto* Audio = Probed.stream("audio")) {
            EXPECT_EQ(Audio->channels, C.Channels == 1 ? 1 : 2);
        }
        if (C.Fixed && kFramesInTime) {
            // 30 frames a second of the file's length, within a frame.
            ASSERT_GE(Video->frameTimes.size(), 2u);
            const double Span = Video->frameTimes.back() - Video->frameTimes.front();
            EXPECT_NEAR(double(Video->frames - 1), Span * 30, 1.5);
            EXPECT_NEAR(Video->frameRate, 30.0, 0.01);
        }
        const MpvResult Played = PlayWithMpv(File.string());
        EXPECT_TRUE(Played.ok) << Played.output;
    }
    // A sound bit rate is -1 (the profile's) or a real one.
    Component->SetASFAudioBitRate(-5);
    EXPECT_EQ(Component->ASFAudioBitRate(), -1);
}

// An ASF recording served live: the port the system chose is written back
// and announced once as "mms://host:port"; the first bytes a client gets
// are the ASF header. A publishing point cannot be reached here: the
// recording does not start, and says why.
TEST_F(AsfRecordingTest, DirectStreamingAnnouncesItsPortAndServesTheHeader)
{
    std::vector<std::tuple<std::string, std::string, int>> Announced;
    Component->OnDirectNetworkStreamingHostUrl = [&](TOrvex*, const std::string& Url, const std::string& Host,
                                                     int Port) { Announced.emplace_back(Url, Host, Port); };
    Engine().Settings.NetworkStreaming = ns_ASFDirectNetworkStreaming;
    Surface().ASFNetworkPort = 0;
    const fs::path File = Dir.path() / "served.asf";
    Engine().Settings.RecordingFileName = File.string();
    const std::int64_t Before = Engine().FrameCounter();
    Engine().PostTask(tc_RestartRecording);
    ASSERT_EQ(Engine().EngineState.load(), es_Recording) << Log->Text();
    ASSERT_TRUE(PumpUntil([&] { return !Announced.empty(); })) << Log->Text();
    Pump(500);
    const int Port = Surface().ASFNetworkPort;
    ASSERT_GT(Port, 0);
    ASSERT_EQ(Announced.size(), 1u);
    const auto& [Url, Host, AnnouncedPort] = Announced.front();
    EXPECT_EQ(AnnouncedPort, Port);
    EXPECT_FALSE(Host.empty());
    EXPECT_EQ(Url, "mms://" + Host + ":" + std::to_string(Port));

    // The header exists once the stream's muxer has had its first data,
    // which a loaded machine may take seconds to bring: a second's read is
    // tried again until it brings bytes.
    ASSERT_TRUE(WaitForFrames(Before, 45));
    const auto Curl = quorvid::platform::findExecutable("curl");
    ASSERT_TRUE(Curl);
    quorvid::platform::RunOptions Options;
    Options.timeoutMs = 10000;
    std::string Served;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (Served.size() < 16 && std::chrono::steady_clock::now() < Deadline)
        Served = quorvid::platform::runProgram({Curl->string(), "-s", "--max-time", "1",
                                                "http://127.0.0.1:" + std::to_string(Port) + "/"},
                                               Options)
                     .output;
    ASSERT_GE(Served.size(), 16u);
    const unsigned char HeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    EXPECT_EQ(Served.compare(0, 16, reinterpret_cast<const char*>(HeaderGuid), 16), 0);
    Engine().PostTask(tc_StopGraph);
    Pump(300);
    ExpectReadable(File, 320, 240, true, true);

    Log->Clear();
    Announced.clear();
    Engine().Settings.NetworkStreaming = ns_ASFStreamingToPublishingPoint;
    Engine().Settings.RecordingFileName = (Dir.path() / "published.asf").string();
    Engine().PostTask(tc_RestartRecording);
    EXPECT_NE(Engine().EngineState.load(), es_Recording);
    EXPECT_TRUE(Log->Has(e_failed_to_connect_to_server, "failed to connect to publishing point \""))
        << Log->Text();
    EXPECT_EQ(Log->Count(e_failed_to_start_recording), 1) << Log->Text();
    Pump(100);
    EXPECT_TRUE(Announced.empty());
}

// Compression after recording asked for an ASF recording: the writer
// compresses as it records, so the recording goes straight to its file
// (never into the capture file, where nothing would copy it out), and a new
// file may be started while it runs.
TEST_F(AsfRecordingTest, ACompressAfterSettingStillRecordsStraightToTheFile)
{
    std::vector<std::string> Completed;
    Component->OnRecordingCompleted = [&](TOrvex*, const std::string& F, bool) { Completed.push_back(F); };
    Engine().Settings.CompressionMode = cm_CompressAfterRecording;
    const fs::path First = Dir.path() / "after-1.asf";
    const fs::path Second = Dir.path() / "after-2.asf";
    RecordTwoFiles(First, Second);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(PumpUntil([&] { return Completed.size() >= 2; })) << Log->Text();
    EXPECT_EQ(Completed, (std::vector<std::string>{First.string(), Second.string()}));
    for (const fs::path& File : {First, Second}) {
        SCOPED_TRACE(File.string());
        ExpectReadable(File, 320, 240, true, true);
    }
    for (const auto& Entry : fs::directory_iterator(Dir.path()))
        EXPECT_NE(Entry.path().extension(), ".rec") << Entry.path();
}
