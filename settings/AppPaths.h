#pragma once
// The program's own folders and the few paths that hang off them, resolved
// once at start-up before any window exists.
//
// On Linux the one "program folder" of a desktop program splits in two:
//   - ResourceFolder: read-only data shipped with the program (Lang/, skin/,
//     help/, AlarmSound/): <prefix>/share/quorvid/ when installed, the source
//     tree's data/ when run from a build tree;
//   - StateFolder: what the program writes (Capture.ini, Log/,
//     SendMailtempFile/, UploadTempFile/, the registry file):
//     $QUORVID_HOME, else $XDG_CONFIG_HOME/Quorvid/, else ~/.config/Quorvid/.
// ProgramFolder stays the folder of the running executable.
//
// Every folder string ends with "/". The variables belong to the GUI thread;
// they are set by InitAppPaths and only read afterwards.

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvid::settings {

inline constexpr std::string_view SettingsFileName = "Capture.ini";
inline constexpr std::string_view LanguageFolderName = "Lang/";
inline constexpr std::string_view DefaultLanguageFileName = "english.ini";
// Relative to ResourceFolder.
inline constexpr std::string_view HelpFileName = "help/HELP.html";
inline constexpr std::string_view SkinFileName = "skin/skin.ini";
inline constexpr std::string_view AlarmSoundFolderName = "AlarmSound/";
// Relative to StateFolder.
inline constexpr std::string_view LogFolderName = "Log/";
inline constexpr std::string_view MailTempFolderName = "SendMailtempFile/";
inline constexpr std::string_view UploadTempFolderName = "UploadTempFile/";

extern std::string ProgramFolder;
extern std::string ResourceFolder;
extern std::string StateFolder;
extern std::string SettingsFile;   // StateFolder + "Capture.ini"
extern std::string LanguageFolder; // ResourceFolder + "Lang/"
// File name of the current language file, a plain name inside LanguageFolder.
extern std::string LanguageFileName;

// Where the paths come from; InitAppPaths() fills it from the running
// process and its environment, tests give their own.
struct PathSources {
    std::filesystem::path executable;     // the program file itself
    std::filesystem::path resourceFolder; // holds Lang/, skin/, ...
    std::filesystem::path stateFolder;    // holds Capture.ini, ...
};

// The running program's file (/proc/self/exe); empty when it cannot be told.
std::filesystem::path ExecutablePath();
// The per-user config folder ($QUORVID_HOME, else $XDG_CONFIG_HOME/Quorvid
// when absolute, else <home>/.config/Quorvid); without any home, .quorvid in
// the working folder.
std::filesystem::path StateFolderFromEnvironment();
// The source tree's data folder for a program in the build tree; else
// <executable's folder>/../share/quorvid when it exists (an installed
// program, wherever it was moved); else the prefix it was built for.
std::filesystem::path ResourceFolderFor(const std::filesystem::path& executable);
PathSources CurrentPathSources();

// Sets the path variables, GlobalVars.SkinFolder and GlobalVars.LanguageFile,
// reading [General] Language from the settings file. A missing file or key
// keeps "english.ini"; so does a value that is not a plain file name (a path
// could make any file on the disk be read as a language file).
void InitAppPaths();
void InitAppPaths(const PathSources& sources);

// True for a name that can only mean a file directly inside the language
// folder: UTF-8, not empty, no "/" or "\", not "." or "..", no control
// characters.
bool IsPlainFileName(std::string_view name);
// LanguageFolder + name, or "" when the name is not a plain file name.
std::string LanguageFilePath(std::string_view name);

// Creates StateFolder (and its parents) private to the user (mode 0700).
// False with a reason when it cannot be created.
bool EnsureStateFolder(std::string* error = nullptr);

// Adds "/" unless the text already ends with "/" or "\". "" stays "".
std::string WithTrailingSeparator(std::string folder);

} // namespace quorvid::settings
