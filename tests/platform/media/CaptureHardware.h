// Whether this machine has capture hardware of its own (a V4L2 node or an
// ALSA sound folder): tests that expect empty lists skip their emptiness
// checks then.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace quorvid::test {

inline bool HasCaptureHardware()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error))
        if (entry.path().filename().string().rfind("video", 0) == 0)
            return true;
    return std::filesystem::exists("/dev/snd", error);
}

} // namespace quorvid::test
