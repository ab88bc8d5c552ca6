/*
 * Adapts the platform layer to the recorder's interfaces: the X11 screen grabber as the frame
 * source, the sequence compressor as the encoder, the AVI writer's functions as the video file,
 * and the module's wave-in as sound capture. realRecorderParts() puts factories for these together
 * with the codec checks and the file service route into one RecorderParts. Each adapter turns the
 * platform's success flag into a bool, copying the platform's last error text into *error on
 * failure. WriterFile owns its AVI handle: either close() or its destructor closes it.
 */
#include "travisk/RecorderParts.h"

#include "travisk/AviFilePath.h"
#include "travisk/CodecList.h"
#include "travisk/State.h"
#include "travisk/WaveIn.h"

#include "platform/avi/AviWriter.h"
#include "platform/codecs/Codecs.h"
#include "platform/x11/ScreenGrabber.h"

#include <algorithm>

namespace quorvid::travisk {

namespace {

class ScreenSource : public FrameSource {
public:
    bool open(std::string* error) override
    {
        // On failure, the grabber's last error text goes to *error.
        if (grabber_.open())
            return true;
        *error = grabber_.lastError();
        return false;
    }
    bool screenSize(int& width, int& height) override
    {
        const platform::ScreenInfo info = grabber_.screenInfo();
        width = info.width;
        height = info.height;
        // The size only counts as known when both sides are positive.
        return width > 0 && height > 0;
    }
    bool grab(platform::Frame& frame, std::string* error) override
    {
        // The rectangle and the cursor flag come from the module settings at every grab, so each
        // frame uses the values current at that moment.
        const platform::ScreenRect rect{uCapLeft, uCapTop, uCapWhith, uCapHight};
        if (grabber_.grab(rect, m_bCaputerCur, frame, true))
            return true;
        if (error)
            *error = grabber_.lastError();
        return false;
    }

private:
    platform::ScreenGrabber grabber_;
};

class CodecEncoder : public FrameEncoder {
public:
    bool start(uint32_t fourcc, int width, int height, platform::PixelFormat format,
               const platform::SequenceOptions& options, std::string* error) override
    {
        if (compressor_.start(fourcc, width, height, format, options))
            return true;
        *error = compressor_.lastError();
        return false;
    }
    bool compress(const platform::Frame& frame, platform::PacketList& out, std::string* error) override
    {
        if (compressor_.compress(frame, out))
            return true;
        *error = compressor_.lastError();
        return false;
    }
    bool finish(platform::PacketList& out) override { return compressor_.finish(out); }
    const platform::CodecOutputFormat& outputFormat() const override { return compressor_.outputFormat(); }
    bool independentFrames() const override
    {
        // Without a codec this is false. Codecs that offer key frames count as dependent and are
        // not treated as independent.
        return compressor_.codec() && !compressor_.codec()->supportsKeyFrames;
    }

private:
    platform::SequenceCompressor compressor_;
};

using platform::avi_output;

class WriterFile : public VideoFile {
public:
    explicit WriterFile(avi_output* avi) : avi_(avi) {}
    // close() sets avi_ to null, so the destructor closes only a file that was never closed.
    ~WriterFile() override
    {
        if (avi_)
            platform::AVI_close_file(avi_);
    }
    bool setVideo(int width, int height, uint32_t rate, uint32_t scale,
                  const platform::CodecOutputFormat& format, std::string* error) override
    {
        // The handler FourCC is written as its text form, as the AVI stream header expects.
        const std::string handler = platform::fourCCText(format.handler);
        platform::AviVideoFormat strf;
        strf.compression = format.compression;
        strf.bitCount = format.bitCount;
        strf.imageSize = format.imageSize;
        strf.extradata.assign(format.extradata.begin(), format.extradata.end());
        // The rate goes in as a fraction: rate 30000 with scale 1001 gives 29.97 frames per
        // second. The three calls stop at the first failure, and that failure's text is reported.
        if (platform::AVI_set_video_params(avi_, width, height, static_cast<double>(rate) / scale,
                                           handler.c_str()) != 0 ||
            platform::AVI_set_video_rate(avi_, rate, scale) != 0 ||
            platform::AVI_set_video_format(avi_, strf) != 0) {
            *error = platform::AVI_last_error_text(avi_);
            return false;
        }
        return true;
    }
    bool setAudio(const platform::WaveFormat& format) override
    {
        // Sound failures carry no text: only success or failure is returned.
        return platform::AVI_set_audio_params(avi_, format.channels, static_cast<long>(format.samplesPerSec),
                                              format.bitsPerSample, format.formatTag) == 0;
    }
    bool putVideo(const void* data, size_t length, bool keyFrame, std::string* error) override
    {
        if (platform::AVI_put_video_frame(avi_, data, static_cast<long>(length), keyFrame) == 0)
            return true;
        *error = platform::AVI_last_error_text(avi_);
        return false;
    }
    bool putAudio(const void* data, size_t length) override
    {
        return platform::AVI_put_audio_chunk(avi_, data, static_cast<long>(length)) == 0;
    }
    void setFrameRate(uint32_t rate, uint32_t scale) override
    {
        platform::AVI_set_video_rate(avi_, rate, scale);
    }
    uint32_t videoFrames() override { return platform::AVI_video_frames(avi_); }
    // Tells a full disk apart from other write failures, using the writer's last system error.
    bool outOfRoom() override { return platform::isNoRoomError(platform::AVI_last_system_error(avi_)); }
    bool close(std::string* error) override
    {
        // The handle is dropped before the close is tried, so even a failed close is not repeated
        // by the destructor.
        avi_output* avi = avi_;
        avi_ = nullptr;
        platform::AviError failure;
        if (platform::AVI_close_file(avi, &failure) == 0)
            return true;
        if (error)
            *error = failure.text;
        return false;
    }

private:
    avi_output* avi_;
};

// The recording's wave-in capture (one per process), in the format and block
// size it is given.
class WaveInSound : public SoundCapture {
public:
    explicit WaveInSound(PcmSourceOpener openSource) : openSource_(std::move(openSource)) {}
    ~WaveInSound() override
    {
        // Destroying the capture while it is running stops it with drain set to true.
        if (running_)
            StopAudioCapture(true);
    }
    bool start(const platform::WaveFormat& format, int blockFrames, Sink sink, std::string* error) override
    {
        std::unique_ptr<platform::PcmSource> source;
        if (openSource_) {
            // Only a caller's opener can fail here. Without one, source stays null and the capture
            // device is used.
            source = openSource_(format);
            if (!source) {
                if (error)
                    *error = "no sound source";
                return false;
            }
        }
        running_ = StartAudioCaptureIn(
            format, static_cast<size_t>(std::max(blockFrames, 1)), std::move(source),
            [sink = std::move(sink)](const void* data, size_t bytes) {
                // Passes the wave-in's untyped buffer on to the sink as bytes, returning the
                // sink's answer.
                return sink(static_cast<const uint8_t*>(data), bytes);
            },
            error);
        return running_;
    }
    void setPaused(bool paused) override
    {
        // Only pausing is forwarded; a call with false does nothing here.
        if (paused && running_)
            PauseAudioCapture();
    }
    void stop(bool drain) override
    {
        if (running_)
            StopAudioCapture(drain);
        // Cleared even when the capture was not running, so a second stop does nothing.
        running_ = false;
    }

private:
    PcmSourceOpener openSource_;
    bool running_ = false;
};

} // namespace

std::unique_ptr<SoundCapture> makeWaveInSound(PcmSourceOpener openSource)
{
    return std::make_unique<WaveInSound>(std::move(openSource));
}

RecorderParts realRecorderParts()
{
    RecorderParts b;
    b.makeFrameSource = [] { return std::make_unique<ScreenSource>(); };
    b.makeEncoder = [] { return std::make_unique<CodecEncoder>(); };
    b.codecAccepts = [](uint32_t fourcc, int width, int height, platform::PixelFormat format,
                        std::string* reason) {
        const platform::CodecDescriptor* codec = platform::findCodec(fourcc);
        if (!codec) {
            *reason = "the codec is not installed";
            return false;
        }
        // The exact size is tried first, and its reason is kept if the check fails.
        if (platform::codecAcceptsInput(*codec, width, height, format, reason))
            return true;
        // A size the codec cannot take whole is recorded cropped to one it
        // can (the direct path starts its compressor with cropToFit); only a
        // pixel format it cannot take at all needs the question.
        int fitWidth = width;
        int fitHeight = height;
        // codecFitSize shrinks the size in place to one the codec takes. A size that shrinks to
        // nothing is refused.
        platform::codecFitSize(*codec, fitWidth, fitHeight);
        return fitWidth > 0 && fitHeight > 0 &&
               platform::codecAcceptsInput(*codec, fitWidth, fitHeight, format);
    };
    b.openVideoFile = [](const std::string& path, std::string* error) -> std::unique_ptr<VideoFile> {
        platform::AviError failure;
        // The file is created with default options; on failure the writer's error text is passed
        // on.
        avi_output* avi = platform::AVI_create_output_file(path.c_str(), {}, &failure);
        if (!avi) {
            *error = failure.text;
            return nullptr;
        }
        return std::make_unique<WriterFile>(avi);
    };
    b.makeSoundCapture = [] { return makeWaveInSound(); };
    // The offer is checked against the audio format flag currently set by SetAudioFormat.
    b.soundFormatOffered = [] { return IsWaveFormatSupported(m_AudioFormatFlag); };
    b.selectDefaultCodec = [] { setDefaultVideoCodec(); };
    // The service route's start, stop and sound sink go straight to the module's AVI file capture
    // functions.
    b.startServicePath = [](const AviFileCaptureSetup& setup) { return StartAviFileCapture(setup); };
    b.stopServicePath = [] { return StopAviFileCapture(); };
    b.serviceSoundSink = [](const void* data, size_t bytes) { return OnWaveDataAviFile(data, bytes); };
    return b;
}

} // namespace quorvid::travisk
