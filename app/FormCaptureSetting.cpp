/*
 * Builds and runs the capture settings dialog, a two-tab window: the General tab edits
 * capture-component properties, global settings, the storage folder and two hotkeys, and the
 * Screen Record tab edits the screen recorder and the capture region. LoadSettings copies values
 * from the main window's component, recorder, GlobalVars and hotkeys into the controls, and
 * SaveSettings writes them back, clipping the region to the screen. The constructor runs
 * buildControls before ApplyLanguage and before setting the spin-box ranges, since both touch the
 * widgets it makes. The screen size is read once at creation and serves the ranges, the
 * full-screen choice and the clipping. The folder picker is injectable; when none is given,
 * QFileDialog is used.
 */
#include "app/FormCaptureSetting.h"

#include "app/CaptureComponent.h"
#include "app/MainUnit.h"
#include "app/Prompts.h"
#include "app/SettingsStore.h"
#include "app/TraviskWrapper.h"
#include "app/controls/HotKeyEdit.h"
#include "app/controls/NamedControl.h"
#include "app/controls/PercentText.h"
#include "pellicor/Pellicor.h"
#include "platform/log/Log.h"
#include "platform/x11/HotKeyText.h"
#include "settings/AppPaths.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace quorvid::app {

namespace {

// The category under which this dialog logs its warnings.
const platform::LogCategory kLog{"app.capturesetting"};

using settings::GlobalVars;
using settings::LangKey;

// Looks up a language key's text and turns its display form into a QString for a widget.
QString T(LangKey key)
{
    return QString::fromStdString(settings::ToDisplayText(settings::Lang(key)));
}

// Where the dialog opens: the position designed with it, not centred on the
// main window.
constexpr int kDesignedLeft = 262;
// With kDesignedLeft, the fixed screen position the constructor passes to move().
constexpr int kDesignedTop = 154;

// The lines of one of the screen recorder's lists (one entry a line).
QStringList linesOf(const std::string& text)
{
    // Splits on '\n' and drops one '\r' from each line's end. Trace: "a\r\nb\n" gives "a" and "b"
    // with no empty last entry, "a\n\nb" gives "a", "" and "b", and an empty text gives an empty
    // list.
    QStringList lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // The bytes are decoded as UTF-8.
        lines << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

// Compares through QString with Qt's case folding, so letters beyond ASCII also match regardless
// of case.
bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Whether the storage layout can be made under the folder: the "Quorvid"
// folder there (existing or not) takes a new folder. Probed with a folder
// made and removed at once, since root passes every permission test and
// still cannot write in sysfs or on a read-only mount.
bool storageFolderWritable(const std::string& folder)
{
    namespace fs = std::filesystem;
    // The error_code overloads report failure instead of throwing; on an error is_directory
    // returns false and the folder is refused.
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return false;
    fs::path probeIn = fs::path(folder) / "Quorvid";
    // When the folder holds no "Quorvid" entry, the probe goes in the folder itself; when that
    // entry exists but is not a directory, the layout cannot be made and the folder fails.
    if (!fs::exists(probeIn, ec))
        probeIn = fs::path(folder);
    else if (!fs::is_directory(probeIn, ec))
        return false;
    // mkdtemp needs a writable buffer ending in XXXXXX; it replaces those characters in place, so
    // probe then names the folder it made.
    std::string probe = (probeIn / ".quorvid-probe-XXXXXX").string();
    if (!mkdtemp(probe.data()))
        return false;
    // The result of the removal is not checked: once mkdtemp succeeded the folder counts as
    // writable.
    fs::remove(probe, ec);
    return true;
}

// Returns an empty string when the user cancels; btnBrowseClick treats empty as no choice.
std::string defaultPickFolder(QWidget* parent, const QString& title, const std::string& start)
{
    const QString chosen = QFileDialog::getExistingDirectory(parent, title, QString::fromStdString(start));
    if (chosen.isEmpty())
        return {};
    // QFileDialog hands back Qt's decoding of the name: back to the bytes.
    return QFile::encodeName(chosen).toStdString();
}

} // namespace

// Stays on top of other windows; btnSelectFixedRegionClick hides it for that reason while an area
// is chosen.
TfrmCaptureSetting::TfrmCaptureSetting(TfrmMain& main, FolderPicker pickFolder)
    : QDialog(&main, Qt::Dialog | Qt::WindowStaysOnTopHint), main_(main), pickFolder_(std::move(pickFolder))
{
    setObjectName("frmCaptureSetting");
    // An empty FolderPicker falls back to the QFileDialog picker.
    if (!pickFolder_)
        pickFolder_ = defaultPickFolder;
    // Read once: later changes to the screen do not reach the ranges, the full-screen values or
    // the clipping.
    screen_ = main_.ScreenSize();
    buildControls();
    // Creation: the native format only in DV mode, the texts, the limits.
    GroupBoxNativeFormat->setVisible(GlobalVars.WorkMode == settings::wmDV);
    ApplyLanguage();
    // Width and height within the screen; left and top such that a region of
    // the smallest size still lies on it, so what OK stores can be recorded.
    const int screenW = std::max(screen_.width(), 10);
    // The floor of 10 keeps every range valid: a screen reported as 0 wide gives width 10 to 10
    // and left 0 to 0. On 1920 by 1080, width runs 10 to 1920 and left 0 to 1910.
    const int screenH = std::max(screen_.height(), 10);
    RxedtWidth->setRange(10, screenW);
    RxedtHeight->setRange(10, screenH);
    RxedttLeft->setRange(0, screenW - 10);
    RxedtTop->setRange(0, screenH - 10);
    // Capture rate, play rate and key-frame rate share the range 1 to 200.
    for (QSpinBox* rate : {RxedtFPS, RxedtRate, RxedtKeyFrameRate})
        rate->setRange(1, 200);
    // Sizes the client area first, then places the window at the designed position.
    resize(kClientWidth, kClientHeight);
    move(kDesignedLeft, kDesignedTop);
}

// Makes every widget, places it in its group box and tab, and connects the signals; the members
// are null until this runs.
void TfrmCaptureSetting::buildControls()
{
    auto* outer = new QVBoxLayout(this);
    PageControl = makeNamed<QTabWidget>("PageControl", this);
    outer->addWidget(PageControl);

    // ---- General ----
    tabGeneral = makeNamed<QWidget>("tabGeneral", PageControl);
    PageControl->addTab(tabGeneral, QString());
    auto* general = new QGridLayout(tabGeneral);

    GroupBoxAutoShot = makeNamed<QGroupBox>("GroupBoxAutoShot", tabGeneral);
    chkEnableAutoShot = makeNamed<QCheckBox>("chkEnableAutoShot", GroupBoxAutoShot);
    (new QVBoxLayout(GroupBoxAutoShot))->addWidget(chkEnableAutoShot);
    GroupBoxOverlay = makeNamed<QGroupBox>("GroupBoxOverlay", tabGeneral);
    chkEnableOverlay = makeNamed<QCheckBox>("chkEnableOverlay", GroupBoxOverlay);
    (new QVBoxLayout(GroupBoxOverlay))->addWidget(chkEnableOverlay);
    GroupBoxAudioSettings = makeNamed<QGroupBox>("GroupBoxAudioSettings", tabGeneral);
    chkEnableAudioRecording = makeNamed<QCheckBox>("chkEnableAudioRecording", GroupBoxAudioSettings);
    chkEnableAudioRendering = makeNamed<QCheckBox>("chkEnableAudioRendering", GroupBoxAudioSettings);
    auto* audio = new QVBoxLayout(GroupBoxAudioSettings);
    audio->addWidget(chkEnableAudioRecording);
    audio->addWidget(chkEnableAudioRendering);
    GroupBoxNativeFormat = makeNamed<QGroupBox>("GroupBoxNativeFormat", tabGeneral);
    chkNativeFormat = makeNamed<QCheckBox>("chkNativeFormat", GroupBoxNativeFormat);
    (new QVBoxLayout(GroupBoxNativeFormat))->addWidget(chkNativeFormat);

    // One group box holding a slider, its value label and a reset button; the reference parameters
    // fill the dialog's members.
    auto slider = [&](QGroupBox*& box, const char* boxName, QSlider*& s, const char* sliderName, QLabel*& l,
                      const char* labelName, QPushButton*& reset, const char* resetName, int min, int max,
                      int step) {
        box = makeNamed<QGroupBox>(boxName, tabGeneral);
        s = makeNamed<QSlider>(sliderName, Qt::Horizontal, box);
        s->setRange(min, max);
        s->setPageStep(step);
        s->setSingleStep(step);
        l = makeNamed<QLabel>(labelName, box);
        l->setMinimumWidth(40);
        reset = makeDialogButton(resetName, box);
        auto* row = new QHBoxLayout(box);
        row->addWidget(s, 1);
        row->addWidget(l);
        row->addWidget(reset);
    };
    // Volume runs 0 to 65535 in steps of 400 and balance -32768 to 32767 in steps of 800; the
    // reset values set later lie within these ranges.
    slider(grpVolume, "grpVolume", trkVolume, "trkVolume", lblVolume, "lblVolume", btnVolumeReset,
           "btnVolumeReset", 0, 65535, 400);
    slider(grpBalance, "grpBalance", trkBalance, "trkBalance", lblBalance, "lblBalance", btnBalanceReset,
           "btnBalanceReset", -32768, 32767, 800);

    grpStoragePath = makeNamed<QGroupBox>("grpStoragePath", tabGeneral);
    txtStoragePath = makeNamed<QLineEdit>("txtStoragePath", grpStoragePath);
    // Read-only: only LoadSettings and btnBrowseClick set this text.
    txtStoragePath->setReadOnly(true);
    btnBrowse = makeDialogButton("btnBrowse", grpStoragePath);
    auto* storage = new QHBoxLayout(grpStoragePath);
    storage->addWidget(txtStoragePath, 1);
    storage->addWidget(btnBrowse);

    grpVideoRecord = makeNamed<QGroupBox>("grpVideoRecord", tabGeneral);
    lblRecordHotKey = makeNamed<QLabel>("lblRecordHotKey", grpVideoRecord);
    lblShotHotKey = makeNamed<QLabel>("lblShotHotKey", grpVideoRecord);
    HotKey = makeNamed<THotKeyEdit>("HotKey", grpVideoRecord);
    HotKeyF2 = makeNamed<THotKeyEdit>("HotKeyF2", grpVideoRecord);
    auto* keys = new QHBoxLayout(grpVideoRecord);
    keys->addWidget(lblRecordHotKey);
    keys->addWidget(HotKey, 1);
    keys->addWidget(lblShotHotKey);
    keys->addWidget(HotKeyF2, 1);
    // Designed but never shown: its caption is still applied.
    grpScreenRecordHotKey = makeNamed<QGroupBox>("grpScreenRecordHotKey", tabGeneral);
    grpScreenRecordHotKey->hide();

    general->addWidget(GroupBoxAutoShot, 0, 0);
    general->addWidget(GroupBoxOverlay, 0, 1);
    general->addWidget(GroupBoxAudioSettings, 1, 0);
    general->addWidget(GroupBoxNativeFormat, 1, 1);
    general->addWidget(grpVolume, 2, 0);
    general->addWidget(grpBalance, 2, 1);
    general->addWidget(grpStoragePath, 3, 0, 1, 2);
    general->addWidget(grpVideoRecord, 4, 0, 1, 2);
    general->setRowStretch(5, 1);

    // ---- Screen Record ----
    TabSheet1 = makeNamed<QWidget>("TabSheet1", PageControl);
    PageControl->addTab(TabSheet1, QString());
    auto* screen = new QGridLayout(TabSheet1);

    grpAVICodec = makeNamed<QGroupBox>("grpAVICodec", TabSheet1);
    lblVideoCodec = makeNamed<QLabel>("lblVideoCodec", grpAVICodec);
    cbbVideoCodec = makeNamed<QComboBox>("cbbVideoCodec", grpAVICodec);
    btnVideoCodecSetting = makeDialogButton("btnVideoCodecSetting", grpAVICodec);
    auto* codec = new QGridLayout(grpAVICodec);
    codec->addWidget(lblVideoCodec, 0, 0);
    codec->addWidget(cbbVideoCodec, 0, 1);
    codec->addWidget(btnVideoCodecSetting, 0, 2);
    codec->setColumnStretch(1, 1);

    grpAudioFormat = makeNamed<QGroupBox>("grpAudioFormat", TabSheet1);
    lblAudioformat = makeNamed<QLabel>("lblAudioformat", grpAudioFormat);
    cbbAudioFormat = makeNamed<QComboBox>("cbbAudioFormat", grpAudioFormat);
    auto* format = new QGridLayout(grpAudioFormat);
    format->addWidget(lblAudioformat, 0, 0);
    format->addWidget(cbbAudioFormat, 0, 1);

    grpAreaSelect = makeNamed<QGroupBox>("grpAreaSelect", TabSheet1);
    rbtnNormalRegion = makeNamed<QRadioButton>("rbtnNormalRegion", grpAreaSelect);
    rbtnFixedRegion = makeNamed<QRadioButton>("rbtnFixedRegion", grpAreaSelect);
    // Hidden and left out of the grid, so the region and full-screen buttons are the only area
    // choices the user sees.
    rbtnFixedRegion->hide();
    rbtnFullScreen = makeNamed<QRadioButton>("rbtnFullScreen", grpAreaSelect);
    btnSelectFixedRegion = makeDialogButton("btnSelectFixedRegion", grpAreaSelect);
    lblLeft = makeNamed<QLabel>("lblLeft", grpAreaSelect);
    lblTop = makeNamed<QLabel>("lblTop", grpAreaSelect);
    lblWidth = makeNamed<QLabel>("lblWidth", grpAreaSelect);
    lblHeight = makeNamed<QLabel>("lblHeight", grpAreaSelect);
    RxedttLeft = makeNamed<QSpinBox>("RxedttLeft", grpAreaSelect);
    RxedtTop = makeNamed<QSpinBox>("RxedtTop", grpAreaSelect);
    RxedtWidth = makeNamed<QSpinBox>("RxedtWidth", grpAreaSelect);
    RxedtHeight = makeNamed<QSpinBox>("RxedtHeight", grpAreaSelect);
    auto* area = new QGridLayout(grpAreaSelect);
    area->addWidget(rbtnNormalRegion, 0, 0);
    area->addWidget(rbtnFullScreen, 0, 1);
    // The button spans columns 2 and 3, over the top and height edits below it.
    area->addWidget(btnSelectFixedRegion, 0, 2, 1, 2);
    area->addWidget(lblLeft, 1, 0);
    area->addWidget(RxedttLeft, 1, 1);
    area->addWidget(lblTop, 1, 2);
    area->addWidget(RxedtTop, 1, 3);
    area->addWidget(lblWidth, 2, 0);
    area->addWidget(RxedtWidth, 2, 1);
    area->addWidget(lblHeight, 2, 2);
    area->addWidget(RxedtHeight, 2, 3);

    grpScreenCapture = makeNamed<QGroupBox>("grpScreenCapture", TabSheet1);
    chkCaptureCursor = makeNamed<QCheckBox>("chkCaptureCursor", grpScreenCapture);
    chkAudioRecording = makeNamed<QCheckBox>("chkAudioRecording", grpScreenCapture);
    chkMinimizeProgram = makeNamed<QCheckBox>("chkMinimizeProgram", grpScreenCapture);
    chkFlashing = makeNamed<QCheckBox>("chkFlashing", grpScreenCapture);
    auto* capture = new QVBoxLayout(grpScreenCapture);
    for (QCheckBox* c : {chkCaptureCursor, chkAudioRecording, chkMinimizeProgram, chkFlashing})
        capture->addWidget(c);

    grpFrameRate = makeNamed<QGroupBox>("grpFrameRate", TabSheet1);
    lblCaptureRate = makeNamed<QLabel>("lblCaptureRate", grpFrameRate);
    lblPlayRate = makeNamed<QLabel>("lblPlayRate", grpFrameRate);
    lblKeyFrame = makeNamed<QLabel>("lblKeyFrame", grpFrameRate);
    RxedtFPS = makeNamed<QSpinBox>("RxedtFPS", grpFrameRate);
    RxedtRate = makeNamed<QSpinBox>("RxedtRate", grpFrameRate);
    RxedtKeyFrameRate = makeNamed<QSpinBox>("RxedtKeyFrameRate", grpFrameRate);
    auto* rates = new QGridLayout(grpFrameRate);
    rates->addWidget(lblCaptureRate, 0, 0);
    rates->addWidget(RxedtFPS, 0, 1);
    rates->addWidget(lblPlayRate, 1, 0);
    rates->addWidget(RxedtRate, 1, 1);
    rates->addWidget(lblKeyFrame, 2, 0);
    rates->addWidget(RxedtKeyFrameRate, 2, 1);

    grpPictureSaveFormat = makeNamed<QGroupBox>("grpPictureSaveFormat", TabSheet1);
    rbtnJpg = makeNamed<QRadioButton>("rbtnJpg", grpPictureSaveFormat);
    rbtnBMP = makeNamed<QRadioButton>("rbtnBMP", grpPictureSaveFormat);
    auto* pictures = new QHBoxLayout(grpPictureSaveFormat);
    pictures->addWidget(rbtnJpg);
    pictures->addWidget(rbtnBMP);

    screen->addWidget(grpAVICodec, 0, 0, 1, 2);
    screen->addWidget(grpAudioFormat, 1, 0, 1, 2);
    screen->addWidget(grpAreaSelect, 2, 0, 1, 2);
    // The capture check boxes span rows 3 and 4 of column 0; the frame rates and the picture
    // format stack beside them in column 1.
    screen->addWidget(grpScreenCapture, 3, 0, 2, 1);
    screen->addWidget(grpFrameRate, 3, 1);
    screen->addWidget(grpPictureSaveFormat, 4, 1);
    screen->setRowStretch(5, 1);

    // ---- OK / Cancel ----
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnOK = makeNamed<QPushButton>("btnOK", this);
    btnOK->setDefault(true);
    btnCancel = makeNamed<QPushButton>("btnCancel", this);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    outer->addLayout(buttons);

    // Compact spacing: the dialog is designed for a small client area.
    for (QLayout* layout : findChildren<QLayout*>()) {
        // findChildren returns only layouts made so far, so this loop must follow every layout in
        // buildControls; one made later keeps Qt's default spacing.
        layout->setContentsMargins(6, 4, 6, 4);
        layout->setSpacing(4);
    }

    // OK ends with result 1 and Cancel with 2.
    connect(btnOK, &QPushButton::clicked, this, [this] { done(1); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });
    connect(rbtnNormalRegion, &QRadioButton::clicked, this, [this] { rbtnNormalRegionClick(); });
    connect(rbtnFullScreen, &QRadioButton::clicked, this, [this] { rbtnFullScreenClick(); });
    connect(btnSelectFixedRegion, &QPushButton::clicked, this, [this] { btnSelectFixedRegionClick(); });
    connect(btnVideoCodecSetting, &QPushButton::clicked, this, [this] { btnVideoCodecSettingClick(); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(btnVolumeReset, &QPushButton::clicked, this, [this] { btnVolumeResetClick(); });
    connect(btnBalanceReset, &QPushButton::clicked, this, [this] { btnBalanceResetClick(); });
    // Either slider's move refreshes both labels and tooltips.
    connect(trkVolume, &QSlider::valueChanged, this, [this] { updateVolumeLabels(); });
    connect(trkBalance, &QSlider::valueChanged, this, [this] { updateVolumeLabels(); });
}

// Sets every caption from the language table, except the four texts at the end.
void TfrmCaptureSetting::ApplyLanguage()
{
    grpScreenCapture->setTitle(T(LangKey::IDS_CAPTURESETTING_GROUP_SCREENCAPTURE));
    grpAreaSelect->setTitle(T(LangKey::IDS_CAMERASETTING_GROUP_AREASELECT));
    rbtnNormalRegion->setText(T(LangKey::IDS_CAMERASETTING_RBUTTON_NORMALREGION));
    rbtnFixedRegion->setText(T(LangKey::IDS_CAMERASETTING_RBUTTON_FIXEDREGION));
    rbtnFullScreen->setText(T(LangKey::IDS_CAMERASETTING_RBUTTON_FULLSCREEN));
    lblLeft->setText(T(LangKey::IDS_CAMERASETTING_LBL_LEFT));
    lblTop->setText(T(LangKey::IDS_CAMERASETTING_LBL_TOP));
    lblWidth->setText(T(LangKey::IDS_CAMERASETTING_LBL_WIDTH));
    lblHeight->setText(T(LangKey::IDS_CAMERASETTING_LBL_HEIGHT));
    chkCaptureCursor->setText(T(LangKey::IDS_CAPTURESETTING_CHECK_CAPTURECURSOR));
    chkAudioRecording->setText(T(LangKey::IDS_CAPTURESETTING_CHECK_ENABLEAUDIORECORDING));
    chkEnableAudioRecording->setText(T(LangKey::IDS_CAPTURESETTING_CHECK_ENABLEAUDIORECORDING));
    chkMinimizeProgram->setText(T(LangKey::IDS_CAPTURESETTING_CHECK_MINIMIZEPROGRAM));
    chkFlashing->setText(T(LangKey::IDS_CAPTURESETTING_CHECK_ENABLEHIDEFLASHRECTANGLE));
    grpAVICodec->setTitle(T(LangKey::IDS_CAPTURESETTING_GROUP_AVICODEC));
    lblVideoCodec->setText(T(LangKey::IDS_CAMERASETTING_LBL_VIDEOCODEC));
    btnVideoCodecSetting->setText(T(LangKey::IDS_CAMERASETTING_BUTTON_VIDEOCODECSETTING));
    grpAudioFormat->setTitle(T(LangKey::IDS_CAPTURESETTING_GROUP_AUDIOFORMAT));
    lblAudioformat->setText(T(LangKey::IDS_CAMERASETTING_LBL_AUDIOFORMAT));
    grpFrameRate->setTitle(T(LangKey::IDS_CAPTURESETTING_GROUP_FRAMERATE));
    lblCaptureRate->setText(T(LangKey::IDS_CAMERASETTING_LBL_CAPTURERATE));
    lblPlayRate->setText(T(LangKey::IDS_CAMERASETTING_LBL_PLAYRATE));
    lblKeyFrame->setText(T(LangKey::IDS_CAMERASETTING_LBLKEYFRAME));
    btnSelectFixedRegion->setText(T(LangKey::IDS_CAMERASETTING_BUTTON_SELECTFIXEDREGION));
    grpPictureSaveFormat->setTitle(T(LangKey::IDS_CAPTURESETTING_GROUP_PICTURESAVEFORMAT));
    grpScreenRecordHotKey->setTitle(T(LangKey::IDS_CAPTURESETTING_GROUP_SCREENRECORDHOTKEY));
    rbtnBMP->setText(T(LangKey::IDS_CAMERASETTING_RBUTTON_BMP));
    rbtnJpg->setText(T(LangKey::IDS_CAMERASETTING_RBUTTON_JPG));
    setWindowTitle(T(LangKey::IDS_CAPTURESETTING_TITLE));
    chkEnableAutoShot->setText(T(LangKey::IDS_CAPTURESETTING_CHECK_ENABLEAUTOSHOTFRAME));
    chkEnableOverlay->setText(T(LangKey::IDS_CAPTURESETTING_CHECK_ENABLEOVERLAY));
    chkEnableAudioRendering->setText(T(LangKey::IDS_CAPTURESETTING_CHECK_ENABLEAUDIORENDERING));
    chkNativeFormat->setText(T(LangKey::IDS_CAPTURESETTING_CHECK_RECORDINNATIVE));
    btnOK->setText(T(LangKey::IDS_CAPTURESETTING_BUTTON_OK));
    btnCancel->setText(T(LangKey::IDS_CAPTURESETTING_BUTTON_CANCEL));
    btnBrowse->setText(T(LangKey::IDS_CAPTURESETTING_BUTTON_BROWSE));
    btnVolumeReset->setText(T(LangKey::IDS_CAPTURESETTING_BUTTON_VOLUMERESET));
    btnBalanceReset->setText(T(LangKey::IDS_CAPTURESETTING_BUTTON_BALANCERESET));
    PageControl->setTabText(PageControl->indexOf(tabGeneral), T(LangKey::IDS_CAPTURESETTING_GENERAL));
    grpStoragePath->setTitle(T(LangKey::IDS_CAPTURESETTING_GROUP_STORAGEPATH));
    grpVolume->setTitle(T(LangKey::IDS_CAPTURESETTING_GROUP_VOLUME));
    grpBalance->setTitle(T(LangKey::IDS_CAPTURESETTING_GROUP_BALANCE));
    // Fills the percentage labels and tooltips from the sliders' present positions, so they are
    // not blank before LoadSettings runs.
    updateVolumeLabels();
    GroupBoxAutoShot->setTitle(T(LangKey::IDS_SETTINGS_AUDIO_SHOT));
    GroupBoxOverlay->setTitle(T(LangKey::IDS_SETTINGS_OVERLAY));
    GroupBoxAudioSettings->setTitle(T(LangKey::IDS_SETTINGS_AUDIO_SETTINGS));
    GroupBoxNativeFormat->setTitle(T(LangKey::IDS_SETTINGS_NATIVE_FORMAT));
    // The window's own texts, in no language table.
    PageControl->setTabText(PageControl->indexOf(TabSheet1), "Screen Record");
    grpVideoRecord->setTitle("HotKey");
    lblShotHotKey->setText("Shot Frame Hotkey:");
    lblRecordHotKey->setText("Record Hotkey:");
}

// The same text goes to each slider's label and its tooltip; the percentage is worked out from the
// slider's own minimum and maximum.
void TfrmCaptureSetting::updateVolumeLabels()
{
    const QString volume = QString::fromStdString(
        SliderPercentTruncated(trkVolume->value(), trkVolume->minimum(), trkVolume->maximum()));
    const QString balance = QString::fromStdString(
        SliderPercentTruncated(trkBalance->value(), trkBalance->minimum(), trkBalance->maximum()));
    lblVolume->setText(volume);
    trkVolume->setToolTip(volume);
    lblBalance->setText(balance);
    trkBalance->setToolTip(balance);
}

// Besides filling the controls, loading itself writes TextOverlay_Enabled and MuteAudioRendering
// to the component, and so do the click handlers it calls; Cancel does not undo them.
void TfrmCaptureSetting::LoadSettings()
{
    CaptureComponent& orvex = main_.Orvex();
    TTravisk& travisk = *main_.Travisk;
    // 1: automatic shots and the text overlay.
    chkEnableAutoShot->setChecked(GlobalVars.EnableAutoShot);
    chkEnableOverlay->setChecked(GlobalVars.EnableOverlay);
    // The component takes the stored overlay setting as the dialog opens.
    orvex.SetProperty("TextOverlay_Enabled", GlobalVars.EnableOverlay);
    // 2: the capture component's sound, native format, input level and the storage folder.
    chkEnableAudioRecording->setChecked(orvex.BoolProperty("AudioRecording"));
    chkEnableAudioRendering->setChecked(orvex.BoolProperty("AudioDeviceRendering"));
    // Set to true both here and in SaveSettings, whatever the dialog shows.
    orvex.SetProperty("MuteAudioRendering", true);
    chkNativeFormat->setChecked(orvex.BoolProperty("RecordingInNativeFormat"));
    // A component value outside the slider's range is clamped to it by setValue.
    trkVolume->setValue(static_cast<int>(orvex.IntProperty("AudioInputLevel")));
    trkBalance->setValue(static_cast<int>(orvex.IntProperty("AudioInputBalance")));
    // Called again because setValue emits no valueChanged when the value already matches, so the
    // labels would not refresh.
    updateVolumeLabels();
    txtStoragePath->setText(QString::fromStdString(GlobalVars.StorageRoot));
    // 3: the screen recorder's cursor, sound, codec and sound format.
    chkCaptureCursor->setChecked(travisk.CaptureCursor);
    chkAudioRecording->setChecked(travisk.CaptureAudio);
    // Emptied first, so reopening never doubles the entries.
    cbbVideoCodec->clear();
    cbbVideoCodec->addItems(linesOf(travisk.VideoCodecList));
    cbbVideoCodec->setCurrentIndex(travisk.GetVideoCodecIndex());
    cbbAudioFormat->clear();
    cbbAudioFormat->addItems(linesOf(travisk.AudioFormatList));
    cbbAudioFormat->setCurrentIndex(travisk.AudioFormatIndex);
    // 4. Selecting a button runs its click handling.
    if (GlobalVars.CaptureArea == settings::caRegion) {
        rbtnNormalRegion->setChecked(true);
        rbtnNormalRegionClick();
    } else if (GlobalVars.CaptureArea == settings::caFullScreen) {
        rbtnFullScreen->setChecked(true);
        rbtnFullScreenClick();
    }
    // 5. The stored region, also behind a full-screen choice.
    RxedttLeft->setValue(GlobalVars.RegionLeft);
    RxedtTop->setValue(GlobalVars.RegionTop);
    RxedtWidth->setValue(GlobalVars.RegionWidth);
    RxedtHeight->setValue(GlobalVars.RegionHeight);
    RxedtFPS->setValue(travisk.FrameRate);
    RxedtRate->setValue(travisk.PlayRate);
    RxedtKeyFrameRate->setValue(travisk.KeyFrame);
    chkMinimizeProgram->setChecked(travisk.MinimizeOnStart);
    // Inverted: a checked box means the region frame is not shown.
    chkFlashing->setChecked(!travisk.ShowRegionFrame);
    // 6: the picture format of shots.
    (travisk.PictureFormat != 0 ? rbtnJpg : rbtnBMP)->setChecked(true);
    // 7: the hotkeys.
    HotKey->SetHotKeyText(main_.HotKeys.HotKeyScreenRecord);
    HotKeyF2->SetHotKeyText(main_.HotKeys.HotKeyShotFrame);
}

// Enables the four region edits and the selection button.
void TfrmCaptureSetting::rbtnNormalRegionClick()
{
    btnSelectFixedRegion->setEnabled(true);
    for (QSpinBox* edit : {RxedttLeft, RxedtTop, RxedtWidth, RxedtHeight})
        edit->setEnabled(true);
}

// Fills the edits with the whole screen and disables them; SaveSettings stores these values unless
// LoadSettings overwrote them.
void TfrmCaptureSetting::rbtnFullScreenClick()
{
    btnSelectFixedRegion->setEnabled(false);
    RxedttLeft->setValue(0);
    RxedtTop->setValue(0);
    RxedtWidth->setValue(screen_.width());
    RxedtHeight->setValue(screen_.height());
    for (QSpinBox* edit : {RxedttLeft, RxedtTop, RxedtWidth, RxedtHeight})
        edit->setEnabled(false);
}

void TfrmCaptureSetting::btnSelectFixedRegionClick()
{
    // The selection covers the whole screen: this stay-on-top dialog would
    // lie over it.
    hide();
    // The user picks an area; GetSelectRect returns nonzero when one was chosen.
    CatchSubArea();
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    const bool chosen = GetSelectRect(&left, &top, &right, &bottom) != 0;
    // The dialog comes back whether or not an area was chosen.
    show();
    raise();
    activateWindow();
    if (!chosen)
        return;
    // Right and bottom turn into width and height: left 100, right 740 gives width 640; values
    // beyond the spin boxes' ranges are clamped.
    RxedttLeft->setValue(left);
    RxedtTop->setValue(top);
    RxedtWidth->setValue(right - left);
    RxedtHeight->setValue(bottom - top);
}

// Passes the selected codec index, which is -1 when the list is empty.
void TfrmCaptureSetting::btnVideoCodecSettingClick()
{
    main_.Travisk->ShowCodecDialog(cbbVideoCodec->currentIndex(), this);
}

// Starts the picker at the current text; only the text changes here, and the caller reads the
// folder back through StoragePathText.
void TfrmCaptureSetting::btnBrowseClick()
{
    const std::string chosen =
        pickFolder_(this, T(LangKey::IDS_CAPTURESETTING_BROWSEDIALOG_TITLE), StoragePathText());
    if (chosen.empty())
        return;
    // The folder must be able to hold the storage layout, or recordings would
    // fail later where they write; the text keeps the folder in use.
    if (!settings::IsValidUtf8(chosen) || !NormalisedFolder(chosen) || !storageFolderWritable(chosen)) {
        // A folder fails when its bytes are not valid UTF-8, when NormalisedFolder refuses it, or
        // when the probe cannot make a folder there.
        platform::logWarning(kLog, "a storage folder that cannot hold recordings was not taken");
        // The warning names the refused folder; the dialog's text keeps its previous folder.
        ShowMessage(
            settings::FormatText(
                LangKey::MSG_APPLICATION_BADFILE,
                {QString::fromUtf8(chosen.data(), static_cast<qsizetype>(chosen.size())).toStdString()}),
            settings::Lang(LangKey::MSG_APPLICATION_WARNING), platform::MessageKind::Warning, this);
        return;
    }
    // Stores the chosen folder as WithTrailingSeparator returns it.
    txtStoragePath->setText(QString::fromStdString(settings::WithTrailingSeparator(chosen)));
}

void TfrmCaptureSetting::btnVolumeResetClick()
{
    // Moving the slider emits valueChanged, which refreshes the label and the tooltip.
    trkVolume->setValue(32768);
}

void TfrmCaptureSetting::btnBalanceResetClick()
{
    // Zero is the middle of the balance range.
    trkBalance->setValue(0);
}

// toStdString yields the text as UTF-8 bytes.
std::string TfrmCaptureSetting::StoragePathText() const
{
    return txtStoragePath->text().toStdString();
}

// Compares without regard to case: "Ctrl+F2" against a stored "ctrl+f2" counts as unchanged, and
// ChangeHotKey is not called.
void TfrmCaptureSetting::applyHotKey(bool record)
{
    const std::string text = (record ? HotKey : HotKeyF2)->HotKeyText();
    const std::string& current = record ? main_.HotKeys.HotKeyScreenRecord : main_.HotKeys.HotKeyShotFrame;
    if (equalsIgnoringCase(text, current))
        return;
    main_.ChangeHotKey(record, text);
}

// Writes the General tab to GlobalVars and the component, then the hotkeys, then the recorder, the
// region, the picture format and the capture area.
void TfrmCaptureSetting::SaveSettings()
{
    CaptureComponent& orvex = main_.Orvex();
    TTravisk& travisk = *main_.Travisk;
    // Page 0.
    GlobalVars.EnableAutoShot = chkEnableAutoShot->isChecked();
    GlobalVars.EnableOverlay = chkEnableOverlay->isChecked();
    // The overlay setting goes to both GlobalVars and the component.
    orvex.SetProperty("TextOverlay_Enabled", chkEnableOverlay->isChecked());
    orvex.SetProperty("AudioRecording", chkEnableAudioRecording->isChecked());
    orvex.SetProperty("AudioDeviceRendering", chkEnableAudioRendering->isChecked());
    orvex.SetProperty("MuteAudioRendering", true);
    orvex.SetProperty("RecordingInNativeFormat", chkNativeFormat->isChecked());
    // Widened to std::int64_t for SetProperty's integer form.
    orvex.SetProperty("AudioInputLevel", std::int64_t{trkVolume->value()});
    orvex.SetProperty("AudioInputBalance", std::int64_t{trkBalance->value()});

    // Page 1: the hotkeys.
    applyHotKey(true);
    applyHotKey(false);

    // Page 1: the screen recorder, in this order.
    travisk.SetFrameRate(RxedtFPS->value());
    travisk.SetKeyFrame(RxedtKeyFrameRate->value());
    travisk.SetPlayRate(RxedtRate->value());
    travisk.SetCaptureAudio(chkAudioRecording->isChecked());
    travisk.SetCaptureCursor(chkCaptureCursor->isChecked());
    travisk.MinimizeOnStart = chkMinimizeProgram->isChecked();
    travisk.ShowRegionFrame = !chkFlashing->isChecked();
    // An empty list selects nothing: the recorder keeps what it has.
    if (cbbVideoCodec->currentIndex() >= 0)
        travisk.SetVideoCodecIndex(cbbVideoCodec->currentIndex());
    // Index -1 means an empty list; the recorder then keeps its present audio format.
    if (cbbAudioFormat->currentIndex() >= 0)
        travisk.SetAudioFormatIndex(cbbAudioFormat->currentIndex());
    // The region as the recorder can take it: clipped to the screen.
    int left = RxedttLeft->value();
    int top = RxedtTop->value();
    int width = RxedtWidth->value();
    int height = RxedtHeight->value();
    // Clipping needs a screen of at least 2 by 2. Because left is at most width minus 2, screen
    // width minus left is at least 2, so each clamp has its lower bound no higher than its upper.
    // Trace on 1920 wide: left 1950 and width 100 give left 1918 and width 2; left 100 and width
    // 2000 give width 1820.
    if (screen_.width() >= 2 && screen_.height() >= 2) {
        left = std::clamp(left, 0, screen_.width() - 2);
        top = std::clamp(top, 0, screen_.height() - 2);
        width = std::clamp(width, 2, screen_.width() - left);
        height = std::clamp(height, 2, screen_.height() - top);
    }
    GlobalVars.RegionLeft = left;
    GlobalVars.RegionTop = top;
    GlobalVars.RegionWidth = width;
    GlobalVars.RegionHeight = height;
    // The recorder gets the same clipped region as GlobalVars.
    travisk.SetRect(left, top, width, height);
    // With neither button checked, PictureFormat keeps its value.
    if (rbtnBMP->isChecked())
        travisk.PictureFormat = 0;
    else if (rbtnJpg->isChecked())
        travisk.PictureFormat = 1;
    // With neither button checked, CaptureArea keeps its value.
    if (rbtnNormalRegion->isChecked())
        GlobalVars.CaptureArea = settings::caRegion;
    else if (rbtnFullScreen->isChecked())
        GlobalVars.CaptureArea = settings::caFullScreen;
}

} // namespace quorvid::app
