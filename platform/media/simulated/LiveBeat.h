#pragma once
// The stamps of a live simulated picture source. A real camera stamps each
// frame when it is captured, and its driver drops the frames the program did
// not fetch in time, so however busy the machine is its frames never fall
// behind the clock. The simulated sources make their frames on a beat; on a
// machine too busy to keep it they would fall further behind the clock with
// every frame, and a preview would find each frame too late to show, a timed
// window would open seconds after its time. So a frame later than one period
// is stamped with the time it was complete at, and one that comes less than
// half a period after the previous (a late source catching up) is dropped, as
// the driver would.

#include <cstdint>
#include <optional>

namespace quorvid::platform::media {

class LiveBeat {
public:
    // Times in nanoseconds of running time. Beat: the frame's place on the
    // source's beat; Now: the running time it was complete at. nullopt: drop
    // the frame.
    std::optional<std::uint64_t> stamp(std::uint64_t Beat, std::uint64_t Now, std::uint64_t Period)
    {
        const std::uint64_t time = Now > Beat + Period ? Now : Beat;
        if (last_ && time < *last_ + Period / 2)
            return std::nullopt;
        last_ = time;
        return time;
    }
    void reset() { last_.reset(); }

private:
    std::optional<std::uint64_t> last_;
};

} // namespace quorvid::platform::media
