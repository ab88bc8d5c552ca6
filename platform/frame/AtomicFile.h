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

// Creates a new, empty file in target's folder under a hidden name of its
// own ("." + target's name + tag + a unique part), exclusively, and with the
// mode every new file of the user gets (0666 less the umask): renamed over
// the target later, it looks as if it had been written in place, as any
// other recording or picture of the user's. (mkstemp would make it 0600.)
// Returns its descriptor (read and write, close-on-exec) and sets created;
// -1 with error set when no file could be made.
int createFileBeside(const std::filesystem::path& target, const std::string& tag,
                     std::filesystem::path& created, std::string* error);

} // namespace quorvid::platform
