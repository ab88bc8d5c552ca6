/*
 * Installs, once per process, the hooks that let the runtime reach the device lists: a listener
 * that passes each registry base on to the device side, and device-list hooks that create and free
 * the lists, rebuild the capture lists and start a device-change monitor. call_once makes racing
 * first calls wait for a single install. WiringDone is set at its end, so ComponentWiringInstalled
 * reports true only after both hooks are set.
 */
#include "orvex/ComponentWiring.h"

#include "orvex/devices/DeviceLists.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/RegistrySettings.h"
#include "orvex/runtime/RuntimeSyncManager.h"
#include "platform/media/CaptureDevices.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvid::orvex {

namespace {

std::once_flag WiringOnce;
// Kept apart from WiringOnce because a once_flag cannot be queried.
std::atomic<bool> WiringDone{false};

void CopyPresence(const std::vector<TListPresence>& From, std::vector<TDevicePresence>& To)
{
    // Cleared first so a reused vector holds only this rebuild's entries.
    To.clear();
    To.reserve(From.size());
    for (const TListPresence& Entry : From)
        To.push_back({Entry.Name, Entry.WasPresent, Entry.IsPresent});
}

TDeviceListHooks MakeDeviceListHooks()
{
    TDeviceListHooks Hooks;
    Hooks.CreateLists = [](const std::string& VfwDriverNamesText) { InitDeviceLists(VfwDriverNamesText); };
    Hooks.FreeLists = [] { FreeDeviceLists(); };
    Hooks.RebuildCaptureLists = [](std::vector<TDevicePresence>& Video, std::vector<TDevicePresence>& Audio) {
        std::vector<TListPresence> VideoLists;
        std::vector<TListPresence> AudioLists;
        RebuildCaptureLists(VideoLists, AudioLists);
        CopyPresence(VideoLists, Video);
        CopyPresence(AudioLists, Audio);
    };
    // The monitor comes back as shared_ptr<void>, so the runtime holds it without seeing
    // platform/media types; it lives as long as that pointer is kept.
    Hooks.WatchDeviceChanges = [](std::function<void()> OnChange) -> std::shared_ptr<void> {
        return std::make_shared<platform::media::DeviceChangeMonitor>(std::move(OnChange));
    };
    return Hooks;
}

} // namespace

void InstallComponentWiring()
{
    std::call_once(WiringOnce, [] {
        SetRegistryBaseListener([](const std::string& Base) { SetDeviceRegistryBase(Base); });
        SetDeviceListHooks(MakeDeviceListHooks());
        WiringDone = true;
    });
}

bool ComponentWiringInstalled()
{
    return WiringDone.load();
}

} // namespace quorvid::orvex
