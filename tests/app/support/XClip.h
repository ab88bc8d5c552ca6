#pragma once
// Reads this program's clipboard as another X client does: xclip, run on a
// thread while this thread's event loop serves the clipboard's requests.

#include "platform/shell/ChildProcess.h"

#include <QTest>

#include <future>
#include <string>
#include <vector>

namespace quorvid::test {

// xclip with arguments; an empty result when xclip is not installed
// (scripts/install-deps.sh installs it).
inline platform::RunResult xclip(const std::vector<std::string>& arguments)
{
    const auto program = platform::findExecutable("xclip");
    if (!program)
        return {};
    std::vector<std::string> argv{program->string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::RunOptions options;
    options.timeoutMs = 10000;
    auto result = std::async(std::launch::async, [&] { return platform::runProgram(argv, options); });
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(10);
    return result.get();
}

// The clipboard's content of one type ("text/uri-list", ...).
inline platform::RunResult clipboardAs(const std::string& type)
{
    return xclip({"-selection", "clipboard", "-t", type, "-o"});
}

} // namespace quorvid::test
