#include "travisk/AviFilePath.h"

#include "travisk/SaveProgressEvent.h"
#include "travisk/State.h"

#include "platform/avifile/AviFile.h"
#include "platform/codecs/Codecs.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace quorvid::travisk {

namespace {

namespace fs = std::filesystem;
using platform::AviFile;
using platform::Frame;

uint64_t nowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool isBlank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

AviRational reduce(uint64_t rate, uint64_t scale)
{
    if (rate == 0 || scale == 0)
        return {1, 1};
    const uint64_t g = std::gcd(rate, scale);
    rate /= g;
    scale /= g;
    while (rate > 0xFFFFFFFFull || scale > 0xFFFFFFFFull) {
        rate = (rate + 1) / 2;
        scale = (scale + 1) / 2;
    }
    return {static_cast<uint32_t>(std::max<uint64_t>(rate, 1)),
            static_cast<uint32_t>(std::max<uint64_t>(scale, 1))};
}

// One recording of this path. The host thread starts and stops it; the
// capture thread writes frames; the sound path writes through
// OnWaveDataAviFile. The AviFile serialises the two writers.
struct ServiceRecording {
    std::unique_ptr<AviFile> file;
    std::string tempPath;
    std::function<Frame()> grab;
    std::function<void()> stopAudio;
    bool hasAudio = false;
    platform::WaveFormat wave;
    uint32_t intervalMs = 100;
    uint32_t framesPerSecond = 10;

    std::thread thread;
    std::mutex wakeLock;
    std::condition_variable wake;
    bool stopRequested = false;

    // Written by the capture thread, read after it was joined.
    uint64_t frames = 0;
    uint64_t firstStartMs = 0;
    uint64_t lastStartMs = 0;
    uint64_t lostFrames = 0;

    // Sound, under g_lock. Everything the device delivers belongs to the
    // recording: what comes while it starts (the device runs before the state
    // says "running"), while it runs, and what is still on its way while the
    // stop waits for the capture thread and drains the device. Only a pause
    // drops sound. Once the device is stopped, the file takes no more.
    bool acceptingSound = true;
    uint64_t audioBytes = 0;

    void threadMain();
};

// Guards g_recording against the sound path, which may call in from its own
// thread at any time.
std::mutex g_lock;
std::unique_ptr<ServiceRecording> g_recording;

void ServiceRecording::threadMain()
{
    for (;;) {
        const int32_t state = m_CaptureState.load();
        if (state == CAPTURE_STOPPED)
            break;
        uint64_t waitMs = intervalMs;
        if (state == CAPTURE_RUNNING) {
            const uint64_t start = nowMs();
            Frame frame = grab ? grab() : Frame();
            if (!frame.isNull()) {
                std::string error;
                if (file->writeVideoFrame(frame, &error)) {
                    if (frames == 0)
                        firstStartMs = start;
                    lastStartMs = start;
                    ++frames;
                } else {
                    if (lostFrames++ == 0)
                        std::fprintf(stderr, "travisk: a frame could not be written: %s\n", error.c_str());
                    setLastError(TRAVISK_ERR_WRITE, "frames were lost while recording: " + error, true);
                }
            }
            const uint64_t spent = nowMs() - start;
            waitMs = spent < intervalMs ? intervalMs - spent : 0;
        }
        // A paused recording sleeps one interval per poll; the stop wakes it.
        std::unique_lock lock(wakeLock);
        wake.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return stopRequested; });
        if (stopRequested)
            break;
    }
}

void showRemoveFailure()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app && QThread::currentThread() == app->thread())
        QMessageBox::warning(m_hCaptureWnd, QStringLiteral("Errer"),
                             QStringLiteral("Could not remove temp file."), QMessageBox::Ok);
    else
        std::fprintf(stderr, "travisk: Could not remove temp file.\n");
}

void releaseRecording()
{
    std::lock_guard lock(g_lock);
    g_recording.reset();
    m_bUseAviFile = 0;
}

} // namespace

AviRational aviRateFromMilliseconds(uint64_t frames, uint64_t milliseconds)
{
    if (frames == 0)
        return {1, 1};
    return reduce(frames * 1000, std::max<uint64_t>(milliseconds, 1));
}

AviRational aviServiceRate(uint64_t frames, uint64_t firstStartMs, uint64_t lastStartMs, uint32_t intervalMs,
                           uint64_t audioBytes, uint32_t bytesPerSecond)
{
    if (frames == 0)
        return {1, 1};
    // Frame starts are one interval apart when the machine keeps up; n frames
    // span n - 1 gaps. One frame alone plays at the grab rate.
    const AviRational clock = frames >= 2 && lastStartMs > firstStartMs
                                  ? aviRateFromMilliseconds(frames - 1, lastStartMs - firstStartMs)
                                  : aviRateFromMilliseconds(1, std::max<uint32_t>(intervalMs, 1));
    if (audioBytes == 0 || bytesPerSecond == 0)
        return clock;
    const AviRational sound = reduce(frames * bytesPerSecond, audioBytes);
    const double clockFps = static_cast<double>(clock.rate) / clock.scale;
    const double soundFps = static_cast<double>(sound.rate) / sound.scale;
    if (soundFps < clockFps * 0.5 || soundFps > clockFps * 2.0)
        return clock;
    return sound;
}

int createTempFileBeside(const std::string& target, std::string* path, std::string* error)
{
    const fs::path targetPath(target);
    fs::path folder = targetPath.parent_path();
    if (folder.empty())
        folder = ".";
    std::string stem = targetPath.stem().string();
    if (stem.size() > 200)
        stem.resize(200);
    if (stem.empty())
        stem = "recording";
    std::string name = (folder / (stem + "-temp-XXXXXX.avi")).string();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkostemps(buffer.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = "cannot create a temporary file in \"" + folder.string() + "\": " + std::strerror(errno);
        return -1;
    }
    if (path)
        *path = buffer.data();
    return fd;
}

bool StartAviFileCapture(const AviFileCaptureSetup& setup)
{
    auto fail = [](int32_t code, const std::string& text) {
        m_CaptureState.store(CAPTURE_STOPPED);
        setLastError(code, text);
        return false;
    };
    {
        std::lock_guard lock(g_lock);
        if (g_recording)
            return fail(TRAVISK_ERR_OPEN_FILE, "a recording through the AVI file service is still running");
    }
    if (!setup.firstGrab || setup.firstGrab->isNull())
        return fail(TRAVISK_ERR_GRAB, "the screen could not be grabbed");
    const std::string target = m_pStrFileNameFull;
    if (isBlank(target))
        return fail(TRAVISK_ERR_FILE_NAME, "no output file name was given");

    auto recording = std::make_unique<ServiceRecording>();
    std::string error;
    const int fd = createTempFileBeside(target, &recording->tempPath, &error);
    if (fd < 0)
        return fail(TRAVISK_ERR_OPEN_FILE, error);
    const std::string tempPath = recording->tempPath;
    auto removeTemp = [&tempPath] {
        std::error_code ignored;
        fs::remove(tempPath, ignored);
    };
    recording->file = AviFile::createOnDescriptor(fd, tempPath, &error);
    if (!recording->file) {
        removeTemp();
        return fail(TRAVISK_ERR_OPEN_FILE, error);
    }

    recording->framesPerSecond = static_cast<uint32_t>(std::clamp<int32_t>(m_avi_FPS, kMinRate, kMaxRate));
    recording->intervalMs = 1000 / recording->framesPerSecond;
    platform::AviStreamInfo video;
    video.fccType = platform::kStreamTypeVideo;
    video.priority = 8;
    video.scale = 1;
    video.rate = recording->framesPerSecond;
    video.suggestedBufferSize = static_cast<uint32_t>(setup.firstGrab->byteSize());
    video.quality = 10000;
    video.frameRight = setup.firstGrab->width();
    video.frameBottom = setup.firstGrab->height();
    video.name = "Video Stream";
    if (recording->file->createVideoStream(video, *setup.firstGrab, {}, &error) < 0) {
        recording->file.reset();
        removeTemp();
        return fail(TRAVISK_ERR_OPEN_FILE, error);
    }
    if (setup.audioChannels > 0) {
        recording->wave = platform::pcmWaveFormat(static_cast<unsigned>(setup.audioChannels),
                                                  static_cast<unsigned>(setup.audioSampleRate),
                                                  static_cast<unsigned>(setup.audioBits));
        platform::AviStreamInfo audio;
        audio.fccType = platform::kStreamTypeAudio;
        audio.priority = 8;
        audio.suggestedBufferSize = recording->wave.samplesPerSec;
        audio.quality = 10000;
        audio.name = "Audio Stream";
        if (recording->file->createAudioStream(audio, recording->wave, &error) < 0) {
            recording->file.reset();
            removeTemp();
            return fail(TRAVISK_ERR_OPEN_FILE, error);
        }
        recording->hasAudio = true;
        recording->stopAudio = setup.stopAudio;
    }
    recording->grab = setup.grabFrame;

    ServiceRecording* raw = recording.get();
    {
        std::lock_guard lock(g_lock);
        g_recording = std::move(recording);
        m_strTempFileName = tempPath;
    }
    // The sound starts first, as the device needs a moment; what it delivers
    // before the state flips to "running" is kept.
    // A device that cannot record the format means a recording without sound
    // (the empty sound stream is left out when the file is saved).
    if (raw->hasAudio && setup.startAudio && !setup.startAudio()) {
        std::fprintf(stderr, "travisk: recording without sound: the sound capture did not start\n");
        std::lock_guard lock(g_lock);
        raw->hasAudio = false;
        raw->stopAudio = nullptr;
    }
    m_CaptureState.store(CAPTURE_RUNNING);
    m_bUseAviFile = 1;
    try {
        raw->thread = std::thread([raw] { raw->threadMain(); });
    } catch (const std::system_error& e) {
        m_CaptureState.store(CAPTURE_STOPPED);
        if (raw->stopAudio)
            raw->stopAudio();
        releaseRecording();
        removeTemp();
        m_strTempFileName.clear();
        return fail(TRAVISK_ERR_THREAD, std::string("the capture thread could not be started: ") + e.what());
    }
    return true;
}

bool OnWaveDataAviFile(const void* data, size_t bytes)
{
    std::lock_guard lock(g_lock);
    ServiceRecording* recording = g_recording.get();
    if (!recording || !recording->hasAudio || !recording->acceptingSound)
        return false;
    // Sound that comes back while paused is dropped on purpose.
    if (m_CaptureState.load() == CAPTURE_PAUSED)
        return true;
    std::string error;
    if (!recording->file->writeAudio(data, bytes, &error)) {
        setLastError(TRAVISK_ERR_WRITE, "sound was lost while recording: " + error, true);
        return false;
    }
    recording->audioBytes += bytes - bytes % std::max<uint16_t>(recording->wave.blockAlign, 1);
    return true;
}

bool StopAviFileCapture()
{
    ServiceRecording* recording;
    {
        std::lock_guard lock(g_lock);
        recording = g_recording.get();
    }
    if (!recording)
        return true;

    {
        std::lock_guard lock(recording->wakeLock);
        recording->stopRequested = true;
    }
    recording->wake.notify_all();
    if (recording->thread.joinable())
        recording->thread.join();

    // What the sound device recorded up to the stop belongs to the file.
    if (recording->hasAudio && recording->stopAudio)
        recording->stopAudio();
    {
        std::lock_guard lock(g_lock);
        recording->acceptingSound = false;
    }

    std::string error;
    const bool finished = recording->file->finish(&error);
    const std::string tempPath = recording->tempPath;
    const std::string target = m_pStrFileNameFull;
    if (!finished) {
        setLastError(TRAVISK_ERR_FINISH, "the recording could not be finished: " + error +
                                             "; what was recorded is kept in " + tempPath);
        releaseRecording();
        return false;
    }

    if (isBlank(target)) {
        // Nobody wants the recording: nothing is saved.
        const bool hasAudio = recording->hasAudio;
        releaseRecording();
        std::error_code ec;
        fs::remove(tempPath, ec);
        if (ec && !hasAudio)
            showRemoveFailure();
        m_strTempFileName.clear();
        return true;
    }

    uint64_t audioBytes;
    {
        std::lock_guard lock(g_lock);
        audioBytes = recording->audioBytes;
    }
    const AviRational rate = aviServiceRate(recording->frames, recording->firstStartMs,
                                            recording->lastStartMs, recording->intervalMs, audioBytes,
                                            recording->hasAudio ? recording->wave.avgBytesPerSec : 0);
    std::vector<platform::AviStreamInfo> streams;
    for (int i = 0; i < recording->file->streamCount(); ++i)
        streams.push_back(recording->file->streamInfo(i));
    if (!streams.empty()) {
        streams[0].rate = rate.rate;
        streams[0].scale = rate.scale;
    }
    platform::AviCompressOptions options;
    options.fccHandler = platform::findCodec(platform::kFourccMSVC) ? platform::kFourccMSVC : 0;
    options.keyFrameEvery = std::max<int32_t>(CompkeyFrame, 1);
    options.quality = platform::kQualityDefault;

    QWidget* window = m_hCaptureWnd;
    sendSaveProgress(window, -1);
    const bool saved = platform::aviSave(
        tempPath, target, streams, options,
        [window](int percent) {
            sendSaveProgress(window, percent);
            return true;
        },
        &error);
    sendSaveProgress(window, 101);
    const uint64_t lostFrames = recording->lostFrames;
    releaseRecording();

    if (!saved) {
        setLastError(TRAVISK_ERR_FINISH, "the recording could not be saved as " + target + ": " + error +
                                             "; what was recorded is kept in " + tempPath);
        return false;
    }
    std::error_code ec;
    fs::remove(tempPath, ec);
    if (ec)
        std::fprintf(stderr, "travisk: the temporary file %s could not be removed: %s\n", tempPath.c_str(),
                     ec.message().c_str());
    m_strTempFileName.clear();
    // Frames lost on the way were reported when they were lost; the saved
    // file still holds everything else.
    return lostFrames == 0 && lastErrorCode() != TRAVISK_ERR_WRITE;
}

} // namespace quorvid::travisk
