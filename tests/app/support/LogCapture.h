#pragma once
// Log lines written while a test runs, and the small text helper the app
// tests use to vary their fixture files.

#include "platform/log/Log.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvid::test {

inline std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Every log line ("category: message") while it lives; the previous sink is
// put back at its end.
class LogCapture {
public:
    LogCapture()
    {
        previous_ =
            platform::setLogSink([this](const char* category, platform::LogLevel, std::string_view m) {
                std::lock_guard lock(mutex_);
                lines_.push_back(std::string(category) + ": " + std::string(m));
            });
    }
    ~LogCapture() { platform::setLogSink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(std::string_view text) const
    {
        std::lock_guard lock(mutex_);
        for (const std::string& line : lines_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    platform::LogSink previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace quorvid::test
