#pragma once
// TfrmSetting, the options dialog: recording codecs, frame shots, overlays
// and video effects of the capture component, and the overlay picture and
// shot type of the settings record.
//
// Four pages and a hidden fifth (file names by number or time), each with a
// changed flag. Apply applies the page in view; OK applies every changed page
// in page order. Before anything is applied every page about to be applied is
// checked (the numbers against their Capture.ini rules, the shot prefix, the
// strict auto-shot interval): one failing page shows its message, comes into
// view, and nothing at all is applied, so a half-applied dialog never closes
// as if it had worked.
//
// Some things act at once while the dialog is open and stay whatever button
// closes it: the compressor selections, the shot picture type, the overlay
// picture and its file (the preview's overlay is made again), and the
// compressors' own dialogs. A cancelled or failed overlay pick changes
// nothing. Brightness and contrast (whose sliders only reach 0 .. 128 of
// the component's -128 .. 128) are written only when their slider moved, so
// applying the page for another reason keeps a positive value.
//
// GUI thread only.

#include "app/CaptureComponent.h"
#include "settings/Globals.h"

#include <QDialog>
#include <QImage>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTabWidget;
class QWidget;

namespace quorvid::app {

class SettingsStore;
class TNumberEdit;

// What the dialog works on.
struct SettingDialogContext {
    CaptureComponent* component = nullptr;
    settings::TGlobalVars* vars = nullptr;
    // The Capture.ini rules the numbers and the prefix are checked against;
    // null: no checks beyond the edits' own.
    const SettingsStore* store = nullptr;
    // The overlay picture or its settings changed (the preview's overlay is
    // made again); may be empty.
    std::function<void()> overlayChanged;
    // Opens the ASF settings dialog over the given owner; empty: the button
    // shows nothing.
    std::function<void(QWidget* owner)> showAsfSetting;
};

// Asks for a file: the chosen path (UTF-8 bytes as the file system has
// them), or nothing when the user cancelled.
using FilePicker =
    std::function<std::optional<std::string>(QWidget* parent, const QString& title, const QString& filter)>;

// The overlay picture at path, or why it cannot be used: a path that is not
// UTF-8, no regular file, a picture Qt cannot decode or one too large to
// decode (a header that asks for more than 64 megapixels).
std::optional<QImage> LoadOverlayPicture(const std::string& path, std::string* why = nullptr);

class TfrmSetting : public QDialog {
public:
    enum Page { pgCodec = 0, pgShotFrame = 1, pgOverlay = 2, pgVideoEffect = 3, pgGenerateMode = 4 };

    TfrmSetting(SettingDialogContext context, QWidget* owner);
    ~TfrmSetting() override;

    void ApplyLanguage();
    void LoadSettings();
    // Applies one page after checking it; false (message shown, page in
    // view, nothing applied) when the check failed.
    bool ApplyPage(int page);
    // After OK: every changed page, checked first, then applied in order.
    bool ApplyChangedPages();
    void UpdateApplyButton();

    // The file dialog of the overlay browse (default: QFileDialog).
    void SetOverlayPicker(FilePicker picker) { picker_ = std::move(picker); }

    std::array<bool, 6> PageChanged{};

    // ---- controls (object names as here) ------------------------------------------
    QTabWidget* PageControl = nullptr;
    QWidget *tabCodec = nullptr, *tabShotFrame = nullptr, *tabOverlay = nullptr, *tabVideoEffect = nullptr,
            *TabSheet1 = nullptr;
    QPushButton *btnOK = nullptr, *btnCancel = nullptr, *btnApply = nullptr;
    // Codec
    QGroupBox *rdgCodecType = nullptr, *grpAVICodec = nullptr, *rdgCompressionMode = nullptr,
              *GroupBoxAudioForma = nullptr;
    QRadioButton *rdgCodecType0 = nullptr, *rdgCodecType1 = nullptr;
    QPushButton *btnASFSetting = nullptr, *btnVideoCodecSetting = nullptr, *btnAudioCodecSetting = nullptr;
    QLabel *lblVideoCodec = nullptr, *lblAudioCodec = nullptr, *lblAudioformat = nullptr;
    QComboBox *cmbVideoCodec = nullptr, *cmbAudioCodec = nullptr, *cmbAudioFormat = nullptr;
    QCheckBox *chkEnaleVideoCompression = nullptr, *chkEnableAudioCompression = nullptr;
    std::array<QRadioButton*, 3> rdgCompressionModeButtons{};
    // Shot Frame
    QGroupBox *grpShotFramesCapture = nullptr, *grpFileNamesGenerated = nullptr, *rdgPictureType = nullptr,
              *rdgBitmapFormat = nullptr, *grpPictureSize = nullptr;
    QLabel *lblPrefix = nullptr, *lblNumberOfFrames = nullptr, *lblNumberOfSkip = nullptr,
           *lblAutoShotInterval = nullptr, *txtSize = nullptr;
    QLineEdit* txtPrefix = nullptr;
    TNumberEdit *txtCaptureCount = nullptr, *txtSkipNumber = nullptr, *txtAutoShotInterval = nullptr;
    QRadioButton *rdgPictureType0 = nullptr, *rdgPictureType1 = nullptr;
    std::array<QRadioButton*, 6> rdgBitmapFormatButtons{};
    QSlider* trkPictureSize = nullptr;
    QPushButton* btnReset = nullptr;
    // Overlay
    QGroupBox *grpTextOverlay = nullptr, *rdgTextAlign = nullptr, *grpBitmapOverlay = nullptr,
              *rgpBitmapSize = nullptr;
    QPlainTextEdit* mmoText = nullptr;
    QLabel *lblTextLeft = nullptr, *lblTextTop = nullptr, *lblTextWidth = nullptr, *lblBitmapLeft = nullptr,
           *lblBitmapTop = nullptr, *txtBitmapSize = nullptr;
    TNumberEdit *txtTextLeft = nullptr, *txtTextTop = nullptr, *txtTextWidth = nullptr,
                *txtBitmapLeft = nullptr, *txtBitmapTop = nullptr;
    QCheckBox *chkIsTextTransparent = nullptr, *chkIsBitmapTransparent = nullptr;
    std::array<QRadioButton*, 3> rdgTextAlignButtons{};
    QWidget* pnlBitmap = nullptr;
    QLabel* imgOverlayBitmap = nullptr;
    QPushButton *btnOverlayBrowse = nullptr, *btnOverlayReset = nullptr;
    QSlider* trkBitmapSize = nullptr;
    // Video Effect
    QGroupBox *grpImageAdjust = nullptr, *rdgRotation = nullptr, *rdgDeinterlace = nullptr;
    QSlider *trkBright = nullptr, *trkContrast = nullptr, *trkSaturation = nullptr, *trkHue = nullptr;
    QLabel *lblBright = nullptr, *lblContrast = nullptr, *lblSaturation = nullptr, *lblHue = nullptr;
    QLabel *lblBrightPercent = nullptr, *lblContrastPercent = nullptr, *lblSaturationPercent = nullptr,
           *lblHuePercent = nullptr;
    QCheckBox *chkFlipVertical = nullptr, *chkFlipHorizontal = nullptr, *chkGreyColor = nullptr,
              *chkInvertColors = nullptr;
    std::array<QRadioButton*, 8> rdgRotationButtons{};
    std::array<QRadioButton*, 3> rdgDeinterlaceButtons{};
    QPushButton* btnResetAll = nullptr;
    // hidden page
    QGroupBox* rdgGenerateMode = nullptr;
    QRadioButton *rdgGenerateMode0 = nullptr, *rdgGenerateMode1 = nullptr;

    // ---- handlers -------------------------------------------------------------------
    void btnOKClick();
    void btnApplyClick();
    void btnOverlayBrowseClick();
    void btnResetAllClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void bindHandlers();
    // Sets the page's flag (not while loading) and the Apply button.
    void changed(int page);
    void enableCodecControls(bool avi);
    void updateEffectLabels();
    // The first page of pages whose check fails, with its message.
    std::optional<std::pair<int, QString>> checkPages(const std::vector<int>& pages) const;
    std::optional<QString> checkPage(int page) const;
    // Shows the message and puts the page in view.
    void refuse(int page, const QString& message);
    void applyPage(int page);

    SettingDialogContext context_;
    FilePicker picker_;
    QButtonGroup *codecType_ = nullptr, *compressionMode_ = nullptr, *pictureType_ = nullptr,
                 *bitmapFormat_ = nullptr, *textAlign_ = nullptr, *rotation_ = nullptr,
                 *deinterlace_ = nullptr, *generateMode_ = nullptr;
    bool loading_ = false;
    // The brightness and contrast sliders were moved since loading.
    bool brightMoved_ = false;
    bool contrastMoved_ = false;
};

} // namespace quorvid::app
