#include "platform/media/asf/AsfStreamServer.h"

#include "platform/log/Log.h"
#include "platform/media/HandOver.h"

#include <gio/gio.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace quorvid::platform::media::asf {

namespace {

const LogCategory kLog{"asf"};

const char* kOkHeader = "HTTP/1.0 200 OK\r\n"
                        "Content-Type: video/x-ms-asf\r\n"
                        "Cache-Control: no-cache\r\n"
                        "Connection: close\r\n\r\n";

std::string Response(int Code, const char* Reason, const char* Extra = "")
{
    const std::string body = std::to_string(Code) + " " + Reason + "\n";
    return "HTTP/1.0 " + std::to_string(Code) + " " + Reason +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + Extra +
           "Connection: close\r\n\r\n" + body;
}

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

struct AsfStreamServer::Impl {
    AsfStreamingSettings settings;
    GstElement* sink = nullptr;
    gulong removedHandler = 0;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GSocketService* service = nullptr;
    std::thread thread;
    std::atomic<bool> sinkRunning{false};
    std::atomic<bool> running{false};
    int port = 0;
    std::string url;

    // Clients still sending their request (the server's thread only).
    std::set<Client*> pending;
    // Sockets handed to the sink, with the connection that owns each.
    mutable std::mutex mutex;
    std::map<GSocket*, GSocketConnection*> handed;

    void run(std::promise<std::string>& Ready);
    bool bind(std::string& Error);
    void finish(Client* C);
    void answer(Client* C);
    static gboolean OnIncoming(GSocketService*, GSocketConnection* Connection, GObject*,
                               gpointer Self) noexcept;
    static void OnRemoved(GstElement*, GSocket* Socket, gpointer Self) noexcept;
};

struct Client {
    AsfStreamServer::Impl* server = nullptr;
    GSocketConnection* connection = nullptr;
    GCancellable* cancel = nullptr;
    GSource* timeout = nullptr;
    std::string request;
    char chunk[2048];
};

namespace {

void StartRead(Client* C);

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

} // namespace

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
    GSocket* socket = g_socket_connection_get_socket(C->connection);
    if (stream) {
        std::lock_guard lock(mutex);
        if (!sinkRunning || static_cast<int>(handed.size()) >= settings.maxUsers) {
            reply = Response(503, "Service Unavailable");
            stream = false;
        } else if (!head) {
            handed.emplace(socket, C->connection);
            g_object_ref(C->connection);
        }
        if (stream)
            reply = kOkHeader;
    }
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(C->connection));
    gsize written = 0;
    const bool sent = g_output_stream_write_all(out, reply.data(), reply.size(), &written, nullptr, nullptr);
    if (stream && !head) {
        if (sent) {
            logInfo(kLog, "a stream client joined");
            g_signal_emit_by_name(sink, "add", socket);
            // From here on the sink owns the client; its connection lives
            // until the sink lets the socket go.
            pending.erase(C);
            if (C->timeout) {
                g_source_destroy(C->timeout);
                g_source_unref(C->timeout);
            }
            g_object_unref(C->connection);
            g_object_unref(C->cancel);
            delete C;
            return;
        }
        std::lock_guard lock(mutex);
        handed.erase(socket);
        g_object_unref(C->connection);
    }
    finish(C);
}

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

void AsfStreamServer::Impl::OnRemoved(GstElement*, GSocket* Socket, gpointer Self) noexcept
{
    auto* self = static_cast<Impl*>(Self);
    GSocketConnection* connection = nullptr;
    {
        std::lock_guard lock(self->mutex);
        auto it = self->handed.find(Socket);
        if (it == self->handed.end())
            return;
        connection = it->second;
        self->handed.erase(it);
    }
    logInfo(kLog, "a stream client left");
    // Dropping the last reference closes the socket: the client sees the end.
    g_object_unref(connection);
}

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

bool AsfStreamServer::start(const AsfStreamingSettings& Settings, GstElement* Sink, std::string* Error)
{
    auto& d = *impl_;
    if (d.running) {
        if (Error)
            *Error = "the stream server is already running";
        return false;
    }
    d.settings = Settings;
    d.sink = GST_ELEMENT(gst_object_ref(Sink));
    d.removedHandler = g_signal_connect(Sink, "client-socket-removed", G_CALLBACK(Impl::OnRemoved), &d);
    d.context = g_main_context_new();
    d.loop = g_main_loop_new(d.context, FALSE);
    std::promise<std::string> ready;
    auto result = ready.get_future();
    HandOver(&d);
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
    d.running = true;
    d.url = StreamUrl(d.settings.bindAddress, g_get_host_name(), d.port);
    logInfo(kLog,
            "serving the live stream at " + d.url + " (listening on " +
                (d.settings.bindAddress.empty() ? std::string("every interface") : d.settings.bindAddress) +
                ", port " + std::to_string(d.port) + ", at most " + std::to_string(d.settings.maxUsers) +
                " clients)");
    return true;
}

void AsfStreamServer::stop()
{
    auto& d = *impl_;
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
    if (d.sink) {
        // Every client still with the sink is let go (and its socket closed).
        g_signal_emit_by_name(d.sink, "clear");
        g_signal_handler_disconnect(d.sink, d.removedHandler);
        gst_object_unref(d.sink);
        d.sink = nullptr;
    }
    std::map<GSocket*, GSocketConnection*> left;
    {
        std::lock_guard lock(d.mutex);
        left.swap(d.handed);
    }
    for (auto& [socket, connection] : left)
        g_object_unref(connection);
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
void AsfStreamServer::setSinkRunning(bool Running)
{
    impl_->sinkRunning = Running;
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
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(impl_->handed.size());
}

} // namespace quorvid::platform::media::asf
