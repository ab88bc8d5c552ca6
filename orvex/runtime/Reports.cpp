/*
 * Turns a result code into a process-log line and, for failures, an OnLog event, and builds the
 * engine's precondition checks on top of that. ReportIf maps a condition to E_FAIL or S_OK and
 * inverts what ReportLog returns. CheckGraphState chains ReportIf over the engine's current state.
 */
#include "orvex/runtime/Reports.h"

#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/EngineRuntime.h"

#include <string>

namespace quorvid::orvex {

// --- Reports -----------------------------------------------------------------

bool ReportLog(TOrvexEngineRuntime* Engine, HRESULT Result, int Severity, const std::string& Message,
               TLogType Code)
{
    // Returning false here makes ReportIf answer true, so guarded operations stop while the engine
    // cannot report.
    if (Engine == nullptr || !Engine->CanReport())
        return false;
    const bool Success = Succeeded(Result);
    // Successes carry no severity word, so their log line reads "<code> : message".
    const std::string Severity_ = Success ? std::string() : std::string(SeverityText(Severity));
    if (IsLogSwitchedOn()) {
        const std::string_view Colour = (Success || Severity == sev_Info) ? kLogDefault : kLogRed;
        WriteLog('\0', Colour, std::to_string(static_cast<int>(Code)) + " " + Severity_ + ": " + Message);
    }
    // Successes, and severities outside sev_Info..sev_Error, reach only the process log.
    if (!Success && Severity >= sev_Info && Severity <= sev_Error)
        Engine->RaiseOnLog(Code, Severity_, Message);
    return Success;
}

bool ReportIf(TOrvexEngineRuntime* Engine, bool Condition, int Severity, const std::string& Message,
              TLogType Code)
{
    // E_FAIL, when the condition held, makes ReportLog return false, so this returns true. S_OK
    // returns false only when the report was actually made.
    return !ReportLog(Engine, Condition ? E_FAIL : S_OK, Severity, Message, Code);
}

bool CheckGraphState(TOrvexEngineRuntime* Engine, TEngineStates Allowed, int Severity, bool CheckDevice)
{
    if (Engine == nullptr)
        return false;
    const int State = Engine->EngineState.load();
    auto AllowedState = [Allowed](TEngineState S) { return (Allowed & StateBit(S)) != 0; };
    bool Refused = false;
    // A missing device is a refusal only when recording is allowed, or when preview is allowed,
    // CheckDevice is set and the engine records from its own capture device.
    const bool NoDevice =
        Engine->SelectedVideoDevice() == -1 &&
        ((CheckDevice && AllowedState(es_Preview) && Engine->RecordsFromOwnCaptureDevice()) ||
         AllowedState(es_Recording));
    // Every check runs (and logs) even after one has held.
    Refused |= ReportIf(Engine, NoDevice, Severity, "no video device selected", e_no_video_device_selected);
    Refused |= ReportIf(Engine, State == es_Recording && !AllowedState(es_Recording), Severity,
                        "first stop recording", e_stop_recording_first);
    Refused |= ReportIf(Engine, State == es_Reencoding && !AllowedState(es_Reencoding), Severity,
                        "first stop reencoding", e_reencoding);
    Refused |= ReportIf(Engine, State == es_Player && !AllowedState(es_Player), Severity,
                        "first close player", e_stop_player_first);
    Refused |= ReportIf(Engine, State == es_Preview && !AllowedState(es_Preview), Severity,
                        "first stop preview", e_stop_preview_first);
    // Idle is refused only when preview is the sole allowed state. An Allowed mask with both the
    // preview and recording bits passes while idle.
    Refused |= ReportIf(Engine, State == es_Idle && Allowed == StateBit(es_Preview), Severity,
                        "first start preview", e_start_preview_first);
    return !Refused;
}

} // namespace quorvid::orvex
