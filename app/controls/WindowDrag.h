#pragma once
// Moving a frameless window by pressing the left button on some part of it.
//
// The window manager is asked to move the window (QWindow::startSystemMove);
// where none answers (a bare X server), the window follows the pointer by
// hand for as long as the button is held on the part that was pressed.

#include <QPoint>

class QMouseEvent;
class QWidget;

namespace quorvid::app {

class WindowDragger {
public:
    // handle: the widget that gets the press and, during a drag by hand, the
    // moves (Qt grabs the mouse for it while the button is held).
    explicit WindowDragger(QWidget* handle) : handle_(handle) {}

    // A left press on the handle: starts the move. True when a drag began.
    bool press(const QMouseEvent* event);
    // Moves of the handle: follows the pointer during a drag by hand.
    void move(const QMouseEvent* event);
    void release();
    bool draggingByHand() const { return byHand_; }

    // Tests switch the window manager's help off to exercise the drag by hand.
    static void setSystemMoveAllowed(bool allowed);

private:
    QWidget* handle_;
    QPoint grabOffset_;
    bool byHand_ = false;
};

} // namespace quorvid::app
