/*
 * Implements the label's mouse handling: it keeps the hover and pressed flags, repaints on each
 * change, emits the mouse signals and, when MoveHandler is set, passes the left press to the
 * WindowDragger. A left press arms a click, and a left release inside the label emits OnClick only
 * if the click is still armed. Each handler holds a QPointer to itself because a slot connected to
 * a signal may destroy the label, and the handler stops touching members once that happens.
 */
#include "app/controls/LayeredLabel.h"

#include <QMouseEvent>
#include <QPointer>

namespace quorvid::app {

TLayeredLabel::TLayeredLabel(QWidget* parent) : TLayeredControl(parent)
{
    SetTabStop(false);
    SetDrawFocused(false);
    SetTextAlign(Alignment_MiddleLeft);
}

TLayeredLabel::~TLayeredLabel() = default;

void TLayeredLabel::enterEvent(QEnterEvent*)
{
    setHover(true);
    setPressed(false);
    Repaint();
    emit OnMouseEnter();
}

void TLayeredLabel::leaveEvent(QEvent*)
{
    // While pressed, hover is kept until the release, which recomputes it from the release
    // position.
    if (Pressed())
        return;
    setHover(false);
    Repaint();
    emit OnMouseExit();
}

void TLayeredLabel::mousePressEvent(QMouseEvent* event)
{
    QPointer<TLayeredLabel> self(this);
    const bool left = event->button() == Qt::LeftButton;
    if (left) {
        setPressed(true);
        setHover(false);
        Repaint();
    }
    emit OnMouseDown(event->button(), event->modifiers(), event->position().toPoint());
    if (!self || !left)
        return;
    clickArmed_ = true;
    if (moveHandler_) {
        // The drag takes the press: no click follows it.
        clickArmed_ = !dragger_.press(event);
        setHover(true);
        setPressed(false);
        Repaint();
    }
}

void TLayeredLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    QPointer<TLayeredLabel> self(this);
    emit OnDblClick();
    // The double click is replayed as a press, so its second press also arms a click or starts a
    // drag.
    if (self)
        mousePressEvent(event);
}

void TLayeredLabel::mouseMoveEvent(QMouseEvent* event)
{
    QPointer<TLayeredLabel> self(this);
    const QPoint at = event->position().toPoint();
    emit OnMouseMove(event->modifiers(), at);
    if (!self)
        return;
    dragger_.move(event);
    // This test counts x == width() and y == height() as inside, one pixel more than
    // rect().contains used on release.
    const bool inside = at.x() >= 0 && at.y() >= 0 && at.x() <= width() && at.y() <= height();
    if (!Pressed() && !inside && Hover() && !dragger_.draggingByHand()) {
        setHover(false);
        Repaint();
    }
}

void TLayeredLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QPointer<TLayeredLabel> self(this);
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        dragger_.release();
        const bool armed = clickArmed_;
        clickArmed_ = false;
        // Both the armed flag and the position matter: a release outside the label, or after a
        // drag took the press, emits no click.
        if (armed && rect().contains(at)) {
            emit OnClick();
            if (!self)
                return;
        }
        setHover(at.x() >= 0 && at.y() >= 0 && at.x() <= width() && at.y() <= height());
        setPressed(false);
        Repaint();
    }
    // OnMouseUp is emitted for every button, after the left-button state has been updated.
    emit OnMouseUp(event->button(), event->modifiers(), at);
}

} // namespace quorvid::app
