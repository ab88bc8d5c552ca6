/*
 * Serves one live ASF stream over plain HTTP/1.0 to a bounded number of clients, on its own thread
 * and GLib main context. The streaming thread calls push, endStream and setStreamRunning. These
 * queue inputs under a mutex and wake the server's context with a single idle source. takeInbox
 * then cuts the data into packets, keeps them in a ring, and marks the packets where a video key
 * frame begins as join points. A connection first reads its request as a Client. An accepted GET
 * becomes a Viewer that gets the header plus the newest join packet, then every later packet, and
 * is dropped when it falls too far behind in time or bytes.
 */
#include "platform/media/asf/AsfStreamServer.h"

#include "platform/log/Log.h"
#include "platform/media/HandOver.h"
#include "platform/media/asf/AsfPackets.h"

#include <gio/gio.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quorvid::platform::media::asf {

namespace {

const LogCategory kLog{"asf"};

// Sent for an accepted stream request; it has no length, since the stream runs until the
// connection closes.
const char* kOkHeader = "HTTP/1.0 200 OK\r\n"
                        "Content-Type: video/x-ms-asf\r\n"
                        "Cache-Control: no-cache\r\n"
                        "Connection: close\r\n\r\n";

// Builds a complete plain-text reply whose body repeats the status, so 404 gives the body "404 Not
// Found\n" and Content-Length 14. Extra must be whole header lines, each ending in CRLF.
std::string Response(int Code, const char* Reason, const char* Extra = "")
{
    const std::string body = std::to_string(Code) + " " + Reason + "\n";
    return "HTTP/1.0 " + std::to_string(Code) + " " + Reason +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + Extra +
           "Connection: close\r\n\r\n" + body;
}

// True only for a non-empty string made of HTTP token characters; it is used to check the request
// method.
bool IsToken(const std::string& Text)
{
    if (Text.empty())
        return false;
    for (const char c : Text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c)))
            return false;
    return true;
}

} // namespace

std::string StreamUrl(const std::string& BindAddress, const std::string& HostName, int Port)
{
    std::string host = BindAddress.empty() ? HostName : BindAddress;
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(Port);
}

struct Client;
struct Viewer;

// One data packet as the muxer wrote it.
struct StreamPacket {
    std::string bytes;
    std::int64_t timeMs = 0;   // its send time
    std::uint64_t endByte = 0; // the stream's bytes through this packet
    bool join = false;         // a new client may start here,
    std::string joinBytes;     // with these bytes (empty: the packet itself)
};

struct AsfStreamServer::Impl {
    AsfStreamingSettings settings;
    // The server thread's own context; every source and async call below is attached to it.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GSocketService* service = nullptr;
    std::thread thread;
    // Set from outside by setStreamRunning; while it is false, stream requests get 503.
    std::atomic<bool> streamRunning{false};
    std::atomic<bool> running{false};
    // Mirrors the viewer count for clients(), which other threads read.
    std::atomic<int> viewerCount{0};
    int port = 0;
    std::string url;

    // What the streaming thread hands over, in order.
    struct Input {
        // Reset closes every viewer and forgets the stream. Header starts a new stream, Data adds
        // packet bytes, and End marks the stream finished.
        enum Kind { Data, Header, End, Reset } kind;
        std::string bytes;
    };
    std::mutex mutex;
    std::vector<Input> inbox;
    bool accepting = false; // the context takes inbox wake-ups
    // True while an idle source to take the inbox is queued, so a burst of pushes queues only one.
    bool wakeQueued = false;

    // Everything below belongs to the server's thread.
    // Clients still sending their request.
    std::set<Client*> pending;
    // Owned viewers. close() erases from this vector, so loops that may close one walk a copy of
    // the pointers.
    std::vector<std::unique_ptr<Viewer>> viewers;
    // The stream: its header, the packets kept (from the newest join point
    // and from where the slowest client is), and the newest send time.
    bool haveHeader = false;
    bool ended = false;
    std::string header;
    std::vector<int> videoStreams;
    std::uint32_t packetSize = 0;
    // Bytes of a fixed-size packet that is not yet complete, carried over to the next push.
    std::string partial;
    std::deque<StreamPacket> ring;
    std::uint64_t firstSeq = 0; // the number of ring.front()
    // Sequence number of the newest packet a client may start from. It is meaningful only while
    // haveJoin is true, and the ring is never trimmed past it while it is.
    std::uint64_t joinSeq = 0;
    bool haveJoin = false;
    // All packet bytes added since the stream began; each packet's endByte is this total just
    // after it.
    std::uint64_t streamBytes = 0;
    // The highest send time seen so far; packets whose time cannot be read take it.
    std::int64_t newestMs = 0;
    bool haveTime = false;

    void run(std::promise<std::string>& Ready);
    bool bind(std::string& Error);
    void finish(Client* C);
    void answer(Client* C);
    void wake(Input In);
    void takeInbox();
    void resetStream();
    void addHeader(const std::string& Bytes);
    void addData(const char* Data, std::size_t Size);
    void addPacket(std::string Bytes);
    void serve();
    void startViewer(Viewer& V);
    bool flush(Viewer& V);
    std::string behind(Viewer& V);
    bool drained(const Viewer& V) const;
    void close(Viewer* V, bool Abort);
    void closeViewers(bool StartedOnly);
    std::uint64_t endSeq() const { return firstSeq + ring.size(); }
    // Seq must lie in [firstSeq, endSeq()); the index is its offset from the ring's front.
    const StreamPacket& packet(std::uint64_t Seq) const
    {
        return ring[static_cast<std::size_t>(Seq - firstSeq)];
    }
    static gboolean OnIncoming(GSocketService*, GSocketConnection* Connection, GObject*,
                               gpointer Self) noexcept;
};

struct Client {
    AsfStreamServer::Impl* server = nullptr;
    GSocketConnection* connection = nullptr;
    GCancellable* cancel = nullptr;
    GSource* timeout = nullptr;
    std::string request;
    // The async read fills this buffer, so the Client must outlive each read it starts.
    char chunk[2048];
};

// A client that asked for the stream.
struct Viewer {
    AsfStreamServer::Impl* server = nullptr;
    GSocketConnection* connection = nullptr;
    GSocket* socket = nullptr;
    GSource* readWatch = nullptr;  // notices the client closing
    GSource* writeWatch = nullptr; // while the socket takes no more
    bool started = false;
    // The header and the first packet, cut to begin at its key frame.
    std::string lead;
    // How much of lead the socket has taken; lead is cleared once all of it has gone out.
    std::size_t leadSent = 0;
    // The join packet's send time, used for lag while the lead is undelivered.
    std::int64_t leadMs = 0;
    std::uint64_t next = 0; // the packet it gets after the lead
    // Bytes of packet next already handed to the socket.
    std::size_t sentOfNext = 0;
    std::uint64_t written = 0; // bytes the system took for it
    // End (in written bytes) and send time of each packet the system may not
    // have delivered yet, oldest first.
    std::deque<std::pair<std::uint64_t, std::int64_t>> undelivered;
    // The backlog it joined with, shrinking as it catches up: it may be that
    // far behind on top of the lag allowed.
    std::int64_t graceMs = 0;
};

namespace {

void StartRead(Client* C);

// Appends what arrived. It answers once the request's end lies within the limit, ends the client
// on end of input, error, cancellation or an over-long request, and otherwise reads again. The end
// is the earlier of CRLF CRLF and a bare double newline: for "GET / HTTP/1.0\r\n\r\n" the CRLF
// pair sits at 14 and the end counts as 16.
void OnRead(GObject* Stream, GAsyncResult* Result, gpointer Data) noexcept
{
    auto* c = static_cast<Client*>(Data);
    try {
        GError* error = nullptr;
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(Stream), Result, &error);
        if (error)
            g_error_free(error);
        if (n <= 0) {
            c->server->finish(c);
            return;
        }
        c->request.append(c->chunk, static_cast<std::size_t>(n));
        // The limit is never below 256 bytes, whatever the settings say.
        const auto limit = static_cast<std::size_t>(std::max(256, c->server->settings.maxRequestBytes));
        const std::size_t end = c->request.find("\r\n\r\n");
        const std::size_t endBare = c->request.find("\n\n");
        const std::size_t found = std::min(end == std::string::npos ? endBare : end + 2, endBare);
        if (found != std::string::npos && found <= limit) {
            c->server->answer(c);
            return;
        }
        if (c->request.size() > limit) {
            logWarning(kLog, "a stream client sent more than " + std::to_string(limit) +
                                 " bytes without ending its request; closed");
            c->server->finish(c);
            return;
        }
        StartRead(c);
    } catch (...) {
        c->server->finish(c);
    }
}

void StartRead(Client* C)
{
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(C->connection));
    g_input_stream_read_async(in, C->chunk, sizeof C->chunk, G_PRIORITY_DEFAULT, C->cancel, OnRead, C);
}

// Fires once, when no whole request came in time. The source is released and cleared here, so
// finish() does not destroy it again.
gboolean OnTimeout(gpointer Data) noexcept
{
    auto* c = static_cast<Client*>(Data);
    logWarning(kLog, "a stream client sent no complete request in time; closed");
    // The read completes as cancelled and ends the client.
    g_cancellable_cancel(c->cancel);
    if (c->timeout) {
        g_source_unref(c->timeout);
        c->timeout = nullptr;
    }
    return G_SOURCE_REMOVE;
}

// Detaches the source from its context, drops this reference and clears the pointer; a second call
// on the cleared pointer does nothing.
void DestroySource(GSource*& Source)
{
    if (!Source)
        return;
    g_source_destroy(Source);
    g_source_unref(Source);
    Source = nullptr;
}

// Anything a watching client sends is read and dropped; its end (or an
// error) means it has gone.
gboolean OnViewerReadable(GSocket* Socket, GIOCondition, gpointer Data) noexcept
{
    auto* v = static_cast<Viewer*>(Data);
    try {
        char scratch[4096];
        GError* error = nullptr;
        const gssize n = g_socket_receive(Socket, scratch, sizeof scratch, nullptr, &error);
        // Would-block is a spurious wake-up, not a close.
        const bool wouldBlock = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
        g_clear_error(&error);
        // Data read here is thrown away; only zero bytes or a real error count as the client
        // leaving.
        if (n > 0 || wouldBlock)
            return G_SOURCE_CONTINUE;
        logInfo(kLog, "a stream client left");
        v->server->close(v, false);
    } catch (...) {
        v->server->close(v, true);
    }
    return G_SOURCE_REMOVE;
}

// Runs when the socket takes writes again after flush() met would-block.
gboolean OnViewerWritable(GSocket*, GIOCondition, gpointer Data) noexcept
{
    auto* v = static_cast<Viewer*>(Data);
    try {
        auto* server = v->server;
        if (!server->flush(*v)) {
            logInfo(kLog, "a stream client left");
            server->close(v, false);
            return G_SOURCE_REMOVE;
        }
        // flush() ends this watch itself once everything went out.
        if (v->writeWatch)
            return G_SOURCE_CONTINUE;
        // Once the stream has ended, a viewer with everything sent is closed here.
        if (server->ended && server->drained(*v))
            server->close(v, false);
        return G_SOURCE_REMOVE;
    } catch (...) {
        v->server->close(v, true);
        return G_SOURCE_REMOVE;
    }
}

// Runs once per queued idle source and then removes itself; wake() queues a new one for later
// input.
gboolean OnInbox(gpointer Self) noexcept
{
    try {
        static_cast<AsfStreamServer::Impl*>(Self)->takeInbox();
    } catch (...) {
        logError(kLog, "the live stream could not take its packets");
    }
    return G_SOURCE_REMOVE;
}

} // namespace

// Ends a Client that never became a viewer. It leaves pending, its timeout is destroyed if still
// set, and its connection and cancellable are closed and released before it is freed. It must not
// be called twice for the same Client.
void AsfStreamServer::Impl::finish(Client* C)
{
    pending.erase(C);
    if (C->timeout) {
        g_source_destroy(C->timeout);
        g_source_unref(C->timeout);
    }
    g_io_stream_close(G_IO_STREAM(C->connection), nullptr, nullptr);
    g_object_unref(C->connection);
    g_object_unref(C->cancel);
    delete C;
}

// Checks only the request line: method, target and HTTP/1.x, separated by single spaces. For "GET
// / HTTP/1.1", a=3, b=5 and the length 14 equals b+1+8. A malformed line gets 400, a method other
// than GET or HEAD gets 405, and a target other than / gets 404. GET or HEAD of / gets 503 when no
// stream runs, it ended or the client limit is reached; otherwise it gets the stream header.
void AsfStreamServer::Impl::answer(Client* C)
{
    const std::string& r = C->request;
    const std::size_t lineEnd = r.find('\n');
    std::string line = r.substr(0, lineEnd);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const std::size_t a = line.find(' ');
    const std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    std::string reply;
    bool stream = false;
    bool head = false;
    if (a == std::string::npos || b == std::string::npos || line.find(' ', b + 1) != std::string::npos ||
        !IsToken(line.substr(0, a)) || line.compare(b + 1, 7, "HTTP/1.") != 0 || b + 1 + 8 != line.size()) {
        reply = Response(400, "Bad Request");
    } else {
        const std::string method = line.substr(0, a);
        const std::string target = line.substr(a + 1, b - a - 1);
        head = method == "HEAD";
        if (method != "GET" && !head)
            reply = Response(405, "Method Not Allowed", "Allow: GET, HEAD\r\n");
        else if (target != "/")
            reply = Response(404, "Not Found");
        else
            stream = true;
    }
    if (stream) {
        // What the writer pushed before this request counts as the backlog
        // the client joins with, not as lag it falls into afterwards: the
        // inbox's idle source waits behind socket sources on a busy thread.
        takeInbox();
        if (!streamRunning || ended || static_cast<int>(viewers.size()) >= settings.maxUsers) {
            reply = Response(503, "Service Unavailable");
            stream = false;
        } else {
            reply = kOkHeader;
        }
    }
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(C->connection));
    gsize written = 0;
    // The reply goes out with a synchronous write, before the socket is switched to non-blocking
    // below.
    const bool sent = g_output_stream_write_all(out, reply.data(), reply.size(), &written, nullptr, nullptr);
    // A HEAD, an error reply or a failed write ends the connection here; only a GET that got the
    // OK header stays.
    if (!stream || head || !sent) {
        finish(C);
        return;
    }
    // From here on the client is a viewer: its connection moves over.
    auto viewer = std::make_unique<Viewer>();
    Viewer& v = *viewer;
    v.server = this;
    v.connection = C->connection;
    v.socket = g_socket_connection_get_socket(C->connection);
    // The Client is freed without closing the connection, which the Viewer now holds through the
    // Client's reference.
    pending.erase(C);
    DestroySource(C->timeout);
    g_object_unref(C->cancel);
    delete C;
    // From here on, sends never block the thread; flush() waits on a write source instead.
    g_socket_set_blocking(v.socket, FALSE);
    // The read watch only notices the client closing or failing.
    v.readWatch = g_socket_create_source(v.socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    g_source_set_callback(v.readWatch, G_SOURCE_FUNC(OnViewerReadable), &v, nullptr);
    g_source_attach(v.readWatch, context);
    viewers.push_back(std::move(viewer));
    viewerCount = static_cast<int>(viewers.size());
    logInfo(kLog, "a stream client joined");
    // Without a join point yet, the viewer waits and serve() starts it later.
    if (haveJoin && !ended)
        startViewer(v);
}

// Does nothing for a viewer already gone, so callbacks may call it more than once. With Abort, a
// zero SO_LINGER makes the close reset the connection and drop unsent data instead of delivering
// it.
void AsfStreamServer::Impl::close(Viewer* V, bool Abort)
{
    auto it = std::find_if(viewers.begin(), viewers.end(), [V](const auto& Each) { return Each.get() == V; });
    if (it == viewers.end())
        return;
    std::unique_ptr<Viewer> viewer = std::move(*it);
    viewers.erase(it);
    // The slot is free before the client can see its end.
    viewerCount = static_cast<int>(viewers.size());
    DestroySource(viewer->readWatch);
    DestroySource(viewer->writeWatch);
    if (Abort) {
        // What the system still holds for it is thrown away at once, and
        // the client learns at once.
        const linger now{1, 0};
        setsockopt(g_socket_get_fd(viewer->socket), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    g_io_stream_close(G_IO_STREAM(viewer->connection), nullptr, nullptr);
    g_object_unref(viewer->connection);
}

void AsfStreamServer::Impl::closeViewers(bool StartedOnly)
{
    // Pointers are gathered first because close() erases from viewers.
    std::vector<Viewer*> chosen;
    for (auto& v : viewers)
        if (v->started || !StartedOnly)
            chosen.push_back(v.get());
    for (Viewer* v : chosen)
        close(v, false);
}

// Called from other threads. Input is dropped unless the server accepts it. The first queued input
// attaches one idle source to the server's context; later inputs ride on it until takeInbox()
// clears wakeQueued.
void AsfStreamServer::Impl::wake(Input In)
{
    std::lock_guard lock(mutex);
    if (!accepting)
        return;
    inbox.push_back(std::move(In));
    if (wakeQueued)
        return;
    wakeQueued = true;
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, OnInbox, this, nullptr);
    g_source_attach(idle, context);
    g_source_unref(idle);
}

// Swaps the inbox out under the lock, so pushes can continue while the inputs are applied in
// order. It then serves every viewer once.
void AsfStreamServer::Impl::takeInbox()
{
    std::vector<Input> taken;
    {
        std::lock_guard lock(mutex);
        taken.swap(inbox);
        wakeQueued = false;
    }
    for (auto& in : taken) {
        switch (in.kind) {
        // Reset closes started and waiting viewers alike, and clears ended so a later stream can
        // be served.
        case Input::Reset:
            closeViewers(false);
            resetStream();
            ended = false;
            break;
        case Input::Header:
            addHeader(in.bytes);
            break;
        case Input::Data:
            addData(in.bytes.data(), in.bytes.size());
            break;
        case Input::End:
            ended = true;
            break;
        }
    }
    serve();
}

void AsfStreamServer::Impl::resetStream()
{
    haveHeader = false;
    header.clear();
    videoStreams.clear();
    packetSize = 0;
    partial.clear();
    ring.clear();
    firstSeq = 0;
    haveJoin = false;
    streamBytes = 0;
    newestMs = 0;
    haveTime = false;
}

// A header buffer may also carry data packets after the header and data-object header; those go on
// as data. An unreadable header leaves haveHeader false, so data is ignored until the next header.
void AsfStreamServer::Impl::addHeader(const std::string& Bytes)
{
    // A new header begins a new stream: who watched the old one has seen
    // its end.
    closeViewers(true);
    resetStream();
    const auto* data = reinterpret_cast<const std::uint8_t*>(Bytes.data());
    const AsfHeaderInfo info = ParseAsfHeader(data, Bytes.size());
    if (!info.valid) {
        logError(kLog, "the live stream begins with no readable ASF header; nothing is served");
        return;
    }
    haveHeader = true;
    header.assign(Bytes, 0, info.headerBytes);
    videoStreams = info.videoStreams;
    packetSize = info.packetSize;
    addData(Bytes.data() + info.headerBytes, Bytes.size() - info.headerBytes);
}

// Data before any header is dropped. With a fixed packet size, bytes are collected and cut: at
// size 3200, 5000 pending bytes give one packet and keep 1800 for the next push.
void AsfStreamServer::Impl::addData(const char* Data, std::size_t Size)
{
    if (!haveHeader || Size == 0)
        return;
    if (packetSize == 0) {
        // Packets of no fixed size come one to a buffer.
        addPacket(std::string(Data, Size));
        return;
    }
    partial.append(Data, Size);
    std::size_t at = 0;
    for (; partial.size() - at >= packetSize; at += packetSize)
        addPacket(partial.substr(at, packetSize));
    partial.erase(0, at);
}

// Stamps the packet with its send time, or the newest time seen when its own cannot be read. It
// then decides whether the packet is a join point and appends it with the running byte total. With
// no video streams every packet is a join point. Otherwise only a packet where a video key frame
// begins is one, and joinBytes is kept only when the cut version differs from the packet.
void AsfStreamServer::Impl::addPacket(std::string Bytes)
{
    StreamPacket p;
    const auto* data = reinterpret_cast<const std::uint8_t*>(Bytes.data());
    std::uint32_t sendMs = 0;
    if (AsfPacketSendTime(data, Bytes.size(), &sendMs)) {
        p.timeMs = sendMs;
        if (!haveTime || p.timeMs > newestMs)
            newestMs = p.timeMs;
        haveTime = true;
    } else {
        p.timeMs = newestMs;
    }
    if (videoStreams.empty()) {
        p.join = true;
    } else {
        const auto cut = AsfPacketFromVideoKeyFrame(data, Bytes.size(), videoStreams);
        p.join = !cut.empty();
        if (p.join && !std::equal(cut.begin(), cut.end(), data))
            p.joinBytes.assign(cut.begin(), cut.end());
    }
    streamBytes += Bytes.size();
    p.endByte = streamBytes;
    p.bytes = std::move(Bytes);
    if (p.join) {
        // endSeq() before the push_back is the number this packet gets.
        joinSeq = endSeq();
        haveJoin = true;
    }
    ring.push_back(std::move(p));
}

// Requires haveJoin. The lead is the header plus the join packet, cut or whole, and later packets
// follow from joinSeq+1. The grace is how old the join packet already is: a newest time of 12000
// ms and a join packet at 10500 ms allow 1500 ms of backlog on top of the lag limit.
void AsfStreamServer::Impl::startViewer(Viewer& V)
{
    const StreamPacket& first = packet(joinSeq);
    V.started = true;
    V.lead = header + (first.joinBytes.empty() ? first.bytes : first.joinBytes);
    V.leadMs = first.timeMs;
    V.next = joinSeq + 1;
    V.graceMs = std::max<std::int64_t>(0, newestMs - first.timeMs);
    if (!flush(V)) {
        logInfo(kLog, "a stream client left");
        close(&V, false);
    }
}

// Sends the rest of the lead, then ring packets in order, until the socket would block or
// everything is sent. On would-block it starts a write watch and returns true; any other send
// error returns false. Each completed piece records its end in written bytes and its send time in
// undelivered.
bool AsfStreamServer::Impl::flush(Viewer& V)
{
    if (!V.started)
        return true;
    for (;;) {
        const bool lead = V.leadSent < V.lead.size();
        if (!lead && V.next >= endSeq())
            break;
        const std::string& bytes = lead ? V.lead : packet(V.next).bytes;
        const std::size_t from = lead ? V.leadSent : V.sentOfNext;
        GError* error = nullptr;
        const gssize n = g_socket_send(V.socket, bytes.data() + from, bytes.size() - from, nullptr, &error);
        if (n < 0) {
            const bool wouldBlock = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
            g_error_free(error);
            if (!wouldBlock)
                return false;
            if (!V.writeWatch) {
                V.writeWatch = g_socket_create_source(V.socket, G_IO_OUT, nullptr);
                g_source_set_callback(V.writeWatch, G_SOURCE_FUNC(OnViewerWritable), &V, nullptr);
                g_source_attach(V.writeWatch, context);
            }
            return true;
        }
        V.written += static_cast<std::uint64_t>(n);
        if (lead) {
            V.leadSent += static_cast<std::size_t>(n);
            if (V.leadSent == V.lead.size()) {
                V.undelivered.emplace_back(V.written, V.leadMs);
                V.lead.clear();
                V.leadSent = 0;
            }
        } else {
            V.sentOfNext += static_cast<std::size_t>(n);
            if (V.sentOfNext == bytes.size()) {
                V.undelivered.emplace_back(V.written, packet(V.next).timeMs);
                ++V.next;
                V.sentOfNext = 0;
            }
        }
    }
    // Everything went out, so any write watch is ended.
    DestroySource(V.writeWatch);
    return true;
}

// Returns why the viewer is too far behind, or an empty string when it is not.
std::string AsfStreamServer::Impl::behind(Viewer& V)
{
    if (!V.started)
        return {};
    int unsent = 0;
    // SIOCOUTQ gives the bytes still in the socket send queue; on failure, none are assumed.
    if (ioctl(g_socket_get_fd(V.socket), SIOCOUTQ, &unsent) != 0 || unsent < 0)
        unsent = 0;
    // Bytes the system took beyond what it still holds count as delivered, and undelivered entries
    // that end by then are dropped.
    const std::uint64_t systemHolds = std::min<std::uint64_t>(V.written, static_cast<std::uint64_t>(unsent));
    const std::uint64_t delivered = V.written - systemHolds;
    while (!V.undelivered.empty() && V.undelivered.front().first <= delivered)
        V.undelivered.pop_front();
    // The time the viewer has reached: its oldest undelivered packet, else its unsent lead, else
    // the next unsent packet. With nothing pending it is newestMs, and the lag is 0.
    std::int64_t oldestMs = newestMs;
    std::uint64_t waiting = V.lead.size() - V.leadSent;
    if (!V.undelivered.empty())
        oldestMs = V.undelivered.front().second;
    else if (waiting > 0)
        oldestMs = V.leadMs;
    else if (V.next < endSeq())
        oldestMs = packet(V.next).timeMs;
    // Adds the ring bytes from the start of packet next onward, less its part already sent. A
    // stream total of 100000, a next packet ending at 60000 with 3200 bytes, and 1000 sent give
    // 42200 waiting.
    if (V.next < endSeq())
        waiting += streamBytes - (packet(V.next).endByte - packet(V.next).bytes.size()) - V.sentOfNext;
    const std::int64_t lagMs = std::max<std::int64_t>(0, newestMs - oldestMs);
    // The grace only shrinks, so once a viewer catches up it gets none back.
    V.graceMs = std::min(V.graceMs, lagMs);
    // The viewer is dropped when its lag past the grace exceeds maxClientLagMs, or when held plus
    // waiting bytes exceed maxClientQueueBytes; a negative setting counts as 0.
    if (lagMs - V.graceMs > settings.maxClientLagMs)
        return std::to_string(lagMs - V.graceMs) + " ms behind the stream";
    if (systemHolds + waiting > static_cast<std::uint64_t>(std::max(0, settings.maxClientQueueBytes)))
        return std::to_string(systemHolds + waiting) + " bytes behind the stream";
    return {};
}

// True once the lead and every ring packet have been handed to the socket.
bool AsfStreamServer::Impl::drained(const Viewer& V) const
{
    return V.started && V.leadSent == V.lead.size() && V.next >= endSeq();
}

// Walks a copy of the viewers, since any step may close one. Waiting viewers start at the join
// point, or are closed once the stream has ended. Started ones are flushed, dropped with a reset
// when behind, and closed when the ended stream is fully sent. Then the ring is trimmed.
void AsfStreamServer::Impl::serve()
{
    std::vector<Viewer*> all;
    for (auto& v : viewers)
        all.push_back(v.get());
    for (Viewer* v : all) {
        if (!v->started) {
            if (!haveJoin || ended) {
                if (ended) {
                    logInfo(kLog, "the live stream ended before a stream client got a key frame");
                    close(v, false);
                }
                continue;
            }
            startViewer(*v); // may close it
            continue;
        }
        if (!flush(*v)) {
            logInfo(kLog, "a stream client left");
            close(v, false);
            continue;
        }
        const std::string lag = behind(*v);
        if (!lag.empty()) {
            logWarning(kLog, "a stream client fell " + lag + "; dropped");
            close(v, true);
            continue;
        }
        if (ended && drained(*v))
            close(v, false);
    }
    // Keep the packets from the newest place a client can start and from
    // where the slowest one is; a start point further back than a client's
    // queue may grow is given up (new clients wait for the next key frame).
    if (haveJoin && streamBytes - (packet(joinSeq).endByte - packet(joinSeq).bytes.size()) >
                        static_cast<std::uint64_t>(std::max(0, settings.maxClientQueueBytes)))
        haveJoin = false;
    std::uint64_t keep = haveJoin ? joinSeq : endSeq();
    for (auto& v : viewers)
        if (v->started)
            keep = std::min(keep, v->next);
    // Trimming stops at keep, so packet(joinSeq) and every started viewer's next stay readable.
    while (firstSeq < keep) {
        ring.pop_front();
        ++firstSeq;
    }
}

// Each connection becomes a pending Client that holds its own reference, with a request timeout of
// at least 1 ms. Returning TRUE tells the service the connection was handled.
gboolean AsfStreamServer::Impl::OnIncoming(GSocketService*, GSocketConnection* Connection, GObject*,
                                           gpointer Self) noexcept
{
    try {
        auto* self = static_cast<Impl*>(Self);
        auto* c = new Client;
        c->server = self;
        c->connection = G_SOCKET_CONNECTION(g_object_ref(Connection));
        c->cancel = g_cancellable_new();
        c->timeout = g_timeout_source_new(static_cast<guint>(std::max(1, self->settings.requestTimeoutMs)));
        g_source_set_callback(c->timeout, OnTimeout, c, nullptr);
        g_source_attach(c->timeout, self->context);
        self->pending.insert(c);
        StartRead(c);
    } catch (...) {
        logError(kLog, "a stream client could not be taken");
    }
    return TRUE;
}

// Listens on the wanted port, or on any free port when none in 1..65535 is set, on every interface
// or on bindAddress only. attempt() returns the bound port, or 0 with Failure set.
bool AsfStreamServer::Impl::bind(std::string& Error)
{
    GSocketListener* listener = G_SOCKET_LISTENER(service);
    auto attempt = [&](int Port, GError** Failure) -> int {
        if (settings.bindAddress.empty()) {
            if (Port == 0)
                return g_socket_listener_add_any_inet_port(listener, nullptr, Failure);
            return g_socket_listener_add_inet_port(listener, static_cast<guint16>(Port), nullptr, Failure)
                       ? Port
                       : 0;
        }
        GInetAddress* address = g_inet_address_new_from_string(settings.bindAddress.c_str());
        if (!address) {
            g_set_error(Failure, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "\"%s\" is not an IP address",
                        settings.bindAddress.c_str());
            return 0;
        }
        GSocketAddress* socketAddress = g_inet_socket_address_new(address, static_cast<guint16>(Port));
        g_object_unref(address);
        GSocketAddress* effective = nullptr;
        int bound = 0;
        if (g_socket_listener_add_address(listener, socketAddress, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_TCP, nullptr, &effective, Failure))
            bound = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
        if (effective)
            g_object_unref(effective);
        g_object_unref(socketAddress);
        return bound;
    };
    const int wanted = settings.port > 0 && settings.port < 65536 ? settings.port : 0;
    GError* failure = nullptr;
    port = attempt(wanted, &failure);
    // Only a busy chosen port falls back to a free one; any other failure ends the start.
    if (!port && wanted && failure && g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)) {
        g_clear_error(&failure);
        port = attempt(0, &failure);
        if (port)
            logWarning(kLog, "port " + std::to_string(wanted) + " is in use; the stream is served on port " +
                                 std::to_string(port));
    }
    if (!port) {
        Error = std::string("cannot listen for stream clients: ") + (failure ? failure->message : "no port");
        g_clear_error(&failure);
        return false;
    }
    return true;
}

// Runs on the server's thread with its context as thread default, so sources and async reads land
// there. The bind result goes to Ready before the loop runs. When the loop quits, viewers are
// closed, the stream is forgotten and pending reads are cancelled.
void AsfStreamServer::Impl::run(std::promise<std::string>& Ready)
{
    g_main_context_push_thread_default(context);
    service = g_socket_service_new();
    std::string error;
    if (!bind(error)) {
        g_object_unref(service);
        service = nullptr;
        g_main_context_pop_thread_default(context);
        Ready.set_value(error);
        return;
    }
    g_signal_connect(service, "incoming", G_CALLBACK(OnIncoming), this);
    g_socket_service_start(service);
    Ready.set_value(std::string());
    g_main_loop_run(loop);

    g_socket_service_stop(service);
    g_socket_listener_close(G_SOCKET_LISTENER(service));
    closeViewers(false);
    resetStream();
    for (Client* c : std::set<Client*>(pending))
        g_cancellable_cancel(c->cancel);
    // Cancelled reads complete on this context and end their clients.
    for (int i = 0; i < 1000 && !pending.empty(); ++i)
        g_main_context_iteration(context, TRUE);
    g_object_unref(service);
    service = nullptr;
    g_main_context_pop_thread_default(context);
}

AsfStreamServer::AsfStreamServer() : impl_(std::make_shared<Impl>()) {}
AsfStreamServer::~AsfStreamServer()
{
    stop();
}

// Fails if the server is already running. It blocks until the thread has bound or failed; on
// failure the thread is joined and stop() frees the context and loop. Inputs are accepted only
// after a successful start, so pushes made before then are dropped.
bool AsfStreamServer::start(const AsfStreamingSettings& Settings, std::string* Error)
{
    auto& d = *impl_;
    if (d.running) {
        if (Error)
            *Error = "the stream server is already running";
        return false;
    }
    d.settings = Settings;
    d.context = g_main_context_new();
    d.loop = g_main_loop_new(d.context, FALSE);
    std::promise<std::string> ready;
    auto result = ready.get_future();
    HandOver(&d);
    // ready lives on this stack. run() sets it exactly once, before its loop, and does not touch
    // it afterwards, while start() waits for it.
    d.thread = std::thread([&d, &ready] {
        TakeOver(&d);
        d.run(ready);
    });
    const std::string error = result.get();
    if (!error.empty()) {
        d.thread.join();
        logError(kLog, error);
        if (Error)
            *Error = error;
        stop();
        return false;
    }
    {
        std::lock_guard lock(d.mutex);
        d.accepting = true;
    }
    d.running = true;
    d.url = StreamUrl(d.settings.bindAddress, g_get_host_name(), d.port);
    logInfo(kLog,
            "serving the live stream at " + d.url + " (listening on " +
                (d.settings.bindAddress.empty() ? std::string("every interface") : d.settings.bindAddress) +
                ", port " + std::to_string(d.port) + ", at most " + std::to_string(d.settings.maxUsers) +
                " clients)");
    return true;
}

// First stops accepting and drops queued input, so no idle source is attached to a context about
// to be freed. It then quits the loop on its own thread, joins the thread, and frees the loop and
// context. Each step checks its own resource, so calling it when not running does nothing harmful.
void AsfStreamServer::stop()
{
    auto& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        d.accepting = false;
        d.inbox.clear();
        d.wakeQueued = false;
    }
    if (d.thread.joinable()) {
        g_main_context_invoke(
            d.context,
            [](gpointer Loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(Loop));
                return G_SOURCE_REMOVE;
            },
            d.loop);
        d.thread.join();
    }
    if (d.loop)
        g_main_loop_unref(d.loop);
    if (d.context)
        g_main_context_unref(d.context);
    d.loop = nullptr;
    d.context = nullptr;
    if (d.running)
        logInfo(kLog, "the live stream at " + d.url + " is closed");
    d.running = false;
    d.port = 0;
}

bool AsfStreamServer::serving() const
{
    return impl_->running;
}

// Stopping the stream queues a Reset, which closes every viewer.
void AsfStreamServer::setStreamRunning(bool Running)
{
    impl_->streamRunning = Running;
    if (!Running)
        impl_->wake({Impl::Input::Reset, {}});
}

// Header marks a buffer that starts a new stream; the bytes are copied into the queued input.
void AsfStreamServer::push(const std::uint8_t* Data, std::size_t Size, bool Header)
{
    if (!Data)
        return;
    impl_->wake({Header ? Impl::Input::Header : Impl::Input::Data,
                 std::string(reinterpret_cast<const char*>(Data), Size)});
}

void AsfStreamServer::endStream()
{
    impl_->wake({Impl::Input::End, {}});
}

int AsfStreamServer::port() const
{
    return impl_->port;
}
std::string AsfStreamServer::url() const
{
    return impl_->url;
}
int AsfStreamServer::clients() const
{
    return impl_->viewerCount;
}

} // namespace quorvid::platform::media::asf
