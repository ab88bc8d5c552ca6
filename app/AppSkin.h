#pragma once
// Where the program's skin pictures on disk (Splash.png) are.

#include <string>

namespace quorvid::app {

// The build tree's skin folder for a program run from its build tree (the
// resources are the source tree's data/ and the build drew Splash.png),
// else the resource folder's skin/ (an installed program). Ends with "/".
std::string ProgramSkinFolder();

} // namespace quorvid::app
