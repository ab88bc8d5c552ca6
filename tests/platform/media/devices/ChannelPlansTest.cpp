/*
 * Checks the channel plans. It covers the carrier in Hz of sample channels per country and input
 * type, each plan's channel range with its gaps, refusal of unknown countries and input types, and
 * how country 0 is replaced by the territory of a locale. Countries are numbered as the case
 * comments show, for example 1 for the US, 44 for the UK and 81 for Japan. A final sweep checks
 * every plan listed by ChannelPlanCountries for consistent ranges and for carriers that do not
 * repeat.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/media/devices/ChannelPlans.h"

namespace media = quorvid::platform::media;
using media::TunerInputType;

namespace {

// Shorthands for the two input types that have plans; a value outside them, such as
// TunerInputType(2), has no plan.
constexpr auto kCable = TunerInputType::Cable;
constexpr auto kAntenna = TunerInputType::Antenna;

} // namespace

// Carriers of a few channels per plan, as the national plans publish them.
TEST(ChannelPlans, CarriersMatchThePublishedPlans)
{
    struct Case {
        int country;
        TunerInputType input;
        int channel;
        std::int64_t hz;
    };
    // Channel numbers need not follow frequency: US cable 95 to 99 sit at 91.25 to 115.25 MHz,
    // below cable 14 at 121.25 MHz, and cable 100 jumps to 649.25 MHz. In the German cable plan
    // the S-channels are numbered from 70 onward, so 70 is 105.25 MHz and 110 is 463.25 MHz.
    const Case cases[] = {
        // NTSC broadcast and cable (US; Brazil uses the same channels)
        {1, kAntenna, 2, 55'250'000},
        {1, kAntenna, 6, 83'250'000},
        {1, kAntenna, 7, 175'250'000},
        {1, kAntenna, 13, 211'250'000},
        {1, kAntenna, 14, 471'250'000},
        {1, kAntenna, 69, 801'250'000},
        {1, kCable, 1, 73'250'000},
        {1, kCable, 14, 121'250'000},
        {1, kCable, 23, 217'250'000},
        {1, kCable, 37, 301'250'000},
        {1, kCable, 63, 457'250'000},
        {1, kCable, 95, 91'250'000},
        {1, kCable, 99, 115'250'000},
        {1, kCable, 100, 649'250'000},
        {1, kCable, 125, 799'250'000},
        {55, kAntenna, 14, 471'250'000},
        {54, kCable, 22, 169'250'000},
        // Japan
        {81, kAntenna, 1, 91'250'000},
        {81, kAntenna, 4, 171'250'000},
        {81, kAntenna, 8, 193'250'000},
        {81, kAntenna, 13, 471'250'000},
        {81, kAntenna, 62, 765'250'000},
        // CCIR, with the cable S-channels after the plain ones
        {49, kAntenna, 2, 48'250'000},
        {49, kAntenna, 5, 175'250'000},
        {49, kAntenna, 12, 224'250'000},
        {49, kAntenna, 21, 471'250'000},
        {49, kAntenna, 69, 855'250'000},
        {49, kCable, 70, 105'250'000},
        {49, kCable, 79, 168'250'000},
        {49, kCable, 80, 231'250'000},
        {49, kCable, 89, 294'250'000},
        {49, kCable, 90, 303'250'000},
        {49, kCable, 110, 463'250'000},
        {31, kCable, 21, 471'250'000},
        // UK
        {44, kAntenna, 21, 471'250'000},
        {44, kAntenna, 69, 855'250'000},
        // France
        {33, kAntenna, 2, 55'750'000},
        {33, kAntenna, 3, 60'500'000},
        {33, kAntenna, 4, 63'750'000},
        {33, kAntenna, 5, 176'000'000},
        {33, kAntenna, 10, 216'000'000},
        {33, kCable, 21, 471'250'000},
        // OIRT
        {7, kAntenna, 1, 49'750'000},
        {7, kAntenna, 2, 59'250'000},
        {7, kAntenna, 3, 77'250'000},
        {7, kAntenna, 5, 93'250'000},
        {7, kAntenna, 6, 175'250'000},
        {7, kAntenna, 12, 223'250'000},
        {48, kAntenna, 21, 471'250'000},
        // Australia, 5A and 9A after the plain ones
        {61, kAntenna, 0, 46'250'000},
        {61, kAntenna, 3, 86'250'000},
        {61, kAntenna, 4, 95'250'000},
        {61, kAntenna, 5, 102'250'000},
        {61, kAntenna, 6, 175'250'000},
        {61, kAntenna, 9, 196'250'000},
        {61, kAntenna, 10, 209'250'000},
        {61, kAntenna, 12, 224'250'000},
        {61, kAntenna, 28, 527'250'000},
        {61, kAntenna, 69, 814'250'000},
        {61, kAntenna, 70, 138'250'000},
        {61, kAntenna, 71, 203'250'000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::ChannelCarrierHz(c.country, c.input, c.channel), c.hz)
            << "country " << c.country << (c.input == kCable ? " cable " : " antenna ") << c.channel;
}

TEST(ChannelPlans, RangesGapsAndUnknownCountries)
{
    struct Case {
        int country;
        TunerInputType input;
        std::optional<media::ChannelRange> range;
    };
    // A range spans from the first to the last channel number, add-ons included: German cable
    // reaches 110 through its S-channels, and Australia reaches 71 through 5A and 9A. Country 0
    // has no range here, because only ResolveCountry turns it into a real country.
    const Case cases[] = {
        {1, kAntenna, media::ChannelRange{2, 69}},
        {1, kCable, media::ChannelRange{1, 125}},
        {49, kAntenna, media::ChannelRange{2, 69}},
        {49, kCable, media::ChannelRange{2, 110}},
        {44, kAntenna, media::ChannelRange{21, 69}},
        {61, kCable, media::ChannelRange{0, 71}},
        {33, kCable, media::ChannelRange{2, 69}},
        {999, kAntenna, std::nullopt},
        {0, kAntenna, std::nullopt},
        {1, TunerInputType(2), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::ChannelMinMax(c.country, c.input), c.range) << c.country;

    struct Missing {
        int country;
        TunerInputType input;
        int channel;
    };
    // Gaps inside a range also give nullopt: the German antenna plan has no 13 to 20, the
    // Australian one has no 27, and the UK plan starts at 21.
    const Missing missing[] = {
        {1, kAntenna, 1},   {1, kAntenna, 70},  {1, kAntenna, -5},  {49, kAntenna, 13}, {49, kAntenna, 20},
        {49, kAntenna, 70}, {61, kAntenna, 27}, {999, kAntenna, 5}, {44, kAntenna, 5},
    };
    for (const auto& m : missing)
        EXPECT_EQ(media::ChannelCarrierHz(m.country, m.input, m.channel), std::nullopt)
            << m.country << " " << m.channel;

    // Every channel in a range has a carrier or is a gap; carriers are unique within a plan.
    for (int country : media::ChannelPlanCountries())
        for (auto input : {kCable, kAntenna}) {
            const auto range = media::ChannelMinMax(country, input);
            // ASSERT ends this country's checks at a missing range, because the endpoint checks
            // below dereference it.
            ASSERT_TRUE(range) << country;
            EXPECT_TRUE(media::ChannelCarrierHz(country, input, range->minimum)) << country;
            EXPECT_TRUE(media::ChannelCarrierHz(country, input, range->maximum)) << country;
            // seen collects the carriers of this plan only, so one carrier may appear in several
            // countries' plans, as 471.25 MHz does.
            std::vector<std::int64_t> seen;
            for (int channel = range->minimum; channel <= range->maximum; ++channel)
                if (const auto hz = media::ChannelCarrierHz(country, input, channel)) {
                    EXPECT_EQ(std::count(seen.begin(), seen.end(), *hz), 0) << country << " " << channel;
                    seen.push_back(*hz);
                }
        }
}

TEST(ChannelPlans, CountryZeroIsTheLocalesTerritory)
{
    struct Case {
        const char* locale;
        int country;
    };
    // The territory is the part after the underscore, with any .encoding or @modifier dropped, and
    // a bare code such as AU also works; the C locale, an empty string and an unknown territory
    // all give 1.
    const Case cases[] = {
        {"en_GB.UTF-8", 44},
        {"de_DE.UTF-8@euro", 49},
        {"fr_FR", 33},
        {"pt_BR.UTF-8", 55},
        {"AU", 61},
        {"ja_JP.eucJP", 81},
        {"C", 1},
        {"", 1},
        {"C.UTF-8", 1},
        {"xx_ZZ", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::ResolveCountry(0, c.locale), c.country) << c.locale;
    EXPECT_EQ(media::ResolveCountry(49, "en_GB"), 49) << "a chosen country stays";
    EXPECT_EQ(media::ResolveCountry(999, "en_GB"), 999) << "unknown ones too: the plan lookup refuses them";
}
