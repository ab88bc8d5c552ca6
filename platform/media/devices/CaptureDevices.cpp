/*
 * Lists capture devices and watches for them coming and going. Video devices come from V4L2 nodes
 * (named by GStreamer's v4l2deviceprovider under the real root, otherwise found by scanning
 * Root/dev), audio devices come from ALSA capture PCMs queried through each card's control node,
 * and DV decks are added under the real root. Registered providers' devices are appended last.
 * Each descriptor gets a stable key, a display name built from the escaped key, and a sysfs
 * hardware path. DeviceChangeMonitor polls a fingerprint of device nodes on its own thread, while
 * NotifyCaptureDeviceChange reaches the same callbacks through a shared list of weak pointers.
 */
#include "platform/media/devices/CaptureDevices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gst/gst.h>
#include <linux/videodev2.h>
#include <sound/asound.h>

#include "platform/log/Log.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/devices/CaptureDeviceProviders.h"
#include "platform/media/devices/TapeTransport.h"

namespace fs = std::filesystem;

namespace quorvid::platform::media {

namespace {

const LogCategory kLog{"media"};

// --- change monitors ----------------------------------------------------------

struct MonitorShared {
    std::mutex mutex; // held while the callback runs, so destruction waits for it
    // Cleared by the monitor's destructor while the mutex is held; after that, notify returns
    // without calling anything.
    bool alive = true;
    DeviceChangeMonitor::Callback callback;
    // Runs on the watching thread or a notifying provider's: whatever the
    // callback throws stops here.
    void notify() noexcept
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!alive || !callback)
            return;
        try {
            callback();
        } catch (const std::exception& error) {
            logError(kLog, std::string("device change notice failed: ") + error.what());
        } catch (...) {
            logError(kLog, "device change notice failed");
        }
    }
};

std::mutex& MonitorsMutex()
{
    static std::mutex mutex;
    return mutex;
}
// Holds every monitor, guarded by MonitorsMutex. The entries are weak, so a destroyed monitor's
// entry simply expires; expired entries are removed when a new monitor is constructed.
std::vector<std::weak_ptr<MonitorShared>>& Monitors()
{
    static std::vector<std::weak_ptr<MonitorShared>> monitors;
    return monitors;
}

void NotifyMonitors()
{
    // Live monitors are copied while the list lock is held and notified after it is released. A
    // callback that constructs a monitor takes MonitorsMutex, which would deadlock on this
    // non-recursive mutex if the lock were still held.
    std::vector<std::shared_ptr<MonitorShared>> live;
    {
        std::lock_guard<std::mutex> lock(MonitorsMutex());
        for (auto& weak : Monitors())
            if (auto shared = weak.lock())
                live.push_back(shared);
    }
    for (auto& monitor : live)
        monitor->notify();
}

// Returns empty for text that is all whitespace; "  abc\n" becomes "abc".
std::string Trim(std::string Text)
{
    const auto first = Text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = Text.find_last_not_of(" \t\r\n");
    return Text.substr(first, last - first + 1);
}

// Text of a fixed-size field a driver filled; never reads past the field,
// whether or not the driver ended it with a NUL.
template <std::size_t N> std::string FieldText(const unsigned char (&Field)[N])
{
    const auto* text = reinterpret_cast<const char*>(Field);
    return Trim(std::string(text, ::strnlen(text, N)));
}

bool IsSystemRoot(const fs::path& Root)
{
    // The path is compared in lexically normalised form, so a spelling that normalises to "/" also
    // counts as the system root.
    return Root.lexically_normal() == fs::path("/");
}

// A file that is missing or unreadable gives an empty string.
std::string ReadFirstLine(const fs::path& File)
{
    std::ifstream in(File);
    std::string line;
    if (in)
        std::getline(in, line);
    return Trim(line);
}

// --- V4L2 ---------------------------------------------------------------------

// Video nodes that GStreamer's V4L2 provider offers as video sources; empty
// when the provider is missing (the caller then scans /dev itself).
std::optional<std::vector<std::string>> V4l2NodesFromGStreamer()
{
    // nullopt here, when media cannot be initialised or the provider is missing, sends the caller
    // to its own scan of /dev.
    if (!InitialiseMedia())
        return std::nullopt;
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("v4l2deviceprovider");
    if (!provider)
        return std::nullopt;
    std::vector<std::string> nodes;
    bool complete = true;
    GList* devices = gst_device_provider_get_devices(provider);
    for (GList* item = devices; item; item = item->next) {
        GstDevice* device = GST_DEVICE(item->data);
        if (!gst_device_has_classes(device, "Video/Source"))
            continue;
        // The node path is taken from device.path, with api.v4l2.path as the fallback.
        const gchar* path = nullptr;
        GstStructure* properties = gst_device_get_properties(device);
        if (properties) {
            path = gst_structure_get_string(properties, "device.path");
            if (!path)
                path = gst_structure_get_string(properties, "api.v4l2.path");
            if (path)
                nodes.emplace_back(path);
        }
        // A single video source without a path makes the whole result nullopt rather than a
        // partial list.
        complete = complete && path;
        if (properties)
            gst_structure_free(properties);
    }
    // Frees the device list, dropping each device's reference, and then releases the provider.
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(provider);
    // A device whose node the provider does not name: look at the nodes ourselves.
    if (!complete)
        return std::nullopt;
    return nodes;
}

} // namespace

// Loads the v4l2deviceprovider plugin feature ahead of its first use; it returns quietly when
// media or the factory is unavailable. The loaded feature comes back as a new reference, which is
// released.
void PreloadCaptureDeviceProviders()
{
    if (!InitialiseMedia())
        return;
    GstDeviceProviderFactory* factory = gst_device_provider_factory_find("v4l2deviceprovider");
    if (!factory)
        return;
    if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory)))
        gst_object_unref(loaded);
    gst_object_unref(factory);
}

namespace {

// Accepts only "video" followed by one or more digits: video0 and video12 match, while "video" and
// "videoX" do not. A missing directory gives an empty list, because the error is only recorded.
std::vector<std::string> V4l2NodesFromDev(const fs::path& Root)
{
    std::vector<std::string> nodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Root / "dev", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) == 0 && name.size() > 5 &&
            std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            nodes.push_back(entry.path().string());
    }
    return nodes;
}

// Real node path -> its /dev/v4l/by-id link name (the name holds the USB serial).
std::map<std::string, std::string> V4l2ByIdNames(const fs::path& Root)
{
    std::map<std::string, std::string> names;
    std::error_code error;
    // Each by-id link is resolved to its real node path. A link that cannot be resolved is
    // skipped.
    for (const auto& entry : fs::directory_iterator(Root / "dev" / "v4l" / "by-id", error)) {
        std::error_code resolveError;
        const fs::path target = fs::canonical(entry.path(), resolveError);
        if (!resolveError)
            names.emplace(target.string(), entry.path().filename().string());
    }
    return names;
}

std::optional<CaptureDeviceDescriptor> DescribeV4l2Node(const std::string& Node,
                                                        const std::map<std::string, std::string>& ById,
                                                        const fs::path& Root)
{
    // The node is opened only for VIDIOC_QUERYCAP and closed at once. O_NONBLOCK keeps the open
    // call from blocking.
    const int fd = ::open(Node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    v4l2_capability caps{};
    const bool queried = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    ::close(fd);
    if (!queried)
        return std::nullopt;
    // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone; otherwise the
    // whole-device capabilities are used. Nodes without video capture are dropped.
    const std::uint32_t deviceCaps =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    if (!(deviceCaps & V4L2_CAP_VIDEO_CAPTURE))
        return std::nullopt;

    std::error_code error;
    const std::string canonical = fs::canonical(Node, error).string();
    std::string key;
    // The lookup uses the canonical path, or the given path when resolving fails. A by-id name is
    // preferred as the key when one exists.
    if (auto found = ById.find(error ? Node : canonical); found != ById.end()) {
        key = found->second;
    } else {
        const std::string nodeName = fs::path(Node).filename().string();
        const fs::path sysfs = Root / "sys" / "class" / "video4linux" / nodeName;
        const std::string busInfo = FieldText(caps.bus_info);
        // The serial is read from the directory above the node's sysfs device; an empty result
        // leaves it out of the key.
        std::string serial = ReadFirstLine(sysfs / "device" / ".." / "serial");
        const std::string index = ReadFirstLine(sysfs / "index");
        // Fallback key: bus info "pci-1", serial "7" and index "0" give "pci-1-7-index0". When the
        // driver reports no bus info, the node path itself becomes the key.
        if (!busInfo.empty()) {
            key = busInfo;
            if (!serial.empty())
                key += "-" + serial;
            if (!index.empty())
                key += "-index" + index;
        } else {
            key = Node;
        }
    }

    CaptureDeviceDescriptor device;
    device.deviceClass = DeviceClass::VideoCapture;
    device.stableKey = key;
    // The display name comes from the key alone, so two nodes with the same key collide;
    // EnumerateV4l2Devices keeps only the first of them.
    device.displayName = MakeDisplayName("v4l2", key);
    device.friendlyName = FieldText(caps.card);
    // When the driver gives no card name, the node's file name, such as "video0", is used instead.
    if (device.friendlyName.empty())
        device.friendlyName = fs::path(Node).filename().string();
    device.devicePath = Node;
    device.sourceFactory = "v4l2src";
    device.sourceProperties = {{"device", Node}};
    device.hardware =
        CaptureHardwarePath(Root / "sys" / "class" / "video4linux" / fs::path(Node).filename() / "device");
    return device;
}

std::vector<CaptureDeviceDescriptor> EnumerateV4l2Devices(const fs::path& Root)
{
    // GStreamer's provider knows only this machine's own nodes.
    std::vector<std::string> nodes;
    // GStreamer is asked only when Root is the system root; otherwise, or when GStreamer gives
    // nullopt, Root/dev is scanned.
    if (auto fromGst = IsSystemRoot(Root) ? V4l2NodesFromGStreamer() : std::nullopt)
        nodes = std::move(*fromGst);
    else
        nodes = V4l2NodesFromDev(Root);
    // Sorting and then removing adjacent duplicates gives a fixed order and lists each node once.
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    const auto byId = V4l2ByIdNames(Root);
    std::vector<CaptureDeviceDescriptor> devices;
    std::set<std::string> keys;
    // A device whose display name has already been seen is dropped, so the first in sorted node
    // order wins.
    for (const auto& node : nodes)
        if (auto device = DescribeV4l2Node(node, byId, Root);
            device && keys.insert(device->displayName).second)
            devices.push_back(std::move(*device));
    return devices;
}

// --- ALSA ---------------------------------------------------------------------

// Card numbers of the ALSA control nodes under Root/dev/snd, in order.
std::vector<int> AlsaCardNumbers(const fs::path& Root)
{
    std::vector<int> cards;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Root / "dev" / "snd", error)) {
        const std::string name = entry.path().filename().string();
        // Accepts "controlC" followed by one to three digits, such as controlC0 or controlC12. The
        // length limit also keeps stoi well within int.
        if (name.rfind("controlC", 0) != 0 || name.size() == 8 || name.size() > 11 ||
            !std::all_of(name.begin() + 8, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        cards.push_back(std::stoi(name.substr(8)));
    }
    std::sort(cards.begin(), cards.end());
    return cards;
}

// Capture PCMs of every card, asked of the card's control node as ALSA's own
// control interface asks it.
std::vector<CaptureDeviceDescriptor> EnumerateAlsaCaptureDevices(const fs::path& Root)
{
    std::vector<CaptureDeviceDescriptor> devices;
    // Cards are visited in ascending number order.
    for (const int card : AlsaCardNumbers(Root)) {
        const fs::path node = Root / "dev" / "snd" / ("controlC" + std::to_string(card));
        const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        snd_ctl_card_info cardInfo{};
        // A card whose info query fails is skipped.
        if (::ioctl(fd, SNDRV_CTL_IOCTL_CARD_INFO, &cardInfo) < 0) {
            ::close(fd);
            continue;
        }
        const std::string cardId = FieldText(cardInfo.id);
        const std::string cardName = FieldText(cardInfo.name);
        struct Pcm {
            int device;
            std::string name;
        };
        std::vector<Pcm> pcms;
        // PCM_NEXT_DEVICE starts from -1 and returns the next device number. The loop ends when it
        // returns -1 or the ioctl fails.
        int pcmDevice = -1;
        while (::ioctl(fd, SNDRV_CTL_IOCTL_PCM_NEXT_DEVICE, &pcmDevice) == 0 && pcmDevice >= 0) {
            snd_pcm_info pcmInfo{};
            pcmInfo.device = unsigned(pcmDevice);
            pcmInfo.subdevice = 0;
            pcmInfo.stream = SNDRV_PCM_STREAM_CAPTURE;
            // A device with no capture side answers this query with an error and is skipped.
            // pcmDevice has already advanced, so the loop continues with the next device.
            if (::ioctl(fd, SNDRV_CTL_IOCTL_PCM_INFO, &pcmInfo) < 0)
                continue;
            pcms.push_back({pcmDevice, FieldText(pcmInfo.name)});
        }
        ::close(fd);
        // A card without an id has no stable key, so none of its PCMs are listed.
        if (cardId.empty())
            continue;
        for (const auto& pcm : pcms) {
            CaptureDeviceDescriptor device;
            device.deviceClass = DeviceClass::AudioCapture;
            // Card id "Foo" and device 0 give the key "Foo:0", and the display name "alsa Foo{3A}0
            // ".
            device.stableKey = cardId + ":" + std::to_string(pcm.device);
            device.displayName = MakeDisplayName("alsa", device.stableKey);
            device.friendlyName = cardName.empty() ? cardId : cardName;
            // The PCM name is appended only when the card has more than one capture PCM.
            if (pcms.size() > 1 && !pcm.name.empty())
                device.friendlyName += " (" + pcm.name + ")";
            device.devicePath = "hw:CARD=" + cardId + ",DEV=" + std::to_string(pcm.device);
            device.sourceFactory = "alsasrc";
            // plughw converts rates and sample formats the card does not offer itself.
            device.sourceProperties = {
                {"device", "plughw:CARD=" + cardId + ",DEV=" + std::to_string(pcm.device)}};
            device.hardware = CaptureHardwarePath(Root / "sys" / "class" / "sound" /
                                                  ("card" + std::to_string(card)) / "device");
            devices.push_back(std::move(device));
        }
    }
    // The final order is by display name, not by card number.
    std::sort(devices.begin(), devices.end(),
              [](const auto& a, const auto& b) { return a.displayName < b.displayName; });
    return devices;
}

// Cheap fingerprint of the capture hardware: the device nodes that appear and
// disappear with it.
std::string HardwareFingerprint(const fs::path& Root)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Root / "dev", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) == 0)
            names.push_back(name);
    }
    for (const auto& entry : fs::directory_iterator(Root / "dev" / "snd", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("pcmC", 0) == 0 || name.rfind("controlC", 0) == 0)
            names.push_back("snd/" + name);
    }
    for (const auto& entry : fs::directory_iterator(Root / "dev" / "v4l" / "by-id", error))
        names.push_back("by-id/" + entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& name : names)
        text += name + "\n";
    return text;
}

} // namespace

// Keeps ASCII letters, digits and '-', and writes every other byte as {HH} in uppercase hex: "a b"
// becomes "a{20}b". Braces and spaces are escaped too, so the result never contains a space.
std::string EscapeDeviceKey(const std::string& Key)
{
    static const char* hex = "0123456789ABCDEF";
    std::string escaped;
    for (unsigned char c : Key) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
            escaped += char(c);
        } else {
            escaped += '{';
            escaped += hex[c >> 4];
            escaped += hex[c & 15];
            escaped += '}';
        }
    }
    return escaped;
}

std::string MakeDisplayName(const std::string& Scheme, const std::string& Key)
{
    // ("alsa", "Foo:0") gives "alsa Foo{3A}0 ", with a space after the scheme and a trailing space
    // after the key.
    return Scheme + " " + EscapeDeviceKey(Key) + " ";
}

// Returns an empty string when the link cannot be resolved.
std::string CaptureHardwarePath(const fs::path& DeviceLink)
{
    std::error_code error;
    const fs::path target = fs::canonical(DeviceLink, error);
    if (error || target.empty())
        return {};
    // A USB interface is named after its device: "<device>:<configuration>.<interface>".
    const std::string name = target.filename().string();
    const std::string parent = target.parent_path().filename().string();
    const auto colon = name.find(':');
    // A USB interface directory such as ".../1-2/1-2:1.0" is replaced by its parent ".../1-2", so
    // every interface of one USB device maps to the same path.
    if (colon != std::string::npos && !parent.empty() && name.compare(0, colon, parent) == 0 &&
        colon == parent.size())
        return target.parent_path().string();
    return target.string();
}

std::vector<CaptureDeviceDescriptor> EnumerateCaptureDevices(DeviceClass Class)
{
    return EnumerateCaptureDevices(Class, DeviceRoot());
}

std::vector<CaptureDeviceDescriptor> EnumerateCaptureDevices(DeviceClass Class, const fs::path& Root)
{
    // Every class other than VideoCapture is enumerated as ALSA audio.
    std::vector<CaptureDeviceDescriptor> devices =
        Class == DeviceClass::VideoCapture ? EnumerateV4l2Devices(Root) : EnumerateAlsaCaptureDevices(Root);
    // DV decks on IEEE 1394 are found on the buses themselves, not under a
    // device tree a test may point elsewhere.
    if (Class == DeviceClass::VideoCapture && Root == DeviceRoot())
        for (auto& deck : EnumerateAvcTapeDevices()) {
            // Each deck gets a display name with the "dv" scheme and a device path of "ieee1394:"
            // followed by its stable key.
            deck.displayName = MakeDisplayName("dv", deck.stableKey);
            deck.devicePath = "ieee1394:" + deck.stableKey;
            devices.push_back(std::move(deck));
        }
    // Providers' devices follow the machine's, in registration order, and are not checked against
    // it for duplicate names.
    for (const auto& provider : CaptureDeviceProviders()) {
        auto theirs = provider->devices(Class);
        devices.insert(devices.end(), std::make_move_iterator(theirs.begin()),
                       std::make_move_iterator(theirs.end()));
    }
    return devices;
}

// --- DeviceChangeMonitor --------------------------------------------------------

struct DeviceChangeMonitor::Impl {
    // Held by a shared pointer so that Monitors() and any notification in progress can reach it;
    // the destructor marks it dead instead of freeing it out from under them.
    std::shared_ptr<MonitorShared> shared = std::make_shared<MonitorShared>();
    std::thread poller;
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    // Guarded by stopMutex; the poller waits on stopSignal until this becomes true.
    bool stopping = false;
    bool watching = false;
};

DeviceChangeMonitor::DeviceChangeMonitor(Callback OnChange) : impl_(std::make_unique<Impl>())
{
    // The callback is set before the monitor is added to the shared list.
    impl_->shared->callback = std::move(OnChange);
    {
        std::lock_guard<std::mutex> lock(MonitorsMutex());
        auto& monitors = Monitors();
        // Expired entries are pruned on each construction, so the list does not keep growing with
        // destroyed monitors.
        monitors.erase(
            std::remove_if(monitors.begin(), monitors.end(), [](const auto& w) { return w.expired(); }),
            monitors.end());
        monitors.push_back(impl_->shared);
    }
    // Hot-plug shows as device nodes coming and going; one look a second is
    // cheap and works alike for V4L2 and ALSA, with or without udev.
    Impl* impl = impl_.get();
    const fs::path root = DeviceRoot();
    try {
        impl->poller = std::thread([impl, root] {
            // The baseline fingerprint is taken when the thread starts; changes made before that
            // are not reported.
            std::string last = HardwareFingerprint(root);
            std::unique_lock<std::mutex> lock(impl->stopMutex);
            // wait_for with a predicate returns true once stopping is set, which ends the loop; it
            // returns false after a one-second timeout, which triggers a poll. The lock is
            // released during the scan, so the destructor never waits for a fingerprint to finish.
            while (!impl->stopSignal.wait_for(lock, std::chrono::seconds(1),
                                              [impl] { return impl->stopping; })) {
                lock.unlock();
                std::string now = HardwareFingerprint(root);
                if (now != last) {
                    last = std::move(now);
                    // The callback runs under the shared mutex only, not under stopMutex.
                    impl->shared->notify();
                }
                lock.lock();
            }
        });
        impl->watching = true;
    } catch (const std::system_error& error) {
        impl->watching = false;
        logWarning(kLog, std::string("capture devices coming and going are not watched: ") + error.what());
    }
}

// Sets stopping under the lock, wakes the poller and joins it. It then takes the shared mutex,
// which waits out a callback running on another thread, before clearing alive so that later
// notices do nothing.
DeviceChangeMonitor::~DeviceChangeMonitor()
{
    {
        std::lock_guard<std::mutex> lock(impl_->stopMutex);
        impl_->stopping = true;
    }
    impl_->stopSignal.notify_all();
    if (impl_->poller.joinable())
        impl_->poller.join();
    std::lock_guard<std::mutex> lock(impl_->shared->mutex);
    impl_->shared->alive = false;
}

bool DeviceChangeMonitor::watchingHardware() const
{
    return impl_->watching;
}

void NotifyCaptureDeviceChange()
{
    NotifyMonitors();
}

bool IsDvCamcorder(const CaptureDeviceDescriptor& Device)
{
    if (Device.deviceClass != DeviceClass::VideoCapture)
        return false;
    // A provider's device is judged by its provider; any other device counts as a DV camcorder
    // only when its source factory is dv1394src.
    if (auto provider = ProviderOf(Device))
        return provider->isDvCamcorder(Device);
    return Device.sourceFactory == "dv1394src";
}

} // namespace quorvid::platform::media
