#pragma once
// Re-encoding requests of the capture engine: a clip copied, trimmed or
// re-encoded into an AVI file, and the copy or compression of the last
// recording after its stop.

#include <cstdint>
#include <functional>
#include <memory>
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

// What the engine keeps of its re-encoding (TOrvexEngine::Reencoding, made
// with the engine). GUI thread.
struct TReencodingState {
    // The copy of a preallocated ".rec" after a recording: its own events.
    bool CopyingPreallocData = false;
    std::string SourceFile;
    std::string DestFile;
    std::int64_t Duration = 0;            // the source's, 100 ns
    std::int64_t ProgressEndPosition = 0; // 100 % here: the duration or an earlier stop
    std::int64_t ProgressStartPosition = 0;
    bool VideoStreamIncluded = true;
    // Tests: the writer's writes fail after this many bytes with this error,
    // and a hook sees the private output before it is read back.
    std::uint64_t FaultAfterBytes = 0;
    int FaultErrno = 0;
    std::function<void(const std::string& PrivateFile)> BeforeReadBack;
    std::unique_ptr<TReencodeRun, TReencodeRunDeleter> Run;
    // The last Reencode refused after it had begun and told its end already.
    bool EndTold = false;
};

// Where the ASF writer would come in: it has no place in this build yet, so
// an ASF re-encoding fails with this report.

} // namespace quorvid::orvex
