// Drawing into frames: the frame wrapped as a QImage without a copy, the
// text overlay, the shape outline, and the per-frame overlay step that joins
// them with the application's own drawing.
//
// Formats: BGR24 -> QImage::Format_BGR888, BGRA32 -> Format_RGB32 (painted
// pixels get 0xFF in the fourth byte, which every reader of these frames
// ignores), RGB565 -> Format_RGB16, RGB555 -> Format_RGB555. QPainter cannot
// paint on 8-bit pictures: 8-bit frames get no overlay at all (no text, no
// shape, no painter for the application), and a warning is logged once.
// Callers always work in picture coordinates with the origin at the top left.
// QImage rows run top-down only, so a bottom-up frame is painted on a
// top-down copy that is written back when the canvas closes (two copies of
// the picture; the frames the media graph delivers are top-down and are
// painted in place). A flipped painter transform would avoid the copies but
// rasterises text and outlines a pixel differently.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QImage>
#include <QPainter>

#include "orvex/frames/FrameInfo.h"
#include "orvex/frames/OverlaySettings.h"
#include "platform/frame/Frame.h"

namespace quorvid::orvex {

// The QImage format a frame wraps into; Format_Invalid for 8-bit and empty frames.
QImage::Format ImageFormatOf(platform::PixelFormat Format);

// The frame's memory as a QImage, rows in memory order (so a bottom-up frame
// shows upside down); a null image when the format cannot be painted.
QImage WrapFrameMemory(platform::Frame& Frame);

// A painter on the frame's pixels, in picture coordinates; what it drew is in
// the frame once the canvas is gone.
class TFrameCanvas {
public:
    explicit TFrameCanvas(platform::Frame& Frame);
    ~TFrameCanvas();
    TFrameCanvas(const TFrameCanvas&) = delete;
    TFrameCanvas& operator=(const TFrameCanvas&) = delete;

    bool IsValid() const { return Painter_.has_value(); }
    // Only when IsValid().
    QPainter& Painter() { return *Painter_; }

private:
    platform::Frame& Target;
    QImage Image;
    bool Flipped = false;
    std::optional<QPainter> Painter_;
};

// Draws Text into the rectangle (TextLeft, TextTop) .. (TextRight, no limit
// downwards), breaking lines between words and never clipping, with the
// settings' alignment, font, font colour, and background (transparent, or
// opaque in TextBkColor behind the text). CR LF and lone CR break lines.
void DrawOverlayText(QPainter& Painter, const TOverlaySettings& Settings, const std::string& Text);

// Where a shape's outline goes.
struct TShapeGeometry {
    enum TFigure { Rectangle, RoundRect, Ellipse };
    TFigure Figure = Rectangle;
    int X = 0;
    int Y = 0;
    int W = 0; // the figure spans X .. X + W - 1
    int H = 0;
    int Corner = 0; // width and height of the rounded corners' ellipse
};

// x = Left, y = Top, w = Width - pen width, h = Height - pen width (each + 1
// when the pen width is not 0); square kinds take s = min(w, h) centred in
// that box; rounded kinds use corners of s / 4.
TShapeGeometry ShapeGeometryOf(const TShapeOverlay& Shape);
void DrawShape(QPainter& Painter, const TShapeOverlay& Shape);

// The overlay step for one frame, in the component's order: the shape (when
// enabled), the text (when enabled and a template is set), then the
// application's drawing. TextBuffer is scratch space the caller keeps between
// frames. Returns false, drawing nothing, when the frame cannot be painted.
bool DrawOverlays(platform::Frame& Frame, const TOverlaySettings& Settings, const TFrameInfo& Info,
                  const TLocalClock& Clock, const std::function<void(QPainter&)>& ApplicationDrawing,
                  std::string& TextBuffer);

} // namespace quorvid::orvex
