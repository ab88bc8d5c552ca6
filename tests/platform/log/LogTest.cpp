/*
 * Checks per-category log thresholds by swapping in a capturing sink, applying a threshold spec,
 * logging one message at each of four levels for two categories and comparing the recorded lines.
 * Captured installs its sink when constructed. When destroyed it puts the earlier sink back and
 * resets thresholds to the empty spec, so each case starts from the defaults.
 */
#include "platform/log/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorvid::platform;

namespace {

const LogCategory kAvi{"avi"};
const LogCategory kX11{"x11"};

// Each captured line joins category, level name and message with slashes, for example
// avi/warning/w; whole vectors are compared, so both the order and the count of lines matter.
struct Captured {
    std::vector<std::string> lines;
    LogSink previous;
    Captured()
    {
        previous = setLogSink([this](const char* category, LogLevel level, std::string_view message) {
            lines.push_back(std::string(category) + "/" + logLevelName(level) + "/" + std::string(message));
        });
    }
    ~Captured()
    {
        setLogSink(previous);
        setLogThresholds("");
    }
};

} // namespace

TEST(Log, ThresholdsPerCategoryWithWildcardAndDefault)
{
    struct Case {
        const char* spec;
        std::vector<std::string> expected;
    };
    // In the last spec x11=loud names no known level, so x11 falls back to the bare info threshold
    // and gets info, warning and error.
    const Case cases[] = {
        // Default: warnings and errors only.
        {"", {"avi/warning/w", "avi/error/e", "x11/warning/w", "x11/error/e"}},
        // An exact entry wins over the wildcard whatever their order.
        {"avi=debug,*=error", {"avi/debug/d", "avi/info/i", "avi/warning/w", "avi/error/e", "x11/error/e"}},
        {"*=error,avi=info", {"avi/info/i", "avi/warning/w", "avi/error/e", "x11/error/e"}},
        // A bare level applies to every category; unknown levels are left out.
        {"info,x11=loud",
         {"avi/info/i", "avi/warning/w", "avi/error/e", "x11/info/i", "x11/warning/w", "x11/error/e"}},
    };
    for (const auto& c : cases) {
        Captured captured;
        setLogThresholds(c.spec);
        for (const LogCategory* category : {&kAvi, &kX11}) {
            logDebug(*category, "d");
            logInfo(*category, "i");
            logWarning(*category, "w");
            logError(*category, "e");
        }
        EXPECT_EQ(captured.lines, c.expected) << c.spec;
    }
}

TEST(Log, EnabledFollowsTheThreshold)
{
    Captured captured;
    setLogThresholds("avi=debug");
    EXPECT_TRUE(kAvi.enabled(LogLevel::Debug));
    // x11 has no entry in the spec, so it stays at the default warning threshold.
    EXPECT_FALSE(kX11.enabled(LogLevel::Info));
    EXPECT_TRUE(kX11.enabled(LogLevel::Warning));
}
