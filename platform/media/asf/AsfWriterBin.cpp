// The ASF writer bin (see AsfWriter.h).
#include "platform/media/asf/AsfElementsPrivate.h"
#include "platform/media/asf/AsfStreamServer.h"

#include "platform/codecs/WmvEncoder.h"
#include "platform/log/Log.h"
#include "platform/media/ElementRegistration.h"
#include "platform/media/GraphElements.h"
#include "platform/media/HandOver.h"
#include "platform/media/RunningTime.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace quorvid::platform::media::asf {

namespace {

// The log category for every message of the writer: set-up failures, lost packets of the live
// stream, file changes and the names of finished files.
const LogCategory kLog{"asf"};

// Declared ahead so that ControlBlock can point at the writer's state before that type is defined.
struct AsfWriterState;

// The block handed out by the "control-interface" property. MakeAsfWriterElement copies the first
// pointer-sized bytes of the block into a function pointer and calls it, so query must stay the
// first member and must point at a function taking this block.
struct ControlBlock {
    void* (*query)(void* Block, const char* Iid);
    AsfWriterState* self;
};

// The instance of the writer element. The GstBin comes first because GObject code casts the
// instance to its parent. state is created in WriterInstanceInit and deleted in WriterFinalize, so
// it lives exactly as long as the element.
struct QvAsfWriter {
    GstBin parent;
    AsfWriterState* state;
};
// The class adds nothing to GstBin's class; only the virtual functions installed in
// WriterClassInit differ.
struct QvAsfWriterClass {
    GstBinClass parent_class;
};

// Set in WriterClassInit to the parent class, so that change_state and finalize can chain up to
// GstBin's own.
GstBinClass* gWriterParent = nullptr;

// Property ids start at 1 because GObject refuses id 0.
enum WriterProp : guint { PropControl = 1 };

// The half-size stages of the deinterlace table: the caps filter after a
// scaler follows each new input size.
struct HalfScale {
    // The capsfilter after the half-size scaler; OnHalfScaleCaps rewrites its caps whenever the
    // input size changes.
    GstElement* caps = nullptr;
    // True: halve the width as well as the height; false: keep the width and halve only the
    // height.
    bool halfWidth = false;
};

// The live stream's buffers go to its server as the muxer writes them (on
// the streaming thread); the server copies what it keeps.
GstFlowReturn OnStreamSample(GstAppSink* Sink, gpointer Server) noexcept
{
    // With no sample there is nothing to hand on; the branch still reports success so the pipeline
    // goes on.
    GstSample* sample = gst_app_sink_pull_sample(Sink);
    if (!sample)
        return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    // A buffer that cannot be mapped is skipped. The HEADER flag tells the server that this buffer
    // starts a new stream header. An exception from push is caught here so it never crosses into
    // GStreamer's C code, and GST_FLOW_OK is returned even then: a lost packet of the live stream
    // never stops the recording.
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        try {
            static_cast<AsfStreamServer*>(Server)->push(
                map.data, map.size, GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER));
        } catch (...) {
            logError(kLog, "a packet of the live stream was lost");
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Called when the app sink sees the end of the stream; the server then lets its clients finish and
// closes them.
void OnStreamEnd(GstAppSink*, gpointer Server) noexcept
{
    try {
        static_cast<AsfStreamServer*>(Server)->endStream();
    } catch (...) {
        logError(kLog, "the end of the live stream was lost");
    }
}

// An event probe on the half-size scaler's sink pad. On each caps event it reads the incoming
// width and height and sets the following capsfilter to half the height, and half the width when
// halfWidth is set, so the scaler negotiates the smaller size. Other events pass untouched, and
// the event is always let through.
GstPadProbeReturn OnHalfScaleCaps(GstPad*, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    try {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
            return GST_PAD_PROBE_OK;
        auto* half = static_cast<HalfScale*>(Data);
        TakeOver(half);
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        int width = 0;
        int height = 0;
        if (caps && gst_caps_get_size(caps) > 0) {
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(s, "width", &width);
            gst_structure_get_int(s, "height", &height);
        }
        // Each halved side is at least 2. Example: 720x576 in gives 360x288 with halfWidth and
        // 720x288 without; a height of 3 gives 2. When the caps carry no usable size (either side
        // 1 or less, or absent), ANY caps let the scaler keep the size it is given.
        GstCaps* size = width > 1 && height > 1
                            ? gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT,
                                                  half->halfWidth ? std::max(2, width / 2) : width, "height",
                                                  G_TYPE_INT, std::max(2, height / 2), nullptr)
                            : gst_caps_new_any();
        // The capsfilter takes its new caps before this caps event reaches the scaler's output, so
        // the next negotiation already sees the new size.
        g_object_set(half->caps, "caps", size, nullptr);
        gst_caps_unref(size);
    } catch (...) {
        logError(kLog, "the half-size stage failed to follow a new picture size");
    }
    return GST_PAD_PROBE_OK;
}

// One input of the file's muxer: the queue's output, and where it moves when
// a new file begins.
struct FileInput {
    // One reference of our own, released in ~FileSwitch.
    GstPad* queueSrc = nullptr;
    bool video = false;
    // A request pad of the new muxer with one reference of our own; move links it and drops that
    // reference.
    GstPad* pending = nullptr; // the new muxer's pad while a change waits
    // Zero for the first file, so its times pass unchanged; afterwards the time of the key frame
    // that began the current file.
    GstClockTime base = 0;     // subtracted from every time this input writes
};

// A change of file: video moves at its first key frame from the time the
// change was asked at (frames captured before it, still on their way through
// the encoder and the queues, stay in the old file), and that frame's time
// becomes the new file's 0; sound follows with its first buffer from that
// time on. The old muxer gets the end of each input as it leaves, so it
// finishes its file (index and header) on its own.
struct FileSwitch {
    // Guards every field; taken by the buffer probe on the streaming threads and by startNewFile
    // on the caller's thread.
    std::mutex mutex;
    // At most two inputs, filled by branch for the file muxer only; count tells how many are in
    // use.
    FileInput inputs[2];
    int count = 0;
    // With video, sound waits for video's key frame to set newBase; without video, sound itself
    // picks the moment of the change.
    bool hasVideo = false;
    // True from startNewFile until every input has moved; while true, a second change is refused.
    bool switching = false;
    GstClockTime askedAt = GST_CLOCK_TIME_NONE; // running time; none: at once
    // Set from the key frame that moves video; sound moves only once this is valid.
    GstClockTime newBase = GST_CLOCK_TIME_NONE;

    // Drops the references held on the queues' pads and on any new muxer pad still waiting.
    ~FileSwitch()
    {
        for (int i = 0; i < count; ++i) {
            if (inputs[i].queueSrc)
                gst_object_unref(inputs[i].queueSrc);
            if (inputs[i].pending)
                gst_object_unref(inputs[i].pending);
        }
    }

    // Called with mutex held. The queue is unlinked first, because a pad has one peer only; then
    // the old muxer's pad gets EOS directly, so that muxer finishes this input, and the queue is
    // linked to the new muxer's pad. If the link fails the input is left unlinked and only a log
    // line says so. switching clears once no input has a pending pad.
    void move(FileInput& Input, GstClockTime Base)
    {
        if (GstPad* old = gst_pad_get_peer(Input.queueSrc)) {
            gst_pad_unlink(Input.queueSrc, old);
            gst_pad_send_event(old, gst_event_new_eos());
            gst_object_unref(old);
        }
        if (gst_pad_link(Input.queueSrc, Input.pending) != GST_PAD_LINK_OK)
            logError(kLog, "the new file's muxer refused an input");
        gst_object_unref(Input.pending);
        Input.pending = nullptr;
        Input.base = Base;
        bool waiting = false;
        for (int i = 0; i < count; ++i)
            waiting = waiting || inputs[i].pending;
        switching = waiting;
    }
};

// A buffer probe on each file queue's output. Example: a change asked at 10.0 s; a video key frame
// with PTS 10.4 s moves video with base 10.4 s and sets newBase. A sound buffer at 10.38 s still
// goes to the old file; one at 10.41 s moves sound with the same base and reaches the new file at
// 0.01 s.
GstPadProbeReturn OnFileInputBuffer(GstPad* Pad, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    try {
        auto* sw = static_cast<FileSwitch*>(Data);
        TakeOver(sw);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(Info);
        std::lock_guard lock(sw->mutex);
        FileInput* input = nullptr;
        for (int i = 0; i < sw->count; ++i)
            if (sw->inputs[i].queueSrc == Pad)
                input = &sw->inputs[i];
        if (!input || !buffer)
            return GST_PAD_PROBE_OK;
        TakeOver(buffer);
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        // Only a buffer with a valid PTS can trigger a move, and only for an input whose pad is
        // still waiting.
        if (sw->switching && input->pending && GST_CLOCK_TIME_IS_VALID(pts)) {
            if (input->video || !sw->hasVideo) {
                // A key frame is a buffer without DELTA_UNIT. With no askedAt, the first such
                // buffer moves the input; otherwise frames from before the request stay in the old
                // file.
                if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) &&
                    (!GST_CLOCK_TIME_IS_VALID(sw->askedAt) || pts >= sw->askedAt)) {
                    sw->newBase = pts;
                    sw->move(*input, pts);
                }
            } else if (GST_CLOCK_TIME_IS_VALID(sw->newBase) && pts >= sw->newBase) {
                sw->move(*input, sw->newBase);
            }
        }
        // A base of 0 needs no shift, so the buffer passes as it is and is not made writable.
        if (input->base == 0)
            return GST_PAD_PROBE_OK;
        // Making the buffer writable may give a copy; the probe's data is replaced with it below,
        // so the shifted buffer is the one that goes on.
        buffer = gst_buffer_make_writable(buffer);
        // Times before the base become 0 rather than wrapping round. Example: base 10.4 s and a
        // DTS of 10.36 s give 0. Invalid times stay invalid.
        auto shift = [&](GstClockTime Time) {
            return GST_CLOCK_TIME_IS_VALID(Time) ? (Time > input->base ? Time - input->base : 0) : Time;
        };
        GST_BUFFER_PTS(buffer) = shift(GST_BUFFER_PTS(buffer));
        GST_BUFFER_DTS(buffer) = shift(GST_BUFFER_DTS(buffer));
        HandOver(buffer);
        // The probe passes on the writable, shifted buffer in place of the original.
        GST_PAD_PROBE_INFO_DATA(Info) = buffer;
    } catch (...) {
        logError(kLog, "a change of file failed");
    }
    return GST_PAD_PROBE_OK;
}

// The old file's muxer and sink, taken away once the file is finished.
struct FinishedFile {
    GstElement* mux;
    GstElement* sink;
    std::string name;
};

// Runs on GStreamer's pool thread through gst_element_call_async. The elements are brought to NULL
// before they leave the bin, so they are stopped when the bin drops its reference.
void RemoveFinishedFile(GstElement* Bin, gpointer Data) noexcept
{
    auto* old = static_cast<FinishedFile*>(Data);
    gst_element_set_state(old->mux, GST_STATE_NULL);
    gst_element_set_state(old->sink, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(Bin), old->mux);
    gst_bin_remove(GST_BIN(Bin), old->sink);
    logInfo(kLog, "finished the ASF file \"" + old->name + "\"");
}

// A downstream event probe on the old file sink's input. That sink sees EOS only after the old
// muxer has had EOS on every input and written its file. Other events pass; after EOS the probe
// removes itself, which frees its own FinishedFile through the destroy notify, so the asynchronous
// call gets a copy of its own.
GstPadProbeReturn OnFinishedFileEnd(GstPad*, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_EOS)
        return GST_PAD_PROBE_OK;
    auto* old = static_cast<FinishedFile*>(Data);
    // Without a parent bin the elements are already out of it, and nothing is removed.
    GstObject* bin = gst_object_get_parent(GST_OBJECT(old->sink));
    if (bin) {
        // The elements stop and leave the bin on a thread of GStreamer's pool,
        // never on the streaming thread that is finishing them.
        gst_element_call_async(GST_ELEMENT(bin), RemoveFinishedFile, new FinishedFile(*old),
                               [](gpointer D) { delete static_cast<FinishedFile*>(D); });
        gst_object_unref(bin);
    }
    return GST_PAD_PROBE_REMOVE;
}

// Maps the sound codec to its encoder factory; Wma2, and any value not listed, falls through to
// avenc_wmav2.
const char* AudioEncoderFactory(AsfAudioCodec Codec)
{
    switch (Codec) {
    case AsfAudioCodec::Wma1:
        return "avenc_wmav1";
    case AsfAudioCodec::Mp3:
        return "lamemp3enc";
    case AsfAudioCodec::Wma2:
        break;
    }
    return "avenc_wmav2";
}

// The writer's control interface and everything its bin builds; one per writer element. mutex
// guards the settings, the file pair, the server and the configured flag.
struct AsfWriterState final : IAsfWriterControl {
    // The block is filled here, so the control-interface property works from the moment the
    // instance exists.
    explicit AsfWriterState(GstBin* Bin) : bin(Bin)
    {
        block.query = &Query;
        block.self = this;
    }

    // Gives the interface only for kAsfWriterControlIid; any other id, or none, gives null.
    static void* Query(void* Block, const char* Iid)
    {
        auto* self = static_cast<ControlBlock*>(Block)->self;
        if (Iid && std::strcmp(Iid, kAsfWriterControlIid) == 0)
            return static_cast<IAsfWriterControl*>(self);
        return nullptr;
    }

    // Checks run before anything is built; the settings are copied only once they pass. Then the
    // file branch (muxer and sink), the stream branch (muxer, header element, app sink and
    // server), the video and sound chains, the links of each chain's tail to the muxers, and the
    // valves in front of each chain are made, and last the ghost pads are pointed at the chains.
    bool configure(const AsfWriterSettings& Settings, std::string* Error) override
    {
        std::lock_guard lock(mutex);
        auto fail = [&](const std::string& Why) {
            logError(kLog, "the ASF writer cannot be set up: " + Why);
            if (Error)
                *Error = Why;
            return false;
        };
        if (configured)
            return fail("the writer is already set up");
        // Only NULL and READY are allowed; a graph that is PAUSED or PLAYING is refused.
        if (GST_STATE(GST_ELEMENT(bin)) > GST_STATE_READY)
            return fail("the writer can only be set up while its graph is stopped");
        if (!Settings.video.enabled && !Settings.audio.enabled)
            return fail("the profile has neither video nor sound");
        if (Settings.fileName.empty() && !Settings.streaming.enabled)
            return fail("the writer has neither a file nor a stream to write");
        const std::string missing = MissingAsfComponents();
        if (!missing.empty())
            return fail("missing here: " + missing);
        // Both sides must be even and at least 2. Example: 320x240 passes; 321x240 or 2x1 is
        // refused.
        if (Settings.video.enabled && (Settings.video.width < 2 || Settings.video.height < 2 ||
                                       Settings.video.width % 2 || Settings.video.height % 2))
            return fail("the picture size " + std::to_string(Settings.video.width) + "x" +
                        std::to_string(Settings.video.height) + " is not an even size");
        settings = Settings;

        std::string why;
        GstElement* fileMuxer = nullptr;
        GstElement* streamMux = nullptr;
        if (!settings.fileName.empty()) {
            fileMuxer = make("avmux_asf", "file-mux", why);
            GstElement* sink = make("filesink", "file-sink", why);
            if (!fileMuxer || !sink)
                return fail(why);
            // Written through: a killed recording keeps what was muxed.
            g_object_set(sink, "location", settings.fileName.c_str(), "buffer-mode", 2, "sync", FALSE,
                         "async", FALSE, nullptr);
            if (!gst_element_link(fileMuxer, sink))
                return fail("cannot link the muxer to the file sink");
            this->fileMux = fileMuxer;
            this->fileSink = sink;
        }
        if (settings.streaming.enabled) {
            // The stream branch runs from its own muxer through the stream header element to an
            // app sink.
            streamMux = make("avmux_asf", "stream-mux", why);
            GstElement* header = make(kAsfStreamHeaderFactory, "stream-header", why);
            if (!streamMux || !header)
                return fail(why);
            GstElement* clients = make("appsink", "stream-sink", why);
            if (!clients)
                return fail(why);
            // The server keeps its own queue per client; nothing waits here
            // (nor at the end, when there is no server to take the stream).
            g_object_set(clients, "sync", FALSE, "async", FALSE, "qos", FALSE, "max-buffers", 1, "drop", TRUE,
                         "wait-on-eos", FALSE, "enable-last-sample", FALSE, nullptr);
            if (!gst_element_link_many(streamMux, header, clients, nullptr))
                return fail("cannot link the stream's muxer");
            // A port that cannot be opened costs the stream, never the
            // recording: the writer goes on and serves nothing (port 0).
            server = std::make_unique<AsfStreamServer>();
            if (server->start(settings.streaming, &why)) {
                GstAppSinkCallbacks callbacks{};
                callbacks.new_sample = OnStreamSample;
                callbacks.eos = OnStreamEnd;
                // The server is the callbacks' user data with no destroy notify; it lives in this
                // state, which lives until the element is finalized.
                gst_app_sink_set_callbacks(GST_APP_SINK(clients), &callbacks, server.get(), nullptr);
            } else {
                logError(kLog, "the ASF writer goes on without its live stream: " + why);
                server.reset();
            }
        }

        // Each build gives a head (where the input enters) and a tail (the running-time identity);
        // a disabled stream leaves both null.
        GstElement* videoHead = nullptr;
        GstElement* videoTail = nullptr;
        if (settings.video.enabled && !buildVideo(videoHead, videoTail, why))
            return fail(why);
        GstElement* audioHead = nullptr;
        GstElement* audioTail = nullptr;
        if (settings.audio.enabled && !buildAudio(audioHead, audioTail, why))
            return fail(why);
        // A null muxer is skipped by branch, so a file-only or stream-only writer links only the
        // muxer it has.
        if (videoTail && !branch(videoTail, "video", fileMuxer, streamMux, why))
            return fail(why);
        if (audioTail && !branch(audioTail, "audio", fileMuxer, streamMux, why))
            return fail(why);
        // Each input holds or lets its stream through itself (pause, start and
        // stop times), so a graph needs no tee with a queue and a discarded
        // second output in front of it only to control the stream: those cost
        // two streaming threads and their hand-offs per stream while recording.
        if ((videoHead && !controlled(videoHead, "video-control", why)) ||
            (audioHead && !controlled(audioHead, "audio-control", why)))
            return fail(why);

        // Points a ghost input at its chain's head and stores that head on the ghost pad under
        // kStreamControlKey; an input whose stream is disabled is removed from the element.
        auto target = [&](const char* PadName, GstElement* Head) {
            GstPad* ghost = gst_element_get_static_pad(GST_ELEMENT(bin), PadName);
            if (!ghost)
                return;
            if (Head) {
                GstPad* sink = gst_element_get_static_pad(Head, "sink");
                gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), sink);
                gst_object_unref(sink);
                g_object_set_data(G_OBJECT(ghost), kStreamControlKey, Head);
            } else {
                gst_element_remove_pad(GST_ELEMENT(bin), ghost);
            }
            gst_object_unref(ghost);
        };
        target("vids", videoHead);
        target("auds", audioHead);
        // Everything inside follows the bin's state from here on.
        gst_bin_sync_children_states(bin);
        configured = true;
        logInfo(kLog, "ASF writer: " +
                          (settings.video.enabled ? std::string(wmvEncoderName(static_cast<WmvCodec>(
                                                        static_cast<int>(settings.video.codec)))) +
                                                        " " + std::to_string(settings.video.width) + "x" +
                                                        std::to_string(settings.video.height)
                                                  : std::string("no video")) +
                          ", " +
                          (settings.audio.enabled ? std::string(AudioEncoderFactory(settings.audio.codec))
                                                  : std::string("no sound")) +
                          (settings.fileName.empty() ? std::string() : ", to \"" + settings.fileName + "\""));
        return true;
    }

    // 0 without a server, and also while the server is stopped (after the graph has gone to NULL).
    int streamPort() const override
    {
        std::lock_guard lock(mutex);
        return server && server->serving() ? server->port() : 0;
    }
    std::string streamUrl() const override
    {
        std::lock_guard lock(mutex);
        return server && server->serving() ? server->url() : std::string();
    }

    // Clients are let in only while the stream sink runs; the port closes
    // when the graph stops and opens again when it is prepared again.
    void stateChanged(GstStateChange Transition)
    {
        std::lock_guard lock(mutex);
        if (!server)
            return;
        switch (Transition) {
        // A server that was stopped starts again on the port it last had, so a restarted graph
        // keeps its URL when that port is free. The first start, in configure, leaves the server
        // already serving, and this step does nothing.
        case GST_STATE_CHANGE_NULL_TO_READY:
            if (!server->serving()) {
                auto again = settings.streaming;
                again.port = lastPort;
                std::string why;
                if (!server->start(again, &why))
                    logError(kLog, "the live stream cannot be served again: " + why);
            }
            break;
        case GST_STATE_CHANGE_READY_TO_PAUSED:
            server->setStreamRunning(true);
            break;
        case GST_STATE_CHANGE_PAUSED_TO_READY:
            server->setStreamRunning(false);
            break;
        case GST_STATE_CHANGE_READY_TO_NULL:
            // Remembered before stopping; port() after stop may no longer give the bound port.
            lastPort = server->port();
            server->stop();
            break;
        default:
            break;
        }
    }

    // Builds a new muxer and file sink, marks the old sink to be removed once finished, requests
    // the new muxer's pads for each input, records when the change was asked, and asks the encoder
    // for a key frame. The actual move happens later in OnFileInputBuffer; this call only prepares
    // it.
    bool startNewFile(const std::string& FileName, std::string* Error) override
    {
        std::lock_guard lock(mutex);
        auto fail = [&](const std::string& Why) {
            logError(kLog, "cannot start a new ASF file: " + Why);
            if (Error)
                *Error = Why;
            return false;
        };
        if (!configured || !fileMux)
            return fail("the writer writes no file");
        if (FileName.empty())
            return fail("no file name");
        // Running times exist only from PAUSED on, so a writer in NULL or READY cannot switch.
        if (GST_STATE(GST_ELEMENT(bin)) < GST_STATE_PAUSED)
            return fail("the writer is not running");
        {
            std::lock_guard switchLock(fileSwitch.mutex);
            // A change whose inputs have not all moved is still in progress; a second one would
            // replace pads still pending.
            if (fileSwitch.switching)
                return fail("the previous change of file has not happened yet");
        }
        ++fileNumber;
        std::string why;
        // Names numbered from 1 on (file-mux-1, file-sink-1 and so on) keep every element name in
        // the bin unique while old and new pairs coexist.
        GstElement* mux = make("avmux_asf", "file-mux-" + std::to_string(fileNumber), why);
        GstElement* sink = make("filesink", "file-sink-" + std::to_string(fileNumber), why);
        if (!mux || !sink)
            return fail(why);
        g_object_set(sink, "location", FileName.c_str(), "buffer-mode", 2, "sync", FALSE, "async", FALSE,
                     nullptr);
        if (!gst_element_link(mux, sink))
            return fail("cannot link the new muxer to its file");
        // The sink follows the bin's state first, so it is ready before the muxer starts pushing
        // into it.
        gst_element_sync_state_with_parent(sink);
        gst_element_sync_state_with_parent(mux);
        // The old file is taken away once its muxer has finished it.
        GstPad* oldSinkPad = gst_element_get_static_pad(fileSink, "sink");
        gst_pad_add_probe(oldSinkPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnFinishedFileEnd,
                          new FinishedFile{fileMux, fileSink, settings.fileName},
                          [](gpointer D) { delete static_cast<FinishedFile*>(D); });
        gst_object_unref(oldSinkPad);
        GstPad* videoQueue = nullptr;
        // The inputs' times are running times (each input's identity keeps
        // one segment), the live sources' capture times.
        const GstClockTime now = RunningTimeNow(GST_ELEMENT(bin));
        {
            std::lock_guard switchLock(fileSwitch.mutex);
            for (int i = 0; i < fileSwitch.count; ++i) {
                FileInput& input = fileSwitch.inputs[i];
                // Requested under the switch lock, so the buffer probe never sees a partly
                // prepared change.
                input.pending = gst_element_request_pad_simple(mux, input.video ? "video_%u" : "audio_%u");
                if (input.video)
                    videoQueue = input.queueSrc;
            }
            fileSwitch.askedAt = now;
            fileSwitch.newBase = GST_CLOCK_TIME_NONE;
            fileSwitch.switching = true;
        }
        // Ask the encoder for a key frame from now on rather than at the end
        // of its group.
        if (videoQueue)
            gst_pad_send_event(videoQueue, gst_video_event_new_upstream_force_key_unit(now, TRUE, 0));
        // From here the writer names the new pair; the old one lives on in the bin until its EOS
        // probe removes it.
        fileMux = mux;
        fileSink = sink;
        settings.fileName = FileName;
        logInfo(kLog, "the ASF recording goes on in \"" + FileName + "\"");
        return true;
    }

    std::string currentFileName() const override
    {
        std::lock_guard lock(mutex);
        return settings.fileName;
    }

    int videoWidth() const override
    {
        std::lock_guard lock(mutex);
        return settings.video.enabled ? settings.video.width : 0;
    }
    int videoHeight() const override
    {
        std::lock_guard lock(mutex);
        return settings.video.enabled ? settings.video.height : 0;
    }

    // Adds the new element to the bin, which then owns it; on failure Why names the missing
    // factory and null is returned.
    GstElement* make(const char* Factory, const std::string& Name, std::string& Why)
    {
        GstElement* element = gst_element_factory_make(Factory, Name.c_str());
        if (!element) {
            Why = std::string("cannot make the element ") + Factory;
            return nullptr;
        }
        gst_bin_add(bin, element);
        return element;
    }

    // Elements linked in a row; false (with Why) when one link fails.
    static bool chain(std::initializer_list<GstElement*> Elements, std::string& Why)
    {
        GstElement* previous = nullptr;
        for (GstElement* element : Elements) {
            if (!element)
                continue;
            if (previous && !gst_element_link(previous, element)) {
                Why = std::string("cannot link ") + GST_ELEMENT_NAME(previous) + " to " +
                      GST_ELEMENT_NAME(element);
                return false;
            }
            previous = element;
        }
        return true;
    }

    // A valve in front of Head becomes the input's head: a held stream goes
    // on as gaps, so the muxer and the sinks still see time pass.
    bool controlled(GstElement*& Head, const char* Name, std::string& Why)
    {
        GstElement* valve = make("valve", Name, Why);
        if (!valve)
            return false;
        g_object_set(valve, "drop-mode", 2 /* transform-to-gap */, nullptr);
        if (!gst_element_link(valve, Head)) {
            Why = std::string("cannot link the ") + Name + " valve";
            return false;
        }
        Head = valve;
        return true;
    }

    // Returns the scaler as the stage's head and sets Tail to its capsfilter. The HalfScale is
    // kept in halfScales, since the probe has no destroy notify and must not outlive it.
    GstElement* halfScale(const char* Name, bool HalfWidth, GstElement*& Tail, std::string& Why)
    {
        GstElement* scale = make("videoscale", std::string(Name) + "-scale", Why);
        GstElement* caps = make("capsfilter", std::string(Name) + "-caps", Why);
        if (!scale || !caps)
            return nullptr;
        auto* half = new HalfScale{caps, HalfWidth};
        halfScales.emplace_back(half);
        HandOver(half);
        GstPad* sink = gst_element_get_static_pad(scale, "sink");
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnHalfScaleCaps, half, nullptr);
        gst_object_unref(sink);
        if (!gst_element_link(scale, caps)) {
            Why = "cannot link the half-size stage";
            return nullptr;
        }
        Tail = caps;
        return scale;
    }

    // The row runs: deinterlace stage (optional), convert, scale, rate (only with a fixed frame
    // rate), caps, encoder, running-time identity.
    bool buildVideo(GstElement*& Head, GstElement*& Tail, std::string& Why)
    {
        const auto& v = settings.video;
        // The deinterlace stage: nothing, GStreamer's deinterlacer (method and
        // fields), inverse telecine, or keeping one field by a half-height scale.
        GstElement* stageHead = nullptr;
        GstElement* stageTail = nullptr;
        auto deinterlacer = [&](const char* Method, const char* Fields) {
            GstElement* d = make("deinterlace", "deinterlace", Why);
            if (d)
                gst_util_set_object_arg(G_OBJECT(d), "mode", "interlaced");
            if (d)
                gst_util_set_object_arg(G_OBJECT(d), "method", Method);
            if (d)
                gst_util_set_object_arg(G_OBJECT(d), "fields", Fields);
            return d;
        };
        switch (v.deinterlace) {
        case AsfDeinterlaceMode::NotInterlaced:
            break;
        case AsfDeinterlaceMode::Normal:
            stageHead = stageTail = deinterlacer("linearblend", "top");
            break;
        case AsfDeinterlaceMode::HalfSize:
            stageHead = halfScale("half", true, stageTail, Why);
            break;
        case AsfDeinterlaceMode::HalfSizeDoubleRate:
        case AsfDeinterlaceMode::VerticalHalfSizeDoubleRate: {
            GstElement* d = deinterlacer("scalerbob", "all");
            GstElement* tail = nullptr;
            GstElement* scale =
                halfScale("half", v.deinterlace == AsfDeinterlaceMode::HalfSizeDoubleRate, tail, Why);
            // Why from make is kept when an element was missing; otherwise the failed link is
            // reported.
            if (!d || !scale || !gst_element_link(d, scale)) {
                if (Why.empty())
                    Why = "cannot link the deinterlacer";
                return false;
            }
            stageHead = d;
            stageTail = tail;
            break;
        }
        case AsfDeinterlaceMode::InverseTelecine:
            stageHead = stageTail = make("ivtc", "ivtc", Why);
            break;
        }
        // A stage that should exist but is null means make failed and has already set Why.
        if (v.deinterlace != AsfDeinterlaceMode::NotInterlaced && !stageHead)
            return false;
        GstElement* convert = make("videoconvert", "video-convert", Why);
        GstElement* scale = make("videoscale", "video-scale", Why);
        GstElement* rate = v.fixedFrameRate ? make("videorate", "video-rate", Why) : nullptr;
        GstElement* caps = make("capsfilter", "video-caps", Why);
        GstElement* encoder = make(kWmvEncoderFactory, "video-encoder", Why);
        GstElement* running = make("identity", "video-running-time", Why);
        // The rate element is required only when the frame rate is fixed.
        if (!convert || !scale || !caps || !encoder || !running || (v.fixedFrameRate && !rate))
            return false;
        // The whole picture goes to the profile size: square pixels, never cropped.
        g_object_set(scale, "add-borders", FALSE, nullptr);
        GstCaps* target = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width",
                                              G_TYPE_INT, v.width, "height", G_TYPE_INT, v.height,
                                              "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
        if (v.fixedFrameRate)
            gst_caps_set_simple(target, "framerate", GST_TYPE_FRACTION, v.frameRateNumerator,
                                v.frameRateDenominator, nullptr);
        g_object_set(caps, "caps", target, nullptr);
        gst_caps_unref(target);
        // The codec value is handed to the encoder as an integer; a GOP length below 1 becomes 1.
        g_object_set(encoder, "codec", static_cast<int>(v.codec), "bitrate", v.bitRate, "gop-length",
                     std::max(1, v.gopLength), "qmin", v.quantiserMin, "qmax", v.quantiserMax, nullptr);
        // single-segment makes the identity give out running times, which is what the file switch
        // and the muxers expect.
        g_object_set(running, "single-segment", TRUE, "silent", TRUE, nullptr);
        if (stageTail && !gst_element_link(stageTail, convert)) {
            Why = "cannot link the deinterlace stage";
            return false;
        }
        if (!chain({convert, scale, rate, caps, encoder, running}, Why))
            return false;
        Head = stageHead ? stageHead : convert;
        Tail = running;
        return true;
    }

    // The row runs: convert, resample, caps (channels and rate of the profile), encoder, parser
    // (MP3 only), running-time identity.
    bool buildAudio(GstElement*& Head, GstElement*& Tail, std::string& Why)
    {
        const auto& a = settings.audio;
        GstElement* convert = make("audioconvert", "audio-convert", Why);
        GstElement* resample = make("audioresample", "audio-resample", Why);
        GstElement* caps = make("capsfilter", "audio-caps", Why);
        GstElement* encoder = make(AudioEncoderFactory(a.codec), "audio-encoder", Why);
        GstElement* parse =
            a.codec == AsfAudioCodec::Mp3 ? make("mpegaudioparse", "audio-parse", Why) : nullptr;
        GstElement* running = make("identity", "audio-running-time", Why);
        if (!convert || !resample || !caps || !encoder || !running ||
            (a.codec == AsfAudioCodec::Mp3 && !parse))
            return false;
        GstCaps* target = gst_caps_new_simple("audio/x-raw", "channels", G_TYPE_INT, a.channels, "rate",
                                              G_TYPE_INT, a.sampleRate, nullptr);
        g_object_set(caps, "caps", target, nullptr);
        gst_caps_unref(target);
        // LAME takes kbit/s: 128000 gives 128, and anything under 8000 gives 8. The WMA encoders
        // take the bit rate as it is.
        if (a.codec == AsfAudioCodec::Mp3)
            g_object_set(encoder, "bitrate", std::max(8, a.bitRate / 1000), "cbr", TRUE, nullptr);
        else
            g_object_set(encoder, "bitrate", a.bitRate, nullptr);
        g_object_set(running, "single-segment", TRUE, "silent", TRUE, nullptr);
        if (!chain({convert, resample, caps, encoder, parse, running}, Why))
            return false;
        Head = convert;
        Tail = running;
        return true;
    }

    // Tail feeds the file's muxer, the stream's muxer, or both through a tee.
    // The stream's queue leaks, so a slow network never holds the file back.
    bool branch(GstElement* Tail, const std::string& Kind, GstElement* FileMux, GstElement* StreamMux,
                std::string& Why)
    {
        GstElement* from = Tail;
        if (FileMux && StreamMux) {
            GstElement* tee = make("tee", Kind + "-tee", Why);
            if (!tee || !gst_element_link(Tail, tee)) {
                Why = "cannot link the " + Kind + " tee";
                return false;
            }
            from = tee;
        }
        auto feed = [&](GstElement* Mux, const std::string& Name, bool Leaky) {
            GstElement* queue = make("queue", Name, Why);
            if (!queue)
                return false;
            if (Leaky)
                g_object_set(queue, "leaky", 2, "max-size-time", guint64(2 * GST_SECOND), "max-size-bytes",
                             0u, "max-size-buffers", 0u, nullptr);
            else
                g_object_set(queue, "max-size-time", guint64(3 * GST_SECOND), "max-size-bytes", 0u,
                             "max-size-buffers", 0u, nullptr);
            GstPad* muxPad = gst_element_request_pad_simple(Mux, (Kind + "_%u").c_str());
            GstPad* queuePad = gst_element_get_static_pad(queue, "src");
            const bool linked =
                muxPad && gst_element_link(from, queue) && gst_pad_link(queuePad, muxPad) == GST_PAD_LINK_OK;
            // Only the file muxer's inputs join the file switch, and at most two of them; the
            // stream muxer's inputs are never moved.
            if (linked && Mux == FileMux && fileSwitch.count < 2) {
                FileInput& input = fileSwitch.inputs[fileSwitch.count++];
                input.queueSrc = GST_PAD(gst_object_ref(queuePad));
                input.video = Kind == "video";
                fileSwitch.hasVideo = fileSwitch.hasVideo || input.video;
                HandOver(&fileSwitch);
                // The probe has no destroy notify: fileSwitch is a member of this state and lives
                // as long as it.
                gst_pad_add_probe(queuePad, GST_PAD_PROBE_TYPE_BUFFER, OnFileInputBuffer, &fileSwitch,
                                  nullptr);
            }
            if (queuePad)
                gst_object_unref(queuePad);
            if (muxPad)
                gst_object_unref(muxPad);
            if (!linked)
                Why = "cannot link the " + Kind + " stream to its muxer";
            return linked;
        };
        // The file queue is made and linked before the stream queue; either failure ends the
        // branch with Why set.
        if (FileMux && !feed(FileMux, Kind + "-file-queue", false))
            return false;
        if (StreamMux && !feed(StreamMux, Kind + "-stream-queue", true))
            return false;
        return true;
    }

    GstBin* bin;
    ControlBlock block{};
    mutable std::mutex mutex;
    bool configured = false;
    AsfWriterSettings settings;
    GstElement* fileMux = nullptr;
    GstElement* fileSink = nullptr;
    int fileNumber = 0;
    FileSwitch fileSwitch;
    std::unique_ptr<AsfStreamServer> server;
    int lastPort = 0;
    std::vector<std::unique_ptr<HalfScale>> halfScales;
};

// Gives the address of this writer's control block, valid as long as the element lives.
void WriterGetProperty(GObject* Object, guint Id, GValue* Value, GParamSpec* Spec) noexcept
{
    auto* self = reinterpret_cast<QvAsfWriter*>(Object);
    if (Id == PropControl)
        g_value_set_pointer(Value, &self->state->block);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(Object, Id, Spec);
}

// Wraps GstBin's state change so the server follows the graph: it opens before the children reach
// READY and stops taking clients before the children leave PAUSED. A thrown exception becomes a
// failed change.
GstStateChangeReturn WriterChangeState(GstElement* Element, GstStateChange Transition) noexcept
{
    auto* state = reinterpret_cast<QvAsfWriter*>(Element)->state;
    try {
        // The port opens before the children start and stops taking clients
        // before the sink stops; the sink counts as running once it does.
        const bool before =
            Transition == GST_STATE_CHANGE_NULL_TO_READY || Transition == GST_STATE_CHANGE_PAUSED_TO_READY;
        if (before)
            state->stateChanged(Transition);
        const GstStateChangeReturn result =
            GST_ELEMENT_CLASS(gWriterParent)->change_state(Element, Transition);
        if (!before && result != GST_STATE_CHANGE_FAILURE)
            state->stateChanged(Transition);
        return result;
    } catch (...) {
        logError(kLog, "the ASF writer failed to change its state");
        return GST_STATE_CHANGE_FAILURE;
    }
}

// The state, with its server, its half-size stages and its file switch references, is deleted
// before GstBin's own finalize runs.
void WriterFinalize(GObject* Object) noexcept
{
    delete reinterpret_cast<QvAsfWriter*>(Object)->state;
    G_OBJECT_CLASS(gWriterParent)->finalize(Object);
}

// Both ghost inputs exist from the start without a target; configure targets the enabled ones and
// removes the others.
void WriterInstanceInit(GTypeInstance* Instance, gpointer Class) noexcept
{
    auto* self = reinterpret_cast<QvAsfWriter*>(Instance);
    self->state = new AsfWriterState(GST_BIN(self));
    for (const char* name : {"vids", "auds"}) {
        GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_CLASS(Class), name);
        GstPad* pad = gst_ghost_pad_new_no_target_from_template(name, templ);
        gst_element_add_pad(GST_ELEMENT(self), pad);
    }
}

// Installs the state change, the read-only control-interface property, the metadata and the two
// always-present sink templates (raw video and raw sound).
void WriterClassInit(gpointer Class, gpointer) noexcept
{
    gWriterParent = static_cast<GstBinClass*>(g_type_class_peek_parent(Class));
    auto* object = G_OBJECT_CLASS(Class);
    object->get_property = WriterGetProperty;
    object->finalize = WriterFinalize;
    GST_ELEMENT_CLASS(Class)->change_state = WriterChangeState;
    g_object_class_install_property(
        object, PropControl,
        g_param_spec_pointer("control-interface", "Control interface", "The writer's settings interface",
                             GParamFlags(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    auto* element = GST_ELEMENT_CLASS(Class);
    gst_element_class_set_static_metadata(element, "ASF writer", "Sink/Muxer",
                                          "Encodes video and sound and writes an ASF file or stream",
                                          "Quorvid");
    gst_element_class_add_pad_template(element, gst_pad_template_new("vids", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                                     gst_caps_from_string("video/x-raw")));
    gst_element_class_add_pad_template(element, gst_pad_template_new("auds", GST_PAD_SINK, GST_PAD_ALWAYS,
                                                                     gst_caps_from_string("audio/x-raw")));
}

} // namespace

// Registers the bin type under kAsfWriterFactory with the class and instance set-up above.
bool RegisterAsfWriterBin()
{
    return RegisterElement<QvAsfWriter, QvAsfWriterClass>(GST_TYPE_BIN, "QuorvidAsfWriter", kAsfWriterFactory,
                                                          WriterClassInit, WriterInstanceInit);
}

// Lists what is missing, joined with ", ". Example: only avmux_asf missing gives "avmux_asf
// (gst-libav)"; with the sound encoder missing too, both names follow one another. The WMV2
// encoder and avenc_wmav2 are checked whatever codecs a profile asks for.
std::string MissingAsfComponents()
{
    std::string missing;
    auto need = [&](bool Present, const char* What) {
        if (Present)
            return;
        if (!missing.empty())
            missing += ", ";
        missing += What;
    };
    auto factory = [](const char* Name) {
        GstElementFactory* f = gst_element_factory_find(Name);
        if (f)
            gst_object_unref(f);
        return f != nullptr;
    };
    need(factory("avmux_asf"), "avmux_asf (gst-libav)");
    need(wmvEncoderAvailable(WmvCodec::Wmv2), "libavcodec's wmv2 encoder");
    need(factory("avenc_wmav2"), "avenc_wmav2 (gst-libav)");
    return missing;
}

// Registers the elements, makes a writer and takes ownership of its floating reference, so the
// caller holds exactly one reference. The control comes from the block's first field, the query
// function; without it the element is released and null is returned.
void* MakeAsfWriterElement(IAsfWriterControl** Control, std::string* Error)
{
    *Control = nullptr;
    const auto fail = [Error](const char* Why) -> void* {
        if (Error)
            *Error = Why;
        return nullptr;
    };
    if (!RegisterAsfElements())
        return fail("the ASF elements cannot be registered");
    GstElement* element = gst_element_factory_make(kAsfWriterFactory, nullptr);
    if (!element)
        return fail("the ASF writer cannot be made");
    gst_object_ref_sink(element);
    gpointer block = nullptr;
    g_object_get(element, "control-interface", &block, nullptr);
    using QueryInterface = void* (*)(void*, const char*);
    QueryInterface query = nullptr;
    if (block)
        std::memcpy(&query, block, sizeof query);
    *Control = query ? static_cast<IAsfWriterControl*>(query(block, kAsfWriterControlIid)) : nullptr;
    if (!*Control) {
        gst_object_unref(element);
        return fail("the ASF writer has no control interface");
    }
    return element;
}

void ReleaseAsfWriterElement(void* Element)
{
    if (Element)
        gst_object_unref(GST_OBJECT(Element));
}

// Registration runs once per process. A failure is remembered, and every later call gives false
// without trying again; a failure of the media layer's own registration returns before anything is
// logged here.
bool RegisterAsfElements()
{
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        if (!RegisterMediaElements())
            return;
        registered = RegisterWmvEncoder() && RegisterAsfWriterBin() && RegisterAsfStreamHeader();
        if (!registered)
            logError(kLog, "cannot register the ASF elements");
    });
    return registered;
}

} // namespace quorvid::platform::media::asf
