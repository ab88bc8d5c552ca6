// The routing tree over the crossbars in front of a capture device: walking
// upstream from what feeds the capture filter's video input through every
// crossbar, it records each route that ends at a physical video input, so a
// whole chain can later be switched to the route of a wanted connector type.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvex/log/ResultCodes.h"
#include "platform/media/devices/Crossbar.h"

namespace quorvid::orvex {

using platform::media::Crossbar;
using platform::media::CrossbarOutputRef;

// One routing step: one crossbar with one chosen input.
struct TRouting {
    TRouting* Upstream = nullptr;   // one crossbar further towards the physical inputs
    TRouting* Downstream = nullptr; // one crossbar nearer to the capture filter
    int InputIndex = -1;
    int OutputIndex = -1;
    int RelatedInput = -1;  // audio companion of InputIndex, -1 when none
    int RelatedOutput = -1; // companion of OutputIndex, -1 when none
    std::shared_ptr<platform::media::Crossbar> Crossbar;
    int InputPhysicalType = 0;
    int OutputPhysicalType = 0;
    int Depth = 0; // 0 for the crossbar nearest the capture filter
};

// Chains deeper than this are taken for a driver fault (a loop) and not followed.
inline constexpr int kMaxCrossbarDepth = 8;

class TCrossbarTree {
public:
    // StartFeed: what feeds the capture filter's video input (nullopt when it
    // is not connected). The walk runs at once.
    explicit TCrossbarTree(std::optional<CrossbarOutputRef> StartFeed);
    TCrossbarTree(const TCrossbarTree&) = delete;
    TCrossbarTree& operator=(const TCrossbarTree&) = delete;

    // Result of the walk: E_FAIL when no crossbar feeds the capture filter.
    HRESULT BuildResult() const { return buildResult_; }

    // Saved routes: each route's steps from the crossbar at the physical input
    // (largest Depth) down to Depth 0, as consecutive entries.
    const std::vector<TRouting>& Routes() const { return routes_; }
    // Index in Routes() of the first entry of each route.
    const std::vector<int>& RouteStarts() const { return routeStarts_; }
    // Index of the route applied last, -1 before any succeeded.
    int CurrentRoute() const { return currentRoute_; }

    // Applies the route starting at entry Index: every crossbar of the chain,
    // and the related (audio) pins where both are known. S_OK when every video
    // step succeeded (a missing audio companion does not fail the route); only
    // then does it become the current route. E_FAIL for an Index that is not
    // the start of a route.
    HRESULT RouteTo(int Index);

    // Applies the first route whose physical input has the type of the input
    // that feeds output 0 of Subject. E_FAIL when that cannot be read or no
    // route matches.
    HRESULT RouteLikeCrossbar(const Crossbar& Subject);

private:
    HRESULT Build(const std::optional<CrossbarOutputRef>& Feed, TRouting* Step, int Depth);
    void SaveRoute(const TRouting* Step);

    std::vector<std::unique_ptr<TRouting>> allSteps_;
    TRouting* root_ = nullptr;
    std::vector<TRouting> routes_;
    std::vector<int> routeStarts_;
    int currentRoute_ = -1;
    HRESULT buildResult_ = E_FAIL;
};

// "Tuner", "Composite", ... "Audio Decoder"; "" for any other value.
std::string PhysicalConnectorName(int Type);
inline bool IsVideoConnector(int Type)
{
    return Type < 4096;
}

// The engine's record of its video or audio crossbar.
struct TCrossbar {
    int OutputCount = 0;
    int InputCount = 0;
    std::shared_ptr<platform::media::Crossbar> Crossbar;

    void Assign(std::shared_ptr<platform::media::Crossbar> Subject);
    void Clear();
};

} // namespace quorvid::orvex
