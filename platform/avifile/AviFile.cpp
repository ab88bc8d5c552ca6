#include "platform/avifile/AviFile.h"

#include "platform/codecs/Codecs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace quorvid::platform {

namespace {

std::string avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

bool setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// libavformat I/O over a file descriptor, with positional reads and writes so
// the muxer can go back to patch its header.
struct FdIo {
    int fd = -1;
    int64_t position = 0;
    std::string error; // the first system error, if any

    static int read(void* opaque, uint8_t* buffer, int size)
    {
        auto* io = static_cast<FdIo*>(opaque);
        for (;;) {
            const ssize_t n = ::pread(io->fd, buffer, static_cast<size_t>(size), io->position);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                const int code = errno;
                if (io->error.empty())
                    io->error = std::strerror(code);
                return AVERROR(code);
            }
            if (n == 0)
                return AVERROR_EOF;
            io->position += n;
            return static_cast<int>(n);
        }
    }

    static int write(void* opaque, uint8_t* buffer, int size)
    {
        auto* io = static_cast<FdIo*>(opaque);
        const uint8_t* p = buffer;
        size_t left = static_cast<size_t>(size);
        while (left > 0) {
            const ssize_t n = ::pwrite(io->fd, p, left, io->position);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int code = n < 0 ? errno : ENOSPC;
                if (io->error.empty())
                    io->error = std::strerror(code);
                return AVERROR(code);
            }
            p += n;
            left -= static_cast<size_t>(n);
            io->position += n;
        }
        return size;
    }

    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* io = static_cast<FdIo*>(opaque);
        struct stat st {};
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            if (fstat(io->fd, &st) != 0)
                return AVERROR(errno);
            return st.st_size;
        case SEEK_SET:
            io->position = offset;
            return io->position;
        case SEEK_CUR:
            io->position += offset;
            return io->position;
        case SEEK_END:
            if (fstat(io->fd, &st) != 0)
                return AVERROR(errno);
            io->position = st.st_size + offset;
            return io->position;
        default:
            return AVERROR(EINVAL);
        }
    }
};

AVIOContext* makeIo(FdIo* io, bool writable)
{
    constexpr int kBufferSize = 256 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer)
        return nullptr;
    AVIOContext* pb =
        avio_alloc_context(buffer, kBufferSize, writable ? 1 : 0, io, writable ? nullptr : &FdIo::read,
                           writable ? &FdIo::write : nullptr, &FdIo::seek);
    if (!pb)
        av_free(buffer);
    return pb;
}

void freeIo(AVIOContext** pb)
{
    if (!*pb)
        return;
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
}

// How uncompressed frames are stored: 24-bit DIB rows, or 32-bit for 32-bit
// frames (the fourth byte kept as it is).
int storedBits(PixelFormat format)
{
    return format == PixelFormat::BGRA32 ? 32 : 24;
}

// Copies a frame into rows of `bits` bits padded to 4 bytes, top row first:
// libavformat stores uncompressed AVI video top-down (negative height).
void packRows(const Frame& frame, int bits, std::vector<uint8_t>& out)
{
    const int width = frame.width();
    const int height = frame.height();
    const int stride = dibStride(width, bits);
    out.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    std::vector<uint8_t> lut;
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
        uint8_t* dst = out.data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
        switch (frame.format()) {
        case PixelFormat::BGR24:
            std::memcpy(dst, src, static_cast<size_t>(width) * 3);
            break;
        case PixelFormat::BGRA32:
            std::memcpy(dst, src, static_cast<size_t>(width) * 4);
            break;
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
        case PixelFormat::Indexed8:
            for (int x = 0; x < width; ++x)
                std::memcpy(dst + 3 * x, &lut[static_cast<size_t>(src[x]) * 3], 3);
            break;
        case PixelFormat::Invalid:
            break;
        }
    }
}

AVRational timeBaseOf(uint32_t rate, uint32_t scale)
{
    int num = 1, den = 1;
    if (rate == 0 || scale == 0)
        return AVRational{1, 1};
    av_reduce(&num, &den, scale, rate, INT_MAX);
    return AVRational{num, den};
}

bool fillVideoParameters(AVCodecParameters* par, const CodecOutputFormat& out, const CodecDescriptor& codec,
                         std::string* error)
{
    const AVCodec* encoder = avcodec_find_encoder_by_name(codec.encoderName.c_str());
    if (!encoder)
        return setError(error, "encoder " + codec.encoderName + " is missing");
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = encoder->id;
    par->codec_tag = out.compression;
    par->width = out.width;
    par->height = out.height;
    par->bits_per_coded_sample = out.bitCount;
    if (!out.extradata.empty()) {
        par->extradata =
            static_cast<uint8_t*>(av_mallocz(out.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata)
            return setError(error, "out of memory");
        std::memcpy(par->extradata, out.extradata.data(), out.extradata.size());
        par->extradata_size = static_cast<int>(out.extradata.size());
    }
    return true;
}

} // namespace

AviWaveFormat pcmWaveFormat(int channels, int sampleRate, int bits)
{
    AviWaveFormat f;
    f.formatTag = 1;
    f.channels = static_cast<uint16_t>(channels);
    f.samplesPerSec = static_cast<uint32_t>(sampleRate);
    f.bitsPerSample = static_cast<uint16_t>(bits);
    f.blockAlign = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    f.avgBytesPerSec = f.blockAlign * f.samplesPerSec;
    return f;
}

// ---------------------------------------------------------------------------

struct AviFile::Impl {
    mutable std::mutex lock;
    std::string path;
    FdIo io;
    AVFormatContext* oc = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    bool finished = false;
    std::vector<AviStreamInfo> infos;

    int videoStream = -1;
    int width = 0, height = 0;
    int bits = 24;
    bool compressed = false;
    SequenceCompressor encoder;
    std::vector<uint8_t> dib;
    std::vector<CompressedFrame> packets;
    // Timestamps move on past a failed write too: the muxer has seen them, and
    // a gap keeps the later frames and sound at their time.
    int64_t videoPts = 0;
    int64_t videoFrames = 0; // written

    int audioStream = -1;
    AviWaveFormat wave;
    int64_t audioSamples = 0;
    int64_t audioBlocks = 0; // written

    ~Impl()
    {
        av_packet_free(&packet);
        if (oc) {
            freeIo(&oc->pb);
            avformat_free_context(oc);
        }
        if (io.fd >= 0)
            ::close(io.fd);
    }

    bool ioError(std::string* error, int code)
    {
        return setError(error, path + ": " + (io.error.empty() ? avErrorText(code) : io.error));
    }

    bool ensureHeader(std::string* error)
    {
        if (headerWritten)
            return true;
        const int rc = avformat_write_header(oc, nullptr);
        if (rc < 0)
            return ioError(error, rc);
        headerWritten = true;
        return true;
    }

    bool writePacket(int stream, const uint8_t* data, size_t size, int64_t pts, bool key, std::string* error)
    {
        av_packet_unref(packet);
        if (av_new_packet(packet, static_cast<int>(size)) < 0)
            return setError(error, "out of memory");
        if (size)
            std::memcpy(packet->data, data, size);
        packet->stream_index = stream;
        packet->pts = packet->dts = pts;
        packet->duration =
            stream == videoStream ? 1 : static_cast<int64_t>(size / std::max<uint16_t>(wave.blockAlign, 1));
        packet->flags = key ? AV_PKT_FLAG_KEY : 0;
        const int rc = av_write_frame(oc, packet);
        if (rc < 0)
            return ioError(error, rc);
        return true;
    }

    bool writeCompressed(std::string* error)
    {
        for (const auto& p : packets) {
            const bool written =
                writePacket(videoStream, p.data.data(), p.data.size(), videoPts, p.keyFrame, error);
            ++videoPts;
            if (!written) {
                packets.clear();
                return false;
            }
            ++videoFrames;
        }
        packets.clear();
        return true;
    }
};

AviFile::AviFile() : d(std::make_unique<Impl>()) {}
AviFile::~AviFile()
{
    finish(nullptr);
}

std::unique_ptr<AviFile> AviFile::createOnDescriptor(int fd, const std::string& path, std::string* error)
{
    if (fd < 0) {
        setError(error, path + ": no file");
        return nullptr;
    }
    std::unique_ptr<AviFile> file(new AviFile);
    Impl& d = *file->d;
    d.path = path;
    d.io.fd = fd;
    d.packet = av_packet_alloc();
    if (avformat_alloc_output_context2(&d.oc, nullptr, "avi", nullptr) < 0 || !d.oc || !d.packet) {
        setError(error, "the AVI muxer is not available");
        return nullptr;
    }
    d.oc->pb = makeIo(&d.io, true);
    if (!d.oc->pb) {
        setError(error, "out of memory");
        return nullptr;
    }
    d.oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    return file;
}

int AviFile::createVideoStream(const AviStreamInfo& info, const Frame& format,
                               const AviCompressOptions& options, std::string* error)
{
    std::lock_guard lock(d->lock);
    if (d->headerWritten || d->videoStream >= 0 || format.isNull() || info.rate == 0 || info.scale == 0) {
        setError(error, d->path + ": the video stream cannot be added");
        return -1;
    }
    AVStream* st = avformat_new_stream(d->oc, nullptr);
    if (!st) {
        setError(error, "out of memory");
        return -1;
    }
    AVCodecParameters* par = st->codecpar;
    if (options.fccHandler != 0) {
        const CodecDescriptor* codec = findCodec(options.fccHandler);
        SequenceOptions seq;
        seq.frameRate = static_cast<double>(info.rate) / info.scale;
        seq.quality = options.quality;
        seq.keyFrameInterval = options.keyFrameEvery;
        if (!codec ||
            !d->encoder.start(options.fccHandler, format.width(), format.height(), format.format(), seq)) {
            setError(error, codec ? d->encoder.lastError()
                                  : "no installed compressor " + fourCCText(options.fccHandler));
            return -1;
        }
        if (!fillVideoParameters(par, d->encoder.outputFormat(), *codec, error))
            return -1;
        d->compressed = true;
    } else {
        d->bits = storedBits(format.format());
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->codec_tag = 0;
        par->format = d->bits == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
        par->bits_per_coded_sample = d->bits;
        par->width = format.width();
        par->height = format.height();
    }
    st->time_base = timeBaseOf(info.rate, info.scale);
    st->avg_frame_rate = AVRational{st->time_base.den, st->time_base.num};
    d->width = format.width();
    d->height = format.height();
    d->videoStream = st->index;
    AviStreamInfo stored = info;
    stored.fccType = kStreamTypeVideo;
    stored.fccHandler = options.fccHandler;
    stored.length = 0;
    d->infos.push_back(stored);
    return st->index;
}

int AviFile::createAudioStream(const AviStreamInfo& info, const AviWaveFormat& format, std::string* error)
{
    std::lock_guard lock(d->lock);
    const bool pcm = format.formatTag == 1 && (format.bitsPerSample == 8 || format.bitsPerSample == 16) &&
                     format.channels >= 1 && format.channels <= 8 && format.samplesPerSec > 0;
    if (d->headerWritten || d->audioStream >= 0 || !pcm) {
        setError(error,
                 d->path + ": the audio stream cannot be added (only 8/16-bit PCM before the first write)");
        return -1;
    }
    AVStream* st = avformat_new_stream(d->oc, nullptr);
    if (!st) {
        setError(error, "out of memory");
        return -1;
    }
    const AviWaveFormat wave =
        pcmWaveFormat(format.channels, static_cast<int>(format.samplesPerSec), format.bitsPerSample);
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = wave.bitsPerSample == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S16LE;
    par->codec_tag = 1;
    av_channel_layout_default(&par->ch_layout, wave.channels);
    par->sample_rate = static_cast<int>(wave.samplesPerSec);
    par->block_align = wave.blockAlign;
    par->bits_per_coded_sample = wave.bitsPerSample;
    par->bit_rate = static_cast<int64_t>(wave.avgBytesPerSec) * 8;
    st->time_base = AVRational{1, static_cast<int>(wave.samplesPerSec)};
    d->wave = wave;
    d->audioStream = st->index;
    AviStreamInfo stored = info;
    stored.fccType = kStreamTypeAudio;
    stored.fccHandler = 0;
    stored.scale = wave.blockAlign;
    stored.rate = wave.avgBytesPerSec;
    stored.sampleSize = wave.blockAlign;
    stored.length = 0;
    d->infos.push_back(stored);
    return st->index;
}

bool AviFile::writeVideoFrame(const Frame& frame, std::string* error)
{
    std::lock_guard lock(d->lock);
    if (d->finished || d->videoStream < 0)
        return setError(error, d->path + ": no video stream to write to");
    if (frame.isNull() || frame.width() != d->width || frame.height() != d->height)
        return setError(error, d->path + ": the frame size changed during the recording");
    if (!d->ensureHeader(error))
        return false;
    if (d->compressed) {
        if (!d->encoder.compress(frame, d->packets)) {
            d->packets.clear();
            return setError(error, d->encoder.lastError());
        }
        return d->writeCompressed(error);
    }
    if (storedBits(frame.format()) != d->bits)
        return setError(error, d->path + ": the frame format changed during the recording");
    packRows(frame, d->bits, d->dib);
    const bool written =
        d->writePacket(d->videoStream, d->dib.data(), d->dib.size(), d->videoPts, true, error);
    ++d->videoPts;
    if (written)
        ++d->videoFrames;
    return written;
}

bool AviFile::writeAudio(const void* data, size_t bytes, std::string* error)
{
    std::lock_guard lock(d->lock);
    if (d->finished || d->audioStream < 0)
        return setError(error, d->path + ": no audio stream to write to");
    const size_t block = d->wave.blockAlign;
    bytes -= bytes % block;
    if (bytes == 0)
        return true;
    if (!data)
        return setError(error, "no sound data");
    if (!d->ensureHeader(error))
        return false;
    const bool written = d->writePacket(d->audioStream, static_cast<const uint8_t*>(data), bytes,
                                        d->audioSamples, true, error);
    d->audioSamples += static_cast<int64_t>(bytes / block);
    if (written)
        d->audioBlocks += static_cast<int64_t>(bytes / block);
    return written;
}

AviStreamInfo AviFile::streamInfo(int stream) const
{
    std::lock_guard lock(d->lock);
    if (stream < 0 || stream >= static_cast<int>(d->infos.size()))
        return {};
    AviStreamInfo info = d->infos[static_cast<size_t>(stream)];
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
    d->finished = true;
    bool ok = d->ensureHeader(error);
    if (ok && d->compressed) {
        ok = d->encoder.finish(d->packets) ? d->writeCompressed(error)
                                           : setError(error, d->encoder.lastError());
    }
    if (d->headerWritten) {
        const int rc = av_write_trailer(d->oc);
        if (ok && rc < 0)
            ok = d->ioError(error, rc);
    }
    if (d->oc && d->oc->pb) {
        avio_flush(d->oc->pb);
        if (ok && d->oc->pb->error < 0)
            ok = d->ioError(error, d->oc->pb->error);
    }
    if (ok && !d->io.error.empty())
        ok = setError(error, d->path + ": " + d->io.error);
    if (d->io.fd >= 0) {
        if (::close(d->io.fd) != 0 && ok)
            ok = setError(error, d->path + ": " + std::strerror(errno));
        d->io.fd = -1;
    }
    return ok;
}

// ---------------------------------------------------------------------------

namespace {

struct InputFile {
    AVFormatContext* ic = nullptr;
    ~InputFile() { avformat_close_input(&ic); }
};

struct OutputFile {
    FdIo io;
    AVFormatContext* oc = nullptr;
    ~OutputFile()
    {
        if (oc) {
            freeIo(&oc->pb);
            avformat_free_context(oc);
        }
        if (io.fd >= 0)
            ::close(io.fd);
    }
};

bool openInput(const std::string& path, InputFile& in, std::string* error)
{
    const int rc = avformat_open_input(&in.ic, path.c_str(), nullptr, nullptr);
    if (rc < 0)
        return setError(error, path + ": " + avErrorText(rc));
    return true;
}

// A frame of a stored uncompressed stream, over the packet's bytes.
Frame frameFromPacket(const AVPacket* packet, int width, int height, int bits)
{
    const int stride = dibStride(width, bits);
    if (packet->size < static_cast<int64_t>(stride) * height)
        return {};
    return Frame::wrap(packet->data, width, height, bits == 32 ? PixelFormat::BGRA32 : PixelFormat::BGR24,
                       stride, false);
}

} // namespace

bool aviSave(const std::string& source, const std::string& target, const std::vector<AviStreamInfo>& streams,
             const AviCompressOptions& video, const std::function<bool(int percent)>& progress,
             std::string* error)
{
    if (target.empty() || target == source)
        return setError(error, "no valid target file name");
    InputFile in;
    if (!openInput(source, in, error))
        return false;

    OutputFile out;
    out.io.fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out.io.fd < 0)
        return setError(error, "cannot create \"" + target + "\": " + std::strerror(errno));
    bool ok = false;
    struct stat targetStat {};
    const bool regularFile = fstat(out.io.fd, &targetStat) == 0 && S_ISREG(targetStat.st_mode);
    // Whatever goes wrong from here on, no incomplete target is left behind
    // (only ever a regular file: a device named as target stays).
    struct RemoveUnlessKept {
        const std::string& path;
        bool& keep;
        bool regular;
        ~RemoveUnlessKept()
        {
            if (!keep && regular)
                ::unlink(path.c_str());
        }
    } removeGuard{target, ok, regularFile};

    if (avformat_alloc_output_context2(&out.oc, nullptr, "avi", nullptr) < 0 || !out.oc)
        return setError(error, "the AVI muxer is not available");
    out.oc->pb = makeIo(&out.io, true);
    if (!out.oc->pb)
        return setError(error, "out of memory");
    out.oc->flags |= AVFMT_FLAG_CUSTOM_IO;

    const unsigned inputCount = in.ic->nb_streams;
    std::vector<int> outIndex(inputCount, -1);
    std::vector<int64_t> written(inputCount, 0);
    std::vector<int64_t> nextPts(inputCount, 0);
    int64_t totalPackets = 0;
    SequenceCompressor encoder;
    int rawVideo = -1; // input stream compressed on the way
    int rawWidth = 0, rawHeight = 0, rawBits = 24, padWidth = 0, padHeight = 0;

    for (unsigned i = 0; i < inputCount; ++i) {
        AVStream* ist = in.ic->streams[i];
        const AVCodecParameters* ipar = ist->codecpar;
        if (ipar->codec_type != AVMEDIA_TYPE_VIDEO && ipar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const int entries = avformat_index_get_entries_count(ist);
        // A sound stream that never got any sound is left out.
        if (ipar->codec_type == AVMEDIA_TYPE_AUDIO && entries <= 0)
            continue;
        totalPackets += std::max(entries, 0);
        AVStream* ost = avformat_new_stream(out.oc, nullptr);
        if (!ost)
            return setError(error, "out of memory");
        const AviStreamInfo* info = i < streams.size() ? &streams[i] : nullptr;
        if (ipar->codec_type == AVMEDIA_TYPE_VIDEO && ipar->codec_id == AV_CODEC_ID_RAWVIDEO &&
            video.fccHandler != 0 && rawVideo < 0) {
            const CodecDescriptor* codec = findCodec(video.fccHandler);
            rawWidth = ipar->width;
            rawHeight = ipar->height;
            rawBits = ipar->bits_per_coded_sample == 32 ? 32 : 24;
            const PixelFormat format = rawBits == 32 ? PixelFormat::BGRA32 : PixelFormat::BGR24;
            if (!codec)
                return setError(error, "no installed compressor " + fourCCText(video.fccHandler));
            // Sizes the codec cannot take are padded with black on the right
            // and at the bottom, rather than failing the save.
            padWidth = (rawWidth + codec->widthMultiple - 1) / codec->widthMultiple * codec->widthMultiple;
            padHeight =
                (rawHeight + codec->heightMultiple - 1) / codec->heightMultiple * codec->heightMultiple;
            SequenceOptions seq;
            seq.frameRate = info && info->scale ? static_cast<double>(info->rate) / info->scale : 10.0;
            if (!(seq.frameRate > 0.0))
                seq.frameRate = 10.0;
            seq.quality = video.quality;
            seq.keyFrameInterval = video.keyFrameEvery;
            if (!encoder.start(video.fccHandler, padWidth, padHeight, format, seq))
                return setError(error, encoder.lastError());
            if (!fillVideoParameters(ost->codecpar, encoder.outputFormat(), *codec, error))
                return false;
            rawVideo = static_cast<int>(i);
        } else {
            if (avcodec_parameters_copy(ost->codecpar, ipar) < 0)
                return setError(error, "out of memory");
            if (ipar->codec_type == AVMEDIA_TYPE_AUDIO && ost->codecpar->bit_rate <= 0)
                ost->codecpar->bit_rate = static_cast<int64_t>(ipar->sample_rate) * ipar->block_align * 8;
        }
        if (ipar->codec_type == AVMEDIA_TYPE_VIDEO) {
            ost->time_base =
                info && info->rate && info->scale ? timeBaseOf(info->rate, info->scale) : ist->time_base;
            ost->avg_frame_rate = AVRational{ost->time_base.den, ost->time_base.num};
        } else {
            ost->time_base = AVRational{1, std::max(ipar->sample_rate, 1)};
        }
        outIndex[i] = ost->index;
    }
    if (out.oc->nb_streams == 0)
        return setError(error, source + ": no streams to save");

    int rc = avformat_write_header(out.oc, nullptr);
    if (rc < 0)
        return setError(error, target + ": " + (out.io.error.empty() ? avErrorText(rc) : out.io.error));

    AVPacket* packet = av_packet_alloc();
    AVPacket* outPacket = av_packet_alloc();
    struct PacketGuard {
        AVPacket** a;
        AVPacket** b;
        ~PacketGuard()
        {
            av_packet_free(a);
            av_packet_free(b);
        }
    } packetGuard{&packet, &outPacket};
    if (!packet || !outPacket)
        return setError(error, "out of memory");

    auto writeOut = [&](unsigned input, const uint8_t* data, size_t size, bool key, int64_t duration) {
        av_packet_unref(outPacket);
        if (av_new_packet(outPacket, static_cast<int>(size)) < 0)
            return setError(error, "out of memory");
        if (size)
            std::memcpy(outPacket->data, data, size);
        outPacket->stream_index = outIndex[input];
        outPacket->pts = outPacket->dts = nextPts[input];
        outPacket->duration = duration;
        outPacket->flags = key ? AV_PKT_FLAG_KEY : 0;
        nextPts[input] += duration;
        const int wrc = av_write_frame(out.oc, outPacket);
        if (wrc < 0)
            return setError(error, target + ": " + (out.io.error.empty() ? avErrorText(wrc) : out.io.error));
        ++written[input];
        return true;
    };
    std::vector<CompressedFrame> compressed;
    Frame padded;
    auto compressOne = [&](const Frame* frame) {
        compressed.clear();
        const bool encoded = frame ? encoder.compress(*frame, compressed) : encoder.finish(compressed);
        if (!encoded)
            return setError(error, encoder.lastError());
        for (const auto& c : compressed)
            if (!writeOut(static_cast<unsigned>(rawVideo), c.data.data(), c.data.size(), c.keyFrame, 1))
                return false;
        return true;
    };

    int lastPercent = -1;
    auto report = [&](int percent) {
        percent = std::clamp(percent, 0, 100);
        if (percent <= lastPercent)
            return true;
        lastPercent = percent;
        return !progress || progress(percent);
    };
    if (!report(0))
        return setError(error, "the save was cancelled");

    int64_t done = 0;
    for (;;) {
        rc = av_read_frame(in.ic, packet);
        if (rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return setError(error, source + ": " + avErrorText(rc));
        const unsigned input = static_cast<unsigned>(packet->stream_index);
        if (input >= inputCount || outIndex[input] < 0) {
            av_packet_unref(packet);
            continue;
        }
        bool good;
        if (static_cast<int>(input) == rawVideo && packet->size == 0) {
            // An empty chunk stands for a frame lost while recording.
            good = true;
        } else if (static_cast<int>(input) == rawVideo) {
            const Frame frame = frameFromPacket(packet, rawWidth, rawHeight, rawBits);
            if (frame.isNull()) {
                good = setError(error, source + ": a stored frame is incomplete");
            } else if (padWidth != rawWidth || padHeight != rawHeight) {
                if (padded.isNull())
                    padded = Frame::allocate(padWidth, padHeight, frame.format(), true);
                for (int y = 0; y < rawHeight; ++y)
                    std::memcpy(padded.scanLine(y), frame.scanLine(y),
                                static_cast<size_t>(rawWidth) * (rawBits / 8));
                good = compressOne(&padded);
            } else {
                good = compressOne(&frame);
            }
        } else {
            const AVCodecParameters* ipar = in.ic->streams[input]->codecpar;
            const int64_t duration =
                ipar->codec_type == AVMEDIA_TYPE_AUDIO ? packet->size / std::max(ipar->block_align, 1) : 1;
            good = writeOut(input, packet->data, static_cast<size_t>(packet->size),
                            (packet->flags & AV_PKT_FLAG_KEY) != 0 || ipar->codec_type == AVMEDIA_TYPE_AUDIO,
                            duration);
        }
        av_packet_unref(packet);
        if (!good)
            return false;
        ++done;
        if (totalPackets > 0 && !report(static_cast<int>(done * 100 / totalPackets)))
            return setError(error, "the save was cancelled");
    }
    if (rawVideo >= 0 && !compressOne(nullptr))
        return false;
    rc = av_write_trailer(out.oc);
    avio_flush(out.oc->pb);
    if (rc < 0 || out.oc->pb->error < 0 || !out.io.error.empty())
        return setError(
            error, target + ": " +
                       (out.io.error.empty() ? avErrorText(rc < 0 ? rc : out.oc->pb->error) : out.io.error));
    const int fd = out.io.fd;
    out.io.fd = -1;
    if (::close(fd) != 0)
        return setError(error, target + ": " + std::strerror(errno));

    // Read the target back: a save that lost anything is not a save.
    std::vector<AviProbeStream> probed;
    if (!aviProbe(target, &probed, error))
        return false;
    for (unsigned i = 0; i < inputCount; ++i) {
        if (outIndex[i] < 0)
            continue;
        const size_t o = static_cast<size_t>(outIndex[i]);
        if (o >= probed.size() || probed[o].packets != written[i])
            return setError(error, target + ": the saved file does not hold everything that was recorded");
    }
    if (!report(100))
        return setError(error, "the save was cancelled");
    ok = true;
    return true;
}

bool aviProbe(const std::string& path, std::vector<AviProbeStream>* streams, std::string* error)
{
    InputFile in;
    if (!openInput(path, in, error))
        return false;
    std::vector<AviProbeStream> result(in.ic->nb_streams);
    for (unsigned i = 0; i < in.ic->nb_streams; ++i) {
        const AVStream* st = in.ic->streams[i];
        const AVCodecParameters* par = st->codecpar;
        AviProbeStream& s = result[i];
        s.fccType = par->codec_type == AVMEDIA_TYPE_VIDEO   ? kStreamTypeVideo
                    : par->codec_type == AVMEDIA_TYPE_AUDIO ? kStreamTypeAudio
                                                            : 0;
        s.fccHandler = par->codec_tag;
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
    while ((rc = av_read_frame(in.ic, packet)) >= 0) {
        if (packet->stream_index >= 0 && static_cast<size_t>(packet->stream_index) < result.size()) {
            AviProbeStream& s = result[static_cast<size_t>(packet->stream_index)];
            ++s.packets;
            if (packet->flags & AV_PKT_FLAG_KEY)
                ++s.keyPackets;
            s.bytes += packet->size;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (rc != AVERROR_EOF)
        return setError(error, path + ": " + avErrorText(rc));
    if (streams)
        *streams = std::move(result);
    return true;
}

} // namespace quorvid::platform
