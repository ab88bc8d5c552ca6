#pragma once
// Shared pieces of the fuzz targets.
//
// Each target defines LLVMFuzzerTestOneInput. Built with clang and
// QUORVID_SANITIZE=fuzzer it links libFuzzer; in every other build it links
// ReplayMain.cpp instead, which runs the seed corpus and the kept regression
// inputs once (a ctest test), so the targets build and replay everywhere.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// A property the code under test promises for every input. A broken promise
// aborts, so libFuzzer keeps the input like any crash.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition);          \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

namespace quorvid::fuzz {

inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// A file in memory (memfd) whose /proc path readers can open like any file:
// targets whose entry point takes a path (the language loader) use it instead
// of the disk.
class MemoryFile {
public:
    MemoryFile();
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Replaces the contents; false when the memory file could not be written.
    bool assign(std::string_view bytes);
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace quorvid::fuzz
