/*
 * Turns name=value lines into a MailMessage and sends it through a SendmailTransport, mapping the
 * resulting SendStatus to the numeric SimpleMailResult codes. simpleMailMessage does the parsing,
 * and sendSimpleMail joins it to transport.send and simpleMailResultOf. Names are lower-cased
 * before lookup. For each name or attachment index the first line wins, because std::map::emplace
 * leaves an existing key unchanged.
 */
#include "platform/mail/SimpleMail.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace quorvid::platform {

namespace {

std::string lower(std::string text)
{
    // Each char is cast to unsigned char first, because std::tolower accepts only EOF or
    // unsigned-char values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The index of an "attachment<decimal>" name.
std::optional<unsigned long> attachmentIndex(const std::string& lowerName)
{
    static const std::string prefix = "attachment";
    // Accepts "attachment" followed by one to nine characters, so the index fits in unsigned long.
    // Bare "attachment" and ten-digit names give nullopt.
    if (lowerName.size() <= prefix.size() || lowerName.compare(0, prefix.size(), prefix) != 0 ||
        lowerName.size() > prefix.size() + 9)
        return std::nullopt;
    unsigned long index = 0;
    for (std::size_t i = prefix.size(); i < lowerName.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(lowerName[i])))
            return std::nullopt;
        // For "attachment12" this gives 1, then 12. Leading zeros vanish, so "attachment007" and
        // "attachment7" share index 7.
        index = index * 10 + static_cast<unsigned long>(lowerName[i] - '0');
    }
    return index;
}

} // namespace

std::int32_t simpleMailResultOf(SendStatus status)
{
    switch (status) {
    case SendStatus::Sent:
        return simpleMailSent;
    case SendStatus::NoMailSystem:
        return simpleMailNoMailSystem;
    case SendStatus::NoRecipients:
        return simpleMailNoRecipients;
    case SendStatus::UnsafeHeader:
        return simpleMailUnsafeHeader;
    case SendStatus::AttachmentUnreadable:
        return simpleMailAttachmentNotFound;
    case SendStatus::TransportFailed:
        // TransportFailed falls out of the switch to simpleMailFailure, as any unlisted value
        // would.
        break;
    }
    return simpleMailFailure;
}

MailMessage simpleMailMessage(const std::vector<std::string>& fields,
                              const std::vector<std::filesystem::path>& attachments)
{
    std::map<std::string, std::string> values;          // lower-case name -> first value
    std::map<unsigned long, std::string> numberedFiles; // index -> first path
    for (const std::string& line : fields) {
        const auto eq = line.find('=');
        // Only the first '=' splits the line, so "body=a=b" gives "a=b". Lines without '=' or with
        // an empty name are skipped.
        if (eq == std::string::npos || eq == 0)
            continue;
        const std::string name = lower(line.substr(0, eq));
        const std::string value = line.substr(eq + 1);
        if (const auto index = attachmentIndex(name)) {
            numberedFiles.emplace(*index, value);
            continue;
        }
        values.emplace(name, value);
    }
    auto value = [&](const char* name) {
        const auto it = values.find(name);
        return it == values.end() ? std::string{} : it->second;
    };
    MailMessage message;
    if (auto v = value("to"); !v.empty())
        message.to.push_back(v);
    if (auto v = value("cc"); !v.empty())
        message.cc.push_back(v);
    if (auto v = value("bcc"); !v.empty())
        message.bcc.push_back(v);
    message.subject = value("subject");
    message.body = value("body");
    // The map iterates in ascending numeric order, so attachment2 comes before attachment10. Empty
    // paths are dropped.
    for (const auto& [index, path] : numberedFiles) {
        if (!path.empty())
            message.attachments.emplace_back(path);
    }
    for (const auto& path : attachments) {
        if (!path.empty())
            message.attachments.push_back(path);
    }
    return message;
}

std::int32_t sendSimpleMail(const std::vector<std::string>& fields,
                            const std::vector<std::filesystem::path>& attachments,
                            const SendmailTransport& transport, std::string* detail)
{
    // Catching everything, allocation failures while parsing included, turns any exception into
    // simpleMailFailure with a fixed detail.
    try {
        const SendReport report = transport.send(simpleMailMessage(fields, attachments));
        if (detail)
            *detail = report.detail;
        return simpleMailResultOf(report.status);
    } catch (...) {
        if (detail)
            *detail = "unexpected failure while sending";
        return simpleMailFailure;
    }
}

} // namespace quorvid::platform
