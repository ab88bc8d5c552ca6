#pragma once
// Start, stop and pause of a recording, and the direct path: grab the capture
// rectangle, compress with the selected codec, write the library's own AVI
// file, record sound beside it. Recordings whose codec is Microsoft Video 1,
// has no handler, or lies outside the codec list go through the AVI file
// service path (travisk/AviFilePath.h).
//
// The screen, the codec, the file, the sound, the message boxes and the AVI
// file service path are reached through CaptureBackends, so the start/stop
// rules can be exercised with fakes; the library uses realCaptureBackends().

#include "platform/codecs/Codecs.h"
#include "platform/format/WaveFormat.h"
#include "platform/frame/Frame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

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
class FrameEncoder {
public:
    virtual ~FrameEncoder() = default;
    virtual bool start(uint32_t fourcc, int width, int height, platform::PixelFormat format,
                       const platform::SequenceOptions& options, std::string* error) = 0;
    virtual bool compress(const platform::Frame& frame, std::vector<platform::CompressedFrame>& out,
                          std::string* error) = 0;
    // Drains delayed frames and closes the encoder.
    virtual bool finish(std::vector<platform::CompressedFrame>& out) = 0;
    virtual const platform::CodecOutputFormat& outputFormat() const = 0;
};

// The direct path's AVI file (travisk/AviWriter.h in the library). All calls
// may come from two threads (video and sound); the implementation serialises.
class VideoFile {
public:
    virtual ~VideoFile() = default;
    virtual bool setVideo(int width, int height, uint32_t rate, uint32_t scale,
                          const platform::CodecOutputFormat& format, std::string* error) = 0;
    virtual bool setAudio(int channels, int sampleRate, int bits) = 0;
    virtual bool putVideo(const void* data, size_t length, bool keyFrame, std::string* error) = 0;
    virtual bool putAudio(const void* data, size_t length) = 0;
    virtual void setFrameRate(uint32_t rate, uint32_t scale) = 0;
    virtual uint32_t videoFrames() = 0;
    // Finishes and closes the file; false (with *error) when it is not complete
    // or chunks were lost on the way.
    virtual bool close(std::string* error) = 0;
};

// Records sound and hands blocks to a sink on its own thread.
class SoundCapture {
public:
    using Sink = std::function<bool(const uint8_t* data, size_t size)>;
    virtual ~SoundCapture() = default;
    virtual bool start(const platform::WaveFormat& format, int blockFrames, Sink sink,
                       std::string* error) = 0;
    virtual void setPaused(bool paused) = 0;
    // Stops; with drain, every recorded byte (the last partial block too)
    // reaches the sink before this returns.
    virtual void stop(bool drain) = 0;
};

struct CaptureBackends {
    // Handler FOURCC of the codec list entry (0: none / outside the list);
    // also sets the header FOURCC as the codec lookup does.
    std::function<uint32_t(int32_t index)> codecHandler;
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
    // assume it does). The service path records sound only then.
    std::function<bool()> soundFormatOffered;
    // The codec question box: true for OK (record with the default codec).
    std::function<bool(QWidget* owner, const std::string& text, const std::string& caption)>
        askUseDefaultCodec;
    // An error box with an OK button.
    std::function<void(QWidget* owner, const std::string& text, const std::string& caption)> showError;
    // Selects Microsoft Video 1 in the codec list when it is installed.
    std::function<void()> selectDefaultCodec;
    // The AVI file service path.
    std::function<bool(const AviFileCaptureSetup& setup)> startServicePath;
    std::function<bool()> stopServicePath;
    // Where the sound of a service-path recording goes.
    std::function<bool(const void* data, size_t bytes)> serviceSoundSink;
};

// The pieces the library records with.
CaptureBackends realCaptureBackends();

// Replaces the backends (the library installs the real ones when it is
// loaded; tests install fakes); null leaves none, and every start fails.
// Only while no recording runs.
void setCaptureBackends(const CaptureBackends* backends);

// The exports' work. Never throw.
bool startCapture();
void stopCapture();
void pauseCapture();

// Blocks of sound delivered per wave-in buffer (sample frames).
int waveBufferFrames();

} // namespace quorvid::travisk
