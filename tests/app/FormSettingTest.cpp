// The options dialog opened through the main window's "Settings" command, on
// the fake capture component: captions, what each button applies and when,
// the live items, the checks before applying, the overlay picture, and the
// values reaching Capture.ini and coming back at the next start.
#include "app/FormSetting.h"
#include "app/MainUnit.h"
#include "app/SettingsStore.h"
#include "app/controls/NumberEdit.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/app/support/MainFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;
using app::TfrmSetting;
using settings::GlobalVars;
using settings::LangKey;

// Opens the dialog through the window's command and runs drive on it once it
// is up; a dialog drive leaves open is cancelled.
void withDialog(TfrmMain& window, const std::function<void(TfrmSetting&)>& drive)
{
    // Besides running the driver, checks that the dialog is visible and modal while driven. After
    // the settings command returns, no dialog named frmSetting may be left among the window's
    // children.
    bool ran = false;
    QTimer::singleShot(0, &window, [&] {
        auto* dialog = dynamic_cast<TfrmSetting*>(window.findChild<QDialog*>("frmSetting"));
        if (!dialog) {
            ADD_FAILURE() << "the options dialog is not open";
            return;
        }
        ran = true;
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->isModal());
        drive(*dialog);
        // Result 2 is neither accepted nor rejected; it only closes a dialog the driver did not
        // close.
        if (dialog->isVisible())
            dialog->done(2);
    });
    window.btnSettingClick();
    EXPECT_TRUE(ran);
    // Freed on every way out.
    EXPECT_EQ(window.findChild<QDialog*>("frmSetting"), nullptr);
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The value of key in section of an ini text ("" when absent).
std::string iniValue(const std::string& ini, const std::string& section, const std::string& key)
{
    std::istringstream in(ini);
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 2 && line.front() == '[') {
            current = line.substr(1, line.find(']') - 1);
            continue;
        }
        const auto eq = line.find('=');
        if (current == section && eq != std::string::npos && line.substr(0, eq) == key)
            return line.substr(eq + 1);
    }
    return {};
}

// -999 as the default tells a property never set apart from one set to 0.
std::int64_t intProperty(FakeCaptureComponent& c, const char* name)
{
    return c.IntProperty(name, -999);
}

// The text for a language key as the dialog shows it.
std::string lang(LangKey key)
{
    return settings::ToDisplayText(settings::Lang(key));
}

// A 24-bit BMP of the size, one colour.
void writeBmp(const std::string& path, int width, int height, QRgb colour)
{
    // ASSERT_TRUE in a void helper returns only from the helper; the calling test runs on with the
    // file missing.
    QImage picture(width, height, QImage::Format_RGB888);
    picture.fill(colour);
    ASSERT_TRUE(picture.save(QString::fromStdString(path), "BMP"));
}

// Tests that install another language table get the built-in one back, so later tests see the
// usual captions.
class FormSettingTest : public ::testing::Test {
protected:
    void TearDown() override { settings::restoreBuiltInLanguage(); }
};

// ---- captions ----------------------------------------------------------------------

TEST_F(FormSettingTest, EveryCaptionComesFromTheLanguageTable)
{
    MainFixture f;
    // Installed after the fixture starts and before the dialog opens. The test then expects no
    // built-in English text anywhere on the dialog.
    installDistinctLanguage();
    withDialog(f.window(), [](TfrmSetting& d) {
        EXPECT_EQ(d.windowTitle().toStdString(), lang(LangKey::IDS_SETTING_TITLE));
        const std::vector<std::pair<std::string, LangKey>> captions = {
            {"btnOK", LangKey::IDS_SETTING_BUTTON_OK},
            {"btnApply", LangKey::IDS_SETTING_BUTTON_APPLY},
            {"btnCancel", LangKey::IDS_SETTING_BUTTON_CANCEL},
            {"lblVideoCodec", LangKey::IDS_SETTING_CODEC_LABEL_VIDEOCODEC},
            {"lblAudioCodec", LangKey::IDS_SETTING_CODEC_LABEL_AUDIOCODEC},
            {"lblAudioformat", LangKey::IDS_SETTING_CODEC_LABEL_AUDIOFORMAT},
            {"GroupBoxAudioForma", LangKey::IDS_SETTING_CODEC_LABEL_AUDIOFORMAT},
            {"btnVideoCodecSetting", LangKey::IDS_SETTING_CODEC_BUTTON_VIDEOCODECSETTING},
            {"btnAudioCodecSetting", LangKey::IDS_SETTING_CODEC_BUTTON_AUDIOCODECSETTING},
            {"btnASFSetting", LangKey::IDS_SETTING_CODEC_BUTTON_ASFSETTING},
            {"chkEnaleVideoCompression", LangKey::IDS_SETTING_CODEC_CHECK_ENABLEVIDEOCOMPRESSION},
            {"chkEnableAudioCompression", LangKey::IDS_SETTING_CODEC_CHECK_ENABLEAUDIOCOMPRESSION},
            {"rdgCompressionMode", LangKey::IDS_SETTING_CODEC_GROUP_COMPRESSIONMODE},
            {"rdgCompressionMode0", LangKey::IDS_SETTING_CODEC_GROUP_COMPRESSIONMODE_0},
            {"rdgCompressionMode1", LangKey::IDS_SETTING_CODEC_GROUP_COMPRESSIONMODE_1},
            {"rdgCompressionMode2", LangKey::IDS_SETTING_CODEC_GROUP_COMPRESSIONMODE_2},
            {"rdgCodecType", LangKey::IDS_SETTING_CODEC_GROUP_CODECTYPE},
            {"rdgCodecType0", LangKey::IDS_SETTING_CODEC_GROUP_CODECTYPE_0},
            {"rdgCodecType1", LangKey::IDS_SETTING_CODEC_GROUP_CODECTYPE_1},
            {"grpAVICodec", LangKey::IDS_SETTING_CODEC_GROUP_AVIMPEG},
            {"lblPrefix", LangKey::IDS_SETTING_SHOTFRAME_LABEL_PREFIX},
            {"lblNumberOfFrames", LangKey::IDS_SETTING_SHOTFRAME_LABEL_FRAMESEACHTIME},
            {"lblAutoShotInterval", LangKey::IDS_SETTING_SHOTFRAME_LABEL_AUTOSHOTINTERVAL},
            {"lblNumberOfSkip", LangKey::IDS_SETTING_SHOTFRAME_LABEL_FRAMESTOSKIP},
            {"btnReset", LangKey::IDS_SETTING_SHOTFRAME_BUTTON_RESET},
            {"grpFileNamesGenerated", LangKey::IDS_SETTING_SHOTFRAME_GROUP_FILENAMESGENERATED},
            {"grpShotFramesCapture", LangKey::IDS_SETTING_SHOTFRAME_GROUP_SHOTFRAMECAPTURE},
            {"rdgPictureType", LangKey::IDS_SETTING_SHOTFRAME_GROUP_PICTURETYPE},
            {"rdgPictureType0", LangKey::IDS_SETTING_SHOTFRAME_GROUP_PICTURETYPE_0},
            {"rdgPictureType1", LangKey::IDS_SETTING_SHOTFRAME_GROUP_PICTURETYPE_1},
            {"rdgBitmapFormat", LangKey::IDS_SETTING_SHOTFRAME_GROUP_BITMAPFORMAT},
            {"rdgBitmapFormat0", LangKey::IDS_SETTING_SHOTFRAME_GROUP_BITMAPFORMAT_0},
            {"rdgBitmapFormat1", LangKey::IDS_SETTING_SHOTFRAME_GROUP_BITMAPFORMAT_1},
            {"rdgBitmapFormat2", LangKey::IDS_SETTING_SHOTFRAME_GROUP_BITMAPFORMAT_2},
            {"rdgBitmapFormat3", LangKey::IDS_SETTING_SHOTFRAME_GROUP_BITMAPFORMAT_3},
            {"rdgBitmapFormat4", LangKey::IDS_SETTING_SHOTFRAME_GROUP_BITMAPFORMAT_4},
            {"rdgBitmapFormat5", LangKey::IDS_SETTING_SHOTFRAME_GROUP_BITMAPFORMAT_5},
            {"grpPictureSize", LangKey::IDS_SETTING_SHOTFRAME_GROUP_PICTURESIZE},
            {"lblTextLeft", LangKey::IDS_SETTING_OVERLAY_LABEL_TEXTLEFT},
            {"lblTextTop", LangKey::IDS_SETTING_OVERLAY_LABEL_TEXTTOP},
            {"lblTextWidth", LangKey::IDS_SETTING_OVERLAY_LABEL_WIDTH},
            {"lblBitmapLeft", LangKey::IDS_SETTING_OVERLAY_LABEL_BITMAPLEFT},
            {"lblBitmapTop", LangKey::IDS_SETTING_OVERLAY_LABEL_BITMAPTOP},
            {"btnOverlayReset", LangKey::IDS_SETTING_OVERLAY_BUTTON_BITMAPRESET},
            {"btnOverlayBrowse", LangKey::IDS_SETTING_OVERLAY_BUTTON_BROWSE},
            {"chkIsTextTransparent", LangKey::IDS_SETTING_OVERLAY_CHECK_TEXTTRANSPARENT},
            {"chkIsBitmapTransparent", LangKey::IDS_SETTING_OVERLAY_CHECK_BITMAPTRANSPARENT},
            {"grpTextOverlay", LangKey::IDS_SETTING_OVERLAY_GROUP_TEXTOVERLAY},
            {"rdgTextAlign", LangKey::IDS_SETTING_OVERLAY_GROUP_TEXTALIGN},
            {"rdgTextAlign0", LangKey::IDS_SETTING_OVERLAY_GROUP_TEXTALIGN_0},
            {"rdgTextAlign1", LangKey::IDS_SETTING_OVERLAY_GROUP_TEXTALIGN_1},
            {"rdgTextAlign2", LangKey::IDS_SETTING_OVERLAY_GROUP_TEXTALIGN_2},
            {"grpBitmapOverlay", LangKey::IDS_SETTING_OVERLAY_GROUP_BITMAPOVERLAY},
            {"rgpBitmapSize", LangKey::IDS_SETTING_OVERLAY_GROUP_BITMAPSIZE},
            {"lblBright", LangKey::IDS_SETTING_VIDEOEFFECT_LABEL_BRIGHT},
            {"lblContrast", LangKey::IDS_SETTING_VIDEOEFFECT_LABEL_CONTRAST},
            {"lblSaturation", LangKey::IDS_SETTING_VIDEOEFFECT_LABEL_SATURATION},
            {"lblHue", LangKey::IDS_SETTING_VIDEOEFFECT_LABEL_HUE},
            {"btnResetAll", LangKey::IDS_SETTING_VIDEOEFFECT_BUTTON_RESETALL},
            {"chkFlipVertical", LangKey::IDS_SETTING_VIDEOEFFECT_CHECK_FLIPVERTICAL},
            {"chkGreyColor", LangKey::IDS_SETTING_VIDEOEFFECT_CHECK_GREYCOLOR},
            {"chkFlipHorizontal", LangKey::IDS_SETTING_VIDEOEFFECT_CHECK_FLIPHORIZONTAL},
            {"chkInvertColors", LangKey::IDS_SETTING_VIDEOEFFECT_CHECK_INVERTCOLOR},
            {"grpImageAdjust", LangKey::IDS_SETTING_VIDEOEFFECT_GROUP_IMAGEADJUST},
            {"rdgRotation", LangKey::IDS_SETTING_VIDEOEFFECT_GROUP_ROTATION},
            {"rdgDeinterlace", LangKey::IDS_SETTING_VIDEOEFFECT_GROUP_DEINTERLACE},
            {"rdgDeinterlace0", LangKey::IDS_SETTING_VIDEOEFFECT_GROUP_DEINTERLACE_0},
            {"rdgDeinterlace1", LangKey::IDS_SETTING_VIDEOEFFECT_GROUP_DEINTERLACE_1},
            {"rdgDeinterlace2", LangKey::IDS_SETTING_VIDEOEFFECT_GROUP_DEINTERLACE_2},
        };
        // The eight rotation buttons rdgRotation0..rdgRotation7 take consecutive keys from
        // IDS_SETTING_VIDEOEFFECT_GROUP_ROTATION_0 onward.
        std::vector<std::pair<std::string, LangKey>> all = captions;
        for (int i = 0; i < 8; ++i)
            all.emplace_back("rdgRotation" + std::to_string(i),
                             static_cast<LangKey>(
                                 static_cast<int>(LangKey::IDS_SETTING_VIDEOEFFECT_GROUP_ROTATION_0) + i));
        // Each named widget must exist. Its caption is read by kind: button text, label text or
        // group box title. Any other kind yields an empty caption, which then fails against the
        // table text.
        for (const auto& [name, key] : all) {
            QWidget* w = d.findChild<QWidget*>(QString::fromStdString(name));
            ASSERT_NE(w, nullptr) << name;
            QString shown;
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                shown = b->text();
            else if (auto* l = qobject_cast<QLabel*>(w))
                shown = l->text();
            else if (auto* g = qobject_cast<QGroupBox*>(w))
                shown = g->title();
            EXPECT_EQ(shown.toStdString(), lang(key)) << name;
        }
        const std::vector<std::pair<QWidget*, LangKey>> tabs = {
            {d.tabCodec, LangKey::IDS_SETTING_CODEC_CAPTION},
            {d.tabShotFrame, LangKey::IDS_SETTING_SHOTFRAME_CAPTION},
            {d.tabOverlay, LangKey::IDS_SETTING_OVERLAY_CAPTION},
            {d.tabVideoEffect, LangKey::IDS_SETTING_VIDEOEFFECT_CAPTION}};
        // Tab captions are checked through the tab widget, because a page widget has no caption of
        // its own.
        for (const auto& [tab, key] : tabs)
            EXPECT_EQ(d.PageControl->tabText(d.PageControl->indexOf(tab)).toStdString(), lang(key));
        // The hidden page is there but not offered; the first page is in view.
        EXPECT_FALSE(d.PageControl->isTabVisible(TfrmSetting::pgGenerateMode));
        EXPECT_EQ(d.PageControl->currentIndex(), TfrmSetting::pgCodec);
        // The component's "default" audio format shows as the table's text.
        EXPECT_EQ(d.cmbAudioFormat->itemText(0).toStdString(),
                  lang(LangKey::IDS_SETTING_CODEC_COMBO_AUDIOFORMAT_0));

        // No visible text is a built-in English text.
        const std::vector<std::string> english = builtInTextsShown(&d);
        EXPECT_TRUE(english.empty()) << english.front();
    });
}

// ---- what the buttons apply ----------------------------------------------------------

TEST_F(FormSettingTest, OKWithoutTouchingAnythingAppliesNothing)
{
    MainFixture f;
    // Snapshots the interval and clears the recorded property writes, so only writes made by the
    // dialog are counted.
    FakeCaptureComponent& c = f.component();
    // A positive brightness shows as 0 on its slider and must survive.
    c.SetProperty("VideoProcessing_Brightness", std::int64_t{40});
    const auto interval = GlobalVars.AutoShotInterval;
    c.propertySets.clear();
    withDialog(f.window(), [](TfrmSetting& d) {
        // No page counts as changed right after opening, so Apply starts disabled.
        for (bool flag : d.PageChanged)
            EXPECT_FALSE(flag);
        EXPECT_FALSE(d.btnApply->isEnabled());
        d.btnOK->click();
    });
    // An untouched OK writes no property at all. The positive brightness therefore keeps its 40,
    // although its slider showed 0.
    EXPECT_TRUE(c.propertySets.empty()) << c.propertySets.front();
    EXPECT_EQ(intProperty(c, "VideoProcessing_Brightness"), 40);
    EXPECT_EQ(GlobalVars.AutoShotInterval, interval);
}

TEST_F(FormSettingTest, ApplyAppliesThePageInViewAndOKTheOtherChangedPages)
{
    MainFixture f;
    FakeCaptureComponent& c = f.component();
    withDialog(f.window(), [&](TfrmSetting& d) {
        // Video Effect: changed, Apply enabled only on that page.
        d.PageControl->setCurrentIndex(TfrmSetting::pgVideoEffect);
        d.chkGreyColor->click();
        EXPECT_TRUE(d.btnApply->isEnabled());
        // Apply follows the page in view: it is enabled only while the current page is marked
        // changed.
        d.PageControl->setCurrentIndex(TfrmSetting::pgCodec);
        EXPECT_FALSE(d.btnApply->isEnabled());
        d.PageControl->setCurrentIndex(TfrmSetting::pgVideoEffect);
        d.btnApply->click();
        EXPECT_TRUE(c.BoolProperty("VideoProcessing_GrayScale"));
        EXPECT_FALSE(d.btnApply->isEnabled());
        // Apply clears the applied page's changed mark, so OK does not write that page again.
        EXPECT_FALSE(d.PageChanged[TfrmSetting::pgVideoEffect]);
        // A later change on another page waits for OK.
        d.PageControl->setCurrentIndex(TfrmSetting::pgShotFrame);
        // Picture type 0 enables the bitmap formats. The format choice stays unwritten (property
        // still 0) until OK.
        d.rdgPictureType0->click();
        d.rdgBitmapFormatButtons[2]->click();
        EXPECT_EQ(intProperty(c, "FrameGrabberRGBFormat"), 0);
        c.propertySets.clear();
        d.btnOK->click();
    });
    EXPECT_EQ(intProperty(c, "FrameGrabberRGBFormat"), 2); // "RGB24"
    // Only the Shot Frame page applied at OK.
    for (const std::string& name : c.propertySets)
        EXPECT_EQ(name.rfind("VideoProcessing_", 0), std::string::npos) << name;
}

// The fake component records every property name it is set in propertySets, in order. Each page
// must write its properties in exactly the listed order.
TEST_F(FormSettingTest, EachPageAppliesItsPropertiesInItsOrder)
{
    using Names = std::vector<std::string>;
    struct Case {
        TfrmSetting::Page page;
        Names names;
    };
    const std::vector<Case> cases = {
        {TfrmSetting::pgCodec,
         {"AudioFormat", "RecordingMethod", "CompressionMode", "CompressionType", "VideoCompressor",
          "AudioCompressor"}},
        {TfrmSetting::pgShotFrame,
         {"AutoFilePrefix", "AutoFileName", "BurstCount", "BurstInterval", "FrameGrabberRGBFormat",
          "FrameCaptureZoomSize"}},
        {TfrmSetting::pgOverlay,
         {"TextOverlay_String", "TextOverlay_Enabled", "TextOverlay_Left", "TextOverlay_Top",
          "TextOverlay_Right", "TextOverlay_Transparent", "TextOverlay_Align"}},
        // Brightness and contrast untouched: not written.
        {TfrmSetting::pgVideoEffect,
         {"VideoProcessing_Rotation", "VideoProcessing_Deinterlacing", "VideoProcessing_FlipVertical",
          "VideoProcessing_FlipHorizontal", "VideoProcessing_GrayScale", "VideoProcessing_InvertColors",
          "VideoProcessing_Saturation", "VideoProcessing_Hue"}},
    };
    for (const Case& k : cases) {
        MainFixture f;
        FakeCaptureComponent& c = f.component();
        withDialog(f.window(), [&](TfrmSetting& d) {
            // ASF with the compression settings as the disabled controls show them.
            d.rdgCompressionModeButtons[1]->click();
            d.chkEnaleVideoCompression->setChecked(false);
            d.rdgCodecType1->click();
            // The hidden page's choice goes with the Shot Frame page.
            d.rdgGenerateMode0->setChecked(true);
            c.propertySets.clear();
            d.PageControl->setCurrentIndex(k.page);
            // Marking the page changed by hand and updating the button makes Apply write the whole
            // page without touching its other controls.
            d.PageChanged[static_cast<std::size_t>(k.page)] = true;
            d.UpdateApplyButton();
            d.btnApply->click();
            // Cancel after Apply closes the dialog; what Apply wrote stays.
            d.btnCancel->click();
        });
        EXPECT_EQ(c.propertySets, k.names) << k.page;
        if (k.page == TfrmSetting::pgCodec) {
            EXPECT_EQ(intProperty(c, "RecordingMethod"), app::rm_ASF);
            EXPECT_EQ(intProperty(c, "CompressionMode"), app::cm_CompressOnTheFly);
            EXPECT_EQ(intProperty(c, "CompressionType"), 1); // audio only
        }
        if (k.page == TfrmSetting::pgShotFrame) {
            EXPECT_EQ(intProperty(c, "AutoFileName"), app::fn_Sequential);
        }
    }
}

TEST_F(FormSettingTest, CancelKeepsOnlyTheLiveItems)
{
    MainFixture f;
    FakeCaptureComponent& c = f.component();
    // The JPEG type and both compressors at 0 are saved to Capture.ini first, so the before text
    // reflects them.
    GlobalVars.ShotImageType = settings::pfJPG;
    c.SetProperty("VideoCompressor", std::int64_t{0});
    c.SetProperty("AudioCompressor", std::int64_t{0});
    ASSERT_TRUE(f.window().Settings().SaveGlobalSettings());
    const std::string before = fileText(f.settingsFile());
    QWidget* asfOwner = nullptr;
    // The ASF settings dialog is replaced by a recorder of the owner it is given, so clicking its
    // button opens nothing.
    f.window().ShowAsfSettingDialog = [&](QWidget* owner) { asfOwner = owner; };
    c.propertySets.clear();
    withDialog(f.window(), [&](TfrmSetting& d) {
        // Live: the compressor lists, the picture type, the compressors' dialogs.
        d.cmbVideoCodec->setCurrentIndex(1);
        emit d.cmbVideoCodec->activated(1);
        d.cmbAudioCodec->setCurrentIndex(1);
        emit d.cmbAudioCodec->activated(1);
        // The picture type acts at once: after Cancel, the shot type reads BMP rather than the
        // JPEG set above.
        d.rdgPictureType0->click();
        EXPECT_TRUE(d.rdgBitmapFormat->isEnabled());
        d.btnVideoCodecSetting->click();
        d.btnAudioCodecSetting->click();
        // Waiting for OK: everything else.
        d.rdgCodecType1->click();
        EXPECT_TRUE(d.btnASFSetting->isEnabled());
        // With ASF chosen, the video compressor list is disabled.
        EXPECT_FALSE(d.cmbVideoCodec->isEnabled());
        d.btnASFSetting->click();
        EXPECT_EQ(asfOwner, &d);
        d.txtPrefix->setText("Other");
        emit d.txtPrefix->textEdited("Other");
        d.chkFlipVertical->click();
        d.mmoText->setPlainText("text");
        d.btnCancel->click();
    });
    EXPECT_EQ(intProperty(c, "VideoCompressor"), 1);
    EXPECT_EQ(intProperty(c, "AudioCompressor"), 1);
    EXPECT_EQ(GlobalVars.ShotImageType, settings::pfBMP);
    // The last two recorded calls on the component are its settings dialogs: 1 for the video
    // compressor and 2 for the audio one.
    const std::vector<std::string> dialogs(c.calls.end() - 2, c.calls.end());
    EXPECT_EQ(dialogs, (std::vector<std::string>{"ShowDialog 1", "ShowDialog 2"}));
    // After Cancel, the only property writes are the two compressor choices; the codec type, flip
    // and text never reach the component.
    EXPECT_EQ(c.propertySets, (std::vector<std::string>{"VideoCompressor", "AudioCompressor"}));
    EXPECT_EQ(intProperty(c, "RecordingMethod"), app::rm_AVI);
    EXPECT_FALSE(c.BoolProperty("VideoProcessing_FlipVertical"));
    // Capture.ini written afterwards differs only by the live items.
    ASSERT_TRUE(f.window().Settings().SaveGlobalSettings());
    const std::string after = fileText(f.settingsFile());
    std::set<std::string> differing;
    // Every key line of the before file is compared under each listed section. A key missing from
    // a section gives "" in both texts and never counts as differing. Keys present only in after
    // are not compared.
    for (const std::string section :
         {"General", "Device", "Codec", "Shot", "Overlay", "Effect", "ASF", "Capture"}) {
        std::istringstream in(before);
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos || line[0] == '[')
                continue;
            const std::string key = line.substr(0, eq);
            if (iniValue(before, section, key) != iniValue(after, section, key))
                differing.insert(section + "/" + key);
        }
    }
    // Only the three live items may change in the saved file: both compressor indexes and the
    // picture type.
    EXPECT_EQ(differing,
              (std::set<std::string>{"Codec/AudioCodec", "Codec/VideoCodec", "Shot/ShotImageType"}));
}

// ---- effects: brightness and contrast, Reset All, labels --------------------------------

TEST_F(FormSettingTest, BrightnessIsWrittenOnlyWhenItsSliderMoved)
{
    MainFixture f;
    FakeCaptureComponent& c = f.component();
    c.SetProperty("VideoProcessing_Brightness", std::int64_t{60});
    c.SetProperty("VideoProcessing_Contrast", std::int64_t{-50});
    withDialog(f.window(), [&](TfrmSetting& d) {
        // Worked values: brightness 60 shows as slider 0, and contrast -50 shows as slider 50.
        // Labels show slider / 128 as a percent for brightness, contrast and saturation, and
        // slider / 360 for hue: 50 gives 39%, -64 gives -50%, 64 gives 50%, 90 gives 25%.
        EXPECT_EQ(d.trkBright->value(), 0);
        EXPECT_EQ(d.trkContrast->value(), 50);
        EXPECT_EQ(d.lblContrastPercent->text(), "39%");
        EXPECT_EQ(d.trkContrast->toolTip(), "39%");
        d.trkSaturation->setValue(-64);
        EXPECT_EQ(d.lblSaturationPercent->text(), "-50%");
        d.trkHue->setValue(90);
        EXPECT_EQ(d.lblHuePercent->text(), "25%");
        d.trkBright->setValue(64);
        EXPECT_EQ(d.lblBrightPercent->text(), "50%");
        // Moving the slider at all marks brightness for writing. Back at 0 it therefore stores 0,
        // replacing the 60.
        d.trkBright->setValue(0); // moved, back to 0
        d.PageControl->setCurrentIndex(TfrmSetting::pgVideoEffect);
        d.btnApply->click();
        EXPECT_EQ(intProperty(c, "VideoProcessing_Brightness"), 0);
        EXPECT_EQ(intProperty(c, "VideoProcessing_Contrast"), -50);
        // Saturation is stored with the slider's sign reversed (-64 becomes 64); hue keeps its
        // sign (90 stays 90).
        EXPECT_EQ(intProperty(c, "VideoProcessing_Saturation"), 64);
        EXPECT_EQ(intProperty(c, "VideoProcessing_Hue"), 90);
        d.btnCancel->click();
    });
    // Applying the page for a flip box keeps a positive brightness.
    c.SetProperty("VideoProcessing_Brightness", std::int64_t{60});
    withDialog(f.window(), [&](TfrmSetting& d) {
        d.chkFlipHorizontal->click();
        d.btnOK->click();
    });
    EXPECT_EQ(intProperty(c, "VideoProcessing_Brightness"), 60);
    EXPECT_TRUE(c.BoolProperty("VideoProcessing_FlipHorizontal"));
    // Reset All stores every effect neutral.
    c.SetProperty("VideoProcessing_Rotation", std::int64_t{5});
    withDialog(f.window(), [&](TfrmSetting& d) {
        // The stored rotation 5 opens with the sixth rotation button checked.
        EXPECT_TRUE(d.rdgRotationButtons[5]->isChecked());
        d.btnResetAll->click();
        d.btnOK->click();
    });
    // Reset All followed by OK stores 0 for every numeric effect, and turns the flips off.
    for (const char* name :
         {"VideoProcessing_Brightness", "VideoProcessing_Contrast", "VideoProcessing_Saturation",
          "VideoProcessing_Hue", "VideoProcessing_Rotation", "VideoProcessing_Deinterlacing"})
        EXPECT_EQ(intProperty(c, name), 0) << name;
    EXPECT_FALSE(c.BoolProperty("VideoProcessing_FlipHorizontal"));
}

// ---- overlay text --------------------------------------------------------------------

TEST_F(FormSettingTest, TextOverlayIsOnOnlyWithOverlaysOnAndAText)
{
    // Text overlay turns on only with overlays enabled and a non-empty text. The property starts
    // opposite to the expected result, so each case must really write it.
    struct Case {
        bool enableOverlay;
        const char* memo;
        bool expected;
    };
    for (const Case& k :
         {Case{true, "caption", true}, Case{true, "", false}, Case{false, "caption", false}}) {
        MainFixture f;
        GlobalVars.EnableOverlay = k.enableOverlay;
        f.component().SetProperty("TextOverlay_Enabled", !k.expected);
        withDialog(f.window(), [&](TfrmSetting& d) {
            d.mmoText->setPlainText(k.memo);
            // The page is marked changed by hand, so OK writes the overlay page whatever
            // setPlainText triggers.
            d.PageChanged[TfrmSetting::pgOverlay] = true;
            d.btnOK->click();
        });
        EXPECT_EQ(f.component().BoolProperty("TextOverlay_Enabled"), k.expected) << k.memo;
    }
}

// ---- checks before applying ------------------------------------------------------------

TEST_F(FormSettingTest, AnEmptyAutoShotIntervalStopsApplyAndOKAndAppliesNothing)
{
    MainFixture f;
    FakeCaptureComponent& c = f.component();
    const auto interval = GlobalVars.AutoShotInterval;
    // The same refusal is checked twice: through Apply with the Shot Frame page in view, and
    // through OK from the codec page.
    for (const bool underOK : {false, true}) {
        const std::size_t shown = f.messages().size();
        withDialog(f.window(), [&](TfrmSetting& d) {
            d.chkGreyColor->click(); // Video Effect changed
            d.rdgPictureType0->click();
            d.rdgBitmapFormatButtons[3]->click(); // Shot Frame changed
            d.txtAutoShotInterval->clear();
            d.chkIsTextTransparent->click(); // Overlay changed
            c.propertySets.clear();
            if (underOK) {
                d.PageControl->setCurrentIndex(TfrmSetting::pgCodec);
                d.btnOK->click();
            } else {
                d.PageControl->setCurrentIndex(TfrmSetting::pgShotFrame);
                d.btnApply->click();
            }
            // The dialog stays open and switches to the page holding the bad field. Nothing is
            // written, not even the grey change on the Video Effect page.
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.PageControl->currentIndex(), TfrmSetting::pgShotFrame);
            EXPECT_TRUE(c.propertySets.empty()) << c.propertySets.front();
            d.btnCancel->click();
        });
        // Exactly one message per attempt, quoting the empty text as an invalid integer.
        ASSERT_EQ(f.messages().size(), shown + 1);
        EXPECT_NE(f.messages().back().text.find("'' is not a valid integer value"), std::string::npos)
            << f.messages().back().text;
        EXPECT_EQ(GlobalVars.AutoShotInterval, interval);
        EXPECT_FALSE(c.BoolProperty("VideoProcessing_GrayScale"));
        EXPECT_EQ(intProperty(c, "FrameGrabberRGBFormat"), 0);
    }
}

TEST_F(FormSettingTest, NumberEditsKeepTheirTextOrFallBackOrRefuse)
{
    // What typing or pasting each text leaves in an edit that held "7"
    // (unsigned) or "-7" (signed); a refused change keeps the old text.
    struct Typed {
        QString text;
        QString unsignedResult;
        QString signedResult;
    };
    // 100000 nines, far beyond any integer type.
    const QString huge(100000, QChar('9'));
    // A single "-" or "-5" is refused in an unsigned edit but kept in a signed one. 2147483648 is
    // one past the 32-bit maximum and is refused in both, while 2147483647 is kept. An empty text
    // is always accepted.
    const std::vector<Typed> typed = {
        {"", "", ""},
        {"-", "7", "-"},
        {"-5", "7", "-5"},
        {"2147483648", "7", "-7"},
        {"99999999999", "7", "-7"},
        {"12a", "7", "-7"},
        {"a12", "7", "-7"},
        {"1e5", "7", "-7"},
        {"nan", "7", "-7"},
        {"inf", "7", "-7"},
        {huge, "7", "-7"},
        {"2147483647", "2147483647", "2147483647"},
    };
    {
        MainFixture f;
        withDialog(f.window(), [&](TfrmSetting& d) {
            // (TNumberEdit has no meta-object of its own: findChildren would
            // give every line edit.)
            std::vector<app::TNumberEdit*> edits;
            for (QLineEdit* line : d.findChildren<QLineEdit*>())
                if (auto* edit = dynamic_cast<app::TNumberEdit*>(line))
                    edits.push_back(edit);
            // Exactly eight number edits exist on the dialog. Only the cast tells them apart from
            // plain line edits.
            ASSERT_EQ(edits.size(), 8u);
            for (app::TNumberEdit* edit : edits) {
                const bool withSign = edit->kind() == app::TNumberEdit::Kind::SignedInteger;
                for (const Typed& t : typed) {
                    edit->setText(withSign ? "-7" : "7");
                    edit->selectAll();
                    // Selecting everything and inserting replaces the whole text in one step, as a
                    // paste does. A refused paste leaves "7" or "-7".
                    edit->insert(t.text); // a paste over the whole text
                    EXPECT_EQ(edit->text(), withSign ? t.signedResult : t.unsignedResult)
                        << edit->objectName().toStdString() << " '" << t.text.left(20).toStdString() << "'";
                }
                // Typing keys one at a time keeps the valid beginning.
                edit->clear();
                edit->setFocus();
                // Typed one key at a time, '1' and '2' are kept and 'a' is refused, so "12"
                // remains.
                QTest::keyClicks(edit, "12a");
                EXPECT_EQ(edit->text(), "12") << edit->objectName().toStdString();
            }
            // Positions take negatives, counts and seconds do not.
            for (const char* name :
                 {"txtTextLeft", "txtTextTop", "txtTextWidth", "txtBitmapLeft", "txtBitmapTop"})
                EXPECT_EQ(dynamic_cast<app::TNumberEdit&>(*d.findChild<QLineEdit*>(name)).kind(),
                          app::TNumberEdit::Kind::SignedInteger)
                    << name;
        });
    }

    // What the dialog makes of each edit's text: the fallback, or a message
    // naming the field with nothing applied.
    struct Applied {
        const char* edit;
        QString text;
        const char* property;  // "" for the settings record's
        std::int64_t expected; // value after OK, when no message
        bool message;
    };
    // Worked fallbacks: an empty burst count applies 1, and an empty text width applies 100. An
    // empty or lone "-" position applies 0. 5000 frames, a left of 20000 and an interval of 0 are
    // refused with a message.
    const std::vector<Applied> applied = {
        {"txtCaptureCount", "", "BurstCount", 1, false},
        {"txtCaptureCount", "5", "BurstCount", 5, false},
        {"txtCaptureCount", "5000", "BurstCount", 0, true},
        {"txtTextLeft", "", "TextOverlay_Left", 0, false},
        {"txtTextLeft", "-", "TextOverlay_Left", 0, false},
        {"txtTextLeft", "-40", "TextOverlay_Left", -40, false},
        {"txtTextLeft", "20000", "TextOverlay_Left", 0, true},
        {"txtTextWidth", "", "TextOverlay_Right", 100, false},
        {"txtBitmapTop", "-", "", 0, false},
        {"txtBitmapTop", "-30", "", -30, false},
        {"txtAutoShotInterval", "0", "", 0, true},
        {"txtAutoShotInterval", "45", "", 45, false},
    };
    MainFixture f;
    FakeCaptureComponent& c = f.component();
    for (const Applied& a : applied) {
        const std::size_t shown = f.messages().size();
        // Every target starts at 9 before each case. A refused case must leave 9 behind, and an
        // accepted one must replace it.
        c.SetProperty("BurstCount", std::int64_t{9});
        c.SetProperty("TextOverlay_Left", std::int64_t{9});
        c.SetProperty("TextOverlay_Right", std::int64_t{9});
        GlobalVars.OverlayTop = 9;
        GlobalVars.AutoShotInterval = 9;
        bool closed = false;
        withDialog(f.window(), [&](TfrmSetting& d) {
            auto* edit = dynamic_cast<app::TNumberEdit*>(d.findChild<QLineEdit*>(a.edit));
            ASSERT_NE(edit, nullptr) << a.edit;
            edit->setText(a.text);
            // Both pages are marked changed, so OK checks and applies the fields on each of them.
            d.PageChanged[TfrmSetting::pgShotFrame] = true;
            d.PageChanged[TfrmSetting::pgOverlay] = true;
            d.btnOK->click();
            closed = !d.isVisible();
        });
        const std::string what = std::string(a.edit) + " '" + a.text.toStdString() + "'";
        EXPECT_EQ(closed, !a.message) << what;
        EXPECT_EQ(f.messages().size() - shown, a.message ? 1u : 0u) << what;
        const std::string edit = a.edit;
        // An empty property name means the value lives in the global settings: the bitmap top in
        // OverlayTop, the interval in AutoShotInterval.
        const std::int64_t now = *a.property              ? intProperty(c, a.property)
                                 : edit == "txtBitmapTop" ? GlobalVars.OverlayTop
                                                          : GlobalVars.AutoShotInterval;
        EXPECT_EQ(now, a.message ? 9 : a.expected) << what;
    }
}

TEST_F(FormSettingTest, UnsafeShotPrefixesAreRefused)
{
    MainFixture f;
    FakeCaptureComponent& c = f.component();
    // Refused prefixes: an absolute path, a path climbing to the parent folder, 65 characters, and
    // an empty prefix.
    for (const std::string& prefix :
         {std::string("/tmp/x"), std::string("../up"), std::string(65, 'p'), std::string("")}) {
        const std::size_t shown = f.messages().size();
        const std::string before = c.StringProperty("AutoFilePrefix");
        withDialog(f.window(), [&](TfrmSetting& d) {
            d.PageControl->setCurrentIndex(TfrmSetting::pgShotFrame);
            d.txtPrefix->setText(QString::fromStdString(prefix));
            emit d.txtPrefix->textEdited(d.txtPrefix->text());
            d.btnApply->click();
            // Each refusal leaves the page marked changed, so Apply stays enabled. It shows one
            // message and leaves the component's prefix as it was.
            EXPECT_TRUE(d.btnApply->isEnabled());
        });
        EXPECT_EQ(f.messages().size(), shown + 1) << prefix;
        EXPECT_EQ(c.StringProperty("AutoFilePrefix"), before) << prefix;
    }
    const std::size_t shown = f.messages().size();
    withDialog(f.window(), [&](TfrmSetting& d) {
        // 64 characters is accepted and written through OK.
        d.txtPrefix->setText(QString::fromStdString(std::string(64, 'p')));
        emit d.txtPrefix->textEdited(d.txtPrefix->text());
        d.btnOK->click();
    });
    EXPECT_EQ(f.messages().size(), shown);
    EXPECT_EQ(c.StringProperty("AutoFilePrefix"), std::string(64, 'p'));
}

// ---- the overlay picture -------------------------------------------------------------

TEST_F(FormSettingTest, AChosenOverlayPictureActsAtOnceAndBadOnesChangeNothing)
{
    MainFixture f;
    TfrmMain& w = f.window();
    const std::string folder = f.dir().path().string() + "/";
    const std::string good = folder + "logo.bmp";
    writeBmp(good, 200, 101, qRgb(250, 10, 10));
    const std::string old = folder + "old.bmp";
    writeBmp(old, 20, 10, qRgb(10, 250, 10));
    const std::string text = folder + "notes.bmp";
    std::ofstream(text) << "this is not a picture\n";
    // A BMP header that asks for 60000 x 60000 pixels.
    const std::string huge = folder + "huge.bmp";
    {
        QImage small(2, 2, QImage::Format_RGB888);
        small.fill(Qt::white);
        ASSERT_TRUE(small.save(QString::fromStdString(huge), "BMP"));
        std::fstream bmp(huge, std::ios::in | std::ios::out | std::ios::binary);
        const std::int32_t side = 60000;
        bmp.seekp(18);
        bmp.write(reinterpret_cast<const char*>(&side), 4);
        bmp.write(reinterpret_cast<const char*>(&side), 4);
    }
    // Bytes 0xFF and 0xFE never occur in UTF-8, so this name cannot be decoded as UTF-8.
    const std::string notUtf8 = folder + "bad\xff\xfe.bmp";

    // The 20 x 10 green picture is published as the current overlay at (12, 34), size 100. Refused
    // picks must leave exactly this in place.
    GlobalVars.EnableOverlay = true;
    GlobalVars.OverlayBitmapFile = old;
    GlobalVars.OverlayBitmap = std::make_shared<QImage>(QString::fromStdString(old));
    GlobalVars.OverlayLeft = 12;
    GlobalVars.OverlayTop = 34;
    GlobalVars.OverlaySize = 100;
    w.PublishOverlay();

    // Refused picks and a cancelled one keep the old picture.
    for (const std::optional<std::string>& pick :
         {std::optional<std::string>(notUtf8), std::optional<std::string>(folder + "missing.bmp"),
          std::optional<std::string>(text), std::optional<std::string>(huge), std::optional<std::string>()}) {
        const std::size_t shown = f.messages().size();
        withDialog(w, [&](TfrmSetting& d) {
            d.SetOverlayPicker([&](QWidget*, const QString& title, const QString&) {
                EXPECT_EQ(title.toStdString(), lang(LangKey::MSG_SETTING_OVERLAY_OPENIMAGEFILE));
                return pick;
            });
            d.btnOverlayBrowse->click();
            // After a refused pick the dialog still shows the old picture, and the overlay page is
            // not marked changed.
            EXPECT_FALSE(d.imgOverlayBitmap->pixmap().isNull());
            EXPECT_FALSE(d.PageChanged[TfrmSetting::pgOverlay]);
            d.btnCancel->click();
        });
        EXPECT_EQ(GlobalVars.OverlayBitmapFile, old);
        ASSERT_TRUE(GlobalVars.OverlayBitmap);
        EXPECT_EQ(GlobalVars.OverlayBitmap->size(), QSize(20, 10));
        ASSERT_TRUE(w.CurrentOverlay());
        EXPECT_EQ(w.CurrentOverlay()->picture.size(), QSize(20, 10));
        if (pick) {
            ASSERT_EQ(f.messages().size(), shown + 1) << *pick;
            const std::string expected = settings::ToDisplayText(
                settings::FormatText(LangKey::MSG_APPLICATION_BADFILE,
                                     {QFile::decodeName(QByteArray::fromStdString(*pick)).toStdString()}));
            EXPECT_EQ(f.messages().back().text, expected);
        } else {
            EXPECT_EQ(f.messages().size(), shown);
        }
    }

    // A good pick is on the preview before OK, at its position, and Cancel keeps it.
    withDialog(w, [&](TfrmSetting& d) {
        d.SetOverlayPicker([&](QWidget*, const QString&, const QString&) { return std::optional(good); });
        d.imgOverlayBitmap->setFocus();
        // Clicking the picture preview opens the picker just as the Browse button does.
        QTest::mouseClick(d.imgOverlayBitmap, Qt::LeftButton);
        // A good pick marks the overlay page changed and is published at once. It takes the
        // position already stored, (12, 34), before any OK.
        EXPECT_TRUE(d.PageChanged[TfrmSetting::pgOverlay]);
        EXPECT_EQ(GlobalVars.OverlayBitmapFile, good);
        auto overlay = w.CurrentOverlay();
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->picture.size(), QSize(200, 101));
        EXPECT_EQ(overlay->left, 12);
        EXPECT_EQ(overlay->top, 34);
        d.btnCancel->click();
    });
    // Cancel does not undo a published pick: the file name and the 200 x 101 picture stay.
    EXPECT_EQ(GlobalVars.OverlayBitmapFile, good);
    ASSERT_TRUE(w.CurrentOverlay());
    EXPECT_EQ(w.CurrentOverlay()->picture.size(), QSize(200, 101));
}

// ---- round trip through Capture.ini ----------------------------------------------------

TEST_F(FormSettingTest, EveryValueReachesCaptureIniAndComesBackAtTheNextStart)
{
    MainFixture f;
    const std::string picture = f.dir().path().string() + "/mark.bmp";
    writeBmp(picture, 30, 20, qRgb(0, 0, 255));
    GlobalVars.EnableOverlay = true;
    withDialog(f.window(), [&](TfrmSetting& d) {
        d.rdgCompressionModeButtons[1]->click();
        d.rdgCodecType1->click();
        d.chkEnaleVideoCompression->setChecked(false);
        d.chkEnableAudioCompression->setChecked(true);
        d.cmbAudioFormat->setCurrentIndex(2);
        emit d.cmbAudioFormat->activated(2);
        d.cmbVideoCodec->setCurrentIndex(2);
        emit d.cmbVideoCodec->activated(2);
        d.txtPrefix->setText("Snap");
        emit d.txtPrefix->textEdited("Snap");
        d.txtCaptureCount->setText("4");
        d.txtAutoShotInterval->setText("25");
        d.rdgPictureType0->click();
        // Saved as format 4, as the key table below shows.
        d.rdgBitmapFormatButtons[4]->click(); // "RGB556" stores RGB555
        d.trkPictureSize->setValue(50);
        d.mmoText->setPlainText("first line\nsecond line\n\nlast");
        d.txtTextLeft->setText("-12");
        d.txtTextTop->setText("16");
        d.txtTextWidth->setText("300");
        d.chkIsTextTransparent->setChecked(false);
        d.rdgTextAlignButtons[2]->click();
        d.SetOverlayPicker([&](QWidget*, const QString&, const QString&) { return std::optional(picture); });
        d.btnOverlayBrowse->click();
        d.txtBitmapLeft->setText("40");
        d.txtBitmapTop->setText("-8");
        d.trkBitmapSize->setValue(150);
        d.chkIsBitmapTransparent->setChecked(false);
        d.rdgRotationButtons[6]->click();
        d.rdgDeinterlaceButtons[1]->click();
        d.chkFlipVertical->click();
        d.chkInvertColors->click();
        // Sliders are stored with these signs: brightness 100 becomes -100, contrast 30 becomes
        // -30, saturation -45 becomes 45, and hue -120 stays -120.
        d.trkBright->setValue(100);
        d.trkContrast->setValue(30);
        d.trkSaturation->setValue(-45);
        d.trkHue->setValue(-120);
        d.btnOK->click();
    });
    ASSERT_TRUE(f.messages().empty()) << f.messages().front().text;
    ASSERT_TRUE(f.window().Settings().SaveGlobalSettings());
    const std::string ini = fileText(f.settingsFile());
    // The text's line breaks are stored as #13 marks, and each effect is stored with the slider
    // sign worked out above. Keys such as PictrueSize are matched as the file spells them.
    const std::vector<std::tuple<const char*, const char*, std::string>> keys = {
        {"Codec", "CodecType", "1"},
        {"Codec", "VideoCodec", "2"},
        {"Codec", "CompressionMode", "1"},
        {"Codec", "CompressionType", "1"},
        {"Shot", "ShotFrame", "Snap"},
        {"Shot", "BurstCount", "4"},
        {"Shot", "AutoShotFrameInterval", "25"},
        {"Shot", "ShotImageType", "0"},
        {"Shot", "BitmapFormat", "4"},
        {"Shot", "PictrueSize", "50"},
        {"Overlay", "OverlayText", "first line#13second line#13#13last"},
        {"Overlay", "TextLeft", "-12"},
        {"Overlay", "TextTop", "16"},
        {"Overlay", "TextRight", "300"},
        {"Overlay", "TextTransparent", "0"},
        {"Overlay", "TextAlign", "2"},
        {"Overlay", "BitmapFileName", picture},
        {"Overlay", "BitmapOverlayLeft", "40"},
        {"Overlay", "BitmapOverlayTop", "-8"},
        {"Overlay", "BitmapOverlaySize", "150"},
        {"Overlay", "BitmapOverlayTransparent", "0"},
        {"Effect", "Rotation", "6"},
        {"Effect", "Deinterlacing", "1"},
        {"Effect", "FlipVertical", "1"},
        {"Effect", "FlipHorizontal", "0"},
        {"Effect", "GrayScale", "0"},
        {"Effect", "InvertColors", "1"},
        {"Effect", "Brightness", "-100"},
        {"Effect", "Contrast", "-30"},
        {"Effect", "Saturation", "45"},
        {"Effect", "Hue", "-120"},
    };
    for (const auto& [section, key, value] : keys)
        EXPECT_EQ(iniValue(ini, section, key), value) << section << "/" << key;
    // The audio format reaches the component, and the text comes back from the component with CRLF
    // line breaks.
    EXPECT_EQ(f.component().IntProperty("AudioFormat"), 2);
    EXPECT_EQ(f.component().StringProperty("TextOverlay_String"), "first line\r\nsecond line\r\n\r\nlast");

    // The next start over the same state folder shows every value.
    f.start(simulatedDevices());
    withDialog(f.window(), [&](TfrmSetting& d) {
        EXPECT_TRUE(d.rdgCodecType1->isChecked());
        EXPECT_FALSE(d.cmbVideoCodec->isEnabled());
        EXPECT_EQ(d.cmbVideoCodec->currentIndex(), 2);
        EXPECT_TRUE(d.rdgCompressionModeButtons[1]->isChecked());
        EXPECT_FALSE(d.chkEnaleVideoCompression->isChecked());
        EXPECT_TRUE(d.chkEnableAudioCompression->isChecked());
        EXPECT_EQ(d.txtPrefix->text(), "Snap");
        EXPECT_EQ(d.txtCaptureCount->text(), "4");
        EXPECT_EQ(d.txtAutoShotInterval->text(), "25");
        EXPECT_TRUE(d.rdgPictureType0->isChecked());
        EXPECT_TRUE(d.rdgBitmapFormatButtons[4]->isChecked());
        EXPECT_EQ(d.trkPictureSize->value(), 50);
        EXPECT_EQ(d.txtSize->text(), "50%");
        EXPECT_EQ(d.mmoText->toPlainText(), "first line\nsecond line\n\nlast");
        EXPECT_EQ(d.txtTextLeft->text(), "-12");
        EXPECT_EQ(d.txtTextTop->text(), "16");
        EXPECT_EQ(d.txtTextWidth->text(), "300");
        EXPECT_FALSE(d.chkIsTextTransparent->isChecked());
        EXPECT_TRUE(d.rdgTextAlignButtons[2]->isChecked());
        EXPECT_FALSE(d.imgOverlayBitmap->pixmap().isNull());
        EXPECT_EQ(d.txtBitmapLeft->text(), "40");
        EXPECT_EQ(d.txtBitmapTop->text(), "-8");
        EXPECT_EQ(d.trkBitmapSize->value(), 150);
        EXPECT_FALSE(d.chkIsBitmapTransparent->isChecked());
        EXPECT_TRUE(d.rdgRotationButtons[6]->isChecked());
        EXPECT_TRUE(d.rdgDeinterlaceButtons[1]->isChecked());
        EXPECT_TRUE(d.chkFlipVertical->isChecked());
        EXPECT_FALSE(d.chkFlipHorizontal->isChecked());
        EXPECT_TRUE(d.chkInvertColors->isChecked());
        EXPECT_EQ(d.trkBright->value(), 100);
        EXPECT_EQ(d.trkContrast->value(), 30);
        EXPECT_EQ(d.trkSaturation->value(), -45);
        EXPECT_EQ(d.trkHue->value(), -120);
        d.btnCancel->click();
    });
    EXPECT_EQ(GlobalVars.OverlayBitmapFile, picture);
    ASSERT_TRUE(GlobalVars.OverlayBitmap);
    EXPECT_EQ(GlobalVars.OverlayBitmap->size(), QSize(30, 20));
}

TEST(OverlayLineBreaks, EveryLineBreakIsStoredAsOneMarkAndReadBackAsCRLF)
{
    struct Case {
        std::string text, stored;
    };
    for (const Case& c : {Case{"a\r\nb", "a#13b"}, Case{"a\nb\rc", "a#13b#13c"}, Case{"\r\n\r\n", "#13#13"},
                          Case{"plain", "plain"}}) {
        EXPECT_EQ(app::EncodeOverlayLineBreaks(c.text), c.stored);
        std::string back = c.text;
        // Builds the expected decoded text: every CRLF or lone CR or LF becomes CRLF, and the scan
        // resumes after the two inserted characters. So "a\nb\rc" becomes "a\r\nb\r\nc", and
        // "\r\n\r\n" stays as it is.
        for (std::size_t at = 0; (at = back.find_first_of("\r\n", at)) != std::string::npos;) {
            const std::size_t len = back.compare(at, 2, "\r\n") == 0 ? 2 : 1;
            back.replace(at, len, "\r\n");
            at += 2;
        }
        EXPECT_EQ(app::DecodeOverlayLineBreaks(c.stored), back);
    }
}

} // namespace
} // namespace quorvid::test
