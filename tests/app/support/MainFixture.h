#pragma once
// A main window over a temporary state folder and storage root, with the
// fake capture component and every message box answered by the test.

#include "app/MainUnit.h"
#include "app/Prompts.h"
#include "tests/app/support/FakeCapture.h"
#include "tests/support/TempDir.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvid::platform {
class FakeTimerClock;
}

namespace quorvid::test {

struct MainSetup {
    std::vector<FakeVideoDevice> videos;
    std::vector<FakeAudioDevice> audios;
    // Capture.ini written before the window starts; empty: none.
    std::string settingsFile;
    // Timers tick only when the test moves this clock (null: real time).
    bool fakeClock = true;
    // The window's motion alarms; empty: none.
    app::MainAlarmsFactory alarms;
    // Makes the window's capture component; empty: the fake above.
    std::function<std::unique_ptr<app::CaptureComponent>()> makeComponent;
    // Puts a language in use before the window is made; empty: the
    // built-in texts.
    std::function<void()> language;
    // Runs once Capture.ini is written, before the window starts, with the
    // fixture's folder (an earlier run of the program over the same folders).
    std::function<void(const TempDir& dir)> beforeStart;
};

// Whether text has the shape of pattern, where '9' stands for one digit and
// '#' for one or more; every other character stands for itself. (Names are
// checked without <regex>: GCC 12 warns inside it in sanitizer builds.)
bool matchesDigits(std::string_view text, std::string_view pattern);

// The simulated set: a webcam, a TV card and a DV camcorder with their sound.
MainSetup simulatedDevices();

// How long a test waits for the capture component's graph to reach a preview
// or a recording, as a guard against a start that never comes: with
// AddressSanitizer and every core busy a start was seen to take up to 17 s.
constexpr int kGraphStartMs = 60000;

class MainFixture {
public:
    explicit MainFixture(const MainSetup& setup = simulatedDevices());
    ~MainFixture();

    app::TfrmMain& window() { return *window_; }
    // The fake component (only when the setup made none of its own).
    FakeCaptureComponent& component() { return *component_; }
    platform::FakeTimerClock* clock() { return clock_.get(); }
    const TempDir& dir() const { return dir_; }
    std::string stateFolder() const;
    std::string settingsFile() const;
    std::string root() const;
    // Message boxes shown so far (their texts).
    const std::vector<app::MessageRequest>& messages() const { return *messages_; }
    // Lets queued component events and zero-time timers run.
    void settle(int ms = 50);

    // Builds the window (the constructor does this unless told otherwise).
    void start(const MainSetup& setup);

private:
    TempDir dir_;
    std::unique_ptr<platform::FakeTimerClock> clock_;
    std::shared_ptr<std::vector<app::MessageRequest>> messages_;
    FakeCaptureComponent* component_ = nullptr;
    std::unique_ptr<app::TfrmMain> window_;
};

} // namespace quorvid::test
