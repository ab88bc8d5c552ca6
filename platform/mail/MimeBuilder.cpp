/*
 * Builds MIME message text in two steps that share one layout. layoutMime checks every header
 * value for line breaks and lays the message out as text pieces interleaved with placeholders, one
 * per attachment. buildMime then reads each file whole and splices in its base64. openMimeStream
 * instead opens the files and hands the pieces to a MimeStream, which encodes each file block by
 * block as read() is called. Both paths encode through encodeBase64Lines and size through
 * base64LinesSize, so a stream's announced size and bytes match what buildMime produces. A
 * MimeStream must be read in order from the start, or again after rewind.
 */
#include "platform/mail/MimeBuilder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvid::platform {

namespace {

// kMaxLine bounds base64 lines and header encoded words, and kMaxTextLine is the longest body
// line, without its line break, that can still be sent as 7bit.
constexpr std::size_t kMaxLine = 76;
constexpr std::size_t kMaxTextLine = 998;

bool isPrintableAscii(unsigned char c)
{
    return c >= 0x20 && c <= 0x7E;
}

std::string randomHex(std::size_t digits)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device device;
    // Two 32-bit draws from std::random_device fill the 64-bit seed, and each call seeds a fresh
    // engine.
    std::mt19937_64 engine((static_cast<std::uint64_t>(device()) << 32) ^ device());
    std::string out;
    for (std::size_t i = 0; i < digits; ++i)
        out += hex[engine() & 15];
    return out;
}

// RFC 5322 date in the local zone; names spelled out here because the
// C library would use the user's language for them.
std::string rfc5322Date(std::time_t when)
{
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&when, &local);
    // tm_gmtoff is the zone's offset east of UTC in seconds; for -19800 the minutes are -330, so
    // the text ends "-0530".
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long absMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char buffer[64];
    // The modulo keeps the name tables in range whatever localtime_r left in those fields.
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  days[local.tm_wday % 7], local.tm_mday, months[local.tm_mon % 12], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, offsetMinutes < 0 ? '-' : '+', absMinutes / 60,
                  absMinutes % 60);
    return buffer;
}

std::string messageId(std::time_t when)
{
    char host[256] = {};
    std::string domain;
    // The buffer is zeroed and gethostname is given one byte less, so host stays terminated even
    // when a long name is cut.
    if (::gethostname(host, sizeof host - 1) == 0) {
        for (const char* p = host; *p; ++p) {
            if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.')
                domain += *p;
        }
    }
    // Only letters, digits, hyphens and dots survive the filter, and an empty result or one with a
    // dot at either end falls back to localhost.
    if (domain.empty() || domain.front() == '.' || domain.back() == '.')
        domain = "localhost";
    return "<" + std::to_string(static_cast<long long>(when)) + "." + randomHex(16) + "@" + domain + ">";
}

std::vector<std::string> splitLines(std::string_view text)
{
    // The list starts with one empty line, so empty text gives one empty line, and "a\r\nb\n"
    // gives "a", "b" and "" because CR LF counts as one break.
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lines.emplace_back();
        } else {
            lines.back() += c;
        }
    }
    return lines;
}

// The text part: plain 7-bit when it is short-lined ASCII, else base64 of
// its canonical form (CR LF line breaks) in UTF-8.
std::string textPart(std::string_view body, const std::string& eol)
{
    const std::vector<std::string> lines = splitLines(body);
    bool plain = true;
    for (const std::string& line : lines) {
        // A line over 998 characters, or any byte outside printable ASCII and tab, forces base64.
        if (line.size() > kMaxTextLine)
            plain = false;
        for (unsigned char c : line) {
            if (!isPrintableAscii(c) && c != '\t')
                plain = false;
        }
    }
    std::string out = "Content-Type: text/plain; charset=UTF-8" + eol;
    if (plain) {
        out += "Content-Transfer-Encoding: 7bit" + eol + eol;
        // Each line, the last one included, gets eol, so the part always ends at a line break.
        for (const std::string& line : lines)
            out += line + eol;
        return out;
    }
    std::string canonical;
    // Breaks become CR LF before encoding, whatever eol is, and the last line gets none.
    for (std::size_t i = 0; i < lines.size(); ++i)
        canonical += (i ? "\r\n" : "") + lines[i];
    out += "Content-Transfer-Encoding: base64" + eol + eol;
    out += base64Lines(canonical, eol);
    return out;
}

// A MIME parameter: quoted when it is plain printable ASCII, else in the
// RFC 2231 form name*=UTF-8''percent-encoded.
std::string parameter(const std::string& name, const std::string& value)
{
    const bool plain = std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return isPrintableAscii(c) && c != '"' && c != '\\' && c != '%';
    });
    // Example: "Ü.png" holds the bytes C3 9C, so it becomes filename*=UTF-8''%C3%9C.png. Percent
    // signs, quotes, backslashes and values over 200 characters also force this form.
    if (plain && value.size() <= 200)
        return name + "=\"" + value + "\"";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '!' || c == '~')
            encoded += ch;
        else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return name + "*=UTF-8''" + encoded;
}

bool readFile(const std::filesystem::path& file, std::string& bytes)
{
    std::error_code ec;
    // The error_code overload keeps a missing or odd path from throwing, and only regular files
    // are read.
    if (!std::filesystem::is_regular_file(file, ec))
        return false;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Only bad() counts as failure, because reading to the end sets eof and fail.
    return !in.bad();
}

std::string joinAddresses(const std::vector<std::string>& list)
{
    std::string out;
    for (const std::string& a : list) {
        // Empty entries are skipped, so no stray ", " appears in the field.
        if (a.empty())
            continue;
        out += (out.empty() ? "" : ", ") + a;
    }
    return out;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// 57 bytes give exactly 76 base64 characters, and both the line encoder and the stream's block
// size rely on this.
constexpr std::size_t kLineBytes = kMaxLine / 4 * 3; // 57 bytes fill one line

// The two characters of every 12-bit group: one look-up per pair instead of
// one per character, which nearly halves the cost of encoding the pictures.
constexpr std::array<char, 8192> makeCharacterPairs()
{
    std::array<char, 8192> pairs{};
    for (std::size_t i = 0; i < 4096; ++i) {
        // Entry i holds the characters for the high and low six bits of a 12-bit value. Example:
        // "Man" is 0x4D616E; its high half 0x4D6 (1238) gives 'T' (19) and 'W' (22), and its low
        // half 0x16E gives 'F' and 'u', so the result is "TWFu".
        pairs[2 * i] = kAlphabet[i >> 6];
        pairs[2 * i + 1] = kAlphabet[i & 63];
    }
    return pairs;
}
constexpr std::array<char, 8192> kCharacterPairs = makeCharacterPairs();

inline char* encodeTriple(const unsigned char* in, char* out)
{
    const std::uint32_t chunk = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, &kCharacterPairs[2 * (chunk >> 12)], 2);
    std::memcpy(out + 2, &kCharacterPairs[2 * (chunk & 4095)], 2);
    return out + 4;
}

// Base64 of n bytes in lines of 76 characters, each followed by eol, into out
// (which has room for base64LinesSize(n, eol.size())). Returns the end.
char* encodeBase64Lines(const unsigned char* in, std::size_t n, std::string_view eol, char* out)
{
    // Full 57-byte lines come first, each with eol, and a remainder becomes one shorter last line
    // with its own eol. When n is a multiple of 57, including 0, nothing follows the full lines.
    while (n >= kLineBytes) {
        for (std::size_t i = 0; i < kLineBytes; i += 3)
            out = encodeTriple(in + i, out);
        std::memcpy(out, eol.data(), eol.size());
        out += eol.size();
        in += kLineBytes;
        n -= kLineBytes;
    }
    if (n == 0)
        return out;
    while (n >= 3) {
        out = encodeTriple(in, out);
        in += 3;
        n -= 3;
    }
    // One leftover byte gives two characters and "==", and two bytes give three characters and
    // "=".
    if (n > 0) {
        const std::uint32_t chunk = (std::uint32_t{in[0]} << 16) | (n > 1 ? std::uint32_t{in[1]} << 8 : 0);
        *out++ = kAlphabet[(chunk >> 18) & 63];
        *out++ = kAlphabet[(chunk >> 12) & 63];
        *out++ = n > 1 ? kAlphabet[(chunk >> 6) & 63] : '=';
        *out++ = '=';
    }
    std::memcpy(out, eol.data(), eol.size());
    return out + eol.size();
}

// The message with header fields checked, laid out as text pieces and
// placeholders for the attachments' base64 (files are not touched here).
MimeError layoutMime(const MailMessage& message, const MimeOptions& options, std::string& detail,
                     std::vector<MimeStream::Piece>& pieces)
{
    const std::string& eol = options.lineEnding;
    struct Field {
        const char* name;
        const std::vector<std::string>* list;
    };
    const Field addressFields[] = {{"To", &message.to}, {"Cc", &message.cc}, {"Bcc", &message.bcc}};
    // refuse records only the field name in detail, never the field's value.
    auto refuse = [&](const std::string& what) {
        detail = what + " holds a line break";
        return MimeError::UnsafeHeader;
    };
    // Every field is checked before anything is written, Bcc included even when it will not be
    // sent, so a refused message leaves no pieces.
    if (!isSafeHeaderValue(message.from))
        return refuse("From");
    for (const Field& f : addressFields) {
        for (const std::string& a : *f.list) {
            if (!isSafeHeaderValue(a))
                return refuse(f.name);
        }
    }
    if (!isSafeHeaderValue(message.subject))
        return refuse("Subject");
    if (!isSafeHeaderValue(options.messageId))
        return refuse("Message-ID");

    pieces.assign(1, {});
    // A date of 0 means now, and the same time feeds both the Date field and a generated
    // Message-ID.
    const std::time_t when = options.date ? options.date : std::time(nullptr);
    std::string* out = &pieces.back().text;
    *out += "Date: " + rfc5322Date(when) + eol;
    if (!message.from.empty())
        *out += "From: " + message.from + eol;
    for (const Field& f : addressFields) {
        // Bcc is written only when the options ask for it; To and Cc appear whenever they are not
        // empty.
        if (f.list == &message.bcc && !options.includeBcc)
            continue;
        const std::string joined = joinAddresses(*f.list);
        if (!joined.empty())
            *out += std::string(f.name) + ": " + joined + eol;
    }
    // The 9 is the length of "Subject: " on the first line.
    if (!message.subject.empty())
        *out += "Subject: " + encodeUnstructuredHeader(message.subject, 9, eol) + eol;
    *out += "Message-ID: " + (options.messageId.empty() ? messageId(when) : options.messageId) + eol;
    *out += "MIME-Version: 1.0" + eol;

    if (message.attachments.empty()) {
        *out += textPart(message.body, eol);
        return MimeError::None;
    }

    // A boundary given by the caller is used as it stands; otherwise a random one is made.
    std::string boundary = options.boundary.empty() ? "=_quorvid_" + randomHex(24) : options.boundary;
    *out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"" + eol + eol;
    *out += "This is a multi-part message in MIME format." + eol;
    *out += "--" + boundary + eol + textPart(message.body, eol);
    for (std::size_t i = 0; i < message.attachments.size(); ++i) {
        const std::string name = message.attachments[i].filename().string();
        *out += "--" + boundary + eol;
        *out += "Content-Type: " + mediaTypeForFile(message.attachments[i]) + "; " + parameter("name", name) +
                eol;
        *out += "Content-Transfer-Encoding: base64" + eol;
        *out += "Content-Disposition: attachment; " + parameter("filename", name) + eol + eol;
        // Each attachment adds a placeholder and then a new text piece for what follows it, so the
        // pieces alternate text and placeholder, and the last text piece carries the closing
        // boundary. out is re-pointed after emplace_back because growing the vector can move the
        // strings it pointed into.
        pieces.push_back({{}, static_cast<int>(i)});
        pieces.emplace_back();
        out = &pieces.back().text;
    }
    *out += "--" + boundary + "--" + eol;
    return MimeError::None;
}

} // namespace

std::uint64_t base64LinesSize(std::uint64_t bytes, std::size_t lineEndingSize)
{
    // Example: 58 bytes make 80 characters, which need two lines, so the size is 80 + 2 × eol; 57
    // bytes make one full line of 76 characters plus one eol.
    const std::uint64_t characters = (bytes + 2) / 3 * 4;
    return characters + (characters + kMaxLine - 1) / kMaxLine * lineEndingSize;
}

bool isSafeHeaderValue(std::string_view value)
{
    // The explicit length keeps the NUL in the set, since a plain literal would end just before
    // it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string base64Lines(std::string_view bytes, const std::string& lineEnding)
{
    // The string is sized exactly by base64LinesSize and filled in place, so the two must agree.
    std::string out(base64LinesSize(bytes.size(), lineEnding.size()), '\0');
    encodeBase64Lines(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), lineEnding,
                      out.data());
    return out;
}

std::string encodeUnstructuredHeader(std::string_view utf8, std::size_t headerNameLength,
                                     const std::string& lineEnding)
{
    const bool plain = std::all_of(utf8.begin(), utf8.end(),
                                   [](char c) { return isPrintableAscii(static_cast<unsigned char>(c)); });
    // A value that already holds "=?" is encoded even when plain, so it cannot be read as an
    // encoded word.
    if (plain && headerNameLength + utf8.size() <= kMaxLine && utf8.find("=?") == std::string_view::npos)
        return std::string(utf8);

    static constexpr std::size_t kWordOverhead = 12; // "=?UTF-8?B?" and "?="
    std::string out;
    std::size_t pos = 0;
    bool first = true;
    while (pos < utf8.size()) {
        // Example with headerNameLength 9: room is 67 and budget is (67 - 12) / 4 * 3 = 39 bytes,
        // giving 52 characters plus 12, or 73 with the name. Later lines start with a blank, so
        // room is 75 and budget is 45 bytes.
        const std::size_t room =
            first ? (kMaxLine > headerNameLength ? kMaxLine - headerNameLength : 0) : kMaxLine - 1;
        std::size_t budget = room > kWordOverhead ? (room - kWordOverhead) / 4 * 3 : 0;
        budget = std::max<std::size_t>(budget, 6); // always room for a whole character
        std::size_t take = std::min(budget, utf8.size() - pos);
        // Never split a UTF-8 sequence between two encoded words.
        while (take > 1 && pos + take < utf8.size() &&
               (static_cast<unsigned char>(utf8[pos + take]) & 0xC0) == 0x80)
            --take;
        // Budgets stay under 57 bytes, so base64Lines with an empty ending yields one unbroken
        // word.
        std::string word = base64Lines(utf8.substr(pos, take), "");
        // Words after the first are folded with eol and a blank; with an empty eol they are just
        // joined by a blank.
        if (!first)
            out += lineEnding + " ";
        out += "=?UTF-8?B?" + word + "?=";
        pos += take;
        first = false;
    }
    return out;
}

std::string mediaTypeForFile(const std::filesystem::path& file)
{
    std::string ext = file.extension().string();
    // The extension is lowercased, so "PHOTO.JPG" maps to image/jpeg, and anything not listed
    // becomes application/octet-stream.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::array<std::pair<const char*, const char*>, 12> known = {{
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".bmp", "image/bmp"},
        {".gif", "image/gif"},
        {".avi", "video/x-msvideo"},
        {".wmv", "video/x-ms-wmv"},
        {".asf", "video/x-ms-asf"},
        {".mpg", "video/mpeg"},
        {".txt", "text/plain"},
        {".wav", "audio/x-wav"},
        {".mp3", "audio/mpeg"},
    }};
    for (const auto& [e, type] : known) {
        if (ext == e)
            return type;
    }
    return "application/octet-stream";
}

MimeResult buildMime(const MailMessage& message, const MimeOptions& options)
{
    MimeResult result;
    std::vector<MimeStream::Piece> pieces;
    result.error = layoutMime(message, options, result.detail, pieces);
    if (!result.ok())
        return result;

    // A file that cannot be read fails the whole message.
    std::vector<std::string> contents(message.attachments.size());
    // All files are read before any base64 is appended, so an unreadable file fails the message
    // with no partial text.
    for (std::size_t i = 0; i < message.attachments.size(); ++i) {
        if (!readFile(message.attachments[i], contents[i])) {
            result.error = MimeError::AttachmentUnreadable;
            result.detail = "cannot read attachment " + message.attachments[i].string();
            return result;
        }
    }
    for (const MimeStream::Piece& piece : pieces) {
        if (piece.attachment < 0) {
            result.text += piece.text;
        } else {
            std::string& bytes = contents[static_cast<std::size_t>(piece.attachment)];
            result.text += base64Lines(bytes, options.lineEnding);
            // Swapping with an empty string releases each file's raw bytes as soon as they are
            // encoded.
            std::string().swap(bytes);
        }
    }
    return result;
}

MimeStreamResult openMimeStream(const MailMessage& message, const MimeOptions& options)
{
    MimeStreamResult result;
    std::vector<MimeStream::Piece> pieces;
    result.error = layoutMime(message, options, result.detail, pieces);
    if (!result.ok())
        return result;

    std::vector<MimeStream::Attachment> files;
    auto closeAll = [&files] {
        for (const MimeStream::Attachment& f : files)
            ::close(f.fd);
    };
    for (const std::filesystem::path& path : message.attachments) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); // a FIFO must not block
        struct stat info {};
        // Only a regular file is accepted; its size is taken here, and the stream later insists on
        // exactly that many bytes.
        if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            files.push_back({fd, static_cast<std::uint64_t>(info.st_size), path.string()});
            continue;
        }
        if (fd >= 0)
            ::close(fd);
        // On failure every descriptor opened so far is closed; on success the descriptors pass to
        // the MimeStream, whose destructor closes them.
        closeAll();
        result.error = MimeError::AttachmentUnreadable;
        result.detail = "cannot read attachment " + path.string();
        return result;
    }
    result.stream = std::make_unique<MimeStream>(std::move(pieces), std::move(files), options.lineEnding);
    return result;
}

MimeStream::MimeStream(std::vector<Piece> pieces, std::vector<Attachment> attachments, std::string lineEnding)
    : pieces_(std::move(pieces)), attachments_(std::move(attachments)), eol_(std::move(lineEnding))
{
    for (const Piece& piece : pieces_) {
        // The total is fixed here from the sizes taken at open time, using the same formula that
        // sizes each encoded block.
        size_ += piece.attachment < 0
                     ? piece.text.size()
                     : base64LinesSize(attachments_[static_cast<std::size_t>(piece.attachment)].bytes,
                                       eol_.size());
    }
}

MimeStream::~MimeStream()
{
    for (const Attachment& f : attachments_)
        ::close(f.fd);
}

void MimeStream::fail(const std::string& why)
{
    failed_ = true;
    detail_ = why;
}

// Reads the next block of the current attachment and encodes it. Blocks are
// whole base64 lines except the file's last, so the lines come out exactly as
// one encoding of the whole file would give them.
bool MimeStream::fillEncoded()
{
    // A block is 1024 full lines, or 58368 bytes.
    constexpr std::size_t kBlock = kLineBytes * 1024;
    const Attachment& file = attachments_[static_cast<std::size_t>(pieces_[piece_].attachment)];
    // An empty or exhausted file gives want 0, which still runs the end-of-file check below.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, file.bytes - fileRead_));
    raw_.resize(kBlock);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(file.fd, raw_.data() + got, want - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fail("cannot read attachment " + file.name + ": " + std::strerror(errno));
            return false;
        }
        // A zero read before want is reached means the file is now shorter than its size at open
        // time.
        if (n == 0) {
            fail("attachment " + file.name + " became shorter while it was sent");
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    fileRead_ += got;
    if (fileRead_ == file.bytes) {
        fileDone_ = true;
        // After the listed size one more byte is tried, and anything but end of file, a read error
        // included, fails the stream.
        unsigned char extra = 0;
        ssize_t n;
        do {
            n = ::read(file.fd, &extra, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 0) {
            fail("attachment " + file.name + " changed while it was sent");
            return false;
        }
    }
    encoded_.resize(base64LinesSize(got, eol_.size()));
    encodeBase64Lines(raw_.data(), got, eol_, encoded_.data());
    encodedOffset_ = 0;
    return true;
}

std::size_t MimeStream::read(char* buffer, std::size_t room)
{
    std::size_t written = 0;
    while (!failed_ && written < room && piece_ < pieces_.size()) {
        const Piece& piece = pieces_[piece_];
        if (piece.attachment < 0) {
            // A text piece may be spread over several calls, and textOffset_ keeps the place.
            const std::size_t n = std::min(room - written, piece.text.size() - textOffset_);
            std::memcpy(buffer + written, piece.text.data() + textOffset_, n);
            written += n;
            textOffset_ += n;
            if (textOffset_ == piece.text.size()) {
                ++piece_;
                textOffset_ = 0;
            }
            continue;
        }
        // When the encoded block is used up, the loop either moves past a finished attachment,
        // resetting the per-file counters for the next one, or encodes the next block. A failed
        // fill leaves failed_ set and ends the loop.
        if (encodedOffset_ == encoded_.size()) {
            if (fileDone_) {
                ++piece_;
                fileRead_ = 0;
                fileDone_ = false;
                encoded_.clear();
                encodedOffset_ = 0;
                continue;
            }
            if (!fillEncoded())
                break;
        }
        const std::size_t n = std::min(room - written, encoded_.size() - encodedOffset_);
        std::memcpy(buffer + written, encoded_.data() + encodedOffset_, n);
        written += n;
        encodedOffset_ += n;
    }
    // On failure, bytes already copied during this call are not reported; the caller sees 0 and
    // failed().
    return failed_ ? 0 : written;
}

bool MimeStream::rewind()
{
    // A failed stream stays failed, because rewind never clears failed_.
    if (failed_)
        return false;
    for (const Attachment& f : attachments_) {
        // Every descriptor is moved back to its start before the counters reset, so each
        // attachment is read again from its first byte.
        if (::lseek(f.fd, 0, SEEK_SET) != 0) {
            fail("cannot read attachment " + f.name + " again: " + std::strerror(errno));
            return false;
        }
    }
    piece_ = 0;
    textOffset_ = 0;
    fileRead_ = 0;
    fileDone_ = false;
    encoded_.clear();
    encodedOffset_ = 0;
    return true;
}

} // namespace quorvid::platform
