#pragma once
// Moving a frameless window by pressing the left button on some part of it.
//
// The window follows the pointer by hand, with or without a window manager:
// X gives the pressed widget every motion and the release (the press grabs
// the pointer), and each motion puts the window at its place at the press
// plus the pointer's way since the press. Nothing is added to the window's
// current place: under a window manager that place comes back from the
// manager later than the moves are asked for, and steps added to it run the
// window away. Neither is the manager asked to move the window
// (_NET_WM_MOVERESIZE): it takes the pointer only once its request arrives,
// so the motions and the release of a quick drag pass before it and the
// window stays behind or keeps following the pointer after the release.
//
// A window with a magnet (FormMagnet.h) carries its docked windows along
// and snaps into place when the button is released.

#include <QObject>
#include <QPoint>
#include <QPointer>

class QMouseEvent;
class QWidget;

namespace quorvid::app {

class TFormMagnet;

class WindowDragger {
public:
    // handle: the widget that gets the press, the moves and the release.
    explicit WindowDragger(QWidget* handle) : handle_(handle) {}

    // A left press on the handle: starts the drag. True when a drag began.
    bool press(const QMouseEvent* event);
    // Moves of the handle: the window follows the pointer during a drag.
    void move(const QMouseEvent* event);
    // The button was released: the drag ends (and the magnet snaps).
    void release();
    bool draggingByHand() const { return dragging_; }

private:
    QWidget* handle_;
    QPointer<TFormMagnet> magnet_;
    QPoint pressGlobal_;
    QPoint startPos_;
    QPoint target_;
    bool dragging_ = false;
};

// Drags the window from a part of it that is no button (a title label, a
// panel): an event filter on that widget.
class WindowDragFilter : public QObject {
public:
    WindowDragFilter(QWidget* handle, QObject* parent) : QObject(parent), dragger_(handle) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowDragger dragger_;
};

} // namespace quorvid::app
