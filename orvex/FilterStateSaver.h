// The filter state saver: what a graph held before a step that may fail
// half-way (putting in the display renderers), so the step can be taken out
// again and tried another way from the same pin.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/Pipeline.h"

namespace quorvid::orvex {

class TSaveFilterState {
public:
    // Remembers Pin (its name and its filter's name) and the names of the
    // filters Graph holds now. Every filter counts, connected or not: a
    // writer waiting for its inputs must survive a restore.
    void Record(const platform::media::Graph& Graph, const std::shared_ptr<platform::media::Pin>& Pin)
    {
        Names_.clear();
        for (const auto& Filter : Graph.filters())
            Names_.push_back(Filter->name());
        PinName_ = Pin ? Pin->name() : std::string();
        const auto Owner = Pin ? Pin->filter() : nullptr;
        FilterName_ = Owner ? Owner->name() : std::string();
    }

    // Removes every filter added since Record, then gives back the recorded
    // pin, found again by its filter's and its own name (or, failing that,
    // the filter's first output pin); null when that filter is gone.
    std::shared_ptr<platform::media::Pin> Restore(platform::media::Graph& Graph) const
    {
        for (const auto& Filter : Graph.filters())
            if (std::find(Names_.begin(), Names_.end(), Filter->name()) == Names_.end())
                Graph.removeFilter(Filter);
        const auto Owner = FilterName_.empty() ? nullptr : Graph.findFilter(FilterName_);
        if (!Owner)
            return nullptr;
        if (auto Pin = Owner->findPin(PinName_))
            return Pin;
        for (const auto& Pin : Owner->pins())
            if (Pin->direction() == platform::media::PinDirection::Output && !Pin->isRequestSlot())
                return Pin;
        return nullptr;
    }

    const std::vector<std::string>& Names() const { return Names_; }

private:
    std::vector<std::string> Names_;
    std::string PinName_;
    std::string FilterName_;
};

} // namespace quorvid::orvex
