/*
 * Exercises the motion-detection settings window against its settings record, with every outside
 * service replaced by a fake that records what it was asked to do. FormFixture fills the record
 * with defaults under a temporary folder and wires the fakes for detector, sound, clock, test
 * mail, pickers, file manager, free space and message boxes; open() loads the record into a new
 * window and shows it. Each test edits widgets, clicks Apply, OK or Cancel, or closes the window,
 * then checks the record, the fakes' logs and the widgets. Tests that install a language table
 * restore the built-in one right after the step that reads it.
 */
#include "alarms/widgets/MotionDetectionForm.h"

#include "alarms/AlarmController.h"
#include "alarms/AlarmSettings.h"
#include "platform/ui/Timer.h"
#include "settings/ResStr.h"
#include "tests/alarms/AlarmTestSupport.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

using namespace quorvid;
using namespace quorvid::alarms;
using namespace quorvid::test;

namespace {

// Records every file it is asked to play and counts stops. Playing reflects the last Play or Stop,
// so the window's toggle and the stop on close can both be checked.
struct FakeSound : AlarmSound {
    bool playing = false;
    std::vector<std::string> played;
    int stops = 0;
    bool Playing() const override { return playing; }
    bool Play(const std::string& file) override
    {
        played.push_back(file);
        playing = true;
        return true;
    }
    void Stop() override
    {
        ++stops;
        playing = false;
    }
};

// The window over its own record, with every service a fake that records its calls.
struct FormFixture {
    // The service lambdas capture this, so the fixture must stay where it was built and must
    // outlive any window that uses those services.
    FormFixture()
    {
        // A QApplication must exist before any widget is created.
        ensureQApplication();
        setAlarmDefaults(vars, dir.path());
        services.detector = &detector;
        services.sound = &sound;
        services.clock = &clock;
        services.postTestMail = [this](TestMailSetup setup) {
            testMails.push_back(std::move(setup));
            return true;
        };
        services.actionsChanged = [this] { ++actionChanges; };
        services.changeStorageRoot = [this](const std::string& base) { rootMoves.push_back(base); };
        // The picker returns pickedFolder as set by the test, and an empty string stands for a
        // cancelled picker.
        services.pickFolder = [this](QWidget*, const QString&, const std::string&) { return pickedFolder; };
        services.pickFile = [this](QWidget*, const QString&, const std::string&, const QString&) {
            return pickedFile;
        };
        services.openPath = [this](const std::string& path) { opened.push_back(path); };
        // Free space is fixed at 4321 MB, so the label and tooltip texts can be compared exactly.
        services.freeSpaceMB = [](const std::string&) -> std::int64_t { return 4321; };
        services.message = [this](QWidget*, const QString& text) { messages.push_back(text.toStdString()); };
    }

    // LoadSettings runs before show, so the first shown state already matches the record. The
    // caller owns the window, and destroying it is one of the ways of closing it that are tested.
    std::unique_ptr<TfrmMotionDetection> open()
    {
        auto form = std::make_unique<TfrmMotionDetection>(vars, services);
        form->LoadSettings();
        form->show();
        return form;
    }

    TempDir dir;
    settings::TGlobalVars vars;
    FakeDetector detector;
    FakeSound sound;
    platform::FakeTimerClock clock;
    MotionDetectionServices services;
    std::vector<TestMailSetup> testMails;
    int actionChanges = 0;
    std::vector<std::string> rootMoves;
    std::string pickedFolder, pickedFile;
    std::vector<std::string> opened;
    std::vector<std::string> messages;
};

// Every field the window shows set away from the defaults.
void fillEveryField(settings::TGlobalVars& v)
{
    v.AlarmLine = 420;
    v.Sensitivity = 6;
    v.AlarmDelay = 2.5;
    v.AlarmSavePicture = false;
    v.AlarmSendMail = true;
    v.AlarmPlaySound = true;
    v.AlarmRunProgram = true;
    v.AlarmRecordVideo = true;
    v.AlarmFTPUpload = true;
    v.AlarmWriteLog = false;
    v.AlarmPictureFolder = "/srv/pictures/";
    v.AlarmVideoFolder = "/srv/videos/";
    v.SaveEachPicture = true;
    v.PictureInterval = 0.7;
    v.AlarmPictureFormat = settings::pfBMP;
    // The mail account and the FTP account are built as whole records and stored with SetMail and
    // SetFTP, not field by field.
    settings::MailInfo m;
    m.SendToAddress = "Guard <guard@example.org>, boss@example.org";
    m.CCAddress = "cc@example.org";
    m.BccAddress = "bcc@example.org";
    m.Subject = "Motion at the door";
    m.Body = "Look at this\nnow";
    m.SMTPHost = "smtp.example.org";
    m.SMTPPort = 587;
    m.SendFromAddress = "camera@example.org";
    m.UserName = "camera";
    m.Password = "s3cret pass";
    m.SMTPAuthentication = true;
    v.SetMail(m);
    v.UseDefaultMailClient = false;
    v.UseCustomSMTP = true;
    v.MailInterval = 33;
    v.MailPictureCount = 7;
    v.MailWithPictures = false;
    v.SoundFile = "/srv/sounds/bell.wav";
    v.ProgramFile = "/usr/local/bin/on-alarm";
    // Quotes and spaces in the parameters check that they are stored exactly as typed.
    v.ProgramParameters = "--zone 'front door'";
    v.RunOnce = false;
    v.RecordOnAnyMotion = false;
    v.StopOnNoMotion = false;
    v.StopDelay = 9;
    v.MinFreeSpace = 750;
    v.StopWhenDiskFull = false;
    settings::FTPInfo f;
    f.HostAddress = "ftp.example.org";
    f.Port = 2121;
    f.UserName = "uploader";
    f.Password = "ftp pass";
    f.Folder = "cams/door";
    f.ActiveMode = true;
    f.ExplicitTLS = true;
    v.SetFTP(f);
    v.ContinuousUpload = false;
    v.UploadInterval = 12;
    v.UploadPicturesOnly = true;
    v.SendLog = true;
}

TEST(MotionDetectionForm, LoadAndSaveRoundTripEveryField)
{
    FormFixture f;
    fillEveryField(f.vars);
    auto form = f.open();
    // Loading fills every widget, yet the Apply button must stay off until the user changes
    // something.
    EXPECT_FALSE(form->btnApply->isEnabled()) << "loading is no change";

    // What the window shows is what the record holds.
    EXPECT_EQ(form->RxedtAlarmLine->value(), 420);
    EXPECT_EQ(form->trkSensitivityProccess->value(), 6);
    EXPECT_TRUE(form->ActionChecked(TfrmMotionDetection::SendMail));
    EXPECT_FALSE(form->ActionChecked(TfrmMotionDetection::WriteLog));
    // The log path field shows the log folder joined with the fixed log file name.
    EXPECT_EQ(form->editLogPath->text().toStdString(), f.vars.LogFolder + "AlarmLogFile.txt");
    // Custom SMTP is on in the record, so only the custom account group is shown in the mail mode
    // panel.
    EXPECT_TRUE(form->grpCustomAccounts->isVisibleTo(form->grpEmailMode));
    EXPECT_FALSE(form->grpDefaultAccounts->isVisibleTo(form->grpEmailMode));

    // Stored again through a fresh record: every field comes back.
    form->btnOK->click();
    const settings::MailInfo m = f.vars.MailSnapshot();
    const settings::FTPInfo ftp = f.vars.FTPSnapshot();
    EXPECT_EQ(f.vars.AlarmLine, 420);
    EXPECT_EQ(f.vars.Sensitivity, 6);
    EXPECT_DOUBLE_EQ(static_cast<double>(f.vars.AlarmDelay), 2.5);
    EXPECT_FALSE(f.vars.AlarmSavePicture);
    EXPECT_TRUE(f.vars.AlarmSendMail);
    EXPECT_TRUE(f.vars.AlarmPlaySound && f.vars.AlarmRunProgram && f.vars.AlarmRecordVideo &&
                f.vars.AlarmFTPUpload);
    EXPECT_FALSE(f.vars.AlarmWriteLog);
    EXPECT_EQ(f.vars.AlarmPictureFolder, "/srv/pictures/");
    EXPECT_EQ(f.vars.AlarmVideoFolder, "/srv/videos/");
    EXPECT_TRUE(f.vars.SaveEachPicture);
    EXPECT_NEAR(static_cast<double>(f.vars.PictureInterval), 0.7, 1e-9);
    EXPECT_EQ(f.vars.AlarmPictureFormat, settings::pfBMP);
    EXPECT_EQ(m.SendToAddress, "Guard <guard@example.org>, boss@example.org");
    EXPECT_EQ(m.CCAddress, "cc@example.org");
    EXPECT_EQ(m.BccAddress, "bcc@example.org");
    EXPECT_EQ(m.Subject, "Motion at the door");
    EXPECT_EQ(m.Body, "Look at this\nnow");
    EXPECT_EQ(m.SMTPHost, "smtp.example.org");
    EXPECT_EQ(m.SMTPPort, 587);
    EXPECT_EQ(m.SendFromAddress, "camera@example.org");
    EXPECT_EQ(m.UserName, "camera");
    EXPECT_EQ(m.Password, "s3cret pass");
    EXPECT_TRUE(m.SMTPAuthentication);
    EXPECT_FALSE(f.vars.UseDefaultMailClient);
    EXPECT_TRUE(f.vars.UseCustomSMTP);
    EXPECT_EQ(f.vars.MailInterval, 33);
    EXPECT_EQ(f.vars.MailPictureCount, 7);
    EXPECT_FALSE(f.vars.MailWithPictures);
    EXPECT_EQ(f.vars.SoundFile, "/srv/sounds/bell.wav");
    EXPECT_EQ(f.vars.ProgramFile, "/usr/local/bin/on-alarm");
    EXPECT_EQ(f.vars.ProgramParameters, "--zone 'front door'");
    EXPECT_FALSE(f.vars.RunOnce);
    EXPECT_FALSE(f.vars.RecordOnAnyMotion);
    EXPECT_FALSE(f.vars.StopOnNoMotion);
    EXPECT_EQ(f.vars.StopDelay, 9);
    EXPECT_EQ(f.vars.MinFreeSpace, 750);
    EXPECT_FALSE(f.vars.StopWhenDiskFull);
    EXPECT_EQ(ftp.HostAddress, "ftp.example.org");
    EXPECT_EQ(ftp.Port, 2121);
    EXPECT_EQ(ftp.UserName, "uploader");
    EXPECT_EQ(ftp.Password, "ftp pass");
    EXPECT_EQ(ftp.Folder, "cams/door");
    EXPECT_TRUE(ftp.ActiveMode);
    EXPECT_TRUE(ftp.ExplicitTLS);
    EXPECT_FALSE(f.vars.ContinuousUpload);
    EXPECT_DOUBLE_EQ(static_cast<double>(f.vars.UploadInterval), 12);
    EXPECT_TRUE(f.vars.UploadPicturesOnly);
    EXPECT_TRUE(f.vars.SendLog);
    // One OK reports the changed actions exactly once; no storage root move and no message box
    // come with it.
    EXPECT_EQ(f.actionChanges, 1);
    EXPECT_TRUE(f.rootMoves.empty());
    EXPECT_TRUE(f.messages.empty());
}

TEST(MotionDetectionForm, IntervalsBelowTheirFloorsAreStoredAtTheFloor)
{
    // Zero or negative values (a hand-edited Capture.ini) would make a timer spin or go silent.
    FormFixture f;
    f.vars.StopDelay = 0;
    f.vars.MailInterval = -5;
    f.vars.MailPictureCount = 0;
    f.vars.PictureInterval = 0;
    f.vars.UploadInterval = -1;
    f.vars.MinFreeSpace = 0;
    auto form = f.open();
    form->btnOK->click();
    // Each interval below its floor is stored at the floor, for example a MailInterval of -5
    // becomes kMinMailIntervalSeconds.
    EXPECT_EQ(f.vars.StopDelay, kMinStopDelaySeconds);
    EXPECT_EQ(f.vars.MailInterval, kMinMailIntervalSeconds);
    EXPECT_EQ(f.vars.MailPictureCount, kMinMailPictureCount);
    EXPECT_NEAR(static_cast<double>(f.vars.PictureInterval), kMinPictureIntervalSeconds, 1e-9);
    // Only the lower bound is checked for the upload interval.
    EXPECT_GE(static_cast<double>(f.vars.UploadInterval), kMinUploadIntervalSeconds);
    // A MinFreeSpace of 0 is stored as 100.
    EXPECT_EQ(f.vars.MinFreeSpace, 100);
}

TEST(MotionDetectionForm, RecipientsAreCheckedWholeByTheOneAddressReader)
{
    // One row: whether mail is on, the typed To and CC, what is stored afterwards, whether the
    // mail action is still on, and how many messages were shown.
    struct Case {
        const char* name;
        bool mailOn;
        const char* to;
        const char* cc;
        std::string storedTo, storedCc;
        bool mailAfter;
        int messages;
    };
    const std::string oldTo = "old@example.org", oldCc = "oldcc@example.org";
    // A To with words around its address keeps the old To and turns mail off with one message,
    // while the empty CC of that row is still stored. A bad CC is stored empty, and mail stays on.
    // With mail off, nothing is checked or stored.
    const Case cases[] = {
        {"plain", true, "a@b.com", "", "a@b.com", "", true, 0},
        {"named list", true, "Guard <g@b.com>; x@y.org", "c@d.org", "Guard <g@b.com>, x@y.org", "c@d.org",
         true, 0},
        {"words around an address", true, "call a@b.com now", "", oldTo, "", false, 1},
        {"bad cc emptied", true, "a@b.com", "not an address", "a@b.com", "", true, 1},
        {"emptied fields clear", true, "", "", "", "", true, 0},
        {"mail off: not checked, not stored", false, "call a@b.com now", "junk", oldTo, oldCc, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormFixture f;
        settings::MailInfo m = f.vars.MailSnapshot();
        m.SendToAddress = oldTo;
        m.CCAddress = oldCc;
        f.vars.SetMail(m);
        f.vars.AlarmSendMail = c.mailOn;
        // Default accounts are chosen, so no sender address is needed and only the recipients
        // decide the outcome.
        f.vars.UseDefaultMailClient = true;
        f.vars.UseCustomSMTP = false;
        auto form = f.open();
        form->editReceiveAdress->setText(c.to);
        form->editCC->setText(c.cc);
        form->btnApply->click();
        const settings::MailInfo after = f.vars.MailSnapshot();
        EXPECT_EQ(after.SendToAddress, c.storedTo);
        EXPECT_EQ(after.CCAddress, c.storedCc);
        EXPECT_EQ(f.vars.AlarmSendMail, c.mailAfter);
        EXPECT_EQ(form->ActionChecked(TfrmMotionDetection::SendMail), c.mailAfter);
        ASSERT_EQ(static_cast<int>(f.messages.size()), c.messages);
        if (c.messages) {
            EXPECT_NE(f.messages[0].find(
                          settings::Lang(settings::LangKey::IDS_MOTIONDETECTION_MSGBOX_MAILFORMATERROR)),
                      std::string::npos);
        }
        // The rest of the window is stored all the same.
        EXPECT_EQ(f.actionChanges, 1);
    }
}

TEST(MotionDetectionForm, CustomAccountsNeedOneSenderAddress)
{
    // An empty sender, text without an address and two addresses are each refused: the mail action
    // goes off and one message is shown.
    for (const char* sender : {"", "camera at home", "a@b.c, d@e.f"}) {
        SCOPED_TRACE(sender);
        FormFixture f;
        f.vars.AlarmSendMail = true;
        f.vars.UseDefaultMailClient = false;
        f.vars.UseCustomSMTP = true;
        auto form = f.open();
        form->editReceiveAdress->setText("a@b.com");
        form->editSendPersonAdress->setText(sender);
        form->btnApply->click();
        EXPECT_FALSE(f.vars.AlarmSendMail);
        EXPECT_FALSE(form->ActionChecked(TfrmMotionDetection::SendMail));
        EXPECT_EQ(f.messages.size(), 1u);
    }
    FormFixture f;
    f.vars.AlarmSendMail = true;
    f.vars.UseCustomSMTP = true;
    auto form = f.open();
    // The custom-accounts button is checked by hand, and a single named sender is accepted and
    // stored as typed.
    form->rbtnCustomAccounts->setChecked(true);
    form->editReceiveAdress->setText("a@b.com");
    form->editSendPersonAdress->setText("Camera <cam@b.com>");
    form->btnApply->click();
    EXPECT_TRUE(f.vars.AlarmSendMail);
    EXPECT_EQ(f.vars.MailSnapshot().SendFromAddress, "Camera <cam@b.com>");
}

TEST(MotionDetectionForm, MeterFollowsTheMotionLevelAndTheMarkerTheAlarmLine)
{
    FormFixture f;
    auto form = f.open();
    const QRect meter = form->RzMeter->geometry();

    f.vars.MotionLevel = 12345; // 123.45 per mille
    // Advancing the fake clock lets the window's refresh timer read the motion level again.
    f.clock.advance(10);
    EXPECT_EQ(form->RzMeter->value(), 123);
    EXPECT_EQ(form->lblMotionRati->text(), "123");
    f.vars.MotionLevel = 150000; // the whole picture moved
    f.clock.advance(10);
    EXPECT_EQ(form->RzMeter->value(), 1000);

    struct Line {
        int value;
        bool shown;
        int top;
    };
    // The marker sits at the meter's top for 1000, halfway down for 500, one thousandth of the
    // height above the bottom for 1, and is hidden for 0. It is always 2 pixels high and starts at
    // the meter's left edge.
    for (const Line& l :
         {Line{1000, true, meter.top()}, Line{500, true, meter.top() + meter.height() / 2}, Line{0, false, 0},
          Line{1, true, meter.top() + meter.height() - meter.height() / 1000}}) {
        SCOPED_TRACE(l.value);
        form->RxedtAlarmLine->setValue(l.value);
        EXPECT_EQ(form->ImagAlarmLine->isVisibleTo(form.get()), l.shown);
        if (l.shown) {
            EXPECT_EQ(form->ImagAlarmLine->y(), l.top);
            EXPECT_EQ(form->ImagAlarmLine->height(), 2);
            EXPECT_EQ(form->ImagAlarmLine->x(), meter.x());
        }
    }
    // Moving the alarm line counts as a change and enables Apply.
    EXPECT_TRUE(form->btnApply->isEnabled());
}

TEST(MotionDetectionForm, DetectorIsOnWhileOpenAndRestoredOnEveryWayOfClosing)
{
    struct Way {
        const char* name;
        std::function<void(TfrmMotionDetection&)> close;
        bool stores;
    };
    // Only OK stores the record. Every other way of closing must still switch the detector back
    // off, stop the sound and stop the refresh timer.
    const Way ways[] = {
        {"OK", [](TfrmMotionDetection& w) { w.btnOK->click(); }, true},
        {"Cancel", [](TfrmMotionDetection& w) { w.btnCancel->click(); }, false},
        {"Escape", [](TfrmMotionDetection& w) { QTest::keyClick(&w, Qt::Key_Escape); }, false},
        {"window close", [](TfrmMotionDetection& w) { w.close(); }, false},
        {"owner destroys it", [](TfrmMotionDetection&) {}, false},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        FormFixture f;
        f.vars.MotionDetectorOn = false;
        f.vars.Sensitivity = 4;
        auto form = f.open();
        // With detection off in the record, opening the window must switch the detector on so that
        // the meter has a level to show.
        EXPECT_TRUE(f.detector.enabled) << "the meter needs the detector";
        EXPECT_EQ(f.detector.columns, f.detector.width);
        EXPECT_TRUE(form->RefreshTimer().Enabled());
        form->trkSensitivityProccess->setValue(8);
        EXPECT_EQ(f.detector.sensitivity, 8) << "the slider is live";
        form->btnTestSound->click();
        ASSERT_TRUE(f.sound.playing);

        // Resetting the pointer leaves the destructor alone to do the restoring, and form is then
        // null, so the widget checks below are skipped.
        if (std::string(way.name) == "owner destroys it")
            form.reset();
        else
            way.close(*form);
        EXPECT_FALSE(f.detector.enabled);
        // Closing without storing returns the live slider value of 8 to the stored 4, both in the
        // detector and in the record.
        EXPECT_EQ(f.detector.sensitivity, way.stores ? 8 : 4);
        EXPECT_EQ(f.vars.Sensitivity, way.stores ? 8 : 4);
        EXPECT_FALSE(f.sound.playing);
        if (form) {
            EXPECT_FALSE(form->RefreshTimer().Enabled());
            EXPECT_FALSE(form->isVisible());
        }
    }

    // With detection on, the detector stays on after the window (an alarm
    // recording in progress goes on).
    FormFixture f;
    f.vars.MotionDetectorOn = true;
    f.detector.enabled = true;
    f.detector.onMotion = true;
    auto form = f.open();
    form->btnCancel->click();
    EXPECT_TRUE(f.detector.enabled);
    EXPECT_TRUE(f.detector.onMotion);
    // A detector that was already on is not reconfigured: its column count stays at the fixture's
    // 0.
    EXPECT_EQ(f.detector.columns, 0) << "a running detector is left as it is";
}

TEST(MotionDetectionForm, TestMailUsesTheWindowsTextsAndLeavesTheMailActionAlone)
{
    FormFixture f;
    f.vars.AlarmSendMail = false;
    auto form = f.open();
    form->rbtnCustomAccounts->setChecked(true);
    form->editReceiveAdress->setText("typed@example.org");
    form->editMailSMTP->setText("smtp.typed.org");
    form->RxeditPort->setValue(2525);
    form->editPassWord->setText("typed pass");
    form->MemoBody->setPlainText("typed body");
    // The test mail takes the typed texts straight from the widgets. Custom accounts are checked,
    // so it goes by SMTP and not through sendmail.
    form->btnTestMail->click();
    ASSERT_EQ(f.testMails.size(), 1u);
    const TestMailSetup& mail = f.testMails[0];
    EXPECT_EQ(mail.account.SendToAddress, "typed@example.org");
    EXPECT_EQ(mail.account.SMTPHost, "smtp.typed.org");
    EXPECT_EQ(mail.account.SMTPPort, 2525);
    EXPECT_EQ(mail.account.Password, "typed pass");
    EXPECT_EQ(mail.account.Body, "typed body");
    EXPECT_FALSE(mail.useSendmail);
    EXPECT_TRUE(mail.language);
    // Nothing was stored and the alarm mail action is untouched.
    EXPECT_NE(f.vars.MailSnapshot().SMTPHost, "smtp.typed.org");
    EXPECT_FALSE(f.vars.AlarmSendMail);
    EXPECT_TRUE(f.messages.empty());

    // A mail worker that cannot take it says so.
    f.services.postTestMail = {};
    auto second = std::make_unique<TfrmMotionDetection>(f.vars, f.services);
    second->LoadSettings();
    second->btnTestMail->click();
    EXPECT_EQ(f.messages.size(), 1u);
}

TEST(MotionDetectionForm, TestSoundTogglesTheEditedFile)
{
    FormFixture f;
    auto form = f.open();
    form->editSoundFullFileName->setText("/tmp/typed.wav");
    // The first click plays the file as typed; the second click stops it without playing again.
    form->btnTestSound->click();
    ASSERT_EQ(f.sound.played.size(), 1u);
    EXPECT_EQ(f.sound.played[0], "/tmp/typed.wav");
    EXPECT_TRUE(f.sound.playing);
    form->btnTestSound->click();
    EXPECT_FALSE(f.sound.playing);
    EXPECT_EQ(f.sound.played.size(), 1u);
}

TEST(MotionDetectionForm, OnlyABrowsedBaseMovesTheStorageRoot)
{
    FormFixture f;
    const std::string root = f.vars.StorageRoot;
    auto form = f.open();
    // A typed absolute folder gains a trailing slash and never moves the storage root.
    form->editAlarmPictureSavePath->setText("/typed/pictures");
    form->btnApply->click();
    EXPECT_TRUE(f.rootMoves.empty()) << "a typed folder never moves the root";
    EXPECT_EQ(f.vars.AlarmPictureFolder, "/typed/pictures/");
    EXPECT_EQ(f.vars.StorageRoot, root);
    // A relative folder would follow the program's working folder: refused, said once.
    form->editVideoSavePath->setText("videos");
    const std::string video = f.vars.AlarmVideoFolder;
    auto table = std::make_shared<settings::LanguageTable>(*settings::currentLanguage());
    // A language table with a %s format shows that the refusal message puts the folder in, with
    // the slash added: "videos" becomes "videos/".
    table->setText(settings::LangKey::IDS_MOTIONDETECTION_MSGBOX_NOTFULLPATH, "Kein voller Pfad: %s");
    settings::installLanguage(table);
    form->btnApply->click();
    settings::restoreBuiltInLanguage();
    EXPECT_EQ(f.vars.AlarmVideoFolder, video);
    // A refused folder is put back into the field as the stored value, which is left unchanged.
    EXPECT_EQ(form->editVideoSavePath->text().toStdString(), video);
    EXPECT_EQ(f.messages, std::vector<std::string>{"Kein voller Pfad: videos/"});
    EXPECT_TRUE(f.rootMoves.empty());

    // Browse: both folders below the base, the label names the base and its free space.
    f.pickedFolder = (f.dir.path() / "media").string();
    form->btnVideoBrowse->click();
    // A browsed base gains a trailing slash, and both fields are set to fixed subfolders below it.
    const std::string base = f.pickedFolder + "/";
    EXPECT_EQ(form->BrowsedBase(), base);
    EXPECT_EQ(form->editAlarmPictureSavePath->text().toStdString(), base + "Quorvid/AlarmImags/");
    EXPECT_EQ(form->editVideoSavePath->text().toStdString(), base + "Quorvid/AlarmVideos/");
    EXPECT_TRUE(form->lblDeskinfoShow->toolTip().startsWith(QString::fromStdString(base)));
    EXPECT_TRUE(form->lblDeskinfoShow->text().endsWith("4321 MB"));
    // Applying after a browse moves the root once, to the browsed base.
    form->btnApply->click();
    ASSERT_EQ(f.rootMoves.size(), 1u);
    EXPECT_EQ(f.rootMoves[0], base);
    EXPECT_EQ(f.vars.AlarmVideoFolder, base + "Quorvid/AlarmVideos/");

    // A cancelled picker changes nothing.
    f.pickedFolder.clear();
    form->btnPictureBrowse->click();
    EXPECT_EQ(form->BrowsedBase(), base);
}

TEST(MotionDetectionForm, OpenDirectoryHandsTheFolderToTheFileManager)
{
    FormFixture f;
    auto form = f.open();
    form->btnOpenPictureDirectory->click();
    form->btnOpenVideoDirectory->click();
    form->btnOpenLogDirectory->click();
    // Each button hands its own stored folder to the file manager, in click order.
    ASSERT_EQ(f.opened.size(), 3u);
    EXPECT_EQ(f.opened[0], f.vars.AlarmPictureFolder);
    EXPECT_EQ(f.opened[1], f.vars.AlarmVideoFolder);
    EXPECT_EQ(f.opened[2], f.vars.LogFolder);
}

TEST(MotionDetectionForm, PasswordsAreMaskedAndTheFreeSpaceLabelNamesTheFolder)
{
    FormFixture f;
    auto form = f.open();
    EXPECT_EQ(form->editPassWord->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form->editFTPPassword->echoMode(), QLineEdit::Password);
    // The whole text in the tip; the label itself may shorten a long folder.
    EXPECT_EQ(form->lblDeskinfoShow->toolTip().toStdString(),
              f.vars.AlarmVideoFolder + ":Free Space  4321 MB");
    EXPECT_TRUE(form->lblDeskinfoShow->text().endsWith(":Free Space  4321 MB"));
}

TEST(MotionDetectionForm, ActionNodesShowTheirPanels)
{
    FormFixture f;
    auto form = f.open();
    // Passes either when the save-picture panel is visible or when the panel group itself is
    // hidden.
    EXPECT_TRUE(form->ActionPanel(TfrmMotionDetection::SavePicture)->isVisibleTo(form.get()) ||
                !form->grpAlarmMode->isVisible());
    // Showing any one action panel hides all the others, so exactly one panel is visible after
    // each call.
    for (int i = 0; i < TfrmMotionDetection::ActionCount; ++i) {
        const auto action = static_cast<TfrmMotionDetection::Action>(i);
        form->ShowActionPanel(action);
        for (int j = 0; j < TfrmMotionDetection::ActionCount; ++j)
            EXPECT_EQ(form->ActionPanel(static_cast<TfrmMotionDetection::Action>(j))
                          ->isVisibleTo(form->grpAlarmMode),
                      i == j);
    }
    // Switching to default accounts swaps the visible account group.
    form->rbtnDefaultAccounts->setChecked(true);
    EXPECT_TRUE(form->grpDefaultAccounts->isVisibleTo(form->grpEmailMode));
    EXPECT_FALSE(form->grpCustomAccounts->isVisibleTo(form->grpEmailMode));
    EXPECT_EQ(form->ActionNode(TfrmMotionDetection::FTPUpload)->text(0).toStdString(),
              settings::Lang(settings::LangKey::IDS_MOTIONDETECTION_Rztree_FTPUpload));
}

TEST(MotionDetectionForm, CaptionsComeFromTheLanguageInUse)
{
    FormFixture f;
    auto table = std::make_shared<settings::LanguageTable>(*settings::currentLanguage());
    table->setText(settings::LangKey::IDS_MOTIONDETECTION_Rztree_SendEmail, "E-Post senden");
    table->setText(settings::LangKey::IDS_MOTIONDETECTION_lbl_SendTo, "An:");
    table->setText(settings::LangKey::IDS_MOTIONDETECTION_btn_OpenDirectory, "Ordner zeigen");
    table->setText(settings::LangKey::IDS_SETTING_BUTTON_CANCEL, "Abbrechen");
    table->setText(settings::LangKey::IDS_MOTIONDETECTION_FreeSpace, ":Frei  %d MB");
    table->setText(settings::LangKey::IDS_MOTIONDETECTION_ck_FTPActiveMode, "Aktiver Modus");
    table->setText(settings::LangKey::IDS_MOTIONDETECTION_ck_FTPExplicitTLS, "Nur mit TLS");
    // The language is installed before open and restored right after it; the captions are taken at
    // load and stay as they were.
    settings::installLanguage(table);
    auto form = f.open();
    settings::restoreBuiltInLanguage();
    EXPECT_EQ(form->ActionNode(TfrmMotionDetection::SendMail)->text(0), "E-Post senden");
    EXPECT_EQ(form->lblSendTo->text(), "An:");
    EXPECT_EQ(form->btnOpenPictureDirectory->text(), "Ordner zeigen");
    EXPECT_EQ(form->btnOpenLogDirectory->text(), "Ordner zeigen");
    EXPECT_EQ(form->btnCancel->text(), "Abbrechen");
    EXPECT_EQ(form->ckFTPActiveMode->text(), "Aktiver Modus");
    EXPECT_EQ(form->ckFTPExplicitTLS->text(), "Nur mit TLS");
    EXPECT_EQ(form->lblDeskinfoShow->toolTip().toStdString(), f.vars.AlarmVideoFolder + ":Frei  4321 MB");
    // The window title and the OK caption are not translated.
    EXPECT_EQ(form->windowTitle(), "Motion Detection Setting") << "the caption stays in English";
    EXPECT_EQ(form->btnOK->text(), "OK");
}

TEST(MotionDetectionForm, UntickingMailOrUploadStopsItsTimerAndKeepsTheQueue)
{
    FormFixture f;
    AlarmController::Services sides;
    sides.detector = &f.detector;
    sides.clock = &f.clock;
    AlarmController controller(f.vars, sides);
    // Wires the form's action-change report to a real controller, so OK reaches the controller's
    // timers.
    f.services.actionsChanged = [&controller] { controller.ActionsChanged(); };
    f.vars.AlarmSendMail = true;
    f.vars.AlarmFTPUpload = true;
    f.vars.UseDefaultMailClient = true;
    f.vars.MailPictureQueue.append("/queued/mail.jpg");
    f.vars.UploadQueue.append("/queued/upload.jpg");
    controller.Start();
    ASSERT_TRUE(controller.timerSendEmail.Enabled());
    ASSERT_TRUE(controller.timerFTPUpload.Enabled());

    auto form = f.open();
    form->editReceiveAdress->setText("a@b.com");
    form->SetActionChecked(TfrmMotionDetection::SendMail, false);
    form->SetActionChecked(TfrmMotionDetection::FTPUpload, false);
    form->btnOK->click();
    // Unticking mail and upload and pressing OK stops both timers, and each queue keeps its file.
    EXPECT_FALSE(controller.timerSendEmail.Enabled());
    EXPECT_FALSE(controller.timerFTPUpload.Enabled()) << "no upload after the user switched uploads off";
    EXPECT_EQ(f.vars.MailPictureQueue.size(), 1u);
    EXPECT_EQ(f.vars.UploadQueue.size(), 1u);

    // Ticked again: the queued files go out.
    auto again = f.open();
    // Ticking upload again in a new window and pressing OK restarts the upload timer for the kept
    // queue.
    again->SetActionChecked(TfrmMotionDetection::FTPUpload, true);
    again->btnOK->click();
    EXPECT_TRUE(controller.timerFTPUpload.Enabled());
}

} // namespace
