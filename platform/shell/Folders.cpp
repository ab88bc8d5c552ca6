#include "platform/shell/Folders.h"

#include "platform/shell/ChildProcess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

std::filesystem::path userVideosFolder()
{
    const auto home = homeFolder();
    if (const auto tool = findExecutable("xdg-user-dir")) {
        RunOptions options;
        options.timeoutMs = 5000;
        const RunResult run = runProgram({tool->string(), "VIDEOS"}, options);
        if (run.succeeded()) {
            std::string text = run.output;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            const std::filesystem::path videos = std::filesystem::path(text).lexically_normal();
            // Without a configured videos folder the tool answers with home itself.
            if (videos.is_absolute() && !text.empty() && text.find('\n') == std::string::npos &&
                videos != home && videos != home / "")
                return videos;
        }
    }
    return home.empty() ? std::filesystem::path{} : home / "Videos";
}

std::filesystem::path defaultStorageRoot()
{
    const auto videos = userVideosFolder();
    return videos.empty() ? std::filesystem::path{} : videos / "Quorvid" / "";
}

} // namespace quorvid::platform
