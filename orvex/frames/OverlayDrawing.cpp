/*
 * Paints overlays into frame memory with QPainter. TFrameCanvas wraps a frame's pixels in a
 * QImage; a bottom-up frame is first copied into a separate top-down image. The canvas destructor
 * ends painting and copies those rows back, so all drawing must finish before the canvas is
 * destroyed. DrawOverlays uses one canvas per call and paints the shape, then the template text,
 * then the application's drawing, each between save and restore. ShapeGeometryOf turns shape
 * settings into an integer box that allows for the pen width.
 */
#include "orvex/frames/OverlayDrawing.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/log/Log.h"

namespace quorvid::orvex {

namespace {

const platform::LogCategory kLog{"overlay"};

// Far below any height that could overflow, far above any frame.
constexpr qreal kUnboundedHeight = 1 << 24;

} // namespace

QImage::Format ImageFormatOf(platform::PixelFormat Format)
{
    switch (Format) {
    case platform::PixelFormat::BGR24:
        return QImage::Format_BGR888;
    case platform::PixelFormat::BGRA32:
        // RGB32 treats the fourth byte as opaque padding, so alpha is not taken into account while
        // painting.
        return QImage::Format_RGB32;
    case platform::PixelFormat::RGB565:
        return QImage::Format_RGB16;
    case platform::PixelFormat::RGB555:
        return QImage::Format_RGB555;
    // Indexed8 and Invalid have no paintable QImage format.
    case platform::PixelFormat::Indexed8:
    case platform::PixelFormat::Invalid:
        break;
    }
    return QImage::Format_Invalid;
}

QImage WrapFrameMemory(platform::Frame& Frame)
{
    const QImage::Format Format = ImageFormatOf(Frame.format());
    if (Frame.isNull() || Format == QImage::Format_Invalid)
        return QImage();
    // The image points straight into the frame's memory, so painting on it writes the frame
    // itself.
    return QImage(Frame.data(), Frame.width(), Frame.height(), Frame.stride(), Format);
}

TFrameCanvas::TFrameCanvas(platform::Frame& Frame) : Target(Frame), Image(WrapFrameMemory(Frame))
{
    if (Image.isNull()) {
        if (Frame.format() == platform::PixelFormat::Indexed8) {
            // The function-local atomic lets the warning appear once per process, even when
            // several threads hit it.
            static std::atomic<bool> Logged{false};
            if (!Logged.exchange(true))
                platform::logWarning(kLog, "8-bit frames get no overlay: QPainter cannot paint on them");
        }
        return;
    }
    if (Frame.bottomUp()) {
        // A bottom-up frame is painted on a top-down copy filled row by row through
        // Frame::scanLine; Flipped tells the destructor to copy the rows back.
        QImage TopDown(Frame.width(), Frame.height(), Image.format());
        if (TopDown.isNull()) {
            platform::logWarning(kLog, "no memory to paint a bottom-up frame");
            return;
        }
        // The bytes per pixel are depth / 8, which divides exactly for the 16, 24 and 32-bit
        // formats mapped here.
        const size_t RowBytes = static_cast<size_t>(Frame.width()) * static_cast<size_t>(Image.depth() / 8);
        for (int Y = 0; Y < Frame.height(); ++Y)
            std::memcpy(TopDown.scanLine(Y), Frame.scanLine(Y), RowBytes);
        Image = std::move(TopDown);
        Flipped = true;
    }
    // Painter_ is engaged only when there is an image to paint; the destructor checks it before
    // doing anything.
    Painter_.emplace(&Image);
}

TFrameCanvas::~TFrameCanvas()
{
    if (!Painter_)
        return;
    // Painting is ended before the copy back, so every stroke has reached Image.
    Painter_->end();
    if (Flipped) {
        const size_t RowBytes = static_cast<size_t>(Target.width()) * static_cast<size_t>(Image.depth() / 8);
        for (int Y = 0; Y < Target.height(); ++Y)
            std::memcpy(Target.scanLine(Y), Image.constScanLine(Y), RowBytes);
    }
}

void DrawOverlayText(QPainter& Painter, const TOverlaySettings& Settings, const std::string& Text)
{
    QString Shown = QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
    // CRLF is folded before a lone CR, so "\r\n" becomes one line break rather than two.
    Shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    Shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    int Flags = Qt::AlignTop | Qt::TextWordWrap | Qt::TextDontClip;
    switch (Settings.TextAlign) {
    case tf_Center:
        Flags |= Qt::AlignHCenter;
        break;
    case tf_Right:
        Flags |= Qt::AlignRight;
        break;
    default:
        Flags |= Qt::AlignLeft;
        break;
    }
    // A right edge left of the left edge gives width 0; with TextDontClip the text is still drawn.
    const qreal Width = std::max(0, Settings.TextRight - Settings.TextLeft);
    const QRectF Box(Settings.TextLeft, Settings.TextTop, Width, kUnboundedHeight);

    Painter.save();
    Painter.setFont(Settings.TextFont);
    Painter.setPen(Settings.TextFontColor);
    // Opaque mode fills the area behind the glyphs with TextBkColor; transparent mode leaves the
    // frame showing.
    if (Settings.TextTransparent) {
        Painter.setBackgroundMode(Qt::TransparentMode);
    } else {
        Painter.setBackgroundMode(Qt::OpaqueMode);
        Painter.setBackground(Settings.TextBkColor);
    }
    Painter.drawText(Box, Flags, Shown);
    Painter.restore();
}

TShapeGeometry ShapeGeometryOf(const TShapeOverlay& Shape)
{
    TShapeGeometry G;
    const int PenWidth = Shape.Pen.width();
    G.X = Shape.Left;
    G.Y = Shape.Top;
    // The pen width is taken off so the stroke stays inside Width × Height, and a non-zero pen
    // gets one pixel back. For Width 100 and pen 3, W is 98; for pen 0, W is 100.
    G.W = Shape.Width - PenWidth;
    G.H = Shape.Height - PenWidth;
    if (PenWidth != 0) {
        ++G.W;
        ++G.H;
    }
    // Square kinds use the smaller side, centred. For W 98 and H 60, S is 60 and X moves right by
    // 19.
    const int S = std::min(G.W, G.H);
    switch (Shape.Shape) {
    case stSquare:
    case stRoundSquare:
    case stCircle:
        G.X += (G.W - S) / 2;
        G.Y += (G.H - S) / 2;
        G.W = G.H = S;
        break;
    default:
        break;
    }
    switch (Shape.Shape) {
    case stRoundRect:
    case stRoundSquare:
        G.Figure = TShapeGeometry::RoundRect;
        // Corner is a quarter of the smaller side; DrawShape halves it to get the radius.
        G.Corner = S / 4;
        break;
    case stEllipse:
    case stCircle:
        G.Figure = TShapeGeometry::Ellipse;
        break;
    default:
        G.Figure = TShapeGeometry::Rectangle;
        break;
    }
    return G;
}

void DrawShape(QPainter& Painter, const TShapeOverlay& Shape)
{
    const TShapeGeometry G = ShapeGeometryOf(Shape);
    // A zero or negative size, such as a shape no wider than its pen, draws nothing.
    if (G.W <= 0 || G.H <= 0)
        return;
    Painter.save();
    // Antialiasing is off so edges fall on whole pixels, matching the integer geometry.
    Painter.setRenderHint(QPainter::Antialiasing, false);
    Painter.setPen(Shape.Pen);
    Painter.setBrush(Shape.Brush);
    // The figure covers X .. X + W - 1, as the outline of a QRect of width
    // W - 1 does; with no pen, its fill is a pixel narrower and lower, as the
    // component's drawing is.
    const QRect Box(G.X, G.Y, G.W - 1, G.H - 1);
    switch (G.Figure) {
    case TShapeGeometry::Rectangle:
        Painter.drawRect(Box);
        break;
    case TShapeGeometry::RoundRect:
        Painter.drawRoundedRect(Box, G.Corner / 2.0, G.Corner / 2.0);
        break;
    case TShapeGeometry::Ellipse:
        Painter.drawEllipse(Box);
        break;
    }
    Painter.restore();
}

bool DrawOverlays(platform::Frame& Frame, const TOverlaySettings& Settings, const TFrameInfo& Info,
                  const TLocalClock& Clock, const std::function<void(QPainter&)>& ApplicationDrawing,
                  std::string& TextBuffer)
{
    // The canvas must outlive all painting below; on return its destructor copies a flipped image
    // back into Frame.
    TFrameCanvas Canvas(Frame);
    if (!Canvas.IsValid())
        return false;
    QPainter& Painter = Canvas.Painter();
    // The shape comes first, so the text and the application's drawing paint over it.
    if (Settings.ShapeEnabled && Settings.Shape)
        DrawShape(Painter, *Settings.Shape);
    if (Settings.TextEnabled && Settings.Template) {
        // The caller owns TextBuffer, so its capacity is kept from one frame to the next.
        TextBuffer.clear();
        RenderOverlayText(*Settings.Template, Info, Settings.CustomTexts, Clock, TextBuffer);
        DrawOverlayText(Painter, Settings, TextBuffer);
    }
    if (ApplicationDrawing) {
        // save and restore keep the application's changes to the painter inside its own drawing.
        Painter.save();
        ApplicationDrawing(Painter);
        Painter.restore();
    }
    return true;
}

} // namespace quorvid::orvex
