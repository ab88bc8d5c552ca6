// The capture component's process log "tgjcnprl.rtf": a Rich Text trace of
// what the component does, off unless switched on. Every part of the
// component writes its trace lines here; reports (orvex/runtime/Reports.h)
// add their code, severity and message.
//
// Nothing here throws. Lines of different threads never interleave.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvid::orvex {

// Colours of process-log lines (indices into the log's colour table).
inline constexpr std::string_view kLogDefault = "\\cf0 "; // default text
inline constexpr std::string_view kLogGrey = "\\cf1 ";    // details: instances, interfaces
inline constexpr std::string_view kLogBlue = "\\cf2 ";    // phases: rebuilding lists, building graphs
inline constexpr std::string_view kLogGreen = "\\cf3 ";
inline constexpr std::string_view kLogRed = "\\cf4 ";    // errors
inline constexpr std::string_view kLogPurple = "\\cf5 "; // state changes
inline constexpr std::string_view kLogYellow = "\\cf6 "; // separator rows

// The process-wide switch. Off at start; goes on (and stays on) through
// SwitchLogOn, the "tgjcnprl" value or the environment variable
// QUORVID_PROCESS_LOG (any value but "" and "0"; read once, at the first query).
bool IsLogSwitchedOn();
void SwitchLogOn();

// The text that switches the log on when assigned to the prefix property.
inline constexpr std::string_view kLogSwitchText = "tgjcnprl";
// Switches the log on and returns true when Value is exactly kLogSwitchText.
bool SwitchLogOnIfMagic(std::string_view Value);

// File name of the log, inside the per-user state folder.
inline constexpr std::string_view kProcessLogFileName = "tgjcnprl.rtf";

// The version text of the BEGIN and END lines.
inline constexpr std::string_view kOrvexVersionText = "1.0 (Quorvid)";

// Appends one entry. Separator '\0' means none; Colour is one of the kLog*
// colours (raw RTF), Message is plain UTF-8 text (escaped here). Nothing
// happens while the switch is off.
void WriteLog(char Separator, std::string_view Colour, std::string_view Message);

// Logs Message + ": YES" or Message + ": no"; returns Flag.
bool LogYesNo(bool Flag, std::string_view Colour, std::string_view Message);

// Writes what is still pending to the file; false when it could not be written
// (the lines stay in memory and the next entry tries again).
bool SaveLogFile();

// Writes "freeing global resources" and the END line; called when the
// synchronisation manager goes away. Nothing while the switch is off.
void WriteLogEnd();

// Full path of the log file ("" before the first entry). The file lives in
// Log/ of the program's state folder (platform::configFolder, the one rule
// for written state), made with mode 0700; never in the current directory.
std::string ProcessLogPath();
std::string ProcessLogFolder();

// RTF text of Text (UTF-8): "\", "{" and "}" escaped, non-ASCII as \uN with
// a "?" fallback, line breaks as \line, other control characters dropped.
std::string RtfEscape(std::string_view Text);

// --- replaceable for tests ---------------------------------------------------

// Closes the current document; the next entry starts a new one (header and
// BEGIN block) in the folder the environment names then.
void RestartProcessLog();

// Once the file exceeds this many bytes it is moved to "tgjcnprl-previous.rtf"
// and a new document is started. Default 32 MiB.
void SetProcessLogSizeLimit(std::uint64_t Bytes);

} // namespace quorvid::orvex
