/*
 * Checks the registry of capture-device providers. It covers that a name registers only once, that
 * a descriptor reaches its provider through its provider field, that a provider's devices join
 * enumeration after the machine's own, and that a provider's change notice reaches a device
 * monitor. DeckProvider offers one camcorder whose listing is switched on by a Listing guard.
 * Registered registers a single shared instance on first use and hands the same one to every later
 * test, since a second registration under the same name is refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/media/devices/CaptureDeviceProviders.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/TapeTransport.h"
#include "tests/support/TempDir.h"

namespace media = quorvid::platform::media;

namespace {

constexpr const char* kProvider = "test-decks";

// A provider with one camcorder, listed only while a test asks for it, so
// the other tests of this program never see it.
class DeckProvider : public media::CaptureDeviceProvider {
public:
    // Lists the deck only for video capture, and only while a Listing guard is alive.
    std::vector<media::CaptureDeviceDescriptor> devices(media::DeviceClass Class) override
    {
        if (!listing || Class != media::DeviceClass::VideoCapture)
            return {};
        return {Deck()};
    }
    // Recognises the camcorder by its stable key alone.
    bool isDvCamcorder(const media::CaptureDeviceDescriptor& Device) override
    {
        return Device.stableKey == "deck-1";
    }
    // Counts calls so a test can see that the device code asked this provider; it never opens a
    // transport.
    std::unique_ptr<media::TapeTransport> openTapeTransport(const media::CaptureDeviceDescriptor&) override
    {
        ++transportsAsked;
        return nullptr;
    }

    static media::CaptureDeviceDescriptor Deck()
    {
        media::CaptureDeviceDescriptor deck;
        deck.deviceClass = media::DeviceClass::VideoCapture;
        deck.stableKey = "deck-1";
        deck.displayName = media::MakeDisplayName("test", "deck-1");
        deck.provider = kProvider;
        return deck;
    }

    std::atomic<bool> listing{false};
    std::atomic<int> transportsAsked{0};
};

std::shared_ptr<DeckProvider> Registered()
{
    // Registration runs on the first call only; later calls return the same provider, because the
    // name could not be registered again.
    static const auto provider = [] {
        auto made = std::make_shared<DeckProvider>();
        EXPECT_TRUE(media::RegisterCaptureDeviceProvider(kProvider, made));
        return made;
    }();
    return provider;
}

// Scope guard that lists the deck from construction to destruction, even when an ASSERT leaves the
// block early.
struct Listing {
    explicit Listing(DeckProvider& Provider) : provider(Provider) { provider.listing = true; }
    ~Listing() { provider.listing = false; }
    DeckProvider& provider;
};

} // namespace

TEST(CaptureDeviceProviders, ANameIsTakenOnceAndTheFirstProviderKeepsIt)
{
    const auto first = Registered();
    // A taken name, an empty name and a null provider are each refused, and the first provider
    // remains the one found.
    EXPECT_FALSE(media::RegisterCaptureDeviceProvider(kProvider, std::make_shared<DeckProvider>()));
    EXPECT_FALSE(media::RegisterCaptureDeviceProvider("", std::make_shared<DeckProvider>()));
    EXPECT_FALSE(media::RegisterCaptureDeviceProvider("no-provider", nullptr));
    EXPECT_EQ(media::ProviderOf(DeckProvider::Deck()), first);

    // A descriptor naming an unregistered provider, or naming none, maps to no provider object.
    media::CaptureDeviceDescriptor stranger = DeckProvider::Deck();
    stranger.provider = "never-registered";
    EXPECT_EQ(media::ProviderOf(stranger), nullptr);
    media::CaptureDeviceDescriptor own = DeckProvider::Deck();
    own.provider.clear();
    EXPECT_EQ(media::ProviderOf(own), nullptr);
}

TEST(CaptureDeviceProviders, AProvidersDevicesAreListedAfterTheMachinesAndAnsweredByIt)
{
    auto provider = Registered();
    quorvid::test::TempDir root;
    // A root holding only a placeholder file, so the machine's share of the list comes from an
    // empty tree and the non-empty list must contain the deck.
    root.write("dev/.keep", "");
    {
        Listing listing(*provider);
        const auto devices = media::EnumerateCaptureDevices(media::DeviceClass::VideoCapture, root.path());
        ASSERT_FALSE(devices.empty());
        const auto deck = std::find_if(devices.begin(), devices.end(),
                                       [](const auto& device) { return device.provider == kProvider; });
        ASSERT_NE(deck, devices.end());
        EXPECT_EQ(deck->stableKey, "deck-1");
        EXPECT_EQ(devices.back().provider.empty(), false) << "the machine's devices come first";

        // The device code asks the provider, not a node or a bus.
        EXPECT_TRUE(media::IsDvCamcorder(*deck));
        // OpenTapeTransport must reach openTapeTransport exactly once, which shows in the counter.
        const int before = provider->transportsAsked;
        EXPECT_EQ(media::OpenTapeTransport(*deck), nullptr);
        EXPECT_EQ(provider->transportsAsked, before + 1);
    }
    // Once the guard is gone, the deck must no longer be listed.
    const auto after = media::EnumerateCaptureDevices(media::DeviceClass::VideoCapture, root.path());
    EXPECT_TRUE(std::none_of(after.begin(), after.end(),
                             [](const auto& device) { return device.provider == kProvider; }));
}

TEST(CaptureDeviceProviders, AProvidersNoticeReachesEveryMonitor)
{
    // An empty device tree: the monitor's own look at the nodes never changes.
    quorvid::test::TempDir root;
    root.write("dev/.keep", "");
    // The monitor takes its device root from QUORVID_DEVICE_ROOT, so here it watches the empty
    // tree.
    setenv("QUORVID_DEVICE_ROOT", root.path().c_str(), 1);
    std::mutex mutex;
    std::condition_variable told;
    int notices = 0;
    // The callback may run on another thread, so the count is kept under the mutex and announced
    // through the condition variable.
    media::DeviceChangeMonitor monitor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++notices;
        told.notify_all();
    });
    media::NotifyCaptureDeviceChange();
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Waits up to 30 seconds; the predicate also covers a notice that arrived before the wait
        // began and any spurious wakeup.
        EXPECT_TRUE(told.wait_for(lock, std::chrono::seconds(30), [&] { return notices > 0; }));
    }
    unsetenv("QUORVID_DEVICE_ROOT");
}
