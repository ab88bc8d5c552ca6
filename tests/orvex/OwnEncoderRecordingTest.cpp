// Recordings of the simulated webcam and microphone through the component
// with the compressors a new user meets: the first-start ones (video and
// audio compressor 0, compressed while recording), Microsoft Video 1 and
// MPEG-4 Part 2 (coded by the program's own compressors in the codec table's
// encoder element) and uncompressed DIB; each file read back with ffprobe and
// ffmpeg.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "orvex/Reencode.h"
#include "platform/codecs/Codecs.h"
#include "platform/format/FourCC.h"
#include "platform/media/CodecEncoderElement.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"

using namespace quorvid::orvex;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// A sanitizer build is too slow for a live source's every frame; there only
// a few frames are asked for.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFramesInTime = false;
#else
constexpr bool kFramesInTime = true;
#endif

int CompressorWithFourCC(std::uint32_t FourCC)
{
    const auto All = VideoCompressors()->Snapshot();
    for (std::size_t I = 0; I < All.size(); ++I)
        if (All[I].Compressor && All[I].Compressor->fromCodecTable && All[I].Compressor->fourcc == FourCC)
            return int(I);
    return -1;
}

class OwnEncoderRecordingTest : public TWebcamEngineTest {
protected:
    void SetUp() override
    {
        TWebcamEngineTest::SetUp();
        if (HasFatalFailure())
            return;
        Component->SetAudioRecording(true);
        // The grabber before the split counts every frame the recording gets.
        Component->SetFrameGrabber(fg_BothStreams);
    }
    void TearDown() override
    {
        quorvid::platform::resetCodecSettings();
        TWebcamEngineTest::TearDown();
    }

    // Records about 1.5 s into File; the factories of the graph's filters
    // while it ran.
    std::vector<std::string> Record(const fs::path& File)
    {
        Engine().Settings.RecordingFileName = File.string();
        Engine().PostTask(tc_RestartRecording);
        std::vector<std::string> Factories;
        if (Engine().EngineState.load() != es_Recording || !Engine().FilterGraph) {
            ADD_FAILURE() << "the recording did not start\n" << Log->Text();
            return Factories;
        }
        for (const auto& Filter : Engine().FilterGraph->filters())
            Factories.push_back(Filter->factoryName());
        Pump(1500);
        Engine().PostTask(tc_StopGraph);
        Pump(300);
        // Compression after recording runs after the stop; the file is whole
        // once it has ended.
        EXPECT_TRUE(PumpUntil([&] { return !Engine().Reencoding->Run; }, 20000))
            << "the compression after the stop did not end\n"
            << Log->Text();
        return Factories;
    }
};

} // namespace

TEST_F(OwnEncoderRecordingTest, CompressorsANewUserMeetsRecordPictureAndSound)
{
    struct TCase {
        const char* Name;
        int VideoCompressor; // -1: not on this system
        int CompressionMode;
        const char* Codec; // ffprobe's name; "" for whatever index 0 is here
        bool OwnEncoder;   // coded in the component's encoder element
    };
    const int Msvc = CompressorWithFourCC(quorvid::platform::kFourccMSVC);
    const int Fmp4 = CompressorWithFourCC(quorvid::platform::kFourccFMP4);
    const int Dib = CompressorWithFourCC(quorvid::platform::kFourccDIB);
    ASSERT_GE(Msvc, 0);
    ASSERT_GE(Dib, 0);
    const auto First = VideoCompressors()->InfoAt(0);
    ASSERT_TRUE(First && First->Compressor);
    const TCase Cases[] = {
        // What the program starts with: compressor 0 of both lists, asked to
        // compress after recording (the recording graph holds no encoder; the
        // ".rec" is compressed into the file after the stop).
        {"first-start settings", 0, cm_CompressAfterRecording, "", false},
        {"Microsoft Video 1", Msvc, cm_CompressOnTheFly, "msvideo1", true},
        {"MPEG-4 Part 2", Fmp4, cm_CompressOnTheFly, "mpeg4", true},
        {"uncompressed DIB", Dib, cm_CompressOnTheFly, "rawvideo", false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (C.VideoCompressor < 0)
            continue; // gst-libav's MPEG-4 is missing here; the codec table then has no such row
        Log->Clear();
        Engine().Settings.VideoCompressor = C.VideoCompressor;
        Engine().Settings.AudioCompressor = 0;
        Engine().Settings.CompressionMode = C.CompressionMode;
        Engine().Settings.CompressionType = ct_AudioVideo;
        const fs::path File = Dir.path() / (std::string(C.Name) + ".avi");
        const std::vector<std::string> Factories = Record(File);
        const std::int64_t Delivered = Engine().FrameCounter();
        const bool Own = std::find(Factories.begin(), Factories.end(),
                                   quorvid::platform::media::kCodecEncoderFactory) != Factories.end();
        EXPECT_EQ(Own, C.OwnEncoder);
        if (C.CompressionMode == cm_CompressOnTheFly) {
            EXPECT_TRUE(Log->Has(i_binding_device_or_compressor, "using audio compressor: PCM"))
                << Log->Text();
        }

        auto Streams = ffprobeStreamsByType(File);
        ASSERT_TRUE(Streams.count("video") && Streams.count("audio")) << Log->Text();
        if (*C.Codec) {
            EXPECT_EQ(Streams["video"]["codec_name"], C.Codec);
        } else {
            EXPECT_EQ(Streams["video"]["codec_tag_string"],
                      quorvid::platform::fourCCText(First->Compressor->fourcc));
        }
        EXPECT_EQ(Streams["video"]["width"], "320");
        EXPECT_EQ(Streams["video"]["height"], "240");
        const int Frames = std::stoi(Streams["video"]["nb_read_frames"]);
        EXPECT_GE(Frames, kFramesInTime ? 30 : 5);
        EXPECT_NEAR(Frames, Delivered, 1);
        EXPECT_EQ(Streams["audio"]["codec_name"], "pcm_s16le");
        const std::string Sound = decodeAudio(File.string(), "s16le");
        const double Seconds = double(Sound.size()) / (2.0 * std::stoi(Streams["audio"]["channels"]) *
                                                       std::stoi(Streams["audio"]["sample_rate"]));
        // How long the sound lasts against the picture is the writer's
        // (tested with it); here the sound is there.
        EXPECT_GT(Seconds, 0.2);
        // Every frame decodes; a decoding error ends ffmpeg with a failure.
        const ProgramResult Decode = runProgram(
            {"ffmpeg", "-v", "error", "-xerror", "-i", File.string(), "-map", "0:v:0", "-f", "null", "-"});
        EXPECT_EQ(Decode.exitCode, 0);
        EXPECT_EQ(decodeFramesBgr24(File.string(), 320, 240).size(), std::size_t(Frames));
    }
}

namespace {

// The key-frame flags of a file's video frames, in order ("1" key, "0" delta).
std::vector<std::string> KeyFlags(const fs::path& File)
{
    const ProgramResult Probe =
        runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=key_frame",
                    "-of", "csv=p=0", File.string()});
    std::vector<std::string> Flags;
    std::string Line;
    for (char C : Probe.out) {
        if (C == '\n') {
            if (!Line.empty())
                Flags.push_back(Line);
            Line.clear();
        } else if (C != '\r' && C != ',') {
            Line += C;
        }
    }
    return Flags;
}

} // namespace

// The component's key-frame rate reaches the program's own encoder, and a
// switch to a new file still starts that file on a key frame: the
// writer's request makes the encoder element begin a new sequence. (ZMBV
// marks key frames by its interval alone; Microsoft Video 1 also calls a
// frame without unchanged blocks a key frame, which the moving test picture
// gives at every frame.)
TEST_F(OwnEncoderRecordingTest, ANewFileOfAnOwnEncoderRecordingStartsOnAKeyFrame)
{
    const int Zmbv = CompressorWithFourCC(quorvid::platform::kFourccZMBV);
    ASSERT_GE(Zmbv, 0);
    Engine().Surface.VideoCompression_KeyFrameRate = 1000;
    Engine().Settings.VideoCompressor = Zmbv;
    Engine().Settings.AudioCompressor = 0;
    Engine().Settings.CompressionMode = cm_CompressOnTheFly;
    Engine().Settings.CompressionType = ct_Video;
    const fs::path First = Dir.path() / "first.avi";
    const fs::path Second = Dir.path() / "second.avi";
    Engine().Settings.RecordingFileName = First.string();
    Engine().PostTask(tc_RestartRecording);
    ASSERT_EQ(Engine().EngineState.load(), es_Recording) << Log->Text();
    Pump(1000);
    Engine().Settings.RecordingFileName = Second.string();
    ASSERT_TRUE(Engine().NewRecordingFile()) << Log->Text();
    Pump(1000);
    Engine().PostTask(tc_StopGraph);
    Pump(300);

    const std::vector<std::string> A = KeyFlags(First);
    const std::vector<std::string> B = KeyFlags(Second);
    ASSERT_GE(A.size(), 10u);
    ASSERT_GE(B.size(), 10u);
    // One key frame each: the first; the rest follow the rare interval.
    EXPECT_EQ(std::count(A.begin(), A.end(), "1"), 1);
    EXPECT_EQ(A.front(), "1");
    EXPECT_EQ(std::count(B.begin(), B.end(), "1"), 1);
    EXPECT_EQ(B.front(), "1");
    for (const fs::path& File : {First, Second}) {
        const ProgramResult Decode = runProgram(
            {"ffmpeg", "-v", "error", "-xerror", "-i", File.string(), "-map", "0:v:0", "-f", "null", "-"});
        EXPECT_EQ(Decode.exitCode, 0) << File;
    }
}

// The key-frame rate the main window sets (15, the component's default)
// reaches the encoder on every road a device recording takes: compressed on
// the fly (the program's own MPEG-4 in the component's encoder element,
// GStreamer's H.264 element) and compressed after the capture (the
// re-encoding of the ".rec"). Seeking, playing backwards and cutting need
// those key frames.
TEST_F(OwnEncoderRecordingTest, KeyFramesFollowTheKeyFrameRateOnEveryRoad)
{
    const int Fmp4 = CompressorWithFourCC(quorvid::platform::kFourccFMP4);
    const int H264 = CompressorWithFourCC(quorvid::platform::kFourccH264);
    ASSERT_GE(Fmp4, 0);
    ASSERT_GE(H264, 0);
    ASSERT_EQ(Engine().Surface.VideoCompression_KeyFrameRate, 15);
    struct TCase {
        const char* Name;
        int VideoCompressor;
        int CompressionMode;
        int KeyFrameRate;
    };
    const TCase Cases[] = {
        {"MPEG-4 on the fly", Fmp4, cm_CompressOnTheFly, 15},
        {"H.264 on the fly", H264, cm_CompressOnTheFly, 15},
        {"MPEG-4 after the capture", Fmp4, cm_CompressAfterRecording, 15},
        {"H.264 after the capture", H264, cm_CompressAfterRecording, 15},
        {"MPEG-4 after the capture, every 4th", Fmp4, cm_CompressAfterRecording, 4},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        Log->Clear();
        // (A sanitizer build gets too few frames for 15 apart: there the
        // roads are checked with a short rate.)
        const int Rate = kFramesInTime ? C.KeyFrameRate : 2;
        Engine().Surface.VideoCompression_KeyFrameRate = Rate;
        Engine().Settings.VideoCompressor = C.VideoCompressor;
        Engine().Settings.AudioCompressor = 0;
        Engine().Settings.CompressionMode = C.CompressionMode;
        Engine().Settings.CompressionType = ct_Video;
        const fs::path File = Dir.path() / (std::string(C.Name) + ".avi");
        Record(File);
        const std::vector<std::string> Flags = KeyFlags(File);
        ASSERT_GE(Flags.size(), std::size_t(2 * Rate)) << Log->Text();
        EXPECT_EQ(Flags.front(), "1");
        // Never more than the rate apart, so at least one key frame in every
        // run of that many frames.
        std::size_t Since = 0, Keys = 0;
        for (std::size_t I = 0; I < Flags.size(); ++I) {
            Since = Flags[I] == "1" ? 0 : Since + 1;
            Keys += Flags[I] == "1";
            EXPECT_LT(Since, std::size_t(Rate)) << "frame " << I;
        }
        EXPECT_GE(Keys, Flags.size() / std::size_t(Rate));
    }
    Engine().Surface.VideoCompression_KeyFrameRate = 15;
}
