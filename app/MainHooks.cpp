// Steps of the main window that other work completes. (The hotkeys, the tray
// and the language menu are in MainMenus.cpp; the alarm workers and the hint
// window are the motion alarms', in MainAlarms.cpp.)

#include "app/MainUnit.h"

namespace quorvid::app {

} // namespace quorvid::app
