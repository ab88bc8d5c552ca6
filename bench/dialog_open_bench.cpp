// Open time of every settings dialog and the About window, in the program as
// a user has it: the main window with the capture component previewing the
// simulated devices. Each dialog is opened through the main window's own
// command (the options, capture settings and device settings buttons, the
// ASF opener, the About item; the picture and camera windows the way the
// device dialog's buttons make them) and timed from that call to the
// dialog's first paint event. Beside each, an empty QDialog of the same
// client size opened the same way. For each: the first opening in the
// process and the median of 20 later ones. The component's queries the
// dialogs make while loading (device, profile and codec lists, the picture
// tables) are timed apart. The first dialog opened pays the process's
// one-time costs (style, fonts); `first=<name>` chooses which goes first.
//
//     QUORVID_SIMULATED_DEVICES=1 QUORVID_HOME=$(mktemp -d) DISPLAY=:N
//         taskset -c 0,1 <build>/bench/dialog_open_bench [first=device]
#include "app/AboutForm.h"
#include "app/AppSkin.h"
#include "app/DialogOpener.h"
#include "app/FormASFSetting.h"
#include "app/FormVideoQuality.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "app/Prompts.h"
#include "platform/media/VideoOverlay.h"
#include "settings/AppPaths.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvid;
using app::CaptureComponent;

// Ends the watched dialog at its first paint and notes when that came and
// the dialog's client size.
class FirstPaint : public QObject {
public:
    QElapsedTimer clock;
    double paintedMs = -1;
    QSize clientSize;
    int controls = 0;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || paintedMs >= 0)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* dialog = widget ? qobject_cast<QDialog*>(widget->window()) : nullptr;
        if (!dialog || !dialog->isModal())
            return false;
        paintedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        clientSize = dialog->size();
        controls = static_cast<int>(dialog->findChildren<QWidget*>().size());
        QTimer::singleShot(0, dialog, [dialog] { dialog->done(2); });
        return false;
    }
};

double openOnce(FirstPaint& watch, const std::function<void()>& open)
{
    watch.paintedMs = -1;
    watch.clock.start();
    open();
    return watch.paintedMs;
}

struct Figures {
    double first = -1;
    double median = -1;
};

Figures measure(FirstPaint& watch, const std::function<void()>& open, int later = 20)
{
    Figures f;
    f.first = openOnce(watch, open);
    std::vector<double> ms;
    for (int i = 0; i < later; ++i)
        ms.push_back(openOnce(watch, open));
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    return f;
}

// A query's first call and the median of 20 later ones.
Figures timeQuery(const std::function<void()>& query)
{
    Figures f;
    QElapsedTimer t;
    std::vector<double> ms;
    for (int i = 0; i < 21; ++i) {
        t.start();
        query();
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    f.first = ms.front();
    std::sort(ms.begin() + 1, ms.end());
    f.median = ms[1 + 10];
    return f;
}

void waitMs(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// How a dialog is opened, so its empty peer is opened the same way.
enum class Way { SettingsOpener, CreateExecDelete };

struct Row {
    const char* name;
    settings::TWorkMode mode;
    Way way;
    std::function<void()> open;
    Figures dialog;
    Figures empty;
    QSize size;
    int controls = 0;
};

} // namespace

int main(int argc, char** argv)
{
    platform::media::InitXThreads();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::string first;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("first=", 0) == 0)
            first = std::string(argv[i]).substr(6);

    settings::InitAppPaths();
    settings::LoadLanguage(settings::GlobalVars.LanguageFile);
    settings::GlobalVars.SkinFolder = app::ProgramSkinFolder();
    // A message box would wait for a user: note it and go on.
    app::SetMessageHookForTesting([](const app::MessageRequest& request) {
        std::fprintf(stderr, "message: %s\n", request.text.c_str());
        return static_cast<int>(platform::mrOk);
    });

    // The program: its main window over the real capture component.
    app::TfrmMain::Options options;
    options.component = app::MakeCaptureComponent();
    // Recordings and shots stay inside the state folder the run was given.
    options.storageRoot = (settings::StateFolderFromEnvironment() / "Videos" / "Quorvid").string() + "/";
    app::TfrmMain window(std::move(options));
    window.show();
    waitMs(500);
    CaptureComponent& orvex = window.Orvex();
    const auto enterMode = [&](settings::TWorkMode mode) {
        if (settings::GlobalVars.WorkMode == mode)
            return true;
        if (mode == settings::wmTV)
            window.btnTVClick();
        else
            window.btnODClick();
        waitMs(4000); // the preview runs steadily, its start done
        return settings::GlobalVars.WorkMode == mode && window.DeviceState == settings::dsPreview;
    };
    if (!enterMode(settings::wmOtherDevices)) {
        std::fprintf(stderr, "no webcam preview: set QUORVID_SIMULATED_DEVICES=1\n");
        return 1;
    }

    using Table = CaptureComponent::PictureTable;
    const auto pictureWindow = [&](Table table) {
        return [&window, &orvex, table] {
            // As the device dialog's buttons do: owned by its parent, modal.
            auto* form = table == Table::VideoQuality ? new app::TfrmVideoQuality(orvex, &window)
                                                      : new app::TfrmCameraControl(orvex, &window);
            form->exec();
            delete form;
        };
    };
    std::vector<Row> rows = {
        {"options",
         settings::wmOtherDevices,
         Way::SettingsOpener,
         [&] { window.btnSettingClick(); },
         {},
         {},
         {}},
        {"asf",
         settings::wmOtherDevices,
         Way::SettingsOpener,
         [&] { window.ShowAsfSettingDialog(&window); },
         {},
         {},
         {}},
        {"capture",
         settings::wmOtherDevices,
         Way::SettingsOpener,
         [&] { window.btnCaptureSettingClick(); },
         {},
         {},
         {}},
        {"device (TV)",
         settings::wmTV,
         Way::SettingsOpener,
         [&] { window.btnDeviceSettingClick(); },
         {},
         {},
         {}},
        {"quality",
         settings::wmOtherDevices,
         Way::CreateExecDelete,
         pictureWindow(Table::VideoQuality),
         {},
         {},
         {}},
        {"camera",
         settings::wmOtherDevices,
         Way::CreateExecDelete,
         pictureWindow(Table::CameraControl),
         {},
         {},
         {}},
        {"about",
         settings::wmOtherDevices,
         Way::CreateExecDelete,
         [&] { app::ShowAboutWindow(&window); },
         {},
         {},
         {}},
    };
    if (!first.empty())
        std::stable_partition(rows.begin(), rows.end(),
                              [&](const Row& r) { return std::string(r.name).rfind(first, 0) == 0; });

    FirstPaint watch;
    app.installEventFilter(&watch);
    for (Row& row : rows) {
        if (!enterMode(row.mode)) {
            std::fprintf(stderr, "%s: the preview of its mode did not start\n", row.name);
            return 1;
        }
        row.dialog = measure(watch, row.open);
        row.size = watch.clientSize;
        row.controls = watch.controls;
        const QSize size = row.size;
        std::function<void()> empty;
        if (row.way == Way::SettingsOpener)
            empty = [&window, size] {
                auto dialog = std::make_unique<QDialog>(&window);
                dialog->setFixedSize(size);
                app::RunSettingsDialog(&window, std::move(dialog), {});
            };
        else
            empty = [&window, size] {
                auto* dialog = new QDialog(&window);
                dialog->setModal(true);
                dialog->resize(size);
                dialog->exec();
                delete dialog;
            };
        row.empty = measure(watch, empty);
    }

    // The component's queries, apart: in TV mode those of the device page,
    // then on the webcam the picture tables.
    std::string sink;
    const auto deviceLists = [&] {
        sink = orvex.VideoInputs() + orvex.VideoSizes() + orvex.VideoSubtypes() +
               orvex.AnalogVideoStandards() + orvex.AudioInputs();
    };
    const Figures tvLists = timeQuery(deviceLists);
    enterMode(settings::wmOtherDevices);
    const Figures webcamLists = timeQuery(deviceLists);
    const Figures profiles = timeQuery([&] { sink = orvex.ASFProfiles(); });
    const Figures codecs =
        timeQuery([&] { sink = orvex.VideoCompressors() + orvex.AudioCompressors() + orvex.AudioFormats(); });
    const Figures tables = timeQuery([&] {
        for (int i = 0; i < 10; ++i)
            (void)orvex.PictureControlOf(Table::VideoQuality, i);
        for (int i = 0; i < 7; ++i)
            (void)orvex.PictureControlOf(Table::CameraControl, i);
    });

    std::printf("%-13s %9s %9s %9s %9s %9s %9s  %s\n", "dialog", "first ms", "median", "empty 1st",
                "empty med", "1st/empty", "med/empty", "client size, widgets");
    for (const Row& r : rows)
        std::printf("%-13s %9.1f %9.1f %9.1f %9.1f %9.2f %9.2f  %dx%d, %d\n", r.name, r.dialog.first,
                    r.dialog.median, r.empty.first, r.empty.median,
                    r.empty.first > 0 ? r.dialog.first / r.empty.first : 0.0,
                    r.empty.median > 0 ? r.dialog.median / r.empty.median : 0.0, r.size.width(),
                    r.size.height(), r.controls);
    std::printf("\n%-34s %9s %9s\n", "component query", "first ms", "median");
    const auto query = [](const char* name, const Figures& f) {
        std::printf("%-34s %9.3f %9.3f\n", name, f.first, f.median);
    };
    query("device lists, TV card", tvLists);
    query("device lists, webcam", webcamLists);
    query("ASFProfiles", profiles);
    query("compressor and audio-format lists", codecs);
    query("picture tables (17 properties)", tables);

    orvex.Stop();
    app::SetMessageHookForTesting({});
    return 0;
}
