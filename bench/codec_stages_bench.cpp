// The stages of a screen recording on one core, per 1920x1080 frame: the frame
// copy a grab makes (the floor), the colour conversions (libyuv against
// libswscale as the recorder used it and as ffmpeg's command line uses it),
// and each encoder of the codec table against the libavcodec encoder of the
// same format where one exists. The pictures are those of
// screen_animator_bench drawn in memory: 64 coloured blocks and a stripe move
// on every frame ("animated"), or nothing changes ("still").
//
//   taskset -c 3 build-bench/bench/codec_stages_bench [--benchmark_filter=...]

#include "platform/codecs/Codecs.h"
#include "platform/codecs/ZmbvEncoder.h"
#include "platform/frame/Frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert_from_argb.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using quorvid::platform::CompressedFrame;
using quorvid::platform::Frame;
using quorvid::platform::PacketList;
using quorvid::platform::PixelFormat;
using quorvid::platform::SequenceCompressor;
using quorvid::platform::SequenceOptions;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 32;

void fillRect(Frame& frame, int x0, int y0, int w, int h, uint32_t rgb)
{
    for (int y = y0; y < y0 + h && y < frame.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(frame.scanLine(y));
        for (int x = x0; x < x0 + w && x < frame.width(); ++x)
            row[x] = rgb;
    }
}

// The animator's drawing for one tick, as screen_animator_bench paints it.
void animate(Frame& frame, unsigned tick)
{
    for (int i = 0; i < 64; ++i) {
        const unsigned seed = tick * 64u + static_cast<unsigned>(i);
        const uint32_t colour = (seed * 2654435761u) & 0xFFFFFFu;
        const int x = static_cast<int>((seed * 7919u) % static_cast<unsigned>(kWidth - 96));
        const int y = static_cast<int>((seed * 104729u) % static_cast<unsigned>(kHeight - 64));
        fillRect(frame, x, y, 96, 64, colour);
    }
    fillRect(frame, 0, static_cast<int>((tick * 8u) % static_cast<unsigned>(kHeight)), kWidth, 8,
             (tick * 0x10305u) & 0xFFFFFFu);
}

// kFrames bottom-up BGRX frames as a grab gives them, after the animator has
// run for a while (the screen full of blocks); all the same when still.
const std::vector<Frame>& screens(bool animated)
{
    static const std::vector<Frame> sets[2] = {
        [] {
            Frame frame = Frame::allocate(kWidth, kHeight, PixelFormat::BGRA32, true);
            for (unsigned tick = 0; tick < 400; ++tick)
                animate(frame, tick);
            return std::vector<Frame>(kFrames, frame);
        }(),
        [] {
            Frame frame = Frame::allocate(kWidth, kHeight, PixelFormat::BGRA32, true);
            for (unsigned tick = 0; tick < 400; ++tick)
                animate(frame, tick);
            std::vector<Frame> frames;
            for (unsigned tick = 400; tick < 400 + kFrames; ++tick) {
                animate(frame, tick);
                frames.push_back(frame);
            }
            return frames;
        }(),
    };
    return sets[animated ? 1 : 0];
}

// The time per iteration is the time per frame; the size of what came out is
// a counter.
void setCounters(benchmark::State& state, size_t bytes)
{
    if (bytes)
        state.counters["KB/frame"] =
            static_cast<double>(bytes) / 1024.0 / static_cast<double>(state.iterations());
}

// The grab's copy out of the shared-memory image: one 1080p frame, flipped.
void BM_FrameCopy(benchmark::State& state)
{
    const Frame& source = screens(true)[0];
    Frame target = Frame::allocate(kWidth, kHeight, PixelFormat::BGRA32, false);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(target.scanLine(y), source.scanLine(y), static_cast<size_t>(kWidth) * 4);
        benchmark::DoNotOptimize(target.data());
    }
    setCounters(state, 0);
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond);

AVFrame* yuvPicture()
{
    AVFrame* picture = av_frame_alloc();
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = kWidth;
    picture->height = kHeight;
    av_frame_get_buffer(picture, 0);
    return picture;
}

void BM_ToI420_libyuv(benchmark::State& state)
{
    const Frame& source = screens(true)[0];
    AVFrame* picture = yuvPicture();
    for (auto _ : state) {
        libyuv::ARGBToI420(source.scanLine(0), -source.stride(), picture->data[0], picture->linesize[0],
                           picture->data[1], picture->linesize[1], picture->data[2], picture->linesize[2],
                           kWidth, kHeight);
        benchmark::DoNotOptimize(picture->data[0]);
    }
    av_frame_free(&picture);
    setCounters(state, 0);
}
BENCHMARK(BM_ToI420_libyuv)->Unit(benchmark::kMillisecond);

// flags: the recorder's former SWS_BILINEAR | SWS_ACCURATE_RND, and
// SWS_BICUBIC, what ffmpeg's command line asks for.
void BM_ToI420_swscale(benchmark::State& state)
{
    const Frame& source = screens(true)[0];
    AVFrame* picture = yuvPicture();
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR0, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                     static_cast<int>(state.range(0)), nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {source.scanLine(0), nullptr, nullptr, nullptr};
    const int stride[4] = {-source.stride(), 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, src, stride, 0, kHeight, picture->data, picture->linesize);
        benchmark::DoNotOptimize(picture->data[0]);
    }
    sws_freeContext(sws);
    av_frame_free(&picture);
    setCounters(state, 0);
}
BENCHMARK(BM_ToI420_swscale)
    ->Arg(SWS_BILINEAR | SWS_ACCURATE_RND)
    ->Arg(SWS_BICUBIC)
    ->ArgName("flags")
    ->Unit(benchmark::kMillisecond);

// One encoder of the codec table over the frames in turn (one sequence, so
// inter-frame codecs see the changes from frame to frame).
void encodeWithTable(benchmark::State& state, uint32_t fourcc, bool animated)
{
    const std::vector<Frame>& frames = screens(animated);
    SequenceCompressor compressor;
    SequenceOptions options;
    options.frameRate = 30;
    if (!compressor.start(fourcc, kWidth, kHeight, PixelFormat::BGRA32, options)) {
        state.SkipWithError(compressor.lastError().c_str());
        return;
    }
    PacketList packets;
    size_t bytes = 0;
    size_t i = 0;
    for (auto _ : state) {
        packets.clear();
        if (!compressor.compress(frames[i++ % frames.size()], packets)) {
            state.SkipWithError(compressor.lastError().c_str());
            return;
        }
        for (const CompressedFrame& p : packets)
            bytes += p.data.size();
    }
    packets.clear();
    compressor.finish(packets);
    setCounters(state, bytes);
}

#define TABLE_ENCODER(name, fourcc)                                                                          \
    void BM_Table_##name(benchmark::State& state)                                                            \
    {                                                                                                        \
        encodeWithTable(state, fourcc, state.range(0) != 0);                                                 \
    }                                                                                                        \
    BENCHMARK(BM_Table_##name)->Arg(1)->Arg(0)->ArgName("animated")->Unit(benchmark::kMillisecond)

TABLE_ENCODER(MJPG, quorvid::platform::kFourccMJPG);
TABLE_ENCODER(ZMBV, quorvid::platform::kFourccZMBV);
TABLE_ENCODER(HFYU, quorvid::platform::kFourccHFYU);
TABLE_ENCODER(FMP4, quorvid::platform::kFourccFMP4);
TABLE_ENCODER(H264, quorvid::platform::kFourccH264);
TABLE_ENCODER(MSVC, quorvid::platform::kFourccMSVC);
TABLE_ENCODER(DIB, quorvid::platform::kFourccDIB);

// Our ZMBV encoder at each zlib level (the codec table uses 1), key frame
// every 15 frames: what a higher level costs per frame and saves in bytes.
void BM_Zmbv_level(benchmark::State& state)
{
    const std::vector<Frame>& frames = screens(state.range(0) != 0);
    quorvid::platform::ZmbvEncoder encoder;
    if (!encoder.start(kWidth, kHeight, 32, 15, static_cast<int>(state.range(1)))) {
        state.SkipWithError(encoder.lastError().c_str());
        return;
    }
    std::vector<uint8_t> out;
    size_t bytes = 0;
    size_t i = 0;
    for (auto _ : state) {
        const Frame& frame = frames[i++ % frames.size()];
        bool key = false;
        if (!encoder.encode([&](int y) { return frame.scanLine(y); }, nullptr, out, key)) {
            state.SkipWithError(encoder.lastError().c_str());
            return;
        }
        bytes += out.size();
    }
    setCounters(state, bytes);
}
BENCHMARK(BM_Zmbv_level)
    ->Args({1, 1})
    ->Args({1, 3})
    ->Args({1, 6})
    ->Args({1, 9})
    ->Args({0, 1})
    ->Args({0, 3})
    ->ArgNames({"animated", "level"})
    ->Unit(benchmark::kMillisecond);

// A libavcodec encoder as ffmpeg's command line drives it, fed the frames
// through libswscale (bicubic, as ffmpeg asks) when it takes another layout.
void encodeWithLibav(benchmark::State& state, const char* name, AVPixelFormat format,
                     void (*configure)(AVCodecContext*))
{
    av_log_set_level(AV_LOG_ERROR);
    const std::vector<Frame>& frames = screens(state.range(0) != 0);
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) {
        state.SkipWithError("encoder missing");
        return;
    }
    ctx->width = kWidth;
    ctx->height = kHeight;
    ctx->pix_fmt = format;
    ctx->time_base = AVRational{1, 30};
    ctx->framerate = AVRational{30, 1};
    ctx->thread_count = 1;
    configure(ctx);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("encoder did not open");
        avcodec_free_context(&ctx);
        return;
    }
    AVFrame* picture = av_frame_alloc();
    picture->format = format;
    picture->width = kWidth;
    picture->height = kHeight;
    av_frame_get_buffer(picture, 0);
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR0, kWidth, kHeight, format, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    AVPacket* packet = av_packet_alloc();
    size_t bytes = 0;
    size_t i = 0;
    int64_t pts = 0;
    for (auto _ : state) {
        const Frame& frame = frames[i++ % frames.size()];
        const uint8_t* src[4] = {frame.scanLine(0), nullptr, nullptr, nullptr};
        const int stride[4] = {-frame.stride(), 0, 0, 0};
        av_frame_make_writable(picture);
        sws_scale(sws, src, stride, 0, kHeight, picture->data, picture->linesize);
        picture->pts = pts++;
        picture->quality = ctx->global_quality;
        avcodec_send_frame(ctx, picture);
        while (avcodec_receive_packet(ctx, packet) == 0) {
            bytes += static_cast<size_t>(packet->size);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    sws_freeContext(sws);
    av_frame_free(&picture);
    avcodec_free_context(&ctx);
    setCounters(state, bytes);
}

// At qscale 3, the recording comparison's setting, and at 5.
void BM_Libav_mjpeg(benchmark::State& state)
{
    static int qscale;
    qscale = static_cast<int>(state.range(1));
    encodeWithLibav(state, "mjpeg", AV_PIX_FMT_YUVJ420P, [](AVCodecContext* ctx) {
        ctx->flags |= AV_CODEC_FLAG_QSCALE;
        ctx->global_quality = FF_QP2LAMBDA * qscale;
    });
}
BENCHMARK(BM_Libav_mjpeg)
    ->Args({1, 3})
    ->Args({1, 5})
    ->ArgNames({"animated", "qscale"})
    ->Unit(benchmark::kMillisecond);

// The zmbv encoder with the search ranges it allows (1 is its cheapest) and
// zlib level 1.
void BM_Libav_zmbv(benchmark::State& state)
{
    static int range;
    range = static_cast<int>(state.range(1));
    encodeWithLibav(state, "zmbv", AV_PIX_FMT_BGR0, [](AVCodecContext* ctx) {
        ctx->me_range = range;
        ctx->compression_level = 1;
        ctx->keyint_min = 300;
    });
}
BENCHMARK(BM_Libav_zmbv)
    ->Args({1, 1})
    ->Args({1, 4})
    ->ArgNames({"animated", "range"})
    ->Unit(benchmark::kMillisecond);

void BM_Libav_huffyuv(benchmark::State& state)
{
    const AVPixelFormat format = state.range(1) ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGB24;
    encodeWithLibav(state, "huffyuv", format, [](AVCodecContext*) {});
}
BENCHMARK(BM_Libav_huffyuv)
    ->Args({1, 0})
    ->Args({1, 1})
    ->ArgNames({"animated", "bgra"})
    ->Unit(benchmark::kMillisecond);

void BM_Libav_msvideo1(benchmark::State& state)
{
    encodeWithLibav(state, "msvideo1", AV_PIX_FMT_RGB555LE, [](AVCodecContext* ctx) { ctx->gop_size = 15; });
}
BENCHMARK(BM_Libav_msvideo1)->Arg(1)->ArgName("animated")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
