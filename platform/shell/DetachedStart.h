#pragma once
// Starting a program that lives on its own (a viewer for a recording, the
// desktop's opener) without waiting for it.
//
// The program is started from an argument vector, never through a shell, in
// a session of its own, with standard input on /dev/null and none of this
// process's other open files. It is started through a short-lived middle
// process that is reaped at once, so the program belongs to the init process
// and never becomes a zombie of ours. A program that cannot be executed is
// reported as a failure: the caller learns that nothing was started.

#include <filesystem>
#include <string>
#include <vector>

namespace quorvid::platform {

// argv[0] is a path, or a bare name looked up in $PATH's absolute folders.
// False with a reason when nothing was started. Safe from any thread.
bool startDetached(const std::vector<std::string>& argv, std::string* error = nullptr);

// Opens a file or folder in the desktop's application for it: xdg-open with
// the file's file:// URL as its one argument. False with a reason when
// xdg-open is missing or could not be started (what the opener then does is
// not waited for).
bool openWithDesktop(const std::filesystem::path& path, std::string* error = nullptr);

} // namespace quorvid::platform
