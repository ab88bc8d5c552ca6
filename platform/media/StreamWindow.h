#pragma once
// A timed stream window on a pin with stream control: the stream passes only
// from a start to a stop in running time (the time the graph has run, in
// 100 ns), and the owner hears once when the window opens and once when it
// closes, each with the number (cookie) the caller gave it.
//
// StreamWindowGate is the decision alone, one call per buffer, so it can be
// checked without a graph. The functions below put it in front of the valve
// that holds a stream-controlled pin (GraphElements.h): a pad probe on the
// valve's input decides per buffer and sets the valve's "drop", so a held
// stream still carries its caps and gaps downstream exactly as a stream held
// by hand does.

#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

typedef struct _GstElement GstElement;

namespace quorvid::platform::media {

// A stop that never comes.
inline constexpr std::int64_t kStreamTimeNever = std::numeric_limits<std::int64_t>::max();

struct StreamWindow {
    std::int64_t start = 0; // running time, 100 ns; 0: the next buffer
    std::int64_t stop = kStreamTimeNever;
    int startCookie = 0;
    int stopCookie = 0;
    // The first buffer at or past the stop still passes, so whatever follows
    // learns where the last frame before the stop ends.
    bool sendExtra = false;
};

class StreamWindowGate {
public:
    struct Step {
        bool pass = true;
        // Set on the buffer that opened or closed the window.
        std::optional<int> started;
        std::optional<int> stopped;
    };

    // Holds the stream until the window's start; each cookie is reported
    // again for a new window.
    void schedule(const StreamWindow& Window);
    // No window: everything passes (the caller holds or runs the stream).
    void clear();
    bool scheduled() const { return phase_ != Phase::None; }

    // RunningTime: the buffer's start in 100 ns; nullopt when the buffer has
    // no time, which keeps the stream as it is (held before the window, let
    // through inside it). A window passed over between two buffers still
    // reports both cookies, the start first.
    Step onBuffer(std::optional<std::int64_t> RunningTime);

private:
    enum class Phase { None, Waiting, Open, Closed };
    Phase phase_ = Phase::None;
    StreamWindow window_;
};

// Called on the streaming thread when a window opens (Started true) or closes.
using StreamWindowNotify = std::function<void(bool Started, int Cookie)>;

// Puts Window on the stream that Valve holds (its "drop"); the stream is held
// at once until the start. A later call replaces the window. False when
// Valve has no input pad.
bool ScheduleStreamWindow(GstElement* Valve, const StreamWindow& Window, StreamWindowNotify Notify);

// Ends any window on Valve, then holds (Run false) or lets through its stream.
void SetValveRunning(GstElement* Valve, bool Run);

} // namespace quorvid::platform::media
