// Pin and filter searches on a graph, taking filters out of it, its filter
// tree in the process log, and the release of a short-lived graph.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orvex/log/ResultCodes.h"
#include "platform/media/MediaType.h"
#include "platform/media/Pipeline.h"

namespace quorvid::orvex {

using platform::media::Filter;
using platform::media::Graph;
using platform::media::Guid;
using platform::media::MediaType;
using platform::media::Pin;
using platform::media::PinDirection;

HRESULT FindPinByName(const Filter* Owner, PinDirection Direction, const std::string& Name,
                      std::shared_ptr<Pin>& Found, bool UnconnectedOnly, bool Substring);
bool FindPinByNameExact(PinDirection Direction, const Filter* Owner, const std::string& Name,
                        std::shared_ptr<Pin>& Found, bool Substring);
std::string PinNames(PinDirection Direction, const Filter* Owner); // CR LF between names
bool FindPinByMediaType(const Filter* Owner, PinDirection Direction, const Guid& MajorType,
                        std::shared_ptr<Pin>& Found, const Guid* SubType = nullptr);
bool FindPinByConnectionType(const Filter* Owner, PinDirection Direction, const Guid& MajorType,
                             std::shared_ptr<Pin>& Found, const Guid* SubType = nullptr);
bool PinOffersType(const Pin* Subject, const Guid& MajorType, const std::vector<Guid>& SubTypes);
bool SupportsStreamControl(const Pin* Subject);
bool SupportsStreamControl(const Filter* Subject);
// Walks every filter (only FilterName's when given) and returns the first pin
// of Direction, connected or not as asked, that offers MajorType.
bool FindGraphPin(const Graph* Owner, PinDirection Direction, bool WantUnconnected,
                  const std::string& FilterName, std::shared_ptr<Pin>& Found, const Guid& MajorType);
void DisconnectAllPins(const Filter* Owner);
// Removes the filters downstream of Start (of Start's peer when
// FollowConnection). Walks copies of the pin lists, and visits each filter
// once, so a graph with a loop cannot make it run forever. In a running graph
// the branch comes off between buffers and the rest keeps running.
void RemoveDownstream(Graph* Owner, const std::shared_ptr<Pin>& Start, bool FollowConnection);
// Adds the names of Root and of every filter downstream of it to Names and
// writes the tree to the process log, indented two blanks per level.
void LogFilterTree(const std::shared_ptr<Filter>& Root, int Depth, std::vector<std::string>& Names);

// The references a short-lived graph is held by: four interfaces and, last,
// the graph's own control, through which it is stopped.
struct TGraphRecord {
    std::shared_ptr<void> First;
    std::shared_ptr<void> Second;
    std::shared_ptr<void> Third;
    std::shared_ptr<void> Fourth;
    std::shared_ptr<Graph> Control;
};
// Stops the graph through Control (when set), then lets go of Control, Fourth,
// Second, Third and First, in that order: the control goes before the filters
// it drives, the builder last.
void ReleaseGraphRecord(TGraphRecord& Record);

} // namespace quorvid::orvex
