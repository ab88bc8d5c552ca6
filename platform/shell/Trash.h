#pragma once
// The desktop's trash (the freedesktop.org layout), so that what the user
// deletes can be restored from any file manager.
//
// A file on the file system of the home trash ($XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash) goes there; a file on another file system goes to
// the trash at the top of that file system ($topdir/.Trash/$uid when the
// administrator made $topdir/.Trash a sticky folder, else $topdir/.Trash-$uid).
// Files are never copied across file systems: when no trash on the file's own
// file system can be used the move fails, the file stays where it was, and
// the caller may ask the user before deleting it for good.
//
// Each entry is files/NAME plus info/NAME.trashinfo with the original path,
// percent-encoded from its raw bytes, and the deletion time. The info file is
// written first, with an exclusive create that reserves NAME; the entry is
// then moved with a rename that never replaces anything, and the info file is
// removed again when that fails. Links are moved as links.

#include <ctime>
#include <filesystem>
#include <string>

namespace quorvid::platform {

struct TrashOptions {
    // The home trash; empty: from the environment (homeTrashFolder()).
    std::filesystem::path homeTrash;
    // The deletion time written to the info file; 0: now.
    std::time_t deletionTime = 0;
};

struct TrashResult {
    bool ok = false;
    std::filesystem::path trashedAs; // .../files/NAME
    std::filesystem::path infoFile;  // .../info/NAME.trashinfo
    std::string error;               // why the file is still where it was
};

// $XDG_DATA_HOME/Trash when XDG_DATA_HOME is absolute, else
// ~/.local/share/Trash; empty without a home folder.
std::filesystem::path homeTrashFolder();

// Moves path (a file, a link or a whole folder) into the trash of its file
// system. On failure nothing was moved.
TrashResult moveToTrash(const std::filesystem::path& path, const TrashOptions& options = {});

// The text of an info file for an entry whose original path is path (as
// written in its Path= line: absolute for the home trash, relative to the
// top folder for a top-folder trash).
std::string trashInfoText(const std::string& pathInInfo, std::time_t deletionTime);

} // namespace quorvid::platform
