#pragma once
// One mail as the program describes it, before any transport sees it.

#include <filesystem>
#include <string>
#include <vector>

namespace quorvid::platform {

struct MailMessage {
    std::string from; // may be empty: the transport then uses the account's own address
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
    std::string subject;                            // UTF-8
    std::string body;                               // UTF-8 text; CR, LF or CR LF all count as a line break
    std::vector<std::filesystem::path> attachments; // files, attached in this order
};

} // namespace quorvid::platform
