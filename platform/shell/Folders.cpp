#include "platform/shell/Folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvid::platform {

namespace {

std::filesystem::path absoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return {};
    std::filesystem::path p(value);
    return p.is_absolute() ? p.lexically_normal() : std::filesystem::path{};
}

} // namespace

std::filesystem::path homeFolder()
{
    if (auto home = absoluteEnv("HOME"); !home.empty())
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return std::filesystem::path(found->pw_dir).lexically_normal();
    return {};
}

std::filesystem::path configFolder()
{
    // QUORVID_HOME is taken as given, relative or not: whoever sets it chose the folder.
    if (const char* own = std::getenv("QUORVID_HOME"); own && *own)
        return std::filesystem::path(own).lexically_normal();
    if (auto xdg = absoluteEnv("XDG_CONFIG_HOME"); !xdg.empty())
        return xdg / "Quorvid";
    const auto home = homeFolder();
    return home.empty() ? std::filesystem::path{} : home / ".config" / "Quorvid";
}

bool ensurePrivateFolder(const std::filesystem::path& folder, std::string& error)
{
    if (folder.empty()) {
        error = "no folder given";
        return false;
    }
    // Create from the top down so every folder made here gets 0700 from the
    // start (there is never a moment in which it is open to others).
    std::filesystem::path built;
    for (const auto& part : folder.lexically_normal()) {
        if (part.empty())
            continue;
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + built.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = folder.string() + " is not a folder";
        return false;
    }
    if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        error = "cannot make " + folder.string() + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

std::filesystem::path ensureConfigFolder(std::string& error)
{
    const auto folder = configFolder();
    if (folder.empty()) {
        error = "no home folder to keep the settings in";
        return {};
    }
    return ensurePrivateFolder(folder, error) ? folder : std::filesystem::path{};
}

std::filesystem::path userSpecialFolder(const std::string& name)
{
    // Read as xdg-user-dirs writes it (user-dirs.dirs(5)): lines of
    // XDG_<NAME>_DIR="$HOME/path" or "/path", '#' comments, '\' escaping
    // the next character, the last line for a name winning. Read here
    // rather than by starting the xdg-user-dir script, which took a good
    // part of the program's start.
    const auto home = homeFolder();
    auto config = absoluteEnv("XDG_CONFIG_HOME");
    if (config.empty() && !home.empty())
        config = home / ".config";
    if (config.empty())
        return {};
    std::ifstream file(config / "user-dirs.dirs");
    const std::string key = "XDG_" + name + "_DIR";
    std::filesystem::path found;
    std::string line;
    while (std::getline(file, line)) {
        std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0)
            continue;
        // As the tool's shell reads it: no space around "=", which would
        // make the line a command rather than an assignment.
        at += key.size();
        if (line.compare(at, 2, "=\"") != 0)
            continue;
        at += 2;
        std::string value;
        bool relativeToHome = false;
        if (line.compare(at, 5, "$HOME") == 0 && (line[at + 5] == '/' || line[at + 5] == '"')) {
            relativeToHome = true;
            at += 5;
        } else if (line[at] != '/') {
            continue; // neither "$HOME/..." nor absolute: not a value of this file
        }
        bool closed = false;
        for (; at < line.size(); ++at) {
            if (line[at] == '\\' && at + 1 < line.size()) {
                value += line[++at];
            } else if (line[at] == '"') {
                closed = true;
                break;
            } else {
                value += line[at];
            }
        }
        if (!closed || (relativeToHome && home.empty()))
            continue;
        found = relativeToHome ? std::filesystem::path(home.string() + value) : std::filesystem::path(value);
    }
    found = found.lexically_normal();
    // Configured as home itself: the user has no such folder.
    if (found.empty() || found == home || found == home / "")
        return {};
    return found;
}

std::filesystem::path userVideosFolder()
{
    if (auto videos = userSpecialFolder("VIDEOS"); !videos.empty())
        return videos;
    const auto home = homeFolder();
    return home.empty() ? std::filesystem::path{} : home / "Videos";
}

std::filesystem::path defaultStorageRoot()
{
    const auto videos = userVideosFolder();
    return videos.empty() ? std::filesystem::path{} : videos / "Quorvid" / "";
}

} // namespace quorvid::platform
