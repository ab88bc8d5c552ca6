#pragma once
// What the engine keeps of the ASF writer in its graph (TOrvexEngine::AsfOutput,
// made with the engine): a recording's or re-encoding's writer, or one that
// only streams. The writer and its control go with the graph.

#include <cstdint>
#include <memory>
#include <string>

namespace quorvid::platform::media {
class Filter;
} // namespace quorvid::platform::media
namespace quorvid::platform::media::asf {
class IAsfWriterControl;
} // namespace quorvid::platform::media::asf

namespace quorvid::orvex {

// GUI thread.
struct TAsfOutputState {
    std::shared_ptr<platform::media::Filter> WriterFilter;
    // The writer's control, owned by WriterFilter.
    platform::media::asf::IAsfWriterControl* WriterControl = nullptr;
    std::string WriterFileName; // the file the writer was made for ("" streams only)
    // Where the writer serves its stream, once published.
    std::string DirectStreamingHostUrl;
    std::string DirectStreamingHostName;
    std::uint16_t DirectStreamingHostPort = 0;
    // A re-encoding's source: what the current profile is built from.
    int SourceWidth = 0;
    int SourceHeight = 0;
    std::int64_t SourceInterval = 0;
};

} // namespace quorvid::orvex
