// The About window: its texts from the build's product information and the
// language table, the skin folder's pictures (and the opaque stand-in when
// the face is missing, on which it and the splash stay readable), the two
// link buttons handing one address each to the desktop's opener, OK and
// close ending it, and the main window's two items freeing every window they
// open.
#include "app/AboutForm.h"
#include "app/SplashForm.h"
#include "app/controls/skin/Skin.h"
#include "app/controls/skin/SkinPainter.h"
#include "platform/ui/Timer.h"
#include "settings/Globals.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/app/support/LogCapture.h"
#include "tests/app/support/MainFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TAboutForm;
using app::TfrmLayered;
using settings::GlobalVars;

int aboutWindowsAlive()
{
    int alive = 0;
    for (QWidget* widget : QApplication::allWidgets())
        if (qobject_cast<TAboutForm*>(widget))
            ++alive;
    return alive;
}

// Clicks the named button of the About window that runs modally, from the
// event loop (the window is driven while its own loop runs).
void clickInModalAbout(const char* button)
{
    QTimer::singleShot(0, [button] {
        auto* about = qobject_cast<TAboutForm*>(QApplication::activeModalWidget());
        if (!about) {
            ADD_FAILURE() << "no About window runs";
            return;
        }
        QWidget* target = about->findChild<QWidget*>(button);
        if (!target) {
            ADD_FAILURE() << "no " << button;
            about->done(0);
            return;
        }
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    });
}

class AboutFormTest : public testing::Test {
protected:
    void SetUp() override
    {
        ensureQApplication();
        TfrmLayered::SetCompositorProbeForTesting([] { return true; });
        savedSkin_ = GlobalVars.SkinFolder;
        GlobalVars.SkinFolder = app::skin::BuildTreeSkinFolder();
        ASSERT_FALSE(GlobalVars.SkinFolder.empty());
    }
    void TearDown() override
    {
        GlobalVars.SkinFolder = savedSkin_;
        TfrmLayered::SetCompositorProbeForTesting({});
        settings::restoreBuiltInLanguage();
    }

private:
    std::string savedSkin_;
};

TEST_F(AboutFormTest, ShowsTheBuildsProductInformationOverTheSkinPicture)
{
    QWidget owner;
    owner.resize(800, 600);
    TAboutForm about(&owner);
    about.show();
    QTest::qWait(20);

    EXPECT_EQ(about.size(), QSize(482, 377));
    EXPECT_EQ(about.lblProductTitle->Caption(), QStringLiteral("Quorvid " QUORVID_TEST_PROJECT_VERSION));
    EXPECT_EQ(about.btnHomePage->Caption(), QStringLiteral(QUORVID_TEST_HOME_PAGE));
    EXPECT_EQ(about.btnEmail->Caption(), QStringLiteral(QUORVID_TEST_SUPPORT_MAIL));
    EXPECT_EQ(about.lblLegal->Caption(), QStringLiteral(QUORVID_TEST_LEGAL_LINE));
    EXPECT_FALSE(about.ShowsFallbackBackground()) << about.BackgroundError().toStdString();

    // The face is the skin folder's picture, opaque inside; every button has
    // its pictures; the product title is drawn over the face.
    const QImage* composed = about.MemDC();
    ASSERT_NE(composed, nullptr);
    EXPECT_EQ(qAlpha(composed->pixel(240, 160)), 255);
    EXPECT_EQ(qAlpha(composed->pixel(0, 0)), 0);
    for (app::TLayeredButton* button :
         {about.btnOK, about.btnClose, about.btnSplite1, about.btnSplite2, about.btnSplite3}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_FALSE(button->CurrentPicture().isNull());
        EXPECT_EQ(button->CurrentPicture().size(), button->size());
    }
    const QRect title = about.lblProductTitle->geometry();
    EXPECT_NE(composed->copy(title), about.BackgroundDC()->copy(title));

    // The grab a user sees: opaque where the body is.
    const QImage grab = about.grab().toImage();
    EXPECT_EQ(qAlpha(grab.pixel(240, 160)), 255);
}

TEST_F(AboutFormTest, TextsComeFromTheLanguageTableEachTimeItIsShown)
{
    using settings::LangKey;
    TAboutForm about(nullptr);
    installDistinctLanguage(); // after creation: the texts follow at showing
    about.show();
    QTest::qWait(20);
    EXPECT_EQ(about.windowTitle(), shownText(LangKey::IDS_ABOUTFORM_Title));
    EXPECT_EQ(about.lblTitle->Caption(), shownText(LangKey::IDS_ABOUTFORM_Title));
    EXPECT_EQ(about.lblWarning->Caption(), shownText(LangKey::IDS_ABOUTFORM_LABEL_Warning));
    EXPECT_EQ(about.btnOK->Caption(), shownText(LangKey::IDS_ABOUTFORM_BUTTON_Ok));
    EXPECT_EQ(builtInTextsShown(&about), std::vector<std::string>{});
    // The warning is drawn: its panel differs from the bare face.
    const QRect warning = about.lblWarning->geometry();
    EXPECT_NE(about.MemDC()->copy(warning), about.BackgroundDC()->copy(warning));
}

TEST_F(AboutFormTest, AMissingFacePictureGivesTheOpaqueStandInAndOneReport)
{
    TempDir skin;
    for (const auto& entry : fs::directory_iterator(GlobalVars.SkinFolder))
        if (entry.path().filename() != "imgAbout.png")
            fs::copy_file(entry.path(), skin.path() / entry.path().filename());
    GlobalVars.SkinFolder = skin.path().string() + "/";

    LogCapture log;
    TAboutForm about(nullptr);
    about.show();
    QTest::qWait(20);

    EXPECT_TRUE(about.ShowsFallbackBackground());
    ASSERT_NE(about.MemDC(), nullptr);
    int opaque = 0;
    for (int y = 0; y < about.height(); y += 7)
        for (int x = 0; x < about.width(); x += 7)
            opaque += qAlpha(about.MemDC()->pixel(x, y)) == 255;
    const int samples = ((about.width() + 6) / 7) * ((about.height() + 6) / 7);
    EXPECT_EQ(opaque, samples);
    int reports = 0;
    for (const std::string& line : log.lines())
        reports += line.find("imgAbout.png") != std::string::npos;
    EXPECT_EQ(reports, 1);
    EXPECT_FALSE(about.btnOK->CurrentPicture().isNull()); // the other pictures still load
}

// Contrast of two colours as the web's accessibility guidelines measure it:
// 1 for equal colours, 21 for black on white; 4.5 reads as body text.
double contrast(QRgb a, QRgb b)
{
    const auto luminance = [](QRgb p) {
        const auto linear = [](int c) {
            const double v = c / 255.0;
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(qRed(p)) + 0.7152 * linear(qGreen(p)) + 0.0722 * linear(qBlue(p));
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The best contrast any pixel inside the area has with the background, and
// how many pixels there differ from it at all.
std::pair<double, int> inkIn(const QImage& shot, QRect area, QRgb background)
{
    double best = 1;
    int inked = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            if ((p & 0xffffff) == (background & 0xffffff))
                continue;
            ++inked;
            best = std::max(best, contrast(p, background));
        }
    return {best, inked};
}

TEST_F(AboutFormTest, WithoutTheirSkinPicturesTheTextsStayReadableAndTheCloseGlyphIsDrawn)
{
    // A skin folder with the About window's face, its buttons' faces and the
    // splash picture gone; the separators stay.
    TempDir skin;
    for (const auto& entry : fs::directory_iterator(GlobalVars.SkinFolder)) {
        const std::string name = entry.path().filename().string();
        if (name != "imgAbout.png" && name != "Splash.png" && name.rfind("btnClose_", 0) != 0 &&
            name.rfind("btnOthers_", 0) != 0)
            fs::copy_file(entry.path(), skin.path() / name);
    }
    GlobalVars.SkinFolder = skin.path().string() + "/";

    TAboutForm about(nullptr);
    about.show();
    QTest::qWait(20);
    ASSERT_TRUE(about.ShowsFallbackBackground());
    const QImage aboutShot = about.grab().toImage();
    const QRgb aboutBackground = aboutShot.pixel(240, 160); // no control there

    platform::FakeTimerClock clock; // the splash stays until the test ends
    app::TSplashForm splash(nullptr, &clock);
    splash.show();
    QTest::qWait(20);
    ASSERT_TRUE(splash.ShowsFallbackBackground());
    const QImage splashShot = splash.grab().toImage();
    const QRgb splashBackground = splashShot.pixel(20, 20);

    struct Area {
        const char* name;
        const QImage& shot;
        QRect place;
        QRgb background;
    };
    const Area areas[] = {
        {"About title", aboutShot, about.lblTitle->geometry(), aboutBackground},
        {"About warning", aboutShot, about.lblWarning->geometry(), aboutBackground},
        {"About product", aboutShot, about.lblProductTitle->geometry(), aboutBackground},
        {"About close button", aboutShot, about.btnClose->geometry(), aboutBackground},
        {"About OK button", aboutShot, about.btnOK->geometry(), aboutBackground},
        {"splash line", splashShot, splash.Label->geometry(), splashBackground},
    };
    for (const Area& area : areas) {
        SCOPED_TRACE(area.name);
        const auto [best, inked] = inkIn(area.shot, area.place, area.background);
        EXPECT_GE(inked, 12) << "nothing drawn";
        EXPECT_GE(best, 4.5);
    }
}

// A stand-in for xdg-open on PATH that writes its arguments, one a line,
// after their count.
class FakeOpener {
public:
    FakeOpener() : savedPath_(std::getenv("PATH") ? std::getenv("PATH") : "")
    {
        const fs::path script =
            dir_.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" +
                                           (dir_.path() / "args.tmp").string() + "\"\nmv \"" +
                                           (dir_.path() / "args.tmp").string() + "\" \"" +
                                           (dir_.path() / "args").string() + "\"\n");
        fs::permissions(script, fs::perms::owner_all);
        setenv("PATH", ((dir_.path() / "bin").string() + ":" + savedPath_).c_str(), 1);
    }
    ~FakeOpener() { setenv("PATH", savedPath_.c_str(), 1); }

    // The arguments of the one start, waited for up to five seconds.
    std::vector<std::string> arguments()
    {
        const fs::path args = dir_.path() / "args";
        for (int i = 0; i < 500 && !fs::exists(args); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!fs::exists(args))
            return {};
        std::vector<std::string> lines = splitLines(readFile(args));
        fs::remove(args);
        return lines;
    }

private:
    TempDir dir_;
    std::string savedPath_;
};

TEST_F(AboutFormTest, LinkButtonsHandOneAddressToTheOpenerAndLeaveTheWindowOpen)
{
    struct Case {
        const char* button;
        std::string address;
    };
    const Case cases[] = {{"btnHomePage", QUORVID_TEST_HOME_PAGE},
                          {"btnEmail", std::string("mailto:") + QUORVID_TEST_SUPPORT_MAIL}};
    FakeOpener opener;
    TAboutForm about(nullptr);
    about.show();
    QTest::qWait(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = about.findChild<QWidget*>(c.button);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        EXPECT_EQ(opener.arguments(), (std::vector<std::string>{"1", c.address}));
        EXPECT_TRUE(about.isVisible());
    }
}

TEST_F(AboutFormTest, OKAndCloseEndTheWindowWithResultOneAndFreeIt)
{
    QWidget owner;
    owner.resize(900, 700);
    owner.show();
    for (const char* button : {"btnOK", "btnClose"}) {
        SCOPED_TRACE(button);
        clickInModalAbout(button);
        EXPECT_EQ(app::ShowAboutWindow(&owner), 1);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(aboutWindowsAlive(), 0);
    }
}

TEST_F(AboutFormTest, TheMainWindowsTwoItemsOpenItModallyAndLeaveNoWindowAlive)
{
    MainFixture f;
    f.window().show();
    ASSERT_NE(f.window().mniAbout, nullptr);
    ASSERT_NE(f.window().mnuAbout, nullptr);
    for (int i = 0; i < 20; ++i) {
        bool wasModal = false;
        QTimer::singleShot(0, [&wasModal] {
            auto* about = qobject_cast<TAboutForm*>(QApplication::activeModalWidget());
            wasModal = about && about->isModal() && about->parentWidget();
        });
        clickInModalAbout(i % 2 ? "btnClose" : "btnOK");
        (i < 19 ? f.window().mniAbout : f.window().mnuAbout)->trigger();
        EXPECT_TRUE(wasModal) << i;
        EXPECT_EQ(aboutWindowsAlive(), 0) << i;
    }
}

} // namespace
} // namespace quorvid::test
