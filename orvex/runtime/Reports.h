// The report routines every engine operation goes through.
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

#include "orvex/log/ResultCodes.h"
#include "orvex/runtime/EngineRuntime.h"
#include "orvex/runtime/ReportCodes.h"

#include <string>

namespace quorvid::orvex {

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

} // namespace quorvid::orvex
