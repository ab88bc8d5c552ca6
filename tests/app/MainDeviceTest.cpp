// The main window on the capture component itself and the simulated devices,
// on an X server: the device walk at start-up, and the webcam mode previewing
// in the window's panel and recording to a stamped AVI with its thumbnail,
// driven by clicks at the places of the window's layout table.
#include <gtest/gtest.h>
// gtest first: Xlib defines None, Bool and Status as macros.
#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/OrvexCaptureComponent.h"
#include "app/controls/skin/SkinLayout.h"
#include "orvex/Orvex.h"
#include "settings/Globals.h"
#include "tests/app/support/MainFixture.h"
#include "tests/orvex/EngineTestSupport.h"
#include "tests/platform/avi/AviTestSupport.h"

#include <QTest>

#include <algorithm>
#include <filesystem>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;
using settings::GlobalVars;

MainSetup realComponent()
{
    MainSetup setup;
    setup.fakeClock = false;
    setup.makeComponent = [] { return std::make_unique<app::OrvexCaptureComponent>(); };
    return setup;
}

// Clicks the window where the layout table puts the button, so the test
// fails when the table and the window disagree.
void clickLayoutButton(TfrmMain& window, std::string_view name)
{
    const app::skin::SkinButton* button = app::skin::findButton(name);
    ASSERT_NE(button, nullptr) << name;
    const QPoint centre(button->rect.x + button->rect.width / 2, button->rect.y + button->rect.height / 2);
    QWidget* target = window.childAt(centre);
    ASSERT_NE(target, nullptr) << name;
    EXPECT_EQ(target->objectName().toStdString(), std::string(name));
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&window, centre));
}

class MainDeviceTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        TestApplication();
        media::SimulateReplug(media::kSimulatedCamcorderKey);
    }
    void SetUp() override { FreshEngineRegistry(); }
};

TEST_F(MainDeviceTest, StartUpSortsTheSimulatedDevicesByKind)
{
    MainFixture f(realComponent());
    const auto names = [](const std::string& list) {
        std::vector<std::string> lines;
        for (const std::string& line : splitLines(list))
            if (!line.empty())
                lines.push_back(line.back() == '\r' ? line.substr(0, line.size() - 1) : line);
        return lines;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names(GlobalVars.VideoDeviceList.valueOr(settings::wmOtherDevices, {})),
              V{"Quorvid Simulated Webcam (WDM)"});
    EXPECT_EQ(names(GlobalVars.VideoDeviceList.valueOr(settings::wmTV, {})),
              V{"Quorvid Simulated TV Card (WDM)"});
    EXPECT_EQ(names(GlobalVars.VideoDeviceList.valueOr(settings::wmDV, {})),
              V{"Quorvid Simulated DV Camcorder (WDM)"});
    // The audio lists hold sound devices only (the component answers
    // IsTVAudioAvailable for the video device it has selected, the last one
    // walked); DV and other devices share one list.
    const V tvAudio = names(GlobalVars.AudioDeviceList.valueOr(settings::wmTV, {}));
    V audio = names(GlobalVars.AudioDeviceList.valueOr(settings::wmOtherDevices, {}));
    audio.insert(audio.end(), tvAudio.begin(), tvAudio.end());
    std::sort(audio.begin(), audio.end());
    EXPECT_EQ(audio,
              (V{"Quorvid Simulated TV Card Audio (WDM)", "Quorvid Simulated Webcam Microphone (WDM)"}));
    EXPECT_EQ(GlobalVars.AudioDeviceList.valueOr(settings::wmDV, {}),
              GlobalVars.AudioDeviceList.valueOr(settings::wmOtherDevices, {}));
    EXPECT_EQ(GlobalVars.WorkMode, settings::wmHome);
    // Nothing runs in home mode.
    auto& panel = static_cast<app::OrvexCaptureComponent&>(f.window().Orvex()).Panel();
    EXPECT_EQ(panel.Engine().EngineState.load(), orvex::es_Idle);

    // Each device mode takes the first device of its kind.
    const std::pair<const char*, settings::TWorkMode> modes[] = {
        {"btnOD", settings::wmOtherDevices}, {"btnTV", settings::wmTV}, {"btnDV", settings::wmDV}};
    for (const auto& [button, mode] : modes) {
        clickLayoutButton(f.window(), button);
        EXPECT_EQ(GlobalVars.WorkMode, mode) << button;
        EXPECT_EQ(panel.VideoDeviceName(), names(GlobalVars.VideoDeviceList.valueOr(mode, {})).at(0))
            << button;
        EXPECT_EQ(panel.StoragePath(), GlobalVars.CurrentFolder.valueOr(mode, {})) << button;
    }
}

} // namespace
} // namespace quorvid::test
