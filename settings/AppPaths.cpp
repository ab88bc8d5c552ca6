/*
 * Resolves the program, resource and state folders from a PathSources, stores them as
 * "/"-terminated strings in namespace globals, and derives the settings, language and skin paths
 * from them. InitAppPaths must run first: LanguageFilePath and EnsureStateFolder read the globals
 * it sets, and EnsureStateFolder fails while StateFolder is still empty. The language file name
 * comes from [General] Language in the settings file and is kept only when IsPlainFileName accepts
 * it.
 */
#include "settings/AppPaths.h"

#include "platform/ini/IniFile.h"
#include "platform/shell/Folders.h"
#include "platform/shell/ProgramPaths.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"

#include <system_error>
#include <utility>

namespace quorvid::settings {
namespace fs = std::filesystem;

std::string ProgramFolder;
std::string ResourceFolder;
std::string StateFolder;
std::string SettingsFile;
std::string LanguageFolder;
// InitAppPaths uses the current value as the fallback for the settings key, so a second call keeps
// the name chosen by the first.
std::string LanguageFileName{DefaultLanguageFileName};

namespace {

std::string folderString(const fs::path& folder)
{
    // lexically_normal works on the text alone, without touching the disk:
    // "/usr/bin/../share/quorvid" becomes "/usr/share/quorvid/".
    return WithTrailingSeparator(folder.lexically_normal().string());
}

} // namespace

std::string WithTrailingSeparator(std::string folder)
{
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return folder;
}

fs::path ExecutablePath()
{
    return platform::programFile();
}

fs::path StateFolderFromEnvironment()
{
    fs::path folder = platform::configFolder();
    if (!folder.empty())
        return folder;
    // No home at all (a stripped service environment): the working folder
    // beats writing state into some shared place.
    std::error_code ec;
    // When the working folder cannot be read, current_path gives an empty path and the result is
    // the relative ".quorvid".
    return fs::current_path(ec) / ".quorvid";
}

fs::path ResourceFolderFor(const fs::path& executable)
{
    return platform::resourceFolderFor(executable.parent_path());
}

PathSources CurrentPathSources()
{
    PathSources sources;
    sources.executable = ExecutablePath();
    sources.resourceFolder = ResourceFolderFor(sources.executable);
    sources.stateFolder = StateFolderFromEnvironment();
    return sources;
}

bool IsPlainFileName(std::string_view name)
{
    // Capture.ini is UTF-8 text: a name in another encoding could not be
    // written back as read.
    if (name.empty() || name == "." || name == ".." || !IsValidUtf8(name))
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == 127)
            return false;
    return true;
}

std::string LanguageFilePath(std::string_view name)
{
    if (!IsPlainFileName(name))
        return {};
    return LanguageFolder + std::string(name);
}

void InitAppPaths(const PathSources& sources)
{
    // An unknown executable leaves ProgramFolder as "".
    ProgramFolder =
        sources.executable.empty() ? std::string() : folderString(sources.executable.parent_path());
    ResourceFolder = folderString(sources.resourceFolder);
    StateFolder = folderString(sources.stateFolder);

    GlobalVars.SkinFolder = ResourceFolder + "skin/";
    SettingsFile = StateFolder + std::string(SettingsFileName);
    LanguageFolder = ResourceFolder + std::string(LanguageFolderName);
    GlobalVars.LanguageFile = LanguageFolder + LanguageFileName;

    platform::IniFile settingsFile;
    settingsFile.load(SettingsFile); // a missing or unreadable file reads as "no key"
    // A missing file or key returns the default passed in, which is the current LanguageFileName.
    std::string chosen = settingsFile.readString("General", "Language", LanguageFileName);
    if (IsPlainFileName(chosen))
        LanguageFileName = std::move(chosen);
    GlobalVars.LanguageFile = LanguageFolder + LanguageFileName;
}

void InitAppPaths()
{
    InitAppPaths(CurrentPathSources());
}

bool EnsureStateFolder(std::string* error)
{
    if (StateFolder.empty()) {
        if (error)
            *error = "the settings folder is not known yet";
        return false;
    }
    std::string reason;
    // The failure reason is copied out only when the caller asked for it.
    if (platform::ensurePrivateFolder(StateFolder, reason))
        return true;
    if (error)
        *error = std::move(reason);
    return false;
}

} // namespace quorvid::settings
