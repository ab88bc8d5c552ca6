// The component's enumerations (values are the ordinals its properties
// store) and the small records its events hand out. The grabber's kinds and
// RGB formats (GRB_*, fgf_*) are those of the filter library's interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orvex/filters/Torvex.h"
#include "orvex/frames/CaptureTypes.h"
#include "orvex/frames/FrameInfo.h"
#include "platform/format/Dib.h"
#include "platform/media/MediaType.h"

namespace quorvid::orvex {

enum TVideoSource : int {
    vs_VideoCaptureDevice = 0,
    vs_VideoFileOrURL,
    vs_IPCamera,
    vs_VideoFromImages,
    vs_VideoFromBitmaps,
    vs_ExternalSource,
};
enum TFrameGrabber : int { fg_BothStreams = 0, fg_PreviewStream, fg_CaptureStream, fg_Disabled };
enum TRecordingMethod : int { rm_AVI = 0, rm_ASF, rm_Stream };
enum TCompressionMode : int { cm_NoCompression = 0, cm_CompressOnTheFly, cm_CompressAfterRecording };
enum TCompressionType : int { ct_Video = 0, ct_Audio, ct_AudioVideo };
enum TSampleCapture : int { sc_Disabled = 0, sc_Unsplitted, sc_Native, sc_AfterOnDraw, sc_AfterCompression };
enum TVideoRenderer : int { vr_AutoSelect = 0, vr_VMR9, vr_VMR7, vr_StandardRenderer, vr_None };
enum TMultiplexedRole : int { mr_NotMultiplexed = 0, mr_MultiplexedMaster, mr_MultiplexedSlave };
enum TNetworkStreaming : int {
    ns_Disabled = 0,
    ns_ASFDirectNetworkStreaming,
    ns_ASFStreamingToPublishingPoint,
};
enum TLogoLayout : int { lg_Centered = 0, lg_Stretched, lg_Repeated };
enum TBorderStyle : int { bsNone = 0, bsSingle };
enum TVideoRotation : int {
    rt_0_deg = 0,
    rt_90_deg,
    rt_180_deg,
    rt_270_deg,
    rt_0_deg_mirror,
    rt_90_deg_mirror,
    rt_180_deg_mirror,
    rt_270_deg_mirror,
};
enum TVideoDeinterlacing : int { di_Disabled = 0, di_HalfSize, di_FullSize };
enum TFileSort : int { fs_TimeAsc = 0, fs_TimeDesc, fs_NameAsc, fs_NameDesc };

// A sample as the sample events hand it out; valid during the event.
struct TSampleData {
    const std::uint8_t* Buffer = nullptr;
    std::int32_t BufferSize = 0;
    std::int32_t DataLength = 0;
    // The kind of the format block (FormatKindOf): 7 for audio.
    std::int32_t FormatKind = 8;
    const platform::media::MediaType* Format = nullptr;
    // The bitmap header inside a video format, null for audio and other formats.
    const platform::BitmapInfoHeader* BitmapHeader = nullptr;
    std::int64_t StartTime = 0; // 100 ns
    std::int64_t StopTime = 0;
};

// Why the last recording start was refused for lack of space: the folder, its
// free bytes (none when they cannot be measured) and the bytes the recording
// needs there; ForCaptureFile when what did not fit is the room the capture
// file (".rec") still has to reserve.
struct TStorageShortfall {
    std::string Folder;
    std::optional<std::uint64_t> FreeBytes;
    std::uint64_t NeededBytes = 0;
    bool ForCaptureFile = false;
};

// The frame as OnFrameOverlayUsingVIDEOHDR sees it.
struct TVideoHdr {
    std::uint8_t* lpData = nullptr;
    std::uint32_t dwBufferLength = 0;
    std::uint32_t dwBytesUsed = 0;
    std::uint32_t dwTimeCaptured = 0; // ms
    std::uint32_t dwFlags = 0;
};

} // namespace quorvid::orvex
