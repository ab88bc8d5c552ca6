#pragma once
// TfrmASFSetting: the ASF recording parameters of the capture component
// (output size, video bit rate and quality, key-frame spacing, audio
// channels, the system profile, fixed frame rate, deinterlacing). -1 in an
// edit stands for "the default or the profile's value".
//
// Only a click in the profile list changes the component while the dialog is
// open (and stays after Cancel); everything else is written by SaveToOrvex
// on OK, and the component's setters judge each value (a refused one keeps
// the component's previous value).

#include <QDialog>

#include <array>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace quorvid::app {

class CaptureComponent;
class TNumberEdit;

class TfrmASFSetting : public QDialog {
    Q_OBJECT
public:
    TfrmASFSetting(QWidget* owner, CaptureComponent& orvex);
    ~TfrmASFSetting() override;

    QGroupBox* grpASFProfiles = nullptr;
    QListWidget* lstProfile = nullptr;
    QPushButton* btnShowProfilesList = nullptr;
    QLabel* lblProfileIndex = nullptr;
    TNumberEdit* txtProfileIndex = nullptr;
    QLabel* LabelTheASF = nullptr;

    QGroupBox* grpASFSetting = nullptr;
    QLabel* lblInfo0 = nullptr;
    QLabel* lblVideoWidth = nullptr;
    TNumberEdit* txtVideoWidth = nullptr;
    QLabel* lblVideoHeight = nullptr;
    TNumberEdit* txtVideoHeight = nullptr;
    QLabel* lblVideoBitRate = nullptr;
    TNumberEdit* txtVideoBitRate = nullptr;
    QLabel* lblVideoQuality = nullptr;
    TNumberEdit* txtVideoQuality = nullptr;
    QLabel* lblKeyFrame = nullptr;
    TNumberEdit* txtKeyFrame = nullptr;
    QLabel* lblAudioChannels = nullptr;
    TNumberEdit* txtAudioChannels = nullptr;
    QCheckBox* chkFixFrameRate = nullptr;
    QLabel* lblDeinterlaceMode = nullptr;
    QComboBox* cmbDeinterlace = nullptr;

    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    // Any edit or the deinterlace list changed since creation; OK is
    // enabled exactly when it is set.
    bool Changed() const { return changed_; }

    void ApplyLanguage();
    void LoadFromOrvex();
    void SaveToOrvex();
    void lstProfileClick();
    void btnShowProfilesListClick();

    // The deinterlace mode each list entry stores (entries 4 and 5 are not in
    // the modes' order).
    static constexpr std::array<int, 6> kDeinterlaceModes{0, 1, 2, 3, 5, 4};

    // Escape and the window's close button end with Cancel's result.
    void reject() override { done(2); }

private:
    void setChanged();
    void fillProfiles();

    CaptureComponent& orvex_;
    bool changed_ = false;
    bool fillingProfiles_ = false;
};

// The options dialog's ASF button: a new dialog owned by owner, centred on
// it, loaded, modal, saved on OK, freed. True when OK was taken.
bool ShowASFSettingDialog(QWidget* owner, CaptureComponent& orvex);

} // namespace quorvid::app
