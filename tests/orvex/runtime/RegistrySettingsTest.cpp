// The component's registry settings: every kind round-trips with its stored
// form, damaged or hand-edited values cost only themselves, the tree is never
// wiped, and stored routings and filter states are checked before use.
#include "tests/orvex/runtime/RuntimeFakeEngine.h"

#include "orvex/devices/DeviceLists.h"
#include "orvex/runtime/RegistrySettings.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>

using namespace quorvid::orvex;
using quorvid::platform::Registry;
using quorvid::platform::RegistryStore;
using quorvid::platform::RegistryValue;
using quorvid::platform::RegistryValueKind;

namespace {

// Each test gets its own registry file in a fresh temporary folder, and tables rebuilt from their
// defaults, so nothing one test writes is seen by the next.
class RegistrySettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Sets the process-wide environment once; the store made next then replaces the
        // process-wide store for this test only.
        quorvid::orvex::test::UseTestHome();
        Store = std::make_shared<RegistryStore>(Dir / "registry.dat");
        SetOrvexRegistryStore(Store);
        // Restores the default base path, since some tests below change it and the setting
        // outlives a test.
        SetRegistryBasePath("");
        // The video table's two blob rows point into Quality and Camera, so loading fills those
        // arrays rather than the table itself.
        InitVideoTable(Video, Quality.data(), Camera.data());
        InitAudioTable(Audio);
    }
    // Drops the shared store so that nothing writes into this test's folder after the folder is
    // removed.
    void TearDown() override { SetOrvexRegistryStore(nullptr); }

    // Reads a value straight from the store, bypassing the settings code; getValue's result is not
    // checked, so a missing value comes back as a default-built RegistryValue.
    RegistryValue Stored(const std::string& Path, const std::string& Name)
    {
        RegistryValue V;
        Store->getValue(Path, Name, V);
        return V;
    }

    // Declared before Store, so the folder exists when SetUp opens registry.dat inside it.
    quorvid::test::TempDir Dir;
    std::shared_ptr<RegistryStore> Store;
    std::array<std::uint8_t, kVideoQualityBlockSize> Quality{};
    std::array<std::uint8_t, kCameraControlBlockSize> Camera{};
    TVideoSettingsTable Video;
    TAudioSettingsTable Audio;
    const std::string Key = DeviceKeyPath("USB Camera {0815}");
};

// Rows are pinned by index: rows 34, 44 and 50 start unset (kNotSet), row 53 starts true, and the
// two blob rows carry block sizes of 240 and 168 bytes.
TEST_F(RegistrySettings, TablesHaveTheirNamesKindsAndDefaults)
{
    EXPECT_EQ(Video[0].Name, "_AudioDeviceAssociated");
    EXPECT_EQ(Video[3].IntValue, 50000);
    EXPECT_EQ(Video[34].Name, "DummyMAYNOTBESAVED");
    EXPECT_EQ(Video[34].IntValue, kNotSet);
    EXPECT_EQ(Video[44].IntValue, kNotSet);
    EXPECT_EQ(Video[50].IntValue, kNotSet);
    EXPECT_TRUE(Video[53].BoolValue);
    EXPECT_EQ(Video[54].BlobSize, 240u);
    // The trailing space belongs to the name; the size value stored beside it appends "Size"
    // directly, giving "CameraControlValues Size".
    EXPECT_EQ(Video[56].Name, "CameraControlValues ");
    EXPECT_EQ(Video[56].BlobSize, 168u);
    EXPECT_EQ(Audio[4].Name, "AudioInputLevel");
    EXPECT_EQ(Audio[4].IntValue, 50000);
    EXPECT_EQ(Audio[12].Name, "AIsAudioCrossbarAvail");
    EXPECT_EQ(GlobalKeyPath(), "\\Software\\TOrvex\\Global\\");
    // Backslashes are removed from the device id, so "a\\..\\b" becomes one key, "a..b", directly
    // below Devices rather than extra key levels.
    EXPECT_EQ(DeviceKeyPath("a\\..\\b"), "\\Software\\TOrvex\\Devices\\a..b");
}

TEST_F(RegistrySettings, EveryKindRoundTripsInItsStoredForm)
{
    Video[vr_DeviceDiscovered].BoolValue = true;
    // Row 1 is stored under "_AudioInputAssociated" as a DWORD, so -7 appears below as its 32-bit
    // two's complement, 0xFFFFFFF9.
    Video[1].IntValue = -7;
    Video[28].StrValue = "Composite\r\nS-Video\r\nTuner ü";
    Video[35].IntValue = 3;
    Video[53].BoolValue = false;
    // Counting fills give every byte a distinct value, so a shifted or truncated copy of either
    // block fails the comparison.
    std::iota(Quality.begin(), Quality.end(), 1);
    std::iota(Camera.begin(), Camera.end(), 100);
    // A 64-bit item belongs to no table; it goes through WriteItem and ReadItem directly on an
    // open key.
    TSettingsItem Wide{"Wide", sk_Int64, 0, "", false, -0x123456789ALL, nullptr, 0};
    ASSERT_TRUE(SaveVideoDeviceSettings(Video, Key));
    {
        TRegistry2 R;
        ASSERT_TRUE(R.OpenKey(Key, false));
        ASSERT_TRUE(WriteItem(R, Wide));
    }

    // The stored form, byte for byte.
    EXPECT_EQ(Stored(Key, "_AudioInputAssociated"), RegistryValue::dword(0xFFFFFFF9u));
    // Bools are stored as DWORD 1 or 0.
    EXPECT_EQ(Stored(Key, "_DeviceDiscovered"), RegistryValue::dword(1));
    EXPECT_EQ(Stored(Key, "VideoQualityAuto"), RegistryValue::dword(0));
    // Line breaks and non-ASCII text are kept exactly as written.
    EXPECT_EQ(Stored(Key, "VideoInputs"), RegistryValue::string("Composite\r\nS-Video\r\nTuner ü"));
    // Each blob is stored as a binary value plus a DWORD whose name is the blob's name with "Size"
    // appended.
    EXPECT_EQ(Stored(Key, "VideoQualityValues"), RegistryValue::binary(Quality.data(), Quality.size()));
    EXPECT_EQ(Stored(Key, "VideoQualityValuesSize"), RegistryValue::dword(240));
    EXPECT_EQ(Stored(Key, "CameraControlValues "), RegistryValue::binary(Camera.data(), Camera.size()));
    EXPECT_EQ(Stored(Key, "CameraControlValues Size"), RegistryValue::dword(168));
    // -0x123456789A in 64-bit two's complement, lowest byte first.
    const std::uint8_t WideBytes[8] = {0x66, 0x87, 0xA9, 0xCB, 0xED, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Stored(Key, "Wide"), RegistryValue::binary(WideBytes, 8));

    std::array<std::uint8_t, kVideoQualityBlockSize> Quality2{};
    std::array<std::uint8_t, kCameraControlBlockSize> Camera2{};
    TVideoSettingsTable Loaded;
    // A second, zero-filled pair of arrays, so equality after loading proves the blobs came from
    // the store.
    InitVideoTable(Loaded, Quality2.data(), Camera2.data());
    TLoadResult Result;
    // With true as the third argument the stored device settings are read, not only discovery;
    // Result lists rows that could not be read and rows with no stored value.
    ASSERT_TRUE(LoadVideoDeviceSettings(Loaded, Key, true, &Result));
    EXPECT_TRUE(Result.BadRows.empty());
    EXPECT_TRUE(Result.MissingRows.empty());
    // Blob rows are checked through the arrays after the loop, not here.
    for (int I = 0; I < kVideoTableRows; ++I) {
        EXPECT_EQ(Loaded[I].IntValue, Video[I].IntValue) << Video[I].Name;
        EXPECT_EQ(Loaded[I].StrValue, Video[I].StrValue) << Video[I].Name;
        EXPECT_EQ(Loaded[I].BoolValue, Video[I].BoolValue) << Video[I].Name;
    }
    EXPECT_EQ(Quality2, Quality);
    EXPECT_EQ(Camera2, Camera);
    TSettingsItem WideBack{"Wide", sk_Int64, 0, "", false, 0, nullptr, 0};
    TRegistry2 R;
    ASSERT_TRUE(R.OpenKey(Key, false));
    ASSERT_TRUE(ReadItem(R, WideBack));
    EXPECT_EQ(WideBack.Int64Value, -0x123456789ALL);

    // Audio and global tables.
    Audio[ar_DeviceDiscovered].BoolValue = true;
    // Audio tables round-trip the same way; a negative balance must survive the DWORD conversion.
    Audio[ar_SpeakerBalance].IntValue = -32767;
    Audio[6].StrValue = "Line In";
    ASSERT_TRUE(SaveAudioDeviceSettings(Audio, DeviceKeyPath("hw:1")));
    TAudioSettingsTable AudioBack;
    InitAudioTable(AudioBack);
    ASSERT_TRUE(LoadAudioDeviceSettings(AudioBack, DeviceKeyPath("hw:1"), true));
    EXPECT_EQ(AudioBack[ar_SpeakerBalance].IntValue, -32767);
    EXPECT_EQ(AudioBack[6].StrValue, "Line In");
    TGlobalSettingsTable Globals;
    InitGlobalTable(Globals);
    Globals[gr_LastRecordingFileName].StrValue = "/home/u/Videos/Quorvid/clip000001.avi";
    ASSERT_TRUE(SaveRegistryGlobals(Globals));
    TGlobalSettingsTable GlobalsBack;
    InitGlobalTable(GlobalsBack);
    EXPECT_TRUE(LoadRegistryGlobals(GlobalsBack));
    EXPECT_EQ(GlobalsBack[gr_LastRecordingFileName].StrValue, "/home/u/Videos/Quorvid/clip000001.avi");
    // A global row that was never set loads back as an empty string.
    EXPECT_EQ(GlobalsBack[gr_LastClipPlayed].StrValue, "");
}

TEST_F(RegistrySettings, UndiscoveredDevicesAreNotSaved)
{
    // A fresh table has DeviceDiscovered false, so saving it is refused and no key is created.
    EXPECT_FALSE(SaveVideoDeviceSettings(Video, Key));
    EXPECT_FALSE(Store->keyExists(Key));
    EXPECT_FALSE(LoadVideoDeviceSettings(Video, Key, true)) << "a missing key loads nothing";
}

TEST_F(RegistrySettings, DamagedValuesCostOnlyThemselves)
{
    Video[vr_DeviceDiscovered].BoolValue = true;
    Video[vr_VideoSize].IntValue = 4;
    Video[vr_VideoInput].IntValue = 2;
    Video[37].StrValue = "S-Video";
    std::fill(Quality.begin(), Quality.end(), 0x11);
    std::fill(Camera.begin(), Camera.end(), 0x22);
    ASSERT_TRUE(SaveVideoDeviceSettings(Video, Key));
    // A hand-edited store.
    const std::vector<std::uint8_t> Big(240, 0x99);
    Store->setValue(Key, "VideoQualityValuesSize", RegistryValue::dword(100000)); // size lies
    Store->setValue(Key, "VideoQualityValues", RegistryValue::binary(Big));
    // This blob is 200 bytes and its size value agrees, but the engine's block is 168, so it is
    // still rejected.
    Store->setValue(Key, "CameraControlValues ", RegistryValue::binary(std::vector<std::uint8_t>(200, 0x77)));
    Store->setValue(Key, "CameraControlValues Size", RegistryValue::dword(200));
    Store->setValue(Key, "VideoInput", RegistryValue::string("two")); // wrong kind
    Store->setValue(Key, "VideoInputName", RegistryValue::dword(5));  // wrong kind
    Store->setValue(Key, "TVChannel", RegistryValue::qword(7));       // wrong kind
    Store->deleteValue(Key, "TVMode");                                // missing row

    std::array<std::uint8_t, kVideoQualityBlockSize> Q{};
    std::array<std::uint8_t, kCameraControlBlockSize> C{};
    // Fill patterns unlike what was saved show whether a rejected blob touched the engine's
    // memory.
    std::fill(Q.begin(), Q.end(), 0xAA);
    std::fill(C.begin(), C.end(), 0xBB);
    TVideoSettingsTable Loaded;
    InitVideoTable(Loaded, Q.data(), C.data());
    TLoadResult Result;
    // True means the key was found and the device discovered, even though some rows failed.
    EXPECT_TRUE(LoadVideoDeviceSettings(Loaded, Key, true, &Result))
        << "bad values must not make the device look undiscovered";
    EXPECT_EQ(Loaded[vr_VideoSize].IntValue, 4);
    EXPECT_EQ(Loaded[vr_VideoInput].IntValue, 0) << "default kept";
    EXPECT_EQ(Loaded[37].StrValue, "");
    EXPECT_EQ(Loaded[vr_VideoQualityValues].BlobSize, 240u) << "the store never resizes an engine block";
    EXPECT_EQ(Loaded[vr_CameraControlValues].BlobSize, 168u);
    // Both blobs were rejected, so neither array was written, not even in part.
    EXPECT_TRUE(std::all_of(Q.begin(), Q.end(), [](auto B) { return B == 0xAA; }));
    EXPECT_TRUE(std::all_of(C.begin(), C.end(), [](auto B) { return B == 0xBB; }));
    // Sorted because only the set of names is compared, not the order they were reported in.
    std::sort(Result.BadRows.begin(), Result.BadRows.end());
    EXPECT_EQ(Result.BadRows, (std::vector<std::string>{"CameraControlValues ", "TVChannel", "VideoInput",
                                                        "VideoInputName", "VideoQualityValues"}));
    // A deleted value counts as missing, not bad.
    EXPECT_EQ(Result.MissingRows, (std::vector<std::string>{"TVMode"}));

    // Saving afterwards writes the engine's own block sizes.
    Loaded[vr_DeviceDiscovered].BoolValue = true;
    ASSERT_TRUE(SaveVideoDeviceSettings(Loaded, Key));
    // The 100000 written by hand is replaced by 240 from the engine's own row.
    EXPECT_EQ(Stored(Key, "VideoQualityValuesSize"), RegistryValue::dword(240));
    EXPECT_EQ(Stored(Key, "VideoQualityValues").data.size(), 240u);
}

TEST_F(RegistrySettings, WithoutStoredDeviceSettingsOnlyDiscoveryIsRead)
{
    Video[vr_DeviceDiscovered].BoolValue = true;
    Video[14].BoolValue = true; // _IsTVTunerAvail
    Video[vr_VideoSize].IntValue = 5;
    ASSERT_TRUE(SaveVideoDeviceSettings(Video, Key));
    TVideoSettingsTable Loaded;
    InitVideoTable(Loaded, Quality.data(), Camera.data());
    // With false only discovery rows such as row 14 are read; stored settings such as VideoSize
    // keep their defaults.
    ASSERT_TRUE(LoadVideoDeviceSettings(Loaded, Key, false));
    EXPECT_TRUE(Loaded[14].BoolValue);
    // The stored 5 is ignored and the default 0 remains.
    EXPECT_EQ(Loaded[vr_VideoSize].IntValue, 0);
    Loaded[vr_VideoSize].IntValue = 6;
    ASSERT_TRUE(SaveVideoDeviceSettings(Loaded, Key));
    EXPECT_EQ(Stored(Key, "VideoSize"), RegistryValue::dword(6)) << "still written on save";
}

TEST_F(RegistrySettings, AWholeDamagedStoreLosesNothingElse)
{
    Video[vr_DeviceDiscovered].BoolValue = true;
    ASSERT_TRUE(SaveVideoDeviceSettings(Video, Key));
    // Overwrites the whole registry file; a new store is opened on it so the damaged contents are
    // what gets read.
    std::ofstream(Dir / "registry.dat", std::ios::binary | std::ios::trunc) << "garbage";
    auto Fresh = std::make_shared<RegistryStore>(Dir / "registry.dat");
    // TearDown clears this store just as it would the fixture's.
    SetOrvexRegistryStore(Fresh);
    TVideoSettingsTable Loaded;
    InitVideoTable(Loaded, Quality.data(), Camera.data());
    // The key cannot be found in the damaged store, so loading fails and leaves every row at its
    // default, as row 3's 50000 shows.
    EXPECT_FALSE(LoadVideoDeviceSettings(Loaded, Key, true));
    EXPECT_EQ(Loaded[3].IntValue, 50000);
}

TEST_F(RegistrySettings, VersionChangeKeepsTheTreeAndDeletesStayInside)
{
    Store->setValue(DeviceKeyPath("cam"), "VideoSize", RegistryValue::dword(3));
    Store->createKey("\\Software\\TOrvex\\0.9 old");
    Store->setValue("\\Software\\Other", "Keep", RegistryValue::dword(1));
    // CheckVersionKey creates the version key without removing device settings already in the
    // tree.
    ASSERT_TRUE(CheckVersionKey());
    EXPECT_TRUE(Store->keyExists(VersionKeyPath()));
    EXPECT_EQ(Stored(DeviceKeyPath("cam"), "VideoSize"), RegistryValue::dword(3));

    // Only paths strictly inside the base path may be deleted: the base's parents, the root, a
    // sibling, and a sibling whose name merely starts with "TOrvex" are refused.
    const std::pair<std::string, bool> Deletes[] = {
        {"\\Software\\", false},
        {"\\", false},
        {"\\Software\\Other", false},
        {"\\Software\\TOrvexOther", false},
        {"\\Software\\TOrvex\\ThirdPartyFilters", true},
    };
    for (const auto& [Path, Allowed] : Deletes)
        EXPECT_EQ(DeleteRegistryTree(Path), Allowed) << Path;
    // The refused deletes left the sibling in place.
    EXPECT_TRUE(Store->keyExists("\\Software\\Other"));
    SetRegistryBasePath("\\Software\\"); // too shallow to be ours alone
    EXPECT_FALSE(DeleteRegistryTree("\\Software\\Other"));
    EXPECT_TRUE(Store->keyExists("\\Software\\Other"));
    // A leading and a trailing backslash are added; an empty base restores the default.
    SetRegistryBasePath("My\\Base");
    EXPECT_EQ(GetRegistryBasePath(), "\\My\\Base\\");
    SetRegistryBasePath("");
    EXPECT_EQ(GetRegistryBasePath(), "\\Software\\TOrvex\\");
}

TEST_F(RegistrySettings, DeviceKeysFollowTheTreeAndStayInIt)
{
    // Names that differ only in punctuation, and one that tries to climb out.
    std::vector<TDeviceMoniker> Monikers(3);
    Monikers[0].DisplayName = "v4l2 usb-A{5F}B-1 ";
    Monikers[0].FriendlyName = "Cam: A/B";
    Monikers[1].DisplayName = "v4l2 usb-A{2E}B-1 ";
    Monikers[1].FriendlyName = "Cam A B";
    Monikers[2].DisplayName = "v4l2 x ";
    Monikers[2].FriendlyName = "..\\..\\Run/../etc\"";
    // The list is filled from the three monikers by the lambda given last.
    TDevices List(dk_VideoCapture, true, "", "", 0, kVideoInputDeviceCategory, "video device",
                  [&] { return std::optional(Monikers); });
    ASSERT_EQ(List.DeviceCount(), 3);
    // Two bases show that device keys follow whichever base path is set.
    for (const std::string Base : {"\\Software\\TOrvex\\", "\\Software\\Other\\"}) {
        SetRegistryBasePath(Base);
        for (int I = 0; I < 3; ++I) {
            const std::string Path = RegistryKeyOf(List, I);
            // Every key lies below the base's Devices key.
            ASSERT_EQ(Path.rfind(Base + "Devices\\", 0), 0u) << Path;
            // Base.size() + 8 skips the base and "Devices\\" (8 characters); the device's own key
            // name must hold no separator, dot, colon or quote, so no name can add or climb key
            // levels.
            EXPECT_EQ(Path.substr(Base.size() + 8).find_first_of("\\/.:\""), std::string::npos) << Path;
            // The key equals the one DeviceKeyPath gives for the device's Id.
            EXPECT_EQ(Path, DeviceKeyPath(List.InfoAt(I)->Id));
        }
    }
    // Indexes outside 0..2 give an empty path rather than a key.
    EXPECT_EQ(RegistryKeyOf(List, 3), "");
    EXPECT_EQ(RegistryKeyOf(List, -1), "");
}

// Crossbar that routes by storing Routes[Output] = Input; Route refuses only the input in Refused,
// so any other rejection seen in the tests is made by the code under test.
class FakeCrossbar : public ICrossbarRouting {
public:
    // Every output starts routed to input 0.
    FakeCrossbar(int Outputs, int InputCount)
        : Routes(static_cast<std::size_t>(Outputs), 0), Inputs(InputCount)
    {
    }
    int OutputPinCount() const override { return static_cast<int>(Routes.size()); }
    int InputPinCount() const override { return Inputs; }
    int RoutedTo(int Output) const override { return Routes[static_cast<std::size_t>(Output)]; }
    bool Route(int Output, int Input) override
    {
        if (Input == Refused)
            return false;
        Routes[static_cast<std::size_t>(Output)] = Input;
        return true;
    }
    std::vector<int> Routes;
    int Inputs;
    int Refused = -100; // an input this crossbar refuses to route to
};

TEST(ValueLists, EncodeDecodeAndRestore)
{
    // The count comes first, then each value, every one ended by '!'; an empty list is "0!".
    EXPECT_EQ(EncodeValueList({0, 2, 1}), "3!0!2!1!");
    EXPECT_EQ(EncodeValueList({}), "0!");
    struct Case {
        std::string Text;
        int Count;
        bool Ok;
        std::vector<std::int32_t> Values;
    };
    // Count is what the caller expects: text whose own count differs fails with no values checked,
    // while an unreadable, missing or beyond-32-bit entry fails but becomes kNotSet and readable
    // entries keep their value.
    const Case Cases[] = {
        {"3!0!2!1!", 3, true, {0, 2, 1}},
        {"0!", 0, true, {}},
        {"2!1!0!", 3, false, {}},
        {"2!1!x!", 2, false, {1, kNotSet}},
        {"2!1!", 2, false, {1, kNotSet}},
        {"!1!", 1, false, {}},
        {"2!-1!99999999999!", 2, false, {-1, kNotSet}},
    };
    for (const Case& C : Cases) {
        std::vector<std::int32_t> V;
        EXPECT_EQ(DecodeValueList(V, C.Count, C.Text), C.Ok) << C.Text;
        // Values are compared only where the case lists some or the decode succeeds.
        if (!C.Values.empty() || C.Ok) {
            EXPECT_EQ(V, C.Values) << C.Text;
        }
    }
    FakeCrossbar Two(2, 3);
    // "2!1!0!" routes output 0 to input 1 and output 1 to input 0.
    EXPECT_TRUE(RestoreCrossbarRouting(Two, "2!1!0!"));
    EXPECT_EQ(Two.Routes, (std::vector<int>{1, 0}));
    FakeCrossbar Three(3, 3);
    // Three outputs do not match the stored count of 2, so nothing is routed and every output
    // keeps input 0.
    EXPECT_FALSE(RestoreCrossbarRouting(Three, "2!1!0!"));
    EXPECT_EQ(Three.Routes, (std::vector<int>{0, 0, 0}));
    // Saving reads the routes back into the same text form.
    EXPECT_EQ(SaveCrossbarRouting(Two), "2!1!0!");
}

TEST(ValueLists, ARestoreSucceedsOnlyWhenEveryStoredRouteIsApplied)
{
    struct Case {
        std::string Text;
        bool Ok;
        std::vector<int> Routes, Applied, Unrouted, Skipped, Failed;
    };
    // Three outputs, three inputs, and input 1 refused by the crossbar.
    const Case Cases[] = {
        {"3!2!0!2!", true, {2, 0, 2}, {0, 1, 2}, {}, {}, {}},
        {"3!2!-1!0!", true, {2, 9, 0}, {0, 2}, {1}, {}, {}},
        {"3!2!7!-4!", false, {2, 9, 9}, {0}, {}, {1, 2}, {}},
        {"3!1!0!0!", false, {9, 0, 0}, {1, 2}, {}, {}, {0}},
        {"2!1!0!", false, {9, 9, 9}, {}, {}, {}, {}},
    };
    // Starting from routes {9, 9, 9} shows which outputs were touched: -1 leaves an output
    // unrouted without failing, inputs outside 0..2 are skipped, a refused route is reported as
    // failed, and any skip or failure fails the restore while the other routes are still applied;
    // a count other than 3 applies nothing.
    for (const Case& C : Cases) {
        FakeCrossbar Three(3, 3);
        Three.Routes = {9, 9, 9};
        Three.Refused = 1;
        TRoutingRestore R;
        EXPECT_EQ(RestoreCrossbarRouting(Three, C.Text, &R), C.Ok) << C.Text;
        // TextFits is true exactly when the stored count matches the three outputs.
        EXPECT_EQ(R.TextFits, C.Text.rfind("3!", 0) == 0) << C.Text;
        EXPECT_EQ(Three.Routes, C.Routes) << C.Text;
        EXPECT_EQ(R.Applied, C.Applied) << C.Text;
        EXPECT_EQ(R.Unrouted, C.Unrouted) << C.Text;
        EXPECT_EQ(R.Skipped, C.Skipped) << C.Text;
        EXPECT_EQ(R.Failed, C.Failed) << C.Text;
    }
}

// Filter that hands out State when saved and keeps whatever it is given when loaded, so a test can
// see whether a block reached it.
class FakeFilter : public IFilterStateStream {
public:
    bool SaveState(std::vector<std::uint8_t>& S) override
    {
        S = State;
        return true;
    }
    bool LoadState(const std::vector<std::uint8_t>& S) override
    {
        Loaded = S;
        return true;
    }
    std::vector<std::uint8_t> State, Loaded;
};

TEST_F(RegistrySettings, FilterStateRoundTripsAndHugeSizesAreRefused)
{
    FakeFilter F;
    F.State = {1, 2, 3, 4, 5};
    const std::string K = ThirdPartyFilterKey("{12345678-1234-1234-1234-123456789abc}");
    // The state block's length is stored beside it as WDMStateSize.
    ASSERT_TRUE(SaveFilterState(&F, K));
    EXPECT_EQ(Stored(K, "WDMStateSize"), RegistryValue::dword(5));
    ASSERT_TRUE(LoadFilterState(&F, K));
    EXPECT_EQ(F.Loaded, F.State);
    // Cleared so that it stays empty only if the refused loads below never pass a block on.
    F.Loaded.clear();
    // A size far beyond the stored block is refused.
    Store->setValue(K, "WDMStateSize", RegistryValue::dword(0x7FFFFFFF));
    EXPECT_FALSE(LoadFilterState(&F, K));
    Store->setValue(K, "WDMStateSize", RegistryValue::dword(6)); // does not match the block
    EXPECT_FALSE(LoadFilterState(&F, K));
    // Neither refused load reached LoadState.
    EXPECT_TRUE(F.Loaded.empty());
    // MPEG writer keys also lose their backslashes, sit under the MPEGWriter key and end in a
    // backslash.
    EXPECT_EQ(MPEGWriterKey("Writer\\..\\x"), "\\Software\\TOrvex\\MPEGWriter\\Writer..x\\");
}

} // namespace
