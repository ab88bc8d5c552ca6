#pragma once
// Small routines that several windows and the alarm workers share.

#include "platform/ui/MessageDialog.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class QWidget;

namespace quorvid::settings {

// Path with a trailing separator: "/" is added unless Path already ends with
// "/" or "\" (folders read from old settings files may still end with "\").
// An empty Path stays empty: an unset folder must not turn into the root
// folder "/", where later file operations would land.
std::string AppendBackslash(const std::string& Path);

using TMsgDlgType = platform::MessageKind;
using TMsgDlgButtons = platform::MessageButtons;

// A modal message dialog titled Caption whose buttons (the set Buttons, in the
// fixed order Yes, No, OK, Cancel, Abort, Retry, Ignore, All, NoToAll,
// YesToAll, Help) carry Captions[0], Captions[1], ... Beeps, shows, returns
// the modal result (platform::mrOk, ...). Returns 0 without showing anything
// when there are fewer captions than buttons or the dialog cannot be shown.
// GUI thread only.
int MessageDlgWithCaptions(const std::string& Msg, const std::string& Caption, TMsgDlgType DlgType,
                           const std::vector<std::string>& Captions, TMsgDlgButtons Buttons,
                           QWidget* Parent = nullptr);

// Sends a mail described by "name=value" Fields ("to", "CC", "BCC",
// "subject", "body", "attachment0", ...) through the local mail system, with
// no dialog; Attachments are attached after any numbered fields. Window is
// the parent a dialog would have; no dialog is ever shown. Returns 0 when
// sent, 1 when there is no mail system, another non-zero value on any other
// failure (platform::SimpleMailResult); FailureDetail, when given, receives
// the reason for the log. Safe on worker threads.
std::int32_t SendMailMAPI(QWidget* Window, const std::vector<std::string>& Fields,
                          const std::vector<std::filesystem::path>& Attachments = {},
                          std::string* FailureDetail = nullptr);

// Free bytes for the user on the file system that holds Path (a folder, or
// where a folder will be created), or -1 when it cannot be told. An empty
// Path means GlobalVars.StorageRoot (GUI thread); when that is empty too, -1.
std::int64_t DiskFreeOf(const std::string& Path);

// DiskFreeOf(Path) in whole MB (divided by 1024 twice), or -1.
std::int64_t FreeSpaceMBOf(const std::string& Path);

} // namespace quorvid::settings
