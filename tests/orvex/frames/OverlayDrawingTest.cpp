// Drawing into frames: the text lands inside its rectangle and nowhere else,
// matches the same text drawn on a plain QImage, in every paintable format
// and row order; alignment and background; shapes; 8-bit frames untouched.

#include "orvex/frames/OverlayDrawing.h"

#include "tests/orvex/frames/GuiTestApp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using namespace quorvid::orvex;
using quorvid::platform::Frame;
using quorvid::platform::PixelFormat;

namespace {

// The value every test frame starts from; ChangedPixels compares against a clone rather than this
// constant, so formats that store it inexactly still work, while direct comparisons with it use
// BGR24 only.
constexpr uint32_t kGrey = 0x808080;

Frame GreyFrame(int Width, int Height, PixelFormat Format, bool BottomUp)
{
    Frame F = Frame::allocate(Width, Height, Format, BottomUp);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
            F.setPixelRgb(X, Y, kGrey);
    return F;
}

// The GUI application must exist before the font is built; DejaVu Sans at 12 pixels keeps the
// layout steady across runs, and the text box spans x 20 to 120 from y 10 with no bottom set.
TOverlaySettings TextSettings(const std::string& Template)
{
    quorvid::test::EnsureGuiApplication();
    TOverlaySettings S;
    S.TextEnabled = true;
    S.TextLeft = 20;
    S.TextTop = 10;
    S.TextRight = 120;
    QFont Font("DejaVu Sans");
    Font.setPixelSize(12);
    S.TextFont = Font;
    S.TextFontColor = QColor(255, 255, 0);
    // Both the parsed template and its source text are stored, as the settings carry both.
    S.Template = TTextOverlayTemplate::Parse(Template);
    S.TemplateText = Template;
    return S;
}

// The edges start inverted, so the first changed pixel sets all four; with Count 0 they stay at
// INT_MAX and INT_MIN.
struct Box {
    int Left = INT_MAX, Top = INT_MAX, Right = INT_MIN, Bottom = INT_MIN; // inclusive
    int Count = 0;
};

// The pixels that differ from the original picture.
Box ChangedPixels(const Frame& Before, const Frame& After)
{
    Box B;
    for (int Y = 0; Y < After.height(); ++Y)
        for (int X = 0; X < After.width(); ++X)
            if (After.pixelRgb(X, Y) != Before.pixelRgb(X, Y)) {
                B.Left = std::min(B.Left, X);
                B.Right = std::max(B.Right, X);
                B.Top = std::min(B.Top, Y);
                B.Bottom = std::max(B.Bottom, Y);
                ++B.Count;
            }
    return B;
}

// Frame number 7 makes %frame_count% expand to "7", which the reference text in the first test
// relies on.
TFrameInfo FrameSeven()
{
    TFrameInfo Info;
    Info.FrameNumber = 7;
    return Info;
}

// Wraps DrawOverlays with frame 7, an empty fourth argument, an optional application callback and
// a scratch string buffer, and returns its result.
bool Draw(Frame& F, const TOverlaySettings& S, const std::function<void(QPainter&)>& App = {})
{
    std::string Buffer;
    return DrawOverlays(F, S, FrameSeven(), {}, App, Buffer);
}

} // namespace

TEST(OverlayDrawing, TextStaysInItsRectangleAndMatchesAReferenceInEveryFormat)
{
    const TOverlaySettings S = TextSettings("frame %frame_count% of a test run with words that wrap");
    const std::string Text = "frame 7 of a test run with words that wrap";
    for (PixelFormat Format :
         {PixelFormat::BGR24, PixelFormat::BGRA32, PixelFormat::RGB565, PixelFormat::RGB555})
        for (bool BottomUp : {false, true}) {
            SCOPED_TRACE(std::to_string(int(Format)) + (BottomUp ? " bottom-up" : " top-down"));
            const Frame Before = GreyFrame(160, 100, Format, BottomUp);
            Frame After = Before.clone();
            ASSERT_TRUE(Draw(After, S));

            const Box Changed = ChangedPixels(Before, After);
            // More than 50 changed pixels shows text was drawn at all before its bounds are
            // checked.
            ASSERT_GT(Changed.Count, 50);
            EXPECT_GE(Changed.Left, S.TextLeft);
            EXPECT_LT(Changed.Right, S.TextRight);
            EXPECT_GE(Changed.Top, S.TextTop);
            // Three lines at 12 pixels: the words wrapped.
            EXPECT_GT(Changed.Bottom, S.TextTop + 30);

            // The same text drawn the same way on a plain top-down QImage.
            Frame Plain = GreyFrame(160, 100, Format, false);
            // The QImage shares Plain's memory, so painting on Reference writes into Plain.
            QImage Reference = WrapFrameMemory(Plain);
            {
                QPainter Painter(&Reference);
                DrawOverlayText(Painter, S, Text);
            }
            int Differences = 0;
            for (int Y = 0; Y < 100; ++Y)
                for (int X = 0; X < 160; ++X)
                    Differences += After.pixelRgb(X, Y) != Plain.pixelRgb(X, Y);
            // An exact match in every format, including bottom-up frames, shows DrawOverlays draws
            // in picture coordinates whatever the row order.
            EXPECT_EQ(Differences, 0);
        }
}

TEST(OverlayDrawing, AlignmentAndBackground)
{
    struct Case {
        TTextOverlayAlign Align;
        bool Transparent;
    };
    for (const Case C : {Case{tf_Left, true}, Case{tf_Center, true}, Case{tf_Right, true},
                         Case{tf_Left, false}, Case{tf_Right, false}}) {
        SCOPED_TRACE(std::to_string(C.Align) + (C.Transparent ? " transparent" : " opaque"));
        TOverlaySettings S = TextSettings("Wide");
        S.TextAlign = C.Align;
        S.TextTransparent = C.Transparent;
        S.TextBkColor = QColor(0, 0, 255);
        const Frame Before = GreyFrame(160, 60, PixelFormat::BGR24, true);
        Frame After = Before.clone();
        ASSERT_TRUE(Draw(After, S));
        const Box Changed = ChangedPixels(Before, After);
        ASSERT_GT(Changed.Count, 0);
        EXPECT_GE(Changed.Left, S.TextLeft);
        EXPECT_LT(Changed.Right, S.TextRight);
        // With the box from 20 to 120 the middle is 70.
        const int Middle = (S.TextLeft + S.TextRight) / 2;
        switch (C.Align) {
        case tf_Left:
            // Left text must start within 2 pixels of x 20, right text end at x 116 or beyond,
            // centred text have its midpoint within 3 of 70.
            EXPECT_LE(Changed.Left, S.TextLeft + 2);
            break;
        case tf_Center:
            EXPECT_NEAR((Changed.Left + Changed.Right) / 2.0, Middle, 3.0);
            break;
        case tf_Right:
            EXPECT_GE(Changed.Right, S.TextRight - 4);
            break;
        }
        int Blue = 0;
        for (int Y = 0; Y < 60; ++Y)
            for (int X = 0; X < 160; ++X)
                Blue += After.pixelRgb(X, Y) == 0x0000FFu;
        // Only an opaque background may leave pure blue pixels; text alone never does.
        if (C.Transparent)
            EXPECT_EQ(Blue, 0);
        else
            EXPECT_GT(Blue, 100) << "the background behind the text is filled";
    }
}

TEST(OverlayDrawing, NothingIsDrawnWithoutATemplateOrOnEightBitFrames)
{
    TOverlaySettings S = TextSettings("text");
    // With no parsed template nothing is drawn, yet the call still succeeds.
    S.Template = nullptr; // the default text is stored, not parsed
    const Frame Before = GreyFrame(64, 32, PixelFormat::BGRA32, true);
    Frame After = Before.clone();
    ASSERT_TRUE(Draw(After, S));
    EXPECT_EQ(ChangedPixels(Before, After).Count, 0);

    S = TextSettings("text");
    S.TextEnabled = false;
    // After is still unchanged here, so any pixel drawn with the text switched off would show.
    ASSERT_TRUE(Draw(After, S));
    EXPECT_EQ(ChangedPixels(Before, After).Count, 0);

    // An indexed frame has all 256 entries and every byte set to 5, so any write would show.
    Frame Indexed = Frame::allocate(64, 32, PixelFormat::Indexed8, true);
    Indexed.colorTable().assign(256, {});
    std::memset(Indexed.data(), 5, Indexed.byteSize());
    bool Called = false;
    // Drawing on an 8-bit frame fails at once: the application callback is never called and no
    // byte changes.
    EXPECT_FALSE(Draw(Indexed, TextSettings("text"), [&](QPainter&) { Called = true; }));
    EXPECT_FALSE(Called);
    for (size_t I = 0; I < Indexed.byteSize(); ++I)
        ASSERT_EQ(Indexed.data()[I], 5);
}

TEST(OverlayDrawing, ApplicationDrawsInPictureCoordinatesAfterShapeAndText)
{
    for (bool BottomUp : {false, true}) {
        TOverlaySettings S = TextSettings("x");
        S.ShapeEnabled = true;
        S.Shape = TShapeOverlay{stRectangle, 0, 0, 10, 10, QPen(Qt::NoPen), QBrush(QColor(0, 255, 0))};
        Frame F = GreyFrame(40, 20, PixelFormat::BGR24, BottomUp);
        // The application draws last: its 2x1 red strip covers the shape's green corner.
        ASSERT_TRUE(Draw(F, S, [](QPainter& P) { P.fillRect(0, 0, 2, 1, QColor(255, 0, 0)); }));
        EXPECT_EQ(F.pixelRgb(0, 0), 0xFF0000u) << "top-left of the picture";
        EXPECT_EQ(F.pixelRgb(2, 0), 0x00FF00u) << "the shape below it";
        // Row 19 is the bottom edge and stays grey, so y 0 is the top of the picture even when
        // rows are stored bottom-up.
        EXPECT_EQ(F.pixelRgb(0, 19), kGrey);
    }
}

TEST(ShapeOverlay, GeometryOfEveryKind)
{
    struct Case {
        TShapeType Shape;
        int Left, Top, Width, Height, PenWidth;
        TShapeGeometry::TFigure Figure;
        int X, Y, W, H, Corner;
    };
    // Worked numbers: pen 3 takes 2 off each side of a 30x10 rectangle, giving 28x8, while pen 0
    // works like pen 1; a 30x10 square has side 10, centred at x 10 + (30 - 10) / 2 = 20.
    const Case Cases[] = {
        {stRectangle, 10, 20, 30, 10, 1, TShapeGeometry::Rectangle, 10, 20, 30, 10, 0},
        {stRectangle, 10, 20, 30, 10, 3, TShapeGeometry::Rectangle, 10, 20, 28, 8, 0},
        {stRectangle, 10, 20, 30, 10, 0, TShapeGeometry::Rectangle, 10, 20, 30, 10, 0},
        // Square kinds: the side is the smaller extent, centred in the box.
        {stSquare, 10, 20, 30, 10, 1, TShapeGeometry::Rectangle, 20, 20, 10, 10, 0},
        {stRoundSquare, 10, 20, 10, 30, 1, TShapeGeometry::RoundRect, 10, 30, 10, 10, 2},
        {stRoundRect, 0, 0, 40, 20, 1, TShapeGeometry::RoundRect, 0, 0, 40, 20, 5},
        {stEllipse, 5, 6, 31, 20, 2, TShapeGeometry::Ellipse, 5, 6, 30, 19, 0},
        {stCircle, 5, 6, 31, 20, 2, TShapeGeometry::Ellipse, 10, 6, 19, 19, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Shape) + " pen " + std::to_string(C.PenWidth));
        TShapeOverlay Shape{C.Shape, C.Left, C.Top, C.Width, C.Height, QPen(Qt::black, C.PenWidth), QBrush()};
        const TShapeGeometry G = ShapeGeometryOf(Shape);
        EXPECT_EQ(G.Figure, C.Figure);
        EXPECT_EQ(G.X, C.X);
        EXPECT_EQ(G.Y, C.Y);
        EXPECT_EQ(G.W, C.W);
        EXPECT_EQ(G.H, C.H);
        EXPECT_EQ(G.Corner, C.Corner);
    }
}

TEST(ShapeOverlay, OutlineAndFillCoverTheirPixelsOnly)
{
    for (bool BottomUp : {false, true}) {
        SCOPED_TRACE(BottomUp ? "bottom-up" : "top-down");
        // A one-pixel black outline from (4, 3) to (13, 8), no fill.
        Frame F = GreyFrame(24, 16, PixelFormat::BGR24, BottomUp);
        {
            TFrameCanvas Canvas(F);
            ASSERT_TRUE(Canvas.IsValid());
            DrawShape(Canvas.Painter(),
                      TShapeOverlay{stRectangle, 4, 3, 10, 6, QPen(Qt::black, 1), Qt::NoBrush});
        }
        for (int Y = 0; Y < 16; ++Y)
            for (int X = 0; X < 24; ++X) {
                const bool Outline =
                    ((X == 4 || X == 13) && Y >= 3 && Y <= 8) || ((Y == 3 || Y == 8) && X >= 4 && X <= 13);
                EXPECT_EQ(F.pixelRgb(X, Y), Outline ? 0u : kGrey) << X << "," << Y;
            }

        // A filled square without a pen covers one pixel less each way.
        Frame G = GreyFrame(24, 16, PixelFormat::BGR24, BottomUp);
        {
            TFrameCanvas Canvas(G);
            DrawShape(Canvas.Painter(),
                      TShapeOverlay{stSquare, 0, 0, 12, 6, QPen(Qt::NoPen), QBrush(QColor(255, 0, 0))});
        }
        // Pen width 1 (NoPen keeps the width): w 12, h 6, side 6 centred at x 3.
        int Red = 0;
        for (int Y = 0; Y < 16; ++Y)
            for (int X = 0; X < 24; ++X)
                if (G.pixelRgb(X, Y) == 0xFF0000u) {
                    ++Red;
                    // The 5x5 fill must sit at columns 3 to 7 and rows 0 to 4, which gives the 25
                    // red pixels counted below.
                    EXPECT_TRUE(X >= 3 && X < 8 && Y < 5) << X << "," << Y;
                }
        EXPECT_EQ(Red, 25);
    }
}
