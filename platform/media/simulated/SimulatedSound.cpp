#include "platform/log/Log.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "platform/media/simulated/SimulatedInternal.h"

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorvid::platform::media {

namespace {

const platform::LogCategory kLog{"media"};

// The simulated sound devices are test tones; their sound follows the
// simulated mixer as a card's would: the recording input's levels scale it,
// the weaker side by the balance, and no recording input means silence. The
// louder side's level is the tone's own volume, and only an uneven balance
// touches the samples, so a device at an even balance costs no element (a
// volume and a panorama element cost a tenth of a recording's sound chain).
struct SimulatedSoundLevels {
    std::string key;
    GstElement* source; // owned by the device's bin
    double tone;        // the source's own volume: what full level gives
    double left = -1.0; // what is applied, -1 before the first buffer
    double right = -1.0;
};

// Scales every Side-th sample of interleaved 16-bit stereo by Gain.
void ScaleStereoSide(GstBuffer* Buffer, int Side, double Gain)
{
    GstMapInfo map;
    if (!gst_buffer_map(Buffer, &map, GST_MAP_READWRITE))
        return;
    const std::size_t frames = map.size / 4;
    for (std::size_t i = 0; i < frames; ++i) {
        std::int16_t sample = 0;
        std::memcpy(&sample, map.data + i * 4 + std::size_t(Side) * 2, 2);
        sample = std::int16_t(std::lround(double(sample) * Gain));
        std::memcpy(map.data + i * 4 + std::size_t(Side) * 2, &sample, 2);
    }
    gst_buffer_unmap(Buffer, &map);
}

GstPadProbeReturn FollowSimulatedMixer(GstPad*, GstPadProbeInfo* Info, gpointer Data) noexcept
{
    try {
        auto* levels = static_cast<SimulatedSoundLevels*>(Data);
        double left = 0.0;
        double right = 0.0;
        if (SimulatedCaptureGains(levels->key, left, right) &&
            (left != levels->left || right != levels->right)) {
            // Taken from the source's next buffer on.
            g_object_set(levels->source, "volume", levels->tone * std::max(left, right), nullptr);
            levels->left = left;
            levels->right = right;
        }
        if (Info == nullptr || levels->left == levels->right || levels->left < 0.0)
            return GST_PAD_PROBE_OK;
        const double loudest = std::max(levels->left, levels->right);
        const int weaker = levels->left < levels->right ? 0 : 1;
        const double gain = loudest > 0.0 ? std::min(levels->left, levels->right) / loudest : 0.0;
        GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(Info));
        GST_PAD_PROBE_INFO_DATA(Info) = buffer;
        ScaleStereoSide(buffer, weaker, gain);
    } catch (...) {
        logError(kLog, "a simulated sound device could not follow its mixer");
    }
    return GST_PAD_PROBE_OK;
}

void DeleteSimulatedSoundLevels(gpointer Data) noexcept
{
    delete static_cast<SimulatedSoundLevels*>(Data);
}

} // namespace

void* AddSimulatedSoundFollower(void* BinPointer, void* SourcePointer, const CaptureDeviceDescriptor& Device)
{
    auto* Bin = static_cast<GstBin*>(BinPointer);
    auto* Source = static_cast<GstElement*>(SourcePointer);
    double left = 0.0;
    double right = 0.0;
    if (Device.deviceClass != DeviceClass::AudioCapture ||
        !SimulatedCaptureGains(Device.stableKey, left, right) ||
        !g_object_class_find_property(G_OBJECT_GET_CLASS(Source), "volume"))
        return Source;
    GstElement* samples = gst_element_factory_make("capsfilter", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    if (!samples || !convert) {
        for (GstElement* element : {samples, convert})
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        return nullptr;
    }
    // The tone stays in 16-bit samples, as a card records, in two channels
    // the balance can tell apart; the converter gives the format asked for
    // (and stands aside when that is the same).
    GstCaps* integer = gst_caps_from_string("audio/x-raw, format=(string)S16LE, channels=(int)2, "
                                            "layout=(string)interleaved");
    g_object_set(samples, "caps", integer, nullptr);
    gst_caps_unref(integer);
    gst_bin_add_many(Bin, samples, convert, nullptr);
    if (!gst_element_link_many(Source, samples, convert, nullptr))
        return nullptr;
    gdouble tone = 1.0;
    g_object_get(Source, "volume", &tone, nullptr);
    auto* levels = new SimulatedSoundLevels{Device.stableKey, Source, tone};
    FollowSimulatedMixer(nullptr, nullptr, levels);
    GstPad* out = gst_element_get_static_pad(samples, "src");
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, &FollowSimulatedMixer, levels,
                      &DeleteSimulatedSoundLevels);
    gst_object_unref(out);
    return convert;
}

} // namespace quorvid::platform::media
