/*
 * Implements the picture button declared in ArButton.h: TArCustomButton keeps the caption,
 * colours, fonts, alignments and press state, and TArButton supplies one picture per state through
 * GetStatePicture. Each paintEvent calls ComposeFace, which builds an off-screen image at device
 * resolution from the parent's background or Color, the state picture, border, focus frame and
 * caption, then draws it in a single call. The mouse and key handlers share the flags
 * pointerInside_, mouseInControl_, down_ and clickArmed_ and create or drop the repeat timer;
 * mouse releases, key releases and dialogClick all end in Click. Handlers that emit signals hold a
 * QPointer to the button and stop once a slot has deleted it.
 */
#include "app/controls/ArButton.h"

#include "app/controls/LayeredUtils.h"
#include "platform/ui/Timer.h"

#include <QAction>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace quorvid::app {
namespace {

QSize logicalSize(const QImage& image)
{
    // Rounds the device-independent size: a 200 x 100 image with a pixel ratio of 2 gives 100 x
    // 50, the size the picture takes in the button's coordinates.
    const QSizeF size = image.deviceIndependentSize();
    return {static_cast<int>(std::lround(size.width())), static_cast<int>(std::lround(size.height()))};
}

// Pixels of composed that are exactly the key colour show base instead.
void keyOut(QImage& composed, const QImage& base, const QColor& key)
{
    // The key's alpha is forced to opaque, so only fully opaque key-coloured pixels match; in the
    // premultiplied face an opaque pixel keeps its colour unchanged. base must be at least as
    // large as composed, and ComposeFace passes the face that composed was copied from.
    const QRgb keyPixel = key.rgb() | 0xFF000000u;
    for (int y = 0; y < composed.height(); ++y) {
        auto* out = reinterpret_cast<QRgb*>(composed.scanLine(y));
        const auto* under = reinterpret_cast<const QRgb*>(base.constScanLine(y));
        for (int x = 0; x < composed.width(); ++x)
            if (out[x] == keyPixel)
                out[x] = under[x];
    }
}

} // namespace

void PaintParentBackground(QPainter& painter, QWidget* control)
{
    QWidget* parent = control ? control->parentWidget() : nullptr;
    if (!parent)
        return;
    // visible is in the parent's coordinates; subtracting the control's position moves it into the
    // painter's. A control at (-5, 0) gets visible starting at (0, 0), so the parent's drawing
    // lands 5 pixels in from the face's left edge.
    const QRect visible = control->geometry() & parent->rect();
    if (visible.isEmpty())
        return;
    painter.save();
    // Only the parent's own drawing: its children (this control among them)
    // are left out, so nothing paints itself recursively.
    parent->render(&painter, visible.topLeft() - control->pos(), QRegion(visible),
                   QWidget::DrawWindowBackground);
    painter.restore();
}

// ---------------------------------------------------------------------------

TArCustomButton::TArCustomButton(QWidget* parent) : QWidget(parent)
{
    // Tracking lets mouseMoveEvent arrive with no button held, which is how pointerEntered learns
    // of hover without a crossing event.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    color_ = palette().color(QPalette::Button);
    fontColor_ = palette().color(QPalette::ButtonText);
    // The state fonts start as copies of the caption font; SetFont later changes only the caption
    // font and its colour.
    fontMouseHover_ = Font();
    fontMouseDown_ = Font();
    fontDisabled_ = Font();
    active_ = default_;
}

TArCustomButton::~TArCustomButton() = default;

template <typename T> void TArCustomButton::setAndRepaint(T& field, const T& value)
{
    // Skips the repaint when the value is unchanged.
    if (field == value)
        return;
    field = value;
    update();
}

void TArCustomButton::SetCaption(const QString& caption)
{
    caption_ = caption;
    setAccessibleName(caption);
    // The size hints are measured from the caption, so layouts must ask again.
    updateGeometry();
    update();
}

void TArCustomButton::SetDefault(bool value)
{
    default_ = value;
    ReevaluateActiveDefaults(this);
}

void TArCustomButton::setActiveDefault(bool active)
{
    active_ = active;
    update();
}

void TArCustomButton::SetTransparent(bool value)
{
    setAndRepaint(transparent_, value);
}

void TArCustomButton::SetEnableTransparentColor(bool value)
{
    setAndRepaint(enableTransparentColor_, value);
}

void TArCustomButton::SetTransparentColor(const QColor& value)
{
    setAndRepaint(transparentColor_, value);
}

void TArCustomButton::SetFocusedRectMargin(int value)
{
    setAndRepaint(focusedRectMargin_, value);
}

void TArCustomButton::SetTextAlign(TArTextAlign value)
{
    setAndRepaint(textAlign_, value);
}

void TArCustomButton::SetPictureAlign(TArPicAlign value)
{
    setAndRepaint(pictureAlign_, value);
}

void TArCustomButton::SetTextX(int value)
{
    setAndRepaint(textX_, value);
}

void TArCustomButton::SetTextY(int value)
{
    setAndRepaint(textY_, value);
}

void TArCustomButton::SetPictureX(int value)
{
    setAndRepaint(pictureX_, value);
}

void TArCustomButton::SetPictureY(int value)
{
    setAndRepaint(pictureY_, value);
}

void TArCustomButton::SetMultiLines(bool value)
{
    setAndRepaint(multiLines_, value);
}

void TArCustomButton::SetStretch(bool value)
{
    setAndRepaint(stretch_, value);
}

void TArCustomButton::SetDrawFocused(bool value)
{
    setAndRepaint(drawFocused_, value);
}

void TArCustomButton::SetDrawBorder(bool value)
{
    setAndRepaint(drawBorder_, value);
}

void TArCustomButton::SetColor(const QColor& value)
{
    setAndRepaint(color_, value);
}

void TArCustomButton::SetTabStop(bool value)
{
    // TabStop has no field of its own; it is read back from the focus policy.
    setFocusPolicy(value ? Qt::StrongFocus : Qt::NoFocus);
    update();
}

void TArCustomButton::SetFont(const ControlFont& value)
{
    fontColor_ = value.color;
    setFont(value.font); // a font change repaints
    update();
}

void TArCustomButton::SetFontMouseHover(const ControlFont& value)
{
    fontMouseHover_ = value;
    update();
}

void TArCustomButton::SetFontMouseDown(const ControlFont& value)
{
    fontMouseDown_ = value;
    update();
}

void TArCustomButton::SetFontDisabled(const ControlFont& value)
{
    fontDisabled_ = value;
    update();
}

void TArCustomButton::SetAction(QAction* action)
{
    // Drops every connection from the old action to this button, so its changed signal stops
    // syncing the button.
    if (action_)
        disconnect(action_, nullptr, this, nullptr);
    action_ = action;
    if (action_) {
        connect(action_, &QAction::changed, this, &TArCustomButton::syncFromAction);
        syncFromAction();
    }
}

void TArCustomButton::syncFromAction()
{
    if (!action_)
        return;
    SetCaption(action_->text());
    setToolTip(action_->toolTip());
    setEnabled(action_->isEnabled());
    setVisible(action_->isVisible());
}

namespace {

// Beside the caption: the border, a little air and the press's shift.
constexpr int kCaptionPadding = 6;

} // namespace

QSize TArCustomButton::minimumSizeHint() const
{
    if (IsBlankCaption(caption_))
        return QWidget::minimumSizeHint();
    const QFontMetrics metrics(font());
    int flags = Qt::TextExpandTabs | Qt::TextShowMnemonic;
    if (!multiLines_)
        flags |= Qt::TextSingleLine;
    // The huge rectangle leaves the width unconstrained. Without TextWordWrap, a multi-line
    // caption breaks only at its own newlines.
    const QSize text = metrics.boundingRect(QRect(0, 0, 100000, 100000), flags, caption_).size();
    return {text.width() + 2 * kCaptionPadding, text.height() + 2};
}

QSize TArCustomButton::sizeHint() const
{
    // A caption measuring 40 x 16 gives a minimum of 52 x 18 and a hint of 75 x 25; one measuring
    // 100 x 16 gives 112 x 18 and 112 x 25.
    return QSize(75, 25).expandedTo(minimumSizeHint());
}

void TArCustomButton::Click()
{
    // Slots of OnClick or the action may delete the button, so every step after them checks self
    // first.
    QPointer<TArCustomButton> self(this);
    // The press ends before any handler runs: the repeat timer stops and the pressed look is
    // cleared.
    if (down_) {
        freeRepeatTimer();
        down_ = false;
        update();
    }
    // The modal result is written before OnClick, so a handler runs after it has been set.
    SetFormModalResult(this, modalResult_);
    emit OnClick();
    if (!self)
        return;
    if (action_)
        action_->trigger();
    if (!self)
        return;
    FinishModalForm(this);
}

// --- painting --------------------------------------------------------------

QImage TArCustomButton::ComposeFace()
{
    // The face is sized in device pixels, rounded up. At 75 x 25 with a ratio of 1.5 it is 113 x
    // 38; expandedTo keeps a zero-sized button from making a null image.
    const qreal dpr = devicePixelRatioF();
    const QSize device(static_cast<int>(std::ceil(width() * dpr)),
                       static_cast<int>(std::ceil(height() * dpr)));
    QImage face(device.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    face.setDevicePixelRatio(dpr);
    // Where a transparent button's parent paints nothing, the face stays see-through.
    face.fill(Qt::transparent);
    {
        QPainter painter(&face);
        if (transparent_)
            PaintParentBackground(painter, this);
        else
            painter.fillRect(rect(), color_);
    }

    // A picture that fails to draw leaves the face without it.
    try {
        QImage picture;
        if (GetStatePicture(picture)) {
            // The picture goes onto a copy so that keyOut can take the pixels under key-coloured
            // spots from the picture-free face.
            QImage composed = face.copy();
            {
                QPainter painter(&composed);
                PaintPicture(painter, picture);
            }
            if (enableTransparentColor_)
                keyOut(composed, face, transparentColor_);
            face = composed;
        }
    } catch (...) {
    }

    QPainter painter(&face);
    if (drawBorder_)
        PaintBorder(painter);
    // The focus frame needs all three: the option set, focus, and TabStop.
    if (drawFocused_ && hasFocus() && TabStop())
        PaintFocusRect(painter);
    if (!IsBlankCaption(caption_))
        PaintCaption(painter, caption_);
    return face;
}

void TArCustomButton::paintEvent(QPaintEvent*)
{
    const QImage face = ComposeFace();
    QPainter painter(this);
    painter.drawImage(0, 0, face);
}

bool TArCustomButton::GetStatePicture(QImage&) const
{
    return false;
}

void TArCustomButton::PaintPicture(QPainter& painter, const QImage& picture)
{
    const QSize size = logicalSize(picture);
    // A null picture or one of zero logical size draws nothing.
    if (picture.isNull() || size.isEmpty())
        return;
    const QPoint origin = AlignmentOrigin(pictureAlign_, this->size(), size, {pictureX_, pictureY_});
    // Stretching fills from the origin to the bottom-right corner: an origin of (4, 4) on a 75 x
    // 25 button gives a 71 x 21 rectangle.
    if (stretch_)
        painter.drawImage(QRect(origin.x(), origin.y(), width() - origin.x(), height() - origin.y()),
                          picture);
    else
        painter.drawImage(origin, picture);
}

void TArCustomButton::PaintCaption(QPainter& painter, const QString& caption)
{
    QRect box = rect();
    int flags = Qt::TextExpandTabs | Qt::TextShowMnemonic;
    flags |= multiLines_ ? Qt::TextWordWrap : Qt::TextSingleLine;
    Qt::Alignment alignment = AlignmentFlags(textAlign_);
    if (multiLines_) // vertical placement applies to one-line captions only
        alignment = (alignment & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
    if (textAlign_ == taCustom)
        box = QRect(textX_, textY_, width() - textX_, height() - textY_);

    ControlFont chosen = Font();
    // The font is chosen by priority: disabled, then pressed, then hovered, else the caption font.
    // Only the pressed state shifts the text down and right by one pixel, and never a
    // custom-placed one.
    if (!isEnabled()) {
        chosen = fontDisabled_;
    } else if (down_) {
        chosen = fontMouseDown_;
        if (textAlign_ != taCustom)
            box.translate(1, 1);
    } else if (mouseInControl_) {
        chosen = fontMouseHover_;
    }
    painter.save();
    painter.setFont(chosen.font);
    painter.setPen(chosen.color);
    painter.drawText(box, flags | static_cast<int>(alignment), caption);
    painter.restore();
}

void TArCustomButton::PaintFocusRect(QPainter& painter)
{
    // A dotted frame that inverts what lies under it, one pixel on, one off.
    const int m = focusedRectMargin_;
    // With a margin of 2 on a 75 x 25 button, the frame's corners are (2, 2) and (72, 22).
    const QRect frame(QPoint(m, m), QPoint(width() - m - 1, height() - m - 1));
    // A margin of half the size or more leaves no frame, and nothing is drawn.
    if (frame.width() <= 0 || frame.height() <= 0)
        return;
    painter.save();
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    const auto dot = [&](int x, int y) {
        // A pixel is drawn where its distance from the top-left corner is even. XOR with white
        // inverts it, so a pixel drawn twice would return to its old value.
        if (((x - frame.left()) + (y - frame.top())) % 2 == 0)
            painter.fillRect(QRect(x, y, 1, 1), Qt::white);
    };
    for (int x = frame.left(); x <= frame.right(); ++x) {
        dot(x, frame.top());
        // In a one-row frame the bottom edge is the top edge. Drawing it again would XOR the dots
        // back out; the same holds for the side columns.
        if (frame.bottom() != frame.top())
            dot(x, frame.bottom());
    }
    // The side columns skip the top and bottom rows, which the first loop has already drawn.
    for (int y = frame.top() + 1; y < frame.bottom(); ++y) {
        dot(frame.left(), y);
        if (frame.right() != frame.left())
            dot(frame.right(), y);
    }
    painter.restore();
}

void TArCustomButton::PaintBorder(QPainter& painter)
{
    // A disabled button gets a grey border instead of a black one.
    const QColor colour = isEnabled() ? QColor(Qt::black) : QColor(0x80, 0x80, 0x80);
    const int w = width(), h = height();
    painter.fillRect(QRect(0, 0, w, 1), colour);
    painter.fillRect(QRect(0, h - 1, w, 1), colour);
    painter.fillRect(QRect(0, 0, 1, h), colour);
    painter.fillRect(QRect(w - 1, 0, 1, h), colour);
}

// --- input -----------------------------------------------------------------

void TArCustomButton::pointerEntered()
{
    // The guard makes enter and exit idempotent, so each crossing emits one OnMouseEnter and one
    // OnMouseExit.
    if (pointerInside_)
        return;
    pointerInside_ = true;
    mouseInControl_ = true;
    update();
    emit OnMouseEnter();
}

void TArCustomButton::pointerLeft()
{
    if (!pointerInside_)
        return;
    pointerInside_ = false;
    mouseInControl_ = false;
    // Leaving drops the pressed look and the repeat but leaves clickArmed_ set. A drag back in
    // followed by a release inside still clicks.
    down_ = false;
    freeRepeatTimer();
    update();
    emit OnMouseExit();
}

void TArCustomButton::freeRepeatTimer()
{
    // Destroying the timer stops it, and RepeatTimerRunning then reads false.
    repeatTimer_.reset();
}

void TArCustomButton::enterEvent(QEnterEvent*)
{
    pointerEntered();
}

void TArCustomButton::leaveEvent(QEvent*)
{
    pointerLeft();
}

void TArCustomButton::leftButtonDown()
{
    pointerEntered(); // a press proves the pointer is here, crossing seen or not
    down_ = true;
    clickArmed_ = true;
    // A press while the timer already exists keeps it. A negative RepeatInterval is clamped to 0,
    // and the clock is the one set at this moment.
    if (!repeatTimer_) {
        repeatTimer_ = std::make_unique<platform::Timer>(timerClock_);
        repeatTimer_->SetInterval(std::max(repeatInterval_, 0));
        // The timer is owned by repeatTimer_, so it cannot outlive the button its lambda captures.
        repeatTimer_->SetOnTimer([this] { emit OnMouseContinuouslyDown(); });
        repeatTimer_->SetEnabled(true);
    }
    // Focus moves only to an enabled, visible button that takes Tab.
    if (TabStop() && isEnabled() && isVisible())
        setFocus(Qt::MouseFocusReason);
    update();
}

void TArCustomButton::mousePressEvent(QMouseEvent* event)
{
    QPointer<TArCustomButton> self(this);
    if (event->button() == Qt::LeftButton)
        leftButtonDown();
    emit OnMouseDown(event->button(), event->modifiers(), event->position().toPoint());
    if (self)
        event->accept();
}

void TArCustomButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is an ordinary press: two clicks.
    mousePressEvent(event);
}

void TArCustomButton::mouseMoveEvent(QMouseEvent* event)
{
    QPointer<TArCustomButton> self(this);
    const QPoint at = event->position().toPoint();
    emit OnMouseMove(event->modifiers(), at);
    if (!self)
        return;
    const bool outside = at.x() < 0 || at.y() < 0 || at.x() > width() || at.y() > height();
    if (outside) {
        mouseInControl_ = false;
        down_ = false;
        update();
    }
    // While the left button is held Qt keeps the pointer to this button and
    // reports no crossing; crossings are what end the repeat, so tell them here.
    if (!rect().contains(at)) {
        // Without a held button, Qt's own leave event calls pointerLeft, so only the held case is
        // handled here.
        if (event->buttons() & Qt::LeftButton)
            pointerLeft();
    } else {
        // A move back inside while the button is held restores the hover look, but down_ stays
        // false until the next press.
        pointerEntered();
    }
}

void TArCustomButton::mouseReleaseEvent(QMouseEvent* event)
{
    QPointer<TArCustomButton> self(this);
    const QPoint at = event->position().toPoint();
    // The click comes before the button-up handlers, as in a dialog.
    if (event->button() == Qt::LeftButton) {
        const bool armed = clickArmed_;
        // The arm is used up by any left release, so a release outside the button costs the click,
        // and a later stray release does nothing.
        clickArmed_ = false;
        if (armed && rect().contains(at)) {
            Click();
            if (!self)
                return;
        }
    }
    // Every button's release reaches OnMouseUp, after any click it caused.
    emit OnMouseUp(event->button(), event->modifiers(), at);
}

void TArCustomButton::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Space, Return and the keypad's Enter act as press keys.
    const bool pressKey = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    if (!pressKey || !hasFocus() || !isEnabled()) {
        event->ignore();
        return;
    }
    // Enter belongs to the window's default button first.
    if (key != Qt::Key_Space && HandleDialogKey(window(), key, event->modifiers())) {
        event->accept();
        return;
    }
    // A key press only shows the pressed look; the click comes on release. Auto-repeated presses
    // just set down_ again.
    down_ = true;
    update();
    event->accept();
}

void TArCustomButton::keyReleaseEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool pressKey = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
    // Auto-repeated releases are ignored, so holding Space still gives one click.
    if (!pressKey || event->isAutoRepeat()) {
        event->ignore();
        return;
    }
    // The release clicks only if the press reached this button while it held focus, since that
    // press is what set down_.
    if (hasFocus() && down_ && isEnabled()) {
        down_ = false;
        update();
        Click();
    }
    event->accept();
}

void TArCustomButton::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void TArCustomButton::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void TArCustomButton::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The face depends on the enabled state (border colour, disabled font and picture) and on the
    // font, so both changes repaint.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange)
        update();
}

// ---------------------------------------------------------------------------

TArButton::TArButton(QWidget* parent) : TArCustomButton(parent) {}

TArButton::~TArButton() = default;

void TArButton::SetPicNormal(const QImage& picture)
{
    picNormal_ = picture;
    updateGeometry();
    update();
}

void TArButton::SetPicMouseHover(const QImage& picture)
{
    picMouseHover_ = picture;
    update();
}

void TArButton::SetPicMouseDown(const QImage& picture)
{
    picMouseDown_ = picture;
    update();
}

void TArButton::SetPicDisabled(const QImage& picture)
{
    picDisabled_ = picture;
    update();
}

void TArButton::PaintPicture(QPainter& painter, const QImage& picture)
{
    TArCustomButton::PaintPicture(painter, picture);
}

void TArButton::PaintCaption(QPainter& painter, const QString& caption)
{
    TArCustomButton::PaintCaption(painter, caption);
}

void TArButton::PaintFocusRect(QPainter& painter)
{
    TArCustomButton::PaintFocusRect(painter);
}

bool TArButton::GetStatePicture(QImage& picture) const
{
    // The normal state has no candidate and goes straight to picNormal_. A disabled button without
    // picDisabled_ also falls back to picNormal_, not to the pressed or hovered picture.
    const QImage* candidate = nullptr;
    if (!isEnabled())
        candidate = &picDisabled_;
    else if (Down())
        candidate = &picMouseDown_;
    else if (MouseInControl())
        candidate = &picMouseHover_;
    const auto holdsGraphic = [](const QImage* image) {
        // An image counts only if it is non-null and has pixels in both directions.
        return image && !image->isNull() && image->width() > 0 && image->height() > 0;
    };
    if (holdsGraphic(candidate)) {
        picture = *candidate;
        return true;
    }
    if (holdsGraphic(&picNormal_)) {
        picture = picNormal_;
        return true;
    }
    return false;
}

} // namespace quorvid::app
