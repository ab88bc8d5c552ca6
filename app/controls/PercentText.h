#pragma once
// The percentage texts beside the settings dialogs' sliders.

#include <cmath>
#include <cstdint>
#include <string>

namespace quorvid::app {

// Position / (Max - Min) x 100 to the nearest, halves to even.
inline std::string SliderPercentRounded(int position, int min, int max)
{
    const std::int64_t span = std::int64_t{max} - min;
    if (span == 0)
        return "0%";
    const double percent = std::nearbyint(static_cast<double>(position) * 100.0 / static_cast<double>(span));
    return std::to_string(static_cast<std::int64_t>(percent)) + "%";
}

// Value x 100 div (Max - Min), truncating toward zero.
inline std::string SliderPercentTruncated(int value, int min, int max)
{
    const std::int64_t span = std::int64_t{max} - min;
    if (span == 0)
        return "0%";
    return std::to_string(std::int64_t{value} * 100 / span) + "%";
}

} // namespace quorvid::app
