/*
 * Tests TCrossbarTree, which starts from the crossbar output feeding the capture filter and walks
 * back through video inputs, following any input fed by another crossbar, to record every full
 * path as a run of TRouting steps. RouteStarts gives the step index where each route begins, and
 * RouteTo and RouteLikeCrossbar switch the crossbars along a chosen route, including the related
 * audio pins. The tests build simulated crossbars with CardCrossbar or by hand, chain them with
 * connectInput, and check the steps, the switching, failures, where the walk stops, a simulated TV
 * card's device controls, and the connector-name helpers.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "orvex/devices/CrossbarTree.h"
#include "platform/media/devices/CaptureDevices.h"
#include "platform/media/devices/VideoDeviceControls.h"
#include "platform/media/simulated/SimulatedCrossbar.h"
#include "platform/media/simulated/SimulatedDevices.h"

using namespace quorvid::orvex;
namespace media = quorvid::platform::media;
using Pin = media::SimulatedCrossbar::Pin;

namespace {

// A card's crossbar: Tuner, Composite, SVideo, then their audio (tuner audio
// related to the tuner, line audio to both other inputs); output 0 video
// decoder, output 1 audio decoder, related to each other.
std::shared_ptr<media::SimulatedCrossbar> CardCrossbar(bool WithRelatedPins = true)
{
    // Related-pin indices, with -1 meaning none: tuner video (0) pairs with tuner audio (3),
    // composite and S-Video (1, 2) both pair with line audio (4), and the audio pins point back to
    // 0 and 1.
    const int tunerAudio = WithRelatedPins ? 3 : -1, lineAudio = WithRelatedPins ? 4 : -1;
    return std::make_shared<media::SimulatedCrossbar>(
        "card",
        std::vector<Pin>{{media::PhysConn_Video_Tuner, tunerAudio},
                         {media::PhysConn_Video_Composite, lineAudio},
                         {media::PhysConn_Video_SVideo, lineAudio},
                         {media::PhysConn_Audio_Tuner, WithRelatedPins ? 0 : -1},
                         {media::PhysConn_Audio_Line, WithRelatedPins ? 1 : -1}},
        std::vector<Pin>{{media::PhysConn_Video_VideoDecoder, WithRelatedPins ? 1 : -1},
                         {media::PhysConn_Audio_AudioDecoder, WithRelatedPins ? 0 : -1}});
}

// Gives the input index that Output is switched to, or -1 when isRoutedTo reports no route.
int RoutedTo(const media::Crossbar& Crossbar, int Output)
{
    int input = -1;
    return Crossbar.isRoutedTo(Output, input) ? input : -1;
}

} // namespace

TEST(CrossbarTree, OneCrossbarGivesOneRoutePerVideoInput)
{
    auto card = CardCrossbar();
    // The tree starts at output 0, the video decoder, so every route ends there.
    TCrossbarTree tree(CrossbarOutputRef{card, 0});
    EXPECT_EQ(tree.BuildResult(), S_OK);
    ASSERT_EQ(tree.Routes().size(), 3u) << "audio inputs are never followed";
    // Each route here is a single step, so route starts and step indices coincide: 0, 1, 2.
    EXPECT_EQ(tree.RouteStarts(), (std::vector<int>{0, 1, 2}));
    const int types[] = {media::PhysConn_Video_Tuner, media::PhysConn_Video_Composite,
                         media::PhysConn_Video_SVideo};
    for (int i = 0; i < 3; ++i) {
        const TRouting& step = tree.Routes()[i];
        EXPECT_EQ(step.InputIndex, i);
        EXPECT_EQ(step.OutputIndex, 0);
        EXPECT_EQ(step.InputPhysicalType, types[i]);
        EXPECT_EQ(step.OutputPhysicalType, media::PhysConn_Video_VideoDecoder);
        // RelatedOutput comes from output 0's related pin, the audio decoder output 1.
        EXPECT_EQ(step.RelatedOutput, 1);
        EXPECT_EQ(step.Depth, 0);
        EXPECT_EQ(step.Crossbar, card);
    }
    // RelatedInput is copied from the input pin's relation: tuner video to 3, S-Video to line
    // audio 4.
    EXPECT_EQ(tree.Routes()[0].RelatedInput, 3);
    EXPECT_EQ(tree.Routes()[2].RelatedInput, 4);
    // Building the tree switches nothing, so no route is current until one is applied.
    EXPECT_EQ(tree.CurrentRoute(), -1);
}

TEST(CrossbarTree, RoutingSwitchesTheRelatedAudioPinToo)
{
    auto card = CardCrossbar();
    TCrossbarTree tree(CrossbarOutputRef{card, 0});
    EXPECT_EQ(tree.RouteTo(0), S_OK);
    EXPECT_EQ(RoutedTo(*card, 0), 0);
    // Output 1 follows the related pair, tuner video input 0 to tuner audio input 3.
    EXPECT_EQ(RoutedTo(*card, 1), 3);

    // Another crossbar of the same kind routed from its S-Video input.
    auto other = CardCrossbar();
    ASSERT_TRUE(other->route(0, 2));
    // The other crossbar routes output 0 from input 2, so the tree picks the route starting at
    // step 2 and also switches audio to line input 4.
    EXPECT_EQ(tree.RouteLikeCrossbar(*other), S_OK);
    EXPECT_EQ(tree.CurrentRoute(), 2);
    EXPECT_EQ(RoutedTo(*card, 0), 2);
    EXPECT_EQ(RoutedTo(*card, 1), 4);

    auto unrouted = CardCrossbar();
    // An unrouted crossbar has no input to match, so the call fails and the current route stays 2.
    EXPECT_EQ(tree.RouteLikeCrossbar(*unrouted), E_FAIL);
    EXPECT_EQ(tree.CurrentRoute(), 2);
}

TEST(CrossbarTree, ACrossbarWithoutRelatedPinsStillRoutes)
{
    auto card = CardCrossbar(false);
    TCrossbarTree tree(CrossbarOutputRef{card, 0});
    ASSERT_EQ(tree.Routes().size(), 3u);
    EXPECT_EQ(tree.RouteTo(1), S_OK);
    EXPECT_EQ(tree.CurrentRoute(), 1);
    EXPECT_EQ(RoutedTo(*card, 0), 1);
    // With no related pins, the audio output is never switched and stays unrouted.
    EXPECT_EQ(RoutedTo(*card, 1), -1);
}

TEST(CrossbarTree, AFailedRouteIsReportedAndNotCurrent)
{
    auto card = CardCrossbar();
    TCrossbarTree tree(CrossbarOutputRef{card, 0});
    ASSERT_EQ(tree.RouteTo(0), S_OK);
    // setRouteFails makes the simulated crossbar refuse every switch.
    card->setRouteFails(true);
    EXPECT_EQ(tree.RouteTo(2), E_FAIL);
    // The failed attempt is not recorded, so the last successful route 0 stays current.
    EXPECT_EQ(tree.CurrentRoute(), 0);
    // -1, one past the last step (3), and 100 are all out of range.
    for (int bad : {-1, 3, 100})
        EXPECT_EQ(tree.RouteTo(bad), E_FAIL) << bad;
}

TEST(CrossbarTree, TwoChainedCrossbarsGiveTwoStepRoutes)
{
    // The card's crossbar feeds the capture filter; its input 1 is fed by a
    // switch box with two composite inputs and an S-Video input.
    auto card = std::make_shared<media::SimulatedCrossbar>(
        "card",
        std::vector<Pin>{{media::PhysConn_Video_Tuner, 2},
                         {media::PhysConn_Video_Composite, 3},
                         {media::PhysConn_Audio_Tuner, 0},
                         {media::PhysConn_Audio_Line, 1}},
        std::vector<Pin>{{media::PhysConn_Video_VideoDecoder, 1}, {media::PhysConn_Audio_AudioDecoder, 0}});
    auto box = std::make_shared<media::SimulatedCrossbar>(
        "box",
        std::vector<Pin>{{media::PhysConn_Video_Composite, 3},
                         {media::PhysConn_Video_SVideo, 3},
                         {media::PhysConn_Video_Composite, -1},
                         {media::PhysConn_Audio_Line, 0}},
        std::vector<Pin>{{media::PhysConn_Video_Composite, 1}, {media::PhysConn_Audio_Line, 0}});
    card->connectInput(1, box, 0);

    TCrossbarTree tree(CrossbarOutputRef{card, 0});
    // Card input 0 (tuner) gives one single-step route; card input 1 is fed by the box, whose
    // three video inputs each give a two-step route: 1 + 3 * 2 = 7 steps.
    ASSERT_EQ(tree.Routes().size(), 1u + 3u * 2u);
    // Routes start at step 0 (tuner), then 1, 3 and 5 for box inputs 0, 1 and 2.
    EXPECT_EQ(tree.RouteStarts(), (std::vector<int>{0, 1, 3, 5}));
    // Route 1: box input 1 (S-Video) -> card input 1.
    const TRouting& outer = tree.Routes()[3];
    const TRouting& inner = tree.Routes()[4];
    EXPECT_EQ(outer.Depth, 1);
    EXPECT_EQ(outer.Crossbar, box);
    EXPECT_EQ(outer.InputIndex, 1);
    EXPECT_EQ(outer.InputPhysicalType, media::PhysConn_Video_SVideo);
    EXPECT_EQ(inner.Depth, 0);
    EXPECT_EQ(inner.Crossbar, card);
    EXPECT_EQ(inner.InputIndex, 1);
    // Step 1 belongs to the route from box input 0 and keeps input 0, not the value a later branch
    // set.
    EXPECT_EQ(tree.Routes()[1].InputIndex, 0) << "saved copies keep the values of their own branch";

    // Step 3 switches box output 0 from input 1 and its audio from related pin 3, then card output
    // 0 from input 1 and its audio from line input 3.
    EXPECT_EQ(tree.RouteTo(3), S_OK);
    EXPECT_EQ(RoutedTo(*box, 0), 1);
    EXPECT_EQ(RoutedTo(*box, 1), 3);
    EXPECT_EQ(RoutedTo(*card, 0), 1);
    EXPECT_EQ(RoutedTo(*card, 1), 3);
    // Step 4 is the second step of a route, so RouteTo rejects it.
    EXPECT_EQ(tree.RouteTo(4), E_FAIL) << "not the start of a route";

    EXPECT_EQ(tree.RouteTo(0), S_OK);
    EXPECT_EQ(RoutedTo(*card, 0), 0);
    // Going back to the tuner route switches card audio to tuner audio input 2.
    EXPECT_EQ(RoutedTo(*card, 1), 2);
}

TEST(CrossbarTree, WalkEndsAtNonCrossbarsAndLoops)
{
    auto card = CardCrossbar();
    // The walk stops at an input fed by a filter that is not a crossbar, still giving three
    // routes.
    card->connectInputToNonCrossbar(0); // a tuner filter feeds input 0
    TCrossbarTree tree(CrossbarOutputRef{card, 0});
    EXPECT_EQ(tree.Routes().size(), 3u);

    // A driver that reports two crossbars feeding each other.
    auto a = std::make_shared<media::SimulatedCrossbar>(
        "a", std::vector<Pin>{{media::PhysConn_Video_Composite, -1}},
        std::vector<Pin>{{media::PhysConn_Video_Composite, -1}});
    auto b = std::make_shared<media::SimulatedCrossbar>(
        "b", std::vector<Pin>{{media::PhysConn_Video_Composite, -1}},
        std::vector<Pin>{{media::PhysConn_Video_Composite, -1}});
    a->connectInput(0, b, 0);
    b->connectInput(0, a, 0);
    // The walk does not follow the loop forever; it ends with S_OK and no routes.
    TCrossbarTree loop(CrossbarOutputRef{a, 0});
    EXPECT_EQ(loop.BuildResult(), S_OK);
    EXPECT_TRUE(loop.Routes().empty());
}

TEST(CrossbarTree, NoCrossbarBeforeTheCaptureFilter)
{
    // No crossbar upstream of the capture filter, so building fails and leaves no routes.
    TCrossbarTree unconnected(std::nullopt);
    EXPECT_EQ(unconnected.BuildResult(), E_FAIL);
    EXPECT_TRUE(unconnected.Routes().empty());
    // A reference holding a null crossbar also fails, and RouteTo then fails for any index.
    TCrossbarTree notACrossbar(CrossbarOutputRef{nullptr, 0});
    EXPECT_EQ(notACrossbar.BuildResult(), E_FAIL);
    EXPECT_EQ(notACrossbar.RouteTo(0), E_FAIL);
}

TEST(CrossbarTree, SimulatedTvCardRoutesItsInputs)
{
    setenv("QUORVID_SIMULATED_DEVICES", "1", 1);
    media::ResetSimulatedDevices();
    std::shared_ptr<media::VideoDeviceControls> controls;
    for (auto& device : media::EnumerateCaptureDevices(media::DeviceClass::VideoCapture))
        if (device.provider == media::kSimulatedDeviceProvider &&
            device.stableKey == media::kSimulatedTunerKey)
            controls = media::OpenVideoDeviceControls(device);
    // Unset before the assertion below, which returns early, so the variable never leaks into
    // other tests.
    unsetenv("QUORVID_SIMULATED_DEVICES");
    ASSERT_TRUE(controls);
    // MakeDeviceCrossbar presents the device controls as a crossbar the tree can walk.
    TCrossbarTree tree(CrossbarOutputRef{media::MakeDeviceCrossbar(controls), 0});
    ASSERT_EQ(tree.Routes().size(), 3u);
    std::vector<std::string> names;
    for (const auto& step : tree.Routes())
        names.push_back(PhysicalConnectorName(step.InputPhysicalType));
    EXPECT_EQ(names, (std::vector<std::string>{"Tuner", "Composite", "SVideo"}));

    EXPECT_EQ(tree.RouteTo(2), S_OK);
    EXPECT_EQ(controls->currentInput(), 2);
    // The S-Video route also switches the device's audio input to line audio, index 1.
    EXPECT_EQ(controls->currentAudioInput(), 1) << "S-Video's line audio";
    EXPECT_EQ(tree.RouteTo(0), S_OK);
    EXPECT_EQ(controls->currentInput(), 0);
    EXPECT_EQ(controls->currentAudioInput(), 0) << "the tuner's audio";
}

TEST(CrossbarTree, ConnectorNamesAndTheEngineRecord)
{
    // Values just outside the named ranges (0, 16, 4095, 4106) have no name.
    EXPECT_EQ(PhysicalConnectorName(0), "");
    EXPECT_EQ(PhysicalConnectorName(16), "");
    EXPECT_EQ(PhysicalConnectorName(4095), "");
    EXPECT_EQ(PhysicalConnectorName(4106), "");
    EXPECT_EQ(PhysicalConnectorName(1), "Tuner");
    EXPECT_EQ(PhysicalConnectorName(15), "black");
    EXPECT_EQ(PhysicalConnectorName(4096), "Audio Tuner");
    EXPECT_EQ(PhysicalConnectorName(4105), "Audio Decoder");
    EXPECT_TRUE(IsVideoConnector(15));
    EXPECT_FALSE(IsVideoConnector(4096));

    TCrossbar record;
    // Assign takes the pin counts from the crossbar, five inputs and two outputs; Clear zeroes
    // them and drops the crossbar.
    record.Assign(CardCrossbar());
    EXPECT_EQ(record.InputCount, 5);
    EXPECT_EQ(record.OutputCount, 2);
    record.Clear();
    EXPECT_EQ(record.InputCount, 0);
    EXPECT_FALSE(record.Crossbar);
}
