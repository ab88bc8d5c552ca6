// Process-wide start-up of the capture components.
#include "orvex/runtime/Startup.h"
#include "orvex/devices/DeviceLists.h"
#include "orvex/runtime/AudioFormats.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "tests/orvex/runtime/RuntimeFakeEngine.h"

#include <gtest/gtest.h>

#include <set>

using namespace quorvid::orvex;

namespace {

// Splits on CRLF pairs only. Text with no separator gives one element holding the whole string,
// and a trailing separator gives an empty last element; "a\r\nb" gives End 1, then "a", then Start
// 3, then npos and "b".
std::vector<std::string> Lines(const std::string& Text)
{
    std::vector<std::string> Out;
    std::size_t Start = 0;
    for (;;) {
        const std::size_t End = Text.find("\r\n", Start);
        // When End is npos, End - Start wraps to a huge count, which substr clamps to the rest of
        // the string.
        Out.push_back(Text.substr(Start, End - Start));
        if (End == std::string::npos)
            break;
        Start = End + 2;
    }
    return Out;
}

TEST(StartUp, OncePerManagerLifeWithTheDeviceListsBuiltAndFreed)
{
    quorvid::orvex::test::UseTestHome();
    std::shared_ptr<TDevices> Previous;
    // Two rounds show that start-up runs again after the manager dies: the compressor list must
    // differ from the one kept from the first round.
    for (int Round = 1; Round <= 2; ++Round) {
        EXPECT_FALSE(DeviceListsBuilt());
        auto M = TSyncManager::Acquire();
        // A second Acquire while the first handle lives returns the same manager, so start-up runs
        // only once per life.
        auto Again = TSyncManager::Acquire();
        EXPECT_EQ(M, Again);
        ASSERT_TRUE(DeviceListsBuilt());
        EXPECT_NE(VideoCompressors(), Previous) << "built afresh in each manager's life";
        Previous = VideoCompressors();
        EXPECT_EQ(GlobalStartupState(), ss_Done);
        EXPECT_EQ(AudioFormatsText(), BuildAudioFormatsText());
        EXPECT_NE(GraphNotifyEventType(), 0);
        // Both handles must go before the lists are freed and the state returns to ss_NotStarted.
        M.reset();
        Again.reset();
        EXPECT_FALSE(DeviceListsBuilt());
        EXPECT_EQ(GlobalStartupState(), ss_NotStarted);
    }
}

TEST(Names, RandomNamesKeepThePrefix)
{
    std::set<std::string> Seen;
    for (int I = 0; I < 50; ++I) {
        const std::string N = RandomName("Grabber");
        ASSERT_EQ(N.rfind("Grabber", 0), 0u);
        // Offset 7 skips the seven letters of "Grabber", leaving only the number.
        const long long V = std::stoll(N.substr(7));
        EXPECT_GE(V, 0);
        EXPECT_LE(V, 2147483646LL);
        Seen.insert(N);
    }
    // Fifty draws from a range this wide may collide a few times, so the bound is loose.
    EXPECT_GT(Seen.size(), 40u);
    // The driver-name text must hold ten CRLF-separated entries.
    EXPECT_EQ(Lines(VfwDriverNamesText()).size(), 10u);
}

} // namespace
