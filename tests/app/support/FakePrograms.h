#pragma once
// A folder of fake programs put first on PATH for a test: each logs its
// argument vector, so what the program under test starts is read back
// exactly.

#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace quorvid::test {

class FakePrograms {
public:
    // alone: PATH holds only the fakes; otherwise the fakes come before the
    // system's programs (a test that also runs real tools).
    explicit FakePrograms(std::filesystem::path folder, bool alone = true) : folder_(std::move(folder))
    {
        std::filesystem::create_directories(folder_);
        if (const char* path = std::getenv("PATH"))
            saved_ = path;
        const std::string path = alone || !saved_ ? folder_.string() : folder_.string() + ":" + *saved_;
        ::setenv("PATH", path.c_str(), 1);
    }
    ~FakePrograms()
    {
        if (saved_)
            ::setenv("PATH", saved_->c_str(), 1);
        else
            ::unsetenv("PATH");
    }
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    // A program that appends "<name>\t<arg>\t<arg>..." to the call log, then
    // runs tail (shell text, absolute paths only: PATH may hold only the fakes).
    void add(const std::string& name, const std::string& tail = {})
    {
        const std::filesystem::path file = folder_ / name;
        std::ofstream(file) << "#!/bin/sh\n"
                            << "line='" << name << "'\n"
                            << "for a in \"$@\"; do line=\"$line\t$a\"; done\n"
                            << "printf '%s\\n' \"$line\" >> '" << log().string() << "'\n"
                            << tail;
        ::chmod(file.c_str(), 0755);
    }
    std::filesystem::path log() const { return folder_ / "calls.log"; }
    const std::filesystem::path& folder() const { return folder_; }

    // The calls logged so far.
    std::vector<std::string> logged() const
    {
        return splitLines(std::filesystem::exists(log()) ? readFile(log()) : std::string());
    }

    // The logged calls once there are count of them (bounded wait).
    std::vector<std::string> calls(std::size_t count) const
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 500; ++i) {
            lines = logged();
            if (lines.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

private:
    std::filesystem::path folder_;
    std::optional<std::string> saved_;
};

} // namespace quorvid::test
