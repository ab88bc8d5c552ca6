/*
 * Checks that a desktop program can be found before starting it, and turns every failure into a
 * logged warning plus a message box over the parent. StartDesktopProgram and OpenInDesktop follow
 * the same order. First they look the program up with installed, and return false after the
 * missing-program box if it is absent. Then they start it detached, and on failure pass on the
 * reason the start call wrote. DesktopOpener and MixerCommands return function-local statics that
 * are built once, on the first call.
 */
#include "app/DesktopPrograms.h"

#include "app/Prompts.h"
#include "platform/log/Log.h"
#include "platform/shell/ChildProcess.h"
#include "platform/shell/DetachedStart.h"
#include "settings/ResStr.h"

namespace quorvid::app {

namespace {

const platform::LogCategory kLog{"app.desktop"};
using settings::LangKey;

// Returns true as soon as the program is found on the search path. Otherwise it logs and shows the
// box naming the program and its package, so a caller only has to return false.
bool installed(const DesktopProgram& program, const std::string& what, QWidget* parent)
{
    if (platform::findExecutable(program.name))
        return true;
    platform::logWarning(kLog, program.name + " is not installed: " + what + " cannot be opened");
    ShowProgramMissing(program, parent);
    return false;
}

// why is the text the failed start call wrote; the same pair goes to the log and is formatted into
// the warning box.
void showCannotOpen(const std::string& what, const std::string& why, QWidget* parent)
{
    platform::logWarning(kLog, what + " cannot be opened: " + why);
    ShowMessage(settings::FormatText(LangKey::MSG_APPLICATION_CANNOTOPEN, {what, why}),
                settings::Lang(LangKey::MSG_APPLICATION_WARNING), platform::MessageKind::Warning, parent);
}

} // namespace

const DesktopProgram& DesktopOpener()
{
    static const DesktopProgram opener{"xdg-open", "xdg-utils"};
    return opener;
}

const std::vector<MixerCommand>& MixerCommands()
{
    // Each entry pairs a program with the arguments that follow its name; only the last one passes
    // an argument, "sound".
    static const std::vector<MixerCommand> commands = {
        {{"pavucontrol", "pavucontrol"}, {}},
        {{"pavucontrol-qt", "pavucontrol-qt"}, {}},
        {{"mate-volume-control", "mate-media"}, {}},
        {{"gnome-control-center", "gnome-control-center"}, {"sound"}},
    };
    return commands;
}

void ShowProgramMissing(const DesktopProgram& program, QWidget* parent)
{
    ShowMessage(
        settings::FormatText(LangKey::MSG_APPLICATION_PROGRAMMISSING, {program.name, program.package}),
        settings::Lang(LangKey::MSG_APPLICATION_WARNING), platform::MessageKind::Warning, parent);
}

bool StartDesktopProgram(const DesktopProgram& program, const std::vector<std::string>& arguments,
                         const std::string& what, QWidget* parent)
{
    if (!installed(program, what, parent))
        return false;
    // The vector starts with the program's name, as an exec-style argument list expects, then the
    // caller's arguments: gnome-control-center with {"sound"} becomes {"gnome-control-center",
    // "sound"}.
    std::vector<std::string> argv{program.name};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string why;
    if (platform::startDetached(argv, &why))
        return true;
    showCannotOpen(what, why, parent);
    return false;
}

bool OpenInDesktop(const std::filesystem::path& path, QWidget* parent)
{
    // The opener's presence is checked first, with the path's text as what could not be opened;
    // openWithDesktop runs only when it is found.
    if (!installed(DesktopOpener(), path.string(), parent))
        return false;
    std::string why;
    if (platform::openWithDesktop(path, &why))
        return true;
    showCannotOpen(path.string(), why, parent);
    return false;
}

} // namespace quorvid::app
