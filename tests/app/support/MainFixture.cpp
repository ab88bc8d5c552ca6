/*
 * Builds the main window for app tests. start destroys any earlier window, puts back the built-in
 * language, lays out a temporary state folder with an optional Capture.ini, points the app's paths
 * at it, routes every message box into a shared list answered with OK, and gives the window either
 * the test's own component or a FakeCaptureComponent filled from the setup. The fixture keeps only
 * a raw pointer to the fake; the window owns it.
 */
#include "tests/app/support/MainFixture.h"

#include "platform/ui/Timer.h"
#include "settings/AppPaths.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"
#include "tests/app/controls/QtTestApp.h"

#include <QCoreApplication>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace quorvid::test {

namespace fs = std::filesystem;

bool matchesDigits(std::string_view text, std::string_view pattern)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t t = 0;
    for (const char p : pattern) {
        // '9' takes exactly one digit; '#' takes one and then every further digit, so a '9' right
        // after '#' can never match. Example: pattern "v#_99" matches "v123_45" ('#' takes 123,
        // the two '9's take 4 and 5) but not "v_45", where '#' finds no digit.
        if (p == '9' || p == '#') {
            if (t >= text.size() || !digit(text[t]))
                return false;
            ++t;
            if (p == '#')
                while (t < text.size() && digit(text[t]))
                    ++t;
        } else if (t >= text.size() || text[t++] != p) {
            return false;
        }
    }
    // Text left over after the pattern ends means no match.
    return t == text.size();
}

MainSetup simulatedDevices()
{
    MainSetup setup;
    setup.videos = {{"Simulated Webcam", false, false},
                    {"Simulated TV Card", false, true},
                    {"Simulated DV Camcorder", true, false}};
    setup.audios = {{"Simulated Microphone", false}, {"Simulated TV Card Audio", true}};
    return setup;
}

MainFixture::MainFixture(const MainSetup& setup)
    : messages_(std::make_shared<std::vector<app::MessageRequest>>())
{
    ensureQApplication();
    start(setup);
}

void MainFixture::start(const MainSetup& setup)
{
    // The old window goes before the language and paths change, so a second start never has two
    // windows at once.
    window_.reset();
    settings::restoreBuiltInLanguage();
    if (setup.language)
        setup.language();
    settings::LanguageFileName = "english.ini";
    settings::PathSources sources;
    sources.executable = dir_.path() / "bin/quorvid";
    sources.resourceFolder = fs::path(QUORVID_SOURCE_DIR) / "data";
    sources.stateFolder = dir_.path() / "state";
    fs::create_directories(sources.stateFolder);
    if (!setup.settingsFile.empty())
        std::ofstream(sources.stateFolder / "Capture.ini", std::ios::binary) << setup.settingsFile;
    if (setup.beforeStart)
        setup.beforeStart(dir_);
    settings::InitAppPaths(sources);
    auto messages = messages_;
    // The hook holds its own copy of the shared list, so it stays valid whatever the fixture's
    // state; every message is answered with OK.
    app::SetMessageHookForTesting([messages](const app::MessageRequest& request) {
        messages->push_back(request);
        return static_cast<int>(platform::mrOk);
    });
    // Each start makes a new clock (or none), so timer state from an earlier start does not carry
    // over.
    clock_ = setup.fakeClock ? std::make_unique<platform::FakeTimerClock>() : nullptr;
    app::TfrmMainOptions options;
    if (setup.makeComponent) {
        // The test's component has an unknown type, so no fake pointer is kept.
        component_ = nullptr;
        options.component = setup.makeComponent();
    } else {
        auto component = std::make_unique<FakeCaptureComponent>();
        component->videoDevices = setup.videos;
        component->audioDevices = setup.audios;
        // The raw pointer is taken before ownership moves into the options and on to the window.
        component_ = component.get();
        options.component = std::move(component);
    }
    options.clock = clock_.get();
    options.storageRoot = root();
    options.alarms = setup.alarms;
    window_ = std::make_unique<app::TfrmMain>(std::move(options));
}

MainFixture::~MainFixture()
{
    // The window is destroyed while the hook is still set, so messages raised during its teardown
    // still land in the list.
    window_.reset();
    app::SetMessageHookForTesting({});
}

std::string MainFixture::stateFolder() const
{
    return dir_.path().string() + "/state/";
}

std::string MainFixture::settingsFile() const
{
    return stateFolder() + "Capture.ini";
}

std::string MainFixture::root() const
{
    return dir_.path().string() + "/Videos/Quorvid/";
}

void MainFixture::settle(int ms)
{
    QTest::qWait(ms);
}

} // namespace quorvid::test
