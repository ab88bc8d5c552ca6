// Finding the simulated devices in the component's device lists, for the
// benchmarks that drive the whole component.
#pragma once

#include "orvex/devices/DeviceLists.h"

#include <cstddef>
#include <memory>
#include <string>

namespace quorvid::bench {

// The index of the device with this stable key in List, -1 when absent.
inline int DeviceIndex(const std::shared_ptr<orvex::TDevices>& List, const std::string& Key)
{
    if (!List)
        return -1;
    const auto All = List->Snapshot();
    for (std::size_t I = 0; I < All.size(); ++I)
        if (All[I].Device && All[I].Device->stableKey == Key)
            return int(I);
    return -1;
}

} // namespace quorvid::bench
