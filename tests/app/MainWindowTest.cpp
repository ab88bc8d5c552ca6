// The main window driven in process: start-up, the modes and their controls,
// device recording through the capture component's interface, and the ways
// out.
#include "app/FileListForm.h"
#include "app/MainEvents.h"
#include "app/MainUnit.h"
#include "app/WaitingForm.h"
#include "platform/ui/Timer.h"
#include "settings/AppPaths.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/app/support/MainFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;
using settings::GlobalVars;
using settings::TWorkMode;

// Turns the button's QString caption into a std::string, so EXPECT_EQ compares it with the
// language's text and prints both readably when they differ.
std::string caption(app::TArButton* button)
{
    return button->Caption().toStdString();
}

// The language's text for Key after ToDisplayText. The captions, hints and menu texts checked
// below are compared against this, not against the raw Lang string.
std::string lang(settings::LangKey key)
{
    return settings::ToDisplayText(settings::Lang(key));
}

// Holds no state. Each test builds its own MainFixture, some from a MainSetup of their own, so
// every test starts from a fresh window.
class MainWindowTest : public ::testing::Test {};

TEST_F(MainWindowTest, StartUpSortsTheDevicesByKindAndOpensHome)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // The default fixture's devices are filed under their kind. Each list is keyed by work mode,
    // and valueOr's empty default makes a missing entry fail the comparison.
    EXPECT_EQ(GlobalVars.VideoDeviceList.valueOr(settings::wmOtherDevices, {}), "Simulated Webcam");
    EXPECT_EQ(GlobalVars.VideoDeviceList.valueOr(settings::wmTV, {}), "Simulated TV Card");
    EXPECT_EQ(GlobalVars.VideoDeviceList.valueOr(settings::wmDV, {}), "Simulated DV Camcorder");
    // The TV list holds only the card's sound; DV and other devices share the rest.
    EXPECT_EQ(GlobalVars.AudioDeviceList.valueOr(settings::wmTV, {}), "Simulated TV Card Audio");
    EXPECT_EQ(GlobalVars.AudioDeviceList.valueOr(settings::wmOtherDevices, {}), "Simulated Microphone");
    EXPECT_EQ(GlobalVars.AudioDeviceList.valueOr(settings::wmDV, {}), "Simulated Microphone");
    for (TWorkMode kind : {settings::wmDV, settings::wmTV, settings::wmOtherDevices}) {
        // The default of -2 tells a missing entry apart from a real index. Index -1 has its own
        // meaning, "no device of this kind", as the replaced-indices test shows.
        EXPECT_EQ(GlobalVars.VideoDeviceIndex.valueOr(kind, -2), 0);
        EXPECT_EQ(GlobalVars.AudioDeviceIndex.valueOr(kind, -2), 0);
    }
    EXPECT_EQ(GlobalVars.WorkMode, settings::wmHome);
    EXPECT_EQ(w.BrowserKind, settings::wmHome);
    EXPECT_FALSE(GlobalVars.ScreenRecording);
    // Before any recording, the last recording's file points at today's alarm video folder.
    EXPECT_EQ(w.LastRecordingFile, GlobalVars.AlarmVideoDayFolder);
    EXPECT_TRUE(w.PlayNextReady);
    EXPECT_TRUE(w.PlaylistIdle);

    // The component got the form's settings and the start-up's.
    EXPECT_EQ(f.component().calls.front(), "ApplyFormSettings");
    EXPECT_EQ(f.component().IntProperty("AutoFileName"), app::fn_DateTime);
    EXPECT_TRUE(f.component().BoolProperty("Display_Active"));
    // 0xE1DCD5 has 213 in its low byte, 220 in the next and 225 in the high byte. That is the
    // window's background (213, 220, 225) in the component's byte order, with red lowest.
    EXPECT_EQ(f.component().IntProperty("BackgroundColor"), 0xE1DCD5);

    // Folders: the layout under the root and today's alarm folders.
    for (const char* folder : {"DV/Default", "TV/Default", "OtherDevices/Default", "ScreenRecord/Default"})
        EXPECT_TRUE(fs::is_directory(f.root() + folder)) << folder;
    EXPECT_TRUE(fs::is_directory(GlobalVars.AlarmPictureDayFolder));
    // DateStamp(false) is the date-only form, such as "2008-3-7" in the StampsAndNames test, so
    // the day folder is one level below AlarmVideos.
    EXPECT_EQ(GlobalVars.AlarmVideoDayFolder, f.root() + "AlarmVideos/" + TfrmMain::DateStamp(false) + "/");
    EXPECT_TRUE(fs::is_directory(f.stateFolder() + "Log"));
    EXPECT_TRUE(fs::exists(f.settingsFile()));

    // Home: no command panel, the browser's and device buttons off.
    for (QWidget* panel : {w.pnlDVCommand, w.pnlTVCommand, w.pnlODCommand, w.pnlBFCommand, w.pnlSRCommand})
        EXPECT_TRUE(panel->isHidden());
    EXPECT_FALSE(w.btnShowFileList->isEnabled());
    EXPECT_FALSE(w.btnDeviceSetting->isEnabled());
    EXPECT_FALSE(w.btnConnect->isEnabled());
    EXPECT_TRUE(w.btnSetting->isEnabled());
    // FindDirectChildrenOnly takes only the browser panel's own controls. Widgets nested inside
    // them are not checked.
    for (QWidget* control : w.pnlBFCommand->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
}

TEST_F(MainWindowTest, TheLanguageGivesCaptionsWithTheirLeadingSpacesAndHints)
{
    MainFixture f;
    TfrmMain& w = f.window();
    using settings::LangKey;
    // The leading spaces are part of each caption and differ from button to button (5, 6, 10, 7,
    // 12 and 15 here). A change in any count fails this check.
    EXPECT_EQ(caption(w.btnBF), std::string(5, ' ') + lang(LangKey::IDS_MAIN_BUTTON_FILEBROWSE));
    EXPECT_EQ(caption(w.btnTV), std::string(6, ' ') + lang(LangKey::IDS_MAIN_BUTTON_TVTUNERCAPTURE));
    EXPECT_EQ(caption(w.btnOD), std::string(10, ' ') + lang(LangKey::IDS_MAIN_BUTTON_OTHERDEVICECAPTURE));
    EXPECT_EQ(caption(w.btnDV), std::string(7, ' ') + lang(LangKey::IDS_MAIN_BUTTON_DVCAPTURE));
    EXPECT_EQ(caption(w.btnSR), std::string(12, ' ') + lang(LangKey::IDS_MAIN_BUTTON_SRCAPTURE));
    EXPECT_EQ(caption(w.btnHelp), std::string(15, ' ') + lang(LangKey::IDS_MAIN_BUTTON_HELP));
    EXPECT_EQ(caption(w.btnShowFileList), "   " + lang(LangKey::IDS_MAIN_BUTTON_FILELIST));
    EXPECT_EQ(caption(w.btnDisconnect), " " + lang(LangKey::IDS_MAIN_BUTTON_DISCONNECT));
    EXPECT_EQ(w.btnDisconnect->toolTip().toStdString(), lang(LangKey::IDS_MAIN_BUTTON_DISCONNECT));
    EXPECT_EQ(w.btnSRShotFrame->toolTip().toStdString(), lang(LangKey::IDS_MAIN_MENU_SCREENSHOTFRAME));
    // Only some buttons carry text or a hint. The browser's shot button has an empty caption, and
    // the DV button has no tooltip, unlike Disconnect and Close.
    EXPECT_EQ(caption(w.btnBFShotFrame), "");
    EXPECT_EQ(w.btnClose->toolTip().toStdString(), lang(LangKey::IDS_MAIN_BUTTON_CLOSE));
    EXPECT_TRUE(w.btnDV->toolTip().isEmpty());
    EXPECT_EQ(w.cekBoxMotionDetection->text().toStdString(),
              " " + lang(LangKey::IDS_MAIN_CK_MotionDetection));
    // The DV menu holds 16 items, and the last one is the slowest reverse play.
    EXPECT_EQ(w.DVMenuItems.size(), 16u);
    EXPECT_EQ(w.DVMenuItems.back()->text().toStdString(), lang(LangKey::IDS_MAIN_MENU_DVPLAYSLOWESTREV));
    EXPECT_EQ(w.mnuExit->text().toStdString(), lang(LangKey::IDS_MAIN_BUTTON_CLOSE));
}

TEST_F(MainWindowTest, CaptionsBesideAPictureStayClearOfItAndInsideTheButton)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // Entering screen recording mode first lays out the two buttons whose captions are measured.
    w.actScreenCaptureExecute();
    for (app::TArButton* button : {w.btnSRStart, w.btnSelectRegion}) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QString text = button->Caption();
        ASSERT_FALSE(text.trimmed().isEmpty());
        // Grabs the button with its caption, then again without it, and puts the caption back so
        // the window is unchanged afterwards.
        const QImage withCaption = button->grab().toImage();
        button->SetCaption(QString());
        const QImage bare = button->grab().toImage();
        button->SetCaption(text);
        // The caption's pixels: where the two faces differ.
        QRect drawn;
        // Every pixel that differs between the two grabs is united into one bounding rectangle.
        // QRect's |= grows it to cover each differing pixel.
        for (int y = 0; y < bare.height(); ++y)
            for (int x = 0; x < bare.width(); ++x)
                if (bare.pixel(x, y) != withCaption.pixel(x, y))
                    drawn |= QRect(x, y, 1, 1);
        ASSERT_FALSE(drawn.isEmpty());
        // The picture takes a square at the left.
        EXPECT_GE(drawn.left(), button->height());
        // right() is the last covered column, so this keeps the button's final column, at width -
        // 1, free of text.
        EXPECT_LT(drawn.right(), button->width() - 1);
    }
}

TEST_F(MainWindowTest, DeviceIndicesOfTheFileAreReplacedAndAKindWithoutDeviceWarnsAndChangesNothing)
{
    MainSetup setup;
    // As the cases of BrowsingFromHome show, the first flag makes a DV camcorder and the second a
    // TV card. With both false this is an other device, the only video device here.
    setup.videos = {{"Only Webcam", false, false}};
    setup.audios = {{"Microphone", false}};
    // All three saved indices point past the single device. Start-up replaces DV's and TV's with
    // -1, since no device of those kinds exists, and the other devices' with 0.
    setup.settingsFile = "[Device]\nDVVideoDevice=3\nTVVideoDevice=2\nODVideoDevice=5\n";
    MainFixture f(setup);
    TfrmMain& w = f.window();
    EXPECT_EQ(GlobalVars.VideoDeviceIndex.valueOr(settings::wmDV, 0), -1);
    EXPECT_EQ(GlobalVars.VideoDeviceIndex.valueOr(settings::wmTV, 0), -1);
    EXPECT_EQ(GlobalVars.VideoDeviceIndex.valueOr(settings::wmOtherDevices, -1), 0);
    // The default "x" would show a missing entry. The TV audio list exists, but it is empty.
    EXPECT_EQ(GlobalVars.AudioDeviceList.valueOr(settings::wmTV, "x"), "");

    struct Case {
        std::function<void()> press;
        const char* warning;
    };
    const Case cases[] = {
        {[&] { w.btnDVClick(); },
         "DV device can not find, Please check the device is connected successfully!"},
        {[&] { w.btnTVClick(); },
         "TV device can not find, Please check the device is connected successfully!"},
    };
    for (const Case& c : cases) {
        // Each press must add exactly one message, so the count before the press is the reference.
        const std::size_t before = f.messages().size();
        c.press();
        ASSERT_EQ(f.messages().size(), before + 1);
        EXPECT_EQ(f.messages().back().text, c.warning);
        EXPECT_EQ(f.messages().back().caption, settings::Lang(settings::LangKey::MSG_APPLICATION_WARNING));
        // The warning box is given two button captions.
        EXPECT_EQ(f.messages().back().captions.size(), 2u);
        EXPECT_EQ(GlobalVars.WorkMode, settings::wmHome);
        // The refused switch leaves the window at home: the DV button stays enabled and its
        // command panel hidden, even after the DV press itself.
        EXPECT_TRUE(w.btnDV->isEnabled());
        EXPECT_TRUE(w.pnlDVCommand->isHidden());
    }
    // The webcam gives the other devices kind a device, so this press switches mode and hands the
    // component index 0.
    w.btnODClick();
    EXPECT_EQ(GlobalVars.WorkMode, settings::wmOtherDevices);
    EXPECT_EQ(f.component().IntProperty("VideoDevice"), 0);
}

// Every control of the modes table, in every mode the window is put in.
TEST_F(MainWindowTest, EachModeShowsItsControls)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // One row per mode. The flags are the expected enabled or visible state of the named controls,
    // and panel is the only command panel that should be shown, or none for Home.
    struct Expect {
        const char* name;
        std::function<void()> enter;
        TWorkMode mode;
        QWidget* panel;
        bool fileList, setting, deviceSetting, captureSetting, connect, slider, orvex, newPath, selectPath,
            play, tray;
    };
    // The rows run in order on one window, so each mode is entered from the previous one. Home
    // comes last and leaves from screen recording.
    const std::vector<Expect> modes = {
        {"DV", [&] { w.btnDVClick(); }, settings::wmDV, w.pnlDVCommand, true, true, true, true, true, false,
         true, true, false, false, false},
        {"TV", [&] { w.btnTVClick(); }, settings::wmTV, w.pnlTVCommand, true, true, true, true, true, false,
         true, true, false, false, false},
        {"Other", [&] { w.btnODClick(); }, settings::wmOtherDevices, w.pnlODCommand, true, true, true, true,
         true, false, true, true, false, false, false},
        {"Browse", [&] { w.btnBFClick(); }, settings::wmFileBrowse, w.pnlBFCommand, true, true, false, true,
         false, true, true, false, true, true, false},
        {"Screen", [&] { w.actScreenCapture->trigger(); }, settings::wmScreenRecord, w.pnlSRCommand, true,
         true, false, true, false, false, false, true, false, false, true},
        {"Home", [&] { w.GoHome(); }, settings::wmHome, nullptr, false, true, false, true, false, false, true,
         true, false, false, false},
    };
    for (const Expect& e : modes) {
        SCOPED_TRACE(e.name);
        e.enter();
        f.settle(10);
        EXPECT_EQ(GlobalVars.WorkMode, e.mode);
        for (QWidget* panel :
             {w.pnlDVCommand, w.pnlTVCommand, w.pnlODCommand, w.pnlBFCommand, w.pnlSRCommand})
            EXPECT_EQ(!panel->isHidden(), panel == e.panel) << panel->objectName().toStdString();
        for (app::TArButton* b : {w.btnDV, w.btnTV, w.btnOD, w.btnBF})
            EXPECT_FALSE(b->isHidden());
        EXPECT_EQ(w.btnShowFileList->isEnabled(), e.fileList);
        EXPECT_EQ(w.btnSetting->isEnabled(), e.setting);
        EXPECT_EQ(w.btnDeviceSetting->isEnabled(), e.deviceSetting);
        EXPECT_EQ(w.btnCaptureSetting->isEnabled(), e.captureSetting);
        EXPECT_EQ(w.btnConnect->isEnabled(), e.connect);
        EXPECT_EQ(!w.trkPlayProccess1->isHidden(), e.slider);
        EXPECT_EQ(!w.OrvexWidget()->isHidden(), e.orvex);
        EXPECT_FALSE(w.pnlImage->isHidden());
        // The region button is checked only in screen recording mode, the one mode where it must
        // show.
        if (e.mode == settings::wmScreenRecord) {
            EXPECT_FALSE(w.btnSelectRegion->isHidden());
        }
        // The file list's buttons are checked only away from Home.
        if (e.mode != settings::wmHome) {
            EXPECT_EQ(!w.FileListForm->btnNewPath->isHidden(), e.newPath);
            EXPECT_EQ(!w.FileListForm->btnSelectPath->isHidden(), e.selectPath);
            // The mode's filter is "both": show-all is the pressed one.
            EXPECT_FALSE(w.FileListForm->btnShowAll->isEnabled());
            EXPECT_TRUE(w.FileListForm->btnShowImage->isEnabled());
        }
        EXPECT_EQ(w.mniFile_Play->isEnabled(), e.play);
        EXPECT_EQ(w.mnuStartScreenCapture->isEnabled(), e.tray);
        EXPECT_EQ(w.mnuScreenShotFrame->isEnabled(), e.tray);
        // The mode's own button is the one switched off.
        EXPECT_EQ(w.btnDV->isEnabled(), e.mode != settings::wmDV);
        EXPECT_EQ(w.btnBF->isEnabled(), e.mode != settings::wmFileBrowse);
        // Pressing the current mode's button again changes nothing.
        const auto callsBefore = f.component().calls.size();
        e.enter();
        EXPECT_EQ(f.component().calls.size(), callsBefore);
    }
}

TEST_F(MainWindowTest, BrowsingFromHomeTakesTheFirstKindWithDevices)
{
    struct Case {
        const char* name;
        std::vector<FakeVideoDevice> videos;
        TWorkMode kind;
    };
    // The order of kinds, as far as these cases show it: other devices win over a DV camcorder. A
    // lone DV camcorder or TV card is taken, and without any device the browser shows screen
    // recordings.
    const std::vector<Case> cases = {
        {"webcam and DV camcorder", {{"Cam", false, false}, {"DV", true, false}}, settings::wmOtherDevices},
        {"DV camcorder only", {{"DV", true, false}}, settings::wmDV},
        {"TV card only", {{"Card", false, true}}, settings::wmTV},
        {"no device", {}, settings::wmScreenRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainSetup setup;
        setup.videos = c.videos;
        MainFixture f(setup);
        TfrmMain& w = f.window();
        w.btnBFClick();
        // The browser's root folder becomes that of the chosen kind.
        EXPECT_EQ(GlobalVars.RootFolder.valueOr(settings::wmFileBrowse, {}),
                  GlobalVars.RootFolder.valueOr(c.kind, {}));
        const std::pair<QAction*, TWorkMode> items[] = {
            {w.FileListForm->mniSelect_DV, settings::wmDV},
            {w.FileListForm->mniSelect_TV, settings::wmTV},
            {w.FileListForm->mniSelect_OD, settings::wmOtherDevices},
            {w.FileListForm->mniSelect_SR, settings::wmScreenRecord}};
        // Only the chosen kind's select item is disabled, since it is the one already shown. The
        // other three stay enabled.
        for (const auto& [item, kind] : items)
            EXPECT_EQ(item->isEnabled(), kind != c.kind) << item->text().toStdString();
        EXPECT_TRUE(w.FileListForm->isVisible());
        EXPECT_TRUE(w.btnFullScreen->isVisible());
    }
}

TEST_F(MainWindowTest, TheFolderComboIsSortedAndFollowsTheFolderRecordingsGoTo)
{
    MainFixture f;
    const std::string rootOD = f.root() + "OtherDevices/";
    // The folders are created out of order, so the combo must sort them.
    for (const char* name : {"zebra", "Apple", "mango"})
        fs::create_directories(rootOD + name);
    GlobalVars.CurrentFolder.set(settings::wmOtherDevices, rootOD + "mango/");
    // After sorting, mango sits at index 3, not 2, so the combo must follow CurrentFolder rather
    // than this saved index.
    GlobalVars.FolderIndex.set(settings::wmOtherDevices, 2); // a stale index
    TfrmMain& w = f.window();
    w.btnODClick();
    QComboBox* combo = w.FileListForm->cmbPath;
    // Default sits at 0, as the later check shows, with Apple at 2 and mango at 3.
    ASSERT_EQ(combo->count(), 5);
    EXPECT_EQ(combo->itemText(2).toStdString(), "Apple");
    EXPECT_EQ(combo->itemText(3).toStdString(), "mango");
    EXPECT_EQ(combo->currentIndex(), 3);
    EXPECT_EQ(f.component().StoragePath(), rootOD + "mango/");
    // A user folder can be deleted. Default cannot, as checked after the switch to it.
    EXPECT_TRUE(w.FileListForm->btnDeletePath->isEnabled());

    // The folder goes away outside the program: the Default folder takes over.
    w.GoHome();
    fs::remove_all(rootOD + "mango");
    w.btnODClick();
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(GlobalVars.CurrentFolder.valueOr(settings::wmOtherDevices, {}), rootOD + "Default/");
    EXPECT_EQ(f.component().StoragePath(), rootOD + "Default/");
    EXPECT_FALSE(w.FileListForm->btnDeletePath->isEnabled());
}

TEST_F(MainWindowTest, DisconnectThenConnectAndAConnectThatFails)
{
    MainFixture f;
    TfrmMain& w = f.window();
    w.btnODClick();
    f.settle();
    EXPECT_EQ(w.DeviceState, settings::dsPreview);
    EXPECT_FALSE(w.btnDisconnect->isHidden());
    EXPECT_TRUE(w.btnConnect->isHidden());

    // Disconnecting stops the preview and hides the start button's use until a reconnect.
    w.btnDisconnect->Click();
    EXPECT_EQ(w.DeviceState, settings::dsDisconnected);
    EXPECT_TRUE(w.btnDisconnect->isHidden());
    EXPECT_FALSE(w.btnODStart->isEnabled());
    EXPECT_FALSE(f.component().previewing);

    w.btnConnect->Click();
    EXPECT_EQ(w.DeviceState, settings::dsPreview);
    EXPECT_TRUE(f.component().previewing);
    EXPECT_FALSE(w.btnDisconnect->isHidden());

    w.btnDisconnect->Click();
    // refusePreview makes the component's preview fail. The connect then leaves the device
    // disconnected, with the connect button still offered.
    f.component().refusePreview = true;
    w.btnConnect->Click();
    EXPECT_EQ(w.DeviceState, settings::dsDisconnected);
    EXPECT_FALSE(w.btnConnect->isHidden());

    // A disconnected device entered again is what the switch made of it.
    f.component().refusePreview = false;
    // Switching to TV and back to other devices starts the preview again, and a disconnect works
    // as before.
    w.btnTVClick();
    w.btnODClick();
    EXPECT_EQ(w.DeviceState, settings::dsPreview);
    w.btnDisconnect->Click();
    EXPECT_EQ(w.DeviceState, settings::dsDisconnected);
    EXPECT_FALSE(f.component().previewing);
}

TEST_F(MainWindowTest, ADoubleClickOnTheVideoTogglesFullScreen)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // The component's double-click event switches its display to full screen, and the window's
    // full-screen action switches it back. Both act on the component's own state.
    f.component().events().OnDblClick();
    EXPECT_TRUE(f.component().Display_FullScreen());
    w.btnFullScreen->trigger();
    EXPECT_FALSE(f.component().Display_FullScreen());
}

// The recorded file and its thumbnail after a recording, named with the
// stamp of its end.
bool isStampedName(const std::string& name, const std::string& prefix, const std::string& ext)
{
    // In the pattern, each 9 stands for one digit and # for a run of one or more, as the
    // StampsAndNames cases show: "_-" with no digits fails, and a five-digit time fails.
    return matchesDigits(name, prefix + "999999_999999_#-999999_999999" + ext);
}

TEST_F(MainWindowTest, ADeviceRecordingIsNamedWithItsStampListedWithItsThumbnailAndThePreviewReturns)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // With no compression, the stop keeps the captured file as recorded. No reencoding step comes
    // between the stop and the listing.
    f.component().SetProperty("CompressionMode", std::int64_t{app::cm_NoCompression});
    w.btnODClick();
    f.settle();
    w.btnODStart->Click();
    f.settle();
    EXPECT_EQ(w.DeviceState, settings::dsRecording);
    EXPECT_EQ(caption(w.btnODStart), lang(settings::LangKey::IDS_MAIN_BUTTON_STOPRECORDING));
    const std::string recording = f.component().recordingFile;
    // rfind with position 0 is a starts-with check. The recording lies in the mode's Default
    // folder and carries the File prefix.
    EXPECT_EQ(recording.rfind(f.root() + "OtherDevices/Default/File", 0), 0u);
    // The user's shot prefix is not touched by a recording.
    EXPECT_EQ(f.component().AutoFilePrefix(), "File");

    // A shot while recording is listed; the recording's thumbnail is not.
    const std::string shot = f.root() + "OtherDevices/Default/Shot1.jpg";
    f.component().CaptureFrameTo(app::fc_JpegFile, shot);
    f.settle();
    // While recording, only the shot is listed. The recording and its thumbnail are not yet.
    ASSERT_EQ(w.FileListForm->EntryCount(), 1);
    EXPECT_EQ(w.FileListForm->EntryImageFile(0), shot);

    w.btnODStart->Click();
    // Preview resumes after the stop only asynchronously, so the test waits up to 2000 ms for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.component().previewing; }, 2000));
    EXPECT_EQ(w.DeviceState, settings::dsPreview);
    EXPECT_EQ(caption(w.btnODStart), lang(settings::LangKey::IDS_MAIN_BUTTON_STARTRECORDING));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(f.root() + "OtherDevices/Default"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Three files remain: the recording, its jpg thumbnail and the shot. Sharing the same stamp,
    // the avi sorts before the jpg, and both sort before "Shot1.jpg".
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(isStampedName(names[0], "File", ".avi")) << names[0];
    EXPECT_TRUE(isStampedName(names[1], "File", ".jpg")) << names[1];
    EXPECT_EQ(names[2], "Shot1.jpg");
    ASSERT_EQ(w.FileListForm->EntryCount(), 2);
    // The recording is listed after the shot, and its picture is the thumbnail with the same
    // stamp.
    EXPECT_EQ(w.FileListForm->EntryCaption(1), names[0]);
    EXPECT_EQ(w.FileListForm->EntryImageFile(1), f.root() + "OtherDevices/Default/" + names[1]);
}

// A recording that ends before its thumbnail was written (a full disk, a
// machine too busy for the first picture) is listed all the same, showing
// its own first picture.
TEST_F(MainWindowTest, ARecordingWithoutItsThumbnailIsListedAllTheSame)
{
    MainFixture f;
    TfrmMain& w = f.window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    f.component().SetProperty("CompressionMode", std::int64_t{app::cm_NoCompression});
    // refuseFrameCapture keeps the component from writing the thumbnail, so no jpg companion
    // exists.
    f.component().refuseFrameCapture = true;
    // Real mouse clicks on the shown window, rather than Click(), drive the same path a user
    // takes.
    QTest::mouseClick(w.btnOD, Qt::LeftButton);
    f.settle();
    QTest::mouseClick(w.btnODStart, Qt::LeftButton);
    f.settle();
    ASSERT_EQ(w.DeviceState, settings::dsRecording);
    QTest::mouseClick(w.btnODStart, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.component().previewing; }, 2000));
    ASSERT_EQ(w.FileListForm->EntryCount(), 1);
    const std::string name = w.FileListForm->EntryCaption(0);
    EXPECT_TRUE(isStampedName(name, "File", ".avi")) << name;
    // Without a jpg companion, the entry's image file is the avi itself.
    EXPECT_EQ(w.FileListForm->EntryImageFile(0), f.root() + "OtherDevices/Default/" + name);
}

TEST_F(MainWindowTest, AReencodedRecordingShowsTheWaitingWindowAndDeletesItsSource)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // CompressionMode keeps the fixture's setting here, and the stop leads into reencoding.
    w.btnODClick();
    f.settle();
    w.btnODStart->Click();
    f.settle();
    w.btnODStart->Click();
    // The wait ends only when the reencoding has finished and the preview is back, up to 3000 ms.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !f.component().IsReencoding() && f.component().previewing; }, 3000));
    EXPECT_TRUE(w.isEnabled());
    ASSERT_TRUE(app::frmWaiting);
    EXPECT_FALSE(app::frmWaiting->isVisible());
    // The waiting window is hidden again but keeps the last text it showed: 50, then the
    // language's completed-percent words.
    EXPECT_EQ(app::frmWaiting->Text().toStdString(),
              "50" + settings::Lang(settings::LangKey::MSG_MAIN_COMPELETEDPERCENT));
    // The compressed file is named and listed; its capture file is gone.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(f.root() + "OtherDevices/Default"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only two files remain. The capture file the reencoding read from was deleted, and the
    // stamped avi is the reencoded one.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(isStampedName(names[0], "File", ".avi")) << names[0];
    EXPECT_TRUE(isStampedName(names[1], "File", ".jpg")) << names[1];
    ASSERT_EQ(w.FileListForm->EntryCount(), 1);
    EXPECT_EQ(w.FileListForm->EntryCaption(0), names[0]);
}

TEST_F(MainWindowTest, TooLittleFreeSpaceSendsTheHintAndRecordsNothing)
{
    MainFixture f;
    TfrmMain& w = f.window();
    w.btnODClick();
    f.settle();
    // 2000000000, which the hint reports in MB, is more than any disk in the test has free.
    GlobalVars.MinFreeSpace = 2000000000;
    w.btnODStart->Click();
    f.settle();
    ASSERT_EQ(w.ErrorHints().size(), 1u);
    // How much is free where, and the minimum asked for.
    const std::string& hint = w.ErrorHints()[0];
    const std::string text = settings::Lang(settings::LangKey::IDS_MAIN_NOTICE_NOSPACE);
    // The hint begins with the language's text up to its first '%', where the values are filled
    // in.
    EXPECT_EQ(hint.rfind(text.substr(0, text.find('%')), 0), 0u) << hint;
    EXPECT_NE(hint.find(GlobalVars.CurrentFolder.valueOr(settings::wmOtherDevices, {})), std::string::npos)
        << hint;
    // The minimum appears in the hint as its number followed by MB.
    EXPECT_NE(hint.find(" 2000000000 MB"), std::string::npos) << hint;
    EXPECT_EQ(GlobalVars.ErrorHintText, w.ErrorHints()[0]);
    EXPECT_EQ(w.DeviceState, settings::dsPreview);
    EXPECT_FALSE(f.component().recording);
    EXPECT_TRUE(f.component().previewing);
    EXPECT_EQ(caption(w.btnODStart), lang(settings::LangKey::IDS_MAIN_BUTTON_STARTRECORDING));
    // The next press tries again rather than only resetting a state.
    GlobalVars.MinFreeSpace = 0;
    // With the minimum cleared, the same press starts recording at once.
    w.btnODStart->Click();
    EXPECT_TRUE(f.component().recording);
}

TEST_F(MainWindowTest, ARefusedRecordingKeepsThePreviewAndSaysWhy)
{
    MainFixture f;
    TfrmMain& w = f.window();
    w.btnODClick();
    f.settle();
    f.component().refuseRecording = true;
    // The component's own error text becomes the hint word for word.
    f.component().lastError = "the device is in use by another program";
    w.btnODStart->Click();
    EXPECT_EQ(w.DeviceState, settings::dsPreview);
    EXPECT_TRUE(f.component().previewing);
    EXPECT_EQ(caption(w.btnODStart), lang(settings::LangKey::IDS_MAIN_BUTTON_STARTRECORDING));
    ASSERT_FALSE(w.ErrorHints().empty());
    EXPECT_EQ(w.ErrorHints().back(), "the device is in use by another program");
    // Without a reason of the component's: the language's own words.
    installDistinctLanguage();
    f.component().lastError.clear();
    w.btnODStart->Click();
    // The built-in language is restored before the checks, so a failing EXPECT does not leave the
    // distinct language in place for later tests.
    settings::restoreBuiltInLanguage();
    EXPECT_EQ(w.DeviceState, settings::dsPreview);
    EXPECT_EQ(w.ErrorHints().back(), distinctText(settings::LangKey::MSG_MAIN_RECORDINGFAILED));
}

TEST_F(MainWindowTest, WithMotionDetectionOnRecordingsGoToTodaysAlarmVideos)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // Set before entering the mode, so the checkbox and the component's detector both pick it up.
    GlobalVars.MotionDetectorOn = true;
    w.btnODClick();
    f.settle();
    EXPECT_TRUE(w.cekBoxMotionDetection->isChecked());
    EXPECT_TRUE(f.component().BoolProperty("MotionDetector_Enabled"));
    w.btnODStart->Click();
    const std::string file = f.component().recordingFile;
    // A recording made with detection on goes to the alarm folder for today's date, with the
    // AlarmVideoFile prefix.
    EXPECT_EQ(file.rfind(GlobalVars.AlarmVideoFolder + TfrmMain::DateStamp(false) + "/AlarmVideoFile", 0), 0u)
        << file;
    // The user started it: it is no alarm recording, so no alarm stops it.
    EXPECT_FALSE(GlobalVars.AlarmRecording);
    w.btnODStart->Click();
    EXPECT_FALSE(GlobalVars.AlarmRecording);
    // GlobalVars is process-wide, so the flag is cleared for the tests that follow.
    GlobalVars.MotionDetectorOn = false;
}

TEST_F(MainWindowTest, LeavingARecordingDeviceModeLeavesNothingRecordingAndNoPreviewStartsElsewhere)
{
    MainFixture f;
    TfrmMain& w = f.window();
    f.component().SetProperty("CompressionMode", std::int64_t{app::cm_NoCompression});
    w.btnODClick();
    f.settle();
    w.btnODStart->Click();
    f.settle();
    w.btnBFClick();
    // The longer settle gives the recording's completion time to arrive after the switch to
    // browsing.
    f.settle(400);
    EXPECT_EQ(w.DeviceState, settings::dsPreview);
    EXPECT_FALSE(f.component().previewing); // the completion did not restart it in browse mode
    EXPECT_FALSE(f.component().recording);
    // Back in the device mode the first press records.
    w.btnODClick();
    // The first start press in the device mode records. No leftover state from the stopped
    // recording eats the press.
    w.btnODStart->Click();
    EXPECT_TRUE(f.component().recording);
}

TEST_F(MainWindowTest, TheOverlayIsScaledHalfToEvenAndKeyedByItsBottomLeftColour)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // The logo is 200 x 101: its top 20 rows are red and the rest blue, so its bottom-left pixel,
    // the key, is blue.
    QImage logo(200, 101, QImage::Format_RGB32);
    logo.fill(Qt::blue);
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 20; ++y)
            logo.setPixel(x, y, qRgb(255, 0, 0));
    GlobalVars.OverlayBitmap = std::make_shared<QImage>(logo);
    // At 50 percent the logo becomes 100 x 50: 200 halves to 100, and 101 halves to 50.5, which
    // goes to the even 50 rather than 51.
    GlobalVars.OverlaySize = 50;
    GlobalVars.OverlayLeft = 30;
    GlobalVars.OverlayTop = 40;
    GlobalVars.OverlayTransparent = true;
    GlobalVars.EnableOverlay = true;
    w.PublishOverlay();
    auto overlay = w.CurrentOverlay();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->picture.size(), QSize(100, 50));

    QImage frame(320, 240, QImage::Format_RGB32);
    frame.fill(Qt::green);
    {
        QPainter painter(&frame);
        f.component().events().OnFrameOverlayUsingDC(painter);
    }
    // The overlay covers x 30 to 129 and y 40 to 89. Row 42 lies in the scaled red band, which
    // spans about the top 10 rows.
    EXPECT_EQ(frame.pixel(35, 42), qRgb(255, 0, 0));  // the red band is drawn
    // Row 70 is in the blue part, which matches the key, so the green frame shows through.
    EXPECT_EQ(frame.pixel(35, 70), qRgb(0, 255, 0));  // the blue key shows the frame
    // x 131 lies past the overlay's last column, 129, and x 29 lies before its first, so both keep
    // the frame's green.
    EXPECT_EQ(frame.pixel(131, 42), qRgb(0, 255, 0)); // 100 wide, from x 30
    EXPECT_EQ(frame.pixel(29, 42), qRgb(0, 255, 0));

    GlobalVars.EnableOverlay = false;
    // With the overlay disabled, publishing clears the current overlay.
    w.PublishOverlay();
    EXPECT_FALSE(w.CurrentOverlay());
}

TEST_F(MainWindowTest, TheCloseButtonSavesAndFinishesTheRecordingWithItsStampedName)
{
    MainFixture f;
    TfrmMain& w = f.window();
    f.component().SetProperty("CompressionMode", std::int64_t{app::cm_NoCompression});
    w.btnODClick();
    f.settle();
    w.btnODStart->Click();
    f.settle();
    // A value the settings file did not hold, so finding it in the file proves the close saved the
    // settings.
    GlobalVars.AutoShotInterval = 77;
    w.btnClose->Click();
    EXPECT_TRUE(w.Closing());
    EXPECT_FALSE(f.component().recording);
    EXPECT_NE(readFile(f.settingsFile()).find("\nAutoShotFrameInterval=77\n"), std::string::npos);
    bool stamped = false;
    for (const auto& entry : fs::directory_iterator(f.root() + "OtherDevices/Default"))
        stamped |= isStampedName(entry.path().filename().string(), "File", ".avi");
    EXPECT_TRUE(stamped);
    // The close also destroys the file list form.
    EXPECT_FALSE(w.FileListForm);
    EXPECT_FALSE(GlobalVars.MailPictureQueue.exists());
}

TEST_F(MainWindowTest, TheTraysExitFinishesTheRecordingAndLeavesTheSettingsFileAlone)
{
    MainFixture f;
    TfrmMain& w = f.window();
    f.component().SetProperty("CompressionMode", std::int64_t{app::cm_NoCompression});
    const std::string before = readFile(f.settingsFile());
    w.btnODClick();
    f.settle();
    w.btnODStart->Click();
    f.settle();
    GlobalVars.AutoShotInterval = 77;
    // The tray's exit ends the recording like the close button does, but it skips the save. The
    // file matches its earlier contents even though 77 was set.
    w.mnuExit->trigger();
    EXPECT_FALSE(f.component().recording);
    EXPECT_FALSE(f.component().IsRecordingActive());
    EXPECT_EQ(readFile(f.settingsFile()), before);
}

TEST_F(MainWindowTest, ASaveThatFailsAtCloseSaysSo)
{
    MainFixture f;
    TfrmMain& w = f.window();
    // A directory in place of the settings file makes the close's save fail.
    fs::remove(f.settingsFile());
    fs::create_directories(f.settingsFile() + "/inside");
    installDistinctLanguage();
    w.btnCloseClick();
    settings::restoreBuiltInLanguage();
    ASSERT_FALSE(f.messages().empty());
    // The language's words around the reason.
    const std::string said = f.messages().back().text;
    const std::string words = distinctText(settings::LangKey::MSG_SETTINGSFILE_SAVEFAILED);
    // The message begins with the language's words up to their first space, and it names the file
    // that could not be written.
    EXPECT_EQ(said.rfind(words.substr(0, words.find(' ')), 0), 0u) << said;
    EXPECT_NE(said.find(f.settingsFile()), std::string::npos) << said;
    // The failed save leaves the directory where it was.
    EXPECT_TRUE(fs::is_directory(f.settingsFile()));
}

TEST_F(MainWindowTest, QueuedMailAndUploadFilesAreKeptAtStart)
{
    MainSetup setup = simulatedDevices();
    // The fixture is built first and started only after the queued files exist, so the start-up
    // sees them.
    MainFixture f(setup);
    const std::string queued = f.stateFolder() + "SendMailtempFile/alarm1.jpg";
    const std::string upload = f.stateFolder() + "UploadTempFile/alarm2.jpg";
    fs::create_directories(f.stateFolder() + "SendMailtempFile");
    fs::create_directories(f.stateFolder() + "UploadTempFile");
    std::ofstream(queued) << "jpeg";
    std::ofstream(upload) << "jpeg";
    f.start(setup);
    EXPECT_TRUE(fs::exists(queued));
    EXPECT_TRUE(fs::exists(upload));
}

TEST(MainNames, StampsAndNames)
{
    // Screen recording names use plain numbers without padding. The recording stamp is the
    // two-digit year, then month and day padded to two digits, then the time: 2008-03-07 09:05:03
    // gives "080307_090503".
    EXPECT_EQ(TfrmMain::ScreenRecordingNameAt(2008, 3, 7, 9, 5, 3, 42), "SRFile2008_3_7_9_5_3_42.avi");
    EXPECT_EQ(TfrmMain::RecordingStampAt(2008, 3, 7, 9, 5, 3), "080307_090503");
    // DateStamp(false) gives the date only. With true, the time and the last field follow without
    // padding, so 5 stays "5".
    EXPECT_EQ(TfrmMain::DateStampAt(false, 2008, 3, 7, 9, 5, 3, 42), "2008-3-7");
    EXPECT_EQ(TfrmMain::DateStampAt(true, 2008, 3, 7, 9, 5, 3, 42), "2008-3-7-9-5-3-42");
    EXPECT_EQ(TfrmMain::DateStampAt(true, 2009, 1, 1, 0, 0, 0, 5), "2009-1-1-0-0-0-5");
    // The tests' own name check.
    EXPECT_TRUE(isStampedName("File080307_090503_12-080307_090511.avi", "File", ".avi"));
    // Each wrong name breaks one rule: an empty # run, a five-digit time, an extra extension, and
    // a different prefix.
    for (const char* wrong :
         {"File080307_090503_-080307_090511.avi", "File080307_09050_12-080307_090511.avi",
          "File080307_090503_12-080307_090511.avi.jpg", "Fila080307_090503_12-080307_090511.avi"})
        EXPECT_FALSE(isStampedName(wrong, "File", ".avi")) << wrong;
}

TEST(ThumbnailRule, KindsAndCompanionsIgnoreTheExtensionsCase)
{
    TempDir dir;
    const std::string base = dir.path().string() + "/";
    for (const char* name :
         {"Clip.AVI", "Clip.jpg", "Both.avi", "Both.mpg", "Both.jpg", "Lone.wmv", "Pic.JPG"})
        std::ofstream(base + name) << "x";
    struct Case {
        const char* file;
        app::TMediaKind kind;
    };
    // The kind ignores the extension's case. ".jpeg" and ".mp4" are other, and so is a bare "jpg"
    // with no dot.
    for (const Case& c :
         {Case{"a.avi", app::mkVideo}, Case{"a.AvI", app::mkVideo}, Case{"a.mpg", app::mkVideo},
          Case{"a.asf", app::mkVideo}, Case{"a.WMV", app::mkVideo}, Case{"a.jpg", app::mkPicture},
          Case{"a.BMP", app::mkPicture}, Case{"a.jpeg", app::mkOther}, Case{"a.mp4", app::mkOther},
          Case{"jpg", app::mkOther}})
        EXPECT_EQ(app::MediaKindOf(c.file), c.kind) << c.file;
    std::string video;
    app::TVideoFileKind kind = app::vfNone;
    // The companion is found despite the extension's case. "Clip.jpg" finds "Clip.AVI" and reports
    // it as AVI.
    EXPECT_TRUE(app::FindCompanionVideo(base + "Clip.jpg", video, kind));
    EXPECT_EQ(video, base + "Clip.AVI");
    EXPECT_EQ(kind, app::vfAVI);
    // With both an avi and an mpg beside the picture, the mpg is returned.
    EXPECT_TRUE(app::FindCompanionVideo(base + "Both.jpg", video, kind));
    EXPECT_EQ(video, base + "Both.mpg");
    EXPECT_EQ(kind, app::vfMPG);
    // On failure, the kind is reset to vfNone, even though it held vfMPG from the call before.
    EXPECT_FALSE(app::FindCompanionVideo(base + "Pic.JPG", video, kind));
    EXPECT_EQ(kind, app::vfNone);
    std::string picture;
    EXPECT_TRUE(app::FindCompanionPicture(base + "Clip.AVI", picture));
    EXPECT_EQ(picture, base + "Clip.jpg");
    // On failure, the picture name is cleared, even though it held "Clip.jpg" from the call
    // before.
    EXPECT_FALSE(app::FindCompanionPicture(base + "Lone.wmv", picture));
    EXPECT_EQ(picture, "");
}

} // namespace
} // namespace quorvid::test
