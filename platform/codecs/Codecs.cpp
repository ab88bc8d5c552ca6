#include "platform/codecs/Codecs.h"

#include "platform/codecs/HuffyuvEncoder.h"
#include "platform/codecs/MsVideo1Encoder.h"
#include "platform/codecs/ZmbvEncoder.h"
#include "platform/jpeg/Jpeg.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

namespace quorvid::platform {

namespace {

// How an encoder of the table is driven; kept beside the descriptor so that
// the table stays one list.
enum class Drive {
    MsVideo1, // our own encoder (MsVideo1Encoder.h), fed 15-bit RGB
    Mjpeg,    // libjpeg-turbo straight from the frame's rows; intra only
    Zmbv,     // our own encoder (ZmbvEncoder.h); key frame every N frames
    Huffyuv,  // intra only, lossless, nothing to set
    Mpeg4,    // GOP length, fixed quantiser or bit rate
    X264,     // GOP length, CRF or bit rate
    Dib,      // packed here: bottom-up 24-bit rows padded to 4 bytes
};

struct TableRow {
    CodecDescriptor descriptor;
    Drive drive;
};

// One row of the table: how the codec is described, driven here, and which
// GStreamer element encodes the same format.
struct RowValues {
    const char* name;
    uint32_t fourcc;
    const char* encoder;
    int quality;
    int keyRate;
    bool supportsQuality;
    bool supportsBitRate;
    bool supportsKeyFrames;
    bool lossless;
    int widthMultiple;
    int heightMultiple;
    const char* pixelFormats;
    const char* gstEncoder;
    bool gstAviMuxTakesIt;
    Drive drive;
};

TableRow makeRow(const RowValues& values)
{
    CodecDescriptor d;
    d.name = values.name;
    d.fourcc = values.fourcc;
    d.encoderName = values.encoder;
    d.defaultQuality = values.quality;
    d.defaultKeyRate = values.keyRate;
    d.supportsQuality = values.supportsQuality;
    d.supportsBitRate = values.supportsBitRate;
    d.supportsKeyFrames = values.supportsKeyFrames;
    d.lossless = values.lossless;
    d.widthMultiple = values.widthMultiple;
    d.heightMultiple = values.heightMultiple;
    d.inputPixelFormats = values.pixelFormats;
    d.gstEncoder = values.gstEncoder;
    d.gstAviMuxTakesIt = values.gstAviMuxTakesIt;
    return {std::move(d), values.drive};
}

const std::vector<TableRow>& fullTable()
{
    // name, FOURCC, FFmpeg encoder, default quality and key rate, quality / bit
    // rate / key frames settable, lossless, size multiples, input formats,
    // GStreamer element, avimux takes its output, how it is driven.
    static const std::vector<TableRow> table = {
        makeRow({"Microsoft Video 1", kFourccMSVC, "msvideo1", 0, 15, false, false, true, false, 4, 4,
                 "rgb555le", "avenc_msvideo1", false, Drive::MsVideo1}),
        makeRow({"Motion JPEG", kFourccMJPG, "mjpeg", 9000, 1, true, false, false, false, 2, 2,
                 "yuv420p (full range)", "avenc_mjpeg", true, Drive::Mjpeg}),
        makeRow({"Zip Motion Block Video", kFourccZMBV, "zmbv", 0, 300, false, false, true, true, 1, 1,
                 "pal8, rgb565le, bgr0", "avenc_zmbv", false, Drive::Zmbv}),
        makeRow({"Huffyuv Lossless", kFourccHFYU, "huffyuv", 0, 1, false, false, false, true, 2, 1,
                 "rgb24, bgra", "avenc_huffyuv", true, Drive::Huffyuv}),
        makeRow({"MPEG-4 Part 2", kFourccFMP4, "mpeg4", 8500, 250, true, true, true, false, 2, 2, "yuv420p",
                 "avenc_mpeg4", true, Drive::Mpeg4}),
        makeRow({"H.264", kFourccH264, "libx264", 5500, 250, true, true, true, false, 2, 2, "yuv420p",
                 "x264enc", true, Drive::X264}),
        makeRow({"Uncompressed DIB", kFourccDIB, "rawvideo", 0, 1, false, false, false, true, 1, 1, "bgr24",
                 "", false, Drive::Dib}),
    };
    return table;
}

const TableRow* rowFor(uint32_t fourcc)
{
    for (const auto& row : fullTable()) {
        if (row.descriptor.fourcc == fourcc)
            return &row;
    }
    return nullptr;
}

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

AVPixelFormat avFormatOf(PixelFormat format)
{
    switch (format) {
    case PixelFormat::BGR24:
        return AV_PIX_FMT_BGR24;
    case PixelFormat::BGRA32:
        return AV_PIX_FMT_BGR0;
    case PixelFormat::RGB565:
        return AV_PIX_FMT_RGB565LE;
    case PixelFormat::RGB555:
        return AV_PIX_FMT_RGB555LE;
    case PixelFormat::Indexed8:
        return AV_PIX_FMT_PAL8;
    case PixelFormat::Invalid:
        break;
    }
    return AV_PIX_FMT_NONE;
}

bool encoderSupports(const AVCodec* codec, AVPixelFormat format)
{
    if (!codec->pix_fmts)
        return true;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == format)
            return true;
    }
    return false;
}

// The pixel format the encoder is fed with for frames of `input`.
AVPixelFormat encoderFormatFor(Drive drive, const AVCodec* codec, PixelFormat input)
{
    switch (drive) {
    case Drive::MsVideo1:
        return AV_PIX_FMT_RGB555LE;
    case Drive::Mpeg4:
    case Drive::X264:
        return AV_PIX_FMT_YUV420P;
    case Drive::Dib:
        return AV_PIX_FMT_BGR24;
    case Drive::Huffyuv:
        // Three bytes a pixel: a quarter less for the entropy coder than four,
        // and the screen has no alpha to keep.
        return codec && !encoderSupports(codec, AV_PIX_FMT_RGB24) ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGB24;
    case Drive::Mjpeg:
    case Drive::Zmbv:
        // Our own encoders read the frame itself; 8-bit input keeps its
        // palette for ZMBV, anything else ZMBV cannot store becomes 32 bits.
        if (drive == Drive::Zmbv && input != PixelFormat::BGR24)
            return avFormatOf(input);
        return AV_PIX_FMT_BGR0;
    }
    return AV_PIX_FMT_NONE;
}

// Measured per full-HD frame, key frame every 15 (bench/codec_stages_bench,
// BM_Zmbv_level): on an animated screen levels 1 and 3 take about 8.5 ms
// (level 3 some 14 % fewer bytes), level 6 14 ms and level 9 34 ms for half
// the bytes; on a still screen level 1 is the cheaper by 14 %. Level 1 keeps
// a busy full-HD screen at 30 fps with the most room to spare.
constexpr int kZmbvZlibLevel = 1;

// Quality 0..10000 as libjpeg's 1..100.
int jpegQualityFromQuality(int quality)
{
    return std::clamp((std::clamp(quality, 0, 10000) + 50) / 100, 1, 100);
}

int qscaleFromQuality(int quality)
{
    const double q = 2.0 + (10000.0 - std::clamp(quality, 0, 10000)) * 29.0 / 10000.0;
    return std::clamp(static_cast<int>(std::lround(q)), 2, 31);
}

double crfFromQuality(int quality)
{
    // crf 0 would switch x264 to a lossless profile few players decode.
    return std::clamp((10000.0 - std::clamp(quality, 0, 10000)) * 51.0 / 10000.0, 1.0, 51.0);
}

std::mutex g_settingsLock;
std::map<uint32_t, CodecSettings>& settingsStore()
{
    static std::map<uint32_t, CodecSettings> store;
    return store;
}

// Opens the encoder once at a small size to make sure it really works here
// (an encoder can be listed by libavcodec yet fail to open, e.g. a wrapper
// whose library is missing).
// libavcodec and its encoders report every opened context at info level
// ("libx264 profile ..."), which floods stderr on each probe and recording.
// Errors still show; QUORVID_AV_LOG keeps FFmpeg's own level for debugging.
void quietLibavLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!std::getenv("QUORVID_AV_LOG"))
            av_log_set_level(AV_LOG_ERROR);
    });
}

bool ownEncoder(Drive drive)
{
    return drive == Drive::MsVideo1 || drive == Drive::Mjpeg || drive == Drive::Zmbv || drive == Drive::Dib;
}

bool encoderOpens(const TableRow& row, const AVCodec* codec)
{
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx)
        return false;
    ctx->width = 64;
    ctx->height = 64;
    ctx->pix_fmt = encoderFormatFor(row.drive, codec, PixelFormat::BGR24);
    ctx->time_base = AVRational{1, 10};
    ctx->framerate = AVRational{10, 1};
    ctx->thread_count = 1;
    AVDictionary* opts = nullptr;
    if (row.drive == Drive::X264)
        av_dict_set(&opts, "preset", "ultrafast", 0);
    const bool ok = avcodec_open2(ctx, codec, &opts) >= 0;
    av_dict_free(&opts);
    avcodec_free_context(&ctx);
    return ok;
}

} // namespace

const CodecDescriptor* codecTableRow(uint32_t fourcc)
{
    const TableRow* row = rowFor(fourcc);
    return row ? &row->descriptor : nullptr;
}

const std::vector<CodecDescriptor>& installedCodecs()
{
    static const std::vector<CodecDescriptor> installed = [] {
        quietLibavLog();
        std::vector<CodecDescriptor> list;
        for (const auto& row : fullTable()) {
            // Microsoft Video 1, Motion JPEG, ZMBV and uncompressed frames are
            // written by our own code; every other entry needs its libavcodec
            // encoder.
            if (!ownEncoder(row.drive)) {
                const AVCodec* codec = avcodec_find_encoder_by_name(row.descriptor.encoderName.c_str());
                if (!codec || !encoderOpens(row, codec))
                    continue;
            }
            list.push_back(row.descriptor);
        }
        return list;
    }();
    return installed;
}

const CodecDescriptor* findCodec(uint32_t fourcc)
{
    for (const auto& codec : installedCodecs()) {
        if (codec.fourcc == fourcc)
            return &codec;
    }
    return nullptr;
}

const CodecDescriptor* findCodecByName(const std::string& name)
{
    for (const auto& codec : installedCodecs()) {
        if (codec.name.size() != name.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            const auto a = static_cast<unsigned char>(codec.name[i]);
            const auto b = static_cast<unsigned char>(name[i]);
            same = std::tolower(a) == std::tolower(b);
        }
        if (same)
            return &codec;
    }
    return nullptr;
}

bool codecAcceptsInput(const CodecDescriptor& codec, int width, int height, PixelFormat format,
                       std::string* reason)
{
    auto refuse = [&](const std::string& text) {
        if (reason)
            *reason = codec.name + ": " + text;
        return false;
    };
    if (avFormatOf(format) == AV_PIX_FMT_NONE)
        return refuse("unsupported pixel format");
    if (width <= 0 || height <= 0)
        return refuse("empty picture (" + std::to_string(width) + "x" + std::to_string(height) + ")");
    if (width > codec.maxWidth || height > codec.maxHeight)
        return refuse("picture larger than " + std::to_string(codec.maxWidth) + "x" +
                      std::to_string(codec.maxHeight));
    if (width % codec.widthMultiple != 0)
        return refuse("width " + std::to_string(width) + " is not a multiple of " +
                      std::to_string(codec.widthMultiple));
    if (height % codec.heightMultiple != 0)
        return refuse("height " + std::to_string(height) + " is not a multiple of " +
                      std::to_string(codec.heightMultiple));
    return true;
}

void codecFitSize(const CodecDescriptor& codec, int& width, int& height)
{
    const int w = std::min(width, codec.maxWidth);
    const int h = std::min(height, codec.maxHeight);
    width = w > 0 ? w - w % std::max(1, codec.widthMultiple) : 0;
    height = h > 0 ? h - h % std::max(1, codec.heightMultiple) : 0;
}

namespace {

// A Microsoft Video 1 frame of 16-bit colours codes every one of its 4x4
// blocks when no skip code ("leave these blocks as they were") occurs.
bool msVideo1CodesEveryBlock(int width, int height, const uint8_t* data, size_t size)
{
    if (width <= 0 || height <= 0)
        return false;
    const uint64_t blocks = static_cast<uint64_t>((width + 3) / 4) * static_cast<uint64_t>((height + 3) / 4);
    size_t at = 0;
    const auto next = [&](uint16_t& value) {
        if (at + 2 > size)
            return false;
        value = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
        at += 2;
        return true;
    };
    for (uint64_t block = 0; block < blocks; ++block) {
        uint16_t code = 0;
        if (!next(code))
            return false; // cut short
        if ((code & 0xFC00) == 0x8400)
            return false; // skipped blocks
        if (code >= 0x8000)
            continue; // one colour
        // Two colours, or two for each quarter (eight) when the first has
        // its top bit set.
        uint16_t first = 0;
        if (!next(first))
            return false;
        const size_t more = (first & 0x8000) != 0 ? 7 : 1;
        if (at + 2 * more > size)
            return false;
        at += 2 * more;
    }
    return true;
}

bool isRawVideo(uint32_t compression)
{
    static const uint32_t raw[] = {0,
                                   makeFourCC('D', 'I', 'B', ' '),
                                   makeFourCC('R', 'G', 'B', ' '),
                                   makeFourCC('R', 'A', 'W', ' '),
                                   makeFourCC('Y', 'U', 'Y', '2'),
                                   makeFourCC('Y', 'U', 'Y', 'V'),
                                   makeFourCC('U', 'Y', 'V', 'Y'),
                                   makeFourCC('Y', 'V', 'Y', 'U'),
                                   makeFourCC('I', '4', '2', '0'),
                                   makeFourCC('I', 'Y', 'U', 'V'),
                                   makeFourCC('Y', 'V', '1', '2'),
                                   makeFourCC('N', 'V', '1', '2'),
                                   makeFourCC('N', 'V', '2', '1'),
                                   makeFourCC('Y', '8', '0', '0'),
                                   makeFourCC('G', 'R', 'E', 'Y'),
                                   makeFourCC('Y', 'V', '1', '6'),
                                   makeFourCC('Y', '4', '1', 'P'),
                                   makeFourCC('H', 'D', 'Y', 'C')};
    return std::find(std::begin(raw), std::end(raw), compression) != std::end(raw);
}

} // namespace

bool formatIsIntraOnly(uint32_t compression)
{
    return isRawVideo(compression) || compression == kFourccMJPG ||
           compression == makeFourCC('m', 'j', 'p', 'g') || compression == kFourccHFYU ||
           compression == makeFourCC('d', 'v', 's', 'd') || compression == makeFourCC('D', 'V', 'S', 'D');
}

std::optional<bool> frameIsSelfContained(uint32_t compression, int width, int height, const uint8_t* data,
                                         size_t size)
{
    if (formatIsIntraOnly(compression))
        return true;
    if (compression == kFourccMSVC || compression == makeFourCC('C', 'R', 'A', 'M') ||
        compression == makeFourCC('m', 's', 'v', 'c'))
        return msVideo1CodesEveryBlock(width, height, data, size);
    if (compression == kFourccZMBV)
        return size > 0 && (data[0] & 1) != 0;
    return std::nullopt;
}

bool codecIsConfigurable(const CodecDescriptor& codec)
{
    return codec.supportsQuality || codec.supportsBitRate;
}

CodecSettings codecSettings(uint32_t fourcc)
{
    std::lock_guard lock(g_settingsLock);
    auto it = settingsStore().find(fourcc);
    return it == settingsStore().end() ? CodecSettings{} : it->second;
}

void setCodecSettings(uint32_t fourcc, const CodecSettings& settings)
{
    CodecSettings clean = settings;
    if (clean.quality != kQualityDefault)
        clean.quality = std::clamp(clean.quality, 0, 10000);
    clean.bitRate = std::max(0, clean.bitRate);
    std::lock_guard lock(g_settingsLock);
    settingsStore()[fourcc] = clean;
}

void resetCodecSettings()
{
    std::lock_guard lock(g_settingsLock);
    settingsStore().clear();
}

CodecSettings effectiveCodecSettings(const CodecDescriptor& codec)
{
    CodecSettings s = codecSettings(codec.fourcc);
    if (s.quality == kQualityDefault)
        s.quality = codec.defaultQuality;
    if (!codec.supportsBitRate)
        s.bitRate = 0;
    return s;
}

// ---------------------------------------------------------------------------

namespace {

// The settings a sequence encodes with: options given by the caller win;
// otherwise what the dialog stored; then the codec's own defaults. The
// key-frame interval is the caller's (the recorder's or the component's own
// setting), else the codec's default.
struct EncodeSettings {
    int quality = 0;
    int keyInterval = 1;
    int bitRate = 0;
};

EncodeSettings settingsFor(const CodecDescriptor& codec, const SequenceOptions& options)
{
    const CodecSettings remembered = effectiveCodecSettings(codec);
    EncodeSettings s;
    s.quality = options.quality >= 0 ? std::min(options.quality, 10000) : remembered.quality;
    s.keyInterval =
        std::max(1, options.keyFrameInterval > 0 ? options.keyFrameInterval : codec.defaultKeyRate);
    s.bitRate = codec.supportsBitRate ? (options.bitRate >= 0 ? options.bitRate : remembered.bitRate) : 0;
    return s;
}

} // namespace

struct SequenceCompressor::Impl {
    const CodecDescriptor* codec = nullptr;
    Drive drive = Drive::Dib;
    AVCodecContext* ctx = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* picture = nullptr; // what a libavcodec encoder or ours is fed, when the frame is not
    AVPacket* packet = nullptr;
    int width = 0; // coded size
    int height = 0;
    int inputWidth = 0; // size of the frames handed in (larger when cropped)
    int inputHeight = 0;
    PixelFormat input = PixelFormat::Invalid;
    AVPixelFormat inputAv = AV_PIX_FMT_NONE;
    AVPixelFormat target = AV_PIX_FMT_NONE;
    int64_t nextPts = 0;
    bool started = false;
    bool draining = false;
    CodecOutputFormat output;
    std::string error;
    std::vector<uint32_t> palette; // 256 ARGB entries for 8-bit input
    MsVideo1Encoder msvideo1;
    ZmbvEncoder zmbv;
    HuffyuvEncoder huffyuv;
    bool ownHuffyuv = false; // 24- and 32-bit frames: our encoder, libavcodec's header
    JpegEncodeOptions jpeg;
    PacketList scratchPackets; // for the callers that take packets as a vector

    ~Impl() { release(); }

    void release()
    {
        sws_freeContext(sws);
        sws = nullptr;
        av_frame_free(&picture);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
        ownHuffyuv = false;
        started = false;
        draining = false;
    }

    bool fail(const std::string& text)
    {
        error = text;
        return false;
    }

    bool chooseCodecAndSize(uint32_t fourcc, int& width, int& height, PixelFormat inputFormat,
                            const SequenceOptions& options);
    // Huffyuv from 24- and 32-bit frames is ours, in 24-bit RGB.
    bool huffyuvReadsFrame() const
    {
        return target == AV_PIX_FMT_RGB24 && (input == PixelFormat::BGRA32 || input == PixelFormat::BGR24);
    }
    bool preparePicture(const AVCodec* encoder);
    bool startOwnEncoder(const EncodeSettings& settings);
    bool openLibavEncoder(const AVCodec* encoder, const EncodeSettings& settings, double frameRate);
    void readPalette(const Frame& frame);
    bool fillPicture(const Frame& frame);
    bool fillWithLibyuv(const Frame& frame);
    void fillRgb555(const Frame& frame);
    Frame codedPart(const Frame& frame) const;
    bool compressFrame(const Frame& frame, PacketList& out);
    bool receivePackets(PacketList& out);
    bool packDib(const Frame& frame, PacketList& out);
};

// The top-left part of the frame that is encoded (the whole frame unless the
// sequence crops), as a view of the frame's pixels (8-bit frames with a copy
// of their colour table).
Frame SequenceCompressor::Impl::codedPart(const Frame& frame) const
{
    // The picture's top rows lie at the end of a bottom-up frame's memory.
    const ptrdiff_t firstRow = frame.bottomUp() ? frame.height() - height : 0;
    Frame part = Frame::wrap(const_cast<uint8_t*>(frame.data()) + firstRow * frame.stride(), width, height,
                             frame.format(), frame.stride(), frame.bottomUp());
    if (frame.format() == PixelFormat::Indexed8)
        part.colorTable() = frame.colorTable();
    return part;
}

void SequenceCompressor::Impl::readPalette(const Frame& frame)
{
    const auto& table = frame.colorTable();
    for (size_t i = 0; i < 256; ++i) {
        uint32_t rgb = static_cast<uint32_t>(i);
        if (i < table.size())
            rgb = (uint32_t{table[i].red} << 16) | (uint32_t{table[i].green} << 8) | table[i].blue;
        palette[i] = 0xFF000000u | rgb;
    }
}

// Plain truncation to 5 bits a channel, as Microsoft Video 1 stores colours.
void SequenceCompressor::Impl::fillRgb555(const Frame& frame)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = frame.scanLine(y);
        auto* dst =
            reinterpret_cast<uint16_t*>(picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0]);
        if (input == PixelFormat::BGRA32) {
            libyuv::ARGBToARGB1555(src, frame.stride(), reinterpret_cast<uint8_t*>(dst), picture->linesize[0],
                                   width, 1);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            uint32_t r = 0, g = 0, b = 0;
            switch (input) {
            case PixelFormat::BGR24:
                b = src[3 * x];
                g = src[3 * x + 1];
                r = src[3 * x + 2];
                break;
            case PixelFormat::BGRA32:
                break;
            case PixelFormat::RGB565: {
                const uint32_t v =
                    static_cast<uint32_t>(src[2 * x]) | (static_cast<uint32_t>(src[2 * x + 1]) << 8);
                r = (v >> 8) & 0xF8;
                g = (v >> 3) & 0xFC;
                b = (v << 3) & 0xF8;
                break;
            }
            case PixelFormat::RGB555: {
                const uint32_t v =
                    static_cast<uint32_t>(src[2 * x]) | (static_cast<uint32_t>(src[2 * x + 1]) << 8);
                r = (v >> 7) & 0xF8;
                g = (v >> 2) & 0xF8;
                b = (v << 3) & 0xF8;
                break;
            }
            case PixelFormat::Indexed8: {
                const uint32_t argb = palette[src[x]];
                r = (argb >> 16) & 0xFF;
                g = (argb >> 8) & 0xFF;
                b = argb & 0xFF;
                break;
            }
            case PixelFormat::Invalid:
                break;
            }
            dst[x] = static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        }
    }
}

// The conversions libyuv does with SIMD: every input to YUV 4:2:0 (BT.601,
// limited range, as MPEG-4 and H.264 decoders read it), and 24- and 32-bit
// input to the RGB layouts. A bottom-up frame is read with a negative stride.
// False when the pair is not one of these (the generic converter takes it).
bool SequenceCompressor::Impl::fillWithLibyuv(const Frame& frame)
{
    const uint8_t* src = frame.scanLine(0);
    const int stride = frame.bottomUp() ? -frame.stride() : frame.stride();
    uint8_t* const* dst = picture->data;
    const int* dstStride = picture->linesize;
    if (target == AV_PIX_FMT_YUV420P) {
        switch (input) {
        case PixelFormat::BGRA32:
            return libyuv::ARGBToI420(src, stride, dst[0], dstStride[0], dst[1], dstStride[1], dst[2],
                                      dstStride[2], width, height) == 0;
        case PixelFormat::BGR24:
            return libyuv::RGB24ToI420(src, stride, dst[0], dstStride[0], dst[1], dstStride[1], dst[2],
                                       dstStride[2], width, height) == 0;
        case PixelFormat::RGB565:
            return libyuv::RGB565ToI420(src, stride, dst[0], dstStride[0], dst[1], dstStride[1], dst[2],
                                        dstStride[2], width, height) == 0;
        case PixelFormat::RGB555:
            return libyuv::ARGB1555ToI420(src, stride, dst[0], dstStride[0], dst[1], dstStride[1], dst[2],
                                          dstStride[2], width, height) == 0;
        case PixelFormat::Indexed8:
        case PixelFormat::Invalid:
            return false;
        }
        return false;
    }
    if (target == AV_PIX_FMT_RGB24 && input == PixelFormat::BGRA32)
        return libyuv::ARGBToRAW(src, stride, dst[0], dstStride[0], width, height) == 0;
    if (target == AV_PIX_FMT_RGB24 && input == PixelFormat::BGR24)
        return libyuv::RAWToRGB24(src, stride, dst[0], dstStride[0], width, height) == 0;
    if (target == AV_PIX_FMT_BGR0 && input == PixelFormat::BGR24)
        return libyuv::RGB24ToARGB(src, stride, dst[0], dstStride[0], width, height) == 0;
    return false;
}

bool SequenceCompressor::Impl::fillPicture(const Frame& frame)
{
    if (av_frame_make_writable(picture) < 0)
        return fail("out of memory for the frame");
    if (input == PixelFormat::Indexed8)
        readPalette(frame);

    if (target == AV_PIX_FMT_RGB555LE) {
        fillRgb555(frame);
        return true;
    }
    if (target == inputAv) {
        const int rowBytes = width * bitsPerPixel(input) / 8;
        for (int y = 0; y < height; ++y)
            std::memcpy(picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0],
                        frame.scanLine(y), static_cast<size_t>(rowBytes));
        if (input == PixelFormat::Indexed8)
            std::memcpy(picture->data[1], palette.data(), 256 * sizeof(uint32_t));
        return true;
    }
    if (fillWithLibyuv(frame))
        return true;
    if (!sws)
        return fail("pixel conversion failed");
    const uint8_t* srcData[4] = {frame.scanLine(0), nullptr, nullptr, nullptr};
    int srcStride[4] = {frame.bottomUp() ? -frame.stride() : frame.stride(), 0, 0, 0};
    if (input == PixelFormat::Indexed8) {
        srcData[1] = reinterpret_cast<const uint8_t*>(palette.data());
        srcStride[1] = 0;
    }
    const int rows = sws_scale(sws, srcData, srcStride, 0, height, picture->data, picture->linesize);
    if (rows != height)
        return fail("pixel conversion failed");
    return true;
}

bool SequenceCompressor::Impl::receivePackets(PacketList& out)
{
    for (;;) {
        const int rc = avcodec_receive_packet(ctx, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return fail(codec->name + ": encoder error: " + avError(rc));
        CompressedFrame& compressed = out.add();
        compressed.data.assign(packet->data, packet->data + packet->size);
        compressed.keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet);
    }
}

// A DIB stores the bottom row first, each row padded to 4 bytes: 24- and
// 32-bit frames are packed straight into the packet, others through the
// converted picture.
bool SequenceCompressor::Impl::packDib(const Frame& frame, PacketList& out)
{
    const int stride = dibStride(width, 24);
    CompressedFrame& compressed = out.add();
    compressed.keyFrame = true;
    compressed.data.resize(static_cast<size_t>(stride) * static_cast<size_t>(height));
    uint8_t* bottomRow =
        compressed.data.data() + static_cast<size_t>(height - 1) * static_cast<size_t>(stride);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    if (stride > static_cast<int>(rowBytes)) {
        for (int y = 0; y < height; ++y)
            std::memset(compressed.data.data() + static_cast<size_t>(y) * static_cast<size_t>(stride) +
                            rowBytes,
                        0, static_cast<size_t>(stride) - rowBytes);
    }
    const uint8_t* src = frame.scanLine(0);
    const int srcStride = frame.bottomUp() ? -frame.stride() : frame.stride();
    if (input == PixelFormat::BGRA32)
        return libyuv::ARGBToRGB24(src, srcStride, bottomRow, -stride, width, height) == 0 ||
               fail("pixel conversion failed");
    if (input == PixelFormat::BGR24) {
        for (int y = 0; y < height; ++y)
            std::memcpy(bottomRow - static_cast<ptrdiff_t>(y) * stride, frame.scanLine(y), rowBytes);
        return true;
    }
    if (!fillPicture(frame))
        return false;
    for (int y = 0; y < height; ++y)
        std::memcpy(bottomRow - static_cast<ptrdiff_t>(y) * stride,
                    picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0], rowBytes);
    return true;
}

SequenceCompressor::SequenceCompressor() : impl_(std::make_unique<Impl>()) {}
SequenceCompressor::~SequenceCompressor() = default;

// Step 1: the codec and the size it encodes. A size the codec cannot take is
// refused, or with cropToFit replaced by the largest top-left part it takes
// (the frames keep their size).
bool SequenceCompressor::Impl::chooseCodecAndSize(uint32_t fourcc, int& codedWidth, int& codedHeight,
                                                  PixelFormat inputFormat, const SequenceOptions& options)
{
    const CodecDescriptor* found = findCodec(fourcc);
    if (!found)
        return fail("no installed compressor with FOURCC \"" + fourCCText(fourcc) + "\"");
    std::string reason;
    inputWidth = codedWidth;
    inputHeight = codedHeight;
    if (!codecAcceptsInput(*found, codedWidth, codedHeight, inputFormat, &reason)) {
        int fitWidth = codedWidth, fitHeight = codedHeight;
        codecFitSize(*found, fitWidth, fitHeight);
        if (!options.cropToFit || fitWidth <= 0 || fitHeight <= 0 ||
            avFormatOf(inputFormat) == AV_PIX_FMT_NONE)
            return fail(reason);
        codedWidth = fitWidth;
        codedHeight = fitHeight;
    }
    if (!(options.frameRate > 0.0) || !std::isfinite(options.frameRate))
        return fail(found->name + ": the frame rate must be above 0");
    codec = found;
    drive = rowFor(fourcc)->drive;
    this->width = codedWidth;
    this->height = codedHeight;
    input = inputFormat;
    inputAv = avFormatOf(inputFormat);
    palette.assign(256, 0);
    return true;
}

// Step 2: the picture the encoder is fed when it cannot read the frame
// itself, and the generic converter for the pairs libyuv does not take (same
// size: only the layout changes).
bool SequenceCompressor::Impl::preparePicture(const AVCodec* encoder)
{
    target = encoderFormatFor(drive, encoder, input);
    picture = av_frame_alloc();
    packet = av_packet_alloc();
    if (!picture || !packet)
        return fail("out of memory");
    // Motion JPEG reads every frame itself; the others read 32-bit and
    // 8-bit frames themselves.
    const bool readsFrame =
        drive == Drive::Mjpeg || (drive == Drive::Zmbv && input != PixelFormat::BGR24) ||
        (drive == Drive::Huffyuv && huffyuvReadsFrame()) ||
        (drive == Drive::Dib && (input == PixelFormat::BGRA32 || input == PixelFormat::BGR24));
    if (readsFrame)
        return true;
    picture->format = target;
    picture->width = width;
    picture->height = height;
    if (av_frame_get_buffer(picture, 0) < 0)
        return fail(codec->name + ": out of memory for a " + std::to_string(width) + "x" +
                    std::to_string(height) + " frame");
    if (target == inputAv || target == AV_PIX_FMT_RGB555LE)
        return true;
    const bool libyuvTakesIt =
        (target == AV_PIX_FMT_YUV420P && input != PixelFormat::Indexed8) ||
        ((target == AV_PIX_FMT_RGB24 || target == AV_PIX_FMT_BGR0) && input == PixelFormat::BGR24) ||
        (target == AV_PIX_FMT_RGB24 && input == PixelFormat::BGRA32);
    if (libyuvTakesIt)
        return true;
    // Accurate rounding matters for the YUV target (8-bit frames); RGB targets
    // take the exact unscaled converters.
    const bool yuvTarget = target == AV_PIX_FMT_YUV420P;
    sws =
        sws_getContext(width, height, inputAv, width, height, target,
                       yuvTarget ? (SWS_BILINEAR | SWS_ACCURATE_RND) : SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws)
        return fail(codec->name + ": no conversion from " + av_get_pix_fmt_name(inputAv) + " to " +
                    av_get_pix_fmt_name(target));
    return true;
}

// Step 3a: the encoders written here (Microsoft Video 1, Motion JPEG on
// libjpeg-turbo, ZMBV, uncompressed DIB).
bool SequenceCompressor::Impl::startOwnEncoder(const EncodeSettings& settings)
{
    switch (drive) {
    case Drive::MsVideo1:
        if (!msvideo1.start(width, height, settings.keyInterval))
            return fail(codec->name + ": width and height must be multiples of 4");
        output.bitCount = 16;
        output.imageSize = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 2;
        return true;
    case Drive::Mjpeg:
        jpeg.quality = jpegQualityFromQuality(settings.quality);
        jpeg.dct = JpegDct::Accurate;
        jpeg.progressive = false;
        output.bitCount = 24;
        output.imageSize = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3;
        return true;
    case Drive::Zmbv: {
        const int bits = target == AV_PIX_FMT_PAL8       ? 8
                         : target == AV_PIX_FMT_RGB555LE ? 15
                         : target == AV_PIX_FMT_RGB565LE ? 16
                                                         : 32;
        if (!zmbv.start(width, height, bits, settings.keyInterval, kZmbvZlibLevel))
            return fail(codec->name + ": " + zmbv.lastError());
        output.bitCount = static_cast<uint16_t>(bits == 15 ? 16 : bits);
        output.imageSize = static_cast<uint32_t>(static_cast<uint64_t>(width) *
                                                 static_cast<uint64_t>(height) * output.bitCount / 8);
        return true;
    }
    case Drive::Dib:
        output.compression = BI_RGB;
        output.bitCount = 24;
        output.imageSize = static_cast<uint32_t>(dibStride(width, 24)) * static_cast<uint32_t>(height);
        return true;
    case Drive::Huffyuv:
    case Drive::Mpeg4:
    case Drive::X264:
        break;
    }
    return fail(codec->name + ": not one of our own encoders");
}

// Step 3b: a libavcodec encoder, set up the way its drive needs.
bool SequenceCompressor::Impl::openLibavEncoder(const AVCodec* encoder, const EncodeSettings& settings,
                                                double frameRate)
{
    ctx = avcodec_alloc_context3(encoder);
    if (!ctx)
        return fail("out of memory");
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = target;
    ctx->framerate = av_d2q(frameRate, 65535);
    if (ctx->framerate.num <= 0 || ctx->framerate.den <= 0)
        ctx->framerate = AVRational{1, 1};
    ctx->time_base = av_inv_q(ctx->framerate);
    ctx->sample_aspect_ratio = AVRational{1, 1};
    // One thread keeps every encoder but x264 free of delay: a frame in is a
    // packet out, which is what a paced recorder wants.
    ctx->thread_count = 1;
    if (target == AV_PIX_FMT_YUV420P) {
        // What libyuv's conversion gives: BT.601, limited range.
        ctx->color_range = AVCOL_RANGE_MPEG;
        ctx->colorspace = AVCOL_SPC_SMPTE170M;
    }

    AVDictionary* opts = nullptr;
    switch (drive) {
    case Drive::Mpeg4:
        ctx->gop_size = settings.keyInterval;
        ctx->max_b_frames = 0;
        if (settings.bitRate > 0) {
            ctx->bit_rate = settings.bitRate;
        } else {
            ctx->flags |= AV_CODEC_FLAG_QSCALE;
            ctx->global_quality = FF_QP2LAMBDA * qscaleFromQuality(settings.quality);
        }
        break;
    case Drive::X264:
        ctx->gop_size = settings.keyInterval;
        // An AVI carries no time stamps, so frames stay in display order.
        ctx->max_b_frames = 0;
        ctx->thread_count = 0;
        av_dict_set(&opts, "preset", "veryfast", 0);
        // Key frames at the interval asked for, not at scene cuts as well.
        av_dict_set(&opts, "x264-params", "scenecut=0", 0);
        if (settings.bitRate > 0)
            ctx->bit_rate = settings.bitRate;
        else
            av_dict_set(&opts, "crf", std::to_string(crfFromQuality(settings.quality)).c_str(), 0);
        break;
    case Drive::MsVideo1:
    case Drive::Mjpeg:
    case Drive::Zmbv:
    case Drive::Huffyuv:
    case Drive::Dib:
        break;
    }
    const int rc = avcodec_open2(ctx, encoder, &opts);
    av_dict_free(&opts);
    if (rc < 0)
        return fail(codec->name + ": the encoder did not open (" + avError(rc) + ")");

    // What the stream header must say about the encoder's output.
    output.bitCount = static_cast<uint16_t>(ctx->bits_per_coded_sample > 0 ? ctx->bits_per_coded_sample : 24);
    output.imageSize = static_cast<uint32_t>(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                                             output.bitCount / 8);
    if (ctx->extradata && ctx->extradata_size > 0)
        output.extradata.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
    if (drive == Drive::Huffyuv && huffyuvReadsFrame()) {
        // libavcodec's encoder only writes the header (its tables); ours
        // codes the frames with them.
        if (!huffyuv.start(width, height, output.extradata))
            return fail(codec->name + ": " + huffyuv.lastError());
        ownHuffyuv = true;
        avcodec_free_context(&ctx);
    }
    return true;
}

bool SequenceCompressor::start(uint32_t fourcc, int width, int height, PixelFormat inputFormat,
                               const SequenceOptions& options)
{
    Impl& d = *impl_;
    d.release();
    d.error.clear();
    d.output = {};
    d.nextPts = 0;
    if (!d.chooseCodecAndSize(fourcc, width, height, inputFormat, options))
        return false;
    const EncodeSettings settings = settingsFor(*d.codec, options);

    const bool own = ownEncoder(d.drive);
    quietLibavLog();
    const AVCodec* encoder = own ? nullptr : avcodec_find_encoder_by_name(d.codec->encoderName.c_str());
    if (!encoder && !own)
        return d.fail(d.codec->name + ": encoder \"" + d.codec->encoderName + "\" is not available");

    d.output.handler = d.codec->fourcc;
    d.output.compression = d.codec->fourcc;
    d.output.width = d.width;
    d.output.height = d.height;
    const bool started =
        d.preparePicture(encoder) &&
        (own ? d.startOwnEncoder(settings) : d.openLibavEncoder(encoder, settings, options.frameRate));
    if (!started) {
        d.release();
        return false;
    }
    d.started = true;
    return true;
}

bool SequenceCompressor::isStarted() const
{
    return impl_->started;
}

bool SequenceCompressor::Impl::compressFrame(const Frame& frame, PacketList& out)
{
    if (!started || draining)
        return fail("the compression sequence is not started");
    if (frame.isNull() || frame.width() != inputWidth || frame.height() != inputHeight ||
        frame.format() != input)
        return fail(codec->name + ": the frame differs in size or format from the sequence");

    switch (drive) {
    case Drive::Dib:
        return packDib(codedPart(frame), out);
    case Drive::Mjpeg: {
        const Frame part = codedPart(frame);
        CompressedFrame& compressed = out.add();
        compressed.keyFrame = true;
        std::string why;
        if (!encodeJpeg(part, jpeg, compressed.data, &why)) {
            out.truncate(out.size() - 1);
            return fail(codec->name + ": " + why);
        }
        return true;
    }
    case Drive::Zmbv: {
        const bool converted = input == PixelFormat::BGR24;
        if (converted && !fillPicture(frame))
            return false;
        if (input == PixelFormat::Indexed8)
            readPalette(frame);
        const Frame part = codedPart(frame);
        CompressedFrame& compressed = out.add();
        auto rowOf = [&](int y) -> const uint8_t* {
            return converted ? picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0]
                             : part.scanLine(y);
        };
        if (!zmbv.encode(rowOf, palette.data(), compressed.data, compressed.keyFrame)) {
            out.truncate(out.size() - 1);
            return fail(codec->name + ": " + zmbv.lastError());
        }
        return true;
    }
    case Drive::MsVideo1: {
        if (!fillPicture(frame))
            return false;
        CompressedFrame& compressed = out.add();
        compressed.keyFrame = msvideo1.encode(reinterpret_cast<const uint16_t*>(picture->data[0]),
                                              picture->linesize[0] / 2, compressed.data);
        return true;
    }
    case Drive::Huffyuv:
        if (ownHuffyuv) {
            const Frame part = codedPart(frame);
            CompressedFrame& compressed = out.add();
            compressed.keyFrame = true;
            huffyuv.encode([&](int y) { return part.scanLine(y); }, input == PixelFormat::BGRA32 ? 4 : 3,
                           compressed.data);
            return true;
        }
        break;
    case Drive::Mpeg4:
    case Drive::X264:
        break;
    }

    if (!fillPicture(frame))
        return false;
    picture->pts = nextPts++;
    // Fixed-quantiser encoders take the quantiser from each frame.
    picture->quality = (ctx->flags & AV_CODEC_FLAG_QSCALE) ? ctx->global_quality : 0;
    const int rc = avcodec_send_frame(ctx, picture);
    if (rc < 0)
        return fail(codec->name + ": encoder error: " + avError(rc));
    // The packets of a failed call are not handed on.
    const size_t before = out.size();
    if (!receivePackets(out)) {
        out.truncate(before);
        return false;
    }
    return true;
}

bool SequenceCompressor::compress(const Frame& frame, PacketList& out)
{
    return impl_->compressFrame(frame, out);
}

bool SequenceCompressor::compress(const Frame& frame, std::vector<CompressedFrame>& out)
{
    PacketList& packets = impl_->scratchPackets;
    packets.clear();
    if (!impl_->compressFrame(frame, packets))
        return false;
    for (size_t i = 0; i < packets.size(); ++i)
        out.push_back(packets[i]);
    return true;
}

bool SequenceCompressor::compressOne(const Frame& frame, CompressedFrame& out)
{
    std::vector<CompressedFrame> packets;
    if (!compress(frame, packets))
        return false;
    if (packets.empty()) {
        impl_->error = impl_->codec->name + ": the encoder held the frame back";
        return false;
    }
    out = std::move(packets.front());
    return true;
}

bool SequenceCompressor::finish(PacketList& out)
{
    Impl& d = *impl_;
    if (!d.started)
        return d.fail("the compression sequence is not started");
    bool ok = true;
    if (d.ctx) {
        d.draining = true;
        const int rc = avcodec_send_frame(d.ctx, nullptr);
        if (rc < 0 && rc != AVERROR_EOF)
            ok = d.fail(d.codec->name + ": encoder error at the end: " + avError(rc));
        else
            ok = d.receivePackets(out);
    }
    end();
    return ok;
}

bool SequenceCompressor::finish(std::vector<CompressedFrame>& out)
{
    PacketList& packets = impl_->scratchPackets;
    packets.clear();
    const bool ok = finish(packets);
    for (size_t i = 0; i < packets.size(); ++i)
        out.push_back(packets[i]);
    return ok;
}

void SequenceCompressor::end()
{
    impl_->release();
}

const CodecOutputFormat& SequenceCompressor::outputFormat() const
{
    return impl_->output;
}

const CodecDescriptor* SequenceCompressor::codec() const
{
    return impl_->codec;
}

const std::string& SequenceCompressor::lastError() const
{
    return impl_->error;
}

} // namespace quorvid::platform
