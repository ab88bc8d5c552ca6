/*
 * Runs an outside tool for a test and packs its exit code and captured output into a
 * ProgramResult. A bare program name is resolved on PATH first. An empty argument list, or a name
 * that cannot be found, returns the default result with exit code -1 and empty output.
 */
#include "tests/support/RunProgram.h"

#include "platform/shell/ChildProcess.h"

#include <utility>

namespace quorvid::test {

ProgramResult runProgram(const std::vector<std::string>& args)
{
    ProgramResult result;
    if (args.empty())
        return result;
    std::vector<std::string> argv = args;
    if (argv[0].find('/') == std::string::npos) {
        const auto path = platform::findExecutable(argv[0]);
        if (!path)
            return result;
        argv[0] = path->string();
    }
    platform::RunOptions options;
    // Decoded clips run to megabytes, and a sanitizer build decodes slowly.
    options.maxCapture = std::size_t(1) << 30;
    // 600000 ms is a ten-minute limit for a single program.
    options.timeoutMs = 600000;
    platform::RunResult run = platform::runProgram(argv, options);
    // A program that never started or was stopped by the timeout gets -1 instead of the exit code
    // the run recorded.
    result.exitCode = run.started && !run.timedOut ? run.exitCode : -1;
    result.out = std::move(run.output);
    result.errors = std::move(run.errors);
    return result;
}

bool haveProgram(const std::string& name)
{
    return platform::findExecutable(name).has_value();
}

} // namespace quorvid::test
