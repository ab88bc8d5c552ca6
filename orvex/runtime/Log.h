// Reports of the capture component: the 119 report codes, severities, the
// report routines every engine operation goes through, and the process log
// "tgjcnprl.rtf" (a Rich Text trace that is off unless switched on).
//
// Conventions callers rely on:
//  - An engine routine returns a bool and, when it fails, reports the reason
//    as one TLogType code with a severity and a message.
//  - ReportIf(engine, condition, ...) returns true when the condition held (the
//    caller then stops). Before the engine is marked ready for reports it
//    returns true for every check, so guarded operations refuse to run.
//  - Severity 0 writes only to the process log; 1, 2 and 3 also raise OnLog.
//  - Nothing here throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvid::orvex {

class TOrvexEngineRuntime;

// Report codes. The numeric value is written to the process log and handed to
// OnLog, so the order is fixed: errors, then information, then warnings.
enum TLogType : int {
    e_add_filter = 0,
    e_add_source_filter = 1,
    e_audio_compressor_not_suitable = 2,
    e_bind_moniker_to_filter = 3,
    e_compressor_possibly_not_suited = 4,
    e_create_instance = 5,
    e_ddraw_caps_not_suitable = 6,
    e_device_in_use_in_another_graph = 7,
    e_disk_full = 8,
    e_failed = 9,
    e_failed_to_allocate_recording_file = 10,
    e_failed_to_bind_codec = 11,
    e_failed_to_connect_crossbar_pin = 12,
    e_failed_to_connect_to_server = 13,
    e_failed_to_create_directory = 14,
    e_failed_to_create_file = 15,
    e_failed_to_create_temp = 16,
    e_failed_to_bind_frame_grabber = 17,
    e_failed_to_load_ASF_profile = 18,
    e_failed_to_load_ASF_profile_custom_file = 19,
    e_failed_to_load_set_of_bitmaps = 20,
    e_failed_to_play_backwards = 21,
    e_failed_to_render_file = 22,
    e_failed_to_renew_recording_file = 23,
    e_failed_to_set_player_speed_ratio_with_audio = 24,
    e_failed_to_setup_network_streaming = 25,
    e_failed_to_start_preview = 26,
    e_failed_to_start_recording = 27,
    e_file_in_use = 28,
    e_file_name_not_specified = 29,
    e_file_not_found = 30,
    e_get_audio_format = 31,
    e_get_interface = 32,
    e_get_video_format = 33,
    e_graph_error = 34,
    e_graph_must_be_restarted = 35,
    e_hw_deinterlace_not_supported = 36,
    e_incompatible_options = 37,
    e_index_out_of_range = 38,
    e_invalid_directory = 39,
    e_library_not_found = 40,
    e_load_filter = 41,
    e_no_audio_input_device = 42,
    e_no_device_available = 43,
    e_no_dialog_for_this_compressor = 44,
    e_no_stream_control = 45,
    e_no_tv_tuner = 46,
    e_no_video_device_selected = 47,
    e_no_video_input_device = 48,
    e_not_allowed_during_network_streaming = 49,
    e_not_assigned = 50,
    e_not_multiplexed_master = 51,
    e_not_previewing = 52,
    e_not_recording = 53,
    e_not_reencoding = 54,
    e_not_streaming = 55,
    e_pause_resume_disabled = 56,
    e_pin_not_found = 57,
    e_query_config_avi_mux = 58,
    e_reencoding = 59,
    e_recording_cannot_pause = 60,
    e_render_audio_stream = 61,
    e_render_video_stream = 62,
    e_must_restart_master = 63,
    e_recording_on_motion_failed = 64,
    e_set_filter_graph = 65,
    e_set_interleaving_mode = 66,
    e_set_master_stream = 67,
    e_set_output_compatibility_index = 68,
    e_set_output_file_name = 69,
    e_set_format = 70,
    e_start_preview_first = 71,
    e_stop_player_first = 72,
    e_stop_preview_first = 73,
    e_stop_recording_first = 74,
    e_stop_reencoding_first = 75,
    e_storage_path_read_only = 76,
    e_streaming_type_not_specified = 77,
    e_third_party_filter_already_inserted = 78,
    e_third_party_filter_error = 79,
    e_trace_log = 80,
    e_tv_command_not_allowed_during_tv_tuning = 81,
    e_tuner_input_not_selected = 82,
    e_TOrvex_Filter_obsolete = 83,
    e_value_out_of_range = 84,
    e_video_compressor_not_suitable = 85,
    e_window_transparency_failed = 86,
    i_audio_device_associated_to_video_device = 87,
    i_begin_discovering_device = 88,
    i_binding_device_or_compressor = 89,
    i_discovering_device = 90,
    i_end_discovering_device = 91,
    i_preallocated_file_size_large_enough = 92,
    i_preallocated_file_size_changed = 93,
    i_preallocated_file_not_suitable = 94,
    i_streaming_to_publishing_point = 95,
    i_third_party_filter_inserted = 96,
    i_using_ASF_Profile = 97,
    i_recording_videosubtype = 98,
    w_cannot_connect_thirdparty_filter = 99,
    w_cannot_connect_thirdparty_renderer = 100,
    w_cannot_instantiate_thirdparty_filter = 101,
    w_cannot_route_audio_crossbar = 102,
    w_cannot_use_color_key = 103,
    w_does_not_apply_to_dv = 104,
    w_find_audio_device = 105,
    w_filter_does_not_save_properties = 106,
    w_frame_grabber_requires_CPU = 107,
    w_hold_recording = 108,
    w_information = 109,
    w_not_playing = 110,
    w_player_audio_should_be_disabled = 111,
    w_recording_cancelled_by_user = 112,
    w_can_pause_and_ASF_incompatible = 113,
    w_set_audio_format = 114,
    w_storage_path_on_network = 115,
    w_tv_tuner = 116,
    w_using_nearest_video_size = 117,
    w_divx_codec_not_installed = 118
};

inline constexpr int kLogTypeCount = 119;

// The code's identifier as text ("e_disk_full"); "" for a value out of range.
const char* LogTypeName(TLogType Code);

// Severities. 0 reaches the process log only (its text is "ERROR").
inline constexpr int sev_LogOnly = 0;
inline constexpr int sev_Info = 1;
inline constexpr int sev_Warning = 2;
inline constexpr int sev_Error = 3;

// "INFO", "WARNING", or "ERROR" for every other value (0 included).
const char* SeverityText(int Severity);

// Result codes of platform calls, as the engine passes them to ReportLog: a
// value with the high bit set is a failure.
using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr bool Succeeded(HRESULT Result)
{
    return Result >= 0;
}
inline constexpr bool Failed(HRESULT Result)
{
    return Result < 0;
}

// Colours of process-log lines (indices into the log's colour table).
inline constexpr std::string_view kLogDefault = "\\cf0 "; // default text
inline constexpr std::string_view kLogGrey = "\\cf1 ";    // details: instances, interfaces
inline constexpr std::string_view kLogBlue = "\\cf2 ";    // phases: rebuilding lists, building graphs
inline constexpr std::string_view kLogGreen = "\\cf3 ";
inline constexpr std::string_view kLogRed = "\\cf4 ";    // errors
inline constexpr std::string_view kLogPurple = "\\cf5 "; // state changes
inline constexpr std::string_view kLogYellow = "\\cf6 "; // separator rows

// Engine states, as a set for CheckGraphState.
enum TEngineState : int {
    es_Idle = 0,
    es_Preview = 1,
    es_Recording = 2,
    es_Player = 3,
    es_Reencoding = 4,
};
using TEngineStates = unsigned;
inline constexpr TEngineStates StateBit(TEngineState State)
{
    return 1u << static_cast<unsigned>(State);
}

// --- Reports ---------------------------------------------------------------

// Reports one result. Returns true when Result is a success code. Does nothing
// and returns false when Engine is null, has no component, or is not yet ready
// for reports. A failure with severity 1..3 raises the component's OnLog (on
// the GUI thread: a report raised on another thread is handed to the GUI loop).
bool ReportLog(TOrvexEngineRuntime* Engine, HRESULT Result, int Severity, const std::string& Message,
               TLogType Code);

// Reports a failure when Condition holds; returns true when it held or when the
// report could not be made (engine not ready), false when the caller may go on.
bool ReportIf(TOrvexEngineRuntime* Engine, bool Condition, int Severity, const std::string& Message,
              TLogType Code);

// Precondition check of the public methods: true when the operation may go on.
bool CheckGraphState(TOrvexEngineRuntime* Engine, TEngineStates Allowed, int Severity, bool CheckDevice);

// --- Process log -----------------------------------------------------------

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
// the per-user state folder: $QUORVID_HOME/Log, else
// $XDG_CONFIG_HOME/Quorvid/Log, else ~/.config/Quorvid/Log (made with mode
// 0700); never in the current directory.
std::string ProcessLogPath();
std::string ProcessLogFolder();

// Closes the current document; the next entry starts a new one (header and
// BEGIN block) in the folder the environment names then.
void RestartProcessLog();

// Once the file exceeds this many bytes it is moved to "tgjcnprl-previous.rtf"
// and a new document is started. Default 32 MiB.
void SetProcessLogSizeLimit(std::uint64_t Bytes);

// RTF text of Text (UTF-8): "\", "{" and "}" escaped, non-ASCII as \uN with
// a "?" fallback, line breaks as \line, other control characters dropped. Exposed for the log's own tests.
std::string RtfEscape(std::string_view Text);

} // namespace quorvid::orvex
