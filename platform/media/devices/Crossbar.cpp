/*
 * Models a V4L2 capture device's inputs as a crossbar: video inputs are numbered first and audio
 * inputs after them, output 0 takes a video input and output 1, present only when there are audio
 * inputs, takes an audio one. Pin numbers are translated to and from the device's own input
 * indexes, and routing goes to the shared VideoDeviceControls. Connector types are guessed from
 * the input names by ordered substring tests. MakeDeviceCrossbar offers a crossbar only when a
 * device has a tuner or more than one input.
 */
#include "platform/media/devices/Crossbar.h"

#include <algorithm>
#include <cctype>

namespace quorvid::platform::media {

namespace {

std::string Upper(std::string Text)
{
    for (auto& c : Text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return Text;
}

bool Contains(const std::string& Text, const char* Piece)
{
    return Text.find(Piece) != std::string::npos;
}

// The crossbar of a V4L2 device (or of a provider's model behind the same
// interface): its video inputs, then its audio inputs; output 0 feeds the
// video decoder, output 1 (when there are audio inputs) the audio decoder.
class DeviceCrossbar : public Crossbar {
public:
    // The input lists are read once here; routing and pin info later use these copies, so inputs
    // that the controls report afterwards are not seen.
    explicit DeviceCrossbar(std::shared_ptr<VideoDeviceControls> Controls)
        : controls_(std::move(Controls)), video_(controls_->inputs()), audio_(controls_->audioInputs())
    {
    }

    std::string name() const override { return controls_->capabilities().card + " Crossbar"; }

    // Example: 3 video and 2 audio inputs give 5 input pins (audio at 3 and 4) and 2 outputs;
    // without audio inputs there is a single output.
    bool pinCounts(int& Outputs, int& Inputs) const override
    {
        Inputs = int(video_.size() + audio_.size());
        Outputs = audio_.empty() ? 1 : 2;
        return true;
    }

    bool pinInfo(bool IsInput, int Index, CrossbarPinInfo& Info) const override
    {
        int outputs = 0, inputs = 0;
        pinCounts(outputs, inputs);
        if (!IsInput) {
            if (Index < 0 || Index >= outputs)
                return false;
            Info.physicalType = Index == 0 ? PhysConn_Video_VideoDecoder : PhysConn_Audio_AudioDecoder;
            // With two outputs each output names the other (0 names 1, 1 names 0); a lone video
            // output has no related pin.
            Info.relatedIndex = outputs == 2 ? 1 - Index : -1;
            return true;
        }
        if (Index < 0 || Index >= inputs)
            return false;
        const int videoCount = int(video_.size());
        if (Index < videoCount) {
            Info.physicalType = PhysicalTypeOfVideoInput(video_[Index]);
            Info.relatedIndex = -1;
            // A video input's related pin is the first audio input set in its audioSet bit mask,
            // offset by the video count; only the first 32 audio inputs have a bit.
            for (int a = 0; a < int(audio_.size()) && a < 32; ++a)
                if (video_[Index].audioSet & (1u << a)) {
                    Info.relatedIndex = videoCount + a;
                    break;
                }
            return true;
        }
        // Audio pin numbers are turned back into the device's audio index by removing the video
        // count.
        const int a = Index - videoCount;
        Info.physicalType = PhysicalTypeOfAudioInput(audio_[a]);
        Info.relatedIndex = -1;
        if (a < 32)
            for (int v = 0; v < videoCount; ++v)
                if (video_[v].audioSet & (1u << a)) {
                    Info.relatedIndex = v;
                    break;
                }
        return true;
    }

    bool canRoute(int Output, int Input) const override
    {
        const int videoCount = int(video_.size());
        // Output 0 accepts only video pins and output 1 only audio pins, so a video input can
        // never be routed to the audio decoder.
        if (Output == 0)
            return Input >= 0 && Input < videoCount;
        if (Output == 1 && !audio_.empty())
            return Input >= videoCount && Input < videoCount + int(audio_.size());
        return false;
    }

    // The bool form drops the reason; routeStatus keeps OutOfRange apart from the device's own
    // failure.
    bool route(int Output, int Input) override { return routeStatus(Output, Input) == DeviceStatus::Ok; }

    DeviceStatus routeStatus(int Output, int Input) override
    {
        if (!canRoute(Output, Input))
            return DeviceStatus::OutOfRange;
        if (Output == 0)
            return controls_->routeVideoInput(Input);
        return controls_->routeAudioInput(Input - int(video_.size()));
    }

    bool isRoutedTo(int Output, int& Input) const override
    {
        if (Output == 0) {
            auto current = controls_->currentInput();
            if (!current)
                return false;
            Input = *current;
            return true;
        }
        if (Output == 1 && !audio_.empty()) {
            auto current = controls_->currentAudioInput();
            if (!current)
                return false;
            // Adds the video count back so the answer uses the same pin numbers that pinInfo and
            // route take.
            Input = int(video_.size()) + *current;
            return true;
        }
        return false;
    }

    // Every input of a device is a physical connector.
    std::optional<CrossbarOutputRef> upstreamOf(int) const override { return std::nullopt; }

private:
    std::shared_ptr<VideoDeviceControls> controls_;
    std::vector<VideoInputInfo> video_;
    std::vector<AudioInputInfo> audio_;
};

} // namespace

int PhysicalTypeOfVideoInput(const VideoInputInfo& Input)
{
    if (Input.type == VideoInputType::Tuner)
        return PhysConn_Video_Tuner;
    // Tests run in order, so a name falls to the first group it matches: "S-Video" is tested
    // before the bare "VIDEO" of the composite group, and "SCART RGB" gives SCART because SCART
    // comes before RGB.
    const std::string name = Upper(Input.name);
    if (Contains(name, "S-VIDEO") || Contains(name, "SVIDEO") || Contains(name, "S VIDEO") ||
        Contains(name, "S-VHS") || Contains(name, "Y/C"))
        return PhysConn_Video_SVideo;
    if (Contains(name, "COMPONENT") || Contains(name, "YPBPR") || Contains(name, "YUV"))
        return PhysConn_Video_YRYBY;
    if (Contains(name, "SCART"))
        return PhysConn_Video_SCART;
    if (Contains(name, "RGB") || Contains(name, "VGA"))
        return PhysConn_Video_RGB;
    if (Contains(name, "HDMI") || Contains(name, "DVI") || Contains(name, "SDI"))
        return PhysConn_Video_SerialDigital;
    if (Contains(name, "COMPOSITE") || Contains(name, "CVBS") || Contains(name, "VIDEO"))
        return PhysConn_Video_Composite;
    // A camera's own sensor and anything unnamed count as a composite source,
    // which is what applications offer first.
    return PhysConn_Video_Composite;
}

int PhysicalTypeOfAudioInput(const AudioInputInfo& Input)
{
    const std::string name = Upper(Input.name);
    // Tuner names are tested before "MIC", and anything matching no group counts as a line input.
    if (Contains(name, "TUNER") || Contains(name, "TV") || Contains(name, "TELEVISION"))
        return PhysConn_Audio_Tuner;
    if (Contains(name, "MIC"))
        return PhysConn_Audio_Mic;
    if (Contains(name, "SPDIF") || Contains(name, "S/PDIF") || Contains(name, "IEC958"))
        return PhysConn_Audio_SPDIFDigital;
    if (Contains(name, "AUX"))
        return PhysConn_Audio_AUX;
    return PhysConn_Audio_Line;
}

std::shared_ptr<Crossbar> MakeDeviceCrossbar(std::shared_ptr<VideoDeviceControls> Controls)
{
    if (!Controls)
        return nullptr;
    const auto caps = Controls->capabilities();
    const auto inputs = Controls->inputs();
    const bool hasTunerInput = std::any_of(inputs.begin(), inputs.end(),
                                           [](const auto& i) { return i.type == VideoInputType::Tuner; });
    // A device without a tuner capability, without a tuner input and with at most one input has
    // nothing to switch between and gets no crossbar.
    if (!caps.hasTuner && !hasTunerInput && inputs.size() <= 1)
        return nullptr;
    return std::make_shared<DeviceCrossbar>(std::move(Controls));
}

} // namespace quorvid::platform::media
