#include "app/CaptureComponent.h"

#include <QFrame>

#include <cmath>

namespace quorvid::app {

namespace {

// Gives nothing both for a missing value and for one that holds another alternative. For example,
// IntProperty on FrameRate, which holds a double, returns the fallback.
template <typename T> std::optional<T> valueAs(const std::optional<ComponentValue>& value)
{
    if (!value)
        return std::nullopt;
    if (const T* typed = std::get_if<T>(&*value))
        return *typed;
    return std::nullopt;
}

} // namespace

std::int64_t CaptureComponent::IntProperty(std::string_view name, std::int64_t fallback) const
{
    return valueAs<std::int64_t>(Property(name)).value_or(fallback);
}

bool CaptureComponent::BoolProperty(std::string_view name, bool fallback) const
{
    return valueAs<bool>(Property(name)).value_or(fallback);
}

double CaptureComponent::FloatProperty(std::string_view name, double fallback) const
{
    return valueAs<double>(Property(name)).value_or(fallback);
}

// A missing name, a value that is not a string, and an empty string all give an empty string.
std::string CaptureComponent::StringProperty(std::string_view name) const
{
    return valueAs<std::string>(Property(name)).value_or(std::string());
}

const std::map<std::string, ComponentValue, std::less<>>& ComponentPropertyDefaults()
{
    using I = std::int64_t;
    static const std::map<std::string, ComponentValue, std::less<>> defaults = {
        {"ASFAudioChannels", I{-1}},
        {"ASFDeinterlaceMode", I{0}},
        {"ASFFixedFrameRate", false},
        {"ASFProfile", I{-1}},
        {"ASFVideoBitRate", I{-1}},
        {"ASFVideoHeight", I{240}},
        {"ASFVideoMaxKeyFrameSpacing", I{-1}},
        {"ASFVideoQuality", I{-1}},
        {"ASFVideoWidth", I{320}},
        {"AudioCompressor", I{0}},
        {"AudioFormat", I{0}}, // the options dialog
        {"AudioDevice", I{-1}},
        {"AudioDeviceRendering", false},
        {"AudioInputBalance", I{0}},
        {"AudioInputLevel", I{32768}},
        {"AudioRecording", true},
        {"AutoFileName", I{fn_Sequential}},
        {"AutoFilePrefix", std::string("vg")},
        {"BackgroundColor", I{0}},
        {"BurstCount", I{3}},
        {"BurstInterval", I{0}},
        {"CompressionMode", I{cm_NoCompression}},
        {"CompressionType", I{ct_AudioVideo}},
        {"Display_Active", false},
        {"Display_AutoSize", false},
        {"Display_FullScreen", false},
        {"FrameCaptureZoomSize", I{100}},
        {"FrameGrabber", I{fg_BothStreams}},
        {"FrameGrabberRGBFormat", I{0}},
        {"FrameRate", 0.0},
        {"MotionDetector_Enabled", false},
        {"MuteAudioRendering", false},
        {"RecordingInNativeFormat", true},
        {"RecordingMethod", I{rm_AVI}},
        {"RecordingOnMotion_Enabled", false},
        {"RecordingOnMotion_MotionThreshold", 0.001},
        {"StoragePath", std::string()},
        {"TextOverlay_Align", I{0}},
        {"TextOverlay_Enabled", false},
        {"TextOverlay_Left", I{0}},
        {"TextOverlay_Right", I{320}},
        {"TextOverlay_String", std::string()},
        {"TextOverlay_Top", I{0}},
        {"TextOverlay_Transparent", true},
        {"TVChannel", I{-1}},
        {"TVCountryCode", I{0}},
        {"TVInputType", I{0}},
        {"TVUseFrequencyOverrides", false},
        {"VideoCompressor", I{0}},
        {"VideoDevice", I{-1}},
        {"VideoHeight", I{0}},
        {"VideoProcessing_Brightness", I{0}},
        {"VideoProcessing_Contrast", I{0}},
        {"VideoProcessing_Deinterlacing", I{0}},
        {"VideoProcessing_FlipHorizontal", false},
        {"VideoProcessing_FlipVertical", false},
        {"VideoProcessing_GrayScale", false},
        {"VideoProcessing_Hue", I{0}},
        {"VideoProcessing_InvertColors", false},
        {"VideoProcessing_Rotation", I{0}},
        {"VideoProcessing_Saturation", I{0}},
        {"VideoWidth", I{0}},
    };
    return defaults;
}

// Each instance copies the whole defaults table, so its set of names is fixed from the start.
NoDeviceCaptureComponent::NoDeviceCaptureComponent(QWidget* parent)
    : widget_(new QFrame(parent)),
      values_(ComponentPropertyDefaults().begin(), ComponentPropertyDefaults().end())
{
    widget_->setObjectName("Orvex");
}

// The QPointer becomes null once the frame has been deleted elsewhere, for example together with
// its parent, so a frame that is already gone is never deleted a second time.
NoDeviceCaptureComponent::~NoDeviceCaptureComponent()
{
    // The widget belongs to the window it was placed in; one never placed is ours.
    if (widget_ && !widget_->parent())
        delete widget_.data();
}

std::optional<ComponentValue> NoDeviceCaptureComponent::Property(std::string_view name) const
{
    auto it = values_.find(name);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

bool NoDeviceCaptureComponent::SetProperty(std::string_view name, const ComponentValue& value)
{
    auto it = values_.find(name);
    // Unknown names and values of a different alternative are refused, and the old value is kept.
    // For example, setting VideoWidth to the bool true fails because the stored value is an int64.
    if (it == values_.end() || it->second.index() != value.index())
        return false;
    // Every double must be finite and above zero: 25.0 is stored, while 0.0, -1.0, NaN and
    // infinity are refused. Among the defaults, this rule applies to FrameRate and
    // RecordingOnMotion_MotionThreshold.
    if (const double* rate = std::get_if<double>(&value); rate && !(std::isfinite(*rate) && *rate > 0))
        return false;
    it->second = value;
    return true;
}

} // namespace quorvid::app
