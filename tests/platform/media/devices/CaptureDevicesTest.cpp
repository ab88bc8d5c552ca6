/*
 * Checks capture-device enumeration. It covers key escaping and display names, the device root
 * taken from the environment, the fixed list of simulated devices, unplug and replug with their
 * change notices, and matching a video node to the sound card on the same hardware. Tests that use
 * the simulated webcam, tuner, camcorder and their audio run under SimulatedDevices, which enables
 * simulation through the environment and resets the simulated list before and after each test.
 * Keys narrows any list to the stable keys of the simulated provider, so real devices on the test
 * machine cannot affect the checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/media/MediaSystem.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/simulated/SimulatedSources.h"
#include "tests/support/TempDir.h"

namespace media = quorvid::platform::media;

namespace {

class SimulatedDevices : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
        media::ResetSimulatedDevices();
    }
    void TearDown() override
    {
        media::ResetSimulatedDevices();
        // Unsetting here stops later tests that expect simulation to be off from finding it on.
        unsetenv("QUORVID_SIMULATED_DEVICES");
    }
};

std::vector<std::string> Keys(const std::vector<media::CaptureDeviceDescriptor>& Devices)
{
    std::vector<std::string> keys;
    for (const auto& device : Devices)
        if (device.provider == media::kSimulatedDeviceProvider)
            keys.push_back(device.stableKey);
    return keys;
}

} // namespace

TEST(CaptureDevices, EscapedKeysAreSafeAndDistinct)
{
    // Keys that a filter dropping punctuation would merge stay apart.
    const std::vector<std::string> keys = {"usb-Cam_1-video-index0",
                                           "usb-Cam-1-video-index0",
                                           "usb-Cam1-video-index0",
                                           "a{5F}b",
                                           "a_b",
                                           "Ä",
                                           "../../x"};
    // Each escaped key must be new to the set and use only letters, digits, '-', '{' and '}';
    // because a_b escapes to a{5F}b, the literal key a{5F}b must have its braces escaped too, or
    // the two would collide.
    std::set<std::string> escaped;
    for (const auto& key : keys) {
        const std::string text = media::EscapeDeviceKey(key);
        EXPECT_TRUE(escaped.insert(text).second) << key;
        for (char c : text)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '{' || c == '}')
                << text;
    }
    // An underscore becomes its byte in hex between braces, and so does a dot; the display name is
    // the prefix, a space, the escaped key and a trailing space.
    EXPECT_EQ(media::EscapeDeviceKey("a_b"), "a{5F}b");
    EXPECT_EQ(media::MakeDisplayName("v4l2", "x.y"), "v4l2 x{2E}y ");
}

TEST(CaptureDevices, WithoutSimulationAndHardwareNothingIsListed)
{
    // Simulation is off here, so only real devices could appear.
    unsetenv("QUORVID_SIMULATED_DEVICES");
    EXPECT_FALSE(media::SimulatedDevicesEnabled());
    // This machine's own devices may be anything; an empty root has none.
    quorvid::test::TempDir root;
    // With an explicit empty root nothing at all is listed; with the default root only the
    // simulated keys are checked, since the machine's own devices are unknown.
    EXPECT_TRUE(media::EnumerateCaptureDevices(media::DeviceClass::VideoCapture, root.path()).empty());
    EXPECT_TRUE(media::EnumerateCaptureDevices(media::DeviceClass::AudioCapture, root.path()).empty());
    EXPECT_TRUE(Keys(media::EnumerateCaptureDevices(media::DeviceClass::VideoCapture)).empty());
    EXPECT_TRUE(Keys(media::EnumerateCaptureDevices(media::DeviceClass::AudioCapture)).empty());

    // Files that only carry a device node's name answer no device query.
    root.write("dev/video0", "");
    root.write("dev/snd/controlC0", "");
    root.write("dev/snd/pcmC0D0c", "");
    EXPECT_TRUE(media::EnumerateCaptureDevices(media::DeviceClass::VideoCapture, root.path()).empty());
    EXPECT_TRUE(media::EnumerateCaptureDevices(media::DeviceClass::AudioCapture, root.path()).empty());
}

TEST(CaptureDevices, TheDeviceRootComesFromTheEnvironment)
{
    quorvid::test::TempDir root;
    // An absolute path in QUORVID_DEVICE_ROOT is used as given; a relative one, or no variable,
    // falls back to /.
    setenv("QUORVID_DEVICE_ROOT", root.path().c_str(), 1);
    EXPECT_EQ(media::DeviceRoot(), root.path());
    setenv("QUORVID_DEVICE_ROOT", "relative/root", 1);
    EXPECT_EQ(media::DeviceRoot(), std::filesystem::path("/")) << "only an absolute folder counts";
    unsetenv("QUORVID_DEVICE_ROOT");
    EXPECT_EQ(media::DeviceRoot(), std::filesystem::path("/"));
}

TEST_F(SimulatedDevices, ListsWebcamTunerCamcorderAndTheirAudioInAFixedOrder)
{
    const auto video = media::EnumerateCaptureDevices(media::DeviceClass::VideoCapture);
    const auto audio = media::EnumerateCaptureDevices(media::DeviceClass::AudioCapture);
    // The camcorder is plugged in from the start, as one connected before the program starts.
    EXPECT_EQ(Keys(video), (std::vector<std::string>{media::kSimulatedWebcamKey, media::kSimulatedTunerKey,
                                                     media::kSimulatedCamcorderKey}));
    EXPECT_EQ(Keys(audio),
              (std::vector<std::string>{media::kSimulatedMicrophoneKey, media::kSimulatedTunerAudioKey}));
    // Only simulated entries are checked: each uses the simulated camera factory, and its display
    // name is built from the sim prefix and its stable key.
    for (const auto& device : video) {
        if (device.provider != media::kSimulatedDeviceProvider)
            continue;
        EXPECT_EQ(device.sourceFactory, media::kSimulatedCameraFactory);
        EXPECT_EQ(device.displayName, media::MakeDisplayName("sim", device.stableKey));
        EXPECT_FALSE(device.friendlyName.empty());
    }
    // Simulated audio devices name the audiotestsrc factory as their source.
    for (const auto& device : audio) {
        if (device.provider == media::kSimulatedDeviceProvider) {
            EXPECT_EQ(device.sourceFactory, "audiotestsrc");
        }
    }
}

TEST_F(SimulatedDevices, UnplugAndReplugChangeTheListAndNotifyOnce)
{
    std::atomic<int> notices{0};
    // The count is read right after each call without waiting, so these checks expect a simulated
    // change to be reported before SimulateUnplug or SimulateReplug returns.
    media::DeviceChangeMonitor monitor([&] { ++notices; });

    EXPECT_TRUE(media::SimulateUnplug(media::kSimulatedWebcamKey));
    EXPECT_EQ(notices.load(), 1);
    // The webcam takes its microphone along; the TV card and the camcorder stay.
    EXPECT_EQ(Keys(media::EnumerateCaptureDevices(media::DeviceClass::VideoCapture)),
              (std::vector<std::string>{media::kSimulatedTunerKey, media::kSimulatedCamcorderKey}));
    EXPECT_EQ(Keys(media::EnumerateCaptureDevices(media::DeviceClass::AudioCapture)),
              std::vector<std::string>{media::kSimulatedTunerAudioKey});

    // Unplugging a device that is already absent, or one that does not exist, returns false and
    // sends no notice, so the count stays at 1.
    EXPECT_FALSE(media::SimulateUnplug(media::kSimulatedWebcamKey)) << "already unplugged";
    EXPECT_FALSE(media::SimulateUnplug("no-such-device"));
    EXPECT_EQ(notices.load(), 1);

    // Replug brings back the webcam together with its microphone, so audio again lists two
    // simulated devices; a second replug returns false.
    EXPECT_TRUE(media::SimulateReplug(media::kSimulatedWebcamKey));
    EXPECT_EQ(notices.load(), 2);
    EXPECT_FALSE(media::SimulateReplug(media::kSimulatedWebcamKey));
    EXPECT_EQ(Keys(media::EnumerateCaptureDevices(media::DeviceClass::AudioCapture)).size(), 2u);
}

TEST_F(SimulatedDevices, NoNoticeReachesADestroyedMonitor)
{
    std::atomic<int> notices{0};
    {
        // The monitor is destroyed at the end of this block, before the unplug happens.
        media::DeviceChangeMonitor monitor([&] { ++notices; });
    }
    EXPECT_TRUE(media::SimulateUnplug(media::kSimulatedTunerKey));
    EXPECT_EQ(notices.load(), 0);
}

// A card's video node and its own sound name the same hardware: the same
// PCI function, or interfaces of one USB device; anything else differs.
TEST(CaptureDevices, VideoAndSoundOfOneCardNameTheSameHardware)
{
    namespace fs = std::filesystem;
    quorvid::test::TempDir root;
    const fs::path devices = root.path() / "devices";
    const fs::path pci = devices / "pci0000:00" / "0000:03:00.0";
    const fs::path usb = devices / "pci0000:00" / "usb1" / "1-1";
    const fs::path otherUsb = devices / "pci0000:00" / "usb1" / "1-2";
    // Builds a sysfs-like tree with one PCI function and two USB devices, the first of which has
    // two interfaces.
    for (const fs::path& folder : {pci, usb / "1-1:1.0", usb / "1-1:1.2", otherUsb / "1-2:1.0"})
        fs::create_directories(folder);
    // Each node is reached through a directory symlink, which CaptureHardwarePath has to resolve.
    auto link = [&](const std::string& Name, const fs::path& Target) {
        const fs::path at = root.path() / "links" / Name;
        fs::create_directories(at.parent_path());
        fs::create_directory_symlink(Target, at);
        return at;
    };
    const std::string tvVideo = media::CaptureHardwarePath(link("video0", pci));
    const std::string tvSound = media::CaptureHardwarePath(link("card1", pci));
    const std::string camVideo = media::CaptureHardwarePath(link("video1", usb / "1-1:1.0"));
    const std::string camSound = media::CaptureHardwarePath(link("card2", usb / "1-1:1.2"));
    const std::string micSound = media::CaptureHardwarePath(link("card3", otherUsb / "1-2:1.0"));

    EXPECT_FALSE(tvVideo.empty());
    EXPECT_EQ(tvVideo, tvSound);
    EXPECT_EQ(camVideo, camSound);
    EXPECT_EQ(camVideo, fs::canonical(usb).string()) << "a USB interface stands for its device";
    EXPECT_NE(micSound, camVideo);
    EXPECT_NE(tvVideo, camVideo);
    // A link that does not exist gives an empty string.
    EXPECT_EQ(media::CaptureHardwarePath(root.path() / "links" / "missing"), "");
}
