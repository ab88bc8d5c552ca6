#pragma once
// The media layer's own GStreamer elements, registered in this process only
// (nothing is written to GStreamer's registry cache).
//
// Several filters the capture component builds with have pins that exist
// from the start, while the GStreamer elements behind them add their pads
// only once data shows what a stream carries (demultiplexers, decoders).
// These elements are bins whose pads exist from the start under the
// component's pin names and are joined to the inner pads when those appear,
// so a graph can be built step by step before any data flows:
//
//   smart tee      "Input" -> "Capture" (every frame; can be held) and
//                  "Preview" (drops frames rather than hold up the capture)
//   stream control "Input" -> "Capture" (can be held); no split, no thread
//   DV splitter    "Input" (interleaved DV) -> "vids" (DV video), "auds" (PCM)
//   DV decoder     "XForm In" -> "XForm Out"; properties "resolution" and
//                  "rgb219" (RGB out in the studio range 16 to 235)
//   MPEG-2 demux   "MPEG-2 Stream" (program stream) -> "Video Out", "Audio Out"
//   decoder        "Input" (any coded stream, transport streams too) ->
//                  "Output", the first decoded stream of the kind named by
//                  property "media" ("video" or "audio")
//
// The sources of the capture device providers' devices are elements too
// (CaptureDeviceProviders.h), and so is the recording writer
// (AviWriterElement.h).

namespace quorvid::platform::media {

// Registers the elements here and the device providers' once per process;
// false when GStreamer cannot start.
bool RegisterMediaElements();

inline constexpr const char* kSmartTeeFactory = "quorvidsmarttee";
inline constexpr const char* kStreamControlFactory = "quorvidstreamcontrol";
inline constexpr const char* kDvSplitterFactory = "quorviddvsplitter";
inline constexpr const char* kDvDecoderFactory = "quorviddvdecoder";
inline constexpr const char* kMpeg2DemuxFactory = "quorvidmpeg2demux";
inline constexpr const char* kDecoderFactory = "quorviddecoder";

// Values of the DV decoder's "resolution": full 720 wide, half 360, quarter
// 180, and DC (the DC coefficients only) 88.
enum DvDecoderResolution : int { DvFull = 1000, DvHalf = 1001, DvQuarter = 1002, DvDc = 1003 };

// Names under which the layer's elements mark their pads: a pin category
// (1 capture, 2 preview) and the element that holds or lets through a
// stream ("drop" property).
inline constexpr const char* kPinCategoryKey = "quorvid-pin-category";
inline constexpr const char* kStreamControlKey = "quorvid-stream-control";
inline constexpr int kPinCategoryCapture = 1;
inline constexpr int kPinCategoryPreview = 2;

} // namespace quorvid::platform::media
