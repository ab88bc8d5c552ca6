#pragma once
// The HTTP front of live ASF streaming (private to the writer).
//
// A GSocketService on a thread and main context of its own listens on the
// bind address (every interface when empty). A client has RequestTimeoutMs
// to send at most MaxRequestBytes of request line and headers; a GET or HEAD
// of "/" gets 200 with the stream's type, no length and "Connection: close",
// and for GET the socket goes to the socket sink, which sends the stream
// header and then the stream from its latest key frame. Beyond the user
// limit: 503 (0 users: everyone gets 503); other paths 404; other methods
// 405; anything unreadable 400; too long or too slow: closed. A port of 0,
// or one in use, takes a port the system chooses.

#include "platform/media/asf/AsfWriterSettings.h"

#include <memory>
#include <string>

typedef struct _GstElement GstElement;

namespace quorvid::platform::media::asf {

class AsfStreamServer {
public:
    AsfStreamServer();
    ~AsfStreamServer(); // stops
    AsfStreamServer(const AsfStreamServer&) = delete;
    AsfStreamServer& operator=(const AsfStreamServer&) = delete;

    // Listens; Sink is the multisocketsink the clients go to (kept referenced
    // while serving). False with *Error when nothing can be bound.
    bool start(const AsfStreamingSettings& Settings, GstElement* Sink, std::string* Error);
    // Closes the port and every client not yet handed to the sink.
    void stop();
    bool serving() const;
    // Clients go to the sink only while it runs; before that they get 503.
    void setSinkRunning(bool Running);

    int port() const;
    // "http://" + host + ":" + port; the host is the bound address (IPv6 in
    // brackets), or this machine's name when bound to every interface.
    std::string url() const;
    int clients() const; // handed to the sink and not yet removed

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The URL for a bound host and port (see url()).
std::string StreamUrl(const std::string& BindAddress, const std::string& HostName, int Port);

} // namespace quorvid::platform::media::asf
