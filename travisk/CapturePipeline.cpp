/*
 * Starts, pauses and stops one screen recording at a time and chooses its route. Recorder::start
 * checks the output name and the capture rectangle, opens a frame source and grabs a first frame.
 * A codec handler of 0 or Microsoft Video 1, or a codec the host lets fall back to the default,
 * goes to the AVI file service route (startServicePath). Any other codec goes to the direct route,
 * where a capture thread runs runCaptureLoop with DirectRecording as its cycle while pipeline
 * workers compress and write. Both routes share the module globals m_CaptureState and the
 * last-error slot, and every failed start leaves the state CAPTURE_STOPPED.
 */
#include "travisk/CapturePipeline.h"

#include "travisk/AviFilePath.h"
#include "travisk/CaptureLoop.h"
#include "travisk/CodecList.h"
#include "travisk/EncodePipeline.h"
#include "travisk/State.h"

#include "platform/base/Text.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quorvid::travisk {

namespace {

const platform::LogCategory kLog{"travisk"};

// Larger than any screen; no codec takes more.
constexpr int32_t kMaxCaptureSize = 16384;

// Why a recording lost data; the first cause is the one the host sees.
void reportLoss(int32_t code, const std::string& text)
{
    // Losses come from the worker, writer and sound threads, so each one is logged here even when
    // the error slot already holds an earlier cause.
    platform::logWarning(kLog, text);
    setLastError(code, text, /*keepFirst=*/true);
}

// Stores CAPTURE_STOPPED before recording the error, so the host never sees a failed start as
// running. It always returns false, so callers can write `return failStart(...)`.
bool failStart(int32_t code, const std::string& text)
{
    m_CaptureState.store(CAPTURE_STOPPED);
    setLastError(code, text);
    return false;
}

const AudioFormatEntry* selectedSound()
{
    // Null when audio capture is off; otherwise whatever audioFormatForFlag gives for the flag,
    // which callers test for null again.
    if (!m_bCapAUdio)
        return nullptr;
    return audioFormatForFlag(m_AudioFormatFlag);
}

// Runs `undo` when it goes out of scope, unless dismissed first.
template <class Undo> class ScopeGuard {
public:
    explicit ScopeGuard(Undo undo) : undo_(std::move(undo)) {}
    ~ScopeGuard()
    {
        if (active_)
            undo_();
    }
    // Copying is deleted so that two copies cannot both run the same undo.
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;
    // Called only once a start has fully succeeded, so that the recording's parts stay open.
    void dismiss() { active_ = false; }

private:
    Undo undo_;
    bool active_ = true;
};

// Whether the capture rectangle has a size any screen can have.
bool rectangleSizeIsSane()
{
    // Checked before any source is opened: 1920x1080 passes, while a width of 0 or of 20000 fails.
    if (uCapWhith > 0 && uCapHight > 0 && uCapWhith <= kMaxCaptureSize && uCapHight <= kMaxCaptureSize)
        return true;
    return failStart(TRAVISK_ERR_RECT, "the capture rectangle " + std::to_string(uCapWhith) + "x" +
                                           std::to_string(uCapHight) + " is empty or too large");
}

// Whether some of the capture rectangle lies on the screen.
bool rectangleIsOnScreen(FrameSource& source)
{
    int screenWidth = 0;
    int screenHeight = 0;
    // When the source cannot report the screen size, the rectangle is accepted unchecked.
    if (source.screenSize(screenWidth, screenHeight)) {
        // Widened to 64 bits so that a large left edge plus the width cannot overflow. For
        // example, left -100 and width 50 give right -50 and are refused, while left 1900 and
        // width 200 on a 1920-wide screen lie partly on it and pass.
        const int64_t right = static_cast<int64_t>(uCapLeft) + uCapWhith;
        const int64_t bottom = static_cast<int64_t>(uCapTop) + uCapHight;
        if (right <= 0 || bottom <= 0 || uCapLeft >= screenWidth || uCapTop >= screenHeight)
            return failStart(TRAVISK_ERR_RECT, "the capture rectangle lies outside the screen");
    }
    return true;
}

} // namespace

// One recording on the direct route. Owned by the host thread; the capture
// thread grabs into the pipeline's frames, the pipeline's workers compress
// and write them, and the sound thread writes beside them.
struct Recorder::DirectRecording final : CaptureCycle {
    std::unique_ptr<FrameSource> source;
    // Indexed by worker number in encode, so no two workers share a compressor.
    std::vector<std::unique_ptr<FrameEncoder>> encoders; // one per worker
    std::unique_ptr<VideoFile> file;
    std::unique_ptr<SoundCapture> sound;
    EncodePipeline pipeline;
    SteadyCaptureClock clock;
    std::thread thread;
    HostUi* host = nullptr;
    std::string path;
    // Placeholders only; startDirectPath sets both from dwVideoRate and m_avi_FPS, each at least
    // 1.
    uint32_t playRate = 10;
    int32_t framesPerSecond = 10;
    // Only the first failed grab is logged, so a screen that keeps failing does not add a line at
    // every interval.
    bool grabFailureReported = false;

    CycleOutcome runCycle() override
    {
        // Checked first so that a worker or writer failure ends the capture loop at its next
        // cycle.
        if (pipeline.failed())
            return CycleOutcome::Failed;
        platform::Frame* frame = pipeline.acquire();
        if (!frame)
            return CycleOutcome::Dropped;
        std::string error;
        if (!source->grab(*frame, &error)) {
            // The frame goes back to the pool; without this, each failed grab would shrink the
            // pool until every cycle came out Dropped.
            pipeline.release(frame);
            if (!grabFailureReported) {
                grabFailureReported = true;
                platform::logWarning(kLog, "screen grab failed: " + error);
            }
            return CycleOutcome::GrabFailed;
        }
        // After submit the pipeline holds the frame until it has been written; the cycle does not
        // touch it again.
        pipeline.submit(frame);
        return CycleOutcome::Grabbed;
    }

    // Worker `worker` compresses a frame. A codec that fails ends the
    // recording (the capture loop sees the pipeline fail) with the reason.
    bool encode(int worker, const platform::Frame& frame, platform::PacketList& packets, std::string* error)
    {
        if (encoders[static_cast<size_t>(worker)]->compress(frame, packets, error))
            return true;
        reportLoss(TRAVISK_ERR_CODEC, "recording stopped: a frame could not be compressed: " + *error);
        return false;
    }

    // Serves both the pipeline's writer and the final flush in threadMain. It stops at the first
    // refused packet, leaving the rest of the list unwritten, and outOfRoom decides whether the
    // loss is reported as a full disk.
    bool writePackets(const platform::PacketList& packets, std::string* error)
    {
        for (const auto& packet : packets) {
            if (!file->putVideo(packet.data.data(), packet.data.size(), packet.keyFrame, error)) {
                if (file->outOfRoom())
                    reportLoss(TRAVISK_ERR_DISK_FULL,
                               "recording stopped: no room left for " + path + " (" + *error + ")");
                else
                    reportLoss(TRAVISK_ERR_WRITE,
                               "recording stopped: a frame could not be written to " + path + ": " + *error);
                return false;
            }
        }
        return true;
    }

    bool startPipeline(platform::Frame firstGrab, std::string* error)
    {
        const int workers = static_cast<int>(encoders.size());
        std::vector<platform::Frame> pool;
        // If poolSizeFor gives 4, three frames with the first grab's size, format, orientation and
        // stride are allocated here. The first grab itself is then added as the fourth, to be
        // grabbed into again rather than written.
        for (int i = 1; i < EncodePipeline::poolSizeFor(workers); ++i) {
            pool.push_back(platform::Frame::allocate(firstGrab.width(), firstGrab.height(),
                                                     firstGrab.format(), firstGrab.bottomUp(),
                                                     firstGrab.stride()));
            if (pool.back().isNull()) {
                *error = "out of memory for the frames in flight";
                return false;
            }
        }
        pool.push_back(std::move(firstGrab));
        // Both callbacks capture this; the pipeline is a member, so it cannot outlive the
        // recording they point to.
        return pipeline.start(
            std::move(pool), workers,
            [this](int worker, const platform::Frame& frame, platform::PacketList& packets,
                   std::string* why) { return encode(worker, frame, packets, why); },
            [this](const platform::Frame&, const platform::PacketList& packets, std::string* why) {
                return writePackets(packets, why);
            },
            error);
    }

    void threadMain()
    {
        const CaptureLoopResult loop = runCaptureLoop(m_CaptureState, framesPerSecond, *this, clock);
        // Every frame grabbed before the stop is compressed and written.
        pipeline.finish();
        platform::PacketList packets;
        for (auto& encoder : encoders) {
            packets.clear();
            encoder->finish(packets);
            // Once the pipeline has failed, the flushed packets are discarded instead of being
            // appended to a recording that already lost frames.
            if (!pipeline.failed()) {
                std::string error;
                writePackets(packets, &error);
            }
        }
        // Counted from the file rather than from loop.cycles, since dropped and unwritten frames
        // are not in it. For example, 100 frames written in 12500 ms with 30 late cycles (more
        // than 100/5) at play rate 10: 100000 < 10 x 12500, so the rate becomes 8/1.
        const uint32_t written = file->videoFrames();
        const FrameRate rate = correctedFrameRate(written, loop, playRate);
        file->setFrameRate(rate.rate, rate.scale);
        platform::logInfo(kLog, path + ": " + std::to_string(written) + " frames in " +
                                    std::to_string(loop.lastEndMs - loop.firstTickMs) + " ms, " +
                                    std::to_string(loop.lateCycles) + " late cycles (" +
                                    std::to_string(loop.lateAfterFirstSecond) + " after the first second), " +
                                    std::to_string(loop.droppedFrames) + " dropped, " +
                                    std::to_string(loop.failedGrabs) + " failed grabs, " +
                                    std::to_string(encoders.size()) + " encoding threads, " +
                                    std::to_string(rate.rate) + "/" + std::to_string(rate.scale) + " fps");
        // Nothing is grabbed any more: the host stops the recording, which
        // finishes the file.
        if (loop.endedByFailure && host)
            host->captureEnded();
    }
};

// One recording on the AVI file service route: the grab and the sound that
// route's capture thread and sound sink use.
struct Recorder::ServiceRecording {
    // Serializes grabs on the source, since grabFrame runs on the service route's capture thread.
    std::unique_ptr<FrameSource> source;
    std::unique_ptr<SoundCapture> sound;
    // Kept here because the setup points at it, so its address must stay fixed while that route
    // uses it.
    platform::Frame firstGrab;
    std::mutex grabLock;
};

Recorder::Recorder(RecorderParts parts, HostUi& host) : parts_(std::move(parts)), host_(host) {}

Recorder::~Recorder()
{
    // A recording still open at destruction is stopped like a host stop; the state is set first so
    // that the capture loop ends before the join.
    if (direct_ || service_) {
        m_CaptureState.store(CAPTURE_STOPPED);
        if (direct_)
            stopDirect();
        else
            stopService();
    }
}

int waveBufferFrames()
{
    // Gives at least one sample per buffer even when m_WaveBufferSamples is 0 or negative.
    return std::max<int32_t>(m_WaveBufferSamples, 1);
}

bool Recorder::startServicePath(std::unique_ptr<FrameSource> source, platform::Frame firstGrab)
{
    if (!parts_.startServicePath)
        return failStart(TRAVISK_ERR_OPEN_FILE, "recording through the AVI file service is not available");
    // This route records with Microsoft Video 1, and the selection follows.
    if (parts_.selectDefaultCodec)
        parts_.selectDefaultCodec();
    auto recording = std::make_unique<ServiceRecording>();
    recording->source = std::move(source);
    recording->firstGrab = std::move(firstGrab);
    // The lambdas hold this raw pointer. It stays valid because moving the unique_ptr into
    // service_ does not move the object, and service_ lives until the stop.
    ServiceRecording* raw = recording.get();

    AviFileCaptureSetup setup;
    setup.host = &host_;
    setup.firstGrab = &raw->firstGrab;
    setup.grabFrame = [raw](platform::Frame& frame) {
        std::lock_guard lock(raw->grabLock);
        std::string error;
        return raw->source->grab(frame, &error);
    };
    const AudioFormatEntry* sound = selectedSound();
    // When no soundFormatOffered check is given, the format is taken as offered.
    if (sound && parts_.soundFormatOffered && !parts_.soundFormatOffered()) {
        platform::logWarning(kLog,
                             "the capture device does not offer the sound format; recording without sound");
        sound = nullptr;
    }
    if (sound && parts_.makeSoundCapture) {
        setup.sound = sound->waveFormat();
        // parts_ is copied into the lambda. Its sink reports false when no serviceSoundSink is
        // set, so every buffer then counts as not written.
        setup.startAudio = [raw, parts = parts_, format = setup.sound]() {
            raw->sound = parts.makeSoundCapture();
            std::string error;
            auto sink = [parts](const uint8_t* data, size_t size) {
                return parts.serviceSoundSink && parts.serviceSoundSink(data, size);
            };
            // A source that is missing or refuses to start leaves no sound object, and the false
            // result makes the service route record video only.
            if (!raw->sound || !raw->sound->start(format, waveBufferFrames(), sink, &error)) {
                platform::logWarning(kLog, "sound capture did not start: " + error);
                raw->sound.reset();
                return false;
            }
            return true;
        };
        setup.stopAudio = [raw]() {
            if (raw->sound)
                raw->sound->stop(true);
        };
    }
    service_ = std::move(recording);
    // On failure, a sound that startAudio started is stopped without draining, the recording is
    // released, and a generic error is set only if the route left none.
    if (!parts_.startServicePath(setup)) {
        if (service_->sound)
            service_->sound->stop(false);
        service_.reset();
        m_CaptureState.store(CAPTURE_STOPPED);
        if (lastErrorCode() == TRAVISK_OK)
            setLastError(TRAVISK_ERR_OPEN_FILE, "the recording through the AVI file service did not start");
        return false;
    }
    return true;
}

bool Recorder::startDirectPath(uint32_t handler, std::unique_ptr<FrameSource> source,
                               platform::Frame firstGrab, const std::string& path)
{
    auto recording = std::make_unique<DirectRecording>();
    recording->source = std::move(source);
    recording->host = &host_;
    recording->path = path;
    // Both are kept at 1 or more; the rate goes into the file header and the sequence options, and
    // the grab rate sets the loop interval.
    recording->playRate = std::max<uint32_t>(dwVideoRate, 1);
    recording->framesPerSecond = std::max<int32_t>(m_avi_FPS, 1);
    const int width = firstGrab.width();
    const int height = firstGrab.height();

    // 1. The compressors, in sequence mode on the first grab's format: one,
    //    or one per encoding thread for codecs whose frames are independent.
    //    A rectangle the codec cannot take whole (a host that set the
    //    exported size to an odd value, or a codec with coarser blocks) is
    //    recorded as its largest top-left part the codec takes, rather than
    //    refused.
    platform::SequenceOptions options;
    options.frameRate = recording->playRate;
    options.keyFrameInterval = std::max<int32_t>(CompkeyFrame, 1);
    options.cropToFit = true;
    std::string error;
    // Shares `error` with the steps below, so the reason from the last failed step is the one
    // passed to failStart.
    auto startEncoder = [&]() -> std::unique_ptr<FrameEncoder> {
        std::unique_ptr<FrameEncoder> encoder = parts_.makeEncoder ? parts_.makeEncoder() : nullptr;
        if (!encoder) {
            error = "no compressor available";
            return nullptr;
        }
        if (!encoder->start(handler, width, height, firstGrab.format(), options, &error))
            return nullptr;
        return encoder;
    };
    bool fileCreated = false;
    // Runs on every early return below: it flushes the started encoders into a discarded list,
    // closes the file if one was opened, and removes the path only once this start has created it.
    ScopeGuard undo([&] {
        platform::PacketList discard;
        for (auto& encoder : recording->encoders)
            encoder->finish(discard);
        if (recording->file)
            recording->file->close(nullptr);
        if (fileCreated) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    });
    if (auto first = startEncoder()) {
        recording->encoders.push_back(std::move(first));
    } else {
        host_.showError("Compressor Fail! ", "Error");
        return failStart(TRAVISK_ERR_CODEC, "the compressor could not be started: " + error);
    }
    // Several workers are used only when the first encoder reports independent frames.
    const int workers = EncodePipeline::workersFor(recording->encoders.front()->independentFrames(),
                                                   EncodePipeline::usableCores());
    // Encoders that fail to start only lower the worker count; the first one is enough.
    while (static_cast<int>(recording->encoders.size()) < workers) {
        auto more = startEncoder();
        if (!more)
            break; // fewer threads, same file
        recording->encoders.push_back(std::move(more));
    }

    // 2. The file, with the video format the codec really encodes (the coded
    //    size is smaller when cropped).
    recording->file = parts_.openVideoFile ? parts_.openVideoFile(path, &error) : nullptr;
    if (!recording->file)
        return failStart(TRAVISK_ERR_OPEN_FILE, "the output file could not be created: " + error);
    fileCreated = true;
    const platform::CodecOutputFormat& coded = recording->encoders.front()->outputFormat();
    // A coded size of 0 falls back to the grab size.
    const int codedWidth = coded.width > 0 ? coded.width : width;
    const int codedHeight = coded.height > 0 ? coded.height : height;
    if (!recording->file->setVideo(codedWidth, codedHeight, recording->playRate, 1, coded, &error))
        return failStart(TRAVISK_ERR_OPEN_FILE, "the video format could not be written: " + error);
    // firstGrab is moved into the pool here, which is why its size was read into width and height
    // beforehand.
    if (!recording->startPipeline(std::move(firstGrab), &error))
        return failStart(TRAVISK_ERR_THREAD, "the recording could not be set up: " + error);

    // 3. The sound. The format goes to the file first: the first block may
    //    arrive before start returns. Sound the device does not offer is
    //    simply not recorded.
    if (const AudioFormatEntry* sound = selectedSound(); sound && parts_.makeSoundCapture) {
        recording->sound = parts_.makeSoundCapture();
        VideoFile* file = recording->file.get();
        auto sink = [file](const uint8_t* data, size_t size) {
            if (file->putAudio(data, size))
                return true;
            if (file->outOfRoom())
                reportLoss(TRAVISK_ERR_DISK_FULL, "sound was lost: no room left for the recording");
            else
                reportLoss(TRAVISK_ERR_WRITE, "sound could not be written to the recording");
            return false;
        };
        const platform::WaveFormat format = sound->waveFormat();
        recording->file->setAudio(format);
        if (!recording->sound || !recording->sound->start(format, waveBufferFrames(), sink, &error)) {
            platform::logWarning(kLog, "recording without sound: " + error);
            recording->sound.reset();
            // Without sound, the file's audio format is set back to one with zero channels, the
            // same value the service route treats as no sound.
            recording->file->setAudio(platform::WaveFormat{platform::kWaveFormatPcm, 0, 0, 0, 0, 0, 0});
        }
    }

    // 4. The capture thread. The state is running before the thread exists,
    //    so a stop right after a successful start always ends it.
    m_CaptureState.store(CAPTURE_RUNNING);
    // std::thread throws std::system_error when it cannot start. The undo stays armed in that
    // case, so the file is closed and removed.
    try {
        DirectRecording* raw = recording.get();
        recording->thread = std::thread([raw] { raw->threadMain(); });
    } catch (const std::system_error& e) {
        m_CaptureState.store(CAPTURE_STOPPED);
        if (recording->sound)
            recording->sound->stop(false);
        return failStart(TRAVISK_ERR_THREAD,
                         std::string("the capture thread could not be started: ") + e.what());
    }
    // Only after this point does the recording outlive the function, owned by direct_.
    undo.dismiss();
    direct_ = std::move(recording);
    return true;
}

bool Recorder::start()
{
    const int32_t state = m_CaptureState.load();
    // A start during a running or paused recording is refused before the error slot is cleared, so
    // that recording's outcome stays readable.
    if (state == CAPTURE_RUNNING || state == CAPTURE_PAUSED) {
        // Refused without touching the running recording or its outcome.
        return false;
    }
    // Cleared here so that what the host reads afterwards belongs to this attempt.
    clearLastError();

    const std::string path = m_pStrFileNameFull;
    if (platform::isBlank(path))
        return failStart(TRAVISK_ERR_FILE_NAME, "no output file name was given");
    if (!rectangleSizeIsSane())
        return false;

    std::unique_ptr<FrameSource> source = parts_.makeFrameSource ? parts_.makeFrameSource() : nullptr;
    std::string error;
    if (!source || !source->open(&error))
        return failStart(TRAVISK_ERR_GRAB, "the screen cannot be grabbed: " + error);
    if (!rectangleIsOnScreen(*source))
        return false;
    platform::Frame firstGrab;
    if (!source->grab(firstGrab, &error) || firstGrab.isNull())
        return failStart(TRAVISK_ERR_GRAB, "the screen cannot be grabbed: " + error);

    // A handler of 0 or Microsoft Video 1 always goes through the AVI file service route.
    const uint32_t handler = GetVideoCodecFcc(m_uVideoCodeIndex);
    if (handler == 0 || handler == platform::kFourccMSVC)
        return startServicePath(std::move(source), std::move(firstGrab));

    std::string reason;
    // Without a codecAccepts check, the direct route is taken unchecked.
    if (parts_.codecAccepts &&
        !parts_.codecAccepts(handler, firstGrab.width(), firstGrab.height(), firstGrab.format(), &reason)) {
        if (!host_.askUseDefaultCodec(m_strMsgBoxInfo, m_strMsgBoxTitle))
            return failStart(TRAVISK_ERR_CANCELLED, "the codec does not take the screen format (" + reason +
                                                        ") and the default codec was declined");
        return startServicePath(std::move(source), std::move(firstGrab));
    }
    return startDirectPath(handler, std::move(source), std::move(firstGrab), path);
}

void Recorder::stopService()
{
    // Stops and saves through the route. A generic error is set only when the route reported none,
    // so its more specific cause is kept.
    if (parts_.stopServicePath && !parts_.stopServicePath() && lastErrorCode() == TRAVISK_OK)
        setLastError(TRAVISK_ERR_FINISH, "the recording could not be saved");
    if (service_->sound)
        service_->sound->stop(true);
    // Releases the source and the first grab that the route pointed to.
    service_.reset();
}

void Recorder::stopDirect()
{
    // Moved out first, so the recorder reads as idle while the stop goes on.
    std::unique_ptr<DirectRecording> recording = std::move(direct_);
    // Wakes a loop sleeping in its interval, so the join does not wait for the interval to run
    // out.
    recording->clock.interrupt();
    if (recording->thread.joinable())
        recording->thread.join();
    // The sound is drained into the file before it is closed: the last partly
    // filled buffer belongs to the recording.
    if (recording->sound)
        recording->sound->stop(true);
    std::string error;
    // close writes out the rest of the file, including the frame rate that threadMain set.
    if (!recording->file->close(&error))
        reportLoss(TRAVISK_ERR_FINISH, "the recording " + recording->path + " is incomplete: " + error);
    // Only this route clears the name here; the service route's stop saves under
    // m_pStrFileNameFull itself.
    m_pStrFileNameFull.clear();
}

void Recorder::stop()
{
    if (m_CaptureState.load() == CAPTURE_STOPPED)
        return;
    // The state must read CAPTURE_STOPPED before either stop runs, because the capture loop ends
    // only on that value and the direct stop joins its thread.
    m_CaptureState.store(CAPTURE_STOPPED);
    if (service_)
        stopService();
    else if (direct_)
        stopDirect();
    // Otherwise paused while stopped: no recording ever ran.
}

void Recorder::pause()
{
    // runCaptureLoop only waits while the state is not CAPTURE_RUNNING, so this alone halts the
    // grabs; the sound of either route is paused beside it.
    m_CaptureState.store(CAPTURE_PAUSED);
    if (direct_ && direct_->sound)
        direct_->sound->setPaused(true);
    if (service_ && service_->sound)
        service_->sound->setPaused(true);
}

} // namespace quorvid::travisk
