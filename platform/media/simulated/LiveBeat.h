#pragma once
// The stamps of a live simulated picture source. A real camera captures on
// its own beat and stamps each frame when it is captured; its driver drops
// the frames the program did not fetch in time, so however busy the machine
// is its frames are never behind the clock, and never closer together than
// the beat. The simulated sources make their frames on a beat of their own;
// on a machine too busy to keep it they would fall further behind the clock
// with every frame, and a preview would find each frame too late to show, a
// timed window would open seconds after its time. So a frame later than one
// period takes the last place on its beat before the clock (the places passed
// over are the frames a driver would have dropped), and a frame for a place
// already given is dropped. The beat's places stay a whole number of periods
// apart.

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
        std::uint64_t time = Beat;
        if (Period > 0 && Now > Beat + Period)
            time = Beat + (Now - Beat) / Period * Period;
        // A beat's places may differ from the period by a rounding.
        if (last_ && time + Period / 8 < *last_ + Period)
            return std::nullopt;
        last_ = time;
        return time;
    }
    void reset() { last_.reset(); }

private:
    std::optional<std::uint64_t> last_;
};

} // namespace quorvid::platform::media
