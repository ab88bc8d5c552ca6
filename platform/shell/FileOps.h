#pragma once
// File operations the browser performs on the user's recordings: checking a
// name the user typed, renaming without ever replacing what is there, and
// deleting for good. Paths are raw bytes (std::filesystem::path); nothing
// here assumes a name is UTF-8.
//
// Moving to the trash is in Trash.h.

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvid::platform {

enum class NameProblem {
    None,
    Empty,        // "" (a path of the root itself)
    DotName,      // "." or ".."
    Separator,    // contains "/": would leave the folder
    ControlChar,  // NUL, a line break or another control byte
    TooLong,      // more than 255 bytes: no file system here keeps it
    ReservedName, // "Default": the mode's own folder
};

enum class NameUse { File, Folder };

// Why name cannot become one entry of a folder (NameProblem::None: it can).
// A folder name may also not be "Default" in any spelling, which is the
// folder every mode keeps for itself.
NameProblem checkEntryName(std::string_view name, NameUse use = NameUse::File);

// A short English reason for logs.
const char* nameProblemText(NameProblem problem);

// parent / name when name passes checkEntryName, else an empty path. The
// result is always a direct child of parent.
std::filesystem::path childPath(const std::filesystem::path& parent, std::string_view name,
                                NameUse use = NameUse::File);

// True when path names an entry directly inside folder (not folder itself,
// nothing deeper, no ".." on the way). Compares the paths as written.
bool isDirectChild(const std::filesystem::path& folder, const std::filesystem::path& path);

// Renames from to to, failing with EEXIST when to exists (of any kind, a
// dangling link included): renameat2's RENAME_NOREPLACE, or, where the file
// system lacks it, link and unlink for files and links, and an exclusive
// mkdir of to replaced by the folder for folders. Links are moved as links.
// False with a reason (and errno set) on failure; from is then unchanged.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::string* error = nullptr);

// Puts the file at from under the name to without ever replacing another
// file: an empty regular file at to (the placeholder a recording reserved
// its name with) changes places with it in one step and is then removed;
// when to is taken by anything else, the file gets the first free name
// "stem-2.ext", "stem-3.ext", ... beside it. The name it got, or an empty
// path with a reason (from is then where it was).
std::filesystem::path moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to,
                                    std::string* error = nullptr);

namespace detail {
// renameNoReplace's way on file systems without RENAME_NOREPLACE (tests).
bool renameNoReplaceFallback(const std::filesystem::path& from, const std::filesystem::path& to,
                             std::string* error);
} // namespace detail

// Removes path for good: a file or link, or a folder with everything in it.
// Links are removed, never followed. False with a reason when anything is
// left.
bool deletePermanently(const std::filesystem::path& path, std::string* error = nullptr);

} // namespace quorvid::platform
