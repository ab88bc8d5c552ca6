// The program's entry: the application object, the paths and the language,
// one instance per state folder, the splash, then the main window until one
// of its ways out ends the program. SIGTERM and SIGINT take the close
// button's road (settings saved, recordings finished) whatever is open: no
// box waits for an answer any more, and every modal window and menu is
// ended until the road has been taken.

#include "app/AppSkin.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "app/Prompts.h"
#include "app/SingleInstance.h"
#include "app/SplashForm.h"
#include "app/StartUpStage.h"
#include "app/controls/LayeredUtils.h"
#include "app/controls/skin/Skin.h"
#include "platform/codecs/Codecs.h"
#include "platform/log/Log.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/VideoOverlay.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/x11/GlobalHotKeys.h"
#include "settings/AppPaths.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"
#include "travisk/Travisk.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <csignal>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

using namespace quorvid;

namespace {

const platform::LogCategory kLog{"app"};
int signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// Start-up stages as info lines (QUORVID_LOG=app=info), for the start-up benchmark.
class StartupStages {
public:
    StartupStages()
    {
        // The process's age: loading and static initialisation of the libraries.
        std::ifstream stat("/proc/self/stat");
        std::string line;
        std::getline(stat, line);
        const auto fields = line.rfind(')');
        std::istringstream rest(fields == std::string::npos ? std::string() : line.substr(fields + 2));
        std::string field;
        for (int i = 3; i < 22 && rest >> field;)
            ++i;
        unsigned long long startTicks = 0;
        timespec now{};
        if (rest >> startTicks && ::clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
            const double ageMs =
                now.tv_sec * 1e3 + now.tv_nsec / 1e6 -
                static_cast<double>(startTicks) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
            platform::logInfo(kLog, "start-up: before main about " +
                                        QString::number(ageMs, 'f', 0).toStdString() + " ms");
        }
    }
    void done(const char* what) { stage_(what); }

private:
    app::StartUpStage stage_;
};

// Work with no visible effect that the main window would otherwise do on
// the GUI thread after the splash, done on a thread of its own once the
// splash is on screen: the media framework (its registry of plugins and the
// V4L2 device provider's plugin), the codec tables that are built by opening
// each encoder once (the capture component's and the screen recorder's), the
// capture component's device lists (a look at the devices, none opened; the
// component rescans once it watches them), the decoding of the main
// window's skin pictures and the hotkeys' X connection. It changes no
// device, setting or window; the main window is made only after it has
// ended, and whatever it has not reached is done on first use as before.
class StartUpWarmUp {
public:
    StartUpWarmUp() = default;
    ~StartUpWarmUp() { join(); }
    StartUpWarmUp(const StartUpWarmUp&) = delete;
    StartUpWarmUp& operator=(const StartUpWarmUp&) = delete;

    void start()
    {
        if (joined_ || thread_.joinable())
            return;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::exception& e) {
            platform::logWarning(kLog, std::string("no thread to warm up on beside the splash: ") + e.what());
        }
    }

    // Waits for the thread and logs what it took and how long it was waited for.
    void join()
    {
        joined_ = true;
        if (!thread_.joinable())
            return;
        QElapsedTimer waited;
        waited.start();
        thread_.join();
        const auto ms = [](double value) { return QString::number(value, 'f', 1).toStdString(); };
        platform::logInfo(kLog, "start-up: beside the splash: media framework " + ms(mediaMs_) +
                                    " ms, codec tables " + ms(codecsMs_) + " ms, device lists " +
                                    ms(devicesMs_) + " ms, skin pictures " + ms(picturesMs_) +
                                    " ms, hotkeys' connection " + ms(hotKeysMs_) + " ms; waited for " +
                                    ms(waited.nsecsElapsed() / 1e6) + " ms");
    }

    // The hotkeys' connection opened beside the splash; null if it was not reached.
    std::unique_ptr<platform::GlobalHotKeys> takeHotKeys()
    {
        join();
        return std::move(hotKeys_);
    }

private:
    void run() noexcept
    {
        try {
            QElapsedTimer timer;
            timer.start();
            platform::media::InitialiseMedia();
            // The component's first device enumeration, right after the
            // splash, would otherwise load the V4L2 provider's plugin.
            platform::media::PreloadCaptureDeviceProviders();
            mediaMs_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            timer.restart();
            [[maybe_unused]] const auto& codecs = platform::installedCodecs();
            // The screen recorder's own table; the main window asks for it
            // (as text) when it makes the recorder's wrapper.
            [[maybe_unused]] const char* names = GetVideoCodeStr();
            codecsMs_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            timer.restart();
            // The capture component's device and compressor lists (the
            // latter from the codec tables above).
            app::PrepareCaptureComponent();
            devicesMs_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            timer.restart();
            app::PrefetchResourceImages(app::skin::ResourceType());
            picturesMs_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            timer.restart();
            // The hotkeys' own X connection; the main window takes it.
            hotKeys_ = std::make_unique<platform::GlobalHotKeys>();
            hotKeysMs_ = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        } catch (const std::exception& e) {
            platform::logWarning(kLog, std::string("warming up beside the splash stopped: ") + e.what());
        }
    }

    bool joined_ = false;
    double mediaMs_ = 0, codecsMs_ = 0, devicesMs_ = 0, picturesMs_ = 0, hotKeysMs_ = 0;
    std::unique_ptr<platform::GlobalHotKeys> hotKeys_;
    std::thread thread_;
};

// Loads the font configuration (its files and font caches) on a thread of
// its own while the application object connects to the display: the
// splash's first line of text would otherwise load it on the GUI thread.
// Qt's font database later finds it loaded. Joined before the splash is
// made, so only one of the two ever loads it. Without a thread Qt loads it
// as before.
class FontConfigWarmUp {
public:
    FontConfigWarmUp()
    {
        try {
            thread_ = std::thread([] {
                if (!FcInit())
                    platform::logWarning(kLog,
                                         "the font configuration could not be loaded ahead of the splash");
            });
        } catch (const std::exception& e) {
            platform::logWarning(kLog,
                                 std::string("no thread to load the font configuration on: ") + e.what());
        }
    }
    ~FontConfigWarmUp() { join(); }
    FontConfigWarmUp(const FontConfigWarmUp&) = delete;
    FontConfigWarmUp& operator=(const FontConfigWarmUp&) = delete;

    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv)
{
    StartupStages stages;
    FontConfigWarmUp fonts;
    // The capture preview's X sinks use Xlib from their streaming threads:
    // thread support must be on before Qt opens the first X connection.
    platform::media::InitXThreads();
    QApplication application(argc, argv);
    QApplication::setApplicationName("Quorvid");
    QApplication::setQuitOnLastWindowClosed(false);

    stages.done("application");
    // The paths and the language come first: a settings folder that cannot
    // be used is told in the user's language.
    settings::InitAppPaths();
    std::vector<std::string> rejected;
    settings::LoadLanguage(settings::GlobalVars.LanguageFile, &rejected);
    for (const std::string& key : rejected)
        platform::logWarning(kLog, "the language file's text for " + key +
                                       " is not UTF-8; the English text is used");
    settings::GlobalVars.SkinFolder = app::ProgramSkinFolder();
    stages.done("paths and language");

    // One instance per state folder; a second start raises the first and
    // leaves every file alone.
    const std::string stateFolder = settings::StateFolder;
    std::string error;
    if (!settings::EnsureStateFolder(&error)) {
        platform::logError(kLog, "the settings folder cannot be used: " + error);
        app::ShowMessage(
            settings::FormatText(settings::LangKey::MSG_SETTINGSFILE_FOLDER, {stateFolder, error}),
            settings::Lang(settings::LangKey::MSG_APPLICATION_ERROR), platform::MessageKind::Error);
        return 1;
    }
    std::unique_ptr<app::SingleInstance> instance;
    switch (app::SingleInstance::Acquire(stateFolder, instance, error)) {
    case app::SingleInstance::Outcome::AnotherRuns:
        return 0;
    case app::SingleInstance::Outcome::Failed:
        platform::logWarning(kLog, error);
        break;
    case app::SingleInstance::Outcome::First:
        break;
    }

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = onTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    app::TfrmMain* mainWindow = nullptr;
    // A signal may come while a box waits for an answer or a dialog runs its
    // own loop (at start, at the close, any time): they are ended, again on
    // every tick as long as new ones appear, and the close road is taken
    // once none is left, from the loop that runs then; after 3 s it is taken
    // whatever still stands open, so no window can hold the program.
    QTimer ending;
    ending.setInterval(100);
    int endingTicks = 0;
    QObject::connect(&ending, &QTimer::timeout, [&] {
        app::CloseModalWindows();
        const bool cleared = !QApplication::activeModalWidget() && !QApplication::activePopupWidget();
        if (mainWindow && (cleared || ++endingTicks > 30))
            mainWindow->btnCloseClick(); // taken once; later calls return at once
    });
    QSocketNotifier terminate(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, [&] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (app::Unattended())
            return;
        platform::logInfo(kLog, "asked to end: the settings are saved and recordings finished");
        app::SetUnattended();
        app::CloseModalWindows();
        ending.start();
    });

    fonts.join();
    StartUpWarmUp warmUp;
    // The first pass of the splash's own loop: the splash has been shown.
    QTimer::singleShot(0, [&warmUp] { warmUp.start(); });
    app::ShowSplash();
    if (app::Unattended())
        return 0; // nothing to save or finish yet

    stages.done("splash (its 1.5 s included)");
    warmUp.join();
    app::TfrmMain::Options options;
    options.alarms = app::MakeMotionAlarms;
    options.component = app::MakeCaptureComponent();
    options.hotKeys = warmUp.takeHotKeys();
    stages.done("capture component");
    app::TfrmMain window(std::move(options));
    if (app::Unattended()) {
        // Asked to end while the window was made (a box of its start was
        // open): it ends as the close button ends it, never shown.
        window.btnCloseClick();
        return 0;
    }
    mainWindow = &window;
    if (instance)
        instance->SetWindow(&window);
    window.show();
    const int result = QApplication::exec();
    // The window goes next; nothing may reach it from a tick then.
    ending.stop();
    mainWindow = nullptr;
    return result;
}
