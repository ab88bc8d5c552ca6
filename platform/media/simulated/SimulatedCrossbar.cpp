/*
 * Answers the Crossbar calls from in-memory tables: the pin lists fixed at construction, the input
 * each output is routed to, a routability override for each pair and a link from each input to
 * whatever feeds it. Tests shape the tables with connectInput, connectInputToNonCrossbar,
 * setRoutable and setRouteFails, and the code under test then reads them through the Crossbar
 * interface.
 */
#include "platform/media/simulated/SimulatedCrossbar.h"

namespace quorvid::platform::media {

// Every table is sized here from the pin lists and never resized, so each index check compares
// only against inputs_ or outputs_. All routes start unset and all overrides start at the default.
SimulatedCrossbar::SimulatedCrossbar(std::string Name, std::vector<Pin> Inputs, std::vector<Pin> Outputs)
    : name_(std::move(Name)), inputs_(std::move(Inputs)), outputs_(std::move(Outputs)),
      links_(inputs_.size()), routedTo_(outputs_.size(), -1),
      routable_(outputs_.size(), std::vector<int>(inputs_.size(), -1))
{
}

void SimulatedCrossbar::connectInput(int Input, const std::shared_ptr<Crossbar>& Upstream, int UpstreamOutput)
{
    if (Input < 0 || Input >= int(inputs_.size()))
        return;
    // A null Upstream is stored as a non-crossbar feeder, the same as connectInputToNonCrossbar.
    // An out-of-range input is ignored.
    links_[Input] = Link{Upstream, UpstreamOutput, !Upstream};
}

void SimulatedCrossbar::connectInputToNonCrossbar(int Input)
{
    if (Input < 0 || Input >= int(inputs_.size()))
        return;
    links_[Input] = Link{{}, 0, true};
}

void SimulatedCrossbar::setRoutable(int Output, int Input, bool Routable)
{
    if (Output < 0 || Output >= int(outputs_.size()) || Input < 0 || Input >= int(inputs_.size()))
        return;
    routable_[Output][Input] = Routable ? 1 : 0;
}

bool SimulatedCrossbar::pinCounts(int& Outputs, int& Inputs) const
{
    Outputs = int(outputs_.size());
    Inputs = int(inputs_.size());
    return true;
}

bool SimulatedCrossbar::pinInfo(bool IsInput, int Index, CrossbarPinInfo& Info) const
{
    const auto& pins = IsInput ? inputs_ : outputs_;
    if (Index < 0 || Index >= int(pins.size()))
        return false;
    Info.physicalType = pins[Index].physicalType;
    Info.relatedIndex = pins[Index].related;
    return true;
}

bool SimulatedCrossbar::canRoute(int Output, int Input) const
{
    if (Output < 0 || Output >= int(outputs_.size()) || Input < 0 || Input >= int(inputs_.size()))
        return false;
    const int explicitSetting = routable_[Output][Input];
    if (explicitSetting >= 0)
        return explicitSetting == 1;
    // Without an override, a pin whose physical type is below 4096 counts as video and any other
    // as audio. An output of type 1 and an input of type 4097 cannot be routed.
    const bool outputIsVideo = outputs_[Output].physicalType < 4096;
    const bool inputIsVideo = inputs_[Input].physicalType < 4096;
    return outputIsVideo == inputIsVideo;
}

bool SimulatedCrossbar::route(int Output, int Input)
{
    // Counted before any check, so refused and failed calls are counted too.
    ++routeCalls_;
    if (routeFails_ || !canRoute(Output, Input))
        return false;
    routedTo_[Output] = Input;
    return true;
}

bool SimulatedCrossbar::isRoutedTo(int Output, int& Input) const
{
    if (Output < 0 || Output >= int(outputs_.size()) || routedTo_[Output] < 0)
        return false;
    Input = routedTo_[Output];
    return true;
}

std::optional<CrossbarOutputRef> SimulatedCrossbar::upstreamOf(int Input) const
{
    // An input never connected gives nullopt, and so does a link whose upstream crossbar has since
    // been destroyed, because the link is weak. A non-crossbar feeder gives a reference with a
    // null crossbar.
    if (Input < 0 || Input >= int(inputs_.size()) || !links_[Input])
        return std::nullopt;
    const Link& link = *links_[Input];
    if (link.nonCrossbar)
        return CrossbarOutputRef{nullptr, 0};
    auto upstream = link.crossbar.lock();
    if (!upstream)
        return std::nullopt;
    return CrossbarOutputRef{upstream, link.output};
}

} // namespace quorvid::platform::media
