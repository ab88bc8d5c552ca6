#pragma once
// Messages to the main window that carry their own data, with the numbers
// the windows know them by. The status and hint events are the alarms' own
// (alarms/AlarmEvents.h): one class per number, so an event posted by a
// worker is always read as the class it was made as.

#include "alarms/AlarmEvents.h"

#include <QEvent>

#include <string>

namespace quorvid::app {

inline constexpr int WM_MAIL_STATUS = 1027;
inline constexpr int WM_FTP_STATUS = 1028;
inline constexpr int WM_ERROR_HINT = 1029;

static_assert(alarms::kMailStatusEvent == WM_MAIL_STATUS && alarms::kFtpStatusEvent == WM_FTP_STATUS &&
              alarms::kErrorHintEvent == WM_ERROR_HINT);

// A text for the hint window (free space, mail and upload failures).
using ErrorHintEvent = alarms::ErrorHintEvent;

} // namespace quorvid::app
