/*
 * Checks that registry writes made at the same time from several threads all reach the file. Half
 * the writer threads share one store object and half open their own store on the same file. Each
 * writer puts values under a key of its own, and a separate reader lists subkeys throughout. A
 * fresh store opened afterwards must find every value.
 */
#include "platform/registry/Registry.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quorvid::platform;
using quorvid::test::TempDir;

// Threads sharing one store object and threads with store objects of their
// own (as separate components of the program have) must not lose each
// other's writes, and readers in between must never see a broken tree.
TEST(RegistryStoreThreads, ConcurrentWritersAndReadersLoseNothing)
{
    TempDir dir;
    const auto file = dir / "registry.dat";
    RegistryStore shared(file);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::unique_ptr<RegistryStore> own;
            RegistryStore* store = &shared;
            // With kThreads = 4, threads 0 and 2 use the shared store while 1 and 3 open their
            // own, so both sharing and separate objects write to the one file at once.
            if (t % 2 == 1) {
                own = std::make_unique<RegistryStore>(file);
                store = own.get();
            }
            for (int i = 0; i < kPerThread; ++i) {
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                EXPECT_TRUE(
                    store->setValue("\\Threads\\" + std::to_string(t), name, RegistryValue::string(name)));
                RegistryValue v;
                // The key is read back with a lower-case "threads" after being written as
                // "Threads", so this expects lookups to ignore case.
                EXPECT_TRUE(store->getValue("\\threads\\" + std::to_string(t), name, v));
                EXPECT_EQ(v.asString(), name);
            }
        });
    }
    std::thread reader([&] {
        RegistryStore store(file);
        for (int i = 0; i < 40; ++i) {
            std::vector<std::string> keys;
            store.subKeyNames("\\Threads", keys);
            // Each listing must find no damage, even while writers are part way through their
            // changes.
            EXPECT_FALSE(store.takeDamageReport());
        }
    });
    for (auto& t : threads)
        t.join();
    reader.join();

    RegistryStore check(file);
    ASSERT_TRUE(check.open());
    for (int t = 0; t < kThreads; ++t) {
        std::vector<std::string> names;
        ASSERT_TRUE(check.valueNames("\\Threads\\" + std::to_string(t), names));
        // Every name is distinct ("t3-14" and so on), so each key must hold exactly 15 values and
        // none may be lost.
        EXPECT_EQ(names.size(), static_cast<std::size_t>(kPerThread));
    }
}
