/*
 * Writes AVI video files, with an optional sound stream, through an AviSink, and finishes files
 * whose writer was killed. An avi_output record holds the stream formats, the write position and
 * the index entries of the RIFF list being filled, and each public call locks its mutex. Data
 * chunks go straight to their file offset after a fixed 2048-byte header area, and the header is
 * rewritten in place at checkpoints and again at close. When a chunk would push a RIFF list past
 * the size limit, that list's standard indexes (and idx1 for the first list) are written and an
 * "AVIX" list begins, which makes the file OpenDML. AVI_finish_interrupted_file walks such a
 * file's chunks back into a record and then closes it as the writer would have.
 */
#include "platform/avi/AviWriter.h"

#include "platform/base/MonotonicClock.h"
#include "platform/format/Dib.h"
#include "platform/format/FourCC.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace quorvid::platform {

namespace {

// Category for the warning logged at each writer's first error and for the note recovery writes
// about unindexed sound.
const LogCategory kLog{"avi"};

// Bytes reserved at the start of every file for the RIFF head, the hdrl list, the JUNK filler and
// the first movi list head; data chunks always start right after them, so rewriting the header
// never moves data.
constexpr uint32_t kHeaderArea = 2048;
// The first movi list head is the last 12 bytes of the header area: its "LIST" sits at 2036, its
// length field at 2040, "movi" at 2044, and the first data chunk at 2048.
constexpr uint32_t kMoviListOffset = kHeaderArea - 12; // "LIST" <len> "movi"
// Set in avih only once idx1 has been written (headerWritten).
constexpr uint32_t kAvihFlagHasIndex = 0x10;
// Set in every header this writer builds.
constexpr uint32_t kAvihFlagWasCapture = 0x10000;
// Written as avih's maxBytesPerSec as it stands; the data rate is never measured.
constexpr uint32_t kMaxBytesPerSecond = 10000000;
constexpr uint32_t kQualityDefault = 0xFFFFFFFFu;
// idx1 flag for video entries that are key frames; sound entries get no flags.
constexpr uint32_t kIdx1KeyFrame = 0x10;
// Top bit of a standard index entry's length marks a delta frame, so a chunk length must stay
// below it; putData caps lengths at kMaxChunk.
constexpr uint32_t kIxDeltaFrame = 0x80000000u;
// dmlh body length: the 4-byte total frame count followed by zeros up to this size.
constexpr uint32_t kDmlhSize = 248;
// Largest single RIFF list we ever let a caller ask for: the standard index
// stores 32-bit offsets from the start of its movi list.
constexpr uint64_t kMaxRiffLimit = 0xF0000000ull;
// A chunk length field is 32 bits; stay far below it.
constexpr long kMaxChunk = 0x7FFF0000L;

// Stream 0 is video and stream 1 is sound; the standard index ids ix00 and ix01 use the same
// numbers.
constexpr uint32_t kVideoChunk = makeFourCC('0', '0', 'd', 'b');
constexpr uint32_t kAudioChunk = makeFourCC('0', '1', 'w', 'b');

uint64_t padded(uint64_t n)
{
    // Rounds a length up to even, since RIFF chunk data is padded to an even length: 7 gives 8 and
    // 8 stays 8.
    return n + (n & 1);
}

// Little-endian bytes of header and index chunks. A chunk or list is opened
// with beginChunk/beginList and closed with endChunk, which fills in its
// length from what was written in between.
class RiffBuilder {
public:
    void u8(uint8_t v) { buf_.push_back(v); }
    void u16(uint16_t v)
    {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    // Low half first, so 0x12345678 goes out as the bytes 78 56 34 12.
    void u32(uint32_t v)
    {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void tag(uint32_t v) { u32(v); }
    void zeros(size_t n) { buf_.insert(buf_.end(), n, 0); }
    void raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        buf_.insert(buf_.end(), b, b + n);
    }
    using Marker = size_t; // where a length field waits for its value
    // Writes the id and a zero placeholder for the length; the Marker returned is the offset of
    // that placeholder, which endChunk overwrites later.
    Marker beginChunk(uint32_t id)
    {
        tag(id);
        const Marker at = buf_.size();
        u32(0);
        return at;
    }
    // The list type is written after the length field, so it counts toward the length that
    // endChunk fills in.
    Marker beginList(uint32_t listType)
    {
        const Marker at = beginChunk(makeFourCC('L', 'I', 'S', 'T'));
        tag(listType);
        return at;
    }
    // The length counts every byte after the length field: a "strh" chunk begun in an empty
    // builder has its marker at 4, and after 64 bytes of fields the builder holds 72, giving 72 -
    // 4 - 4 = 64. Inner chunks must be closed before outer ones, and padding is left to the
    // caller.
    void endChunk(Marker at)
    {
        const auto length = static_cast<uint32_t>(buf_.size() - at - 4);
        for (int i = 0; i < 4; ++i)
            buf_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
    }

    size_t size() const { return buf_.size(); }
    const uint8_t* data() const { return buf_.data(); }
    void reserve(size_t n) { buf_.reserve(n); }
    // Moves the bytes out, so the builder is not reused afterwards.
    std::vector<uint8_t> take() { return std::move(buf_); }

private:
    std::vector<uint8_t> buf_;
};

// The main header ("avih").
struct MainHeader {
    uint32_t microSecPerFrame = 0;
    uint32_t maxBytesPerSec = 0;
    uint32_t paddingGranularity = 0;
    uint32_t flags = 0;
    uint32_t totalFrames = 0;
    uint32_t initialFrames = 0;
    uint32_t streams = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    // An 8-byte head, ten fields and 16 zero bytes make 64 bytes, the figure fixedHeaderBytes
    // counts for avih.
    void writeTo(RiffBuilder& b) const
    {
        const auto chunk = b.beginChunk(makeFourCC('a', 'v', 'i', 'h'));
        for (uint32_t field : {microSecPerFrame, maxBytesPerSec, paddingGranularity, flags, totalFrames,
                               initialFrames, streams, suggestedBufferSize, width, height})
            b.u32(field);
        b.zeros(16); // reserved
        b.endChunk(chunk);
    }
};

// A stream header ("strh"); the frame rectangle is left empty.
struct StreamHeader {
    uint32_t type = 0;
    uint32_t handler = 0;
    uint32_t flags = 0;
    uint32_t priorityAndLanguage = 0;
    uint32_t initialFrames = 0;
    uint32_t scale = 0;
    uint32_t rate = 0;
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t suggestedBufferSize = 0;
    uint32_t quality = kQualityDefault;
    uint32_t sampleSize = 0;

    // An 8-byte head, twelve fields and 16 zero bytes make 72 bytes, the strh size
    // fixedHeaderBytes counts per strl; restoreStreams reads type, handler, scale and rate back at
    // body offsets 0, 4, 20 and 24.
    void writeTo(RiffBuilder& b) const
    {
        const auto chunk = b.beginChunk(makeFourCC('s', 't', 'r', 'h'));
        for (uint32_t field : {type, handler, flags, priorityAndLanguage, initialFrames, scale, rate, start,
                               length, suggestedBufferSize, quality, sampleSize})
            b.u32(field);
        b.zeros(16); // frame rectangle
        b.endChunk(chunk);
    }
};

void writeBitmapFormat(RiffBuilder& b, const BitmapInfoHeader& h, const std::string& extradata)
{
    // Forty bytes of bitmap fields follow the head; restoreStreams reads width at body offset 4,
    // height at 8, bit count at 14, compression at 16 and image size at 20, and treats everything
    // past 40 as extradata. The signed fields are stored as their two's-complement bits.
    const auto chunk = b.beginChunk(makeFourCC('s', 't', 'r', 'f'));
    b.u32(h.biSize);
    b.u32(static_cast<uint32_t>(h.biWidth));
    b.u32(static_cast<uint32_t>(h.biHeight));
    b.u16(h.biPlanes);
    b.u16(h.biBitCount);
    b.u32(h.biCompression);
    b.u32(h.biSizeImage);
    b.u32(static_cast<uint32_t>(h.biXPelsPerMeter));
    b.u32(static_cast<uint32_t>(h.biYPelsPerMeter));
    b.u32(h.biClrUsed);
    b.u32(h.biClrImportant);
    b.raw(extradata.data(), extradata.size());
    if (extradata.size() & 1)
        b.u8(0); // chunk data has an even length
    b.endChunk(chunk);
}

// The 16-byte PCM format (a WAVEFORMATEX without its extra size).
void writeWaveFormat(RiffBuilder& b, uint16_t formatTag, uint16_t channels, uint32_t samplesPerSec,
                     uint32_t avgBytesPerSec, uint16_t blockAlign, uint16_t bitsPerSample)
{
    // The body is the 16 bytes that audioStrfSize counts when no full sound format was set.
    const auto chunk = b.beginChunk(makeFourCC('s', 't', 'r', 'f'));
    b.u16(formatTag);
    b.u16(channels);
    b.u32(samplesPerSec);
    b.u32(avgBytesPerSec);
    b.u16(blockAlign);
    b.u16(bitsPerSample);
    b.endChunk(chunk);
}

// An AviSink over a POSIX descriptor it owns, which is closed by close() or by the destructor.
// Every write is positioned (pwritev), so the descriptor's own file offset never matters and
// rewriting the header does not disturb where data goes.
class FileSink final : public AviSink {
public:
    // With keepLength true, truncate does nothing, so bytes past the end of the recording stay as
    // they were; openAviFileSinkKeepingLength uses this.
    explicit FileSink(int fd, bool keepLength = false) : fd_(fd), keepLength_(keepLength) {}
    ~FileSink() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool writeAt(uint64_t offset, const void* data, size_t length) override
    {
        const Piece whole{data, length};
        return writePiecesAt(offset, &whole, 1);
    }

    // A chunk's head, data and padding in one system call rather than three.
    bool writePiecesAt(uint64_t offset, const Piece* pieces, size_t count) override
    {
        // More pieces than fit the fixed iovec array are passed to AviSink's own writePiecesAt.
        constexpr size_t kMost = 4;
        if (count > kMost)
            return AviSink::writePiecesAt(offset, pieces, count);
        iovec parts[kMost];
        size_t used = 0;
        // Empty pieces are left out (an even-length chunk has a zero-length pad piece); if every
        // piece is empty, no system call is made and the write succeeds.
        for (size_t i = 0; i < count; ++i)
            if (pieces[i].length > 0)
                parts[used++] = {const_cast<void*>(pieces[i].data), pieces[i].length};
        iovec* next = parts;
        while (used > 0) {
            const ssize_t n = ::pwritev(fd_, next, static_cast<int>(used), static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                errno_ = errno;
                error_ = std::strerror(errno);
                return false;
            }
            // A write that takes no bytes is treated as a full disk, so errorNumber gives ENOSPC
            // and isNoRoomError recognises it.
            if (n == 0) {
                errno_ = ENOSPC;
                error_ = "the file accepts no more data";
                return false;
            }
            offset += static_cast<uint64_t>(n);
            // A short write: go on from the first byte not written.
            size_t done = static_cast<size_t>(n);
            // Pieces of 8, 1001 and 1 bytes with 500 written: the 8-byte head is dropped, done
            // becomes 492, and the data piece is moved 492 bytes on with 509 left.
            while (used > 0 && done >= next->iov_len) {
                done -= next->iov_len;
                ++next;
                --used;
            }
            if (used > 0) {
                next->iov_base = static_cast<uint8_t*>(next->iov_base) + done;
                next->iov_len -= done;
            }
        }
        return true;
    }

    bool truncate(uint64_t length) override
    {
        // The file keeps its length; the reason is given on the keepLength constructor argument.
        if (keepLength_)
            return true;
        if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
            error_ = std::strerror(errno);
            return false;
        }
        return true;
    }

    bool close() override
    {
        if (fd_ < 0)
            return true;
        // fd_ becomes -1 before the result is checked, so the destructor never closes the
        // descriptor again and a second close returns true.
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) {
            error_ = std::strerror(errno);
            return false;
        }
        return true;
    }

    std::string errorText() const override { return error_; }
    // errno_ is set only by failed writes; a failing truncate or close sets the text alone.
    int errorNumber() const override { return errno_; }

private:
    int fd_;
    bool keepLength_;
    int errno_ = 0;
    std::string error_;
};

// One data chunk of the RIFF list being filled, which is enough to write its idx1 entry and its
// standard index entry; sound chunks are always stored as key frames.
struct IndexEntry {
    uint32_t id;
    bool keyFrame;
    uint64_t offset; // of the chunk's id
    uint32_t length; // data length without padding
};

// One entry of a stream's super index, written into the header area for each standard index.
struct SuperEntry {
    uint64_t offset;   // of the "ix##" chunk
    uint32_t size;     // whole chunk, head included
    uint32_t duration; // frames (video) or sample blocks (audio)
};

void report(AviError* error, int code, const std::string& text)
{
    // The caller may pass no error holder; then nothing is reported.
    if (error)
        *error = {code, text};
}

} // namespace

// The writer record behind every AVI_* handle. Public functions lock `lock` before touching it;
// the member functions take no lock themselves and rely on their callers.
struct avi_output {
    std::mutex lock;
    std::unique_ptr<AviSink> sink;
    AviWriterOptions options;

    // Zero until AVI_set_video_params; written to avih and to the bitmap header.
    int width = 0;
    int height = 0;
    // Frame rate as rate / scale frames per second.
    uint32_t rate = 1000000;
    // The defaults give 10 frames per second, 100000 microseconds per frame.
    uint32_t scale = 100000;
    // The compressor's characters packed first-to-low byte; it is also the bitmap compression when
    // no video format is set.
    uint32_t handler = 0;
    bool hasVideoFormat = false;
    AviVideoFormat videoFormat;

    // Video chunks written across all RIFF lists; the header writes it into strh and dmlh.
    uint32_t videoFrames = 0;
    int audioTag = 0;
    // Above 0 once a sound format is set; audioStream and the header layout test it.
    int channels = 0;
    uint32_t sampleRate = 0;
    int bits = 0;
    bool hasAudioFormat = false;
    AviAudioFormat audioFormat;
    // Sum of the sound chunks' data lengths, padding excluded.
    uint64_t audioBytes = 0;
    int systemError = 0; // errno of the latest failed write

    // File offset where the next chunk goes. It starts just past the header area and is the file
    // length at close.
    uint64_t position = kHeaderArea;

    // The RIFF list being filled: 0 is the first ("AVI "), later ones "AVIX".
    int riffNumber = 0;
    // riffStart 0 and moviStart 2036 describe the first list; startAvix moves both to the AVIX
    // list it opens.
    uint64_t riffStart = 0;
    uint64_t moviStart = kMoviListOffset; // offset of the movi list's "LIST"
    std::vector<IndexEntry> entries;      // chunks of the current RIFF list
    uint32_t firstRiffFrames = 0;         // avih total frames once the file is OpenDML
    uint64_t firstMoviEnd = 0;            // where the first movi list ends (idx1 starts); 0 while open
    uint64_t firstRiffEnd = 0;            // where the first RIFF list ends; 0 while open
    // One entry per standard index written for that stream, i.e. per closed RIFF list that holds
    // the stream; superCapacity bounds how many the header can show.
    std::vector<SuperEntry> superVideo;
    std::vector<SuperEntry> superAudio;
    bool headerWritten = false; // idx1 of the first RIFF list was written

    // Chunks refused or failed. AVI_close_file reports failure when any were lost.
    uint32_t lostChunks = 0;
    AviError firstError;  // the first failure: what the close reports
    AviError latestError; // what AVI_last_error reads
    // False until the first checkpoint, so the first stored chunk always checkpoints.
    bool checkpointed = false;
    int64_t lastCheckpointMs = 0;

    // True once a second RIFF list has begun; until then the header has no super indexes and no
    // odml list.
    bool openDml() const { return riffNumber > 0; }
    // The sound strl goes into the header only after a sound chunk has been stored, so a format
    // with no sound written leaves a video-only header; fixedHeaderBytes still reserves its space
    // whenever channels > 0.
    bool audioStream() const { return channels > 0 && audioBytes > 0; }
    // Bytes per sound block: the blockAlign of a full format, otherwise whole bytes per sample
    // times channels (16-bit stereo gives 2 * 2 = 4, 12-bit mono gives 2). It is never 0 because
    // sound byte counts are divided by it.
    uint32_t audioSampleSize() const
    {
        if (hasAudioFormat)
            return std::max<uint32_t>(audioFormat.blockAlign, 1);
        const uint32_t size =
            static_cast<uint32_t>((bits + 7) / 8) * static_cast<uint32_t>(std::max(channels, 0));
        return size == 0 ? 1 : size;
    }
    uint32_t microsecondsPerFrame() const
    {
        // Scale 100000 at rate 1000000 gives 100000 microseconds; scale 1001 at rate 30000 gives
        // 33366.67 + 0.5, stored as 33367.
        const double usec = 1000000.0 * static_cast<double>(scale) / static_cast<double>(rate) + 0.5;
        return usec >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(usec);
    }

    // Only the first error is logged and kept for the close; every error replaces latestError,
    // which AVI_last_error reads.
    void fail(int code, const std::string& text)
    {
        if (firstError.code == AVI_ERR_NONE) {
            firstError = {code, text};
            logWarning(kLog, text);
        }
        latestError = {code, text};
    }
    // Returns -1 so the put functions can return it directly.
    int refuseChunk(int code, const std::string& text)
    {
        ++lostChunks;
        fail(code, text);
        return -1;
    }

    // A plain PCM format is 16 bytes; a full format is 18 bytes plus even-padded extradata, so 5
    // bytes of extradata give 18 + 6 = 24.
    size_t audioStrfSize() const { return hasAudioFormat ? 18 + padded(audioFormat.extradata.size()) : 16; }
    size_t videoStrfSize() const { return 40 + (hasVideoFormat ? padded(videoFormat.extradata.size()) : 0); }
    // How many super-index entries each stream gets in the fixed header area
    // (0: the header leaves no room, and the file cannot go past its first
    // RIFF list).
    uint32_t superCapacity() const
    {
        // Each stream has its own indx chunk, and each entry takes 16 bytes. A video-only header
        // without extradata has 540 fixed bytes, leaving room for (2048 - 540) / 16 = 94 entries;
        // with a plain PCM sound stream it has 680, leaving room for (2048 - 680) / 32 = 42 per
        // stream.
        const size_t streams = channels > 0 ? 2 : 1;
        const size_t fixed = fixedHeaderBytes(true);
        if (fixed >= kHeaderArea)
            return 0;
        return static_cast<uint32_t>((kHeaderArea - fixed) / (16 * streams));
    }

    // Bytes the current RIFF list still needs at its end for its indexes if
    // `extraVideo` and `extraAudio` more chunks were added.
    uint64_t pendingIndexBytes(size_t extraVideo, size_t extraAudio) const
    {
        // A stream with chunks needs an ix chunk of 32 bytes plus 8 per entry, and the first list
        // also needs idx1 of 8 bytes plus 16 per chunk. With 100 video and 50 sound chunks in the
        // first list and one video chunk to come: 840 + 432 + 2424 = 3696 bytes.
        size_t video = extraVideo, audio = extraAudio;
        for (const auto& e : entries)
            (e.id == kVideoChunk ? video : audio)++;
        uint64_t bytes = 0;
        if (video)
            bytes += 32 + 8 * static_cast<uint64_t>(video);
        if (audio)
            bytes += 32 + 8 * static_cast<uint64_t>(audio);
        if (riffNumber == 0)
            bytes += 8 + 16 * static_cast<uint64_t>(entries.size() + extraVideo + extraAudio);
        return bytes;
    }

    // Whether the header area holds the header as it is now set up.
    bool headerFits() const { return fixedHeaderBytes(false) <= kHeaderArea; }
    size_t fixedHeaderBytes(bool withOpenDml) const;

    std::vector<uint8_t> buildHeader() const;
    void writeVideoStreamList(RiffBuilder& h, uint32_t superCapacity) const;
    void writeAudioStreamList(RiffBuilder& h, uint32_t superCapacity) const;
    void writeSuperIndex(RiffBuilder& h, uint32_t chunkId, const std::vector<SuperEntry>& super,
                         uint32_t capacity) const;
    void writeOpenDmlList(RiffBuilder& h) const;

    bool writeStandardIndex(uint32_t chunkId, std::vector<SuperEntry>& super);
    bool writeIdx1();
    bool closeRiff();
    // Writes the lengths of the AVIX list being filled and of its movi list as
    // they stand now.
    bool writeListLengths();
    bool startAvix();
    int putData(uint32_t id, const void* data, long length, bool keyFrame);
    bool makeRoomFor(uint64_t chunkBytes, bool video);
    // Writes the header as it stands now; a failure is recorded.
    void refreshHeader();
    void maybeCheckpoint();
    bool writeProvisional();
};

size_t avi_output::fixedHeaderBytes(bool withOpenDml) const
{
    // Counts every header byte except the super-index entries, whose room superCapacity hands out
    // from what is left. Sound counts whenever channels > 0, even before audioStream turns true.
    const size_t streams = channels > 0 ? 2 : 1;
    // Each strl below is a 12-byte list head, the 72-byte strh, and an 8-byte strf head plus its
    // body.
    size_t fixed = 12 + 12 + 64;            // RIFF head, hdrl head, avih
    fixed += 12 + 72 + 8 + videoStrfSize(); // video strl
    if (channels > 0)
        fixed += 12 + 72 + 8 + audioStrfSize(); // audio strl
    if (withOpenDml) {
        fixed += 12 + 8 + kDmlhSize; // odml list
        fixed += 32 * streams;       // indx heads
    }
    fixed += 8 + 12; // JUNK head, movi list head
    return fixed;
}

// The super index ("indx") of one stream: an index of its standard indexes,
// padded to the same size in every header so the layout never moves.
void avi_output::writeSuperIndex(RiffBuilder& h, uint32_t chunkId, const std::vector<SuperEntry>& super,
                                 uint32_t capacity) const
{
    // Twenty-four bytes of fields follow the 8-byte head (the 32 per stream that fixedHeaderBytes
    // counts), then 16 bytes per entry.
    const auto chunk = h.beginChunk(makeFourCC('i', 'n', 'd', 'x'));
    h.u16(4); // longs per entry
    h.u8(0);  // sub type
    h.u8(0);  // an index of indexes
    h.u32(static_cast<uint32_t>(super.size()));
    h.tag(chunkId);
    h.zeros(12); // reserved
    for (const auto& e : super) {
        h.u64(e.offset);
        h.u32(e.size);
        h.u32(e.duration);
    }
    // Unused slots are zero-filled, so the chunk is always 32 + 16 * capacity bytes and the header
    // keeps one size; makeRoomFor begins a new list only while a stream still has room for two
    // more entries, which keeps one slot for the final close.
    h.zeros(16 * (capacity - super.size()));
    h.endChunk(chunk);
}

void avi_output::writeVideoStreamList(RiffBuilder& h, uint32_t capacity) const
{
    const auto list = h.beginList(makeFourCC('s', 't', 'r', 'l'));
    // strh carries the frame rate as rate over scale and the frame count of the whole file.
    StreamHeader strh;
    strh.type = makeFourCC('v', 'i', 'd', 's');
    strh.handler = handler;
    strh.scale = scale;
    strh.rate = rate;
    strh.length = videoFrames;
    strh.writeTo(h);

    BitmapInfoHeader format;
    format.biWidth = width;
    format.biHeight = height;
    if (hasVideoFormat) {
        format.biBitCount = videoFormat.bitCount;
        format.biCompression = videoFormat.compression;
        format.biSizeImage = videoFormat.imageSize;
    } else {
        format.biBitCount = 24;
        format.biCompression = handler;
        format.biSizeImage = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    }
    writeBitmapFormat(h, format, hasVideoFormat ? videoFormat.extradata : std::string());
    if (openDml())
        writeSuperIndex(h, kVideoChunk, superVideo, capacity);
    h.endChunk(list);
}

void avi_output::writeAudioStreamList(RiffBuilder& h, uint32_t capacity) const
{
    // scale is the block size and rate is bytes per second, so rate over scale is blocks per
    // second and length counts blocks: 44100 Hz 16-bit stereo gives scale 4, rate 176400, and
    // 1764000 bytes make length 441000.
    const uint32_t sampleSize = audioSampleSize();
    const auto list = h.beginList(makeFourCC('s', 't', 'r', 'l'));
    StreamHeader strh;
    strh.type = makeFourCC('a', 'u', 'd', 's');
    strh.scale = sampleSize;
    strh.rate = hasAudioFormat ? std::max<uint32_t>(audioFormat.avgBytesPerSec, 1) : sampleSize * sampleRate;
    strh.length = static_cast<uint32_t>(audioBytes / sampleSize);
    strh.sampleSize = sampleSize;
    strh.writeTo(h);
    if (hasAudioFormat) {
        // A full format: the 16 PCM fields, a 16-bit extradata size, the extradata and an even
        // pad, the 18 plus padded extradata that audioStrfSize counts.
        const auto chunk = h.beginChunk(makeFourCC('s', 't', 'r', 'f'));
        h.u16(audioFormat.formatTag);
        h.u16(audioFormat.channels);
        h.u32(audioFormat.samplesPerSec);
        h.u32(audioFormat.avgBytesPerSec);
        h.u16(audioFormat.blockAlign);
        h.u16(audioFormat.bitsPerSample);
        h.u16(static_cast<uint16_t>(audioFormat.extradata.size()));
        for (char c : audioFormat.extradata)
            h.u8(static_cast<uint8_t>(c));
        if (audioFormat.extradata.size() % 2 != 0)
            h.u8(0); // chunk data has an even length
        h.endChunk(chunk);
    } else
        writeWaveFormat(h, static_cast<uint16_t>(audioTag), static_cast<uint16_t>(channels), sampleRate,
                        sampleSize * sampleRate, static_cast<uint16_t>(sampleSize),
                        static_cast<uint16_t>(bits));
    if (openDml())
        writeSuperIndex(h, kAudioChunk, superAudio, capacity);
    h.endChunk(list);
}

// OpenDML's extended header: the frame count of the whole file.
void avi_output::writeOpenDmlList(RiffBuilder& h) const
{
    const auto list = h.beginList(makeFourCC('o', 'd', 'm', 'l'));
    const auto dmlh = h.beginChunk(makeFourCC('d', 'm', 'l', 'h'));
    // dmlh holds the frame count of every list, while avih counts only the first list once the
    // file is OpenDML.
    h.u32(videoFrames);
    h.zeros(kDmlhSize - 4);
    h.endChunk(dmlh);
    h.endChunk(list);
}

// The 2048-byte header area: the RIFF head, the hdrl list, filler, and the
// head of the first movi list.
std::vector<uint8_t> avi_output::buildHeader() const
{
    // When headerFits holds, the result is exactly the 2048-byte header area, because the JUNK
    // chunk absorbs what the lists leave free.
    RiffBuilder h;
    h.reserve(kHeaderArea);
    const bool withAudio = audioStream();
    const uint32_t capacity = openDml() ? superCapacity() : 0;
    // While the first list is open, its RIFF and movi lengths run to the current position; after
    // closeRiff they stay at the first list's end, since later data lives in AVIX lists. A fresh
    // writer at 2048 writes RIFF length 2040 and movi length 4 (just "movi").
    const uint64_t riffEnd = firstRiffEnd ? firstRiffEnd : position;
    const uint64_t moviEnd = firstMoviEnd ? firstMoviEnd : position;

    h.tag(makeFourCC('R', 'I', 'F', 'F'));
    h.u32(static_cast<uint32_t>(riffEnd - 8));
    h.tag(makeFourCC('A', 'V', 'I', ' '));

    const auto hdrl = h.beginList(makeFourCC('h', 'd', 'r', 'l'));
    MainHeader avih;
    avih.microSecPerFrame = microsecondsPerFrame();
    avih.maxBytesPerSec = kMaxBytesPerSecond;
    // The index flag appears only once idx1 is on disk.
    avih.flags = kAvihFlagWasCapture | (headerWritten ? kAvihFlagHasIndex : 0);
    // In an OpenDML file the main header counts the first RIFF list only;
    // the total is in dmlh.
    avih.totalFrames = openDml() ? firstRiffFrames : videoFrames;
    // The stream count includes sound only when sound chunks exist, matching whether its strl is
    // written.
    avih.streams = withAudio ? 2 : 1;
    avih.width = static_cast<uint32_t>(width);
    avih.height = static_cast<uint32_t>(height);
    avih.writeTo(h);
    writeVideoStreamList(h, capacity);
    if (withAudio)
        writeAudioStreamList(h, capacity);
    if (openDml())
        writeOpenDmlList(h);
    h.endChunk(hdrl);

    // Filler up to the movi list, which starts at a fixed place.
    const auto junk = h.beginChunk(makeFourCC('J', 'U', 'N', 'K'));
    // h.size() already includes the JUNK head, so the zeros end exactly at 2036, where the movi
    // list head goes.
    h.zeros(kMoviListOffset - h.size());
    h.endChunk(junk);

    h.tag(makeFourCC('L', 'I', 'S', 'T'));
    // The movi length counts from "movi" at 2044, so it is moviEnd - 2044.
    h.u32(static_cast<uint32_t>(moviEnd - (kMoviListOffset + 8)));
    h.tag(makeFourCC('m', 'o', 'v', 'i'));
    return h.take();
}

bool avi_output::writeStandardIndex(uint32_t chunkId, std::vector<SuperEntry>& super)
{
    // Writes the ix chunk for one stream at position, at the end of the current movi list, and
    // records it in that stream's super index. A stream with no chunks in this list gets no chunk
    // and no super entry.
    size_t count = 0;
    uint64_t bytes = 0;
    for (const auto& e : entries) {
        if (e.id == chunkId) {
            ++count;
            bytes += e.length;
        }
    }
    if (count == 0)
        return true;
    RiffBuilder ix;
    ix.reserve(32 + 8 * count);
    const auto chunk = ix.beginChunk(chunkId == kVideoChunk ? makeFourCC('i', 'x', '0', '0')
                                                            : makeFourCC('i', 'x', '0', '1'));
    ix.u16(2); // longs per entry
    ix.u8(0);
    ix.u8(1); // an index of chunks
    ix.u32(static_cast<uint32_t>(count));
    ix.tag(chunkId);
    // The base is the offset of the list's "LIST"; entry offsets are relative to it.
    ix.u64(moviStart); // base offset
    ix.u32(0);         // reserved
    for (const auto& e : entries) {
        if (e.id != chunkId)
            continue;
        // Offsets point at the data, relative to the base; the top bit marks a
        // frame that is not a key frame.
        ix.u32(static_cast<uint32_t>(e.offset + 8 - moviStart));
        ix.u32(e.length | (e.keyFrame ? 0 : kIxDeltaFrame));
    }
    ix.endChunk(chunk);
    if (!sink->writeAt(position, ix.data(), ix.size())) {
        fail(AVI_ERR_WRITE_INDEX, "writing a standard index failed: " + sink->errorText());
        return false;
    }
    // Video duration is the number of chunks; sound duration is bytes over the block size, so
    // 88200 bytes at 4 bytes per block gives 22050.
    const uint32_t duration = chunkId == kVideoChunk ? static_cast<uint32_t>(count)
                                                     : static_cast<uint32_t>(bytes / audioSampleSize());
    // The super entry records where the index starts and its whole size before position moves past
    // it.
    super.push_back({position, static_cast<uint32_t>(ix.size()), duration});
    position += ix.size();
    return true;
}

bool avi_output::writeIdx1()
{
    RiffBuilder idx;
    idx.reserve(8 + 16 * entries.size());
    const auto chunk = idx.beginChunk(makeFourCC('i', 'd', 'x', '1'));
    // One 16-byte entry per chunk of the first list: id, flags, the chunk id's absolute offset and
    // the data length. Offsets fit in 32 bits because the first list starts at 0 and stays within
    // riffLimit, at most 0xF0000000.
    for (const auto& e : entries) {
        idx.tag(e.id);
        idx.u32(e.id == kVideoChunk && e.keyFrame ? kIdx1KeyFrame : 0);
        idx.u32(static_cast<uint32_t>(e.offset));
        idx.u32(e.length);
    }
    idx.endChunk(chunk);
    if (!sink->writeAt(position, idx.data(), idx.size())) {
        fail(AVI_ERR_WRITE_INDEX, "writing the index failed: " + sink->errorText());
        return false;
    }
    position += idx.size();
    return true;
}

// Ends the RIFF list being filled: its standard indexes (OpenDML) close its
// movi list; the first list also gets its idx1 for readers of AVI 1.0.
bool avi_output::closeRiff()
{
    // Video before sound, the order recovery expects when it checks the indexes against the
    // chunks.
    if (!writeStandardIndex(kVideoChunk, superVideo) || !writeStandardIndex(kAudioChunk, superAudio))
        return false;
    if (riffNumber == 0) {
        // Set after the standard indexes, so they sit inside the first movi list and idx1 follows
        // it, still inside the RIFF list.
        firstMoviEnd = position;
        if (!writeIdx1())
            return false;
        headerWritten = true;
        firstRiffEnd = position;
        // Frozen here for avih, which counts only the first list once the file is OpenDML.
        firstRiffFrames = videoFrames;
        return true;
    }
    // An AVIX list's lengths are final once its indexes are written; after startAvix moves
    // riffStart they are never touched again.
    if (!writeListLengths()) {
        fail(AVI_ERR_WRITE_INDEX, "finishing a RIFF list failed: " + sink->errorText());
        return false;
    }
    return true;
}

bool avi_output::writeListLengths()
{
    RiffBuilder riff;
    // For riffStart R, moviStart R + 12 and position R + 1024, RIFF length 1016 and movi length
    // 1004. This is used only for AVIX lists; the first list's lengths live in the header.
    riff.u32(static_cast<uint32_t>(position - riffStart - 8));
    RiffBuilder movi;
    movi.u32(static_cast<uint32_t>(position - moviStart - 8));
    return sink->writeAt(riffStart + 4, riff.data(), 4) && sink->writeAt(moviStart + 4, movi.data(), 4);
}

// Opens the next RIFF list: RIFF "AVIX" holding one movi list. Both lengths
// are filled in by writeListLengths as the list grows.
bool avi_output::startAvix()
{
    // The 24-byte head is "RIFF", a length, "AVIX", "LIST", a length and "movi"; as built, its
    // movi length is 4 and its RIFF length is 16.
    RiffBuilder head;
    const auto riff = head.beginChunk(makeFourCC('R', 'I', 'F', 'F'));
    head.tag(makeFourCC('A', 'V', 'I', 'X'));
    const auto movi = head.beginList(makeFourCC('m', 'o', 'v', 'i'));
    head.endChunk(movi);
    head.endChunk(riff);
    if (!sink->writeAt(position, head.data(), head.size())) {
        fail(AVI_ERR_WRITE, "starting a new RIFF list failed: " + sink->errorText());
        return false;
    }
    // The record moves to the new list only after its head is on disk.
    riffStart = position;
    moviStart = position + 12;
    position += head.size();
    ++riffNumber;
    // Releases the previous list's entries; putData reserves room again in steps of 4096.
    entries.clear();
    entries.shrink_to_fit();
    return true;
}

bool avi_output::writeProvisional()
{
    // The header and, for an AVIX list, its current lengths, so a writer killed after a checkpoint
    // leaves lengths that match that checkpoint.
    const std::vector<uint8_t> header = buildHeader();
    if (!sink->writeAt(0, header.data(), header.size()))
        return false;
    return riffNumber == 0 || writeListLengths();
}

void avi_output::refreshHeader()
{
    // A failed provisional header costs nothing yet (the close writes the
    // header again) but says the disk is in trouble.
    if (!writeProvisional())
        fail(AVI_ERR_WRITE_HEADER, "writing the provisional header failed: " + sink->errorText());
}

void avi_output::maybeCheckpoint()
{
    // Below 0 never checkpoints, 0 checkpoints after every chunk, and above 0 checkpoints at most
    // once per interval. At 1000 ms with a chunk every 40 ms, the header is rewritten about every
    // 25 chunks.
    if (options.checkpointMillis < 0)
        return;
    const int64_t now = monotonicMs();
    if (options.checkpointMillis > 0 && checkpointed && now - lastCheckpointMs < options.checkpointMillis)
        return;
    checkpointed = true;
    lastCheckpointMs = now;
    refreshHeader();
}

// Makes sure a chunk of `chunkBytes` (head and padding included) fits into
// the RIFF list being filled, starting the next one when it does not.
bool avi_output::makeRoomFor(uint64_t chunkBytes, bool video)
{
    auto fitsCurrentRiff = [&] {
        // Bytes already in the list, plus this chunk, plus the indexes the list would then need at
        // its end.
        const uint64_t need =
            (position - riffStart) + chunkBytes + pendingIndexBytes(video ? 1 : 0, video ? 0 : 1);
        return need <= options.riffLimit;
    };
    if (fitsCurrentRiff())
        return true;
    const uint32_t capacity = superCapacity();
    // The list must hold chunks, and each super index must keep room for this list's entry plus
    // one for the next list, which will also be closed.
    const bool roomForAnother =
        !entries.empty() && superVideo.size() + 1 < capacity && superAudio.size() + 1 < capacity;
    if (!roomForAnother) {
        refuseChunk(AVI_ERR_SIZELIMIT, "the AVI file has reached its size limit");
        return false;
    }
    // closeRiff and startAvix have already recorded their error through fail; only the loss is
    // counted here.
    if (!closeRiff() || !startAvix()) {
        ++lostChunks;
        return false;
    }
    // In a fresh list, only a chunk bigger than the whole limit is still refused.
    if (!fitsCurrentRiff()) {
        refuseChunk(AVI_ERR_SIZELIMIT, "a chunk larger than a RIFF list was refused");
        return false;
    }
    return true;
}

int avi_output::putData(uint32_t id, const void* data, long length, bool keyFrame)
{
    // Negative or oversized lengths, and missing data for a non-empty chunk, are refused and
    // counted; an empty chunk may come with null data and is written as its 8-byte head.
    if (length < 0 || length > kMaxChunk || (length > 0 && data == nullptr))
        return refuseChunk(AVI_ERR_BAD_ARG, "a chunk with an invalid length was refused");
    const bool video = id == kVideoChunk;
    // A 1001-byte chunk takes 8 + 1002 = 1010 bytes.
    const uint64_t chunkBytes = 8 + padded(static_cast<uint64_t>(length));
    if (!makeRoomFor(chunkBytes, video))
        return -1;

    try {
        // Reserving before the write means the push_back after a successful write needs no memory,
        // so a chunk never reaches the disk without an entry.
        if (entries.size() == entries.capacity())
            entries.reserve(entries.size() + 4096);
    } catch (const std::bad_alloc&) {
        return refuseChunk(AVI_ERR_NO_MEM, "out of memory for the index");
    }

    RiffBuilder head;
    head.tag(id);
    head.u32(static_cast<uint32_t>(length));
    // The pad piece is one zero byte for odd lengths and empty for even ones.
    static const uint8_t pad = 0;
    const AviSink::Piece pieces[] = {{head.data(), head.size()},
                                     {data, static_cast<size_t>(length)},
                                     {&pad, static_cast<size_t>(length & 1)}};
    const bool written = sink->writePiecesAt(position, pieces, 3);
    if (!written) {
        // Nothing is counted; the next chunk goes where this one started.
        systemError = sink->errorNumber();
        return refuseChunk(AVI_ERR_WRITE, "writing to the AVI file failed: " + sink->errorText());
    }
    // The entry's offset is the chunk id's; sound is always a key frame.
    entries.push_back({id, video ? keyFrame : true, position, static_cast<uint32_t>(length)});
    position += chunkBytes;
    if (video)
        ++videoFrames;
    else
        audioBytes += static_cast<uint64_t>(length);
    // Called after the counts are updated, so a checkpoint header includes this chunk.
    maybeCheckpoint();
    return 0;
}

// ---------------------------------------------------------------------------

std::unique_ptr<AviSink> openAviFileSink(const std::string& path, std::string* error)
{
    // Creates the file, or empties an existing one.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = "cannot create \"" + path + "\": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FileSink>(fd);
}

std::unique_ptr<AviSink> openAviFileSinkKeepingLength(const std::string& path, std::string* error)
{
    // No O_TRUNC: an existing file keeps its bytes and its length, and the sink's truncate does
    // nothing.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = "cannot open \"" + path + "\": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<FileSink>(fd, true);
}

std::unique_ptr<AviSink> aviSinkOnDescriptor(int fd)
{
    // The sink takes ownership of the descriptor.
    if (fd < 0)
        return nullptr;
    return std::make_unique<FileSink>(fd);
}

avi_output* AVI_create_output_sink(std::unique_ptr<AviSink> sink, const AviWriterOptions& options,
                                   AviError* error)
{
    if (!sink) {
        report(error, AVI_ERR_OPEN, "no output");
        return nullptr;
    }
    // On success the caller owns the record until AVI_close_file, which deletes it.
    auto* avi = new (std::nothrow) avi_output;
    if (!avi) {
        report(error, AVI_ERR_NO_MEM, "out of memory");
        return nullptr;
    }
    avi->sink = std::move(sink);
    avi->options = options;
    // 1000 becomes 65536 and 8 GiB becomes 0xF0000000.
    avi->options.riffLimit = std::clamp<uint64_t>(options.riffLimit, 64 * 1024, kMaxRiffLimit);
    // A header with no frames from the first write on: a recording killed
    // before its first frame (a codec that is slow to start) still opens.
    const std::vector<uint8_t> header = avi->buildHeader();
    if (!avi->sink->writeAt(0, header.data(), header.size())) {
        report(error, AVI_ERR_WRITE, "reserving the AVI header failed: " + avi->sink->errorText());
        // On failure the sink is closed and the record freed, so no file handle stays open.
        avi->sink->close();
        delete avi;
        return nullptr;
    }
    return avi;
}

avi_output* AVI_create_output_file(const char* fileName, const AviWriterOptions& options, AviError* error)
{
    // A null or empty name is refused before any file is touched.
    if (!fileName || !*fileName) {
        report(error, AVI_ERR_OPEN, "no file name");
        return nullptr;
    }
    std::string text;
    auto sink = openAviFileSink(fileName, &text);
    if (!sink) {
        report(error, AVI_ERR_OPEN, text);
        return nullptr;
    }
    return AVI_create_output_sink(std::move(sink), options, error);
}

namespace {

// A refused call on a writer: kept as its latest error.
int badArgument(avi_output* avi, const char* text)
{
    // Sets only latestError, not firstError or lostChunks, so a refused setting on its own does
    // not make AVI_close_file report failure.
    avi->latestError = {AVI_ERR_BAD_ARG, text};
    return -1;
}

void storeFrameRate(avi_output* avi, double frameRate)
{
    // A rate that is not positive would write scale 0, which readers divide by.
    if (!(frameRate > 0.0) || !std::isfinite(frameRate))
        frameRate = 1.0;
    // 29.97 frames per second gives 33366.7 + 0.5, stored as scale 33367 over rate 1000000.
    const double usec = 1000000.0 / frameRate + 0.5;
    avi->rate = 1000000;
    // scale is kept between 1 and 4000000000.
    avi->scale = usec < 1.0 ? 1u : (usec > 4.0e9 ? 4000000000u : static_cast<uint32_t>(usec));
}

} // namespace

int AVI_set_video_params(avi_output* avi, int width, int height, double frameRate, const char* compressor)
{
    if (!avi)
        return -1;
    std::lock_guard lock(avi->lock);
    if (width <= 0 || height <= 0)
        return badArgument(avi, "the frame size must be positive");
    avi->width = width;
    avi->height = height;
    storeFrameRate(avi, frameRate);
    uint32_t handler = 0;
    // Up to four characters, the first in the low byte; a shorter string leaves the high bytes
    // zero and a null compressor gives 0.
    for (int i = 0; compressor && i < 4 && compressor[i]; ++i)
        handler |= static_cast<uint32_t>(static_cast<uint8_t>(compressor[i])) << (8 * i);
    avi->handler = handler;
    // Settings reach the disk at once, before the first chunk.
    avi->refreshHeader();
    return 0;
}

int AVI_set_video_format(avi_output* avi, const AviVideoFormat& format)
{
    if (!avi)
        return -1;
    std::lock_guard lock(avi->lock);
    // The new format is tried in place and the previous one restored when the header would not
    // fit.
    const bool had = avi->hasVideoFormat;
    AviVideoFormat previous = avi->videoFormat;
    avi->hasVideoFormat = true;
    avi->videoFormat = format;
    if (!avi->headerFits()) {
        avi->hasVideoFormat = had;
        avi->videoFormat = std::move(previous);
        return badArgument(avi, "the codec's format block does not fit into the AVI header");
    }
    avi->refreshHeader();
    return 0;
}

int AVI_set_video_rate(avi_output* avi, uint32_t rate, uint32_t scale)
{
    if (!avi)
        return -1;
    std::lock_guard lock(avi->lock);
    if (rate == 0 || scale == 0)
        return badArgument(avi, "rate and scale must be above 0");
    avi->rate = rate;
    avi->scale = scale;
    avi->refreshHeader();
    return 0;
}

int AVI_set_frame_rate(avi_output* avi, double frameRate)
{
    if (!avi)
        return -1;
    std::lock_guard lock(avi->lock);
    storeFrameRate(avi, frameRate);
    avi->refreshHeader();
    return 0;
}

int AVI_set_audio_params(avi_output* avi, int channels, long sampleRate, int bits, int formatTag)
{
    if (!avi)
        return -1;
    std::lock_guard lock(avi->lock);
    // Zero channels removes the sound stream and skips the other checks.
    if (channels < 0 || channels > 8 ||
        (channels > 0 && (sampleRate <= 0 || sampleRate > 384000 || bits <= 0 || bits > 32 || formatTag < 0 ||
                          formatTag > 0xFFFF)))
        return badArgument(avi, "unsupported sound format");
    const int oldChannels = avi->channels;
    avi->channels = channels;
    if (!avi->headerFits()) {
        avi->channels = oldChannels;
        return badArgument(avi, "the sound format does not fit into the AVI header");
    }
    avi->sampleRate = static_cast<uint32_t>(sampleRate);
    avi->bits = bits;
    avi->audioTag = formatTag;
    // Clearing the full format makes the header use the 16-byte PCM format built from these
    // values.
    avi->hasAudioFormat = false;
    avi->refreshHeader();
    return 0;
}

int AVI_set_audio_format(avi_output* avi, const AviAudioFormat& format)
{
    if (!avi)
        return -1;
    std::lock_guard lock(avi->lock);
    // Extradata is capped at 256 bytes.
    if (format.channels == 0 || format.channels > 8 || format.samplesPerSec == 0 ||
        format.samplesPerSec > 384000 || format.avgBytesPerSec == 0 || format.blockAlign == 0 ||
        format.extradata.size() > 256)
        return badArgument(avi, "unsupported sound format");
    const int oldChannels = avi->channels;
    const bool hadFormat = avi->hasAudioFormat;
    AviAudioFormat previous = avi->audioFormat;
    // Channels, flag and format are set together for the fit check and restored together when it
    // fails.
    avi->channels = format.channels;
    avi->hasAudioFormat = true;
    avi->audioFormat = format;
    if (!avi->headerFits()) {
        avi->channels = oldChannels;
        avi->hasAudioFormat = hadFormat;
        avi->audioFormat = std::move(previous);
        return badArgument(avi, "the sound format does not fit into the AVI header");
    }
    avi->sampleRate = format.samplesPerSec;
    avi->bits = format.bitsPerSample;
    avi->audioTag = format.formatTag;
    avi->refreshHeader();
    return 0;
}

int AVI_put_video_frame(avi_output* avi, const void* data, long length, bool keyFrame)
{
    if (!avi)
        return -1;
    std::lock_guard lock(avi->lock);
    return avi->putData(kVideoChunk, data, length, keyFrame);
}

int AVI_put_audio_chunk(avi_output* avi, const void* data, long length)
{
    if (!avi)
        return -1;
    std::lock_guard lock(avi->lock);
    // Sound before its format is counted as a lost chunk.
    if (avi->channels <= 0)
        return avi->refuseChunk(AVI_ERR_BAD_ARG, "sound written before its format was set");
    return avi->putData(kAudioChunk, data, length, true);
}

int AVI_close_file(avi_output* avi, AviError* error)
{
    if (!avi) {
        report(error, AVI_ERR_BAD_ARG, "no writer");
        return -1;
    }
    // The record is deleted on every path, so the handle is invalid after the call even when it
    // returns -1.
    int result = 0;
    {
        std::lock_guard lock(avi->lock);
        int finishError = AVI_ERR_NONE;
        // A file that never left its first list gets only idx1, with no standard indexes, and
        // stays plain AVI.
        if (avi->riffNumber == 0) {
            avi->firstMoviEnd = avi->position;
            if (avi->writeIdx1())
                avi->headerWritten = true;
            else
                finishError = AVI_ERR_WRITE_INDEX; // the header still goes out, without the index flag
            avi->firstRiffEnd = avi->position;
        } else if (!avi->closeRiff()) {
            finishError = AVI_ERR_WRITE_INDEX;
        }
        const std::vector<uint8_t> header = avi->buildHeader();
        // The header gets its final counts, and the file is cut at position, dropping bytes past
        // the last chunk unless the sink keeps its length.
        if (!avi->sink->writeAt(0, header.data(), header.size()) || !avi->sink->truncate(avi->position)) {
            finishError = AVI_ERR_WRITE_HEADER;
            avi->fail(AVI_ERR_WRITE_HEADER, "writing the AVI header failed: " + avi->sink->errorText());
        }
        if (!avi->sink->close()) {
            // A failing close can mean the last writes never reached the disk.
            finishError = AVI_ERR_WRITE;
            avi->fail(AVI_ERR_WRITE, "closing the AVI file failed: " + avi->sink->errorText());
        }
        // Any lost chunk or earlier error makes the result -1 even when closing itself went well.
        // The code is the first error's, and the text gets the loss appended, e.g. " (3 chunk(s)
        // lost)".
        if (finishError != AVI_ERR_NONE || avi->lostChunks > 0 || avi->firstError.code != AVI_ERR_NONE) {
            result = -1;
            const int code = avi->firstError.code != AVI_ERR_NONE ? avi->firstError.code : finishError;
            std::string text = avi->firstError.text;
            if (avi->lostChunks > 0)
                text += " (" + std::to_string(avi->lostChunks) + " chunk(s) lost)";
            report(error, code, text);
            if (error)
                error->systemError = avi->sink->errorNumber();
        }
    }
    delete avi;
    return result;
}

namespace {

bool readAt(int fd, uint64_t offset, void* out, size_t length)
{
    auto* bytes = static_cast<uint8_t*>(out);
    // End of file before `length` bytes (pread returns 0) is a failure.
    while (length > 0) {
        const ssize_t n = ::pread(fd, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

uint32_t le32At(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t le16At(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The stream formats of a header area this writer wrote, put back into a
// writer record. False (with why) for anything else.
bool restoreStreams(const std::vector<uint8_t>& head, avi_output& avi, std::string& why)
{
    const uint8_t* h = head.data();
    // Fixed places: "RIFF" at 0, "AVI " at 8, the hdrl list at 12 with its type at 20, and the
    // movi list head at 2036 with "movi" at 2044.
    if (le32At(h) != makeFourCC('R', 'I', 'F', 'F') || le32At(h + 8) != makeFourCC('A', 'V', 'I', ' ') ||
        le32At(h + 12) != makeFourCC('L', 'I', 'S', 'T') ||
        le32At(h + 20) != makeFourCC('h', 'd', 'r', 'l') ||
        le32At(h + kMoviListOffset) != makeFourCC('L', 'I', 'S', 'T') ||
        le32At(h + kMoviListOffset + 8) != makeFourCC('m', 'o', 'v', 'i')) {
        why = "not a recording of this program's AVI writer";
        return false;
    }
    // hdrl's length counts from its type at 20, so it ends at 20 plus that length, and it must end
    // before the movi head.
    const uint64_t hdrlEnd = 20 + static_cast<uint64_t>(le32At(h + 16));
    if (hdrlEnd > kMoviListOffset) {
        why = "the AVI header list runs past its area";
        return false;
    }
    bool video = false;
    // Chunks of hdrl, with the strl lists entered.
    uint64_t at = 24;
    // Walks hdrl's chunks from 24, just past "hdrl"; a chunk running past hdrl's end stops the
    // walk.
    while (at + 8 <= hdrlEnd) {
        const uint32_t id = le32At(h + at);
        const uint32_t size = le32At(h + at + 4);
        const uint64_t end = at + 8 + padded(size);
        if (end > hdrlEnd)
            break;
        if (id == makeFourCC('L', 'I', 'S', 'T') && size >= 4 &&
            le32At(h + at + 8) == makeFourCC('s', 't', 'r', 'l')) {
            const uint64_t listEnd = end;
            uint64_t in = at + 12;
            // strh values carry over to the strf after it in the same strl; a strf before any strh
            // sees type 0 and is skipped.
            uint32_t type = 0, handler = 0, scale = 0, rate = 0;
            while (in + 8 <= listEnd) {
                const uint32_t subId = le32At(h + in);
                const uint32_t subSize = le32At(h + in + 4);
                const uint8_t* body = h + in + 8;
                if (in + 8 + subSize > listEnd)
                    break;
                if (subId == makeFourCC('s', 't', 'r', 'h') && subSize >= 48) {
                    type = le32At(body);
                    handler = le32At(body + 4);
                    scale = le32At(body + 20);
                    rate = le32At(body + 24);
                } else if (subId == makeFourCC('s', 't', 'r', 'f') &&
                           type == makeFourCC('v', 'i', 'd', 's') && subSize >= 40) {
                    video = true;
                    avi.handler = handler;
                    // Rate and scale are taken only when both are nonzero, so the defaults remain
                    // otherwise.
                    if (rate > 0 && scale > 0) {
                        avi.rate = rate;
                        avi.scale = scale;
                    }
                    avi.width = static_cast<int32_t>(le32At(body + 4));
                    avi.height = static_cast<int32_t>(le32At(body + 8));
                    avi.hasVideoFormat = true;
                    avi.videoFormat.bitCount = le16At(body + 14);
                    avi.videoFormat.compression = le32At(body + 16);
                    avi.videoFormat.imageSize = le32At(body + 20);
                    // Extradata is the rest of the chunk past the 40 bitmap bytes.
                    avi.videoFormat.extradata.assign(reinterpret_cast<const char*>(body + 40), subSize - 40);
                } else if (subId == makeFourCC('s', 't', 'r', 'f') &&
                           type == makeFourCC('a', 'u', 'd', 's') && subSize >= 16) {
                    const uint16_t channels = le16At(body + 2);
                    // An impossible channel count ends this strl's walk, so no sound format is
                    // restored from it.
                    if (channels == 0 || channels > 8)
                        break;
                    avi.channels = channels;
                    avi.audioTag = le16At(body);
                    avi.sampleRate = le32At(body + 4);
                    avi.bits = le16At(body + 14);
                    // A strf of 18 bytes or more is a full format; its extradata size at offset 16
                    // must fit the chunk.
                    if (subSize >= 18) {
                        const uint16_t extra = le16At(body + 16);
                        if (18u + extra > subSize)
                            break;
                        avi.hasAudioFormat = true;
                        avi.audioFormat.formatTag = le16At(body);
                        avi.audioFormat.channels = channels;
                        avi.audioFormat.samplesPerSec = le32At(body + 4);
                        avi.audioFormat.avgBytesPerSec = le32At(body + 8);
                        avi.audioFormat.blockAlign = le16At(body + 12);
                        avi.audioFormat.bitsPerSample = le16At(body + 14);
                        avi.audioFormat.extradata.assign(reinterpret_cast<const char*>(body + 18), extra);
                    }
                }
                in += 8 + padded(subSize);
            }
        }
        at = end;
    }
    // Only video is required; sound is optional.
    if (!video) {
        why = "the AVI header has no video stream";
        return false;
    }
    return true;
}

} // namespace

int AVI_finish_interrupted_file(const char* fileName, const AviKeyFrameRule& keyFrames,
                                AviFinishResult* result, AviError* error)
{
    // Returns 0 when the file was finished or was already complete, and -1 with the error
    // otherwise; result starts zeroed.
    if (result)
        *result = {};
    if (!fileName || !*fileName) {
        report(error, AVI_ERR_OPEN, "no file name");
        return -1;
    }
    // O_NOFOLLOW refuses a symbolic link as the last path component.
    const int fd = ::open(fileName, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        report(error, AVI_ERR_OPEN, std::string("cannot open \"") + fileName + "\": " + std::strerror(errno));
        return -1;
    }
    // Held by unique_ptr, so every early return frees the record and the sink closes the
    // descriptor.
    auto avi = std::unique_ptr<avi_output>(new (std::nothrow) avi_output);
    if (!avi) {
        ::close(fd);
        report(error, AVI_ERR_NO_MEM, "out of memory");
        return -1;
    }
    // From here on the sink owns the descriptor.
    avi->sink = std::make_unique<FileSink>(fd);
    // Recovery writes no checkpoints.
    avi->options.checkpointMillis = -1;
    struct stat info {};
    std::vector<uint8_t> head(kHeaderArea);
    std::string why;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        report(error, AVI_ERR_OPEN, std::string("\"") + fileName + "\" is not a regular file");
        return -1;
    }
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    // A file shorter than the header area or unreadable reports "too short"; a header this writer
    // did not lay out reports restoreStreams' reason.
    if (fileSize < kHeaderArea || !readAt(fd, 0, head.data(), head.size()) ||
        !restoreStreams(head, *avi, why)) {
        report(error, AVI_ERR_BAD_ARG,
               std::string("\"") + fileName + "\": " + (why.empty() ? "too short for an AVI file" : why));
        return -1;
    }

    // Walk the chunks as the writer laid them out: data chunks, each RIFF
    // list's indexes at its end (idx1 closing the first), then the next
    // RIFF "AVIX". The first thing that is not a whole chunk of that shape
    // ends the recording.
    const uint32_t kIx00 = makeFourCC('i', 'x', '0', '0');
    const uint32_t kIx01 = makeFourCC('i', 'x', '0', '1');
    const uint32_t kIdx1 = makeFourCC('i', 'd', 'x', '1');
    struct IndexChunk {
        uint32_t id;
        uint64_t offset;
        uint32_t size;
    };
    // Index chunks of the list being walked, in file order; the first marks where that list's data
    // ended.
    std::vector<IndexChunk> listIndexes; // of the list being walked
    uint64_t pos = kHeaderArea;
    // Super-index sizes before the current list's entries, so those entries can be dropped when
    // the list's indexes are written again.
    size_t superVideoMark = 0, superAudioMark = 0;
    uint32_t videoInList = 0;
    uint64_t audioInList = 0;
    uint32_t unindexedSound = 0;
    // The list before the one being walked, for a last list that holds no
    // chunk yet: the writer had only just begun it.
    struct ListState {
        std::vector<IndexEntry> entries;
        std::vector<IndexChunk> indexes;
        uint64_t riffStart = 0, moviStart = 0;
        size_t superVideoMark = 0, superAudioMark = 0;
    };
    ListState previous;
    for (;;) {
        uint8_t chunk[24];
        // Fewer than 8 bytes left ends the walk.
        if (pos + 8 > fileSize || !readAt(fd, pos, chunk, 8))
            break;
        const uint32_t id = le32At(chunk);
        const uint32_t size = le32At(chunk + 4);
        const uint64_t end = pos + 8 + padded(size);
        // A RIFF list's length is only as new as the last header.
        if (end > fileSize && id != makeFourCC('R', 'I', 'F', 'F'))
            break;
        if (id == kVideoChunk || id == kAudioChunk) {
            if (!listIndexes.empty())
                break; // past a list's indexes come no more chunks of it
            if (id == kAudioChunk && avi->channels == 0) {
                // Sound whose format the header never got (killed within
                // its first second): it stays in the file, unindexed.
                ++unindexedSound;
                pos = end;
                continue;
            }
            try {
                // Every chunk starts as a key frame; the real flags come later from the indexes or
                // the keyFrames rule.
                avi->entries.push_back({id, true, pos, size});
            } catch (const std::bad_alloc&) {
                report(error, AVI_ERR_NO_MEM, "out of memory for the index");
                return -1;
            }
            if (id == kVideoChunk) {
                ++avi->videoFrames;
                ++videoInList;
            } else {
                avi->audioBytes += size;
                audioInList += size;
            }
            pos = end;
            continue;
        }
        // idx1 is accepted only in the first list.
        if (id == kIx00 || id == kIx01 || (id == kIdx1 && avi->riffNumber == 0)) {
            // The first index of a list records the super marks.
            if (listIndexes.empty()) {
                superVideoMark = avi->superVideo.size();
                superAudioMark = avi->superAudio.size();
            }
            listIndexes.push_back({id, pos, size});
            if (id != kIdx1) {
                const bool video = id == kIx00;
                // The duration is recomputed from the chunks walked in this list, as
                // writeStandardIndex computed it.
                const uint32_t duration =
                    video ? videoInList : static_cast<uint32_t>(audioInList / avi->audioSampleSize());
                (video ? avi->superVideo : avi->superAudio)
                    .push_back({pos, static_cast<uint32_t>(end - pos), duration});
            } else {
                // idx1 starts where the first movi list ended and ends the first RIFF list;
                // headerWritten also marks the first list as closed.
                avi->firstMoviEnd = pos;
                avi->firstRiffEnd = end;
                avi->firstRiffFrames = videoInList;
                avi->headerWritten = true;
            }
            pos = end;
            continue;
        }
        // The first list counts as closed once idx1 was seen; a later list counts as closed once
        // any index was seen.
        const bool listClosed = avi->riffNumber == 0 ? avi->headerWritten : !listIndexes.empty();
        // The next list is accepted only after a closed one, and only when its whole 24-byte head
        // with "AVIX" and "movi" is present.
        if (id == makeFourCC('R', 'I', 'F', 'F') && listClosed && pos + 24 <= fileSize &&
            readAt(fd, pos, chunk, 24) && le32At(chunk + 8) == makeFourCC('A', 'V', 'I', 'X') &&
            le32At(chunk + 12) == makeFourCC('L', 'I', 'S', 'T') &&
            le32At(chunk + 20) == makeFourCC('m', 'o', 'v', 'i')) {
            // The list before is finished (the writer starts the next one
            // only then): its chunks are indexed on disk.
            previous = {std::move(avi->entries), std::move(listIndexes), avi->riffStart,
                        avi->moviStart,          superVideoMark,         superAudioMark};
            avi->entries.clear();
            listIndexes.clear();
            ++avi->riffNumber;
            avi->riffStart = pos;
            avi->moviStart = pos + 12;
            // The walk steps over the head only; the RIFF length, possibly stale, is not used to
            // skip.
            pos += 24;
            videoInList = 0;
            audioInList = 0;
            continue;
        }
        // Anything else (an unknown id, an AVIX after an unclosed list) ends the recording here.
        break;
    }
    if (unindexedSound > 0)
        logWarning(kLog, std::string(fileName) + ": " + std::to_string(unindexedSound) +
                             " sound chunk(s) without a sound format stay unindexed");

    // A last list with no chunk in it is given up: the list before is
    // closed again as the last one, as if the next had never been begun.
    const bool reopenPrevious = avi->riffNumber > 0 && avi->entries.empty();
    if (reopenPrevious) {
        --avi->riffNumber;
        avi->entries = std::move(previous.entries);
        listIndexes = std::move(previous.indexes);
        avi->riffStart = previous.riffStart;
        avi->moviStart = previous.moviStart;
        superVideoMark = previous.superVideoMark;
        superAudioMark = previous.superAudioMark;
        // Back in the first list, its start values are the fixed ones.
        if (avi->riffNumber == 0) {
            avi->riffStart = 0;
            avi->moviStart = kMoviListOffset;
        }
    }

    // The last list counts as closed only when its indexes say exactly what
    // it holds (a killed close leaves them in part, and in a preallocated
    // file the rest of a cut index reads as zeros or older bytes).
    bool lastListClosed = !listIndexes.empty();
    bool sawIdx1 = false, sawVideoIndex = false, sawAudioIndex = false;
    // Key-frame flags per entry, defaulting to true and filled from the indexes being checked.
    std::vector<bool> flags(avi->entries.size(), true);
    for (const IndexChunk& index : listIndexes) {
        if (!lastListClosed)
            break;
        // The whole index body is read; a size larger than the file makes the read fail and the
        // list count as unclosed.
        std::vector<uint8_t> body(index.size);
        if (!readAt(fd, index.offset + 8, body.data(), body.size())) {
            lastListClosed = false;
            break;
        }
        if (index.id == kIdx1) {
            sawIdx1 = true;
            // idx1 must have exactly one entry per chunk walked, each matching id, the low 32 bits
            // of the offset and the length.
            lastListClosed = body.size() == 16 * avi->entries.size();
            for (size_t i = 0; lastListClosed && i < avi->entries.size(); ++i) {
                const uint8_t* e = body.data() + 16 * i;
                const IndexEntry& entry = avi->entries[i];
                lastListClosed = le32At(e) == entry.id &&
                                 le32At(e + 8) == static_cast<uint32_t>(entry.offset) &&
                                 le32At(e + 12) == entry.length;
                flags[i] = entry.id != kVideoChunk || (le32At(e + 4) & kIdx1KeyFrame) != 0;
            }
            continue;
        }
        const uint32_t stream = index.id == kIx00 ? kVideoChunk : kAudioChunk;
        (stream == kVideoChunk ? sawVideoIndex : sawAudioIndex) = true;
        size_t count = 0;
        for (const IndexEntry& e : avi->entries)
            count += e.id == stream ? 1 : 0;
        // The chunk must match what writeStandardIndex writes: 24 bytes of fields plus 8 per
        // entry, 2 longs per entry, index type 1, the count, the stream id and moviStart as base.
        lastListClosed =
            body.size() == 24 + 8 * count && le16At(body.data()) == 2 && body[3] == 1 &&
            le32At(body.data() + 4) == count && le32At(body.data() + 8) == stream &&
            (le32At(body.data() + 12) | (uint64_t{le32At(body.data() + 16)} << 32)) == avi->moviStart;
        size_t n = 0;
        for (size_t i = 0; lastListClosed && i < avi->entries.size(); ++i) {
            const IndexEntry& entry = avi->entries[i];
            if (entry.id != stream)
                continue;
            // The n-th entry belongs to the n-th chunk of this stream.
            const uint8_t* e = body.data() + 24 + 8 * n++;
            lastListClosed = le32At(e) == static_cast<uint32_t>(entry.offset + 8 - avi->moviStart) &&
                             (le32At(e + 4) & ~kIxDeltaFrame) == entry.length;
            flags[i] = (le32At(e + 4) & kIxDeltaFrame) == 0;
        }
    }
    if (lastListClosed) {
        bool video = false, audio = false;
        for (const IndexEntry& e : avi->entries)
            (e.id == kVideoChunk ? video : audio) = true;
        const bool openDml = avi->riffNumber > 0 || sawVideoIndex || sawAudioIndex;
        // The first list needs idx1, and in an OpenDML file each stream with chunks in the list
        // needs its index; an AVIX list with video and sound but only ix00 counts as unclosed.
        lastListClosed = (avi->riffNumber > 0 || sawIdx1) && (!openDml || !video || sawVideoIndex) &&
                         (!openDml || !audio || sawAudioIndex);
    }
    if (lastListClosed) {
        for (size_t i = 0; i < avi->entries.size(); ++i)
            avi->entries[i].keyFrame = flags[i];
    }
    if (reopenPrevious && lastListClosed) {
        // Its key frames are known; its indexes are written again.
        lastListClosed = false;
        // position goes back to the previous list's first index, where the close writes its
        // indexes again; truncation drops the AVIX head that was begun past it.
        pos = listIndexes.front().offset;
        avi->superVideo.resize(superVideoMark);
        avi->superAudio.resize(superAudioMark);
        // Reopened as the first list, the file has no indexes yet; AVI_close_file then writes idx1
        // only and the file ends as plain AVI.
        if (avi->riffNumber == 0) {
            avi->firstMoviEnd = avi->firstRiffEnd = 0;
            avi->firstRiffFrames = 0;
            avi->headerWritten = false;
        }
    } else if (!lastListClosed) {
        // Indexes written in part, or not at all, are written again, whole.
        if (!listIndexes.empty()) {
            pos = listIndexes.front().offset;
            avi->superVideo.resize(superVideoMark);
            avi->superAudio.resize(superAudioMark);
            if (avi->riffNumber == 0) {
                avi->firstMoviEnd = avi->firstRiffEnd = 0;
                avi->firstRiffFrames = 0;
                avi->headerWritten = false;
            }
        }
        // The caller's rule, built from the video format, decides each frame; without a rule every
        // frame stays a key frame, and a frame whose data cannot be read counts as a delta frame.
        const AviKeyFrameTest isKeyFrame =
            keyFrames ? keyFrames({avi->handler, avi->videoFormat.compression, avi->width, avi->height,
                                   avi->videoFormat.bitCount})
                      : AviKeyFrameTest();
        if (isKeyFrame) {
            std::vector<uint8_t> data;
            for (IndexEntry& e : avi->entries) {
                if (e.id != kVideoChunk)
                    continue;
                data.resize(e.length);
                e.keyFrame = readAt(fd, e.offset + 8, data.data(), data.size()) &&
                             isKeyFrame(data.data(), data.size());
            }
        }
    }
    avi->position = pos;
    // Closing adds one super entry per stream, so a file whose header has no slot left is refused.
    if (avi->riffNumber > 0 &&
        avi->superCapacity() < std::max(avi->superVideo.size(), avi->superAudio.size()) + 1) {
        report(error, AVI_ERR_SIZELIMIT,
               std::string("\"") + fileName + "\" has more RIFF lists than its header holds");
        return -1;
    }
    if (result) {
        result->videoFrames = avi->videoFrames;
        result->audioBytes = avi->audioBytes;
        // Updated from the file size after a close.
        result->length = pos;
    }
    if (!lastListClosed) {
        // AVI_close_file takes the record, writes the indexes and header, truncates, and deletes
        // it.
        const int closed = AVI_close_file(avi.release(), error);
        struct stat after {};
        if (result && ::stat(fileName, &after) == 0)
            result->length = static_cast<uint64_t>(after.st_size);
        return closed;
    }

    // Closed by its writer, or killed between its last index and its header:
    // the header and the lengths of the last list say what is there.
    const std::vector<uint8_t> header = avi->buildHeader();
    bool lengthsRight = true;
    if (avi->riffNumber > 0) {
        uint8_t riff[4], movi[4];
        lengthsRight = readAt(fd, avi->riffStart + 4, riff, 4) && readAt(fd, avi->moviStart + 4, movi, 4) &&
                       le32At(riff) == pos - avi->riffStart - 8 && le32At(movi) == pos - avi->moviStart - 8;
    }
    // Nothing is written when the rebuilt header matches the one on disk, the file ends at pos,
    // and the AVIX lengths agree.
    if (header == head && fileSize == pos && lengthsRight) {
        if (result)
            result->alreadyComplete = true;
        avi->sink->close();
        return 0;
    }
    // Otherwise the header and the last list's lengths are written and the file is cut at pos,
    // dropping anything past the last index.
    const bool written = avi->sink->writeAt(0, header.data(), header.size()) &&
                         (avi->riffNumber == 0 || avi->writeListLengths()) && avi->sink->truncate(pos);
    // Taken before close, which may set the sink's text again.
    const std::string reason = avi->sink->errorText();
    const bool closed = avi->sink->close();
    if (!written || !closed) {
        report(error, AVI_ERR_WRITE_HEADER, std::string("finishing \"") + fileName + "\" failed: " + reason);
        return -1;
    }
    return 0;
}

namespace {

// One counter of the writer, read under its lock; 0 without a writer.
template <class T> T readCounter(avi_output* avi, T avi_output::*counter)
{
    if (!avi)
        return 0;
    std::lock_guard lock(avi->lock);
    // A pointer-to-member read under the writer's lock.
    return avi->*counter;
}

} // namespace

uint32_t AVI_video_frames(avi_output* avi)
{
    return readCounter(avi, &avi_output::videoFrames);
}

uint64_t AVI_audio_bytes(avi_output* avi)
{
    return readCounter(avi, &avi_output::audioBytes);
}

uint64_t AVI_bytes_written(avi_output* avi)
{
    // The position, i.e. the file length so far including the header area.
    return readCounter(avi, &avi_output::position);
}

uint32_t AVI_lost_chunks(avi_output* avi)
{
    return readCounter(avi, &avi_output::lostChunks);
}

int AVI_last_error(avi_output* avi)
{
    if (!avi)
        return AVI_ERR_BAD_ARG;
    std::lock_guard lock(avi->lock);
    return avi->latestError.code;
}

std::string AVI_last_error_text(avi_output* avi)
{
    if (!avi)
        return "no writer";
    std::lock_guard lock(avi->lock);
    return avi->latestError.text;
}

int AVI_last_system_error(avi_output* avi)
{
    // Set only by failed chunk writes, so header and index failures leave it unchanged.
    return avi ? readCounter(avi, &avi_output::systemError) : 0;
}

bool isNoRoomError(int systemError)
{
    // Disk full, quota exceeded or file size limit; a FileSink write that stored nothing also
    // reports ENOSPC.
    return systemError == ENOSPC || systemError == EDQUOT || systemError == EFBIG;
}

} // namespace quorvid::platform
