#pragma once
// Re-encoding of a media file into the recording writer (AviWriterElement.h):
// a pipeline without a clock that runs as fast as the machine allows.
//
// Copy: the source is only demultiplexed and parsed, and every included
// stream goes into the writer as it is (the packets stay byte-identical).
// Otherwise the streams are decoded; video goes through the optional half
// size and rotation, then the video encoder (or stays uncompressed BGR), and
// sound through the audio encoder (or stays 16-bit PCM).
//
// Trimming: a flushing seek to [start, stop] before anything is written;
// accurate when decoding, from the key frame at or before the start when
// copying. What the source pushed before the seek never reaches the writer.
//
// The writer fills the output file given; the caller owns what happens to it
// afterwards (read-back, rename, removal). GStreamer types stay inside.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvid::platform::media {

struct ReencodeJob {
    std::string source;
    std::string output; // the file the writer fills
    bool includeVideo = true;
    bool includeAudio = true;
    bool copy = false;
    // Only the video is copied (parsed, never decoded); the sound, which
    // must then come raw from the source, is converted and encoded.
    bool copyVideo = false;
    std::string videoEncoder; // GStreamer factory; empty: uncompressed frames
    // An encoder the caller made (a GstElement it holds a reference to until
    // the re-encoder closes), used instead of videoEncoder: the program's own
    // compressors run in the component's element, which no factory name makes.
    void* videoEncoderElement = nullptr;
    std::string audioEncoder; // GStreamer factory; empty: 16-bit PCM
    // Put on the video and the audio encoder before they run, in this order,
    // as (property, value) texts in the property sheet's form: what a
    // recording would start the same compressor with. A property the encoder
    // lacks or a value it refuses costs only itself (logged).
    std::vector<std::pair<std::string, std::string>> videoEncoderProperties;
    std::vector<std::pair<std::string, std::string>> audioEncoderProperties;
    // A writer the caller made and configured (a GstElement with always
    // inputs "vids" and "auds" that takes raw streams and encodes them
    // itself, such as the ASF writer), used instead of the AVI writer; the
    // caller keeps its reference until the re-encoder closes. output, the
    // fault settings and the copy modes are then the caller's business.
    void* writerElement = nullptr;
    bool halfSize = false;
    int rotation = 0;                  // degrees clockwise: 0, 90, 180 or 270
    std::int64_t start = -1;           // 100-ns units; -1: from the beginning
    std::int64_t stop = -1;            // 100-ns units; -1: to the end
    std::uint64_t faultAfterBytes = 0; // tests: writes past this fail
    int faultErrno = 0;
    // tests: a sink that never ends joins the pipeline, so GStreamer never
    // announces the pipeline's end
    bool withholdEndNotice = false;
};

// What the source holds, read without writing anything.
struct ReencodeSourceInfo {
    bool hasVideo = false;
    bool hasAudio = false;
    std::int64_t duration = -1;     // 100-ns units; -1: unknown
    int width = 0, height = 0;      // of the (decoded) video
    std::int64_t frameInterval = 0; // 100-ns units; 0: not told
};

// Opens Source far enough to know its streams and length (waits at most
// TimeoutMs). False, with the reason, when it is not a media file GStreamer
// can read.
bool ProbeReencodeSource(const std::string& Source, bool Copy, ReencodeSourceInfo& Info, std::string* Error,
                         int TimeoutMs = 10000);

class FileReencoder {
public:
    enum class Phase { Idle, Running, Finished, Failed };

    FileReencoder();
    ~FileReencoder(); // closes
    FileReencoder(const FileReencoder&) = delete;
    FileReencoder& operator=(const FileReencoder&) = delete;

    // Builds the pipeline for Job with the streams Info found, links them,
    // applies the start and stop and lets it run. False with the reason when
    // any of that fails (nothing runs then).
    bool start(const ReencodeJob& Job, const ReencodeSourceInfo& Info, std::string* Error);

    // Any thread. The run's watcher asks often (at least every second):
    // the asking notices a run that has stopped moving, and finishes one
    // whose writer has every stream's end but whose pipeline never says so.
    Phase phase() const;
    std::string failure() const;
    // The latest source time the writer's inputs were given (100 ns); only rises.
    std::int64_t position() const;
    // Buffers each writer input took (after trimming).
    std::int64_t videoBuffers() const;
    std::int64_t audioBuffers() const;

    // Stops the run (a running one as failed with Reason) and takes the
    // pipeline down: the writer finishes its file, every streaming thread is
    // joined. Idempotent.
    void cancel(const std::string& Reason);
    void close();

    struct State;

private:
    std::shared_ptr<State> d;
};

} // namespace quorvid::platform::media
