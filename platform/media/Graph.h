#pragma once
// Graphs, filters and pins: the shape in which the capture component builds
// and walks its pipelines. A filter is a named element of a graph; its pins
// are its pads; connecting pins links pads; the graph is the pipeline. Any
// class that implements these on GStreamer belongs inside the media layer;
// the component's helpers work on these interfaces only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MediaType.h"

namespace quorvid::platform::media {

enum class PinDirection { Input, Output };

class Filter;

class Pin {
public:
    virtual ~Pin() = default;
    virtual std::string name() const = 0;
    virtual PinDirection direction() const = 0;
    virtual std::shared_ptr<Filter> filter() const = 0;
    // The peer pin, nullptr when not connected.
    virtual std::shared_ptr<Pin> connectedTo() const = 0;
    virtual std::vector<MediaType> offeredTypes() const = 0;
    // Type of the current connection, nullopt when not connected.
    virtual std::optional<MediaType> connectionType() const = 0;
    // Breaks the link on this side (the peer keeps its side until it too is disconnected).
    virtual bool disconnect() = 0;
    // The pin can be started and stopped on its own (a valve in the pipeline).
    virtual bool supportsStreamControl() const = 0;
};

class Filter {
public:
    virtual ~Filter() = default;
    virtual std::string name() const = 0;
    virtual std::vector<std::shared_ptr<Pin>> pins() const = 0;
    virtual bool supportsStreamControl() const = 0;
};

class Graph {
public:
    virtual ~Graph() = default;
    virtual std::vector<std::shared_ptr<Filter>> filters() const = 0;
    virtual bool removeFilter(const std::shared_ptr<Filter>& Filter) = 0;
    virtual bool stop() = 0;
};

} // namespace quorvid::platform::media
