// What the capture component keeps per user in the registry: per-device
// settings tables (video and audio), two global values, the saved state of
// filters, the routing of crossbars, and the version marker of the tree.
//
// Everything lives under one base path ("\Software\TOrvex\" by default) of
// the per-user store of platform/registry. The stored form of each value kind
// is fixed (other versions of the component read the same tree):
//   1 integer  DWORD               3 Boolean  DWORD 0/1
//   2 text     string              4 64-bit   8 bytes binary, little-endian
//   5 block    binary of the block's size, plus DWORD <Name>"Size"
//
// Values a user or another program edited into something unreadable (another
// kind, another size) cost only themselves: each row is read on its own and a
// bad row keeps its default. A block's size is fixed by its owner and is never
// taken from the store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvid::platform {
class RegistryStore;
class Registry;
} // namespace quorvid::platform

namespace quorvid::orvex {

class TDevices;

// --- the store --------------------------------------------------------------

// The store every operation of this module uses: by default the per-user
// store file (and a second file standing in for the machine-wide root).
// Tests and the program may install their own.
void SetOrvexRegistryStore(std::shared_ptr<platform::RegistryStore> UserStore,
                           std::shared_ptr<platform::RegistryStore> MachineStore = nullptr);
std::shared_ptr<platform::RegistryStore> OrvexRegistryStore(bool LocalMachine = false);

// Kinds as ReadRaw reports them.
enum TRegDataKind : int { rdUnknown = 0, rdString = 1, rdExpandString = 2, rdInteger = 3, rdBinary = 4 };

// The component's registry wrapper: one cursor on the store. Every call
// returns false on failure; reads leave their output untouched then.
class TRegistry2 {
public:
    explicit TRegistry2(bool UseLocalMachine = false);
    ~TRegistry2();
    TRegistry2(const TRegistry2&) = delete;
    TRegistry2& operator=(const TRegistry2&) = delete;

    bool OpenKey(std::string_view Key, bool CanCreate);
    bool CreateKey(std::string_view Key);
    bool DeleteKey(std::string_view Key);
    bool DeleteValue(std::string_view Name);
    bool KeyExists(std::string_view Key);
    bool ValueExists(std::string_view Name);

    bool WriteString(std::string_view Name, std::string_view Value);
    bool WriteInteger(std::string_view Name, std::int32_t Value);
    bool WriteBool(std::string_view Name, bool Value);
    bool WriteInt64(std::string_view Name, std::int64_t Value); // 8 raw bytes
    bool WriteBinary(std::string_view Name, const void* Data, std::size_t Size);

    bool ReadRaw(std::string_view Name, std::vector<std::uint8_t>& Data, TRegDataKind& Kind);
    bool ReadString(std::string_view Name, std::string& Value);
    bool ReadInteger(std::string_view Name, std::int32_t& Value);
    bool ReadBool(std::string_view Name, bool& Value);
    bool ReadInt64(std::string_view Name, std::int64_t& Value);
    // Only when the stored block has exactly ExpectedSize bytes.
    bool ReadBinary(std::string_view Name, void* Buffer, std::size_t ExpectedSize);
    bool GetDataInfo(std::string_view Name, TRegDataKind& Kind, std::size_t& Size);

    platform::Registry& Raw() { return *Registry_; }

private:
    std::unique_ptr<platform::Registry> Registry_;
};

// --- paths ------------------------------------------------------------------

inline constexpr std::string_view kDefaultRegistryBase = "\\Software\\TOrvex\\";
// Normalised to begin and end with "\"; a value shorter than 3 characters
// restores the default.
void SetRegistryBasePath(std::string_view Base);
std::string GetRegistryBasePath();
std::string VersionKeyPath();
std::string GlobalKeyPath();
std::string DevicesKeyPath();
std::string DeviceKeyPath(std::string_view DeviceId);
// The key of entry Index of a device list (DeviceKeyPath of its id); "" when
// Index is out of range.
std::string RegistryKeyOf(const TDevices& List, int Index);
std::string ThirdPartyFilterKey(std::string_view ClsidText);
std::string MPEGWriterKey(std::string_view WriterName);
// A key name from outside text (device or filter names): backslashes and
// control characters are dropped, so the text can never reach another key.
std::string SanitizeKeyName(std::string_view Name);

// --- settings tables --------------------------------------------------------

enum TSettingsKind : int { sk_Integer = 1, sk_String = 2, sk_Boolean = 3, sk_Int64 = 4, sk_Blob = 5 };

struct TSettingsItem {
    std::string Name;
    int Kind = 0;
    std::int32_t IntValue = 0;
    std::string StrValue;
    bool BoolValue = false;
    std::int64_t Int64Value = 0;
    std::uint8_t* BlobData = nullptr; // owned by the engine
    std::uint32_t BlobSize = 0;
};

inline constexpr int kVideoTableRows = 57;
inline constexpr int kAudioTableRows = 13;
inline constexpr int kGlobalTableRows = 2;
inline constexpr std::size_t kVideoQualityBlockSize = 240;
inline constexpr std::size_t kCameraControlBlockSize = 168;
inline constexpr std::int32_t kNotSet = 2147483647;

using TVideoSettingsTable = std::array<TSettingsItem, kVideoTableRows>;
using TAudioSettingsTable = std::array<TSettingsItem, kAudioTableRows>;
using TGlobalSettingsTable = std::array<TSettingsItem, kGlobalTableRows>;

// Rows other code names.
enum TVideoRow : int {
    vr_AudioDeviceAssociated = 0,
    vr_DeviceDiscovered = 8,
    vr_IsVCRHorizontalLockingAvail = 17,
    vr_VideoCrossbarAvail = 32,
    vr_AudioCrossbarAvail = 33,
    vr_LastDiscoveryRow = 33,
    vr_Dummy = 34,
    vr_VideoSize = 35,
    vr_VideoInput = 36,
    vr_ANVVCRHorzLocking = 49,
    vr_ANVOutputEnable = 50,
    vr_AMVideoCrossbar = 51,
    vr_AMAudioCrossbar = 52,
    vr_VideoQualityAuto = 53,
    vr_VideoQualityValues = 54,
    vr_CameraControlAuto = 55,
    vr_CameraControlValues = 56,
};
enum TAudioRow : int { ar_DeviceDiscovered = 0, ar_LastDiscoveryRow = 10, ar_SpeakerBalance = 8 };
enum TGlobalRow : int { gr_LastRecordingFileName = 0, gr_LastClipPlayed = 1 };

// Names, kinds and defaults. The two blocks of the video table are the
// engine's (240 and 168 bytes); their content is left as it is.
void InitVideoTable(TVideoSettingsTable& Table, std::uint8_t* VideoQualityBlock,
                    std::uint8_t* CameraControlBlock);
void InitAudioTable(TAudioSettingsTable& Table);
void InitGlobalTable(TGlobalSettingsTable& Table);

// Reads one row from the current key of Registry; on failure the row keeps
// its value and false comes back.
bool ReadItem(TRegistry2& Registry, TSettingsItem& Item);
// Writes one row to the current key. A kind outside 1..5 writes nothing.
bool WriteItem(TRegistry2& Registry, const TSettingsItem& Item);

// What a load found.
struct TLoadResult {
    bool KeyFound = false;
    int RowsRead = 0;
    std::vector<std::string> MissingRows; // not stored
    std::vector<std::string> BadRows;     // stored, but of another kind or size
};

// Loads a device's table from DeviceKey (its key is never created here). All
// rows are read when StoreDeviceSettingsInRegistry is set, else only the
// rows of what discovery found. Each row that is missing or unreadable keeps
// its current value (the caller has just set the defaults). The result is
// true when the key exists and its "_DeviceDiscovered" row could be read:
// one damaged value never makes the device look undiscovered, which would
// have its whole table rewritten with defaults.
bool LoadVideoDeviceSettings(TVideoSettingsTable& Table, const std::string& DeviceKey,
                             bool StoreDeviceSettingsInRegistry, TLoadResult* Result = nullptr);
bool LoadAudioDeviceSettings(TAudioSettingsTable& Table, const std::string& DeviceKey,
                             bool StoreDeviceSettingsInRegistry, TLoadResult* Result = nullptr);
bool LoadRegistryGlobals(TGlobalSettingsTable& Table);

// Writes every row (in one store update) when the table's "_DeviceDiscovered"
// row is true; false when nothing was written.
bool SaveVideoDeviceSettings(const TVideoSettingsTable& Table, const std::string& DeviceKey);
bool SaveAudioDeviceSettings(const TAudioSettingsTable& Table, const std::string& DeviceKey);
bool SaveRegistryGlobals(const TGlobalSettingsTable& Table);

// --- version marker and tree --------------------------------------------------

// Makes sure base + version text exists. A tree written by another version is
// kept as it is (its values are read row by row like any other); nothing is
// deleted.
bool CheckVersionKey();
// Deletes Path with everything below it, but only when Path lies inside the
// component's own base path (and that base is at least two levels deep);
// anything else is refused and false returned.
bool DeleteRegistryTree(std::string_view Path);

// --- value lists and crossbar routing -----------------------------------------

// "count!v0!v1!...!"; an empty list gives "0!".
std::string EncodeValueList(const std::vector<std::int32_t>& Values);
// Reads Count numbers; false unless the leading count equals Count and every
// number is well formed (a bad element becomes kNotSet).
bool DecodeValueList(std::vector<std::int32_t>& Values, int Count, std::string_view Text);

// The routing operations of a crossbar, as this module needs them.
class ICrossbarRouting {
public:
    virtual ~ICrossbarRouting() = default;
    virtual int OutputPinCount() const = 0;
    virtual int InputPinCount() const = 0;
    virtual int RoutedTo(int Output) const = 0; // -1: not routed
    virtual bool Route(int Output, int Input) = 0;
};
std::string SaveCrossbarRouting(const ICrossbarRouting& Crossbar);

// What a restore did with each stored route.
struct TRoutingRestore {
    bool TextFits = false;     // the text decoded for this crossbar's output count
    std::vector<int> Applied;  // outputs routed as stored
    std::vector<int> Unrouted; // outputs stored as not routed (-1): nothing to apply
    std::vector<int> Skipped;  // outputs whose stored input the crossbar does not have
    std::vector<int> Failed;   // outputs the crossbar refused to route
};
// Applies a stored routing when it fits the crossbar (same output count),
// route by route. True only when every stored route was applied; an input
// the crossbar does not have is skipped and a route it refuses fails, and
// each is written to the process log. Result, when given, says which.
bool RestoreCrossbarRouting(ICrossbarRouting& Crossbar, std::string_view Text,
                            TRoutingRestore* Result = nullptr);

// --- filter state -------------------------------------------------------------

// A filter or compressor whose settings can be saved as an opaque byte stream.
class IFilterStateStream {
public:
    virtual ~IFilterStateStream() = default;
    virtual bool SaveState(std::vector<std::uint8_t>& State) = 0;
    virtual bool LoadState(const std::vector<std::uint8_t>& State) = 0;
};
// The store is user-editable: a saved state above this size is not loaded.
inline constexpr std::size_t kMaxFilterStateSize = 1u << 20;
// "WDMState" (binary) and "WDMStateSize" (DWORD) under Key (created).
bool SaveFilterState(IFilterStateStream* Filter, const std::string& Key);
bool LoadFilterState(IFilterStateStream* Filter, const std::string& Key);

} // namespace quorvid::orvex
