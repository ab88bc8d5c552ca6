#pragma once
// What the ASF writer records: plain values, no XML and no GStreamer type.
// The capture component fills this from its edited profile; the writer bin
// (AsfWriter.h) builds its encoders, muxers and sinks from it.

#include <cstdint>
#include <string>

namespace quorvid::platform::media::asf {

enum class AsfVideoCodec { Wmv1, Wmv2, Msmpeg4v3 };
enum class AsfAudioCodec { Wma1, Wma2, Mp3 };

// The writer's deinterlacing, by the component's values of the mode.
enum class AsfDeinterlaceMode : int {
    NotInterlaced = 0,
    Normal = 1,                     // both fields blended into each frame, same rate
    HalfSize = 2,                   // one field a frame: half height and width
    HalfSizeDoubleRate = 3,         // each field its own frame: half size, twice the rate
    InverseTelecine = 4,            // 3:2 pulldown undone
    VerticalHalfSizeDoubleRate = 5, // each field its own frame: half height, twice the rate
};

struct AsfVideoSettings {
    bool enabled = true;
    AsfVideoCodec codec = AsfVideoCodec::Wmv2;
    int width = 320; // the whole picture is scaled to this size
    int height = 240;
    // Frames per second as a fraction; the encoder's time base. With
    // fixedFrameRate frames are dropped or repeated to this rate.
    int frameRateNumerator = 30;
    int frameRateDenominator = 1;
    bool fixedFrameRate = false;
    int bitRate = 300'000; // bits per second
    int gopLength = 90;    // frames from one key frame to the next, at most
    // The quantiser range rate control may use (2 = finest, 31 = coarsest).
    int quantiserMin = 2;
    int quantiserMax = 31;
    AsfDeinterlaceMode deinterlace = AsfDeinterlaceMode::NotInterlaced;
};

struct AsfAudioSettings {
    bool enabled = true;
    AsfAudioCodec codec = AsfAudioCodec::Wma2;
    int bitRate = 64'000; // bits per second
    int channels = 2;
    int sampleRate = 44'100;
};

// Live streaming over HTTP (plain and unauthenticated: anyone who reaches
// the port can watch).
struct AsfStreamingSettings {
    bool enabled = false;
    // The local address to listen on; empty listens on every interface.
    std::string bindAddress;
    // 0, or a port in use, takes a free port the system chooses.
    int port = 0;
    // Clients watching at once; 0 means nobody may watch (every request gets
    // 503), which keeps a server up that serves no one.
    int maxUsers = 5;
    // A client that falls this far behind in the stream's time (or stops
    // reading), or with this much of the stream waiting for it, is dropped.
    int maxClientLagMs = 5'000;
    int maxClientQueueBytes = 8 * 1024 * 1024;
    // A request line and headers must arrive within this time and size.
    int requestTimeoutMs = 5'000;
    int maxRequestBytes = 8 * 1024;
};

struct AsfWriterSettings {
    AsfVideoSettings video;
    AsfAudioSettings audio;
    // The file written; empty when the writer only streams.
    std::string fileName;
    AsfStreamingSettings streaming;
};

} // namespace quorvid::platform::media::asf
