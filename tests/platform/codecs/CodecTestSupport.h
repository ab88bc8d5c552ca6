/*
 * A Decoder is built from a codec descriptor and a compressor's output format, fed each compressed
 * packet through decode and drained once with flush. Every picture it gives back is converted to
 * packed top-down BGR24, so Picture::rgb reads it in the same 0xRRGGBB form the tests paint with.
 * makeTestFrame makes the reference frames. countDifferences with losslessMask, or psnr, then
 * compares a reference with a decoded picture, either exactly at a given bit precision or as an
 * average error in dB.
 */
#pragma once
// Helpers for the codec tests: a screen-like test picture that moves from
// frame to frame, a libavcodec decoder for what the compressors produce (set
// up the way an AVI reader would from the stream format), and comparisons.

#include "platform/codecs/Codecs.h"
#include "platform/frame/Frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace codectest {

using quorvid::platform::CodecOutputFormat;
using quorvid::platform::ColorQuad;
using quorvid::platform::CompressedFrame;
using quorvid::platform::Frame;
using quorvid::platform::PixelFormat;

// Used in test names and failure messages; any other format prints as "Invalid".
inline const char* formatName(PixelFormat f)
{
    switch (f) {
    case PixelFormat::BGR24:
        return "BGR24";
    case PixelFormat::BGRA32:
        return "BGRA32";
    case PixelFormat::RGB565:
        return "RGB565";
    case PixelFormat::Indexed8:
        return "Indexed8";
    default:
        return "Invalid";
    }
}

// A desktop-like picture: a soft gradient, a window with dark "text" rows, and
// a box that moves with `index` (so consecutive frames differ only locally).
inline Frame makeTestFrame(int width, int height, PixelFormat format, bool bottomUp, int index)
{
    Frame frame = Frame::allocate(width, height, format, bottomUp);
    if (format == PixelFormat::Indexed8) {
        auto& table = frame.colorTable();
        table.resize(256);
        for (int i = 0; i < 256; ++i) {
            // 6x7x6 colour cube, the rest grey.
            if (i < 252) {
                // Index i splits as i % 6, (i / 6) % 7 and i / 42 into the first three components,
                // in steps of 51, 42 and 51: i = 50 gives 2, 1, 1, that is 102, 42, 51.
                table[static_cast<size_t>(i)] =
                    ColorQuad{static_cast<uint8_t>((i % 6) * 51), static_cast<uint8_t>(((i / 6) % 7) * 42),
                              static_cast<uint8_t>((i / 42) * 51), 0};
            } else {
                // The last four entries, 252 to 255, are the greys 0, 60, 120 and 180.
                const auto g = static_cast<uint8_t>((i - 252) * 60);
                table[static_cast<size_t>(i)] = ColorQuad{g, g, g, 0};
            }
        }
    }
    // The box moves 7 pixels right and 5 down per frame and wraps within the first three quarters
    // of each side; std::max keeps the modulus at least 1 on tiny frames. Width 64, index 9: 63 %
    // 48 = 15.
    const int boxX = (index * 7) % std::max(1, width - width / 4);
    const int boxY = (index * 5) % std::max(1, height - height / 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red rises with x and green with y from 0 to 255, and blue stays 0x60; std::max
            // guards one-pixel-wide or one-pixel-high frames against dividing by zero.
            uint32_t rgb = (static_cast<uint32_t>(x * 255 / std::max(1, width - 1)) << 16) |
                           (static_cast<uint32_t>(y * 255 / std::max(1, height - 1)) << 8) | 0x60;
            // A light window spanning from an eighth to a half of each side, exclusive at both
            // ends.
            if (x > width / 8 && x < width / 2 && y > height / 8 && y < height / 2) {
                rgb = 0xF0F0F0;
                // Dark "text" fills rows 0 to 2 of every 9 and is broken by a 4-pixel gap every 20
                // pixels, where (x / 4) % 5 == 0.
                if ((y / 3) % 3 == 0 && ((x / 4) % 5) != 0)
                    rgb = 0x202020;
            }
            // The box is painted last, so it covers gradient and window; it is a fifth of the
            // width and height.
            if (x >= boxX && x < boxX + width / 5 && y >= boxY && y < boxY + height / 5)
                rgb = 0xE03010;
            frame.setPixelRgb(x, y, rgb);
        }
    }
    return frame;
}

// One decoded picture, top-down BGR24 packed without padding.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;
    // x and y must lie inside width and height; nothing is checked.
    uint32_t rgb(int x, int y) const
    {
        const uint8_t* p =
            bgr.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        // Bytes are stored B, G, R, so p[2] becomes bits 16 to 23.
        return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    }
};

// Decodes the packets of one stream as an AVI reader would set the decoder up.
class Decoder {
public:
    Decoder(const quorvid::platform::CodecDescriptor& codec, const CodecOutputFormat& format)
    {
        // A decoder that carries the encoder's name is taken directly; otherwise the encoder's
        // codec id leads to the decoder. A missing encoder or decoder throws, so the test fails
        // with the codec named.
        const AVCodec* decoder = avcodec_find_decoder_by_name(codec.encoderName.c_str());
        if (!decoder) {
            const AVCodec* encoder = avcodec_find_encoder_by_name(codec.encoderName.c_str());
            if (!encoder)
                throw std::runtime_error("no encoder " + codec.encoderName);
            decoder = avcodec_find_decoder(encoder->id);
        }
        if (!decoder)
            throw std::runtime_error("no decoder for " + codec.encoderName);
        ctx_ = avcodec_alloc_context3(decoder);
        // Width, height, tag and bit count play the part of the AVI stream's format header.
        ctx_->width = format.width;
        ctx_->height = format.height;
        ctx_->codec_tag = format.compression;
        ctx_->bits_per_coded_sample = format.bitCount;
        std::vector<uint8_t> extra = format.extradata;
        // Compression 0 is uncompressed RGB. The tag is copied with its terminating zero, because
        // sizeof gives 9 bytes.
        if (format.compression == 0) {
            // What the AVI demuxer adds for a bottom-up uncompressed stream.
            const char tag[] = "BottomUp";
            extra.insert(extra.end(), tag, tag + sizeof tag);
        }
        if (!extra.empty()) {
            // av_mallocz zeroes the padding libavcodec requires after extradata;
            // avcodec_free_context releases the buffer with the context.
            ctx_->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(ctx_->extradata, extra.data(), extra.size());
            ctx_->extradata_size = static_cast<int>(extra.size());
        }
        ctx_->thread_count = 1;
        if (avcodec_open2(ctx_, decoder, nullptr) < 0)
            throw std::runtime_error("decoder did not open");
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~Decoder()
    {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&ctx_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // False on a decoder error.
    bool decode(const CompressedFrame& compressed, std::vector<Picture>& out)
    {
        // Releases the previous packet's buffer before one of this packet's size is allocated.
        av_packet_unref(packet_);
        if (av_new_packet(packet_, static_cast<int>(compressed.data.size())) < 0)
            return false;
        std::memcpy(packet_->data, compressed.data.data(), compressed.data.size());
        if (compressed.keyFrame)
            packet_->flags |= AV_PKT_FLAG_KEY;
        if (avcodec_send_packet(ctx_, packet_) < 0)
            return false;
        return receive(out);
    }
    // A null packet starts draining, after which receive returns every frame still held. It is
    // sent once, after the last decode.
    bool flush(std::vector<Picture>& out)
    {
        if (avcodec_send_packet(ctx_, nullptr) < 0)
            return false;
        return receive(out);
    }

private:
    // Takes every frame the decoder has ready. EAGAIN (more input needed) and EOF (fully drained)
    // both end the loop successfully, and any other negative code is an error. Pictures are
    // appended, so out grows across calls.
    bool receive(std::vector<Picture>& out)
    {
        for (;;) {
            const int rc = avcodec_receive_frame(ctx_, frame_);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return true;
            if (rc < 0)
                return false;
            Picture picture;
            picture.width = frame_->width;
            picture.height = frame_->height;
            picture.bgr.assign(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3,
                               0);
            // One conversion context per picture, with the same size and only the pixel format
            // changed to BGR24.
            SwsContext* sws = sws_getContext(
                frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format), frame_->width,
                frame_->height, AV_PIX_FMT_BGR24, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
            if (!sws)
                return false;
            const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
            // Full range when the frame says so, or when it is one of the YUVJ formats, which are
            // full range.
            const bool fullRange =
                frame_->color_range == AVCOL_RANGE_JPEG || frame_->format == AV_PIX_FMT_YUVJ420P ||
                frame_->format == AV_PIX_FMT_YUVJ422P || frame_->format == AV_PIX_FMT_YUVJ444P;
            // BT.601 coefficients on both sides, the source range as found above, full-range
            // output, brightness 0, and contrast and saturation of 1 << 16, which is 1.0 in 16.16
            // fixed point.
            sws_setColorspaceDetails(sws, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16,
                                     1 << 16);
            uint8_t* dst[4] = {picture.bgr.data(), nullptr, nullptr, nullptr};
            // A stride of width * 3 with no padding, matching Picture::rgb.
            int dstStride[4] = {picture.width * 3, 0, 0, 0};
            sws_scale(sws, frame_->data, frame_->linesize, 0, frame_->height, dst, dstStride);
            sws_freeContext(sws);
            out.push_back(std::move(picture));
            // Drops the frame's buffers so the next avcodec_receive_frame can fill frame_ again.
            av_frame_unref(frame_);
        }
    }

    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// The colour precision a lossless codec must keep for an input format: the
// bits a 16-bit screen really has.
inline uint32_t losslessMask(PixelFormat format)
{
    // 0xF8FCF8 keeps 5 bits of red, 6 of green and 5 of blue.
    return format == PixelFormat::RGB565 ? 0xF8FCF8u : 0xFFFFFFu;
}

// Number of pixels whose colour differs at the given precision.
inline long countDifferences(const Frame& reference, const Picture& decoded, uint32_t mask)
{
    long differences = 0;
    // Walks the reference's size, so the decoded picture must be at least that large.
    for (int y = 0; y < reference.height(); ++y)
        for (int x = 0; x < reference.width(); ++x)
            if ((reference.pixelRgb(x, y) & mask) != (decoded.rgb(x, y) & mask))
                ++differences;
    return differences;
}

// Peak signal-to-noise ratio over the three colour channels, in dB.
inline double psnr(const Frame& reference, const Picture& decoded)
{
    double sum = 0;
    for (int y = 0; y < reference.height(); ++y) {
        for (int x = 0; x < reference.width(); ++x) {
            const uint32_t a = reference.pixelRgb(x, y);
            const uint32_t b = decoded.rgb(x, y);
            // Shifts 0, 8 and 16 pick blue, green and red.
            for (int shift = 0; shift < 24; shift += 8) {
                const double d =
                    static_cast<double>((a >> shift) & 0xFF) - static_cast<double>((b >> shift) & 0xFF);
                sum += d * d;
            }
        }
    }
    // The mean is taken over three channels of every pixel.
    const double mse = sum / (3.0 * reference.width() * reference.height());
    // Identical pictures give an mse of 0, reported as 99 dB instead of an infinite value. An mse
    // of 65.025 gives 10 * log10(65025 / 65.025) = 30 dB.
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace codectest
