/*
 * Tests TDevices, the per-kind device lists that call an enumerator for monikers, turn each into
 * an entry with a shown name and an id, and keep entries by id across Rebuild so that unplugged
 * devices stay listed and are marked absent. FakeCategory stands in for the enumerator so each
 * test can change what a rebuild sees, and a null result models a failed enumeration. Free helpers
 * for name filtering, AVC path parsing, moniker matching and id making are checked directly. The
 * ProcessLists fixture then covers the process-wide lists built by InitDeviceLists over the
 * simulated platform devices and installed compressors, including rescans that report removals and
 * arrivals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "orvex/devices/DeviceLists.h"
#include "orvex/devices/TextLists.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedDevices.h"
#include "tests/orvex/log/RtfReadBack.h"
#include "tests/support/TempDir.h"

using namespace quorvid::orvex;
namespace media = quorvid::platform::media;

namespace {

// Defaults to dm_WDM, the model whose entries get the " (WDM)" suffix in capture lists.
TDeviceMoniker Moniker(const std::string& DisplayName, const std::string& FriendlyName,
                       TDriverModel Model = dm_WDM)
{
    TDeviceMoniker moniker;
    moniker.DisplayName = DisplayName;
    moniker.FriendlyName = FriendlyName;
    moniker.DriverModel = Model;
    return moniker;
}

// An enumerator whose result the test changes between rebuilds.
struct FakeCategory {
    // Starts as an empty list; setting it to nullopt makes the next enumeration report failure.
    std::optional<std::vector<TDeviceMoniker>> monikers = std::vector<TDeviceMoniker>{};
    TDeviceEnumerator enumerator()
    {
        // Captures this and reads monikers at each call, so the FakeCategory must outlive any list
        // built from it.
        return [this] { return monikers; };
    }
};

// Collects the shown name of each entry from 0 to DeviceCount() - 1.
std::vector<std::string> Names(const TDevices& List)
{
    std::vector<std::string> names;
    for (int i = 0; i < List.DeviceCount(); ++i)
        names.push_back(List.NameAt(i));
    return names;
}

} // namespace

TEST(DeviceLists, TwinWebcamsKeepTheirPlacesAcrossUnplugAndReplug)
{
    FakeCategory category;
    // Same friendly name, different display names: the second entry is shown with " #2".
    category.monikers = std::vector{Moniker("v4l2 usb-Cam-SN1 ", "Cam"), Moniker("v4l2 usb-Cam-SN2 ", "Cam")};
    TDevices list(dk_VideoCapture, true, "", "", 0, kVideoInputDeviceCategory, "video device",
                  category.enumerator());
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Cam (WDM)", "Cam #2 (WDM)"}));
    EXPECT_EQ(list.NamesText(), "Cam (WDM)\r\nCam #2 (WDM)\r\n");
    // PreviousCount here matches the two entries found by the first build.
    EXPECT_EQ(list.PreviousCount(), 2);

    // Unplugging the first camera leaves its entry in place but absent.
    category.monikers = std::vector{Moniker("v4l2 usb-Cam-SN2 ", "Cam")};
    list.Rebuild();
    ASSERT_EQ(list.DeviceCount(), 2);
    auto first = list.InfoAt(0), second = list.InfoAt(1);
    EXPECT_TRUE(first->WasPresent);
    EXPECT_FALSE(first->IsPresent) << "a removal";
    EXPECT_TRUE(second->WasPresent && second->IsPresent);
    EXPECT_EQ(list.PreviousCount(), 2);
    // Count reflects the monikers found by the last enumeration, while DeviceCount still counts
    // the kept entry.
    EXPECT_EQ(list.Count(), 1);

    // Replugging in reverse order: each moniker is matched to its entry by id, so order and names
    // stay.
    category.monikers = std::vector{Moniker("v4l2 usb-Cam-SN2 ", "Cam"), Moniker("v4l2 usb-Cam-SN1 ", "Cam")};
    list.Rebuild();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Cam (WDM)", "Cam #2 (WDM)"}))
        << "found by id, not re-added";
    first = list.InfoAt(0);
    EXPECT_FALSE(first->WasPresent);
    EXPECT_TRUE(first->IsPresent) << "an arrival";
}

TEST(DeviceLists, AnAudioVideoDeviceStaysInTheVideoList)
{
    FakeCategory category;
    category.monikers =
        std::vector{Moniker("v4l2 a ", "Line Audio In"), Moniker("v4l2 b ", "AudioVideo Box")};
    TDevices list(dk_VideoCapture, true, "", "", 0, kVideoInputDeviceCategory, "video device",
                  category.enumerator());
    // A name containing "Audio" is not dropped from the video capture list.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"Line Audio In (WDM)", "AudioVideo Box (WDM)"}));
}

TEST(DeviceLists, NamesWithLineBreaksStayOneEntryALine)
{
    // Device names are the drivers' own text; whatever they hold, entry i of
    // the names text is the device at index i.
    FakeCategory category;
    // Names with CR LF, tab, bell, multibyte line and paragraph separators, and DEL, plus one
    // plain name.
    category.monikers = std::vector{Moniker("v4l2 a ", "Cam\r\nFake Cam"),
                                    Moniker("v4l2 b ", "Tab\tBell\a"),
                                    Moniker("v4l2 c ", "Next\xC2\x85Line"),
                                    Moniker("v4l2 d ", "Para\xE2\x80\xA9"
                                                       "Cam"),
                                    Moniker("v4l2 e ", "Caméra\x7F"),
                                    Moniker("v4l2 f ", "Plain")};
    TDevices list(dk_VideoCapture, true, "", "", 0, kVideoInputDeviceCategory, "video device",
                  category.enumerator());
    // Each such character becomes one space whatever its byte length; CR LF gives two spaces and a
    // trailing bell gives a space before the suffix.
    const std::vector<std::string> shown = {"Cam  Fake Cam (WDM)", "Tab Bell  (WDM)", "Next Line (WDM)",
                                            "Para Cam (WDM)",      "Caméra  (WDM)",   "Plain (WDM)"};
    EXPECT_EQ(Names(list), shown);
    // Splitting the names text gives back exactly the shown names, so entry i of the text is
    // device i.
    EXPECT_EQ(SplitLines(list.NamesText()), shown);
    EXPECT_EQ(IndexInTextList(list.NamesText(), "Plain (WDM)"), 5);
    // Only the shown name is cleaned; the moniker's friendly name keeps the raw text.
    EXPECT_EQ(list.InfoAt(0)->FriendlyName, "Cam\r\nFake Cam") << "kept as read";

    // What a rescan announces is the shown name.
    category.monikers->erase(category.monikers->begin());
    list.Rebuild();
    EXPECT_EQ(list.NameAt(0), "Cam  Fake Cam (WDM)");
}

TEST(DeviceLists, SkippedEntriesAndOutOfRangeIndices)
{
    FakeCategory category;
    TDeviceMoniker noProperties = Moniker("v4l2 c ", "Hidden");
    noProperties.HasProperties = false;
    // An empty friendly name and a moniker without properties both yield no entry, leaving only
    // "Cam".
    category.monikers = std::vector{Moniker("v4l2 a ", ""), noProperties, Moniker("v4l2 b ", "Cam")};
    TDevices list(dk_VideoCapture, true, "", "", 0, kVideoInputDeviceCategory, "video device",
                  category.enumerator());
    EXPECT_EQ(Names(list), std::vector<std::string>{"Cam (WDM)"});
    EXPECT_EQ(list.Count(), 3) << "every moniker counts";
    EXPECT_EQ(list.NameAt(-1), "");
    // Index 1 is past the single entry, so NameAt gives an empty string and InfoAt null.
    EXPECT_EQ(list.NameAt(1), "");
    EXPECT_FALSE(list.InfoAt(1));
    EXPECT_FALSE(list.InfoAt(5));
}

TEST(DeviceLists, AFailedEnumerationKeepsEntriesButMarksThemAbsent)
{
    FakeCategory category;
    category.monikers = std::vector{Moniker("alsa Mic{3A}0 ", "Mic")};
    // Logging starts before the list is built, so its construction and rebuild lines are captured.
    quorvid::orvex::test::StartProcessLogForTest();
    TDevices list(dk_AudioCapture, true, "", "", 0, kAudioInputDeviceCategory, "audio device",
                  category.enumerator());
    // An empty optional makes the enumerator report failure on the next rebuild.
    category.monikers.reset();
    list.Rebuild();
    ASSERT_EQ(list.DeviceCount(), 1);
    EXPECT_FALSE(list.InfoAt(0)->IsPresent);
    const std::string log = quorvid::orvex::test::ProcessLogText();
    // Each log line ends with the RTF paragraph mark and CR LF, so matching that whole ending
    // finds whole lines.
    const auto at = [&](const std::string& Line) { return log.find(Line + "\\par\r\n"); };
    EXPECT_NE(at("instance: create sys dev enum: no"), std::string::npos) << log;
    EXPECT_NE(at("rebuilding audio device"), std::string::npos);
    EXPECT_NE(at("l= 1, adding Mic (WDM)"), std::string::npos);
    // The closing "rebuilded" line comes after the enumeration failure line.
    EXPECT_GT(log.rfind("rebuilded audio device"), at("instance: create sys dev enum: no"))
        << "the last line";
}

TEST(DeviceLists, IdsAreUniqueAndSafeInAStorePath)
{
    FakeCategory category;
    // Names that differ only in punctuation; identities that differ.
    category.monikers = std::vector{Moniker(media::MakeDisplayName("v4l2", "usb-A_B-1"), "Cam: A/B"),
                                    Moniker(media::MakeDisplayName("v4l2", "usb-A.B-1"), "Cam A B"),
                                    Moniker(media::MakeDisplayName("v4l2", "x"), "..\\..\\Run/../etc\"")};
    TDevices list(dk_VideoCapture, true, "", "", 0, kVideoInputDeviceCategory, "video device",
                  category.enumerator());
    ASSERT_EQ(list.DeviceCount(), 3);
    EXPECT_NE(list.InfoAt(0)->Id, list.InfoAt(1)->Id);
    for (int i = 0; i < 3; ++i) {
        const std::string id = list.InfoAt(i)->Id;
        // None of backslash, slash, dot, colon or double quote may appear in any id.
        EXPECT_EQ(id.find_first_of("\\/.:\""), std::string::npos) << id;
    }
    // The display name is kept as given and the friendly name loses its punctuation: "Cam (x) #1!"
    // becomes "Cam x 1".
    EXPECT_EQ(MakeDeviceId("v4l2 a{2E}b ", "Cam (x) #1!"), "v4l2 a{2E}b Cam x 1");
}

TEST(DeviceLists, CompressorsArePreferredOnlyAtTheFirstBuild)
{
    FakeCategory category;
    category.monikers = std::vector{Moniker("gst a ", "Plain Codec", dm_Unknown),
                                    Moniker("gst b ", "Some Encoder DMO", dm_Unknown),
                                    Moniker("gst c ", "Motion JPEG", dm_Unknown),
                                    Moniker("gst d ", "libav MPEG-4 part 2 encoder", dm_Unknown),
                                    Moniker("gst e ", "XLDecompress", dm_Unknown),
                                    Moniker("gst f ", "MJPEG encoder", dm_Unknown)};
    // Names matching a '!'-separated piece of the exclusion list are dropped: "Some Encoder DMO"
    // and "XLDecompress".
    TDevices list(dk_VideoCompressor, false, "", "ENCODER DMO!XLDECOMPRESS", 0, kVideoCompressorCategory,
                  "video compressor", category.enumerator());
    // Each preferred entry is exchanged with the one at the insertion point,
    // which moves that one further down.
    const std::vector<std::string> sorted = {"libav MPEG-4 part 2 encoder", "MJPEG encoder", "Plain Codec",
                                             "Motion JPEG"};
    // From Plain Codec, Motion JPEG, libav MPEG-4, MJPEG encoder, swapping MPEG-4 into slot 0
    // gives libav, Motion JPEG, Plain, MJPEG; swapping MJPEG encoder into slot 1 gives the order
    // shown.
    EXPECT_EQ(Names(list), sorted) << "MPEG-4 first, MJPEG next, excluded names gone";

    category.monikers->push_back(Moniker("gst g ", "Another MPEG-4 Codec", dm_Unknown));
    list.Rebuild();
    auto grown = sorted;
    grown.push_back("Another MPEG-4 Codec");
    // Even an MPEG-4 name goes to the end on a rebuild.
    EXPECT_EQ(Names(list), grown) << "a later rebuild only appends";
}

TEST(DeviceLists, AudioCompressorsPreferPcmButNotAdpcm)
{
    FakeCategory category;
    category.monikers = std::vector{
        Moniker("gst a ", "IMA ADPCM", dm_Unknown), Moniker("gst b ", "MPEG Layer-3", dm_Unknown),
        Moniker("gst c ", "PCM", dm_Unknown), Moniker("gst d ", "Windows Media Audio V2", dm_Unknown)};
    TDevices list(dk_AudioCompressor, false, "", "ENCODER DMO", 0, kAudioCompressorCategory,
                  "audio compressor", category.enumerator());
    // From IMA ADPCM, MPEG Layer-3, PCM, WMA V2, swapping WMA into slot 0 and then PCM into slot 1
    // gives the order shown; ADPCM contains "PCM" but is not pulled forward.
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{"Windows Media Audio V2", "PCM", "MPEG Layer-3", "IMA ADPCM"}));
}

TEST(DeviceLists, FreeStandingHelpers)
{
    EXPECT_TRUE(NameIsAllowed("Anything", ""));
    // Pieces are matched case-insensitively anywhere in the name.
    EXPECT_FALSE(NameIsAllowed("my encoder dmo", "ENCODER DMO!XLDECOMPRESS"));
    EXPECT_FALSE(NameIsAllowed("xldecompress", "ENCODER DMO!XLDECOMPRESS"));
    EXPECT_TRUE(NameIsAllowed("xldecompress", "ENCODER DMO!!XLDECOMPRESS")) << "an empty piece ends the list";

    std::string vendor, model;
    // The part after "avc#" splits at '-' into vendor and model, with '&' turned into a space:
    // "Sony&Corp-DCR&TRV" gives "Sony Corp" and "DCR TRV".
    EXPECT_TRUE(ParseAvcDevicePath("@device:pnp:\\\\?\\avc#Sony&Corp-DCR&TRV#1234", vendor, model));
    EXPECT_EQ(vendor, "Sony Corp");
    EXPECT_EQ(model, "DCR TRV");
    // With no '-' the model repeats the vendor.
    EXPECT_TRUE(ParseAvcDevicePath("\\\\?\\avc#Panasonic#x", vendor, model));
    EXPECT_EQ(vendor, "Panasonic");
    EXPECT_EQ(model, "Panasonic");
    // An empty vendor or a path that is not an AVC device path fails.
    EXPECT_FALSE(ParseAvcDevicePath("\\\\?\\avc##x", vendor, model));
    EXPECT_FALSE(ParseAvcDevicePath("v4l2 cam ", vendor, model));

    const TDeviceMoniker cam = Moniker("v4l2 a ", "USB Video Cam");
    EXPECT_TRUE(MonikerMatches(cam, "USB Video Cam", fm_ExactName));
    // fm_ExactName is case-sensitive.
    EXPECT_FALSE(MonikerMatches(cam, "usb video cam", fm_ExactName));
    EXPECT_TRUE(MonikerMatches(cam, "Video", fm_NameContains));
    EXPECT_TRUE(MonikerMatches(cam, "USB!Cam", fm_AllPiecesInName));
    EXPECT_FALSE(MonikerMatches(cam, "USB!Tuner", fm_AllPiecesInName));
    // An empty piece list matches any name.
    EXPECT_TRUE(MonikerMatches(cam, "", fm_AllPiecesInName));
    EXPECT_TRUE(MonikerMatches(cam, MakeDeviceId("v4l2 a ", "USB Video Cam"), fm_DeviceId));
}

// --- the process-wide lists over the platform enumeration ----------------------------

namespace {

// Each test gets fresh process-wide lists and simulated devices, and no leftover environment
// settings.
class ProcessLists : public testing::Test {
protected:
    // Discovery looks at an empty root: this machine's own devices never count.
    void SetUp() override { setenv("QUORVID_DEVICE_ROOT", root.path().c_str(), 1); }
    void TearDown() override
    {
        FreeDeviceLists();
        media::ResetSimulatedDevices();
        unsetenv("QUORVID_SIMULATED_DEVICES");
        unsetenv("QUORVID_DEVICE_ROOT");
    }
    quorvid::test::TempDir root;
};

} // namespace

TEST_F(ProcessLists, SimulatedDevicesAndInstalledCompressorsAreListed)
{
    setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    media::ResetSimulatedDevices();
    // Building reads QUORVID_SIMULATED_DEVICES, which is why the variable is set first.
    InitDeviceLists("");
    ASSERT_TRUE(DeviceListsBuilt());
    auto video = VideoCaptureDevices();
    auto audio = AudioCaptureDevices();
    ASSERT_EQ(video->DeviceCount(), 3);
    ASSERT_EQ(audio->DeviceCount(), 2);
    EXPECT_EQ(video->NameAt(0), "Quorvid Simulated Webcam (WDM)");
    EXPECT_EQ(video->NameAt(1), "Quorvid Simulated TV Card (WDM)");
    EXPECT_EQ(video->NameAt(2), "Quorvid Simulated DV Camcorder (WDM)");
    EXPECT_EQ(video->InfoAt(0)->VideoKind, media::VideoDeviceKind::Other);
    EXPECT_EQ(video->InfoAt(1)->VideoKind, media::VideoDeviceKind::TVTuner);
    EXPECT_EQ(video->InfoAt(2)->VideoKind, media::VideoDeviceKind::DV);
    EXPECT_EQ(video->InfoAt(0)->Category, kVideoInputDeviceCategory);
    EXPECT_EQ(video->Title(), "video device");
    EXPECT_EQ(audio->NameAt(0), "Quorvid Simulated Webcam Microphone (WDM)");
    EXPECT_EQ(audio->NameAt(1), "Quorvid Simulated TV Card Audio (WDM)");
    // The id is the display name, "sim", the device key and a space, followed by the friendly
    // name.
    EXPECT_EQ(video->InfoAt(0)->Id, "sim quorvid-sim-webcam-0001 Quorvid Simulated Webcam");

    // The compressor lists have no driver tag and come out the same on a second build.
    auto videoCodecs = VideoCompressors();
    auto audioCodecs = AudioCompressors();
    ASSERT_GT(videoCodecs->DeviceCount(), 0);
    ASSERT_GT(audioCodecs->DeviceCount(), 0);
    // Compressors are not tagged with a driver model.
    EXPECT_EQ(videoCodecs->NameAt(0).find(" (WDM)"), std::string::npos);
    // Without an enumerator argument the list uses the platform enumeration, so equal names text
    // shows the build comes out the same.
    TDevices again(dk_VideoCompressor, false, "", "", 0, kVideoCompressorCategory, "video compressor");
    EXPECT_EQ(again.NamesText(), videoCodecs->NamesText());
    // Preferred families first: the first entry names MPEG-4.
    EXPECT_NE(videoCodecs->NameAt(0).find("MPEG-4"), std::string::npos) << videoCodecs->NameAt(0);
}

// A compressor is shown by its readable name, while its id (the registry key
// of its stored state, and what a stored choice is found by) keeps the name
// the encoder gives itself, as earlier versions made it. The list earlier
// versions built (every encoder factory) is known by id: each entry offered
// now sits somewhere in it, and an encoder that cannot record sits only there.
TEST_F(ProcessLists, CompressorsShowReadableNamesAndKeepTheirIds)
{
    InitDeviceLists("");
    const auto video = VideoCompressors();
    ASSERT_TRUE(video);
    // Finds the entry backed by the avenc_wmv2 factory, or -1.
    const int wmv = [&] {
        const auto all = video->Snapshot();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].Compressor && all[i].Compressor->gstFactory == "avenc_wmv2")
                return int(i);
        return -1;
    }();
    ASSERT_GE(wmv, 0);
    EXPECT_EQ(video->NameAt(wmv), "Windows Media Video 8 encoder");
    // In ids the factory's underscore is written {5F}, and the encoder's own long name follows.
    EXPECT_EQ(video->InfoAt(wmv)->Id, "gst avenc{5F}wmv2 libav Windows Media Video 8 encoder");

    std::vector<std::string> olderIds;
    // The older list ends at the first index giving an empty id.
    for (int i = 0; !OlderListCompressorId(dk_VideoCompressor, i).empty(); ++i)
        olderIds.push_back(OlderListCompressorId(dk_VideoCompressor, i));
    EXPECT_GT(olderIds.size(), std::size_t(video->DeviceCount()));
    for (const auto& entry : video->Snapshot())
        EXPECT_NE(std::find(olderIds.begin(), olderIds.end(), entry.Id), olderIds.end()) << entry.Id;
    const auto apng = std::find_if(olderIds.begin(), olderIds.end(), [](const std::string& id) {
        return id.rfind("gst avenc{5F}apng ", 0) == 0;
    });
    ASSERT_NE(apng, olderIds.end());
    // The apng encoder is in the older list but not among the entries offered.
    EXPECT_EQ(video->IndexOfId(*apng), -1) << "a still-image encoder is not offered";
    EXPECT_EQ(OlderListCompressorId(dk_VideoCompressor, int(olderIds.size())), "");
    EXPECT_EQ(OlderListCompressorId(dk_VideoCompressor, -1), "");
    // Out-of-range indices and capture kinds have no older compressor ids.
    EXPECT_EQ(OlderListCompressorId(dk_VideoCapture, 0), "");
}

TEST_F(ProcessLists, UnplugAndReplugRaiseRemovalAndArrivalOnceEach)
{
    setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    media::ResetSimulatedDevices();
    InitDeviceLists("");
    std::atomic<int> notices{0};
    // Counts device-change callbacks raised by the simulated unplug.
    media::DeviceChangeMonitor monitor([&] { ++notices; });
    const int webcam = VideoCaptureDevices()->IndexOfId(
        MakeDeviceId(media::MakeDisplayName("sim", media::kSimulatedWebcamKey), "Quorvid Simulated Webcam"));
    const int microphone = AudioCaptureDevices()->IndexOfId(
        MakeDeviceId(media::MakeDisplayName("sim", media::kSimulatedMicrophoneKey),
                     "Quorvid Simulated Webcam Microphone"));
    ASSERT_GE(webcam, 0);
    ASSERT_GE(microphone, 0);
    // A rescan right after building finds no change.
    EXPECT_TRUE(RescanCaptureDevices().empty()) << "nothing changed";
    const int countBefore = VideoCaptureDevices()->DeviceCount();

    ASSERT_TRUE(media::SimulateUnplug(media::kSimulatedWebcamKey));
    EXPECT_EQ(notices.load(), 1);
    auto changes = RescanCaptureDevices();
    // Unplugging the webcam also removes its microphone, so one video and one audio removal are
    // reported at their kept indices.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].IsDeviceArrival);
    EXPECT_TRUE(changes[0].IsVideoDevice);
    EXPECT_EQ(changes[0].DeviceIndex, webcam);
    EXPECT_EQ(changes[0].DeviceName, "Quorvid Simulated Webcam (WDM)");
    EXPECT_FALSE(changes[1].IsDeviceArrival);
    EXPECT_FALSE(changes[1].IsVideoDevice);
    EXPECT_EQ(changes[1].DeviceIndex, microphone);
    EXPECT_TRUE(RescanCaptureDevices().empty()) << "a removal is reported once";
    EXPECT_EQ(VideoCaptureDevices()->NameAt(webcam), "Quorvid Simulated Webcam (WDM)") << "the entry stays";

    ASSERT_TRUE(media::SimulateReplug(media::kSimulatedWebcamKey));
    changes = RescanCaptureDevices();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].IsDeviceArrival && changes[0].IsVideoDevice);
    EXPECT_EQ(changes[0].DeviceIndex, webcam);
    EXPECT_TRUE(changes[1].IsDeviceArrival && !changes[1].IsVideoDevice);
    EXPECT_EQ(changes[1].DeviceIndex, microphone);
    EXPECT_TRUE(RescanCaptureDevices().empty());
    // Replugged devices are found by id, so the arrivals reuse the old indices and no entry is
    // added.
    EXPECT_EQ(VideoCaptureDevices()->DeviceCount(), countBefore) << "no entry added on replugging";
}

TEST_F(ProcessLists, WithoutSimulatedDevicesOrHardwareTheCaptureListsAreEmpty)
{
    unsetenv("QUORVID_SIMULATED_DEVICES");
    InitDeviceLists("");
    ASSERT_TRUE(DeviceListsBuilt());
    EXPECT_TRUE(RescanCaptureDevices().empty());
    EXPECT_EQ(VideoCaptureDevices()->DeviceCount(), 0);
    EXPECT_EQ(AudioCaptureDevices()->DeviceCount(), 0);
    EXPECT_EQ(VideoCaptureDevices()->NamesText(), "");
    // Index 0 of an empty list gives an empty name.
    EXPECT_EQ(VideoCaptureDevices()->NameAt(0), "");
}
