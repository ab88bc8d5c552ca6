#pragma once
// libavcodec's Windows Media Video 7/8 and MPEG-4 v3 encoders for the ASF
// writer. They are deliberately not rows of the codec table: the table's
// indices are stored by callers, and these codecs only go into ASF files.
//
// Frames go in as planar YUV 4:2:0 (I420) with the time stamp the caller
// chose; packets come out with the real key-frame flag and the stamp of the
// frame they hold. Rate control follows the bit rate within the quantiser
// range given; a key frame comes at least every gopLength frames. Not
// thread-safe: one thread drives one encoder.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvid::platform {

enum class WmvCodec { Wmv1, Wmv2, Msmpeg4v3 };

struct WmvEncoderOptions {
    WmvCodec codec = WmvCodec::Wmv2;
    int width = 320; // even, 2..4096
    int height = 240;
    int frameRateNumerator = 30;
    int frameRateDenominator = 1;
    int bitRate = 300'000; // bits per second, > 0
    int gopLength = 90;    // >= 1
    int quantiserMin = 2;  // 1..31, min <= max
    int quantiserMax = 31;
};

struct WmvPacket {
    std::vector<std::uint8_t> data;
    std::int64_t pts = 0; // the stamp given with the frame, in the caller's units
    bool keyFrame = false;
};

// Whether libavcodec here has the encoder.
bool wmvEncoderAvailable(WmvCodec Codec);
// libavcodec's name of the encoder ("wmv2", "wmv1", "msmpeg4").
const char* wmvEncoderName(WmvCodec Codec);

class WmvEncoder {
public:
    WmvEncoder();
    ~WmvEncoder();
    WmvEncoder(const WmvEncoder&) = delete;
    WmvEncoder& operator=(const WmvEncoder&) = delete;

    // False with lastError() on options out of range or an encoder that
    // does not open.
    bool start(const WmvEncoderOptions& Options);
    bool isStarted() const;
    // The codec's private data (what a stream's format block carries).
    const std::vector<std::uint8_t>& extradata() const;

    // One I420 frame of the started size; planes and strides as laid out by
    // the caller. Appends 0..n packets. ForceKeyFrame asks for a key frame now.
    bool encode(const std::uint8_t* const Planes[3], const int Strides[3], std::int64_t Pts,
                bool ForceKeyFrame, std::vector<WmvPacket>& Out);
    // Drains what the encoder holds and closes it.
    bool finish(std::vector<WmvPacket>& Out);

    const std::string& lastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quorvid::platform
