#pragma once
// Milliseconds on the monotonic clock: for intervals, deadlines and pacing,
// never for dates. The origin is arbitrary but fixed for the process.

#include <chrono>
#include <cstdint>

namespace quorvid::platform {

inline std::int64_t monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace quorvid::platform
