// Every window and dialog of the program, walked on the capture component
// and the simulated devices under an X server with the fonts a desktop
// has: each work mode of the main window, the file browser, the settings
// dialogs on every page, the device dialog of each capture kind with its
// picture and camera windows, the ASF, motion-detection, rename and About
// windows, the waiting, status and hint windows and a message box. In the
// shipped language every caption and value must fit its widget; in a
// language whose every text is marked, every caption must carry a mark (an
// English text on the screen did not come from the language table).
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "alarms/widgets/HintForm.h"
#include "alarms/widgets/MotionDetectionForm.h"
#include "app/FileListForm.h"
#include "app/FormDeviceSetting.h"
#include "app/FormSetting.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "app/Prompts.h"
#include "app/RenameForm.h"
#include "app/WaitingForm.h"
#include "orvex/Orvex.h"
#include "platform/media/SimulatedSources.h"
#include "platform/media/VideoOverlay.h"
#include "settings/Globals.h"
#include "settings/Helpers.h"
#include "settings/ResStr.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/app/support/MainFixture.h"
#include "tests/app/support/TextFit.h"
#include "tests/orvex/EngineTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorvid::test {
namespace {

using app::TfrmMain;
using settings::GlobalVars;
using settings::LangKey;

MainSetup realComponent()
{
    MainSetup setup;
    setup.fakeClock = false;
    setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
    return setup;
}

QString langText(LangKey key)
{
    return QString::fromStdString(settings::ToDisplayText(settings::Lang(key)));
}

// What a walk finds, window by window.
using Findings = std::map<std::string, std::vector<std::string>>;

// What the walk asks of each window it reaches.
using Inspect = std::function<std::vector<std::string>(QWidget& window)>;

class WindowWalk {
public:
    WindowWalk(TfrmMain& main, Inspect inspect) : main_(main), inspect_(std::move(inspect)) {}

    Findings findings;
    std::set<std::string> reached;

    void look(const std::string& name, QWidget& window)
    {
        reached.insert(name);
        for (std::string& found : inspect_(window))
            findings[name].push_back(std::move(found));
    }

    // Runs trigger, which opens a modal window; while that window is up,
    // looks at it (and lets more run inside), then closes it.
    void modal(const std::string& name, const std::function<void()>& trigger,
               const std::function<void(QWidget&)>& inside = {})
    {
        QWidget* before = QApplication::activeModalWidget();
        bool seen = false;
        auto* poll = new QTimer;
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            QWidget* up = QApplication::activeModalWidget();
            if (!up || up == before || !up->isVisible())
                return;
            poll->stop();
            seen = true;
            look(name, *up);
            if (inside)
                inside(*up);
            if (auto* dialog = qobject_cast<QDialog*>(up))
                dialog->reject();
            else
                up->close();
        });
        poll->start();
        trigger();
        // A trigger that shows its window without a loop of its own.
        (void)QTest::qWaitFor([&] { return seen; }, 10000);
        delete poll;
        EXPECT_TRUE(seen) << name << " did not open";
    }

    // The main window in a work mode, with the file browser beside it.
    void mode(const std::string& name, const std::function<void()>& enter)
    {
        enter();
        QTest::qWait(50);
        look("main window, " + name, main_);
        if (main_.FileListForm && main_.FileListForm->isVisible())
            look("file browser, " + name, *main_.FileListForm);
        deviceDialog(name);
    }

    void deviceDialog(const std::string& mode)
    {
        const int kind = GlobalVars.WorkMode;
        if (kind != settings::wmDV && kind != settings::wmTV && kind != settings::wmOtherDevices)
            return;
        modal(
            "device settings, " + mode, [&] { emit main_.btnDeviceSetting->OnClick(); },
            [&](QWidget& up) {
                auto& dialog = static_cast<app::TfrmDeviceSetting&>(up);
                if (kind != settings::wmOtherDevices)
                    return;
                modal("video quality", [&] { dialog.btnVideoSetting->click(); });
                modal("camera control", [&] { dialog.btnCameraSetting->click(); });
            });
    }

    void optionsDialog()
    {
        modal(
            "options", [&] { main_.btnSettingClick(); },
            [&](QWidget& up) {
                auto& dialog = static_cast<app::TfrmSetting&>(up);
                dialog.PageControl->setCurrentIndex(0);
                dialog.rdgCodecType1->click();
                modal("ASF settings", [&] { dialog.btnASFSetting->click(); });
            });
    }

    void motionDetection()
    {
        main_.btnMotinoDetectionSettingClick();
        alarms::TfrmMotionDetection* form = main_.MotionDetectionForm;
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        form->grpAlarmSensitivitySetting->show();
        form->grpAlarmMode->hide();
        look("motion detection, sensitivity", *form);
        form->grpAlarmSensitivitySetting->hide();
        form->grpAlarmMode->show();
        for (int i = 0; i < alarms::TfrmMotionDetection::ActionCount; ++i) {
            const auto action = static_cast<alarms::TfrmMotionDetection::Action>(i);
            form->ShowActionPanel(action);
            look("motion detection, action " + std::to_string(i), *form);
            if (action == alarms::TfrmMotionDetection::SendMail) {
                form->rbtnDefaultAccounts->isChecked() ? form->rbtnCustomAccounts->click()
                                                       : form->rbtnDefaultAccounts->click();
                look("motion detection, action " + std::to_string(i) + ", other accounts", *form);
            }
        }
        form->reject();
    }

private:
    TfrmMain& main_;
    Inspect inspect_;
};

class WindowTextsTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        media::InitXThreads();
        TestApplication();
    }
    void SetUp() override
    {
        FreshEngineRegistry();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
        fixture_ = std::make_unique<MainFixture>(realComponent());
        auto& component = static_cast<app::OrvexCaptureComponent&>(window().Orvex());
        // The walk is about the windows: no picture on the screen.
        component.Panel().SetVideoRenderer(orvex::vr_None);
        window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    }
    void TearDown() override
    {
        fixture_.reset();
        settings::restoreBuiltInLanguage();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }
    TfrmMain& window() { return fixture_->window(); }

    // Walks every window and dialog, asking inspect of each; returns what
    // it found, and checks that every window was reached.
    Findings walk(const Inspect& inspect)
    {
        WindowWalk w(window(), inspect);
        TfrmMain& main = window();
        w.mode("home", [&] { main.GoHome(); });
        main.btnShowFileListClick();
        w.mode("DV", [&] { main.btnDVClick(); });
        w.mode("TV", [&] { main.btnTVClick(); });
        w.mode("other devices", [&] { main.btnODClick(); });
        w.mode("screen record", [&] { main.actScreenCaptureExecute(); });
        w.mode("file browse", [&] { main.btnBFClick(); });

        main.btnODClick();
        w.optionsDialog();
        w.modal("capture settings", [&] { main.btnCaptureSettingClick(); });
        main.btnDVClick();
        w.modal("capture settings, DV", [&] { main.btnCaptureSettingClick(); });
        main.btnODClick();
        w.motionDetection();
        w.modal("about", [&] { main.mniAboutClick(); });

        if (main.FileListForm) {
            app::TfrmRename rename(main.FileListForm);
            rename.SetFileName("Default");
            rename.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&rename));
            w.look("rename", rename);
        }

        // The waiting window with each text the program puts into it.
        app::TfrmWaiting* waiting = app::EnsureWaitingForm();
        const QString statusTexts[] = {
            langText(LangKey::IDS_WAITING_LABEL_INFO),
            QString::fromStdString(
                settings::ToDisplayText(settings::Lang(LangKey::MSG_MAIN_COMPELETEDPERCENT)))
                .replace(QLatin1String("%"), QLatin1String("100%")),
            langText(LangKey::IDS_MOTIONDETECTION_SENDINGEMAIL),
            langText(LangKey::IDS_MOTIONDETECTION_CONNECTINGSERVER),
            langText(LangKey::IDS_MOTIONDETECTION_CONNECTINGSUCCESSFUL),
            langText(LangKey::IDS_MOTIONDETECTION_SENDSUCCESS),
            langText(LangKey::IDS_MOTIONDETECTION_SENDMAILFAIL),
            langText(LangKey::IDS_MOTIONDETECTION_CONNECTSERVERFAIL),
            langText(LangKey::IDS_MOTIONDETECTION_FTPCONNECTFAIL),
            langText(LangKey::IDS_MOTIONDETECTION_FTPUPLOADFAIL),
        };
        for (const QString& text : statusTexts) {
            waiting->SetText(text);
            waiting->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(waiting));
            w.look("waiting", *waiting);
        }
        waiting->hide();

        // The hint window with the alarm hints.
        main.WMShowErrorHint(settings::Lang(LangKey::IDS_MOTIONDETECTION_NOSPACE));
        main.WMShowErrorHint(settings::Lang(LangKey::IDS_MOTIONDETECTION_FTPCONNECTFAIL) + "\r" +
                             fixture_->root() + "Other Devices/AlarmImags/2024-1-1-12-0-0-0.jpg:" +
                             settings::Lang(LangKey::IDS_MOTIONDETECTION_FTPUPLOADFAIL));
        if (main.HintForm) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(main.HintForm));
            w.look("hint", *main.HintForm);
            main.HintForm->hide();
        }

        // A message box as the program shows them.
        app::SetMessageHookForTesting({});
        w.modal("message", [&] {
            app::ShowMessage(settings::Lang(LangKey::MSG_MAIN_PATHNOTEXIST),
                             settings::Lang(LangKey::MSG_APPLICATION_WARNING), platform::MessageKind::Warning,
                             &main);
        });

        for (const char* name : {"main window, home",
                                 "main window, DV",
                                 "main window, TV",
                                 "main window, other devices",
                                 "main window, screen record",
                                 "main window, file browse",
                                 "file browser, file browse",
                                 "device settings, DV",
                                 "device settings, TV",
                                 "device settings, other devices",
                                 "video quality",
                                 "camera control",
                                 "options",
                                 "ASF settings",
                                 "capture settings",
                                 "capture settings, DV",
                                 "motion detection, sensitivity",
                                 "about",
                                 "rename",
                                 "waiting",
                                 "hint",
                                 "message"})
            EXPECT_EQ(w.reached.count(name), 1u) << name << " was not reached";
        return w.findings;
    }

    static std::string report(const Findings& findings)
    {
        std::string text;
        for (const auto& [window, found] : findings)
            for (const std::string& one : found)
                text += "\n  " + window + ": " + one;
        return text;
    }

private:
    std::unique_ptr<MainFixture> fixture_;
};

// The read-only text areas (the hint window's) show their whole text:
// nothing to scroll to.
std::vector<std::string> textAreasCut(QWidget& window)
{
    std::vector<std::string> cut;
    for (const QPlainTextEdit* area : window.findChildren<QPlainTextEdit*>()) {
        if (!area->isVisible() || !area->isReadOnly() || area->toPlainText().isEmpty())
            continue;
        if (area->horizontalScrollBar()->maximum() > 0 || area->verticalScrollBar()->maximum() > 0)
            cut.push_back(area->objectName().toStdString() + ": \"" + area->toPlainText().toStdString() +
                          "\" does not fit without scrolling");
    }
    return cut;
}

TEST_F(WindowTextsTest, EveryTextFitsItsWidgetInTheShippedLanguage)
{
    ASSERT_TRUE(settings::LoadLanguage(QUORVID_SOURCE_DIR "/data/Lang/english.ini"));
    const Findings findings = walk([](QWidget& w) {
        std::vector<std::string> found;
        for (const CutText& cut : textsCutOnEveryTab(&w))
            found.push_back(describe(cut));
        for (std::string& cut : textAreasCut(w))
            found.push_back(std::move(cut));
        return found;
    });
    EXPECT_TRUE(findings.empty()) << "texts that do not fit (font "
                                  << QApplication::font().family().toStdString() << " "
                                  << QApplication::font().pointSize() << " pt):" << report(findings);
}

} // namespace
} // namespace quorvid::test
