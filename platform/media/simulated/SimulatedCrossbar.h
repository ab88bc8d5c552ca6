#pragma once
// A crossbar described by a table, for tests of the code that walks and
// routes crossbar chains (broken drivers and cycles included).

#include "platform/media/devices/Crossbar.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvid::platform::media {

class SimulatedCrossbar : public Crossbar {
public:
    struct Pin {
        int physicalType = 0;
        int related = -1;
    };
    SimulatedCrossbar(std::string Name, std::vector<Pin> Inputs, std::vector<Pin> Outputs);

    // Input Input is fed by Upstream's output (held weakly: chains may be
    // cyclic in tests of broken drivers). A null crossbar marks a feeding
    // filter that is not a crossbar.
    void connectInput(int Input, const std::shared_ptr<Crossbar>& Upstream, int UpstreamOutput);
    void connectInputToNonCrossbar(int Input);
    // Only video inputs route to video outputs and audio to audio, unless
    // the table says otherwise.
    void setRoutable(int Output, int Input, bool Routable);
    void setRouteFails(bool Fails) { routeFails_ = Fails; }
    int routeCalls() const { return routeCalls_; }

    std::string name() const override { return name_; }
    bool pinCounts(int& Outputs, int& Inputs) const override;
    bool pinInfo(bool IsInput, int Index, CrossbarPinInfo& Info) const override;
    bool canRoute(int Output, int Input) const override;
    bool route(int Output, int Input) override;
    bool isRoutedTo(int Output, int& Input) const override;
    std::optional<CrossbarOutputRef> upstreamOf(int Input) const override;

private:
    struct Link {
        std::weak_ptr<Crossbar> crossbar;
        int output = 0;
        bool nonCrossbar = false;
    };
    std::string name_;
    std::vector<Pin> inputs_, outputs_;
    std::vector<std::optional<Link>> links_;
    std::vector<int> routedTo_;              // per output, -1 when none
    std::vector<std::vector<int>> routable_; // [output][input]: -1 default, 0 no, 1 yes
    bool routeFails_ = false;
    int routeCalls_ = 0;
};

} // namespace quorvid::platform::media
