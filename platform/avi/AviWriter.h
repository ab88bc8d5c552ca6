#pragma once
// The one AVI writer of the system (RIFF form "AVI "): one video stream
// ("00db" chunks) and, once sound was written, one PCM audio stream ("01wb"
// chunks). The screen recorder writes its recordings with it, and so does the
// AVI file service and the capture component's recording element. No Qt and
// no recorder state: everything a writer knows is in its own record.
//
// Layout: a fixed 2048-byte header area at the start (hdrl list, JUNK filler,
// then "LIST" <len> "movi" at 2036..2047), chunks from offset 2048, and an
// "idx1" index after the last chunk. The header area holds a header players
// accept from the file's first write on: it is written when the file is
// created (no frames yet), again whenever a stream parameter is set, and about
// once a second while recording (with the frame counts and the movi length so
// far). A recording that is killed still leaves a file players can read up to
// about its last second, and one killed before its first frame opens with no
// frames.
//
// Past 1 GiB the file continues as OpenDML (AVI 2.0): the first RIFF "AVI " is
// closed with its idx1, further data goes into RIFF "AVIX" lists, every RIFF
// list carries one "ix##" standard index per stream at the end of its movi
// list, the stream headers get an "indx" super index and the hdrl an
// "odml"/"dmlh" list with the total frame count. Files stay valid past 4 GiB.
// The super indexes live in the 2048-byte header area too, which bounds a file
// to about 94 RIFF lists (94 GiB) without sound and 42 with sound; past that
// every chunk is refused with AVI_ERR_SIZELIMIT and the close reports the
// loss. A file that stays below 1 GiB has exactly the AVI 1.0 layout.
//
// Thread safety: every call on one writer takes the writer's own lock, so the
// capture thread and the sound path may append concurrently.
//
// Errors belong to the writer that had them: all calls return 0 for success
// and -1 for failure unless stated, and a failure is kept in the writer
// (AVI_last_error / AVI_last_error_text). Opening and closing, where there is
// no writer before or after, hand their error to the caller's AviError. No
// call throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvid::platform {

// Error codes of a writer.
enum : int {
    AVI_ERR_NONE = 0,
    AVI_ERR_SIZELIMIT = 1, // the file cannot grow further (super index full)
    AVI_ERR_OPEN = 2,      // opening or creating the file failed
    AVI_ERR_WRITE = 4,     // a write failed (e.g. disk full); data was lost
    AVI_ERR_WRITE_INDEX = 5,
    AVI_ERR_WRITE_HEADER = 6,
    AVI_ERR_NO_MEM = 8,
    AVI_ERR_BAD_ARG = 9, // null writer, negative length, a format that does not fit
};

// What went wrong: an AVI_ERR_* code and a one-line text with the system's
// reason when there was one.
struct AviError {
    int code = AVI_ERR_NONE;
    std::string text;
    // The system's error number behind the latest failed write (ENOSPC,
    // EFBIG ...), 0 when none.
    int systemError = 0;
};

// Where the writer's bytes go. Positional writes so that the header area and
// finished index chunks can be rewritten in place; a test sink may count bytes
// instead of storing them, or inject faults.
class AviSink {
public:
    virtual ~AviSink() = default;
    // Writes all `length` bytes at `offset`; false on any failure (short write
    // included). errorText() then says why.
    virtual bool writeAt(uint64_t offset, const void* data, size_t length) = 0;
    // Writes the pieces one after the other from `offset`, as writeAt would
    // each; a file takes them in one call. Pieces of length 0 are skipped.
    struct Piece {
        const void* data;
        size_t length;
    };
    virtual bool writePiecesAt(uint64_t offset, const Piece* pieces, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            if (pieces[i].length > 0 && !writeAt(offset, pieces[i].data, pieces[i].length))
                return false;
            offset += pieces[i].length;
        }
        return true;
    }
    // Cuts (or extends) the output to `length` bytes.
    virtual bool truncate(uint64_t length) = 0;
    // Makes the written bytes durable enough for a reader after a crash of the
    // writing process (no fsync needed for that: the page cache survives).
    virtual bool close() = 0;
    virtual std::string errorText() const = 0;
    // The system's error number of the last failure (ENOSPC, EFBIG, ...), 0
    // when there was none or the sink has no such notion.
    virtual int errorNumber() const { return 0; }
};

// A sink over a newly created (or truncated) regular file: O_RDWR|O_CREAT|
// O_TRUNC|O_CLOEXEC, mode 0666 minus the umask. Null when it cannot be opened;
// *error (if given) then says why.
std::unique_ptr<AviSink> openAviFileSink(const std::string& path, std::string* error = nullptr);
// A sink over a file whose length is kept: opened without truncation (created
// when missing), and never cut at the close. For preallocated capture files,
// whose reserved tail must stay; readers stop at the RIFF lengths.
std::unique_ptr<AviSink> openAviFileSinkKeepingLength(const std::string& path, std::string* error = nullptr);
// A sink over a file the caller opened for writing (an empty one, e.g. made
// with O_EXCL); the sink owns the descriptor from now on.
std::unique_ptr<AviSink> aviSinkOnDescriptor(int fd);

// Tuning knobs with sound defaults; tests shrink them to reach the OpenDML
// paths with small files.
struct AviWriterOptions {
    uint64_t riffLimit = 1ull << 30; // close a RIFF list and start "AVIX" past this size
    // Provisional header while chunks are appended, at most this long apart (0:
    // after every chunk, <0: never; the header written at creation and with
    // the parameters stays).
    int64_t checkpointMillis = 1000;
};

// The real output format of the video encoder, written as the video strf
// (BITMAPINFOHEADER + codec extra data). Without it the writer writes a
// 24-bit header with image size width x height and compression = the FOURCC.
struct AviVideoFormat {
    uint32_t compression = 0; // biCompression: the FOURCC, or 0 (BI_RGB) for uncompressed
    uint16_t bitCount = 24;   // biBitCount
    uint32_t imageSize = 0;   // biSizeImage (0 allowed for compressed data)
    std::string extradata;    // bytes appended after the 40-byte header
};

// Writer record, one per open file; opaque to its users.
struct avi_output;

// Opens a file (created, or truncated when it exists) and reserves the header
// area. Null on failure, with *error (AVI_ERR_OPEN or AVI_ERR_WRITE) if given.
avi_output* AVI_create_output_file(const char* fileName, const AviWriterOptions& options = {},
                                   AviError* error = nullptr);
// Same over any sink; takes ownership of the sink.
avi_output* AVI_create_output_sink(std::unique_ptr<AviSink> sink, const AviWriterOptions& options = {},
                                   AviError* error = nullptr);

// Frame size, frame rate (frames per second) and the FOURCC written as stream
// handler and as compression. A rate that is not positive is stored as 1 fps:
// a header with scale 0 cannot be played.
int AVI_set_video_params(avi_output* avi, int width, int height, double frameRate, const char* compressor);
// The encoder's real output format (call after AVI_set_video_params). -1 with
// AVI_ERR_BAD_ARG when the extra data does not fit into the header area.
int AVI_set_video_format(avi_output* avi, const AviVideoFormat& format);
// The frame rate as a fraction: `rate / scale` frames per second, e.g. frames
// x 1000 / milliseconds. Both must be above 0 (else -1, nothing changes).
int AVI_set_video_rate(avi_output* avi, uint32_t rate, uint32_t scale);
// The frame rate as a floating value; not positive is stored as 1 fps.
int AVI_set_frame_rate(avi_output* avi, double frameRate);

// Sound format: channels, sample frames per second, bits per sample, format
// tag (1 = PCM).
int AVI_set_audio_params(avi_output* avi, int channels, long sampleRate, int bits, int formatTag);

// A complete wave format, for compressed sound (MP3, AC-3, A-law, ADPCM ...):
// the stream then counts in blocks of blockAlign bytes at avgBytesPerSec, and
// the strf is the full WAVEFORMATEX with its extra bytes.
struct AviAudioFormat {
    uint16_t formatTag = 1;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 1;
    uint16_t bitsPerSample = 0;
    std::string extradata; // the bytes after cbSize
};
int AVI_set_audio_format(avi_output* avi, const AviAudioFormat& format);

// Appends one video frame; `keyFrame` is what the encoder reported for it (the
// index marks only key frames as seek points). A failed frame is not counted.
int AVI_put_video_frame(avi_output* avi, const void* data, long length, bool keyFrame = true);
// Appends one block of sound.
int AVI_put_audio_chunk(avi_output* avi, const void* data, long length);

// Finishes the file (index, final header, length), closes it and frees the
// writer, whatever happens. Returns 0 only when the file is complete AND no
// chunk was lost on the way (a failed write or the size limit since open);
// otherwise -1, with the first cause in *error if given.
int AVI_close_file(avi_output* avi, AviError* error = nullptr);

// A file whose writer died before AVI_close_file (a killed recording),
// finished in place: every whole chunk it holds, also those written after
// its last provisional header, gets counted and indexed, and the file gets the
// header, indexes and length AVI_close_file would have given it. No chunk is
// moved or rewritten; what follows the last whole chunk (a chunk cut short,
// the unused rest of a preallocated file) is cut off. Chunks that a finished
// RIFF list's index covers keep their key-frame flags; for the other video
// chunks the rule's test for the stream's format decides (no rule, or no
// test for the format: every one is a key frame, and no chunk is read).
struct AviVideoChunkFormat {
    uint32_t handler = 0;     // the stream header's FOURCC
    uint32_t compression = 0; // biCompression
    int width = 0;
    int height = 0;
    uint16_t bitCount = 0;
};
using AviKeyFrameTest = std::function<bool(const uint8_t* data, size_t length)>;
using AviKeyFrameRule = std::function<AviKeyFrameTest(const AviVideoChunkFormat& format)>;
struct AviFinishResult {
    bool alreadyComplete = false; // closed by its writer: nothing was changed
    uint32_t videoFrames = 0;
    uint64_t audioBytes = 0;
    uint64_t length = 0; // of the file afterwards
};
// 0 when the file is complete afterwards (or already was); -1 when it is not
// a file of this writer (it is then left exactly as it was) or finishing it
// failed, with the reason in *error.
int AVI_finish_interrupted_file(const char* fileName, const AviKeyFrameRule& keyFrames,
                                AviFinishResult* result = nullptr, AviError* error = nullptr);

// Counters (under the writer's lock).
uint32_t AVI_video_frames(avi_output* avi);
uint64_t AVI_audio_bytes(avi_output* avi);
uint64_t AVI_bytes_written(avi_output* avi); // current file length
uint32_t AVI_lost_chunks(avi_output* avi);   // chunks refused or failed since open

// The latest failure of this writer (AVI_ERR_NONE and "" while there was
// none; AVI_ERR_BAD_ARG without a writer).
int AVI_last_error(avi_output* avi);
std::string AVI_last_error_text(avi_output* avi);
// The system's error number behind the latest failed write (ENOSPC, EDQUOT,
// EFBIG ...), 0 when none.
int AVI_last_system_error(avi_output* avi);
// Whether a system error number means the file found no room: a full disk,
// the user's quota, or a file-size limit (ENOSPC, EDQUOT, EFBIG).
bool isNoRoomError(int systemError);

} // namespace quorvid::platform
