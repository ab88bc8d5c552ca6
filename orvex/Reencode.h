#pragma once
// Re-encoding requests of the capture engine: a clip copied, trimmed or
// re-encoded into an AVI file, and the copy or compression of the last
// recording after its stop.

#include <cstdint>
#include <string>

#include "orvex/OrvexTypes.h"

namespace quorvid::orvex {

struct TReencodingSettings {
    bool IncludeVideoStream = true;
    bool IncludeAudioStream = true;
    std::string NewVideoClip;
    int Method = rm_AVI;
    std::string SourceVideoClip;
    std::int64_t StartTime = -1; // 100-ns units; -1: from the start
    std::int64_t StopTime = -1;  // 100-ns units; -1: to the end
    bool UseFrameGrabber = true;
    bool UseVideoCompressor = false;
    bool UseAudioCompressor = false;
    bool WMVOutput = true;
};

// One running re-encoding (Reencode.cpp).
class TReencodeRun;
struct TReencodeRunDeleter {
    void operator()(TReencodeRun* Run) const;
};

// Where the ASF writer would come in: it has no place in this build yet, so
// an ASF re-encoding fails with this report.

} // namespace quorvid::orvex
