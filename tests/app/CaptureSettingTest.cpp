// The capture settings dialog opened through the main window's command:
// captions in another language, the two effects of opening, Cancel, the
// round trip through Capture.ini and a second start, full screen, the
// storage folder, the region's limits, bad input in the number edits, the
// auto-shot timer after closing; under X also the hotkeys, the region pick
// and a screen recording made with the dialog's values.
#include <gtest/gtest.h>
// gtest and Qt first: Xlib defines None, Bool and Status as macros.
#include "app/FormCaptureSetting.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "app/TraviskWrapper.h"
#include "app/controls/HotKeyEdit.h"
#include "platform/ui/Timer.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/app/support/MainFixture.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"
#include "travisk/Travisk.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "tests/app/support/XClient.h"

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmCaptureSetting;
using app::TfrmMain;
using settings::GlobalVars;
using settings::LangKey;

// Binary mode keeps the bytes exactly as stored, so two reads of Capture.ini compare equal only if
// nothing in the file changed.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the main window's "Capture Settings" command; act gets the dialog
// once it shows and ends it (a dialog it leaves open is cancelled).
void withDialog(TfrmMain& w, const std::function<void(TfrmCaptureSetting&)>& act)
{
    // The poll timer keeps firing while act runs and after it returns; this flag makes act run
    // only once per opening.
    bool ran = false;
    // Click opens the dialog modally and blocks in its event loop, but this timer still fires
    // inside that loop, which is how act reaches the open dialog.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (ran)
            return;
        // The dialog is found among the top-level widgets because the test holds no pointer to it;
        // only a visible one counts.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<TfrmCaptureSetting*>(top);
            if (!dialog || !dialog->isVisible())
                continue;
            ran = true;
            // act usually closes the dialog, which may delete it. The guard turns null instead of
            // dangling, so the check below never touches a deleted object.
            QPointer<TfrmCaptureSetting> guard(dialog);
            act(*dialog);
            if (guard && guard->isVisible()) {
                ADD_FAILURE() << "the dialog was left open";
                // Ends the dialog's modal loop with a result other than Accepted, so Click returns
                // and the next test step can run.
                guard->done(2);
            }
            return;
        }
    });
    // 5 ms between polls keeps the wait before act short without busy looping.
    poll.start(5);
    // Returns only once the dialog has closed, so every check in act has already run when control
    // gets back here.
    w.btnCaptureSetting->Click();
    // Stops polling so a later dialog opened by the same window is not picked up by this lambda.
    poll.stop();
    // If Click returned without the dialog ever being visible at a tick, act never ran and its
    // checks were skipped.
    EXPECT_TRUE(ran) << "the dialog did not open";
}

// Drives the dialog from the main window's command in phases, each run
// from the dialog's own event loop once the one before has returned true;
// the last one ends the dialog.
void withDialogPhases(TfrmMain& w, const std::vector<std::function<bool(TfrmCaptureSetting&)>>& phases)
{
    // Index of the next phase to run; a phase that returns false leaves it unchanged, so the same
    // phase is retried on the next tick.
    std::size_t phase = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Once every phase has returned true, later ticks do nothing until the dialog closes.
        if (phase >= phases.size())
            return;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<TfrmCaptureSetting*>(top); dialog && dialog->isVisible()) {
                // A phase returning false is the way to wait for something, for example for a flag
                // that is set after a nested call has returned.
                if (phases[phase](*dialog))
                    ++phase;
                return;
            }
    });
    // Polls every 10 ms from inside the dialog's own event loop, as in withDialog.
    poll.start(10);
    w.btnCaptureSetting->Click();
    poll.stop();
    // Fewer phases done means the dialog closed, or never showed, before the last one could run.
    EXPECT_EQ(phase, phases.size()) << "the dialog ended before its last step";
}

// Types text into a number edit as a user would: all selected, then key by
// key (an empty text: the selection deleted), then the focus moves on.
QLineEdit* textOf(QSpinBox* edit)
{
    // The spin box's editable text lives in a child QLineEdit; key events must go to it for the
    // spin box's validator to judge each key.
    return edit->findChild<QLineEdit*>();
}

// typeInto sends the text one key at a time, so the validator sees each intermediate text and can
// refuse the key that would make it invalid.
void typeInto(QSpinBox* edit, const std::string& text)
{
    edit->setFocus();
    // With the whole text selected, the first accepted key replaces it. A refused first key leaves
    // the old text selected for the next key.
    textOf(edit)->selectAll();
    // An empty text sends no keys, so Delete removes the selection instead and leaves the edit
    // empty.
    if (text.empty())
        QTest::keyClick(textOf(edit), Qt::Key_Delete);
    for (char c : text)
        QTest::keyClicks(textOf(edit), QString(QChar(c)));
    // Commits the text as the focus moving on would. An incomplete text such as "-" or "" gives
    // back the value from before.
    edit->interpretText();
}

// Each test starts a QApplication if none runs yet. The built-in language is restored afterwards
// because installDistinctLanguage would otherwise carry over into the next test.
class CaptureSettingTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQApplication(); }
    void TearDown() override { settings::restoreBuiltInLanguage(); }
};

// ---- captions ------------------------------------------------------------------

TEST_F(CaptureSettingTest, EveryCaptionComesFromTheLanguageAndNoBuiltInEnglishTextShows)
{
    // nativeFormatShown is whether chkNativeFormat should be visible in that work mode.
    struct Case {
        settings::TWorkMode mode;
        bool nativeFormatShown;
    };
    // The same caption checks run in the DV mode and the other-devices mode; only the
    // native-format box differs between them.
    for (const Case& c : {Case{settings::wmDV, true}, Case{settings::wmOtherDevices, false}}) {
        SCOPED_TRACE(c.mode);
        // A fresh main window for each mode, so nothing from the first case remains.
        MainFixture f;
        TfrmMain& w = f.window();
        // After this call, shownText(key) gives the text the dialog should show for key, and each
        // caption is compared with it below.
        installDistinctLanguage();
        // Set before the command runs, since the dialog reads it when it opens.
        GlobalVars.WorkMode = c.mode;
        withDialog(w, [&](TfrmCaptureSetting& d) {
            // Object names mapped to their language keys. Two check boxes share the
            // audio-recording key, so both must show the same text.
            const std::vector<std::pair<const char*, LangKey>> captions = {
                {"grpScreenCapture", LangKey::IDS_CAPTURESETTING_GROUP_SCREENCAPTURE},
                {"grpAreaSelect", LangKey::IDS_CAMERASETTING_GROUP_AREASELECT},
                {"rbtnNormalRegion", LangKey::IDS_CAMERASETTING_RBUTTON_NORMALREGION},
                {"rbtnFixedRegion", LangKey::IDS_CAMERASETTING_RBUTTON_FIXEDREGION},
                {"rbtnFullScreen", LangKey::IDS_CAMERASETTING_RBUTTON_FULLSCREEN},
                {"lblLeft", LangKey::IDS_CAMERASETTING_LBL_LEFT},
                {"lblTop", LangKey::IDS_CAMERASETTING_LBL_TOP},
                {"lblWidth", LangKey::IDS_CAMERASETTING_LBL_WIDTH},
                {"lblHeight", LangKey::IDS_CAMERASETTING_LBL_HEIGHT},
                {"chkCaptureCursor", LangKey::IDS_CAPTURESETTING_CHECK_CAPTURECURSOR},
                {"chkAudioRecording", LangKey::IDS_CAPTURESETTING_CHECK_ENABLEAUDIORECORDING},
                {"chkEnableAudioRecording", LangKey::IDS_CAPTURESETTING_CHECK_ENABLEAUDIORECORDING},
                {"chkMinimizeProgram", LangKey::IDS_CAPTURESETTING_CHECK_MINIMIZEPROGRAM},
                {"chkFlashing", LangKey::IDS_CAPTURESETTING_CHECK_ENABLEHIDEFLASHRECTANGLE},
                {"grpAVICodec", LangKey::IDS_CAPTURESETTING_GROUP_AVICODEC},
                {"lblVideoCodec", LangKey::IDS_CAMERASETTING_LBL_VIDEOCODEC},
                {"btnVideoCodecSetting", LangKey::IDS_CAMERASETTING_BUTTON_VIDEOCODECSETTING},
                {"grpAudioFormat", LangKey::IDS_CAPTURESETTING_GROUP_AUDIOFORMAT},
                {"lblAudioformat", LangKey::IDS_CAMERASETTING_LBL_AUDIOFORMAT},
                {"grpFrameRate", LangKey::IDS_CAPTURESETTING_GROUP_FRAMERATE},
                {"lblCaptureRate", LangKey::IDS_CAMERASETTING_LBL_CAPTURERATE},
                {"lblPlayRate", LangKey::IDS_CAMERASETTING_LBL_PLAYRATE},
                {"lblKeyFrame", LangKey::IDS_CAMERASETTING_LBLKEYFRAME},
                {"btnSelectFixedRegion", LangKey::IDS_CAMERASETTING_BUTTON_SELECTFIXEDREGION},
                {"grpPictureSaveFormat", LangKey::IDS_CAPTURESETTING_GROUP_PICTURESAVEFORMAT},
                {"grpScreenRecordHotKey", LangKey::IDS_CAPTURESETTING_GROUP_SCREENRECORDHOTKEY},
                {"rbtnBMP", LangKey::IDS_CAMERASETTING_RBUTTON_BMP},
                {"rbtnJpg", LangKey::IDS_CAMERASETTING_RBUTTON_JPG},
                {"chkEnableAutoShot", LangKey::IDS_CAPTURESETTING_CHECK_ENABLEAUTOSHOTFRAME},
                {"chkEnableOverlay", LangKey::IDS_CAPTURESETTING_CHECK_ENABLEOVERLAY},
                {"chkEnableAudioRendering", LangKey::IDS_CAPTURESETTING_CHECK_ENABLEAUDIORENDERING},
                {"chkNativeFormat", LangKey::IDS_CAPTURESETTING_CHECK_RECORDINNATIVE},
                {"btnOK", LangKey::IDS_CAPTURESETTING_BUTTON_OK},
                {"btnCancel", LangKey::IDS_CAPTURESETTING_BUTTON_CANCEL},
                {"btnBrowse", LangKey::IDS_CAPTURESETTING_BUTTON_BROWSE},
                {"btnVolumeReset", LangKey::IDS_CAPTURESETTING_BUTTON_VOLUMERESET},
                {"btnBalanceReset", LangKey::IDS_CAPTURESETTING_BUTTON_BALANCERESET},
                {"grpStoragePath", LangKey::IDS_CAPTURESETTING_GROUP_STORAGEPATH},
                {"grpVolume", LangKey::IDS_CAPTURESETTING_GROUP_VOLUME},
                {"grpBalance", LangKey::IDS_CAPTURESETTING_GROUP_BALANCE},
                {"GroupBoxAutoShot", LangKey::IDS_SETTINGS_AUDIO_SHOT},
                {"GroupBoxOverlay", LangKey::IDS_SETTINGS_OVERLAY},
                {"GroupBoxAudioSettings", LangKey::IDS_SETTINGS_AUDIO_SETTINGS},
                {"GroupBoxNativeFormat", LangKey::IDS_SETTINGS_NATIVE_FORMAT},
            };
            for (const auto& [name, key] : captions) {
                SCOPED_TRACE(name);
                // A failing ASSERT returns only from this lambda; the dialog is then left open,
                // and withDialog reports that and cancels it.
                QWidget* widget = d.findChild<QWidget*>(name);
                ASSERT_NE(widget, nullptr);
                QString shown;
                // Buttons, labels and group boxes keep their caption in different properties. Any
                // other widget type leaves shown empty, which then fails unless the expected text
                // is also empty.
                if (auto* button = qobject_cast<QAbstractButton*>(widget))
                    shown = button->text();
                else if (auto* label = qobject_cast<QLabel*>(widget))
                    shown = label->text();
                else if (auto* box = qobject_cast<QGroupBox*>(widget))
                    shown = box->title();
                EXPECT_EQ(shown, shownText(key));
            }
            EXPECT_EQ(d.windowTitle(), shownText(LangKey::IDS_CAPTURESETTING_TITLE));
            EXPECT_EQ(d.PageControl->tabText(0), shownText(LangKey::IDS_CAPTURESETTING_GENERAL));
            // The window's own texts.
            EXPECT_EQ(d.PageControl->tabText(1), "Screen Record");
            EXPECT_EQ(d.grpVideoRecord->title(), "HotKey");
            EXPECT_EQ(d.lblShotHotKey->text(), "Shot Frame Hotkey:");
            EXPECT_EQ(d.lblRecordHotKey->text(), "Record Hotkey:");
            // isVisibleTo asks whether the box would show with the dialog, whatever the dialog's
            // own state is.
            EXPECT_EQ(d.chkNativeFormat->isVisibleTo(&d), c.nativeFormatShown);
            // In both modes the fixed-region choice and the record-hotkey group stay hidden.
            EXPECT_FALSE(d.rbtnFixedRegion->isVisibleTo(&d));
            EXPECT_FALSE(d.grpScreenRecordHotKey->isVisibleTo(&d));

            // No visible text is a built-in English text (but the window's own).
            EXPECT_EQ(
                builtInTextsShown(&d, {"Screen Record", "HotKey", "Shot Frame Hotkey:", "Record Hotkey:"}),
                std::vector<std::string>{});
            // Ends each case by cancelling, so the captions test changes no settings.
            d.btnCancel->click();
        });
    }
}

// ---- what opening does, Cancel, OK ----------------------------------------------

// Sets every control of the dialog away from the program's defaults.
struct NonDefaults {
    // -1 leaves the codec combo as it was; any other value selects that row. Format index 3 is
    // used for the audio combo.
    int codecIndex = -1;
    int audioFormatIndex = 3;
};

// Normal region is chosen before the four region edits are set, because the full-screen choice
// disables them and shows the screen instead.
void changeEverything(TfrmCaptureSetting& d, const NonDefaults& values)
{
    d.chkEnableAutoShot->setChecked(true);
    d.chkEnableOverlay->setChecked(true);
    d.chkEnableAudioRecording->setChecked(false);
    d.chkEnableAudioRendering->setChecked(true);
    d.chkNativeFormat->setChecked(false);
    // Volume and balance values chosen away from their reset values (32768 and 0), so a later read
    // proves they were applied.
    d.trkVolume->setValue(12000);
    d.trkBalance->setValue(-8000);
    // HotKey holds the screen-record key and HotKeyF2 the shot-frame key; the OK test reads them
    // back as HotKeyScreenRecord and HotKeyShotFrame.
    d.HotKey->SetHotKeyText("Ctrl+F7");
    d.HotKeyF2->SetHotKeyText("Alt+F3");
    d.chkCaptureCursor->setChecked(false);
    d.chkAudioRecording->setChecked(false);
    d.chkMinimizeProgram->setChecked(false);
    // Checking this box ends up as ShowRegionFrame false and isDrawRectangle=0 after OK.
    d.chkFlashing->setChecked(true);
    if (values.codecIndex >= 0)
        d.cbbVideoCodec->setCurrentIndex(values.codecIndex);
    d.cbbAudioFormat->setCurrentIndex(values.audioFormatIndex);
    d.rbtnNormalRegion->click();
    d.RxedttLeft->setValue(64);
    d.RxedtTop->setValue(48);
    d.RxedtWidth->setValue(320);
    d.RxedtHeight->setValue(240);
    d.RxedtFPS->setValue(10);
    d.RxedtRate->setValue(12);
    d.RxedtKeyFrameRate->setValue(25);
    // BMP is stored as PictureFormat 0.
    d.rbtnBMP->click();
}

// Returns the zero-based index of the first line of list that contains fourCC, or -1 if none does.
// For example, "A\nMotion JPEG\n" with "Motion JPEG" gives 1.
int codecIndexOf(const std::string& list, const char* fourCC)
{
    std::istringstream lines(list);
    std::string line;
    for (int index = 0; std::getline(lines, line); ++index)
        if (line.find(fourCC) != std::string::npos)
            return index;
    return -1;
}

TEST_F(CaptureSettingTest, OpeningMutesRenderingAndSetsTheOverlayAndCancelAppliesNothingElse)
{
    // close is one way of ending the dialog without OK; overlay is the value EnableOverlay has
    // before opening.
    struct Case {
        const char* name;
        bool overlay;
        std::function<void(TfrmCaptureSetting&)> close;
    };
    // The overlay value alternates between cases, so the copy made on opening is seen going both
    // ways.
    const Case cases[] = {
        {"Cancel", false, [](TfrmCaptureSetting& d) { d.btnCancel->click(); }},
        {"Escape", true, [](TfrmCaptureSetting& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"the window's close", true, [](TfrmCaptureSetting& d) { d.close(); }},
    };
    MainFixture f;
    TfrmMain& w = f.window();
    app::CaptureComponent& orvex = w.Orvex();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The component is set to the opposite of the global, so the global being copied into it
        // on opening shows as a change.
        GlobalVars.EnableOverlay = c.overlay;
        orvex.SetProperty("TextOverlay_Enabled", !c.overlay);
        // Mute starts off here, so its switch to on when the dialog opens can be told apart from
        // its state before.
        orvex.SetProperty("MuteAudioRendering", false);
        // The file is saved and kept as bytes now; it is saved again after closing, and any value
        // a close applied would show as a difference.
        ASSERT_TRUE(w.Settings().SaveGlobalSettings());
        const std::string before = readFile(f.settingsFile());
        const std::string root = GlobalVars.StorageRoot;
        const app::HotKeyTexts hotKeys = w.HotKeys;
        const int codec = w.Travisk->VideoCodecIndex;
        const int audioFormat = w.Travisk->AudioFormatIndex;
        // The picker is replaced so Browse returns the fixture's folder without a native folder
        // dialog.
        w.CaptureSettingFolderPicker = [&](QWidget*, const QString&, const std::string&) {
            return f.dir().path().string();
        };
        withDialog(w, [&](TfrmCaptureSetting& d) {
            // These two are checked inside the dialog: they change on opening, before anything is
            // pressed.
            EXPECT_TRUE(orvex.BoolProperty("MuteAudioRendering"));
            EXPECT_EQ(orvex.BoolProperty("TextOverlay_Enabled"), c.overlay);
            changeEverything(d, {codecIndexOf(w.Travisk->VideoCodecList, "Motion JPEG"), 3});
            d.btnBrowse->click();
            // The chosen folder is shown with a "/" appended, but it is not applied until OK.
            EXPECT_EQ(d.StoragePathText(), f.dir().path().string() + "/");
            c.close(d);
        });
        // Only what opening did stays.
        EXPECT_TRUE(orvex.BoolProperty("MuteAudioRendering"));
        EXPECT_EQ(orvex.BoolProperty("TextOverlay_Enabled"), c.overlay);
        EXPECT_EQ(w.HotKeys.HotKeyScreenRecord, hotKeys.HotKeyScreenRecord);
        EXPECT_EQ(w.HotKeys.HotKeyShotFrame, hotKeys.HotKeyShotFrame);
        EXPECT_EQ(w.Travisk->VideoCodecIndex, codec);
        EXPECT_EQ(w.Travisk->AudioFormatIndex, audioFormat);
        EXPECT_EQ(GlobalVars.StorageRoot, root);
        // Byte-for-byte the same file as before opening: none of the changes made in the dialog,
        // nor the browsed folder, reached the settings.
        ASSERT_TRUE(w.Settings().SaveGlobalSettings());
        EXPECT_EQ(readFile(f.settingsFile()), before);
    }
}

TEST_F(CaptureSettingTest, OkAppliesEveryValueWhichCaptureIniKeepsForTheNextStart)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // DV mode shows chkNativeFormat, so its unchecked state takes effect on OK.
    GlobalVars.WorkMode = settings::wmDV;
    const int mjpg = codecIndexOf(w.Travisk->VideoCodecList, "Motion JPEG");
    // On failure the message prints the whole codec list, so the missing name can be seen.
    ASSERT_GE(mjpg, 0) << w.Travisk->VideoCodecList;
    withDialog(w, [&](TfrmCaptureSetting& d) {
        changeEverything(d, {mjpg, 3});
        d.btnOK->click();
    });
    app::CaptureComponent& orvex = w.Orvex();
    EXPECT_TRUE(GlobalVars.EnableAutoShot);
    EXPECT_TRUE(GlobalVars.EnableOverlay);
    EXPECT_TRUE(orvex.BoolProperty("TextOverlay_Enabled"));
    EXPECT_FALSE(orvex.BoolProperty("AudioRecording"));
    EXPECT_TRUE(orvex.BoolProperty("AudioDeviceRendering"));
    // Mute stays on after OK as well; opening switched it on, and no control in changeEverything
    // sets it.
    EXPECT_TRUE(orvex.BoolProperty("MuteAudioRendering"));
    EXPECT_FALSE(orvex.BoolProperty("RecordingInNativeFormat"));
    EXPECT_EQ(orvex.IntProperty("AudioInputLevel"), 12000);
    EXPECT_EQ(orvex.IntProperty("AudioInputBalance"), -8000);
    EXPECT_EQ(w.HotKeys.HotKeyScreenRecord, "Ctrl+F7");
    EXPECT_EQ(w.HotKeys.HotKeyShotFrame, "Alt+F3");
    // The record key goes to three places and the shot key to two; all of them follow the editors'
    // texts.
    EXPECT_EQ(w.actStartScreenRecord->shortcut(), QKeySequence("Ctrl+F7"));
    EXPECT_EQ(w.actVideoRecord->shortcut(), QKeySequence("Ctrl+F7"));
    EXPECT_EQ(w.mnuStartScreenCapture->shortcut(), QKeySequence("Ctrl+F7"));
    EXPECT_EQ(w.actShotFrame->shortcut(), QKeySequence("Alt+F3"));
    EXPECT_EQ(w.mnuScreenShotFrame->shortcut(), QKeySequence("Alt+F3"));
    const app::TTravisk& t = *w.Travisk;
    EXPECT_EQ(t.FrameRate, 10);
    EXPECT_EQ(t.PlayRate, 12);
    EXPECT_EQ(t.KeyFrame, 25);
    EXPECT_FALSE(t.CaptureCursor);
    EXPECT_FALSE(t.CaptureAudio);
    EXPECT_FALSE(t.MinimizeOnStart);
    EXPECT_FALSE(t.ShowRegionFrame);
    EXPECT_EQ(t.VideoCodecIndex, mjpg);
    EXPECT_EQ(t.AudioFormatIndex, 3);
    EXPECT_EQ(t.PictureFormat, 0);
    // Region values are copied both into the recorder and into the globals saved in Capture.ini.
    EXPECT_EQ(QRect(t.Left, t.Top, t.Width, t.Height), QRect(64, 48, 320, 240));
    EXPECT_EQ(GlobalVars.CaptureArea, settings::caRegion);
    EXPECT_EQ(
        QRect(GlobalVars.RegionLeft, GlobalVars.RegionTop, GlobalVars.RegionWidth, GlobalVars.RegionHeight),
        QRect(64, 48, 320, 240));

    ASSERT_TRUE(w.Settings().SaveGlobalSettings());
    const std::string ini = readFile(f.settingsFile());
    // Each entry is looked for as a whole line between two newlines, so "CaptureFrameRate=10"
    // cannot match "CaptureFrameRate=100". The key names are spelled as the file stores them.
    for (const char* line : {"EnableAutoShotFrame=1",   "EnableOverlay=1",       "EnableAudioRecording=0",
                             "EnableAudioRendering=1",  "EnableNativeFormat=0",  "AudioInputLevel=12000",
                             "AudioInputBalance=-8000", "CaptureFrameRate=10",   "CaptureKeyFrame=25",
                             "CapturePlayRate=12",      "CurrCapArea=1",         "ScreenRecordLeft=64",
                             "ScreenRecordTop=48",      "ScreenRecordWhith=320", "ScreenRecordHeigth=240",
                             "PictureSaveFormat=0",     "IsCaptureAudio=0",      "IsCaptureCur=0",
                             "isDrawRectangle=0",       "isMinimizeProgram=0",   "HotKeyScreenRecord=Ctrl+F7",
                             "HotKeyShotFrame=Alt+F3"})
        EXPECT_NE(ini.find(std::string("\n") + line + "\n"), std::string::npos) << line;

    // A second start over the same state folder shows every value again.
    MainSetup again = simulatedDevices();
    // Restarts the main window over the same state folder; w may no longer be the shown window, so
    // the code below uses f.window().
    f.start(again);
    // Set again before opening, so the native-format box is shown as it was in the first run.
    GlobalVars.WorkMode = settings::wmDV;
    withDialog(f.window(), [&](TfrmCaptureSetting& d) {
        EXPECT_TRUE(d.chkEnableAutoShot->isChecked());
        EXPECT_TRUE(d.chkEnableOverlay->isChecked());
        EXPECT_FALSE(d.chkEnableAudioRecording->isChecked());
        EXPECT_TRUE(d.chkEnableAudioRendering->isChecked());
        EXPECT_FALSE(d.chkNativeFormat->isChecked());
        EXPECT_EQ(d.trkVolume->value(), 12000);
        EXPECT_EQ(d.trkBalance->value(), -8000);
        EXPECT_EQ(d.HotKey->HotKeyText(), "Ctrl+F7");
        EXPECT_EQ(d.HotKeyF2->HotKeyText(), "Alt+F3");
        EXPECT_FALSE(d.chkCaptureCursor->isChecked());
        EXPECT_FALSE(d.chkAudioRecording->isChecked());
        EXPECT_FALSE(d.chkMinimizeProgram->isChecked());
        EXPECT_TRUE(d.chkFlashing->isChecked());
        EXPECT_TRUE(d.rbtnNormalRegion->isChecked());
        // A normal region lets the region be picked on the screen, so its button is enabled.
        EXPECT_TRUE(d.btnSelectFixedRegion->isEnabled());
        EXPECT_EQ(d.RxedttLeft->value(), 64);
        EXPECT_EQ(d.RxedtTop->value(), 48);
        EXPECT_EQ(d.RxedtWidth->value(), 320);
        EXPECT_EQ(d.RxedtHeight->value(), 240);
        EXPECT_EQ(d.RxedtFPS->value(), 10);
        EXPECT_EQ(d.RxedtRate->value(), 12);
        EXPECT_EQ(d.RxedtKeyFrameRate->value(), 25);
        EXPECT_TRUE(d.rbtnBMP->isChecked());
        // The storage path shown on opening is the current root, unchanged since nothing was
        // browsed.
        EXPECT_EQ(d.StoragePathText(), GlobalVars.StorageRoot);
        d.btnCancel->click();
    });
}

TEST_F(CaptureSettingTest, FullScreenShowsTheScreenAndOkStoresItAsTheRegion)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // The full-screen region is expected to be exactly this size, starting at (0, 0).
    const QSize screen = w.ScreenSize();
    // Starts from a saved region, so the dialog opens on the normal-region choice with these
    // values.
    GlobalVars.CaptureArea = settings::caRegion;
    GlobalVars.RegionLeft = 30;
    GlobalVars.RegionTop = 20;
    GlobalVars.RegionWidth = 100;
    GlobalVars.RegionHeight = 80;
    withDialog(w, [&](TfrmCaptureSetting& d) {
        EXPECT_TRUE(d.rbtnNormalRegion->isChecked());
        d.rbtnFullScreen->click();
        EXPECT_FALSE(d.btnSelectFixedRegion->isEnabled());
        for (QSpinBox* edit : {d.RxedttLeft, d.RxedtTop, d.RxedtWidth, d.RxedtHeight})
            EXPECT_FALSE(edit->isEnabled());
        // Full screen replaces the four fields with the screen's own rectangle; for a 1920×1080
        // screen that is (0, 0, 1920, 1080).
        EXPECT_EQ(
            QRect(d.RxedttLeft->value(), d.RxedtTop->value(), d.RxedtWidth->value(), d.RxedtHeight->value()),
            QRect(QPoint(0, 0), screen));
        d.btnOK->click();
    });
    // OK stores the full-screen choice and writes the screen's rectangle into the region globals
    // as well.
    EXPECT_EQ(GlobalVars.CaptureArea, settings::caFullScreen);
    EXPECT_EQ(
        QRect(GlobalVars.RegionLeft, GlobalVars.RegionTop, GlobalVars.RegionWidth, GlobalVars.RegionHeight),
        QRect(QPoint(0, 0), screen));

    // Opened on full screen, the fields show the screen and stay disabled;
    // back to a region, they can be edited again.
    withDialog(w, [&](TfrmCaptureSetting& d) {
        EXPECT_TRUE(d.rbtnFullScreen->isChecked());
        EXPECT_FALSE(d.RxedtWidth->isEnabled());
        d.rbtnNormalRegion->click();
        EXPECT_TRUE(d.RxedtWidth->isEnabled());
        EXPECT_TRUE(d.btnSelectFixedRegion->isEnabled());
        d.btnOK->click();
    });
    // Choosing the region again and pressing OK switches the stored area back to caRegion.
    EXPECT_EQ(GlobalVars.CaptureArea, settings::caRegion);
}

TEST_F(CaptureSettingTest, TheRegionStaysOnTheScreen)
{
    MainFixture f;
    TfrmMain& w = f.window();
    const QSize screen = w.ScreenSize();
    // At least 100 pixels wide, so the offsets of 50 and 10 used below stay on the screen.
    ASSERT_GE(screen.width(), 100);
    withDialog(w, [&](TfrmCaptureSetting& d) {
        d.rbtnNormalRegion->click();
        // Left and top cannot leave room for less than the smallest region.
        d.RxedttLeft->setValue(100000);
        d.RxedtTop->setValue(100000);
        // Left is clamped so that at least 10 pixels, the smallest width, remain; on a 1920 screen
        // the highest left is 1910.
        EXPECT_EQ(d.RxedttLeft->value(), screen.width() - 10);
        EXPECT_EQ(d.RxedtTop->value(), screen.height() - 10);
        d.RxedttLeft->setValue(-40);
        EXPECT_EQ(d.RxedttLeft->value(), 0);
        // 10 is the smallest width accepted and the screen width the largest.
        d.RxedtWidth->setValue(5);
        EXPECT_EQ(d.RxedtWidth->value(), 10);
        d.RxedtWidth->setValue(screen.width() + 1);
        EXPECT_EQ(d.RxedtWidth->value(), screen.width());
        // A region reaching past the right and bottom edges is cut at them.
        d.RxedttLeft->setValue(screen.width() - 50);
        d.RxedtTop->setValue(screen.height() - 30);
        d.RxedtHeight->setValue(200);
        // On OK the region is cut at the edges: width becomes screen width minus left, which is
        // 50, and height becomes screen height minus top, which is 30.
        d.btnOK->click();
    });
    EXPECT_EQ(
        QRect(GlobalVars.RegionLeft, GlobalVars.RegionTop, GlobalVars.RegionWidth, GlobalVars.RegionHeight),
        QRect(screen.width() - 50, screen.height() - 30, 50, 30));
    // The recorder gets the same cut region as the globals.
    const app::TTravisk& t = *w.Travisk;
    EXPECT_EQ(QRect(t.Left, t.Top, t.Width, t.Height),
              QRect(screen.width() - 50, screen.height() - 30, 50, 30));
}

TEST_F(CaptureSettingTest, VolumeAndBalanceShowTheirShareAndReset)
{
    struct Case {
        int volume;
        int balance;
        const char* volumeText;
        const char* balanceText;
    };
    MainFixture f;
    TfrmMain& w = f.window();
    withDialog(w, [&](TfrmCaptureSetting& d) {
        // All four cases fit value × 100 / 65535 cut toward zero: 655 gives 0.9995 and shows "0%",
        // -656 gives -1.001 and shows "-1%", and 32767 gives 49.999 and shows "49%".
        for (const Case& c : {Case{32768, -32768, "50%", "-50%"}, Case{65535, 32767, "100%", "49%"},
                              Case{0, 0, "0%", "0%"}, Case{655, -656, "0%", "-1%"}}) {
            SCOPED_TRACE(c.volume);
            d.trkVolume->setValue(c.volume);
            d.trkBalance->setValue(c.balance);
            // The label and the slider's tooltip show the same text.
            EXPECT_EQ(d.lblVolume->text(), c.volumeText);
            EXPECT_EQ(d.trkVolume->toolTip(), c.volumeText);
            EXPECT_EQ(d.lblBalance->text(), c.balanceText);
            EXPECT_EQ(d.trkBalance->toolTip(), c.balanceText);
        }
        // Reset puts volume at 32768 (shown as 50%) and balance at 0.
        d.btnVolumeReset->click();
        d.btnBalanceReset->click();
        EXPECT_EQ(d.trkVolume->value(), 32768);
        EXPECT_EQ(d.trkBalance->value(), 0);
        EXPECT_EQ(d.lblVolume->text(), "50%");
        d.btnCancel->click();
    });
}

TEST_F(CaptureSettingTest, TheCodecSettingOpensTheSelectedCodecsDialogOverThisOne)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // The codec's index is looked up by name, since its position depends on the codecs available.
    const int mjpg = codecIndexOf(w.Travisk->VideoCodecList, "Motion JPEG");
    ASSERT_GE(mjpg, 0) << w.Travisk->VideoCodecList;
    withDialog(w, [&](TfrmCaptureSetting& d) {
        d.cbbVideoCodec->setCurrentIndex(mjpg);
        QWidget* shown = nullptr;
        // A zero-delay timer runs only once control reaches an event loop. If shown is set by the
        // time click returns, the codec's dialog ran one while it was showing.
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* codec = qobject_cast<QDialog*>(top);
                    codec && codec != &d && codec->isVisible() && codec->findChild<QWidget*>("quality")) {
                    shown = codec;
                    // Parented to the settings dialog, so it shows over it.
                    EXPECT_EQ(codec->parentWidget(), &d);
                    EXPECT_NE(codec->windowTitle().indexOf("Motion JPEG"), -1)
                        << codec->windowTitle().toStdString();
                    // Rejecting closes the codec's dialog and lets the click return.
                    codec->reject();
                }
        });
        d.btnVideoCodecSetting->click();
        EXPECT_NE(shown, nullptr);
        // The codec's dialog acts on its own; the choice of codec waits for OK.
        EXPECT_NE(w.Travisk->VideoCodecIndex, mjpg);
        d.btnCancel->click();
    });
}

// The page has one key-frame setting, "Key Frame Every", and it is the one
// that rules the screen recorder's key frames; the codec's own dialog (H.264
// here) shows none of its own that would do nothing.
TEST_F(CaptureSettingTest, KeyFrameEveryIsTheOneKeyFrameSettingShownAndItRules)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // H.264 is looked up by name, as Motion JPEG is in the other tests.
    const int h264 = codecIndexOf(w.Travisk->VideoCodecList, "H.264");
    ASSERT_GE(h264, 0) << w.Travisk->VideoCodecList;
    withDialog(w, [&](TfrmCaptureSetting& d) {
        d.cbbVideoCodec->setCurrentIndex(h264);
        bool shown = false;
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* codec = qobject_cast<QDialog*>(top); codec && codec != &d && codec->isVisible()) {
                    shown = true;
                    EXPECT_NE(codec->findChild<QWidget*>("quality"), nullptr);
                    // No spin box whose prefix or suffix mentions frames, and no label mentioning
                    // "key" in any case, may appear in the codec's dialog.
                    for (const QSpinBox* spin : codec->findChildren<QSpinBox*>())
                        EXPECT_EQ((spin->prefix() + spin->suffix()).indexOf("frame"), -1)
                            << spin->objectName().toStdString();
                    for (const QLabel* label : codec->findChildren<QLabel*>())
                        EXPECT_EQ(label->text().indexOf("Key", 0, Qt::CaseInsensitive), -1)
                            << label->text().toStdString();
                    // Escape closes the codec's dialog the way a user would, without touching its
                    // values.
                    QTest::keyClick(codec, Qt::Key_Escape);
                }
        });
        // A real mouse click, rather than click(), goes through the same event path a user's click
        // takes.
        QTest::mouseClick(d.btnVideoCodecSetting, Qt::LeftButton);
        EXPECT_TRUE(shown) << "the codec's dialog did not show";
        // Typed key by key and then committed, so the value comes through the edit's validator.
        typeInto(d.RxedtKeyFrameRate, "5");
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
    });
    EXPECT_EQ(w.Travisk->KeyFrame, 5);
    // The screen recorder's compression reads the same key-frame value the page set.
    EXPECT_EQ(GetCompressKeyFrame(), 5) << "the screen recorder codes with it";
}

// ---- the storage folder ------------------------------------------------------------

TEST_F(CaptureSettingTest, ANewStorageFolderMovesTheRootOnlyOnOkAndABadOneIsRefused)
{
    MainFixture f;
    TfrmMain& w = f.window();
    installDistinctLanguage();
    // Every case but the last expects the root to stay at this value.
    const std::string start = GlobalVars.StorageRoot;
    const fs::path chosen = f.dir().path() / "elsewhere";
    fs::create_directories(chosen);
    // The bytes 0xff and 0xfe can never occur in UTF-8, so this folder name is not valid UTF-8.
    const fs::path notUtf8 = f.dir().path() / std::string("bad\xff\xfename");
    fs::create_directories(notUtf8);
    struct Case {
        const char* name;
        // An empty picked value stands for a picker that was cancelled.
        std::string picked;
        bool ok;
        bool refused;
        std::string root; // after closing
    };
    // "OK after a pick" is last, being the only case that moves the root; every case before it can
    // then expect start.
    const Case cases[] = {
        {"cancelled picker", "", true, false, start},
        {"Cancel after a pick", chosen.string(), false, false, start},
        {"a name that is not UTF-8", notUtf8.string(), true, true, start},
        {"a folder nothing can be made in", "/sys/kernel", true, true, start},
        {"a file, not a folder", f.settingsFile(), true, true, start},
        {"OK after a pick", chosen.string(), true, false, chosen.string() + "/Quorvid/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages build up over the fixture's life, so each case counts only the ones added after
        // this point.
        const std::size_t messagesBefore = f.messages().size();
        // The picker is checked to get the language's title and to start from the current root.
        w.CaptureSettingFolderPicker = [&](QWidget*, const QString& title, const std::string& from) {
            EXPECT_EQ(title, shownText(LangKey::IDS_CAPTURESETTING_BROWSEDIALOG_TITLE));
            EXPECT_EQ(from, GlobalVars.StorageRoot);
            return c.picked;
        };
        withDialog(w, [&](TfrmCaptureSetting& d) {
            d.btnBrowse->click();
            // A refused or cancelled pick leaves the shown path at the root; an accepted one shows
            // the pick with a trailing "/".
            if (c.refused || c.picked.empty())
                EXPECT_EQ(d.StoragePathText(), GlobalVars.StorageRoot);
            else
                EXPECT_EQ(d.StoragePathText(), c.picked + "/");
            // Browsing alone never moves the root; only OK applies it.
            EXPECT_EQ(GlobalVars.StorageRoot, start);
            (c.ok ? d.btnOK : d.btnCancel)->click();
        });
        EXPECT_EQ(GlobalVars.StorageRoot, c.root);
        if (c.refused) {
            ASSERT_EQ(f.messages().size(), messagesBefore + 1);
            // The language's text, naming the folder.
            const std::string& text = settings::Lang(LangKey::MSG_APPLICATION_BADFILE);
            // The message must start with the language's text up to its " %s", where the folder
            // name goes; rfind(..., 0) == 0 is a starts-with test.
            EXPECT_EQ(f.messages().back().text.rfind(text.substr(0, text.find(" %s")), 0), 0u)
                << f.messages().back().text;
        } else {
            EXPECT_EQ(f.messages().size(), messagesBefore);
        }
    }
    // OK also makes the screen-record subfolders under the new root.
    EXPECT_TRUE(fs::is_directory(chosen / "Quorvid/ScreenRecord/Default"));
    // The screen-record mode's current folder follows the new root.
    EXPECT_EQ(GlobalVars.CurrentFolder.valueOr(settings::wmScreenRecord, {}),
              chosen.string() + "/Quorvid/ScreenRecord/Default/");
    // Nothing was left behind by probing the folders.
    for (const auto& entry : fs::directory_iterator(chosen))
        EXPECT_EQ(entry.path().filename(), "Quorvid");
}

// ---- bad input in the number edits ---------------------------------------------------

TEST_F(CaptureSettingTest, NumberEditsRefuseWhatIsNoNumberInTheirRange)
{
    MainFixture f;
    TfrmMain& w = f.window();
    const QSize screen = w.ScreenSize();
    // 100000 digits, pasted below as one edit.
    const std::string longPaste(100000, '7');
    struct Case {
        const char* text;
        int fps;  // 1..200, from 25
        int left; // 0..screen width - 10, from 64
    };
    // Each key that would make the text invalid is refused; what is left when
    // the focus moves on (the text before, for an incomplete one) is used.
    const Case cases[] = {
        {"", 25, 64},    {"-", 25, 64},     {"-5", 5, 5},    {"2147483648", 21, 214}, {"99999999999", 99, 99},
        {"12a", 12, 12}, {"a12", 12, 12},   {"1e5", 15, 15}, {"nan", 25, 64},         {"inf", 25, 64},
        {"0", 25, 0},    {"150", 150, 150},
    };
    // Example trace for the frame rate (1..200): "2" and "21" are taken, "214" passes 200 and is
    // refused, and each later digit is refused too, leaving 21. Under the same rule, "-5" loses
    // the "-" and keeps 5.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        withDialog(w, [&](TfrmCaptureSetting& d) {
            // Normal region keeps the left edit enabled; under full screen it would take no keys.
            d.rbtnNormalRegion->click();
            // Known values before typing, so a refused or incomplete text falls back to 25 and 64.
            d.RxedtFPS->setValue(25);
            d.RxedttLeft->setValue(64);
            typeInto(d.RxedtFPS, c.text);
            typeInto(d.RxedttLeft, c.text);
            EXPECT_EQ(d.RxedtFPS->value(), c.fps);
            EXPECT_EQ(d.RxedttLeft->value(), c.left);
            d.btnOK->click();
        });
        // OK applies whatever the edits held after typing.
        EXPECT_EQ(w.Travisk->FrameRate, c.fps);
        EXPECT_EQ(GlobalVars.RegionLeft, c.left);
    }
    // A long paste is refused whole and leaves the value as it was.
    withDialog(w, [&](TfrmCaptureSetting& d) {
        d.RxedtFPS->setValue(30);
        // The paste goes through the clipboard and Ctrl+V, the way a user pastes into the edit.
        QApplication::clipboard()->setText(QString::fromStdString(longPaste));
        for (QSpinBox* edit : {d.RxedtFPS, d.RxedtWidth, d.RxedtKeyFrameRate}) {
            const int before = edit->value();
            edit->setFocus();
            textOf(edit)->selectAll();
            // The whole paste is one edit, so the validator refuses all of it at once.
            QTest::keyClick(textOf(edit), Qt::Key_V, Qt::ControlModifier);
            edit->interpretText();
            EXPECT_EQ(edit->value(), before);
        }
        d.btnOK->click();
    });
    // 30 is the value set before the pastes; OK keeps it.
    EXPECT_EQ(w.Travisk->FrameRate, 30);
    // Whatever the width edit kept, the stored width stays within the screen.
    EXPECT_LE(GlobalVars.RegionWidth, screen.width());
}

// ---- the opener ----------------------------------------------------------------------

TEST_F(CaptureSettingTest, TheAutoShotTimerFollowsTheSettingAfterOkOrCancel)
{
    MainFixture f;
    TfrmMain& w = f.window();
    struct Case {
        const char* name;
        bool before;
        bool tick; // the box's state when closing
        bool ok;
        bool timer;
    };
    for (const Case& c : {Case{"OK switching it on", false, true, true, true},
                          Case{"OK switching it off", true, false, true, false},
                          Case{"Cancel with it on", true, false, false, true},
                          Case{"Cancel with it off", false, true, false, false}}) {
        SCOPED_TRACE(c.name);
        GlobalVars.EnableAutoShot = c.before;
        // The timer's state before says nothing: the command sets it.
        w.tmrAutoShotFrame->SetEnabled(!c.timer);
        int opened = 0;
        withDialog(w, [&](TfrmCaptureSetting& d) {
            ++opened;
            // The dialog is modal, owned by the main window, and kept above other windows.
            EXPECT_EQ(QApplication::activeModalWidget(), &d);
            EXPECT_EQ(d.parentWidget(), &w);
            EXPECT_TRUE(d.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            // The box shows the global as it was before opening.
            EXPECT_EQ(d.chkEnableAutoShot->isChecked(), c.before);
            d.chkEnableAutoShot->setChecked(c.tick);
            (c.ok ? d.btnOK : d.btnCancel)->click();
        });
        // The command shows the dialog once per run.
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(w.tmrAutoShotFrame->Enabled(), c.timer);
        // The dialog is gone once it has closed.
        EXPECT_EQ(w.findChild<TfrmCaptureSetting*>(), nullptr);
    }
}

// ---- under X: hotkeys, the region pick, a screen recording -----------------------

bool waitUntil(const std::function<bool()>& done, int timeoutMs = 3000)
{
    // Polls every 20 ms while processing events, so Qt and X events keep arriving; the final check
    // after the loop gives done one last chance. Returns whether done became true.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (done())
            return true;
        QTest::qWait(20);
    }
    return done();
}

// These tests need Qt on the xcb platform and an X connection of the test's own, used to fake
// input and to act as another client.
class CaptureSettingX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureQApplication();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_NE(x.display, nullptr);
    }
    void TearDown() override { settings::restoreBuiltInLanguage(); }

    // Starts the main window with a Capture.ini that holds only these two hotkeys in its [Capture]
    // section.
    static MainSetup withHotKeys(const std::string& record, const std::string& shot)
    {
        MainSetup setup = simulatedDevices();
        setup.settingsFile = "[Capture]\nHotKeyScreenRecord=" + record + "\nHotKeyShotFrame=" + shot + "\n";
        return setup;
    }

    // Sets the two editors and presses OK.
    static void setHotKeys(TfrmMain& w, const char* record, const char* shot)
    {
        withDialog(w, [&](TfrmCaptureSetting& d) {
            d.HotKey->SetHotKeyText(record);
            d.HotKeyF2->SetHotKeyText(shot);
            d.btnOK->click();
        });
    }

    // Whether a press of sym reaches a focused window of another client
    // (no grab takes it).
    bool reachesAnotherWindow(KeySym sym)
    {
        // The window belongs to the test's own X connection, so a key that reaches it was not
        // taken by a grab in the program.
        Display* d = x.display;
        const Window win = XCreateSimpleWindow(d, DefaultRootWindow(d), 300, 300, 40, 40, 0, 0, 0);
        XSelectInput(d, win, KeyPressMask | StructureNotifyMask);
        XMapWindow(d, win);
        // Waits for MapNotify, because focus can only be given to a window that is viewable.
        XEvent event;
        do
            XNextEvent(d, &event);
        while (event.type != MapNotify);
        XSetInputFocus(d, win, RevertToParent, CurrentTime);
        // XSync makes the server apply the focus change before the key is faked.
        XSync(d, False);
        x.tap(sym);
        bool seen = false;
        // Takes every pending event for up to 1 s, looking for a press of sym; XLookupKeysym index
        // 0 reads the unshifted symbol.
        waitUntil(
            [&] {
                while (XPending(d) > 0) {
                    XNextEvent(d, &event);
                    seen = seen || (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == sym);
                }
                return seen;
            },
            1000);
        // The window is destroyed and synced so later checks start without it.
        XDestroyWindow(d, win);
        XSync(d, False);
        return seen;
    }

    XClient x;
};

TEST_F(CaptureSettingX11Test, HotKeysChangeOnlyWhenTheNewKeyCanBeHad)
{
    // The same text in another case changes nothing.
    {
        // The stored "f6" and the typed "F6" are the same key in another case; the key and its
        // stored text stay as they were, and no message is shown.
        MainFixture f(withHotKeys("f6", "F2"));
        TfrmMain& w = f.window();
        const int key = w.HotKeyRecordKey;
        setHotKeys(w, "F6", "F2");
        EXPECT_EQ(w.HotKeys.HotKeyScreenRecord, "f6");
        EXPECT_EQ(w.HotKeyRecordKey, key);
        EXPECT_TRUE(f.messages().empty());
    }
    // A free key acts, the old one no longer does, the shortcuts follow and
    // Capture.ini keeps it.
    {
        MainFixture f(withHotKeys("F6", "F2"));
        TfrmMain& w = f.window();
        setHotKeys(w, "F6", "Ctrl+F9");
        EXPECT_TRUE(f.messages().empty());
        EXPECT_EQ(w.HotKeys.HotKeyShotFrame, "Ctrl+F9");
        EXPECT_EQ(w.actShotFrame->shortcut(), QKeySequence("Ctrl+F9"));
        EXPECT_EQ(w.mnuScreenShotFrame->shortcut(), QKeySequence("Ctrl+F9"));
        QSignalSpy shots(w.actShotFrame, &QAction::triggered);
        // Control is held through the F9 tap with XTest and released afterwards, making one
        // Ctrl+F9 press.
        XTestFakeKeyEvent(x.display, x.code(XK_Control_L), True, CurrentTime);
        x.tap(XK_F9);
        XTestFakeKeyEvent(x.display, x.code(XK_Control_L), False, CurrentTime);
        XSync(x.display, False);
        // The new key reaches the shot action once.
        EXPECT_TRUE(waitUntil([&] { return shots.count() == 1; }));
        // F2 is free again, and it did not trigger a second shot.
        EXPECT_TRUE(reachesAnotherWindow(XK_F2));
        EXPECT_EQ(shots.count(), 1);
        ASSERT_TRUE(w.Settings().SaveGlobalSettings());
        EXPECT_NE(readFile(f.settingsFile()).find("\nHotKeyShotFrame=Ctrl+F9\n"), std::string::npos);
    }
    // A key another client holds: the message names it, the old key still
    // acts and its text is kept.
    {
        // A passive grab of F10 on the root window from the test's client; X refuses the same grab
        // to any other client, so the program cannot take F10.
        const Window root = DefaultRootWindow(x.display);
        XGrabKey(x.display, x.code(XK_F10), 0, root, False, GrabModeAsync, GrabModeAsync);
        XSync(x.display, False);
        MainFixture f(withHotKeys("F6", "F2"));
        TfrmMain& w = f.window();
        // The message below is expected in the installed language.
        installDistinctLanguage();
        setHotKeys(w, "F6", "F10");
        ASSERT_EQ(f.messages().size(), 1u);
        EXPECT_EQ(f.messages()[0].text,
                  settings::FormatText(LangKey::IDS_MAIN_HOTKEY_ERROR_HHINT, {std::string("F10")}));
        // The failed key leaves the old one in place, in the settings and in the action's
        // shortcut.
        EXPECT_EQ(w.HotKeys.HotKeyShotFrame, "F2");
        EXPECT_EQ(w.actShotFrame->shortcut(), QKeySequence("F2"));
        QSignalSpy shots(w.actShotFrame, &QAction::triggered);
        x.tap(XK_F2);
        EXPECT_TRUE(waitUntil([&] { return shots.count() == 1; }));
        ASSERT_TRUE(w.Settings().SaveGlobalSettings());
        EXPECT_NE(readFile(f.settingsFile()).find("\nHotKeyShotFrame=F2\n"), std::string::npos);
        // Releases F10, so later tests can grab it.
        XUngrabKey(x.display, x.code(XK_F10), 0, root);
        XSync(x.display, False);
    }
    // A cleared editor releases the key and stores "".
    {
        MainFixture f(withHotKeys("F6", "F2"));
        TfrmMain& w = f.window();
        setHotKeys(w, "F6", "");
        EXPECT_TRUE(f.messages().empty());
        EXPECT_EQ(w.HotKeys.HotKeyShotFrame, "");
        EXPECT_TRUE(w.actShotFrame->shortcut().isEmpty());
        QSignalSpy shots(w.actShotFrame, &QAction::triggered);
        // With the shot key cleared, F2 reaches other windows and fires nothing.
        EXPECT_TRUE(reachesAnotherWindow(XK_F2));
        EXPECT_EQ(shots.count(), 0);
        ASSERT_TRUE(w.Settings().SaveGlobalSettings());
        EXPECT_NE(readFile(f.settingsFile()).find("\nHotKeyShotFrame=\n"), std::string::npos);
    }
    // One key for both runs both actions, without a message.
    {
        MainFixture f(withHotKeys("F6", "F2"));
        TfrmMain& w = f.window();
        setHotKeys(w, "F11", "F11");
        EXPECT_TRUE(f.messages().empty());
        // The screen-capture command is run and a 64×48 region is set before the key is pressed.
        w.actScreenCaptureExecute();
        GlobalVars.CaptureArea = settings::caRegion;
        GlobalVars.RegionLeft = 10;
        GlobalVars.RegionTop = 10;
        GlobalVars.RegionWidth = 64;
        GlobalVars.RegionHeight = 48;
        QSignalSpy records(w.actStartScreenRecord, &QAction::triggered);
        QSignalSpy shots(w.actShotFrame, &QAction::triggered);
        x.tap(XK_F11);
        // One press of F11 fires both the record action and the shot action.
        EXPECT_TRUE(waitUntil([&] { return records.count() == 1 && shots.count() == 1; }));
        // Neither old key is still held by the program.
        EXPECT_TRUE(reachesAnotherWindow(XK_F6) && reachesAnotherWindow(XK_F2));
        // If the press started a recording, it is stopped and the test waits for the stop; the
        // count check covers a stop signalled during trigger itself.
        if (GlobalVars.ScreenRecording) {
            QSignalSpy stopped(&w, &TfrmMain::screenRecordingStopped);
            w.actStartScreenRecord->trigger();
            EXPECT_TRUE(stopped.count() > 0 || stopped.wait(60000));
        }
    }
}

TEST_F(CaptureSettingX11Test, TheRegionIsPickedOnTheScreenWithTheDialogOutOfTheWay)
{
    using Step = std::function<void()>;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        QRect expected;
    };
    // Dragged from (100, 80) to (420, 330), either way: the region spans the
    // distance dragged.
    const Case cases[] = {
        {"a drag",
         {[&] { x.moveTo(100, 80); }, [&] { x.button(1, true); }, [&] { x.moveTo(250, 200); },
          [&] { x.moveTo(420, 330); }, [&] { x.button(1, false); }, [&] { x.tap(XK_Return); }},
         QRect(100, 80, 320, 250)},
        {"a drag backwards",
         {[&] { x.moveTo(420, 330); }, [&] { x.button(1, true); }, [&] { x.moveTo(250, 200); },
          [&] { x.moveTo(100, 80); }, [&] { x.button(1, false); }, [&] { x.tap(XK_Return); }},
         QRect(100, 80, 320, 250)},
        {"Escape",
         {[&] { x.moveTo(20, 20); }, [&] { x.button(1, true); }, [&] { x.moveTo(90, 90); },
          [&] { x.button(1, false); }, [&] { x.tap(XK_Escape); }},
         QRect(30, 40, 200, 100)},
        {"a right click",
         {[&] { x.moveTo(20, 20); }, [&] { x.button(1, true); }, [&] { x.moveTo(90, 90); },
          [&] { x.button(1, false); }, [&] { x.button(3, true); }, [&] { x.button(3, false); }},
         QRect(30, 40, 200, 100)},
        {"a click without a drag",
         {[&] { x.moveTo(150, 150); }, [&] { x.button(1, true); }, [&] { x.button(1, false); },
          [&] { x.tap(XK_Return); }, [&] { x.tap(XK_Escape); }},
         QRect(30, 40, 200, 100)},
    };
    // One main window serves every case; the region is reset before each of them.
    MainFixture f;
    TfrmMain& w = f.window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalVars.CaptureArea = settings::caRegion;
        GlobalVars.RegionLeft = 30;
        GlobalVars.RegionTop = 40;
        GlobalVars.RegionWidth = 200;
        GlobalVars.RegionHeight = 100;
        bool hiddenDuringPick = false;
        bool picked = false;
        // next is the index of the next input step; ticks counts timer fires, for a limit on how
        // long a selection may stay open.
        std::size_t next = 0;
        int ticks = 0;
        QTimer steps;
        QObject::connect(&steps, &QTimer::timeout, [&] {
            // The selection overlay is found by its object name among the visible top-level
            // widgets.
            QWidget* overlay = nullptr;
            for (QWidget* candidate : QApplication::topLevelWidgets())
                if (candidate->objectName() == "PellicorSelection" && candidate->isVisible())
                    overlay = candidate;
            // 400 ticks of 40 ms is about 16 s; an overlay still open by then is closed, so the
            // test fails instead of hanging.
            if (++ticks == 400 && overlay) {
                ADD_FAILURE() << "the selection did not end";
                overlay->close();
                return;
            }
            // Steps run one per tick, only while the overlay is up and marked ready. Steps left
            // over once the selection has ended, such as the Escape after a Return, are never
            // sent.
            if (overlay && overlay->property("ready").toBool() && next < c.steps.size()) {
                // Recorded at the first step, while the overlay is up: the dialog must be hidden
                // then.
                if (next == 0)
                    for (QWidget* top : QApplication::topLevelWidgets())
                        if (qobject_cast<TfrmCaptureSetting*>(top))
                            hiddenDuringPick = !top->isVisible();
                c.steps[next++]();
            }
        });
        steps.start(40);
        // The pick is started from the dialog's own loop and the dialog is
        // looked at again from there once the pick has returned: hiding it
        // for the pick must not end it.
        withDialogPhases(w, {[&](TfrmCaptureSetting& d) {
                                 // The click is deferred with the dialog as context, so this phase
                                 // returns first and the index moves on. The pick then runs inside
                                 // the click, and picked is set only after it returns.
                                 QTimer::singleShot(0, &d, [&] {
                                     d.btnSelectFixedRegion->click();
                                     picked = true;
                                 });
                                 return true;
                             },
                             [&](TfrmCaptureSetting& d) {
                                 // Until the pick has returned, this phase returns false and is
                                 // retried on the next poll.
                                 if (!picked)
                                     return false;
                                 EXPECT_TRUE(hiddenDuringPick);
                                 // The dialog shows again and becomes the active window after the
                                 // pick.
                                 EXPECT_TRUE(waitUntil([&] { return d.isActiveWindow(); }));
                                 EXPECT_EQ(QRect(d.RxedttLeft->value(), d.RxedtTop->value(),
                                                 d.RxedtWidth->value(), d.RxedtHeight->value()),
                                           c.expected);
                                 d.btnOK->click();
                                 return true;
                             }});
        steps.stop();
        EXPECT_EQ(QRect(GlobalVars.RegionLeft, GlobalVars.RegionTop, GlobalVars.RegionWidth,
                        GlobalVars.RegionHeight),
                  c.expected);
        // Picking, or ending the pick without a region, keeps the region choice.
        EXPECT_EQ(GlobalVars.CaptureArea, settings::caRegion);
    }
    // Full screen leaves nothing to pick.
    withDialog(w, [&](TfrmCaptureSetting& d) {
        d.rbtnFullScreen->click();
        // Under full screen there is no region to pick, so the button is disabled.
        EXPECT_FALSE(d.btnSelectFixedRegion->isEnabled());
        d.btnCancel->click();
    });
}

TEST_F(CaptureSettingX11Test, TheDialogsValuesMakeTheNextScreenRecording)
{
    MainFixture f;
    TfrmMain& w = f.window();
    const int mjpg = codecIndexOf(w.Travisk->VideoCodecList, "Motion JPEG");
    ASSERT_GE(mjpg, 0) << w.Travisk->VideoCodecList;
    withDialog(w, [&](TfrmCaptureSetting& d) {
        d.cbbVideoCodec->setCurrentIndex(mjpg);
        d.RxedtFPS->setValue(10);
        // Play rate 10, equal to the capture rate of 10.
        d.RxedtRate->setValue(10);
        d.rbtnNormalRegion->click();
        d.RxedttLeft->setValue(64);
        d.RxedtTop->setValue(48);
        d.RxedtWidth->setValue(320);
        d.RxedtHeight->setValue(240);
        d.chkCaptureCursor->setChecked(false);
        d.chkAudioRecording->setChecked(false);
        // Audio is off, so the file is expected to hold no audio stream.
        d.chkMinimizeProgram->setChecked(false);
        d.btnOK->click();
    });
    w.actScreenCaptureExecute();
    // Started before the start click, so the measured time covers at least the whole recording; it
    // is the upper bound for the frame count.
    QElapsedTimer recording;
    recording.start();
    // The same button starts the recording and, clicked again, stops it.
    w.btnSRStart->Click();
    // If no recording started, the recorder's last error is printed.
    ASSERT_TRUE(GlobalVars.ScreenRecording) << w.Travisk->LastErrorText();
    QTest::qWait(2000);
    // The spy exists before the stop click, so a stop signalled during the click itself is counted
    // too.
    QSignalSpy stopped(&w, &TfrmMain::screenRecordingStopped);
    w.btnSRStart->Click();
    ASSERT_TRUE(stopped.count() > 0 || stopped.wait(60000));
    const double seconds = recording.elapsed() / 1000.0;

    // The recording is looked for in the default screen-record folder under the fixture's root; if
    // there are several .avi files, the last one listed is used.
    const std::string folder = f.root() + "ScreenRecord/Default/";
    std::string video;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".avi")
            video = entry.path().string();
    ASSERT_FALSE(video.empty());
    const auto streams = ffprobeStreamsByType(video);
    ASSERT_EQ(streams.count("video"), 1u);
    const ProbeStream& v = streams.at("video");
    EXPECT_EQ(v.at("codec_name"), "mjpeg");
    EXPECT_EQ(v.at("width"), "320");
    EXPECT_EQ(v.at("height"), "240");
    // 10 a second; a machine too busy to grab that many gets the rate it
    // kept, so that the file plays in real time.
    const std::string rateText = v.at("r_frame_rate");
    // r_frame_rate has the form "num/den"; "10/1" gives 10.0 and "15/2" would give 7.5.
    const double rate = std::stod(rateText.substr(0, rateText.find('/'))) /
                        std::stod(rateText.substr(rateText.find('/') + 1));
    // The rate is either exactly 10/1 or a lower rate above 1.
    if (rateText != "10/1") {
        EXPECT_LT(rate, 10.0) << rateText;
        EXPECT_GT(rate, 1.0) << rateText;
    }
    // At least the 2 s waited, at most the time the recording was on (at 10
    // frames a second, and the frame the stop may still take).
    const int frames = std::stoi(v.at("nb_read_frames"));
    // Frames divided by the rate is the playing time; 1.5 s allows for frames lost from the 2 s
    // waited.
    EXPECT_GE(frames / rate, 1.5) << frames << " frames at " << rateText;
    // For example, 2.3 s of recording allows at most 24 frames.
    EXPECT_LE(frames, 10 * seconds + 1) << frames << " frames in " << seconds << " s";
    EXPECT_EQ(streams.count("audio"), 0u);
}

// The general page on the capture component itself (simulated devices):
// every property the dialog reads and writes is one the component has and
// takes.
TEST_F(CaptureSettingX11Test, TheComponentItselfTakesTheGeneralPage)
{
    // Both are called before the fixture is made, so the component created below starts from them.
    EngineTestHome();
    FreshEngineRegistry();
    MainSetup setup;
    // The fixture runs on the real clock here.
    setup.fakeClock = false;
    // The real capture component replaces the fixture's default one.
    setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
    MainFixture f(setup);
    TfrmMain& w = f.window();
    app::CaptureComponent& orvex = w.Orvex();
    GlobalVars.WorkMode = settings::wmDV;
    GlobalVars.EnableOverlay = true;
    // ASSERT_TRUE makes the test stop at once if the component does not take either property.
    ASSERT_TRUE(orvex.SetProperty("TextOverlay_Enabled", false));
    ASSERT_TRUE(orvex.SetProperty("MuteAudioRendering", false));
    withDialog(w, [&](TfrmCaptureSetting& d) {
        EXPECT_TRUE(orvex.BoolProperty("MuteAudioRendering"));
        // Opening copies EnableOverlay into the component, as with the default component.
        EXPECT_TRUE(orvex.BoolProperty("TextOverlay_Enabled"));
        // The sliders start from the component's own values.
        EXPECT_EQ(d.trkVolume->value(), orvex.IntProperty("AudioInputLevel"));
        EXPECT_EQ(d.trkBalance->value(), orvex.IntProperty("AudioInputBalance"));
        d.chkEnableOverlay->setChecked(false);
        d.chkEnableAudioRecording->setChecked(false);
        d.chkEnableAudioRendering->setChecked(true);
        d.chkNativeFormat->setChecked(false);
        d.trkVolume->setValue(20000);
        d.trkBalance->setValue(-4000);
        d.btnOK->click();
    });
    // These reads pass true as their second argument, unlike the reads above, and each must still
    // come back false.
    EXPECT_FALSE(orvex.BoolProperty("TextOverlay_Enabled", true));
    EXPECT_FALSE(orvex.BoolProperty("AudioRecording", true));
    EXPECT_TRUE(orvex.BoolProperty("AudioDeviceRendering"));
    // Mute is still on after OK, as opening left it.
    EXPECT_TRUE(orvex.BoolProperty("MuteAudioRendering"));
    EXPECT_FALSE(orvex.BoolProperty("RecordingInNativeFormat", true));
    EXPECT_EQ(orvex.IntProperty("AudioInputLevel"), 20000);
    EXPECT_EQ(orvex.IntProperty("AudioInputBalance"), -4000);
    ASSERT_TRUE(w.Settings().SaveGlobalSettings());
    const std::string ini = readFile(f.settingsFile());
    // Each value is looked for as a whole line in the saved file, as in the OK test.
    for (const char* line : {"EnableOverlay=0", "EnableAudioRecording=0", "EnableAudioRendering=1",
                             "EnableNativeFormat=0", "AudioInputLevel=20000", "AudioInputBalance=-4000"})
        EXPECT_NE(ini.find(std::string("\n") + line + "\n"), std::string::npos) << line;
}

} // namespace
} // namespace quorvid::test
