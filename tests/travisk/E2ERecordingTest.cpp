// Recordings through libtravisk.so's exports, as the program makes them, of a
// test X server whose screen shows numbered pictures, read back with ffprobe
// and ffmpeg.

#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"
#include "tests/travisk/E2ETestSupport.h"
#include "tests/travisk/KillReport.h"
#include "tests/travisk/LoopSummary.h"
#include "travisk/SaveProgressEvent.h"
#include "travisk/Travisk.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quorvid::test;
namespace fs = std::filesystem;

namespace {

constexpr int kLeft = 16;
constexpr int kTop = 8;
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 10;
constexpr uint32_t kMSVC = 0x4356534d;
constexpr uint32_t kMJPG = 0x47504a4d;
constexpr uint32_t kZMBV = 0x56424d5a;
constexpr uint32_t kHFYU = 0x55594648;
constexpr uint32_t kFMP4 = 0x34504d46;
constexpr uint32_t kH264 = 0x34363248;
constexpr uint32_t kDIB = 0x20424944;
// A direct-path stop only finishes what was grabbed: it waits out none of the
// fixed half second and ten seconds a stop once slept. Far below those, far
// above what finishing takes on a busy machine under a sanitizer.
constexpr double kStopWaitsForNothing = 5.0;

// The host window: collects the save-progress messages.
class HostWindow : public QWidget {
public:
    std::vector<int> progress;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == quorvid::travisk::SaveProgressEvent::kType) {
            progress.push_back(static_cast<quorvid::travisk::SaveProgressEvent*>(event)->wParam());
            return true;
        }
        return QWidget::event(event);
    }
};

// Selects the codec with this FOURCC through the exports; false when it is
// not installed.
bool selectCodec(uint32_t fourcc)
{
    const std::string names = GetVideoCodeStr();
    const int count = static_cast<int>(std::count(names.begin(), names.end(), '\n'));
    for (int i = 0; i < count; ++i) {
        if (SetVideoCodeIndex(i) == fourcc)
            return true;
    }
    return false;
}

double luminance(uint32_t rgb)
{
    return 0.299 * ((rgb >> 16) & 0xFF) + 0.587 * ((rgb >> 8) & 0xFF) + 0.114 * (rgb & 0xFF);
}

// Standard error goes to a file while this lives, where the library's log
// lines can be read; the text is passed on to the real standard error at the
// end, so the test's output keeps it.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile())
    {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        if (file_ && saved_ >= 0)
            dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() { finish(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string finish()
    {
        std::string text;
        if (saved_ < 0)
            return text;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
        if (!file_)
            return text;
        std::rewind(file_);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            text.append(buffer, n);
        std::fclose(file_);
        file_ = nullptr;
        std::fwrite(text.data(), 1, text.size(), stderr);
        return text;
    }

private:
    std::FILE* file_;
    int saved_ = -1;
};

struct Shot {
    bool started = false;
    int32_t error = 0;
    std::string errorText;
    double recordedSeconds = 0; // from the StartCapture call to the StopCapture call
    double stopSeconds = 0;     // how long StopCapture took
    std::vector<int> progress;
    LoopSummary loop; // the capture loop's own account
};

class E2ERecording : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "travisk_e2e";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance())
            new QApplication(argc, argv);
        // No capture device: a recording with sound switched on records
        // picture only (sound itself is covered with a paced test source).
        setenv("QUORVID_AUDIO_DEVICE", "quorvid_no_such_device", 1);
        // The capture loop's account of each recording is an info line of
        // the library's log, read before its first message.
        const char* log = std::getenv("QUORVID_LOG");
        if (!log || !*log)
            setenv("QUORVID_LOG", "travisk=info", 1);
        else if (!std::strstr(log, "travisk"))
            setenv("QUORVID_LOG", (std::string(log) + ",travisk=info").c_str(), 1);
    }

    void SetUp() override
    {
        SetCapturehwnd(&host_);
        SetCaptureFrameRate(kFps);
        SetPlayRate(kFps);
        SetCompressKeyFrame(15);
        SetIsCaptureCur(true);
        SetIsCaptureAudio(false);
        SetAudioFormat(7);
        SetCapVideoRect(kLeft, kTop, kWidth, kHeight);
    }
    void TearDown() override
    {
        StopCapture();
        SetCapturehwnd(nullptr);
        painter_.reset();
        server_.reset();
        setenv("DISPLAY", sharedXvfb() ? sharedXvfb()->display().c_str() : std::getenv("DISPLAY"), 1);
    }

    // Points DISPLAY at a server of this depth (and screen size, 0: the shared
    // server's) and paints the still picture into the given rectangle.
    void useScreen(int depth, int screenWidth = 0, int screenHeight = 0, int left = kLeft, int top = kTop,
                   int width = kWidth, int height = kHeight)
    {
        std::string display = sharedXvfb() ? sharedXvfb()->display() : std::getenv("DISPLAY");
        if (depth != 24 || screenWidth > 0) {
            server_ = std::make_unique<XvfbServer>(screenWidth > 0 ? screenWidth : 640,
                                                   screenHeight > 0 ? screenHeight : 480, depth);
            ASSERT_TRUE(server_->running()) << server_->error();
            display = server_->display();
        }
        setenv("DISPLAY", display.c_str(), 1);
        painter_ = std::make_unique<ScreenPainter>(display, left, top, width, height);
        ASSERT_TRUE(painter_->ok());
        ASSERT_EQ(painter_->depth(), depth);
        painter_->paintStill();
    }

    // Records for about `milliseconds`; the painter counts (with the pointer
    // moving) unless the picture is to stay still.
    Shot record(const fs::path& file, int milliseconds, bool counting = true)
    {
        Shot shot;
        host_.progress.clear();
        SetFileNameFull(file.c_str());
        if (counting)
            painter_->startCounting(50, /*movingPointer=*/true);
        StderrCapture log;
        const auto t1 = std::chrono::steady_clock::now();
        shot.started = StartCapture();
        if (shot.started)
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        const auto t2 = std::chrono::steady_clock::now();
        StopCapture();
        const auto t3 = std::chrono::steady_clock::now();
        shot.loop = parseLoopSummary(log.finish());
        painter_->stopCounting();
        shot.recordedSeconds = std::chrono::duration<double>(t2 - t1).count();
        shot.stopSeconds = std::chrono::duration<double>(t3 - t2).count();
        shot.error = GetCaptureLastError();
        shot.errorText = GetCaptureLastErrorStr();
        shot.progress = host_.progress;
        return shot;
    }

    // The one stream of a picture-only recording; empty (and a failure) when
    // ffprobe cannot read the file or finds another stream.
    static ProbeStream onlyVideoStream(const fs::path& file, const std::string& context = "")
    {
        std::vector<ProbeStream> streams;
        std::string error;
        if (!probeStreams(file, &streams, &error)) {
            ADD_FAILURE() << error << " " << context;
            return {};
        }
        if (streams.size() != 1u || streams[0]["codec_type"] != "video") {
            ADD_FAILURE() << streams.size() << " streams instead of one video stream " << context;
            return {};
        }
        return streams[0];
    }

    HostWindow host_;
    TempDir dir_;
    std::unique_ptr<XvfbServer> server_;
    std::unique_ptr<ScreenPainter> painter_;
};

struct RecordingCase {
    const char* name;
    int depth;
    uint32_t codec;
    bool cursor;
    bool sound;     // switched on, but the machine has no capture device
    double minPsnr; // 0: lossless, compared exactly
};

// Peak signal-to-noise ratio of the gradient part of a frame against what
// was painted (outside the band, the grey box and the pointer).
double gradientPsnr(const DecodedVideo& video, size_t frame, const ScreenPainter& painter, bool exact,
                    int* mismatches, int width = kWidth, int height = kHeight)
{
    const GreyBox box = greyBoxFor(width, height);
    double squared = 0;
    long count = 0;
    *mismatches = 0;
    for (int y = kBandHeight + 2; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (x >= box.left - 2 && x < box.left + box.width + 2 && y >= box.top - 2 &&
                y < box.top + box.height + 2)
                continue;
            const uint32_t expected = painter.onScreen(gradientColour(x, y));
            uint32_t got = video.rgb(frame, x, y);
            if (exact && painter.depth() == 16)
                got &= 0xF8FCF8;
            if (got != expected)
                ++*mismatches;
            for (int shift = 0; shift <= 16; shift += 8) {
                const double d = static_cast<double>((got >> shift) & 0xFF) - ((expected >> shift) & 0xFF);
                squared += d * d;
                ++count;
            }
        }
    }
    const double mse = squared / static_cast<double>(count);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Pixels of the pointer's arrow in the grey box: dark outline, white body.
void countCursorPixels(const DecodedVideo& video, size_t frame, int px, int py, int* dark, int* light)
{
    *dark = *light = 0;
    for (int y = py; y < py + 19; ++y) {
        for (int x = px; x < px + 12; ++x) {
            const double l = luminance(video.rgb(frame, x, y));
            *dark += l < 50;
            *light += l > 205;
        }
    }
}

} // namespace

class E2ERecordingCases : public E2ERecording, public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(E2ERecordingCases, RecordsWhatWasPainted)
{
    const RecordingCase& c = GetParam();
    useScreen(c.depth);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(selectCodec(c.codec)) << "codec not installed";
    SetIsCaptureCur(c.cursor);
    SetIsCaptureAudio(c.sound);
    const fs::path file = dir_ / (std::string(c.name) + ".avi");
    const Shot shot = record(file, 2500);
    ASSERT_TRUE(shot.started) << shot.errorText;
    EXPECT_EQ(shot.error, TRAVISK_OK) << shot.errorText;
    ASSERT_TRUE(fs::exists(file));

    // The file reads back with the frames and size that were recorded, at the
    // rate the capture loop's account of the recording calls for: how many
    // frames a recording gets, and how many of its cycles run late, is the
    // machine's to say. No sound device: picture only.
    ProbeStream video = onlyVideoStream(file);
    ASSERT_FALSE(video.empty());
    std::string error;
    EXPECT_EQ(std::stoi(video["width"]), kWidth);
    EXPECT_EQ(std::stoi(video["height"]), kHeight);
    const long packets = std::stol(video["nb_read_packets"]);
    const double rate = parseRate(video["r_frame_rate"]);
    ASSERT_GT(rate, 0);
    const LoopSummary& loop = shot.loop;
    ASSERT_TRUE(loop.seen) << "no summary of the capture loop was logged";
    SCOPED_TRACE(std::to_string(loop.frames) + " frames in " + std::to_string(loop.milliseconds) + " ms, " +
                 std::to_string(loop.late) + " late cycles, rate " + video["r_frame_rate"]);
    EXPECT_EQ(packets, static_cast<long>(loop.frames));
    EXPECT_GE(packets, 2);
    // The loop never grabs faster than the grab rate, and runs only while
    // the recording does.
    EXPECT_LE((static_cast<long long>(loop.frames) - 1) * (1000 / kFps), loop.milliseconds);
    EXPECT_LE(loop.milliseconds / 1000.0, shot.recordedSeconds + shot.stopSeconds);
    // The service route measures the rate of its frames; the direct route
    // keeps the play rate unless too many cycles were late.
    const double expectedRate = c.codec == kMSVC ? serviceRouteRate(loop, kFps) : directRouteRate(loop, kFps);
    EXPECT_NEAR(rate, expectedRate, expectedRate * 1e-6);

    // Pictures: the band counts up, the still part is what was painted.
    DecodedVideo decoded;
    ASSERT_TRUE(decodeVideo(file, kWidth, kHeight, &decoded, &error)) << error;
    ASSERT_EQ(static_cast<long>(decoded.frames.size()), packets);
    int last = -1;
    int distinct = 0;
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
        const int number = readBandNumber(decoded, i);
        if (number < 0)
            continue; // a lossy codec may blur a band caught mid-paint
        EXPECT_GE(number, last) << "frame " << i;
        distinct += number != last;
        last = number;
    }
    EXPECT_GE(distinct, static_cast<int>(packets) / 2) << "the pictures did not change from frame to frame";

    // Every frame, not just one: a frame put together wrongly (rows or
    // blocks out of place) shows as a drop against the painted picture.
    double worstPsnr = 99.0;
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
        int mismatches = 0;
        const double psnr = gradientPsnr(decoded, i, *painter_, c.minPsnr == 0, &mismatches);
        worstPsnr = std::min(worstPsnr, psnr);
        if (c.minPsnr == 0)
            EXPECT_EQ(mismatches, 0) << "lossless frame " << i << " differs from the screen";
        else
            EXPECT_GE(psnr, c.minPsnr) << "frame " << i;
    }
    std::printf("%s: %ld frames, worst %.1f dB against the painted picture\n", c.name, packets, worstPsnr);

    // The arrow is drawn where the pointer is at each grab: at one of its two
    // places in every frame (both over the recording), or nowhere when off.
    int framesAt[2] = {0, 0};
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
        bool arrow[2] = {false, false};
        int pixels = 0;
        for (int place = 0; place < 2; ++place) {
            int dark = 0, light = 0;
            countCursorPixels(decoded, i, painter_->parkedPointerX(place), painter_->parkedPointerY(place),
                              &dark, &light);
            arrow[place] = dark >= 10 && light >= 10;
            framesAt[place] += arrow[place];
            pixels += dark + light;
        }
        if (c.cursor)
            EXPECT_NE(arrow[0], arrow[1]) << "frame " << i << ": the arrow is not (only) at the pointer";
        else
            EXPECT_EQ(pixels, 0) << "frame " << i << ": an arrow was drawn with the cursor off";
    }
    if (c.cursor) {
        EXPECT_GT(framesAt[0], 0) << "the arrow never followed the pointer";
        EXPECT_GT(framesAt[1], 0) << "the arrow never followed the pointer";
    }

    // The service path reports its save: -1, then rising percentages.
    if (c.codec == kMSVC) {
        ASSERT_FALSE(shot.progress.empty());
        EXPECT_EQ(shot.progress.front(), -1);
        int previous = -1;
        bool sawHundred = false;
        for (size_t i = 1; i < shot.progress.size(); ++i) {
            const int value = shot.progress[i];
            if (value == 101) {
                EXPECT_EQ(i, shot.progress.size() - 1) << "101 ends the save";
                continue;
            }
            EXPECT_GE(value, previous);
            EXPECT_LE(value, 100);
            sawHundred = sawHundred || value == 100;
            previous = value;
        }
        EXPECT_TRUE(sawHundred);
    } else {
        EXPECT_TRUE(shot.progress.empty());
        EXPECT_LT(shot.stopSeconds, kStopWaitsForNothing) << "nothing is left to save on the direct path";
        EXPECT_STREQ(GetFileNameFull(), "");
    }
}

// Lossy codecs on the smooth test picture measure about 38-40 dB (MJPG) and
// 35-38 dB (Microsoft Video 1); the thresholds leave a few dB of room.
INSTANTIATE_TEST_SUITE_P(Codecs, E2ERecordingCases,
                         ::testing::Values(RecordingCase{"zmbv24_cursor", 24, kZMBV, true, false, 0},
                                           RecordingCase{"zmbv24_nocursor", 24, kZMBV, false, false, 0},
                                           RecordingCase{"mjpg24_nodevice", 24, kMJPG, true, true, 34},
                                           RecordingCase{"msvc24_nodevice", 24, kMSVC, true, true, 30},
                                           RecordingCase{"zmbv16_cursor", 16, kZMBV, true, false, 0},
                                           RecordingCase{"mjpg16_nocursor", 16, kMJPG, false, false, 34},
                                           RecordingCase{"msvc16_nocursor", 16, kMSVC, false, false, 30}),
                         [](const ::testing::TestParamInfo<RecordingCase>& paramInfo) {
                             return std::string(paramInfo.param.name);
                         });

// The colours users see: pure colours recorded with each codec decode in
// ffmpeg to what was painted, so no codec shifts the range (greys and black or
// white off), applies another matrix (the secondaries off) or swaps channels
// (the primaries off). Patches of 32x32 pixels, read in their middle, so the
// 4:2:0 codecs' shared chroma never mixes two patches.
struct ColourCase {
    const char* name;
    uint32_t codec;
    int tolerance; // per channel; 0: exact
};

class E2EColours : public E2ERecording, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(E2EColours, PureColoursDecodeAsPainted)
{
    const ColourCase& c = GetParam();
    constexpr int kPatch = 32;
    std::vector<uint32_t> colours = {0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00,
                                     0x0000FF, 0x00FFFF, 0xFF00FF, 0xFFFF00};
    for (uint32_t grey = 0x10; grey < 0x100; grey += 0x20)
        colours.push_back(grey * 0x010101u);
    const int across = kWidth / kPatch;
    useScreen(24);
    if (::testing::Test::HasFatalFailure())
        return;
    if (!selectCodec(c.codec))
        GTEST_SKIP() << c.name << " is not installed";
    SetIsCaptureCur(false);
    for (size_t i = 0; i < colours.size(); ++i)
        painter_->fill(static_cast<int>(i % across) * kPatch,
                       kBandHeight + static_cast<int>(i / across) * kPatch, kPatch, kPatch, colours[i]);
    const fs::path file = dir_ / (std::string(c.name) + ".avi");
    const Shot shot = record(file, 600, /*counting=*/false);
    ASSERT_TRUE(shot.started) << shot.errorText;
    EXPECT_EQ(shot.error, TRAVISK_OK) << shot.errorText;

    DecodedVideo decoded;
    std::string error;
    ASSERT_TRUE(decodeVideo(file, kWidth, kHeight, &decoded, &error)) << error;
    ASSERT_FALSE(decoded.frames.empty());
    const size_t last = decoded.frames.size() - 1;
    for (size_t i = 0; i < colours.size(); ++i) {
        const int x0 = static_cast<int>(i % across) * kPatch + 8;
        const int y0 = kBandHeight + static_cast<int>(i / across) * kPatch + 8;
        for (int shift : {16, 8, 0}) {
            int worst = 0;
            for (int y = y0; y < y0 + kPatch - 16; ++y)
                for (int x = x0; x < x0 + kPatch - 16; ++x) {
                    const int got = static_cast<int>((decoded.rgb(last, x, y) >> shift) & 0xFF);
                    const int painted = static_cast<int>((colours[i] >> shift) & 0xFF);
                    worst = std::max(worst, std::abs(got - painted));
                }
            EXPECT_LE(worst, c.tolerance) << c.name << ": colour " << std::hex << colours[i] << ", channel "
                                          << (shift == 16  ? "red"
                                              : shift == 8 ? "green"
                                                           : "blue");
        }
    }
}

// Lossy codecs: JPEG and the 4:2:0 codecs quantise a little in each direction
// (MPEG-4 at its default quantiser up to 7 on saturated blue); a range taken
// for the other one moves black, white and the greys by 16 or more, and a
// swapped channel by up to 255. Microsoft Video 1 keeps 5 bits a channel (up
// to 7 off, spread back by the decoder's bit replication to at most 8).
INSTANTIATE_TEST_SUITE_P(Codecs, E2EColours,
                         ::testing::Values(ColourCase{"MJPG", kMJPG, 10}, ColourCase{"H264", kH264, 10},
                                           ColourCase{"FMP4", kFMP4, 10}, ColourCase{"HFYU", kHFYU, 0},
                                           ColourCase{"ZMBV", kZMBV, 0}, ColourCase{"DIB", kDIB, 0},
                                           ColourCase{"MSVC", kMSVC, 8}),
                         [](const ::testing::TestParamInfo<ColourCase>& paramInfo) {
                             return std::string(paramInfo.param.name);
                         });

// Sizes a codec cannot take whole: Microsoft Video 1 codes 4x4 blocks, the
// YUV codecs 2x2. A 1366x768 screen, a rectangle of 322x242 and sizes written
// straight into the exported variables (bypassing the even rounding) must
// still record on both paths, with the picture in place.
struct OddSizeCase {
    const char* name;
    int screenWidth, screenHeight; // 0: the shared server
    int left, top, width, height;
    bool bypassSetter; // write the size into uCapWhith/uCapHight directly
    uint32_t codec;
    double minPsnr;
};

class E2EOddSizes : public E2ERecording, public ::testing::WithParamInterface<OddSizeCase> {};

TEST_P(E2EOddSizes, RecordsThePictureInPlace)
{
    const OddSizeCase& c = GetParam();
    useScreen(24, c.screenWidth, c.screenHeight, c.left, c.top, c.width, c.height);
    if (::testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(selectCodec(c.codec));
    SetIsCaptureCur(true);
    SetCapVideoRect(c.left, c.top, c.width, c.height);
    if (c.bypassSetter) {
        uCapWhith = c.width;
        uCapHight = c.height;
    }
    const fs::path file = dir_ / (std::string(c.name) + ".avi");
    const Shot shot = record(file, 1000);
    ASSERT_TRUE(shot.started) << shot.errorText;
    EXPECT_EQ(shot.error, TRAVISK_OK) << shot.errorText;

    ProbeStream video = onlyVideoStream(file);
    ASSERT_FALSE(video.empty());
    const int fileWidth = std::stoi(video["width"]);
    const int fileHeight = std::stoi(video["height"]);
    // Cropped or padded by less than one block of the codec.
    EXPECT_LE(std::abs(fileWidth - c.width), 3) << fileWidth;
    EXPECT_LE(std::abs(fileHeight - c.height), 3) << fileHeight;
    EXPECT_GE(std::stol(video["nb_read_packets"]), 2);

    DecodedVideo decoded;
    std::string error;
    ASSERT_TRUE(decodeVideo(file, fileWidth, fileHeight, &decoded, &error)) << error;
    ASSERT_FALSE(decoded.frames.empty());
    const size_t sample = decoded.frames.size() / 2;
    int mismatches = 0;
    const double psnr = gradientPsnr(decoded, sample, *painter_, false, &mismatches,
                                     std::min(fileWidth, c.width), std::min(fileHeight, c.height));
    std::printf("%s: %dx%d file, %.1f dB against the painted picture\n", c.name, fileWidth, fileHeight, psnr);
    EXPECT_GE(psnr, c.minPsnr);
    EXPECT_GE(readBandNumber(decoded, sample), 0) << "the counter band is not where it was painted";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, E2EOddSizes,
    ::testing::Values(OddSizeCase{"msvc_1366x768_screen", 1366, 768, 0, 0, 1366, 768, false, kMSVC, 30},
                      OddSizeCase{"mjpg_1366x768_screen", 1366, 768, 0, 0, 1366, 768, false, kMJPG, 34},
                      OddSizeCase{"msvc_322x242", 0, 0, kLeft, kTop, 322, 242, false, kMSVC, 30},
                      OddSizeCase{"msvc_odd_321x241", 0, 0, kLeft, kTop, 321, 241, true, kMSVC, 30},
                      OddSizeCase{"mjpg_odd_321x241", 0, 0, kLeft, kTop, 321, 241, true, kMJPG, 34},
                      OddSizeCase{"zmbv_odd_321x241", 0, 0, kLeft, kTop, 321, 241, true, kZMBV, 40}),
    [](const ::testing::TestParamInfo<OddSizeCase>& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(E2ERecording, BadInputGivesAClearResult)
{
    useScreen(24);
    ASSERT_TRUE(selectCodec(kMJPG));

    SetCaptureFrameRate(0);
    EXPECT_EQ(GetCaptureFrameRate(), 1);
    SetCaptureFrameRate(-3);
    EXPECT_EQ(GetCaptureFrameRate(), 1);
    SetCaptureFrameRate(kFps);

    struct Case {
        const char* what;
        int left, top, width, height;
        const char* file; // null: no name
        int32_t error;
    };
    const std::string missing = (dir_ / "no" / "such" / "folder" / "x.avi").string();
    const std::string good = (dir_ / "bad.avi").string();
    const Case cases[] = {
        {"empty rectangle", kLeft, kTop, 0, kHeight, good.c_str(), TRAVISK_ERR_RECT},
        {"negative rectangle", kLeft, kTop, -320, kHeight, good.c_str(), TRAVISK_ERR_RECT},
        {"wholly off the screen", 5000, 5000, kWidth, kHeight, good.c_str(), TRAVISK_ERR_RECT},
        {"no file name", kLeft, kTop, kWidth, kHeight, nullptr, TRAVISK_ERR_FILE_NAME},
        {"empty file name", kLeft, kTop, kWidth, kHeight, "", TRAVISK_ERR_FILE_NAME},
        {"missing folder", kLeft, kTop, kWidth, kHeight, missing.c_str(), TRAVISK_ERR_OPEN_FILE},
        {"full disk", kLeft, kTop, kWidth, kHeight, "/dev/full", TRAVISK_ERR_OPEN_FILE},
    };
    for (const Case& c : cases) {
        SetCapVideoRect(c.left, c.top, c.width, c.height);
        SetFileNameFull(c.file);
        EXPECT_FALSE(StartCapture()) << c.what;
        EXPECT_EQ(GetCaptureLastError(), c.error) << c.what << ": " << GetCaptureLastErrorStr();
        StopCapture();
        EXPECT_FALSE(fs::exists(good)) << c.what;
    }
    // A folder that is not writable: one without write permission, or, as
    // root (who may write anywhere), sysfs, where nobody creates files. Both
    // paths are tried: the service path creates its temporary file there.
    const fs::path locked = geteuid() != 0 ? dir_ / "locked" : fs::path("/sys");
    if (geteuid() != 0) {
        fs::create_directory(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    }
    for (const uint32_t codec : {kMJPG, kMSVC}) {
        ASSERT_TRUE(selectCodec(codec));
        SetCapVideoRect(kLeft, kTop, kWidth, kHeight);
        SetFileNameFull((locked / "x.avi").c_str());
        EXPECT_FALSE(StartCapture()) << codec;
        EXPECT_EQ(GetCaptureLastError(), TRAVISK_ERR_OPEN_FILE) << codec << ": " << GetCaptureLastErrorStr();
        StopCapture();
    }
    if (geteuid() != 0)
        fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(E2ERecording, RectanglePartlyOffTheScreenRecordsBlackOutside)
{
    useScreen(24);
    ASSERT_TRUE(selectCodec(kZMBV));
    SetIsCaptureCur(false);
    SetCapVideoRect(-kWidth / 2, kTop, kWidth, kHeight);
    const fs::path file = dir_ / "partly.avi";
    const Shot shot = record(file, 600);
    ASSERT_TRUE(shot.started) << shot.errorText;
    DecodedVideo decoded;
    std::string error;
    ASSERT_TRUE(decodeVideo(file, kWidth, kHeight, &decoded, &error)) << error;
    ASSERT_FALSE(decoded.frames.empty());
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth / 2; x += 5)
            ASSERT_EQ(decoded.rgb(0, x, y), 0u) << x << "," << y;
}

TEST_F(E2ERecording, CodecIndexOutsideTheListRecordsThroughTheService)
{
    useScreen(24);
    SetVideoCodeIndex(99);
    EXPECT_EQ(GetVideoCodeIndex(), 99);
    const fs::path file = dir_ / "outside.avi";
    const Shot shot = record(file, 800);
    ASSERT_TRUE(shot.started) << shot.errorText;
    EXPECT_EQ(shot.error, TRAVISK_OK) << shot.errorText;
    ProbeStream video = onlyVideoStream(file);
    ASSERT_FALSE(video.empty());
    EXPECT_GE(std::stol(video["nb_read_packets"]), 4);
    EXPECT_FALSE(shot.progress.empty());
}

TEST_F(E2ERecording, StopStartAndPauseInAnyOrder)
{
    useScreen(24);
    ASSERT_TRUE(selectCodec(kMJPG));
    StopCapture(); // nothing runs: returns at once
    PausedCap();
    EXPECT_FALSE(StartCapture()) << "a pause while stopped holds until the stop";
    StopCapture();

    const fs::path file = dir_ / "twice.avi";
    SetFileNameFull(file.c_str());
    ASSERT_TRUE(StartCapture()) << GetCaptureLastErrorStr();
    EXPECT_FALSE(StartCapture());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    PausedCap();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    StopCapture();
    EXPECT_EQ(GetCaptureLastError(), TRAVISK_OK) << GetCaptureLastErrorStr();
    ProbeStream video = onlyVideoStream(file);
    ASSERT_FALSE(video.empty());
    const long packets = std::stol(video["nb_read_packets"]);
    EXPECT_GE(packets, 3);
    EXPECT_LE(packets, 8) << "frames were added while paused";
}

// A direct-route recording whose process is killed while frames are being
// grabbed, compressed and written on their threads still leaves a file that
// plays up to about its last second, every frame of it whole. The recording
// runs in a fresh process (this test program, running only the test below),
// so no lock another thread held at a fork can stall it.
TEST(E2ERecordingChild, RecordsUntilKilled)
{
    const char* path = std::getenv("QUORVID_E2E_KILLED_FILE");
    if (!path)
        GTEST_SKIP() << "runs only as the recording of KilledRecordingLeavesAReadableFile";
    ASSERT_TRUE(selectCodec(kMJPG));
    SetCaptureFrameRate(20);
    SetPlayRate(20);
    SetIsCaptureCur(true);
    SetIsCaptureAudio(false);
    SetCapVideoRect(kLeft, kTop, kWidth, kHeight);
    SetFileNameFull(path);
    ASSERT_TRUE(StartCapture()) << GetCaptureLastErrorStr();
    for (;;)
        pause();
}

TEST_F(E2ERecording, KilledRecordingLeavesAReadableFile)
{
    useScreen(24);
    const fs::path file = dir_ / "killed.avi";
    painter_->startCounting(50, /*movingPointer=*/true);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    environment.push_back("QUORVID_E2E_KILLED_FILE=" + file.string());
    // The test program's main starts its own server unless told to use ours.
    environment.push_back(std::string("QUORVID_TEST_DISPLAY=") + std::getenv("DISPLAY"));
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=E2ERecordingChild.RecordsUntilKilled";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // Kill it once its header was refreshed while it recorded: the header
    // covers the first frame at once, and later frames about a second on.
    constexpr uint32_t kCovered = 10;
    // A failure guard only: a sanitizer build on a busy machine starts slowly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    pid_t ended = 0;
    while (std::chrono::steady_clock::now() < deadline && aviHeaderFrames(file) < kCovered &&
           (ended = waitpid(child, &status, WNOHANG)) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    painter_->stopCounting();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the recording ended on its own (" << status << ")";
    const uint32_t covered = aviHeaderFrames(file);
    ASSERT_GE(covered, kCovered) << "the header was not refreshed within two minutes";

    ProbeStream video = onlyVideoStream(file);
    ASSERT_FALSE(video.empty());
    const long packets = std::stol(video["nb_read_packets"]);
    EXPECT_GE(packets, static_cast<long>(covered)) << "every frame the header covers is read";
    DecodedVideo decoded;
    std::string error;
    ASSERT_TRUE(decodeVideo(file, kWidth, kHeight, &decoded, &error)) << error;
    ASSERT_EQ(static_cast<long>(decoded.frames.size()), packets);
    int last = -1;
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
        int mismatches = 0;
        EXPECT_GE(gradientPsnr(decoded, i, *painter_, false, &mismatches), 34) << "frame " << i;
        const int number = readBandNumber(decoded, i);
        if (number >= 0) {
            EXPECT_GE(number, last) << "frame " << i << " out of order";
            last = number;
        }
    }
}

class E2EDiskFull : public E2ERecording, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(E2EDiskFull, WhileRecordingIsReported)
{
    useScreen(24);
    ASSERT_TRUE(selectCodec(GetParam()));
    SetCaptureFrameRate(50);
    // Files may grow to a few compressed frames (Microsoft Video 1 frames are
    // smaller than Motion JPEG ones, between key frames much smaller); beyond
    // that every write fails as on a full disk (EFBIG instead of a signal).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = GetParam() == kMSVC ? 100 * 1024 : 300 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const fs::path file = dir_ / "full.avi";
    const Shot shot = record(file, 3000);
    setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_TRUE(shot.started) << shot.errorText;
    EXPECT_EQ(shot.error, TRAVISK_ERR_DISK_FULL) << shot.errorText;
    EXPECT_NE(shot.errorText, "");
    EXPECT_LT(shot.stopSeconds, kStopWaitsForNothing);
    // What fitted on the disk is the recording, under its name, and plays;
    // nothing else is left beside it.
    ProbeStream video = onlyVideoStream(file, shot.errorText);
    ASSERT_FALSE(video.empty());
    EXPECT_GE(std::stol(video["nb_read_packets"]), 2);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
        files += entry.path().extension() == ".avi";
    EXPECT_EQ(files, 1u);
}

// The direct path writes the file itself; the service path fills its
// temporary file, which then becomes the recording (a save would need as much
// room again).
INSTANTIATE_TEST_SUITE_P(Paths, E2EDiskFull, ::testing::Values(kMJPG, kMSVC),
                         [](const ::testing::TestParamInfo<uint32_t>& paramInfo) {
                             return std::string(paramInfo.param == kMSVC ? "service_msvc" : "direct_mjpg");
                         });
