/*
 * Builds a window of live sliders over one of the component's two picture-control tables, one
 * column per spec entry: a caption label, a vertical slider and a percent label. The constructor
 * lays out the rows, connects each slider to SliderChange and loads the device's current values
 * without sending them. SetupSlider sets range and position with signals blocked, then calls
 * SliderChange itself with Ready set only when defaults are loaded, so only the Default button
 * pushes a whole table to the device. Once Ready is true, a user's move is mirrored back through
 * the slider's Tag and sent at once. The Auto check box writes the table's automatic property and
 * reloads the sliders.
 */
#include "app/FormVideoQuality.h"

#include "app/controls/NamedControl.h"
#include "app/controls/PercentText.h"
#include "settings/ResStr.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cstdlib>
#include <span>

namespace quorvid::app {

namespace {

using settings::LangKey;

// Passes the key through the language table and then through the display conversion, so every
// caption and title in the dialog is shown the same way.
QString Text(LangKey Key)
{
    return QString::fromStdString(settings::ToDisplayText(settings::Lang(Key)));
}

// The constructor builds three object names from Name: "lbl"+Name, "trk"+Name and
// "lbl"+Name+"Percent". SetupSlider and SliderChange hand Index to the component.
struct SliderSpec {
    const char* Name; // the control's name without its "trk" prefix
    int Index;        // the component's property number
    LangKey Caption;
};

// In slider order; the numbers follow the device's property numbering.
const SliderSpec kVideoQualitySliders[] = {
    {"Brightness", 0, LangKey::IDS_VIDEOQUALITY_LABEL_BRIGHTNESS},
    {"Contrast", 1, LangKey::IDS_VIDEOQUALITY_LABEL_CONTRAST},
    {"Hue", 2, LangKey::IDS_VIDEOQUALITY_LABEL_HUE},
    {"Saturation", 3, LangKey::IDS_VIDEOQUALITY_LABEL_SATURATION},
    {"Sharpness", 4, LangKey::IDS_VIDEOQUALITY_LABEL_SHARPNESS},
    {"Gamma", 5, LangKey::IDS_VIDEOQUALITY_LABEL_GAMMA},
    {"WhiteBal", 7, LangKey::IDS_VIDEOQUALITY_LABEL_WHITEBAR},
    {"Gain", 9, LangKey::IDS_VIDEOQUALITY_LABEL_GAIN},
};

// Same layout as the video table. Here each row's position equals its Index (0 to 6), while the
// video table skips 6 and 8, so from Gain's row onward a row's position and its Index differ.
const SliderSpec kCameraControlSliders[] = {
    {"Pan", 0, LangKey::IDS_CAMERASETTING_LABEL_PAN},
    {"Tilt", 1, LangKey::IDS_CAMERASETTING_LABEL_TILT},
    {"Roll", 2, LangKey::IDS_CAMERASETTING_LABEL_ROLL},
    {"Zoom", 3, LangKey::IDS_CAMERASETTING_LABEL_ZOOM},
    {"Exposure", 4, LangKey::IDS_CAMERASETTING_LABEL_EXPOSURE},
    {"Iris", 5, LangKey::IDS_CAMERASETTING_LABEL_IRIS},
    {"Focus", 6, LangKey::IDS_CAMERASETTING_LABEL_FOCUS},
};

// The parts that differ between the two tables: the language keys for the window's texts, the
// group box's object name, and the boolean component property that AutoOn reads and chkAutoClick
// writes.
struct TableTexts {
    LangKey Title, Auto, Group, Default, Close;
    const char* GroupName;
    const char* AutoProperty;
};

// Only VideoQuality gets the video texts; any other table value falls through to the camera texts.
TableTexts TextsOf(CaptureComponent::PictureTable Table)
{
    if (Table == CaptureComponent::PictureTable::VideoQuality)
        return {LangKey::IDS_VIDEOQUALITY_TITLE,
                LangKey::IDS_VIDEOQUALITY_CHECK_AUTO,
                LangKey::IDS_VIDEOQUALITY_GROUP_VIDEOQUALITY,
                LangKey::IDS_VIDEOQUALITY_BUTTON_DEFAULT,
                LangKey::IDS_VIDEOQUALITY_BUTTON_CLOSE,
                "grpVideoQuality",
                "VideoQualityAuto"};
    return {LangKey::IDS_CAMERASETTING_TITLE,
            LangKey::IDS_CAMERASETTING_CHECK_AUTO,
            LangKey::IDS_CAMERASETTING_GROUP_CAMERACONTROL,
            LangKey::IDS_CAMERASETTING_BUTTON_DEFAULT,
            LangKey::IDS_CAMERASETTING_BUTTON_CLOSE,
            "grpCameraControl",
            "CameraControlAuto"};
}

} // namespace

TfrmVideoQuality::TfrmVideoQuality(CaptureComponent& Orvex, QWidget* Owner, PictureTable Table)
    : QDialog(Owner), orvex_(Orvex), table_(Table)
{
    // The same test picks the object name, the size and the spec table here, and ApplyLanguage
    // repeats it, so both loops walk the same span.
    const bool Video = Table == PictureTable::VideoQuality;
    setObjectName(Video ? "frmVideoQuality" : "frmCameraControl");
    setModal(true);
    resize(Video ? QSize(520, 385) : QSize(526, 375));

    auto* Outer = new QVBoxLayout(this);
    grpVideoQuality = new QGroupBox(this);
    grpVideoQuality->setObjectName(TextsOf(Table).GroupName);
    Outer->addWidget(grpVideoQuality, 1);
    auto* Grid = new QGridLayout(grpVideoQuality);
    // Column advances once per spec, so each property gets its own grid column: name in row 0,
    // slider in row 1, percent in row 2.
    int Column = 0;
    for (const SliderSpec& Spec : Video ? std::span<const SliderSpec>(kVideoQualitySliders)
                                        : std::span<const SliderSpec>(kCameraControlSliders)) {
        SliderRow Row;
        Row.Index = Spec.Index;
        Row.Name = new QLabel(grpVideoQuality);
        Row.Name->setObjectName(QStringLiteral("lbl") + Spec.Name);
        Row.Name->setAlignment(Qt::AlignCenter);
        Row.Slider = new QSlider(Qt::Vertical, grpVideoQuality);
        Row.Slider->setObjectName(QStringLiteral("trk") + Spec.Name);
        // Qt puts a vertical slider's maximum at the top; the reversed
        // sliders keep their minimum there instead (and the keys and the
        // wheel follow), so that up is the property's largest value.
        Row.Slider->setInvertedAppearance(true);
        Row.Slider->setInvertedControls(true);
        Row.Percent = new QLabel(grpVideoQuality);
        Row.Percent->setObjectName(QStringLiteral("lbl") + Spec.Name + "Percent");
        Row.Percent->setAlignment(Qt::AlignCenter);
        Grid->addWidget(Row.Name, 0, Column, Qt::AlignHCenter);
        Grid->addWidget(Row.Slider, 1, Column, Qt::AlignHCenter);
        Grid->addWidget(Row.Percent, 2, Column, Qt::AlignHCenter);
        ++Column;
        // rows_ is filled in spec order, and ApplyLanguage relies on that when it gives rows_[I]
        // the caption of Specs[I].
        rows_.push_back(Row);
    }
    for (std::size_t I = 0; I < rows_.size(); ++I)
        connect(rows_[I].Slider, &QSlider::valueChanged, this, [this, I] { SliderChange(rows_[I]); });

    auto* Buttons = new QHBoxLayout;
    chkAuto = makeNamed<QCheckBox>("chkAuto", this);
    btnDefault = makeNamed<QPushButton>("btnDefault", this);
    // As the dialog's default button, Enter presses Default, which loads the device's defaults and
    // sends them.
    btnDefault->setDefault(true);
    btnClose = makeNamed<QPushButton>("btnClose", this);
    Buttons->addWidget(chkAuto);
    Buttons->addStretch(1);
    Buttons->addWidget(btnDefault);
    Buttons->addWidget(btnClose);
    Outer->addLayout(Buttons);
    connect(chkAuto, &QCheckBox::clicked, this, [this] { chkAutoClick(); });
    connect(btnDefault, &QPushButton::clicked, this, [this] { btnDefaultClick(); });
    // Escape closes as the Close button does; nothing is undone.
    connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });

    {
        // The starting state comes from the device's automatic property; the blocker keeps this
        // from counting as a user change.
        const QSignalBlocker Quiet(chkAuto);
        chkAuto->setChecked(AutoOn());
    }
    // In automatic mode Default is disabled, and SetupSlider likewise disables every available
    // slider.
    btnDefault->setEnabled(!chkAuto->isChecked());
    // The labels are filled from the device's values; nothing is sent, so
    // opening leaves the device (and its automatic mode) as it was.
    RefreshSliders(false);
    ApplyLanguage();
}

bool TfrmVideoQuality::AutoOn() const
{
    return orvex_.BoolProperty(TextsOf(table_).AutoProperty);
}

void TfrmVideoQuality::ApplyLanguage()
{
    // Fetches the table's keys again on every call, so calling it after a language change retitles
    // the window, the group, the buttons and every caption.
    const TableTexts T = TextsOf(table_);
    setWindowTitle(Text(T.Title));
    grpVideoQuality->setTitle(Text(T.Group));
    chkAuto->setText(Text(T.Auto));
    btnDefault->setText(Text(T.Default));
    btnClose->setText(Text(T.Close));
    const bool Video = table_ == PictureTable::VideoQuality;
    const auto Specs = Video ? std::span<const SliderSpec>(kVideoQualitySliders)
                             : std::span<const SliderSpec>(kCameraControlSliders);
    for (std::size_t I = 0; I < rows_.size(); ++I)
        rows_[I].Name->setText(Text(Specs[I].Caption));
}

void TfrmVideoQuality::RefreshSliders(bool UseDefaults)
{
    // Every row is loaded reversed; this is the only place SetupSlider is called, always with
    // Reversed true.
    for (SliderRow& Row : rows_)
        SetupSlider(Row, true, UseDefaults);
}

void TfrmVideoQuality::SetupSlider(SliderRow& Row, bool Reversed, bool UseDefaults)
{
    QSlider* S = Row.Slider;
    // Index + 1 keeps a sign even for index 0. For example, Gain (index 9) reversed gets Tag -10,
    // and SliderChange recovers index 9 as |-10| - 1.
    S->setProperty("Tag", Reversed ? -(Row.Index + 1) : Row.Index + 1);
    const CaptureComponent::PictureControl P = orvex_.PictureControlOf(table_, Row.Index);
    Row.Available = P.Available;
    // The range and value are put in place quietly: a range that clamps the
    // old position must not send that position to the device.
    const QSignalBlocker Quiet(S);
    if (P.Available) {
        S->setEnabled(true);
        S->setRange(P.Min, P.Max);
        // A step of zero or less is replaced by 1 for both the single step and the page step.
        S->setSingleStep(P.Step > 0 ? P.Step : 1);
        S->setPageStep(P.Step > 0 ? P.Step : 1);
        const int V = UseDefaults ? P.Default : P.Value;
        // Mirrors the value within the range. With Min 0, Max 255 and a value of 200, the slider
        // sits at 55, which the inverted appearance draws near the top.
        S->setValue(Reversed ? P.Max + P.Min - V : V);
        // This overrides the setEnabled(true) above: an available slider stays usable only while
        // automatic mode is off.
        S->setEnabled(!chkAuto->isChecked());
    } else {
        // A missing property gets a disabled slider over 0..1. Its position is 1 when reversed,
        // which mirrors back to 0.
        S->setEnabled(false);
        S->setSingleStep(1);
        S->setRange(0, 1);
        S->setValue(Reversed ? 1 : 0);
    }
    // The defaults go to the device (the Default button); current values
    // only fill the labels.
    Ready = UseDefaults;
    SliderChange(Row);
    // Ready always ends true, so from the first load onward every user move of an available slider
    // reaches the device.
    Ready = true;
}

void TfrmVideoQuality::SliderChange(const SliderRow& Row)
{
    QSlider* S = Row.Slider;
    // The percent is computed from the slider's own position, minimum and maximum, that is, from
    // the reversed position rather than the property value.
    const QString Percent =
        QString::fromStdString(SliderPercentTruncated(S->value(), S->minimum(), S->maximum()));
    Row.Percent->setText(Percent);
    S->setToolTip(Percent);
    // A property the device lacks has nothing to receive.
    if (!Ready || !Row.Available)
        return;
    const int Tag = S->property("Tag").toInt();
    const int Index = std::abs(Tag) - 1;
    // Undoes the mirror. With Min 0, Max 255, a position of 55 and Tag -1, this sends index 0 with
    // value 255 + 0 - 55 = 200.
    const int Value = Tag < 0 ? S->maximum() + S->minimum() - S->value() : S->value();
    // Sent on every valueChanged, so each step of a drag or each key press reaches the device
    // separately.
    orvex_.SetPictureControl(table_, Index, Value);
}

void TfrmVideoQuality::chkAutoClick()
{
    btnDefault->setEnabled(!chkAuto->isChecked());
    // The automatic property is written at once. The reload then shows what the device now
    // reports, without sending it, and each slider's enabled state follows the new check.
    orvex_.SetProperty(TextsOf(table_).AutoProperty, chkAuto->isChecked());
    RefreshSliders(false);
}

} // namespace quorvid::app
