/*
 * Keeps a decoded GStreamer video buffer together with the layout read from its caps, and converts
 * it to packed BGR only when toFrame is called. keep checks the caps and then either references
 * the buffer or deep-copies it; Impl owns that one reference until the last shared pointer to the
 * frame goes. toFrame maps the kept buffer for reading, wraps the output Frame's own memory as a
 * GStreamer buffer and lets a video converter write into it, so no intermediate copy is made.
 */
#include "platform/media/DecodedFrame.h"

#include <algorithm>
#include <cstring>

#include <gst/gst.h>
#include <gst/video/video.h>

#include "platform/media/HandOver.h"
#include "platform/media/SharedFrameBuffer.h"

namespace quorvid::platform::media {

// Holds the one buffer reference this frame owns and the layout (format, size, strides,
// colorimetry) parsed from the caps it was kept with; neither changes after keep.
struct DecodedFrame::Impl {
    GstBuffer* Buffer = nullptr;
    GstVideoInfo Info{};
    ~Impl()
    {
        if (Buffer) {
            // The pipeline that gets the buffer back writes it again; GLib's
            // reference count is the hand-over, invisible to the thread checker.
            HandOver(Buffer);
            gst_buffer_unref(Buffer);
        }
    }
};

DecodedFrame::DecodedFrame(std::unique_ptr<Impl> Kept) : Impl_(std::move(Kept)) {}

DecodedFrame::~DecodedFrame() = default;

std::shared_ptr<const DecodedFrame> DecodedFrame::keep(void* NativeBuffer, void* NativeCaps)
{
    auto* Buffer = static_cast<GstBuffer*>(NativeBuffer);
    auto* Caps = static_cast<GstCaps*>(NativeCaps);
    // Empty caps, or caps listing more than one structure, describe no single format and are
    // refused.
    if (!Buffer || !Caps || gst_caps_get_size(Caps) != 1)
        return nullptr;
    GstCapsFeatures* Features = gst_caps_get_features(Caps, 0);
    // Caps without features count as system memory; a buffer in any other memory kind is refused.
    if (Features && !gst_caps_features_is_equal(Features, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY))
        return nullptr;
    auto Kept = std::make_unique<Impl>();
    if (!gst_video_info_from_caps(&Kept->Info, Caps) ||
        GST_VIDEO_INFO_FORMAT(&Kept->Info) == GST_VIDEO_FORMAT_ENCODED)
        return nullptr;
    // A reference keeps the pipeline's buffer from being recycled; when SharedFrameBuffer says
    // that could stall the pipeline, a deep copy is kept instead and the caller's buffer is left
    // as it was.
    Kept->Buffer =
        SharedFrameBuffer::keepingCannotStall(Buffer) ? gst_buffer_ref(Buffer) : gst_buffer_copy_deep(Buffer);
    if (!Kept->Buffer)
        return nullptr;
    // The constructor is private, so std::make_shared cannot reach it and the object is built with
    // new.
    return std::shared_ptr<const DecodedFrame>(new DecodedFrame(std::move(Kept)));
}

int DecodedFrame::width() const
{
    return GST_VIDEO_INFO_WIDTH(&Impl_->Info);
}

int DecodedFrame::height() const
{
    return GST_VIDEO_INFO_HEIGHT(&Impl_->Info);
}

Frame DecodedFrame::toFrame(PixelFormat Format) const
{
    const GstVideoFormat Wanted = Format == PixelFormat::BGR24    ? GST_VIDEO_FORMAT_BGR
                                  : Format == PixelFormat::BGRA32 ? GST_VIDEO_FORMAT_BGRx
                                                                  : GST_VIDEO_FORMAT_UNKNOWN;
    const int Width = width();
    const int Height = height();
    if (Wanted == GST_VIDEO_FORMAT_UNKNOWN || Width <= 0 || Height <= 0)
        return Frame();
    GstVideoInfo OutInfo;
    // Gives the default packed layout: rows of width times bytes per pixel, rounded up to 4. For
    // example, 1366 BGR pixels make 4098 bytes, padded to a 4100-byte stride.
    if (!gst_video_info_set_format(&OutInfo, Wanted, guint(Width), guint(Height)))
        return Frame();
    // What a converter keeps of its input: the converter refuses any change
    // of rate or field layout.
    OutInfo.fps_n = GST_VIDEO_INFO_FPS_N(&Impl_->Info);
    OutInfo.fps_d = GST_VIDEO_INFO_FPS_D(&Impl_->Info);
    OutInfo.par_n = GST_VIDEO_INFO_PAR_N(&Impl_->Info);
    OutInfo.par_d = GST_VIDEO_INFO_PAR_D(&Impl_->Info);
    GST_VIDEO_INFO_INTERLACE_MODE(&OutInfo) = GST_VIDEO_INFO_INTERLACE_MODE(&Impl_->Info);
    GST_VIDEO_INFO_FIELD_ORDER(&OutInfo) = GST_VIDEO_INFO_FIELD_ORDER(&Impl_->Info);
    // GStreamer's packed RGB rows are the DIB's (padded to 4 bytes), so the
    // converter writes straight into the frame.
    Frame Out = Frame::allocate(Width, Height, Format, false);
    // The wrapped buffer below is mapped with OutInfo's strides, so a Frame laid out any other way
    // is refused rather than written with wrong row offsets.
    if (Out.isNull() || Out.stride() != GST_VIDEO_INFO_PLANE_STRIDE(&OutInfo, 0))
        return Frame();
    GstVideoFrame In;
    if (!gst_video_frame_map(&In, const_cast<GstVideoInfo*>(&Impl_->Info), Impl_->Buffer, GST_MAP_READ))
        return Frame();
    GstVideoFrame Target;
    // Wraps Out's pixels without copying and with no free function, so unreffing Wrapped later
    // leaves the memory to Out.
    GstBuffer* Wrapped = gst_buffer_new_wrapped_full(GstMemoryFlags(0), Out.data(), Out.byteSize(), 0,
                                                     Out.byteSize(), nullptr, nullptr);
    bool Done = false;
    if (Wrapped && gst_video_frame_map(&Target, &OutInfo, Wrapped, GST_MAP_WRITE)) {
        // The settings of the colour converter the player links in front of
        // its grabber (videoconvert's defaults), so a picture taken here is
        // the one an RGB grabber would have been handed.
        GstStructure* Options = gst_structure_new(
            "options", GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD,
            GST_VIDEO_DITHER_BAYER, GST_VIDEO_CONVERTER_OPT_DITHER_QUANTIZATION, G_TYPE_UINT, 1u,
            GST_VIDEO_CONVERTER_OPT_CHROMA_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
            GST_VIDEO_RESAMPLER_METHOD_LINEAR, GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD,
            GST_TYPE_VIDEO_RESAMPLER_METHOD, GST_VIDEO_RESAMPLER_METHOD_LINEAR,
            GST_VIDEO_CONVERTER_OPT_ALPHA_MODE, GST_TYPE_VIDEO_ALPHA_MODE, GST_VIDEO_ALPHA_MODE_COPY,
            GST_VIDEO_CONVERTER_OPT_CHROMA_MODE, GST_TYPE_VIDEO_CHROMA_MODE, GST_VIDEO_CHROMA_MODE_FULL,
            GST_VIDEO_CONVERTER_OPT_MATRIX_MODE, GST_TYPE_VIDEO_MATRIX_MODE, GST_VIDEO_MATRIX_MODE_FULL,
            GST_VIDEO_CONVERTER_OPT_GAMMA_MODE, GST_TYPE_VIDEO_GAMMA_MODE, GST_VIDEO_GAMMA_MODE_NONE,
            GST_VIDEO_CONVERTER_OPT_PRIMARIES_MODE, GST_TYPE_VIDEO_PRIMARIES_MODE,
            GST_VIDEO_PRIMARIES_MODE_NONE, GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT,
            std::clamp(g_get_num_processors(), 1u, 4u), nullptr);
        // If no converter can be built for this pair of layouts, Done stays false and an empty
        // Frame is returned.
        if (GstVideoConverter* Converter =
                gst_video_converter_new(const_cast<GstVideoInfo*>(&Impl_->Info), &OutInfo, Options)) {
            gst_video_converter_frame(Converter, &In, &Target);
            gst_video_converter_free(Converter);
            Done = true;
        }
        // Each map is undone before the buffer it maps is dropped, and In is unmapped on every
        // path that mapped it.
        gst_video_frame_unmap(&Target);
    }
    if (Wrapped)
        gst_buffer_unref(Wrapped);
    gst_video_frame_unmap(&In);
    return Done ? Out : Frame();
}

} // namespace quorvid::platform::media
