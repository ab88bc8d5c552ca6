/*
 * Finds pins on a filter or in a whole graph by name, offered type or current connection, lists
 * pin names, and takes filters out of a graph. Most searches go through FindPinWhere, which clears
 * Found first and keeps the first pin of the wanted direction that its predicate accepts, so a
 * failed search always leaves Found empty. Removal and tree logging share a depth-first walk along
 * output pins with a set of visited filters, so a filter reached twice is handled once.
 * ReleaseGraphRecord stops a graph through its control before dropping the references that keep it
 * alive.
 */
#include "orvex/devices/PinHelpers.h"

#include <algorithm>
#include <set>

#include "orvex/devices/TextLists.h"
#include "orvex/log/ProcessLog.h"

namespace quorvid::orvex {

namespace {

// With Substring the name only has to occur somewhere in the pin name: "CAP" matches "VIDEO
// CAPTURE".
bool NameMatches(const std::string& PinName, const std::string& Name, bool Substring)
{
    return Substring ? PinName.find(Name) != std::string::npos : PinName == Name;
}

// A null SubType accepts any subtype under MajorType.
bool TypeMatches(const MediaType& Type, const Guid& MajorType, const Guid* SubType)
{
    return Type.majorType == MajorType && (!SubType || Type.subtype == *SubType);
}

} // namespace

namespace {

// The first pin of `Owner` in `Direction` that `Matches`, into `Found` (reset
// when there is none).
template <class Predicate>
bool FindPinWhere(const Filter* Owner, PinDirection Direction, std::shared_ptr<Pin>& Found, Predicate Matches)
{
    Found.reset();
    if (!Owner)
        return false;
    for (const auto& pin : Owner->pins())
        if (pin && pin->direction() == Direction && Matches(*pin)) {
            Found = pin;
            return true;
        }
    return false;
}

} // namespace

HRESULT FindPinByName(const Filter* Owner, PinDirection Direction, const std::string& Name,
                      std::shared_ptr<Pin>& Found, bool UnconnectedOnly, bool Substring)
{
    // Both sides are upper-cased, so this search ignores ASCII case, unlike FindPinByNameExact.
    const std::string wanted = UpperCase(Name);
    return FindPinWhere(Owner, Direction, Found,
                        [&](const Pin& pin) {
                            // With UnconnectedOnly a pin that already has a peer is skipped even
                            // when its name matches.
                            return !(UnconnectedOnly && pin.connectedTo()) &&
                                   NameMatches(UpperCase(pin.name()), wanted, Substring);
                        })
               ? S_OK
               : E_FAIL;
}

bool FindPinByNameExact(PinDirection Direction, const Filter* Owner, const std::string& Name,
                        std::shared_ptr<Pin>& Found, bool Substring)
{
    // Case-sensitive and blind to connection state; Direction comes before Owner in this
    // signature.
    return FindPinWhere(Owner, Direction, Found,
                        [&](const Pin& pin) { return NameMatches(pin.name(), Name, Substring); });
}

std::string PinNames(PinDirection Direction, const Filter* Owner)
{
    // A null Owner gives an empty list and so an empty string.
    std::vector<std::string> names;
    if (Owner)
        for (const auto& pin : Owner->pins())
            if (pin && pin->direction() == Direction)
                names.push_back(pin->name());
    return JoinLines(names);
}

bool FindPinByMediaType(const Filter* Owner, PinDirection Direction, const Guid& MajorType,
                        std::shared_ptr<Pin>& Found, const Guid* SubType)
{
    return FindPinWhere(Owner, Direction, Found, [&](const Pin& pin) {
        // Looks at the types the pin offers, not the one it is connected with;
        // FindPinByConnectionType checks that one.
        const auto types = pin.offeredTypes();
        return std::any_of(types.begin(), types.end(),
                           [&](const MediaType& type) { return TypeMatches(type, MajorType, SubType); });
    });
}

bool FindPinByConnectionType(const Filter* Owner, PinDirection Direction, const Guid& MajorType,
                             std::shared_ptr<Pin>& Found, const Guid* SubType)
{
    return FindPinWhere(Owner, Direction, Found, [&](const Pin& pin) {
        // An unconnected pin has no connection type and never matches.
        const auto type = pin.connectionType();
        return type && TypeMatches(*type, MajorType, SubType);
    });
}

bool PinOffersType(const Pin* Subject, const Guid& MajorType, const std::vector<Guid>& SubTypes)
{
    if (!Subject)
        return false;
    // Matches when an offered type has MajorType and a subtype listed in SubTypes; an empty
    // SubTypes never matches.
    for (const auto& type : Subject->offeredTypes())
        if (type.majorType == MajorType &&
            std::find(SubTypes.begin(), SubTypes.end(), type.subtype) != SubTypes.end())
            return true;
    return false;
}

bool SupportsStreamControl(const Pin* Subject)
{
    return Subject && Subject->supportsStreamControl();
}

bool SupportsStreamControl(const Filter* Subject)
{
    return Subject && Subject->supportsStreamControl();
}

bool FindGraphPin(const Graph* Owner, PinDirection Direction, bool WantUnconnected,
                  const std::string& FilterName, std::shared_ptr<Pin>& Found, const Guid& MajorType)
{
    Found.reset();
    if (!Owner)
        return false;
    for (const auto& filter : Owner->filters()) {
        // An empty FilterName takes every filter; otherwise the name must match exactly, case
        // included.
        if (!filter || (!FilterName.empty() && filter->name() != FilterName))
            continue;
        for (const auto& pin : filter->pins()) {
            // Skips a pin whose connection state equals WantUnconnected: asking for unconnected
            // pins skips connected ones, and the other way round.
            if (!pin || pin->direction() != Direction || bool(pin->connectedTo()) == WantUnconnected)
                continue;
            for (const auto& type : pin->offeredTypes())
                if (type.majorType == MajorType) {
                    Found = pin;
                    return true;
                }
        }
    }
    return false;
}

void DisconnectAllPins(const Filter* Owner)
{
    if (!Owner)
        return;
    // A disconnect unlinks both ends, so one per link is enough.
    for (const auto& pin : Owner->pins())
        if (pin && pin->connectedTo())
            pin->disconnect();
}

namespace {

void RemoveDownstreamOnce(Graph* Owner, const std::shared_ptr<Pin>& Start, bool FollowConnection,
                          std::set<const Filter*>& Visited)
{
    if (!Start)
        return;
    std::shared_ptr<Pin> pin = Start;
    // Without FollowConnection the walk starts at Start's own filter, so that filter is taken out
    // too; with it, the walk starts at the filter behind Start's peer, and an unconnected Start
    // ends the call here.
    if (FollowConnection) {
        pin = Start->connectedTo();
        if (!pin)
            return;
    }
    std::shared_ptr<Filter> filter = pin->filter();
    // insert(...).second is false for a filter already seen, which ends loops and skips a second
    // path into the same filter.
    if (filter && Visited.insert(filter.get()).second) {
        // pins() hands out a copy, so disconnecting while walking it is safe.
        const auto pins = filter->pins();
        // Outputs are followed before this filter's own links are cut, so the filters furthest
        // downstream are removed first.
        for (const auto& each : pins)
            if (each && each->direction() == PinDirection::Output)
                RemoveDownstreamOnce(Owner, each, true, Visited);
        for (const auto& each : pins)
            if (each && each->connectedTo())
                each->disconnect();
        if (Owner)
            Owner->removeFilter(filter);
    }
    // Start is cut here as well, which still matters when its filter was already visited and so
    // was not walked again.
    if (Start->connectedTo())
        Start->disconnect();
}

void LogFilterTreeOnce(const std::shared_ptr<Filter>& Root, int Depth, std::vector<std::string>& Names,
                       std::set<const Filter*>& Visited)
{
    if (!Root || !Visited.insert(Root.get()).second)
        return;
    Names.push_back(Root->name());
    // Indent is two blanks per Depth, a negative Depth counting as 0: Depth 2 writes four blanks,
    // a dot, then the name.
    WriteLog('\0', kLogGreen, std::string(std::size_t(std::max(0, Depth)) * 2, ' ') + "." + Root->name());
    for (const auto& pin : Root->pins())
        if (pin && pin->direction() == PinDirection::Output)
            if (auto peer = pin->connectedTo())
                LogFilterTreeOnce(peer->filter(), Depth + 1, Names, Visited);
}

} // namespace

void RemoveDownstream(Graph* Owner, const std::shared_ptr<Pin>& Start, bool FollowConnection)
{
    // A running graph loses the branch between buffers; the walk below then
    // finds nothing left behind Start.
    if (Owner && FollowConnection && Start && Start->connectedTo() &&
        Owner->state() != platform::media::GraphState::Stopped && Owner->removeBranch(Start))
        return;
    // Each call starts with an empty visited set, so separate removals share no state.
    std::set<const Filter*> visited;
    RemoveDownstreamOnce(Owner, Start, FollowConnection, visited);
}

void LogFilterTree(const std::shared_ptr<Filter>& Root, int Depth, std::vector<std::string>& Names)
{
    std::set<const Filter*> visited;
    LogFilterTreeOnce(Root, Depth, Names, visited);
}

void ReleaseGraphRecord(TGraphRecord& Record)
{
    // The stop happens while Control is still held, before any reference is dropped.
    if (Record.Control)
        Record.Control->stop();
    Record.Control.reset();
    Record.Fourth.reset();
    Record.Second.reset();
    Record.Third.reset();
    Record.First.reset();
}

} // namespace quorvid::orvex
