/*
 * Thin wrappers over platform services: a trailing-separator helper, a message dialog with custom
 * button captions, dialog-free mail through the local mail system, and free-space queries that
 * fall back to the storage root.
 */
#include "settings/Helpers.h"

#include "platform/mail/SimpleMail.h"
#include "platform/shell/FreeSpace.h"
#include "settings/AppPaths.h"
#include "settings/Globals.h"

#include <limits>

namespace quorvid::settings {

std::string AppendBackslash(const std::string& Path)
{
    return WithTrailingSeparator(Path);
}

int MessageDlgWithCaptions(const std::string& Msg, const std::string& Caption, TMsgDlgType DlgType,
                           const std::vector<std::string>& Captions, TMsgDlgButtons Buttons, QWidget* Parent)
{
    return platform::showMessageWithCaptions(Parent, Msg, Caption, DlgType, Captions, Buttons);
}

std::int32_t SendMailMAPI(QWidget* /*Window: no dialog is shown*/, const std::vector<std::string>& Fields,
                          const std::vector<std::filesystem::path>& Attachments, std::string* FailureDetail)
{
    // A fresh transport is built for each call, so calls on different worker threads share no
    // transport object.
    const platform::SendmailTransport transport;
    return platform::sendSimpleMail(Fields, Attachments, transport, FailureDetail);
}

std::int64_t DiskFreeOf(const std::string& Path)
{
    // An empty Path reads GlobalVars.StorageRoot, which makes that case GUI-thread only.
    const auto bytes = platform::freeBytesAt(Path.empty() ? GlobalVars.StorageRoot : Path);
    if (!bytes)
        return -1;
    // A count above the int64 maximum would turn negative when cast and be mistaken for -1, so it
    // is clamped first.
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(*bytes > most ? most : *bytes);
}

std::int64_t FreeSpaceMBOf(const std::string& Path)
{
    const std::int64_t bytes = DiskFreeOf(Path);
    // -1 passes through unchanged; 5,000,000 bytes gives 4882 after the first division and 4 MB
    // after the second.
    return bytes < 0 ? -1 : bytes / 1024 / 1024;
}

} // namespace quorvid::settings
