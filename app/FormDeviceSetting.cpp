/*
 * Edits the capture component's video and audio devices and, in TV mode, its tuner, for the work
 * mode read from GlobalVars once at construction. The constructor builds both pages, hides the
 * tuner page outside TV mode and installs TV event callbacks on the component, keeping the
 * handlers it replaced so that done or the destructor can put them back. LoadSettings fills the
 * combo boxes from the stored device lists and indices in GlobalVars, selects the stored devices
 * on the component and then reads that device's own lists and levels. Picking another device in a
 * combo box selects it on the component at once and refills the dependent lists. SaveSettings
 * writes back only from controls that are enabled and select something, storing device indices in
 * GlobalVars and everything else as component properties.
 */
#include "app/FormDeviceSetting.h"

#include "app/FormVideoQuality.h"
#include "app/MainUnit.h"
#include "app/controls/NamedControl.h"
#include "app/controls/NumberEdit.h"
#include "app/controls/PercentText.h"
#include "settings/ResStr.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace quorvid::app {

namespace {

using settings::GlobalVars;
using settings::LangKey;
using settings::TWorkMode;
using settings::wmDV;
using settings::wmOtherDevices;
using settings::wmTV;

// Looks the key up in the language table and turns the result into display text before converting
// it to a QString.
QString Text(LangKey Key)
{
    return QString::fromStdString(settings::ToDisplayText(settings::Lang(Key)));
}

// The entries of a component list or a device list: one a line, CR LF or
// LF between them; an empty last line is no entry.
QStringList LinesOf(const std::string& List)
{
    // Example: "A\r\nB\n\n" splits into "A\r", "B", "", ""; the CR is chopped, then trailing empty
    // lines go, which leaves "A", "B". An empty string gives no entries at all, and LoadSettings
    // relies on that to detect a kind with no devices. Empty lines in the middle are kept as
    // entries.
    QStringList Lines;
    const QString All = QString::fromStdString(List);
    for (QString Line : All.split('\n')) {
        if (Line.endsWith('\r'))
            Line.chop(1);
        Lines << Line;
    }
    while (!Lines.isEmpty() && Lines.last().isEmpty())
        Lines.removeLast();
    return Lines;
}

// Fills Combo with the list and selects Index; an index outside the list
// selects nothing.
void Fill(QComboBox* Combo, const QStringList& Items, std::int64_t Index)
{
    // Clearing and refilling would otherwise emit the combo's change signals once per step; the
    // blocker silences them until the function returns.
    const QSignalBlocker Quiet(Combo);
    Combo->clear();
    Combo->addItems(Items);
    // The range check is done on the 64-bit value before narrowing, so a large stored index cannot
    // wrap into range. Example: Index 3 with three items, or the -1 default from IntProperty, both
    // select nothing.
    Combo->setCurrentIndex(Index >= 0 && Index < Items.size() ? static_cast<int>(Index) : -1);
}

// Shows a single caption as the selected item. Callers disable the combo as well, so Chosen never
// applies the placeholder's index 0 as a real choice.
void Placeholder(QComboBox* Combo, const QString& Caption)
{
    const QSignalBlocker Quiet(Combo);
    Combo->clear();
    Combo->addItem(Caption);
    Combo->setCurrentIndex(0);
}

// The item index to apply: only from an enabled combo box that selects something.
std::optional<int> Chosen(const QComboBox* Combo)
{
    // A disabled combo holds a placeholder or belongs to a device that was never selected; index
    // -1 means the stored index was not in the list. In both cases nothing is written.
    if (!Combo->isEnabled() || Combo->currentIndex() < 0)
        return std::nullopt;
    return Combo->currentIndex();
}

// The level slider runs from 0 to 65535; the balance slider is centred on zero, from -32768 to
// 32767.
constexpr int kLevelMax = 65535;
constexpr int kBalanceMin = -32768;
constexpr int kBalanceMax = 32767;

} // namespace

// The work mode is copied once, so the dialog keeps treating itself as this kind even if
// GlobalVars.WorkMode changes while it is open.
TfrmDeviceSetting::TfrmDeviceSetting(CaptureComponent& Orvex, QWidget* Owner)
    : QDialog(Owner), orvex_(Orvex), kind_(GlobalVars.WorkMode)
{
    setObjectName("frmDeviceSetting");
    setModal(true);
    buildControls();
    // The tuner page exists for every kind but can be seen only in TV mode.
    PageControl->setTabVisible(PageControl->indexOf(tabTVTuner), kind_ == wmTV);
    ApplyLanguage();
    // Bound after buildControls, because the callbacks write to lstChannels, lblChannelInfo and
    // the channel fields.
    bindTVEvents();
    lblChannelInfo->clear();
}

TfrmDeviceSetting::~TfrmDeviceSetting()
{
    // Safe to reach after done: releaseTVEvents does nothing once the previous handlers have been
    // restored.
    releaseTVEvents();
}

void TfrmDeviceSetting::done(int Result)
{
    // No component event may reach the dialog once it is closed.
    releaseTVEvents();
    QDialog::done(Result);
}

void TfrmDeviceSetting::bindTVEvents()
{
    // The component can hold these callbacks after the dialog is gone; the QPointer turns null on
    // destruction, so a late event does nothing instead of touching a deleted dialog.
    const QPointer<TfrmDeviceSetting> Self(this);
    CaptureComponent::TVEvents Events;
    Events.OnTVChannelScanStarted = [Self](int Min, int Max) {
        if (Self)
            Self->TVChannelScanStarted(Min, Max);
    };
    Events.OnTVChannelSelected = [Self](const CaptureComponent::TVChannelReport& Channel) {
        if (Self)
            Self->TVChannelSelected(Channel);
    };
    Events.OnTVChannelScanCompleted = [Self] {
        if (Self)
            Self->TVChannelScanCompleted();
    };
    // SwapTVEvents installs the new handlers and returns the ones it replaced, which are kept here
    // until release.
    previousTVEvents_ = orvex_.SwapTVEvents(std::move(Events));
}

void TfrmDeviceSetting::releaseTVEvents()
{
    // Restores at most once: after the reset below, a second call from the destructor returns
    // here.
    if (!previousTVEvents_)
        return;
    orvex_.SwapTVEvents(std::move(*previousTVEvents_));
    previousTVEvents_.reset();
}

void TfrmDeviceSetting::buildControls()
{
    resize(544, 473);
    auto* Outer = new QVBoxLayout(this);
    PageControl = makeNamed<QTabWidget>("PageControl", this);
    Outer->addWidget(PageControl, 1);

    // Builds the read-only combo boxes used for every device list on page 0.
    const auto combo = [](const char* Name, QWidget* Parent) {
        auto* C = makeNamed<QComboBox>(Name, Parent);
        C->setEditable(false);
        // Never narrower than the longest entry: a device name or a size cut
        // short cannot be read.
        C->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        return C;
    };
    // ---- page 0: the devices ----
    tabVideoDeviceSetting = makeNamed<QWidget>("tabVideoDeviceSetting", PageControl);
    PageControl->addTab(tabVideoDeviceSetting, QString());
    auto* Page0 = new QGridLayout(tabVideoDeviceSetting);

    grpVideoDeviceSetting = makeNamed<QGroupBox>("grpVideoDeviceSetting", tabVideoDeviceSetting);
    auto* VideoDevice = new QFormLayout(grpVideoDeviceSetting);
    lblVideoDevice = makeNamed<QLabel>("lblVideoDevice", grpVideoDeviceSetting);
    cmbVideoDevice = combo("cmbVideoDevice", grpVideoDeviceSetting);
    VideoDevice->addRow(lblVideoDevice, cmbVideoDevice);
    // The device groups take the whole width: device names are long.
    Page0->addWidget(grpVideoDeviceSetting, 0, 0, 1, 2);

    grpAudioDeviceSetting = makeNamed<QGroupBox>("grpAudioDeviceSetting", tabVideoDeviceSetting);
    auto* AudioDevice = new QFormLayout(grpAudioDeviceSetting);
    lblAudioDevice = makeNamed<QLabel>("lblAudioDevice", grpAudioDeviceSetting);
    cmbAudioDevice = combo("cmbAudioDevice", grpAudioDeviceSetting);
    lblAudioInput = makeNamed<QLabel>("lblAudioInput", grpAudioDeviceSetting);
    cmbAudioInput = combo("cmbAudioInput", grpAudioDeviceSetting);
    AudioDevice->addRow(lblAudioDevice, cmbAudioDevice);
    AudioDevice->addRow(lblAudioInput, cmbAudioInput);
    Page0->addWidget(grpAudioDeviceSetting, 1, 0, 1, 2);

    GroupBoxVideoInput = makeNamed<QGroupBox>("GroupBoxVideoInput", tabVideoDeviceSetting);
    auto* VideoInput = new QFormLayout(GroupBoxVideoInput);
    lblVideoInput = makeNamed<QLabel>("lblVideoInput", GroupBoxVideoInput);
    cmbVideoInput = combo("cmbVideoInput", GroupBoxVideoInput);
    lblVideoSubType = makeNamed<QLabel>("lblVideoSubType", GroupBoxVideoInput);
    cmbVideoSubType = combo("cmbVideoSubType", GroupBoxVideoInput);
    lblVideoInputSize = makeNamed<QLabel>("lblVideoInputSize", GroupBoxVideoInput);
    cmbVideoInputSize = combo("cmbVideoInputSize", GroupBoxVideoInput);
    lblAnalogVideoStandard = makeNamed<QLabel>("lblAnalogVideoStandard", GroupBoxVideoInput);
    cmbAnalogVideoStandard = combo("cmbAnalogVideoStandard", GroupBoxVideoInput);
    VideoInput->addRow(lblVideoInput, cmbVideoInput);
    VideoInput->addRow(lblVideoSubType, cmbVideoSubType);
    VideoInput->addRow(lblVideoInputSize, cmbVideoInputSize);
    VideoInput->addRow(lblAnalogVideoStandard, cmbAnalogVideoStandard);
    // The video input group spans rows 2 and 3 of column 0, while the other-settings and
    // frame-rate groups are stacked beside it in column 1.
    Page0->addWidget(GroupBoxVideoInput, 2, 0, 2, 1);

    GroupBoxOtherSetting = makeNamed<QGroupBox>("GroupBoxOtherSetting", tabVideoDeviceSetting);
    auto* Other = new QGridLayout(GroupBoxOtherSetting);
    btnVideoSetting = makeDialogButton("btnVideoSetting", GroupBoxOtherSetting);
    btnStreamSetting = makeDialogButton("btnStreamSetting", GroupBoxOtherSetting);
    btnDeviceSetting = makeDialogButton("btnDeviceSetting", GroupBoxOtherSetting);
    btnCameraSetting = makeDialogButton("btnCameraSetting", GroupBoxOtherSetting);
    Other->addWidget(btnVideoSetting, 0, 0);
    Other->addWidget(btnStreamSetting, 0, 1);
    Other->addWidget(btnDeviceSetting, 1, 0);
    Other->addWidget(btnCameraSetting, 1, 1);
    Page0->addWidget(GroupBoxOtherSetting, 2, 1);

    GroupBoxVideoFrameRate = makeNamed<QGroupBox>("GroupBoxVideoFrameRate", tabVideoDeviceSetting);
    auto* Rate = new QFormLayout(GroupBoxVideoFrameRate);
    lblFrameRate = makeNamed<QLabel>("lblFrameRate", GroupBoxVideoFrameRate);
    txtFrameRate =
        makeNamed<TNumberEdit>("txtFrameRate", TNumberEdit::Kind::FrameRate, GroupBoxVideoFrameRate);
    Rate->addRow(lblFrameRate, txtFrameRate);
    Page0->addWidget(GroupBoxVideoFrameRate, 3, 1);

    // Creates one group holding a slider and its percentage label, and passes the new widgets back
    // through the reference parameters into the dialog's members.
    const auto levelSlider = [&](const char* GroupName, const char* SliderName, const char* LabelName,
                                 int Min, int Max, QGroupBox*& Group, QSlider*& Slider, QLabel*& Label) {
        Group = makeNamed<QGroupBox>(GroupName, tabVideoDeviceSetting);
        auto* Row = new QHBoxLayout(Group);
        Slider = makeNamed<QSlider>(SliderName, Qt::Horizontal, Group);
        Slider->setRange(Min, Max);
        // One tick and one page step are 900 units, which gives about 73 steps across the level
        // range of 0 to 65535.
        Slider->setTickInterval(900);
        Slider->setTickPosition(QSlider::TicksBelow);
        Slider->setPageStep(900);
        Label = makeNamed<QLabel>(LabelName, Group);
        Label->setMinimumWidth(48);
        Row->addWidget(Slider, 1);
        Row->addWidget(Label);
        // Moving either slider rewrites both labels.
        connect(Slider, &QSlider::valueChanged, this, [this] { updateLevelLabels(); });
    };
    levelSlider("GroupBoxAudiolnputLevel", "trkAudioInputLevel", "txtAudioInputLevel", 0, kLevelMax,
                GroupBoxAudiolnputLevel, trkAudioInputLevel, txtAudioInputLevel);
    levelSlider("GroupBoxAudioInputBalance", "trkAudioInputBalance", "txtAudioInputBalance", kBalanceMin,
                kBalanceMax, GroupBoxAudioInputBalance, trkAudioInputBalance, txtAudioInputBalance);
    Page0->addWidget(GroupBoxAudiolnputLevel, 4, 0);
    Page0->addWidget(GroupBoxAudioInputBalance, 4, 1);

    // ---- page 1: the TV tuner ----
    tabTVTuner = makeNamed<QWidget>("tabTVTuner", PageControl);
    PageControl->addTab(tabTVTuner, QString());
    auto* Page1 = new QGridLayout(tabTVTuner);
    lstChannels = makeNamed<QListWidget>("lstChannels", tabTVTuner);
    // The channel list fills column 0 over rows 0 to 3, next to the country, input type, override
    // and scan controls.
    Page1->addWidget(lstChannels, 0, 0, 4, 1);

    GroupBoxCountryCode = makeNamed<QGroupBox>("GroupBoxCountryCode", tabTVTuner);
    auto* Country = new QHBoxLayout(GroupBoxCountryCode);
    txtCountryCode =
        makeNamed<TNumberEdit>("txtCountryCode", TNumberEdit::Kind::Integer, GroupBoxCountryCode);
    Country->addWidget(txtCountryCode);
    Page1->addWidget(GroupBoxCountryCode, 0, 1);

    rdgInputType = makeNamed<QGroupBox>("rdgInputType", tabTVTuner);
    auto* InputType = new QVBoxLayout(rdgInputType);
    RadioButtonCable = makeNamed<QRadioButton>("RadioButtonCable", rdgInputType);
    RadioButtonAntenna = makeNamed<QRadioButton>("RadioButtonAntenna", rdgInputType);
    InputType->addWidget(RadioButtonCable);
    InputType->addWidget(RadioButtonAntenna);
    Page1->addWidget(rdgInputType, 1, 1);

    grpFrequencyOverrides = makeNamed<QGroupBox>("grpFrequencyOverrides", tabTVTuner);
    auto* Overrides = new QGridLayout(grpFrequencyOverrides);
    lblChannel = makeNamed<QLabel>("lblChannel", grpFrequencyOverrides);
    txtChannel = makeNamed<TNumberEdit>("txtChannel", TNumberEdit::Kind::Integer, grpFrequencyOverrides);
    lblFrequency = makeNamed<QLabel>("lblFrequency", grpFrequencyOverrides);
    txtFrequency = makeNamed<TNumberEdit>("txtFrequency", TNumberEdit::Kind::Integer, grpFrequencyOverrides);
    btnApplyOverride = makeDialogButton("btnApplyOverride", grpFrequencyOverrides);
    btnClearOverride = makeDialogButton("btnClearOverride", grpFrequencyOverrides);
    chkEnableFrequencyOverride = makeNamed<QCheckBox>("chkEnableFrequencyOverride", grpFrequencyOverrides);
    Overrides->addWidget(lblChannel, 0, 0);
    Overrides->addWidget(txtChannel, 0, 1);
    Overrides->addWidget(lblFrequency, 1, 0);
    Overrides->addWidget(txtFrequency, 1, 1);
    Overrides->addWidget(btnApplyOverride, 2, 0);
    Overrides->addWidget(btnClearOverride, 2, 1);
    Overrides->addWidget(chkEnableFrequencyOverride, 3, 0, 1, 2);
    Page1->addWidget(grpFrequencyOverrides, 2, 1);

    btnScan = makeDialogButton("btnScan", tabTVTuner);
    Page1->addWidget(btnScan, 3, 1);
    lblChannelInfo = makeNamed<QLabel>("lblChannelInfo", tabTVTuner);
    // The scan status line runs under both columns.
    Page1->addWidget(lblChannelInfo, 4, 0, 1, 2);

    // ---- OK / Cancel ----
    auto* Buttons = new QHBoxLayout;
    btnOK = makeNamed<QPushButton>("btnOK", this);
    btnOK->setDefault(true);
    btnCancel = makeNamed<QPushButton>("btnCancel", this);
    Buttons->addStretch(1);
    Buttons->addWidget(btnOK);
    Buttons->addWidget(btnCancel);
    Outer->addLayout(Buttons);

    // Both buttons only end the dialog, with result 1 for OK and 2 for Cancel; these handlers
    // write no settings themselves.
    connect(btnOK, &QPushButton::clicked, this, [this] { done(1); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });
    // activated is emitted only for a choice made by the user, so the programmatic refills in Fill
    // and LoadSettings never reselect devices on the component.
    connect(cmbVideoDevice, &QComboBox::activated, this, [this] { cmbVideoDeviceChange(); });
    connect(cmbAudioDevice, &QComboBox::activated, this, [this] { cmbAudioDeviceChange(); });
    connect(btnScan, &QPushButton::clicked, this, [this] { btnScanClick(); });
    connect(btnApplyOverride, &QPushButton::clicked, this, [this] { btnApplyOverrideClick(); });
    connect(btnClearOverride, &QPushButton::clicked, this, [this] { btnClearOverrideClick(); });
    connect(btnDeviceSetting, &QPushButton::clicked, this, [this] { btnDeviceSettingClick(); });
    connect(btnStreamSetting, &QPushButton::clicked, this, [this] { btnStreamSettingClick(); });
    connect(btnVideoSetting, &QPushButton::clicked, this, [this] { btnVideoSettingClick(); });
    connect(btnCameraSetting, &QPushButton::clicked, this, [this] { btnCameraSettingClick(); });
    // QLineEdit emits textEdited for the user's edits but not for setText, so the flag marks a
    // frequency typed by hand. SaveSettings relies on it.
    connect(txtFrequency, &QLineEdit::textEdited, this, [this] { frequencyTyped_ = true; });
}

void TfrmDeviceSetting::ApplyLanguage()
{
    // Sets every caption from the language table. The constructor calls it once, and it can run
    // again to follow a change of language.
    setWindowTitle(Text(LangKey::IDS_DEVICESETTING_TITLE));
    PageControl->setTabText(PageControl->indexOf(tabVideoDeviceSetting),
                            Text(LangKey::IDS_DEVICESETTING_GENERAL_CAPTION));
    PageControl->setTabText(PageControl->indexOf(tabTVTuner),
                            Text(LangKey::IDS_DEVICESETTING_TVTUNER_CAPTION));
    btnOK->setText(Text(LangKey::IDS_DEVICESETTING_BUTTON_OK));
    btnCancel->setText(Text(LangKey::IDS_DEVICESETTING_BUTTON_CANCEL));
    lblVideoDevice->setText(Text(LangKey::IDS_DEVICESETTING_GENERAL_LABEL_VIDEODEVICE));
    lblFrameRate->setText(Text(LangKey::IDS_DEVICESETTING_GENERAL_LABEL_FRAMERATE));
    lblVideoInput->setText(Text(LangKey::IDS_DEVICESETTING_GENERAL_LABEL_VIDEOINPUT));
    lblAnalogVideoStandard->setText(Text(LangKey::IDS_DEVICESETTING_GENERAL_LABEL_ANOLOGVIDEOSTANDARD));
    lblVideoInputSize->setText(Text(LangKey::IDS_DEVICESETTING_GENERAL_LABEL_VIDEOINPUTSIZE));
    lblAudioDevice->setText(Text(LangKey::IDS_DEVICESETTING_GENERAL_LABEL_AUDIODEVICE));
    lblAudioInput->setText(Text(LangKey::IDS_DEVICESETTING_GENERAL_LABEL_AUDIOINPUT));
    GroupBoxAudiolnputLevel->setTitle(Text(LangKey::IDS_DEVICESETTING_GENERAL_LABEL_AUDIOINPUTLEVEL));
    GroupBoxAudioInputBalance->setTitle(Text(LangKey::IDS_DEVICESETTING_GENERAL_LABEL_AUDIOINPUTBALANCE));
    lblVideoSubType->setText(Text(LangKey::IDS_DEVICESETTING_GENERAL_LABEL_VIDEOSUBTYPE));
    btnDeviceSetting->setText(Text(LangKey::IDS_DEVICESETTING_GENERAL_BUTTON_DEVICEPROPERTY));
    btnCameraSetting->setText(Text(LangKey::IDS_DEVICESETTING_GENERAL_BUTTON_CAMERAPROPERTY));
    btnVideoSetting->setText(Text(LangKey::IDS_DEVICESETTING_GENERAL_BUTTON_VIDEOSETTING));
    btnStreamSetting->setText(Text(LangKey::IDS_DEVICESETTING_GENERAL_BUTTON_STREAMSETTING));
    grpVideoDeviceSetting->setTitle(Text(LangKey::IDS_DEVICESETTING_GENERAL_GROUP_VIDEODEVICESETTING));
    grpAudioDeviceSetting->setTitle(Text(LangKey::IDS_DEVICESETTING_GENERAL_GROUP_AUDIODEVICESETTING));
    GroupBoxVideoInput->setTitle(Text(LangKey::IDS_DEVICE_SETTINGS_VIDEO_INPUT_SETTINGS));
    GroupBoxVideoFrameRate->setTitle(Text(LangKey::IDS_DEVICE_SETTINGS_VIDEO_FRAME_RATE));
    GroupBoxOtherSetting->setTitle(Text(LangKey::IDS_DEVICE_SETTINGS_OTHER_SETTINGS));
    GroupBoxCountryCode->setTitle(Text(LangKey::IDS_DEVICESETTING_TVTUNER_LABEL_COUNTRYCODE));
    lblChannel->setText(Text(LangKey::IDS_DEVICESETTING_TVTUNER_LABEL_CHANNEL));
    lblFrequency->setText(Text(LangKey::IDS_DEVICESETTING_TVTUNER_LABEL_FREQUENCY));
    // The scan button's caption depends on Scanning, so it is set in one place.
    updateScanCaption();
    btnApplyOverride->setText(Text(LangKey::IDS_DEVICESETTING_TVTUNER_BUTTON_APPLY));
    btnClearOverride->setText(Text(LangKey::IDS_DEVICESETTING_TVTUNER_BUTTON_CLEAR));
    grpFrequencyOverrides->setTitle(Text(LangKey::IDS_DEVICESETTING_TVTUNER_GROUP_FREQUENCYOVERRIDE));
    rdgInputType->setTitle(Text(LangKey::IDS_DEVICESETTING_TVTUNER_GROUP_TVINPUTTYPE));
    RadioButtonCable->setText(Text(LangKey::IDS_DEVICESETTING_TVTUNER_GROUP_TVINPUTTYPE_0));
    RadioButtonAntenna->setText(Text(LangKey::IDS_DEVICESETTING_TVTUNER_GROUP_TVINPUTTYPE_1));
    chkEnableFrequencyOverride->setText(Text(LangKey::IDS_DEVICESETTING_TVTUNER_CHECK_FREQUENCYOVERRIDE));
}

void TfrmDeviceSetting::updateScanCaption()
{
    btnScan->setText(Text(Scanning ? LangKey::IDS_DEVICESETTING_TVTUNER_BUTTON_STOPSCAN
                                   : LangKey::IDS_DEVICESETTING_TVTUNER_BUTTON_STARTSCAN));
}

void TfrmDeviceSetting::setVideoPartEnabled(bool Enabled)
{
    // Covers the whole video side, including the device property buttons. Of the labels, only the
    // device label is included; the other row labels stay enabled.
    for (QWidget* W : std::initializer_list<QWidget*>{cmbVideoDevice, lblVideoDevice, cmbVideoInput,
                                                      cmbVideoSubType, cmbVideoInputSize,
                                                      cmbAnalogVideoStandard, txtFrameRate, btnVideoSetting,
                                                      btnStreamSetting, btnDeviceSetting, btnCameraSetting})
        W->setEnabled(Enabled);
}

void TfrmDeviceSetting::setAudioPartEnabled(bool Enabled)
{
    // Covers the audio device and input rows and both sliders; the level labels are not included.
    for (QWidget* W :
         std::initializer_list<QWidget*>{cmbAudioDevice, lblAudioDevice, cmbAudioInput, lblAudioInput,
                                         trkAudioInputLevel, trkAudioInputBalance})
        W->setEnabled(Enabled);
}

void TfrmDeviceSetting::fillVideoLists()
{
    // The -1 default means a property the component does not report selects nothing in its list.
    Fill(cmbAnalogVideoStandard, LinesOf(orvex_.AnalogVideoStandards()),
         orvex_.IntProperty("AnalogVideoStandard", -1));
    Fill(cmbVideoInputSize, LinesOf(orvex_.VideoSizes()), orvex_.IntProperty("VideoSize", -1));
    Fill(cmbVideoSubType, LinesOf(orvex_.VideoSubtypes()), orvex_.IntProperty("VideoSubtype", -1));
    Fill(cmbVideoInput, LinesOf(orvex_.VideoInputs()), orvex_.IntProperty("VideoInput", -1));
}

void TfrmDeviceSetting::fillAudioInput()
{
    Fill(cmbAudioInput, LinesOf(orvex_.AudioInputs()), orvex_.IntProperty("AudioInput", -1));
}

void TfrmDeviceSetting::loadAudioLevels()
{
    // QSlider clamps a value outside the range set in buildControls.
    trkAudioInputLevel->setValue(static_cast<int>(orvex_.IntProperty("AudioInputLevel")));
    trkAudioInputBalance->setValue(static_cast<int>(orvex_.IntProperty("AudioInputBalance")));
    // setValue emits valueChanged only when the value actually changes, so this call also
    // refreshes the labels when the loaded values equal the current ones.
    updateLevelLabels();
}

void TfrmDeviceSetting::updateLevelLabels()
{
    const auto show = [](QSlider* Slider, QLabel* Label) {
        // The label shows the slider's position within its minimum and maximum as text from
        // SliderPercentRounded, so level and balance use the same code despite their different
        // ranges.
        Label->setText(QString::fromStdString(
            SliderPercentRounded(Slider->value(), Slider->minimum(), Slider->maximum())));
    };
    show(trkAudioInputLevel, txtAudioInputLevel);
    show(trkAudioInputBalance, txtAudioInputBalance);
}

void TfrmDeviceSetting::readCapabilities()
{
    // Each button or list is enabled only for what the selected device reports it can do. The
    // stream settings button is turned off for a digital video input.
    btnStreamSetting->setEnabled(!orvex_.IsDigitalVideoIn());
    btnCameraSetting->setEnabled(orvex_.IsCameraControlAvailable());
    btnVideoSetting->setEnabled(orvex_.IsVideoQualityAvailable());
    cmbAnalogVideoStandard->setEnabled(orvex_.IsAnalogVideoDecoderAvailable());
    cmbVideoInput->setEnabled(orvex_.IsVideoCrossbarAvailable());
    // Two decimals, so a rate of 29.97 shows as "29.97" and a rate of 30 as "30.00".
    txtFrameRate->setNumberText(QString::number(orvex_.FloatProperty("FrameRate"), 'f', 2));
}

void TfrmDeviceSetting::LoadSettings()
{
    // Clearing first means a kind that is not a device mode leaves every list empty, because the
    // method returns just below.
    for (QComboBox* C : {cmbVideoDevice, cmbVideoInput, cmbVideoSubType, cmbVideoInputSize,
                         cmbAnalogVideoStandard, cmbAudioDevice, cmbAudioInput})
        C->clear();
    txtFrameRate->clear();
    const TWorkMode k = kind_;
    if (!IsDeviceMode(k))
        return;

    // The video device of the kind, as stored. An index that is not in the
    // list selects nothing: the component keeps its device and OK keeps the
    // stored index.
    const QStringList Videos = LinesOf(GlobalVars.VideoDeviceList.valueOr(k, {}));
    bool VideoSelected = false;
    if (!Videos.isEmpty()) {
        setVideoPartEnabled(true);
        // Selects the index stored for this kind; with no stored index the default of -1 selects
        // nothing.
        Fill(cmbVideoDevice, Videos, GlobalVars.VideoDeviceIndex.valueOr(k, -1));
        if (cmbVideoDevice->currentIndex() >= 0) {
            // The device is found by its shown name, and the lists that follow are read from the
            // component after it has switched to that device.
            orvex_.SetVideoDevice(orvex_.FindVideoDevice(cmbVideoDevice->currentText().toStdString()));
            Fill(cmbVideoInput, LinesOf(orvex_.VideoInputs()), orvex_.IntProperty("VideoInput", -1));
            Fill(cmbVideoInputSize, LinesOf(orvex_.VideoSizes()), orvex_.IntProperty("VideoSize", -1));
            Fill(cmbVideoSubType, LinesOf(orvex_.VideoSubtypes()), orvex_.IntProperty("VideoSubtype", -1));
            Fill(cmbAnalogVideoStandard, LinesOf(orvex_.AnalogVideoStandards()),
                 orvex_.IntProperty("AnalogVideoStandard", -1));
            // Capabilities are read later only when a device really was selected here.
            VideoSelected = true;
        } else {
            // Nothing of a device to show until one is chosen.
            setVideoPartEnabled(false);
            // Only the device row is re-enabled, so the user can pick a device;
            // cmbVideoDeviceChange then enables the rest.
            cmbVideoDevice->setEnabled(true);
            lblVideoDevice->setEnabled(true);
        }
    } else {
        setVideoPartEnabled(false);
        // Every video control is disabled, so SaveSettings skips these placeholders and leaves the
        // stored indices alone.
        Placeholder(cmbVideoDevice, Text(LangKey::IDS_DEVICESETTING_GENERAL_COMBO_VIDEODEVICE_NONE));
        // In the other-devices kind the input row shows a literal "None" instead of the translated
        // caption.
        Placeholder(cmbVideoInput, k == wmOtherDevices
                                       ? QStringLiteral("None")
                                       : Text(LangKey::IDS_DEVICESETTING_GENERAL_COMBO_VIDEOINPUT_NONE));
        Placeholder(cmbVideoInputSize, Text(LangKey::IDS_DEVICESETTING_GENERAL_COMBO_VIDEOINPUTSIZE_NONE));
        Placeholder(cmbVideoSubType, Text(LangKey::IDS_DEVICESETTING_GENERAL_COMBO_VIDEOSUBTYPE_NONE));
        Placeholder(cmbAnalogVideoStandard,
                    Text(LangKey::IDS_DEVICESETTING_GENERAL_COMBO_ANALOGVIDEOSTANDARD_NONE));
    }

    const QStringList Audios = LinesOf(GlobalVars.AudioDeviceList.valueOr(k, {}));
    if (!Audios.isEmpty()) {
        setAudioPartEnabled(true);
        // Same rule as for video: a stored index outside the list selects nothing and keeps the
        // component's audio device.
        Fill(cmbAudioDevice, Audios, GlobalVars.AudioDeviceIndex.valueOr(k, -1));
        if (cmbAudioDevice->currentIndex() >= 0) {
            orvex_.SetAudioDevice(orvex_.FindAudioDevice(cmbAudioDevice->currentText().toStdString()));
            // The input list and the levels are read only after the component has switched to the
            // chosen audio device.
            fillAudioInput();
            loadAudioLevels();
        } else {
            // Nothing to show levels of: they stay out of reach of OK.
            trkAudioInputLevel->setEnabled(false);
            trkAudioInputBalance->setEnabled(false);
            cmbAudioInput->setEnabled(false);
        }
    } else {
        // With no audio devices the whole audio side is disabled, so neither levels nor input are
        // saved.
        setAudioPartEnabled(false);
        Placeholder(cmbAudioDevice, Text(LangKey::IDS_DEVICESETTING_GENERAL_COMBO_AUDIODEVICE_NONE));
        // In TV mode the audio input row shows a literal "None" instead of the translated caption.
        Placeholder(cmbAudioInput, k == wmTV
                                       ? QStringLiteral("None")
                                       : Text(LangKey::IDS_DEVICESETTING_GENERAL_COMBO_AUDIOINPUT_NONE));
    }

    // What the device can do, read from the video device just selected (a
    // kind with sound only has no video controls to describe).
    if (VideoSelected && (k == wmTV || k == wmOtherDevices))
        readCapabilities();

    // The tuner fields are loaded only in TV mode, the only mode in which their page is visible.
    if (k == wmTV) {
        // When the component reports no input type, the -1 default checks neither radio button,
        // and SaveSettings then leaves TVInputType unchanged.
        const std::int64_t InputType = orvex_.IntProperty("TVInputType", -1);
        RadioButtonCable->setChecked(InputType == 0);
        RadioButtonAntenna->setChecked(InputType == 1);
        txtCountryCode->setInt(orvex_.IntProperty("TVCountryCode"));
        txtChannel->setInt(orvex_.IntProperty("TVChannel"));
        // Starts at 0 with the flag cleared, so saving without typing a frequency sets no
        // override.
        txtFrequency->setInt(0);
        frequencyTyped_ = false;
        chkEnableFrequencyOverride->setChecked(orvex_.BoolProperty("TVUseFrequencyOverrides"));
    }
}

void TfrmDeviceSetting::cmbVideoDeviceChange()
{
    // Ignores an activation that selects nothing.
    if (cmbVideoDevice->currentIndex() < 0)
        return;
    // The component selects synchronously: its lists are the new device's
    // when the setter returns.
    orvex_.SetVideoDevice(orvex_.FindVideoDevice(cmbVideoDevice->currentText().toStdString()));
    // Turns back on everything LoadSettings disabled. For the TV and other-devices kinds,
    // readCapabilities below then switches off what the new device cannot do; in other kinds all
    // the buttons stay enabled.
    setVideoPartEnabled(true);
    fillVideoLists();
    if (kind_ == wmTV || kind_ == wmOtherDevices)
        readCapabilities();
}

void TfrmDeviceSetting::cmbAudioDeviceChange()
{
    if (cmbAudioDevice->currentIndex() < 0)
        return;
    orvex_.SetAudioDevice(orvex_.FindAudioDevice(cmbAudioDevice->currentText().toStdString()));
    fillAudioInput();
    // Turns back on the audio controls that LoadSettings disabled when no stored audio device was
    // in the list.
    cmbAudioInput->setEnabled(true);
    trkAudioInputLevel->setEnabled(true);
    trkAudioInputBalance->setEnabled(true);
    loadAudioLevels();
}

void TfrmDeviceSetting::SaveSettings()
{
    const TWorkMode k = kind_;
    if (IsDeviceMode(k)) {
        // A device is stored and selected only when its combo is enabled and selects an entry;
        // otherwise the stored index and the component's device stay as they were.
        if (const auto Video = Chosen(cmbVideoDevice)) {
            GlobalVars.VideoDeviceIndex.set(k, *Video);
            // Selecting the device again by name also covers the case where it was chosen here but
            // the component was switched elsewhere since.
            orvex_.SetVideoDevice(orvex_.FindVideoDevice(cmbVideoDevice->currentText().toStdString()));
        }
        const std::optional<int> Audio = Chosen(cmbAudioDevice);
        if (Audio) {
            GlobalVars.AudioDeviceIndex.set(k, *Audio);
            orvex_.SetAudioDevice(orvex_.FindAudioDevice(cmbAudioDevice->currentText().toStdString()));
        }
        const std::pair<const char*, QComboBox*> Lists[] = {{"VideoInput", cmbVideoInput},
                                                            {"VideoSubtype", cmbVideoSubType},
                                                            {"VideoSize", cmbVideoInputSize},
                                                            {"AnalogVideoStandard", cmbAnalogVideoStandard},
                                                            {"AudioInput", cmbAudioInput}};
        // Each list is applied only when it is enabled and selects something. For example, a
        // device without an analog decoder leaves AnalogVideoStandard untouched, because
        // readCapabilities disabled its combo.
        for (const auto& [Name, Combo] : Lists)
            if (const auto Index = Chosen(Combo))
                orvex_.SetProperty(Name, std::int64_t{*Index});
        // Text that frameRateValue cannot read as a rate leaves the component's frame rate as it
        // is.
        if (txtFrameRate->isEnabled())
            if (const auto Rate = txtFrameRate->frameRateValue())
                orvex_.SetProperty("FrameRate", *Rate);
        // Levels only from an audio group that shows a device's levels: a
        // group never loaded would set the input to silence.
        if (Audio && trkAudioInputLevel->isEnabled()) {
            orvex_.SetProperty("AudioInputLevel", std::int64_t{trkAudioInputLevel->value()});
            orvex_.SetProperty("AudioInputBalance", std::int64_t{trkAudioInputBalance->value()});
        }
    }
    // The TV page is applied only where it is shown: elsewhere its empty
    // check box would switch the overrides off.
    if (k != wmTV)
        return;
    if (RadioButtonCable->isChecked())
        orvex_.SetProperty("TVInputType", std::int64_t{0});
    else if (RadioButtonAntenna->isChecked())
        orvex_.SetProperty("TVInputType", std::int64_t{1});
    // A missing or negative country code is not written.
    if (const auto Country = txtCountryCode->intValue(); Country && *Country >= 0)
        orvex_.SetProperty("TVCountryCode", *Country);
    const auto Channel = txtChannel->intValue();
    // A channel of -1, or text that does not read as a number, leaves the component's channel as
    // it is.
    if (Channel && *Channel != -1)
        orvex_.SetProperty("TVChannel", *Channel);
    // Only a frequency the user typed is an override: the "0" the page
    // starts with, or a channel's reported frequency, would tune the channel
    // to that value for good.
    if (const auto Frequency = overrideFrequency(); Channel && *Channel != -1 && Frequency && frequencyTyped_)
        orvex_.SetTVFrequencyOverride(static_cast<int>(*Channel), *Frequency);
    // In TV mode the override switch is always written, checked or not.
    orvex_.SetProperty("TVUseFrequencyOverrides", chkEnableFrequencyOverride->isChecked());
}

std::optional<int> TfrmDeviceSetting::overrideFrequency() const
{
    // Example: "0", "-5" or unreadable text give no frequency, while "55250000" gives 55250000 as
    // an int.
    const auto Frequency = txtFrequency->intValue();
    if (!Frequency || *Frequency <= 0)
        return std::nullopt;
    return static_cast<int>(*Frequency);
}

void TfrmDeviceSetting::btnScanClick()
{
    // Scanning only changes here when the component accepts the start; TVChannelScanStarted sets
    // it as well when the component reports the start.
    if (!Scanning) {
        // The caption follows what the component did: a refused start (no
        // running preview, no tuner) leaves "Start Scan".
        Scanning = orvex_.TVStartAutoScan();
    } else {
        // Cleared at once on a stop, without waiting for the completion event, which sets it to
        // false again when it arrives.
        Scanning = false;
        orvex_.TVStopAutoScan();
    }
    updateScanCaption();
}

void TfrmDeviceSetting::btnApplyOverrideClick()
{
    const auto Channel = txtChannel->intValue();
    const auto Frequency = overrideFrequency();
    // Unlike SaveSettings, Apply does not check frequencyTyped_, so it also sets a frequency that
    // a channel report put into the field.
    if (Channel && *Channel != -1 && Frequency)
        orvex_.SetTVFrequencyOverride(static_cast<int>(*Channel), *Frequency);
}

void TfrmDeviceSetting::btnClearOverrideClick()
{
    // Clears the component's overrides at once, whatever the check box shows and even if the
    // dialog is then cancelled.
    orvex_.ClearTVFrequencyOverrides();
}

void TfrmDeviceSetting::btnDeviceSettingClick()
{
    orvex_.ShowDialog(0);
}

void TfrmDeviceSetting::btnStreamSettingClick()
{
    orvex_.ShowDialog(3);
}

void TfrmDeviceSetting::btnVideoSettingClick()
{
    // Owned by this dialog and freed with it.
    auto* Form = new TfrmVideoQuality(orvex_, this);
    Form->exec();
}

void TfrmDeviceSetting::btnCameraSettingClick()
{
    // Parented to this dialog like the video-quality form, so each click makes a new form that is
    // destroyed with this dialog, not when exec returns.
    auto* Form = new TfrmCameraControl(orvex_, this);
    Form->exec();
}

void TfrmDeviceSetting::TVChannelScanStarted(int MinChannel, int MaxChannel)
{
    // The info line gets the channel range the scan covers, formatted through the language table.
    lblChannelInfo->setText(QString::fromStdString(settings::ToDisplayText(settings::FormatText(
        LangKey::IDS_DEVICESETTING_TVTUNER_LABEL_CHANNELINFO, {MinChannel, MaxChannel}))));
    // Also shows "Stop Scan" when the component reports a scan that this dialog did not start.
    Scanning = true;
    updateScanCaption();
}

void TfrmDeviceSetting::TVChannelScanCompleted()
{
    // Clearing Scanning brings back the "Start Scan" caption when the component reports the end of
    // the scan.
    lblChannelInfo->setText(Text(LangKey::MSG_DEVICESETTING_TVTUNER_SCANCOMPELETED));
    Scanning = false;
    updateScanCaption();
}

QString TfrmDeviceSetting::ChannelLine(const CaptureComponent::TVChannelReport& Channel)
{
    // Example: channel 5 with signal at 55250000 Hz and no override gives "5: 55.25 Mhz (55250000
    // Hz)". Without signal but with an override it gives "5... overridden and not locked".
    const QString Number = QString::number(Channel.Channel);
    const bool Overridden = Channel.OverrideFrequency != -1;
    if (Channel.SignalPresent)
        return Number + ": " + QString::number(Channel.VideoFrequency / 1000000.0, 'f', 2) + " Mhz (" +
               QString::number(Channel.VideoFrequency) + " Hz" + (Overridden ? ", overridden" : "") + ")";
    return Number + (Overridden ? "... overridden and not locked" : "...");
}

void TfrmDeviceSetting::TVChannelSelected(const CaptureComponent::TVChannelReport& Channel)
{
    // Entries only accumulate, and nothing here clears the list, so a second scan appends after
    // the first.
    lstChannels->addItem(ChannelLine(Channel));
    txtChannel->setInt(Channel.Channel);
    // The field shows the override when the channel has one, otherwise the frequency the component
    // reported.
    txtFrequency->setInt(Channel.OverrideFrequency != -1 ? Channel.OverrideFrequency
                                                         : Channel.VideoFrequency);
    // Cleared so that a reported frequency is never saved as an override unless the user edits it
    // afterwards.
    frequencyTyped_ = false;
}

} // namespace quorvid::app
