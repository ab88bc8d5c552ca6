/*
 * Turns a country's calling code and a tuner input type into analog TV channel numbers and video
 * carrier frequencies from fixed tables. Each plan is a list of bands, each band a run of channels
 * spaced evenly from its first carrier; a country row picks one of seven plans, and only the NTSC
 * and CCIR plans differ between cable and antenna. PlanFor ties the country lookup and the plan
 * choice together for ChannelMinMax and ChannelCarrierHz. ResolveCountry maps country 0 to the
 * calling code of the locale's territory, falling back to 1.
 */
#include "platform/media/devices/ChannelPlans.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace quorvid::platform::media {

namespace {

// Channels First..Last on carriers FirstHz, FirstHz + SpacingHz, ...
struct Band {
    int first;
    int last;
    std::int64_t firstHz;
    std::int64_t spacingHz;
};

// A view over one of the constexpr band arrays, which live for the whole program, so the pointer
// never dangles.
struct Plan {
    const Band* bands;
    std::size_t count;
};

template <std::size_t N> constexpr Plan MakePlan(const Band (&Bands)[N])
{
    return {Bands, N};
}

// Rounds to the nearest hertz so fractional carriers come out exact: MHz(55.25) is 55250000.
constexpr std::int64_t MHz(double Value)
{
    return std::int64_t(Value * 1'000'000.0 + 0.5);
}

// North American broadcast channels.
constexpr Band kNtscAntenna[] = {
    {2, 4, MHz(55.25), MHz(6)},
    {5, 6, MHz(77.25), MHz(6)},
    {7, 13, MHz(175.25), MHz(6)},
    {14, 69, MHz(471.25), MHz(6)},
};

// The standard North American cable plan.
constexpr Band kNtscCable[] = {
    {1, 1, MHz(73.25), MHz(6)},      {2, 4, MHz(55.25), MHz(6)},    {5, 6, MHz(77.25), MHz(6)},
    {7, 13, MHz(175.25), MHz(6)},    {14, 22, MHz(121.25), MHz(6)}, {23, 36, MHz(217.25), MHz(6)},
    {37, 62, MHz(301.25), MHz(6)},   {63, 94, MHz(457.25), MHz(6)}, {95, 99, MHz(91.25), MHz(6)},
    {100, 125, MHz(649.25), MHz(6)},
};

constexpr Band kJapan[] = {
    {1, 3, MHz(91.25), MHz(6)},
    {4, 7, MHz(171.25), MHz(6)},
    {8, 12, MHz(193.25), MHz(6)},
    {13, 62, MHz(471.25), MHz(6)},
};

// CCIR: E2-E4 (band I), E5-E12 (band III), E21-E69 (bands IV and V).
constexpr Band kCcirAntenna[] = {
    {2, 4, MHz(48.25), MHz(7)},
    {5, 12, MHz(175.25), MHz(7)},
    {21, 69, MHz(471.25), MHz(8)},
};

// CCIR cable: the broadcast channels, then S1-S10 (mid band), S11-S20
// (super band) and S21-S41 (hyperband) as 70-110.
constexpr Band kCcirCable[] = {
    {2, 4, MHz(48.25), MHz(7)},    {5, 12, MHz(175.25), MHz(7)},  {21, 69, MHz(471.25), MHz(8)},
    {70, 79, MHz(105.25), MHz(7)}, {80, 89, MHz(231.25), MHz(7)}, {90, 110, MHz(303.25), MHz(8)},
};

// System I: UHF only.
constexpr Band kUk[] = {
    {21, 69, MHz(471.25), MHz(8)},
};

// System L: the VHF channels F2-F10, UHF as CCIR.
constexpr Band kFrance[] = {
    {2, 2, MHz(55.75), 0},       {3, 3, MHz(60.5), 0},          {4, 4, MHz(63.75), 0},
    {5, 10, MHz(176.0), MHz(8)}, {21, 69, MHz(471.25), MHz(8)},
};

// OIRT: R1-R12, UHF as CCIR.
constexpr Band kOirt[] = {
    {1, 1, MHz(49.75), 0},        {2, 2, MHz(59.25), 0},         {3, 5, MHz(77.25), MHz(8)},
    {6, 12, MHz(175.25), MHz(8)}, {21, 69, MHz(471.25), MHz(8)},
};

// Australia: 0-12 and 5A, 9A (as 70, 71) on VHF, 28-69 on UHF; the VHF
// channels are not evenly spaced.
constexpr Band kAustralia[] = {
    {0, 0, MHz(46.25), 0},         {1, 1, MHz(57.25), 0},         {2, 2, MHz(64.25), 0},
    {3, 3, MHz(86.25), 0},         {4, 4, MHz(95.25), 0},         {5, 5, MHz(102.25), 0},
    {6, 9, MHz(175.25), MHz(7)},   {10, 11, MHz(209.25), MHz(7)}, {12, 12, MHz(224.25), 0},
    {28, 69, MHz(527.25), MHz(7)}, {70, 70, MHz(138.25), 0},      {71, 71, MHz(203.25), 0},
};

// Selects one of the band tables; which of them depend on the input type is decided in PlanOf.
enum class PlanId { Ntsc, Japan, Ccir, Uk, France, Oirt, Australia };

struct Country {
    int code;
    const char* territories; // ISO 3166 codes, space separated
    PlanId plan;
};

// Ascending by calling code.
constexpr Country kCountries[] = {
    {1, "US CA PR", PlanId::Ntsc}, {7, "RU KZ", PlanId::Oirt}, {30, "GR", PlanId::Ccir},
    {31, "NL", PlanId::Ccir},      {32, "BE", PlanId::Ccir},   {33, "FR", PlanId::France},
    {34, "ES", PlanId::Ccir},      {36, "HU", PlanId::Oirt},   {40, "RO", PlanId::Oirt},
    {41, "CH", PlanId::Ccir},      {43, "AT", PlanId::Ccir},   {44, "GB", PlanId::Uk},
    {45, "DK", PlanId::Ccir},      {46, "SE", PlanId::Ccir},   {47, "NO", PlanId::Ccir},
    {48, "PL", PlanId::Oirt},      {49, "DE", PlanId::Ccir},   {51, "PE", PlanId::Ntsc},
    {52, "MX", PlanId::Ntsc},      {54, "AR", PlanId::Ntsc},   {55, "BR", PlanId::Ntsc},
    {56, "CL", PlanId::Ntsc},      {57, "CO", PlanId::Ntsc},   {58, "VE", PlanId::Ntsc},
    {61, "AU", PlanId::Australia}, {63, "PH", PlanId::Ntsc},   {81, "JP", PlanId::Japan},
    {82, "KR", PlanId::Ntsc},      {351, "PT", PlanId::Ccir},  {352, "LU", PlanId::Ccir},
    {353, "IE", PlanId::Uk},       {358, "FI", PlanId::Ccir},  {359, "BG", PlanId::Oirt},
    {375, "BY", PlanId::Oirt},     {380, "UA", PlanId::Oirt},  {420, "CZ", PlanId::Oirt},
    {421, "SK", PlanId::Oirt},     {591, "BO", PlanId::Ntsc},  {593, "EC", PlanId::Ntsc},
    {595, "PY", PlanId::Ntsc},     {598, "UY", PlanId::Ntsc},  {852, "HK", PlanId::Uk},
    {886, "TW", PlanId::Ntsc},
};

// A linear scan over the short table; nullptr for a code without a row.
const Country* FindCountry(int Code)
{
    for (const auto& country : kCountries)
        if (country.code == Code)
            return &country;
    return nullptr;
}

// Japan, the UK, France, OIRT and Australia use the same table for cable and antenna; Australia,
// and any id past the listed cases, reaches the return after the switch.
Plan PlanOf(PlanId Id, TunerInputType Input)
{
    const bool cable = Input == TunerInputType::Cable;
    switch (Id) {
    case PlanId::Ntsc:
        return cable ? MakePlan(kNtscCable) : MakePlan(kNtscAntenna);
    case PlanId::Japan:
        return MakePlan(kJapan);
    case PlanId::Ccir:
        return cable ? MakePlan(kCcirCable) : MakePlan(kCcirAntenna);
    case PlanId::Uk:
        return MakePlan(kUk);
    case PlanId::France:
        return MakePlan(kFrance);
    case PlanId::Oirt:
        return MakePlan(kOirt);
    case PlanId::Australia:
        break;
    }
    return MakePlan(kAustralia);
}

std::optional<Plan> PlanFor(int Country, TunerInputType Input)
{
    // Rejects a TunerInputType value cast from a number other than 0 or 1, before any table is
    // consulted.
    if (Input != TunerInputType::Cable && Input != TunerInputType::Antenna)
        return std::nullopt;
    const auto* country = FindCountry(Country);
    if (!country)
        return std::nullopt;
    return PlanOf(country->plan, Input);
}

} // namespace

std::vector<int> ChannelPlanCountries()
{
    std::vector<int> codes;
    for (const auto& country : kCountries)
        codes.push_back(country.code);
    return codes;
}

bool HasChannelPlan(int Country)
{
    return FindCountry(Country) != nullptr;
}

std::optional<ChannelRange> ChannelMinMax(int Country, TunerInputType Input)
{
    const auto plan = PlanFor(Country, Input);
    if (!plan)
        return std::nullopt;
    // Seeded from the first band, which every plan has; the minimum and maximum come from all
    // bands, so Australia gives 0..71 because its lettered channels 70 and 71 sit last in the
    // table.
    ChannelRange range{plan->bands[0].first, plan->bands[0].last};
    for (std::size_t i = 1; i < plan->count; ++i) {
        range.minimum = std::min(range.minimum, plan->bands[i].first);
        range.maximum = std::max(range.maximum, plan->bands[i].last);
    }
    return range;
}

std::optional<std::int64_t> ChannelCarrierHz(int Country, TunerInputType Input, int Channel)
{
    const auto plan = PlanFor(Country, Input);
    if (!plan)
        return std::nullopt;
    // A channel in a range's gap falls into no band and gives nullopt: CCIR antenna channel 15
    // lies between 12 and 21. Example: CCIR cable channel 75 is in {70, 79} and gives 105.25 MHz +
    // 5 * 7 MHz = 140.25 MHz.
    for (std::size_t i = 0; i < plan->count; ++i) {
        const Band& band = plan->bands[i];
        if (Channel >= band.first && Channel <= band.last)
            return band.firstHz + std::int64_t(Channel - band.first) * band.spacingHz;
    }
    return std::nullopt;
}

int ResolveCountry(int Country, std::string_view Locale)
{
    // Any non-zero country is returned unchanged, even one with no plan.
    if (Country != 0)
        return Country;
    // "en_GB.UTF-8@euro" -> "GB"; a bare "GB" as it is.
    std::string_view territory = Locale;
    if (const auto underscore = territory.find('_'); underscore != std::string_view::npos)
        territory = territory.substr(underscore + 1);
    // For "GB.UTF-8@euro" the cut is at the earlier of '.' (2) and '@' (12), leaving "GB"; with
    // neither present both finds are npos and the whole text stays.
    territory = territory.substr(0, std::min(territory.find('.'), territory.find('@')));
    // Locales such as "C" or "POSIX", and an empty locale, do not leave a two-letter territory and
    // resolve to 1.
    if (territory.size() != 2)
        return 1;
    std::string code{territory};
    // Uppercased so that a lowercase "gb" matches the "GB" in the table.
    for (auto& c : code)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& country : kCountries) {
        const std::string_view list = country.territories;
        for (std::size_t at = 0; at + 2 <= list.size(); at += 3)
            if (list.substr(at, 2) == code)
                return country.code;
    }
    return 1;
}

int ResolveCountry(int Country)
{
    // The first of the three variables that is set and non-empty decides, even when its territory
    // is not in the table; when none is set, the empty locale gives 1.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return ResolveCountry(Country, value);
    }
    return ResolveCountry(Country, "");
}

} // namespace quorvid::platform::media
