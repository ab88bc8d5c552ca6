#pragma once
// The HTTP front of live ASF streaming and its clients (private to the writer).
//
// A GSocketService on a thread and main context of its own listens on the
// bind address (every interface when empty). A client has RequestTimeoutMs
// to send at most MaxRequestBytes of request line and headers; a GET or HEAD
// of "/" gets 200 with the stream's type, no length and "Connection: close".
// Beyond the user limit: 503 (0 users: everyone gets 503); other paths 404;
// other methods 405; anything unreadable 400; too long or too slow: closed.
// A port of 0, or one in use, takes a port the system chooses.
//
// The writer pushes the stream as its muxer writes it: the header, then the
// data packets. A GET client gets the header and then the stream from the
// newest video key frame already pushed (its packet cut to begin at that
// frame), or from the next one when none is kept. How far a client is behind
// is measured in the stream's own time, the send times of its packets, and
// counts what waits here and what the system has not yet delivered: a client
// more than maxClientLagMs behind (beyond the backlog it joined with), or with
// more than maxClientQueueBytes waiting, is dropped and its slot freed.

#include "platform/media/asf/AsfWriterSettings.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvid::platform::media::asf {

class AsfStreamServer {
public:
    AsfStreamServer();
    ~AsfStreamServer(); // stops
    AsfStreamServer(const AsfStreamServer&) = delete;
    AsfStreamServer& operator=(const AsfStreamServer&) = delete;

    // Listens. False with *Error when nothing can be bound.
    bool start(const AsfStreamingSettings& Settings, std::string* Error);
    // Closes the port and every client.
    void stop();
    bool serving() const;
    // Clients are let in while the stream runs (before that they get 503);
    // when it stops every client is closed and the stream forgotten.
    void setStreamRunning(bool Running);

    // From the streaming thread, the muxer's bytes in order. Header marks
    // its first buffer (header object and data-object header, packets may
    // follow in it); bytes before a readable header are ignored.
    void push(const std::uint8_t* Data, std::size_t Size, bool Header);
    // The stream has ended: each client gets what it has not yet had, then
    // its connection closes; new clients get 503.
    void endStream();

    int port() const;
    // "http://" + host + ":" + port; the host is the bound address (IPv6 in
    // brackets), or this machine's name when bound to every interface.
    std::string url() const;
    int clients() const; // watching or waiting for the stream's first key frame

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The URL for a bound host and port (see url()).
std::string StreamUrl(const std::string& BindAddress, const std::string& HostName, int Port);

} // namespace quorvid::platform::media::asf
