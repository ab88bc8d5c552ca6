// Recordings through libtravisk.so's exports, as the program makes them, of a
// test X server whose screen shows numbered pictures, read back with ffprobe
// and ffmpeg.

#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"
#include "tests/travisk/E2ETestSupport.h"
#include "travisk/SaveProgressEvent.h"
#include "travisk/Travisk.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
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

struct Shot {
    bool started = false;
    int32_t error = 0;
    std::string errorText;
    double recordedSeconds = 0;  // from StartCapture's return to the StopCapture call
    double stopSeconds = 0;      // how long StopCapture took
    std::vector<int> progress;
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

    // Points DISPLAY at a server of this depth and paints the still picture.
    void useScreen(int depth)
    {
        std::string display = sharedXvfb() ? sharedXvfb()->display() : std::getenv("DISPLAY");
        if (depth != 24) {
            server_ = std::make_unique<XvfbServer>(640, 480, depth);
            ASSERT_TRUE(server_->running()) << server_->error();
            display = server_->display();
        }
        setenv("DISPLAY", display.c_str(), 1);
        painter_ = std::make_unique<ScreenPainter>(display, kLeft, kTop, kWidth, kHeight);
        ASSERT_TRUE(painter_->ok());
        ASSERT_EQ(painter_->depth(), depth);
        painter_->paintStill();
    }

    Shot record(const fs::path& file, int milliseconds)
    {
        Shot shot;
        host_.progress.clear();
        SetFileNameFull(file.c_str());
        painter_->startCounting(50);
        const auto t0 = std::chrono::steady_clock::now();
        shot.started = StartCapture();
        const auto t1 = std::chrono::steady_clock::now();
        if (shot.started)
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        const auto t2 = std::chrono::steady_clock::now();
        StopCapture();
        const auto t3 = std::chrono::steady_clock::now();
        painter_->stopCounting();
        (void)t0;
        shot.recordedSeconds = std::chrono::duration<double>(t2 - t1).count();
        shot.stopSeconds = std::chrono::duration<double>(t3 - t2).count();
        shot.error = GetCaptureLastError();
        shot.errorText = GetCaptureLastErrorStr();
        shot.progress = host_.progress;
        return shot;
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
    bool sound;      // switched on, but the machine has no capture device
    double minPsnr;  // 0: lossless, compared exactly
};

// Peak signal-to-noise ratio of the gradient part of a frame against what
// was painted (outside the band, the grey box and the pointer).
double gradientPsnr(const DecodedVideo& video, size_t frame, const ScreenPainter& painter, bool exact,
                    int* mismatches)
{
    const GreyBox box = greyBoxFor(kWidth, kHeight);
    double squared = 0;
    long count = 0;
    *mismatches = 0;
    for (int y = kBandHeight + 2; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (x >= box.left - 2 && x < box.left + box.width + 2 && y >= box.top - 2 && y < box.top + box.height + 2)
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

    // The file reads back with the frames, size and rate that were recorded.
    std::vector<ProbeStream> streams;
    std::string error;
    ASSERT_TRUE(probeStreams(file, &streams, &error)) << error;
    ASSERT_EQ(streams.size(), 1u) << "no sound device: picture only";
    ProbeStream video = streams[0]["codec_type"] == "video" ? streams[0] : streams[1];
    EXPECT_EQ(std::stoi(video["width"]), kWidth);
    EXPECT_EQ(std::stoi(video["height"]), kHeight);
    const long packets = std::stol(video["nb_read_packets"]);
    const double rate = parseRate(video["r_frame_rate"]);
    ASSERT_GT(rate, 0);
    const double expectedFrames = shot.recordedSeconds * kFps;
    EXPECT_NEAR(static_cast<double>(packets), expectedFrames, 1.5) << "recorded " << shot.recordedSeconds << " s";
    EXPECT_NEAR(packets / rate, shot.recordedSeconds, 1.5 / kFps) << "rate " << video["r_frame_rate"];

    // Pictures: the band counts up, the still part is what was painted.
    DecodedVideo decoded;
    ASSERT_TRUE(decodeVideo(file, kWidth, kHeight, &decoded, &error)) << error;
    ASSERT_EQ(static_cast<long>(decoded.frames.size()), packets);
    int last = -1;
    int distinct = 0;
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
        const int number = readBandNumber(decoded, i);
        if (number < 0)
            continue;  // a lossy codec may blur a band caught mid-paint
        EXPECT_GE(number, last) << "frame " << i;
        distinct += number != last;
        last = number;
    }
    EXPECT_GE(distinct, static_cast<int>(packets) / 2) << "the pictures did not change from frame to frame";

    const size_t sample = decoded.frames.size() / 2;
    int mismatches = 0;
    const double psnr = gradientPsnr(decoded, sample, *painter_, c.minPsnr == 0, &mismatches);
    std::printf("%s: %ld frames, %.1f dB against the painted picture\n", c.name, packets, psnr);
    if (c.minPsnr == 0)
        EXPECT_EQ(mismatches, 0) << "lossless frame differs from the screen";
    else
        EXPECT_GE(psnr, c.minPsnr);

    int dark = 0, light = 0;
    countCursorPixels(decoded, sample, painter_->parkedPointerX(), painter_->parkedPointerY(), &dark, &light);
    if (c.cursor) {
        EXPECT_GE(dark, 10) << "no arrow outline at the pointer";
        EXPECT_GE(light, 10) << "no arrow body at the pointer";
    } else {
        EXPECT_EQ(dark + light, 0) << "an arrow was drawn with the cursor off";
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
        EXPECT_LT(shot.stopSeconds, 1.0) << "nothing is left to save on the direct path";
        EXPECT_STREQ(GetFileNameFull(), "");
    }
}

// Lossy codecs on the smooth test picture measure about 38-40 dB (MJPG) and
// 35-38 dB (Microsoft Video 1); the thresholds leave a few dB of room.
INSTANTIATE_TEST_SUITE_P(
    Codecs, E2ERecordingCases,
    ::testing::Values(RecordingCase{"zmbv24_cursor", 24, kZMBV, true, false, 0},
                      RecordingCase{"zmbv24_nocursor", 24, kZMBV, false, false, 0},
                      RecordingCase{"mjpg24_nodevice", 24, kMJPG, true, true, 34},
                      RecordingCase{"msvc24_nodevice", 24, kMSVC, true, true, 30},
                      RecordingCase{"zmbv16_cursor", 16, kZMBV, true, false, 0},
                      RecordingCase{"mjpg16_nocursor", 16, kMJPG, false, false, 34},
                      RecordingCase{"msvc16_nocursor", 16, kMSVC, false, false, 30}),
    [](const ::testing::TestParamInfo<RecordingCase>& info) { return std::string(info.param.name); });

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
        const char* file;  // null: no name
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
    if (geteuid() != 0) {
        const fs::path locked = dir_ / "locked";
        fs::create_directory(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        SetCapVideoRect(kLeft, kTop, kWidth, kHeight);
        SetFileNameFull((locked / "x.avi").c_str());
        EXPECT_FALSE(StartCapture());
        EXPECT_EQ(GetCaptureLastError(), TRAVISK_ERR_OPEN_FILE);
        fs::permissions(locked, fs::perms::owner_all);
    }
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
    std::vector<ProbeStream> streams;
    std::string error;
    ASSERT_TRUE(probeStreams(file, &streams, &error)) << error;
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_GE(std::stol(streams[0]["nb_read_packets"]), 4);
    EXPECT_FALSE(shot.progress.empty());
}

TEST_F(E2ERecording, StopStartAndPauseInAnyOrder)
{
    useScreen(24);
    ASSERT_TRUE(selectCodec(kMJPG));
    StopCapture();  // nothing runs: returns at once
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
    std::vector<ProbeStream> streams;
    std::string error;
    ASSERT_TRUE(probeStreams(file, &streams, &error)) << error;
    const long packets = std::stol(streams.at(0)["nb_read_packets"]);
    EXPECT_GE(packets, 3);
    EXPECT_LE(packets, 8) << "frames were added while paused";
}

TEST_F(E2ERecording, DiskFullWhileRecordingIsReported)
{
    useScreen(24);
    ASSERT_TRUE(selectCodec(kMJPG));
    SetCaptureFrameRate(50);
    // The file may grow to 300 KB; beyond that every write fails as on a
    // full disk (EFBIG instead of a signal).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = 300 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const fs::path file = dir_ / "full.avi";
    const Shot shot = record(file, 3000);
    setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_TRUE(shot.started) << shot.errorText;
    EXPECT_TRUE(shot.error == TRAVISK_ERR_WRITE || shot.error == TRAVISK_ERR_FINISH)
        << shot.error << " " << shot.errorText;
    EXPECT_NE(shot.errorText, "");
    EXPECT_LT(shot.stopSeconds, 1.0);
}
