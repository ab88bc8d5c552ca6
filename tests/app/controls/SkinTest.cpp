// The skin pictures the build draws: present in the resources and the skin
// folder, sized by the layout table, an outline keyed exactly, four distinct
// states per button.
#include "app/controls/skin/Skin.h"
#include "app/controls/LayeredButton.h"
#include "app/controls/LayeredUtils.h"
#include "app/controls/LayeredWnd.h"
#include "app/controls/skin/SkinPainter.h"
#include "tests/app/controls/QtTestApp.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>

#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace quorvid::app;
using namespace quorvid::app::skin;

namespace {

class SkinTest : public ::testing::Test {
protected:
    void SetUp() override { quorvid::test::ensureQApplication(); }
};

SkinRect containerRect(std::string_view name)
{
    if (name == "form")
        return {0, 0, kMainWidth, kMainHeight};
    const SkinPanel* panel = findPanel(name);
    return panel ? panel->rect : SkinRect{};
}

} // namespace

TEST_F(SkinTest, MainWindowOutlineIsKeyedExactlyWithoutFringe)
{
    const QImage main = LoadImageFromResource(MainPictureName(), ResourceType());
    ASSERT_FALSE(main.isNull());
    ASSERT_EQ(main.size(), QSize(kMainWidth, kMainHeight));
    const QRgb key = 0xFF000000u | kKeyColor;
    for (QPoint corner : {QPoint(0, 0), QPoint(kMainWidth - 1, 0), QPoint(0, kMainHeight - 1),
                          QPoint(kMainWidth - 1, kMainHeight - 1)})
        EXPECT_EQ(main.pixel(corner), key);
    EXPECT_NE(main.pixel(300, 200), key);
    EXPECT_NE(main.pixel(kMainWidth / 2, 0), key); // the edges belong to the window
    // Every pixel is either exactly the key or clearly not magenta, so a
    // shape cut by the key leaves no pink seam.
    const int fringe = quorvid::test::countPixels(
        main, [&](QRgb p) { return p != key && qRed(p) > 160 && qBlue(p) > 160 && qGreen(p) < 100; });
    EXPECT_EQ(fringe, 0);
}

TEST_F(SkinTest, EveryButtonHasFourDistinctStatePicturesOfItsSize)
{
    std::set<std::string_view> names;
    for (const SkinButton& button : kMainButtons) {
        SCOPED_TRACE(std::string(button.name));
        EXPECT_TRUE(names.insert(button.name).second) << "listed twice";
        std::vector<QImage> pictures;
        for (ButtonState state : kButtonStates) {
            const QImage picture =
                LoadImageFromResource(ButtonPictureName(button.name, state), ResourceType());
            ASSERT_FALSE(picture.isNull()) << StateSuffix(state);
            EXPECT_EQ(picture.size(), QSize(button.rect.width, button.rect.height));
            EXPECT_EQ(qAlpha(picture.pixel(button.rect.width / 2, button.rect.height / 2)), 255);
            pictures.push_back(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
        for (size_t a = 0; a < pictures.size(); ++a)
            for (size_t b = a + 1; b < pictures.size(); ++b)
                EXPECT_NE(pictures[a], pictures[b])
                    << StateSuffix(kButtonStates[a]) << " " << StateSuffix(kButtonStates[b]);
    }
    EXPECT_EQ(names.size(), 35u);
    EXPECT_FALSE(LoadImageFromResource(IconPictureName(), ResourceType()).isNull());
}

TEST_F(SkinTest, LayoutKeepsEveryControlInsideItsPanelWithoutOverlaps)
{
    for (const SkinPanel& panel : kMainPanels) {
        SCOPED_TRACE(std::string(panel.name));
        EXPECT_TRUE(containerRect(panel.container).contains(panel.rect));
    }
    for (const SkinButton& button : kMainButtons) {
        SCOPED_TRACE(std::string(button.name));
        ASSERT_TRUE(button.container == "form" || findPanel(button.container));
        EXPECT_TRUE(containerRect(button.container).contains(button.rect));
        for (const SkinButton& other : kMainButtons) {
            if (&other == &button || other.container != button.container)
                continue;
            // Connect and Disconnect take turns in one place.
            const bool pair = (button.name == "btnConnect" && other.name == "btnDisconnect") ||
                              (button.name == "btnDisconnect" && other.name == "btnConnect");
            EXPECT_EQ(button.rect.overlaps(other.rect), pair) << other.name;
        }
    }
    EXPECT_FALSE(findButton("btnODStart")->rect.overlaps(kMotionCheckBox));
    EXPECT_FALSE(findButton("btnBFShotFrame")->rect.overlaps(kPlaySlider));
}

TEST_F(SkinTest, SplashPictureInTheSkinFolderCarriesItsOwnAlpha)
{
    const std::string folder = BuildTreeSkinFolder();
    ASSERT_FALSE(folder.empty());
    const QImage splash(QString::fromStdString(folder) + SplashFileName());
    ASSERT_FALSE(splash.isNull()) << folder;
    EXPECT_EQ(splash.size(), QSize(kSplashWidth, kSplashHeight));
    EXPECT_TRUE(splash.hasAlphaChannel());
    EXPECT_EQ(qAlpha(splash.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(splash.pixel(kSplashWidth / 2, kSplashHeight / 2)), 255);
    // The label's place (59, 168, 462 x 44) is plain body: text drawn there stays readable.
    const int soft =
        quorvid::test::countPixels(splash, [](QRgb p) { return qAlpha(p) > 0 && qAlpha(p) < 255; });
    EXPECT_GT(soft, 500); // a soft edge, not a hard cut-out
    EXPECT_EQ(splash.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              DrawSplash().convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

TEST_F(SkinTest, LayeredWindowAndButtonTakeTheirPicturesFromResources)
{
    TfrmLayered::SetCompositorProbeForTesting([] { return true; });
    TfrmLayered window;
    window.resize(kMainWidth, kMainHeight);
    // The name alone loads nothing; the type then loads the background.
    window.SetBackgroundResourcesName(MainPictureName());
    EXPECT_TRUE(window.ShowsFallbackBackground() || window.BackgroundError().isEmpty());
    window.SetResourcesTypeName(ResourceType());
    window.show();
    const QImage main = LoadImageFromResource(MainPictureName(), ResourceType());
    EXPECT_EQ(window.MemDC()->pixel(300, 200), main.pixel(300, 200) | 0xFF000000u);

    const SkinButton& close = *findButton("btnClose");
    auto* button = new TLayeredButton(&window);
    button->setGeometry(close.rect.x, close.rect.y, close.rect.width, close.rect.height);
    button->SetDrawFocused(false);
    // Names before the type load nothing (the type repaints without reloading).
    button->SetImageResourcesNameNormal(ButtonPictureName(close.name, ButtonState::Normal));
    EXPECT_TRUE(button->CurrentPicture().isNull());
    button->SetResourcesTypeName(ResourceType());
    EXPECT_TRUE(button->CurrentPicture().isNull());
    button->SetImageResourcesNameNormal(ButtonPictureName(close.name, ButtonState::Normal));
    button->SetImageResourcesNameHover("missing.png"); // a name that loads nothing keeps no picture
    button->show();                                    // a child added to a shown window shows when told
    window.Repaint();                                  // a control draws once its window has painted it in
    const QImage picture =
        LoadImageFromResource(ButtonPictureName(close.name, ButtonState::Normal), ResourceType());
    EXPECT_EQ(button->CurrentPicture().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    const QPoint centre(close.rect.x + close.rect.width / 2, close.rect.y + close.rect.height / 2);
    EXPECT_EQ(window.MemDC()->pixel(centre), picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                                 .pixel(close.rect.width / 2, close.rect.height / 2));
    TfrmLayered::SetCompositorProbeForTesting({});
}

TEST_F(SkinTest, CaptionFontIsTahomaOrDejaVuSansAtEightPoints)
{
    const QFont font = CaptionFont();
    EXPECT_EQ(font.pointSize(), 8);
    const QString family = QFontInfo(font).family();
    if (QFontDatabase::hasFamily("Tahoma"))
        EXPECT_EQ(family, "Tahoma");
    else
        EXPECT_EQ(family, "DejaVu Sans");
}

// The start-up decodes the skin pictures on another thread before the main
// window loads them: each load then gets the picture a plain decode gives,
// the first from the prefetched ones, a second one decoded again.
TEST_F(SkinTest, PicturesDecodedAheadOnAnotherThreadMatchPlainLoads)
{
    std::vector<std::pair<QString, QImage>> plain;
    for (const SkinButton& button : kMainButtons)
        for (ButtonState state : kButtonStates) {
            const QString name = ButtonPictureName(button.name, state);
            plain.emplace_back(name, LoadImageFromResource(name, ResourceType()));
        }
    plain.emplace_back(MainPictureName(), LoadImageFromResource(MainPictureName(), ResourceType()));
    plain.emplace_back(IconPictureName(), LoadImageFromResource(IconPictureName(), ResourceType()));

    std::thread ahead([] { PrefetchResourceImages(ResourceType()); });
    ahead.join();
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [name, picture] : plain) {
            ASSERT_FALSE(picture.isNull()) << name.toStdString();
            EXPECT_EQ(LoadImageFromResource(name, ResourceType()), picture)
                << name.toStdString() << " pass " << pass;
        }
    EXPECT_TRUE(LoadImageFromResource("nothing.png", ResourceType()).isNull());
    EXPECT_TRUE(LoadImageFromResource(MainPictureName(), "other").isNull());
}
