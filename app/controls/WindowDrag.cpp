/*
 * Moves a frameless window by hand from mouse events on a handle widget, and tells the window's
 * magnet, if it has one, when a drag starts, moves and ends. press() records the pointer's global
 * position and the window's place, move() sets each new place from those two, and release()
 * reports the last target and drops the magnet. WindowDragFilter passes a watched widget's mouse
 * events to a WindowDragger.
 */
#include "app/controls/WindowDrag.h"

#include "app/controls/FormMagnet.h"

#include <QMouseEvent>
#include <QWidget>

namespace quorvid::app {

bool WindowDragger::press(const QMouseEvent* event)
{
    // Cleared first, so a press that starts no drag (no handle, or not the left button) leaves no
    // drag running.
    dragging_ = false;
    if (!handle_ || event->button() != Qt::LeftButton)
        return false;
    QWidget* window = handle_->window();
    dragging_ = true;
    pressGlobal_ = event->globalPosition().toPoint();
    startPos_ = window->pos();
    target_ = startPos_;
    magnet_ = TFormMagnet::Of(window);
    if (magnet_)
        magnet_->DragStarted();
    return true;
}

void WindowDragger::move(const QMouseEvent* event)
{
    if (!dragging_)
        return;
    if (!(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (a grab was broken): the drag is over.
        release();
        return;
    }
    // Example: press at global (500, 300) with the window at (100, 50); the pointer at (510, 305)
    // gives the target (110, 55).
    const QPoint target = startPos_ + (event->globalPosition().toPoint() - pressGlobal_);
    // An unchanged target skips the window move and the magnet call.
    if (target == target_)
        return;
    target_ = target;
    handle_->window()->move(target_);
    if (magnet_)
        magnet_->DraggedTo(target_);
}

void WindowDragger::release()
{
    if (!dragging_)
        return;
    dragging_ = false;
    // Where the drag put the window, not where the window manager has
    // reported it so far.
    if (magnet_)
        magnet_->DragFinished(target_);
    magnet_ = nullptr;
}

bool WindowDragFilter::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return dragger_.press(static_cast<QMouseEvent*>(event));
    case QEvent::MouseMove:
        dragger_.move(static_cast<QMouseEvent*>(event));
        // Moves are swallowed only while a drag runs; if move() just ended the drag, the event
        // goes on to the widget.
        return dragger_.draggingByHand();
    case QEvent::MouseButtonRelease:
        // Only a left release ends the drag, and the release is never swallowed.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            dragger_.release();
        return false;
    default:
        return false;
    }
}

} // namespace quorvid::app
