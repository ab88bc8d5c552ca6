#pragma once
// The configuration dialog of one installed compressor: quality or bit rate,
// as far as the codec offers them. Accepting it stores the values for the
// rest of the process (setCodecSettings), where the next compression sequence
// of that codec picks them up. It has no key-frame setting: the screen
// recorder's "Key Frame Every" and the capture component's
// VideoCompression_KeyFrameRate are the one setting each host shows, and rule.
//
// Child widgets carry object names so that callers and tests can find them:
// "quality" (percent spin box), "qualitySlider", "useQuality" and
// "useBitRate" (radio buttons, only when both are offered), "bitRate"
// (kbit/s spin box), "defaults" (button that restores the codec's defaults).

#include "platform/codecs/Codecs.h"

#include <QDialog>

class QRadioButton;
class QSlider;
class QSpinBox;

namespace quorvid::platform {

class CodecConfigDialog : public QDialog {
    Q_OBJECT
public:
    CodecConfigDialog(const CodecDescriptor& codec, QWidget* parent = nullptr);

    // The values as the dialog shows them now.
    CodecSettings settings() const;
    // Shows these values (quality -1 shows the codec's default).
    void setSettings(const CodecSettings& settings);

private:
    void restoreDefaults();
    void updateEnabled();

    CodecDescriptor codec_;
    QSpinBox* quality_ = nullptr;
    QSlider* qualitySlider_ = nullptr;
    QRadioButton* useQuality_ = nullptr;
    QRadioButton* useBitRate_ = nullptr;
    QSpinBox* bitRate_ = nullptr;
};

// The modal configuration dialog of an installed codec. Returns true when the
// user accepted it (the settings are then remembered), false on Cancel, for a
// codec that is not installed or has nothing to configure, or when no
// QApplication runs on this thread. GUI thread only.
bool showCodecConfigDialog(uint32_t fourcc, QWidget* parent);

} // namespace quorvid::platform
