#pragma once
// Turns a MailMessage into the text of an Internet message: headers, a UTF-8
// text part and one base64 part per attached file (multipart/mixed when there
// are attachments, a single text/plain part otherwise).
//
// Header fields come from settings and language files; a value holding CR, LF
// or NUL could start a header of its own, so such a message is refused rather
// than repaired. File names travel percent-encoded when they are not plain
// ASCII, so no file name can break a header either.

#include "platform/mail/MailMessage.h"

#include <ctime>
#include <string>
#include <string_view>

namespace quorvid::platform {

struct MimeOptions {
    std::string lineEnding = "\r\n"; // "\r\n" on the wire; "\n" for a local sendmail
    bool includeBcc = false;         // sendmail -t reads (and removes) Bcc; SMTP must never send it
    std::string boundary;            // empty: a random one (tests give their own)
    std::time_t date = 0;            // 0: now
};

enum class MimeError { None, UnsafeHeader, AttachmentUnreadable };

struct MimeResult {
    MimeError error = MimeError::None;
    std::string detail; // what was refused, for logs (never the whole field value)
    std::string text;   // the message, when error is None
    bool ok() const { return error == MimeError::None; }
};

MimeResult buildMime(const MailMessage& message, const MimeOptions& options = {});

// True when value can stand in a header field: no CR, LF or NUL.
bool isSafeHeaderValue(std::string_view value);

// An unstructured header value (such as a subject) ready to follow "Name: ":
// as it is when it is short printable ASCII, else as RFC 2047 UTF-8 "B"
// encoded words, folded so no line exceeds 76 characters. headerNameLength is
// the length of "Name: " on the first line.
std::string encodeUnstructuredHeader(std::string_view utf8, std::size_t headerNameLength,
                                     const std::string& lineEnding);

// Base64 of bytes in lines of at most 76 characters, each ended by lineEnding.
std::string base64Lines(std::string_view bytes, const std::string& lineEnding);

// The media type an attachment is sent as, from its extension.
std::string mediaTypeForFile(const std::filesystem::path& file);

} // namespace quorvid::platform
