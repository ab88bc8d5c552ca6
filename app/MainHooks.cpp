// Steps of the main window that other work completes: the language menu
// comes with the recordings work. Each step is called where it belongs and
// does nothing yet. (The hotkeys and the tray are in MainMenus.cpp; the alarm
// workers and the hint window are the motion alarms', in MainAlarms.cpp.)

#include "app/MainUnit.h"

namespace quorvid::app {

void TfrmMain::BuildLanguageMenu() {}

} // namespace quorvid::app
