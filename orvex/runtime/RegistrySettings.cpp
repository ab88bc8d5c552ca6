/*
 * Keeps the engine's settings in a registry-style store: per-device video and audio tables, a
 * global table, a version marker, crossbar routings and opaque filter states. There are two
 * process-wide stores, one per user and one machine-wide, each made lazily or supplied by
 * SetOrvexRegistryStore, and every key path is built from one base path guarded by its own mutex.
 * TRegistry2 wraps a platform Registry bound to one of these stores and adds 8-byte little-endian
 * 64-bit values and size-checked binary reads. Tables are filled with defaults by the Init
 * functions, then overwritten row by row by the Load functions, which keep the default for each
 * missing or unreadable value. The Save functions write a whole table in one store update, and
 * integer lists such as crossbar routings travel as "!"-separated text headed by their count.
 */
#include "orvex/runtime/RegistrySettings.h"

#include "orvex/devices/DeviceLists.h"
#include "orvex/log/ProcessLog.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

namespace quorvid::orvex {

using platform::Registry;
using platform::RegistryStore;
using platform::RegistryValue;
using platform::RegistryValueKind;

// --- the store --------------------------------------------------------------

namespace {

// Guards both store pointers, so a replacement through SetOrvexRegistryStore and a lazy creation
// in OrvexRegistryStore never overlap.
std::mutex StoreMutex;
// Empty until the first query or an explicit set; holders of an earlier store keep it alive
// through their own shared_ptr after a replacement.
std::shared_ptr<RegistryStore> UserStore;
std::shared_ptr<RegistryStore> MachineStore;

std::mutex BaseMutex;
// Always ends in a backslash once SetRegistryBasePath has run, because the path helpers below
// append names directly to it.
std::string BasePath(kDefaultRegistryBase);

} // namespace

// A null argument clears that store, so the next OrvexRegistryStore call makes a default one
// again. A TRegistry2 built earlier keeps the store it was given at construction.
void SetOrvexRegistryStore(std::shared_ptr<RegistryStore> User, std::shared_ptr<RegistryStore> Machine)
{
    std::lock_guard<std::mutex> Lock(StoreMutex);
    UserStore = std::move(User);
    MachineStore = std::move(Machine);
}

// Hands back the same store object to every caller until it is replaced; the machine store and the
// user store are made independently, each on its first request.
std::shared_ptr<RegistryStore> OrvexRegistryStore(bool LocalMachine)
{
    std::lock_guard<std::mutex> Lock(StoreMutex);
    if (LocalMachine) {
        if (!MachineStore) {
            // The machine store sits next to the default user file, in the same folder, under the
            // file name "machine-registry.dat".
            std::filesystem::path File = RegistryStore::defaultFile();
            File.replace_filename("machine-registry.dat");
            MachineStore = std::make_shared<RegistryStore>(File);
        }
        return MachineStore;
    }
    if (!UserStore)
        UserStore = std::make_shared<RegistryStore>();
    return UserStore;
}

// --- TRegistry2 ---------------------------------------------------------------

TRegistry2::TRegistry2(bool UseLocalMachine)
    : Registry_(std::make_unique<Registry>(OrvexRegistryStore(UseLocalMachine)))
{
}

TRegistry2::~TRegistry2() = default;

bool TRegistry2::OpenKey(std::string_view Key, bool CanCreate)
{
    return Registry_->OpenKey(Key, CanCreate);
}
bool TRegistry2::CreateKey(std::string_view Key)
{
    return Registry_->CreateKey(Key);
}
bool TRegistry2::DeleteKey(std::string_view Key)
{
    return Registry_->DeleteKey(Key);
}
bool TRegistry2::DeleteValue(std::string_view Name)
{
    return Registry_->DeleteValue(Name);
}
bool TRegistry2::KeyExists(std::string_view Key)
{
    return Registry_->KeyExists(Key);
}
bool TRegistry2::ValueExists(std::string_view Name)
{
    return Registry_->ValueExists(Name);
}
bool TRegistry2::WriteString(std::string_view Name, std::string_view Value)
{
    return Registry_->WriteString(Name, Value);
}
bool TRegistry2::WriteInteger(std::string_view Name, std::int32_t Value)
{
    return Registry_->WriteInteger(Name, Value);
}
bool TRegistry2::WriteBool(std::string_view Name, bool Value)
{
    return Registry_->WriteBool(Name, Value);
}

// Stored as an 8-byte binary value, least significant byte first; for example 0x0102 becomes 02 01
// 00 00 00 00 00 00. ReadInt64 undoes exactly this layout.
bool TRegistry2::WriteInt64(std::string_view Name, std::int64_t Value)
{
    std::uint8_t Bytes[8];
    const auto U = static_cast<std::uint64_t>(Value);
    for (int I = 0; I < 8; ++I)
        Bytes[I] = static_cast<std::uint8_t>(U >> (8 * I));
    return Registry_->WriteBinary(Name, Bytes, sizeof Bytes);
}

bool TRegistry2::WriteBinary(std::string_view Name, const void* Data, std::size_t Size)
{
    return Registry_->WriteBinary(Name, Data, Size);
}

namespace {

// Maps the platform value kinds onto the four kinds the settings code understands; every other
// platform kind, including None, becomes rdUnknown.
TRegDataKind KindOf(RegistryValueKind Kind)
{
    switch (Kind) {
    case RegistryValueKind::String:
        return rdString;
    case RegistryValueKind::ExpandString:
        return rdExpandString;
    case RegistryValueKind::DWord:
        return rdInteger;
    case RegistryValueKind::Binary:
        return rdBinary;
    default:
        return rdUnknown;
    }
}

} // namespace

// Moves the stored bytes out of the platform value; Data and Kind are left untouched when the
// value cannot be read.
bool TRegistry2::ReadRaw(std::string_view Name, std::vector<std::uint8_t>& Data, TRegDataKind& Kind)
{
    RegistryValue Value;
    if (!Registry_->ReadValue(Name, Value))
        return false;
    Data = std::move(Value.data);
    Kind = KindOf(Value.kind);
    return true;
}

bool TRegistry2::ReadString(std::string_view Name, std::string& Value)
{
    return Registry_->ReadString(Name, Value);
}
bool TRegistry2::ReadInteger(std::string_view Name, std::int32_t& Value)
{
    return Registry_->ReadInteger(Name, Value);
}
bool TRegistry2::ReadBool(std::string_view Name, bool& Value)
{
    return Registry_->ReadBool(Name, Value);
}

bool TRegistry2::ReadInt64(std::string_view Name, std::int64_t& Value)
{
    std::vector<std::uint8_t> Data;
    TRegDataKind Kind = rdUnknown;
    // Only a binary value of exactly 8 bytes counts, so a DWORD written by WriteInteger under the
    // same name is rejected instead of being widened.
    if (!ReadRaw(Name, Data, Kind) || Kind != rdBinary || Data.size() != 8)
        return false;
    std::uint64_t U = 0;
    for (int I = 0; I < 8; ++I)
        U |= static_cast<std::uint64_t>(Data[static_cast<std::size_t>(I)]) << (8 * I);
    Value = static_cast<std::int64_t>(U);
    return true;
}

// Buffer receives data only on success; on any mismatch it keeps its previous contents because the
// bytes first land in a local vector.
bool TRegistry2::ReadBinary(std::string_view Name, void* Buffer, std::size_t ExpectedSize)
{
    std::vector<std::uint8_t> Data;
    TRegDataKind Kind = rdUnknown;
    if (Buffer == nullptr || !ReadRaw(Name, Data, Kind))
        return false;
    // An rdUnknown kind is accepted as well as rdBinary, but the size must match exactly: a
    // 12-byte value asked for as 16 bytes fails.
    if ((Kind != rdBinary && Kind != rdUnknown) || Data.size() != ExpectedSize)
        return false;
    // With ExpectedSize 0 and an empty stored value the read succeeds without copying anything.
    if (ExpectedSize > 0)
        std::memcpy(Buffer, Data.data(), ExpectedSize);
    return true;
}

bool TRegistry2::GetDataInfo(std::string_view Name, TRegDataKind& Kind, std::size_t& Size)
{
    RegistryValueKind Raw = RegistryValueKind::None;
    if (!Registry_->GetDataInfo(Name, Raw, Size))
        return false;
    Kind = KindOf(Raw);
    return true;
}

// --- paths ---------------------------------------------------------------------

void SetRegistryBasePath(std::string_view Base)
{
    std::string Text(Base);
    // A base under 3 characters falls back to kDefaultRegistryBase; otherwise leading and trailing
    // backslashes are added when absent, so "A\B" becomes "\A\B\".
    if (Text.size() < 3) {
        Text = std::string(kDefaultRegistryBase);
    } else {
        if (Text.front() != '\\')
            Text.insert(Text.begin(), '\\');
        if (Text.back() != '\\')
            Text.push_back('\\');
    }
    std::lock_guard<std::mutex> Lock(BaseMutex);
    BasePath = Text;
}

std::string GetRegistryBasePath()
{
    std::lock_guard<std::mutex> Lock(BaseMutex);
    return BasePath;
}

// Removes backslashes and control characters (below 0x20 and 0x7F) so a device id or name always
// forms a single key level; "usb\cam" becomes "usbcam".
std::string SanitizeKeyName(std::string_view Name)
{
    std::string Out;
    for (char C : Name) {
        const auto U = static_cast<unsigned char>(C);
        if (C == '\\' || U < 0x20 || U == 0x7F)
            continue;
        Out += C;
    }
    return Out;
}

// The version key is a direct child of the base, named after the sanitized version text.
std::string VersionKeyPath()
{
    return GetRegistryBasePath() + SanitizeKeyName(kOrvexVersionText);
}
std::string GlobalKeyPath()
{
    return GetRegistryBasePath() + "Global\\";
}
std::string DevicesKeyPath()
{
    return GetRegistryBasePath() + "Devices\\";
}
std::string DeviceKeyPath(std::string_view DeviceId)
{
    return DevicesKeyPath() + SanitizeKeyName(DeviceId);
}
// An index with no device information gives an empty path, which every Load and Save function
// below refuses.
std::string RegistryKeyOf(const TDevices& List, int Index)
{
    const std::optional<TCapDeviceInfo> Info = List.InfoAt(Index);
    return Info ? DeviceKeyPath(Info->Id) : std::string();
}
std::string ThirdPartyFilterKey(std::string_view ClsidText)
{
    return GetRegistryBasePath() + "ThirdPartyFilters\\" + SanitizeKeyName(ClsidText);
}
// Unlike the other helpers, this path ends in a backslash, so callers can append value or subkey
// names to it.
std::string MPEGWriterKey(std::string_view WriterName)
{
    return GetRegistryBasePath() + "MPEGWriter\\" + SanitizeKeyName(WriterName) + "\\";
}

// --- tables ----------------------------------------------------------------------

namespace {

// One row of a default table: its value name, its sk_ kind, and the default that ApplyDefault uses
// for integer or boolean rows.
struct TRowDefault {
    const char* Name;
    int Kind;
    std::int32_t Int;
    bool Bool;
};

// The row order must match the vr_ indices used elsewhere, for example vr_VideoQualityValues and
// vr_DeviceDiscovered, since rows are addressed by position.
constexpr TRowDefault kVideoRows[kVideoTableRows] = {
    {"_AudioDeviceAssociated", sk_String, 0, false},
    {"_AudioInputAssociated", sk_Integer, 0, false},
    {"_AudioInputBalanceAssociated", sk_Integer, 0, false},
    {"_AudioInputLevelAssociated", sk_Integer, 50000, false},
    {"_AudioInputMonoAssociated", sk_Boolean, 0, false},
    {"_AudioInputNameAssociated", sk_String, 0, false},
    {"_SpeakerVolumeAssociated", sk_Integer, 50000, false},
    {"_SpeakerBalanceAssociated", sk_Integer, 0, false},
    {"_DeviceDiscovered", sk_Boolean, 0, false},
    {"_IsVfw", sk_Boolean, 0, false},
    {"_IsDigitalVideoIn", sk_Boolean, 0, false},
    {"_IsDVPal", sk_Boolean, 0, false},
    {"_IsVideoPortAvailable", sk_Boolean, 0, false},
    {"_IsVideoInterlaced", sk_Boolean, 0, false},
    {"_IsTVTunerAvail", sk_Boolean, 0, false},
    {"_IsTVAudioAvail", sk_Boolean, 0, false},
    {"_IsAnalogVideoDecoderAvail", sk_Boolean, 0, false},
    {"_IsVCRHorizontalLockingAvail", sk_Boolean, 0, false},
    {"_IsAudioCrossbarAvail", sk_Boolean, 0, false},
    {"_IsVideoCrossbarAvail", sk_Boolean, 0, false},
    {"_IsVideoQualityAvail", sk_Boolean, 0, false},
    {"_IsCameraControlAvail", sk_Boolean, 0, false},
    {"_IsVideoControlAvail", sk_Boolean, 0, false},
    {"_IsMpegStream", sk_Boolean, 0, false},
    {"_VideoControlCaps", sk_Integer, 0, false},
    {"_VfwCaptureDialogFormat", sk_Boolean, 0, false},
    {"_VfwCaptureDialogSource", sk_Boolean, 0, false},
    {"_VfwCaptureDialogDisplay", sk_Boolean, 0, false},
    {"VideoInputs", sk_String, 0, false},
    {"ExtTransportAvail", sk_Boolean, 0, false},
    {"TimeCodeReaderAvail", sk_Boolean, 0, false},
    {"ANTVFormats", sk_Integer, 0, false},
    {"VIDEOCROSSBARAVAIL", sk_Boolean, 0, false},
    {"AUDIOCROSSBARAVAIL", sk_Boolean, 0, false},
    {"DummyMAYNOTBESAVED", sk_Integer, kNotSet, false},
    {"VideoSize", sk_Integer, 0, false},
    {"VideoInput", sk_Integer, 0, false},
    {"VideoInputName", sk_String, 0, false},
    {"VideoRenderer", sk_Integer, 0, false},
    {"VideoSubtype", sk_Integer, 0, false},
    {"_VideoControlMode", sk_Integer, 0, false},
    {"TVChannel", sk_Integer, 0, false},
    {"TVChannelFreq", sk_Integer, 0, false},
    {"TVInputType", sk_Integer, 0, false},
    {"TVConnectInput", sk_Integer, kNotSet, false},
    {"TVTuningSpace", sk_Integer, 0, false},
    {"TVCountryCode", sk_Integer, 0, false},
    {"TVMode", sk_Integer, 0, false},
    {"ANTVFormat", sk_Integer, 0, false},
    {"ANVVCRHorzLocking", sk_Integer, 0, false},
    {"ANVOutputEnable", sk_Integer, kNotSet, false},
    {"AMVideoCrossbar", sk_String, 0, false},
    {"AMAudioCrossbar", sk_String, 0, false},
    {"VideoQualityAuto", sk_Boolean, 0, true},
    {"VideoQualityValues", sk_Blob, 0, false},
    {"CameraControlAuto", sk_Boolean, 0, true},
    {"CameraControlValues ", sk_Blob, 0, false},
};

// The row order must match the ar_ indices; rows up to ar_LastDiscoveryRow are the ones loaded
// when device settings are not kept in the registry.
constexpr TRowDefault kAudioRows[kAudioTableRows] = {
    {"_DeviceDiscovered", sk_Boolean, 0, false},
    {"AudioInputs", sk_String, 0, false},
    {"AudioInput", sk_Integer, 0, false},
    {"AudioInputBalance", sk_Integer, 0, false},
    {"AudioInputLevel", sk_Integer, 50000, false},
    {"AudioInputMono", sk_Boolean, 0, false},
    {"AudioInputName", sk_String, 0, false},
    {"SpeakerVolume", sk_Integer, 50000, false},
    {"SpeakerBalance", sk_Integer, 0, false},
    {"AudioMute", sk_Boolean, 0, false},
    {"AIsSoundCard", sk_Boolean, 0, false},
    {"DummyMAYNOTBESAVED", sk_Integer, kNotSet, false},
    {"AIsAudioCrossbarAvail", sk_Boolean, 0, false},
};

// Global rows are loaded and saved under GlobalKeyPath rather than under a device key.
constexpr TRowDefault kGlobalRows[kGlobalTableRows] = {
    {"_LastRecordingFileName", sk_String, 0, false},
    {"_LastClipPlayed", sk_String, 0, false},
};

// Sets name, kind and the default of the row's kind; the other fields keep
// what they held.
void ApplyDefault(TSettingsItem& Item, const TRowDefault& Row)
{
    Item.Name = Row.Name;
    Item.Kind = Row.Kind;
    switch (Row.Kind) {
    case sk_Integer:
        Item.IntValue = Row.Int;
        break;
    case sk_String:
        Item.StrValue.clear();
        break;
    case sk_Boolean:
        Item.BoolValue = Row.Bool;
        break;
    case sk_Int64:
        Item.Int64Value = 0;
        break;
    default:
        break;
    }
}

} // namespace

// ApplyDefault sets nothing for blob rows, so their pointers and sizes are set after the loop. The
// caller owns both blocks, and ReadItem copies BlobSize bytes into them, so each must hold at
// least kVideoQualityBlockSize and kCameraControlBlockSize bytes.
void InitVideoTable(TVideoSettingsTable& Table, std::uint8_t* VideoQualityBlock,
                    std::uint8_t* CameraControlBlock)
{
    for (int I = 0; I < kVideoTableRows; ++I)
        ApplyDefault(Table[static_cast<std::size_t>(I)], kVideoRows[I]);
    Table[vr_VideoQualityValues].BlobData = VideoQualityBlock;
    Table[vr_VideoQualityValues].BlobSize = static_cast<std::uint32_t>(kVideoQualityBlockSize);
    Table[vr_CameraControlValues].BlobData = CameraControlBlock;
    Table[vr_CameraControlValues].BlobSize = static_cast<std::uint32_t>(kCameraControlBlockSize);
}

void InitAudioTable(TAudioSettingsTable& Table)
{
    for (int I = 0; I < kAudioTableRows; ++I)
        ApplyDefault(Table[static_cast<std::size_t>(I)], kAudioRows[I]);
}

void InitGlobalTable(TGlobalSettingsTable& Table)
{
    for (int I = 0; I < kGlobalTableRows; ++I)
        ApplyDefault(Table[static_cast<std::size_t>(I)], kGlobalRows[I]);
}

// Reads one row from the key currently open in Registry. On failure the caller treats the row as
// keeping its default, so the call needs no cleanup of its own.
bool ReadItem(TRegistry2& Registry, TSettingsItem& Item)
{
    switch (Item.Kind) {
    case sk_Integer:
        return Registry.ReadInteger(Item.Name, Item.IntValue);
    case sk_String:
        return Registry.ReadString(Item.Name, Item.StrValue);
    case sk_Boolean:
        return Registry.ReadBool(Item.Name, Item.BoolValue);
    case sk_Int64:
        return Registry.ReadInt64(Item.Name, Item.Int64Value);
    case sk_Blob: {
        // The block belongs to the engine and has a fixed size: the stored
        // block must have that size, and so must its stored size value.
        if (Item.BlobData == nullptr || Item.BlobSize == 0)
            return false;
        // A block is stored as two values: the bytes under Name and their length under Name +
        // "Size", both of which StoredValues writes.
        std::int32_t StoredSize = 0;
        if (!Registry.ReadInteger(Item.Name + "Size", StoredSize))
            return false;
        if (StoredSize < 0 || static_cast<std::uint32_t>(StoredSize) != Item.BlobSize)
            return false;
        // The block is read into a temporary buffer first, so the engine's block changes only
        // after every check has passed.
        std::vector<std::uint8_t> Block(Item.BlobSize);
        if (!Registry.ReadBinary(Item.Name, Block.data(), Block.size()))
            return false;
        std::memcpy(Item.BlobData, Block.data(), Block.size());
        return true;
    }
    default:
        return false;
    }
}

namespace {

// The stored values of one row (a block has two).
std::vector<std::pair<std::string, RegistryValue>> StoredValues(const TSettingsItem& Item)
{
    // Produces the name/value pairs for one row in the form ReadItem expects back; a blob row with
    // no block, or a row of an unknown kind, produces nothing.
    std::vector<std::pair<std::string, RegistryValue>> Values;
    switch (Item.Kind) {
    case sk_Integer:
        // Negative integers are written as their 32-bit two's-complement DWORD, for example -1 as
        // 0xFFFFFFFF.
        Values.emplace_back(Item.Name, RegistryValue::dword(static_cast<std::uint32_t>(Item.IntValue)));
        break;
    case sk_String:
        Values.emplace_back(Item.Name, RegistryValue::string(Item.StrValue));
        break;
    case sk_Boolean:
        Values.emplace_back(Item.Name, RegistryValue::dword(Item.BoolValue ? 1u : 0u));
        break;
    // Same 8-byte little-endian layout as TRegistry2::WriteInt64, so ReadInt64 can read it back.
    case sk_Int64: {
        std::uint8_t Bytes[8];
        const auto U = static_cast<std::uint64_t>(Item.Int64Value);
        for (int I = 0; I < 8; ++I)
            Bytes[I] = static_cast<std::uint8_t>(U >> (8 * I));
        Values.emplace_back(Item.Name, RegistryValue::binary(Bytes, sizeof Bytes));
        break;
    }
    case sk_Blob:
        if (Item.BlobData == nullptr)
            break;
        Values.emplace_back(Item.Name, RegistryValue::binary(Item.BlobData, Item.BlobSize));
        Values.emplace_back(Item.Name + "Size", RegistryValue::dword(Item.BlobSize));
        break;
    default:
        break;
    }
    return Values;
}

// Collects every value of the table first, then writes the key and all the values inside one store
// update; the callback returns false at the first step that fails.
template <class Table> bool SaveTable(const Table& Rows, const std::string& Key)
{
    std::vector<std::pair<std::string, RegistryValue>> Values;
    for (const TSettingsItem& Item : Rows)
        for (auto& V : StoredValues(Item))
            Values.push_back(std::move(V));
    std::shared_ptr<RegistryStore> Store = OrvexRegistryStore();
    const platform::RegistryStatus Status = Store->update([&](RegistryStore::Transaction& T) {
        if (!T.createKey(Key))
            return false;
        for (const auto& [Name, Value] : Values)
            if (!T.setValue(Key, Name, Value))
                return false;
        return true;
    });
    // A failure is written to the process log in red, naming the key and the store's message, and
    // the result is returned as false.
    if (!Status)
        WriteLog('\0', kLogRed, "registry: cannot save " + Key + ": " + Status.message);
    return Status.ok();
}

// Reads rows 0 through Last inclusive. Each row ends up in exactly one place: counted in RowsRead,
// listed in BadRows when a value exists but cannot be read as the row's kind, or listed in
// MissingRows.
template <class Table> void LoadRows(TRegistry2& Registry, Table& Rows, int Last, TLoadResult& Result)
{
    for (int I = 0; I <= Last; ++I) {
        TSettingsItem& Item = Rows[static_cast<std::size_t>(I)];
        // Rows whose kind lies outside sk_Integer..sk_Blob are skipped and appear in no list.
        if (Item.Kind < sk_Integer || Item.Kind > sk_Blob)
            continue;
        if (ReadItem(Registry, Item)) {
            ++Result.RowsRead;
        } else if (Registry.ValueExists(Item.Name)) {
            Result.BadRows.push_back(Item.Name);
        } else {
            Result.MissingRows.push_back(Item.Name);
        }
    }
}

void LogBadRows(const std::string& Key, const TLoadResult& Result)
{
    for (const std::string& Name : Result.BadRows)
        WriteLog('\0', kLogRed, "registry: unreadable value ignored, default kept: " + Key + "\\" + Name);
}

// True when Name is in neither MissingRows nor BadRows; a name that was never tried, because it
// lies beyond Last, also counts as read.
bool RowRead(const TLoadResult& Result, const std::string& Name)
{
    return std::find(Result.MissingRows.begin(), Result.MissingRows.end(), Name) ==
               Result.MissingRows.end() &&
           std::find(Result.BadRows.begin(), Result.BadRows.end(), Name) == Result.BadRows.end();
}

} // namespace

// Writes the row's values straight to the store under the wrapped Registry's current path,
// bypassing the per-kind Write methods; a row that yields no values returns false.
bool WriteItem(TRegistry2& Registry, const TSettingsItem& Item)
{
    const auto Values = StoredValues(Item);
    if (Values.empty())
        return false;
    bool Ok = true;
    for (const auto& [Name, Value] : Values)
        Ok = Registry.Raw().store().setValue(Registry.Raw().CurrentPath(), Name, Value).ok() && Ok;
    return Ok;
}

// Returns false when the device key is empty or missing, with KeyFound left false. Otherwise it
// returns whether the _DeviceDiscovered row was read, whatever happened to the other rows.
bool LoadVideoDeviceSettings(TVideoSettingsTable& Table, const std::string& DeviceKey,
                             bool StoreDeviceSettingsInRegistry, TLoadResult* Result)
{
    TLoadResult Local;
    // Without a caller-supplied result a local one is used, and the result is reset so lists from
    // an earlier load never carry over.
    TLoadResult& R = Result != nullptr ? *Result : Local;
    R = TLoadResult{};
    TRegistry2 Registry;
    if (DeviceKey.empty() || !Registry.OpenKey(DeviceKey, false))
        return false;
    R.KeyFound = true;
    // With StoreDeviceSettingsInRegistry false, only rows 0..vr_LastDiscoveryRow are read and the
    // remaining rows keep their defaults.
    LoadRows(Registry, Table, StoreDeviceSettingsInRegistry ? kVideoTableRows - 1 : vr_LastDiscoveryRow, R);
    LogBadRows(DeviceKey, R);
    return RowRead(R, Table[vr_DeviceDiscovered].Name);
}

bool LoadAudioDeviceSettings(TAudioSettingsTable& Table, const std::string& DeviceKey,
                             bool StoreDeviceSettingsInRegistry, TLoadResult* Result)
{
    TLoadResult Local;
    TLoadResult& R = Result != nullptr ? *Result : Local;
    R = TLoadResult{};
    TRegistry2 Registry;
    if (DeviceKey.empty() || !Registry.OpenKey(DeviceKey, false))
        return false;
    R.KeyFound = true;
    LoadRows(Registry, Table, StoreDeviceSettingsInRegistry ? kAudioTableRows - 1 : ar_LastDiscoveryRow, R);
    LogBadRows(DeviceKey, R);
    return RowRead(R, Table[ar_DeviceDiscovered].Name);
}

// True only when the key exists and every global row was read; rows that could be read are applied
// even when the result is false.
bool LoadRegistryGlobals(TGlobalSettingsTable& Table)
{
    TRegistry2 Registry;
    if (!Registry.OpenKey(GlobalKeyPath(), false))
        return false;
    TLoadResult R;
    LoadRows(Registry, Table, kGlobalTableRows - 1, R);
    LogBadRows(GlobalKeyPath(), R);
    return R.BadRows.empty() && R.MissingRows.empty();
}

bool SaveVideoDeviceSettings(const TVideoSettingsTable& Table, const std::string& DeviceKey)
{
    // A table whose _DeviceDiscovered row is false is not saved and gives false, as does an empty
    // device key.
    if (DeviceKey.empty() || !Table[vr_DeviceDiscovered].BoolValue)
        return false;
    return SaveTable(Table, DeviceKey);
}

bool SaveAudioDeviceSettings(const TAudioSettingsTable& Table, const std::string& DeviceKey)
{
    if (DeviceKey.empty() || !Table[ar_DeviceDiscovered].BoolValue)
        return false;
    return SaveTable(Table, DeviceKey);
}

bool SaveRegistryGlobals(const TGlobalSettingsTable& Table)
{
    return SaveTable(Table, GlobalKeyPath());
}

// --- version marker and tree ----------------------------------------------------

bool CheckVersionKey()
{
    // Returns true at once when the version key exists. Otherwise it logs in blue if a tree under
    // the base already exists, then returns whether creating the version key succeeded.
    TRegistry2 Registry;
    const std::string Key = VersionKeyPath();
    if (Registry.KeyExists(Key))
        return true;
    // Settings of other versions are read row by row like any others, so an
    // upgrade keeps the user's device settings.
    if (Registry.KeyExists(GetRegistryBasePath()))
        WriteLog('\0', kLogBlue, "registry tree of another version kept: " + GetRegistryBasePath());
    return Registry.CreateKey(Key);
}

namespace {

// Splits a backslash path into lower-cased levels, dropping empty ones, so "\A\\b\" and "a\B" both
// give {"a","b"}.
std::vector<std::string> KeyParts(std::string_view Path)
{
    std::vector<std::string> Parts;
    std::string Part;
    for (char C : Path) {
        if (C == '\\') {
            if (!Part.empty())
                Parts.push_back(Part);
            Part.clear();
        } else {
            Part += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
        }
    }
    if (!Part.empty())
        Parts.push_back(Part);
    return Parts;
}

} // namespace

// Deletes only the base path itself or a key beneath it, compared level by level without regard to
// case. A base with fewer than two levels refuses every path, and a refusal is logged in red and
// returns false.
bool DeleteRegistryTree(std::string_view Path)
{
    const std::vector<std::string> Base = KeyParts(GetRegistryBasePath());
    const std::vector<std::string> Target = KeyParts(Path);
    const bool Inside = Base.size() >= 2 && Target.size() >= Base.size() &&
                        std::equal(Base.begin(), Base.end(), Target.begin());
    if (!Inside) {
        WriteLog('\0', kLogRed,
                 "registry: refused to delete a tree outside " + GetRegistryBasePath() + ": " +
                     std::string(Path));
        return false;
    }
    TRegistry2 Registry;
    // A key that is already absent counts as deleted and returns true.
    if (!Registry.KeyExists(Path))
        return true;
    return Registry.DeleteKey(Path);
}

// --- value lists and crossbars --------------------------------------------------

std::string EncodeValueList(const std::vector<std::int32_t>& Values)
{
    // The count comes first and every number, the last one included, ends with "!": {3,-1} becomes
    // "2!3!-1!".
    std::string Text = std::to_string(Values.size()) + "!";
    for (std::int32_t V : Values)
        Text += std::to_string(V) + "!";
    return Text;
}

namespace {

// Takes the text up to the next "!" off Text; false when it is not a number.
bool TakeNumber(std::string_view& Text, std::int32_t& Value)
{
    // Takes everything up to the next "!", or the whole rest when none is left, and moves Text
    // past it even when the piece proves not to be a number.
    const std::size_t Mark = Text.find('!');
    const std::string_view Piece = Text.substr(0, Mark);
    Text = Mark == std::string_view::npos ? std::string_view() : Text.substr(Mark + 1);
    if (Piece.empty())
        return false;
    std::string Trimmed(Piece);
    while (!Trimmed.empty() && std::isspace(static_cast<unsigned char>(Trimmed.back())))
        Trimmed.pop_back();
    std::size_t Start = 0;
    while (Start < Trimmed.size() && std::isspace(static_cast<unsigned char>(Trimmed[Start])))
        ++Start;
    const char* First = Trimmed.data() + Start;
    const char* Last = Trimmed.data() + Trimmed.size();
    // Surrounding spaces and one leading "+" are accepted, so " +7 " reads as 7; trailing text
    // ("7x") or a value outside int32 fails.
    if (First != Last && *First == '+')
        ++First;
    auto [End, Ec] = std::from_chars(First, Last, Value);
    return Ec == std::errc() && End == Last && First != Last;
}

} // namespace

// The leading count must equal Count, so "3!1!2!" against a 2-output crossbar fails with Values
// left untouched. After that, every entry that cannot be read stays kNotSet and makes the result
// false, while the others keep their parsed values.
bool DecodeValueList(std::vector<std::int32_t>& Values, int Count, std::string_view Text)
{
    std::int32_t Stored = 0;
    if (Count < 0 || !TakeNumber(Text, Stored) || Stored != Count)
        return false;
    Values.assign(static_cast<std::size_t>(Count), kNotSet);
    bool Ok = true;
    for (int I = 0; I < Count; ++I) {
        std::int32_t V = 0;
        if (TakeNumber(Text, V))
            Values[static_cast<std::size_t>(I)] = V;
        else
            Ok = false;
    }
    return Ok;
}

// Records, for each output pin in order, the value RoutedTo reports, headed by the output count.
std::string SaveCrossbarRouting(const ICrossbarRouting& Crossbar)
{
    const int Outputs = Crossbar.OutputPinCount();
    std::vector<std::int32_t> Values;
    for (int I = 0; I < Outputs; ++I)
        Values.push_back(Crossbar.RoutedTo(I));
    return EncodeValueList(Values);
}

// Fills Result with the outcome of each output. Returns true only when no output was skipped or
// failed; outputs stored as -1 are left as they are, listed as Unrouted, and do not affect the
// result.
bool RestoreCrossbarRouting(ICrossbarRouting& Crossbar, std::string_view Text, TRoutingRestore* Result)
{
    TRoutingRestore Local;
    TRoutingRestore& R = Result != nullptr ? *Result : Local;
    R = TRoutingRestore{};
    const int Outputs = Crossbar.OutputPinCount();
    std::vector<std::int32_t> Values;
    // A negative output count, or text whose count differs from the crossbar's, leaves every
    // output untouched. For example "3!..." against a 2-output crossbar is logged and rejected
    // here with TextFits false.
    if (Outputs < 0 || !DecodeValueList(Values, Outputs, Text)) {
        WriteLog('\0', kLogRed,
                 "crossbar routing not restored, the stored text does not fit " + std::to_string(Outputs) +
                     " outputs: " + std::string(Text));
        return false;
    }
    R.TextFits = true;
    // Example: with 3 inputs and the text "2!1!-1!", output 0 is routed to input 1 and output 1 is
    // listed as Unrouted.
    const int Inputs = Crossbar.InputPinCount();
    for (int I = 0; I < Outputs; ++I) {
        const std::int32_t Input = Values[static_cast<std::size_t>(I)];
        if (Input == -1) {
            R.Unrouted.push_back(I);
            continue;
        }
        // The store is editable by hand: route only to inputs the crossbar has.
        if (Input < 0 || Input >= Inputs) {
            R.Skipped.push_back(I);
            WriteLog('\0', kLogRed,
                     "crossbar output " + std::to_string(I) + " not routed: stored input " +
                         std::to_string(Input) + " does not exist (" + std::to_string(Inputs) + " inputs)");
            continue;
        }
        // A route the crossbar refuses is logged, and the remaining outputs are still attempted.
        if (!Crossbar.Route(I, Input)) {
            R.Failed.push_back(I);
            WriteLog('\0', kLogRed,
                     "crossbar output " + std::to_string(I) + " could not be routed to input " +
                         std::to_string(Input));
            continue;
        }
        R.Applied.push_back(I);
    }
    return R.Skipped.empty() && R.Failed.empty();
}

// --- filter state -------------------------------------------------------------------

bool SaveFilterState(IFilterStateStream* Filter, const std::string& Key)
{
    // Stores the filter's opaque state as WDMState with its length in WDMStateSize. An empty key,
    // a null filter, a failed SaveState or a state above kMaxFilterStateSize all return false
    // without touching the store.
    if (Filter == nullptr || Key.empty())
        return false;
    std::vector<std::uint8_t> State;
    if (!Filter->SaveState(State) || State.size() > kMaxFilterStateSize)
        return false;
    std::shared_ptr<RegistryStore> Store = OrvexRegistryStore();
    const platform::RegistryStatus Status = Store->update([&](RegistryStore::Transaction& T) {
        // The && chain stops at the first step that does not succeed, and that false becomes the
        // callback's result.
        return T.createKey(Key).ok() && T.setValue(Key, "WDMState", RegistryValue::binary(State)).ok() &&
               T.setValue(Key, "WDMStateSize", RegistryValue::dword(static_cast<std::uint32_t>(State.size())))
                   .ok();
    });
    return Status.ok();
}

// Reads the stored length first, and LoadState receives the bytes only when the length is in range
// and the binary value has exactly that size.
bool LoadFilterState(IFilterStateStream* Filter, const std::string& Key)
{
    if (Filter == nullptr || Key.empty())
        return false;
    TRegistry2 Registry;
    if (!Registry.OpenKey(Key, false))
        return false;
    std::int32_t Size = 0;
    if (!Registry.ReadInteger("WDMStateSize", Size))
        return false;
    // The size bound is checked before the buffer is allocated, so an edited WDMStateSize cannot
    // ask for more than kMaxFilterStateSize bytes.
    if (Size < 0 || static_cast<std::size_t>(Size) > kMaxFilterStateSize)
        return false;
    std::vector<std::uint8_t> State(static_cast<std::size_t>(Size));
    if (!Registry.ReadBinary("WDMState", State.data(), State.size()))
        return false;
    return Filter->LoadState(State);
}

} // namespace quorvid::orvex
