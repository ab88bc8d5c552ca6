/*
 * Parses and checks address lists in three stages. parseAddressList first refuses any control
 * character other than tab. splitEntries then cuts the text at separators that lie outside quotes
 * and angle brackets, and parseEntry turns each entry into a MailAddress, using
 * isWellFormedAddress for the address itself. The first entry that fails clears whatever was
 * gathered and leaves its reason in the result's error. headerText and normalisedAddressList write
 * addresses back, quoting display names through quoteIfNeeded, and only headerText encodes
 * non-ASCII names.
 */
#include "platform/mail/AddressList.h"

#include "platform/base/Text.h"
#include "platform/mail/MimeBuilder.h"

#include <cstring>

namespace quorvid::platform {

namespace {

bool isAsciiAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isAtomChar(char c)
{
    // The explicit '\0' test is needed because std::strchr also finds the terminating NUL, which
    // would otherwise count as an atom character.
    return isAsciiAlnum(c) || (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

bool isControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 32 || u == 127;
}

bool wellFormedLocalPart(std::string_view local)
{
    // Refusing a leading or trailing dot here also keeps local[i + 1] below in range, since a dot
    // is never the last character when the loop reaches it.
    if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.')
        return false;
    for (std::size_t i = 0; i < local.size(); ++i) {
        if (local[i] == '.') {
            if (local[i + 1] == '.')
                return false;
        } else if (!isAtomChar(local[i])) {
            return false;
        }
    }
    return true;
}

bool wellFormedDomain(std::string_view domain)
{
    if (domain.empty() || domain.size() > 253)
        return false;
    int labels = 0;
    std::size_t start = 0;
    // The test is <= so that a trailing dot yields a final empty label, which fails. After the
    // last label, start becomes size + 1 and the loop ends. For "mail.example.org" three labels
    // pass, while "localhost" has one and fails the count.
    while (start <= domain.size()) {
        std::size_t end = domain.find('.', start);
        if (end == std::string_view::npos)
            end = domain.size();
        const std::string_view label = domain.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            if (!isAsciiAlnum(c) && c != '-')
                return false;
        }
        ++labels;
        start = end + 1;
    }
    return labels >= 2;
}

// Non-ASCII bytes never mark a name special, so when encoding is off such a name passes through
// unquoted. Example: "Smith, John" holds a comma, which is neither an atom character nor a blank,
// so it comes back as "\"Smith, John\"", and any quote or backslash inside gets a backslash before
// it.
std::string quoteIfNeeded(const std::string& name, bool encodeNonAscii)
{
    bool ascii = true, special = false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 128)
            ascii = false;
        else if (!isAtomChar(c) && c != ' ')
            special = true;
    }
    if (!ascii && encodeNonAscii)
        return encodeUnstructuredHeader(name, 0, ""); // words joined by blanks, never folded
    if (!special)
        return name;
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Splits at "," and ";" outside double quotes and angle brackets.
bool splitEntries(std::string_view text, std::vector<std::string_view>& entries, std::string& error)
{
    bool quoted = false, angled = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes a backslash skips the next character, so an escaped quote does not end the
        // quoted text, and separators there are ignored.
        if (quoted) {
            if (c == '\\' && i + 1 < text.size())
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            // Angle brackets do not nest: the first '>' ends the bracketed part whatever came
            // before it.
            angled = true;
        } else if (c == '>') {
            angled = false;
        } else if ((c == ',' || c == ';') && !angled) {
            entries.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (quoted) {
        error = "a quoted name is not closed";
        return false;
    }
    entries.push_back(text.substr(start));
    return true;
}

bool parseEntry(std::string_view entry, MailAddress& out, std::string& error)
{
    entry = trimBlanks(entry);
    // The last '<' marks the address, so a quoted name that holds '<' still leaves the real
    // address last.
    const std::size_t open = entry.rfind('<');
    if (open == std::string_view::npos) {
        if (!isWellFormedAddress(entry)) {
            error = "\"" + std::string(entry) + "\" is not a mail address";
            return false;
        }
        out.address = std::string(entry);
        return true;
    }
    if (entry.back() != '>' || entry.find('>') != entry.size() - 1) {
        error = "\"" + std::string(entry) + "\" has text after its address";
        return false;
    }
    const std::string_view address = entry.substr(open + 1, entry.size() - open - 2);
    if (!isWellFormedAddress(address)) {
        error = "\"" + std::string(address) + "\" is not a mail address";
        return false;
    }
    std::string_view name = trimBlanks(entry.substr(0, open));
    std::string display;
    if (!name.empty() && name.front() == '"') {
        if (name.size() < 2 || name.back() != '"') {
            error = "the name before <" + std::string(address) + "> is not quoted properly";
            return false;
        }
        name = name.substr(1, name.size() - 2);
        // Escapes are removed: a backslash copies the next character as it is, and an unescaped
        // quote inside the name refuses the entry.
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] == '\\' && i + 1 < name.size())
                ++i;
            else if (name[i] == '"') {
                error = "the name before <" + std::string(address) + "> is not quoted properly";
                return false;
            }
            display += name[i];
        }
    } else {
        // An unquoted name may not hold quotes, angle brackets or '@', which would make the entry
        // ambiguous when written back.
        for (char c : name) {
            if (c == '"' || c == '<' || c == '>' || c == '@') {
                error = "the name before <" + std::string(address) + "> holds \"" + std::string(1, c) + "\"";
                return false;
            }
        }
        display = std::string(name);
    }
    out.displayName = std::move(display);
    out.address = std::string(address);
    return true;
}

} // namespace

std::string MailAddress::headerText() const
{
    if (displayName.empty())
        return address;
    return quoteIfNeeded(displayName, true) + " <" + address + ">";
}

bool isWellFormedAddress(std::string_view text)
{
    // The split is at the last '@', so a local part holding '@' reaches wellFormedLocalPart and
    // fails there, because '@' is not an atom character.
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos || text.size() > 254)
        return false;
    return wellFormedLocalPart(text.substr(0, at)) && wellFormedDomain(text.substr(at + 1));
}

AddressListResult parseAddressList(std::string_view text)
{
    AddressListResult result;
    for (char c : text) {
        // Tab is the one control character allowed, and a CR or LF anywhere refuses the whole list
        // before any splitting.
        if (isControl(c) && c != '\t') {
            result.error = "the address list holds a control character";
            return result;
        }
    }
    std::vector<std::string_view> entries;
    if (!splitEntries(text, entries, result.error))
        return result;
    for (std::string_view entry : entries) {
        if (isBlank(entry))
            continue;
        MailAddress address;
        if (!parseEntry(entry, address, result.error)) {
            // The list is all or nothing: addresses parsed before the failing entry are dropped,
            // and ok stays false.
            result.addresses.clear();
            return result;
        }
        result.addresses.push_back(std::move(address));
    }
    result.ok = true;
    return result;
}

std::string normalisedAddressList(const std::vector<MailAddress>& addresses)
{
    std::string out;
    for (const MailAddress& a : addresses) {
        if (!out.empty())
            out += ", ";
        // Unlike headerText, this path leaves non-ASCII names unencoded, so the list reads back as
        // the user wrote it.
        out +=
            a.displayName.empty() ? a.address : quoteIfNeeded(a.displayName, false) + " <" + a.address + ">";
    }
    return out;
}

} // namespace quorvid::platform
