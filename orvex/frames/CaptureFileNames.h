// File names of captured frames: automatic names in the storage folder
// (sequential or date-time stamped) and names the application gives.
//
// An automatic name is reserved before anything is written: its file is
// created empty with O_EXCL, so no other capture, component or process can
// take the same name and no existing file is ever replaced. The writer then
// replaces that placeholder; when writing fails, ReleaseAutoFileName gives a
// sequential number back and removes the placeholder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "orvex/frames/CaptureTypes.h"
#include "orvex/frames/TextOverlayTemplate.h"
#include "orvex/runtime/ReportCodes.h"

namespace quorvid::orvex {

// How the frame pieces report: a code, a severity (sev_*) and a text; the
// engine passes them on to its report routine.
using TReportFn = std::function<void(TLogType Code, int Severity, const std::string& Message)>;

struct TSequenceReservation {
    int Number = 0;
    int Index = -1; // the source's handle for GiveBack
    std::filesystem::path File;
};

// The process-wide sequential counters (the synchronisation manager), seen
// through the two calls the captures need.
class TSequenceSource {
public:
    virtual ~TSequenceSource() = default;
    // Reserves the next number for (Folder, Prefix, Extension): on true the
    // file Folder/Prefix + the number padded to six digits + "." + Extension
    // exists, created empty by this call. On false nothing was reserved and
    // Error says why.
    virtual bool Reserve(const std::filesystem::path& Folder, const std::string& Prefix,
                         const std::string& Extension, TSequenceReservation& Out, std::string& Error) = 0;
    // Gives a reserved number back (the source decides whether it can be
    // handed out again).
    virtual void GiveBack(const TSequenceReservation& Reservation) = 0;
};

struct TAutoFileNameSettings {
    TAutoFileName Mode = fn_Sequential;
    std::filesystem::path Folder; // the storage folder
    std::string Prefix;           // AutoFilePrefix
    TSequenceSource* Sequence = nullptr;
    TLocalClock Clock; // for fn_DateTime; the local time now when empty
};

// A reserved automatic name. Its file exists, empty, until the caller writes
// it or releases the name.
struct TReservedFileName {
    std::filesystem::path File;
    int SequenceNumber = -1; // -1 for date-time names
    TSequenceReservation Reservation;
    TSequenceSource* Source = nullptr;
};

// The extension for a kind: "bmp", "jpg", or Extension for kFileKindOther.
std::string ExtensionOfKind(int Kind, const std::string& Extension);

// A prefix that keeps names inside the storage folder: no "/", "\", ".." or
// NUL. Refused prefixes make automatic names fail.
bool IsSafeFilePrefix(std::string_view Prefix);

// Folder + Prefix + stamp + "." + extension, reserved. fn_DateTime stamps
// "yymmdd_hhmmss_zzz" in local time; a name already taken in the same
// millisecond gets "_2", "_3", ... instead of replacing anything.
// fn_Sequential stamps the source's next number padded to six digits; without
// a source, or when it cannot reserve, the name fails (never a fallback
// number). A missing folder is created with its parents. Every failure is
// reported and returns false.
bool BuildAutoFileName(const TAutoFileNameSettings& Settings, int Kind, const std::string& Extension,
                       TReservedFileName& Out, const TReportFn& Report);

// Undoes a reservation whose file was not written: the number goes back to
// the source and the placeholder is removed while it is still empty.
void ReleaseAutoFileName(const TReservedFileName& Name);

// A name the application gave, made proper: expanded to a full path, its
// folder created with all parents, and the extension set for Kind (added
// when missing, replaced when it differs ignoring case, kept when it
// matches). An uncreatable folder is reported ("cannot create directory: " +
// folder, e_failed_to_create_directory) and gives an empty path.
std::filesystem::path MakeCaptureFileName(const std::string& FileName, int Kind, const TReportFn& Report);

} // namespace quorvid::orvex
