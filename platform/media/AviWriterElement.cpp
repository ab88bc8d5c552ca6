// The recording writer: the system's one AVI writer (platform/avi) behind a
// GStreamer element "quorvidaviwriter" with request pins "vids" and "auds".
// Each pin ends in a small sink inside the bin that hands every buffer to the
// writer under one lock; chunks interleave as they arrive. The file is
// created when the element starts (READY to PAUSED) and finished when it goes
// to NULL, so a graph stopped to READY and run again goes on in one file.
//
// Video: raw BGR/BGRx/RGB16/RGB15 frames are written as bottom-up DIBs (the
// rows of GStreamer's top-down frames reversed), MJPEG and DV as they come.
// Sound: PCM, or compressed (MP3, MP2, AC-3, A-law, mu-law, MS and IMA ADPCM)
// with its full wave format.
//
// Timing: encoders stamp their output with offsets, or not at all, so each
// buffer's time is its running time in its segment. Time zero is the first
// video frame of a file; sound before it is cut. A video stamp more than 1.5
// frame intervals after the last one becomes empty chunks up to its place, so
// the sound stays in step with the picture. A frame without a stamp simply
// follows the last one.
//
// File switch: setting "location" while a file is open takes the running
// time of that moment as the change's time and asks the encoder upstream for
// a key frame from then on. The new file begins on the first video buffer at
// or after that time that is not a delta unit, so frames captured before the
// change, still on their way through a slow encoder or queue, stay in the old
// file. Sound goes by its time too: what reaches past the change's time waits
// until the new file's first frame says where it begins, and the old file
// stays open until the sound has passed that point, so neither file loses
// the sound still on its way, nor gets it out of step with its picture.
//
// A full disk (ENOSPC, EDQUOT, or the process's file-size limit) ends the
// file: no partial chunk stays in it, the index and header are finished as
// far as they fit, and a RESOURCE/NO_SPACE_LEFT error goes to the bus. Any
// other failure, an exception on the way included, ends it the same way with
// a RESOURCE/WRITE error, and the buffer it happened on returns
// GST_FLOW_ERROR: a frame is never dropped while the graph takes it as
// written.

#include "platform/media/AviWriterElement.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "platform/avi/AviWriter.h"
#include "platform/log/Log.h"
#include "platform/media/Caps.h"
#include "platform/media/ElementRegistration.h"
#include "platform/media/HandOver.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/RunningTime.h"

GST_DEBUG_CATEGORY_STATIC(qv_aviwriter_debug);
#define GST_CAT_DEFAULT qv_aviwriter_debug

namespace quorvid::platform::media {

namespace {

const platform::LogCategory kLog{"media"};

constexpr const char* kVideoCaps =
    "video/x-raw, format=(string){ BGR, BGRx, RGB16, RGB15 }; image/jpeg; "
    "video/x-dv, systemstream=(boolean)false; "
    "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au; "
    "video/mpeg, mpegversion=(int)4, systemstream=(boolean)false; video/x-huffyuv; "
    "video/x-wmv, wmvversion=(int)2; video/x-msvideocodec, msvideoversion=(int)1; video/x-zmbv";

// Compressed video that the AVI carries under a FOURCC with the encoder's
// codec data as extra bytes.
struct CompressedVideo {
    const char* caps;
    std::uint32_t fourcc;
};
const CompressedVideo kCompressedVideo[] = {
    {"video/x-h264", makeFourCC('H', '2', '6', '4')},
    {"video/mpeg", makeFourCC('F', 'M', 'P', '4')},
    {"video/x-huffyuv", makeFourCC('H', 'F', 'Y', 'U')},
    {"video/x-wmv", makeFourCC('W', 'M', 'V', '2')},
    {"video/x-msvideocodec", makeFourCC('M', 'S', 'V', 'C')},
    {"video/x-zmbv", makeFourCC('Z', 'M', 'B', 'V')},
};
constexpr const char* kAudioCaps =
    "audio/x-raw, format=(string){ U8, S16LE }, layout=(string)interleaved; "
    "audio/mpeg, mpegversion=(int)1, layer=(int)[ 2, 3 ]; audio/x-ac3; audio/x-alaw; audio/x-mulaw; "
    "audio/x-adpcm, layout=(string){ microsoft, dvi }";

enum {
    PropLocation = 1,
    PropPreallocated,
    PropRiffLimit,
    PropFaultAfterBytes,
    PropFaultErrno,
    PropFaultThrows,
    PropMasterStream,
    PropCloseError
};

constexpr std::int64_t kNone = INT64_MIN;
// Sound kept while waiting for the first video frame (about 10 s of CD sound).
constexpr std::size_t kMaxPendingAudio = 2'000'000;
// Empty chunks for one gap at most (10 minutes at 30 fps): a stamp far off
// is a fault upstream, not a pause worth a huge index.
constexpr std::int64_t kMaxGapFrames = 18'000;

// A sink that fails like a full disk once FailAfter bytes would be passed:
// the bytes below the mark are written, the rest refused with Errno. With
// Throws, the first write past the mark throws instead, as an unexpected
// failure would, and the writes after it succeed.
class FaultingSink final : public AviSink {
public:
    FaultingSink(std::unique_ptr<AviSink> Inner, std::uint64_t FailAfter, int Errno, bool Throws)
        : inner_(std::move(Inner)), failAfter_(FailAfter), errno_(Errno), throws_(Throws)
    {
    }
    bool writeAt(uint64_t Offset, const void* Data, size_t Length) override
    {
        if (Offset + Length <= failAfter_ || thrown_)
            return inner_->writeAt(Offset, Data, Length);
        if (throws_) {
            thrown_ = true;
            throw std::runtime_error("a fault injected into the file's writes");
        }
        if (Offset < failAfter_)
            inner_->writeAt(Offset, Data, size_t(failAfter_ - Offset));
        failed_ = true;
        return false;
    }
    bool truncate(uint64_t Length) override { return inner_->truncate(Length); }
    bool close() override { return inner_->close(); }
    std::string errorText() const override { return failed_ ? std::strerror(errno_) : inner_->errorText(); }
    int errorNumber() const override { return failed_ ? errno_ : inner_->errorNumber(); }

private:
    std::unique_ptr<AviSink> inner_;
    std::uint64_t failAfter_;
    int errno_;
    bool throws_;
    bool failed_ = false;
    bool thrown_ = false;
};

// The bit rate (bytes a second) in the first MPEG audio or AC-3 frame header
// of Data; 0 when none is found.
std::uint32_t CompressedByteRate(bool Ac3, const std::uint8_t* Data, std::size_t Size)
{
    if (Ac3) {
        static const int Kbps[] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                   192, 224, 256, 320, 384, 448, 512, 576, 640};
        for (std::size_t I = 0; I + 5 <= Size; ++I)
            if (Data[I] == 0x0B && Data[I + 1] == 0x77) {
                const int Code = (Data[I + 4] & 0x3F) >> 1;
                return Code < 19 ? std::uint32_t(Kbps[Code] * 125) : 0;
            }
        return 0;
    }
    static const int Mpeg1Layer2[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int Mpeg1Layer3[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int Mpeg2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    for (std::size_t I = 0; I + 4 <= Size; ++I) {
        if (Data[I] != 0xFF || (Data[I + 1] & 0xE0) != 0xE0)
            continue;
        const int Version = (Data[I + 1] >> 3) & 3; // 3: MPEG-1
        const int Layer = (Data[I + 1] >> 1) & 3;   // 1: layer 3, 2: layer 2
        const int Index = Data[I + 2] >> 4;
        if (Version == 1 || Layer == 0 || Layer == 3 || Index == 0 || Index == 15)
            continue;
        const int* Table = Version == 3 ? (Layer == 1 ? Mpeg1Layer3 : Mpeg1Layer2) : Mpeg2;
        return std::uint32_t(Table[Index] * 125);
    }
    return 0;
}

struct UnrefCaps {
    void operator()(GstCaps* Caps) const { gst_caps_unref(Caps); }
};
using CapsRef = std::unique_ptr<GstCaps, UnrefCaps>;

class WriterState {
public:
    explicit WriterState(GstElement* Element) : element_(Element) {}
    ~WriterState()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closeLocked();
        gst_caps_replace(&videoCaps_, nullptr);
        gst_caps_replace(&audioCaps_, nullptr);
    }

    // A new name; while a file is open it becomes the next file, begun on
    // the first key frame from Now (running time, kNone when the element
    // does not play: the next key frame). True when a key frame must be
    // asked for, from *From on.
    bool setLocation(const char* Location, std::int64_t Now, std::int64_t* From)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string name = Location ? Location : "";
        if (!writer_) {
            location_ = name;
            pendingLocation_.clear();
            return false;
        }
        if (name == location_ || name.empty()) {
            pendingLocation_.clear();
            switchAt_ = kNone;
            releaseHeldAudio();
            return false;
        }
        // A second name before the change happened keeps the first one's time.
        if (pendingLocation_.empty())
            switchAt_ = Now;
        pendingLocation_ = name;
        *From = switchAt_;
        return hasVideo_;
    }
    std::string location()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return pendingLocation_.empty() ? location_ : pendingLocation_;
    }
    void setPreallocated(bool Value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        preallocated_ = Value;
    }
    bool preallocated()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return preallocated_;
    }
    void setRiffLimit(std::uint64_t Value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        riffLimit_ = Value;
    }
    std::uint64_t riffLimit()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return riffLimit_;
    }
    void setFault(std::uint64_t AfterBytes, int Errno)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (AfterBytes != UINT64_MAX)
            faultAfter_ = AfterBytes;
        if (Errno >= 0)
            faultErrno_ = Errno;
    }
    void setFaultThrows(bool Value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faultThrows_ = Value;
    }
    bool faultThrows()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return faultThrows_;
    }
    std::uint64_t faultAfter()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return faultAfter_;
    }
    int faultErrno()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return faultErrno_;
    }
    void setMasterStream(int Value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        masterStream_ = Value;
    }
    int masterStream()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return masterStream_;
    }
    std::string closeError()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closeError_;
    }
    void setVideoPad(GstPad* Pad)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        videoPad_ = Pad;
        hasVideo_ = Pad != nullptr;
    }
    GstPad* videoPad()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return videoPad_ ? GST_PAD(gst_object_ref(videoPad_)) : nullptr;
    }
    void setHasAudio(bool Value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hasAudio_ = Value;
    }
    // The sound ended: nothing more comes for a file that waits for it.
    void soundEnded()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        audioEnded_ = true;
        closeEnding();
    }

    bool open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        audioEnded_ = false;
        lastAudioEnd_ = kNone;
        if (writer_) {
            // Run again after a stop: the streams start a new running time.
            rebase_ = true;
            closeEnding();
            return true;
        }
        return openLocked();
    }

    void close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closeLocked();
        diskFull_ = false;
    }

    // One buffer of a stream (a streaming thread).
    void write(bool Video, GstSample* Sample)
    {
        GstBuffer* buffer = gst_sample_get_buffer(Sample);
        GstCaps* caps = gst_sample_get_caps(Sample);
        if (!buffer || !caps)
            return;
        // Our own elements upstream stamp buffers on other threads, and a
        // pooled buffer goes back to them once this is done with it.
        TakeOver(buffer);
        struct GiveBack {
            GstBuffer* Buffer;
            ~GiveBack() { HandOver(Buffer); }
        } giveBack{buffer};
        const GstSegment* segment = gst_sample_get_segment(Sample);
        std::int64_t time = kNone;
        if (GST_BUFFER_PTS_IS_VALID(buffer) && segment && segment->format == GST_FORMAT_TIME) {
            const guint64 running =
                gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            if (GST_CLOCK_TIME_IS_VALID(running))
                time = std::int64_t(running);
        }
        struct Mapped {
            GstBuffer* Buffer;
            GstMapInfo Map{};
            bool Ok = gst_buffer_map(Buffer, &Map, GST_MAP_READ);
            ~Mapped()
            {
                if (Ok)
                    gst_buffer_unmap(Buffer, &Map);
            }
        } mapped{buffer};
        if (!mapped.Ok)
            return;
        std::string fullText;
        bool fullDisk = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (Video)
                writeVideo(buffer, caps, mapped.Map, time);
            else
                writeAudio(caps, mapped.Map.data, mapped.Map.size, time);
            fullText.swap(diskFullText_);
            fullDisk = failureIsFullDisk_;
        }
        if (!fullText.empty()) {
            if (fullDisk)
                GST_ELEMENT_ERROR(element_, RESOURCE, NO_SPACE_LEFT, ("%s", fullText.c_str()), (nullptr));
            else
                GST_ELEMENT_ERROR(element_, RESOURCE, WRITE, ("%s", fullText.c_str()), (nullptr));
        }
    }

    // An exception while a buffer was written: the file ends here, finished
    // as far as it goes, as after a failed write, and the bus is told.
    void endAfterFault(const char* What) noexcept
    {
        try {
            std::string text;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                diskFull_ = true;
                failureIsFullDisk_ = false;
                text = "Writing failed: the recording \"" + location_ + "\" ends here (" + What + ").";
                closeEnding();
                closeCurrent();
            }
            logError(kLog, text);
            GST_ELEMENT_ERROR(element_, RESOURCE, WRITE, ("%s", text.c_str()), (nullptr));
        } catch (...) {
            GST_ELEMENT_ERROR(element_, RESOURCE, WRITE, ("Writing failed: the recording ends here."),
                              (nullptr));
        }
    }

private:
    bool openLocked()
    {
        closeError_.clear();
        AviError error;
        std::string text;
        std::unique_ptr<AviSink> sink;
        if (!location_.empty())
            sink = preallocated_ ? openAviFileSinkKeepingLength(location_, &text)
                                 : openAviFileSink(location_, &text);
        if (sink && faultAfter_ > 0)
            sink = std::make_unique<FaultingSink>(std::move(sink), faultAfter_, faultErrno_, faultThrows_);
        AviWriterOptions options;
        if (riffLimit_ > 0)
            options.riffLimit = riffLimit_;
        writer_ = sink ? AVI_create_output_sink(std::move(sink), options, &error) : nullptr;
        if (!writer_) {
            GST_ELEMENT_ERROR(
                element_, RESOURCE, OPEN_WRITE,
                ("Could not create the recording file \"%s\".", location_.c_str()),
                ("%s", location_.empty() ? "no file name" : (text.empty() ? error.text : text).c_str()));
            return false;
        }
        resetFileState();
        return true;
    }

    void resetFileState()
    {
        gst_caps_replace(&videoCaps_, nullptr);
        gst_caps_replace(&audioCaps_, nullptr);
        zero_ = kNone;
        lastVideo_ = kNone;
        frames_ = 0;
        rebase_ = false;
        pendingAudio_.clear();
        pendingAudioBytes_ = 0;
    }

    // Everything ends: sound held for a change that never came belongs to
    // the file that went on.
    void closeLocked()
    {
        pendingLocation_.clear();
        switchAt_ = kNone;
        releaseHeldAudio();
        closeEnding();
        closeCurrent();
    }

    void closeCurrent() { closeFile(writer_, location_); }

    void closeEnding()
    {
        closeFile(ending_.writer, ending_.location);
        gst_caps_replace(&ending_.audioCaps, nullptr);
        ending_ = EndingFile{};
    }

    void closeFile(avi_output*& Writer, const std::string& Location)
    {
        if (!Writer)
            return;
        avi_output* writer = std::exchange(Writer, nullptr);
        if (masterStream_ == 1)
            fitVideoRateToSound(writer);
        AviError error;
        if (AVI_close_file(writer, &error) != 0) {
            logWarning(kLog, "the recording " + Location + " is incomplete: " + error.text);
            closeError_ = error.text;
        }
    }

    // With the sound as master stream the picture lasts as long as the sound:
    // the frame rate becomes frames / sound length.
    void fitVideoRateToSound(avi_output* Writer)
    {
        const std::uint64_t frames = AVI_video_frames(Writer);
        const std::uint64_t bytes = AVI_audio_bytes(Writer);
        if (frames == 0 || bytes == 0 || audioBytesPerSecond_ == 0 || frames > UINT32_MAX / 1000)
            return;
        const std::uint64_t millis = bytes * 1000 / audioBytesPerSecond_;
        // The two streams start and stop on their own chunk edges, so they
        // differ by part of a frame even on one clock; only a drift of more
        // than a frame is the capture rate being off.
        if (interval_ > 0) {
            const std::int64_t pictureNs = std::int64_t(frames) * interval_;
            const std::int64_t soundNs = std::int64_t(bytes * 1000000000 / audioBytesPerSecond_);
            if (std::llabs(soundNs - pictureNs) <= interval_)
                return;
        }
        if (millis > 0 && millis <= UINT32_MAX)
            AVI_set_video_rate(Writer, std::uint32_t(frames * 1000), std::uint32_t(millis));
    }

    // A write into Failed failed: a full disk ends the recording here.
    void checkFailure(avi_output* Failed)
    {
        // Any failed write ends the file here: what is in it stays readable,
        // and writing on past a hole would only hide the loss.
        const int number = AVI_last_system_error(Failed);
        if (number == 0)
            return;
        diskFull_ = true;
        failureIsFullDisk_ = isNoRoomError(number);
        const std::string location = Failed == ending_.writer ? ending_.location : location_;
        closeEnding();
        closeCurrent();
        diskFullText_ =
            (failureIsFullDisk_ ? "The disk is full: the recording \"" : "Writing failed: the recording \"") +
            location + "\" ends here (" + std::strerror(number) + ").";
        logError(kLog, diskFullText_);
    }

    bool switchDue(std::int64_t Time) const
    {
        return !pendingLocation_.empty() && (switchAt_ == kNone || Time == kNone || Time >= switchAt_);
    }

    // The next file begins with a buffer at Start (kNone: unknown).
    void switchFile(std::int64_t Start)
    {
        closeEnding();
        // The old file stays open for the sound up to Start where sound may
        // still come and has a place in it (its time zero is known).
        if (Start != kNone && hasVideo_ && hasAudio_ && !audioEnded_ && writer_ && zero_ != kNone) {
            ending_.writer = std::exchange(writer_, nullptr);
            ending_.location = location_;
            ending_.audioCaps = std::exchange(audioCaps_, nullptr);
            ending_.zero = zero_;
            ending_.end = Start;
        } else {
            closeCurrent();
        }
        location_ = std::exchange(pendingLocation_, std::string());
        switchAt_ = kNone;
        openLocked();
        // The sound held back for this moment goes where its time says.
        releaseHeldAudio();
        if (ending_.writer && lastAudioEnd_ != kNone && lastAudioEnd_ >= Start)
            closeEnding();
    }

    void putVideo(const void* Data, long Length, bool Key)
    {
        if (writer_ && AVI_put_video_frame(writer_, Data, Length, Key) != 0)
            checkFailure(writer_);
        ++frames_;
    }

    void writeVideo(GstBuffer* Buffer, GstCaps* Caps, const GstMapInfo& Map, std::int64_t Time)
    {
        const bool key = !GST_BUFFER_FLAG_IS_SET(Buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        if (key && switchDue(Time))
            switchFile(Time);
        if (diskFull_ || !writer_ || !prepareVideo(Caps))
            return;
        if (zero_ == kNone) {
            zero_ = Time == kNone ? 0 : Time;
            flushPendingAudio();
        } else if (rebase_) {
            // The stream starts over: carry on after the frames written.
            if (Time != kNone)
                zero_ = Time - frames_ * interval_;
            rebase_ = false;
            lastVideo_ = kNone;
            flushPendingAudio();
        } else if (Time != kNone && lastVideo_ != kNone && interval_ > 0 &&
                   Time - lastVideo_ > interval_ + interval_ / 2) {
            const std::int64_t place = (Time - zero_ + interval_ / 2) / interval_;
            std::int64_t missing = std::min(place - frames_, kMaxGapFrames);
            while (missing-- > 0 && writer_)
                putVideo(nullptr, 0, false);
        }
        if (Time != kNone)
            lastVideo_ = Time;
        else if (lastVideo_ != kNone)
            lastVideo_ += interval_;
        if (!writer_)
            return;
        if (flipRows_ > 0 && rowBytes_ > 0 && Map.size >= std::size_t(flipRows_) * rowBytes_) {
            // A DIB's rows run bottom-up.
            flipped_.resize(std::size_t(flipRows_) * rowBytes_);
            for (int row = 0; row < flipRows_; ++row)
                std::memcpy(flipped_.data() + std::size_t(flipRows_ - 1 - row) * rowBytes_,
                            Map.data + std::size_t(row) * rowBytes_, rowBytes_);
            putVideo(flipped_.data(), long(flipped_.size()), true);
        } else if (flipRows_ == 0) {
            putVideo(Map.data, long(Map.size), key);
        }
    }

    // The end time of a block of sound: its start for compressed sound,
    // whose blocks go whole into one file.
    std::int64_t audioEnd(std::int64_t Time, std::size_t Size) const
    {
        if (Time == kNone || audioFrameBytes_ == 0 || audioRate_ == 0)
            return Time;
        return Time + std::int64_t(gst_util_uint64_scale(Size / audioFrameBytes_, GST_SECOND, audioRate_));
    }

    void writeAudio(GstCaps* Caps, const std::uint8_t* Data, std::size_t Size, std::int64_t Time)
    {
        if (!hasVideo_ && switchDue(Time))
            switchFile(kNone);
        if (Time != kNone && (lastAudioEnd_ == kNone || audioEnd(Time, Size) > lastAudioEnd_))
            lastAudioEnd_ = audioEnd(Time, Size);
        routeAudio(Caps, Data, Size, Time, true);
    }

    // A block of sound to the file (or files) its time belongs to; with
    // MayHold, a block that may belong to a file still to come waits for it.
    void routeAudio(GstCaps* Caps, const std::uint8_t* Data, std::size_t Size, std::int64_t Time,
                    bool MayHold)
    {
        if (diskFull_)
            return;
        if (ending_.writer) {
            // Sound that was on its way when the new file began: what lies
            // before the new file's start goes into the old one.
            if (Time != kNone && Time < ending_.end &&
                prepareAudio(ending_.writer, ending_.audioCaps, Caps, Data, Size))
                putAudio(ending_.writer, ending_.zero, ending_.end, Data, Size, Time);
            if (Time == kNone || audioEnd(Time, Size) >= ending_.end)
                closeEnding();
        } else if (MayHold && hasVideo_ && !pendingLocation_.empty() &&
                   (switchAt_ == kNone || Time == kNone || audioEnd(Time, Size) > switchAt_)) {
            holdAudio(Caps, Data, Size, Time);
            return;
        }
        if (diskFull_ || !writer_ || !prepareAudio(writer_, audioCaps_, Caps, Data, Size))
            return;
        if (zero_ == kNone && !hasVideo_)
            zero_ = Time == kNone ? 0 : Time;
        if (zero_ == kNone || rebase_) {
            // Kept until the first video frame says where time zero is.
            pendingAudio_.push_back({std::vector<std::uint8_t>(Data, Data + Size), Time});
            pendingAudioBytes_ += Size;
            while (pendingAudioBytes_ > kMaxPendingAudio && !pendingAudio_.empty()) {
                pendingAudioBytes_ -= pendingAudio_.front().data.size();
                pendingAudio_.pop_front();
            }
            return;
        }
        putAudio(writer_, zero_, kNone, Data, Size, Time);
    }

    // Sound past the time of a change still to come: kept until the new
    // file's first frame says where it begins. Far more than a change takes
    // goes to the file that still runs, oldest first.
    void holdAudio(GstCaps* Caps, const std::uint8_t* Data, std::size_t Size, std::int64_t Time)
    {
        heldAudio_.push_back(
            {std::vector<std::uint8_t>(Data, Data + Size), Time, CapsRef(gst_caps_ref(Caps))});
        heldAudioBytes_ += Size;
        while (heldAudioBytes_ > kMaxPendingAudio && !heldAudio_.empty()) {
            HeldAudio oldest = std::move(heldAudio_.front());
            heldAudio_.pop_front();
            heldAudioBytes_ -= oldest.data.size();
            routeAudio(oldest.caps.get(), oldest.data.data(), oldest.data.size(), oldest.time, false);
        }
    }

    void releaseHeldAudio()
    {
        std::deque<HeldAudio> held;
        held.swap(heldAudio_);
        heldAudioBytes_ = 0;
        for (const HeldAudio& block : held)
            routeAudio(block.caps.get(), block.data.data(), block.data.size(), block.time, false);
    }

    void flushPendingAudio()
    {
        std::deque<PendingAudio> pending;
        pending.swap(pendingAudio_);
        pendingAudioBytes_ = 0;
        for (const PendingAudio& block : pending)
            putAudio(writer_, zero_, kNone, block.data.data(), block.data.size(), block.time);
    }

    // The part of a block from Zero up to End (kNone: no end) into Writer:
    // whole sample frames of PCM, whole blocks of compressed sound (a block
    // belongs where it starts).
    void putAudio(avi_output* Writer, std::int64_t Zero, std::int64_t End, const std::uint8_t* Data,
                  std::size_t Size, std::int64_t Time)
    {
        if (!Writer || diskFull_)
            return;
        std::size_t from = 0;
        std::size_t to = Size;
        if (Time != kNone) {
            const bool pcm = audioFrameBytes_ > 0 && audioRate_ > 0;
            const auto bytesUpTo = [&](std::int64_t Until) {
                const std::int64_t frames =
                    std::int64_t(gst_util_uint64_scale_round(guint64(Until - Time), audioRate_, GST_SECOND));
                return std::min(Size, std::size_t(frames) * audioFrameBytes_);
            };
            if (Time < Zero) {
                if (!pcm)
                    return;
                from = bytesUpTo(Zero);
            }
            if (End != kNone) {
                if (Time >= End)
                    return;
                if (pcm)
                    to = bytesUpTo(End);
            }
        }
        if (from >= to)
            return;
        if (AVI_put_audio_chunk(Writer, Data + from, long(to - from)) != 0)
            checkFailure(Writer);
    }

    static bool SameCaps(GstCaps* Seen, GstCaps* Caps)
    {
        return Seen && (Seen == Caps || gst_caps_is_equal(Seen, Caps));
    }

    // The video format, written into the file's header when it first comes
    // or changes.
    bool prepareVideo(GstCaps* Caps)
    {
        if (SameCaps(videoCaps_, Caps))
            return true;
        if (prepareCompressedVideo(Caps)) {
            gst_caps_replace(&videoCaps_, Caps);
            return true;
        }
        gchar* text = gst_caps_to_string(Caps);
        const std::string now = text ? text : "";
        g_free(text);
        const std::optional<MediaType> type = MediaTypeFromCaps(now);
        if (!type)
            return false;
        gst_caps_replace(&videoCaps_, Caps);
        const int width = type->bitmap.biWidth;
        const int height = type->bitmap.biHeight < 0 ? -type->bitmap.biHeight : type->bitmap.biHeight;
        const FrameRate rate = FrameRateOfInterval(type->avgTimePerFrame);
        interval_ = type->avgTimePerFrame > 0 ? type->avgTimePerFrame * 100 : 0;
        AviVideoFormat format;
        flipRows_ = 0;
        rowBytes_ = 0;
        std::string handler = "DIB ";
        if (type->subtype == MEDIASUBTYPE_MJPG) {
            format.compression = makeFourCC('M', 'J', 'P', 'G');
            handler = "MJPG";
        } else if (type->subtype == MEDIASUBTYPE_dvsd) {
            format.compression = makeFourCC('d', 'v', 's', 'd');
            handler = "dvsd";
        } else {
            format.compression = BI_RGB;
            format.bitCount = type->bitmap.biBitCount;
            rowBytes_ = std::size_t(dibStride(width, type->bitmap.biBitCount));
            flipRows_ = height;
            format.imageSize = std::uint32_t(rowBytes_ * std::size_t(height));
        }
        AVI_set_video_params(writer_, width, height, rate.num > 0 ? double(rate.num) / rate.den : 25.0,
                             handler.c_str());
        if (rate.num > 0)
            AVI_set_video_rate(writer_, std::uint32_t(rate.num), std::uint32_t(rate.den));
        AVI_set_video_format(writer_, format);
        return true;
    }

    bool prepareCompressedVideo(GstCaps* Caps)
    {
        const GstStructure* s = gst_caps_get_structure(Caps, 0);
        const char* name = gst_structure_get_name(s);
        const CompressedVideo* kind = nullptr;
        for (const CompressedVideo& entry : kCompressedVideo)
            if (std::strcmp(entry.caps, name) == 0)
                kind = &entry;
        int width = 0, height = 0, num = 0, den = 1;
        if (!kind || !gst_structure_get_int(s, "width", &width) ||
            !gst_structure_get_int(s, "height", &height))
            return false;
        gst_structure_get_fraction(s, "framerate", &num, &den);
        interval_ = num > 0 && den > 0
                        ? std::int64_t(gst_util_uint64_scale(GST_SECOND, guint64(den), guint64(num)))
                        : 0;
        flipRows_ = 0;
        rowBytes_ = 0;
        AviVideoFormat format;
        format.compression = kind->fourcc;
        const GValue* codecData = gst_structure_get_value(s, "codec_data");
        if (codecData && G_VALUE_HOLDS(codecData, GST_TYPE_BUFFER)) {
            GstBuffer* extra = gst_value_get_buffer(codecData);
            GstMapInfo extraMap;
            if (extra && gst_buffer_map(extra, &extraMap, GST_MAP_READ)) {
                format.extradata.assign(reinterpret_cast<const char*>(extraMap.data), extraMap.size);
                gst_buffer_unmap(extra, &extraMap);
            }
        }
        const char handler[5] = {char(kind->fourcc & 0xFF), char((kind->fourcc >> 8) & 0xFF),
                                 char((kind->fourcc >> 16) & 0xFF), char(kind->fourcc >> 24), 0};
        AVI_set_video_params(writer_, width, height, num > 0 && den > 0 ? double(num) / den : 25.0, handler);
        if (num > 0 && den > 0)
            AVI_set_video_rate(writer_, std::uint32_t(num), std::uint32_t(den));
        AVI_set_video_format(writer_, format);
        return true;
    }

    // The sound format: PCM as it is, compressed sound with its whole wave
    // format (the bit rate of MP3/MP2/AC-3 read from the first frame).
    bool prepareAudio(avi_output* Writer, GstCaps*& Seen, GstCaps* Caps, const std::uint8_t* Data,
                      std::size_t Size)
    {
        if (SameCaps(Seen, Caps))
            return true;
        const GstStructure* s = gst_caps_get_structure(Caps, 0);
        const std::string name = gst_structure_get_name(s);
        int channels = 0, rate = 0;
        gst_structure_get_int(s, "channels", &channels);
        gst_structure_get_int(s, "rate", &rate);
        if (channels <= 0 || rate <= 0)
            return false;
        audioFrameBytes_ = 0;
        audioRate_ = std::uint32_t(rate);
        if (name == "audio/x-raw") {
            const char* sampleFormat = gst_structure_get_string(s, "format");
            const int bits = sampleFormat && std::strcmp(sampleFormat, "U8") == 0 ? 8 : 16;
            if (AVI_set_audio_params(Writer, channels, rate, bits, 1) != 0)
                return false;
            audioFrameBytes_ = std::uint32_t(channels * bits / 8);
            audioBytesPerSecond_ = audioFrameBytes_ * std::uint32_t(rate);
            gst_caps_replace(&Seen, Caps);
            return true;
        }
        AviAudioFormat format;
        format.channels = std::uint16_t(channels);
        format.samplesPerSec = std::uint32_t(rate);
        if (name == "audio/x-alaw" || name == "audio/x-mulaw") {
            format.formatTag = name == "audio/x-alaw" ? 6 : 7;
            format.bitsPerSample = 8;
            format.blockAlign = std::uint16_t(channels);
            format.avgBytesPerSec = std::uint32_t(rate * channels);
            audioFrameBytes_ = std::uint32_t(channels);
        } else if (name == "audio/mpeg" || name == "audio/x-ac3") {
            const bool ac3 = name == "audio/x-ac3";
            int layer = 3;
            gst_structure_get_int(s, "layer", &layer);
            format.formatTag = ac3 ? 0x2000 : (layer == 3 ? 0x55 : 0x50);
            format.blockAlign = 1;
            format.avgBytesPerSec = CompressedByteRate(ac3, Data, Size);
            int bitrate = 0;
            if (format.avgBytesPerSec == 0 && gst_structure_get_int(s, "bitrate", &bitrate) && bitrate > 0)
                format.avgBytesPerSec = std::uint32_t(bitrate / 8);
            if (format.avgBytesPerSec == 0)
                return false; // no frame header yet: wait for one
        } else if (name == "audio/x-adpcm") {
            const char* layout = gst_structure_get_string(s, "layout");
            int block = 0;
            gst_structure_get_int(s, "block_align", &block);
            if (!layout || block <= 0 || block > 65535)
                return false;
            const bool ms = std::strcmp(layout, "microsoft") == 0;
            format.formatTag = ms ? 2 : 0x11;
            format.bitsPerSample = 4;
            format.blockAlign = std::uint16_t(block);
            const int perBlock = ms ? (block - 7 * channels) * 8 / (4 * channels) + 2
                                    : (block - 4 * channels) * 8 / (4 * channels) + 1;
            if (perBlock <= 0)
                return false;
            format.avgBytesPerSec = std::uint32_t(std::int64_t(rate) * block / perBlock);
            const GValue* codecData = gst_structure_get_value(s, "codec_data");
            if (codecData && G_VALUE_HOLDS(codecData, GST_TYPE_BUFFER)) {
                GstBuffer* extra = gst_value_get_buffer(codecData);
                GstMapInfo extraMap;
                if (extra && gst_buffer_map(extra, &extraMap, GST_MAP_READ)) {
                    format.extradata.assign(reinterpret_cast<const char*>(extraMap.data), extraMap.size);
                    gst_buffer_unmap(extra, &extraMap);
                }
            }
            if (format.extradata.empty()) {
                auto u16 = [&](int v) {
                    format.extradata += char(v & 0xFF);
                    format.extradata += char((v >> 8) & 0xFF);
                };
                u16(perBlock);
                if (ms) {
                    static const int Coefficients[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                                           {240, 0}, {460, -208}, {392, -232}};
                    u16(7);
                    for (const auto& pair : Coefficients) {
                        u16(pair[0] & 0xFFFF);
                        u16(pair[1] & 0xFFFF);
                    }
                }
            }
        } else {
            return false;
        }
        if (AVI_set_audio_format(Writer, format) != 0)
            return false;
        audioBytesPerSecond_ = format.avgBytesPerSec;
        gst_caps_replace(&Seen, Caps);
        return true;
    }

    struct PendingAudio {
        std::vector<std::uint8_t> data;
        std::int64_t time;
    };
    struct HeldAudio {
        std::vector<std::uint8_t> data;
        std::int64_t time;
        CapsRef caps;
    };
    // The file a change of location left, open for the sound still on its
    // way up to the new file's start (end).
    struct EndingFile {
        avi_output* writer = nullptr;
        std::string location;
        GstCaps* audioCaps = nullptr;
        std::int64_t zero = kNone;
        std::int64_t end = kNone;
    };

    GstElement* element_;
    std::mutex mutex_;
    std::string location_;
    std::string pendingLocation_;
    bool preallocated_ = false;
    std::uint64_t riffLimit_ = 0;
    std::uint64_t faultAfter_ = 0;
    int faultErrno_ = ENOSPC;
    bool faultThrows_ = false;
    GstPad* videoPad_ = nullptr;
    bool hasVideo_ = false;
    bool hasAudio_ = false;
    bool audioEnded_ = false;       // the sound stream ended (until the next start)
    std::int64_t switchAt_ = kNone; // the running time a pending change of location was asked at
    EndingFile ending_;
    std::deque<HeldAudio> heldAudio_;
    std::size_t heldAudioBytes_ = 0;
    std::int64_t lastAudioEnd_ = kNone; // how far the sound has come
    avi_output* writer_ = nullptr;
    bool diskFull_ = false; // a write failed: nothing more is written
    // Why the last file closed without its index or header: a file whose
    // frames are all in but cannot be sought is no finished recording.
    std::string closeError_;
    bool failureIsFullDisk_ = false;
    std::string diskFullText_;
    // The caps each stream's format in the file was taken from. Nearly every
    // buffer comes with the very caps of the one before (its pad's), so the
    // check a buffer is a pointer compare; caps are never changed once shared.
    GstCaps* videoCaps_ = nullptr;
    GstCaps* audioCaps_ = nullptr;
    int flipRows_ = 0;
    std::size_t rowBytes_ = 0;
    std::vector<std::uint8_t> flipped_;
    std::int64_t interval_ = 0; // ns a frame, 0 when unknown
    std::int64_t zero_ = kNone;
    std::int64_t lastVideo_ = kNone;
    std::int64_t frames_ = 0; // video chunks of this file, empty ones included
    bool rebase_ = false;
    std::uint32_t audioFrameBytes_ = 0; // bytes of one sample frame, 0 for block codecs
    std::uint32_t audioRate_ = 0;
    std::uint32_t audioBytesPerSecond_ = 0;
    int masterStream_ = -1; // -1 none, 0 video, 1 sound
    std::deque<PendingAudio> pendingAudio_;
    std::size_t pendingAudioBytes_ = 0;
};

struct QvAviWriter {
    GstBin parent;
    WriterState* state;
};
struct QvAviWriterClass {
    GstBinClass parent;
};

GstBinClass* ParentClass = nullptr;

// The state is made on the thread that makes the element and read on the
// streaming threads, which GStreamer starts behind locks the thread checker
// cannot see.
WriterState& StateOf(gpointer Element)
{
    TakeOver(Element);
    return *reinterpret_cast<QvAviWriter*>(Element)->state;
}

GstFlowReturn OnSample(GstAppSink* Sink, gpointer Data, bool Video) noexcept
{
    struct Pulled {
        GstSample* Sample;
        ~Pulled()
        {
            if (Sample)
                gst_sample_unref(Sample);
        }
    } pulled{gst_app_sink_pull_sample(Sink)};
    if (!pulled.Sample)
        return GST_FLOW_EOS;
    WriterState& state = StateOf(Data);
    try {
        state.write(Video, pulled.Sample);
        return GST_FLOW_OK;
    } catch (const std::exception& failure) {
        state.endAfterFault(failure.what());
    } catch (...) {
        state.endAfterFault("an unknown error");
    }
    return GST_FLOW_ERROR;
}

GstFlowReturn OnVideoSample(GstAppSink* Sink, gpointer Data) noexcept
{
    return OnSample(Sink, Data, true);
}
GstFlowReturn OnAudioSample(GstAppSink* Sink, gpointer Data) noexcept
{
    return OnSample(Sink, Data, false);
}
void OnAudioEnd(GstAppSink*, gpointer Data) noexcept
{
    try {
        StateOf(Data).soundEnded();
    } catch (...) {
        logError(kLog, "the end of the sound could not be handled");
    }
}

GstPad* RequestPad(GstElement* Element, GstPadTemplate* Template, const gchar*, const GstCaps*) noexcept
{
    try {
        const char* name = GST_PAD_TEMPLATE_NAME_TEMPLATE(Template);
        const bool video = std::strcmp(name, "vids") == 0;
        if (GstPad* existing = gst_element_get_static_pad(Element, name)) {
            gst_object_unref(existing);
            return nullptr; // one stream of each kind
        }
        GstElement* sink = gst_element_factory_make("appsink", nullptr);
        if (!sink)
            return nullptr;
        GstCaps* caps = gst_caps_from_string(video ? kVideoCaps : kAudioCaps);
        g_object_set(sink, "caps", caps, "sync", FALSE, "async", FALSE, "max-buffers", 0u, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = video ? OnVideoSample : OnAudioSample;
        if (!video)
            callbacks.eos = OnAudioEnd;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, Element, nullptr);
        gst_bin_add(GST_BIN(Element), sink);
        GstPad* target = gst_element_get_static_pad(sink, "sink");
        GstPad* pad = gst_ghost_pad_new_from_template(name, target, Template);
        gst_object_unref(target);
        gst_pad_set_active(pad, TRUE);
        gst_element_add_pad(Element, pad);
        gst_element_sync_state_with_parent(sink);
        if (video)
            StateOf(Element).setVideoPad(pad);
        else
            StateOf(Element).setHasAudio(true);
        return pad;
    } catch (...) {
        return nullptr;
    }
}

void ReleasePad(GstElement* Element, GstPad* Pad) noexcept
{
    if (GstPad* video = StateOf(Element).videoPad()) {
        if (video == Pad)
            StateOf(Element).setVideoPad(nullptr);
        gst_object_unref(video);
    }
    if (std::strcmp(GST_PAD_NAME(Pad), "auds") == 0)
        StateOf(Element).setHasAudio(false);
    GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(Pad));
    gst_element_remove_pad(Element, Pad);
    if (target) {
        if (GstElement* sink = gst_pad_get_parent_element(target)) {
            gst_element_set_state(sink, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(Element), sink);
            gst_object_unref(sink);
        }
        gst_object_unref(target);
    }
}

GstStateChangeReturn ChangeState(GstElement* Element, GstStateChange Transition) noexcept
{
    try {
        if (Transition == GST_STATE_CHANGE_READY_TO_PAUSED && !StateOf(Element).open())
            return GST_STATE_CHANGE_FAILURE;
        const GstStateChangeReturn result = GST_ELEMENT_CLASS(ParentClass)->change_state(Element, Transition);
        if (Transition == GST_STATE_CHANGE_READY_TO_NULL)
            StateOf(Element).close();
        return result;
    } catch (...) {
        return GST_STATE_CHANGE_FAILURE;
    }
}

// The encoder upstream of the video pad is asked for a key frame at From
// (running time; kNone: the next frame), on which the next file begins.
void AskForKeyFrame(WriterState& State, std::int64_t From)
{
    GstPad* pad = State.videoPad();
    if (!pad)
        return;
    gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(
                                From == kNone ? GST_CLOCK_TIME_NONE : GstClockTime(From), TRUE, 0));
    gst_object_unref(pad);
}

void SetProperty(GObject* Object, guint Id, const GValue* Value, GParamSpec* Spec) noexcept
{
    try {
        WriterState& state = StateOf(Object);
        switch (Id) {
        case PropLocation: {
            const GstClockTime now = RunningTimeNow(GST_ELEMENT(Object));
            std::int64_t from = kNone;
            if (state.setLocation(g_value_get_string(Value),
                                  GST_CLOCK_TIME_IS_VALID(now) ? std::int64_t(now) : kNone, &from))
                AskForKeyFrame(state, from);
            break;
        }
        case PropPreallocated:
            state.setPreallocated(g_value_get_boolean(Value));
            break;
        case PropRiffLimit:
            state.setRiffLimit(g_value_get_uint64(Value));
            break;
        case PropFaultAfterBytes:
            state.setFault(g_value_get_uint64(Value), -1);
            break;
        case PropFaultErrno:
            state.setFault(UINT64_MAX, g_value_get_int(Value));
            break;
        case PropFaultThrows:
            state.setFaultThrows(g_value_get_boolean(Value));
            break;
        case PropMasterStream:
            state.setMasterStream(g_value_get_int(Value));
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
        }
    } catch (...) {
        logError(kLog, "a property of the recording writer could not be set");
    }
}

void GetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec* Spec) noexcept
{
    try {
        WriterState& state = StateOf(Object);
        switch (Id) {
        case PropLocation:
            g_value_set_string(Value, state.location().c_str());
            break;
        case PropPreallocated:
            g_value_set_boolean(Value, state.preallocated());
            break;
        case PropRiffLimit:
            g_value_set_uint64(Value, state.riffLimit());
            break;
        case PropFaultAfterBytes:
            g_value_set_uint64(Value, state.faultAfter());
            break;
        case PropFaultErrno:
            g_value_set_int(Value, state.faultErrno());
            break;
        case PropFaultThrows:
            g_value_set_boolean(Value, state.faultThrows());
            break;
        case PropMasterStream:
            g_value_set_int(Value, state.masterStream());
            break;
        case PropCloseError:
            g_value_set_string(Value, state.closeError().c_str());
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
        }
    } catch (...) {
    }
}

void Finalize(GObject* Object) noexcept
{
    delete reinterpret_cast<QvAviWriter*>(Object)->state;
    reinterpret_cast<QvAviWriter*>(Object)->state = nullptr;
    G_OBJECT_CLASS(ParentClass)->finalize(Object);
}

void ClassInit(gpointer Class, gpointer) noexcept
{
    ParentClass = static_cast<GstBinClass*>(g_type_class_peek_parent(Class));
    auto* object = G_OBJECT_CLASS(Class);
    object->set_property = SetProperty;
    object->get_property = GetProperty;
    object->finalize = Finalize;
    g_object_class_install_property(
        object, PropLocation,
        g_param_spec_string("location", "Location", "The recording file", nullptr,
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        object, PropPreallocated,
        g_param_spec_boolean("preallocated", "Preallocated",
                             "The file is a preallocated capture file: written over, never truncated", FALSE,
                             flags));
    g_object_class_install_property(
        object, PropRiffLimit,
        g_param_spec_uint64(
            "riff-limit", "RIFF limit",
            "Bytes after which a RIFF list is closed and the file goes on as OpenDML (0: 1 GiB)", 0,
            G_MAXUINT64, 0, flags));
    g_object_class_install_property(
        object, PropFaultAfterBytes,
        g_param_spec_uint64("fault-after-bytes", "Fault after bytes",
                            "For tests: writes past this many bytes fail with fault-errno (0: never)", 0,
                            G_MAXUINT64, 0, flags));
    g_object_class_install_property(object, PropFaultErrno,
                                    g_param_spec_int("fault-errno", "Fault errno",
                                                     "For tests: the error of the failing writes", 1, 4095,
                                                     ENOSPC, flags));
    g_object_class_install_property(
        object, PropFaultThrows,
        g_param_spec_boolean(
            "fault-throws", "Fault throws",
            "For tests: the first write past fault-after-bytes throws, and later writes succeed", FALSE,
            flags));
    g_object_class_install_property(
        object, PropMasterStream,
        g_param_spec_int(
            "master-stream", "Master stream",
            "The stream the others follow: 1 fits the video rate to the sound's length at the close; "
            "0 (video) and -1 (none) keep the rate",
            -1, 1, -1, flags));
    g_object_class_install_property(
        object, PropCloseError,
        g_param_spec_string("close-error", "Close error",
                            "Why the last file closed incomplete (empty when it closed whole)", nullptr,
                            GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    auto* element = GST_ELEMENT_CLASS(Class);
    element->request_new_pad = RequestPad;
    element->release_pad = ReleasePad;
    element->change_state = ChangeState;
    gst_element_class_add_pad_template(element, gst_pad_template_new("vids", GST_PAD_SINK, GST_PAD_REQUEST,
                                                                     gst_caps_from_string(kVideoCaps)));
    gst_element_class_add_pad_template(element, gst_pad_template_new("auds", GST_PAD_SINK, GST_PAD_REQUEST,
                                                                     gst_caps_from_string(kAudioCaps)));
    gst_element_class_set_static_metadata(element, "Quorvid AVI writer", "Sink/File",
                                          "Writes a recording's video and sound into an AVI file", "Quorvid");
}

void InstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    auto* self = reinterpret_cast<QvAviWriter*>(Instance);
    self->state = new (std::nothrow) WriterState(GST_ELEMENT(Instance));
    HandOver(Instance);
}

} // namespace

bool RegisterAviWriterElement()
{
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        if (!InitialiseMedia())
            return;
        GST_DEBUG_CATEGORY_INIT(qv_aviwriter_debug, kAviWriterFactory, 0, "Quorvid's AVI writer");
        registered = RegisterElement<QvAviWriter, QvAviWriterClass>(
            GST_TYPE_BIN, "QuorvidAviWriter", kAviWriterFactory, ClassInit, InstanceInit);
    });
    return registered;
}

} // namespace quorvid::platform::media
