#pragma once
// The program's one logging facility: a category per module, four levels, one
// sink. Messages at or above a category's threshold reach the sink (standard
// error unless replaced); the default threshold is Warning.
//
// QUORVID_LOG sets thresholds: "debug" for every category, or a list such as
// "avi=debug,x11=error,*=info". It is read once, at the first message.
//
// A module defines its category once, at namespace scope:
//     const quorvid::platform::LogCategory kLog{"avi"};
// and reports with logWarning(kLog, "the index could not be written: " + why).
// Building a debug text costs nothing when it is off:
//     if (kLog.enabled(LogLevel::Debug)) logDebug(kLog, expensiveText());

#include <functional>
#include <string_view>

namespace quorvid::platform {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3 };

class LogCategory {
public:
    constexpr explicit LogCategory(const char* name) : name_(name) {}
    const char* name() const { return name_; }
    bool enabled(LogLevel level) const;

private:
    const char* name_;
};

void logMessage(const LogCategory& category, LogLevel level, std::string_view message);

inline void logDebug(const LogCategory& c, std::string_view m)
{
    logMessage(c, LogLevel::Debug, m);
}
inline void logInfo(const LogCategory& c, std::string_view m)
{
    logMessage(c, LogLevel::Info, m);
}
inline void logWarning(const LogCategory& c, std::string_view m)
{
    logMessage(c, LogLevel::Warning, m);
}
inline void logError(const LogCategory& c, std::string_view m)
{
    logMessage(c, LogLevel::Error, m);
}

// Where messages go. The sink may be called from any thread, one message at
// a time. Returns the sink it replaces; an empty sink restores standard error.
using LogSink = std::function<void(const char* category, LogLevel level, std::string_view message)>;
LogSink setLogSink(LogSink sink);

// Thresholds from a QUORVID_LOG-style text, replacing the environment's. An
// unknown level name leaves that entry out.
void setLogThresholds(std::string_view spec);

const char* logLevelName(LogLevel level);

} // namespace quorvid::platform
