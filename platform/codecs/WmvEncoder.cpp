/*
 * Wraps one libavcodec encoder context for the WMV1, WMV2 and MPEG-4 v3 encoders. start validates
 * the options, sets up rate control and opens the context; encode lends one caller-owned I420
 * frame to the encoder and drains the packets it has ready; finish flushes and closes. Impl holds
 * the context, a reused frame and packet, and a queue of caller stamps that receive pairs with
 * packets in order. The encoder itself sees only its own frame counter as pts, so the caller's
 * stamps can be in any units. Failures are kept as text for lastError.
 */
#include "platform/codecs/WmvEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <deque>

namespace quorvid::platform {

namespace {

// Turns a negative libavcodec return code into av_strerror's message; the zero-filled buffer keeps
// the result terminated.
std::string AvErrorText(int Code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(Code, text, sizeof text);
    return text;
}

} // namespace

// WmvCodec::Wmv2 and any value outside the enum fall through to "wmv2".
const char* wmvEncoderName(WmvCodec Codec)
{
    switch (Codec) {
    case WmvCodec::Wmv1:
        return "wmv1";
    case WmvCodec::Msmpeg4v3:
        return "msmpeg4";
    case WmvCodec::Wmv2:
        break;
    }
    return "wmv2";
}

bool wmvEncoderAvailable(WmvCodec Codec)
{
    return avcodec_find_encoder_by_name(wmvEncoderName(Codec)) != nullptr;
}

struct WmvEncoder::Impl {
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<std::uint8_t> extradata;
    // The callers' stamps in frame order; these encoders never reorder.
    std::deque<std::int64_t> stamps;
    // The pts handed to libavcodec: 0, 1, 2 and so on, one time_base tick per frame.
    std::int64_t frameIndex = 0;
    std::string error;

    // The libavcodec free functions null the pointers they free, so close can run again (it also
    // runs from the destructor) and isStarted reads false afterwards. Packets still inside the
    // encoder are dropped; extradata and error are left for the caller to read.
    void close()
    {
        avcodec_free_context(&ctx);
        av_frame_free(&frame);
        av_packet_free(&packet);
        stamps.clear();
        frameIndex = 0;
    }
    ~Impl() { close(); }

    // Pulls packets until libavcodec reports EAGAIN (it needs another frame) or EOF (the flush is
    // complete); both count as success. Each packet takes the oldest queued stamp, which matches
    // because max_b_frames is 0 and packets leave in frame order; a packet with no stamp queued
    // keeps pts 0.
    bool receive(std::vector<WmvPacket>& Out)
    {
        for (;;) {
            const int rc = avcodec_receive_packet(ctx, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0) {
                error = "the encoder failed: " + AvErrorText(rc);
                return false;
            }
            WmvPacket out;
            // The payload is copied out so the packet can be unreferenced and reused by the next
            // receive.
            out.data.assign(packet->data, packet->data + packet->size);
            out.keyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (!stamps.empty()) {
                out.pts = stamps.front();
                stamps.pop_front();
            }
            av_packet_unref(packet);
            Out.push_back(std::move(out));
        }
    }
};

WmvEncoder::WmvEncoder() : impl_(std::make_unique<Impl>()) {}
WmvEncoder::~WmvEncoder() = default;

bool WmvEncoder::isStarted() const
{
    return impl_->ctx != nullptr;
}
const std::vector<std::uint8_t>& WmvEncoder::extradata() const
{
    return impl_->extradata;
}
const std::string& WmvEncoder::lastError() const
{
    return impl_->error;
}

bool WmvEncoder::start(const WmvEncoderOptions& Options)
{
    auto& d = *impl_;
    // Restarting discards the previous context and anything it had not yet returned.
    d.close();
    d.extradata.clear();
    d.error.clear();
    if (Options.width < 2 || Options.height < 2 || Options.width > 4096 || Options.height > 4096 ||
        Options.width % 2 || Options.height % 2) {
        d.error = "the picture size " + std::to_string(Options.width) + "x" + std::to_string(Options.height) +
                  " is not an even size from 2x2 to 4096x4096";
        return false;
    }
    if (Options.frameRateNumerator <= 0 || Options.frameRateDenominator <= 0 || Options.bitRate <= 0 ||
        Options.gopLength < 1 || Options.quantiserMin < 1 || Options.quantiserMax > 31 ||
        Options.quantiserMin > Options.quantiserMax) {
        d.error = "the frame rate, bit rate, key-frame spacing or quantiser range is out of range";
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(wmvEncoderName(Options.codec));
    if (!codec) {
        d.error = std::string("libavcodec has no ") + wmvEncoderName(Options.codec) + " encoder";
        return false;
    }
    d.ctx = avcodec_alloc_context3(codec);
    d.frame = av_frame_alloc();
    d.packet = av_packet_alloc();
    if (!d.ctx || !d.frame || !d.packet) {
        d.error = "out of memory";
        d.close();
        return false;
    }
    d.ctx->width = Options.width;
    d.ctx->height = Options.height;
    d.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // time_base is the inverse of the frame rate, so with 30/1 one pts tick is 1/30 s and
    // frameIndex counts frames.
    d.ctx->time_base = AVRational{Options.frameRateDenominator, Options.frameRateNumerator};
    d.ctx->framerate = AVRational{Options.frameRateNumerator, Options.frameRateDenominator};
    d.ctx->bit_rate = Options.bitRate;
    // A one-second buffer holds the rate to the setting over any second, not
    // only on average over the whole recording.
    d.ctx->rc_max_rate = Options.bitRate + Options.bitRate / 2;
    // With 300 000 bit/s this gives a 450 000 bit/s ceiling for peaks, a 300 000-bit buffer and a
    // 75 000-bit tolerance.
    d.ctx->rc_buffer_size = Options.bitRate;
    // std::max keeps the tolerance at 1 when bitRate is below 4, where the quarter would be 0.
    d.ctx->bit_rate_tolerance = std::max(1, Options.bitRate / 4);
    d.ctx->gop_size = Options.gopLength;
    // No B-frames means no reordering, which the stamp queue relies on.
    d.ctx->max_b_frames = 0;
    d.ctx->qmin = Options.quantiserMin;
    d.ctx->qmax = Options.quantiserMax;
    d.ctx->thread_count = 1;
    // The ASF stream format carries the codec's private data.
    d.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(d.ctx, codec, nullptr);
    if (rc < 0) {
        d.error = std::string("cannot open the ") + codec->name + " encoder: " + AvErrorText(rc);
        d.close();
        return false;
    }
    // Copied because the context's buffer is freed with it; stays empty if the encoder wrote none.
    if (d.ctx->extradata && d.ctx->extradata_size > 0)
        d.extradata.assign(d.ctx->extradata, d.ctx->extradata + d.ctx->extradata_size);
    // Only format and size are fixed here; data and linesize point into the caller's planes during
    // each encode.
    d.frame->format = AV_PIX_FMT_YUV420P;
    d.frame->width = Options.width;
    d.frame->height = Options.height;
    return true;
}

bool WmvEncoder::encode(const std::uint8_t* const Planes[3], const int Strides[3], std::int64_t Pts,
                        bool ForceKeyFrame, std::vector<WmvPacket>& Out)
{
    auto& d = *impl_;
    if (!d.ctx) {
        d.error = "the encoder is not started";
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // Chroma planes are half width, so for width 320 the luma stride must be at least 320 and
        // each chroma stride at least 160.
        if (!Planes[i] || Strides[i] < (i == 0 ? d.ctx->width : d.ctx->width / 2)) {
            d.error = "a picture plane is missing or too narrow";
            return false;
        }
        // libavcodec only reads the frame; it is never written through.
        d.frame->data[i] = const_cast<std::uint8_t*>(Planes[i]);
        d.frame->linesize[i] = Strides[i];
    }
    d.frame->pts = d.frameIndex++;
    // AV_PICTURE_TYPE_NONE leaves the choice to the encoder and its gop_size.
    d.frame->pict_type = ForceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    d.frame->key_frame = ForceKeyFrame ? 1 : 0;
    // Queued before sending so receive can pair it with a packet produced by this same call.
    d.stamps.push_back(Pts);
    const int rc = avcodec_send_frame(d.ctx, d.frame);
    // Clears the borrowed plane pointers so the frame keeps nothing pointing into the caller's
    // buffers after return.
    for (auto*& plane : d.frame->data)
        plane = nullptr;
    if (rc < 0) {
        // Drops the stamp again so the queue keeps one entry per accepted frame.
        d.stamps.pop_back();
        d.error = "the encoder refused a frame: " + AvErrorText(rc);
        return false;
    }
    return d.receive(Out);
}

// Sending a null frame starts the flush and receive drains until EOF; the context is closed
// whether or not that worked, and an encoder that was never started reports success.
bool WmvEncoder::finish(std::vector<WmvPacket>& Out)
{
    auto& d = *impl_;
    if (!d.ctx)
        return true;
    bool ok = avcodec_send_frame(d.ctx, nullptr) >= 0 && d.receive(Out);
    d.close();
    return ok;
}

} // namespace quorvid::platform
