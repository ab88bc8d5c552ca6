// Open time of the ASF settings dialog and the About window: from the
// opener's call to the dialog's first paint event, in a program whose capture
// component previews the simulated webcam, beside an empty QDialog of the
// same client size opened the same way (the settings-dialog opener for the
// ASF dialog; create, modal, delete for the About window). For each: the
// first opening in the process and the median of 20 later ones; the
// component's profile query (what the ASF dialog asks while loading) timed
// apart. The first dialog opened pays the process's one-time costs (style,
// fonts); `first=<asf|about|empty>` chooses which goes first.
//
//     QUORVID_SIMULATED_DEVICES=1 DISPLAY=:N <build>/bench/asf_about_open_bench [first=asf]
#include "app/AboutForm.h"
#include "app/DialogOpener.h"
#include "app/FormASFSetting.h"
#include "app/OrvexCaptureComponent.h"
#include "app/controls/skin/Skin.h"
#include "platform/media/VideoOverlay.h"
#include "settings/Globals.h"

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

// Ends the watched dialog at its first paint and notes when that came.
class FirstPaint : public QObject {
public:
    QElapsedTimer clock;
    double paintedMs = -1;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || paintedMs >= 0)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* dialog = widget ? qobject_cast<QDialog*>(widget->window()) : nullptr;
        if (!dialog || !dialog->isModal())
            return false;
        paintedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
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

void waitMs(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char** argv)
{
    platform::media::InitXThreads();
    QApplication app(argc, argv);
    std::string first = "asf";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("first=", 0) == 0)
            first = std::string(argv[i]).substr(6);
    settings::GlobalVars.SkinFolder = app::skin::BuildTreeSkinFolder();

    // The running program: a window with the component previewing.
    QWidget owner;
    owner.resize(600, 439);
    auto component = std::make_unique<app::OrvexCaptureComponent>(&owner);
    component->Widget()->setGeometry(20, 20, 456, 342);
    owner.show();
    waitMs(500); // the component lists its devices at its first idle
    const int webcam = component->FindVideoDevice("Quorvid Simulated Webcam (WDM)");
    if (webcam < 0) {
        std::fprintf(stderr, "no simulated webcam: set QUORVID_SIMULATED_DEVICES=1\n");
        return 1;
    }
    component->SetVideoDevice(webcam);
    if (!component->StartPreview()) {
        std::fprintf(stderr, "the preview did not start: %s\n", component->LastErrorText().c_str());
        return 1;
    }
    waitMs(2000);

    FirstPaint watch;
    app.installEventFilter(&watch);
    const auto asf = [&] { app::ShowASFSettingDialog(&owner, *component); };
    const auto emptyAsf = [&] {
        auto dialog = std::make_unique<QDialog>(&owner);
        dialog->setFixedSize(636, 389);
        app::RunSettingsDialog(&owner, std::move(dialog), {});
    };
    const auto about = [&] { app::ShowAboutWindow(&owner); };
    const auto emptyAbout = [&] {
        auto* dialog = new QDialog(&owner);
        dialog->setModal(true);
        dialog->resize(482, 377);
        dialog->exec();
        delete dialog;
    };

    struct Row {
        const char* name;
        std::function<void()> open;
        Figures figures;
    };
    std::vector<Row> rows = {{"asf", asf, {}},
                             {"empty 636x389 (opener)", emptyAsf, {}},
                             {"about", about, {}},
                             {"empty 482x377 (exec)", emptyAbout, {}}};
    std::stable_partition(rows.begin(), rows.end(), [&](const Row& r) {
        return std::string(r.name).rfind(first == "empty" ? "empty" : first, 0) == 0;
    });
    for (Row& row : rows)
        row.figures = measure(watch, row.open);

    Figures profiles;
    {
        QElapsedTimer t;
        std::vector<double> ms;
        for (int i = 0; i < 21; ++i) {
            t.start();
            const std::string names = component->ASFProfiles();
            ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            if (names.empty())
                std::fprintf(stderr, "the component lists no ASF profiles\n");
        }
        profiles.first = ms.front();
        std::sort(ms.begin() + 1, ms.end());
        profiles.median = ms[1 + 10];
    }

    component->Stop();
    const auto ratio = [&](const char* name, double Figures::*which, double value) {
        for (const Row& r : rows)
            if (std::string(r.name).rfind(name, 0) == 0 && r.figures.*which > 0)
                return value / (r.figures.*which);
        return 0.0;
    };
    std::printf("%-26s %10s %10s %12s %12s\n", "dialog", "first ms", "median ms", "first/empty",
                "median/empty");
    for (const Row& r : rows) {
        const char* empty = std::string(r.name) == "asf" ? "empty 636" : "empty 482";
        const bool isEmpty = std::string(r.name).rfind("empty", 0) == 0;
        std::printf("%-26s %10.1f %10.1f", r.name, r.figures.first, r.figures.median);
        if (!isEmpty)
            std::printf(" %12.2f %12.2f", ratio(empty, &Figures::first, r.figures.first),
                        ratio(empty, &Figures::median, r.figures.median));
        std::printf("\n");
    }
    std::printf("%-26s %10.2f %10.2f\n", "ASFProfiles query", profiles.first, profiles.median);
    return 0;
}
