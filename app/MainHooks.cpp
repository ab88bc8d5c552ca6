// Steps of the main window that other work completes: the tray icon and the
// language menu come with the recordings work. Each step is called where it
// belongs and does nothing yet. (The hotkeys are in MainMenus.cpp; the alarm
// workers and the hint window are the motion alarms', in MainAlarms.cpp.)

#include "app/MainUnit.h"

namespace quorvid::app {

void TfrmMain::BuildLanguageMenu() {}

void TfrmMain::CreateTrayIcon() {}

void TfrmMain::RemoveTrayIcon() {}

} // namespace quorvid::app
