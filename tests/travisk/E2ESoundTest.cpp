// Recordings with sound: the real screen grab, codecs, writers and wave-in
// path, with a capture device that delivers sound in real time (a test
// machine has no microphone, and ALSA's test plugins are not paced).

#include "platform/audio/WaveIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"
#include "tests/travisk/E2ETestSupport.h"
#include "tests/travisk/LoopSummary.h"
#include "travisk/CapturePipeline.h"
#include "travisk/CodecList.h"
#include "travisk/QtHostUi.h"
#include "travisk/RecorderParts.h"
#include "travisk/SaveProgressEvent.h"
#include "travisk/State.h"
#include "travisk/Travisk.h"
#include "travisk/WaveIn.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace quorvid;
using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

// Sound at the pace of the clock: a ramp, readable as it "arrives".
class PacedPcmSource : public platform::PcmSource {
public:
    explicit PacedPcmSource(const platform::WaveFormat& format)
        : format_(format), start_(std::chrono::steady_clock::now())
    {
    }
    // Hands out the sound due by now, at most maxFrames: at 22050 frames a second, 0.5 s after
    // construction 11025 frames are due, so with 10000 already delivered a call with maxFrames
    // 4096 yields 1025. If nothing is due it sleeps for the timeout, but never more than 10 ms,
    // and checks once more, so it can still return Ok with zero frames.
    ReadResult read(uint8_t* dest, size_t maxFrames, int timeoutMs, size_t& frames) override
    {
        frames = due(maxFrames);
        if (frames == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 10)));
            frames = due(maxFrames);
        }
        fill(dest, frames);
        return ReadResult::Ok;
    }
    // Same count as read but without waiting, so a caller draining the device may get zero frames.
    ReadResult readAvailable(uint8_t* dest, size_t maxFrames, size_t& frames) override
    {
        frames = due(maxFrames);
        fill(dest, frames);
        return ReadResult::Ok;
    }
    // Nothing can fail or needs releasing, so recovery always succeeds and close has nothing to
    // do.
    bool recover() override { return true; }
    void close() override {}
    std::string describe() const override { return "paced test sound"; }

private:
    // Frames the clock has produced since construction minus those already handed out. Both the
    // truncated total and delivered_ only grow, and delivered_ only grows by what this returned,
    // so the subtraction stays non-negative.
    size_t due(size_t maxFrames)
    {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const auto total = static_cast<uint64_t>(seconds * format_.samplesPerSec);
        return static_cast<size_t>(std::min<uint64_t>(total - delivered_, maxFrames));
    }
    // Writes blockAlign bytes per frame as one running byte ramp that wraps at 256 and continues
    // across calls, so consecutive reads form one unbroken stream.
    void fill(uint8_t* dest, size_t frames)
    {
        const size_t bytes = frames * format_.blockAlign;
        for (size_t i = 0; i < bytes; ++i)
            dest[i] = static_cast<uint8_t>(counter_++);
        delivered_ += frames;
    }
    platform::WaveFormat format_;
    std::chrono::steady_clock::time_point start_;
    uint64_t delivered_ = 0;
    uint8_t counter_ = 0;
};

// Records the wParam of every SaveProgressEvent in arrival order and consumes the event; all other
// events take the normal QWidget path.
class HostWindow : public QWidget {
public:
    std::vector<int> progress;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == travisk::SaveProgressEvent::kType) {
            progress.push_back(static_cast<travisk::SaveProgressEvent*>(event)->wParam());
            return true;
        }
        return QWidget::event(event);
    }
};

// The one codec the test checks against the service-route rule; kFps is used as both capture rate
// and play rate.
constexpr uint32_t kMSVC = 0x4356534d;
constexpr int kFps = 10;

// formatIndex is what the recorder is told to use; sampleRate, channels and codecName are what
// ffprobe must then report for the sound stream.
struct SoundCase {
    const char* name;
    uint32_t codec;
    uint32_t formatIndex;
    int sampleRate;
    int channels;
    const char* codecName;
};

class E2ESound : public ::testing::TestWithParam<SoundCase> {
protected:
    // argc and argv are static because QApplication keeps referring to them, so they must outlive
    // it; the application is created once and kept for the whole process.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "travisk_e2e_sound";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }
    void SetUp() override
    {
        // The library's own parts; only the sound device is the paced source.
        travisk::RecorderParts parts = travisk::realRecorderParts();
        // Builds the wave-in sound path over a paced source created for whatever format the
        // recorder asks for, and reports every format as offered so each case's format index is
        // accepted.
        parts.makeSoundCapture = [] {
            return travisk::makeWaveInSound(
                [](const platform::WaveFormat& format) { return std::make_unique<PacedPcmSource>(format); });
        };
        parts.soundFormatOffered = [] { return true; };
        // The host UI gets its window before the Recorder is built from it, so save-progress
        // events have somewhere to go.
        hostUi_.setWindow(&host_);
        recorder_ = std::make_unique<travisk::Recorder>(parts, hostUi_);
    }
    // Stopping here covers tests that returned early on a failed assertion before their own stop.
    void TearDown() override
    {
        recorder_->stop();
        recorder_.reset();
    }
    HostWindow host_;
    travisk::QtHostUi hostUi_;
    std::unique_ptr<travisk::Recorder> recorder_;
    TempDir dir_;
};

// Walks the codec list by index, taking the FOURCC each selection returns, and stops at the first
// match; when nothing matches the last index stays selected and false is returned.
bool selectCodec(uint32_t fourcc)
{
    const int count = static_cast<int>(travisk::videoCodecList().size());
    for (int i = 0; i < count; ++i) {
        if (travisk::setVideoCodeIndex(i) == fourcc)
            return true;
    }
    return false;
}

} // namespace

TEST_P(E2ESound, SoundHasTheChosenFormatAndThePicturesLength)
{
    const SoundCase& c = GetParam();
    // A 160 by 120 area at the origin of the test display, matching the capture rectangle set
    // below.
    ScreenPainter painter(std::getenv("DISPLAY"), 0, 0, 160, 120);
    ASSERT_TRUE(painter.ok());
    painter.paintStill();
    ASSERT_TRUE(selectCodec(c.codec));
    // Every setting is made before start, since the recorder is built and started with whatever is
    // current then.
    SetCaptureFrameRate(kFps);
    SetPlayRate(kFps);
    SetCapVideoRect(0, 0, 160, 120);
    SetIsCaptureAudio(true);
    SetAudioFormat(c.formatIndex);
    const fs::path file = dir_ / (std::string(c.name) + ".avi");
    SetFileNameFull(file.c_str());

    // Created before start so it catches the summary the capture loop logs while recording.
    LoopSummaryLog log;
    ASSERT_TRUE(recorder_->start()) << GetCaptureLastErrorStr();
    std::this_thread::sleep_for(std::chrono::milliseconds(3300));
    recorder_->stop();
    ASSERT_EQ(GetCaptureLastError(), TRAVISK_OK) << GetCaptureLastErrorStr();
    const LoopSummary loop = log.take();
    ASSERT_TRUE(loop.seen) << "no summary of the capture loop was logged";

    std::vector<ProbeStream> streams;
    std::string error;
    ASSERT_TRUE(probeStreams(file, &streams, &error)) << error;
    ASSERT_EQ(streams.size(), 2u);
    // Stream order in the file is not assumed; each is picked by its type.
    ProbeStream video = streams[0]["codec_type"] == "video" ? streams[0] : streams[1];
    ProbeStream audio = streams[0]["codec_type"] == "audio" ? streams[0] : streams[1];
    EXPECT_EQ(audio["codec_name"], c.codecName);
    EXPECT_EQ(std::stoi(audio["sample_rate"]), c.sampleRate);
    EXPECT_EQ(std::stoi(audio["channels"]), c.channels);

    const long packets = std::stol(video["nb_read_packets"]);
    const double rate = parseRate(video["r_frame_rate"]);
    ASSERT_GT(rate, 0);
    // For example, 33 packets at a rate of 10 give 3.3 seconds of picture.
    const double videoSeconds = packets / rate;
    EXPECT_EQ(packets, static_cast<long>(loop.frames)) << "the file holds the frames the capture loop wrote";
    // Decoding to mono signed 16-bit at the case's rate makes every sample two bytes, so 145530
    // bytes at 22050 Hz come to 3.3 seconds.
    const ProgramResult decoded =
        runProgram({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-f", "s16le", "-ac", "1",
                    "-ar", std::to_string(c.sampleRate), "-"});
    ASSERT_EQ(decoded.exitCode, 0);
    const std::string& pcm = decoded.out;
    const double audioSeconds = static_cast<double>(pcm.size()) / 2.0 / c.sampleRate;
    SCOPED_TRACE(std::to_string(loop.frames) + " frames in " + std::to_string(loop.milliseconds) + " ms, " +
                 std::to_string(loop.late) + " late cycles, rate " + video["r_frame_rate"] + "; sound " +
                 std::to_string(audioSeconds) + " s, picture " + std::to_string(videoSeconds) + " s");
    if (c.codec == kMSVC) {
        // The service route fits the picture to the length of the sound.
        EXPECT_NEAR(videoSeconds, audioSeconds, 0.001);
    } else {
        // The direct route keeps the play rate, unless too many cycles were
        // late: then the picture lasts as long as the capture loop ran, as the
        // sound does. Without a correction the picture may end early by what
        // the late cycles the rule tolerates took. The sound arrives in
        // wave-in buffers of 22050 sample frames.
        EXPECT_NEAR(rate, directRouteRate(loop, kFps), rate * 1e-6);
        // For example, 32 frames at 10 per second claim 3.2 s while the loop ran 3300 ms, leaving
        // 0.1 s tolerated; the buffer term adds 1 s at 22050 Hz or 0.5 s at 44100 Hz.
        const double tolerated =
            directRouteCorrects(loop)
                ? 0.0
                : std::abs(loop.frames / static_cast<double>(kFps) - loop.milliseconds / 1000.0);
        EXPECT_NEAR(audioSeconds, videoSeconds, 22050.0 / c.sampleRate + tolerated);
    }
    EXPECT_GT(audioSeconds, 3.0) << "the last partial buffer belongs to the recording";
}

// Each case is named after its own name field, so results show which format failed.
INSTANTIATE_TEST_SUITE_P(
    Formats, E2ESound,
    ::testing::Values(SoundCase{"mjpg_22k_stereo16", 0x47504a4d, 7, 22050, 2, "pcm_s16le"},
                      SoundCase{"zmbv_44k_mono8", 0x56424d5a, 8, 44100, 1, "pcm_u8"},
                      SoundCase{"msvc_22k_stereo16", kMSVC, 7, 22050, 2, "pcm_s16le"}),
    [](const ::testing::TestParamInfo<SoundCase>& paramInfo) { return std::string(paramInfo.param.name); });
