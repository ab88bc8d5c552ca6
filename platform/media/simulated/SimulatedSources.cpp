/*
 * Implements and registers the GStreamer elements behind the simulated devices. A camera bin
 * builds a test-picture chain for the webcam, TV card or DV camcorder table when it starts. A DV
 * framer cuts the camcorder's muxed byte stream into whole stamped frames. A live source plays a
 * DV or MPEG file round and round. The device elements check the simulated plug state when they
 * open and again while they stream. For as long as one of them runs, it holds its device key in a
 * process-wide set, and a second element asking for that key is refused as busy. Each GObject
 * instance owns a C++ object made in instance init and deleted in finalize. The class callbacks
 * call into it inside try blocks, so no exception crosses into GStreamer's C code.
 */
#include "platform/media/simulated/SimulatedSources.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gst/base/gstadapter.h>
#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "platform/log/Log.h"
#include "platform/media/ElementRegistration.h"
#include "platform/media/GraphElements.h"
#include "platform/media/HandOver.h"
#include "platform/media/RunningTime.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/DvTimeCode.h"
#include "platform/media/devices/TapeTransport.h"
#include "platform/media/devices/VideoDeviceControls.h"
#include "platform/media/simulated/LiveBeat.h"
#include "platform/media/simulated/SimulatedV4l2.h"

// The simulated devices' elements log under a category of their own.
GST_DEBUG_CATEGORY_STATIC(qv_simulated_debug);
// Makes the GST_ELEMENT_ERROR messages and debug logging below use the simulated category, which
// Register creates on first use.
#define GST_CAT_DEFAULT qv_simulated_debug

namespace quorvid::platform::media {

namespace {

const platform::LogCategory kLog{"media"};

// --- what the simulated devices offer ---------------------------------------------------

// As a UVC camera lists its modes: each size with the discrete rates its
// descriptors name, the highest first (what a device not asked for a rate
// runs at); the large uncompressed size only at the one low rate USB 2 carries.
#define QUORVID_UVC_RATES "framerate=(fraction){ 30/1, 25/1, 20/1, 15/1, 10/1, 5/1 }"
const char* const kWebcamTable =
    "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, " QUORVID_UVC_RATES "; "
    "video/x-raw, format=(string)YUY2, width=(int)320, height=(int)240, " QUORVID_UVC_RATES "; "
    "video/x-raw, format=(string)YUY2, width=(int)160, height=(int)120, " QUORVID_UVC_RATES "; "
    "video/x-raw, format=(string)YUY2, width=(int)1280, height=(int)720, framerate=(fraction)10/1; "
    "image/jpeg, width=(int)640, height=(int)480, " QUORVID_UVC_RATES "; "
    "image/jpeg, width=(int)1280, height=(int)720, " QUORVID_UVC_RATES "; "
    "image/jpeg, width=(int)1920, height=(int)1080, " QUORVID_UVC_RATES;
#undef QUORVID_UVC_RATES

// What dv1394src delivers: whole PAL DV frames, at the 625-line rate that
// tells the component the camcorder's signal (and so its DV sizes).
const char* const kDvTable =
    "video/x-dv, systemstream=(boolean)true, format=(string)PAL, framerate=(fraction)25/1";
// Sound samples in one PAL DV frame at 48 kHz.
constexpr int kDvSamplesPerFrame = 1920;
// The factory name buildDvChain makes the framer by. The framer must therefore be registered
// before any camcorder starts, and RegisterSimulatedSources registers it first.
constexpr const char* kDvFramerFactory = "quorviddvframer";

// The 525-line standards (NTSC M, NTSC M J, NTSC 443, PAL M, PAL 60) run at
// 30000/1001 frames a second, the 625-line ones at 25.
constexpr AnalogStandardMask k525LineStandards = 0x1 | 0x2 | 0x4 | 0x200 | 0x800;

// The TV card's caps for Key. The rate is 25/1 unless the card's video controls report a current
// standard with any bit of k525LineStandards set, in which case it is 30000/1001. An empty key,
// controls that cannot be opened or a missing standard all keep 25/1. Formats and size ranges
// never change.
std::string TvCardTable(const std::string& Key)
{
    std::string rate = "25/1";
    if (!Key.empty()) {
        CaptureDeviceDescriptor device;
        device.deviceClass = DeviceClass::VideoCapture;
        device.provider = kSimulatedDeviceProvider;
        device.stableKey = Key;
        if (auto controls = OpenVideoDeviceControls(device))
            if (auto standard = controls->currentStandard(); standard && (*standard & k525LineStandards))
                rate = "30000/1001";
    }
    return "video/x-raw, format=(string){ BGR, BGRx, RGB16, RGB15, YUY2, UYVY, I420 }, width=(int)[ 48, 720 "
           "], "
           "height=(int)[ 32, 576 ], framerate=(fraction)" +
           rate;
}

// Devices streaming now; a second graph asking for one is refused as busy.
std::mutex& ClaimMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::set<std::string>& ClaimedKeys()
{
    static std::set<std::string> keys;
    return keys;
}

// An empty key always succeeds and is never recorded. A named key succeeds only for the first
// claimer until Release, and a second claim of the same key fails even from the same element.
bool Claim(const std::string& Key)
{
    if (Key.empty())
        return true;
    std::lock_guard<std::mutex> lock(ClaimMutex());
    return ClaimedKeys().insert(Key).second;
}

// Erasing a key that is not claimed has no effect, so a second release changes nothing.
void Release(const std::string& Key)
{
    std::lock_guard<std::mutex> lock(ClaimMutex());
    ClaimedKeys().erase(Key);
}

} // namespace

namespace {
// Incremented in the camera's and the file source's instance init and never decremented, so it
// counts elements ever made, not live ones.
std::atomic<int> SourcesMade{0};
} // namespace

int SimulatedSourcesMade()
{
    return SourcesMade.load();
}

// True while some camera holds Key, between its READY→PAUSED and PAUSED→READY, or while some file
// source holds it, between start and stop.
bool SimulatedDeviceStreaming(const std::string& Key)
{
    std::lock_guard<std::mutex> lock(ClaimMutex());
    return ClaimedKeys().count(Key) > 0;
}

namespace {

// Reported as V4L2 drivers report a device that is gone or busy: the
// detail carries the system error text and number.
void PostGone(GstElement* Element, bool Opening)
{
    // When opening, the error is NOT_FOUND, as for a missing device node; while streaming, it is a
    // READ error. Both carry the text and number of ENODEV.
    if (Opening)
        GST_ELEMENT_ERROR(Element, RESOURCE, NOT_FOUND, ("The capture device is not connected."),
                          ("%s (%d)", g_strerror(ENODEV), ENODEV));
    else
        GST_ELEMENT_ERROR(Element, RESOURCE, READ, ("Could not read from the capture device."),
                          ("%s (%d)", g_strerror(ENODEV), ENODEV));
}

void PostBusy(GstElement* Element)
{
    GST_ELEMENT_ERROR(Element, RESOURCE, BUSY, ("The capture device is in use by another program."),
                      ("%s (%d)", g_strerror(EBUSY), EBUSY));
}

// --- quorviddvframer ---------------------------------------------------------------------

// The DV muxer writes its frames as a byte stream in pieces of its own size
// and without stamps; a camcorder delivers whole frames stamped when they
// arrive. This cuts the stream at the frame size its DIF header announces
// (120000 bytes for 525 lines, 144000 for 625), stamps the frames on a
// steady beat from the running time the first one was complete at (when
// live; from 0 otherwise) and sends a time segment of its own.
class DvFramer;

// Instance layout with the GstElement first, so GObject casts work. framer is null if its
// constructor threw.
struct QvDvFramer {
    GstElement parent;
    DvFramer* framer;
};
struct QvDvFramerClass {
    GstElementClass parent;
};
// Set in class init; change_state and finalize chain up through it.
GstElementClass* gFramerParent = nullptr;

enum FramerProperty : guint { PropFramerLive = 1 };

class DvFramer {
public:
    // Makes both pads from the class templates and adds them to the element. The sink gets the
    // chain and event handlers; the src uses fixed caps, so the caps chain sends at the head are
    // the only ones it ever has. The finished object is handed over for the streaming thread's
    // TakeOver in those handlers.
    explicit DvFramer(GstElement* Element) : element_(Element), adapter_(gst_adapter_new())
    {
        GstElementClass* klass = GST_ELEMENT_GET_CLASS(Element);
        sink_ = gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "sink"), "sink");
        src_ = gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "src"), "src");
        gst_pad_set_chain_function(sink_, &DvFramer::chainOf);
        gst_pad_set_event_function(sink_, &DvFramer::eventOf);
        gst_pad_use_fixed_caps(src_);
        gst_element_add_pad(Element, sink_);
        gst_element_add_pad(Element, src_);
        HandOver(this);
    }
    ~DvFramer() { g_object_unref(adapter_); }
    DvFramer(const DvFramer&) = delete;
    DvFramer& operator=(const DvFramer&) = delete;

    // live_ is atomic because the property can be set from the application's thread while stamp
    // reads it on the streaming thread.
    void setLive(bool Live) { live_.store(Live); }
    bool live() const { return live_.load(); }

    // Clears partial data, the frame size and the count, so the next buffer reads a header again
    // and the next frame restarts the stamps and sends caps and segment again. Called on flush
    // stop and after PAUSED→READY.
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gst_adapter_clear(adapter_);
        frameSize_ = 0;
        frames_ = 0;
        headed_ = false;
    }

private:
    static DvFramer* Of(GstObject* Parent) { return reinterpret_cast<QvDvFramer*>(Parent)->framer; }

    static GstFlowReturn chainOf(GstPad*, GstObject* Parent, GstBuffer* Buffer) noexcept
    {
        try {
            DvFramer* self = Of(Parent);
            TakeOver(self);
            return self->chain(Buffer);
        } catch (...) {
            logError(kLog, "the simulated camcorder could not cut its stream into frames");
            return GST_FLOW_ERROR;
        }
    }

    // Upstream caps and segment events are dropped because chain sends its own at the first whole
    // frame. Flush stop also clears the adapter before the default handler passes it on, and every
    // other event goes to the default handler.
    static gboolean eventOf(GstPad* Pad, GstObject* Parent, GstEvent* Event) noexcept
    {
        try {
            DvFramer* self = Of(Parent);
            TakeOver(self);
            switch (GST_EVENT_TYPE(Event)) {
            case GST_EVENT_CAPS:
            case GST_EVENT_SEGMENT:
                // Ours go out in front of the first frame.
                gst_event_unref(Event);
                return TRUE;
            case GST_EVENT_FLUSH_STOP:
                self->reset();
                break;
            default:
                break;
            }
            return gst_pad_event_default(Pad, Parent, Event);
        } catch (...) {
            gst_event_unref(Event);
            return FALSE;
        }
    }

    // The adapter takes ownership of Buffer. The first four bytes fix the frame size and period
    // for the run: if the top bit of the fourth byte is set, 144000 bytes every 40 ms, else 120000
    // bytes every 1001/30000 s. With 300000 bytes of a 625-line stream buffered, two frames come
    // out and 12000 bytes wait for the next call. Frames are pushed after the lock is released, so
    // a blocked downstream cannot hold up a reset.
    GstFlowReturn chain(GstBuffer* Buffer)
    {
        std::vector<GstBuffer*> frames;
        bool head = false;
        GstClockTime period = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            gst_adapter_push(adapter_, Buffer);
            // With fewer than four bytes buffered there is no header to read yet, and nothing is
            // cut until there is.
            if (frameSize_ == 0 && gst_adapter_available(adapter_) >= 4) {
                std::uint8_t header[4];
                gst_adapter_copy(adapter_, header, 0, sizeof header);
                const bool lines625 = (header[3] & 0x80) != 0;
                frameSize_ = lines625 ? 144000 : 120000;
                period_ = lines625 ? GST_SECOND / 25 : gst_util_uint64_scale(GST_SECOND, 1001, 30000);
            }
            period = period_;
            while (frameSize_ != 0 && gst_adapter_available(adapter_) >= frameSize_) {
                GstBuffer* frame = gst_adapter_take_buffer(adapter_, frameSize_);
                frame = gst_buffer_make_writable(frame);
                GST_BUFFER_PTS(frame) = stamp(frames_);
                GST_BUFFER_DTS(frame) = GST_CLOCK_TIME_NONE;
                GST_BUFFER_DURATION(frame) = period_;
                GST_BUFFER_OFFSET(frame) = frames_;
                GST_BUFFER_OFFSET_END(frame) = frames_ + 1;
                // Only the first frame after a reset carries DISCONT.
                if (frames_ == 0)
                    GST_BUFFER_FLAG_SET(frame, GST_BUFFER_FLAG_DISCONT);
                ++frames_;
                frames.push_back(frame);
            }
            // head is set only on the call that yields the first frame since the last reset.
            if (!frames.empty() && !headed_)
                head = headed_ = true;
        }
        if (head) {
            // The caps are chosen by the detected period. Both tables are systemstream DV, so they
            // fit the src template.
            GstCaps* caps = gst_caps_from_string(period == GST_SECOND / 25 ? kDvTable625 : kDvTable525);
            gst_pad_push_event(src_, gst_event_new_caps(caps));
            gst_caps_unref(caps);
            GstSegment segment;
            gst_segment_init(&segment, GST_FORMAT_TIME);
            gst_pad_push_event(src_, gst_event_new_segment(&segment));
        }
        GstFlowReturn result = GST_FLOW_OK;
        // After the first push that is not OK, the rest of this call's frames are freed instead of
        // pushed, and that first result is returned.
        for (GstBuffer* frame : frames) {
            if (result != GST_FLOW_OK) {
                gst_buffer_unref(frame);
                continue;
            }
            // Its fields were set on this thread; a queue may take it on.
            HandOver(frame);
            result = gst_pad_push(src_, frame);
        }
        return result;
    }

    // When live, the running time at which the first frame was complete
    // plus the frame's place in the stream, so the frames come on a steady
    // beat as a camcorder's do (however the muxer's pieces arrive); else the
    // frame's place alone. Unlike a camera's (LiveBeat), a camcorder's frames
    // keep this beat on a busy machine: each carries a period of its sound,
    // which the recording's length is fitted to.
    GstClockTime stamp(guint64 Frame)
    {
        // Frame 0 fixes start_: the current running time when live and the element has a clock,
        // clamped at 0, and otherwise 0. If the first 625-line frame is complete at 2.5 s, frame 3
        // is stamped 2.5 s + 3 × 40 ms = 2.62 s.
        if (Frame == 0) {
            start_ = 0;
            if (live_.load())
                if (GstClock* clock = gst_element_get_clock(element_)) {
                    const GstClockTime now = gst_clock_get_time(clock);
                    const GstClockTime base = gst_element_get_base_time(element_);
                    gst_object_unref(clock);
                    start_ = now > base ? now - base : 0;
                }
        }
        return start_ + Frame * period_;
    }

public:
    // Public so that chain can name them; 625 lines give PAL at 25/1 and 525 lines NTSC at
    // 30000/1001.
    static constexpr const char* kDvTable625 =
        "video/x-dv, systemstream=(boolean)true, format=(string)PAL, framerate=(fraction)25/1";
    static constexpr const char* kDvTable525 =
        "video/x-dv, systemstream=(boolean)true, format=(string)NTSC, framerate=(fraction)30000/1001";

private:
    GstElement* element_;
    GstPad* sink_ = nullptr;
    GstPad* src_ = nullptr;
    std::mutex mutex_;
    GstAdapter* adapter_;
    // 0 until a header has been read; no frames are cut while it is 0.
    gsize frameSize_ = 0;
    // Set together with frameSize_ from the header; the 25/1 default holds only until then.
    GstClockTime period_ = GST_SECOND / 25;
    // Frames sent since the last reset; it gives the offsets and the multiple of the period in the
    // stamps.
    guint64 frames_ = 0;
    GstClockTime start_ = 0;
    bool headed_ = false;
    // Defaults to true, as the is-live property does.
    std::atomic<bool> live_{true};
};

// Does nothing when the framer could not be made.
void FramerSetProperty(GObject* Object, guint Id, const GValue* Value, GParamSpec*) noexcept
{
    if (Id == PropFramerLive && reinterpret_cast<QvDvFramer*>(Object)->framer)
        reinterpret_cast<QvDvFramer*>(Object)->framer->setLive(g_value_get_boolean(Value));
}

void FramerGetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec*) noexcept
{
    if (Id == PropFramerLive && reinterpret_cast<QvDvFramer*>(Object)->framer)
        g_value_set_boolean(Value, reinterpret_cast<QvDvFramer*>(Object)->framer->live());
}

// Chains up first, so the element has left PAUSED before reset clears the adapter and the count.
GstStateChangeReturn FramerChangeState(GstElement* Element, GstStateChange Transition) noexcept
{
    try {
        const GstStateChangeReturn result = gFramerParent->change_state(Element, Transition);
        if (Transition == GST_STATE_CHANGE_PAUSED_TO_READY && reinterpret_cast<QvDvFramer*>(Element)->framer)
            reinterpret_cast<QvDvFramer*>(Element)->framer->reset();
        return result;
    } catch (...) {
        logError(kLog, "the simulated camcorder's framer failed to change its state");
        return GST_STATE_CHANGE_FAILURE;
    }
}

// The framer's destructor frees only the adapter; the pads were added to the element and belong to
// it.
void FramerFinalize(GObject* Object) noexcept
{
    auto* self = reinterpret_cast<QvDvFramer*>(Object);
    delete self->framer;
    self->framer = nullptr;
    G_OBJECT_CLASS(gFramerParent)->finalize(Object);
}

// Installs the is-live property and the state-change hook, and adds two always-present pads that
// both carry systemstream DV. The templates have to exist before instance init, because the
// DvFramer constructor looks them up by name.
void FramerClassInit(gpointer Class, gpointer) noexcept
{
    gFramerParent = static_cast<GstElementClass*>(g_type_class_peek_parent(Class));
    GObjectClass* objectClass = G_OBJECT_CLASS(Class);
    objectClass->set_property = FramerSetProperty;
    objectClass->get_property = FramerGetProperty;
    objectClass->finalize = FramerFinalize;
    g_object_class_install_property(
        objectClass, PropFramerLive,
        g_param_spec_boolean("is-live", "Is live", "Stamp frames with the running time they are complete at",
                             TRUE, GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    GstElementClass* elementClass = GST_ELEMENT_CLASS(Class);
    elementClass->change_state = FramerChangeState;
    gst_element_class_set_static_metadata(elementClass, "DV framer", "Codec/Parser",
                                          "Cuts a DV byte stream into whole stamped frames", "Quorvid");
    gst_element_class_add_pad_template(
        elementClass, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                           gst_caps_from_string("video/x-dv, systemstream=(boolean)true")));
    gst_element_class_add_pad_template(
        elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                           gst_caps_from_string("video/x-dv, systemstream=(boolean)true")));
}

// If the constructor throws, framer stays null, which the property and state-change hooks test
// for.
void FramerInstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    auto* self = reinterpret_cast<QvDvFramer*>(Instance);
    try {
        self->framer = new DvFramer(GST_ELEMENT(Instance));
    } catch (...) {
        self->framer = nullptr;
    }
}

// --- quorvidsimcamera ----------------------------------------------------------------------

class Camera;

struct QvSimCamera {
    GstBin parent;
    Camera* camera;
};
struct QvSimCameraClass {
    GstBinClass parent;
};
GstBinClass* gCameraParent = nullptr;

// The tape frame number as blocks in an I420 720x576 picture's luma: a
// marker (white, black, white), then the number's low 14 bits (white for a
// one, most significant first), each block 40 pixels square on row 40 -
// large enough to survive DV compression.
void PaintTapeFrameNumber(std::uint8_t* Picture, std::size_t Size, std::uint32_t Number)
{
    // Rows are 720 bytes apart, so the buffer is taken as I420 at 720 wide. A buffer too small to
    // reach the bottom of the block row (720 × 80 bytes) is left as it is. The 17 blocks of 40
    // pixels start at x = 40 and end exactly at x = 720.
    constexpr int kWidth = 720, kBlock = 40, kTop = 40, kLeft = 40;
    if (Size < std::size_t(kWidth) * (kTop + kBlock))
        return;
    for (int block = 0; block < 17; ++block) {
        // Block b from 3 to 16 shows bit 16 − b, so block 3 is bit 13 and block 16 is bit 0.
        // Number 5 (binary 101) lights blocks 14 and 16; bits above 13 do not appear.
        const bool white = block < 3 ? block != 1 : ((Number >> (16 - block)) & 1u) != 0;
        const std::uint8_t luma = white ? 235 : 16;
        for (int y = kTop; y < kTop + kBlock; ++y)
            std::memset(Picture + std::size_t(y) * kWidth + kLeft + block * kBlock, luma, kBlock);
    }
}

// A mark in each corner of the webcam's picture (red top left, green top
// right, blue bottom left, yellow bottom right), a sixteenth of the picture
// wide and high, so that whoever shows the picture can see where each of its
// corners went. Any 8-bit RGB or YUV format; other formats stay unmarked.
void PaintCornerMarks(GstPad* Pad, GstPadProbeInfo* Info)
{
    GstCaps* caps = gst_pad_get_current_caps(Pad);
    GstVideoInfo video;
    const bool known = caps && gst_video_info_from_caps(&video, caps);
    if (caps)
        gst_caps_unref(caps);
    if (!known)
        return;
    // Paints only formats with 8 bits per component, at least three components, no palette or
    // tiling and a positive pixel stride for each of the first three components; every other
    // format passes through unmarked.
    const GstVideoFormatInfo* format = video.finfo;
    const bool yuv = GST_VIDEO_FORMAT_INFO_IS_YUV(format);
    if ((!yuv && !GST_VIDEO_FORMAT_INFO_IS_RGB(format)) || GST_VIDEO_FORMAT_INFO_BITS(format) != 8 ||
        GST_VIDEO_FORMAT_INFO_HAS_PALETTE(format) || GST_VIDEO_FORMAT_INFO_IS_TILED(format) ||
        GST_VIDEO_FORMAT_INFO_N_COMPONENTS(format) < 3)
        return;
    for (int c = 0; c < 3; ++c)
        if (GST_VIDEO_FORMAT_INFO_PSTRIDE(format, c) <= 0)
            return;
    // BT.601's Kr and Kb by default, replaced for YUV by those of the caps' colour matrix; RGB
    // does not use them.
    double kr = 0.299, kb = 0.114;
    if (yuv)
        gst_video_color_matrix_get_Kr_Kb(video.colorimetry.matrix, &kr, &kb);
    const bool fullRange = video.colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
    // Turns a mark's 0..1 RGB into component c: taken directly for RGB; for YUV, luma from Kr and
    // Kb and chroma as a scaled colour difference, in limited or full range. Red in limited BT.601
    // gives Y = 16 + 219 × 0.299 ≈ 81 and V = 128 + 224 × 0.5 = 240.
    const auto value = [&](const std::array<double, 3>& rgb, int c) {
        if (!yuv)
            return std::uint8_t(std::lround(rgb[std::size_t(c)] * 255));
        const double luma = kr * rgb[0] + (1 - kr - kb) * rgb[1] + kb * rgb[2];
        const double chroma = c == 1 ? (rgb[2] - luma) / (2 * (1 - kb)) : (rgb[0] - luma) / (2 * (1 - kr));
        const double scaled =
            c == 0 ? (fullRange ? 255 * luma : 16 + 219 * luma) : 128 + (fullRange ? 255 : 224) * chroma;
        return std::uint8_t(std::clamp(std::lround(scaled), 0L, 255L));
    };

    // The writable buffer is put back into the probe info, so if the original was shared,
    // downstream receives the painted copy.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(Info));
    GST_PAD_PROBE_INFO_DATA(Info) = buffer;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &video, buffer, GST_MAP_WRITE))
        return;
    // Whole chroma samples, so subsampled chroma covers each mark exactly.
    int alignX = 1, alignY = 1;
    for (int c = 0; c < 3; ++c) {
        alignX = std::max(alignX, 1 << GST_VIDEO_FORMAT_INFO_W_SUB(format, c));
        alignY = std::max(alignY, 1 << GST_VIDEO_FORMAT_INFO_H_SUB(format, c));
    }
    const int width = GST_VIDEO_INFO_WIDTH(&video), height = GST_VIDEO_INFO_HEIGHT(&video);
    // A mark is a sixteenth of the picture each way, rounded down to whole chroma samples but at
    // least one. For I420 640x480 the alignment is 2, so the marks are 40x30, the right-hand marks
    // start at x = 600 and the bottom ones at y = 450.
    const int markWidth = std::max(alignX, width / 16 / alignX * alignX);
    const int markHeight = std::max(alignY, height / 16 / alignY * alignY);
    const int right = std::max(0, width - markWidth) / alignX * alignX;
    const int bottom = std::max(0, height - markHeight) / alignY * alignY;
    struct Mark {
        int x, y;
        std::array<double, 3> rgb;
    };
    const Mark marks[] = {
        {0, 0, {1, 0, 0}}, {right, 0, {0, 1, 0}}, {0, bottom, {0, 0, 1}}, {right, bottom, {1, 1, 0}}};
    for (const Mark& mark : marks)
        for (int c = 0; c < int(GST_VIDEO_FORMAT_INFO_N_COMPONENTS(format)); ++c) {
            // The alpha component, where there is one, is opaque.
            const std::uint8_t v = c < 3 ? value(mark.rgb, c) : 255;
            auto* data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&frame, c));
            const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&frame, c);
            const int step = GST_VIDEO_FRAME_COMP_PSTRIDE(&frame, c);
            const int xs = GST_VIDEO_FORMAT_INFO_W_SUB(format, c),
                      ys = GST_VIDEO_FORMAT_INFO_H_SUB(format, c);
            const int x1 = std::min(mark.x + markWidth, width), y1 = std::min(mark.y + markHeight, height);
            // Subsampled planes are walked in their own coordinates by shifting the mark's bounds
            // by the plane's subsampling.
            for (int y = mark.y >> ys; y < (y1 >> ys); ++y)
                for (int x = mark.x >> xs; x < (x1 >> xs); ++x)
                    data[std::ptrdiff_t(y) * stride + std::ptrdiff_t(x) * step] = v;
        }
    gst_video_frame_unmap(&frame);
}

// Property ids start at 1 because GObject reserves 0.
enum CameraProperty : guint { PropTable = 1, PropPattern, PropDeviceKey, PropNumBuffers, PropIsLive };

// The table decides what the source pad offers until the camera starts; at
// the start the camera asks downstream which entry it wants and builds the
// producing chain for it (a test picture, JPEG-encoded for MJPG). Sizes and
// rates can then change while it runs within the same kind of format.
class Camera {
public:
    // The src pad starts as a ghost pad with no target, so caps queries are answered from the
    // table until buildChain gives it one. The pad's own query function is kept in forwardQuery_
    // for every other query and for the time after that.
    explicit Camera(GstBin* Bin) : bin_(Bin)
    {
        GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(Bin), "src");
        src_ = gst_ghost_pad_new_no_target_from_template("src", templ);
        forwardQuery_ = GST_PAD_QUERYFUNC(src_);
        gst_pad_set_query_function(src_, &Camera::query);
        gst_pad_set_active(src_, TRUE);
        g_object_set_data(G_OBJECT(src_), kPinCategoryKey, GINT_TO_POINTER(kPinCategoryCapture));
        gst_element_add_pad(GST_ELEMENT(Bin), src_);
        HandOver(this);
    }

    // Only stores the value. The table, key, buffer count and liveness take effect when the chain
    // is next built at READY→PAUSED, while a pattern change reaches a device with a picture model
    // through applyPicture.
    void setProperty(guint Id, const GValue* Value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        switch (Id) {
        case PropTable:
            table_ = g_value_get_string(Value) ? g_value_get_string(Value) : "";
            break;
        case PropPattern:
            pattern_ = g_value_get_string(Value) ? g_value_get_string(Value) : "";
            break;
        case PropDeviceKey:
            key_ = g_value_get_string(Value) ? g_value_get_string(Value) : "";
            break;
        case PropNumBuffers:
            numBuffers_ = g_value_get_int(Value);
            break;
        case PropIsLive:
            live_ = g_value_get_boolean(Value);
            break;
        default:
            break;
        }
    }

    void getProperty(guint Id, GValue* Value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        switch (Id) {
        case PropTable:
            g_value_set_string(Value, table_.c_str());
            break;
        case PropPattern:
            g_value_set_string(Value, pattern_.c_str());
            break;
        case PropDeviceKey:
            g_value_set_string(Value, key_.c_str());
            break;
        case PropNumBuffers:
            g_value_set_int(Value, numBuffers_);
            break;
        case PropIsLive:
            g_value_set_boolean(Value, live_);
            break;
        default:
            break;
        }
    }

    // NULL→READY fails with a NOT_FOUND error while the keyed device is unplugged. READY→PAUSED
    // claims the key and builds the chain before chaining up, so the bin's own state change takes
    // the new children along with it. A failed claim posts busy, and a failed build gives the
    // claim back. After PAUSED→READY, or a failed READY→PAUSED, the chain is torn down and the
    // claim released, leaving the bin empty for the next start.
    GstStateChangeReturn changeState(GstStateChange Transition)
    {
        const std::string key = this->key();
        switch (Transition) {
        case GST_STATE_CHANGE_NULL_TO_READY:
            if (!key.empty() && !SimulatedDevicePlugged(key)) {
                PostGone(GST_ELEMENT(bin_), true);
                return GST_STATE_CHANGE_FAILURE;
            }
            break;
        case GST_STATE_CHANGE_READY_TO_PAUSED:
            if (!Claim(key)) {
                PostBusy(GST_ELEMENT(bin_));
                return GST_STATE_CHANGE_FAILURE;
            }
            // An empty key passes Claim without being recorded, so there is nothing to release for
            // it.
            claimed_ = !key.empty();
            if (!buildChain()) {
                releaseClaim();
                return GST_STATE_CHANGE_FAILURE;
            }
            // What the chain's probes read on the streaming thread, which
            // may be a pooled thread that ran before.
            HandOver(this);
            break;
        default:
            break;
        }
        const GstStateChangeReturn result =
            GST_ELEMENT_CLASS(gCameraParent)->change_state(GST_ELEMENT(bin_), Transition);
        if (Transition == GST_STATE_CHANGE_PAUSED_TO_READY ||
            (Transition == GST_STATE_CHANGE_READY_TO_PAUSED && result == GST_STATE_CHANGE_FAILURE)) {
            dropChain();
            releaseClaim();
        }
        return result;
    }

    ~Camera() { releaseClaim(); }

private:
    std::string key()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return key_;
    }

    // "dv" gives the camcorder's table, "tvcard" the TV card's table for the current key, and any
    // other value the webcam's.
    std::string tableCaps()
    {
        std::string table, key;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            table = table_;
            key = key_;
        }
        if (table == "dv")
            return kDvTable;
        return table == "tvcard" ? TvCardTable(key) : kWebcamTable;
    }

    // While the ghost pad has no target, a caps query gets the table intersected with the query's
    // filter, in the filter's order, and accept-caps answers whether the caps are a subset of the
    // table. Once there is a target, and for every other query, the ghost pad's own function
    // passes the query into the chain. With no camera object the default handler answers.
    static gboolean query(GstPad* Pad, GstObject* Parent, GstQuery* Query) noexcept
    {
        try {
            auto* self = reinterpret_cast<QvSimCamera*>(Parent)->camera;
            TakeOver(self);
            const bool capsQuery = GST_QUERY_TYPE(Query) == GST_QUERY_CAPS;
            const bool acceptQuery = GST_QUERY_TYPE(Query) == GST_QUERY_ACCEPT_CAPS;
            if (self && (capsQuery || acceptQuery)) {
                GstPad* target = gst_ghost_pad_get_target(GST_GHOST_PAD(Pad));
                if (target) {
                    gst_object_unref(target);
                } else {
                    GstCaps* table = gst_caps_from_string(self->tableCaps().c_str());
                    if (capsQuery) {
                        GstCaps* filter = nullptr;
                        gst_query_parse_caps(Query, &filter);
                        GstCaps* result =
                            filter ? gst_caps_intersect_full(filter, table, GST_CAPS_INTERSECT_FIRST)
                                   : gst_caps_ref(table);
                        gst_query_set_caps_result(Query, result);
                        gst_caps_unref(result);
                    } else {
                        GstCaps* caps = nullptr;
                        gst_query_parse_accept_caps(Query, &caps);
                        gst_query_set_accept_caps_result(Query, caps && gst_caps_is_subset(caps, table));
                    }
                    gst_caps_unref(table);
                    return TRUE;
                }
            }
            return self && self->forwardQuery_ ? self->forwardQuery_(Pad, Parent, Query)
                                               : gst_pad_query_default(Pad, Parent, Query);
        } catch (...) {
            return FALSE;
        }
    }

    // Each element made is added to the bin and to chain_, so dropChain removes exactly what was
    // built. A missing factory posts MISSING_PLUGIN and returns null.
    GstElement* make(const char* Factory)
    {
        GstElement* element = gst_element_factory_make(Factory, nullptr);
        if (element) {
            gst_bin_add(bin_, element);
            chain_.push_back(element);
        } else {
            GST_ELEMENT_ERROR(GST_ELEMENT(bin_), CORE, MISSING_PLUGIN,
                              ("The element %s is missing.", Factory), (nullptr));
        }
        return element;
    }

    // Keeps either the JPEG structures or the raw ones, in table order, for the capsfilter of the
    // chosen kind.
    static GstCaps* Part(GstCaps* Table, bool Jpeg)
    {
        GstCaps* part = gst_caps_new_empty();
        for (guint i = 0; i < gst_caps_get_size(Table); ++i) {
            const GstStructure* s = gst_caps_get_structure(Table, i);
            if (gst_structure_has_name(s, "image/jpeg") == Jpeg)
                gst_caps_append_structure(part, gst_structure_copy(s));
        }
        return part;
    }

    // Asks downstream which of the table's entries it accepts and falls back to the whole table
    // when the answer is empty. It fixates only to learn whether that is JPEG; the capsfilter then
    // holds every entry of that kind, so size and rate can still be renegotiated. The chain is
    // videotestsrc, then the picture-model elements when the key has a model, then either I420 →
    // jpegenc → JPEG filter or the raw filter.
    bool buildChain()
    {
        // The camcorder's framer keeps its own beat (DvFramer::stamp).
        liveStamps_ = false;
        if (tableCaps() == kDvTable)
            return buildDvChain();
        GstCaps* table = gst_caps_from_string(tableCaps().c_str());
        GstCaps* wanted = gst_pad_peer_query_caps(src_, table);
        if (!wanted || gst_caps_is_empty(wanted)) {
            if (wanted)
                gst_caps_unref(wanted);
            wanted = gst_caps_ref(table);
        }
        wanted = gst_caps_fixate(wanted);
        const bool jpeg = gst_structure_has_name(gst_caps_get_structure(wanted, 0), "image/jpeg");
        gst_caps_unref(wanted);

        std::string pattern;
        int numBuffers = -1;
        bool live = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pattern = pattern_;
            numBuffers = numBuffers_;
            live = live_;
        }
        // Read by the output's probe on the streaming thread, which starts
        // after this.
        liveStamps_ = live;
        // The new run's stamps start from a fresh LiveBeat.
        beat_.reset();
        GstElement* source = make("videotestsrc");
        GstElement* raw = make("capsfilter");
        if (!source || !raw) {
            gst_caps_unref(table);
            dropChain();
            return false;
        }
        g_object_set(source, "is-live", gboolean(live), "num-buffers", numBuffers, nullptr);
        if (!pattern.empty())
            gst_util_set_object_arg(G_OBJECT(source), "pattern", pattern.c_str());
        // A device with a model (the webcam, the TV card) shows its picture
        // controls, its flips, its input and its tuner in the picture.
        GstElement* head = source;
        SimulatedPicture picture;
        if (ReadSimulatedPicture(key(), picture)) {
            GstElement* balance = make("videobalance");
            GstElement* gamma = make("gamma");
            GstElement* flip = make("videoflip");
            GstElement* convert = make("videoconvert");
            if (!balance || !gamma || !flip || !convert) {
                gst_caps_unref(table);
                dropChain();
                return false;
            }
            gst_element_link_many(source, balance, gamma, flip, convert, nullptr);
            head = convert;
            {
                std::lock_guard<std::mutex> lock(pictureMutex_);
                pictureSource_ = source;
                balance_ = balance;
                gamma_ = gamma;
                flip_ = flip;
                shownPattern_ = pattern;
                applied_.reset();
            }
            applyPicture();
            // Only the webcam's table gets corner marks. The flag is set before the probe that
            // reads it is added.
            marksCorners_ = tableCaps() == kWebcamTable;
            GstPad* sourcePad = gst_element_get_static_pad(source, "src");
            gst_pad_add_probe(sourcePad, GST_PAD_PROBE_TYPE_BUFFER, &Camera::onPictureBuffer, this, nullptr);
            gst_object_unref(sourcePad);
        }
        GstElement* last = raw;
        // For JPEG, the raw filter feeds I420 into the encoder and the coded filter limits the
        // output to the table's JPEG entries.
        if (jpeg) {
            GstCaps* i420 = gst_caps_from_string("video/x-raw, format=(string)I420");
            g_object_set(raw, "caps", i420, nullptr);
            gst_caps_unref(i420);
            GstElement* encoder = make("jpegenc");
            GstElement* coded = make("capsfilter");
            if (!encoder || !coded) {
                gst_caps_unref(table);
                dropChain();
                return false;
            }
            GstCaps* part = Part(table, true);
            g_object_set(coded, "caps", part, nullptr);
            gst_caps_unref(part);
            gst_element_link_many(head, raw, encoder, coded, nullptr);
            last = coded;
        } else {
            GstCaps* part = Part(table, false);
            g_object_set(raw, "caps", part, nullptr);
            gst_caps_unref(part);
            gst_element_link(head, raw);
        }
        gst_caps_unref(table);
        // The probes sit on the last element's src pad, the pad that becomes the ghost target, so
        // they see every frame just before it leaves the bin.
        GstPad* out = gst_element_get_static_pad(last, "src");
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, &Camera::onBuffer, this, nullptr);
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &Camera::onUpstreamEvent, nullptr, nullptr);
        gst_ghost_pad_set_target(GST_GHOST_PAD(src_), out);
        gst_object_unref(out);
        // A new run may report an unplug again.
        goneReported_ = false;
        return true;
    }

    // While streaming, an unplugged device stops delivering and says so once.
    static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo* Info, gpointer Self) noexcept
    {
        try {
            auto* self = static_cast<Camera*>(Self);
            TakeOver(self);
            const std::string key = self->key();
            // Dropping stops the frames without failing the flow. The exchange ensures the gone
            // error is posted once per run.
            if (!key.empty() && !SimulatedDevicePlugged(key)) {
                if (!self->goneReported_.exchange(true))
                    PostGone(GST_ELEMENT(self->bin_), false);
                return GST_PAD_PROBE_DROP;
            }
            return self->liveStamps_ ? self->holdToTheClock(Info) : GST_PAD_PROBE_OK;
        } catch (...) {
            return GST_PAD_PROBE_OK;
        }
    }

    // The chain inside stands for the device's hardware, which no sink's
    // news of late frames reaches: its filters would judge those by their
    // own stamps, which are not the ones the device hands out (LiveBeat),
    // and drop nearly every frame.
    static GstPadProbeReturn onUpstreamEvent(GstPad*, GstPadProbeInfo* Info, gpointer) noexcept
    {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info);
        return event && GST_EVENT_TYPE(event) == GST_EVENT_QOS ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }

    // The test source's frames are stamped on its beat; a live camera's are
    // never behind the clock (LiveBeat).
    GstPadProbeReturn holdToTheClock(GstPadProbeInfo* Info)
    {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(Info);
        if (!buffer)
            return GST_PAD_PROBE_OK;
        // A pooled buffer comes back from the filters that read it last on
        // another thread, through GLib's locks, which ThreadSanitizer does
        // not see; they hand it back (HandOver) and the new stamps cross the
        // chain's queues to the probes that read them.
        TakeOver(buffer);
        if (!GST_BUFFER_PTS_IS_VALID(buffer) || !GST_BUFFER_DURATION_IS_VALID(buffer))
            return GST_PAD_PROBE_OK;
        // The bin's running time. Without a clock there is no time to hold to, and the buffer
        // passes unchanged.
        const GstClockTime now = RunningTimeNow(GST_ELEMENT(bin_));
        if (!GST_CLOCK_TIME_IS_VALID(now))
            return GST_PAD_PROBE_OK;
        // LiveBeat gives the stamp to use, or nothing to drop the frame. Only a changed stamp
        // makes the buffer writable, and DTS follows PTS only where it was already set.
        const std::optional<std::uint64_t> time =
            beat_.stamp(GST_BUFFER_PTS(buffer), now, GST_BUFFER_DURATION(buffer));
        if (!time)
            return GST_PAD_PROBE_DROP;
        if (*time != GST_BUFFER_PTS(buffer)) {
            buffer = gst_buffer_make_writable(buffer);
            if (GST_BUFFER_DTS_IS_VALID(buffer))
                GST_BUFFER_DTS(buffer) = *time;
            GST_BUFFER_PTS(buffer) = *time;
            HandOver(buffer);
            GST_PAD_PROBE_INFO_DATA(Info) = buffer;
        }
        return GST_PAD_PROBE_OK;
    }

    static void SetCaps(GstElement* Filter, const char* Caps)
    {
        GstCaps* caps = gst_caps_from_string(Caps);
        g_object_set(Filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }

    // The camcorder: a PAL test picture, DV-encoded, and a 440 Hz tone
    // (16-bit stereo at 48 kHz) interleaved into whole DV frames as the
    // camcorder sends them. While the tape plays (or is frozen, stepped, in
    // trick play) the picture shows the tape's frame number and the frames
    // carry its time code; otherwise the camera shows what is in front of it.
    // The video encoder stamps its frames far ahead of the sound (its
    // headroom for reordering), and the DV muxer pairs the lowest stamps
    // first, so the video goes to the muxer in running time; the muxer's
    // byte stream is cut back into frames by quorviddvframer.
    bool buildDvChain()
    {
        std::string pattern;
        int numBuffers = -1;
        bool live = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pattern = pattern_;
            numBuffers = numBuffers_;
            live = live_;
        }
        GstElement* video = make("videotestsrc");
        GstElement* raw = make("capsfilter");
        GstElement* encoder = make("avenc_dvvideo");
        GstElement* restamp = make("identity");
        GstElement* sound = make("audiotestsrc");
        GstElement* pcm = make("capsfilter");
        GstElement* mux = make("avmux_dv");
        GstElement* framer = make(kDvFramerFactory);
        if (!video || !raw || !encoder || !restamp || !sound || !pcm || !mux || !framer) {
            dropChain();
            return false;
        }
        g_object_set(video, "is-live", gboolean(live), "num-buffers", numBuffers, nullptr);
        if (!pattern.empty())
            gst_util_set_object_arg(G_OBJECT(video), "pattern", pattern.c_str());
        // One buffer of sound per frame: a bounded camera ends both streams together.
        g_object_set(sound, "is-live", gboolean(live), "num-buffers", numBuffers, "samplesperbuffer",
                     kDvSamplesPerFrame, "freq", 440.0, nullptr);
        g_object_set(restamp, "single-segment", TRUE, nullptr);
        // The framer stamps according to the camera's is-live. liveStamps_ stays false, so
        // holdToTheClock never runs for the camcorder.
        g_object_set(framer, "is-live", gboolean(live), nullptr);
        // PAL I420 720x576 at 25/1: the picture size PaintTapeFrameNumber expects and the rate
        // kDvTable announces.
        SetCaps(raw, "video/x-raw, format=(string)I420, width=(int)720, height=(int)576, "
                     "framerate=(fraction)25/1, pixel-aspect-ratio=(fraction)16/15");
        SetCaps(pcm, "audio/x-raw, format=(string)S16LE, rate=(int)48000, channels=(int)2, "
                     "layout=(string)interleaved");
        if (!gst_element_link_many(video, raw, encoder, restamp, mux, nullptr) ||
            !gst_element_link_many(sound, pcm, mux, nullptr) || !gst_element_link(mux, framer)) {
            GST_ELEMENT_ERROR(GST_ELEMENT(bin_), CORE, NEGOTIATION,
                              ("The simulated camcorder cannot be built."), (nullptr));
            dropChain();
            return false;
        }
        // The tape number is painted on the raw picture before encoding.
        GstPad* picture = gst_element_get_static_pad(raw, "src");
        gst_pad_add_probe(picture, GST_PAD_PROBE_TYPE_BUFFER, &Camera::onTapePicture, this, nullptr);
        gst_object_unref(picture);
        // The muxer writes a time code of its own: ours goes in after it.
        GstPad* last = gst_element_get_static_pad(framer, "src");
        gst_pad_add_probe(last, GST_PAD_PROBE_TYPE_BUFFER, &Camera::onDvFrame, this, nullptr);
        gst_pad_add_probe(last, GST_PAD_PROBE_TYPE_BUFFER, &Camera::onBuffer, this, nullptr);
        gst_pad_add_probe(last, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, &Camera::onUpstreamEvent, nullptr,
                          nullptr);
        gst_ghost_pad_set_target(GST_GHOST_PAD(src_), last);
        gst_object_unref(last);
        // Time codes count from 0 again in each run.
        dvCount_ = 0;
        goneReported_ = false;
        return true;
    }

    // Stop, no tape, fast forward, rewind and both recording modes show the camera's own picture;
    // every other mode, play and trick play included, shows the tape.
    static bool TapeShown(int Mode)
    {
        return Mode != tape::kStop && Mode != tape::kNoTape && Mode != tape::kFastForward &&
               Mode != tape::kRewind && Mode != tape::kRecord && Mode != tape::kRecordFreeze;
    }

    // The tape's frame number in sixteen large blocks along the top of the
    // picture (white for a one, most significant first) after a white
    // marker block; large enough to survive DV compression.
    static GstPadProbeReturn onTapePicture(GstPad*, GstPadProbeInfo* Info, gpointer) noexcept
    {
        try {
            // The process-wide tape model is read at every frame, so the number follows the
            // transport as it moves.
            const SimulatedTapeState state = SimulatedTape();
            if (!TapeShown(state.mode))
                return GST_PAD_PROBE_OK;
            GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(Info));
            GST_PAD_PROBE_INFO_DATA(Info) = buffer;
            GstMapInfo map;
            if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
                return GST_PAD_PROBE_OK;
            PaintTapeFrameNumber(map.data, map.size, std::uint32_t(state.frame));
            gst_buffer_unmap(buffer, &map);
        } catch (...) {
            logError(kLog, "the simulated camcorder could not draw its tape position");
        }
        return GST_PAD_PROBE_OK;
    }

    // The time code in the frame's subcode: the tape's while it is shown,
    // else a count from the start.
    static GstPadProbeReturn onDvFrame(GstPad*, GstPadProbeInfo* Info, gpointer Self) noexcept
    {
        try {
            auto* self = static_cast<Camera*>(Self);
            TakeOver(self);
            const SimulatedTapeState state = SimulatedTape();
            // The count advances on every frame, whether or not the tape is shown. Stopped at the
            // tenth frame of a run, the code is that of frame 9; while playing at tape frame 500,
            // it is that of 500 whatever the count.
            const std::int64_t count = self->dvCount_++;
            const std::int64_t codeFrame = TapeShown(state.mode) ? state.frame : count;
            GstBuffer* frame = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(Info));
            GST_PAD_PROBE_INFO_DATA(Info) = frame;
            GstMapInfo map;
            if (gst_buffer_map(frame, &map, GST_MAP_WRITE)) {
                WriteDvTimeCode(map.data, map.size, TimeCodeOfFrame(codeFrame));
                gst_buffer_unmap(frame, &map);
            }
        } catch (...) {
            logError(kLog, "the simulated camcorder could not write its time code");
        }
        return GST_PAD_PROBE_OK;
    }

    // Every frame takes the model's settings; elements change only when a
    // setting did.
    static GstPadProbeReturn onPictureBuffer(GstPad* Pad, GstPadProbeInfo* Info, gpointer Self) noexcept
    {
        try {
            auto* self = static_cast<Camera*>(Self);
            TakeOver(self);
            // This probe sits on the test source's output, before balance and flip, so the corner
            // marks are drawn into the source picture and turn with the flips.
            self->applyPicture();
            if (self->marksCorners_)
                PaintCornerMarks(Pad, Info);
        } catch (...) {
            logError(kLog, "a simulated camera could not apply its picture settings");
        }
        return GST_PAD_PROBE_OK;
    }

    // Reads the key's picture model. Under pictureMutex_ it sets the elements only when the
    // settings differ from those last applied, and does nothing once dropChain has cleared them.
    // The pattern is the model's, else the pattern property, else smpte, and it is set on the
    // source only when it changes. Both flips together become a 180° rotation.
    void applyPicture()
    {
        SimulatedPicture picture;
        if (!ReadSimulatedPicture(key(), picture))
            return;
        std::string ownPattern;
        {
            // mutex_ is released before pictureMutex_ is taken, so this method never holds the two
            // together.
            std::lock_guard<std::mutex> lock(mutex_);
            ownPattern = pattern_;
        }
        std::lock_guard<std::mutex> lock(pictureMutex_);
        if (!balance_ || (applied_ && *applied_ == picture))
            return;
        g_object_set(balance_, "brightness", picture.brightness, "contrast", picture.contrast, "hue",
                     picture.hue, "saturation", picture.saturation, nullptr);
        g_object_set(gamma_, "gamma", picture.gamma, nullptr);
        const char* method = "none";
        if (picture.flipHorizontal && picture.flipVertical)
            method = "rotate-180";
        else if (picture.flipHorizontal)
            method = "horizontal-flip";
        else if (picture.flipVertical)
            method = "vertical-flip";
        gst_util_set_object_arg(G_OBJECT(flip_), "method", method);
        std::string pattern = picture.pattern.empty() ? ownPattern : picture.pattern;
        if (pattern.empty())
            pattern = "smpte";
        if (pattern != shownPattern_) {
            gst_util_set_object_arg(G_OBJECT(pictureSource_), "pattern", pattern.c_str());
            shownPattern_ = pattern;
        }
        applied_ = picture;
    }

    // Clears the picture elements first, so a late applyPicture finds no balance_ and returns.
    // Then it takes the ghost pad's target away, sets each child to NULL and removes it from the
    // bin.
    void dropChain()
    {
        {
            std::lock_guard<std::mutex> lock(pictureMutex_);
            pictureSource_ = balance_ = gamma_ = flip_ = nullptr;
            applied_.reset();
        }
        gst_ghost_pad_set_target(GST_GHOST_PAD(src_), nullptr);
        for (GstElement* element : chain_) {
            gst_element_set_state(element, GST_STATE_NULL);
            gst_bin_remove(bin_, element);
        }
        chain_.clear();
    }

    // Called on teardown and from the destructor; claimed_ makes a second call do nothing.
    void releaseClaim()
    {
        if (claimed_)
            Release(key());
        claimed_ = false;
    }

    GstBin* bin_;
    GstPad* src_ = nullptr;
    GstPadQueryFunction forwardQuery_ = nullptr; // the ghost pad's own: passes queries to the chain
    std::mutex mutex_;
    // "webcam" matches the table property's default.
    std::string table_ = "webcam";
    std::string pattern_;
    std::string key_;
    // -1 means endless; the value is passed on to the test sources.
    int numBuffers_ = -1;
    bool live_ = true;
    std::vector<GstElement*> chain_;
    // Set before the picture's probe is added, read by it.
    std::atomic<bool> marksCorners_{false};
    // The elements that show the model's picture settings (owned by the bin
    // through chain_) and what they show.
    std::mutex pictureMutex_;
    GstElement* pictureSource_ = nullptr;
    GstElement* balance_ = nullptr;
    GstElement* gamma_ = nullptr;
    GstElement* flip_ = nullptr;
    std::string shownPattern_;
    // The settings last given to the elements; while empty, the next applyPicture sets them all.
    std::optional<SimulatedPicture> applied_;
    std::atomic<std::int64_t> dvCount_{0}; // frames the camcorder made since it started
    // True only while a non-empty key is claimed.
    bool claimed_ = false;
    // Cleared on the state-change thread when a chain is built and set on the streaming thread
    // when an unplug is reported.
    std::atomic<bool> goneReported_{false};
    // Set before streaming starts; then the streaming thread's alone.
    bool liveStamps_ = true;
    // Gives the live frames their stamps in holdToTheClock; reset each time a raw chain is built.
    LiveBeat beat_;
};

// A property call that throws is logged, and the property keeps its old value.
void CameraSetProperty(GObject* Object, guint Id, const GValue* Value, GParamSpec*) noexcept
{
    try {
        reinterpret_cast<QvSimCamera*>(Object)->camera->setProperty(Id, Value);
    } catch (...) {
        logError(kLog, "setting a property of a simulated camera failed");
    }
}

void CameraGetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec*) noexcept
{
    try {
        reinterpret_cast<QvSimCamera*>(Object)->camera->getProperty(Id, Value);
    } catch (...) {
        logError(kLog, "reading a property of a simulated camera failed");
    }
}

// A failed build or an exception both return FAILURE for the state change.
GstStateChangeReturn CameraChangeState(GstElement* Element, GstStateChange Transition) noexcept
{
    try {
        return reinterpret_cast<QvSimCamera*>(Element)->camera->changeState(Transition);
    } catch (...) {
        logError(kLog, "a simulated camera failed to change its state");
        return GST_STATE_CHANGE_FAILURE;
    }
}

// Deleting the Camera gives back its claim if it still holds one.
void CameraFinalize(GObject* Object) noexcept
{
    auto* self = reinterpret_cast<QvSimCamera*>(Object);
    delete self->camera;
    self->camera = nullptr;
    G_OBJECT_CLASS(gCameraParent)->finalize(Object);
}

// The src template accepts any caps; what the pad offers comes from the query function and, once
// the chain is built, from the chain.
void CameraClassInit(gpointer Class, gpointer) noexcept
{
    gCameraParent = static_cast<GstBinClass*>(g_type_class_peek_parent(Class));
    GObjectClass* objectClass = G_OBJECT_CLASS(Class);
    objectClass->set_property = CameraSetProperty;
    objectClass->get_property = CameraGetProperty;
    objectClass->finalize = CameraFinalize;
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        objectClass, PropTable,
        g_param_spec_string("table", "Table", "Format table: webcam or tvcard", "webcam", flags));
    g_object_class_install_property(
        objectClass, PropPattern,
        g_param_spec_string("pattern", "Pattern", "Test picture (a videotestsrc pattern name)", "", flags));
    g_object_class_install_property(
        objectClass, PropDeviceKey,
        g_param_spec_string("device-key", "Device key", "Stable key of the simulated device", "", flags));
    g_object_class_install_property(objectClass, PropNumBuffers,
                                    g_param_spec_int("num-buffers", "Number of buffers",
                                                     "Frames before the end of the stream (-1: endless)", -1,
                                                     G_MAXINT, -1, flags));
    g_object_class_install_property(objectClass, PropIsLive,
                                    g_param_spec_boolean("is-live", "Is live",
                                                         "Produce frames at their rate, as a device does",
                                                         TRUE, flags));
    GstElementClass* elementClass = GST_ELEMENT_CLASS(Class);
    elementClass->change_state = CameraChangeState;
    gst_element_class_set_static_metadata(elementClass, "Simulated camera", "Source/Video",
                                          "A moving test picture offering a capture device's formats",
                                          "Quorvid");
    gst_element_class_add_pad_template(
        elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_new_any()));
}

// The instance is counted even if making the Camera throws.
void CameraInstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    auto* self = reinterpret_cast<QvSimCamera*>(Instance);
    ++SourcesMade;
    try {
        self->camera = new Camera(GST_BIN(Instance));
    } catch (...) {
        self->camera = nullptr;
    }
}

// --- quorvidloopfilesrc --------------------------------------------------------------------

class LoopFile;

struct QvLoopFileSrc {
    GstPushSrc parent;
    LoopFile* file;
};
struct QvLoopFileSrcClass {
    GstPushSrcClass parent;
};
GstPushSrcClass* gLoopParent = nullptr;

enum LoopProperty : guint { PropLocation = 1, PropLoopDeviceKey };

// Unknown when the header matches none of the known kinds; start then refuses the file.
enum class StreamKind { Unknown, Dv525, Dv625, Program1, Program2, Transport };

// Checks the first bytes in order: a DIF header block, then an MPEG pack start code 00 00 01 BA
// whose next byte's top two bits 01 mean MPEG-2 (anything else MPEG-1), then a transport sync byte
// 0x47 at 0, 188 and 376. A header that matches DV wins over the later checks.
StreamKind KindOfHeader(const unsigned char* Bytes, std::size_t Size)
{
    if (Size >= 4 && (Bytes[0] & 0xE0) == 0 && Bytes[1] == 0x07)
        return (Bytes[3] & 0x80) ? StreamKind::Dv625 : StreamKind::Dv525; // DIF header, DSF bit
    if (Size >= 5 && Bytes[0] == 0 && Bytes[1] == 0 && Bytes[2] == 1 && Bytes[3] == 0xBA)
        return (Bytes[4] & 0xC0) == 0x40 ? StreamKind::Program2 : StreamKind::Program1;
    if (Size >= 377 && Bytes[0] == 0x47 && Bytes[188] == 0x47 && Bytes[376] == 0x47)
        return StreamKind::Transport;
    return StreamKind::Unknown;
}

// The caps for each kind; null for Unknown, which caps() turns into ANY.
const char* CapsOfKind(StreamKind Kind)
{
    switch (Kind) {
    // The rate follows from the signal standard in the first DIF block.
    case StreamKind::Dv525:
        return "video/x-dv, systemstream=(boolean)true, framerate=(fraction)30000/1001";
    case StreamKind::Dv625:
        return "video/x-dv, systemstream=(boolean)true, framerate=(fraction)25/1";
    case StreamKind::Program1:
        return "video/mpeg, mpegversion=(int)1, systemstream=(boolean)true";
    case StreamKind::Program2:
        return "video/mpeg, mpegversion=(int)2, systemstream=(boolean)true";
    case StreamKind::Transport:
        return "video/mpegts, systemstream=(boolean)true, packetsize=(int)188";
    case StreamKind::Unknown:
        break;
    }
    return nullptr;
}

// Plays a file round and round at the pace of a device: one DV frame per
// frame time, program and transport streams in 32 KiB pieces at about
// 10 Mbit/s (a decoder downstream paces itself by the stream's own clock).
class LoopFile {
public:
    explicit LoopFile(GstBaseSrc* Source) : source_(Source) {}
    ~LoopFile() { closeFile(); }

    // A new location forgets the detected kind, so the next caps query or start reads the new
    // file's header.
    void setProperty(guint Id, const GValue* Value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const char* text = g_value_get_string(Value);
        if (Id == PropLocation) {
            location_ = text ? text : "";
            kind_ = StreamKind::Unknown;
        } else if (Id == PropLoopDeviceKey) {
            key_ = text ? text : "";
        }
    }

    void getProperty(guint Id, GValue* Value)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Id == PropLocation)
            g_value_set_string(Value, location_.c_str());
        else if (Id == PropLoopDeviceKey)
            g_value_set_string(Value, key_.c_str());
    }

    // Returns ANY until a readable file of a known kind is set. A filter, when given, is
    // intersected with the filter's order first.
    GstCaps* caps(GstCaps* Filter)
    {
        const char* text = CapsOfKind(kind());
        GstCaps* caps = text ? gst_caps_from_string(text) : gst_caps_new_any();
        if (Filter) {
            GstCaps* both = gst_caps_intersect_full(Filter, caps, GST_CAPS_INTERSECT_FIRST);
            gst_caps_unref(caps);
            caps = both;
        }
        return caps;
    }

    // Checks run in this order: plug state, kind, claim, open. A failure before the open holds no
    // claim, and a failed open gives the claim back. DV goes one whole frame per frame time; other
    // kinds go 32768 bytes every 25 ms, about 10.5 Mbit/s.
    bool start()
    {
        std::string location, key;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            location = location_;
            key = key_;
        }
        if (!key.empty() && !SimulatedDevicePlugged(key)) {
            PostGone(GST_ELEMENT(source_), true);
            return false;
        }
        const StreamKind kind = this->kind();
        if (kind == StreamKind::Unknown) {
            GST_ELEMENT_ERROR(source_, STREAM, WRONG_TYPE,
                              ("%s is not a DV, MPEG program or transport stream.", location.c_str()),
                              (nullptr));
            return false;
        }
        if (!Claim(key)) {
            PostBusy(GST_ELEMENT(source_));
            return false;
        }
        const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            Release(key);
            GST_ELEMENT_ERROR(source_, RESOURCE, OPEN_READ, ("Could not open %s.", location.c_str()),
                              ("%s (%d)", g_strerror(error), error));
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        fd_ = fd;
        claimedKey_ = key;
        frame_ = 0;
        startTime_ = GST_CLOCK_TIME_NONE;
        offset_ = 0;
        switch (kind) {
        case StreamKind::Dv525:
            chunk_ = 120000;
            period_ = gst_util_uint64_scale(GST_SECOND, 1001, 30000);
            break;
        case StreamKind::Dv625:
            chunk_ = 144000;
            period_ = GST_SECOND / 25;
            break;
        default:
            chunk_ = 32768;
            period_ = 25 * GST_MSECOND;
        }
        return true;
    }

    void stop() { closeFile(); }

    // Called by the base class to break off a blocked create. The flag makes the next pace return
    // FLUSHING, and any clock wait in progress is unscheduled.
    void unlock()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flushing_ = true;
        if (wait_)
            gst_clock_id_unschedule(wait_);
    }

    // Clears the flag after the flush so pacing resumes.
    void unlockStop()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flushing_ = false;
    }

    // Fails once the device is unplugged. Otherwise it waits until the piece is due and fills a
    // chunk_-sized buffer from the file, going back to the start at end of file, so the buffer is
    // full unless the file is empty. Offsets count bytes across the wraps. For a 200000-byte
    // 625-line DV file, the second buffer reads the last 56000 bytes, rewinds and takes 88000 from
    // the start.
    GstFlowReturn create(GstBuffer** Out)
    {
        std::string key;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            key = key_;
        }
        if (!key.empty() && !SimulatedDevicePlugged(key)) {
            PostGone(GST_ELEMENT(source_), false);
            return GST_FLOW_ERROR;
        }
        if (const GstFlowReturn paced = pace(); paced != GST_FLOW_OK)
            return paced;
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, chunk_, nullptr);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            if (buffer)
                gst_buffer_unref(buffer);
            return GST_FLOW_ERROR;
        }
        // Memory of buffers that other threads have finished with comes back here.
        TakeOver(buffer);
        TakeOver(map.data);
        std::size_t filled = 0;
        bool rewound = false;
        while (filled < map.size) {
            const ssize_t got = ::read(fd_, map.data + filled, map.size - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                const int error = errno;
                gst_buffer_unmap(buffer, &map);
                gst_buffer_unref(buffer);
                GST_ELEMENT_ERROR(source_, RESOURCE, READ, ("Could not read the file."),
                                  ("%s (%d)", g_strerror(error), error));
                return GST_FLOW_ERROR;
            }
            if (got == 0) {
                // A file shorter than the buffer is read round again until the buffer is full.
                // Only end of file straight after a rewind, with nothing read, breaks out, and
                // that empty buffer is refused below.
                if (rewound && filled == 0) // the file is empty
                    break;
                ::lseek(fd_, 0, SEEK_SET);
                rewound = true;
                continue;
            }
            filled += std::size_t(got);
        }
        HandOver(map.data);
        gst_buffer_unmap(buffer, &map);
        if (filled == 0) {
            gst_buffer_unref(buffer);
            GST_ELEMENT_ERROR(source_, STREAM, DECODE, ("The file is empty."), (nullptr));
            return GST_FLOW_ERROR;
        }
        GST_BUFFER_OFFSET(buffer) = offset_;
        offset_ += filled;
        GST_BUFFER_OFFSET_END(buffer) = offset_;
        ++frame_;
        HandOver(buffer);
        *Out = buffer;
        return GST_FLOW_OK;
    }

private:
    // Reads the first 400 bytes once and caches the kind. A file that cannot be opened or is not
    // recognised stays Unknown and is read again on the next call.
    StreamKind kind()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kind_ == StreamKind::Unknown && !location_.empty()) {
            const int fd = ::open(location_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                unsigned char header[400];
                const ssize_t got = ::read(fd, header, sizeof header);
                ::close(fd);
                if (got > 0)
                    kind_ = KindOfHeader(header, std::size_t(got));
            }
        }
        return kind_;
    }

    // Waits until this piece is due on the pipeline clock.
    GstFlowReturn pace()
    {
        // Without a clock, pieces go out unpaced.
        GstClock* clock = gst_element_get_clock(GST_ELEMENT(source_));
        if (!clock)
            return GST_FLOW_OK;
        const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(source_));
        GstClockID id = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (flushing_) {
                gst_object_unref(clock);
                return GST_FLOW_FLUSHING;
            }
            // The first piece fixes startTime_ at the running time it was asked for and goes at
            // once; piece n is due n periods after that. A DV 625 file started at 1 s has piece 3
            // due at 1.12 s. A late piece goes at once, so the source catches up instead of
            // drifting.
            if (startTime_ == GST_CLOCK_TIME_NONE)
                startTime_ = gst_clock_get_time(clock) - base;
            id = gst_clock_new_single_shot_id(clock, base + startTime_ + frame_ * period_);
            wait_ = id;
        }
        const GstClockReturn waited = gst_clock_id_wait(id, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            wait_ = nullptr;
        }
        gst_clock_id_unref(id);
        gst_object_unref(clock);
        // Only an unschedule becomes FLUSHING; a wait that ended late counts as on time.
        return waited == GST_CLOCK_UNSCHEDULED ? GST_FLOW_FLUSHING : GST_FLOW_OK;
    }

    // Shared by stop and the destructor. It gives back the claim taken in start, so a source that
    // never started gives back nothing.
    void closeFile()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        if (!claimedKey_.empty())
            Release(claimedKey_);
        claimedKey_.clear();
    }

    GstBaseSrc* source_;
    std::mutex mutex_;
    std::string location_;
    std::string key_;
    std::string claimedKey_;
    StreamKind kind_ = StreamKind::Unknown;
    int fd_ = -1;
    std::size_t chunk_ = 32768;
    GstClockTime period_ = 25 * GST_MSECOND;
    GstClockTime startTime_ = GST_CLOCK_TIME_NONE;
    guint64 frame_ = 0;
    guint64 offset_ = 0;
    // The clock wait in progress, kept so that unlock can unschedule it from another thread.
    GstClockID wait_ = nullptr;
    bool flushing_ = false;
};

LoopFile* FileOf(gpointer Source)
{
    return reinterpret_cast<QvLoopFileSrc*>(Source)->file;
}

void LoopSetProperty(GObject* Object, guint Id, const GValue* Value, GParamSpec*) noexcept
{
    try {
        FileOf(Object)->setProperty(Id, Value);
    } catch (...) {
        logError(kLog, "setting a property of a looped file source failed");
    }
}

void LoopGetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec*) noexcept
{
    try {
        FileOf(Object)->getProperty(Id, Value);
    } catch (...) {
        logError(kLog, "reading a property of a looped file source failed");
    }
}

void LoopFinalize(GObject* Object) noexcept
{
    auto* self = reinterpret_cast<QvLoopFileSrc*>(Object);
    delete self->file;
    self->file = nullptr;
    G_OBJECT_CLASS(gLoopParent)->finalize(Object);
}

// A caps call that throws offers empty caps instead of letting the exception reach GStreamer.
GstCaps* LoopGetCaps(GstBaseSrc* Source, GstCaps* Filter) noexcept
{
    try {
        return FileOf(Source)->caps(Filter);
    } catch (...) {
        return gst_caps_new_empty();
    }
}

gboolean LoopStart(GstBaseSrc* Source) noexcept
{
    try {
        return FileOf(Source)->start();
    } catch (...) {
        return FALSE;
    }
}

gboolean LoopStop(GstBaseSrc* Source) noexcept
{
    try {
        FileOf(Source)->stop();
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

gboolean LoopUnlock(GstBaseSrc* Source) noexcept
{
    try {
        FileOf(Source)->unlock();
    } catch (...) {
    }
    return TRUE;
}

gboolean LoopUnlockStop(GstBaseSrc* Source) noexcept
{
    try {
        FileOf(Source)->unlockStop();
    } catch (...) {
    }
    return TRUE;
}

// The loop has no end, so the source reports itself as not seekable.
gboolean LoopIsSeekable(GstBaseSrc*) noexcept
{
    return FALSE;
}

GstFlowReturn LoopCreate(GstPushSrc* Source, GstBuffer** Out) noexcept
{
    try {
        return FileOf(Source)->create(Out);
    } catch (...) {
        return GST_FLOW_ERROR;
    }
}

void LoopClassInit(gpointer Class, gpointer) noexcept
{
    gLoopParent = static_cast<GstPushSrcClass*>(g_type_class_peek_parent(Class));
    GObjectClass* objectClass = G_OBJECT_CLASS(Class);
    objectClass->set_property = LoopSetProperty;
    objectClass->get_property = LoopGetProperty;
    objectClass->finalize = LoopFinalize;
    const auto flags = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        objectClass, PropLocation,
        g_param_spec_string("location", "Location", "The file to play", "", flags));
    g_object_class_install_property(
        objectClass, PropLoopDeviceKey,
        g_param_spec_string("device-key", "Device key", "Stable key of the simulated device", "", flags));
    GstElementClass* elementClass = GST_ELEMENT_CLASS(Class);
    gst_element_class_set_static_metadata(elementClass, "Looped file source", "Source/Video",
                                          "Plays a DV or MPEG stream file in a loop as a live device",
                                          "Quorvid");
    gst_element_class_add_pad_template(
        elementClass, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, gst_caps_new_any()));
    GstBaseSrcClass* baseClass = GST_BASE_SRC_CLASS(Class);
    baseClass->get_caps = LoopGetCaps;
    baseClass->start = LoopStart;
    baseClass->stop = LoopStop;
    baseClass->unlock = LoopUnlock;
    baseClass->unlock_stop = LoopUnlockStop;
    baseClass->is_seekable = LoopIsSeekable;
    GST_PUSH_SRC_CLASS(Class)->create = LoopCreate;
}

// Live, in byte format, with its src pad tagged with the capture pin category. The instance is
// counted even if making the LoopFile throws.
void LoopInstanceInit(GTypeInstance* Instance, gpointer) noexcept
{
    auto* self = reinterpret_cast<QvLoopFileSrc*>(Instance);
    ++SourcesMade;
    GstBaseSrc* source = GST_BASE_SRC(Instance);
    gst_base_src_set_live(source, TRUE);
    gst_base_src_set_format(source, GST_FORMAT_BYTES);
    try {
        self->file = new LoopFile(source);
    } catch (...) {
        self->file = nullptr;
    }
    GstPad* src = GST_BASE_SRC_PAD(source);
    g_object_set_data(G_OBJECT(src), kPinCategoryKey, GINT_TO_POINTER(kPinCategoryCapture));
}

// Creates the shared debug category on the first registration, before any of these elements can
// log.
template <class Instance, class Class>
bool Register(GType Parent, const char* TypeName, const char* Factory, GClassInitFunc ClassInit,
              GInstanceInitFunc InstanceInit)
{
    if (!qv_simulated_debug)
        GST_DEBUG_CATEGORY_INIT(qv_simulated_debug, "quorvidsimulated", 0, "Quorvid's simulated devices");
    return RegisterElement<Instance, Class>(Parent, TypeName, Factory, ClassInit, InstanceInit);
}

} // namespace

// Registers the framer first, so buildDvChain can make it by factory name, then the camera, the
// file source and the multiplexer. It stops at the first failure.
bool RegisterSimulatedSources()
{
    return Register<QvDvFramer, QvDvFramerClass>(GST_TYPE_ELEMENT, "QuorvidDvFramer", kDvFramerFactory,
                                                 FramerClassInit, FramerInstanceInit) &&
           Register<QvSimCamera, QvSimCameraClass>(GST_TYPE_BIN, "QuorvidSimCamera", kSimulatedCameraFactory,
                                                   CameraClassInit, CameraInstanceInit) &&
           Register<QvLoopFileSrc, QvLoopFileSrcClass>(GST_TYPE_PUSH_SRC, "QuorvidLoopFileSrc",
                                                       kLoopFileSourceFactory, LoopClassInit,
                                                       LoopInstanceInit) &&
           RegisterSimulatedMultiplexer();
}

} // namespace quorvid::platform::media
