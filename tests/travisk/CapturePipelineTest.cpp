// Start, stop and pause rules of the recorder with fake screen, codec, file,
// sound, service route and host: every refused start leaves state 103 and a
// reason, no call hangs, and what was recorded reaches the file before it is
// closed. The codec list is the real one, filled with test entries.

#include "travisk/CapturePipeline.h"
#include "travisk/AviFilePath.h"
#include "travisk/CaptureLoop.h"
#include "travisk/CodecList.h"
#include "travisk/State.h"
#include "travisk/Travisk.h"

#include "tests/travisk/LoopSummary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace quorvid;
using namespace quorvid::travisk;

namespace {

// Everything the fakes saw, shared with the test.
struct Journal {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<bool> keyFlags;
    size_t audioBytes = 0;
    int grabs = 0;
    int framesWritten = 0;
    std::vector<uint32_t> writtenGrabs; // the grab number of each frame written, in file order
    bool fileOpen = false;
    uint32_t finalRate = 0, finalScale = 0;

    void add(const std::string& event)
    {
        std::lock_guard guard(lock);
        events.push_back(event);
        changed.notify_all();
    }
    bool has(const std::string& event)
    {
        std::lock_guard guard(lock);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    int indexOf(const std::string& event)
    {
        std::lock_guard guard(lock);
        auto it = std::find(events.begin(), events.end(), event);
        return it == events.end() ? -1 : static_cast<int>(it - events.begin());
    }
    // Waits (bounded) until the event was added.
    bool waitFor(const std::string& event)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] {
            return std::find(events.begin(), events.end(), event) != events.end();
        });
    }
    // Waits (bounded) until at least n frames were written.
    bool waitForFrames(int n)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return framesWritten >= n; });
    }
};

// What the fakes are told to do.
struct Script {
    uint32_t handler = platform::kFourccMJPG;
    bool screenOpens = true;
    int screenWidth = 640, screenHeight = 480;
    bool codecAccepts = true;
    bool answerOk = false;
    bool encoderStarts = true;
    bool fileOpens = true;
    int failWriteAfter = -1;      // frames written before every write fails
    bool writeFindsNoRoom = true; // the failing writes: a full disk, else an I/O error
    int encodeDelayMs = 0;        // how long compressing an odd grab takes (an even one: a tenth)
    int failEncodeAt = -1;        // the frame (counted from 0) the codec fails on
    bool independentFrames = false;
    bool serviceStarts = true;
};

Journal* g_journal = nullptr;
Script* g_script = nullptr;

class FakeSource : public FrameSource {
public:
    bool open(std::string* error) override
    {
        if (!g_script->screenOpens)
            *error = "no display";
        return g_script->screenOpens;
    }
    bool screenSize(int& width, int& height) override
    {
        width = g_script->screenWidth;
        height = g_script->screenHeight;
        return true;
    }
    bool grab(platform::Frame& frame, std::string*) override
    {
        if (frame.isNull())
            frame = platform::Frame::allocate(uCapWhith, uCapHight, platform::PixelFormat::BGRA32, true);
        std::lock_guard guard(g_journal->lock);
        // Each grab carries its number, so the file shows which grabs it got.
        const uint32_t number = static_cast<uint32_t>(++g_journal->grabs);
        if (!frame.isNull())
            std::memcpy(frame.data(), &number, sizeof number);
        return !frame.isNull();
    }
};

class FakeEncoder : public FrameEncoder {
public:
    bool start(uint32_t fourcc, int width, int height, platform::PixelFormat,
               const platform::SequenceOptions&, std::string* error) override
    {
        if (!g_script->encoderStarts) {
            *error = "refused";
            return false;
        }
        format_.handler = fourcc;
        format_.width = width;
        format_.height = height;
        g_journal->add("encoder start");
        return true;
    }
    bool compress(const platform::Frame& frame, platform::PacketList& out, std::string* error) override
    {
        const int index = count_++;
        if (g_script->encodeDelayMs > 0) {
            // Odd grabs take the full delay, even ones a tenth: with several
            // threads a later frame is often ready before an earlier one.
            uint32_t grab = 0;
            std::memcpy(&grab, frame.data(), sizeof grab);
            const int delay = grab % 2 ? g_script->encodeDelayMs : g_script->encodeDelayMs / 10;
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        }
        if (index == g_script->failEncodeAt) {
            *error = "the codec broke";
            return false;
        }
        platform::CompressedFrame& packet = out.add();
        packet.data.assign(frame.data(), frame.data() + 4);
        packet.keyFrame = index % 3 == 0;
        return true;
    }
    bool finish(platform::PacketList&) override
    {
        g_journal->add("encoder finish");
        return true;
    }
    const platform::CodecOutputFormat& outputFormat() const override { return format_; }
    bool independentFrames() const override { return g_script->independentFrames; }

private:
    platform::CodecOutputFormat format_;
    int count_ = 0;
};

class FakeFile : public VideoFile {
public:
    bool setVideo(int, int, uint32_t, uint32_t, const platform::CodecOutputFormat&, std::string*) override
    {
        return true;
    }
    bool setAudio(const platform::WaveFormat&) override { return true; }
    bool putVideo(const void* data, size_t length, bool keyFrame, std::string* error) override
    {
        std::lock_guard guard(g_journal->lock);
        if (!g_journal->fileOpen)
            ADD_FAILURE() << "frame written to a closed file";
        if (g_script->failWriteAfter >= 0 && g_journal->framesWritten >= g_script->failWriteAfter) {
            *error = g_script->writeFindsNoRoom ? "No space left on device" : "Input/output error";
            failedForRoom_ = g_script->writeFindsNoRoom;
            return false;
        }
        ++g_journal->framesWritten;
        g_journal->keyFlags.push_back(keyFrame);
        uint32_t grab = 0;
        std::memcpy(&grab, data, std::min(length, sizeof grab));
        g_journal->writtenGrabs.push_back(grab);
        g_journal->changed.notify_all();
        return true;
    }
    bool putAudio(const void*, size_t length) override
    {
        std::lock_guard guard(g_journal->lock);
        if (!g_journal->fileOpen)
            ADD_FAILURE() << "sound written to a closed file";
        g_journal->audioBytes += length;
        g_journal->events.push_back("audio");
        return true;
    }
    void setFrameRate(uint32_t rate, uint32_t scale) override
    {
        std::lock_guard guard(g_journal->lock);
        g_journal->finalRate = rate;
        g_journal->finalScale = scale;
    }
    uint32_t videoFrames() override
    {
        std::lock_guard guard(g_journal->lock);
        return static_cast<uint32_t>(g_journal->framesWritten);
    }
    bool outOfRoom() override
    {
        std::lock_guard guard(g_journal->lock);
        return failedForRoom_;
    }
    bool close(std::string*) override
    {
        {
            std::lock_guard guard(g_journal->lock);
            g_journal->fileOpen = false;
        }
        g_journal->add("file close");
        return true;
    }

private:
    bool failedForRoom_ = false; // under the journal's lock
};

// Sound that delivers one block at start and a last, partial one when
// drained at the stop.
class FakeSound : public SoundCapture {
public:
    bool start(const platform::WaveFormat&, int blockFrames, Sink sink, std::string*) override
    {
        sink_ = std::move(sink);
        std::vector<uint8_t> block(static_cast<size_t>(blockFrames), 0);
        sink_(block.data(), block.size());
        return true;
    }
    void setPaused(bool paused) override { g_journal->add(paused ? "sound paused" : "sound resumed"); }
    void stop(bool drain) override
    {
        if (drain && sink_) {
            const uint8_t tail[7] = {};
            sink_(tail, sizeof tail);
        }
        sink_ = nullptr;
        g_journal->add(drain ? "sound drained" : "sound dropped");
    }

private:
    Sink sink_;
};

// The host's side: boxes and progress go into the journal.
class FakeHost : public HostUi {
public:
    bool askUseDefaultCodec(const std::string& text, const std::string& caption) override
    {
        g_journal->add("ask: " + caption + ": " + text);
        return g_script->answerOk;
    }
    void showError(const std::string& text, const std::string& caption) override
    {
        g_journal->add("error box: " + caption + ": " + text);
    }
    void saveProgress(int wParam) override { g_journal->add("progress " + std::to_string(wParam)); }
    void captureEnded() override { g_journal->add("capture ended"); }
};

RecorderParts fakeParts()
{
    RecorderParts b;
    b.makeFrameSource = [] { return std::make_unique<FakeSource>(); };
    b.makeEncoder = [] { return std::make_unique<FakeEncoder>(); };
    b.codecAccepts = [](uint32_t, int, int, platform::PixelFormat, std::string* reason) {
        *reason = "16-bit input";
        return g_script->codecAccepts;
    };
    b.openVideoFile = [](const std::string& path, std::string* error) -> std::unique_ptr<VideoFile> {
        if (!g_script->fileOpens) {
            *error = "Permission denied";
            return nullptr;
        }
        {
            std::lock_guard guard(g_journal->lock);
            g_journal->fileOpen = true;
        }
        g_journal->add("file open " + path);
        return std::make_unique<FakeFile>();
    };
    b.makeSoundCapture = [] { return std::make_unique<FakeSound>(); };
    b.selectDefaultCodec = [] { g_journal->add("select default codec"); };
    b.startServicePath = [](const AviFileCaptureSetup& setup) {
        g_journal->add("service start");
        if (setup.firstGrab == nullptr || setup.firstGrab->isNull())
            ADD_FAILURE() << "service path started without the first grab";
        if (!g_script->serviceStarts)
            return false;
        m_CaptureState.store(CAPTURE_RUNNING);
        return true;
    };
    b.stopServicePath = [] {
        g_journal->add("service stop");
        return true;
    };
    return b;
}

class CapturePipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_journal = &journal;
        g_script = &script;
        recorder = std::make_unique<Recorder>(fakeParts(), host);
        m_CaptureState.store(CAPTURE_STOPPED);
        SetCaptureFrameRate(100);
        SetPlayRate(10);
        SetCapVideoRect(0, 0, 64, 48);
        SetFileNameFull("/tmp/out.avi");
        SetIsCaptureAudio(false);
        SetAudioFormat(7);
        m_uVideoCodeIndex = 1;
    }
    void TearDown() override
    {
        recorder->stop();
        recorder.reset();
        forgetVideoCodecListForTests();
        g_journal = nullptr;
        g_script = nullptr;
    }

    // Starts with the codec list of the script: entry 0 without a handler,
    // entry 1 with the script's codec.
    bool start()
    {
        CodecInfo none;
        none.name = "No handler";
        CodecInfo scripted;
        scripted.name = "Scripted codec";
        scripted.handler = script.handler;
        scripted.headerFourcc = script.handler;
        replaceVideoCodecListForTests({none, scripted});
        return recorder->start();
    }
    void stop() { recorder->stop(); }
    void pause() { recorder->pause(); }

    Journal journal;
    Script script;
    FakeHost host;
    std::unique_ptr<Recorder> recorder;
};

} // namespace

TEST_F(CapturePipelineTest, RefusedStartsLeaveStateStoppedWithAReason)
{
    struct Case {
        const char* what;
        std::function<void(Script&)> setup;
        int32_t expectedError;
    };
    const Case cases[] = {
        {"no file name", [](Script&) { SetFileNameFull(nullptr); }, TRAVISK_ERR_FILE_NAME},
        {"empty file name", [](Script&) { SetFileNameFull(""); }, TRAVISK_ERR_FILE_NAME},
        {"blank file name (the initial one)", [](Script&) { SetFileNameFull(" "); }, TRAVISK_ERR_FILE_NAME},
        {"width 0", [](Script&) { SetCapVideoRect(0, 0, 1, 48); }, TRAVISK_ERR_RECT},
        {"negative height", [](Script&) { SetCapVideoRect(0, 0, 64, -40); }, TRAVISK_ERR_RECT},
        {"larger than any screen", [](Script&) { SetCapVideoRect(0, 0, 64, 20000); }, TRAVISK_ERR_RECT},
        {"wholly right of the screen", [](Script&) { SetCapVideoRect(640, 0, 64, 48); }, TRAVISK_ERR_RECT},
        {"wholly above the screen", [](Script&) { SetCapVideoRect(0, -48, 64, 48); }, TRAVISK_ERR_RECT},
        {"no display", [](Script& s) { s.screenOpens = false; }, TRAVISK_ERR_GRAB},
        {"compressor does not start", [](Script& s) { s.encoderStarts = false; }, TRAVISK_ERR_CODEC},
        {"output folder not writable", [](Script& s) { s.fileOpens = false; }, TRAVISK_ERR_OPEN_FILE},
        {"codec refuses, user cancels", [](Script& s) { s.codecAccepts = false; }, TRAVISK_ERR_CANCELLED},
        {"service path fails",
         [](Script& s) {
             s.handler = platform::kFourccMSVC;
             s.serviceStarts = false;
         },
         TRAVISK_ERR_OPEN_FILE},
    };
    for (const Case& c : cases) {
        SetUp();
        c.setup(script);
        EXPECT_FALSE(start()) << c.what;
        EXPECT_EQ(m_CaptureState.load(), CAPTURE_STOPPED) << c.what;
        EXPECT_EQ(GetCaptureLastError(), c.expectedError) << c.what << ": " << GetCaptureLastErrorStr();
        EXPECT_STRNE(GetCaptureLastErrorStr(), "") << c.what;
        EXPECT_FALSE(journal.fileOpen) << c.what;
        stop(); // nothing to stop: returns at once
        journal.events.clear();
        script = Script{};
    }
}

TEST_F(CapturePipelineTest, CompressorFailureShowsItsBox)
{
    script.encoderStarts = false;
    EXPECT_FALSE(start());
    EXPECT_TRUE(journal.has("error box: Error: Compressor Fail! "));
}

TEST_F(CapturePipelineTest, CodecChoiceSelectsThePath)
{
    struct Case {
        const char* what;
        int32_t index;
        uint32_t handler;
        bool accepts;
        bool answerOk;
        bool servicePath;
    };
    const Case cases[] = {
        {"direct with MJPG", 1, platform::kFourccMJPG, true, false, false},
        {"MSVC goes through the service", 1, platform::kFourccMSVC, true, false, true},
        {"index outside the list behaves as no handler", 5, platform::kFourccMJPG, true, false, true},
        {"negative index", -1, platform::kFourccMJPG, true, false, true},
        {"refused format, user says OK", 1, platform::kFourccHFYU, false, true, true},
    };
    for (const Case& c : cases) {
        SetUp();
        m_uVideoCodeIndex = c.index;
        script.handler = c.handler;
        script.codecAccepts = c.accepts;
        script.answerOk = c.answerOk;
        ASSERT_TRUE(start()) << c.what << ": " << GetCaptureLastErrorStr();
        EXPECT_EQ(journal.has("service start"), c.servicePath) << c.what;
        EXPECT_EQ(journal.has("select default codec"), c.servicePath) << c.what;
        EXPECT_EQ(journal.has("encoder start"), !c.servicePath) << c.what;
        stop();
        EXPECT_EQ(m_CaptureState.load(), CAPTURE_STOPPED) << c.what;
        EXPECT_EQ(journal.has("service stop"), c.servicePath) << c.what;
        journal.events.clear();
        script = Script{};
    }
}

TEST_F(CapturePipelineTest, RefusedFormatAsksWithTheLanguageTexts)
{
    script.codecAccepts = false;
    script.answerOk = true;
    LanguageSet_MSGBOX_INFO("Use the default?");
    LanguageSet_MSGBOX_TITLE("Hint");
    ASSERT_TRUE(start());
    EXPECT_TRUE(journal.has("ask: Hint: Use the default?"));
    EXPECT_TRUE(journal.has("select default codec"));
    LanguageSet_MSGBOX_INFO("Error current AVI file compressor format nonsupport,Use default compressor?");
    LanguageSet_MSGBOX_TITLE("Note");
}

TEST_F(CapturePipelineTest, DirectRecordingWritesKeyFlagsAndFinishesInOrder)
{
    SetIsCaptureAudio(true);
    ASSERT_TRUE(start()) << GetCaptureLastErrorStr();
    EXPECT_EQ(m_CaptureState.load(), CAPTURE_RUNNING);
    EXPECT_TRUE(journal.has("file open /tmp/out.avi"));
    ASSERT_TRUE(journal.waitForFrames(6));
    stop();
    EXPECT_EQ(m_CaptureState.load(), CAPTURE_STOPPED);
    EXPECT_STREQ(GetFileNameFull(), "");
    EXPECT_EQ(GetCaptureLastError(), TRAVISK_OK) << GetCaptureLastErrorStr();

    // The codec's key-frame flag reaches the file (every third frame here).
    ASSERT_GE(journal.keyFlags.size(), 6u);
    for (size_t i = 0; i < journal.keyFlags.size(); ++i)
        EXPECT_EQ(journal.keyFlags[i], i % 3 == 0) << i;
    // Delayed frames are drained, then the last partial sound block is
    // written, and only then is the file closed.
    const int finish = journal.indexOf("encoder finish");
    const int drained = journal.indexOf("sound drained");
    const int closed = journal.indexOf("file close");
    ASSERT_GE(finish, 0);
    EXPECT_LT(finish, drained);
    EXPECT_LT(drained, closed);
    EXPECT_EQ(journal.audioBytes, static_cast<size_t>(waveBufferFrames()) + 7);
    EXPECT_GT(journal.finalRate, 0u);
    EXPECT_GT(journal.finalScale, 0u);
}

TEST_F(CapturePipelineTest, StartTwiceKeepsTheFirstRecording)
{
    ASSERT_TRUE(start());
    EXPECT_FALSE(start());
    EXPECT_EQ(m_CaptureState.load(), CAPTURE_RUNNING);
    EXPECT_EQ(GetCaptureLastError(), TRAVISK_OK);
    ASSERT_TRUE(journal.waitForFrames(2));
    stop();
    EXPECT_FALSE(journal.fileOpen);
}

TEST_F(CapturePipelineTest, PauseStopsFramesAndStopStillFinishes)
{
    SetIsCaptureAudio(true);
    ASSERT_TRUE(start());
    ASSERT_TRUE(journal.waitForFrames(2));
    pause();
    EXPECT_EQ(m_CaptureState.load(), CAPTURE_PAUSED);
    EXPECT_TRUE(journal.has("sound paused"));
    EXPECT_FALSE(start());
    // Let a cycle that was under way finish, then nothing more may come.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int framesAtPause = 0;
    {
        std::lock_guard guard(journal.lock);
        framesAtPause = journal.framesWritten;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard guard(journal.lock);
        EXPECT_EQ(journal.framesWritten, framesAtPause);
    }
    stop();
    EXPECT_EQ(m_CaptureState.load(), CAPTURE_STOPPED);
    EXPECT_TRUE(journal.has("file close"));
}

TEST_F(CapturePipelineTest, PauseWhileStoppedThenStopDoesNotHang)
{
    pause();
    EXPECT_EQ(m_CaptureState.load(), CAPTURE_PAUSED);
    EXPECT_FALSE(start()); // refused until the stop
    stop();
    EXPECT_EQ(m_CaptureState.load(), CAPTURE_STOPPED);
    ASSERT_TRUE(start()) << GetCaptureLastErrorStr();
    stop();
}

// A frame the file refuses ends the recording: the host hears of it at once
// (it does not wait for the user's stop), and the code tells a full disk
// from any other write error.
TEST_F(CapturePipelineTest, AFailedWriteEndsTheRecordingAndTellsTheHost)
{
    const struct {
        bool noRoom;
        int32_t code;
        const char* reason;
    } rows[] = {{true, TRAVISK_ERR_DISK_FULL, "No space left"}, {false, TRAVISK_ERR_WRITE, "Input/output"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        journal.events.clear();
        journal.framesWritten = 0;
        script.failWriteAfter = 3;
        script.writeFindsNoRoom = row.noRoom;
        SetFileNameFull("/tmp/out.avi");
        ASSERT_TRUE(start());
        ASSERT_TRUE(journal.waitFor("capture ended"));
        EXPECT_FALSE(journal.has("file close")) << "the host's stop finishes the file";
        stop();
        EXPECT_EQ(journal.framesWritten, 3);
        EXPECT_EQ(GetCaptureLastError(), row.code);
        EXPECT_NE(std::string(GetCaptureLastErrorStr()).find(row.reason), std::string::npos)
            << GetCaptureLastErrorStr();
        EXPECT_TRUE(journal.has("file close"));
    }
    // The next recording starts clean.
    script.failWriteAfter = -1;
    journal.events.clear();
    SetFileNameFull("/tmp/next.avi");
    ASSERT_TRUE(start());
    EXPECT_EQ(GetCaptureLastError(), TRAVISK_OK);
    stop();
    EXPECT_FALSE(journal.has("capture ended"));
}

TEST_F(CapturePipelineTest, ServicePathGetsSoundFormatAndGrabber)
{
    script.handler = platform::kFourccMSVC;
    SetIsCaptureAudio(true);
    SetAudioFormat(10); // 44.1 kHz mono 16-bit
    AviFileCaptureSetup seen;
    RecorderParts backends = fakeParts();
    backends.startServicePath = [&seen](const AviFileCaptureSetup& setup) {
        seen = setup;
        platform::Frame frame;
        EXPECT_TRUE(setup.grabFrame(frame));
        EXPECT_FALSE(frame.isNull());
        EXPECT_EQ(frame.width(), 64);
        m_CaptureState.store(CAPTURE_RUNNING);
        return true;
    };
    recorder = std::make_unique<Recorder>(backends, host);
    ASSERT_TRUE(start());
    EXPECT_EQ(seen.sound.channels, 1);
    EXPECT_EQ(seen.sound.samplesPerSec, 44100u);
    EXPECT_EQ(seen.sound.bitsPerSample, 16);
    EXPECT_TRUE(seen.startAudio);
    EXPECT_TRUE(seen.stopAudio);
    stop();

    SetAudioFormat(12);
    seen = AviFileCaptureSetup{};
    ASSERT_TRUE(start());
    EXPECT_EQ(seen.sound.channels, 0);
    EXPECT_FALSE(seen.startAudio);
    stop();

    // A device without the format: picture only, and the start still succeeds.
    SetAudioFormat(7);
    backends.soundFormatOffered = [] { return false; };
    recorder = std::make_unique<Recorder>(backends, host);
    seen = AviFileCaptureSetup{};
    ASSERT_TRUE(start());
    EXPECT_EQ(seen.sound.channels, 0);
    EXPECT_FALSE(seen.startAudio);
    stop();
}

// Compression runs beside the grab: a codec slower than the grab rate makes
// the capture thread drop frames (no free frame in the pool) instead of
// queueing them, and a stop keeps every frame grabbed before it, in grab
// order, whether one thread compresses or several (frames that take
// different times then finish out of order).
TEST_F(CapturePipelineTest, StopKeepsEveryGrabbedFrameInOrder)
{
    test::LoopSummaryLog log;
    for (const bool independent : {false, true}) {
        SCOPED_TRACE(independent ? "several encoding threads" : "one encoding thread");
        script.encodeDelayMs = 80; // 44 ms a frame on average against a grab interval of 10 ms:
                                   // slower even on three threads
        SetPlayRate(100);
        script.independentFrames = independent;
        journal.writtenGrabs.clear();
        journal.framesWritten = 0;
        journal.grabs = 0;
        SetFileNameFull("/tmp/out.avi");
        ASSERT_TRUE(start()) << GetCaptureLastErrorStr();
        ASSERT_TRUE(journal.waitForFrames(12));
        stop();
        EXPECT_EQ(GetCaptureLastError(), TRAVISK_OK) << GetCaptureLastErrorStr();
        std::lock_guard guard(journal.lock);
        // The grab that found a frame in flight wrote nothing; every other
        // grab (the first one is the format template) reached the file.
        ASSERT_EQ(static_cast<int>(journal.writtenGrabs.size()), journal.grabs - 1);
        for (size_t i = 1; i < journal.writtenGrabs.size(); ++i)
            EXPECT_EQ(journal.writtenGrabs[i], journal.writtenGrabs[i - 1] + 1) << "frame " << i;
        // Cycles that found no free frame count as late; with too many late
        // cycles the file carries the rate achieved instead of the 100 fps
        // asked for. How many there were is the capture loop's to say: on a
        // busy machine its own waits may stretch past the encoding time.
        const test::LoopSummary summary = log.take();
        ASSERT_TRUE(summary.seen) << "no summary of the capture loop was logged";
        EXPECT_EQ(summary.frames, journal.writtenGrabs.size());
        CaptureLoopResult loop;
        loop.lateCycles = summary.late;
        loop.lastEndMs = summary.milliseconds;
        const FrameRate expected = correctedFrameRate(summary.frames, loop, 100);
        EXPECT_EQ(journal.finalRate, expected.rate)
            << summary.late << " late in " << summary.milliseconds << " ms";
        EXPECT_EQ(journal.finalScale, expected.scale);
    }
}

// A codec that fails mid-recording ends the recording with its reason; the
// frames before the failure stay in the file, and nothing is grabbed after.
TEST_F(CapturePipelineTest, CodecFailureStopsTheRecordingWithTheReason)
{
    script.failEncodeAt = 4;
    ASSERT_TRUE(start());
    ASSERT_TRUE(journal.waitForFrames(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int grabs = 0;
    {
        std::lock_guard guard(journal.lock);
        grabs = journal.grabs;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard guard(journal.lock);
        EXPECT_EQ(journal.grabs, grabs) << "the capture thread went on after the failure";
    }
    EXPECT_EQ(GetCaptureLastError(), TRAVISK_ERR_CODEC);
    EXPECT_NE(std::string(GetCaptureLastErrorStr()).find("the codec broke"), std::string::npos);
    EXPECT_TRUE(journal.waitFor("capture ended"));
    stop();
    EXPECT_EQ(journal.framesWritten, 4);
    EXPECT_TRUE(journal.has("file close"));
}
