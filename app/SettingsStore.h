#pragma once
// The settings store: Capture.ini in the state folder, and the storage
// folders under the storage root.
//
// One table (CaptureIniKeys) lists every key of the file in file order with
// its type, the value InitGlobalDefaults gives, the value a missing key
// reads as, where the value lives (the settings record, the capture
// component, the screen-recording wrapper or the main window's hotkey texts),
// its rule, and whether it is read, written or both. InitGlobalDefaults,
// LoadGlobalSettings and SaveGlobalSettings all walk that table.
//
// Reading: every key is read on its own, in table order, so later keys see
// the effect of earlier ones. A value that breaks its key's rule gets the
// rule's result (a magnitude is clamped into its range, anything else falls
// back to the key's default) and is reported once through the log category
// "settings"; password values are never printed. Text that is not UTF-8 is
// refused. A file that cannot be read at all (a folder in its place, more than
// 16 MiB, no permission) or is no settings file (its first line that is not
// blank or a comment is no section header, or it holds a NUL byte) is a
// finding: nothing of it is used, it is moved aside and the defaults are
// written in its place, as at a first start. After a load with findings on
// keys the file as read is kept beside it. Either way it goes to the first
// free name of Capture.ini.bad, Capture.ini.bad.1 ... (KeptAs), never over
// an earlier one.
//
// Writing: the file as it is on disk is loaded and every listed value is
// rewritten in it, so comments, unknown keys and values the table does not
// write survive; the file is replaced atomically (mode 0600), so a failed
// save leaves the old file as it was. A file with findings that could not be
// kept beside it is never rewritten.
//
// GUI thread only.

#include "app/CaptureComponent.h"
#include "settings/Globals.h"

#include <QSize>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvid::app {

class CaptureComponent;
class TTravisk;

// The hotkey texts that the main window keeps ("F6", "F2").
struct HotKeyTexts {
    std::string HotKeyScreenRecord;
    std::string HotKeyShotFrame;
};

// Everything the settings reach.
struct SettingsTargets {
    settings::TGlobalVars& vars;
    CaptureComponent& component;
    TTravisk& travisk;
    HotKeyTexts& hotKeys;
    // The X screen in root pixels (the region is clipped to it).
    QSize screen;
    // The skin folder the program uses (the reader sets it again).
    std::string skinFolder;
    // Called when the overlay picture or its settings changed (the frame
    // thread's snapshot is made again); may be empty.
    std::function<void()> overlayChanged;
    // The storage root InitGlobalDefaults found (set by it).
    std::string initialRoot;
    // While a file is read: the text of a key in it (nothing when missing),
    // for a rule that reads a key written beside its own.
    std::function<std::optional<std::string>(std::string_view section, std::string_view key)> fileValue = {};
};

enum class KeyType : std::uint8_t { Integer, Boolean, Float, String };
using IniValue = ComponentValue;

// One key of Capture.ini.
struct SettingKey {
    std::string_view section;
    std::string_view key;
    KeyType type;
    // What InitGlobalDefaults sets; nothing: InitGlobalDefaults leaves the
    // destination (the screen recorder's own values, write-only keys).
    std::function<std::optional<IniValue>(const SettingsTargets&)> initDefault;
    // What a missing key reads as; nothing: the destination keeps its value.
    std::function<std::optional<IniValue>(const SettingsTargets&)> readDefault;
    // The value written; nothing: the key is not written this time.
    std::function<std::optional<IniValue>(const SettingsTargets&)> get;
    // Stores a value (one read that passed the rule, or a default).
    // Returns a finding when the destination did not take the value as given
    // (the component refused it, the region had to be clipped), else "".
    std::function<std::string(SettingsTargets&, const IniValue&)> set;
    // Checks a value read from the file against the key's rule. Returns the
    // value to use; `fallback` is the key's default at that moment; why the
    // value was not used as it stood goes to `finding`.
    std::function<IniValue(const SettingsTargets&, IniValue value, const IniValue& fallback,
                           std::string& finding)>
        rule;
    // The value is a secret: never printed.
    bool secret = false;
    // False for a key that is written but never read.
    bool readFromFile = true;
};

// The table, in file order.
const std::vector<SettingKey>& CaptureIniKeys();

// A value that was not used as it stood in the file.
struct SettingFinding {
    std::string section;
    std::string key;
    std::string reason; // no secret value in it
};

// The storage root InitGlobalDefaults takes: the videos folder + "Quorvid/"
// when the videos folder exists, else documents + "My Video/Quorvid/" when
// the documents folder exists, else ~/Videos/Quorvid/.
std::string DefaultStorageRoot();
// The same rule on given folders (each may be empty).
std::string StorageRootFrom(const std::string& videosFolder, const std::string& documentsFolder,
                            const std::string& homeFolder);

// RootFolder and DefaultFolder of modes 0, 1, 2 and 4 for a storage root
// (absolute, ending with "/").
void SetStorageLayout(settings::TGlobalVars& vars, const std::string& root);

// An absolute path, normalised, with exactly one trailing "/"; nothing for a
// relative, empty, over-long or non-UTF-8 path.
std::optional<std::string> NormalisedFolder(std::string_view path);

// The folders the program keeps under the storage root: the root, the
// RootFolder and DefaultFolder of modes 0, 1, 2 and 4, and both alarm day
// folders. Each is created with its parents; false when any could not be.
bool CreateStorageFolders(const settings::TGlobalVars& vars, std::string* failed = nullptr);

// The user's sub-folders of a mode's RootFolder as the folder combo lists
// them: every folder but "Default", sorted by name (case-insensitively, then
// byte order), so the combo's order does not depend on the file system.
std::vector<std::string> ModeSubFolders(const settings::TGlobalVars& vars, settings::TWorkMode mode);
// The folder combo's index for the mode's CurrentFolder: for a sub-folder,
// 2 + its place in ModeSubFolders (nothing when it is not listed); for the
// Default folder the mode's FolderIndex when that is 0 or 1, else 1.
std::optional<int> DerivedFolderIndex(const settings::TGlobalVars& vars, settings::TWorkMode mode);

// ChangeStorageRoot's folder work: the new root is NewFolder + "Quorvid/",
// unless NewFolder (normalised) is the current root or its parent, which
// changes nothing (false). Otherwise the layout, the alarm folders and their
// day folders move there, every current folder becomes its mode's Default
// folder with index 0, and the folders are created (true).
bool MoveStorageRoot(settings::TGlobalVars& vars, const std::string& NewFolder);

// Overlay text in Capture.ini: every line break (CR LF, CR or LF) as "#13",
// and back as CR LF.
std::string EncodeOverlayLineBreaks(std::string_view text);
std::string DecodeOverlayLineBreaks(std::string_view text);

class SettingsStore {
public:
    SettingsStore(SettingsTargets targets, std::string file);

    void InitGlobalDefaults();
    // Reads the file over the defaults, or writes it when it is missing.
    void LoadGlobalSettings();
    // Writes every value. False with a reason when the file could not be
    // replaced (the old file is then unchanged).
    bool SaveGlobalSettings(std::string* error = nullptr);

    // Whether a value a dialog is about to store passes its key's rule, so
    // that what a dialog accepts is what the next start reads back: "" when
    // it does, else why not. A key the table does not have passes.
    std::string CheckValue(std::string_view section, std::string_view key, const IniValue& value) const;

    // What the last load did not use as it stood; a finding on the file as a
    // whole (unreadable, no settings file) has an empty section and key.
    const std::vector<SettingFinding>& Findings() const { return findings_; }
    // After a load with findings: where the file as it was read is kept
    // (Capture.ini.bad or a numbered one; the file itself when it could not
    // be kept elsewhere). Empty after a load without findings.
    const std::string& KeptAs() const { return keptAs_; }
    const std::string& File() const { return file_; }
    SettingsTargets& Targets() { return targets_; }

    // Tests give the root InitGlobalDefaults uses; empty: the real lookup.
    void SetRootForTesting(std::string root) { rootForTesting_ = std::move(root); }

private:
    void report(const SettingKey& key, const std::string& reason);
    bool setAsideUnreadable(std::string* error);

    SettingsTargets targets_;
    std::string file_;
    std::string rootForTesting_;
    std::vector<SettingFinding> findings_;
    std::string keptAs_;
    // The file could not be used and is still in the way: set it aside
    // before writing.
    bool unreadable_ = false;
    // The file had findings and no copy of it could be kept: never rewrite it.
    bool keepUnchanged_ = false;
};

} // namespace quorvid::app
