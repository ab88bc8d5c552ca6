// Steps of the main window that other work completes: the hotkeys, the tray
// icon and the language menu come with the recordings work, the alarm
// workers and the hint window with the motion alarms. Each step is called
// where it belongs and does nothing yet.

#include "app/MainUnit.h"
#include "platform/log/Log.h"

namespace quorvid::app {

namespace {
const platform::LogCategory kLog{"app"};
}

void TfrmMain::BuildLanguageMenu() {}

void TfrmMain::RegisterHotKeys() {}

void TfrmMain::UnregisterHotKeys() {}

void TfrmMain::CreateTrayIcon() {}

void TfrmMain::RemoveTrayIcon() {}

// The mail and upload workers use the work queues until they end.
void TfrmMain::WaitForAlarmWorkers() {}

void TfrmMain::ShowErrorHintWindow(const std::string& text)
{
    platform::logInfo(kLog, "hint: " + text);
}

} // namespace quorvid::app
