// The picture button: face composition per state, layout tables, mouse,
// repeat and keyboard rules, modal results.
#include "app/controls/ArButton.h"
#include "platform/ui/Timer.h"
#include "tests/app/controls/QtTestApp.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace quorvid::app;
using quorvid::test::countPixels;
using quorvid::test::pixelBounds;
using quorvid::test::solidImage;

namespace {

// Four picture colours, one per state, that differ in every channel, so the colour of one grabbed
// pixel tells which state's picture was drawn.
const QColor kNormal(200, 0, 0), kHover(0, 200, 0), kDown(0, 0, 200), kDisabled(120, 120, 120);
// The face colour differs from every picture and text colour, so a pixel that neither picture nor
// caption covers reads as exactly this value.
const QColor kFace(250, 250, 250);
// Caption colours, one per state. The face test counts pixels of each exact value, so no two of
// these may be equal.
const QColor kTextNormal(1, 2, 3), kTextHover(10, 20, 30), kTextDown(40, 50, 60), kTextDisabled(70, 80, 90);

// Builds a ControlFont, a font paired with its colour, at a fixed bold 14 px size, so caption
// pixels land the same way on every run.
ControlFont testFont(QColor colour)
{
    QFont font("DejaVu Sans");
    font.setPixelSize(14);
    font.setBold(true);
    font.setStyleStrategy(QFont::NoAntialias); // exact colours in the face
    return {font, colour};
}

// Gives the colour as a QRgb with alpha 255, which is the form compared against pixels of the
// fully painted, grabbed faces.
QRgb opaque(QColor c)
{
    return c.rgb() | 0xFF000000u;
}

// A window holding one button of 108 x 27, shown (offscreen).
class ArButtonTest : public ::testing::Test {
public:
    // The table tests also call this at the start of each case. Assigning the new window deletes
    // the previous one, and Qt deletes the button it owns as a child, so each case starts from a
    // fresh button.
    void SetUp() override
    {
        quorvid::test::ensureQApplication();
        window = std::make_unique<QWidget>();
        window->resize(300, 120);
        button = new TArButton(window.get());
        // The 108 x 27 size is what the alignment, stretch and focus-frame tables compute their
        // expected offsets from.
        button->setGeometry(10, 10, 108, 27);
        button->SetColor(kFace);
        button->SetFont(testFont(kTextNormal));
        button->SetFontMouseHover(testFont(kTextHover));
        button->SetFontMouseDown(testFont(kTextDown));
        button->SetFontDisabled(testFont(kTextDisabled));
        // The fake clock drives the repeat timer, so the repeat test moves time forward by hand
        // instead of waiting in real time.
        button->SetTimerClock(&clock);
        button->SetDrawFocused(false); // the focus frame has a test of its own
        window->show();
        // Lets the show and the first paint go through before any test sends input.
        QCoreApplication::processEvents();
    }

    // Each state gets its own solid 20 x 20 picture, so the colour at one pixel names the state
    // that was drawn.
    void setAllPictures()
    {
        button->SetPicNormal(solidImage(20, 20, kNormal));
        button->SetPicMouseHover(solidImage(20, 20, kHover));
        button->SetPicMouseDown(solidImage(20, 20, kDown));
        button->SetPicDisabled(solidImage(20, 20, kDisabled));
    }

    void enter()
    {
        // The local point (5,5) maps to (15,15) in the window because the button sits at (10,10).
        QEnterEvent event(QPointF(5, 5), QPointF(15, 15), QPointF(15, 15));
        QCoreApplication::sendEvent(button, &event);
    }

    // Converted to one pixel format so that every grab compares the same way.
    QImage face() { return button->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }

    // Declared before window, so it is destroyed after the window and its button, which keeps a
    // pointer to this clock.
    quorvid::platform::FakeTimerClock clock;
    std::unique_ptr<QWidget> window;
    // Owned by window as a Qt child, so this raw pointer is never deleted here.
    TArButton* button = nullptr;
};

} // namespace

// Each case builds a fresh button, brings it into one state and checks three things on the face:
// the picture colour at (2,2), the face colour at (100,2), and more than ten pixels of that
// state's text colour with none of the other three colours present.
TEST_F(ArButtonTest, FaceShowsThePictureAndFontOfEachState)
{
    struct Case {
        const char* name;
        bool allPictures;
        std::function<void(ArButtonTest&)> enterState;
        QColor picture;
        QColor text;
    };
    // The last two rows set only the normal picture, to show that the picture falls back to the
    // normal one while the font still follows the state.
    const Case cases[] = {
        {"normal", true, [](ArButtonTest&) {}, kNormal, kTextNormal},
        {"hover", true, [](ArButtonTest& t) { t.enter(); }, kHover, kTextHover},
        {"down", true,
         [](ArButtonTest& t) {
             // A left press inside the button holds it down while the face is grabbed.
             QTest::mousePress(t.button, Qt::LeftButton, {}, {50, 10});
         },
         kDown, kTextDown},
        {"disabled", true, [](ArButtonTest& t) { t.button->setEnabled(false); }, kDisabled, kTextDisabled},
        // A missing state picture falls back to the normal one; the state font stays.
        {"hover without its picture", false, [](ArButtonTest& t) { t.enter(); }, kNormal, kTextHover},
        {"disabled without its picture", false, [](ArButtonTest& t) { t.button->setEnabled(false); }, kNormal,
         kTextDisabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the window and the button, so no state from the previous case carries over.
        SetUp();
        if (c.allPictures)
            setAllPictures();
        else
            button->SetPicNormal(solidImage(20, 20, kNormal));
        button->SetCaption("Go");
        c.enterState(*this);
        const QImage image = face();
        EXPECT_EQ(image.pixel(2, 2), opaque(c.picture));
        EXPECT_EQ(image.pixel(100, 2), opaque(kFace)); // outside the picture: the face colour
        // More than ten pixels rules out a stray match without depending on the exact glyph
        // shapes.
        EXPECT_GT(countPixels(image, [&](QRgb p) { return p == opaque(c.text); }), 10);
        // The other three text colours must be absent, which proves that only the state's font was
        // used.
        for (QColor other : {kTextNormal, kTextHover, kTextDown, kTextDisabled}) {
            if (other != c.text) {
                EXPECT_EQ(countPixels(image, [&](QRgb p) { return p == opaque(other); }), 0);
            }
        }
    }
}

// With no pictures, the face consists of background, border and caption only. A caption of blanks
// adds nothing, so every pixel is either face colour or black.
TEST_F(ArButtonTest, NoPicturesShowsOnlyBackgroundFramesAndCaption)
{
    button->SetDrawBorder(true);
    button->SetCaption("   ");
    QImage image = face();
    EXPECT_EQ(image.pixel(0, 0), opaque(Qt::black)); // border
    // (107,26) is the far corner of the 108 x 27 face, so both ends of the border are checked.
    EXPECT_EQ(image.pixel(107, 26), opaque(Qt::black));
    EXPECT_EQ(image.pixel(1, 1), opaque(kFace));
    // A caption of blanks is not drawn at all.
    EXPECT_EQ(countPixels(image, [](QRgb p) { return p != opaque(kFace) && p != opaque(Qt::black); }), 0);

    button->setEnabled(false);
    image = face();
    // When the button is disabled, the border turns grey, 0x80 in each channel.
    EXPECT_EQ(image.pixel(0, 0), opaque(QColor(0x80, 0x80, 0x80)));
}

// With middle-left alignment, three leading blanks must push the first ink of "X" more than 5 px
// to the right, which shows the blanks are drawn and not trimmed.
TEST_F(ArButtonTest, LeadingBlanksOfACaptionAreDrawn)
{
    button->SetTextAlign(taMiddleLeft);
    button->SetCaption("X");
    const QRect plain = pixelBounds(face(), [](QRgb p) { return p == opaque(kTextNormal); });
    button->SetCaption("   X");
    const QRect padded = pixelBounds(face(), [](QRgb p) { return p == opaque(kTextNormal); });
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_GT(padded.left(), plain.left() + 5);
}

TEST_F(ArButtonTest, TransparentFaceStartsFromTheParentsPainting)
{
    class Painted : public QWidget {
    public:
        using QWidget::QWidget;
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.fillRect(rect(), QColor(0, 90, 0));
            p.fillRect(QRect(0, 0, 20, 20), QColor(0, 0, 90)); // overlaps the button's corner
        }
    };
    // The parent paints green with a 20 x 20 blue square at its corner. The child at (15,15)
    // overlaps that square over its own pixels (0,0) to (4,4).
    Painted parent;
    parent.resize(100, 60);
    TArButton child(&parent);
    child.setGeometry(15, 15, 40, 20);
    child.SetTransparent(true);
    // A 10 x 10 magenta picture with one red pixel in its corner. Aligned bottom-right in the 40 x
    // 20 button, it covers (30,10) to (39,19), and the red pixel lands at (39,19).
    QImage keyed(10, 10, QImage::Format_ARGB32_Premultiplied);
    keyed.fill(QColor(255, 0, 255));
    keyed.setPixel(9, 9, qRgb(200, 0, 0));
    child.SetPicNormal(keyed);
    child.SetPictureAlign(paBottomRight);
    parent.show();

    QImage image = child.grab().toImage();
    EXPECT_EQ(image.pixel(0, 0), opaque(QColor(0, 0, 90))); // parent's corner square at (15,15)
    // Child pixel (10,10) is parent pixel (25,25), which lies outside the blue square, so it shows
    // green.
    EXPECT_EQ(image.pixel(10, 10), opaque(QColor(0, 90, 0)));
    EXPECT_EQ(image.pixel(32, 12), opaque(QColor(255, 0, 255))); // picture not keyed yet
    EXPECT_EQ(image.pixel(39, 19), opaque(QColor(200, 0, 0)));

    child.SetEnableTransparentColor(true); // the key colour shows the parent
    image = child.grab().toImage();
    // (32,12) lies in the magenta part of the picture and now shows the parent's green, while the
    // non-key red pixel stays as it was.
    EXPECT_EQ(image.pixel(32, 12), opaque(QColor(0, 90, 0)));
    EXPECT_EQ(image.pixel(39, 19), opaque(QColor(200, 0, 0)));
}

TEST_F(ArButtonTest, PictureAlignmentTable)
{
    // A 20 x 10 picture in a 108 x 27 button, and a 120 x 40 one (oversized).
    struct Case {
        TArPicAlign align;
        QPoint small;
        QPoint big;
    };
    // Worked rows: centred x = (108 - 20) / 2 = 44 and y = (27 - 10) / 2 = 8 with the half
    // dropped. For 120 x 40, x = (108 - 120) / 2 = -6 and y = (27 - 40) / 2 = -6, since -6.5
    // rounds toward zero. Bottom rows use 27 - 10 = 17 and 27 - 40 = -13. A value past the named
    // ones is expected at (0,0).
    const Case cases[] = {
        {paTopLeft, {0, 0}, {0, 0}},
        {paTopCenter, {44, 0}, {-6, 0}},
        {paTopRight, {88, 0}, {-12, 0}},
        {paMiddleLeft, {0, 8}, {0, -6}},
        {paMiddleCenter, {44, 8}, {-6, -6}},
        {paMiddleRight, {88, 8}, {-12, -6}},
        {paBottomLeft, {0, 17}, {0, -13}},
        {paBottomCenter, {44, 17}, {-6, -13}},
        {paBottomRight, {88, 17}, {-12, -13}},
        {paCenter, {44, 8}, {-6, -6}},
        {paLeft, {0, 8}, {0, -6}},
        {paRight, {88, 8}, {-12, -6}},
        {paCustom, {7, 5}, {7, 5}},
        {static_cast<TArPicAlign>(13), {0, 0}, {0, 0}},
    };
    // This custom origin is set once and is read only by the paCustom row, which places both sizes
    // at (7,5).
    button->SetPictureX(7);
    button->SetPictureY(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.align));
        button->SetPictureAlign(c.align);
        button->SetPicNormal(solidImage(20, 10, kNormal));
        EXPECT_EQ(pixelBounds(face(), [](QRgb p) { return p == opaque(kNormal); }),
                  QRect(c.small, QSize(20, 10)));
        button->SetPicNormal(solidImage(120, 40, kNormal));
        // An oversized picture is cut at the face, so the expected bounds are its placed rectangle
        // intersected with (0,0,108,27).
        EXPECT_EQ(pixelBounds(face(), [](QRgb p) { return p == opaque(kNormal); }),
                  QRect(c.big, QSize(120, 40)) & QRect(0, 0, 108, 27));
    }
}

TEST_F(ArButtonTest, StretchFillsFromTheOriginToTheCorner)
{
    button->SetPicNormal(solidImage(10, 10, kNormal));
    button->SetStretch(true);
    // Stretch grows the 10 x 10 picture to the whole face. From the custom origin (30,7) it fills
    // to the far corner: 108 - 30 = 78 wide and 27 - 7 = 20 tall.
    EXPECT_EQ(pixelBounds(face(), [](QRgb p) { return p == opaque(kNormal); }), QRect(0, 0, 108, 27));
    button->SetPictureAlign(paCustom);
    button->SetPictureX(30);
    button->SetPictureY(7);
    EXPECT_EQ(pixelBounds(face(), [](QRgb p) { return p == opaque(kNormal); }), QRect(30, 7, 78, 20));
}

TEST_F(ArButtonTest, PressedCaptionMovesOnePixelExceptCustomPlacement)
{
    for (TArTextAlign align : {taCenter, taBottomRight, taCustom}) {
        SCOPED_TRACE(int(align));
        SetUp();
        // The down font is given the normal colour, so the same pixel test finds the caption in
        // both states.
        button->SetFontMouseDown(testFont(kTextNormal)); // same look, so only the place differs
        button->SetTextAlign(align);
        button->SetTextX(12);
        button->SetTextY(4);
        button->SetCaption("Go");
        const auto text = [](QRgb p) { return p == opaque(kTextNormal); };
        const QRect up = pixelBounds(face(), text);
        QTest::mousePress(button, Qt::LeftButton, {}, {50, 10});
        ASSERT_TRUE(button->Down());
        const QRect down = pixelBounds(face(), text);
        ASSERT_FALSE(up.isEmpty());
        // Centred and bottom-right captions shift by (1,1) when pressed. A caption placed by TextX
        // and TextY stays where it is.
        EXPECT_EQ(down, align == taCustom ? up : up.translated(1, 1));
        if (align == taCustom) {
            // The custom caption's ink starts no further left than TextX, which is 12.
            EXPECT_GE(up.left(), 12);
        }
    }
}

TEST_F(ArButtonTest, FocusFrameInvertsDottedPixelsInsideTheMargin)
{
    // A black face makes every inverted dot white.
    button->SetColor(QColor(0, 0, 0));
    button->SetDrawFocused(true);
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    QImage image = face();
    // Margin 2: frame from (2,2) to (105,24), every other pixel inverted.
    EXPECT_EQ(image.pixel(2, 2), opaque(Qt::white));
    EXPECT_EQ(image.pixel(3, 2), opaque(Qt::black));
    EXPECT_EQ(image.pixel(4, 2), opaque(Qt::white));
    EXPECT_EQ(image.pixel(1, 1), opaque(Qt::black));
    EXPECT_EQ(image.pixel(105, 3), opaque(Qt::white));

    button->SetTabStop(false); // no frame without TabStop
    // Focus is set again after TabStop is turned off, so the grab below reflects the new setting.
    button->setFocus();
    image = face();
    EXPECT_EQ(image.pixel(2, 2), opaque(Qt::black));
}

TEST_F(ArButtonTest, ClickWhenReleasedInsideOnlyAndDoubleClickIsTwoClicks)
{
    int clicks = 0;
    QObject::connect(button, &TArCustomButton::OnClick, [&] { ++clicks; });
    // A single click counts once. The double click then adds two clicks, giving 3.
    QTest::mouseClick(button, Qt::LeftButton, {}, {20, 10});
    EXPECT_EQ(clicks, 1);
    quorvid::test::realDoubleClick(button, {20, 10});
    EXPECT_EQ(clicks, 3);

    QTest::mousePress(button, Qt::LeftButton, {}, {20, 10});
    // A press released outside, at (200,10), clicks nothing. Neither does a right-button click.
    QTest::mouseRelease(button, Qt::LeftButton, {}, {200, 10});
    EXPECT_EQ(clicks, 3);
    QTest::mouseClick(button, Qt::RightButton, {}, {20, 10});
    EXPECT_EQ(clicks, 3);
}

TEST_F(ArButtonTest, MovingOutWhileHeldShowsTheNormalFaceAtOnce)
{
    setAllPictures();
    enter();
    QTest::mousePress(button, Qt::LeftButton, {}, {20, 10});
    EXPECT_EQ(face().pixel(2, 2), opaque(kDown));
    // (109,10) is one pixel past the right edge of the 108-wide button. This single move while the
    // button is held clears Down and MouseInControl and brings back the normal picture.
    QMouseEvent out(QEvent::MouseMove, QPointF(109, 10), QPointF(119, 20), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(button, &out);
    EXPECT_FALSE(button->Down());
    EXPECT_FALSE(button->MouseInControl());
    EXPECT_EQ(face().pixel(2, 2), opaque(kNormal));
}

TEST_F(ArButtonTest, RepeatFiresEvery100MsUntilTheClickOrThePointerLeaves)
{
    int ticks = 0;
    QObject::connect(button, &TArCustomButton::OnMouseContinuouslyDown, [&] { ++ticks; });
    int clicks = 0;
    QObject::connect(button, &TArCustomButton::OnClick, [&] { ++clicks; });

    // First tick 100 ms after the press, then every 100 ms; the click ends it.
    QTest::mousePress(button, Qt::LeftButton, {}, {20, 10});
    // Ticks fire at 100, 200, 300 and 400 ms after the press: none at 99 ms, the first at the
    // 100th ms, then three more during the next 300 ms, 4 in all.
    clock.advance(99);
    EXPECT_EQ(ticks, 0);
    clock.advance(1);
    EXPECT_EQ(ticks, 1);
    clock.advance(300);
    EXPECT_EQ(ticks, 4);
    QTest::mouseRelease(button, Qt::LeftButton, {}, {20, 10});
    EXPECT_EQ(clicks, 1);
    // The release both clicks and stops the timer, so 500 ms more add no tick.
    EXPECT_FALSE(button->RepeatTimerRunning());
    clock.advance(500);
    EXPECT_EQ(ticks, 4);

    // Moving off the button while held: the face turns normal at the first
    // move outside and the repeat ends when the pointer crosses the edge.
    ticks = 0;
    QTest::mousePress(button, Qt::LeftButton, {}, {20, 10});
    // 250 ms after this press, the ticks at 100 and 200 ms have fired.
    clock.advance(250);
    EXPECT_EQ(ticks, 2);
    QMouseEvent out(QEvent::MouseMove, QPointF(150, 10), QPointF(160, 20), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(button, &out);
    EXPECT_FALSE(button->RepeatTimerRunning());
    clock.advance(1000);
    EXPECT_EQ(ticks, 2);
    // Back inside and released: a click, and no repeat starts again.
    QMouseEvent back(QEvent::MouseMove, QPointF(20, 10), QPointF(30, 20), Qt::NoButton, Qt::LeftButton, {});
    // Moving back inside while held does not restart the repeat. Releasing there still counts as
    // the second click.
    QCoreApplication::sendEvent(button, &back);
    QTest::mouseRelease(button, Qt::LeftButton, {}, {20, 10});
    EXPECT_EQ(clicks, 2);
    clock.advance(1000);
    EXPECT_EQ(ticks, 2);

    // The pointer leaving ends a repeat too.
    QTest::mousePress(button, Qt::LeftButton, {}, {20, 10});
    // The tick count was not reset, so this press's tick at 100 ms brings it from 2 to 3.
    clock.advance(100);
    EXPECT_EQ(ticks, 3);
    // A Leave event stops the repeat just as a move outside does.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button, &leave);
    clock.advance(1000);
    EXPECT_EQ(ticks, 3);

    // An interval of 0 never fires.
    button->SetRepeatInterval(0);
    // This press is held for 1000 ms and adds no tick.
    QTest::mousePress(button, Qt::LeftButton, {}, {20, 10});
    clock.advance(1000);
    EXPECT_EQ(ticks, 3);
}

TEST_F(ArButtonTest, SpaceAndEnterPressAndReleaseTheFocusedButton)
{
    int clicks = 0;
    QObject::connect(button, &TArCustomButton::OnClick, [&] { ++clicks; });
    button->setFocus();
    // Space, Return and Enter each press the button on key down and click it on key up, giving
    // three clicks in all.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        QTest::keyPress(button, key);
        EXPECT_TRUE(button->Down());
        // The key held down repeats: the release events of the repeat click nothing.
        QKeyEvent repeatRelease(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
        QCoreApplication::sendEvent(button, &repeatRelease);
        EXPECT_TRUE(button->Down());
        QTest::keyRelease(button, key);
        EXPECT_FALSE(button->Down());
    }
    EXPECT_EQ(clicks, 3);
    // A disabled button ignores Space entirely.
    button->setEnabled(false);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(clicks, 3);
}

TEST_F(ArButtonTest, EnterEscapeAndAcceleratorsReachTheRightButton)
{
    auto* ok = new TArButton(window.get());
    ok->setGeometry(130, 10, 60, 25);
    ok->SetCaption("&OK");
    ok->SetDefault(true);
    auto* cancel = new TArButton(window.get());
    cancel->setGeometry(200, 10, 60, 25);
    cancel->SetCaption("Ca&ncel");
    cancel->SetCancel(true);
    auto* hidden = new TArButton(window.get());
    hidden->SetCaption("&Hidden");
    hidden->hide();
    auto* edit = new QLineEdit(window.get());
    edit->setGeometry(10, 60, 100, 22);
    auto* push = new QPushButton("Std", window.get());
    push->setGeometry(130, 60, 60, 22);
    for (QWidget* w : {static_cast<QWidget*>(ok), static_cast<QWidget*>(cancel), static_cast<QWidget*>(edit),
                       static_cast<QWidget*>(push)})
        w->show();
    int okClicks = 0, cancelClicks = 0, ownClicks = 0, hiddenClicks = 0;
    QObject::connect(ok, &TArCustomButton::OnClick, [&] { ++okClicks; });
    QObject::connect(cancel, &TArCustomButton::OnClick, [&] { ++cancelClicks; });
    QObject::connect(button, &TArCustomButton::OnClick, [&] { ++ownClicks; });
    QObject::connect(hidden, &TArCustomButton::OnClick, [&] { ++hiddenClicks; });

    // Focus in an edit: Enter clicks the default button, Escape the cancel one.
    edit->setFocus();
    // With focus in the edit, the default button is armed, as Active() reports.
    EXPECT_TRUE(ok->Active());
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(okClicks, 1);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(cancelClicks, 1);
    // Letters typed into the edit stay there.
    QTest::keyClick(edit, Qt::Key_O);
    EXPECT_EQ(okClicks, 1);
    EXPECT_EQ(edit->text(), "o");

    // Neither with Shift, Ctrl or Alt held.
    for (Qt::KeyboardModifier m : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
        QTest::keyClick(edit, Qt::Key_Return, m);
        QTest::keyClick(edit, Qt::Key_Escape, m);
    }
    EXPECT_EQ(okClicks, 1);
    EXPECT_EQ(cancelClicks, 1);

    // Focus on another picture button: Enter still belongs to the default.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(okClicks, 2);
    EXPECT_EQ(ownClicks, 0);
    // Accelerators: the letter alone or with Alt, either case.
    QTest::keyClick(button, Qt::Key_N);
    QTest::keyClick(button, Qt::Key_N, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(cancelClicks, 3);
    // A button nobody sees is not clicked by its letter.
    QTest::keyClick(button, Qt::Key_H);
    EXPECT_EQ(hiddenClicks, 0);

    // Focus on a standard push button: nothing is armed, Enter clicks no picture button.
    push->setFocus();
    // Focus on a standard push button disarms the default picture button.
    EXPECT_FALSE(ok->Active());
    QTest::keyClick(push, Qt::Key_Return);
    EXPECT_EQ(okClicks, 2);
    // Without a default button, Enter presses the focused one itself.
    ok->SetDefault(false);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(ownClicks, 1);
    EXPECT_EQ(okClicks, 2);
    // A disabled cancel button does not take Escape.
    cancel->setEnabled(false);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(cancelClicks, 3);
}

TEST_F(ArButtonTest, ModalResultEndsAModalDialogAfterTheClickHandlers)
{
    QDialog dialog;
    auto* okButton = new TArButton(&dialog);
    okButton->setGeometry(0, 0, 60, 25);
    // The handler reads the form's result, which is already 1 when it runs. While veto is true it
    // sets the result back to 0, so the dialog stays open.
    okButton->SetModalResult(1);
    auto* plain = new TArButton(&dialog);
    plain->setGeometry(70, 0, 60, 25);
    bool veto = true;
    int handlerSawResult = -1;
    QObject::connect(okButton, &TArCustomButton::OnClick, [&] {
        handlerSawResult = FormModalResult(okButton);
        if (veto)
            SetFormModalResult(okButton, 0); // a handler can keep the window open
    });
    int result = -1;
    // A zero-delay timer runs inside exec()'s event loop, so these clicks happen while the dialog
    // is modal.
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(okButton, Qt::LeftButton, {}, {5, 5});
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(handlerSawResult, 1);
        QTest::mouseClick(plain, Qt::LeftButton, {}, {5, 5}); // ModalResult 0 closes nothing
        EXPECT_TRUE(dialog.isVisible());
        veto = false;
        QTest::mouseClick(okButton, Qt::LeftButton, {}, {5, 5});
    });
    QTimer::singleShot(5000, &dialog, &QDialog::reject); // a guard, never reached when it works
    // exec() returns the result of the last click, the one the handler left alone.
    result = dialog.exec();
    EXPECT_EQ(result, 1);

    // On a window that is no dialog the result is kept as a property.
    button->SetModalResult(7);
    // The fixture's window is a plain QWidget, so the result is stored on the form and read back
    // through FormModalResult.
    QTest::mouseClick(button, Qt::LeftButton, {}, {5, 5});
    EXPECT_EQ(FormModalResult(button), 7);
}

TEST_F(ArButtonTest, BoundActionDrivesCaptionStateAndClicks)
{
    QAction action("Start Recording");
    int triggered = 0;
    QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
    // Binding copies the action's text now and follows later changes. A click triggers the action
    // once, and disabling the action disables the button.
    button->SetAction(&action);
    EXPECT_EQ(button->Caption(), "Start Recording");
    action.setText("Stop Recording");
    EXPECT_EQ(button->Caption(), "Stop Recording");
    QTest::mouseClick(button, Qt::LeftButton, {}, {5, 5});
    EXPECT_EQ(triggered, 1);
    action.setEnabled(false);
    EXPECT_FALSE(button->isEnabled());
}

TEST(CaptionAccelerator, FirstAmpersandNotDoubled)
{
    // "&&" is a literal ampersand and is skipped. A lone "&" at the end names no letter, so the
    // result is an empty QChar.
    EXPECT_EQ(CaptionAccelerator("&Open"), QChar('O'));
    EXPECT_EQ(CaptionAccelerator("Save && &Quit"), QChar('Q'));
    EXPECT_EQ(CaptionAccelerator("A && B"), QChar());
    EXPECT_EQ(CaptionAccelerator("End&"), QChar());
}
