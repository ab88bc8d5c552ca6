#pragma once
// Runs a tool the tests read files with (ffprobe, ffmpeg, nm, unrtf) through
// the system's own way of starting programs: an argument vector, never a
// shell; standard output captured whole, standard error kept apart.

#include <string>
#include <vector>

namespace quorvid::test {

struct ProgramResult {
    int exitCode = -1; // -1: not found, not started, killed or timed out
    std::string out;
    std::string errors;
};

// args[0] is looked up on PATH when it is a bare name.
ProgramResult runProgram(const std::vector<std::string>& args);
bool haveProgram(const std::string& name);

} // namespace quorvid::test
