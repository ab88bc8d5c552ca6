#pragma once
// TfrmVideoQuality: the capture device's picture controls (video quality:
// brightness .. gain) or its camera controls (pan .. focus), one vertical
// slider each, moved live on the device; TfrmCameraControl is the same window
// over the camera table. No OK or Cancel: every move goes to the device at
// once, Close only closes.
//
// Every slider is reversed (its value is Max + Min - the property's value)
// and drawn with its minimum at the top, so moving it up raises the
// property; its tag carries the property it drives: index + 1, negative for
// a reversed slider. A property the device
// lacks is a disabled 0..1 slider that sends nothing. Opening and reloading
// show the device's values without sending them back, so a device left in
// automatic mode stays so.
//
// Threads: GUI thread.

#include "app/CaptureComponent.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;

namespace quorvid::app {

class TfrmVideoQuality : public QDialog {
public:
    using PictureTable = CaptureComponent::PictureTable;

    TfrmVideoQuality(CaptureComponent& Orvex, QWidget* Owner,
                     PictureTable Table = PictureTable::VideoQuality);

    // Loads every slider from the device: its current values, or its
    // defaults (which are then sent to the device).
    void RefreshSliders(bool UseDefaults);
    void chkAutoClick();
    void btnDefaultClick() { RefreshSliders(true); }

    struct SliderRow {
        QSlider* Slider = nullptr;
        QLabel* Name = nullptr;
        QLabel* Percent = nullptr;
        int Index = 0;          // the component's property number
        bool Available = false; // the device has the property
    };
    const std::vector<SliderRow>& Sliders() const { return rows_; }
    PictureTable Table() const { return table_; }

    // Slider changes reach the device only while this is set.
    bool Ready = false;

    QGroupBox* grpVideoQuality = nullptr; // grpCameraControl for the camera table
    QCheckBox* chkAuto = nullptr;
    QPushButton* btnDefault = nullptr;
    QPushButton* btnClose = nullptr;

private:
    void ApplyLanguage();
    void SetupSlider(SliderRow& Row, bool Reversed, bool UseDefaults);
    void SliderChange(const SliderRow& Row);
    bool AutoOn() const;

    CaptureComponent& orvex_;
    const PictureTable table_;
    std::vector<SliderRow> rows_;
};

// The camera-control window: the same class over the camera table.
class TfrmCameraControl : public TfrmVideoQuality {
public:
    TfrmCameraControl(CaptureComponent& Orvex, QWidget* Owner)
        : TfrmVideoQuality(Orvex, Owner, PictureTable::CameraControl)
    {
    }
};

} // namespace quorvid::app
