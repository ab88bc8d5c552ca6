#pragma once
// Files a recording needs while it runs, and the test whether a file is in
// use before leftovers of a killed recording are touched.
//
// A hold is an exclusive lock of the whole file (flock) on a descriptor of
// the hold's own: it lasts until the hold is released or its process ends,
// however it ends (the kernel drops the lock with the process), and it is no
// hindrance to the writers and readers of the file. Any other descriptor,
// in this process or another, finds the file held. Descriptors are
// close-on-exec, so a program started meanwhile never keeps a hold alive.

#include <string>

namespace quorvid::platform {

class FileHold {
public:
    FileHold() = default;
    ~FileHold();
    FileHold(FileHold&& other) noexcept;
    FileHold& operator=(FileHold&& other) noexcept;
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

    // Holds the file at path (which must exist; links are not followed).
    // False, with the reason in *error, when it cannot be opened or is held
    // elsewhere; a hold this object had is released either way.
    bool acquire(const std::string& path, std::string* error = nullptr);
    bool held() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
};

// Whether the file is in use: held (see above), or open in another process
// this user may look into (/proc): a recorder that takes no hold, a copy in
// progress, a player. False for a file that does not exist.
bool fileInUse(const std::string& path);

} // namespace quorvid::platform
