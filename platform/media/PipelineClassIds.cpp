/*
 * Maps each class identifier of Pipeline.h's table to the GStreamer factory that stands for it and
 * the properties set on the new element; the Null Renderer, for example, becomes fakesink with
 * sync false.
 */
#include "platform/media/PipelineInternal.h"

namespace quorvid::platform::media {

const std::vector<ClassEntry>& ClassTable()
{
    // Built once, on the first call, as a function-local static, so the returned reference stays
    // valid. The three transport decoders map to one factory and the same settings.
    static const std::vector<ClassEntry> table = {
        {CLSID_InfTee, "tee", {{"allow-not-linked", "true"}}},
        {CLSID_SmartTee, kSmartTeeFactory, {}},
        {CLSID_DVSplitter, kDvSplitterFactory, {}},
        {CLSID_DVVideoCodec, kDvDecoderFactory, {}},
        {CLSID_MPEG2Demultiplexer, kMpeg2DemuxFactory, {}},
        {CLSID_TransportDecoderA, kDecoderFactory, {{"media", "video"}}},
        {CLSID_TransportDecoderB, kDecoderFactory, {{"media", "video"}}},
        {CLSID_TransportDecoderC, kDecoderFactory, {{"media", "video"}}},
        {CLSID_NullRenderer, "fakesink", {{"sync", "false"}}},
        {CLSID_AudioRender, "autoaudiosink", {}},
        {CLSID_Colour, "videoconvert", {}},
    };
    return table;
}

} // namespace quorvid::platform::media
