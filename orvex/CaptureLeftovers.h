#pragma once
// Capture files (".rec") left holding a recording that never became its
// file: the program ended (killed, crashed, the power went) while it was
// recording into one, or before the recording was compressed or copied out
// of it.
//
// While a recording runs, its capture file is held (platform/shell/FileHold.h)
// and a note beside it names the recording it is to become: a hidden file
// "." + the capture file's name + ".recording" that holds the recording's
// path. The note goes once the capture file holds no recording any more.

#include "platform/avifile/Leftovers.h"

#include <optional>
#include <string>

namespace quorvid::orvex {

std::string CaptureNoteOf(const std::string& CaptureFile);
bool WriteCaptureNote(const std::string& CaptureFile, const std::string& RecordingFile, std::string* Error);
// The recording the note names; empty without a readable note.
std::string ReadCaptureNote(const std::string& CaptureFile);
// Removes the note unless the capture file still holds a recording.
void DropCaptureNoteIfDone(const std::string& CaptureFile);

// A capture file holding a recording starts with a RIFF header; a fresh
// preallocation is zeros, and a used one has its header zeroed.
bool CaptureFileHoldsRecording(const std::string& CaptureFile);
// Marks a capture file as holding no recording (its RIFF header zeroed).
bool MarkCaptureFileFree(const std::string& CaptureFile);

// The recording a capture file holds, made into its file (recoverAviLeftover)
// under the name Recording, else the one its note gives, else the capture
// file's own name with ".avi" ("Orvex.avi"); its note goes with it. nullopt
// when the capture file holds no recording (a stale note is removed).
// KeepEmpty: see recoverAviLeftover.
std::optional<platform::AviLeftover>
RecoverCaptureFile(const std::string& CaptureFile, const std::string& Recording = {}, bool KeepEmpty = false);

} // namespace quorvid::orvex
