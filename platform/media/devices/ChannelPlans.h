#pragma once
// Analog TV channel plans: for a country (its telephone calling code) and an
// input type (cable or antenna), the channel numbers and each channel's
// video carrier in Hz, from the published national plans. Channels inside a
// plan's range that the plan does not have (the gap between the VHF and UHF
// bands) have no frequency. Lettered channels (cable S-channels, the
// Australian 5A and 9A) are numbered after the plan's plain ones, in order of
// frequency.
//
// Plans (docs/ARCHITECTURE.md lists the countries of each):
//   NTSC (North America, South America, Korea, Taiwan, Philippines): antenna
//     2-69, cable 1-125 (the standard cable plan);
//   Japan: 1-62, cable the same;
//   CCIR (Western Europe): antenna E2-E12 and E21-E69, cable the same plus
//     S1-S41 as 70-110;
//   UK, Ireland, Hong Kong (System I): 21-69 on both;
//   France (System L): F2-F10 and 21-69 on both;
//   OIRT (Eastern Europe): R1-R12 and 21-69 on both;
//   Australia: 0-12 and 28-69, with 5A and 9A as 70 and 71, on both.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvid::platform::media {

// The input type numbers of the tuner: 0 cable, 1 antenna (broadcast).
enum class TunerInputType { Cable = 0, Antenna = 1 };

struct ChannelRange {
    int minimum = 0;
    int maximum = 0;
    bool operator==(const ChannelRange&) const = default;
};

// The calling codes that have plans, ascending.
std::vector<int> ChannelPlanCountries();
bool HasChannelPlan(int Country);

// The first and last channel number of the plan; nullopt for a country
// without a plan.
std::optional<ChannelRange> ChannelMinMax(int Country, TunerInputType Input);

// The video carrier of Channel in Hz; nullopt for an unknown country, a
// channel outside the range or in one of its gaps.
std::optional<std::int64_t> ChannelCarrierHz(int Country, TunerInputType Input, int Channel);

// Country 0 means "where the user is": the calling code of the territory of
// the locale (an ISO 3166 code such as "GB", or a locale name such as
// "en_GB.UTF-8"), else 1. Any other country is returned as it is.
int ResolveCountry(int Country, std::string_view Locale);
// The same with the locale of the environment (LC_ALL, LC_MESSAGES, LANG).
int ResolveCountry(int Country);

} // namespace quorvid::platform::media
