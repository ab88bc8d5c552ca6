#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "orvex/devices/DeviceLists.h"

using namespace quorvid::orvex;

// Readers on other threads while the list is rebuilt with devices coming and
// going: every read sees a whole entry, and indices never move.
TEST(DeviceListsThreaded, ReadersDuringRebuilds)
{
    std::atomic<int> generation{0};
    auto enumerate = [&]() -> std::optional<std::vector<TDeviceMoniker>> {
        const int g = generation.load();
        std::vector<TDeviceMoniker> found;
        for (int i = 0; i < 8; ++i) {
            if ((i + g) % 3 == 0)
                continue; // unplugged in this generation
            TDeviceMoniker moniker;
            moniker.DisplayName = "v4l2 cam" + std::to_string(i) + " ";
            moniker.FriendlyName = "Cam " + std::to_string(i);
            moniker.DriverModel = dm_WDM;
            found.push_back(moniker);
        }
        return found;
    };
    TDevices list(dk_VideoCapture, true, "", "", 0, kVideoInputDeviceCategory, "video device", enumerate);
    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            std::vector<std::string> seen; // name first seen at each index
            while (!stop) {
                const int count = list.DeviceCount();
                for (int i = 0; i < count; ++i) {
                    const auto info = list.InfoAt(i);
                    const std::string name = list.NameAt(i);
                    if (!info || name.empty() || info->ListName != name)
                        ++mismatches;
                    // An entry never changes its place.
                    if (i >= int(seen.size()))
                        seen.resize(std::size_t(i) + 1);
                    if (seen[i].empty())
                        seen[i] = name;
                    else if (seen[i] != name)
                        ++mismatches;
                }
                (void)list.NamesText();
                (void)list.InfoAt(0);
            }
        });
    for (int g = 0; g < 200; ++g) {
        generation = g;
        list.Rebuild();
    }
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(list.DeviceCount(), 8);
}

// The process-wide lists are created, read and freed while another thread
// reads them: holders keep their list alive.
TEST(DeviceListsThreaded, GlobalListsOutliveTheirHolders)
{
    InitDeviceLists("");
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop)
            if (auto list = VideoCompressors())
                (void)list->NameAt(0);
    });
    for (int i = 0; i < 3; ++i) {
        FreeDeviceLists();
        InitDeviceLists("");
    }
    stop = true;
    reader.join();
    FreeDeviceLists();
    EXPECT_FALSE(DeviceListsBuilt());
}
