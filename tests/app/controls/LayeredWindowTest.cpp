// Windows with per-pixel alpha and their buttons and labels, checked on the
// composed image and on grabs of the window (alpha included).
#include "app/controls/LayeredButton.h"
#include "app/controls/LayeredLabel.h"
#include "app/controls/LayeredWnd.h"
#include "platform/log/Log.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

using namespace quorvid::app;
using quorvid::test::countPixels;
using quorvid::test::pixelBounds;
using quorvid::test::solidImage;

namespace {

// 200 x 100: opaque red left half, blue at alpha 128 in x 100..149, blue at
// alpha 60 in x 150..174, transparent from x 175.
QImage backgroundPicture()
{
    // Format_ARGB32 is not premultiplied, so the 128 and 60 alpha bands keep full blue 255 in the
    // saved file.
    QImage image(200, 100, QImage::Format_ARGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            image.setPixel(x, y,
                           x < 100   ? qRgba(200, 0, 0, 255)
                           : x < 150 ? qRgba(0, 0, 255, 128)
                           : x < 175 ? qRgba(0, 0, 255, 60)
                                     : qRgba(0, 0, 0, 0));
    return image;
}

// A picture whose every pixel differs from its neighbours, to see which
// part of it is drawn where.
QImage gradientPicture(int w, int h)
{
    // Red is x & 0xFF and green is (y * 4) & 0xFF. For the 200 x 50 picture neither value wraps (x
    // reaches 199, 4y reaches 196), so each pixel is unique and a read pixel gives its source
    // position.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba(x & 0xFF, y * 4 & 0xFF, 77, 255));
    return image;
}

QRgb rawPixel(const QImage& image, int x, int y)
{
    // Reads the 32-bit word as stored in the scan line, with no format conversion, so
    // premultiplied values are compared exactly as they sit. The image must use 32 bits per pixel.
    return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
}

// Antialiasing stays on here. Tests that need two-colour text set single-bit text quality on the
// window instead.
ControlFont exactFont(QColor colour)
{
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    return {font, colour};
}

class LayeredTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quorvid::test::ensureQApplication();
        // The probe reads the compositing member, so a test can switch the compositor on or off
        // between repaints.
        TfrmLayered::SetCompositorProbeForTesting([this] { return compositing; });
        backgroundFile = dir.path() / "background.png";
        // Saved once per test into the temporary directory, from where tests load it by path.
        ASSERT_TRUE(backgroundPicture().save(QString::fromStdString(backgroundFile.string())));
        window = std::make_unique<TfrmLayered>();
        window->resize(200, 100);
    }
    void TearDown() override
    {
        // The window is destroyed before its probe is cleared. The log sink is reset because one
        // test installs a sink that writes into a local vector, which no longer exists once that
        // test returns.
        window.reset();
        TfrmLayered::SetCompositorProbeForTesting({});
        quorvid::platform::setLogSink({});
    }

    void loadBackground() { window->SetBackgroundImage(QString::fromStdString(backgroundFile.string())); }
    QImage grabbed() { return window->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }
    // MemDC is the window's composed surface. It is dereferenced here, so callers need it to
    // exist.
    const QImage& composed() { return *window->MemDC(); }

    // Read by the probe lambda. It stays true unless a test clears it.
    bool compositing = true;
    quorvid::test::TempDir dir;
    std::filesystem::path backgroundFile;
    std::unique_ptr<TfrmLayered> window;
};

} // namespace

TEST(ColorAlphaToARGB, TakesTheThreeLowBytesAsRedGreenBlue)
{
    struct Case {
        TColor colour;
        std::uint8_t alpha;
        std::uint32_t argb;
    };
    // Worked: for 0x0000FF with alpha 255, the low byte FF is red, giving 0xFFFF0000. For 0xFF8000
    // with alpha 128, red is 00, green 80 and blue FF, giving 0x800080FF.
    const Case cases[] = {
        {0x0000FF, 255, 0xFFFF0000u}, // red
        {0xFF8000, 128, 0x800080FFu},
        {0x80000005, 0, 0x00050000u}, // a system colour: only its low bytes count
        {0x00FFFFFF, 1, 0x01FFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColorAlphaToARGB(c.colour, c.alpha), c.argb) << std::hex << c.colour;
    // toTColor packs the opposite way round: red 0x12 in the lowest byte and blue 0x56 in the
    // highest, giving 0x563412.
    EXPECT_EQ(toTColor(QColor(0x12, 0x34, 0x56)), 0x563412u);
}

TEST_F(LayeredTest, GrabCarriesThePicturesAlphaPremultiplied)
{
    loadBackground();
    window->show();
    const QImage image = grabbed();
    // 0xFFC80000 is opaque red 200. 0x80000080 is blue 255 at alpha 128, premultiplied down to
    // 128.
    EXPECT_EQ(rawPixel(image, 50, 50), 0xFFC80000u);
    EXPECT_EQ(rawPixel(image, 120, 50), 0x80000080u);
    EXPECT_EQ(qAlpha(rawPixel(image, 160, 50)), 60);
    EXPECT_EQ(rawPixel(image, 190, 50), 0u);
    // Input goes to every pixel that shows at all.
    EXPECT_EQ(window->Shape(), QRegion(0, 0, 175, 100));

    // Blend alpha 128 halves the whole window: premultiplied red 200 becomes about 100 and alpha
    // about 128, with a tolerance of 1 for rounding.
    window->SetBlendAlpha(128);
    window->Repaint();
    const QImage faded = grabbed();
    EXPECT_NEAR(qAlpha(rawPixel(faded, 50, 50)), 128, 1);
    EXPECT_NEAR(qRed(rawPixel(faded, 50, 50)), 100, 1);
}

TEST_F(LayeredTest, WithoutACompositorTheWindowIsAnOpaqueOutline)
{
    compositing = false;
    loadBackground();
    window->show();
    // Worked for (120,50): blue 255 at alpha 128 over the base red 200 gives red 200 × (1 −
    // 128/255) ≈ 100, blue 255 × 128/255 = 128 and alpha 255. The alpha-60 band is below 128 and
    // falls outside the shape, which ends at x 150.
    EXPECT_FALSE(window->Compositing());
    // Shaped to alpha >= 128; the half-transparent band blended onto the
    // picture's base colour (its opaque part, red 200), never black.
    EXPECT_EQ(window->Shape(), QRegion(0, 0, 150, 100));
    EXPECT_EQ(window->BaseColor(), QColor(200, 0, 0));
    const QImage image = grabbed();
    EXPECT_EQ(rawPixel(image, 50, 50), 0xFFC80000u);
    EXPECT_EQ(rawPixel(image, 120, 50), qRgba(100, 0, 128, 255));
    // Inside the outline shape, every pixel must be fully opaque.
    EXPECT_EQ(countPixels(image.copy(0, 0, 150, 100), [](QRgb p) { return qAlpha(p) != 255; }), 0);

    // A compositor that appears later is used at the next repaint.
    compositing = true;
    // The repaint asks the probe again and switches to the per-pixel shape and alpha.
    window->Repaint();
    EXPECT_TRUE(window->Compositing());
    EXPECT_EQ(window->Shape(), QRegion(0, 0, 175, 100));
    EXPECT_EQ(rawPixel(grabbed(), 120, 50), 0x80000080u);
}

// Composed while hidden, the window makes its shape and opaque stand-in when
// it is painted (a grab) or shown, from what was composed last.
TEST_F(LayeredTest, AWindowComposedWhileHiddenIsShapedWhenGrabbedOrShown)
{
    compositing = false;
    const std::string missing = (dir.path() / "missing.png").string();
    window->SetBackgroundImage(QString::fromStdString(missing)); // the opaque stand-in first
    loadBackground();
    window->Repaint();
    ASSERT_FALSE(window->isVisible());
    const QImage hidden = grabbed();
    EXPECT_EQ(rawPixel(hidden, 50, 50), 0xFFC80000u);
    EXPECT_EQ(rawPixel(hidden, 120, 50), qRgba(100, 0, 128, 255));
    EXPECT_EQ(rawPixel(hidden, 190, 50), 0u);

    // On show, with no compositor, the window takes the outline shape that ends at x 150.
    window->show();
    EXPECT_FALSE(window->Compositing());
    EXPECT_EQ(window->Shape(), QRegion(0, 0, 150, 100));
    EXPECT_EQ(rawPixel(grabbed(), 120, 50), qRgba(100, 0, 128, 255));
}

TEST_F(LayeredTest, SurfacesFollowTheWindowSizeWithThePictureScaledOnce)
{
    loadBackground();
    window->show();
    EXPECT_EQ(composed().size(), QSize(200, 100));
    // Halving to 100 x 50 halves each band edge: red below x 50, alpha 128 from 50 to 74, alpha 60
    // from 75 to 87, and transparent from 88. That explains the checks at x 20, 60 and 95.
    window->resize(100, 50);
    // Asserted before composed() dereferences the surface.
    ASSERT_NE(window->MemDC(), nullptr);
    EXPECT_EQ(composed().size(), QSize(100, 50));
    EXPECT_EQ(window->BackgroundDC()->size(), QSize(100, 50));
    EXPECT_EQ(rawPixel(composed(), 20, 25), 0xFFC80000u);
    EXPECT_EQ(qAlpha(rawPixel(composed(), 60, 25)), 128);
    EXPECT_EQ(rawPixel(composed(), 95, 25), 0u);
}

TEST_F(LayeredTest, MissingBackgroundGivesAnOpaqueWindowAndAReportNamingTheFile)
{
    std::vector<std::string> reports;
    // Collects each logged message so the test can count reports and search them for the file
    // name.
    quorvid::platform::setLogSink([&](const char*, quorvid::platform::LogLevel, std::string_view message) {
        reports.emplace_back(message);
    });
    const std::string missing = (dir.path() / "skin" / "Splash.png").string();
    window->SetBackgroundImage(QString::fromStdString(missing));
    window->show();
    EXPECT_TRUE(window->ShowsFallbackBackground());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(missing), std::string::npos) << reports[0];
    EXPECT_NE(window->BackgroundError().toStdString().find(missing), std::string::npos);
    const QImage image = grabbed();
    EXPECT_EQ(countPixels(image, [](QRgb p) { return qAlpha(p) != 255; }), 0);
    EXPECT_TRUE(window->BackgroundImage().isEmpty());

    // A good picture replaces the stand-in; a later failure keeps the picture.
    loadBackground();
    // The successful load also clears the recorded error.
    EXPECT_FALSE(window->ShowsFallbackBackground());
    EXPECT_TRUE(window->BackgroundError().isEmpty());
    const std::string notPicture = (dir.path() / "junk.png").string();
    // Writes text that no image reader accepts, under a .png name.
    FILE* junk = std::fopen(notPicture.c_str(), "w");
    ASSERT_NE(junk, nullptr);
    std::fputs("not a picture", junk);
    std::fclose(junk);
    window->SetBackgroundImage(QString::fromStdString(notPicture));
    // The unreadable file adds a second report but keeps the loaded picture, its name and its
    // transparent part at x 190.
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_FALSE(window->ShowsFallbackBackground());
    EXPECT_EQ(window->BackgroundImage().toStdString(), backgroundFile.string());
    EXPECT_EQ(rawPixel(grabbed(), 190, 50), 0u);
}

// The picture is first read as the format its name gives; a name that
// says another format, or none, still gets the picture read.
TEST_F(LayeredTest, APictureIsReadWhateverFormatItsNameGives)
{
    // Every file holds PNG data whatever its name says, including an upper-case suffix and no
    // suffix at all, and each is loaded into a fresh window.
    for (const char* name : {"named.png", "png-inside.jpg", "png-inside.bmp", "no-suffix", "UPPER.PNG"}) {
        const std::string file = (dir.path() / name).string();
        // Passing "PNG" forces the format, regardless of the suffix.
        ASSERT_TRUE(backgroundPicture().save(QString::fromStdString(file), "PNG"));
        TfrmLayered fresh;
        fresh.resize(200, 100);
        fresh.SetBackgroundImage(QString::fromStdString(file));
        EXPECT_FALSE(fresh.ShowsFallbackBackground()) << name;
        EXPECT_EQ(fresh.BackgroundImage().toStdString(), file);
        ASSERT_NE(fresh.MemDC(), nullptr) << name;
        EXPECT_EQ(rawPixel(*fresh.MemDC(), 50, 50), 0xFFC80000u) << name;
    }
}

TEST_F(LayeredTest, ButtonPicturePlacementCropAndStretch)
{
    // No background is loaded, so the opaque pixels of the composed image are expected to come
    // from the button's picture alone.
    window->resize(300, 120);
    auto* button = new TLayeredButton(window.get());
    button->setGeometry(30, 40, 108, 27);
    window->show();
    const QString file = QString::fromStdString((dir.path() / "pic.png").string());
    // Saves over the same file each time and sets it again, so each call replaces the normal
    // picture.
    const auto setPicture = [&](const QImage& picture) {
        ASSERT_TRUE(picture.save(file));
        button->SetPicNormal(file);
    };
    const auto opaqueBounds = [&] {
        return pixelBounds(composed(), [](QRgb p) { return qAlpha(p) == 255; });
    };

    // A 20 x 20 picture centred in 108 x 27 lies at offset (44, 3).
    setPicture(solidImage(20, 20, Qt::red));
    button->SetPictureAlign(Alignment_Center);
    // (108 - 20) / 2 = 44 and (27 - 20) / 2 = 3 with the half dropped, shifted by the button's
    // origin (30,40).
    EXPECT_EQ(opaqueBounds(), QRect(30 + 44, 40 + 3, 20, 20));

    // 200 x 50 in 108 x 27: its top-left 108 x 27, with or without Stretch.
    const QImage big = gradientPicture(200, 50);
    setPicture(big);
    for (bool stretch : {false, true}) {
        SCOPED_TRACE(stretch);
        button->SetPictureAlign(Alignment_TopLeft);
        button->SetStretch(stretch);
        EXPECT_EQ(opaqueBounds(), QRect(30, 40, 108, 27));
        // With or without Stretch, the 200 x 50 picture is not scaled down. The corners and middle
        // match the source pixel at the same offset, which the gradient makes unique.
        for (QPoint p : {QPoint(0, 0), QPoint(107, 0), QPoint(50, 13), QPoint(107, 26)})
            EXPECT_EQ(rawPixel(composed(), 30 + p.x(), 40 + p.y()), big.pixel(p)) << p.x() << "," << p.y();
    }

    // 10 x 10 with Stretch fills the button, whatever the alignment (another
    // offset would push it past the button's edge).
    setPicture(solidImage(10, 10, Qt::green));
    for (TAlignment align : {Alignment_TopLeft, Alignment_BottomRight, Alignment_Center, Alignment_Custom}) {
        SCOPED_TRACE(int(align));
        button->SetPictureAlign(align);
        // PictureX 40 would move a custom picture off to the right, yet the stretched picture
        // still fills the button exactly.
        button->SetPictureX(40);
        EXPECT_EQ(opaqueBounds(), QRect(30, 40, 108, 27));
    }

    // Without Stretch an oversized centred picture is cut at the button's edges.
    button->SetStretch(false);
    setPicture(big);
    button->SetPictureAlign(Alignment_Center);
    // Centred offset: (108 - 200) / 2 = -46 and (27 - 50) / 2 = -11, with -11.5 rounded toward
    // zero. The intersection works out to the whole button.
    EXPECT_EQ(opaqueBounds(), QRect(30, 40, 108, 27).intersected(QRect(30 - 46, 40 - 11, 108, 27)));
}

TEST_F(LayeredTest, PressedButtonWithoutItsPictureShowsTheNormalOneAndMovesTheCaption)
{
    window->resize(300, 120);
    const QString normal = QString::fromStdString((dir.path() / "normal.png").string());
    const QString hover = QString::fromStdString((dir.path() / "hover.png").string());
    ASSERT_TRUE(solidImage(108, 27, QColor(255, 255, 255)).save(normal));
    ASSERT_TRUE(solidImage(108, 27, QColor(0, 255, 0)).save(hover));
    auto* button = new TLayeredButton(window.get());
    button->setGeometry(30, 40, 108, 27);
    button->SetFont(exactFont(Qt::black));
    button->SetDrawFocused(false);
    button->SetPicNormal(normal);
    button->SetPicMouseHover(hover);
    button->SetCaption("Close");
    // Single-bit text makes caption pixels pure opaque black, 0xFF000000, which the text bounds
    // look for.
    window->SetTextQuality(TextQuality_SingleBitPerPixel);
    window->show();
    const auto text = [&] { return pixelBounds(composed(), [](QRgb p) { return p == 0xFF000000u; }); };
    const QRect up = text();
    ASSERT_FALSE(up.isEmpty());

    QTest::mousePress(button, Qt::LeftButton, {}, {10, 10});
    EXPECT_TRUE(button->Pressed());
    // Pressed with no down picture, the current picture is the normal white one, seen at (31,41)
    // one pixel into the button, while the caption moves by (1,1).
    EXPECT_EQ(button->CurrentPicture().pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(rawPixel(composed(), 31, 41), 0xFFFFFFFFu);
    EXPECT_EQ(text(), up.translated(1, 1));
    // A picture file that does not load leaves the state's picture and name.
    button->SetPicMouseHover(QString::fromStdString((dir.path() / "none.png").string()));
    EXPECT_EQ(button->PicMouseHover(), hover);
    // An empty name clears the hover picture's name.
    button->SetPicMouseHover(QString());
    EXPECT_TRUE(button->PicMouseHover().isEmpty());
}

TEST_F(LayeredTest, LabelCustomOriginBlankCaptionAndTrimmedCaption)
{
    window->resize(300, 120);
    const QString white = QString::fromStdString((dir.path() / "white.png").string());
    ASSERT_TRUE(solidImage(300, 120, Qt::white).save(white));
    window->SetBackgroundImage(white);
    window->SetTextQuality(TextQuality_SingleBitPerPixel);
    auto* label = new TLayeredLabel(window.get());
    label->setGeometry(100, 40, 150, 40);
    label->SetFont(exactFont(Qt::black));
    label->SetTextAlign(Alignment_Custom);
    label->SetTextX(5);
    label->SetTextY(3);
    label->SetCaption("Hello");
    window->show();
    const auto ink = [&] { return pixelBounds(composed(), [](QRgb p) { return p != 0xFFFFFFFFu; }); };
    const QRect text = ink();
    ASSERT_FALSE(text.isEmpty());
    // The custom origin (5,3) inside the label at (100,40) puts the ink near (105,43). A few
    // pixels of slack allow for the glyphs' side bearing and their spacing above the ink.
    EXPECT_GE(text.left(), 105);
    EXPECT_LE(text.left(), 107);
    EXPECT_GE(text.top(), 43);
    EXPECT_LE(text.top(), 46);

    // Blanks and a tab draw no ink at all.
    label->SetCaption("  \t ");
    EXPECT_TRUE(ink().isEmpty());

    // A long caption on one line ends with an ellipsis after a whole word,
    // and stays inside the label.
    label->SetTextAlign(Alignment_MiddleLeft);
    label->SetCaption("Quorvid records the screen and every capture device it finds");
    const QRect trimmed = ink();
    EXPECT_TRUE(QRect(100, 40, 150, 40).contains(trimmed));
    const QFontMetricsF metrics(exactFont(Qt::black).font);
    // Lays out the same caption with the same font and label size, to inspect the single line the
    // label drew.
    const QStringList lines = LayoutCaption(label->Caption(), metrics, 150, 40, false);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(CaptionEllipsis()));
    const QString kept = lines[0].chopped(1);
    EXPECT_TRUE(label->Caption().startsWith(kept));
    // The character right after the kept text must be a blank, which means the cut fell where a
    // word ends.
    EXPECT_EQ(label->Caption().at(kept.size()), QChar(' ')); // cut where a word ends
}

TEST(LayoutCaption, WordEllipsisWrapsAndFallsBackToCharacters)
{
    quorvid::test::ensureQApplication();
    QFont font("DejaVu Sans");
    font.setPixelSize(13);
    const QFontMetricsF metrics(font);
    const QString text = "alpha beta gamma delta";
    // The width of "alpha beta" plus the ellipsis, plus 1 px, leaves room for exactly that much,
    // so the caption stops after "beta".
    const qreal upToBeta = metrics.horizontalAdvance("alpha beta" + CaptionEllipsis());
    EXPECT_EQ(LayoutCaption(text, metrics, upToBeta + 1, 20, false),
              QStringList{"alpha beta" + CaptionEllipsis()});
    EXPECT_EQ(LayoutCaption(text, metrics, 1000, 20, false), QStringList{text});
    // A first word that does not fit alone is cut between characters.
    const QStringList cut =
        LayoutCaption("Supercalifragilistic", metrics, metrics.horizontalAdvance("Super…"), 20, false);
    EXPECT_EQ(cut, QStringList{"Super" + CaptionEllipsis()});
    // Wrapped into two lines of room: the second carries the rest, trimmed at a word.
    const qreal width = metrics.horizontalAdvance("alpha beta") + 1;
    // Two line heights plus 1 px: the first line holds "alpha beta", and the second starts at
    // "gamma" and ends trimmed.
    const QStringList wrapped = LayoutCaption(text, metrics, width, metrics.lineSpacing() * 2 + 1, true);
    ASSERT_EQ(wrapped.size(), 2);
    EXPECT_EQ(wrapped[0], "alpha beta");
    EXPECT_TRUE(wrapped[1].endsWith(CaptionEllipsis()));
    EXPECT_TRUE(wrapped[1].startsWith("gamma"));
    // Everything fits: no ellipsis; line breaks in the text always break.
    EXPECT_EQ(LayoutCaption("one\ntwo", metrics, 1000, 1000, true), (QStringList{"one", "two"}));
    // Hard line breaks split the text even with wrapping turned off.
    EXPECT_EQ(LayoutCaption("one\ntwo", metrics, 1000, 1000, false), (QStringList{"one", "two"}));
}

TEST_F(LayeredTest, TextQualityIsAntialiasedUntilSetAndThenFollowsTheHint)
{
    window->resize(300, 120);
    const QString white = QString::fromStdString((dir.path() / "white.png").string());
    ASSERT_TRUE(solidImage(300, 120, Qt::white).save(white));
    window->SetBackgroundImage(white);
    auto* label = new TLayeredLabel(window.get());
    label->setGeometry(10, 10, 280, 60);
    label->SetFont(exactFont(Qt::black));
    label->SetCaption("Quality of the text");
    window->show();
    const auto greys = [&] {
        // Counts pixels that are neither white nor black, the in-between tones only antialiased
        // text leaves on the white background.
        return countPixels(composed(), [](QRgb p) { return p != 0xFFFFFFFFu && p != 0xFF000000u; });
    };
    // Before any quality is set, the window reports the system default and the antialias hint.
    EXPECT_EQ(window->TextQuality(), TextQuality_SystemDefault);
    EXPECT_EQ(window->TextRenderingHint(), TextQuality_AntiAlias);
    EXPECT_GT(greys(), 20);

    window->SetTextQuality(TextQuality_SingleBitPerPixelGridFit);
    // Single-bit grid-fit text leaves no grey pixels.
    EXPECT_EQ(greys(), 0);
    window->SetTextQuality(TextQuality_ClearTypeGridFit);
    EXPECT_EQ(window->TextRenderingHint(), 5);
    EXPECT_GT(greys(), 20);
    // A value outside the known range falls back to the system default.
    window->SetTextQuality(9); // out of range: the system default
    EXPECT_EQ(window->TextQuality(), TextQuality_SystemDefault);
    EXPECT_EQ(window->TextRenderingHint(), 0);
}

TEST_F(LayeredTest, FocusFrameUsesTheFontColourAtHalfAlpha)
{
    window->resize(300, 120);
    const QString white = QString::fromStdString((dir.path() / "white.png").string());
    ASSERT_TRUE(solidImage(300, 120, Qt::white).save(white));
    window->SetBackgroundImage(white);
    auto* button = new TLayeredButton(window.get());
    button->setGeometry(30, 40, 108, 27);
    button->SetFont(exactFont(Qt::black));
    window->show();
    window->activateWindow();
    // Waiting for the window to become active ensures the setFocus below takes effect.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    // Margin 2, pen 2 wide on the rectangle (32, 42, 104, 23).
    EXPECT_NEAR(qRed(rawPixel(composed(), 32, 52)), 127, 1);
    EXPECT_EQ(rawPixel(composed(), 36, 52), 0xFFFFFFFFu);
    button->SetTabStop(false);
    // Repainting after TabStop is turned off leaves no frame.
    button->Repaint();
    EXPECT_EQ(rawPixel(composed(), 32, 52), 0xFFFFFFFFu);
}

TEST_F(LayeredTest, ButtonsEndTheModalRunWithTheirResult)
{
    auto* ok = new TLayeredButton(window.get());
    ok->setGeometry(10, 10, 60, 25);
    ok->SetCaption("&Yes");
    ok->SetModalResult(6);
    auto* cancel = new TLayeredButton(window.get());
    cancel->setGeometry(80, 10, 60, 25);
    cancel->SetCancel(true);
    cancel->SetModalResult(2);
    int clicks = 0;
    QObject::connect(ok, &TLayeredControl::OnClick, [&] { ++clicks; });

    // The zero-delay timer runs inside ShowModal's loop. Space on the focused ok button presses
    // then releases it, a click that ends the run with 6.
    QTimer::singleShot(0, [&] {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ok->setFocus();
        QTest::keyClick(ok, Qt::Key_Space); // pressed, then released: a click
        EXPECT_EQ(clicks, 1);
    });
    // A guard that rejects after 5 s, in case the key never ends the run.
    QTimer::singleShot(5000, window.get(), &QDialog::reject);
    EXPECT_EQ(window->ShowModal(), 6);

    // Escape sent to the ok button still reaches the cancel button, so the result is 2.
    QTimer::singleShot(0, [&] { QTest::keyClick(ok, Qt::Key_Escape); });
    QTimer::singleShot(5000, window.get(), &QDialog::reject);
    EXPECT_EQ(window->ShowModal(), 2);

    // Alt+Y sent to the cancel widget reaches "&Yes" through its accelerator.
    QTimer::singleShot(0, [&] { QTest::keyClick(cancel, Qt::Key_Y, Qt::AltModifier); });
    QTimer::singleShot(5000, window.get(), &QDialog::reject);
    EXPECT_EQ(window->ShowModal(), 6);

    // The double click on the cancel button ends the run with its result, 2.
    QTimer::singleShot(0, [&] { quorvid::test::realDoubleClick(cancel, {5, 5}); });
    QTimer::singleShot(5000, window.get(), &QDialog::reject);
    EXPECT_EQ(window->ShowModal(), 2);
}

TEST_F(LayeredTest, LabelAndBodyDragTheWindowByHand)
{
    window->resize(300, 120);
    auto* label = new TLayeredLabel(window.get());
    label->setGeometry(10, 10, 100, 20);
    int clicks = 0;
    QObject::connect(label, &TLayeredControl::OnClick, [&] { ++clicks; });
    window->move(100, 100);
    window->show();
    const QPoint start = window->pos();

    const auto drag = [&](QWidget* handle, QPoint from, QPoint by) {
        // Press, one move with the left button held by the offset, then release at the original
        // local point, since the widget moved along with the pointer.
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(from + by), handle->mapToGlobal(QPointF(from + by)),
                         Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, from); // the window came along
    };
    drag(label, {5, 5}, {30, 20});
    // The window moved by exactly the drag offset.
    EXPECT_EQ(window->pos(), start + QPoint(30, 20));
    EXPECT_EQ(clicks, 0); // a drag is no click
    EXPECT_TRUE(label->Hover());
    EXPECT_FALSE(label->Pressed());

    drag(window.get(), {200, 100}, {-10, 5});
    // Dragging the body by (-10,5) adds to the earlier (30,20), giving (20,25).
    EXPECT_EQ(window->pos(), start + QPoint(20, 25));

    label->SetMoveHandler(false);
    // With the move handler turned off, the label takes the click.
    QTest::mouseClick(label, Qt::LeftButton, {}, {5, 5});
    EXPECT_EQ(clicks, 1);
}

TEST(LoadImageFromResource, NothingForMissingEmptyOrUnnamed)
{
    quorvid::test::ensureQApplication();
    // A null image results for a missing file, an empty name and an empty type alike.
    EXPECT_TRUE(LoadImageFromResource("nothing.png", "skin").isNull());
    EXPECT_TRUE(LoadImageFromResource("", "skin").isNull());
    EXPECT_TRUE(LoadImageFromResource("x.png", "").isNull());
}
