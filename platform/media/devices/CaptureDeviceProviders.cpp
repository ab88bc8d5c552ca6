/*
 * Keeps a process-wide list of named capture device providers behind one mutex. Registration
 * rejects an empty name, a null provider or a name that is already taken. ProviderOf finds a
 * device's provider by the name stored in its descriptor. CaptureDeviceProviders returns a copy of
 * the list, so callers use the providers after the lock is released.
 */
#include "platform/media/devices/CaptureDeviceProviders.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace quorvid::platform::media {

namespace {

struct Registry {
    std::mutex mutex;
    // A vector keeps the providers in registration order, which is the order
    // CaptureDeviceProviders returns; lookups scan it from the front.
    std::vector<std::pair<std::string, std::shared_ptr<CaptureDeviceProvider>>> providers;
};

// Providers register while static objects are made, so the registry is made
// on first use rather than in that same unordered phase.
Registry& Providers()
{
    static Registry registry;
    return registry;
}

} // namespace

bool RegisterCaptureDeviceProvider(const std::string& Name, std::shared_ptr<CaptureDeviceProvider> Provider)
{
    if (Name.empty() || !Provider)
        return false;
    auto& registry = Providers();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Rejecting a taken name keeps the first provider registered under it.
    if (std::any_of(registry.providers.begin(), registry.providers.end(),
                    [&](const auto& entry) { return entry.first == Name; }))
        return false;
    registry.providers.emplace_back(Name, std::move(Provider));
    return true;
}

std::shared_ptr<CaptureDeviceProvider> ProviderOf(const CaptureDeviceDescriptor& Device)
{
    // An empty provider name marks one of the machine's own devices; this check returns before the
    // registry or its lock is touched.
    if (Device.provider.empty())
        return nullptr;
    auto& registry = Providers();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (const auto& [name, provider] : registry.providers)
        if (name == Device.provider)
            return provider;
    return nullptr;
}

std::vector<std::shared_ptr<CaptureDeviceProvider>> CaptureDeviceProviders()
{
    auto& registry = Providers();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::vector<std::shared_ptr<CaptureDeviceProvider>> all;
    for (const auto& [name, provider] : registry.providers)
        all.push_back(provider);
    return all;
}

} // namespace quorvid::platform::media
