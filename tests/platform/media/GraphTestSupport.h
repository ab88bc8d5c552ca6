// Helpers of the graph tests: simulated devices, waiting, frames seen, clips
// made with ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/Pipeline.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "platform/shell/ChildProcess.h"

namespace quorvid::test {

namespace media = quorvid::platform::media;

// Returns the first simulated-provider device whose stable key equals Key. If none matches, it
// records a non-fatal test failure and returns a default-constructed descriptor, so the test keeps
// running.
inline media::CaptureDeviceDescriptor
SimulatedDevice(const std::string& Key, media::DeviceClass Class = media::DeviceClass::VideoCapture)
{
    // The variable is overwritten and set again on every call, before enumeration, because the
    // loop below only accepts devices from the simulated provider.
    setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    for (auto& device : media::EnumerateCaptureDevices(Class))
        if (device.provider == media::kSimulatedDeviceProvider && device.stableKey == Key)
            return device;
    ADD_FAILURE() << "no simulated device " << Key;
    return {};
}

// Polls Condition every 5 ms until it holds or Ms pass.
inline bool WaitFor(const std::function<bool()>& Condition, int Ms = 5000)
{
    // The deadline is fixed once. Condition is tested before the clock, so it runs at least once
    // even when Ms is zero or negative.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What a frame callback saw, safe to read from the test thread. The callback
// shares the record, so a graph that outlives the log cannot write into a
// dead one.
class FrameLog {
public:
    media::FrameCallback callback()
    {
        // The lambda copies the shared pointer, so the record lives as long as any copy of the
        // callback.
        return [record = record_](const media::TappedFrame& Frame) {
            std::lock_guard<std::mutex> lock(record->mutex);
            ++record->count;
            // The type is kept from the last frame that carried one, so frames without a type
            // leave it unchanged.
            if (Frame.type)
                record->type = *Frame.type;
            // One start time is appended per frame, in arrival order, and the list is never
            // trimmed.
            record->starts.push_back(Frame.startTime);
            record->lastSize = Frame.size;
        };
    }
    int frames() const
    {
        std::lock_guard<std::mutex> lock(record_->mutex);
        return record_->count;
    }
    std::optional<media::MediaType> type() const
    {
        std::lock_guard<std::mutex> lock(record_->mutex);
        return record_->type;
    }
    // Returns a copy taken under the lock, so the caller can iterate without holding it.
    std::vector<std::int64_t> starts() const
    {
        std::lock_guard<std::mutex> lock(record_->mutex);
        return record_->starts;
    }
    std::size_t lastSize() const
    {
        std::lock_guard<std::mutex> lock(record_->mutex);
        return record_->lastSize;
    }
    bool waitFrames(int Count, int Ms = 5000) const
    {
        // Captures this by reference, so the log must outlive the wait. A Count of zero or less
        // succeeds on the first check.
        return WaitFor([&] { return frames() >= Count; }, Ms);
    }

private:
    struct Record {
        std::mutex mutex;
        int count = 0;
        std::optional<media::MediaType> type;
        std::vector<std::int64_t> starts;
        std::size_t lastSize = 0;
    };
    // Copying a FrameLog copies this pointer, so the copies share one record.
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// Runs ffmpeg quietly with these arguments; false (with a test failure) when
// it is missing or fails.
inline bool Ffmpeg(const std::vector<std::string>& Arguments)
{
    const auto program = platform::findExecutable("ffmpeg");
    if (!program) {
        ADD_FAILURE() << "ffmpeg is not installed";
        return false;
    }
    // The fixed flags keep ffmpeg off stdin, limit its output to errors and let it overwrite
    // existing outputs. The caller's arguments follow them.
    std::vector<std::string> argv = {program->string(), "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), Arguments.begin(), Arguments.end());
    const auto result = platform::runProgram(argv);
    if (!result.succeeded())
        ADD_FAILURE() << "ffmpeg failed: " << result.failure << result.errors;
    return result.succeeded();
}

// Scans pins() in order and returns the first pin with the given direction that is neither a
// request slot nor a mixer input, or nullptr if there is none.
inline std::shared_ptr<media::Pin> FirstPin(const std::shared_ptr<media::Filter>& Filter,
                                            media::PinDirection Direction)
{
    for (auto& pin : Filter->pins())
        if (pin->direction() == Direction && !pin->isRequestSlot() && !pin->isMixerInput())
            return pin;
    return nullptr;
}

// Names follow the order of Graph.filters(), and duplicates are kept.
inline std::vector<std::string> FilterNames(const media::Graph& Graph)
{
    std::vector<std::string> names;
    for (const auto& filter : Graph.filters())
        names.push_back(filter->name());
    return names;
}

} // namespace quorvid::test
