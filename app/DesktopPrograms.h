#pragma once
// The desktop's own programs the windows hand pages, files, folders and
// addresses to (the opener, a sound mixer), and what the user is told when
// one cannot be started: a program that is not installed by its name and
// the package that brings it, any other failure with what was to be opened.

#include <filesystem>
#include <string>
#include <vector>

class QWidget;

namespace quorvid::app {

struct DesktopProgram {
    std::string name;    // looked up in PATH
    std::string package; // the Debian package that installs it
};

// xdg-open: the desktop's application for a file, a folder or an address.
const DesktopProgram& DesktopOpener();

// The sound mixers the volume button starts, the first one installed.
// Each is its argument vector with the program's name first.
struct MixerCommand {
    DesktopProgram program;
    std::vector<std::string> arguments;
};
const std::vector<MixerCommand>& MixerCommands();

// Starts program with arguments, without waiting for it. When it cannot be
// started the user is told (a box over parent) and false comes back; what
// names the page, file or address it was to open.
bool StartDesktopProgram(const DesktopProgram& program, const std::vector<std::string>& arguments,
                         const std::string& what, QWidget* parent);

// The file or folder in the desktop's application for it (its file:// URL
// handed to the opener), as StartDesktopProgram.
bool OpenInDesktop(const std::filesystem::path& path, QWidget* parent);

// The box that names a program that is not installed and its package.
void ShowProgramMissing(const DesktopProgram& program, QWidget* parent);

} // namespace quorvid::app
