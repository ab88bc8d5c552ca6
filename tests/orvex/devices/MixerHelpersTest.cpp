/*
 * Checks the conversions between a volume and balance pair and left and right speaker levels, and
 * the speaker and mute helpers that go through a TMixerDevice. Levels run from 0 to 65535 and
 * balance from -32768 to 32767. The louder side always keeps the volume while the other side is
 * scaled down. A FakeMixer stores levels and mute flags in a State owned by the test, so the test
 * can read what the helpers wrote and switch the speaker line off.
 */
#include <gtest/gtest.h>

#include <map>

#include "orvex/devices/MixerHelpers.h"

using namespace quorvid::orvex;

// Each case goes to levels and straight back. At -16384 the right side drops to about half
// (20001), and at +16384 the left drops to 19999. The reverse conversion must give back the same
// volume and balance.
TEST(MixerHelpers, BalanceRoundTripsAtTheCentreAndTheLimits)
{
    struct Case {
        int volume, balance, left, right;
    };
    const Case cases[] = {
        {50000, 0, 50000, 50000},  // centred: equal levels, no drift
        {65535, 0, 65535, 65535},  // never above the mixer's range
        {60000, -32768, 60000, 0}, // full left
        {60000, 32767, 0, 60000},  // full right
        {65535, -32768, 65535, 0},     {65535, 32767, 0, 65535},     {0, 0, 0, 0},
        {40000, -16384, 40000, 20001}, {40000, 16384, 19999, 40000},
    };
    for (const auto& c : cases) {
        int left = -1, right = -1;
        SpeakerLevelsOf(c.volume, c.balance, left, right);
        EXPECT_EQ(left, c.left) << c.volume << "/" << c.balance;
        EXPECT_EQ(right, c.right) << c.volume << "/" << c.balance;
        int volume = -1, balance = 1;
        VolumeAndBalanceOf(left, right, volume, balance);
        EXPECT_EQ(volume, c.volume) << c.volume << "/" << c.balance;
        // At zero volume both levels are 0, so the balance cannot be recovered and is not checked.
        if (c.volume > 0) {
            EXPECT_EQ(balance, c.balance) << c.volume << "/" << c.balance;
        }
    }
    // Out-of-range requests are clamped, not wrapped.
    int left = 0, right = 0;
    // A volume of 70000 is clamped to 65535 and a balance of -40000 to full left, rather than
    // wrapping around.
    SpeakerLevelsOf(70000, -40000, left, right);
    EXPECT_EQ(left, 65535);
    EXPECT_EQ(right, 0);
    // Repeated save and load cycles never drift.
    int volume = 50000, balance = 0;
    // Ten save and load cycles at 50000 centred would show any rounding drift adding up.
    for (int i = 0; i < 10; ++i) {
        SpeakerLevelsOf(volume, balance, left, right);
        VolumeAndBalanceOf(left, right, volume, balance);
    }
    EXPECT_EQ(volume, 50000);
    EXPECT_EQ(balance, 0);
}

namespace {

// Lines are looked up by name in the shared State. SetLevels refuses any value outside 0 to 65535,
// so a helper that sends an unclamped level fails the test. SetMute accepts only "Capture".
struct FakeMixer : TMixerDevice {
    struct State {
        std::map<std::string, std::pair<int, int>> levels;
        std::map<std::string, bool> muted;
        bool speakers = true;
    };
    // Only a reference is kept, so the State must outlive the fake.
    explicit FakeMixer(State& S) : state(S) {}
    // An empty speaker line stands for a mixer without speakers, and both speaker helpers must
    // then fail.
    std::string SpeakerLine() const override { return state.speakers ? "Master" : ""; }
    // An unknown line returns false and leaves Left and Right unchanged.
    bool GetLevels(const std::string& Line, int& Left, int& Right) const override
    {
        auto found = state.levels.find(Line);
        if (found == state.levels.end())
            return false;
        Left = found->second.first;
        Right = found->second.second;
        return true;
    }
    bool SetLevels(const std::string& Line, int Left, int Right) override
    {
        if (Left < 0 || Left > 65535 || Right < 0 || Right > 65535)
            return false; // what a card does with values outside its range
        state.levels[Line] = {Left, Right};
        return true;
    }
    bool SetMute(const std::string& Line, bool Mute) override
    {
        if (Line != "Capture")
            return false;
        state.muted[Line] = Mute;
        return true;
    }
    State& state;
};

} // namespace

// Round trips at full volume and at both balance limits. Because SetLevels refuses out-of-range
// values, success here also shows the computed levels stayed within range.
TEST(MixerHelpers, SpeakerVolumeThroughTheMixer)
{
    FakeMixer::State state;
    FakeMixer mixer(state);
    for (const auto& [volume, balance] :
         {std::pair{65535, 0}, std::pair{60000, -32768}, std::pair{12345, 32767}}) {
        ASSERT_TRUE(SetSpeakerVolume(&mixer, volume, balance));
        int readVolume = -1, readBalance = -1;
        ASSERT_TRUE(GetSpeakerVolume(&mixer, readVolume, readBalance));
        EXPECT_EQ(readVolume, volume);
        EXPECT_EQ(readBalance, balance);
    }
    EXPECT_TRUE(SetMixerMute(&mixer, "Capture", true));
    EXPECT_TRUE(state.muted["Capture"]);
    EXPECT_FALSE(SetMixerMute(&mixer, "Nothing", true));
    // A null mixer is refused rather than used.
    EXPECT_FALSE(SetMixerMute(nullptr, "Capture", true)) << "no such mixer";
    // With no speaker line, both get and set report failure, and a null mixer also fails.
    state.speakers = false;
    int volume = 0, balance = 0;
    EXPECT_FALSE(GetSpeakerVolume(&mixer, volume, balance));
    EXPECT_FALSE(SetSpeakerVolume(&mixer, 1000, 0));
    EXPECT_FALSE(GetSpeakerVolume(nullptr, volume, balance));
}
