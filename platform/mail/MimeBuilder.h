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

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvid::platform {

struct MimeOptions {
    std::string lineEnding = "\r\n"; // "\r\n" on the wire; "\n" for a local sendmail
    bool includeBcc = false;         // sendmail -t reads (and removes) Bcc; SMTP must never send it
    std::string boundary;            // empty: a random one (tests give their own)
    std::time_t date = 0;            // 0: now
    std::string messageId;           // empty: a new one (tests give their own, with the angle brackets)
};

enum class MimeError { None, UnsafeHeader, AttachmentUnreadable, AttachmentChanged };

struct MimeResult {
    MimeError error = MimeError::None;
    std::string detail; // what was refused, for logs (never the whole field value)
    std::string text;   // the message, when error is None
    bool ok() const { return error == MimeError::None; }
};

MimeResult buildMime(const MailMessage& message, const MimeOptions& options = {});

// The same message text as buildMime gives for the same message and options,
// made piece by piece while a transport sends it, so a mail with many
// pictures is never held whole in memory and its encoding overlaps the
// transfer.
//
// Every attachment is opened when the stream is made: a file that is gone
// by then fails before anything is sent, and one removed afterwards still
// goes out whole. A file whose size changes while it is read would make a
// message that is not what was listed, so the stream fails instead (read
// returns 0 and failed() is true) and the transport must abandon the message
// rather than end it.
class MimeStream {
public:
    struct Piece {
        std::string text; // literal text, or nothing for an attachment's base64
        int attachment = -1;
    };
    struct Attachment {
        int fd = -1;
        std::uint64_t bytes = 0;
        std::string name; // for the failure text
    };

    MimeStream(std::vector<Piece> pieces, std::vector<Attachment> attachments, std::string lineEnding);
    ~MimeStream();
    MimeStream(const MimeStream&) = delete;
    MimeStream& operator=(const MimeStream&) = delete;

    // The whole message's length in bytes.
    std::uint64_t size() const { return size_; }
    // Copies up to room bytes of the message into buffer; 0 at the end or on failure.
    std::size_t read(char* buffer, std::size_t room);
    bool failed() const { return failed_; }
    const std::string& detail() const { return detail_; }
    // Back to the first byte, for sending the message again. False when it failed.
    bool rewind();

private:
    bool fillEncoded();
    void fail(const std::string& why);

    std::vector<Piece> pieces_;
    std::vector<Attachment> attachments_;
    std::string eol_;
    std::uint64_t size_ = 0;
    std::size_t piece_ = 0;      // the piece being read
    std::size_t textOffset_ = 0; // within a text piece
    std::uint64_t fileRead_ = 0; // bytes of the current attachment read so far
    bool fileDone_ = false;      // all of it read, and nothing more behind it
    std::string encoded_;        // base64 lines ready to hand out
    std::size_t encodedOffset_ = 0;
    std::vector<unsigned char> raw_;
    bool failed_ = false;
    std::string detail_;
};

struct MimeStreamResult {
    MimeError error = MimeError::None;
    std::string detail;
    std::unique_ptr<MimeStream> stream; // when error is None
    bool ok() const { return error == MimeError::None; }
};

MimeStreamResult openMimeStream(const MailMessage& message, const MimeOptions& options = {});

// The length of base64Lines(bytes, lineEnding) for that many bytes.
std::uint64_t base64LinesSize(std::uint64_t bytes, std::size_t lineEndingSize);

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
