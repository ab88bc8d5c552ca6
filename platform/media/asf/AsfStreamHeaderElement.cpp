// Between the stream's muxer and the stream's sink: the muxer's first buffer
// must be the header object with the data-object header, and is marked as
// the stream's header; what the muxer sends after the end or after a new
// segment (its rewrite of the header, which a live peer cannot take) is
// dropped; the muxer is told it cannot seek.
#include "platform/media/asf/AsfElementsPrivate.h"
#include "platform/media/asf/AsfPackets.h"

#include "platform/media/ElementRegistration.h"
#include "platform/media/HandOver.h"

#include <gst/gst.h>

namespace quorvid::platform::media::asf {

namespace {

GST_DEBUG_CATEGORY_STATIC(gHeaderDebug);
#define GST_CAT_DEFAULT gHeaderDebug

struct HeaderState {
    bool haveHeader = false;
    bool closed = false; // after EOS or a second segment
    int segments = 0;
    // The first segment waits for the caps the header makes (caps go first).
    GstEvent* segment = nullptr;
    void reset()
    {
        if (segment)
            gst_event_unref(segment);
        segment = nullptr;
        haveHeader = false;
        closed = false;
        segments = 0;
    }
    ~HeaderState()
    {
        if (segment)
            gst_event_unref(segment);
    }
};

struct QvAsfStreamHeader {
    GstElement parent;
    GstPad* sink;
    GstPad* src;
    HeaderState* state;
};
struct QvAsfStreamHeaderClass {
    GstElementClass parent_class;
};

GstElementClass* gHeaderParent = nullptr;

QvAsfStreamHeader* Self(GstObject* Parent)
{
    return reinterpret_cast<QvAsfStreamHeader*>(Parent);
}

GstFlowReturn HeaderChain(GstPad*, GstObject* Parent, GstBuffer* Buffer) noexcept
{
    try {
        auto* self = Self(Parent);
        auto& s = *self->state;
        TakeOver(&s);
        if (s.closed) {
            gst_buffer_unref(Buffer);
            return GST_FLOW_OK;
        }
        if (!s.haveHeader) {
            GstMapInfo map;
            if (!gst_buffer_map(Buffer, &map, GST_MAP_READ)) {
                gst_buffer_unref(Buffer);
                GST_ELEMENT_ERROR(self, STREAM, FAILED, ("the live stream's header cannot be read"),
                                  (nullptr));
                return GST_FLOW_ERROR;
            }
            const AsfHeaderInfo info = ParseAsfHeader(map.data, map.size);
            gst_buffer_unmap(Buffer, &map);
            if (!info.valid) {
                gst_buffer_unref(Buffer);
                GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("the stream's muxer gave no ASF header first"),
                                  (nullptr));
                return GST_FLOW_ERROR;
            }
            s.haveHeader = true;
            GST_INFO_OBJECT(self, "stream header of %" G_GSIZE_FORMAT " bytes, %u video stream(s)",
                            gsize(info.headerBytes), guint(info.videoStreams.size()));
            Buffer = gst_buffer_make_writable(Buffer);
            TakeOver(Buffer);
            GST_BUFFER_FLAG_SET(Buffer, GST_BUFFER_FLAG_HEADER);
            GstCaps* caps = gst_caps_new_empty_simple("video/x-ms-asf");
            gst_pad_push_event(self->src, gst_event_new_caps(caps));
            gst_caps_unref(caps);
            if (s.segment) {
                gst_pad_push_event(self->src, s.segment);
                s.segment = nullptr;
            }
        }
        // The buffer goes back to its pool on the sink's thread and its next
        // user (a grabber) reads it on another.
        HandOver(Buffer);
        return gst_pad_push(self->src, Buffer);
    } catch (...) {
        gst_buffer_unref(Buffer);
        return GST_FLOW_ERROR;
    }
}

gboolean HeaderSinkEvent(GstPad* Pad, GstObject* Parent, GstEvent* Event) noexcept
{
    try {
        auto* self = Self(Parent);
        auto& s = *self->state;
        TakeOver(&s);
        switch (GST_EVENT_TYPE(Event)) {
        case GST_EVENT_CAPS:
            // Our own caps follow the header.
            gst_event_unref(Event);
            return TRUE;
        case GST_EVENT_SEGMENT:
            if (++s.segments > 1) {
                GST_DEBUG_OBJECT(self, "a new segment ends the live stream");
                s.closed = true;
                gst_event_unref(Event);
                return TRUE;
            }
            if (!s.haveHeader) {
                if (s.segment)
                    gst_event_unref(s.segment);
                s.segment = Event;
                return TRUE;
            }
            break;
        case GST_EVENT_EOS:
            s.closed = true;
            break;
        case GST_EVENT_FLUSH_STOP:
        case GST_EVENT_STREAM_START:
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

gboolean HeaderSinkQuery(GstPad* Pad, GstObject* Parent, GstQuery* Query) noexcept
{
    // The muxer must write as to a live peer: nothing here can seek back.
    if (GST_QUERY_TYPE(Query) == GST_QUERY_SEEKING) {
        GstFormat format = GST_FORMAT_UNDEFINED;
        gst_query_parse_seeking(Query, &format, nullptr, nullptr, nullptr);
        gst_query_set_seeking(Query, format, FALSE, 0, -1);
        return TRUE;
    }
    return gst_pad_query_default(Pad, Parent, Query);
}

GstStateChangeReturn HeaderChangeState(GstElement* Element, GstStateChange Transition) noexcept
{
    auto* self = reinterpret_cast<QvAsfStreamHeader*>(Element);
    if (Transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        auto& s = *self->state;
        TakeOver(&s);
        s.reset();
    }
    return gHeaderParent->change_state(Element, Transition);
}

void HeaderFinalize(GObject* Object) noexcept
{
    delete reinterpret_cast<QvAsfStreamHeader*>(Object)->state;
    G_OBJECT_CLASS(gHeaderParent)->finalize(Object);
}

void HeaderInstanceInit(GTypeInstance* Instance, gpointer Class) noexcept
{
    auto* self = reinterpret_cast<QvAsfStreamHeader*>(Instance);
    self->state = new HeaderState;
    HandOver(self->state);
    auto* klass = GST_ELEMENT_CLASS(Class);
    self->sink = gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "sink"), "sink");
    self->src = gst_pad_new_from_template(gst_element_class_get_pad_template(klass, "src"), "src");
    gst_pad_set_chain_function(self->sink, HeaderChain);
    gst_pad_set_event_function(self->sink, HeaderSinkEvent);
    gst_pad_set_query_function(self->sink, HeaderSinkQuery);
    gst_element_add_pad(GST_ELEMENT(self), self->sink);
    gst_element_add_pad(GST_ELEMENT(self), self->src);
}

void HeaderClassInit(gpointer Class, gpointer) noexcept
{
    gHeaderParent = static_cast<GstElementClass*>(g_type_class_peek_parent(Class));
    G_OBJECT_CLASS(Class)->finalize = HeaderFinalize;
    auto* element = GST_ELEMENT_CLASS(Class);
    element->change_state = HeaderChangeState;
    gst_element_class_set_static_metadata(element, "ASF stream header", "Codec/Muxer",
                                          "Prepares a live ASF stream for clients that join at any time",
                                          "Quorvid");
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                                     gst_caps_from_string("video/x-ms-asf")));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                                                                     gst_caps_from_string("video/x-ms-asf")));
}

} // namespace

bool RegisterAsfStreamHeader()
{
    GST_DEBUG_CATEGORY_INIT(gHeaderDebug, "quorvidasfstreamheader", 0, "Quorvid's live ASF stream header");
    return RegisterElement<QvAsfStreamHeader, QvAsfStreamHeaderClass>(
        GST_TYPE_ELEMENT, "QuorvidAsfStreamHeader", kAsfStreamHeaderFactory, HeaderClassInit,
        HeaderInstanceInit);
}

} // namespace quorvid::platform::media::asf
