#include "travisk/AviFilePath.h"

#include "travisk/CapturePipeline.h"
#include "travisk/EncodePipeline.h"
#include "travisk/State.h"

#include "platform/avifile/AviFile.h"
#include "platform/avifile/Leftovers.h"
#include "platform/base/Text.h"
#include "platform/codecs/Codecs.h"
#include "platform/log/Log.h"
#include "platform/shell/FileHold.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace quorvid::travisk {

namespace {

namespace fs = std::filesystem;
using platform::AviFile;
using platform::Frame;

const platform::LogCategory kLog{"travisk"};

// One recording of this path. The host thread starts and stops it; the
// capture thread runs the paced loop with this recording as its cycle; the
// sound path writes through OnWaveDataAviFile. The AviFile serialises the
// two writers.
struct ServiceRecording final : CaptureCycle {
    std::unique_ptr<AviFile> file;
    std::string tempPath;
    // Until the temporary file is removed or kept: no other program's start
    // takes it for the leftover of a killed recording.
    platform::FileHold hold;
    std::function<bool(Frame&)> grab;
    std::function<void()> stopAudio;
    HostUi* host = nullptr;
    bool hasAudio = false;
    platform::WaveFormat wave;
    int32_t framesPerSecond = 10;

    SteadyCaptureClock clock;
    EncodePipeline pipeline;
    std::thread thread;
    CaptureLoopResult loop;  // the capture thread's, read after the join
    uint64_t lostFrames = 0; // the pipeline's writer only, read after the join
    // A write (of a frame or of sound) found no room for the file.
    std::atomic<bool> outOfRoom{false};

    // Sound, under g_lock. Everything the device delivers belongs to the
    // recording: what comes while it starts (the device runs before the state
    // says "running"), while it runs, and what is still on its way while the
    // stop waits for the capture thread and drains the device. Only a pause
    // drops sound. Once the device is stopped, the file takes no more.
    bool acceptingSound = true;
    uint64_t audioBytes = 0;

    CycleOutcome runCycle() override
    {
        if (pipeline.failed())
            return CycleOutcome::Failed;
        Frame* frame = pipeline.acquire();
        if (!frame)
            return CycleOutcome::Dropped;
        if (!grab || !grab(*frame) || frame->isNull()) {
            pipeline.release(frame);
            return CycleOutcome::GrabFailed;
        }
        pipeline.submit(frame);
        return CycleOutcome::Grabbed;
    }

    // On the pipeline's thread, in frame order; the file compresses. A frame
    // that cannot be written ends the recording: every later one would be
    // lost the same way, while the user believes it records.
    bool writeFrame(const Frame& frame, std::string* error)
    {
        if (file->writeVideoFrame(frame, error))
            return true;
        ++lostFrames;
        platform::logWarning(kLog, "a frame could not be written: " + *error);
        if (file->outOfRoom()) {
            outOfRoom = true;
            setLastError(TRAVISK_ERR_DISK_FULL, "the recording stopped: no room left for it (" + *error + ")",
                         true);
        } else {
            setLastError(TRAVISK_ERR_WRITE, "the recording stopped: a frame could not be written: " + *error,
                         true);
        }
        return false;
    }

    void threadMain()
    {
        loop = runCaptureLoop(m_CaptureState, framesPerSecond, *this, clock);
        pipeline.finish();
        platform::logInfo(kLog, tempPath + ": " + std::to_string(pipeline.framesWritten()) + " frames in " +
                                    std::to_string(loop.lastEndMs - loop.firstTickMs) + " ms, " +
                                    std::to_string(loop.lateCycles) + " late cycles (" +
                                    std::to_string(loop.lateAfterFirstSecond) + " after the first second), " +
                                    std::to_string(loop.droppedFrames) + " dropped, " +
                                    std::to_string(lostFrames) + " lost, frame starts over " +
                                    std::to_string(loop.lastStartMs - loop.firstTickMs) + " ms");
        // Nothing is grabbed any more: the host stops the recording, which
        // finishes the file.
        if (loop.endedByFailure && host)
            host->captureEnded();
    }
};

// Guards g_recording against the sound path, which may call in from its own
// thread at any time.
std::mutex g_lock;
std::unique_ptr<ServiceRecording> g_recording;

bool failStart(int32_t code, const std::string& text)
{
    m_CaptureState.store(CAPTURE_STOPPED);
    setLastError(code, text);
    return false;
}

void releaseRecording()
{
    std::lock_guard lock(g_lock);
    g_recording.reset();
}

void removeFile(const std::string& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

// The temporary file with its streams: a video stream of the first grab's
// size, and a sound stream when the recording takes sound.
bool openStreams(ServiceRecording& recording, const AviFileCaptureSetup& setup, int fd, std::string* error)
{
    recording.file = AviFile::createOnDescriptor(fd, recording.tempPath, error);
    if (!recording.file)
        return false;
    platform::AviStreamInfo video;
    video.fccType = platform::kStreamTypeVideo;
    video.priority = 8;
    video.scale = 1;
    video.rate = static_cast<uint32_t>(recording.framesPerSecond);
    video.suggestedBufferSize = static_cast<uint32_t>(setup.firstGrab->byteSize());
    video.quality = 10000;
    video.frameRight = setup.firstGrab->width();
    video.frameBottom = setup.firstGrab->height();
    video.name = "Video Stream";
    // Compressed while recording when the codec takes the picture as it is;
    // otherwise the save compresses, padding the picture.
    platform::AviCompressOptions compression;
    if (const platform::CodecDescriptor* msvc = platform::findCodec(platform::kFourccMSVC);
        msvc && platform::codecAcceptsInput(*msvc, setup.firstGrab->width(), setup.firstGrab->height(),
                                            setup.firstGrab->format())) {
        compression.fccHandler = platform::kFourccMSVC;
        compression.keyFrameEvery = std::max<int32_t>(CompkeyFrame, 1);
        compression.quality = platform::kQualityDefault;
    }
    if (recording.file->createVideoStream(video, *setup.firstGrab, compression, error) < 0)
        return false;
    if (setup.sound.channels == 0)
        return true;
    recording.wave = setup.sound;
    platform::AviStreamInfo audio;
    audio.fccType = platform::kStreamTypeAudio;
    audio.priority = 8;
    audio.suggestedBufferSize = recording.wave.samplesPerSec;
    audio.quality = 10000;
    audio.name = "Audio Stream";
    if (recording.file->createAudioStream(audio, recording.wave, error) < 0)
        return false;
    recording.hasAudio = true;
    recording.stopAudio = setup.stopAudio;
    return true;
}

// The rate the recording played at (see aviServiceRate), once its capture
// thread and sound have ended.
FrameRate recordedRate(ServiceRecording& recording)
{
    uint64_t audioBytes;
    {
        std::lock_guard lock(g_lock);
        audioBytes = recording.audioBytes;
    }
    const platform::AviStreamInfo videoInfo = recording.file->streamInfo(0);
    return aviServiceRate(videoInfo.length, static_cast<uint64_t>(recording.loop.firstTickMs),
                          static_cast<uint64_t>(recording.loop.lastStartMs),
                          static_cast<uint32_t>(captureIntervalMs(recording.framesPerSecond)), audioBytes,
                          recording.hasAudio ? recording.wave.avgBytesPerSec : 0);
}

// Saves the finished temporary file under `target`, reporting progress to
// the host.
bool saveRecording(ServiceRecording& recording, const std::string& target, std::string* error)
{
    std::vector<platform::AviStreamInfo> streams;
    for (int i = 0; i < recording.file->streamCount(); ++i)
        streams.push_back(recording.file->streamInfo(i));
    platform::AviCompressOptions options;
    options.fccHandler = platform::findCodec(platform::kFourccMSVC) ? platform::kFourccMSVC : 0;
    options.keyFrameEvery = std::max<int32_t>(CompkeyFrame, 1);
    options.quality = platform::kQualityDefault;

    HostUi* host = recording.host;
    if (host)
        host->saveProgress(-1);
    const bool saved = platform::aviSave(
        recording.tempPath, target, streams, options,
        [host](int percent) {
            if (host)
                host->saveProgress(percent);
            return true;
        },
        error);
    if (host)
        host->saveProgress(101);
    return saved;
}

} // namespace

FrameRate aviServiceRate(uint64_t frames, uint64_t firstStartMs, uint64_t lastStartMs, uint32_t intervalMs,
                         uint64_t audioBytes, uint32_t bytesPerSecond)
{
    if (frames == 0)
        return {1, 1};
    // Frame starts are one interval apart when the machine keeps up; n frames
    // span n - 1 gaps. One frame alone plays at the grab rate.
    const FrameRate clock = frames >= 2 && lastStartMs > firstStartMs
                                ? measuredFrameRate(frames - 1, lastStartMs - firstStartMs)
                                : measuredFrameRate(1, std::max<uint32_t>(intervalMs, 1));
    if (audioBytes == 0 || bytesPerSecond == 0)
        return clock;
    const FrameRate sound = reducedFrameRate(frames * bytesPerSecond, audioBytes);
    if (sound.fps() < clock.fps() * 0.5 || sound.fps() > clock.fps() * 2.0)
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
    std::string name = (folder / (stem + platform::kTemporaryInfix + "XXXXXX.avi")).string();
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
    if (AviFileCaptureRunning())
        return failStart(TRAVISK_ERR_OPEN_FILE, "a recording through the AVI file service is still running");
    if (!setup.firstGrab || setup.firstGrab->isNull())
        return failStart(TRAVISK_ERR_GRAB, "the screen could not be grabbed");
    const std::string target = m_pStrFileNameFull;
    if (platform::isBlank(target))
        return failStart(TRAVISK_ERR_FILE_NAME, "no output file name was given");

    auto recording = std::make_unique<ServiceRecording>();
    recording->framesPerSecond = std::clamp<int32_t>(m_avi_FPS, kMinRate, kMaxRate);
    recording->grab = setup.grabFrame;
    recording->host = setup.host;
    std::string error;
    const int fd = createTempFileBeside(target, &recording->tempPath, &error);
    if (fd < 0)
        return failStart(TRAVISK_ERR_OPEN_FILE, error);
    if (!recording->hold.acquire(recording->tempPath, &error))
        platform::logWarning(kLog, "the temporary file is not held: " + error);
    if (!openStreams(*recording, setup, fd, &error)) {
        const std::string tempPath = recording->tempPath;
        recording.reset();
        removeFile(tempPath);
        return failStart(TRAVISK_ERR_OPEN_FILE, error);
    }

    // The frames the capture thread grabs into while earlier ones are written.
    std::vector<Frame> pool;
    const Frame& shape = *setup.firstGrab;
    for (int i = 0; i < EncodePipeline::poolSizeFor(1); ++i)
        pool.push_back(Frame::allocate(shape.width(), shape.height(), shape.format(), shape.bottomUp()));
    ServiceRecording* raw = recording.get();
    if (!raw->pipeline.start(
            std::move(pool), 1, [](int, const Frame&, platform::PacketList&, std::string*) { return true; },
            [raw](const Frame& frame, const platform::PacketList&, std::string* why) {
                return raw->writeFrame(frame, why);
            },
            &error)) {
        const std::string tempPath = recording->tempPath;
        recording.reset();
        removeFile(tempPath);
        return failStart(TRAVISK_ERR_THREAD, error);
    }
    {
        std::lock_guard lock(g_lock);
        g_recording = std::move(recording);
    }
    // The sound starts first, as the device needs a moment; what it delivers
    // before the state flips to "running" is kept. A device that cannot record
    // the format means a recording without sound (the empty sound stream is
    // left out when the file is saved).
    if (raw->hasAudio && setup.startAudio && !setup.startAudio()) {
        platform::logWarning(kLog, "recording without sound: the sound capture did not start");
        std::lock_guard lock(g_lock);
        raw->hasAudio = false;
        raw->stopAudio = nullptr;
    }
    m_CaptureState.store(CAPTURE_RUNNING);
    try {
        raw->thread = std::thread([raw] { raw->threadMain(); });
    } catch (const std::system_error& e) {
        m_CaptureState.store(CAPTURE_STOPPED);
        if (raw->stopAudio)
            raw->stopAudio();
        const std::string tempPath = raw->tempPath;
        releaseRecording();
        removeFile(tempPath);
        return failStart(TRAVISK_ERR_THREAD,
                         std::string("the capture thread could not be started: ") + e.what());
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
        if (recording->file->outOfRoom()) {
            recording->outOfRoom = true;
            setLastError(TRAVISK_ERR_DISK_FULL,
                         "sound was lost: no room left for the recording (" + error + ")", true);
        } else {
            setLastError(TRAVISK_ERR_WRITE, "sound was lost while recording: " + error, true);
        }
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

    recording->clock.interrupt();
    if (recording->thread.joinable())
        recording->thread.join();

    // What the sound device recorded up to the stop belongs to the file.
    if (recording->hasAudio && recording->stopAudio)
        recording->stopAudio();
    {
        std::lock_guard lock(g_lock);
        recording->acceptingSound = false;
    }

    // The header carries the measured rate too, so the temporary file plays
    // right wherever it ends up.
    const FrameRate rate = recordedRate(*recording);
    recording->file->setVideoRate(rate.rate, rate.scale);
    std::string error;
    const bool finished = recording->file->finish(&error);
    const bool outOfRoom = recording->outOfRoom.load() || recording->file->outOfRoom();
    const std::string tempPath = recording->tempPath;
    // Held until it is removed; a kept one is a leftover from then on.
    const platform::FileHold hold = std::move(recording->hold);
    const std::string target = m_pStrFileNameFull;
    if (outOfRoom && !platform::isBlank(target)) {
        // A full disk has no room for a second copy: what the temporary file
        // holds is the recording, under the name it was to have.
        releaseRecording();
        if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            setLastError(
                TRAVISK_ERR_DISK_FULL,
                "there was no room left for the recording: it stopped, and what was recorded is in " +
                    target);
        else
            setLastError(
                TRAVISK_ERR_DISK_FULL,
                "there was no room left for the recording: it stopped, and what was recorded is in " +
                    tempPath + " (it cannot be named " + target + ": " + std::strerror(errno) + ")");
        return false;
    }
    if (!finished) {
        setLastError(TRAVISK_ERR_FINISH, "the recording could not be finished: " + error +
                                             "; what was recorded is kept in " + tempPath);
        releaseRecording();
        return false;
    }

    if (platform::isBlank(target)) {
        // Nobody wants the recording: nothing is saved.
        const bool hasAudio = recording->hasAudio;
        HostUi* host = recording->host;
        releaseRecording();
        std::error_code ec;
        fs::remove(tempPath, ec);
        if (ec && !hasAudio && host)
            host->showError("Could not remove temp file.", "Errer");
        return true;
    }

    const bool saved = saveRecording(*recording, target, &error);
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
        platform::logWarning(kLog,
                             "the temporary file " + tempPath + " could not be removed: " + ec.message());
    // Frames lost on the way were reported when they were lost; the saved
    // file still holds everything else.
    return lostFrames == 0 && lastErrorCode() != TRAVISK_ERR_WRITE;
}

bool AviFileCaptureRunning()
{
    std::lock_guard lock(g_lock);
    return g_recording != nullptr;
}

std::string AviFileTemporaryPath()
{
    std::lock_guard lock(g_lock);
    return g_recording ? g_recording->tempPath : std::string();
}

} // namespace quorvid::travisk
