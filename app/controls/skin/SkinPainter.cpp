/*
 * Paints the skin pictures with QPainter into new QImages, each sized from the layout constants so
 * it fits the place the window gives it. Every main-window button picture follows one path: lookOf
 * picks the plate colours, the ink and the press shift for a state, drawPlate lays a bevelled
 * gradient body, and drawGlyph draws the symbol scaled to the button's box. The main window's face
 * is opaque and keyed: pixels outside its rounded frame keep kKeyColor, and panels from the layout
 * table are painted over the frame. The splash and About pictures reuse DrawProgramIcon at smaller
 * sizes and leave transparent margins for their shadows.
 */
#include "app/controls/skin/SkinPainter.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace quorvid::app::skin {
namespace {

// Same place and size, only as floating point for the painter.
QRectF toRect(const SkinRect& r)
{
    return QRectF(r.x, r.y, r.width, r.height);
}

QFont skinFont(int pixelSize, bool bold)
{
    // Pixel size, so the text height is given in the picture's own pixels.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// A bevelled plate: gradient body, light top edge, dark bottom edge.
void drawPlate(QPainter& p, const QRectF& r, QColor top, QColor bottom, qreal radius)
{
    // The gradient runs down the plate, so top is the colour of its top edge.
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0, top);
    body.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(r, radius, radius);
    p.setBrush(Qt::NoBrush);
    // A 1-px pen centred on a half-pixel edge covers exactly one pixel row: the 1.5 inset lays the
    // light line just inside, and the 0.5 inset below lays the dark one on the outermost pixels.
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), radius, radius);
    p.setPen(QPen(QColor(0, 0, 0, 140), 1));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// Plate gradient colours, the glyph's ink, and a pixel offset for the glyph (1 when pressed).
struct StateLook {
    QColor top;
    QColor bottom;
    QColor ink;
    qreal shift;
};

// accent picks the bluish palette, otherwise grey. Hover lightens both ends (lighter(135) is 35%
// brighter). Down puts the darkened bottom colour on top and the top colour at the bottom, so the
// gradient turns over and the plate looks sunk. Disabled is grey whatever accent is.
StateLook lookOf(ButtonState state, bool accent)
{
    const QColor baseTop = accent ? QColor(96, 128, 170) : QColor(88, 98, 112);
    const QColor baseBottom = accent ? QColor(42, 62, 96) : QColor(44, 50, 60);
    switch (state) {
    case ButtonState::Hover:
        return {baseTop.lighter(135), baseBottom.lighter(140), QColor(255, 255, 255), 0};
    case ButtonState::Down:
        return {baseBottom.darker(120), baseTop.darker(110), QColor(230, 230, 230), 1};
    case ButtonState::Disabled:
        return {QColor(120, 120, 120), QColor(96, 96, 96), QColor(150, 150, 150), 0};
    default:
        return {baseTop, baseBottom, QColor(235, 240, 245), 0};
    }
}

void triangle(QPainter& p, QPointF a, QPointF b, QPointF c)
{
    // Closed, so drawPath fills the triangle with the current brush.
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    p.drawPath(path);
}

// The glyph of a button inside box (its own coordinates), in ink.
void drawGlyph(QPainter& p, Glyph glyph, const QRectF& box, QColor ink, ButtonState state)
{
    // Glyphs are laid out in fractions of s around the centre, so they fit the box's shorter side.
    // Example: a 28 x 28 button gives s = 14; a 120 x 32 one gives s = 16, centred across the wide
    // plate.
    const QPointF c = box.center();
    const qreal s = std::min(box.width(), box.height()) * 0.5; // half of the glyph square
    // Glyphs are filled shapes in ink by default; cases that draw lines or outlines set their own
    // pen and brush.
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    switch (glyph) {
    // Nothing: the plate alone carries the caption.
    case Glyph::Caption:
        break;
    case Glyph::Minimise:
        // For the 20 x 18 minimise button, s = 9: a bar 10.8 wide and 2.7 high, starting 1.8 below
        // the centre.
        p.drawRect(QRectF(c.x() - s * 0.6, c.y() + s * 0.2, s * 1.2, s * 0.3));
        break;
    case Glyph::Close: {
        // At least 1.5 px wide, so small buttons still show the cross; s = 9 gives 2.25.
        p.setPen(QPen(ink, std::max<qreal>(1.5, s * 0.25), Qt::SolidLine, Qt::RoundCap));
        const qreal d = s * 0.5;
        p.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
        p.drawLine(QPointF(c.x() - d, c.y() + d), QPointF(c.x() + d, c.y() - d));
        break;
    }
    case Glyph::Record: {
        // A red lamp at the left; the caption takes the rest of the plate.
        const QColor lamp = state == ButtonState::Disabled ? QColor(140, 110, 110) : QColor(220, 30, 30);
        // A greyed lamp when disabled, red otherwise.
        p.setBrush(lamp);
        // The lamp's centre lies half the height from the left edge. For a 32-px-high button:
        // radius 7.04, centre x 16.
        const qreal r = box.height() * 0.22;
        p.drawEllipse(QPointF(box.left() + box.height() * 0.5, c.y()), r, r);
        break;
    }
    case Glyph::Shot: {
        // Camera body 1.4s wide; the small rectangle above its top is the viewfinder, and the
        // unfilled dark ring the lens.
        const QRectF body(c.x() - s * 0.7, c.y() - s * 0.4, s * 1.4, s * 0.95);
        p.drawRoundedRect(body, 2, 2);
        p.drawRect(QRectF(c.x() - s * 0.25, body.top() - s * 0.2, s * 0.5, s * 0.25));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(40, 40, 40), 1.5));
        p.drawEllipse(QPointF(c.x(), body.center().y()), s * 0.28, s * 0.28);
        break;
    }
    case Glyph::Settings:
    case Glyph::DeviceSettings:
    case Glyph::CaptureSettings: {
        // A cog; the device and capture variants add a small badge.
        p.setPen(QPen(ink, s * 0.22));
        // Eight thick spokes every 45 degrees, from 0.35s to 0.62s out, make the teeth; the ring
        // of radius 0.36s is drawn over their inner ends.
        for (int i = 0; i < 8; ++i) {
            const qreal a = i * M_PI / 4;
            p.drawLine(QPointF(c.x() + std::cos(a) * s * 0.35, c.y() + std::sin(a) * s * 0.35),
                       QPointF(c.x() + std::cos(a) * s * 0.62, c.y() + std::sin(a) * s * 0.62));
        }
        p.setPen(QPen(ink, s * 0.18));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, s * 0.36, s * 0.36);
        // The badge sits at the lower right: green for device settings, red for capture settings.
        if (glyph != Glyph::Settings) {
            p.setPen(Qt::NoPen);
            p.setBrush(glyph == Glyph::DeviceSettings ? QColor(80, 200, 120) : QColor(230, 80, 60));
            p.drawEllipse(QPointF(box.right() - s * 0.45, box.bottom() - s * 0.45), s * 0.28, s * 0.28);
        }
        break;
    }
    case Glyph::Volume: {
        QPainterPath speaker;
        speaker.moveTo(c.x() - s * 0.7, c.y() - s * 0.25);
        speaker.lineTo(c.x() - s * 0.35, c.y() - s * 0.25);
        speaker.lineTo(c.x(), c.y() - s * 0.6);
        speaker.lineTo(c.x(), c.y() + s * 0.6);
        speaker.lineTo(c.x() - s * 0.35, c.y() + s * 0.25);
        speaker.lineTo(c.x() - s * 0.7, c.y() + s * 0.25);
        speaker.closeSubpath();
        p.drawPath(speaker);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, s * 0.12));
        // Qt arc angles are in sixteenths of a degree, counter-clockwise from three o'clock, so
        // each arc runs from -50 to +50 degrees and opens to the right of the speaker as sound
        // waves.
        p.drawArc(QRectF(c.x() - s * 0.3, c.y() - s * 0.45, s * 0.8, s * 0.9), -50 * 16, 100 * 16);
        p.drawArc(QRectF(c.x() - s * 0.3, c.y() - s * 0.75, s * 1.25, s * 1.5), -50 * 16, 100 * 16);
        break;
    }
    case Glyph::Motion: {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, s * 0.14));
        // A flat outlined ellipse with a filled pupil.
        p.drawEllipse(c, s * 0.75, s * 0.42);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(c, s * 0.25, s * 0.25);
        break;
    }
    case Glyph::Tape: {
        p.drawRoundedRect(QRectF(c.x() - s * 0.75, c.y() - s * 0.45, s * 1.5, s * 0.9), 2, 2);
        // The pen is still NoPen here, so the two reels are plain dark discs on the ink body.
        p.setBrush(QColor(40, 40, 40));
        p.drawEllipse(QPointF(c.x() - s * 0.35, c.y()), s * 0.2, s * 0.2);
        p.drawEllipse(QPointF(c.x() + s * 0.35, c.y()), s * 0.2, s * 0.2);
        break;
    }
    case Glyph::Play:
        // Pointing right; 0.95s wide and 1.1s high.
        triangle(p, {c.x() - s * 0.4, c.y() - s * 0.55}, {c.x() - s * 0.4, c.y() + s * 0.55},
                 {c.x() + s * 0.55, c.y()});
        break;
    case Glyph::Pause:
        // Two bars 0.3s wide with a 0.3s gap, one s high.
        p.drawRect(QRectF(c.x() - s * 0.45, c.y() - s * 0.5, s * 0.3, s));
        p.drawRect(QRectF(c.x() + s * 0.15, c.y() - s * 0.5, s * 0.3, s));
        break;
    case Glyph::Stop:
        p.drawRect(QRectF(c.x() - s * 0.45, c.y() - s * 0.45, s * 0.9, s * 0.9));
        break;
    case Glyph::Head:
        // Head and End mirror each other about the centre: Head has a bar from -0.55s to -0.37s
        // and a triangle pointing left; End has the bar from 0.37s to 0.55s and a triangle
        // pointing right.
        p.drawRect(QRectF(c.x() - s * 0.55, c.y() - s * 0.5, s * 0.18, s));
        triangle(p, {c.x() + s * 0.5, c.y() - s * 0.5}, {c.x() + s * 0.5, c.y() + s * 0.5},
                 {c.x() - s * 0.3, c.y()});
        break;
    case Glyph::End:
        p.drawRect(QRectF(c.x() + s * 0.37, c.y() - s * 0.5, s * 0.18, s));
        triangle(p, {c.x() - s * 0.5, c.y() - s * 0.5}, {c.x() - s * 0.5, c.y() + s * 0.5},
                 {c.x() + s * 0.3, c.y()});
        break;
    case Glyph::Back:
        triangle(p, {c.x() + s * 0.35, c.y() - s * 0.5}, {c.x() + s * 0.35, c.y() + s * 0.5},
                 {c.x() - s * 0.4, c.y()});
        p.drawRect(QRectF(c.x() + s * 0.4, c.y() - s * 0.5, s * 0.15, s));
        break;
    case Glyph::Rewind:
        // Two left-pointing triangles meeting at the centre; FastForward mirrors them.
        triangle(p, {c.x(), c.y() - s * 0.5}, {c.x(), c.y() + s * 0.5}, {c.x() - s * 0.6, c.y()});
        triangle(p, {c.x() + s * 0.6, c.y() - s * 0.5}, {c.x() + s * 0.6, c.y() + s * 0.5}, {c.x(), c.y()});
        break;
    case Glyph::FastForward:
        triangle(p, {c.x(), c.y() - s * 0.5}, {c.x(), c.y() + s * 0.5}, {c.x() + s * 0.6, c.y()});
        triangle(p, {c.x() - s * 0.6, c.y() - s * 0.5}, {c.x() - s * 0.6, c.y() + s * 0.5}, {c.x(), c.y()});
        break;
    case Glyph::Region: {
        // A dashed selection frame at the left; the caption takes the rest.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, 1.5, Qt::DashLine));
        const qreal h = box.height() * 0.5;
        // Half the button's height, 1.3 times as wide, starting a quarter of the height from the
        // left. For 32 px high: 16 x 20.8 at x 8.
        p.drawRect(QRectF(box.left() + box.height() * 0.25, c.y() - h / 2, h * 1.3, h));
        break;
    }
    }
}

} // namespace

QImage DrawButton(const SkinButton& button, ButtonState state)
{
    // Transparent outside the plate, so the rounded corners show what lies behind.
    QImage image(button.rect.width, button.rect.height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Caption and Record plates use the bluish palette; symbol buttons stay grey.
    const bool accent = button.glyph == Glyph::Record || button.glyph == Glyph::Caption;
    const StateLook look = lookOf(state, accent);
    const QRectF box(0, 0, button.rect.width, button.rect.height);
    // At most 5, less on short buttons: 18 px high gives 4.5.
    const qreal radius = std::min<qreal>(5, button.rect.height / 4.0);
    // Hover and Down close buttons get a red plate; their glyph still uses the state's ink and
    // shift.
    if (button.glyph == Glyph::Close && state != ButtonState::Disabled && state != ButtonState::Normal)
        drawPlate(p, box, QColor(220, 80, 70), QColor(150, 30, 25), radius);
    else
        drawPlate(p, box, look.top, look.bottom, radius);
    // A blue ring inside the plate's edge, drawn over its bevel.
    if (state == ButtonState::Hover) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(140, 200, 255, 200), 1.5));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
    }
    // Down moves the glyph 1 px right and down.
    drawGlyph(p, button.glyph, box.translated(look.shift, look.shift), look.ink, state);
    return image;
}

QImage DrawMainWindow()
{
    // Opaque, and filled with the key colour first, so pixels outside the rounded frame keep that
    // exact colour.
    QImage image(kMainWidth, kMainHeight, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(kKeyColor));
    QPainter p(&image);
    // The outline is drawn without antialiasing: an edge pixel blended into
    // the key colour would be neither key nor window.
    p.setRenderHint(QPainter::Antialiasing, false);
    QLinearGradient frame(0, 0, 0, kMainHeight);
    frame.setColorAt(0, QColor(70, 82, 100));
    // The lightest part of the frame ends at 7% of 439, about 31 px, near the dark line at y 28.5
    // under the title.
    frame.setColorAt(0.07, QColor(46, 54, 68));
    frame.setColorAt(1, QColor(30, 34, 42));
    p.setPen(Qt::NoPen);
    p.setBrush(frame);
    p.drawRoundedRect(QRect(0, 0, kMainWidth, kMainHeight), 12, 12);

    // Everything inside is drawn smooth.
    p.setRenderHint(QPainter::Antialiasing, true);
    // Title band with a thin highlight.
    p.setPen(QPen(QColor(255, 255, 255, 50), 1));
    // Starts and ends 12 px from each side, where the frame's corner radius ends.
    p.drawLine(QPointF(12, 1.5), QPointF(kMainWidth - 12, 1.5));
    p.setPen(QPen(QColor(0, 0, 0, 120), 1));
    // Just above pnlWorkSpace (y 30), and as wide as it: 6 to 594.
    p.drawLine(QPointF(6, 28.5), QPointF(kMainWidth - 6, 28.5));

    // Panels are painted in table order, so containers lie under the panels inside them. Names
    // without a case below, such as lblMainTitle and the five command panels, add nothing over
    // pnlCommand.
    for (const SkinPanel& panel : kMainPanels) {
        const QRectF r = toRect(panel.rect);
        if (panel.name == "pnlWorkSpace") {
            drawPlate(p, r, QColor(58, 66, 80), QColor(40, 46, 56), 6);
        } else if (panel.name == "pnlImage") {
            p.setPen(QPen(QColor(0, 0, 0, 200), 1));
            p.setBrush(QColor(8, 10, 14));
            // A near-black well; the 0.5 inset puts its 1-px border on the edge pixels.
            p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
            p.setPen(QPen(QColor(255, 255, 255, 40), 1));
            // A faint light line just below the well's bottom edge.
            p.drawLine(r.bottomLeft() + QPointF(0.5, 0.5), r.bottomRight() + QPointF(-0.5, 0.5));
        } else if (panel.name == "pnlOP") {
            drawPlate(p, r, QColor(50, 58, 72), QColor(44, 50, 62), 4);
        } else if (panel.name == "pnlCapture" || panel.name == "pnlSetting") {
            p.setPen(QPen(QColor(0, 0, 0, 90), 1));
            p.setBrush(QColor(255, 255, 255, 12));
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        } else if (panel.name == "pnlCommand") {
            drawPlate(p, r, QColor(52, 60, 74), QColor(36, 42, 52), 4);
        }
    }
    return image;
}

QImage DrawProgramIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Every measure is a fraction of size, so the 64, 256, 96 and 80 px icons match.
    const qreal s = size;
    // The gradient's centre lies up and left of the middle, so the lens looks lit from there.
    QRadialGradient lens(QPointF(s * 0.42, s * 0.38), s * 0.55);
    lens.setColorAt(0, QColor(110, 150, 210));
    lens.setColorAt(0.6, QColor(40, 64, 110));
    lens.setColorAt(1, QColor(16, 24, 44));
    p.setPen(QPen(QColor(10, 14, 24), s * 0.04));
    p.setBrush(lens);
    // The lens circle is inset 6% on each side; its outline is 4% of size wide.
    p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 40, 40));
    // A red dot at the lower right, then a white highlight at the upper left.
    p.drawEllipse(QPointF(s * 0.72, s * 0.72), s * 0.16, s * 0.16);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawEllipse(QPointF(s * 0.36, s * 0.32), s * 0.1, s * 0.07);
    return image;
}

QImage DrawPlayRuler()
{
    // The thumb's half width stays free at each end so the thumb reaches both.
    QImage image(kPlaySlider.width - 10, 6, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(70, 80, 92));
    p.setBrush(QColor(150, 160, 172));
    // A radius of 3 on a 6-px-high bar gives fully round ends.
    p.drawRoundedRect(QRectF(0.5, 0.5, image.width() - 1, image.height() - 1), 3, 3);
    return image;
}

QImage DrawPlayThumb()
{
    // The thumb is 10 px wide and as high as the slider (16).
    QImage image(10, kPlaySlider.height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient face(0, 0, 0, image.height());
    face.setColorAt(0, QColor(250, 252, 255));
    face.setColorAt(1, QColor(190, 200, 212));
    p.setPen(QColor(60, 70, 80));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(0.5, 0.5, image.width() - 1, image.height() - 1), 2, 2);
    return image;
}

QImage DrawSplash()
{
    QImage image(kSplashWidth, kSplashHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The body leaves 10 px at the left, right and bottom and 8 at the top, room for the shadow.
    const QRectF body(10, 8, kSplashWidth - 20, kSplashHeight - 18);
    // A soft shadow: rings of falling alpha around the body.
    p.setBrush(Qt::NoBrush);
    // The rings are drawn outermost first, each shifted 2 right and 4 down: i = 8 has alpha 10,
    // and i = 1 has alpha 52 and lies on top.
    for (int i = 8; i >= 1; --i) {
        p.setPen(QPen(QColor(0, 0, 0, 10 + (8 - i) * 6), 2));
        p.drawRoundedRect(body.adjusted(-i + 2, -i + 4, i + 2, i + 4), 16 + i, 16 + i);
    }
    QLinearGradient fill(body.topLeft(), body.bottomRight());
    fill.setColorAt(0, QColor(40, 58, 92));
    fill.setColorAt(0.55, QColor(22, 30, 48));
    fill.setColorAt(1, QColor(12, 16, 26));
    p.setPen(QPen(QColor(120, 160, 220, 160), 1.5));
    p.setBrush(fill);
    // The body is drawn over the inner rings, so only the shadow's fringe shows, mostly below and
    // to the right.
    p.drawRoundedRect(body, 16, 16);

    // The icon, the name and a line under it; the label below (59, 168)
    // carries the product information at run time.
    p.drawImage(QPointF(36, 34), DrawProgramIcon(96));
    p.setPen(QColor(235, 240, 250));
    p.setFont(skinFont(52, true));
    p.drawText(QRectF(150, 30, 360, 70), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quorvid"));
    p.setPen(QColor(160, 185, 220));
    p.setFont(skinFont(15, false));
    p.drawText(QRectF(154, 98, 360, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Screen and device recorder"));
    // Transparent at both ends and strongest 30% along, at x 175.
    QLinearGradient rule(QPointF(40, 0), QPointF(490, 0));
    rule.setColorAt(0, QColor(220, 40, 40, 0));
    rule.setColorAt(0.3, QColor(220, 40, 40, 220));
    rule.setColorAt(1, QColor(220, 40, 40, 0));
    p.setPen(QPen(QBrush(rule), 2));
    p.drawLine(QPointF(40, 150), QPointF(490, 150));
    return image;
}

// ---- the About window ----------------------------------------------------

QImage DrawAbout()
{
    // Built like the splash: a transparent margin, shadow rings, then a gradient body.
    QImage image(kAboutWidth, kAboutHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(6, 4, kAboutWidth - 12, kAboutHeight - 12);
    p.setBrush(Qt::NoBrush);
    // Five rings, shifted 2 right and 3 down, with alpha rising from 14 (i = 5) to 46 (i = 1).
    for (int i = 5; i >= 1; --i) {
        p.setPen(QPen(QColor(0, 0, 0, 14 + (5 - i) * 8), 2));
        p.drawRoundedRect(body.adjusted(-i + 2, -i + 3, i + 2, i + 3), 12 + i, 12 + i);
    }
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, QColor(40, 58, 92));
    fill.setColorAt(1, QColor(16, 22, 36));
    p.setPen(QPen(QColor(120, 160, 220, 200), 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(body, 12, 12);

    // The title band; the title label and the close button sit on it.
    QPainterPath band;
    // Intersecting the rounded body with a 30-px-high rectangle gives a band with rounded top
    // corners and a straight bottom edge.
    band.addRoundedRect(body.adjusted(1, 1, -1, 0), 11, 11);
    QPainterPath top;
    top.addRect(QRectF(body.left(), body.top(), body.width(), 30));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(12, 18, 30, 200));
    p.drawPath(band.intersected(top));

    // An 80 px icon below the title band.
    p.drawImage(QPointF(30, 50), DrawProgramIcon(80));

    // The warning's panel.
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    p.setBrush(QColor(255, 255, 255, 22));
    // A faint panel drawn over the body's gradient.
    p.drawRoundedRect(QRectF(20, 196, 442, 86), 6, 6);
    return image;
}

QImage DrawAboutClose(ButtonState state)
{
    QImage image(kAboutCloseSize, kAboutCloseSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Hover is red and Down a dark red; any other state is grey. kAboutButtonStates has no
    // Disabled entry.
    const QColor top = state == ButtonState::Hover  ? QColor(230, 90, 80)
                       : state == ButtonState::Down ? QColor(140, 30, 24)
                                                    : QColor(96, 110, 132);
    // The bottom colour is the top made darker, darker(150).
    drawPlate(p, QRectF(0, 0, kAboutCloseSize, kAboutCloseSize), top, top.darker(150), 4);
    // A 3-px inset on each side, so drawGlyph's s is half of kAboutCloseSize - 6.
    drawGlyph(p, Glyph::Close, QRectF(3, 3, kAboutCloseSize - 6, kAboutCloseSize - 6), QColor(245, 245, 245),
              state);
    return image;
}

QImage DrawAboutOthers(ButtonState state)
{
    QImage image(kAboutOthersWidth, kAboutOthersHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // No glyph and no text, only the plate. Down shifts the plate itself 1 px right and down, so a
    // transparent row and column show at its top and left.
    const StateLook look = lookOf(state, true);
    drawPlate(p, QRectF(0, 0, kAboutOthersWidth, kAboutOthersHeight).translated(look.shift, look.shift),
              look.top, look.bottom, 5);
    return image;
}

QImage DrawAboutSeparator(bool vertical)
{
    // The groove is 2 px thick; its length comes from the About constants.
    const QSize size = vertical ? QSize(2, kAboutSeparatorHeight) : QSize(kAboutSeparatorLength, 2);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // A groove: a dark line beside a light one.
    if (vertical) {
        // fillRect on whole pixels needs no antialiasing: two exact 1-px lines, dark then light.
        p.fillRect(QRect(0, 0, 1, size.height()), QColor(0, 0, 0, 160));
        p.fillRect(QRect(1, 0, 1, size.height()), QColor(255, 255, 255, 70));
    } else {
        p.fillRect(QRect(0, 0, size.width(), 1), QColor(0, 0, 0, 160));
        p.fillRect(QRect(0, 1, size.width(), 1), QColor(255, 255, 255, 70));
    }
    return image;
}

} // namespace quorvid::app::skin
