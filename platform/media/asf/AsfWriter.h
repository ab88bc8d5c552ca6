#pragma once
// The ASF writer: a filter of the media graph (factory kAsfWriterFactory)
// with typed inputs "vids" (raw video) and "auds" (raw sound), configured
// through its control interface from a plain AsfWriterSettings before the
// graph leaves the stopped state.
//
// Inside: video is deinterlaced as the settings say, converted, scaled whole
// to the profile size (never cropped), held to the profile rate when the
// frame rate is fixed, and encoded by our element over libavcodec's WMV
// encoders (kWmvEncoderFactory); sound is converted, resampled and encoded
// (WMA 1/2 by gst-libav, MP3 by LAME). Every muxer input carries running
// time, so streams whose encoders stamp far ahead still line up. The file
// goes to avmux_asf and a sink that writes through, so a killed recording
// loses at most about a second. A writer with no file name writes no file.
//
// Live streaming (plain, unauthenticated HTTP): the encoded streams also go,
// behind a queue that drops rather than wait, to a second muxer, our stream
// header element and an app sink that hands the stream to AsfStreamServer.h,
// the HTTP front, which starts each client at the newest key frame and drops
// one that falls too far behind.
//
// Every C callback here is a noexcept boundary; failures are results, bus
// errors and log lines.

#include "platform/media/asf/AsfWriterSettings.h"

#include <cstdint>
#include <string>

namespace quorvid::platform::media::asf {

inline constexpr const char* kAsfWriterFactory = "quorvidasfwriter";
inline constexpr const char* kWmvEncoderFactory = "quorvidwmvenc";
inline constexpr const char* kAsfStreamHeaderFactory = "quorvidasfstreamheader";
// The interface id Filter::queryInterface takes for IAsfWriterControl.
inline constexpr const char* kAsfWriterControlIid = "quorvid.IAsfWriterControl";

// Registers the elements above once per process (with the media layer's
// own); false when GStreamer cannot start or a registration fails.
bool RegisterAsfElements();

// What the writer needs that may be missing here (avmux_asf, libavcodec's
// WMV2 encoder, avenc_wmav2); empty when everything is present.
std::string MissingAsfComponents();

class IAsfWriterControl;

// A writer outside any graph, for a pipeline the media layer builds itself
// (re-encoding): the element (a GstElement*, one reference the caller owns
// until ReleaseAsfWriterElement) and its control; null with *Error when the
// element cannot be made.
void* MakeAsfWriterElement(IAsfWriterControl** Control, std::string* Error);
void ReleaseAsfWriterElement(void* Element);

class IAsfWriterControl {
public:
    // Builds the writer's inside. Only once, while the graph is stopped.
    // False with *Error when an element is missing or a value is refused.
    virtual bool configure(const AsfWriterSettings& Settings, std::string* Error) = 0;
    // The picture size the encoder writes (after configure).
    virtual int videoWidth() const = 0;
    virtual int videoHeight() const = 0;
    // With streaming: the port served (0 when not serving) and the URL
    // clients use ("http://host:port"). The server listens from the set-up
    // until the graph is stopped; clients are let in while the graph runs.
    // While running: finishes the current file (index and header written)
    // and goes on in FileName, which begins at a video key frame with times
    // from 0. The old file is complete once the change has happened (the
    // next key frame, or at once when the encoder can make one).
    virtual bool startNewFile(const std::string& FileName, std::string* Error) = 0;
    virtual std::string currentFileName() const = 0;
    virtual int streamPort() const = 0;
    virtual std::string streamUrl() const = 0;

protected:
    ~IAsfWriterControl() = default;
};

} // namespace quorvid::platform::media::asf
