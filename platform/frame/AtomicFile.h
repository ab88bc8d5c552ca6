#pragma once
// Writing a picture file so that nobody ever sees half of it: the bytes go to
// a temporary file in the target's own folder, which is then renamed into
// place. Used by the BMP and JPEG writers.

#include <cstddef>
#include <filesystem>
#include <string>

namespace quorvid::platform {

enum class ExistingFile {
    Keep,    // the write fails when the target exists (checked at the rename, so no race)
    Replace, // an existing target is replaced in one step
};

// Writes size bytes to target. On failure nothing is left behind (no
// temporary file, the target untouched) and error, when given, says why.
bool writeFileAtomically(const std::filesystem::path& target, const void* data, std::size_t size,
                         ExistingFile existing, std::string* error);

} // namespace quorvid::platform
