#pragma once
// Recordings a run that ended unexpectedly (killed, crashed, the power went)
// left unfinished, made into recordings: at start-up in every storage folder,
// and in a device recording's folder before its capture file is reused.
// What is found:
//   - a capture file (".rec") still holding a recording: the recording it
//     was to become, under its reserved name (orvex/CaptureLeftovers.h);
//   - a temporary file of the screen recorder: the recording under the name
//     the file was for (platform/avifile/Leftovers.h);
//   - an ASF recording its muxer never finished: its header and index
//     (platform/media/asf/AsfPackets.h).
// Files a running recording uses, this program's or another's, are left
// alone; nothing is ever written over. A recovered recording without a
// thumbnail gets one made from its first picture, as the browser lists
// videos by their thumbnails.

#include <string>
#include <vector>

namespace quorvid::app {

struct TRecoveredRecording {
    std::string Leftover; // what was found
    std::string File;     // the recording it became, or where its data is kept
    bool Recovered = false;
    std::string Why; // what was wrong with one that could not be recovered
};

// Every file of the folders, with their sub-folders when asked (links are
// not followed, nor more than a few levels), looked at once.
std::vector<TRecoveredRecording> RecoverInterruptedRecordings(const std::vector<std::string>& Folders,
                                                              bool WithSubFolders = true);

// What the user is told, in the language table's words; empty for nothing.
std::string RecoveryReport(const std::vector<TRecoveredRecording>& Items);

} // namespace quorvid::app
