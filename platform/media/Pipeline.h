#pragma once
// Media graphs on GStreamer in the capture component's vocabulary.
//
// A Graph owns one GStreamer pipeline. A Filter is a named element of it
// (names are unique in a graph); its Pins are the element's pads. Every
// GStreamer object has exactly one wrapper for as long as the graph knows it,
// so callers may compare Filter and Pin pointers (loop guards do).
//
// Filters come from a GStreamer factory name, from a class identifier of the
// table below, from a capture device's descriptor (the device's source
// followed by the caps filter of its stream configuration), as a frame sink,
// or as the decoder of a file or URL (renderFile).
//
// Connecting: connectDirect links two pins when their types can meet,
// optionally held to one media type by a caps filter that belongs to the link
// (it is not a filter of the graph; walking the graph steps over it).
// connect tries that first and otherwise puts visible converters between the
// pins (colour space and scaling, JPEG and DV decoding, other decoders, sound
// conversion and resampling). A request pad template shows as one free pin;
// connecting it creates the pad, and a new free pin appears (not for a
// template of one fixed name, such as the AVI writer's "vids", until its pad
// is given back). Disconnecting unlinks both sides; a request pad goes back
// to its element.
//
// Taking a branch away from a running graph blocks its first pad while no
// buffer is passing, unlinks it there, then stops and removes the filters
// behind it; the rest of the graph keeps running.
//
// Threads: build, run and take graphs apart on one thread (the owner's).
// Frame callbacks run on streaming threads; graph events are queued from any
// thread and taken by the owner (GraphEvents.h). No exception leaves this
// layer: failures are results, error texts and log lines.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/Caps.h"
#include "platform/media/GraphEvents.h"
#include "platform/media/MediaType.h"

namespace quorvid::platform::media {

struct CaptureDeviceDescriptor;
class AlsaMixer;
class Crossbar;
class StreamConfig;
class VideoDeviceControls;

// Class identifiers of the filters the component builds with, and what
// stands for them here:
//   Infinite Pin Tee      tee (any number of outputs)
//   Smart Tee             quorvidsmarttee ("Capture" and "Preview" outputs)
//   DV Splitter           quorviddvsplitter ("vids", "auds")
//   DV Video Decoder      quorviddvdecoder (resolution: see GraphElements.h)
//   MPEG-2 Demultiplexer  quorvidmpeg2demux ("Video Out", "Audio Out")
//   the three transport-stream video decoders   quorviddecoder (video)
//   Null Renderer         fakesink (not synchronised to the clock)
//   Audio Renderer        autoaudiosink
//   Colour Space Converter  videoconvert
inline constexpr Guid CLSID_InfTee{
    0xF8388A40, 0xD5BB, 0x11D0, {0xBE, 0x5A, 0x00, 0x80, 0xC7, 0x06, 0x56, 0x8E}};
inline constexpr Guid CLSID_SmartTee{
    0xCC58E280, 0x8AA1, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
inline constexpr Guid CLSID_DVSplitter{
    0x4EB31670, 0x9FC6, 0x11CF, {0xAF, 0x6E, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42}};
inline constexpr Guid CLSID_DVVideoCodec{
    0xB1B77C00, 0xC3E4, 0x11CF, {0xAF, 0x79, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42}};
inline constexpr Guid CLSID_MPEG2Demultiplexer{
    0xAFB6C280, 0x2C41, 0x11D3, {0x8A, 0x60, 0x00, 0x00, 0xF8, 0x1E, 0x0E, 0x4A}};
inline constexpr Guid CLSID_TransportDecoderA{
    0xFBE18D61, 0xBF69, 0x11D2, {0xBA, 0xAA, 0x00, 0xA0, 0x24, 0xD8, 0x57, 0xB2}};
inline constexpr Guid CLSID_TransportDecoderB{
    0x81C81A03, 0xD68F, 0x4598, {0x98, 0x27, 0x05, 0x1D, 0x9B, 0x5C, 0xB8, 0x91}};
inline constexpr Guid CLSID_TransportDecoderC{
    0x30146000, 0x87BF, 0x11D1, {0xBE, 0x74, 0xC9, 0x4E, 0x44, 0x92, 0x5F, 0x69}};
inline constexpr Guid CLSID_NullRenderer{
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr Guid CLSID_AudioRender{
    0xE30629D1, 0x27E5, 0x11CE, {0x87, 0x5D, 0x00, 0x60, 0x8C, 0xB7, 0x80, 0x66}};
inline constexpr Guid CLSID_Colour{
    0x1643E180, 0x90F5, 0x11CE, {0x97, 0xD5, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};

enum class PinDirection { Input, Output };
enum class PinCategory { None, Capture, Preview };
enum class GraphState { Stopped, Ready, Paused, Running };

class Filter;
class Graph;

// One frame seen by a frame tap or frame sink, valid during the callback.
struct TappedFrame {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::int64_t startTime = -1;  // 100 ns: the buffer's time stamp, -1 when it has none
    std::int64_t stopTime = -1;   // 100 ns: time stamp + duration
    std::int64_t mediaStart = -1; // the buffer's offsets (frame numbers of a capture source), -1 unknown
    std::int64_t mediaStop = -1;
    // 100 ns: when the graph plays the frame, its time stamp taken through the
    // stream's segment (its seeks and speed); -1 when it has none
    std::int64_t runningTime = -1;
    const MediaType* type = nullptr; // the stream's type since its last format change
    bool discontinuity = false;
};
// Runs on a streaming thread; must not build or stop the graph.
using FrameCallback = std::function<void(const TappedFrame&)>;

// Removes its probe when destroyed; once the destructor returns the callback
// is not running and is not called again.
class FrameTap {
public:
    ~FrameTap();
    FrameTap(const FrameTap&) = delete;
    FrameTap& operator=(const FrameTap&) = delete;
    std::uint64_t frames() const; // frames seen so far

    struct Impl;
    explicit FrameTap(std::unique_ptr<Impl> Body);

private:
    std::unique_ptr<Impl> impl_;
};

class Pin {
public:
    ~Pin();
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    std::string name() const;
    PinDirection direction() const;
    PinCategory category() const;
    std::shared_ptr<Filter> filter() const;
    // The pin at the other end of the link (over a link's caps filter); null
    // when not connected.
    std::shared_ptr<Pin> connectedTo() const;
    // What the pin can carry (caps query), by the policy of Caps.h.
    std::vector<MediaType> offeredTypes() const;
    std::string offeredCaps() const; // the same in GStreamer's text form
    // The negotiated type; before data flows on a link, the type both ends
    // would settle on, with a picture size of 0 x 0 where neither end has
    // settled the size yet. nullopt when not connected or they cannot meet.
    std::optional<MediaType> connectionType() const;
    // Unlinks both ends (and the link's caps filter). False when not connected.
    bool disconnect();
    // A free pin of a request template (see above), and for the sound
    // mixer's capture sources (isMixerInput), a pin no data passes.
    bool isRequestSlot() const;
    bool isMixerInput() const;
    // Holds or lets through the stream on this pin without stopping the graph.
    bool supportsStreamControl() const;
    // Holding or letting through ends a stream window set below.
    bool setStreamRunning(bool Run);
    // Lets the stream through only from Start to Stop (running time, 100 ns;
    // see StreamWindow.h) and tells the graph's owner StreamControlStarted
    // with StartCookie and StreamControlStopped with StopCookie, once each.
    bool setStreamWindow(std::int64_t Start, std::int64_t Stop, int StartCookie, int StopCookie,
                         bool SendExtra);
    // The GstPad (null for a free pin), for this layer's own files.
    void* nativePad() const;

    struct Impl;
    explicit Pin(std::unique_ptr<Impl> Body);
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

class Filter {
public:
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    std::string name() const;
    std::string factoryName() const;
    bool inGraph() const; // false once removed or its graph is gone
    std::vector<std::shared_ptr<Pin>> pins() const;
    std::shared_ptr<Pin> findPin(const std::string& Name) const;
    // A new pad of the request template TemplateName ("vids", "src_%u" ...).
    std::shared_ptr<Pin> requestPin(const std::string& TemplateName, std::string* Error = nullptr);
    bool supportsStreamControl() const;
    // Asks an encoder to make its next frame a key frame (a frame that needs
    // no other); false when the element took no such request.
    bool requestKeyFrame();

    // Properties in GStreamer's text form ("true", "3", "video/x-raw, ...").
    bool setProperty(const std::string& Name, const std::string& Value);
    std::optional<std::string> property(const std::string& Name) const;

    // The element's private interface: elements of the component's own
    // library have a read-only pointer property "control-interface" whose
    // target begins with void* (*queryInterface)(void* self, const char* iid).
    // nullptr for elements without it and for interfaces they do not have.
    void* queryInterface(const char* Iid) const;
    // The GstElement, for this layer's own files; never handed beyond it.
    void* nativeElement() const;

    // Device interfaces of a capture source (null when absent).
    std::shared_ptr<StreamConfig> streamConfig() const;
    std::shared_ptr<VideoDeviceControls> videoControls() const;
    std::shared_ptr<Crossbar> crossbar() const;
    std::shared_ptr<AlsaMixer> mixer() const;

    struct Impl;
    explicit Filter(std::unique_ptr<Impl> Body);
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

using Properties = std::vector<std::pair<std::string, std::string>>;

// Result of a state change; Error says why it failed or what it waited for.
struct StateResult {
    bool ok = false;
    bool timedOut = false;
    std::string error;
    explicit operator bool() const { return ok; }
};

class Graph {
public:
    // nullptr, with the reason in *Error, when GStreamer cannot start.
    static std::unique_ptr<Graph> create(const std::string& Name, std::string* Error = nullptr);
    // Stops the pipeline (joining its streaming threads) before anything goes.
    ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    std::string name() const;

    // Kind: a class identifier in brace form from the table above, or a
    // GStreamer factory name (only factories GStreamer has registered are
    // made; nothing is parsed or loaded from a path). Null, with *Error,
    // when the kind is unknown, the element cannot be made, a property is
    // refused or the name is taken.
    std::shared_ptr<Filter> addFilter(const std::string& Kind, const std::string& Name,
                                      const Properties& Settings = {}, std::string* Error = nullptr);
    std::shared_ptr<Filter> addFilter(const Guid& ClassId, const std::string& Name,
                                      std::string* Error = nullptr);
    // An element made elsewhere (the component's own library hands out its
    // filters as GstElement pointers, held by the caller): the graph takes a
    // reference of its own and names it Name. Null, with *Error, for a null
    // or named-twice element or one already in a graph.
    std::shared_ptr<Filter> addElement(void* Element, const std::string& Name, std::string* Error = nullptr);
    // The device's source and its stream configuration's caps filter, with
    // one output pin "Capture"; an audio device's mixer capture sources show
    // as input pins.
    std::shared_ptr<Filter> addDeviceSource(const CaptureDeviceDescriptor& Device, const std::string& Name,
                                            std::string* Error = nullptr);
    // An appsink with input pin "sink" that hands every frame to Callback;
    // Accepted, when not empty, are the only types it takes.
    std::shared_ptr<Filter> addFrameSink(const std::string& Name, FrameCallback Callback,
                                         const std::vector<MediaType>& Accepted = {},
                                         std::string* Error = nullptr);
    // Decodes a local file or an http, https or rtsp URL, prerolled so that
    // its decoded streams show as output pins "Video" and "Audio" (those it
    // has). Other schemes, missing files, undecodable data and a preroll
    // longer than TimeoutMs fail with a clear *Error and leave the graph as
    // it was. The graph is paused afterwards; pins not connected when it runs
    // are ended inside the filter.
    // Setup, when given, is called with the decoding element (uridecodebin)
    // before it starts, so a caller of this layer can steer what it plugs.
    using DecoderSetup = std::function<void(void* Decoder)>;
    std::shared_ptr<Filter> renderFile(const std::string& Uri, const std::string& Name, std::string* Error,
                                       int TimeoutMs = 10000, const DecoderSetup& Setup = {});
    // Plays what renderFile made from Start to Stop (100 ns; -1: the clip's
    // beginning, its end) instead of whole: the decoder is moved to Start
    // before its streams flow, they begin with the picture at Start and end
    // at Stop. Only before the graph first pauses or runs. False, with
    // *Error and nothing changed, for other negative times, a Stop not after
    // Start, a Start past the clip's end and a clip that cannot be
    // positioned (a live stream).
    bool setRenderedSpan(const std::shared_ptr<Filter>& Rendered, std::int64_t Start, std::int64_t Stop,
                         std::string* Error = nullptr);

    std::shared_ptr<Filter> findFilter(const std::string& Name) const;
    std::vector<std::shared_ptr<Filter>> filters() const; // in the order they were added
    // Disconnects and removes a filter; in a running graph its inputs are
    // first blocked between buffers. False when it is not in this graph.
    bool removeFilter(const std::shared_ptr<Filter>& Victim);

    bool connectDirect(const std::shared_ptr<Pin>& Out, const std::shared_ptr<Pin>& In,
                       const MediaType* Type = nullptr, std::string* Error = nullptr);
    bool connect(const std::shared_ptr<Pin>& Out, const std::shared_ptr<Pin>& In,
                 std::string* Error = nullptr);
    // connect without its direct try, for a caller whose connectDirect of the
    // same free pins has just failed: the converters straight away.
    bool connectThroughConverters(const std::shared_ptr<Pin>& Out, const std::shared_ptr<Pin>& In,
                                  std::string* Error = nullptr);
    // Takes away Out's link and every filter downstream of it (see above).
    bool removeBranch(const std::shared_ptr<Pin>& Out, int TimeoutMs = 5000, std::string* Error = nullptr);

    // State changes wait for completion while the graph works on it: they
    // give up when no buffer has moved in it for TimeoutMs, or after a
    // minute in all.
    StateResult prepare(int TimeoutMs = 5000); // READY: devices open, nothing flows
    StateResult pause(int TimeoutMs = 5000);
    StateResult run(int TimeoutMs = 5000);
    StateResult stop(); // NULL: devices closed, streaming threads joined
    // Sends end-of-stream into every source of a running graph and waits
    // until every sink has it (the graph's own end), so that encoders hand
    // over what they still hold before the graph stops. The wait goes on
    // while buffers still move and gives up after QuietMs with nothing
    // moving (or a minute in all). Fails on an error of the graph or when
    // the wait gives up; streams that had already ended count as ended.
    StateResult endStreams(int QuietMs);
    GraphState state() const;

    // The pipeline clock in 100 ns (nullopt before the graph has a clock), and
    // the running time of the streams.
    std::optional<std::int64_t> referenceTime() const;
    std::optional<std::int64_t> streamTime() const;

    // Hands every buffer passing Out to Callback (a pad probe; read only).
    std::unique_ptr<FrameTap> tapFrames(const std::shared_ptr<Pin>& Out, FrameCallback Callback,
                                        std::string* Error = nullptr);

    void setEventListener(std::weak_ptr<GraphEventListener> Listener);
    std::vector<GraphEvent> takeEvents();
    // The text of the last error the graph reported.
    std::string lastError() const;

    // --- ending, display sizes, seeking ---
    // Tells VideoSizeChanged (with the new size) whenever the pictures
    // reaching In (a display's input) change size.
    bool watchVideoSize(const std::shared_ptr<Pin>& In, std::string* Error = nullptr);
    // Position and length of the streams in 100 ns; nullopt when unknown.
    std::optional<std::int64_t> position() const;
    std::optional<std::int64_t> duration() const;
    bool canSeek() const;
    // Moves a paused or running graph to Position (100 ns, frame-accurate)
    // and waits at most TimeoutMs for it to settle there.
    bool setPosition(std::int64_t Position, std::string* Error = nullptr, int TimeoutMs = 5000);
    // Shows the next Frames frames of a paused graph; false when no sink takes
    // a step (the caller then steps by positioning).
    bool step(int Frames, std::string* Error = nullptr);

    // The GstPipeline, for this layer's own files (the player's seeking);
    // never handed beyond platform/media.
    void* nativePipeline() const;

    struct Core;

private:
    explicit Graph(std::shared_ptr<Core> Body);
    bool connectConverted(const std::shared_ptr<Pin>& Out, const std::shared_ptr<Pin>& In,
                          const std::string& Direct, std::string* Error);
    std::shared_ptr<Core> core_;
};

} // namespace quorvid::platform::media
