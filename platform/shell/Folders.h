#pragma once
// The per-user folders of the program on a freedesktop system.
//
// Written state (settings file, logs, the mail and upload work folders, the
// registry file) lives in the config folder:
//   $QUORVID_HOME            when set (tests and portable setups use it)
//   $XDG_CONFIG_HOME/Quorvid when XDG_CONFIG_HOME is an absolute path
//   ~/.config/Quorvid        otherwise
// Recordings go to the user's videos folder plus "Quorvid/".

#include <filesystem>
#include <string>

namespace quorvid::platform {

// The user's home folder ($HOME if absolute, else the password database);
// empty when neither gives one.
std::filesystem::path homeFolder();

// Where the program's written state lives; not created. Empty without a home.
std::filesystem::path configFolder();

// Creates folder and any missing parents with mode 0700 and makes sure the
// folder itself is 0700, so no other user can read what is kept in it.
// Returns false with a reason in error when that fails.
bool ensurePrivateFolder(const std::filesystem::path& folder, std::string& error);

// configFolder(), created private; empty with a reason in error on failure.
std::filesystem::path ensureConfigFolder(std::string& error);

// A folder of the user's xdg-user-dirs configuration by its name ("VIDEOS",
// "DOCUMENTS"): what `xdg-user-dir NAME` reports, read from user-dirs.dirs
// in the XDG config folder; empty when it is not configured or is home
// itself. Not created.
std::filesystem::path userSpecialFolder(const std::string& name);

// The user's videos folder: userSpecialFolder("VIDEOS"), else ~/Videos. Not
// created.
std::filesystem::path userVideosFolder();

// The default storage root for recordings: userVideosFolder()/Quorvid/,
// with its trailing separator. Not created.
std::filesystem::path defaultStorageRoot();

} // namespace quorvid::platform
