/*
 * Finds and applies crossbar routes. The constructor walks upstream from the capture filter's
 * feed, one TRouting step per crossbar. Every chain that reaches a physical video input is copied
 * into routes_ as consecutive entries, the far end first. RouteTo and RouteLikeCrossbar later
 * switch each crossbar of one saved chain. The working steps are owned by allSteps_, reused across
 * branches and linked by raw pointers; the saved copies carry no links.
 */
#include "orvex/devices/CrossbarTree.h"

#include <algorithm>

namespace quorvid::orvex {

TCrossbarTree::TCrossbarTree(std::optional<CrossbarOutputRef> StartFeed)
{
    // allSteps_ holds unique_ptrs, so a step keeps its address when the vector grows; the raw
    // Upstream and Downstream links rely on that.
    allSteps_.push_back(std::make_unique<TRouting>());
    root_ = allSteps_.back().get();
    buildResult_ = Build(StartFeed, root_, 0);
}

// The caller saves a route only on S_FALSE, which means this step lies past the first crossbar and
// nothing more feeds it. E_FAIL (no crossbar at Depth 0, or too deep) and S_OK save nothing at
// that caller.
HRESULT TCrossbarTree::Build(const std::optional<CrossbarOutputRef>& Feed, TRouting* Step, int Depth)
{
    // The route ends at a physical input (nothing connected) or at a filter
    // that is not a crossbar; only the capture filter itself needs a crossbar.
    if (!Feed || !Feed->crossbar)
        return Depth > 0 ? S_FALSE : E_FAIL;
    if (Depth >= kMaxCrossbarDepth)
        return E_FAIL;
    const std::shared_ptr<Crossbar>& crossbar = Feed->crossbar;

    int outputs = 0, inputs = 0;
    if (!crossbar->pinCounts(outputs, inputs))
        return Depth > 0 ? S_FALSE : E_FAIL;
    const int outputIndex = Feed->output;
    platform::media::CrossbarPinInfo outputInfo;
    // An unreadable output pin gives no routes here, but returns S_OK, so the caller does not save
    // its own step as a route end.
    if (!crossbar->pinInfo(false, outputIndex, outputInfo))
        return S_OK;

    for (int i = 0; i < inputs; ++i) {
        platform::media::CrossbarPinInfo inputInfo;
        if (!crossbar->pinInfo(true, i, inputInfo))
            continue;
        // Audio inputs are switched through the related pins of video routes.
        if (!IsVideoConnector(inputInfo.physicalType) || !crossbar->canRoute(outputIndex, i))
            continue;
        // Each routable video input gets a fresh upstream step, while Step itself is refilled for
        // every i; the route the previous input saved is already a copy.
        allSteps_.push_back(std::make_unique<TRouting>());
        TRouting* upstream = allSteps_.back().get();
        Step->Upstream = upstream;
        upstream->Downstream = Step;
        Step->Crossbar = crossbar;
        Step->InputIndex = i;
        Step->OutputIndex = outputIndex;
        Step->RelatedInput = inputInfo.relatedIndex;
        Step->RelatedOutput = outputInfo.relatedIndex;
        Step->InputPhysicalType = inputInfo.physicalType;
        Step->OutputPhysicalType = outputInfo.physicalType;
        Step->Depth = Depth;
        // Example: A's input 2 is fed by B's input 1, which is fed by a connector. The call for B
        // gets S_FALSE and saves [B (Depth 1), A (Depth 0)]. The call for A then gets S_OK and
        // saves nothing more.
        if (Build(crossbar->upstreamOf(i), upstream, Depth + 1) == S_FALSE) {
            Step->Upstream = nullptr;
            SaveRoute(Step);
        }
    }
    return S_OK;
}

void TCrossbarTree::SaveRoute(const TRouting* Step)
{
    // Copies: later branches refill the same step objects.
    routeStarts_.push_back(int(routes_.size()));
    for (const TRouting* step = Step; step; step = step->Downstream) {
        TRouting copy = *step;
        copy.Upstream = nullptr;
        copy.Downstream = nullptr;
        routes_.push_back(std::move(copy));
        if (step->Depth == 0)
            break;
    }
}

HRESULT TCrossbarTree::RouteTo(int Index)
{
    // Only the first entry of a saved route is accepted, and the entries after it must count Depth
    // down to 0 one by one.
    if (Index < 0 || Index >= int(routes_.size()) ||
        std::find(routeStarts_.begin(), routeStarts_.end(), Index) == routeStarts_.end())
        return E_FAIL;
    const int depth = routes_[Index].Depth;
    if (Index + depth >= int(routes_.size()))
        return E_FAIL;
    for (int k = 0; k <= depth; ++k)
        if (routes_[Index + k].Depth != depth - k)
            return E_FAIL;
    bool allRouted = true;
    // Every step is tried even after one fails. A related pair is routed only when both indices
    // are known, and its result is ignored.
    for (int k = 0; k <= depth; ++k) {
        const TRouting& entry = routes_[Index + k];
        if (!entry.Crossbar || !entry.Crossbar->route(entry.OutputIndex, entry.InputIndex)) {
            allRouted = false;
            continue;
        }
        if (entry.RelatedOutput >= 0 && entry.RelatedInput >= 0)
            entry.Crossbar->route(entry.RelatedOutput, entry.RelatedInput);
    }
    if (!allRouted)
        return E_FAIL;
    currentRoute_ = Index;
    return S_OK;
}

HRESULT TCrossbarTree::RouteLikeCrossbar(const Crossbar& Subject)
{
    int input = -1;
    if (!Subject.isRoutedTo(0, input))
        return E_FAIL;
    platform::media::CrossbarPinInfo info;
    if (!Subject.pinInfo(true, input, info))
        return E_FAIL;
    // routes_[start] is the far end of each route, so its InputPhysicalType is the physical
    // connector's type; the first match in save order wins.
    for (int start : routeStarts_)
        if (routes_[start].InputPhysicalType == info.physicalType)
            return RouteTo(start);
    return E_FAIL;
}

std::string PhysicalConnectorName(int Type)
{
    // Values below 4096 are video connectors and values from 4096 on are audio ones, as
    // IsVideoConnector splits them.
    switch (Type) {
    case 1:
        return "Tuner";
    case 2:
        return "Composite";
    case 3:
        return "SVideo";
    case 4:
        return "RGB";
    case 5:
        return "YRYBY";
    case 6:
        return "Serial Digital";
    case 7:
        return "Parallel Digital";
    case 8:
        return "SCSI";
    case 9:
        return "AUX";
    case 10:
        return "1394";
    case 11:
        return "USB";
    case 12:
        return "Video Decoder";
    case 13:
        return "Video Encoder";
    case 14:
        return "SCART";
    case 15:
        return "black";
    case 4096:
        return "Audio Tuner";
    case 4097:
        return "Audio Line";
    case 4098:
        return "Audio Mic";
    case 4099:
        return "Audio AES Digital";
    case 4100:
        return "Audio SPDIF Digital";
    case 4101:
        return "Audio SCSI";
    case 4102:
        return "Audio AUX";
    case 4103:
        return "Audio 1394";
    case 4104:
        return "Audio USB";
    case 4105:
        return "Audio Decoder";
    default:
        return {};
    }
}

void TCrossbar::Assign(std::shared_ptr<platform::media::Crossbar> Subject)
{
    // Clearing first leaves both counts at 0 for a null Subject or a failed pinCounts; in the
    // second case the crossbar is still kept.
    Clear();
    if (!Subject)
        return;
    int outputs = 0, inputs = 0;
    if (Subject->pinCounts(outputs, inputs)) {
        OutputCount = outputs;
        InputCount = inputs;
    }
    Crossbar = std::move(Subject);
}

void TCrossbar::Clear()
{
    Crossbar.reset();
    OutputCount = 0;
    InputCount = 0;
}

} // namespace quorvid::orvex
