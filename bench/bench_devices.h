// Finding the simulated devices in the component's device lists, for the
// benchmarks that drive the whole component.
#pragma once

#include "orvex/devices/DeviceLists.h"

#include <cstddef>
#include <cstdint>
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

// The index of the codec table's compressor with this FOURCC in the
// component's video compressor list, -1 when absent.
inline int CompressorIndex(std::uint32_t FourCC)
{
    const auto List = orvex::VideoCompressors();
    if (!List)
        return -1;
    const auto All = List->Snapshot();
    for (std::size_t I = 0; I < All.size(); ++I)
        if (All[I].Compressor && All[I].Compressor->fromCodecTable && All[I].Compressor->fourcc == FourCC)
            return int(I);
    return -1;
}

} // namespace quorvid::bench
