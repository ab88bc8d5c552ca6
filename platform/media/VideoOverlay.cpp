/*
 * Builds each display sink as a bin of conversion elements ending in an X sink, exposed through
 * one ghost "sink" pad, and drives the sink's video-overlay interface for window binding, redraw
 * and colour key. create() links the chain and turns off the sinks' own aspect handling, border
 * adding and key painting. For the Standard kind it replaces the ghost pad's query handler so caps
 * queries report any picture size. The free functions work on the X connection the caller owns:
 * painting the key as a window background and waiting for the server to finish pending requests. A
 * process-wide, mutex-guarded name lets tests swap the XVideo sink's element.
 */
#include "platform/media/VideoOverlay.h"

#include "platform/log/Log.h"
#include "platform/media/MediaSystem.h"

#include <X11/Xlib.h>
#include <gst/gst.h>
#include <gst/video/videooverlay.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace quorvid::platform::media {

namespace {

const LogCategory kLog{"media"};

// Null when the factory is missing; *Error then names the element.
GstElement* Make(const char* Factory, std::string* Error)
{
    GstElement* Element = gst_element_factory_make(Factory, nullptr);
    if (!Element && Error)
        *Error = std::string("GStreamer has no element ") + Factory;
    return Element;
}

std::mutex OverlayFactoryMutex;
std::string OverlayFactory; // guarded by OverlayFactoryMutex; empty: xvimagesink

// The XVideo name is read under the mutex, so a test's swap applies to every sink made after it.
std::string SinkFactory(VideoSinkKind Kind)
{
    switch (Kind) {
    case VideoSinkKind::XVideo: {
        std::lock_guard<std::mutex> Lock(OverlayFactoryMutex);
        return OverlayFactory.empty() ? std::string("xvimagesink") : OverlayFactory;
    }
    case VideoSinkKind::OpenGL:
        return "glimagesink";
    case VideoSinkKind::Standard:
        break;
    }
    return "ximagesink";
}

// The standard kind's input: it scales whatever comes to its window, so a
// caps query learns no size of it. (ximagesink offers its window's size
// first; a scaler or a camera in front would make its pictures that size,
// and the graph's picture would be the window's.)
std::atomic<GstPadQueryFunction> GhostQuery{nullptr}; // a ghost pad's own, for every other query

// Only caps queries on a pad with a target are rewritten; any other query goes to the ghost pad's
// own handler saved by create(). Example: a target answering width 640 and height 480 is widened
// to 1..G_MAXINT in both, pixel-aspect-ratio is dropped, and the result is cut down by the query's
// filter with the filter's order kept.
gboolean AnySizeQuery(GstPad* Pad, GstObject* Parent, GstQuery* Query) noexcept
{
    GstPad* Target =
        GST_QUERY_TYPE(Query) == GST_QUERY_CAPS ? gst_ghost_pad_get_target(GST_GHOST_PAD(Pad)) : nullptr;
    if (!Target)
        return GhostQuery.load()(Pad, Parent, Query);
    GstCaps* Taken = gst_pad_query_caps(Target, nullptr);
    gst_object_unref(Target);
    // The queried caps may be shared, so they are made writable, copied if needed, before their
    // fields change.
    Taken = gst_caps_make_writable(Taken);
    for (guint Index = 0; Index < gst_caps_get_size(Taken); ++Index) {
        GstStructure* Structure = gst_caps_get_structure(Taken, Index);
        gst_structure_set(Structure, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE,
                          1, G_MAXINT, nullptr);
        gst_structure_remove_field(Structure, "pixel-aspect-ratio");
    }
    // Widening can make structures equal, and simplifying merges them.
    Taken = gst_caps_simplify(Taken);
    GstCaps* Filter = nullptr;
    gst_query_parse_caps(Query, &Filter);
    if (Filter) {
        GstCaps* Both = gst_caps_intersect_full(Filter, Taken, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(Taken);
        Taken = Both;
    }
    gst_query_set_caps_result(Query, Taken);
    gst_caps_unref(Taken);
    return TRUE;
}

} // namespace

void InitXThreads()
{
    // Once per process; XInitThreads returns zero when Xlib cannot do threads, which is logged and
    // not treated as fatal.
    static std::once_flag Once;
    std::call_once(Once, [] {
        if (!XInitThreads())
            logWarning(kLog, "Xlib has no thread support: X video sinks may fail");
    });
}

struct VideoSink::Impl {
    VideoSinkKind kind = VideoSinkKind::Standard;
    // Taken from the floating reference in create() and released in the destructor.
    GstElement* bin = nullptr;  // our reference
    GstElement* sink = nullptr; // inside the bin
    std::uintptr_t window = 0;

    ~Impl()
    {
        if (bin) {
            // A bin nobody else holds must leave its states before it goes.
            if (GST_OBJECT_PARENT(bin) == nullptr)
                gst_element_set_state(bin, GST_STATE_NULL);
            gst_object_unref(bin);
        }
    }
};

VideoSink::VideoSink(std::unique_ptr<Impl> Body) : impl_(std::move(Body)) {}
VideoSink::~VideoSink() = default;

std::unique_ptr<VideoSink> VideoSink::create(VideoSinkKind Kind, std::string* Error)
{
    InitXThreads();
    std::string Why;
    if (!InitialiseMedia(&Why)) {
        if (Error)
            *Error = Why;
        return nullptr;
    }
    // The kind's converters, then its sink, linked in this order.
    std::vector<std::string> Chain;
    if (Kind == VideoSinkKind::OpenGL)
        Chain = {"glupload", "glcolorconvert"};
    else if (Kind == VideoSinkKind::XVideo)
        Chain = {"videoconvert"};
    else
        Chain = {"videoconvert", "videoscale"};
    Chain.push_back(SinkFactory(Kind));

    auto Body = std::make_unique<Impl>();
    Body->kind = Kind;
    Body->bin = gst_bin_new(nullptr);
    gst_object_ref_sink(Body->bin);
    GstElement* Previous = nullptr;
    GstElement* First = nullptr;
    for (const std::string& Name : Chain) {
        const char* Factory = Name.c_str();
        // On any failure the Body goes out of scope: its destructor sets the unparented bin to
        // NULL and releases it along with every element added so far.
        GstElement* Element = Make(Factory, Error);
        if (!Element)
            return nullptr;
        gst_bin_add(GST_BIN(Body->bin), Element);
        if (Previous && !gst_element_link(Previous, Element)) {
            if (Error)
                *Error = std::string("cannot link ") + Factory;
            return nullptr;
        }
        if (!First)
            First = Element;
        Previous = Element;
    }
    Body->sink = Previous;
    // The window's shape is the owner's choice: stretch rather than add bars.
    if (Kind == VideoSinkKind::Standard) {
        GstIterator* It = gst_bin_iterate_elements(GST_BIN(Body->bin));
        GValue Item = G_VALUE_INIT;
        while (gst_iterator_next(It, &Item) == GST_ITERATOR_OK) {
            auto* Element = GST_ELEMENT(g_value_get_object(&Item));
            // Set on whichever element in the bin has "add-borders", since stretching needs no
            // bars.
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(Element), "add-borders"))
                g_object_set(Element, "add-borders", FALSE, nullptr);
            g_value_reset(&Item);
        }
        g_value_unset(&Item);
        gst_iterator_free(It);
    }
    // Properties are looked up first, as not every sink has them.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(Body->sink), "force-aspect-ratio"))
        g_object_set(Body->sink, "force-aspect-ratio", FALSE, nullptr);
    // The owner paints the key (PaintColorKeyBackground), so the sink must not.
    if (Kind == VideoSinkKind::XVideo &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(Body->sink), "autopaint-colorkey"))
        g_object_set(Body->sink, "autopaint-colorkey", FALSE, nullptr);
    // The ghost pad forwards to the chain's first element, so a graph links to the bin as to one
    // element.
    GstPad* Target = gst_element_get_static_pad(First, "sink");
    GstPad* Ghost = gst_ghost_pad_new("sink", Target);
    gst_object_unref(Target);
    if (Kind == VideoSinkKind::Standard) {
        // The ghost pad's own handler is kept for the queries AnySizeQuery passes on; the slot is
        // process-wide, and each Standard sink stores into it again.
        GhostQuery = GST_PAD_QUERYFUNC(Ghost);
        gst_pad_set_query_function(Ghost, &AnySizeQuery);
    }
    gst_element_add_pad(Body->bin, Ghost);
    // The owner's widget keeps mouse and key events; setWindow repeats this after binding a
    // window.
    if (GST_IS_VIDEO_OVERLAY(Body->sink))
        gst_video_overlay_handle_events(GST_VIDEO_OVERLAY(Body->sink), FALSE);
    return std::unique_ptr<VideoSink>(new VideoSink(std::move(Body)));
}

VideoSinkKind VideoSink::kind() const
{
    return impl_->kind;
}

void* VideoSink::element() const
{
    return impl_->bin;
}

bool VideoSink::probe(std::string* Error)
{
    GstElement* Sink = impl_->sink;
    GstState Current = GST_STATE_NULL;
    // A zero timeout reads the current state only, without waiting for a change in progress.
    gst_element_get_state(Sink, &Current, nullptr, 0);
    if (Current != GST_STATE_NULL)
        return true; // already open: it works
    // Going to READY opens the display; returning to NULL frees it whether or not the open worked,
    // so only a failed READY counts as failure.
    const GstStateChangeReturn Result = gst_element_set_state(Sink, GST_STATE_READY);
    gst_element_set_state(Sink, GST_STATE_NULL);
    if (Result != GST_STATE_CHANGE_FAILURE)
        return true;
    std::string Why = SinkFactory(impl_->kind) + " cannot open the display";
    // The sink posts its reason on its bus, which is none while it is alone;
    // its element messages went nowhere, so the reason is the generic one.
    if (Error)
        *Error = Why;
    logInfo(kLog, Why);
    return false;
}

bool VideoSink::setWindow(std::uintptr_t Window)
{
    if (!GST_IS_VIDEO_OVERLAY(impl_->sink))
        return false;
    // Stored for window() and for expose(), which does nothing while it is 0.
    impl_->window = Window;
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(impl_->sink), guintptr(Window));
    gst_video_overlay_handle_events(GST_VIDEO_OVERLAY(impl_->sink), FALSE);
    return true;
}

std::uintptr_t VideoSink::window() const
{
    return impl_->window;
}

void VideoSink::expose()
{
    if (impl_->window && GST_IS_VIDEO_OVERLAY(impl_->sink))
        gst_video_overlay_expose(GST_VIDEO_OVERLAY(impl_->sink));
}

bool VideoSink::setColorKey(std::uint32_t Rgb)
{
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(impl_->sink), "colorkey"))
        return false;
    // Only the low 24 bits count: 0xFF00FF00 is set as 0x00FF00.
    g_object_set(impl_->sink, "colorkey", gint(Rgb & 0xFFFFFF), nullptr);
    return true;
}

std::optional<std::uint32_t> VideoSink::colorKey() const
{
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(impl_->sink), "colorkey"))
        return std::nullopt;
    gint Key = 0;
    g_object_get(impl_->sink, "colorkey", &Key, nullptr);
    return std::uint32_t(Key) & 0xFFFFFFu;
}

bool VideoSink::pictureSize(int& Width, int& Height) const
{
    GstPad* Input = gst_element_get_static_pad(impl_->bin, "sink");
    // The ghost pad has no current caps before negotiation, which leaves Width and Height
    // untouched and returns false.
    GstCaps* Caps = Input ? gst_pad_get_current_caps(Input) : nullptr;
    if (Input)
        gst_object_unref(Input);
    const GstStructure* Structure =
        Caps && gst_caps_get_size(Caps) ? gst_caps_get_structure(Caps, 0) : nullptr;
    gint W = 0, H = 0;
    const bool Known = Structure && gst_structure_get_int(Structure, "width", &W) &&
                       gst_structure_get_int(Structure, "height", &H) && W > 0 && H > 0;
    if (Caps)
        gst_caps_unref(Caps);
    if (Known) {
        Width = W;
        Height = H;
    }
    return Known;
}

std::uint64_t VideoSink::framesRendered() const
{
    // The GL sink is itself a bin: its counting sink is its "sink".
    GstElement* Counting = impl_->sink;
    GstElement* Inner = nullptr;
    // A sink with no "stats" but a "sink" property holds its counting sink inside; g_object_get
    // returns that with a reference, which is released on every path below.
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(Counting), "stats") &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(Counting), "sink")) {
        g_object_get(Counting, "sink", &Inner, nullptr);
        Counting = Inner;
    }
    // Zero when no element reports stats or the stats lack a "rendered" field.
    if (!Counting || !g_object_class_find_property(G_OBJECT_GET_CLASS(Counting), "stats")) {
        if (Inner)
            gst_object_unref(Inner);
        return 0;
    }
    GstStructure* Stats = nullptr;
    g_object_get(Counting, "stats", &Stats, nullptr);
    if (Inner)
        gst_object_unref(Inner);
    if (!Stats)
        return 0;
    guint64 Rendered = 0;
    gst_structure_get_uint64(Stats, "rendered", &Rendered);
    gst_structure_free(Stats);
    return Rendered;
}

void SyncWindowRequests(void* XDisplay)
{
    // No display: nothing to wait for.
    if (auto* Dpy = static_cast<Display*>(XDisplay))
        XSync(Dpy, False);
}

bool PaintColorKeyBackground(void* XDisplay, std::uintptr_t WindowId, std::optional<std::uint32_t> Rgb)
{
    auto* Dpy = static_cast<Display*>(XDisplay);
    if (!Dpy || WindowId == 0)
        return false;
    const auto Handle = static_cast<Window>(WindowId);
    // With no key the background pixmap becomes None, so the server stops filling exposed areas.
    if (!Rgb) {
        XSetWindowBackgroundPixmap(Dpy, Handle, None);
        XFlush(Dpy);
        return true;
    }
    XWindowAttributes Attributes{};
    if (!XGetWindowAttributes(Dpy, Handle, &Attributes))
        return false;
    // The pixel value of the key on this window's visual (TrueColor packs it
    // by the visual's masks, 16-bit screens included).
    XColor Colour{};
    // Each 8-bit channel is widened to XColor's 16 bits by 257: 0xFF gives 65535 and 0x80 gives
    // 32896.
    Colour.red = static_cast<unsigned short>(((*Rgb >> 16) & 0xFF) * 257);
    Colour.green = static_cast<unsigned short>(((*Rgb >> 8) & 0xFF) * 257);
    Colour.blue = static_cast<unsigned short>((*Rgb & 0xFF) * 257);
    Colour.flags = DoRed | DoGreen | DoBlue;
    // XAllocColor fills in the pixel value for the colour on the window's own colour map; on
    // failure the background stays as it was.
    if (!XAllocColor(Dpy, Attributes.colormap, &Colour)) {
        logWarning(kLog, "the colour key cannot be painted: no such colour on the window's colour map");
        return false;
    }
    XSetWindowBackground(Dpy, Handle, Colour.pixel);
    // Clearing repaints the window with the new background now rather than on the next expose, and
    // the flush sends the requests without waiting for them.
    XClearWindow(Dpy, Handle);
    XFlush(Dpy);
    return true;
}

void SetOverlaySinkFactoryForTests(std::string Factory)
{
    std::lock_guard<std::mutex> Lock(OverlayFactoryMutex);
    // Only sinks made after this call use the new element; an empty name goes back to xvimagesink.
    OverlayFactory = std::move(Factory);
}

} // namespace quorvid::platform::media
