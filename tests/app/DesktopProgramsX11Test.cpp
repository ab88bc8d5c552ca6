// The desktop's programs the windows start, on a machine without them: F1,
// the volume button, Open in the browser, the About window's link and the
// motion settings' Open Directory, each through the user's key or click
// (XTest on a bare X server). Without the program on PATH the user is told
// which program is missing and which package brings it, and nothing else
// (no word of a damaged file); with it, the command hands it what it opens.
#include <gtest/gtest.h>
// gtest and Qt first: Xlib defines None, Bool and Status as macros.
#include "alarms/widgets/MotionDetectionForm.h"
#include "app/AboutForm.h"
#include "app/DesktopPrograms.h"
#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/controls/ArButton.h"
#include "app/controls/ThumbnailGrid.h"
#include "platform/shell/FileUrl.h"
#include "settings/AppPaths.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"
#include "tests/app/controls/PictureFiles.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/FakePrograms.h"
#include "tests/app/support/MainFixture.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool and Status) would break the headers above.
#include "tests/app/support/XWindows.h"

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::DesktopProgram;
using settings::GlobalVars;
using settings::LangKey;

class DesktopProgramsX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureQApplication();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_NE(x.display, nullptr);
    }

    XClient x;
};

// One command as the user gives it, and the call it makes when its program
// is there.
struct Command {
    const char* what;
    DesktopProgram program;
    std::function<void()> give;
    std::function<std::string()> call;
};

TEST_F(DesktopProgramsX11Test, AMissingProgramIsNamedWithItsPackage)
{
    MainFixture f;
    app::TfrmMain& w = f.window();
    app::TFileListForm& browser = *w.FileListForm;
    const fs::path folder = f.root() + "OtherDevices/Default/";
    writeJpeg(folder / "a.jpg");
    w.btnODClick();
    w.btnShowFileListClick();
    f.clock()->advance(100); // the browser's first listing
    w.show();
    browser.show();
    ASSERT_TRUE(waitViewable(x, w, false));
    ASSERT_TRUE(waitViewable(x, browser, false));
    w.move(40, 40);
    browser.move(w.x() + w.frameGeometry().width() + 10, 40);
    ASSERT_TRUE(waitAt(x, w, {40, 40}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.EntryCount() == 1; }, 10000));
    PointerHand hand(x);
    auto click = [&](QWidget& window, QWidget& widget) {
        ASSERT_TRUE(hand.click(rootCentreOf(x, window, widget)));
    };

    std::string homePage;
    const std::vector<Command> commands = {
        {"F1 in the main window", app::DesktopOpener(),
         [&] {
             click(w, *w.lblMainTitle);
             ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &w; }, 10000));
             x.tap(XK_F1);
         },
         [] { return platform::fileUrl(fs::path(settings::ResourceFolder) / settings::HelpFileName); }},
        {"the volume button", app::MixerCommands().front().program, [&] { click(w, *w.btnVolumeSetting); },
         [] { return std::string(); }},
        {"Ctrl+O on a picture in the browser", app::DesktopOpener(),
         [&] {
             // The picture is chosen once; a second click on it would be a
             // double click, which opens it too.
             app::ThumbnailGrid& grid = *browser.imvViewer;
             if (grid.SelectedRowsInOrder().empty()) {
                 const QRect cell = grid.visualRect(grid.model()->index(0, 0));
                 ASSERT_TRUE(hand.click(rootPointOf(x, browser, *grid.viewport(), cell.center())));
             } else {
                 click(browser, *browser.lblTitle);
             }
             ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &browser; }, 10000));
             x.chord(XK_Control_L, XK_o);
         },
         [&] { return platform::fileUrl(folder / "a.jpg"); }},
        {"the home page in the About window", app::DesktopOpener(),
         [&] {
             // Help | About..., then the link, from inside the window's own loop.
             click(w, *w.btnHelp);
             QMenu& menu = *w.mnuHelp;
             ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible() && viewable(x, menu); }, 10000));
             bool done = false;
             QTimer inside;
             QObject::connect(&inside, &QTimer::timeout, [&] {
                 auto* about = qobject_cast<app::TAboutForm*>(QApplication::activeModalWidget());
                 if (done || !about || !viewable(x, *about))
                     return;
                 done = true;
                 homePage = about->btnHomePage->Caption().toStdString();
                 EXPECT_TRUE(hand.click(rootCentreOf(x, *about, *about->btnHomePage)));
                 about->done(0);
             });
             inside.start(20);
             ASSERT_TRUE(hand.click(rootPosition(x, menu) + menu.actionGeometry(w.mniAbout).center()));
             ASSERT_TRUE(QTest::qWaitFor([&] { return done && !QApplication::activeModalWidget(); }, 20000));
         },
         [&] { return homePage; }},
        {"Open Directory of the alarm pictures", app::DesktopOpener(),
         [&] {
             click(w, *w.btnMotinoDetectionSetting);
             ASSERT_TRUE(QTest::qWaitFor(
                 [&] { return w.MotionDetectionForm && viewable(x, *w.MotionDetectionForm); }, 10000));
             alarms::TfrmMotionDetection& form = *w.MotionDetectionForm;
             QTreeWidget& tree = *form.RzTreeView;
             ASSERT_TRUE(hand.click(
                 rootPointOf(x, form, *tree.viewport(), tree.visualItemRect(form.nodeAlarmMode).center())));
             ASSERT_TRUE(QTest::qWaitFor([&] { return form.btnOpenPictureDirectory->isVisible(); }, 10000));
             click(form, *form.btnOpenPictureDirectory);
             form.reject();
         },
         [] { return GlobalVars.AlarmPictureFolder; }},
    };

    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        SCOPED_TRACE(c.what);
        {
            // PATH holds none of the desktop's programs.
            FakePrograms none(f.dir().path() / "none");
            const std::size_t before = f.messages().size();
            c.give();
            ASSERT_TRUE(QTest::qWaitFor([&] { return f.messages().size() > before; }, 10000));
            ASSERT_EQ(f.messages().size(), before + 1);
            EXPECT_EQ(f.messages().back().text, settings::FormatText(LangKey::MSG_APPLICATION_PROGRAMMISSING,
                                                                     {c.program.name, c.program.package}));
        }
        {
            FakePrograms present(f.dir().path() / ("present" + std::to_string(i)));
            present.add(c.program.name);
            const std::size_t before = f.messages().size();
            c.give();
            // The key or click is handled by the event loop: wait in it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !present.logged().empty(); }, 10000));
            const std::string call = c.call();
            EXPECT_EQ(present.logged(),
                      std::vector<std::string>{c.program.name + (call.empty() ? "" : "\t" + call)});
            EXPECT_EQ(f.messages().size(), before);
        }
    }
}

} // namespace
} // namespace quorvid::test
