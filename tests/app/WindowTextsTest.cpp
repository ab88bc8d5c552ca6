// Every window and dialog of the program, walked on the capture component
// and the simulated devices under an X server with the fonts a desktop
// has: the splash; each work mode of the main window with the file browser
// beside it, each device mode previewing, recording and disconnected; the
// device dialog of each capture kind with the windows it opens (picture,
// camera, stream format, device pages) and a running channel scan; the
// options dialog on every page with the ASF and compressor dialogs; the
// capture settings of the screen and the devices with the screen codec's
// dialog; every panel of the motion-detection window; the About and
// folder-name windows; the waiting, mail status and upload status windows;
// the hint window; a message box.
//
// In the shipped language every caption and value must fit its widget; in
// a language whose every text is marked, every caption must carry a mark
// (an unmarked text did not come from the language table).
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "alarms/FailureReason.h"
#include "alarms/UploadJob.h"
#include "alarms/widgets/HintForm.h"
#include "alarms/widgets/MotionDetectionForm.h"
#include "app/FileListForm.h"
#include "app/FormCaptureSetting.h"
#include "app/FormDeviceSetting.h"
#include "app/FormSetting.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "app/Prompts.h"
#include "app/SplashForm.h"
#include "app/WaitingForm.h"
#include "orvex/Orvex.h"
#include "orvex/OrvexEngine.h"
#include "platform/media/VideoOverlay.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "platform/ui/Timer.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/app/support/MainFixture.h"
#include "tests/app/support/TextFit.h"
#include "tests/orvex/EngineTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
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

MainSetup realComponent(std::function<void()> language)
{
    MainSetup setup;
    setup.fakeClock = false;
    setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
    setup.language = std::move(language);
    return setup;
}

QString displayed(const std::string& text)
{
    return QString::fromStdString(settings::ToDisplayText(text));
}

// What a walk finds, window by window.
using Findings = std::map<std::string, std::vector<std::string>>;

// What the walk asks of each window it reaches.
using Inspect = std::function<std::vector<std::string>(QWidget& window)>;

// A state reached within a generous bound (a failure guard only).
bool reach(const std::function<bool()>& state)
{
    return QTest::qWaitFor(state, 20000);
}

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
        EXPECT_TRUE(tryModal(name, trigger, inside, true)) << name << " did not open";
    }

    // The same for a trigger that may open nothing; false when it did not.
    // (Without wait, trigger must run the window's own loop.)
    bool tryModal(const std::string& name, const std::function<void()>& trigger,
                  const std::function<void(QWidget&)>& inside = {}, bool wait = false)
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
        if (wait)
            (void)QTest::qWaitFor([&] { return seen; }, 60000);
        delete poll;
        return seen;
    }

    // The main window's state, and the component's preview running again
    // behind it (a state change or a dialog rebuilds it).
    bool previewing()
    {
        return reach([&] {
            return main_.DeviceState == settings::dsPreview &&
                   engine().EngineState.load() == orvex::es_Preview && engine().GraphState.load() == 2;
        });
    }

    orvex::TOrvexEngine& engine()
    {
        return static_cast<app::OrvexCaptureComponent&>(main_.Orvex()).Panel().Engine();
    }

    void splash()
    {
        platform::FakeTimerClock clock; // the splash stays until it is closed
        app::TSplashForm splash(nullptr, &clock);
        splash.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
        look("splash", splash);
        splash.close();
    }

    // The main window in a work mode, with the file browser beside it; a
    // device mode also recording and disconnected, and its device dialog.
    void mode(const std::string& name, const std::function<void()>& enter)
    {
        enter();
        QTest::qWait(50);
        look("main window, " + name, main_);
        if (main_.FileListForm && main_.FileListForm->isVisible())
            look("file browser, " + name, *main_.FileListForm);
        const int kind = GlobalVars.WorkMode;
        if (kind != settings::wmDV && kind != settings::wmTV && kind != settings::wmOtherDevices)
            return;
        ASSERT_TRUE(previewing()) << name;
        deviceStates(name);
        deviceDialog(name);
    }

    void deviceStates(const std::string& mode)
    {
        const int kind = GlobalVars.WorkMode;
        app::TArButton* start = kind == settings::wmDV   ? main_.btnDVStart
                                : kind == settings::wmTV ? main_.btnTVStart
                                                         : main_.btnODStart;
        main_.btnDisconnect->Click();
        ASSERT_TRUE(reach([&] { return main_.DeviceState == settings::dsDisconnected; })) << mode;
        look("main window, " + mode + ", disconnected", main_);
        main_.btnConnect->Click();
        ASSERT_TRUE(previewing()) << mode;

        start->Click();
        ASSERT_TRUE(reach([&] { return main_.DeviceState == settings::dsRecording; })) << mode;
        look("main window, " + mode + ", recording", main_);
        // Stopped once frames flow, as a user would: the walk is not about a
        // recording stopped before its first frame.
        const std::int64_t frames = engine().FrameCounter();
        ASSERT_TRUE(reach([&] { return engine().FrameCounter() > frames + 5; })) << mode;
        start->Click();
        ASSERT_TRUE(previewing()) << mode;
    }

    void deviceDialog(const std::string& mode)
    {
        const int kind = GlobalVars.WorkMode;
        modal(
            "device settings, " + mode, [&] { emit main_.btnDeviceSetting->OnClick(); },
            [&](QWidget& up) {
                auto& dialog = static_cast<app::TfrmDeviceSetting&>(up);
                // (A camcorder has no inputs or standards to offer.)
                if (kind == settings::wmTV)
                    channelScan(dialog);
                if (kind != settings::wmDV)
                    modal("device pages, " + mode, [&] { dialog.btnDeviceSetting->click(); });
                if (kind != settings::wmOtherDevices)
                    return;
                ASSERT_TRUE(previewing());
                modal("stream format", [&] { dialog.btnStreamSetting->click(); });
                modal("video quality", [&] { dialog.btnVideoSetting->click(); });
                modal("camera control", [&] { dialog.btnCameraSetting->click(); });
            });
    }

    // The tuner page while a scan runs: its button and the channel range.
    void channelScan(app::TfrmDeviceSetting& dialog)
    {
        dialog.PageControl->setCurrentWidget(dialog.tabTVTuner);
        ASSERT_TRUE(previewing());
        dialog.btnScan->click();
        ASSERT_TRUE(reach([&] { return !dialog.lblChannelInfo->text().isEmpty(); }));
        look("device settings, TV, scanning", dialog);
        if (dialog.Scanning)
            dialog.btnScan->click();
        dialog.PageControl->setCurrentWidget(dialog.tabVideoDeviceSetting);
    }

    void optionsDialog()
    {
        modal(
            "options", [&] { main_.btnSettingClick(); },
            [&](QWidget& up) {
                auto& dialog = static_cast<app::TfrmSetting&>(up);
                dialog.PageControl->setCurrentIndex(0);
                modal("video compressor", [&] { dialog.btnVideoCodecSetting->click(); });
                // PCM has nothing to set: the next compressor that has,
                // chosen as a user does, with the arrow key.
                for (int i = 1; i < dialog.cmbAudioCodec->count(); ++i) {
                    QTest::keyClick(dialog.cmbAudioCodec, Qt::Key_Down);
                    if (tryModal("audio compressor", [&] { dialog.btnAudioCodecSetting->click(); }))
                        break;
                }
                dialog.rdgCodecType1->click();
                look("options, ASF", dialog);
                modal("ASF settings", [&] { dialog.btnASFSetting->click(); });
            });
    }

    void captureSettings(const std::string& name)
    {
        modal(
            name, [&] { main_.btnCaptureSettingClick(); },
            [&](QWidget& up) {
                auto& dialog = static_cast<app::TfrmCaptureSetting&>(up);
                // The first codec that has anything to set.
                for (int i = 0; i < dialog.cbbVideoCodec->count(); ++i) {
                    dialog.cbbVideoCodec->setCurrentIndex(i);
                    if (tryModal("screen codec", [&] { dialog.btnVideoCodecSetting->click(); }))
                        break;
                }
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

    // The shared waiting window with each text the program puts into it.
    void waiting()
    {
        app::TfrmWaiting* form = app::EnsureWaitingForm();
        const QString texts[] = {
            displayed(settings::Lang(LangKey::IDS_WAITING_LABEL_INFO)),
            displayed(settings::Lang(LangKey::MSG_MAIN_COMPELETEDPERCENT)).replace("%", "100%"),
        };
        for (const QString& text : texts) {
            form->SetText(text);
            form->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
            look("waiting", *form);
        }
        form->hide();
    }

    // The mail status window through the status reports of a mail that
    // fails for want of a mail program, the longest reason there is; the
    // failure stays up.
    void mailStatus()
    {
        const settings::LanguageTable& texts = *settings::currentLanguage();
        platform::SendReport noMailSystem;
        noMailSystem.status = platform::SendStatus::NoMailSystem;
        const std::pair<settings::TMailStatus, std::string> reports[] = {
            {settings::msStarted, texts.text(LangKey::IDS_MOTIONDETECTION_SENDINGEMAIL)},
            {settings::msConnecting, texts.text(LangKey::IDS_MOTIONDETECTION_CONNECTINGSERVER)},
            {settings::msConnected, texts.text(LangKey::IDS_MOTIONDETECTION_CONNECTINGSUCCESSFUL)},
            {settings::msSent, texts.text(LangKey::IDS_MOTIONDETECTION_SENDSUCCESS)},
            {settings::msFailed, texts.text(LangKey::IDS_MOTIONDETECTION_SENDMAILFAIL) + "\r" +
                                     alarms::SendmailFailureReason(texts, noMailSystem)},
        };
        for (const auto& [status, text] : reports) {
            alarms::MailStatusReport report;
            report.status = status;
            report.text = text;
            main_.WMMailStatus(report);
            ASSERT_TRUE(reach([&] {
                return main_.MailWaitingForm && main_.MailWaitingForm->isVisible() &&
                       main_.MailWaitingForm->Text() == displayed(text);
            })) << text;
            look("mail status", *main_.MailWaitingForm);
        }
        // The failed mail stays up while an upload runs (uploadStatus).
    }

    // The upload status window while the failed mail's shows: connecting,
    // then a picture on its way with the speed line beneath, then its
    // failure with the server's reason.
    void uploadStatus()
    {
        const settings::LanguageTable& texts = *settings::currentLanguage();
        platform::net::FtpResult refused;
        refused.outcome = platform::net::FtpOutcome::LoginFailed;
        refused.serverReply = "530 Login incorrect.";
        const std::string picture = "2024-12-31-23-59-59-999.jpg";
        const std::string failed = texts.text(LangKey::IDS_MOTIONDETECTION_FTPUPLOADFAIL) + " " +
                                   alarms::UploadFailureReason(texts, refused);
        struct Step {
            settings::TFtpStatus status;
            std::string text, transfer;
            QString shown;
        };
        const std::string connecting =
            settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_FTPCONNECTING, {"ftp.example.org"});
        const std::string uploading =
            settings::FormatText(texts, LangKey::IDS_MOTIONDETECTION_FTPUPLOADING, {picture});
        const Step steps[] = {
            {settings::ftpStarted, connecting, {}, displayed(connecting)},
            {settings::ftpProgress, uploading, alarms::FtpProgressLine(1234.56, 987654321),
             displayed("FTP:  " + uploading)},
            {settings::ftpProgress, failed, {}, displayed("FTP:  " + failed)},
        };
        for (const Step& step : steps) {
            alarms::FtpStatusReport report;
            report.status = step.status;
            report.statusText = step.text;
            report.transferText = step.transfer;
            main_.WMFtpStatus(report);
            ASSERT_TRUE(reach([&] {
                return main_.FtpWaitingForm && main_.FtpWaitingForm->isVisible() &&
                       main_.FtpWaitingForm->Text() == step.shown &&
                       main_.FtpWaitingForm->lblFTPinfo->text() == displayed(step.transfer);
            })) << step.text;
            look("upload status", *main_.FtpWaitingForm);
            // Over the mail window, however tall each has grown.
            ASSERT_TRUE(main_.MailWaitingForm && main_.MailWaitingForm->isVisible());
            EXPECT_FALSE(main_.FtpWaitingForm->geometry().intersects(main_.MailWaitingForm->geometry()))
                << step.text;
        }
        alarms::FtpStatusReport finished;
        finished.status = settings::ftpFinished;
        main_.WMFtpStatus(finished);
        alarms::MailStatusReport mailFinished;
        mailFinished.status = settings::msFinished;
        main_.WMMailStatus(mailFinished);
    }

    // The hint window with the hints of an alarm: a full disk, a mail that
    // failed and is kept, an upload of a picture deep in the storage root.
    void hint(const std::string& root)
    {
        const settings::LanguageTable& texts = *settings::currentLanguage();
        platform::SendReport noMailSystem;
        noMailSystem.status = platform::SendStatus::NoMailSystem;
        const std::string hints[] = {
            texts.text(LangKey::IDS_MOTIONDETECTION_NOSPACE) + "\r",
            texts.text(LangKey::IDS_MOTIONDETECTION_CONNECTSERVERFAIL) + "\r" +
                alarms::SendmailFailureReason(texts, noMailSystem) + "\r" +
                texts.text(LangKey::IDS_MOTIONDETECTION_KEPTFORRETRY) + "\r",
            texts.text(LangKey::IDS_MOTIONDETECTION_FTPCONNECTFAIL) + "\r" + root +
                "OtherDevices/AlarmImags/2024-12-31/2024-12-31-23-59-59-999.jpg:" +
                texts.text(LangKey::IDS_MOTIONDETECTION_FTPUPLOADFAIL) + "\r",
        };
        for (const std::string& text : hints) {
            main_.WMShowErrorHint(text);
            ASSERT_NE(main_.HintForm, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.HintForm));
            look("hint", *main_.HintForm);
        }
        main_.HintForm->hide();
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
    }
    void TearDown() override
    {
        fixture_.reset();
        app::SetMessageHookForTesting({});
        settings::restoreBuiltInLanguage();
        media::ResetSimulatedDevices();
        media::ResetSimulatedDeviceState();
    }

    // The main window, made in the language language puts in use.
    void start(std::function<void()> language)
    {
        fixture_ = std::make_unique<MainFixture>(realComponent(std::move(language)));
        auto& component = static_cast<app::OrvexCaptureComponent&>(window().Orvex());
        // The walk is about the windows: no picture on the screen.
        component.Panel().SetVideoRenderer(orvex::vr_None);
        window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    }
    TfrmMain& window() { return fixture_->window(); }

    // Walks every window and dialog, asking inspect of each; returns what
    // it found, and checks that every window was reached.
    Findings walk(const Inspect& inspect)
    {
        WindowWalk w(window(), inspect);
        TfrmMain& main = window();
        w.splash();
        w.mode("home", [&] { main.GoHome(); });
        main.btnShowFileListClick();
        w.mode("DV", [&] { main.btnDVClick(); });
        w.mode("TV", [&] { main.btnTVClick(); });
        w.mode("other devices", [&] { main.btnODClick(); });
        w.mode("screen record", [&] { main.actScreenCaptureExecute(); });
        w.mode("file browse", [&] { main.btnBFClick(); });

        main.btnODClick();
        w.optionsDialog();
        w.captureSettings("capture settings");
        main.btnDVClick();
        w.captureSettings("capture settings, DV");
        main.btnODClick();
        w.motionDetection();
        w.modal("about", [&] { main.mniAboutClick(); });
        if (main.FileListForm)
            w.modal("folder name", [&] { main.FileListForm->btnNewPath->Click(); });

        w.waiting();
        w.mailStatus();
        w.uploadStatus();
        w.hint(fixture_->root());

        // A message box as the program shows them.
        app::SetMessageHookForTesting({});
        w.modal("message", [&] {
            app::ShowMessage(settings::Lang(LangKey::MSG_MAIN_PATHNOTEXIST),
                             settings::Lang(LangKey::MSG_APPLICATION_WARNING), platform::MessageKind::Warning,
                             &main);
        });

        for (const char* name : {"splash",
                                 "main window, home",
                                 "main window, DV",
                                 "main window, DV, recording",
                                 "main window, DV, disconnected",
                                 "main window, TV",
                                 "main window, TV, recording",
                                 "main window, TV, disconnected",
                                 "main window, other devices",
                                 "main window, other devices, recording",
                                 "main window, other devices, disconnected",
                                 "main window, screen record",
                                 "main window, file browse",
                                 "file browser, DV",
                                 "file browser, file browse",
                                 "device settings, DV",
                                 "device settings, TV",
                                 "device settings, TV, scanning",
                                 "device settings, other devices",
                                 "device pages, TV",
                                 "device pages, other devices",
                                 "stream format",
                                 "video quality",
                                 "camera control",
                                 "options",
                                 "options, ASF",
                                 "video compressor",
                                 "audio compressor",
                                 "ASF settings",
                                 "capture settings",
                                 "capture settings, DV",
                                 "screen codec",
                                 "motion detection, sensitivity",
                                 "motion detection, action 0",
                                 "about",
                                 "folder name",
                                 "waiting",
                                 "mail status",
                                 "upload status",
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
    start([] { ASSERT_TRUE(settings::LoadLanguage(QUORVID_SOURCE_DIR "/data/Lang/english.ini")); });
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

// The windows' own words, whatever the language: titles, product
// information, names of formats, form texts the language files have no key
// for, and the upload speed line's fixed pattern. Each is where (the end of
// the widget's path) and what.
const std::set<std::pair<std::string, QString>> kOwnWords = {
    {"SplashForm", "Quorvid"},
    {"SplashForm", app::ProductInformation()},
    {"frmMain", "Quorvid"},
    {"lblMainTitle", "Quorvid"},
    {"frmHint", "Hint"},
    {"frmRename", "New Folder"},
    {"frmMotionDetection", "Motion Detection Setting"},
    {"frmMotionDetection/btnOK", "OK"},
    {"rbtnBMP", "BMP"},
    {"rbtnJPG", "JPG"},
    {"rbtnJpg", "JPG"},
    {"frmCaptureSetting/PageControl", "Screen Record"},
    {"grpVideoRecord", "HotKey"},
    {"grpVideoRecord/lblRecordHotKey", "Record Hotkey:"},
    {"grpVideoRecord/lblShotHotKey", "Shot Frame Hotkey:"},
};

// The device's and the codec's own pages speak their makers' words, as a
// driver's property pages do.
const std::set<std::string> kPagesOfOthers = {"device pages, TV", "device pages, other devices",
                                              "stream format",    "video compressor",
                                              "audio compressor", "screen codec"};

bool ownWords(const std::string& where, const QString& text)
{
    for (const auto& [end, words] : kOwnWords)
        if (text == words &&
            (where == end ||
             (where.size() > end.size() && where.compare(where.size() - end.size(), end.size(), end) == 0 &&
              where[where.size() - end.size() - 1] == '/')))
            return true;
    // The About window's product lines; the speed line of an upload.
    static const std::set<std::string> productLines = {"lblProductTitle", "lblLegal", "btnHomePage",
                                                       "btnEmail"};
    const std::string widget = where.substr(where.rfind('/') + 1);
    return (where.rfind("AboutForm/", 0) == 0 && productLines.count(widget)) ||
           (widget == "lblFTPinfo" && text.contains(" KB/s; Time remaining "));
}

// Whether a caption comes from the language in use: the distinct language
// marks every text with a Cyrillic letter.
bool fromTheTable(const QString& caption)
{
    const bool words = std::any_of(caption.begin(), caption.end(), [](QChar c) { return c.isLetter(); });
    return !words || caption.contains(QChar(0x0416)) || caption.startsWith('/');
}

TEST_F(WindowTextsTest, EveryCaptionComesFromTheLanguageTable)
{
    start(installDistinctLanguage);
    Findings findings = walk([](QWidget& w) {
        std::vector<std::string> found;
        for (const ShownText& shown : captionsShownOnEveryTab(&w))
            if (!fromTheTable(shown.text) && !ownWords(shown.where, shown.text))
                found.push_back(shown.where + ": \"" + shown.text.toStdString() + "\"");
        return found;
    });
    for (const std::string& pages : kPagesOfOthers)
        findings.erase(pages);
    EXPECT_TRUE(findings.empty()) << "captions not from the language table:" << report(findings);
}

} // namespace
} // namespace quorvid::test
