/*
 * Builds the settings dialog of one compressor and hands its values to the per-process codec
 * settings store. The quality spin box and slider mirror each other. When the codec offers both
 * quality and bit rate, two radio buttons choose one, and updateEnabled greys out the other.
 * settings() and setSettings() convert between the dialog's units (percent, kbit/s) and the stored
 * ones (0..10000, bit/s). showCodecConfigDialog first checks for a GUI thread and a configurable
 * codec, then stores the values only on OK.
 */
#include "platform/codecs/CodecDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvid::platform {

namespace {
// Shown when no bit rate is stored (0 or less): 2000 kbit/s, which is 2000000 bit/s once read
// back.
constexpr int kDefaultBitRateKbps = 2000;
}

CodecConfigDialog::CodecConfigDialog(const CodecDescriptor& codec, QWidget* parent)
    : QDialog(parent), codec_(codec)
{
    setWindowTitle(QString::fromStdString(codec.name) + QStringLiteral(" settings"));
    setObjectName(QStringLiteral("codecConfigDialog"));

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    if (codec.supportsQuality) {
        quality_ = new QSpinBox(this);
        quality_->setObjectName(QStringLiteral("quality"));
        quality_->setRange(0, 100);
        quality_->setSuffix(QStringLiteral(" %"));
        qualitySlider_ = new QSlider(Qt::Horizontal, this);
        qualitySlider_->setObjectName(QStringLiteral("qualitySlider"));
        qualitySlider_->setRange(0, 100);
        // Connected both ways. The loop stops because setting an equal value emits no
        // valueChanged.
        connect(qualitySlider_, &QSlider::valueChanged, quality_, &QSpinBox::setValue);
        connect(quality_, qOverload<int>(&QSpinBox::valueChanged), qualitySlider_, &QSlider::setValue);
        auto* row = new QHBoxLayout;
        row->addWidget(qualitySlider_, 1);
        row->addWidget(quality_);
        // With both options, the radio buttons label the rows. With one, a plain label does.
        if (codec.supportsBitRate) {
            useQuality_ = new QRadioButton(QStringLiteral("&Quality"), this);
            useQuality_->setObjectName(QStringLiteral("useQuality"));
            form->addRow(useQuality_, row);
        } else {
            form->addRow(QStringLiteral("&Quality:"), row);
        }
    }
    if (codec.supportsBitRate) {
        bitRate_ = new QSpinBox(this);
        bitRate_->setObjectName(QStringLiteral("bitRate"));
        // Accepted range 16..200000 kbit/s, which is 16000..200000000 bit/s when stored.
        bitRate_->setRange(16, 200000);
        bitRate_->setSuffix(QStringLiteral(" kbit/s"));
        if (codec.supportsQuality) {
            useBitRate_ = new QRadioButton(QStringLiteral("&Bit rate"), this);
            useBitRate_->setObjectName(QStringLiteral("useBitRate"));
            form->addRow(useBitRate_, bitRate_);
            // Only the two-option form gets these connections, since only it has anything to
            // enable or disable.
            connect(useBitRate_, &QRadioButton::toggled, this, [this] { updateEnabled(); });
            connect(useQuality_, &QRadioButton::toggled, this, [this] { updateEnabled(); });
        } else {
            form->addRow(QStringLiteral("&Bit rate:"), bitRate_);
        }
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* defaults = buttons->addButton(QStringLiteral("&Defaults"), QDialogButtonBox::ResetRole);
    defaults->setObjectName(QStringLiteral("defaults"));
    connect(defaults, &QPushButton::clicked, this, [this] { restoreDefaults(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Starts from the values stored for this FOURCC, so reopening shows the last accepted
    // settings.
    setSettings(codecSettings(codec.fourcc));
}

CodecSettings CodecConfigDialog::settings() const
{
    CodecSettings s;
    // Percent times 100 gives the stored 0..10000 scale: 85 % becomes 8500.
    if (quality_)
        s.quality = quality_->value() * 100;
    // A bit rate counts when its spin box exists and either it is the only option or its radio is
    // checked. Otherwise 0 means quality mode.
    const bool bitRateChosen = bitRate_ && (!useBitRate_ || useBitRate_->isChecked());
    s.bitRate = bitRateChosen ? bitRate_->value() * 1000 : 0;
    return s;
}

void CodecConfigDialog::setSettings(const CodecSettings& settings)
{
    // A negative quality falls back to the codec's default. Then it is rounded to percent: 9049
    // gives (9049 + 50) / 100 = 90.
    const int quality = settings.quality >= 0 ? settings.quality : codec_.defaultQuality;
    if (quality_)
        quality_->setValue((std::clamp(quality, 0, 10000) + 50) / 100);
    if (bitRate_)
        bitRate_->setValue(settings.bitRate > 0 ? settings.bitRate / 1000 : kDefaultBitRateKbps);
    if (useBitRate_) {
        // A stored bit rate above 0 selects bit-rate mode; anything else selects quality.
        useBitRate_->setChecked(settings.bitRate > 0);
        useQuality_->setChecked(settings.bitRate <= 0);
    }
    updateEnabled();
}

void CodecConfigDialog::restoreDefaults()
{
    // A default-constructed value goes through the same path as stored settings, including the
    // quality fallback above.
    setSettings(CodecSettings{});
}

void CodecConfigDialog::updateEnabled()
{
    // Without radio buttons every widget stays enabled.
    if (!useBitRate_)
        return;
    const bool byRate = useBitRate_->isChecked();
    bitRate_->setEnabled(byRate);
    quality_->setEnabled(!byRate);
    qualitySlider_->setEnabled(!byRate);
}

bool showCodecConfigDialog(uint32_t fourcc, QWidget* parent)
{
    // A dialog needs a running widget application on this very thread; a host
    // without one gets "nothing shown" instead of a crash.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return false;
    const CodecDescriptor* codec = findCodec(fourcc);
    // Refused when the codec is not installed or offers neither quality nor bit rate.
    if (!codec || !codecIsConfigurable(*codec))
        return false;
    CodecConfigDialog dialog(*codec, parent);
    // Cancel leaves the stored settings as they were.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // setCodecSettings clamps the quality to 0..10000 and negative bit rates to 0 before storing
    // them.
    setCodecSettings(fourcc, dialog.settings());
    return true;
}

} // namespace quorvid::platform
