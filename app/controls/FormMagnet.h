#pragma once
// TFormMagnet: a window that, once the user has moved it, snaps to the work
// area's edges and to the program's other windows when it comes near them,
// and (with Glue) carries the windows docked to it while it is dragged.
//
// It sits on its window as a child object; the window drag (WindowDrag.h)
// finds it there and tells it where the drag goes. Places are frame places
// (QWidget::pos), the same the drag moves the window by.

#include <QObject>
#include <QPointer>
#include <QRect>

#include <vector>

class QWidget;

namespace quorvid::app {

class TFormMagnet : public QObject {
    Q_OBJECT

public:
    explicit TFormMagnet(QWidget* form);

    bool Active = true;
    // Windows docked to this one when a drag starts move along with it.
    bool Glue = false;
    // How near (pixels) an edge of another window pulls; 0: not at all.
    int Power = 20;
    // How near (pixels) an edge of the work area pulls; 0: not at all.
    int DesktopPower = 15;

    // Another window of the program this one snaps to (and carries when
    // glued). Windows that are hidden at the time count for nothing.
    void AddPartner(QWidget* window);

    // The magnet of a window, if it has one.
    static TFormMagnet* Of(const QWidget* window);

    // The drag's steps: started (the docked windows are taken now), the
    // window was put at framePos, the button was released with the window
    // at framePos (the snap).
    void DragStarted();
    void DraggedTo(QPoint framePos);
    void DragFinished(QPoint framePos);

    // Where a window whose frame is frame comes to rest: each axis moved by
    // the nearest pull within reach, if any. The work area pulls an edge of
    // the window to its own edge on that side within desktopPower; another
    // window pulls within power when the two lie beside each other on the
    // other axis: an edge to the facing edge (docked side by side), or, when
    // they already dock on the other axis, to the same edge (flush).
    static QPoint Snapped(const QRect& frame, const QRect& workArea, const std::vector<QRect>& others,
                          int desktopPower, int power);

private:
    QWidget* form_;
    std::vector<QPointer<QWidget>> partners_;
    // Taken when a drag starts: the docked windows and their places then.
    struct Carried {
        QPointer<QWidget> window;
        QPoint start;
    };
    std::vector<Carried> carried_;
    QPoint dragStart_;
};

} // namespace quorvid::app
