#pragma once
// The player's side of file rendering: which decoders a clip may be given,
// what its video stream says about frames, playback speed, and the names of
// the decoders a rendered clip ended up with. Works on a Graph and the
// filter Graph::renderFile made; no GStreamer type leaves this header.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/Pipeline.h"

namespace quorvid::platform::media {

// What the player lets the decoder plug.
struct PlayerDecodeRules {
    // A decoder factory ("avdec_mjpeg") put first wherever it takes the
    // stream; empty: GStreamer's own choice.
    std::string forcedDecoder;
    // The DV decoder's picture: 0 full, 1 half, 2 quarter size.
    int dvLowres = 0;
};

// Whether Name is an installed decoder factory.
bool IsDecoderFactory(const std::string& Name);

// Renders a clip for the player (Graph::renderFile with the player's rules):
// adaptive-streaming demuxers and playlist readers are never plugged for a
// local file (a playlist inside a file must not make the player fetch
// anything), whole BMP pictures go to gdkpixbufdec, the forced decoder and
// the DV size are applied. Null with *Error like renderFile.
std::shared_ptr<Filter> RenderPlayerClip(Graph& Target, const std::string& Uri, const std::string& Name,
                                         const PlayerDecodeRules& Rules, std::string* Error,
                                         int TimeoutMs = 10000);

// What the video stream of a rendered clip tells about its frames.
struct PlayerVideoInfo {
    std::int64_t frameCount = 0; // frames the demuxer counts; 0 when it gives none
    int rateNumerator = 0;       // frames per second as a fraction; 0 when unknown
    int rateDenominator = 1;
    int width = 0;
    int height = 0;
    bool stillPicture = false; // a picture file (one frame, no rate)
};
PlayerVideoInfo ReadPlayerVideoInfo(const std::shared_ptr<Pin>& VideoPin);

// Remembers the stream time of the first frame that leaves VideoPin (an
// ASF clip may start at 46 ms); read with FirstFrameTime once the graph has
// prerolled. The watch lives as long as the returned object.
class FirstFrameWatch {
public:
    explicit FirstFrameWatch(const std::shared_ptr<Pin>& VideoPin);
    ~FirstFrameWatch();
    FirstFrameWatch(const FirstFrameWatch&) = delete;
    FirstFrameWatch& operator=(const FirstFrameWatch&) = delete;
    std::optional<std::int64_t> firstFrameTime() const; // 100 ns

    struct State;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Pin> pin_;
    unsigned long probe_ = 0;
};

// Plays a paused or running graph from Position (100 ns) at Rate (> 0,
// finite), flushing and accurate. False with *Error when refused.
bool SetPlaybackRate(Graph& Target, double Rate, std::int64_t Position, std::string* Error = nullptr);

// Whether the rendered clip plays backwards inside a reverse-rate segment
// instead of seeking for every frame: its demuxer plays a segment backwards
// (avidemux, qtdemux; asfdemux and most others do not) and its decoder gives
// every frame of such a segment whole (JPEG, Huffyuv, DV, H.264; raw video
// and the other inter-frame codecs step by seeking).
bool PlaysInReverse(const std::shared_ptr<Filter>& Source);

// Puts a paused graph into a reverse-rate segment that runs from Stop (100 ns
// stream time, the frame starting just before it shown first) back to the
// start, and waits at most TimeoutMs for that frame. Graph::step then moves
// backwards, one decoded frame per step. Any later seek (setPosition,
// SetPlaybackRate) leaves the segment. False with *Error when refused.
// An H.264 decoder must gather (and then hold decoded) every frame back to an
// IDR picture before it gives one: more than MaxRunFrames (0: no limit)
// refuses the segment at once, here or at a later step (ReverseSegmentRefused),
// and the decoder gets nothing more of it.
bool StartReverseSegment(Graph& Target, std::int64_t Stop, std::string* Error = nullptr, int TimeoutMs = 3000,
                         std::int64_t MaxRunFrames = 0);

// Whether the current reverse segment went further back than its
// MaxRunFrames without an IDR picture: no more frames will come from it.
bool ReverseSegmentRefused(Graph& Target);

// Lets every colour converter in the graph spread a frame's conversion over
// up to Threads threads (the cores this process may use, at most Threads):
// the player converts each decoded frame for its grabber, and one thread a
// 1080p frame cost as much as decoding it.
void SpreadColourConversion(Graph& Target, unsigned Threads = 4);

// Whether the rendered clip decodes through an element of the factory Factory.
bool UsesDecoder(const std::shared_ptr<Filter>& Source, const std::string& Factory);

// Names of the decoders inside the rendered clip: the video and the audio
// decoder's long names, "none" where the stream needed none (raw video).
struct PlayerCodecNames {
    std::string video = "none";
    std::string audio = "none";
};
PlayerCodecNames IdentifyDecoders(const std::shared_ptr<Filter>& Source);

} // namespace quorvid::platform::media
