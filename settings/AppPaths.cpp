#include "settings/AppPaths.h"

#include "platform/ini/IniFile.h"
#include "settings/Globals.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace quorvid::settings {
namespace fs = std::filesystem;

std::string ProgramFolder;
std::string ResourceFolder;
std::string StateFolder;
std::string SettingsFile;
std::string LanguageFolder;
std::string LanguageFileName{DefaultLanguageFileName};

namespace {

const char* nonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

std::string folderString(const fs::path& folder)
{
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
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe;
}

fs::path StateFolderFromEnvironment()
{
    if (const char* home = nonEmptyEnv("QUORVID_HOME"))
        return fs::path(home);
    if (const char* xdg = nonEmptyEnv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "Quorvid";
    if (const char* home = nonEmptyEnv("HOME"))
        return fs::path(home) / ".config" / "Quorvid";
    // No home at all (a stripped service environment): the working folder
    // beats writing state into some shared place.
    return fs::current_path() / ".quorvid";
}

fs::path ResourceFolderFor(const fs::path& executable)
{
    std::error_code ec;
    if (!executable.empty()) {
        fs::path installed = executable.parent_path().parent_path() / "share" / "quorvid";
        if (fs::is_directory(installed / "Lang", ec))
            return installed;
    }
#ifdef QUORVID_DATA_DIR
    return fs::path(QUORVID_DATA_DIR);
#else
    return executable.parent_path() / "data";
#endif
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
    if (name.empty() || name == "." || name == "..")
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
    ProgramFolder = sources.executable.empty() ? std::string() : folderString(sources.executable.parent_path());
    ResourceFolder = folderString(sources.resourceFolder);
    StateFolder = folderString(sources.stateFolder);

    GlobalVars.SkinFolder = ResourceFolder + "skin/";
    SettingsFile = StateFolder + std::string(SettingsFileName);
    LanguageFolder = ResourceFolder + std::string(LanguageFolderName);
    GlobalVars.LanguageFile = LanguageFolder + LanguageFileName;

    platform::IniFile settingsFile;
    settingsFile.load(SettingsFile); // a missing or unreadable file reads as "no key"
    std::string chosen = settingsFile.readString("General", "Language", LanguageFileName);
    if (IsPlainFileName(chosen))
        LanguageFileName = std::move(chosen);
    GlobalVars.LanguageFile = LanguageFolder + LanguageFileName;
}

void InitAppPaths() { InitAppPaths(CurrentPathSources()); }

bool EnsureStateFolder(std::string* error)
{
    if (StateFolder.empty()) {
        if (error)
            *error = "the settings folder is not known yet";
        return false;
    }
    fs::path partial;
    for (const fs::path& part : fs::path(StateFolder)) {
        if (part.empty())
            continue;
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = partial.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    std::error_code ec;
    if (!fs::is_directory(StateFolder, ec)) {
        if (error)
            *error = StateFolder + ": is not a folder";
        return false;
    }
    return true;
}

} // namespace quorvid::settings
