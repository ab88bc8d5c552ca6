#include "travisk/CapturePipeline.h"

#include "travisk/AviFilePath.h"
#include "travisk/CaptureLoop.h"
#include "travisk/State.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvid::travisk {

namespace {

// Larger than any screen; no codec takes more.
constexpr int32_t kMaxCaptureSize = 16384;

std::mutex g_backendLock;

// Function-local so that the library's load-time installation of the real
// backends never runs before the storage exists.
CaptureBackends& backendStore()
{
    static CaptureBackends backends;
    return backends;
}

CaptureBackends currentBackends()
{
    std::lock_guard lock(g_backendLock);
    return backendStore();
}

// Why a recording lost data; the first cause is the one the host sees.
void reportLoss(int32_t code, const std::string& text)
{
    std::fprintf(stderr, "travisk: %s\n", text.c_str());
    setLastError(code, text, /*keepFirst=*/true);
}

// One recording on the direct path. Owned by the host thread; the capture
// thread and the sound thread use the encoder, source and file while it runs.
struct DirectRecording final : CaptureCycle {
    std::unique_ptr<FrameSource> source;
    std::unique_ptr<FrameEncoder> encoder;
    std::unique_ptr<VideoFile> file;
    std::unique_ptr<SoundCapture> sound;
    SteadyCaptureClock clock;
    std::thread thread;
    platform::Frame frame;
    std::vector<platform::CompressedFrame> packets;
    std::string path;
    uint32_t playRate = 10;
    int32_t framesPerSecond = 10;
    bool encoderFailureReported = false;
    bool grabFailureReported = false;

    CycleOutcome runCycle() override
    {
        std::string error;
        if (!source->grab(frame, &error)) {
            if (!grabFailureReported) {
                grabFailureReported = true;
                std::fprintf(stderr, "travisk: screen grab failed: %s\n", error.c_str());
            }
            return CycleOutcome::GrabFailed;
        }
        packets.clear();
        if (!encoder->compress(frame, packets, &error)) {
            if (!encoderFailureReported) {
                encoderFailureReported = true;
                reportLoss(TRAVISK_ERR_CODEC, "frames could not be compressed: " + error);
            }
            return CycleOutcome::Skipped;
        }
        if (packets.empty())
            return CycleOutcome::Skipped;
        return writePackets() ? CycleOutcome::Written : CycleOutcome::WriteFailed;
    }

    bool writePackets()
    {
        for (const auto& packet : packets) {
            std::string error;
            if (!file->putVideo(packet.data.data(), packet.data.size(), packet.keyFrame, &error)) {
                reportLoss(TRAVISK_ERR_WRITE,
                           "recording stopped: a frame could not be written to " + path + ": " + error);
                return false;
            }
        }
        return true;
    }

    void threadMain()
    {
        const CaptureLoopResult loop = runCaptureLoop(m_CaptureState, framesPerSecond, *this, clock);
        packets.clear();
        encoder->finish(packets);
        if (!loop.endedByWriteFailure)
            writePackets();
        const uint32_t written = file->videoFrames();
        const FrameRate rate = correctedFrameRate(written, loop, playRate);
        file->setFrameRate(rate.rate, rate.scale);
        std::fprintf(stderr,
                     "travisk: %s: %u frames in %lld ms, %u late cycles, %u failed grabs, %u/%u fps\n",
                     path.c_str(), written, static_cast<long long>(loop.lastEndMs - loop.firstTickMs),
                     loop.lateCycles, loop.failedGrabs, rate.rate, rate.scale);
    }
};

// One recording on the AVI file service path: the grab and the sound that
// path's capture thread and sound sink use.
struct ServiceRecording {
    std::unique_ptr<FrameSource> source;
    std::unique_ptr<SoundCapture> sound;
    platform::Frame firstGrab;
    std::mutex grabLock;
};

std::unique_ptr<DirectRecording> g_direct;
std::unique_ptr<ServiceRecording> g_service;

bool isBlank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool failStart(int32_t code, const std::string& text)
{
    m_CaptureState.store(CAPTURE_STOPPED);
    setLastError(code, text);
    return false;
}

const AudioFormatEntry* selectedSound()
{
    if (!m_bCapAUdio)
        return nullptr;
    return audioFormatForFlag(m_AudioFormatFlag);
}

bool startServicePath(const CaptureBackends& backends, std::unique_ptr<FrameSource> source,
                      platform::Frame firstGrab)
{
    if (!backends.startServicePath)
        return failStart(TRAVISK_ERR_OPEN_FILE, "recording through the AVI file service is not available");
    // This path records with Microsoft Video 1, and the selection follows.
    if (backends.selectDefaultCodec)
        backends.selectDefaultCodec();
    auto recording = std::make_unique<ServiceRecording>();
    recording->source = std::move(source);
    recording->firstGrab = std::move(firstGrab);
    ServiceRecording* raw = recording.get();

    AviFileCaptureSetup setup;
    setup.firstGrab = &raw->firstGrab;
    setup.grabFrame = [raw]() {
        std::lock_guard lock(raw->grabLock);
        platform::Frame frame;
        std::string error;
        if (!raw->source->grab(frame, &error))
            return platform::Frame();
        return frame;
    };
    const AudioFormatEntry* sound = selectedSound();
    if (sound && backends.soundFormatOffered && !backends.soundFormatOffered()) {
        std::fprintf(
            stderr, "travisk: the capture device does not offer the sound format; recording without sound\n");
        sound = nullptr;
    }
    if (sound && backends.makeSoundCapture) {
        setup.audioChannels = sound->channels;
        setup.audioSampleRate = static_cast<int>(sound->sampleRate);
        setup.audioBits = sound->bits;
        const platform::WaveFormat format = sound->waveFormat();
        setup.startAudio = [raw, backends, format]() {
            raw->sound = backends.makeSoundCapture();
            std::string error;
            auto sink = [backends](const uint8_t* data, size_t size) {
                return backends.serviceSoundSink && backends.serviceSoundSink(data, size);
            };
            if (!raw->sound || !raw->sound->start(format, waveBufferFrames(), sink, &error)) {
                std::fprintf(stderr, "travisk: sound capture did not start: %s\n", error.c_str());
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
    g_service = std::move(recording);
    if (!backends.startServicePath(setup)) {
        if (g_service->sound)
            g_service->sound->stop(false);
        g_service.reset();
        m_CaptureState.store(CAPTURE_STOPPED);
        if (lastErrorCode() == TRAVISK_OK)
            setLastError(TRAVISK_ERR_OPEN_FILE, "the recording through the AVI file service did not start");
        return false;
    }
    return true;
}

bool startDirectPath(const CaptureBackends& backends, uint32_t handler, std::unique_ptr<FrameSource> source,
                     platform::Frame firstGrab, const std::string& path)
{
    auto recording = std::make_unique<DirectRecording>();
    recording->source = std::move(source);
    recording->path = path;
    recording->playRate = std::max<uint32_t>(dwVideoRate, 1);
    recording->framesPerSecond = std::max<int32_t>(m_avi_FPS, 1);

    const int width = firstGrab.width();
    const int height = firstGrab.height();
    const platform::PixelFormat format = firstGrab.format();

    recording->encoder = backends.makeEncoder ? backends.makeEncoder() : nullptr;
    if (!recording->encoder)
        return failStart(TRAVISK_ERR_CODEC, "no compressor available");
    platform::SequenceOptions options;
    options.frameRate = recording->playRate;
    options.keyFrameInterval = std::max<int32_t>(CompkeyFrame, 1);
    // A rectangle the codec cannot take whole (a host that set the exported
    // size to an odd value, or a codec with coarser blocks) is recorded as its
    // largest top-left part the codec takes, rather than refused.
    options.cropToFit = true;
    std::string error;
    if (!recording->encoder->start(handler, width, height, format, options, &error)) {
        if (backends.showError)
            backends.showError(m_hCaptureWnd, "Compressor Fail! ", "Error");
        return failStart(TRAVISK_ERR_CODEC, "the compressor could not be started: " + error);
    }

    recording->file = backends.openVideoFile ? backends.openVideoFile(path, &error) : nullptr;
    if (!recording->file) {
        std::vector<platform::CompressedFrame> discard;
        recording->encoder->finish(discard);
        return failStart(TRAVISK_ERR_OPEN_FILE, "the output file could not be created: " + error);
    }
    // The stream carries the size the codec encodes (smaller when cropped).
    const platform::CodecOutputFormat& coded = recording->encoder->outputFormat();
    const int codedWidth = coded.width > 0 ? coded.width : width;
    const int codedHeight = coded.height > 0 ? coded.height : height;
    if (!recording->file->setVideo(codedWidth, codedHeight, recording->playRate, 1, coded, &error)) {
        std::vector<platform::CompressedFrame> discard;
        recording->encoder->finish(discard);
        recording->file->close(nullptr);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return failStart(TRAVISK_ERR_OPEN_FILE, "the video format could not be written: " + error);
    }
    recording->frame = std::move(firstGrab);

    // Sound that the device does not offer is simply not recorded.
    if (const AudioFormatEntry* sound = selectedSound(); sound && backends.makeSoundCapture) {
        recording->sound = backends.makeSoundCapture();
        VideoFile* file = recording->file.get();
        auto sink = [file](const uint8_t* data, size_t size) {
            if (file->putAudio(data, size))
                return true;
            reportLoss(TRAVISK_ERR_WRITE, "sound could not be written to the recording");
            return false;
        };
        const platform::WaveFormat format = sound->waveFormat();
        // The format goes first: the first block may arrive before start returns.
        recording->file->setAudio(sound->channels, static_cast<int>(sound->sampleRate), sound->bits);
        if (!recording->sound || !recording->sound->start(format, waveBufferFrames(), sink, &error)) {
            std::fprintf(stderr, "travisk: recording without sound: %s\n", error.c_str());
            recording->sound.reset();
            recording->file->setAudio(0, 0, 0);
        }
    }

    // The state is running before the thread exists, so a stop right after a
    // successful start always ends it.
    m_CaptureState.store(CAPTURE_RUNNING);
    try {
        DirectRecording* raw = recording.get();
        recording->thread = std::thread([raw] { raw->threadMain(); });
    } catch (const std::system_error& e) {
        m_CaptureState.store(CAPTURE_STOPPED);
        if (recording->sound)
            recording->sound->stop(false);
        std::vector<platform::CompressedFrame> discard;
        recording->encoder->finish(discard);
        recording->file->close(nullptr);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return failStart(TRAVISK_ERR_THREAD,
                         std::string("the capture thread could not be started: ") + e.what());
    }
    g_direct = std::move(recording);
    return true;
}

} // namespace

void setCaptureBackends(const CaptureBackends* backends)
{
    std::lock_guard lock(g_backendLock);
    backendStore() = backends ? *backends : CaptureBackends{};
}

int waveBufferFrames()
{
    return std::max<int32_t>(m_WaveBufferSamples, 1);
}

bool startCapture()
{
    const int32_t state = m_CaptureState.load();
    if (state == CAPTURE_RUNNING || state == CAPTURE_PAUSED) {
        // Refused without touching the running recording or its outcome.
        return false;
    }
    clearLastError();
    const CaptureBackends backends = currentBackends();

    const std::string path = m_pStrFileNameFull;
    if (isBlank(path))
        return failStart(TRAVISK_ERR_FILE_NAME, "no output file name was given");
    if (uCapWhith <= 0 || uCapHight <= 0 || uCapWhith > kMaxCaptureSize || uCapHight > kMaxCaptureSize)
        return failStart(TRAVISK_ERR_RECT, "the capture rectangle " + std::to_string(uCapWhith) + "x" +
                                               std::to_string(uCapHight) + " is empty or too large");

    std::unique_ptr<FrameSource> source = backends.makeFrameSource ? backends.makeFrameSource() : nullptr;
    std::string error;
    if (!source || !source->open(&error))
        return failStart(TRAVISK_ERR_GRAB, "the screen cannot be grabbed: " + error);
    int screenWidth = 0;
    int screenHeight = 0;
    if (source->screenSize(screenWidth, screenHeight)) {
        const int64_t right = static_cast<int64_t>(uCapLeft) + uCapWhith;
        const int64_t bottom = static_cast<int64_t>(uCapTop) + uCapHight;
        if (right <= 0 || bottom <= 0 || uCapLeft >= screenWidth || uCapTop >= screenHeight)
            return failStart(TRAVISK_ERR_RECT, "the capture rectangle lies outside the screen");
    }
    platform::Frame firstGrab;
    if (!source->grab(firstGrab, &error) || firstGrab.isNull())
        return failStart(TRAVISK_ERR_GRAB, "the screen cannot be grabbed: " + error);

    const uint32_t handler = backends.codecHandler ? backends.codecHandler(m_uVideoCodeIndex) : 0;
    if (handler == 0 || handler == platform::kFourccMSVC)
        return startServicePath(backends, std::move(source), std::move(firstGrab));

    std::string reason;
    if (backends.codecAccepts &&
        !backends.codecAccepts(handler, firstGrab.width(), firstGrab.height(), firstGrab.format(), &reason)) {
        const bool useDefault = backends.askUseDefaultCodec &&
                                backends.askUseDefaultCodec(m_hCaptureWnd, m_strMsgBoxInfo, m_strMsgBoxTitle);
        if (!useDefault)
            return failStart(TRAVISK_ERR_CANCELLED, "the codec does not take the screen format (" + reason +
                                                        ") and the default codec was declined");
        return startServicePath(backends, std::move(source), std::move(firstGrab));
    }
    return startDirectPath(backends, handler, std::move(source), std::move(firstGrab), path);
}

void stopCapture()
{
    if (m_CaptureState.load() == CAPTURE_STOPPED)
        return;
    m_CaptureState.store(CAPTURE_STOPPED);

    if (g_service) {
        const CaptureBackends backends = currentBackends();
        if (backends.stopServicePath && !backends.stopServicePath() && lastErrorCode() == TRAVISK_OK)
            setLastError(TRAVISK_ERR_FINISH, "the recording could not be saved");
        if (g_service->sound)
            g_service->sound->stop(true);
        g_service.reset();
        return;
    }
    if (!g_direct)
        return; // paused while stopped: no recording ever ran

    std::unique_ptr<DirectRecording> recording = std::move(g_direct);
    recording->clock.interrupt();
    if (recording->thread.joinable())
        recording->thread.join();
    // The sound is drained into the file before it is closed: the last partly
    // filled buffer belongs to the recording.
    if (recording->sound)
        recording->sound->stop(true);
    std::string error;
    if (!recording->file->close(&error))
        reportLoss(TRAVISK_ERR_FINISH, "the recording " + recording->path + " is incomplete: " + error);
    m_pStrFileNameFull.clear();
}

void pauseCapture()
{
    m_CaptureState.store(CAPTURE_PAUSED);
    if (g_direct && g_direct->sound)
        g_direct->sound->setPaused(true);
    if (g_service && g_service->sound)
        g_service->sound->setPaused(true);
}

} // namespace quorvid::travisk
