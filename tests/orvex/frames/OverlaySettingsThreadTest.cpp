// A template or custom text set while a streaming thread draws frames is
// never lost and never seen half-made: every snapshot the drawer takes is one
// consistent set, versions only move forward, and the last set wins.

#include "orvex/frames/OverlayDrawing.h"
#include "orvex/frames/OverlaySettings.h"

#include "tests/orvex/frames/GuiTestApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quorvid::orvex;
using quorvid::platform::Frame;
using quorvid::platform::PixelFormat;

namespace {

int VersionOf(const std::string& Text, char Tag)
{
    if (Text.size() < 2 || Text[0] != Tag)
        return 0;
    return std::stoi(Text.substr(1));
}

} // namespace

TEST(OverlaySettingsThreads, SetsDuringDrawingAreNeverLost)
{
    quorvid::test::EnsureGuiApplication();
    TOverlaySettingsPublisher Publisher;
    Publisher.Update([](TOverlaySettings& S) {
        S.TextEnabled = true;
        S.TextLeft = 2;
        S.TextRight = 100;
        QFont Font("DejaVu Sans");
        Font.setPixelSize(10);
        S.TextFont = Font;
    });

    constexpr int kSets = 400;
    std::atomic<bool> Stop{false};
    std::atomic<int> Frames{0};
    std::atomic<int> Problems{0};

    // The streaming side: one snapshot per frame, drawn into its own frame.
    std::thread Drawer([&] {
        Frame Picture = Frame::allocate(120, 40, PixelFormat::BGR24, false);
        std::string Buffer;
        int LastTemplate = 0;
        int LastCustom = 0;
        while (!Stop.load()) {
            const auto Settings = Publisher.Current();
            if (Settings->Template) {
                if (Settings->Template->Text() != Settings->TemplateText)
                    ++Problems;
                const int Version = VersionOf(Settings->TemplateText, 't');
                if (Version < LastTemplate)
                    ++Problems;
                LastTemplate = Version;
            }
            const int Custom = VersionOf(Settings->CustomTexts[0], 'c');
            if (Custom < LastCustom)
                ++Problems;
            LastCustom = Custom;
            TFrameInfo Info;
            Info.FrameNumber = Frames.load();
            if (!DrawOverlays(Picture, *Settings, Info, {}, {}, Buffer))
                ++Problems;
            ++Frames;
        }
    });
    // A second writer changes the custom text while the GUI thread sets templates.
    std::thread CustomWriter([&] {
        for (int I = 1; I <= kSets; ++I)
            Publisher.SetCustomText(0, "c" + std::to_string(I));
    });

    for (int I = 1; I <= kSets; ++I) {
        const std::string Text = "t" + std::to_string(I) + " frame %frame_count% %custom0%";
        Publisher.SetTemplateText(Text);
        // Applied at once, whatever the drawer is doing.
        ASSERT_EQ(Publisher.Current()->TemplateText, Text);
        if (I % 50 == 0) {
            // Let the drawer get through a few frames between bursts of sets.
            const int Seen = Frames.load();
            while (Frames.load() < Seen + 2)
                std::this_thread::yield();
        }
    }
    CustomWriter.join();
    const int Seen = Frames.load();
    while (Frames.load() < Seen + 2)
        std::this_thread::yield();
    Stop = true;
    Drawer.join();

    EXPECT_EQ(Problems.load(), 0);
    const auto Final = Publisher.Current();
    EXPECT_EQ(Final->TemplateText, "t" + std::to_string(kSets) + " frame %frame_count% %custom0%");
    EXPECT_EQ(Final->CustomTexts[0], "c" + std::to_string(kSets));
    EXPECT_TRUE(Final->TextEnabled) << "earlier changes survive later ones";
}
