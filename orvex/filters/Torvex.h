// The binary interface between libtorvex.so (the capture component's own
// GStreamer elements) and the engine that loads it: the factory exports, the
// control block a frame grabber shares with the engine, the records its
// callbacks receive, the settings records of the transform and the push
// source, and the private control interface of each element.
//
// Both sides are C++, but everything that crosses the library boundary has C
// linkage and a fixed, standard layout (checked below), so the two sides may
// be built at different times.
//
// Handing over the control interface
// ----------------------------------
// Every torvex element has a read-only GObject property "control-interface"
// (G_TYPE_POINTER). It returns a pointer to a `TorvexUnknown`, a C struct whose
// first member is
//     void* (*queryInterface)(void* self, const char* iid);
// called as `u->queryInterface(u, iid)`. It returns the interface named by iid
// (a GUID in braces, upper or lower case) or null. Every interface handed out
// this way starts with the same member, so any of them can be asked again. The
// pointers stay valid as long as the element lives; whoever uses them keeps a
// reference to the element. The grabber answers IID_IGrabberControl with its
// `IGrabberControl`, the transform IID_ITransformControl, the push source
// IID_IPushSourceControl, the clock element IID_IClockRateControl and the raw
// writer IID_IFileSinkFilter.
//
// Memory handed across
// --------------------
// Where a callback hands the library a block to release (a media type's caps
// text, a bitmap header's block), the block comes from malloc and the library
// releases it with free(); where the library hands out a string (GetCurFile),
// the caller releases it with free().
//
// Sharing the control block
// -------------------------
// The block lives inside the grabber and is read on the streaming thread while
// the engine changes it from other threads. Both sides therefore go through
// TorvexLoad/TorvexStore/TorvexExchange for every field after SetKind (single
// aligned atomic accesses). The video-processing settings are published whole
// through IGrabberControl::SetVideoProcessing: the grabber takes one consistent
// copy per frame. The block's own VideoProcessing field mirrors the last
// published settings and must not be written directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/format/Dib.h"
#include "platform/media/MediaType.h"

extern "C" {

// --- result codes (the values of the platform's HRESULTs) ------------------------

enum : std::int32_t {
    TORVEX_S_OK = 0,
    TORVEX_S_FALSE = 1,
    TORVEX_E_NOTIMPL = static_cast<std::int32_t>(0x80004001u),
    TORVEX_E_POINTER = static_cast<std::int32_t>(0x80004003u),
    TORVEX_E_FAIL = static_cast<std::int32_t>(0x80004005u),
    TORVEX_E_UNEXPECTED = static_cast<std::int32_t>(0x8000FFFFu),
    TORVEX_E_OUTOFMEMORY = static_cast<std::int32_t>(0x8007000Eu),
    TORVEX_E_INVALIDARG = static_cast<std::int32_t>(0x80070057u),
    // The platform's file errors as results (its error number in the low word).
    TORVEX_E_PATH_NOT_FOUND = static_cast<std::int32_t>(0x80070003u),
    TORVEX_E_ACCESS_DENIED = static_cast<std::int32_t>(0x80070005u),
    TORVEX_E_DISK_FULL = static_cast<std::int32_t>(0x80070070u),
    TORVEX_E_INVALID_NAME = static_cast<std::int32_t>(0x8007007Bu),
    TORVEX_E_FILENAME_TOO_LONG = static_cast<std::int32_t>(0x800700CEu),
};

// The control block's Version. The engine refuses a grabber that carries any
// other value.
inline constexpr std::int32_t kGrabberControlVersion = 7035;

// --- handler kinds and RGB formats -------------------------------------------------

enum TGrabberKind : std::int32_t {
    GRB_Sample = 0,         // SampleCallback, deliver
    GRB_Dummy = 1,          // deliver unchanged
    GRB_Notify = 2,         // NotifyCallback, deliver
    GRB_Lock = 3,           // drop while Hold is set
    GRB_LockAndShift = 4,   // drop while Hold is set, else renumber the media times
    GRB_DvData = 5,         // DV recording date and time to DVDateTimeCallback
    GRB_Clear = 6,          // zero the first sample after ClearOnce is set
    GRB_RGBPassThrough = 7, // RGB caps and the frame pool, data untouched (no name in the engine's log)
    GRB_RGB = 8,            // RGB picture chain and FrameCallback
};

// The RGB format a grabber of kind 7 or 8 demands when AcceptAnyRGB is 0.
enum TFrameGrabberRGBFormat : std::int32_t {
    fgf_Default = 0, // 24-bit
    fgf_RGB32 = 1,
    fgf_RGB24 = 2,
    fgf_RGB565 = 3,
    fgf_RGB555 = 4,
    fgf_RGB8 = 5,
    // Only in a TorvexFrameView: the decoder's own frame, not converted (see
    // GrabberControlBlock::KeepDecoded).
    fgf_Decoded = 6,
};

// --- records passed to the callbacks ------------------------------------------------

// Sample flags.
enum : std::uint32_t {
    TORVEX_SAMPLE_DISCONTINUITY = 1u, // first sample after a gap or a flush
    TORVEX_SAMPLE_DELTA = 2u,         // not a key frame
};

// One media sample, valid for the duration of the callback.
struct TorvexSample {
    std::uint8_t* Buffer;    // the sample's bytes (read-only unless Writable)
    std::int32_t BufferSize; // bytes mapped at Buffer
    std::int32_t DataLength; // bytes of payload (the whole mapping)
    std::int64_t StartTime;  // 100 ns: presentation time, else the media start, else 0
    std::int64_t StopTime;   // 100 ns: StartTime + duration, else the media stop, else 0
    std::int64_t MediaStart; // the buffer's offset; -1 when it has none
    std::int64_t MediaStop;  // the buffer's end offset; -1 when it has none
    std::uint32_t Flags;     // TORVEX_SAMPLE_*
    std::int32_t Writable;   // 1: Buffer may be changed in place
    void* Native;            // the GstBuffer
};

enum TorvexMajorType : std::int32_t {
    TORVEX_MAJOR_OTHER = 0,
    TORVEX_MAJOR_VIDEO = 1, // video/..., image/... (DV too)
    TORVEX_MAJOR_AUDIO = 2, // audio/...
};

// The media type accepted on the grabber's input (or given to SetMediaType).
// The capture component converts caps to its own media types in one place
// (the media layer); this record carries the caps for that.
struct TorvexMediaType {
    const char* Caps;       // GStreamer caps in text form; never null in a callback
    void* Native;           // the GstCaps, or null
    std::int32_t MajorType; // TorvexMajorType
};

// One uncompressed RGB frame, as FrameCallback sees it. Rows run top-down in
// memory (GStreamer's order), so Header.biHeight is negative.
struct TorvexFrameView {
    std::uint8_t* Data;                         // first byte of the top row
    std::int32_t Width;                         // pixels
    std::int32_t Height;                        // rows, positive
    std::int32_t Stride;                        // bytes from one row to the next (may exceed the DIB stride)
    std::int32_t BitsPerPixel;                  // 8, 16, 24 or 32
    std::int32_t RGBFormat;                     // TFrameGrabberRGBFormat of the pixels (never fgf_Default)
    std::int32_t Writable;                      // 0: the frame must not be changed (no-modify grabber)
    std::int32_t DataSize;                      // bytes reachable from Data
    const std::uint32_t* Palette;               // 256 BGRA entries for 8-bit frames, else null
    quorvid::platform::BitmapInfoHeader Header; // the pixels described as a top-down DIB
    // fgf_Decoded only: the GstCaps the frame (the sample's Native GstBuffer)
    // was negotiated with. Data is then its first plane, BitsPerPixel 0 and
    // Header zero; the frame is never writable. Null for RGB frames.
    void* NativeCaps;
};

// The DV recording date and time of one frame, as the grabber decodes it.
struct TorvexDVDateTime {
    std::int32_t Valid; // low byte 1 when decoded
    std::int32_t Year;  // two digits as recorded (0..99)
    std::int32_t Month;
    std::int32_t Day;
    std::int32_t Hour;
    std::int32_t Minute;
    std::int32_t Second;
};

// --- the control block ------------------------------------------------------------

struct GrabberControlBlock;

// Callbacks keep the argument order the engine expects; they run on the
// streaming thread and their results are ignored.
typedef void (*TorvexFrameCallback)(GrabberControlBlock* Block, std::int64_t StartTime, std::int64_t StopTime,
                                    const TorvexSample* Sample, std::int32_t DataLength,
                                    TorvexFrameView* Frame);
typedef void (*TorvexSampleCallback)(GrabberControlBlock* Block, std::int32_t IsVideo,
                                     const TorvexSample* Sample, const TorvexMediaType* MediaType,
                                     std::int64_t StartTime, std::int64_t StopTime);
typedef void (*TorvexNotifyCallback)(GrabberControlBlock* Block, std::int32_t IsVideo,
                                     const TorvexSample* Sample, std::int64_t StartTime,
                                     std::int64_t StopTime);
typedef void (*TorvexDVDateTimeCallback)(GrabberControlBlock* Block, TorvexDVDateTime* DateTime);

struct VideoProcessingBlock {
    std::int32_t Brightness;
    std::int32_t Contrast;
    std::int32_t Saturation;
    std::int32_t Hue;
    std::uint8_t GrayScale;
    std::uint8_t InvertColors;
    std::uint8_t LineDoubling;
    std::uint8_t FlipHorizontal;
    std::uint8_t FlipVertical;
    std::uint8_t ColorWorkEnabled; // gates every colour step
    std::uint8_t Spare[2];
};

// The fields keep their classic order; pointers are 8 bytes here, so each
// enable byte is followed by 7 spare bytes instead of 3.
struct GrabberControlBlock {
    TorvexFrameCallback FrameCallback;
    TorvexSampleCallback SampleCallback;
    std::uint8_t SampleCallbackEnabled;
    std::uint8_t Spare1[7];
    TorvexNotifyCallback NotifyCallback;
    std::uint8_t NotifyCallbackEnabled;
    std::uint8_t Spare2[7];
    TorvexDVDateTimeCallback DVDateTimeCallback;
    std::uint8_t DVDateTimeCallbackEnabled;
    std::uint8_t Spare3[7];
    void* UserData;                       // the engine's; the library never reads it
    std::int32_t DibBufferCount;          // buffers the grabber's pool is made with (default 1)
    std::uint8_t Hold;                    // kinds 3 and 4
    std::uint8_t ClearOnce;               // kind 6
    std::uint8_t AcceptAnyRGB;            // default 1
    std::uint8_t NoDibAllocator;          // 1: no pool of our own is proposed
    std::int32_t RGBFormat;               // TFrameGrabberRGBFormat, used when AcceptAnyRGB is 0
    VideoProcessingBlock VideoProcessing; // read-only: publish through SetVideoProcessing
    std::int32_t BytesPerPixel;           // set by the grabber at every caps change
    std::int32_t Stride;                  // set by the grabber at every caps change; 0 asks for a new value
    std::int32_t Version;                 // kGrabberControlVersion
    std::uint8_t EngineMark;              // the engine's; the library never touches it
    // Kind 8: 1 lets raw video of any format through as it comes (the
    // converter in front of the grabber then passes the decoder's frames on
    // untouched), for an engine that neither draws on nor reads every frame:
    // FrameCallback gets such frames as fgf_Decoded views, without the
    // picture chain. Frames in the RGB format asked for still come as RGB.
    // Read when caps are negotiated: after a change, SetKind again.
    std::uint8_t KeepDecoded;
    std::uint8_t Spare4[6];
};

// --- the control interface ----------------------------------------------------------

struct TorvexUnknown {
    void* (*queryInterface)(void* Self, const char* Iid);
};

#define TORVEX_IID_UNKNOWN "{00000000-0000-0000-C000-000000000046}"
#define TORVEX_IID_GRABBER_CONTROL "{7DE39A9D-8B2B-4C54-9F0B-495AEA7DEE82}"
inline constexpr const char* IID_IGrabberControl = TORVEX_IID_GRABBER_CONTROL;

// Builds the MPEG-2 program-stream demultiplexer: a bin named
// "MPEG-2 Demultiplexer" added to Graph (a GstBin), its pad "MPEG-2 Stream"
// linked to UpstreamPad (a GstPad), and the pads "Video Out" (MPEG-2 video,
// stream 0xE0) and "Audio Out" (MPEG-1 layer 2 audio, stream 0xC0) returned
// with a reference each (the caller unrefs them). TORVEX_S_OK, also when the
// demultiplexer element is missing (then nothing is done); TORVEX_E_FAIL when
// linking or an output pad fails (the other output pad is still made).
typedef std::int32_t (*TorvexDemuxBuilder)(void* Graph, void* UpstreamPad, void** VideoPad, void** AudioPad);

struct IGrabberControl {
    void* (*queryInterface)(void* Self, const char* Iid);
    // Stores Kind (0..8) and returns the block. Called once before the element
    // is linked; called again on a linked element (also from a streaming
    // thread), it makes upstream negotiate anew before its next frame, which
    // is how a change of AcceptAnyRGB, RGBFormat or KeepDecoded takes effect.
    // TORVEX_E_INVALIDARG for another kind, TORVEX_E_POINTER for a null Block.
    std::int32_t (*SetKind)(IGrabberControl* Self, std::int32_t Kind, GrabberControlBlock** Block);
    // Keeps a copy of the type's caps; null clears it.
    std::int32_t (*SetMediaType)(IGrabberControl* Self, const TorvexMediaType* MediaType);
    // Index 0: the demultiplexer builder. Any other index: TORVEX_E_NOTIMPL and null.
    std::int32_t (*GetDemuxBuilder)(IGrabberControl* Self, std::int32_t Index, TorvexDemuxBuilder* Builder);
    // The element's reference count.
    std::int32_t (*GetRefCount)(IGrabberControl* Self, std::int32_t* Count);
    // Publishes the picture settings whole; the next frame uses all of them.
    std::int32_t (*SetVideoProcessing)(IGrabberControl* Self, const VideoProcessingBlock* Settings);
};

// --- media types a callback hands over -------------------------------------------------

// A media type made by the engine for an element: caps in GStreamer's text
// form, from malloc (the element frees them unless told otherwise).
struct TorvexNewMediaType {
    char* Caps;
    // Bytes of one sample. 0: worked out from the caps, which then must be raw
    // video; compressed caps need it.
    std::int32_t SampleSize;
};

// --- the transform ("TOrvexTransform") ---------------------------------------------------

// Orientations of the picture as seen: the mirrored ones first flip the
// picture left to right, then turn it. The turns are clockwise.
enum TVideoRotation : std::int32_t {
    rt_0_deg = 0,
    rt_90_deg = 1,
    rt_180_deg = 2,
    rt_270_deg = 3,
    rt_0_deg_mirror = 4,   // left-right mirror
    rt_90_deg_mirror = 5,  // mirror across the top-right to bottom-left diagonal
    rt_180_deg_mirror = 6, // upside down
    rt_270_deg_mirror = 7, // mirror across the top-left to bottom-right diagonal
};

// Callback mode: the transform hands each frame to the engine. Input is
// read-only; Output is the whole output frame, DataLength preset to its size
// (the engine may lower it). TORVEX_S_OK delivers the output, TORVEX_S_FALSE
// drops the frame, a failure stops the stream with an error.
typedef std::int32_t (*TorvexTransformCallback)(void* UserData, const TorvexSample* Input,
                                                TorvexSample* Output);
// Callback mode: the output type (raw video caps). The element frees Caps.
typedef std::int32_t (*TorvexTransformMediaTypeCallback)(void* UserData, TorvexNewMediaType* MediaType);

struct TransformSettings {
    void* UserData;        // passed back to both callbacks
    std::int32_t Rotation; // TVideoRotation
    // Informational only: the output size always follows from Rotation (90 and
    // 270 degree orientations exchange width and height) and HalfSize.
    std::uint8_t SwapSize;
    // Half-size deinterlace: (W div 2) x (H div 2), the top field's even
    // columns. Wins over Rotation.
    std::uint8_t HalfSize;
    std::uint8_t Spare;
    std::uint8_t CallbackMode;
    // Callback mode: the only input subtype taken (a raw video subtype:
    // RGB24, RGB32, ARGB32, RGB565, RGB555 or a FOURCC such as YUY2).
    quorvid::platform::media::Guid InputSubtype;
    TorvexTransformCallback TransformCallback;
    TorvexTransformMediaTypeCallback MediaTypeCallback;
};

#define TORVEX_IID_TRANSFORM_CONTROL "{47F3C4F6-69BD-4E89-846D-C60F5FC4FAAA}"
inline constexpr const char* IID_ITransformControl = TORVEX_IID_TRANSFORM_CONTROL;

struct ITransformControl {
    void* (*queryInterface)(void* Self, const char* Iid);
    // Copies the settings out; TORVEX_E_POINTER for a null record.
    std::int32_t (*GetSettings)(ITransformControl* Self, TransformSettings* Settings);
    // Copies the settings in. Set before linking; a change while frames flow
    // applies from the next frame when the output size stays, else after the
    // renegotiation it asks for. TORVEX_E_INVALIDARG for a rotation outside 0..7.
    std::int32_t (*SetSettings)(ITransformControl* Self, const TransformSettings* Settings);
};

// --- the push source ("TOrvexPushSrc") -----------------------------------------------------

// The stream's format as a bitmap header: *Header points at HeaderSize bytes
// (at least 40: the header, then BI_BITFIELDS masks if any). *FreeBlock, when
// not null, is freed by the element after it has read the header.
typedef std::int32_t (*TorvexHeaderCallback)(void* UserData, std::int32_t* HeaderSize,
                                             quorvid::platform::BitmapInfoHeader** Header, void** FreeBlock);
// The stream's format as caps. The element frees Caps when *DeleteIt (preset
// to 1) is still 1.
typedef std::int32_t (*TorvexPushMediaTypeCallback)(void* UserData, TorvexNewMediaType* MediaType,
                                                    std::uint8_t* DeleteIt);
// Fills one frame. *EndOfStream (preset 0) ends the stream without this
// frame; *BytesWritten (preset 0) above 0 shortens the frame to that many
// bytes. TORVEX_S_FALSE: no frame for this slot (nothing is sent; the fill is
// asked again for the next slot when its time comes); any other result is
// not looked at.
typedef std::int32_t (*TorvexFillCallback)(void* UserData, std::uint8_t* Buffer, std::int32_t Length,
                                           std::uint8_t* EndOfStream, std::int32_t* BytesWritten);

struct PushSourceSettings {
    void* UserData;
    double FrameRate; // frames per second; finite and above 0
    TorvexHeaderCallback HeaderCallback;
    TorvexPushMediaTypeCallback MediaTypeCallback;
    TorvexFillCallback FillCallback;
};

#define TORVEX_IID_PUSH_SOURCE_CONTROL "{30EBD212-CBB7-4570-B22F-FCE62D194A72}"
inline constexpr const char* IID_IPushSourceControl = TORVEX_IID_PUSH_SOURCE_CONTROL;

struct IPushSourceControl {
    void* (*queryInterface)(void* Self, const char* Iid);
    std::int32_t (*GetSettings)(IPushSourceControl* Self, PushSourceSettings* Settings);
    // Copies the settings in and starts the frame count again at 0: frame n
    // is stamped n x trunc(10^7 / FrameRate) (100 ns). TORVEX_E_INVALIDARG,
    // the settings kept, for a rate that is 0, negative, not a number or so
    // small or large that a frame would not last between 100 ns and 2^63.
    std::int32_t (*SetSettings)(IPushSourceControl* Self, const PushSourceSettings* Settings);
};

// --- the reference clock ("TOrvexCustClck") ------------------------------------------------

// The element has no pads and is never added to a pipeline. Its clock (a
// GstSystemClock) comes from gst_element_provide_clock(element); the engine
// sets it with gst_pipeline_use_clock(pipeline, clock) before the pipeline
// runs and drops its reference. The clock runs at 652 / Divisor of real time.

inline constexpr std::int32_t kClockRealTimeDivisor = 652;

#define TORVEX_IID_CLOCK_RATE_CONTROL "{75C4FD0A-98CF-4B6D-9198-151DF6A98435}"
inline constexpr const char* IID_IClockRateControl = TORVEX_IID_CLOCK_RATE_CONTROL;

struct IClockRateControl {
    void* (*queryInterface)(void* Self, const char* Iid);
    // 652 is real time, 326 twice as fast, 1304 half as fast. The clock goes
    // on from the time it shows, so a change makes no jump.
    // TORVEX_E_INVALIDARG, the rate kept, for 0 or less.
    std::int32_t (*SetDivisor)(IClockRateControl* Self, std::int32_t Divisor);
    std::int32_t (*GetDivisor)(IClockRateControl* Self, std::int32_t* Divisor);
};

// --- the raw writer ("TOrvexFrw") ----------------------------------------------------------

#define TORVEX_IID_FILE_SINK_FILTER "{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}"
inline constexpr const char* IID_IFileSinkFilter = TORVEX_IID_FILE_SINK_FILTER;

struct IFileSinkFilter {
    void* (*queryInterface)(void* Self, const char* Iid);
    // Names the file (MediaType is ignored) and creates it if missing, to
    // show the name works; the file is emptied at the first open after this
    // call (pause or run), and later opens append. TORVEX_E_POINTER for null,
    // TORVEX_E_INVALID_NAME for "", TORVEX_E_FILENAME_TOO_LONG beyond
    // PATH_MAX, else the creation's result (TORVEX_E_ACCESS_DENIED ...).
    std::int32_t (*SetFileName)(IFileSinkFilter* Self, const char* FileName,
                                const TorvexMediaType* MediaType);
    // *FileName: a copy from malloc (the caller frees it), or null when no
    // name was set. *MediaType, when asked for, is zeroed.
    std::int32_t (*GetCurFile)(IFileSinkFilter* Self, char** FileName, TorvexMediaType* MediaType);
};

// --- factory exports ----------------------------------------------------------------

// Each creates a new element and stores it (a GstElement holding one reference
// that belongs to the caller, not floating) in *Filter. TORVEX_E_POINTER for a
// null slot, TORVEX_E_OUTOFMEMORY when the element cannot be made.
typedef std::int32_t (*TorvexFactoryExport)(void** Filter);
std::int32_t CreateLocalGrabberInstance(void** Filter);         // the grabber that modifies frames
std::int32_t CreateLocalGrabberInstanceNoModify(void** Filter); // the grabber that never does
std::int32_t CreateLocalTransformInstance(void** Filter);       // "TOrvexTransform"
std::int32_t CreateLocalPushSourceInstance(void** Filter);      // "TOrvexPushSrc"
std::int32_t CreateLocalCustClckInstance(void** Filter);        // "TOrvexCustClck"
std::int32_t CreateLocalCFrwInstance(void** Filter);            // "TOrvexFrw"

// The plugin descriptor function (GstPluginDesc) the loader registers in-process.
#define TORVEX_PLUGIN_DESCRIPTOR_EXPORT "gst_plugin_torvex_get_desc"

} // extern "C"

// Element factory names (for gst-inspect-1.0, gst-launch-1.0 and the media layer).
inline constexpr const char* kTorvexGrabberFactory = "torvexgrabber";
inline constexpr const char* kTorvexGrabberNoModifyFactory = "torvexgrabbernm";
inline constexpr const char* kTorvexTransformFactory = "torvextransform";
inline constexpr const char* kTorvexPushSourceFactory = "torvexpushsrc";
inline constexpr const char* kTorvexClockFactory = "torvexcustclck";
inline constexpr const char* kTorvexRawWriterFactory = "torvexfrw";

// Atomic access to the block's fields (see "Sharing the control block").
template <class T> inline T TorvexLoad(const T& Field)
{
    return __atomic_load_n(&Field, __ATOMIC_ACQUIRE);
}
template <class T> inline void TorvexStore(T& Field, T Value)
{
    __atomic_store_n(&Field, Value, __ATOMIC_RELEASE);
}
template <class T> inline T TorvexExchange(T& Field, T Value)
{
    return __atomic_exchange_n(&Field, Value, __ATOMIC_ACQ_REL);
}

static_assert(sizeof(VideoProcessingBlock) == 24, "the video-processing block is 24 bytes");
static_assert(sizeof(void*) == 8, "the block layout below is the 64-bit one");
static_assert(offsetof(GrabberControlBlock, FrameCallback) == 0);
static_assert(offsetof(GrabberControlBlock, SampleCallback) == 8);
static_assert(offsetof(GrabberControlBlock, SampleCallbackEnabled) == 16);
static_assert(offsetof(GrabberControlBlock, NotifyCallback) == 24);
static_assert(offsetof(GrabberControlBlock, NotifyCallbackEnabled) == 32);
static_assert(offsetof(GrabberControlBlock, DVDateTimeCallback) == 40);
static_assert(offsetof(GrabberControlBlock, DVDateTimeCallbackEnabled) == 48);
static_assert(offsetof(GrabberControlBlock, UserData) == 56);
static_assert(offsetof(GrabberControlBlock, DibBufferCount) == 64);
static_assert(offsetof(GrabberControlBlock, Hold) == 68);
static_assert(offsetof(GrabberControlBlock, ClearOnce) == 69);
static_assert(offsetof(GrabberControlBlock, AcceptAnyRGB) == 70);
static_assert(offsetof(GrabberControlBlock, NoDibAllocator) == 71);
static_assert(offsetof(GrabberControlBlock, RGBFormat) == 72);
static_assert(offsetof(GrabberControlBlock, VideoProcessing) == 76);
static_assert(offsetof(VideoProcessingBlock, GrayScale) == 16);
static_assert(offsetof(VideoProcessingBlock, ColorWorkEnabled) == 21);
static_assert(offsetof(GrabberControlBlock, BytesPerPixel) == 100);
static_assert(offsetof(GrabberControlBlock, Stride) == 104);
static_assert(offsetof(GrabberControlBlock, Version) == 108);
static_assert(offsetof(GrabberControlBlock, EngineMark) == 112);
static_assert(offsetof(GrabberControlBlock, KeepDecoded) == 113);
static_assert(sizeof(GrabberControlBlock) == 120);
static_assert(sizeof(TorvexDVDateTime) == 28, "seven 32-bit fields");
static_assert(sizeof(quorvid::platform::media::Guid) == 16, "a GUID is 16 bytes");
static_assert(offsetof(TransformSettings, UserData) == 0);
static_assert(offsetof(TransformSettings, Rotation) == 8);
static_assert(offsetof(TransformSettings, SwapSize) == 12);
static_assert(offsetof(TransformSettings, HalfSize) == 13);
static_assert(offsetof(TransformSettings, CallbackMode) == 15);
static_assert(offsetof(TransformSettings, InputSubtype) == 16);
static_assert(offsetof(TransformSettings, TransformCallback) == 32);
static_assert(offsetof(TransformSettings, MediaTypeCallback) == 40);
static_assert(sizeof(TransformSettings) == 48);
static_assert(offsetof(PushSourceSettings, FrameRate) == 8);
static_assert(offsetof(PushSourceSettings, HeaderCallback) == 16);
static_assert(offsetof(PushSourceSettings, MediaTypeCallback) == 24);
static_assert(offsetof(PushSourceSettings, FillCallback) == 32);
static_assert(sizeof(PushSourceSettings) == 40);
