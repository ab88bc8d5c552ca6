#pragma once
// The one reader of mail address lists, shared by the settings window's check,
// the SMTP sender and the local sendmail path, so all three accept and refuse
// the same texts.
//
// A list holds entries separated by "," or ";". Each entry is either a bare
// address ("a@b.c") or a display name followed by the address in angle
// brackets ("Name <a@b.c>", the name optionally in double quotes). Blanks
// around entries are ignored and an entry that is only blanks is skipped, so
// "a@b.c, " is one address. Everything else fails the whole list: an entry
// with other words beside the address ("call a@b.com now"), an address that
// is not well formed as a whole, or any control character (a CR or LF could
// start a mail header of its own).
//
// A well-formed address here is local@domain: the local part made of letters,
// digits and !#$%&'*+-/=?^_`{|}~ in dot-separated runs; the domain made of at
// least two dot-separated labels of letters, digits and inner hyphens. Letters
// beyond ASCII are accepted in the display name only.

#include <string>
#include <string_view>
#include <vector>

namespace quorvid::platform {

struct MailAddress {
    std::string displayName; // may be empty
    std::string address;     // local@domain, as written

    // As it goes into a header: "a@b.c", or the name (quoted or RFC 2047
    // encoded when it needs to be) followed by " <a@b.c>".
    std::string headerText() const;
};

struct AddressListResult {
    bool ok = false;
    std::vector<MailAddress> addresses; // in the order written; empty for an empty list
    std::string error;                  // which entry was refused and why (for a message or log)
};

AddressListResult parseAddressList(std::string_view text);

// True when text is a single well-formed address with nothing around it.
bool isWellFormedAddress(std::string_view text);

// The list written back in its normal form: entries joined by ", ".
std::string normalisedAddressList(const std::vector<MailAddress>& addresses);

} // namespace quorvid::platform
