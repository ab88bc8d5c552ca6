#pragma once
// Start, stop and pause of a recording, and the routes it takes: the direct
// route grabs the capture rectangle, compresses with the selected codec,
// writes the AVI file with our own writer and records sound beside it;
// recordings whose codec is Microsoft Video 1, has no handler, or lies
// outside the codec list take the AVI file service route
// (travisk/AviFilePath.h). Both routes run the one paced loop of
// travisk/CaptureLoop.h on the capture thread, which only grabs; compression
// and writing run beside it (travisk/EncodePipeline.h).
//
// A Recorder is built from the parts it records with (screen, codec, file,
// sound, the service route) and the host-facing side (message boxes and
// save-progress events), so the start/stop rules run with fakes in tests.
// The library builds one from the real parts (travisk/RecorderParts.h) and
// the Qt host (travisk/QtHostUi.h). The settings and the capture state stay
// module-wide (travisk/State.h): one recording at a time per process.

#include "platform/codecs/Codecs.h"
#include "platform/format/WaveFormat.h"
#include "platform/frame/Frame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvid::travisk {

struct AviFileCaptureSetup;

// Grabs the capture rectangle (read from the settings at every grab, with the
// cursor flag of that moment).
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Connects to the screen; false with *error when it cannot.
    virtual bool open(std::string* error) = 0;
    // Size of the screen, for refusing a rectangle that lies wholly outside it.
    virtual bool screenSize(int& width, int& height) = 0;
    // Grabs into frame (allocated on the first call, reused afterwards).
    virtual bool grab(platform::Frame& frame, std::string* error) = 0;
};

// One compression sequence (platform::SequenceCompressor in the library).
// Each encoding thread of a recording has its own.
class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;
    virtual bool start(uint32_t fourcc, int width, int height, platform::PixelFormat format,
                       const platform::SequenceOptions& options, std::string* error) = 0;
    // Appends the packets of this frame (or of frames held back before) to out.
    virtual bool compress(const platform::Frame& frame, platform::PacketList& out, std::string* error) = 0;
    // Drains delayed frames and closes the encoder.
    virtual bool finish(platform::PacketList& out) = 0;
    virtual const platform::CodecOutputFormat& outputFormat() const = 0;
    // True when no frame depends on another (intra-only codecs): several
    // sequences may then share a recording's frames, one per thread.
    virtual bool independentFrames() const = 0;
};

// The direct route's AVI file (platform/avi's writer in the library). Calls
// come from the encoding threads (one at a time, in frame order) and the
// sound thread; the implementation serialises.
class VideoFile {
public:
    virtual ~VideoFile() = default;
    virtual bool setVideo(int width, int height, uint32_t rate, uint32_t scale,
                          const platform::CodecOutputFormat& format, std::string* error) = 0;
    // The sound format; channels 0 means no sound.
    virtual bool setAudio(const platform::WaveFormat& format) = 0;
    virtual bool putVideo(const void* data, size_t length, bool keyFrame, std::string* error) = 0;
    virtual bool putAudio(const void* data, size_t length) = 0;
    virtual void setFrameRate(uint32_t rate, uint32_t scale) = 0;
    virtual uint32_t videoFrames() = 0;
    // Whether the latest write that failed found no room for the file (a
    // full disk, the user's quota or the file-size limit).
    virtual bool outOfRoom() = 0;
    // Finishes and closes the file; false (with *error) when it is not complete
    // or chunks were lost on the way.
    virtual bool close(std::string* error) = 0;
};

// Records sound and hands blocks to a sink on its own thread.
class SoundCapture {
public:
    using Sink = std::function<bool(const uint8_t* data, size_t size)>;
    virtual ~SoundCapture() = default;
    // Records `format` in blocks of `blockFrames` sample frames.
    virtual bool start(const platform::WaveFormat& format, int blockFrames, Sink sink,
                       std::string* error) = 0;
    virtual void setPaused(bool paused) = 0;
    // Stops; with drain, every recorded byte (the last partial block too)
    // reaches the sink before this returns; without, what is queued is dropped.
    virtual void stop(bool drain) = 0;
};

// What the user sees of a recording. Called on the host's thread, except
// captureEnded.
class HostUi {
public:
    virtual ~HostUi() = default;
    // The codec question box (OK and Cancel): true for OK, record with the
    // default codec.
    virtual bool askUseDefaultCodec(const std::string& text, const std::string& caption) = 0;
    // An error box with an OK button.
    virtual void showError(const std::string& text, const std::string& caption) = 0;
    // The save-progress message of the service route: -1 before saving,
    // 0..100 while saving, 101 after.
    virtual void saveProgress(int wParam) = 0;
    // The recording stopped by itself and waits for the host's stop to
    // finish its file. Called once, on a recording thread.
    virtual void captureEnded() = 0;
};

// The pieces a recording is made of.
struct RecorderParts {
    std::function<std::unique_ptr<FrameSource>()> makeFrameSource;
    std::function<std::unique_ptr<FrameEncoder>()> makeEncoder;
    // Whether the codec takes frames of this format at this size, or cropped
    // to the largest size it takes (reason when not).
    std::function<bool(uint32_t fourcc, int width, int height, platform::PixelFormat format,
                       std::string* reason)>
        codecAccepts;
    std::function<std::unique_ptr<VideoFile>(const std::string& path, std::string* error)> openVideoFile;
    std::function<std::unique_ptr<SoundCapture>()> makeSoundCapture;
    // Whether the capture device offers the selected sound format (unset:
    // assume it does). The service route records sound only then.
    std::function<bool()> soundFormatOffered;
    // Selects Microsoft Video 1 in the codec list when it is installed.
    std::function<void()> selectDefaultCodec;
    // The AVI file service route.
    std::function<bool(const AviFileCaptureSetup& setup)> startServicePath;
    std::function<bool()> stopServicePath;
    // Where the sound of a service-route recording goes.
    std::function<bool(const void* data, size_t bytes)> serviceSoundSink;
};

// The recorder behind StartCapture, StopCapture and PausedCap. Never throws
// from its operations; failures leave the state 103 and a reason for
// GetCaptureLastError. Used from the host thread only.
class Recorder {
public:
    Recorder(RecorderParts parts, HostUi& host);
    // Stops a recording that still runs, so no thread outlives the recorder.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool start();
    void stop();
    void pause();

private:
    struct DirectRecording;
    struct ServiceRecording;
    bool startServicePath(std::unique_ptr<FrameSource> source, platform::Frame firstGrab);
    bool startDirectPath(uint32_t handler, std::unique_ptr<FrameSource> source, platform::Frame firstGrab,
                         const std::string& path);
    void stopDirect();
    void stopService();

    RecorderParts parts_;
    HostUi& host_;
    std::unique_ptr<DirectRecording> direct_;
    std::unique_ptr<ServiceRecording> service_;
};

// Blocks of sound delivered per wave-in buffer (sample frames).
int waveBufferFrames();

} // namespace quorvid::travisk
