#pragma once
// CPU time (user + system, every thread) of this process and of a
// gst-launch-1.0 peer, for the benchmarks that compare the two in one run.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace quorvid::bench {

inline double CpuSeconds(const rusage& U)
{
    auto Seconds = [](const timeval& T) {
        return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_usec) / 1e6;
    };
    return Seconds(U.ru_utime) + Seconds(U.ru_stime);
}

inline double ProcessCpu()
{
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    return CpuSeconds(U);
}

// CPU seconds of gst-launch-1.0 running the pipeline given word by word;
// negative when it could not run or failed.
inline double LaunchCpu(std::vector<std::string> Words)
{
    Words.insert(Words.begin(), {"gst-launch-1.0", "-q"});
    std::vector<char*> Argv;
    for (auto& W : Words)
        Argv.push_back(W.data());
    Argv.push_back(nullptr);
    pid_t Child = 0;
    if (posix_spawnp(&Child, "gst-launch-1.0", nullptr, nullptr, Argv.data(), environ) != 0)
        return -1;
    int Status = 0;
    rusage Usage{};
    if (wait4(Child, &Status, 0, &Usage) != Child || !WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        return -1;
    return CpuSeconds(Usage);
}

// The same for a pipeline written as one line of words separated by spaces.
inline double LaunchCpu(const std::string& Pipeline)
{
    std::vector<std::string> Words;
    std::string Word;
    for (char C : Pipeline + " ") {
        if (C != ' ') {
            Word += C;
        } else if (!Word.empty()) {
            Words.push_back(Word);
            Word.clear();
        }
    }
    return LaunchCpu(std::move(Words));
}

} // namespace quorvid::bench
