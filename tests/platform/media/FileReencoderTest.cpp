// The re-encoding pipeline on tiny clips made by ffmpeg: copies keep every
// packet byte for byte, re-encodings give the asked codec, size and range,
// and a source that is not media, a failing write and a cancel end as
// failures.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "platform/codecs/Codecs.h"
#include "platform/format/FourCC.h"
#include "platform/media/Compressors.h"
#include "platform/media/FileReencoder.h"
#include "platform/media/asf/AsfWriter.h"
#include "platform/media/asf/AsfWriterSettings.h"
#include "tests/platform/avi/AviTestSupport.h"
#include "tests/platform/media/GraphTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quorvid;
using namespace quorvid::test;
namespace fs = std::filesystem;
using platform::media::FileReencoder;
using platform::media::ReencodeJob;
using platform::media::ReencodeSourceInfo;

namespace {

class FileReencoderTest : public testing::Test {
protected:
    // 2 s of numbered frames at 25 fps with a tone.
    fs::path Clip(const std::string& Name, const std::string& VideoCodec, bool Sound = true, int Width = 160,
                  int Height = 120, int Seconds = 2)
    {
        const fs::path File = Dir.path() / Name;
        std::vector<std::string> Args = {"-f", "lavfi", "-i",
                                         "testsrc=size=" + std::to_string(Width) + "x" +
                                             std::to_string(Height) +
                                             ":rate=25:duration=" + std::to_string(Seconds)};
        if (Sound)
            Args.insert(Args.end(),
                        {"-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=22050:duration=" + std::to_string(Seconds)});
        Args.insert(Args.end(), {"-c:v", VideoCodec});
        if (VideoCodec == "rawvideo")
            Args.insert(Args.end(), {"-pix_fmt", "bgr24"});
        if (Sound)
            Args.insert(Args.end(), {"-c:a", "pcm_s16le"});
        Args.push_back(File.string());
        EXPECT_TRUE(Ffmpeg(Args));
        return File;
    }

    // Runs Job to its end; the phase it ended in.
    FileReencoder::Phase Run(ReencodeJob Job, FileReencoder& R, std::string* Why = nullptr)
    {
        ReencodeSourceInfo Info;
        std::string Error;
        if (!platform::media::ProbeReencodeSource(Job.source, Job.copy, Info, &Error)) {
            if (Why)
                *Why = Error;
            return FileReencoder::Phase::Failed;
        }
        if (!R.start(Job, Info, &Error)) {
            if (Why)
                *Why = Error;
            return FileReencoder::Phase::Failed;
        }
        WaitFor([&] { return R.phase() != FileReencoder::Phase::Running; }, 20000);
        R.close();
        if (Why)
            *Why = R.failure();
        return R.phase();
    }

    static std::map<std::string, ProbeStream> ByType(const fs::path& File)
    {
        std::map<std::string, ProbeStream> Result;
        for (auto& S : ffprobeStreams(File.string()))
            Result.emplace(S["codec_type"], S);
        return Result;
    }

    // Per-packet checksums of one stream, as ffmpeg's framemd5 lists them
    // without decoding (the first column, the stream index, is dropped so
    // that stream order does not matter).
    static std::vector<std::string> PacketSums(const fs::path& File, const std::string& Stream)
    {
        const auto Result = runProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", File.string(), "-map",
                                        "0:" + Stream, "-c", "copy", "-f", "framemd5", "-"});
        std::vector<std::string> Sums;
        std::istringstream In(Result.out);
        std::string Line;
        while (std::getline(In, Line))
            if (!Line.empty() && Line[0] != '#')
                Sums.push_back(Line.substr(Line.rfind(',') + 1));
        return Sums;
    }

    TempDir Dir;
};

TEST_F(FileReencoderTest, CopyKeepsEveryPacketOfEveryStream)
{
    // ffmpeg stores its raw frames top-down, the writer as DIBs bottom-up:
    // those packets differ in row order only, and decode the same.
    struct TCase {
        const char* Codec;
        bool SamePackets;
    };
    for (const TCase& Case : {TCase{"mjpeg", true}, TCase{"rawvideo", false}}) {
        SCOPED_TRACE(Case.Codec);
        const fs::path Source = Clip(std::string("src-") + Case.Codec + ".avi", Case.Codec);
        const fs::path Out = Dir.path() / (std::string("copy-") + Case.Codec + ".avi");
        ReencodeJob Job;
        Job.source = Source.string();
        Job.output = Out.string();
        Job.copy = true;
        FileReencoder R;
        std::string Why;
        ASSERT_EQ(Run(Job, R, &Why), FileReencoder::Phase::Finished) << Why;
        EXPECT_EQ(R.videoBuffers(), 50);
        if (Case.SamePackets) {
            EXPECT_EQ(PacketSums(Out, "v"), PacketSums(Source, "v"));
        }
        EXPECT_EQ(PacketSums(Out, "v").size(), 50u);
        EXPECT_EQ(PacketSums(Out, "a").size() > 0, true);
        // Sound chunks may be cut differently; the samples are the same.
        EXPECT_EQ(decodeAudio(Out.string(), "s16le"), decodeAudio(Source.string(), "s16le"));
        // An uncompressed picture stays upright: the copy decodes as the source does.
        EXPECT_EQ(decodeFramesBgr24(Out.string(), 160, 120), decodeFramesBgr24(Source.string(), 160, 120));
    }
}

TEST_F(FileReencoderTest, ReencodingGivesTheCodecSizeAndRangeAsked)
{
    const fs::path Source = Clip("src.avi", "mjpeg", true, 160, 120);
    const std::string Msvc =
        platform::media::GStreamerEncoderForFourCC(platform::makeFourCC('M', 'S', 'V', 'C'));
    ASSERT_FALSE(Msvc.empty());
    struct TCase {
        const char* Name;
        std::string Encoder;
        bool Half;
        int Rotation;
        std::int64_t Start, Stop;
        const char* Codec;
        int Width, Height, Frames;
        std::string AudioEncoder = {};
        const char* AudioCodec = "pcm_s16le";
    };
    const TCase Cases[] = {
        {"raw", "", false, 0, -1, -1, "rawvideo", 160, 120, 50},
        {"msvc", Msvc, false, 0, -1, -1, "msvideo1", 160, 120, 50},
        {"half and rotated", "", true, 90, -1, -1, "rawvideo", 60, 80, 50},
        {"0.4 s to 1.2 s", "", false, 0, 4000000, 12000000, "rawvideo", 160, 120, 20},
        {"msvc with IMA ADPCM", Msvc, false, 0, -1, -1, "msvideo1", 160, 120, 50, "adpcmenc",
         "adpcm_ima_wav"},
        {"mpeg-4 (odd frame times) with IMA ADPCM", "avenc_mpeg4", false, 0, -1, -1, "mpeg4", 160, 120, 50,
         "adpcmenc", "adpcm_ima_wav"},
        {"mjpeg with A-law", "avenc_mjpeg", false, 0, -1, -1, "mjpeg", 160, 120, 50, "alawenc", "pcm_alaw"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const fs::path Out = Dir.path() / (std::string("out-") + std::to_string(&Case - Cases) + ".avi");
        ReencodeJob Job;
        Job.source = Source.string();
        Job.output = Out.string();
        Job.videoEncoder = Case.Encoder;
        Job.audioEncoder = Case.AudioEncoder;
        Job.halfSize = Case.Half;
        Job.rotation = Case.Rotation;
        Job.start = Case.Start;
        Job.stop = Case.Stop;
        FileReencoder R;
        std::string Why;
        ASSERT_EQ(Run(Job, R, &Why), FileReencoder::Phase::Finished) << Why;
        auto Streams = ByType(Out);
        ASSERT_TRUE(Streams.count("video") && Streams.count("audio"));
        EXPECT_EQ(Streams["video"]["codec_name"], Case.Codec);
        EXPECT_EQ(Streams["video"]["width"], std::to_string(Case.Width));
        EXPECT_EQ(Streams["video"]["height"], std::to_string(Case.Height));
        EXPECT_NEAR(std::stoi(Streams["video"]["nb_read_frames"]), Case.Frames, 1);
        EXPECT_EQ(Streams["audio"]["codec_name"], Case.AudioCodec);
        const double Seconds = double(decodeAudio(Out.string(), "s16le").size()) /
                               (2.0 * std::stoi(Streams["audio"]["sample_rate"]));
        EXPECT_NEAR(Seconds, Case.Frames / 25.0, 0.1);
        EXPECT_NEAR(double(R.position()), Case.Stop > 0 ? double(Case.Stop) : 2e7, 400000.0);
    }
}

// Uncompressed pictures into encoders (our converter, in front of those
// that get planar YUV, reads the file's own byte order): colours and the way
// up survive, with and without a rotation behind the converter, and each
// encoder gets the chroma it got from videoconvert alone (x264 and Motion
// JPEG full chroma from RGB, MPEG-4 4:2:0, a lossless encoder RGB and every
// value).
TEST_F(FileReencoderTest, UncompressedPicturesKeepTheirColoursAndChromaThroughEncoders)
{
    constexpr int W = 160, H = 120;
    const fs::path Source = Clip("dib.avi", "rawvideo", false, W, H, 1);
    const auto Originals = decodeFramesBgr24(Source.string(), W, H);
    ASSERT_EQ(Originals.size(), 25u);
    struct TCase {
        const char* Encoder;
        int Rotation;
        const char* PixelFormat; // as ffprobe names it
        double MaxDifference;    // mean per byte; swapped red and blue give about 85
    };
    const TCase Cases[] = {
        {"avenc_mpeg4", 0, "yuv420p", 20.0}, {"avenc_mpeg4", 180, "yuv420p", 20.0},
        {"avenc_mjpeg", 0, "yuv444p", 20.0}, {"x264enc", 0, "yuv444p", 20.0},
        {"avenc_huffyuv", 0, "bgr0", 0.0},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Encoder) + " turned " + std::to_string(Case.Rotation));
        ReencodeJob Job;
        Job.source = Source.string();
        Job.output =
            (Dir.path() / (std::string(Case.Encoder) + std::to_string(Case.Rotation) + ".avi")).string();
        Job.videoEncoder = Case.Encoder;
        Job.rotation = Case.Rotation;
        FileReencoder R;
        std::string Why;
        ASSERT_EQ(Run(Job, R, &Why), FileReencoder::Phase::Finished) << Why;
        EXPECT_EQ(ByType(Job.output)["video"]["pix_fmt"], Case.PixelFormat);
        const auto Frames = decodeFramesBgr24(Job.output, W, H);
        ASSERT_EQ(Frames.size(), Originals.size());
        for (std::size_t N : {std::size_t(0), Frames.size() - 1}) {
            std::string Expected = Originals[N];
            if (Case.Rotation == 180)
                for (std::size_t P = 0; P < Expected.size() / 2; P += 3)
                    for (std::size_t C = 0; C < 3; ++C)
                        std::swap(Expected[P + C], Expected[Expected.size() - 3 - P + C]);
            double Sum = 0;
            for (std::size_t I = 0; I < Expected.size(); ++I)
                Sum += std::abs(int(std::uint8_t(Frames[N][I])) - int(std::uint8_t(Expected[I])));
            EXPECT_LE(Sum / double(Expected.size()), Case.MaxDifference) << "frame " << N;
        }
    }
}

// GStreamer announces a pipeline's end only once every sink is at its end;
// when every stream has reached the writer's end and the notice still does
// not come, the run finishes on its own with the whole file.
TEST_F(FileReencoderTest, ARunWhoseEndNoticeNeverComesFinishesOnceEveryStreamReachedTheWriter)
{
    const fs::path Source = Clip("held.avi", "mjpeg", true, 160, 120, 1);
    ReencodeJob Job;
    Job.source = Source.string();
    Job.output = (Dir.path() / "held-out.avi").string();
    Job.withholdEndNotice = true;
    FileReencoder R;
    std::string Why;
    ASSERT_EQ(Run(Job, R, &Why), FileReencoder::Phase::Finished) << Why;
    auto Streams = ByType(Job.output);
    ASSERT_TRUE(Streams.count("video") && Streams.count("audio"));
    EXPECT_EQ(Streams["video"]["nb_read_frames"], "25");
    EXPECT_EQ(decodeAudio(Job.output, "s16le"), decodeAudio(Source.string(), "s16le"));

    // The same into the ASF writer, whose file is done once its file sink
    // has the end (its encoders and multiplexer are inside it).
    namespace asf = platform::media::asf;
    ASSERT_TRUE(asf::RegisterAsfElements());
    asf::IAsfWriterControl* Control = nullptr;
    void* Writer = asf::MakeAsfWriterElement(&Control, &Why);
    ASSERT_TRUE(Writer && Control) << Why;
    asf::AsfWriterSettings Settings;
    Settings.video.width = 160;
    Settings.video.height = 120;
    Settings.video.frameRateNumerator = 25;
    Settings.fileName = (Dir.path() / "held-out.wmv").string();
    ASSERT_TRUE(Control->configure(Settings, &Why)) << Why;
    Job.output = Settings.fileName;
    Job.writerElement = Writer;
    FileReencoder Asf;
    const FileReencoder::Phase Ended = Run(Job, Asf, &Why);
    asf::ReleaseAsfWriterElement(Writer);
    ASSERT_EQ(Ended, FileReencoder::Phase::Finished) << Why;
    Streams = ByType(Job.output);
    ASSERT_TRUE(Streams.count("video") && Streams.count("audio"));
    EXPECT_EQ(Streams["video"]["codec_name"], "wmv2");
    EXPECT_NEAR(std::stoi(Streams["video"]["nb_read_frames"]), 25, 1);
}

TEST_F(FileReencoderTest, StreamsCanBeLeftOutAndAMissingOneIsNoError)
{
    const fs::path Source = Clip("src.avi", "mjpeg", false);
    ReencodeJob Job;
    Job.source = Source.string();
    Job.output = (Dir.path() / "video-only.avi").string();
    FileReencoder R;
    std::string Why;
    ASSERT_EQ(Run(Job, R, &Why), FileReencoder::Phase::Finished) << Why;
    EXPECT_EQ(ByType(Job.output).count("audio"), 0u);

    const fs::path WithSound = Clip("sound.avi", "mjpeg");
    Job.source = WithSound.string();
    Job.output = (Dir.path() / "sound-only.avi").string();
    Job.includeVideo = false;
    FileReencoder Audio;
    ASSERT_EQ(Run(Job, Audio, &Why), FileReencoder::Phase::Finished) << Why;
    // The writer may keep an empty picture stream beside the sound.
    auto Streams = ByType(Job.output);
    EXPECT_TRUE(!Streams.count("video") || Streams["video"]["nb_read_frames"] == "0" ||
                Streams["video"]["nb_read_frames"] == "N/A");
    ASSERT_EQ(Streams.count("audio"), 1u);
    EXPECT_EQ(decodeAudio(Job.output, "s16le"), decodeAudio(WithSound.string(), "s16le"));
}

TEST_F(FileReencoderTest, FailuresEndTheRunAndSayWhy)
{
    const fs::path Source = Clip("src.avi", "mjpeg");
    const fs::path Text = Dir.path() / "notes.avi";
    std::ofstream(Text) << "not a clip at all\n";
    ReencodeSourceInfo Info;
    std::string Why;
    EXPECT_FALSE(platform::media::ProbeReencodeSource(Text.string(), false, Info, &Why));
    EXPECT_FALSE(Why.empty());
    EXPECT_FALSE(
        platform::media::ProbeReencodeSource((Dir.path() / "missing.avi").string(), true, Info, &Why));

    ReencodeJob Job;
    Job.source = Source.string();
    Job.output = (Dir.path() / "full.avi").string();
    Job.faultAfterBytes = 20000;
    Job.faultErrno = ENOSPC;
    FileReencoder Full;
    EXPECT_EQ(Run(Job, Full, &Why), FileReencoder::Phase::Failed);
    EXPECT_FALSE(Why.empty());

    // Every frame in and only the index lost: the clip plays but cannot be
    // sought, which is no finished re-encoding either. A copy writes the
    // same bytes each run, so the index is where the whole run put it.
    Job.copy = true;
    Job.faultAfterBytes = 0;
    Job.output = (Dir.path() / "whole.avi").string();
    FileReencoder Whole;
    ASSERT_EQ(Run(Job, Whole, &Why), FileReencoder::Phase::Finished) << Why;
    std::ifstream WholeFile(Job.output, std::ios::binary);
    const std::string WholeBytes{std::istreambuf_iterator<char>(WholeFile), {}};
    const std::size_t Index = WholeBytes.rfind("idx1");
    ASSERT_NE(Index, std::string::npos);
    Job.output = (Dir.path() / "no-index.avi").string();
    Job.faultAfterBytes = Index;
    FileReencoder IndexLost;
    EXPECT_EQ(Run(Job, IndexLost, &Why), FileReencoder::Phase::Failed);
    EXPECT_NE(Why.find("incomplete"), std::string::npos) << Why;
    Job.copy = false;

    Job.faultAfterBytes = 0;
    Job.audioEncoder = "vorbisenc"; // the writer takes no Vorbis
    Job.output = (Dir.path() / "vorbis.avi").string();
    FileReencoder Refused;
    EXPECT_EQ(Run(Job, Refused, &Why), FileReencoder::Phase::Failed);

    // Long enough that it still runs when the cancel comes.
    Job.audioEncoder.clear();
    Job.source = Clip("long.avi", "mjpeg", true, 160, 120, 30).string();
    Job.output = (Dir.path() / "cancelled.avi").string();
    ASSERT_TRUE(platform::media::ProbeReencodeSource(Job.source, false, Info, &Why)) << Why;
    FileReencoder Cancelled;
    ASSERT_TRUE(Cancelled.start(Job, Info, &Why)) << Why;
    Cancelled.cancel("stopped by the user");
    EXPECT_EQ(Cancelled.phase(), FileReencoder::Phase::Failed);
    EXPECT_EQ(Cancelled.failure(), "stopped by the user");
    EXPECT_LT(Cancelled.videoBuffers(), 750);
}

} // namespace
