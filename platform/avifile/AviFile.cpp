/*
 * Records, inspects and rewrites AVI files on top of the AVI writer and libavformat. AviFile keeps
 * one writer record in its Impl under a single mutex: streams can only be added before the first
 * frame or sound block is written, frames are either packed into bottom-up DIB rows or run through
 * a SequenceCompressor, and finish() flushes the encoder and closes the writer exactly once. The
 * probe functions count every packet per stream with libavformat, from a path or from memory.
 * aviSave copies a source file through a new writer into a hidden temporary file beside the
 * target, reads that file back to check every chunk, then fsyncs it and renames it over the
 * target.
 */
#include "platform/avifile/AviFile.h"

#include "platform/avi/AviWriter.h"
#include "platform/codecs/Codecs.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace quorvid::platform {

namespace {

namespace fs = std::filesystem;

// Only aviSave logs through this category, when a save fails and the caller asked for the error
// text.
const LogCategory kLog{"avi"};

// The header of a temporary recording is brought up to date this often.
constexpr int64_t kTemporaryCheckpointMs = 500;

std::string avErrorText(int code)
{
    // AV_ERROR_MAX_STRING_SIZE is libavutil's bound for these messages, so the text always fits.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Always returns false, so callers can write `return setError(...)` as a failure; a null `error`
// just drops the text.
bool setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// How uncompressed frames are stored: 24-bit DIB rows, or 32-bit for 32-bit
// frames (the fourth byte kept as it is).
int storedBits(PixelFormat format)
{
    // Every other format (BGR24, RGB565, RGB555, Indexed8) is widened or copied to 24 bits, so
    // only BGRA32 changes the stored depth.
    return format == PixelFormat::BGRA32 ? 32 : 24;
}

// Copies a frame into bottom-up DIB rows of `bits` bits padded to 4 bytes.
void packRows(const Frame& frame, int bits, std::vector<uint8_t>& out)
{
    const int width = frame.width();
    const int height = frame.height();
    // With rows padded to 4 bytes, a width of 10 at 24 bits needs 30 bytes and takes a 32-byte
    // stride; assign() zero-fills, so the padding bytes are always 0.
    const auto stride = static_cast<size_t>(dibStride(width, bits));
    out.assign(stride * static_cast<size_t>(height), 0);
    std::vector<uint8_t> lut;
    // Palette frames go through a 256-entry BGR table; indexes past the frame's color table map to
    // gray, e.g. index 200 with a 16-color table becomes (200,200,200).
    if (frame.format() == PixelFormat::Indexed8) {
        lut.assign(256 * 3, 0);
        const auto& table = frame.colorTable();
        for (size_t i = 0; i < 256; ++i) {
            const ColorQuad q =
                i < table.size() ? table[i] : ColorQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
            lut[i * 3] = q.blue;
            lut[i * 3 + 1] = q.green;
            lut[i * 3 + 2] = q.red;
        }
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = frame.scanLine(y);
        // Bottom-up: source row 0 lands in the last stored row, e.g. with height 4 row y=0 goes to
        // row 3.
        uint8_t* dst = out.data() + static_cast<size_t>(height - 1 - y) * stride;
        switch (frame.format()) {
        case PixelFormat::BGR24:
            std::memcpy(dst, src, static_cast<size_t>(width) * 3);
            break;
        case PixelFormat::BGRA32:
            std::memcpy(dst, src, static_cast<size_t>(width) * 4);
            break;
        // The 16-bit value is read little-endian; each 5- or 6-bit field is widened by repeating
        // its top bits, so 31 becomes (31<<3)|(31>>2) = 255, 63 in green becomes 252|3 = 255, and
        // 0 stays 0.
        case PixelFormat::RGB565:
            for (int x = 0; x < width; ++x) {
                const uint16_t v = static_cast<uint16_t>(src[2 * x] | (src[2 * x + 1] << 8));
                const uint8_t r = static_cast<uint8_t>((v >> 11) & 0x1F),
                              g = static_cast<uint8_t>((v >> 5) & 0x3F), b = static_cast<uint8_t>(v & 0x1F);
                dst[3 * x] = static_cast<uint8_t>((b << 3) | (b >> 2));
                dst[3 * x + 1] = static_cast<uint8_t>((g << 2) | (g >> 4));
                dst[3 * x + 2] = static_cast<uint8_t>((r << 3) | (r >> 2));
            }
            break;
        case PixelFormat::RGB555:
            for (int x = 0; x < width; ++x) {
                // pixelRgb gives blue in the low byte and red in bits 16..23, which is written out
                // in the DIB's blue, green, red order.
                const uint32_t rgb = frame.pixelRgb(x, y);
                dst[3 * x] = static_cast<uint8_t>(rgb & 0xFF);
                dst[3 * x + 1] = static_cast<uint8_t>((rgb >> 8) & 0xFF);
                dst[3 * x + 2] = static_cast<uint8_t>((rgb >> 16) & 0xFF);
            }
            break;
        case PixelFormat::Indexed8:
            for (int x = 0; x < width; ++x)
                std::memcpy(dst + 3 * x, &lut[static_cast<size_t>(src[x]) * 3], 3);
            break;
        // An invalid frame leaves its rows as assign() filled them, all zero.
        case PixelFormat::Invalid:
            break;
        }
    }
}

// The video format of an uncompressed stream of `bits`-bit DIB rows.
AviVideoFormat rawVideoFormat(int width, int height, int bits)
{
    AviVideoFormat format;
    format.compression = BI_RGB;
    format.bitCount = static_cast<uint16_t>(bits);
    // The image size is the padded stride times the height, e.g. 10x2 at 24 bits gives 32 * 2 = 64
    // bytes.
    format.imageSize = static_cast<uint32_t>(dibStride(width, bits) * height);
    return format;
}

// The video format an encoder's output needs in the stream header.
AviVideoFormat codedVideoFormat(const CodecOutputFormat& out)
{
    AviVideoFormat format;
    format.compression = out.compression;
    format.bitCount = out.bitCount;
    format.imageSize = out.imageSize;
    format.extradata.assign(out.extradata.begin(), out.extradata.end());
    return format;
}

// Sets up the video stream of a writer. The handler is written as four
// characters; 0 becomes "DIB " (uncompressed).
bool setVideoStream(avi_output* avi, int width, int height, uint32_t handler, uint32_t rate, uint32_t scale,
                    const AviVideoFormat& format, std::string* error)
{
    // The 10.0 fps handed to AVI_set_video_params is replaced at once by the exact rate/scale
    // fraction; the format call must come after the params call, and the first failing call stops
    // the chain with the writer's own error text.
    const std::string name = fourCCText(handler ? handler : kFourccDIB);
    if (AVI_set_video_params(avi, width, height, 10.0, name.c_str()) != 0 ||
        AVI_set_video_rate(avi, rate, scale) != 0 || AVI_set_video_format(avi, format) != 0)
        return setError(error, AVI_last_error_text(avi));
    return true;
}

} // namespace

// ---------------------------------------------------------------------------

struct AviFile::Impl {
    // Mutable so the const getters can lock it; every public method of AviFile holds it for its
    // whole run.
    mutable std::mutex lock;
    std::string path;
    avi_output* avi = nullptr;
    // Set by the first write call, even one that then fails, so no stream can be added once
    // anything may have reached the file.
    bool writing = false; // the first chunk went out: the streams are fixed
    bool finished = false;
    // One entry per created stream, in creation order; a stream's number is its index here.
    std::vector<AviStreamInfo> infos;

    int videoStream = -1;
    int width = 0, height = 0;
    // The depth of stored uncompressed rows, fixed at stream creation; later raw frames must map
    // to the same depth.
    int bits = 24;
    bool compressed = false;
    SequenceCompressor encoder;
    // Reused for every uncompressed frame so that packing does not allocate per frame.
    std::vector<uint8_t> dib;
    // What the encoder gave back and still has to be written; writeCompressed() always empties it.
    std::vector<CompressedFrame> packets;
    int64_t videoFrames = 0; // written

    int audioStream = -1;
    WaveFormat wave;
    // Counted in blocks of blockAlign bytes, matching the audio stream's scale and sample size.
    int64_t audioBlocks = 0; // written
    bool outOfRoom = false;  // the latest failed write found no room

    // Normally finish() has already taken the writer; this closes a writer that is still open and
    // ignores the result.
    ~Impl()
    {
        if (avi)
            AVI_close_file(avi);
    }

    bool writeFailed(std::string* error)
    {
        // Remembers only whether the latest failure was a full disk, quota or size limit,
        // overwriting any earlier answer.
        outOfRoom = isNoRoomError(AVI_last_system_error(avi));
        return setError(error, path + ": " + AVI_last_error_text(avi));
    }

    bool putVideo(const uint8_t* data, size_t size, bool keyFrame, std::string* error)
    {
        if (AVI_put_video_frame(avi, data, static_cast<long>(size), keyFrame) != 0)
            return writeFailed(error);
        // Only frames the writer accepted are counted, so streamInfo() reports what the file
        // holds.
        ++videoFrames;
        return true;
    }

    bool writeCompressed(std::string* error)
    {
        bool ok = true;
        // Every packet is tried even after a failure, but only the first failure's text reaches
        // `error` (later calls get null), so the first cause is kept and the result is false if
        // any packet failed.
        for (const auto& p : packets)
            ok = putVideo(p.data.data(), p.data.size(), p.keyFrame, ok ? error : nullptr) && ok;
        packets.clear();
        return ok;
    }
};

AviFile::AviFile() : d(std::make_unique<Impl>()) {}
AviFile::~AviFile()
{
    // Finishing from the destructor drops any error; callers that need it call finish() themselves
    // first.
    finish(nullptr);
}

std::unique_ptr<AviFile> AviFile::createOnDescriptor(int fd, const std::string& path, std::string* error)
{
    // A negative descriptor is refused before any writer exists.
    if (fd < 0) {
        setError(error, path + ": no file");
        return nullptr;
    }
    std::unique_ptr<AviFile> file(new AviFile);
    Impl& d = *file->d;
    d.path = path;
    AviWriterOptions options;
    // Temporary recordings get their header refreshed every 500 ms instead of the writer's default
    // second, so a killed recording loses less.
    options.checkpointMillis = kTemporaryCheckpointMs;
    AviError failure;
    // The sink owns the descriptor from here on, and the writer owns the sink, whether or not
    // creation succeeds.
    d.avi = AVI_create_output_sink(aviSinkOnDescriptor(fd), options, &failure);
    if (!d.avi) {
        setError(error, path + ": " + failure.text);
        return nullptr;
    }
    return file;
}

int AviFile::createVideoStream(const AviStreamInfo& info, const Frame& format,
                               const AviCompressOptions& options, std::string* error)
{
    std::lock_guard lock(d->lock);
    // Only one video stream, only before the first write and before finish, and only with a real
    // frame and a non-zero rate and scale.
    if (d->writing || d->finished || d->videoStream >= 0 || format.isNull() || info.rate == 0 ||
        info.scale == 0) {
        setError(error, d->path + ": the video stream cannot be added");
        return -1;
    }
    if (options.fccHandler != 0) {
        const CodecDescriptor* codec = findCodec(options.fccHandler);
        SequenceOptions seq;
        // E.g. rate 30000 and scale 1001 give the encoder about 29.97 fps.
        seq.frameRate = static_cast<double>(info.rate) / info.scale;
        seq.quality = options.quality;
        seq.keyFrameInterval = options.keyFrameEvery;
        if (!codec ||
            !d->encoder.start(options.fccHandler, format.width(), format.height(), format.format(), seq)) {
            // A missing codec gets its own message; otherwise the encoder says why it did not
            // start.
            setError(error, codec ? d->encoder.lastError()
                                  : "no installed compressor " + fourCCText(options.fccHandler));
            return -1;
        }
        // The stream header takes the encoder's output size and handler, which may differ from the
        // input frame's size.
        const CodecOutputFormat& out = d->encoder.outputFormat();
        if (!setVideoStream(d->avi, out.width, out.height, out.handler, info.rate, info.scale,
                            codedVideoFormat(out), error))
            return -1;
        d->compressed = true;
    } else {
        // Without a compressor, a BGRA32 frame fixes the stream at 32 bits and any other format at
        // 24.
        d->bits = storedBits(format.format());
        if (!setVideoStream(d->avi, format.width(), format.height(), 0, info.rate, info.scale,
                            rawVideoFormat(format.width(), format.height(), d->bits), error))
            return -1;
    }
    // These are the input frame's dimensions; writeVideoFrame refuses any frame that does not
    // match them.
    d->width = format.width();
    d->height = format.height();
    // The stream number is the count of streams so far: 0 when video comes first, 1 after an audio
    // stream.
    d->videoStream = static_cast<int>(d->infos.size());
    AviStreamInfo stored = info;
    stored.fccType = kStreamTypeVideo;
    stored.fccHandler = options.fccHandler;
    // The stored length stays 0; streamInfo() fills it from the live counters.
    stored.length = 0;
    d->infos.push_back(stored);
    return d->videoStream;
}

int AviFile::createAudioStream(const AviStreamInfo& info, const WaveFormat& format, std::string* error)
{
    std::lock_guard lock(d->lock);
    // Only plain PCM of 8 or 16 bits, 1 to 8 channels and a positive sample rate is accepted;
    // anything else is refused with one message.
    const bool pcm = format.formatTag == kWaveFormatPcm &&
                     (format.bitsPerSample == 8 || format.bitsPerSample == 16) && format.channels >= 1 &&
                     format.channels <= 8 && format.samplesPerSec > 0;
    if (d->writing || d->finished || d->audioStream >= 0 || !pcm) {
        setError(error,
                 d->path + ": the audio stream cannot be added (only 8/16-bit PCM before the first write)");
        return -1;
    }
    // The caller's format is rebuilt from its channels, rate and depth, so any other fields it
    // carried are replaced.
    const WaveFormat wave = pcmWaveFormat(format.channels, format.samplesPerSec, format.bitsPerSample);
    if (AVI_set_audio_params(d->avi, wave.channels, static_cast<long>(wave.samplesPerSec), wave.bitsPerSample,
                             kWaveFormatPcm) != 0) {
        setError(error, d->path + ": " + AVI_last_error_text(d->avi));
        return -1;
    }
    d->wave = wave;
    d->audioStream = static_cast<int>(d->infos.size());
    AviStreamInfo stored = info;
    stored.fccType = kStreamTypeAudio;
    stored.fccHandler = 0;
    // Scale is bytes per block and rate bytes per second, so one unit of the stream's length is
    // one block, as audioBlocks counts.
    stored.scale = wave.blockAlign;
    stored.rate = wave.avgBytesPerSec;
    stored.sampleSize = wave.blockAlign;
    stored.length = 0;
    d->infos.push_back(stored);
    return d->audioStream;
}

bool AviFile::writeVideoFrame(const Frame& frame, std::string* error)
{
    std::lock_guard lock(d->lock);
    if (d->finished || d->videoStream < 0)
        return setError(error, d->path + ": no video stream to write to");
    if (frame.isNull() || frame.width() != d->width || frame.height() != d->height)
        return setError(error, d->path + ": the frame size changed during the recording");
    // Set before the frame is processed, so even a frame that fails below freezes the stream set.
    d->writing = true;
    if (d->compressed) {
        // One input frame may yield zero or more packets; on an encoder failure the partial output
        // is dropped and nothing is written.
        if (!d->encoder.compress(frame, d->packets)) {
            d->packets.clear();
            return setError(error, d->encoder.lastError());
        }
        return d->writeCompressed(error);
    }
    // The depth check passes between formats that map to the same depth, e.g. BGR24 then RGB565
    // (both 24), but BGR24 then BGRA32 is refused.
    if (storedBits(frame.format()) != d->bits)
        return setError(error, d->path + ": the frame format changed during the recording");
    packRows(frame, d->bits, d->dib);
    // Every uncompressed frame stands alone, so each one is marked as a key frame.
    return d->putVideo(d->dib.data(), d->dib.size(), true, error);
}

bool AviFile::writeAudio(const void* data, size_t bytes, std::string* error)
{
    std::lock_guard lock(d->lock);
    if (d->finished || d->audioStream < 0)
        return setError(error, d->path + ": no audio stream to write to");
    const size_t block = d->wave.blockAlign;
    // Only whole blocks are written: with blockAlign 4, 1023 bytes become 1020 and the last 3 are
    // dropped; fewer than 4 bytes succeed without writing anything.
    bytes -= bytes % block;
    if (bytes == 0)
        return true;
    // Null data is only refused when there is something left to write.
    if (!data)
        return setError(error, "no sound data");
    d->writing = true;
    if (AVI_put_audio_chunk(d->avi, data, static_cast<long>(bytes)) != 0)
        return d->writeFailed(error);
    // E.g. 1020 bytes at blockAlign 4 add 255 blocks.
    d->audioBlocks += static_cast<int64_t>(bytes / block);
    return true;
}

bool AviFile::outOfRoom() const
{
    std::lock_guard lock(d->lock);
    // Reflects only the latest failed write or close, as set by writeFailed() and finish().
    return d->outOfRoom;
}

bool AviFile::setVideoRate(uint32_t rate, uint32_t scale)
{
    std::lock_guard lock(d->lock);
    // Allowed after writing began (there is no `writing` check); the stored info changes only once
    // the writer has accepted the new rate.
    if (d->finished || d->videoStream < 0 || rate == 0 || scale == 0 ||
        AVI_set_video_rate(d->avi, rate, scale) != 0)
        return false;
    AviStreamInfo& info = d->infos[static_cast<size_t>(d->videoStream)];
    info.rate = rate;
    info.scale = scale;
    return true;
}

AviStreamInfo AviFile::streamInfo(int stream) const
{
    std::lock_guard lock(d->lock);
    if (stream < 0 || stream >= static_cast<int>(d->infos.size()))
        return {};
    AviStreamInfo info = d->infos[static_cast<size_t>(stream)];
    // The length comes from the live counters, cut to 32 bits.
    info.length = static_cast<uint32_t>(stream == d->videoStream ? d->videoFrames : d->audioBlocks);
    return info;
}

int AviFile::streamCount() const
{
    std::lock_guard lock(d->lock);
    return static_cast<int>(d->infos.size());
}

bool AviFile::finish(std::string* error)
{
    std::lock_guard lock(d->lock);
    if (d->finished)
        return true;
    // Marked finished first, so later writes and repeated finish() calls are refused or return at
    // once even when this one fails.
    d->finished = true;
    bool ok = true;
    if (d->compressed) {
        // The encoder is flushed and its last packets written before the writer closes; an encoder
        // failure skips the flush writes.
        ok = d->encoder.finish(d->packets) ? d->writeCompressed(error)
                                           : setError(error, d->encoder.lastError());
    }
    AviError failure;
    // The writer frees itself whatever AVI_close_file returns, so the pointer is taken first and
    // never used again.
    avi_output* avi = std::exchange(d->avi, nullptr);
    if (AVI_close_file(avi, &failure) != 0) {
        // A close that fails for lack of room also sets the flag, without clearing one set
        // earlier.
        d->outOfRoom = d->outOfRoom || isNoRoomError(failure.systemError);
        // A close error is reported only when nothing failed before, so `error` holds the first
        // cause.
        if (ok)
            ok = setError(error, d->path + ": " + failure.text);
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Reading with libavformat

namespace {

// Owns a demuxer context and, for memory input, the custom I/O context; avformat_close_input
// accepts a null context.
struct InputFile {
    AVFormatContext* ic = nullptr;
    AVIOContext* memoryIo = nullptr;
    ~InputFile()
    {
        avformat_close_input(&ic);
        if (memoryIo) {
            // The buffer is freed through the I/O context because libavformat may replace the one
            // handed to avio_alloc_context.
            av_freep(&memoryIo->buffer);
            avio_context_free(&memoryIo);
        }
    }
};

// Bytes in memory as libavformat input.
struct MemoryReader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;

    static int read(void* opaque, uint8_t* buffer, int wanted)
    {
        auto* m = static_cast<MemoryReader*>(opaque);
        // Hands out at most what is left; at the end it reports AVERROR_EOF instead of 0 bytes.
        const size_t n = std::min(static_cast<size_t>(wanted), m->size - m->position);
        if (n == 0)
            return AVERROR_EOF;
        std::memcpy(buffer, m->data + m->position, n);
        m->position += n;
        return static_cast<int>(n);
    }
    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* m = static_cast<MemoryReader*>(opaque);
        int64_t base = 0;
        // AVSEEK_FORCE is ignored; AVSEEK_SIZE answers with the buffer size instead of moving.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return static_cast<int64_t>(m->size);
        case SEEK_SET:
            break;
        case SEEK_CUR:
            base = static_cast<int64_t>(m->position);
            break;
        case SEEK_END:
            base = static_cast<int64_t>(m->size);
            break;
        default:
            return AVERROR(EINVAL);
        }
        // E.g. with 100 bytes, SEEK_END with offset -10 moves to 90; a target before 0 or past the
        // end is refused and the position stays.
        const int64_t target = base + offset;
        if (target < 0 || target > static_cast<int64_t>(m->size))
            return AVERROR(EINVAL);
        m->position = static_cast<size_t>(target);
        return target;
    }
};

const AVInputFormat* aviDemuxer()
{
    // Null when the libavformat build has no AVI demuxer.
    return av_find_input_format("avi");
}

// The demuxer is forced, so the file is read as AVI (or as the given format) and not guessed from
// its content.
bool openInput(const std::string& path, InputFile& in, std::string* error,
               const AVInputFormat* demuxer = aviDemuxer())
{
    if (!demuxer)
        return setError(error, path + ": libavformat has no demuxer for this container");
    const int rc = avformat_open_input(&in.ic, path.c_str(), demuxer, nullptr);
    if (rc < 0)
        return setError(error, path + ": " + avErrorText(rc));
    return true;
}

bool openMemoryInput(MemoryReader& reader, InputFile& in, std::string* error)
{
    constexpr int kBufferSize = 64 * 1024;
    // 64 KiB is the chunk size libavformat reads through MemoryReader::read.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer)
        return setError(error, "out of memory");
    // Read-only (write flag 0, no write callback); `reader` must outlive `in`, which is why
    // callers declare it first.
    in.memoryIo = avio_alloc_context(buffer, kBufferSize, 0, &reader, &MemoryReader::read, nullptr,
                                     &MemoryReader::seek);
    if (!in.memoryIo) {
        av_free(buffer);
        return setError(error, "out of memory");
    }
    in.ic = avformat_alloc_context();
    // On these early failures InputFile's destructor frees the I/O context and buffer already
    // made.
    if (!in.ic)
        return setError(error, "out of memory");
    in.ic->pb = in.memoryIo;
    // Marks pb as the caller's, so closing the input does not free it; InputFile does that.
    in.ic->flags |= AVFMT_FLAG_CUSTOM_IO;
    const int rc = avformat_open_input(&in.ic, nullptr, aviDemuxer(), nullptr);
    if (rc < 0)
        return setError(error, "not an AVI file: " + avErrorText(rc));
    return true;
}

// Counts the packets of every stream. `maxPackets` bounds a damaged file
// that would otherwise never end.
bool probeOpened(InputFile& in, int64_t maxPackets, const std::string& name,
                 std::vector<AviProbeStream>* streams, std::string* error)
{
    std::vector<AviProbeStream> result(in.ic->nb_streams);
    for (unsigned i = 0; i < in.ic->nb_streams; ++i) {
        const AVStream* st = in.ic->streams[i];
        const AVCodecParameters* par = st->codecpar;
        AviProbeStream& s = result[i];
        s.fccType = par->codec_type == AVMEDIA_TYPE_VIDEO   ? kStreamTypeVideo
                    : par->codec_type == AVMEDIA_TYPE_AUDIO ? kStreamTypeAudio
                                                            : 0;
        s.fccHandler = par->codec_tag;
        // The time base is frames' duration, so rate and scale are its inverse: a time base of
        // 1/25 gives rate 25, scale 1.
        s.rate = static_cast<uint32_t>(st->time_base.den);
        s.scale = static_cast<uint32_t>(st->time_base.num);
        s.width = par->width;
        s.height = par->height;
        s.channels = par->ch_layout.nb_channels;
        s.sampleRate = par->sample_rate;
        s.blockAlign = par->block_align;
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return setError(error, "out of memory");
    int rc;
    int64_t total = 0;
    // Every packet read counts toward the limit, including packets of a stream index outside the
    // table.
    while ((rc = av_read_frame(in.ic, packet)) >= 0) {
        if (packet->stream_index >= 0 && static_cast<size_t>(packet->stream_index) < result.size()) {
            AviProbeStream& s = result[static_cast<size_t>(packet->stream_index)];
            ++s.packets;
            if (packet->flags & AV_PKT_FLAG_KEY)
                ++s.keyPackets;
            s.bytes += packet->size;
            const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (time != AV_NOPTS_VALUE) {
                // A negative firstTime means no timestamp has been seen yet; pts is preferred, dts
                // used when pts is missing.
                if (s.firstTime < 0 || time < s.firstTime)
                    s.firstTime = time;
                s.lastTime = std::max(s.lastTime, time);
            }
        }
        av_packet_unref(packet);
        // Exceeding the limit is treated as damaged data, so the probe fails rather than loop
        // forever.
        if (++total > maxPackets) {
            rc = AVERROR_INVALIDDATA;
            break;
        }
    }
    av_packet_free(&packet);
    // Only a clean end of file counts; on any other end `*streams` is left untouched.
    if (rc != AVERROR_EOF)
        return setError(error, name + ": " + avErrorText(rc));
    if (streams)
        *streams = std::move(result);
    return true;
}

// Every chunk takes at least its 8-byte head.
int64_t packetLimitFor(uint64_t bytes)
{
    // A file of n bytes can hold at most n/8 chunks, plus 1024 of slack for small inputs: 8 MiB
    // gives 1,048,576 + 1,024 packets.
    return static_cast<int64_t>(bytes / 8) + 1024;
}

} // namespace

bool aviProbe(const std::string& path, std::vector<AviProbeStream>* streams, std::string* error)
{
    InputFile in;
    if (!openInput(path, in, error))
        return false;
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    // When the size cannot be read, the probe runs without a packet bound.
    return probeOpened(in, ec ? INT64_MAX : packetLimitFor(size), path, streams, error);
}

bool aviFinishInterrupted(const std::string& path, AviFinished* finished, std::string* error)
{
    // Frames of an intra-only format are all key frames: none is read.
    const AviKeyFrameRule keyFrames = [](const AviVideoChunkFormat& format) -> AviKeyFrameTest {
        // An empty test tells the writer that every video chunk is a key frame, so no chunk is
        // read.
        if (formatIsIntraOnly(format.compression))
            return {};
        return [format](const uint8_t* data, size_t size) {
            // The height is taken as absolute because a DIB height may be negative for top-down
            // rows; when the format cannot tell, the chunk counts as a key frame.
            return frameIsSelfContained(format.compression, format.width, std::abs(format.height), data, size)
                .value_or(true);
        };
    };
    AviFinishResult result;
    AviError failure;
    const bool done = AVI_finish_interrupted_file(path.c_str(), keyFrames, &result, &failure) == 0;
    if (!done && error)
        *error = failure.text;
    // The counts are copied out even when finishing failed.
    if (finished)
        *finished = {result.alreadyComplete, result.videoFrames, result.audioBytes, result.length};
    return done;
}

bool mediaProbe(const std::string& path, ProbeContainer container, std::vector<AviProbeStream>* streams,
                std::string* error)
{
    if (container == ProbeContainer::Avi)
        return aviProbe(path, streams, error);
    InputFile in;
    // Any container other than AVI is read with libavformat's ASF demuxer.
    if (!openInput(path, in, error, av_find_input_format("asf")))
        return false;
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    return probeOpened(in, ec ? INT64_MAX : packetLimitFor(size), path, streams, error);
}

bool aviProbeBuffer(const uint8_t* data, size_t size, std::vector<AviProbeStream>* streams,
                    std::string* error)
{
    // Null data is only refused with a non-zero size; empty input reaches the demuxer and fails
    // there as "not an AVI file".
    if (!data && size > 0)
        return setError(error, "no data");
    MemoryReader reader{data, size, 0};
    InputFile in;
    if (!openMemoryInput(reader, in, error))
        return false;
    return probeOpened(in, packetLimitFor(size), "the AVI data", streams, error);
}

// ---------------------------------------------------------------------------
// The save

namespace {

// Where a save goes: the file the target name stands for (a symbolic link is
// followed), and the private temporary file beside it that becomes it.
struct SaveDestination {
    // The resolved target, which the temporary file replaces at commit.
    std::string finalPath;
    std::string tempPath;
    // The temporary file's descriptor until openOutput hands it to the writer's sink.
    int fd = -1;
    // Set once the rename succeeded, so the destructor no longer removes the temporary file.
    bool renamed = false;

    ~SaveDestination()
    {
        // On any earlier failure, the destructor closes a descriptor not yet handed over and
        // removes the temporary file, leaving the target untouched.
        if (fd >= 0)
            ::close(fd);
        if (!tempPath.empty() && !renamed)
            ::unlink(tempPath.c_str());
    }

    bool open(const std::string& source, const std::string& target, std::string* error)
    {
        fs::path resolved = target;
        struct stat linkStat {};
        // A symbolic link is resolved, so the save replaces the file it points to and the link
        // stays.
        if (::lstat(target.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
            std::error_code ec;
            resolved = fs::weakly_canonical(target, ec);
            if (ec)
                return setError(error, "\"" + target + "\": " + ec.message());
        }
        struct stat targetStat {};
        if (::stat(resolved.c_str(), &targetStat) == 0) {
            if (!S_ISREG(targetStat.st_mode))
                return setError(error, "\"" + target + "\" exists and is not a regular file");
            struct stat sourceStat {};
            // Comparing device and inode also catches the source under another path or a hard
            // link.
            if (::stat(source.c_str(), &sourceStat) == 0 && sourceStat.st_dev == targetStat.st_dev &&
                sourceStat.st_ino == targetStat.st_ino)
                return setError(error, "no valid target file name: it is the source itself");
        }
        finalPath = resolved.string();
        fs::path folder = resolved.parent_path();
        if (folder.empty())
            folder = ".";
        std::string stem = resolved.stem().string();
        // The stem is capped at 200 characters so the whole name, 1 + 200 + 6 + 8 + 4 = 219, stays
        // below the usual 255-byte limit.
        if (stem.size() > 200)
            stem.resize(200);
        // Created exclusively with the mode a new file gets, so the file that
        // replaces the target looks as if it had been written in place.
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        // Up to 100 names of 8 random letters from 62 are tried; only a name clash (EEXIST) leads
        // to another try.
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string suffix(8, 'x');
            for (char& c : suffix)
                c = kLetters[random() % (sizeof kLetters - 1)];
            // The hidden file sits in the target's own folder, so the final rename stays within
            // one file system.
            const std::string name = (folder / ("." + stem + "-save-" + suffix + ".avi")).string();
            // O_EXCL makes sure an existing file is never reused or overwritten.
            fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                tempPath = name;
                return true;
            }
            if (errno != EEXIST)
                break;
        }
        // errno is still the one from the last open: EEXIST after 100 clashes, or the error that
        // stopped the loop.
        return setError(error, "cannot create \"" + target + "\": " + std::strerror(errno));
    }

    // Makes the written file durable, then puts it in the target's place.
    bool commit(std::string* error)
    {
        // The writing descriptor went to the writer and is gone by now, so a fresh read-only one
        // is opened just for fsync.
        const int syncFd = ::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC);
        // The data must be on disk before the rename, so the target is never replaced by a file
        // whose content could still be lost.
        if (syncFd < 0 || ::fsync(syncFd) != 0) {
            const std::string reason = std::strerror(errno);
            if (syncFd >= 0)
                ::close(syncFd);
            return setError(error, "\"" + finalPath + "\": " + reason);
        }
        ::close(syncFd);
        // rename replaces the target in one step; on failure the target keeps its old content and
        // the destructor removes the temporary file.
        if (::rename(tempPath.c_str(), finalPath.c_str()) != 0)
            return setError(error, "cannot replace \"" + finalPath + "\": " + std::strerror(errno));
        renamed = true;
        return true;
    }
};

// A frame of a stored uncompressed stream, over the packet's bytes.
Frame frameFromPacket(const AVPacket* packet, int width, int height, int bits, bool bottomUp)
{
    const auto stride = static_cast<int>(dibStride(width, bits));
    // The packet must hold all padded rows, e.g. 10x2 at 24 bits needs 64 bytes; a shorter packet
    // gives a null frame.
    if (packet->size < static_cast<int64_t>(stride) * height)
        return {};
    return Frame::wrap(packet->data, width, height, bits == 32 ? PixelFormat::BGRA32 : PixelFormat::BGR24,
                       stride, bottomUp);
}

// libavformat marks uncompressed AVI video stored bottom-up (the DIB
// default) with this tail on its extra data.
bool storedBottomUp(const AVCodecParameters* par)
{
    // The 9 bytes are "BottomUp" plus its terminating NUL, compared at the very end of the extra
    // data.
    return par->extradata_size >= 9 &&
           std::memcmp(par->extradata + par->extradata_size - 9, "BottomUp", 9) == 0;
}

// One save, step by step: open the source, set up the streams of the new
// file, copy (and compress) every packet, finish, read back, commit.
class AviSaveJob {
public:
    // Only references to the caller's arguments are kept, so a job may not outlive the aviSave
    // call that made it.
    AviSaveJob(const std::string& source, const std::string& target,
               const std::vector<AviStreamInfo>& streams, const AviCompressOptions& video,
               const std::function<bool(int)>& progress, std::string* error)
        : source_(source), target_(target), infos_(streams), video_(video), progress_(progress), error_(error)
    {
    }
    ~AviSaveJob()
    {
        // A writer still open here means a step failed before finishOutput; closing it frees it,
        // and av_packet_free accepts a null packet.
        if (avi_)
            AVI_close_file(avi_);
        av_packet_free(&packet_);
    }

    bool run()
    {
        // Equal strings are refused at once; SaveDestination::open also catches the same file
        // under another name.
        if (target_.empty() || target_ == source_)
            return fail("no valid target file name");
        // The steps run in order and the first failure stops the chain; the target is replaced
        // only by the last step, after the read back, and report(100) still lets the caller cancel
        // before it.
        return openInput(source_, in_, error_) && destination_.open(source_, target_, error_) &&
               openOutput() && setUpStreams() && copyPackets() && finishOutput() && readBack() &&
               report(100) && destination_.commit(error_);
    }

private:
    struct Output {
        // Set only for the one video stream and a sound stream that has index entries; other input
        // streams are dropped.
        bool used = false;
        bool video = false;
        bool compress = false; // uncompressed input, compressed on the way
        bool raw = false;      // uncompressed, copied frame by frame
        bool bottomUp = false;
        int width = 0, height = 0, bits = 24;
        // Chunks and bytes the writer accepted, compared with the probe of the saved file in
        // readBack().
        int64_t written = 0; // chunks
        int64_t bytes = 0;
    };

    bool fail(const std::string& text) { return setError(error_, text); }
    bool writeFailed() { return fail(target_ + ": " + AVI_last_error_text(avi_)); }

    bool openOutput()
    {
        AviError failure;
        // The descriptor moves into the sink, so SaveDestination no longer closes it; the writer
        // uses its default options.
        avi_ = AVI_create_output_sink(aviSinkOnDescriptor(std::exchange(destination_.fd, -1)), {}, &failure);
        if (!avi_)
            return fail(target_ + ": " + failure.text);
        packet_ = av_packet_alloc();
        return packet_ ? true : fail("out of memory");
    }

    bool setUpStreams()
    {
        outputs_.assign(in_.ic->nb_streams, Output{});
        bool haveVideo = false, haveAudio = false;
        for (unsigned i = 0; i < in_.ic->nb_streams; ++i) {
            const AVStream* ist = in_.ic->streams[i];
            const AVCodecParameters* ipar = ist->codecpar;
            // The input index's entry count serves both to skip silent sound streams and to size
            // the progress.
            const int entries = avformat_index_get_entries_count(ist);
            if (ipar->codec_type == AVMEDIA_TYPE_VIDEO) {
                if (haveVideo)
                    return fail(source_ + ": more than one video stream");
                if (!setUpVideo(i, ist))
                    return false;
                haveVideo = true;
            } else if (ipar->codec_type == AVMEDIA_TYPE_AUDIO && entries > 0) {
                // A sound stream that never got any sound is left out.
                if (haveAudio)
                    return fail(source_ + ": more than one sound stream");
                if (!setUpAudio(i, ipar))
                    return false;
                haveAudio = true;
            } else {
                continue;
            }
            outputs_[i].used = true;
            // A negative count from libavformat adds nothing.
            totalPackets_ += std::max(entries, 0);
        }
        if (!haveVideo)
            return fail(source_ + ": no video stream to save");
        return true;
    }

    bool setUpVideo(unsigned index, const AVStream* ist)
    {
        const AVCodecParameters* ipar = ist->codecpar;
        Output& out = outputs_[index];
        out.video = true;
        out.width = ipar->width;
        out.height = ipar->height;
        const AviStreamInfo* info = index < infos_.size() ? &infos_[index] : nullptr;
        // Defaults come from the input time base, e.g. 1/25 gives 25/1; the caller's rate and
        // scale for the same stream number win when both are non-zero.
        uint32_t rate = static_cast<uint32_t>(ist->time_base.den);
        uint32_t scale = static_cast<uint32_t>(ist->time_base.num);
        if (info && info->rate && info->scale) {
            rate = info->rate;
            scale = info->scale;
        }
        const bool raw = ipar->codec_id == AV_CODEC_ID_RAWVIDEO;
        if (raw) {
            // Only 24- and 32-bit uncompressed input is handled; other depths fail the whole save.
            if (ipar->bits_per_coded_sample != 24 && ipar->bits_per_coded_sample != 32)
                return fail(source_ + ": uncompressed video of " +
                            std::to_string(ipar->bits_per_coded_sample) + " bits is not supported");
            out.bits = ipar->bits_per_coded_sample;
            out.bottomUp = storedBottomUp(ipar);
        }
        if (raw && video_.fccHandler != 0)
            return setUpCompression(out, rate, scale);
        if (raw) {
            out.raw = true;
            return setVideoStream(avi_, out.width, out.height, 0, rate, scale,
                                  rawVideoFormat(out.width, out.height, out.bits), error_);
        }
        // Compressed input is copied as it is, under the input's codec tag; the image size is
        // estimated, e.g. 640x480 at 24 bits gives 921,600 bytes.
        AviVideoFormat format;
        format.compression = ipar->codec_tag;
        format.bitCount =
            static_cast<uint16_t>(ipar->bits_per_coded_sample > 0 ? ipar->bits_per_coded_sample : 24);
        format.imageSize = static_cast<uint32_t>(int64_t{out.width} * out.height * format.bitCount / 8);
        if (ipar->extradata && ipar->extradata_size > 0)
            format.extradata.assign(reinterpret_cast<const char*>(ipar->extradata),
                                    static_cast<size_t>(ipar->extradata_size));
        return setVideoStream(avi_, out.width, out.height, ipar->codec_tag, rate, scale, format, error_);
    }

    bool setUpCompression(Output& out, uint32_t rate, uint32_t scale)
    {
        const CodecDescriptor* codec = findCodec(video_.fccHandler);
        if (!codec)
            return fail("no installed compressor " + fourCCText(video_.fccHandler));
        // Sizes the codec cannot take are padded with black on the right
        // and at the bottom, rather than failing the save.
        padWidth_ = (out.width + codec->widthMultiple - 1) / codec->widthMultiple * codec->widthMultiple;
        padHeight_ = (out.height + codec->heightMultiple - 1) / codec->heightMultiple * codec->heightMultiple;
        SequenceOptions seq;
        seq.frameRate = static_cast<double>(rate) / scale;
        // A rate that is not positive, or NaN when rate and scale are both 0, becomes 10 fps.
        if (!(seq.frameRate > 0.0))
            seq.frameRate = 10.0;
        seq.quality = video_.quality;
        seq.keyFrameInterval = video_.keyFrameEvery;
        const PixelFormat format = out.bits == 32 ? PixelFormat::BGRA32 : PixelFormat::BGR24;
        // The encoder works at the padded size; the stream header then takes the size the encoder
        // reports.
        if (!encoder_.start(video_.fccHandler, padWidth_, padHeight_, format, seq))
            return fail(encoder_.lastError());
        out.compress = true;
        const CodecOutputFormat& coded = encoder_.outputFormat();
        return setVideoStream(avi_, coded.width, coded.height, coded.handler, rate, scale,
                              codedVideoFormat(coded), error_);
    }

    bool setUpAudio(unsigned index, const AVCodecParameters* ipar)
    {
        // Only unsigned 8-bit and signed 16-bit little-endian PCM can be saved; any other sound
        // fails the save.
        const bool pcm = ipar->codec_id == AV_CODEC_ID_PCM_U8 || ipar->codec_id == AV_CODEC_ID_PCM_S16LE;
        if (!pcm)
            return fail(source_ + ": only PCM sound can be saved");
        const int bits = ipar->codec_id == AV_CODEC_ID_PCM_U8 ? 8 : 16;
        if (AVI_set_audio_params(avi_, ipar->ch_layout.nb_channels, ipar->sample_rate, bits,
                                 kWaveFormatPcm) != 0)
            return fail(source_ + ": " + AVI_last_error_text(avi_));
        outputs_[index].video = false;
        return true;
    }

    bool report(int percent)
    {
        // Only rising percentages reach the callback, e.g. 250 of 1000 packets reports 25 once;
        // returning false from it cancels the save.
        percent = std::clamp(percent, 0, 100);
        if (percent <= lastPercent_)
            return true;
        lastPercent_ = percent;
        if (progress_ && !progress_(percent))
            return fail("the save was cancelled");
        return true;
    }

    bool put(Output& out, const uint8_t* data, size_t size, bool keyFrame)
    {
        // Any sound chunk goes out as one block; video keeps the key-frame flag given.
        const int rc = out.video ? AVI_put_video_frame(avi_, data, static_cast<long>(size), keyFrame)
                                 : AVI_put_audio_chunk(avi_, data, static_cast<long>(size));
        if (rc != 0)
            return writeFailed();
        ++out.written;
        out.bytes += static_cast<int64_t>(size);
        return true;
    }

    // Compresses one frame (null: the end of the sequence) and writes what
    // the encoder gives back.
    bool compress(Output& out, const Frame* frame)
    {
        compressed_.clear();
        // A null frame flushes the frames the encoder still holds.
        const bool encoded = frame ? encoder_.compress(*frame, compressed_) : encoder_.finish(compressed_);
        if (!encoded)
            return fail(encoder_.lastError());
        for (const auto& c : compressed_)
            if (!put(out, c.data.data(), c.data.size(), c.keyFrame))
                return false;
        return true;
    }

    bool copyVideoPacket(Output& out)
    {
        // Compressed input is passed through unchanged, empty chunks included, with the demuxer's
        // key-frame flag.
        if (!out.compress && !out.raw)
            return put(out, packet_->data, static_cast<size_t>(packet_->size),
                       (packet_->flags & AV_PKT_FLAG_KEY) != 0);
        // An empty chunk in the raw or compressing path is skipped and not counted as written.
        if (packet_->size == 0)
            return true; // an empty chunk holds no frame
        const Frame frame = frameFromPacket(packet_, out.width, out.height, out.bits, out.bottomUp);
        if (frame.isNull())
            return fail(source_ + ": a stored frame is incomplete");
        if (out.raw) {
            packRows(frame, out.bits, rows_);
            // The stored frame is repacked into fresh padded DIB rows, each one a key frame.
            return put(out, rows_.data(), rows_.size(), true);
        }
        if (padWidth_ == out.width && padHeight_ == out.height)
            return compress(out, &frame);
        // Made once at the padded size; the rows go into its top-left part, so the right and
        // bottom margins keep what allocate gave them.
        if (padded_.isNull())
            padded_ = Frame::allocate(padWidth_, padHeight_, frame.format(), true);
        for (int y = 0; y < out.height; ++y)
            std::memcpy(padded_.scanLine(y), frame.scanLine(y),
                        static_cast<size_t>(out.width) * (out.bits / 8));
        return compress(out, &padded_);
    }

    bool copyPackets()
    {
        if (!report(0))
            return false;
        int64_t done = 0;
        for (;;) {
            const int rc = av_read_frame(in_.ic, packet_);
            if (rc == AVERROR_EOF)
                break;
            if (rc < 0)
                return fail(source_ + ": " + avErrorText(rc));
            const auto index = static_cast<size_t>(packet_->stream_index);
            bool good = true;
            // Packets of dropped streams are discarded and do not count toward progress.
            if (index < outputs_.size() && outputs_[index].used) {
                Output& out = outputs_[index];
                good = out.video ? copyVideoPacket(out)
                                 : put(out, packet_->data, static_cast<size_t>(packet_->size), true);
                ++done;
            }
            // Unreferenced before any return, so the packet is reused clean and nothing leaks on
            // failure.
            av_packet_unref(packet_);
            if (!good)
                return false;
            // E.g. 37 of 200 packets report 18%; an index with fewer entries than real packets can
            // push this past 100, which report() clamps.
            if (totalPackets_ > 0 && !report(static_cast<int>(done * 100 / totalPackets_)))
                return false;
        }
        // At the end of input each compressing stream gets its encoder flushed.
        for (Output& out : outputs_)
            if (out.compress && !compress(out, nullptr))
                return false;
        return true;
    }

    bool finishOutput()
    {
        AviError failure;
        // The pointer is cleared first, so the destructor does not close a writer that has already
        // freed itself.
        const int rc = AVI_close_file(std::exchange(avi_, nullptr), &failure);
        return rc == 0 ? true : fail(target_ + ": " + failure.text);
    }

    // A save that lost anything is not a save: the new file must hold every
    // chunk that went into it, byte for byte in number.
    bool readBack()
    {
        std::vector<AviProbeStream> probed;
        std::string why;
        // The temporary file is probed like any AVI, with the packet bound for its size.
        if (!aviProbe(destination_.tempPath, &probed, &why))
            return fail(target_ + ": the saved file cannot be read back: " + why);
        size_t next = 0;
        // Two passes match the writer's order, video first and then sound, against the probed
        // streams in sequence; any difference in chunk count or byte count fails the save.
        for (int pass = 0; pass < 2; ++pass) {
            // Our writer puts the video stream first, then the sound.
            for (const Output& out : outputs_) {
                if (!out.used || out.video != (pass == 0))
                    continue;
                if (next >= probed.size() || probed[next].packets != out.written ||
                    probed[next].bytes != out.bytes)
                    return fail(target_ +
                                ": read back, the saved file does not hold everything that was recorded");
                ++next;
            }
        }
        return true;
    }

    const std::string& source_;
    const std::string& target_;
    const std::vector<AviStreamInfo>& infos_;
    const AviCompressOptions& video_;
    const std::function<bool(int)>& progress_;
    std::string* error_;

    InputFile in_;
    SaveDestination destination_;
    avi_output* avi_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<Output> outputs_;
    int64_t totalPackets_ = 0;
    int lastPercent_ = -1;
    SequenceCompressor encoder_;
    int padWidth_ = 0, padHeight_ = 0;
    Frame padded_;
    std::vector<CompressedFrame> compressed_;
    std::vector<uint8_t> rows_;
};

} // namespace

bool aviSave(const std::string& source, const std::string& target, const std::vector<AviStreamInfo>& streams,
             const AviCompressOptions& video, const std::function<bool(int percent)>& progress,
             std::string* error)
{
    // Exceptions from the job, e.g. from memory or the file system, become an ordinary failure
    // with their text.
    try {
        AviSaveJob job(source, target, streams, video, progress, error);
        if (job.run())
            return true;
    } catch (const std::exception& e) {
        setError(error, std::string("the save failed: ") + e.what());
    }
    // By here the job is gone, so the temporary file has already been removed; the warning is
    // logged only when an error text was asked for.
    if (error)
        logWarning(kLog, "saving " + target + " failed: " + *error);
    return false;
}

} // namespace quorvid::platform
