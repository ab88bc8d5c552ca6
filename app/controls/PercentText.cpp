#include "app/controls/PercentText.h"

#include <cfenv>
#include <cmath>
#include <cstdint>

namespace quorvid::app {

std::string SliderPercentRounded(int position, int min, int max)
{
    const std::int64_t span = std::int64_t{max} - min;
    if (span == 0)
        return "0%";
    // nearbyint rounds in the current mode; the program never leaves the
    // default (to nearest, halves to even), and the label must not depend on it.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double percent = std::nearbyint(static_cast<double>(position) / static_cast<double>(span) * 100.0);
    std::fesetround(saved);
    return std::to_string(static_cast<long long>(percent)) + "%";
}

std::string SliderPercentTruncated(int value, int min, int max)
{
    const std::int64_t span = std::int64_t{max} - min;
    if (span == 0)
        return "0%";
    return std::to_string(static_cast<long long>(std::int64_t{value} * 100 / span)) + "%";
}

} // namespace quorvid::app
