#pragma once
// What a killed recorder leaves in AVI form (the capture file of a recording
// to be compressed after its stop, the temporary file of the AVI file
// service) made into the recording it was to become.

#include <cstdint>
#include <string>

namespace quorvid::platform {

// The temporary file of a recording through the AVI file service lies
// beside the recording "<stem>.avi" it becomes, as "<stem>-temp-XXXXXX.avi"
// (six letters or digits that make it unique).
inline constexpr const char* kTemporaryInfix = "-temp-";
// The recording a temporary file is for; "" for any other name.
std::string recordingOfTemporary(const std::string& path);

struct AviLeftover {
    enum class Outcome {
        InUse,     // a running recording (or anything else) has it: not touched
        Recovered, // the recording is in `file`
        KeptAside, // nothing usable in it: renamed to `file`, why says what was wrong
        Failed,    // left where it was; why says why
    };
    Outcome outcome = Outcome::Failed;
    std::string file;
    std::string why;
    uint32_t videoFrames = 0;
};

// Unless the leftover is in use (held, or open in another process: see
// FileHold.h), it is held while it is finished in place (aviFinishInterrupted)
// and moved to the name `recording` (moveIntoPlace: an empty placeholder there
// is replaced, never another file; else the next free name beside it), with
// the mode a new file of the user gets. A
// leftover with neither frames nor sound, or that is no recording of our
// writer, is renamed aside to `recording` + ".unrecovered" (a name no
// recorder reuses and no list shows), together with the empty placeholder's
// removal, so that it is found and reported once. With keepEmpty, a file of
// our writer with neither frames nor sound is moved into place all the same:
// a recording that just ended before its first frame keeps its (empty) file,
// as a recording stopped that early always has.
AviLeftover recoverAviLeftover(const std::string& leftover, const std::string& recording,
                               bool keepEmpty = false);

} // namespace quorvid::platform
