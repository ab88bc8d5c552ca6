/*
 * Implements the drawing shared by layered controls and the setters that trigger it. Every visible
 * property change ends in Repaint, which calls RepaintInto to draw the control's rectangle into
 * the parent window's composed image and then asks the window to PushImage. RepaintInto draws in a
 * fixed order: background copy, subclass content, focus frame, then caption, so each later step
 * paints over the earlier ones. StateFont picks the caption font from the enabled, pressed and
 * hover flags, which subclasses set. paintEvent is left empty, so all that shows of a control is
 * what it drew into the window.
 */
#include "app/controls/LayeredControl.h"

#include "app/controls/LayeredWnd.h"

#include <QEvent>
#include <QPainter>

namespace quorvid::app {

TLayeredControl::TLayeredControl(QWidget* parent) : QWidget(parent)
{
    // Mouse tracking makes Qt deliver move events with no button held, which subclasses need to
    // follow hover.
    setMouseTracking(true);
    // SetFont later changes only the caption font, so these state fonts keep the construction-time
    // font unless set on their own.
    fontMouseHover_ = Font();
    fontMouseDown_ = Font();
    fontDisabled_ = Font();
}

TLayeredControl::~TLayeredControl() = default;

TfrmLayered* TLayeredControl::LayeredParent() const
{
    return layeredParent_;
}

void TLayeredControl::SetLayeredParent(TfrmLayered* parent)
{
    layeredParent_ = parent;
}

void TLayeredControl::SetCaption(const QString& caption)
{
    caption_ = caption;
    // The accessible name mirrors the caption so assistive tools read the same text that is drawn.
    setAccessibleName(caption);
    Repaint();
}

// Each generated setter returns early on an equal value, so setting the same value again costs no
// redraw.
#define QV_LAYERED_SETTER(Name, field)                                                                       \
    void TLayeredControl::Set##Name(decltype(field) value)                                                   \
    {                                                                                                        \
        if (field == value)                                                                                  \
            return;                                                                                          \
        field = value;                                                                                       \
        Repaint();                                                                                           \
    }

QV_LAYERED_SETTER(TextX, textX_)
QV_LAYERED_SETTER(TextY, textY_)
QV_LAYERED_SETTER(DrawFocused, drawFocused_)
QV_LAYERED_SETTER(FocusedRectMargin, focusedRectMargin_)
QV_LAYERED_SETTER(TextAlign, textAlign_)
QV_LAYERED_SETTER(MultiLines, multiLines_)
QV_LAYERED_SETTER(EnableStatesFont, enableStatesFont_)
#undef QV_LAYERED_SETTER

void TLayeredControl::SetFont(const ControlFont& value)
{
    // The colour is stored apart because a QFont carries none; unlike the macro setters, this one
    // repaints even when nothing changed.
    fontColor_ = value.color;
    setFont(value.font);
    Repaint();
}

void TLayeredControl::SetFontMouseHover(const ControlFont& value)
{
    fontMouseHover_ = value;
    Repaint();
}

void TLayeredControl::SetFontMouseDown(const ControlFont& value)
{
    fontMouseDown_ = value;
    Repaint();
}

void TLayeredControl::SetFontDisabled(const ControlFont& value)
{
    fontDisabled_ = value;
    Repaint();
}

void TLayeredControl::SetTabStop(bool value)
{
    // StrongFocus accepts focus from both Tab and click; TabStop reads the policy back, so any
    // policy other than NoFocus counts as a tab stop.
    setFocusPolicy(value ? Qt::StrongFocus : Qt::NoFocus);
}

ControlFont TLayeredControl::StateFont() const
{
    // Priority is disabled, then pressed, then hover; with EnableStatesFont off every state falls
    // back to the caption font. Example: disabled while pressed returns fontDisabled_.
    if (!isEnabled())
        return enableStatesFont_ ? fontDisabled_ : Font();
    if (pressed_)
        return enableStatesFont_ ? fontMouseDown_ : Font();
    if (hover_)
        return enableStatesFont_ ? fontMouseHover_ : Font();
    return Font();
}

void TLayeredControl::Repaint()
{
    RepaintInto();
    // The window image is pushed even when RepaintInto drew nothing because MemGraphics gave no
    // painter.
    if (layeredParent_)
        layeredParent_->PushImage();
}

void TLayeredControl::RepaintInto()
{
    if (!layeredParent_)
        return;
    // The alpha is recorded before the painter check, so ConstantAlpha follows the window even
    // when no drawing happens.
    constantAlpha_ = layeredParent_->BlendAlpha();
    auto painter = layeredParent_->MemGraphics();
    if (!painter)
        return;
    // A control draws only inside its own rectangle.
    painter->setClipRect(LayeredRect());
    PaintBackground(*painter);
    PaintContent(*painter);
    PaintFocusRect(*painter);
    if (!IsBlankCaption(caption_))
        PaintCaption(*painter, caption_);
}

void TLayeredControl::PaintBackground(QPainter& painter)
{
    const QImage* background = layeredParent_ ? layeredParent_->BackgroundDC() : nullptr;
    if (!background)
        return;
    const QRect own = LayeredRect();
    // The background holds device pixels while the rectangle is logical, so the source is scaled.
    // Example: ratio 2 and rect (10,20,30,40) read source (20,40,60,80).
    const qreal dpr = background->devicePixelRatio();
    const QRectF source(own.left() * dpr, own.top() * dpr, own.width() * dpr, own.height() * dpr);
    painter.save();
    // Source mode replaces pixels, alpha included, rather than blending over the previous repaint,
    // so old content does not pile up.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(own), *background, source);
    painter.restore();
}

void TLayeredControl::PaintContent(QPainter&) {}

void TLayeredControl::PaintFocusRect(QPainter& painter)
{
    if (!isVisible() || !drawFocused_ || !hasFocus())
        return;
    if (FocusFrameNeedsTabStop() && !TabStop())
        return;
    const QRect own = LayeredRect();
    // The margin is both the inset and the pen width. Example: own (0,0,100,30) and margin 2 give
    // a 2-pixel half-transparent frame at (2,2,96,26).
    const int m = focusedRectMargin_;
    QColor colour = Font().color;
    colour.setAlpha(128);
    QPen pen(colour);
    pen.setWidth(m);
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(own.left() + m, own.top() + m, own.width() - 2 * m, own.height() - 2 * m));
    painter.restore();
}

void TLayeredControl::PaintCaption(QPainter& painter, const QString& caption)
{
    const QRect own = LayeredRect();
    QRectF box(own);
    Qt::Alignment alignment = AlignmentFlags(textAlign_);
    // With Custom the box is moved by TextX/TextY and shrunk by the same amounts, and
    // AlignmentFlags maps Custom to top-left. Example: own (10,10,100,30), TextX 5, TextY 3 give
    // box (15,13,95,27).
    if (textAlign_ == Alignment_Custom)
        box = QRectF(own.left() + textX_, own.top() + textY_, own.width() - textX_, own.height() - textY_);
    if (pressed_ && CaptionFollowsPress())
        box.translate(1, 1);
    const ControlFont chosen = StateFont();
    // Without a parent the caption is drawn antialiased.
    const int hint = layeredParent_ ? layeredParent_->TextRenderingHint() : TextQuality_AntiAlias;
    painter.save();
    painter.setFont(FontWithTextHint(chosen.font, hint));
    ApplyTextHint(painter, hint);
    // toTColor drops the alpha and 255 is written back, so the caption colour is always opaque.
    painter.setPen(QColor::fromRgba(ColorAlphaToARGB(toTColor(chosen.color), 255)));
    DrawCaption(painter, box, caption, alignment, multiLines_);
    painter.restore();
}

void TLayeredControl::paintEvent(QPaintEvent*)
{
    // Nothing of its own: the window shows what the control drew into it.
}

void TLayeredControl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Enabled and font changes alter the state font and the caption metrics, so the control is
    // redrawn.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange)
        Repaint();
}

void TLayeredControl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    Repaint();
}

void TLayeredControl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Clearing pressed on focus loss keeps a press that never saw its release from staying drawn
    // as pressed.
    pressed_ = false;
    Repaint();
}

} // namespace quorvid::app
