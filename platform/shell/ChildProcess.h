#pragma once
// Starting an outside program and collecting what it says. Programs are always
// started from an argument vector, never through a shell, so no argument is
// ever parsed as shell syntax.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvid::platform {

struct RunOptions {
    // Bytes given to the program on its standard input (it sees end of file after them).
    std::string input;
    // The program is killed when it has not finished after this many milliseconds.
    int timeoutMs = 30000;
    // Upper bound kept of each of standard output and standard error.
    std::size_t maxCapture = 1 << 20;
};

struct RunResult {
    bool started = false;  // false: the program could not be started at all
    bool timedOut = false; // killed because it ran past the time-out
    int exitCode = -1;     // exit status; -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, 0 if none
    std::string output;    // standard output
    std::string errors;    // standard error
    std::string failure;   // why it did not start or did not finish, for logs

    bool succeeded() const { return started && !timedOut && exitCode == 0; }
};

// Runs argv[0] (a path; use findExecutable for a bare name) with argv as its
// arguments and the caller's environment, and waits for it. Safe to call from
// any thread; never throws.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// The first executable file called name in the absolute folders of $PATH, then
// in extraFolders. Relative and empty $PATH entries are skipped, so the
// current folder is never searched.
std::optional<std::filesystem::path>
findExecutable(const std::string& name, const std::vector<std::filesystem::path>& extraFolders = {});

} // namespace quorvid::platform
