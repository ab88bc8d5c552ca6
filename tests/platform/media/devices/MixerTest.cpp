/*
 * Checks the conversion between 0..65535 mixer units and a card's raw range at both ends, for
 * out-of-range input and for raw-to-units-to-raw round trips, and that an unknown card is not
 * opened.
 */
#include <gtest/gtest.h>

#include "platform/media/devices/Mixer.h"

namespace media = quorvid::platform::media;

TEST(Mixer, UnitsAndRawValuesConvertAtTheEndsAndInBetween)
{
    struct Range {
        long min, max;
    };
    for (const Range r : {Range{0, 31}, Range{0, 255}, Range{-6400, 0}, Range{0, 65536}, Range{0, 1000000},
                          Range{-2147483647L, 2147483647L}}) {
        EXPECT_EQ(media::MixerUnitsToRaw(0, r.min, r.max), r.min);
        EXPECT_EQ(media::MixerUnitsToRaw(65535, r.min, r.max), r.max);
        EXPECT_EQ(media::RawToMixerUnits(r.min, r.min, r.max), 0);
        EXPECT_EQ(media::RawToMixerUnits(r.max, r.min, r.max), 65535);
        // Out-of-range values are clamped, never wrapped.
        EXPECT_EQ(media::MixerUnitsToRaw(70000, r.min, r.max), r.max);
        EXPECT_EQ(media::MixerUnitsToRaw(-5, r.min, r.max), r.min);
        // Every raw step survives a trip through units on cards with fewer steps.
        if (r.max - r.min <= 65535) {
            // Samples about 97 points of the range, at least one raw unit apart; for example,
            // 0..255 steps by 2 and -6400..0 by 65.
            for (long raw = r.min; raw <= r.max; raw += std::max(1L, (r.max - r.min) / 97))
                EXPECT_EQ(media::MixerUnitsToRaw(media::RawToMixerUnits(raw, r.min, r.max), r.min, r.max),
                          raw);
        }
    }
    // When min equals max, every unit value maps to that raw value and that raw value maps to 0
    // units.
    EXPECT_EQ(media::MixerUnitsToRaw(1000, 5, 5), 5) << "empty range";
    EXPECT_EQ(media::RawToMixerUnits(5, 5, 5), 0);
}

TEST(Mixer, ACardThatDoesNotExistIsNotOpened)
{
    // No ALSA card matches this name, so open returns null.
    EXPECT_EQ(media::AlsaMixer::open("hw:CARD=quorvid_no_such_card"), nullptr);
}
