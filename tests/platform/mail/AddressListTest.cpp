/*
 * Tests parseAddressList on whole recipient lists. Each text either yields every address with its
 * display name, or is refused as a whole with an error message and no addresses. Commas and
 * semicolons both separate entries, and quoted names may hold commas. Line breaks anywhere refuse
 * the list. A second test checks how each address is written into a header and that the joined
 * normal form parses back to the same list.
 */
#include "platform/mail/AddressList.h"

#include <gtest/gtest.h>

using namespace quorvid::platform;

namespace {

struct ListCase {
    const char* text;
    bool ok;
    std::vector<std::pair<std::string, std::string>> addresses; // name, address
};

// Renders each entry as [name|address] so a mismatch shows both parts; an empty list renders as
// the empty string.
std::string describe(const std::vector<MailAddress>& list)
{
    std::string out;
    for (const MailAddress& a : list)
        out += "[" + a.displayName + "|" + a.address + "]";
    return out;
}

} // namespace

TEST(AddressList, AcceptsAndRefusesWholeEntries)
{
    const ListCase cases[] = {
        {"", true, {}},
        {"  ", true, {}},
        {"a@b.com", true, {{"", "a@b.com"}}},
        {" a@b.com , c.d+tag@mail.example.org;e_f@x-y.net ",
         true,
         {{"", "a@b.com"}, {"", "c.d+tag@mail.example.org"}, {"", "e_f@x-y.net"}}},
        {"a@b.com, ", true, {{"", "a@b.com"}}},
        {"Alarm Desk <desk@b.com>", true, {{"Alarm Desk", "desk@b.com"}}},
        {"\"Doe, Jane\" <jane@b.com>; x@y.org", true, {{"Doe, Jane", "jane@b.com"}, {"", "x@y.org"}}},
        {"Jörg Müller <j@b.de>", true, {{"Jörg Müller", "j@b.de"}}},
        // Words around an address are not an address.
        {"call a@b.com now", false, {}},
        {"a@b.com now", false, {}},
        {"Name <a@b.com> extra", false, {}},
        // Addresses checked as a whole.
        {"a@b", false, {}},
        {"a@@b.com", false, {}},
        {"a..b@c.com", false, {}},
        {".a@c.com", false, {}},
        {"a@-b.com", false, {}},
        {"a@b..com", false, {}},
        {"a b@c.com", false, {}},
        {"<>", false, {}},
        {"Name <>", false, {}},
        {"a@b.com, nonsense", false, {}},
        {"\"unclosed <a@b.com>", false, {}},
        // Line breaks could start a header of their own.
        {"a@b.com\r\nBcc: victim@x.org", false, {}},
        {"a@b.com\nx@y.org", false, {}},
        {"Name\r <a@b.com>", false, {}},
    };
    // SCOPED_TRACE attaches the input text to every failure reported inside this iteration.
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.text);
        const AddressListResult result = parseAddressList(c.text);
        EXPECT_EQ(result.ok, c.ok) << result.error;
        if (!c.ok) {
            EXPECT_FALSE(result.error.empty());
            EXPECT_TRUE(result.addresses.empty());
            continue;
        }
        std::vector<MailAddress> expected;
        for (const auto& [name, address] : c.addresses)
            expected.push_back({name, address});
        EXPECT_EQ(describe(result.addresses), describe(expected));
    }
}

TEST(AddressList, HeaderAndNormalForms)
{
    // Mixes semicolon and comma separators with irregular spacing, which the normal form replaces
    // with one comma and one space.
    const AddressListResult result =
        parseAddressList("desk@b.com;  \"Doe, Jane\" <jane@b.com> , Jörg <j@b.de>,Plain Name <p@b.com>");
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.addresses.size(), 4u);
    EXPECT_EQ(result.addresses[0].headerText(), "desk@b.com");
    // The comma inside the name keeps its quotes in the header form.
    EXPECT_EQ(result.addresses[1].headerText(), "\"Doe, Jane\" <jane@b.com>");
    // Non-ASCII names travel as encoded words, on one line.
    EXPECT_EQ(result.addresses[2].headerText(), "=?UTF-8?B?SsO2cmc=?= <j@b.de>");
    EXPECT_EQ(result.addresses[3].headerText(), "Plain Name <p@b.com>");
    // Unlike headerText, the normal form keeps the non-ASCII name as plain UTF-8 text.
    EXPECT_EQ(normalisedAddressList(result.addresses),
              "desk@b.com, \"Doe, Jane\" <jane@b.com>, Jörg <j@b.de>, Plain Name <p@b.com>");
    // The normal form reads back to the same list.
    const AddressListResult again = parseAddressList(normalisedAddressList(result.addresses));
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(describe(again.addresses), describe(result.addresses));
}
