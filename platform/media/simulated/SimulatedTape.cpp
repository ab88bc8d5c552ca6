/*
 * Simulates the camcorder's tape transport. One process-wide TapeModel holds the mode, a
 * fractional frame position and the tape length behind a mutex. Each command or query first moves
 * the position by the time elapsed since the last call, at 25 frames per second scaled by the
 * current mode's speed, and stops the tape at either end. SimulatedTapeTransport forwards
 * TapeTransport calls to that model, and the test hooks below load or reset the tape. Commands and
 * queries report Gone while the simulated camcorder is unplugged.
 */
#include "platform/media/devices/TapeTransport.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "platform/media/simulated/SimulatedInternal.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "platform/media/simulated/SimulatedV4l2.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace quorvid::platform::media {

namespace {

// Ten minutes of tape at the 25 frames per second that advance() uses.
constexpr std::int64_t kDefaultTapeFrames = 25 * 60 * 10;

// Tape speed of a mode in frames per frame of play.
double SpeedOf(int Mode)
{
    switch (Mode) {
    case tape::kPlay:
    case tape::kRecord:
        return 1.0;
    case tape::kFastestForward:
        return 10.0;
    case tape::kSlowestForward:
        return 0.2;
    case tape::kFastestReverse:
        return -10.0;
    case tape::kSlowestReverse:
        return -0.2;
    case tape::kFastForward:
        return 20.0;
    case tape::kRewind:
        return -20.0;
    default:
        return 0.0;
    }
}

class TapeModel {
public:
    static TapeModel& instance()
    {
        static TapeModel model;
        return model;
    }

    DeviceStatus setMode(int Mode)
    {
        if (!SimulatedDevicePlugged(kSimulatedCamcorderKey))
            return DeviceStatus::Gone;
        std::lock_guard<std::mutex> lock(mutex_);
        // Advancing before the change charges the time already elapsed to the old mode's speed.
        advance();
        if (length_ <= 0)
            return DeviceStatus::Refused;
        switch (Mode) {
        case tape::kPlay:
        case tape::kStop:
        case tape::kFreeze:
        case tape::kFastForward:
        case tape::kRewind:
        case tape::kRecord:
        case tape::kRecordFreeze:
        case tape::kFastestForward:
        case tape::kSlowestForward:
        case tape::kFastestReverse:
        case tape::kSlowestReverse:
            mode_ = Mode;
            break;
        case tape::kThaw:
            // Thaw resumes recording only after a record freeze; every other freeze resumes as
            // play.
            mode_ = mode_ == tape::kRecordFreeze ? tape::kRecord : tape::kPlay;
            break;
        case tape::kStepForward:
        case tape::kStepReverse:
            // Stepping drops the fraction first: from 12.7 a forward step lands on 13 and a
            // reverse step on 11. The step mode then has speed 0, so the tape holds on that frame.
            position_ = std::floor(position_) + (Mode == tape::kStepForward ? 1.0 : -1.0);
            mode_ = Mode;
            clampToTape();
            break;
        default:
            return DeviceStatus::Refused;
        }
        return DeviceStatus::Ok;
    }

    DeviceStatus state(SimulatedTapeState& State)
    {
        if (!SimulatedDevicePlugged(kSimulatedCamcorderKey))
            return DeviceStatus::Gone;
        std::lock_guard<std::mutex> lock(mutex_);
        advance();
        // With no tape loaded, the mode reads as kNoTape while the frame and the zero length are
        // still filled in.
        State.mode = length_ > 0 ? mode_ : tape::kNoTape;
        State.frame = std::int64_t(std::floor(position_));
        State.length = length_;
        return DeviceStatus::Ok;
    }

    void load(std::int64_t Frames, std::int64_t Frame)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        length_ = std::max<std::int64_t>(Frames, 0);
        // A negative Frames loads an empty tape. The start frame is kept within 0..length-1, so a
        // zero-length tape starts at frame 0.
        position_ = double(std::clamp<std::int64_t>(Frame, 0, std::max<std::int64_t>(length_ - 1, 0)));
        mode_ = tape::kStop;
        lastMs_ = SimulatedDeviceNowMs();
    }

private:
    TapeModel() { lastMs_ = SimulatedDeviceNowMs(); }

    void advance()
    {
        const std::int64_t now = SimulatedDeviceNowMs();
        // If the clock steps backwards, that interval counts as zero elapsed time.
        const std::int64_t elapsed = std::max<std::int64_t>(now - lastMs_, 0);
        lastMs_ = now;
        const double speed = SpeedOf(mode_);
        if (speed == 0.0 || elapsed == 0)
            return;
        // For example, 400 ms of play moves 1 × 400 × 25 / 1000 = 10 frames, and 1000 ms of rewind
        // moves −500 frames.
        position_ += speed * double(elapsed) * 25.0 / 1000.0;
        // Running off either end of the tape pins the position to that end and stops the tape.
        if (position_ < 0.0 || position_ > double(length_ - 1)) {
            clampToTape();
            mode_ = tape::kStop;
        }
    }

    void clampToTape()
    {
        position_ = std::clamp(position_, 0.0, double(std::max<std::int64_t>(length_ - 1, 0)));
    }

    std::mutex mutex_;
    int mode_ = tape::kStop;
    double position_ = 0.0;
    std::int64_t length_ = kDefaultTapeFrames;
    std::int64_t lastMs_ = 0;
};

class SimulatedTapeTransport : public TapeTransport {
public:
    DeviceStatus setMode(int Mode) override { return TapeModel::instance().setMode(Mode); }

    DeviceStatus mode(int& Mode) const override
    {
        SimulatedTapeState state;
        const DeviceStatus status = TapeModel::instance().state(state);
        if (status == DeviceStatus::Ok)
            Mode = state.mode;
        return status;
    }

    DeviceStatus timeCode(TapeTimeCode& Code) const override
    {
        SimulatedTapeState state;
        const DeviceStatus status = TapeModel::instance().state(state);
        if (status != DeviceStatus::Ok)
            return status;
        // Without a tape there is no time code to report.
        if (state.length <= 0)
            return DeviceStatus::Unavailable;
        Code = TimeCodeOfFrame(state.frame);
        return DeviceStatus::Ok;
    }
};

} // namespace

std::unique_ptr<TapeTransport> MakeSimulatedTapeTransport()
{
    return std::make_unique<SimulatedTapeTransport>();
}

SimulatedTapeState SimulatedTape()
{
    SimulatedTapeState state;
    // The status is ignored here, so while the camcorder is unplugged the caller gets a
    // default-constructed state.
    TapeModel::instance().state(state);
    return state;
}

void SetSimulatedTape(std::int64_t Frames, std::int64_t Frame)
{
    TapeModel::instance().load(Frames, Frame);
}

void ResetSimulatedTapeTransport()
{
    TapeModel::instance().load(kDefaultTapeFrames, 0);
}

} // namespace quorvid::platform::media
