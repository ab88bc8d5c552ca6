#pragma once
// The AVI file service that the recorder's temporary-file path uses: create an
// AVI file, add a video stream and a PCM audio stream, write frames and sound,
// and later save the streams under another name with an edited frame rate and
// a chosen compressor, reporting progress.
//
// Everything is written by our own AVI writer (platform/avi) with the
// compressors of platform/codecs; libavformat only reads: the save's input,
// and the read-back that checks a saved file before it counts as written
// (aviProbe / aviProbeBuffer).
//
// This is a small stand-in for a general AVI library: one video stream (frames
// in, stored uncompressed or compressed on the way) and at most one audio
// stream per file. No call throws; failures return false / null / -1 with a
// one-line reason.

#include "platform/format/FourCC.h"
#include "platform/format/WaveFormat.h"
#include "platform/frame/Frame.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvid::platform {

inline constexpr uint32_t kStreamTypeVideo = makeFourCC('v', 'i', 'd', 's');
inline constexpr uint32_t kStreamTypeAudio = makeFourCC('a', 'u', 'd', 's');

// What the service knows of a stream (the AVI stream header's fields).
struct AviStreamInfo {
    uint32_t fccType = 0;    // kStreamTypeVideo / kStreamTypeAudio
    uint32_t fccHandler = 0; // compressor FOURCC (video), 0 for uncompressed and PCM
    uint32_t flags = 0;
    uint32_t caps = 0;
    uint16_t priority = 0;
    uint16_t language = 0;
    uint32_t scale = 1; // rate / scale = samples (frames) per second
    uint32_t rate = 0;
    uint32_t start = 0;
    uint32_t length = 0; // samples written (frames, or audio blocks)
    uint32_t initialFrames = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t quality = 0;
    uint32_t sampleSize = 0; // bytes per sample (audio block alignment), 0 for video
    int32_t frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
    uint32_t editCount = 0;
    uint32_t formatChangeCount = 0;
    std::string name;
};

// Compression of a video stream.
struct AviCompressOptions {
    uint32_t fccHandler = 0; // FOURCC of a compressor of platform/codecs; 0: uncompressed
    int keyFrameEvery = 0;   // a key frame every N frames (0: the codec's setting)
    int quality = -1;        // 0..10000, -1: the codec's setting
};

class AviFile {
public:
    // A new AVI file on `fd` (an empty file opened for writing and reading,
    // owned from now on and closed by the AviFile); `path` names it in
    // messages.
    static std::unique_ptr<AviFile> createOnDescriptor(int fd, const std::string& path, std::string* error);
    ~AviFile();
    AviFile(const AviFile&) = delete;
    AviFile& operator=(const AviFile&) = delete;

    // Adds the video stream; `format` gives the size and pixel format of the
    // frames that will be written. Uncompressed streams store bottom-up DIB
    // rows (padded to 4 bytes) of 24 bits (or 32 for 32-bit frames); 8- and
    // 16-bit frames are widened to 24 bits without loss. info.rate /
    // info.scale is the frame rate. Streams are added before the first write.
    // Returns the stream number or -1.
    int createVideoStream(const AviStreamInfo& info, const Frame& format, const AviCompressOptions& options,
                          std::string* error);
    // Adds a PCM audio stream. Returns the stream number or -1.
    int createAudioStream(const AviStreamInfo& info, const WaveFormat& format, std::string* error);

    // Writes one frame (same size as given at the stream's creation). Safe to
    // call from one thread while another writes sound. A frame that cannot be
    // written is lost and not counted.
    bool writeVideoFrame(const Frame& frame, std::string* error);
    // Writes sound; `bytes` should be whole blocks (a partial block is dropped).
    bool writeAudio(const void* data, size_t bytes, std::string* error);

    // Current information of a stream (length = samples written so far).
    AviStreamInfo streamInfo(int stream) const;
    int streamCount() const;
    // Whether the latest write that failed found no room for the file (a full
    // disk, the user's quota or the file-size limit).
    bool outOfRoom() const;
    // The video stream's frame rate as rate / scale (both above 0), written
    // into the header from now on; false when there is no video stream or
    // the file is finished.
    bool setVideoRate(uint32_t rate, uint32_t scale);

    // Flushes the compressor, writes the index and closes the file. Safe to
    // call twice; the destructor calls it and ignores the result. While the
    // file is open its header is brought up to date twice a second, so a
    // recording whose process dies stays readable up to about then.
    bool finish(std::string* error);

private:
    AviFile();
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Saves the streams of the finished AVI file `source` as `target`: each
// stream gets the rate/scale of `streams[i]` (stream i of the source; frames
// keep their order and get the new rate). An uncompressed video stream is
// compressed with `video` when its handler is set (frames are padded with
// black to the sizes the codec needs); otherwise streams are copied as they
// are. A sound stream without any sound is left out. `progress` gets 0..100,
// rising, and may return false to cancel.
//
// The new file is written beside the target under a private temporary name,
// read back (every frame and every sound block must be there), made durable,
// and only then renamed over the target. True only then. On any failure the
// temporary file is removed and a file already at the target's name is left
// exactly as it was. A target that is a symbolic link is written where the
// link points; a target that exists but is not a regular file is refused.
bool aviSave(const std::string& source, const std::string& target, const std::vector<AviStreamInfo>& streams,
             const AviCompressOptions& video, const std::function<bool(int percent)>& progress,
             std::string* error);

// Finishes, in place, an AVI file of our writer whose process died before
// closing it (a killed recording): every whole chunk is counted and indexed,
// and the file gets the header and length a close would have given it
// (AVI_finish_interrupted_file, platform/avi). Key frames among the chunks
// no index covers are told from their bytes (frameIsSelfContained); a format
// that does not tell has each of them count as one. False, with the reason,
// when the file is no recording of our writer (it is then left untouched) or
// cannot be finished.
struct AviFinished {
    bool alreadyComplete = false; // its writer had closed it: nothing changed
    uint32_t videoFrames = 0;
    uint64_t audioBytes = 0;
    uint64_t length = 0;
};
bool aviFinishInterrupted(const std::string& path, AviFinished* finished, std::string* error);

// Reads back an AVI file: packets and rate per stream.
struct AviProbeStream {
    uint32_t fccType = 0;
    uint32_t fccHandler = 0;
    uint32_t rate = 0, scale = 0;
    int width = 0, height = 0;
    int channels = 0, sampleRate = 0, blockAlign = 0;
    int64_t packets = 0;
    int64_t keyPackets = 0;
    int64_t bytes = 0;
    // Presentation times of the earliest and latest packet, in rate/scale
    // units (scale/rate seconds each); -1 when the packets carry none.
    int64_t firstTime = -1;
    int64_t lastTime = -1;
};
// Reads the AVI file at `path` packet by packet (libavformat's AVI demuxer,
// whatever the name's extension). False with a reason when it is not an AVI
// file or a packet cannot be read.
bool aviProbe(const std::string& path, std::vector<AviProbeStream>* streams, std::string* error);
// The same over bytes in memory: the reader the save's read-back uses, for
// checks of outside input (fuzzing) without files. A buffer that claims more
// packets than its bytes can hold is refused rather than read forever.
bool aviProbeBuffer(const uint8_t* data, size_t size, std::vector<AviProbeStream>* streams,
                    std::string* error);

// The read-back of recordings and re-encodings in either container the
// program writes: AVI as aviProbe does, ASF (WMV) through libavformat's ASF
// demuxer, the file's name never deciding which. For ASF, fccHandler is the
// stream's codec tag and rate/scale the container's 1/1000 s time base.
enum class ProbeContainer { Avi, Asf };
bool mediaProbe(const std::string& path, ProbeContainer container, std::vector<AviProbeStream>* streams,
                std::string* error);

} // namespace quorvid::platform
