#pragma once
// The installed video compressors: an ordered table over the FFmpeg encoders
// present at run time, sequence compression of Frames, the real output format
// for an AVI stream header, and a per-process configuration (quality or bit
// rate) that the dialog of CodecDialog.h edits. Key frames are the caller's
// setting (SequenceOptions), never the dialog's: each host has one of its own.
// No widgets here.
//
// Table order (fixed; entries whose encoder is missing at run time are left
// out, the rest keep this order), with what encodes each row here and the
// GStreamer element that encodes the same format for the capture component:
//   0 "Microsoft Video 1"       MSVC  our own encoder (15-bit RGB, sizes multiple of 4);
//                                     avenc_msvideo1, which no AVI muxer takes
//   1 "Motion JPEG"             MJPG  libjpeg-turbo (YUV 4:2:0 full range, baseline, even sizes);
//                                     avenc_mjpeg
//   2 "Zip Motion Block Video"  ZMBV  our own encoder on zlib (lossless; 8, 15, 16 or 32 bits);
//                                     avenc_zmbv, which no AVI muxer takes
//   3 "Huffyuv Lossless"        HFYU  libavcodec huffyuv (lossless RGB, even width); avenc_huffyuv
//   4 "MPEG-4 Part 2"           FMP4  libavcodec mpeg4 (YUV 4:2:0 limited range, even sizes); avenc_mpeg4
//   5 "H.264"                   H264  libx264 (YUV 4:2:0 limited range, even sizes); x264enc
//   6 "Uncompressed DIB"        DIB   packed here (bottom-up 24-bit rows, 4-byte padded)
// Colour conversion to YUV is libyuv's BT.601 (limited range for MPEG-4 and
// H.264); Motion JPEG converts inside libjpeg-turbo (BT.601 full range, as
// JFIF pictures are read).
// The screen codec the program selects by default comes first so that a short table
// still has it at a low index; the uncompressed entry is last, as a fallback.

#include "platform/format/FourCC.h"
#include "platform/frame/Frame.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvid::platform {

// Quality on a 0..10000 scale; -1 asks for the codec's setting.
inline constexpr int kQualityDefault = -1;

struct CodecDescriptor {
    std::string name;    // shown in the codec list
    uint32_t fourcc = 0; // handler FOURCC; never 0 in the table
    std::string
        encoderName; // the FFmpeg encoder behind it (MSVC, DIB: the format's name; our own code encodes)
    int defaultQuality = 0; // 0..10000 (0 when the codec has no quality)
    int defaultKeyRate = 0; // key frame every N frames (1: every frame is a key frame)
    bool supportsQuality = false;
    bool supportsBitRate = false;
    bool supportsKeyFrames = false; // false: every frame is a key frame
    bool lossless = false;
    // Size constraints: width and height must be multiples of these.
    int widthMultiple = 1;
    int heightMultiple = 1;
    int maxWidth = 16384;
    int maxHeight = 16384;
    // Human-readable input pixel format(s) ("rgb555le", "yuvj420p", ...).
    std::string inputPixelFormats;
    // The GStreamer element that encodes this format ("" when there is none,
    // as for uncompressed frames), and whether GStreamer's avimux takes that
    // element's output. On Debian 12 avenc_msvideo1 and avenc_zmbv link to
    // neither avimux nor avmux_avi, so the capture component records those
    // codecs through our own AVI writer and, for MSVC, our own encoder.
    std::string gstEncoder;
    bool gstAviMuxTakesIt = false;
};

// The table, built once per process (thread-safe); only encoders present at
// run time. Never throws.
const std::vector<CodecDescriptor>& installedCodecs();
// The row of the whole table, whether its encoder is present here or not;
// nullptr for a FOURCC the table does not have.
const CodecDescriptor* codecTableRow(uint32_t fourcc);
// nullptr when not in the table.
const CodecDescriptor* findCodec(uint32_t fourcc);
// Case-insensitive, exact length; nullptr when not in the table.
const CodecDescriptor* findCodecByName(const std::string& name);

// Whether the codec can take frames of this size and format; when not, and
// reason is given, it receives a one-line explanation.
bool codecAcceptsInput(const CodecDescriptor& codec, int width, int height, PixelFormat format,
                       std::string* reason = nullptr);
// The largest size not above the given one that the codec accepts (each side
// rounded down to the codec's multiple and limited to its maximum); 0 when
// nothing fits. A recorder grabs this size so that the codec takes the frames.
void codecFitSize(const CodecDescriptor& codec, int& width, int& height);
// Whether the codec has anything the configuration dialog can change (a
// quality or a bit rate).
bool codecIsConfigurable(const CodecDescriptor& codec);

// Whether every frame of the format decodes on its own (uncompressed RGB and
// YUV, Motion JPEG, Huffyuv, DV); compression is the stream's FOURCC, 0 for
// uncompressed RGB.
bool formatIsIntraOnly(uint32_t compression);
// Whether a frame decodes without any frame before it (a key frame), told
// from its own bytes: every frame of uncompressed and intra-only formats
// (raw RGB and YUV, Motion JPEG, Huffyuv, DV), a Microsoft Video 1 frame
// that codes every block (skips none), a ZMBV frame with its key-frame flag.
// compression is the stream's FOURCC, 0 for uncompressed RGB. nullopt for
// formats whose frames this cannot tell apart (MPEG-4, H.264, ...).
std::optional<bool> frameIsSelfContained(uint32_t compression, int width, int height, const uint8_t* data,
                                         size_t size);

// What the dialog edits, remembered per codec for the life of the process.
struct CodecSettings {
    int quality = kQualityDefault; // 0..10000, -1 = the codec's default
    int bitRate = 0;               // bits per second; 0 = use quality
};
CodecSettings codecSettings(uint32_t fourcc);
void setCodecSettings(uint32_t fourcc, const CodecSettings& settings);

// The settings a sequence of this codec uses when its options ask for the
// remembered ones: the remembered settings with the codec's defaults filled
// in (quality -1 becomes the default quality).
CodecSettings effectiveCodecSettings(const CodecDescriptor& codec);

// The encoder's real output, as an AVI stream format needs it.
struct CodecOutputFormat {
    uint32_t handler = 0;     // strh handler FOURCC
    uint32_t compression = 0; // strf compression: the FOURCC, or 0 (BI_RGB) for DIB
    int width = 0;
    int height = 0;
    uint16_t bitCount = 0;          // strf bit count
    uint32_t imageSize = 0;         // strf image size (the largest frame for DIB, else w*h*bitCount/8)
    std::vector<uint8_t> extradata; // codec private data appended to the strf
    std::vector<ColorQuad> palette; // 8-bit input only (e.g. ZMBV on an 8-bit screen)
};

struct CompressedFrame {
    std::vector<uint8_t> data;
    bool keyFrame = false;
};

// The packets of compress calls, with their storage kept from call to call:
// clear() forgets the packets but not their buffers, so a recording that
// reuses one list allocates nothing per frame once the buffers have grown.
class PacketList {
public:
    void clear() { count_ = 0; }
    // Forgets the packets from `count` on.
    void truncate(size_t count) { count_ = std::min(count, count_); }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    CompressedFrame& operator[](size_t i) { return items_[i]; }
    const CompressedFrame& operator[](size_t i) const { return items_[i]; }
    const CompressedFrame* begin() const { return items_.data(); }
    const CompressedFrame* end() const { return items_.data() + count_; }
    // A new, empty packet at the end (a kept buffer when there is one).
    CompressedFrame& add()
    {
        if (count_ == items_.size())
            items_.emplace_back();
        CompressedFrame& packet = items_[count_++];
        packet.data.clear();
        packet.keyFrame = false;
        return packet;
    }

private:
    std::vector<CompressedFrame> items_;
    size_t count_ = 0;
};

struct SequenceOptions {
    double frameRate = 10.0;       // frames per second (> 0)
    int quality = kQualityDefault; // 0..10000 or -1 (remembered setting, then codec default)
    int keyFrameInterval = 0;      // > 0: a key frame every N frames; 0: the codec's default
    int bitRate = -1;              // > 0 bits per second; 0 = use quality; -1 = remembered setting
    // A size the codec cannot take (e.g. Microsoft Video 1 needs multiples of
    // 4) is refused unless this is set: then the top-left part of each frame
    // that fits (codecFitSize) is encoded, and outputFormat() gives that coded
    // size, which the stream header must carry. Frames are still handed in at
    // the size given to start().
    bool cropToFit = false;
};

// One compression sequence: start, compress frame after frame, finish. Not
// thread-safe, but free of shared state: one thread uses one sequence at a
// time, and any number of sequences may run on as many threads. Failures come
// back as false with lastError().
//
// Frames of codecs without key-frame settings (supportsKeyFrames false: Motion
// JPEG, Huffyuv, DIB) do not depend on each other, so several sequences of
// the same codec and settings may share the frames of one stream between
// them; their packets, put back in frame order, are the stream one sequence
// would have made.
class SequenceCompressor {
public:
    SequenceCompressor();
    ~SequenceCompressor();
    SequenceCompressor(const SequenceCompressor&) = delete;
    SequenceCompressor& operator=(const SequenceCompressor&) = delete;

    // Opens the encoder for frames of the given size and format (the format of
    // the first grab). False when the codec is missing, refuses the input (see
    // SequenceOptions::cropToFit) or the encoder cannot be opened.
    bool start(uint32_t fourcc, int width, int height, PixelFormat inputFormat,
               const SequenceOptions& options);
    bool isStarted() const;

    // Compresses one frame (same size and format as at start; either row
    // order). Appends 0..n packets to out: the configured encoders give one
    // packet per frame, an encoder with delay may give none yet and catch up
    // later or in finish(). False on an encoder error (out unchanged).
    bool compress(const Frame& frame, std::vector<CompressedFrame>& out);
    // The same, appending to a list whose buffers are reused.
    bool compress(const Frame& frame, PacketList& out);
    // Convenience for zero-delay use: the packet of this frame; false when
    // the encoder failed or produced nothing for it.
    bool compressOne(const Frame& frame, CompressedFrame& out);

    // Drains frames the encoder still holds, then closes it.
    bool finish(std::vector<CompressedFrame>& out);
    bool finish(PacketList& out);
    // Closes without draining (what finish does after the drain).
    void end();

    // Valid after a successful start.
    const CodecOutputFormat& outputFormat() const;
    const CodecDescriptor* codec() const;
    const std::string& lastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- test seams ------------------------------------------------------------
// The remembered settings are the process's; tests forget them all between
// cases.
void resetCodecSettings();

} // namespace quorvid::platform
