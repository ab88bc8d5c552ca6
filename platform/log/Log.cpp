/*
 * Filters log messages by category and level, then sends them to an installable sink or to stderr.
 * All state sits in one LogState behind a single mutex. The first call that checks a level reads
 * the QUORVID_LOG environment variable once, unless setLogThresholds has already set the
 * thresholds. A threshold spec is a comma list of "category=level" items; an item with no "="
 * applies to every category.
 */
#include "platform/log/Log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorvid::platform {

namespace {

struct Threshold {
    std::string category; // "*" for every category
    LogLevel level;
};

struct LogState {
    std::mutex mutex;
    bool configured = false;
    // Kept in the order the spec gave them.
    std::vector<Threshold> thresholds;
    LogSink sink;
};

LogState& state()
{
    // A function-local static, built on first use.
    static LogState s;
    return s;
}

bool parseLevel(std::string_view text, LogLevel* level)
{
    static constexpr std::pair<std::string_view, LogLevel> kNames[] = {
        {"debug", LogLevel::Debug},  {"info", LogLevel::Info},   {"warning", LogLevel::Warning},
        {"warn", LogLevel::Warning}, {"error", LogLevel::Error},
    };
    for (const auto& [name, value] : kNames) {
        if (text == name) {
            *level = value;
            return true;
        }
    }
    return false;
}

// Example: "warning,net=debug,ui=loud,=info" gives {"*", Warning} and {"net", Debug}. Items with
// an unknown level or an empty name are dropped.
std::vector<Threshold> parseThresholds(std::string_view spec)
{
    std::vector<Threshold> result;
    while (!spec.empty()) {
        const size_t comma = spec.find(',');
        std::string_view item = spec.substr(0, comma);
        spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
        const size_t eq = item.find('=');
        std::string_view name = eq == std::string_view::npos ? std::string_view("*") : item.substr(0, eq);
        std::string_view levelText = eq == std::string_view::npos ? item : item.substr(eq + 1);
        LogLevel level;
        if (!name.empty() && parseLevel(levelText, &level))
            result.push_back({std::string(name), level});
    }
    return result;
}

// Caller holds the mutex.
void configureLocked(LogState& s)
{
    // Only the first call reads the environment, and never after setLogThresholds.
    if (s.configured)
        return;
    s.configured = true;
    if (const char* env = std::getenv("QUORVID_LOG"))
        s.thresholds = parseThresholds(env);
}

// Defaults to Warning. An exact category match beats "*" wherever it stands in the list, and among
// equal matches the last one wins. Example: with "net=debug,*=error", net gets Debug and any other
// category gets Error.
LogLevel thresholdLocked(const LogState& s, const char* category)
{
    LogLevel level = LogLevel::Warning;
    bool exact = false;
    for (const auto& t : s.thresholds) {
        if (t.category == category) {
            level = t.level;
            exact = true;
        } else if (!exact && t.category == "*") {
            level = t.level;
        }
    }
    return level;
}

} // namespace

const char* logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "debug";
    case LogLevel::Info:
        return "info";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Error:
        return "error";
    }
    return "?";
}

bool LogCategory::enabled(LogLevel level) const
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    configureLocked(s);
    return level >= thresholdLocked(s, name_);
}

void logMessage(const LogCategory& category, LogLevel level, std::string_view message)
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    configureLocked(s);
    if (level < thresholdLocked(s, category.name()))
        return;
    if (s.sink) {
        s.sink(category.name(), level, message); // a sink must not log: the lock is held
        return;
    }
    // Printed as "quorvid.<category>: <level>: <message>"; %.* is used because a string_view need
    // not end in a null byte.
    std::fprintf(stderr, "quorvid.%s: %s: %.*s\n", category.name(), logLevelName(level),
                 static_cast<int>(message.size()), message.data());
}

LogSink setLogSink(LogSink sink)
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // Returns the previous sink, so the caller can put it back.
    return std::exchange(s.sink, std::move(sink));
}

void setLogThresholds(std::string_view spec)
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // Marking the state configured stops QUORVID_LOG from ever replacing these thresholds.
    s.configured = true;
    s.thresholds = parseThresholds(spec);
}

} // namespace quorvid::platform
