// The capture component's four process-wide device lists: video capture
// devices, audio capture devices, video compressors, audio compressors.
//
// Entries keep their index for the life of the process, so an index the
// application chose (and stored) stays valid across rebuilds: a device that
// disappears stays in its list, marked absent, and is found again by its id
// when it comes back. The id also names the device's settings in the registry
// and binds the device when a graph is built. Ids are made from the device's
// stable identity (the V4L2 by-id name with its serial, the ALSA card id), so
// two devices never share one, and they hold only characters that are safe in
// a store path: the device's own name never reaches a path unfiltered.
//
// V4L2 and ALSA list video and audio devices apart, so no device is ever moved
// from the video list to the audio list: each list owns the presence of all
// its entries, and a rescan rebuilds each capture list exactly once.
//
// Readers may run on any thread: every accessor takes a shared lock and
// returns copies; a rebuild enumerates outside the lock and applies its
// result under the exclusive lock. Rebuilds of one list are serialised.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/media/Compressors.h"
#include "platform/media/devices/CaptureDevices.h"

namespace quorvid::orvex {

enum TDeviceListKind : int {
    dk_VideoCapture = 0,
    dk_AudioCapture = 1,
    dk_VideoCompressor = 2,
    dk_AudioCompressor = 3,
};

// Names of the enumerated categories (the `Category` of a list and its entries).
inline constexpr const char* kVideoInputDeviceCategory = "VideoInputDeviceCategory";
inline constexpr const char* kAudioInputDeviceCategory = "AudioInputDeviceCategory";
inline constexpr const char* kVideoCompressorCategory = "VideoCompressorCategory";
inline constexpr const char* kAudioCompressorCategory = "AudioCompressorCategory";

// Driver model of an enumerated device: kernel-driver devices (every V4L2 and
// ALSA device, the simulated ones too) count as "WDM" and are tagged so.
enum TDriverModel : int { dm_Unknown = 0, dm_WDM = 1, dm_Vfw = 2 };

// One enumerated device or compressor, as a rebuild sees it.
struct TDeviceMoniker {
    std::string DisplayName;   // stable identity of the device
    std::string FriendlyName;  // empty: the entry is skipped (a device without a name)
    bool HasProperties = true; // false: the entry is skipped
    TDriverModel DriverModel = dm_Unknown;
    bool IsDV = false;
    platform::media::VideoDeviceKind VideoKind = platform::media::VideoDeviceKind::Other;
    std::optional<platform::media::CaptureDeviceDescriptor> Device;
    std::optional<platform::media::CompressorDescriptor> Compressor;
};

// Enumerates one category; nullopt when the enumerator itself cannot be
// created (the list then keeps its entries, all marked absent).
using TDeviceEnumerator = std::function<std::optional<std::vector<TDeviceMoniker>>()>;

struct TCapDeviceInfo {
    std::string Id;
    std::string FriendlyName; // as the device gives it (outside input)
    std::string Vendor;
    std::string Model;
    bool IsWDM = false;
    bool WasPresent = false;
    bool IsDV = false;
    bool IsPresent = false;
    int VfwIndex = -1;
    bool InUse = false;
    int DuplicateNumber = 1;
    std::string Category;
    bool AddedByHand = false;
    std::string Clsid;
    // Beside the above: the name shown in the list (one line, whatever the
    // device calls itself), the enumerated identity,
    // the device's kind, and what binds it in a graph (refreshed by every
    // rebuild that finds the device, as its node may change on replugging).
    std::string ListName;
    std::string DisplayName;
    platform::media::VideoDeviceKind VideoKind = platform::media::VideoDeviceKind::Other;
    std::optional<platform::media::CaptureDeviceDescriptor> Device;
    std::optional<platform::media::CompressorDescriptor> Compressor;
};

class TDevices {
public:
    // Sets the fields and runs the first Rebuild. Enumerate defaults to the
    // platform enumeration of the list's kind (capture devices with the
    // simulated ones when switched on, or installed compressors).
    TDevices(int Kind, bool TagDriverModel, const std::string& VfwDriverNamesText,
             const std::string& Exclusions, int EnumFlags, const std::string& Category,
             const std::string& Title, TDeviceEnumerator Enumerate = {});
    ~TDevices();
    TDevices(const TDevices&) = delete;
    TDevices& operator=(const TDevices&) = delete;

    // Marks every entry absent, enumerates, marks found entries present and
    // appends new ones. Compressor lists are put in preferred order by their
    // first build only, so a later rebuild never moves an entry.
    void Rebuild();

    std::string NamesText() const;       // display names, CR LF after each
    std::string NameAt(int Index) const; // "" out of range
    int DeviceCount() const;
    bool FindAndMarkPresent(const std::string& Id);
    int DuplicateNumber(const std::string& FriendlyName) const;
    // Exchanges compressor entries into preferred order (see the source). This
    // changes indices: Rebuild calls it only on the first build.
    void SortPreferred();

    int Kind() const { return kind_; }
    const std::string& Title() const { return title_; }
    const std::string& Category() const { return category_; }
    int PreviousCount() const;
    int Count() const; // enumerated by the current rebuild

    // Copies for the engine and the application.
    std::optional<TCapDeviceInfo> InfoAt(int Index) const;
    std::vector<TCapDeviceInfo> Snapshot() const;
    int IndexOfId(const std::string& Id) const; // -1 when absent
    // Whether the device at Index is there now, asked of a fresh enumeration
    // (the entries follow an unplug only at the next Rebuild, which this
    // leaves alone); false out of range.
    bool IsPresentNow(int Index) const;
    // Marks a device bound (true) or released; false when Index is out of range
    // or, when binding, the device is already in use.
    bool SetInUse(int Index, bool InUse);

private:
    void SortPreferredLocked();
    int DuplicateNumberLocked(const std::string& FriendlyName) const;
    int FindLocked(const std::string& Id) const;

    const int kind_;
    const bool tagDriverModel_;
    std::vector<std::string> vfwDriverNames_;
    const std::string exclusions_;
    const int enumFlags_;
    const std::string category_;
    const std::string title_;
    TDeviceEnumerator enumerate_;

    std::mutex rebuildMutex_;         // one rebuild at a time
    mutable std::shared_mutex mutex_; // guards the fields below
    std::vector<TCapDeviceInfo> entries_;
    int previousCount_ = -1;
    int count_ = 0;
};

// --- free-standing helpers ------------------------------------------------

// DisplayName + FriendlyName keeping only a-z, A-Z, 0-9, blank, "-", "{", "}".
std::string MakeDeviceId(const std::string& DisplayName, const std::string& FriendlyName);
bool NameIsAllowed(const std::string& FriendlyName, const std::string& Exclusions);
bool ParseAvcDevicePath(const std::string& DisplayName, std::string& Vendor, std::string& Model);

// Modes of FindDeviceMoniker.
enum TFindMonikerMode : int {
    fm_ExactName = 0,
    fm_NameContains = 1,
    fm_AllPiecesInName = 2,
    fm_DeviceId = 3,
};
// Enumerates the list kind's category afresh and returns the first device that
// matches Text by Mode (see TFindMonikerMode).
bool FindDeviceMoniker(int Kind, const std::string& Text, int Mode, std::string& FriendlyName,
                       TDeviceMoniker& Moniker);
bool MonikerMatches(const TDeviceMoniker& Moniker, const std::string& Text, int Mode);

// The platform enumeration of a list kind (what TDevices uses by default).
std::optional<std::vector<TDeviceMoniker>> EnumerateCategory(int Kind);

// The compressor lists offer only what can make a recording; earlier versions
// listed every encoder factory, in the same preferred order. The id of the
// entry such a list had at Index on this machine ("" when none), so that an
// index stored then is found again by identity (IndexOfId).
std::string OlderListCompressorId(int Kind, int Index);

// --- the process-wide lists -----------------------------------------------

// Creates the four lists (video capture, audio capture, video compressors,
// audio compressors); each construction runs its first rebuild. Does nothing
// when they exist.
void InitDeviceLists(const std::string& VfwDriverNamesText);
// Frees the four lists (holders of a list keep theirs until they let go).
void FreeDeviceLists();
bool DeviceListsBuilt();

std::shared_ptr<TDevices> VideoCaptureDevices();
std::shared_ptr<TDevices> AudioCaptureDevices();
std::shared_ptr<TDevices> VideoCompressors();
std::shared_ptr<TDevices> AudioCompressors();

// One arrival or removal found by a rescan.
struct TDeviceChange {
    bool IsDeviceArrival = false;
    bool IsVideoDevice = false;
    std::string DeviceName; // the entry's display name in its list
    int DeviceIndex = -1;
};

// The device-change rescan: rebuilds the video capture list, then the audio
// capture list, each exactly once, and returns the arrivals (absent before,
// present now) and removals (present before, absent now): the video list's in
// index order, then the audio list's. Empty when the lists are not built.
std::vector<TDeviceChange> RescanCaptureDevices();

} // namespace quorvid::orvex
