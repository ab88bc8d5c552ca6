// Recording through the AVI file service: temporary file beside the target,
// the save with progress events to the host window, the measured rate, and
// the temporary file's life when the save works and when it does not.

#include "travisk/AviFilePath.h"
#include "travisk/QtHostUi.h"
#include "travisk/SaveProgressEvent.h"
#include "travisk/State.h"

#include "platform/avifile/AviFile.h"
#include "platform/avifile/Leftovers.h"
#include "platform/codecs/Codecs.h"
#include "platform/shell/FileHold.h"

#include "tests/platform/avi/AviTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quorvid::travisk;
using namespace quorvid::test;
using quorvid::platform::Frame;
using quorvid::platform::PixelFormat;
namespace fs = std::filesystem;

namespace {

class ProgressWindow : public QWidget {
public:
    std::vector<int> received;
    std::function<void(int)> onProgress;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == SaveProgressEvent::kType) {
            const int wParam = static_cast<SaveProgressEvent*>(e)->wParam();
            received.push_back(wParam);
            if (onProgress)
                onProgress(wParam);
            return true;
        }
        return QWidget::event(e);
    }
};

constexpr int kW = 64, kH = 48;

Frame paint(int n)
{
    Frame frame = Frame::allocate(kW, kH, PixelFormat::BGRA32, true);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool square = x >= (n * 2) % (kW - 8) && x < (n * 2) % (kW - 8) + 8 && y >= 10 && y < 18;
            frame.setPixelRgb(x, y, square ? 0xFFFFFFu : (static_cast<uint32_t>(x * 4) << 8) | (y * 5u));
        }
    return frame;
}

// PSNR of a decoded BGR24 frame against picture n as painted.
double psnrAgainstPainted(const std::string& bgr, int n)
{
    const Frame expected = paint(n);
    double sum = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t rgb = expected.pixelRgb(x, y);
            const auto* p = reinterpret_cast<const uint8_t*>(bgr.data()) +
                            (static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 3;
            for (int c = 0; c < 3; ++c) {
                const double d = static_cast<double>(p[c]) - static_cast<double>((rgb >> (8 * c)) & 0xFF);
                sum += d * d;
            }
        }
    return 10.0 * std::log10(255.0 * 255.0 / std::max(sum / (kW * kH * 3), 1e-9));
}

// Sound that arrives like a device's: a block every 100 ms, and at the stop
// the last partly filled block.
class FakeSound {
public:
    static constexpr size_t kBlockFrames = 2205; // 100 ms at 22050 Hz
    static constexpr size_t kLastFrames = 1000;

    bool start()
    {
        running_ = true;
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (running_) {
                lock.unlock();
                deliver(kBlockFrames);
                lock.lock();
                wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return !running_; });
            }
        });
        return true;
    }
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        deliver(kLastFrames);
    }
    uint64_t bytes() const { return bytes_; }

private:
    void deliver(size_t frames)
    {
        std::vector<uint8_t> block(frames * 4);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<uint8_t>(i * 3 + blocks_);
        ++blocks_;
        if (OnWaveDataAviFile(block.data(), block.size()))
            bytes_ += block.size();
    }
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    std::atomic<uint64_t> bytes_{0};
    std::atomic<int> blocks_{0};
};

class AviFilePathTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_CaptureState.store(CAPTURE_STOPPED);
        m_avi_FPS = 20;
        CompkeyFrame = 15;
        host.setWindow(&window);
        m_pStrFileNameFull = (dir / "SRFile2026_1_2_3_4_5_6.avi").string();
        clearLastError();
        first = paint(0);
    }
    void TearDown() override
    {
        m_CaptureState.store(CAPTURE_STOPPED);
        StopAviFileCapture();
        host.setWindow(nullptr);
    }

    AviFileCaptureSetup setup(bool withSound)
    {
        AviFileCaptureSetup s;
        s.host = &host;
        s.firstGrab = &first;
        s.grabFrame = [this](Frame& frame) {
            lastGrab = std::chrono::steady_clock::now().time_since_epoch();
            frame = paint(++grabs);
            return !frame.isNull();
        };
        if (withSound) {
            s.sound = quorvid::platform::pcmWaveFormat(2, 22050, 16);
            s.startAudio = [this] { return sound.start(); };
            s.stopAudio = [this] { sound.stop(); };
        }
        return s;
    }

    bool stop()
    {
        m_CaptureState.store(CAPTURE_STOPPED);
        return StopAviFileCapture();
    }

    // Waits until the capture thread has grabbed n frames; a busy machine
    // grabs fewer than the rate asks for, so no sleep stands in for it.
    bool waitForGrabs(int n)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60); // a failure guard
        while (grabs.load() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return grabs.load() >= n;
    }

    std::vector<fs::path> filesInDir() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            files.push_back(entry.path());
        return files;
    }

    TempDir dir;
    ProgressWindow window;
    QtHostUi host;
    Frame first;
    std::atomic<int> grabs{0};
    std::atomic<std::chrono::steady_clock::duration> lastGrab{}; // when the latest grab began
    FakeSound sound;
};

bool ffmpegAvailable()
{
    static const bool available = haveProgram("ffprobe") && haveProgram("ffmpeg");
    return available;
}

double fraction(const std::string& text)
{
    const size_t slash = text.find('/');
    if (slash == std::string::npos)
        return std::stod(text);
    return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

void expectProgressSequence(const std::vector<int>& events)
{
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), -1);
    EXPECT_EQ(events[1], 0);
    EXPECT_EQ(events[events.size() - 2], 100);
    EXPECT_EQ(events.back(), 101);
    for (size_t i = 2; i + 1 < events.size(); ++i)
        EXPECT_GT(events[i], events[i - 1]) << "percentages rise";
}

} // namespace

TEST_F(AviFilePathTest, RecordingWithSoundIsSavedAndTheTemporaryFileRemoved)
{
    if (!ffmpegAvailable() || !quorvid::platform::findCodec(quorvid::platform::kFourccMSVC))
        GTEST_SKIP() << "needs ffmpeg and the msvideo1 encoder";
    ASSERT_TRUE(StartAviFileCapture(setup(true))) << lastErrorText();
    EXPECT_EQ(m_CaptureState.load(), CAPTURE_RUNNING);
    EXPECT_TRUE(AviFileCaptureRunning());
    const fs::path temp = AviFileTemporaryPath();
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_EQ(temp.parent_path(), dir.path()) << "beside the target, on the same file system";
    EXPECT_EQ((fs::status(temp).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
    // No other program's start takes it for a killed recording's.
    EXPECT_TRUE(quorvid::platform::fileInUse(temp.string()));
    ASSERT_TRUE(waitForGrabs(20));

    ASSERT_TRUE(stop()) << lastErrorText();
    // Complete when the stop returns: the events went by, the target is
    // there, the temporary file is gone.
    expectProgressSequence(window.received);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(AviFileCaptureRunning());
    EXPECT_EQ(filesInDir().size(), 1u);

    const auto streams = ffprobeStreams(m_pStrFileNameFull);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].at("codec_name"), "msvideo1");
    const int frames = std::stoi(streams[0].at("nb_read_frames"));
    EXPECT_GE(frames, 20);
    EXPECT_EQ(streams[1].at("codec_name"), "pcm_s16le");
    EXPECT_EQ(streams[1].at("sample_rate"), "22050");
    EXPECT_EQ(streams[1].at("channels"), "2");
    // The last, partly filled sound block is in the file.
    const std::string audio = decodeAudio(m_pStrFileNameFull, "s16le");
    EXPECT_EQ(audio.size(), sound.bytes());
    EXPECT_EQ(audio.size() % (FakeSound::kBlockFrames * 4), FakeSound::kLastFrames * 4);
    // The video lasts as long as the sound, within a frame.
    const double videoSeconds = frames / fraction(streams[0].at("r_frame_rate"));
    const double audioSeconds = static_cast<double>(audio.size()) / (22050.0 * 4);
    EXPECT_NEAR(videoSeconds, audioSeconds, 1.0 / fraction(streams[0].at("r_frame_rate")));
}

TEST_F(AviFilePathTest, VideoOnlyGetsTheMeasuredRateAndTheRightPictures)
{
    if (!ffmpegAvailable() || !quorvid::platform::findCodec(quorvid::platform::kFourccMSVC))
        GTEST_SKIP() << "needs ffmpeg and the msvideo1 encoder";
    m_avi_FPS = 10;
    const auto started = std::chrono::steady_clock::now().time_since_epoch();
    ASSERT_TRUE(StartAviFileCapture(setup(false))) << lastErrorText();
    ASSERT_TRUE(waitForGrabs(13));
    ASSERT_TRUE(stop()) << lastErrorText();
    expectProgressSequence(window.received);

    const auto streams = ffprobeStreams(m_pStrFileNameFull);
    ASSERT_EQ(streams.size(), 1u);
    const int frames = std::stoi(streams[0].at("nb_read_frames"));
    EXPECT_NEAR(frames, grabs.load(), 0) << "every grabbed frame is in the file";
    // The rate is measured over the grabs: never above the grab rate (cycles
    // start an interval apart at least), and at least what the grabs this
    // test saw allow, however late a busy machine made them (the recorder
    // times grabs in whole milliseconds: its span may be up to 2 ms longer).
    const double rate = fraction(streams[0].at("r_frame_rate"));
    const double span = std::chrono::duration<double>(lastGrab.load() - started).count();
    EXPECT_LE(rate, 10.0 + 1e-9) << streams[0].at("r_frame_rate");
    EXPECT_GE(rate, (frames - 1) / (span + 0.002) - 1e-9)
        << streams[0].at("r_frame_rate") << ", grabs over " << span << " s";
    const auto decoded = decodeFramesBgr24(m_pStrFileNameFull, kW, kH);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(frames));
    // Microsoft Video 1 keeps 5 bits a channel and smooths blocks.
    for (int n : {0, frames - 1})
        EXPECT_GT(psnrAgainstPainted(decoded[static_cast<size_t>(n)], n + 1), 28.0) << "frame " << n;
}

TEST_F(AviFilePathTest, EmptyTargetAtTheStopSavesNothing)
{
    ASSERT_TRUE(StartAviFileCapture(setup(true))) << lastErrorText();
    const fs::path temp = AviFileTemporaryPath();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    m_pStrFileNameFull = " ";
    EXPECT_TRUE(stop());
    EXPECT_TRUE(window.received.empty());
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(filesInDir().empty());
    EXPECT_FALSE(AviFileCaptureRunning());
}

TEST_F(AviFilePathTest, FailedSaveKeepsTheRecordingAndSaysSo)
{
    ASSERT_TRUE(StartAviFileCapture(setup(false))) << lastErrorText();
    const fs::path temp = AviFileTemporaryPath();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The target cannot be written: its name is now taken by a folder.
    fs::create_directory(m_pStrFileNameFull);
    EXPECT_FALSE(stop());
    EXPECT_EQ(lastErrorCode(), TRAVISK_ERR_FINISH);
    EXPECT_NE(lastErrorText().find(temp.string()), std::string::npos) << lastErrorText();
    ASSERT_TRUE(fs::exists(temp)) << "the only copy of the recording stays";
    EXPECT_FALSE(quorvid::platform::fileInUse(temp.string())) << "a leftover, for the next start to recover";
    std::vector<quorvid::platform::AviProbeStream> streams;
    std::string error;
    ASSERT_TRUE(quorvid::platform::aviProbe(temp.string(), &streams, &error)) << error;
    EXPECT_GT(streams[0].packets, 0);
    // The host's waiting window still gets its closing message.
    ASSERT_FALSE(window.received.empty());
    EXPECT_EQ(window.received.front(), -1);
    EXPECT_EQ(window.received.back(), 101);
    EXPECT_FALSE(AviFileCaptureRunning());
}

// The saved file is read back before the recording's temporary file goes.
// Here the save's own new file is cut short half way through (as by another
// process, or a disk that loses writes): nothing reports an error but the
// read-back, which must keep the recording and say where it is.
TEST_F(AviFilePathTest, SaveThatCannotBeReadBackKeepsTheRecording)
{
    ASSERT_TRUE(StartAviFileCapture(setup(false))) << lastErrorText();
    const fs::path temp = AviFileTemporaryPath();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    bool clobbered = false;
    window.onProgress = [&](int percent) {
        if (percent < 50 || percent > 100 || clobbered)
            return;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            if (entry.path() != temp && entry.path().string() != m_pStrFileNameFull) {
                fs::resize_file(entry.path(), 2048);
                clobbered = true;
            }
        }
    };
    EXPECT_FALSE(stop());
    ASSERT_TRUE(clobbered);
    EXPECT_EQ(lastErrorCode(), TRAVISK_ERR_FINISH);
    EXPECT_NE(lastErrorText().find(temp.string()), std::string::npos) << lastErrorText();
    EXPECT_NE(lastErrorText().find("read"), std::string::npos) << lastErrorText();
    EXPECT_TRUE(fs::exists(temp)) << "the only copy of the recording stays";
    EXPECT_FALSE(fs::exists(m_pStrFileNameFull));
}

// The save lets events through so the host can repaint; the host may close
// its window meanwhile. The library then stops sending to it, and the save
// completes.
TEST_F(AviFilePathTest, HostWindowDestroyedDuringTheSaveIsNotTouched)
{
    auto* doomed = new ProgressWindow;
    auto received = std::make_shared<std::vector<int>>();
    bool scheduled = false;
    doomed->onProgress = [doomed, received, &scheduled](int wParam) {
        received->push_back(wParam);
        if (wParam >= 0 && wParam <= 100 && !scheduled) {
            scheduled = true;
            QTimer::singleShot(0, [doomed] { delete doomed; });
        }
    };
    host.setWindow(doomed);
    ASSERT_TRUE(StartAviFileCapture(setup(false))) << lastErrorText();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(stop()) << lastErrorText();
    ASSERT_TRUE(scheduled);
    EXPECT_EQ(host.window(), nullptr) << "the window is gone and known to be gone";
    ASSERT_EQ(received->size(), 2u) << "-1, then the first percentage; nothing after the window went";
    EXPECT_EQ(received->front(), -1);
    EXPECT_TRUE(fs::exists(m_pStrFileNameFull));
}

// A full disk ends the recording by itself and tells the host; with no room
// for a second copy, the temporary file becomes the recording under its
// name, readable, with no file left beside it.
TEST_F(AviFilePathTest, AFullDiskEndsTheRecordingAndKeepsItUnderItsName)
{
    class EndedHost : public HostUi {
    public:
        std::atomic<int> ended{0};
        bool askUseDefaultCodec(const std::string&, const std::string&) override { return false; }
        void showError(const std::string&, const std::string&) override {}
        void saveProgress(int) override {}
        void captureEnded() override { ++ended; }
    };
    // The file size limit stands in for a full disk; a child keeps it away
    // from the test process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        // Frames compressed on the way are small: a few kilobytes fill it.
        struct rlimit limit {
            6000, 6000
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        EndedHost ended;
        AviFileCaptureSetup s = setup(false);
        s.host = &ended;
        if (!StartAviFileCapture(s))
            _exit(2);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60); // a failure guard
        while (ended.ended.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (ended.ended.load() != 1)
            _exit(5);
        const int grabsAtTheEnd = grabs.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (grabs.load() != grabsAtTheEnd)
            _exit(6);
        m_CaptureState.store(CAPTURE_STOPPED);
        if (StopAviFileCapture())
            _exit(3);
        if (lastErrorCode() != TRAVISK_ERR_DISK_FULL ||
            lastErrorText().find(m_pStrFileNameFull) == std::string::npos)
            _exit(4);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0)
        << "2: no start, 3: reported success, 4: wrong error, 5: the host was not "
           "told (once), 6: grabbing went on";
    EXPECT_EQ(filesInDir(), std::vector<fs::path>{fs::path(m_pStrFileNameFull)});
    std::vector<quorvid::platform::AviProbeStream> streams;
    std::string error;
    ASSERT_TRUE(quorvid::platform::aviProbe(m_pStrFileNameFull, &streams, &error)) << error;
    ASSERT_FALSE(streams.empty());
    EXPECT_GT(streams[0].packets, 0);
}

TEST_F(AviFilePathTest, WithoutAWindowThereAreNoEvents)
{
    host.setWindow(nullptr);
    ASSERT_TRUE(StartAviFileCapture(setup(false))) << lastErrorText();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(stop()) << lastErrorText();
    EXPECT_TRUE(window.received.empty());
    EXPECT_TRUE(fs::exists(m_pStrFileNameFull));
}

TEST_F(AviFilePathTest, PausedRecordingAddsNothing)
{
    ASSERT_TRUE(StartAviFileCapture(setup(true))) << lastErrorText();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m_CaptureState.store(CAPTURE_PAUSED);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int grabsAtPause = grabs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(grabs.load(), grabsAtPause);
    EXPECT_TRUE(stop()) << lastErrorText();
    std::vector<quorvid::platform::AviProbeStream> streams;
    std::string error;
    ASSERT_TRUE(quorvid::platform::aviProbe(m_pStrFileNameFull, &streams, &error)) << error;
    EXPECT_EQ(streams[0].packets, grabsAtPause);
    // Sound stopped at the pause, apart from the last block at the stop.
    EXPECT_LT(streams[1].bytes, static_cast<int64_t>(FakeSound::kBlockFrames * 4 * 6));
}

TEST_F(AviFilePathTest, SoundOnItsWayWhileTheStopWaitsIsKept)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "needs ffmpeg";
    ASSERT_TRUE(StartAviFileCapture(setup(true))) << lastErrorText();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The host has set the state to "stopped"; the device hands over a buffer
    // before the stop got to draining it.
    m_CaptureState.store(CAPTURE_STOPPED);
    const std::vector<uint8_t> late(FakeSound::kBlockFrames * 4, 0x5A);
    EXPECT_TRUE(OnWaveDataAviFile(late.data(), late.size()));
    ASSERT_TRUE(StopAviFileCapture()) << lastErrorText();
    EXPECT_FALSE(OnWaveDataAviFile(late.data(), late.size())) << "no recording takes sound any more";

    const std::string audio = decodeAudio(m_pStrFileNameFull, "s16le");
    EXPECT_EQ(audio.size(), sound.bytes() + late.size());
    EXPECT_NE(audio.find(std::string(late.size(), '\x5A')), std::string::npos);
}

TEST_F(AviFilePathTest, KilledRecordingLeavesAReadableTemporaryFile)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "needs ffmpeg";
    // The recording runs in a child that is killed while it records.
    const uint32_t grabbed = killWriterAfter(40, [this](const FrameReport& report) {
        host.setWindow(nullptr);
        if (!StartAviFileCapture(setup(true)))
            return;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!report(static_cast<uint32_t>(grabs.load())))
                return;
        }
    });
    ASSERT_GE(grabbed, 40u) << "the recording child failed or ended on its own";
    const std::vector<fs::path> files = filesInDir();
    ASSERT_EQ(files.size(), 1u) << "only the temporary file";
    EXPECT_NE(files[0].filename().string().find("-temp-"), std::string::npos) << files[0];

    // ffmpeg reads the frames up to about the last second (20 a second).
    const auto streams = ffprobeStreams(files[0].string());
    ASSERT_EQ(streams.size(), 2u);
    const int readable = std::stoi(streams[0].at("nb_read_frames"));
    EXPECT_LE(readable, static_cast<int>(grabbed));
    EXPECT_GE(readable, static_cast<int>(grabbed) - 21);
    const auto decoded = decodeFramesBgr24(files[0].string(), kW, kH);
    ASSERT_EQ(decoded.size(), static_cast<size_t>(readable));
    // The frames were compressed with Microsoft Video 1 on the way; each
    // decodes to its own picture (the square moves two pixels a frame, so a
    // neighbour would score far lower).
    for (int n = 0; n < readable; n += 5)
        EXPECT_GT(psnrAgainstPainted(decoded[static_cast<size_t>(n)], n + 1), 28.0) << "frame " << n;
    EXPECT_FALSE(decodeAudio(files[0].string(), "s16le").empty()) << "the sound is there too";
}

TEST_F(AviFilePathTest, StartFailuresLeaveNothingBehind)
{
    AviFileCaptureSetup noGrab = setup(false);
    Frame empty;
    noGrab.firstGrab = &empty;
    EXPECT_FALSE(StartAviFileCapture(noGrab));
    EXPECT_EQ(lastErrorCode(), TRAVISK_ERR_GRAB);
    EXPECT_EQ(m_CaptureState.load(), CAPTURE_STOPPED);

    m_pStrFileNameFull = (dir / "missing" / "x.avi").string();
    EXPECT_FALSE(StartAviFileCapture(setup(false)));
    EXPECT_EQ(lastErrorCode(), TRAVISK_ERR_OPEN_FILE);

    m_pStrFileNameFull = "";
    EXPECT_FALSE(StartAviFileCapture(setup(false)));
    EXPECT_EQ(lastErrorCode(), TRAVISK_ERR_FILE_NAME);

    EXPECT_EQ(m_CaptureState.load(), CAPTURE_STOPPED);
    EXPECT_FALSE(AviFileCaptureRunning());
    EXPECT_TRUE(filesInDir().empty()) << "no temporary file left";
    EXPECT_TRUE(StopAviFileCapture()) << "nothing to stop";
}

TEST_F(AviFilePathTest, SoundThatDoesNotStartGivesVideoOnly)
{
    AviFileCaptureSetup noSound = setup(true);
    noSound.startAudio = [] { return false; };
    noSound.stopAudio = [] { ADD_FAILURE() << "no sound to stop"; };
    ASSERT_TRUE(StartAviFileCapture(noSound)) << lastErrorText();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(OnWaveDataAviFile("abcd", 4));
    ASSERT_TRUE(stop()) << lastErrorText();
    std::vector<quorvid::platform::AviProbeStream> streams;
    std::string error;
    ASSERT_TRUE(quorvid::platform::aviProbe(m_pStrFileNameFull, &streams, &error)) << error;
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].fccType, quorvid::platform::kStreamTypeVideo);
    EXPECT_GT(streams[0].packets, 0);
}

TEST(AviFilePathRate, MeasuredRates)
{
    struct Case {
        uint64_t frames, first, last;
        uint32_t interval;
        uint64_t audioBytes;
        uint32_t bytesPerSecond;
        double fps;
    };
    const Case cases[] = {
        {300, 1000, 30900, 100, 0, 0, 299 / 29.9},      // video only: the clock
        {1, 5000, 5000, 100, 0, 0, 10.0},               // one frame plays at the grab rate
        {0, 0, 0, 100, 0, 0, 1.0},                      // nothing recorded
        {6, 0, 750, 100, 0, 0, 5 / 0.75},               // shorter than a second: no division by 0
        {100, 0, 9900, 100, 882000, 88200, 10.0},       // fitted to 10 s of sound
        {100, 0, 9900, 100, 926100, 88200, 100 / 10.5}, // sound a little longer: video fitted
        {100, 0, 9900, 100, 88200, 88200, 10.0},        // most sound lost: the clock decides
    };
    for (const Case& c : cases) {
        const FrameRate r =
            aviServiceRate(c.frames, c.first, c.last, c.interval, c.audioBytes, c.bytesPerSecond);
        ASSERT_GT(r.scale, 0u);
        EXPECT_NEAR(static_cast<double>(r.rate) / r.scale, c.fps, 1e-6) << c.frames << " " << c.last;
    }
    const FrameRate huge = measuredFrameRate(4000000000ull, 1000ull * 3600 * 24 * 365);
    EXPECT_GT(huge.scale, 0u);
    EXPECT_NEAR(static_cast<double>(huge.rate) / huge.scale, 4e9 / (3600.0 * 24 * 365), 1e-3);
}

TEST(AviFilePathTemp, UniqueTemporaryFilesBesideTheTarget)
{
    TempDir dir;
    std::string a, b, error;
    const int fa = createTempFileBeside((dir / "SRFile1.avi").string(), &a, &error);
    const int fb = createTempFileBeside((dir / "SRFile1.avi").string(), &b, &error);
    ASSERT_GE(fa, 0) << error;
    ASSERT_GE(fb, 0) << error;
    close(fa);
    close(fb);
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).parent_path(), dir.path());
    EXPECT_EQ(fs::path(a).extension(), ".avi");
    EXPECT_EQ(fs::path(a).filename().string().rfind("SRFile1-temp-", 0), 0u);
    // What a start that finds it left over takes it for.
    EXPECT_EQ(quorvid::platform::recordingOfTemporary(a), (dir / "SRFile1.avi").string());
    EXPECT_EQ(createTempFileBeside((dir / "none" / "x.avi").string(), &a, &error), -1);
    EXPECT_FALSE(error.empty());
}

namespace {

// The save-progress events need an application object on this thread.
class QtEnvironment : public testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "avifilepath";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] testing::Environment* const qtEnvironment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace
