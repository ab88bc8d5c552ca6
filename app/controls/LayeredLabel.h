#pragma once
// A caption of a TfrmLayered window, drawn into the window's composed image.
// With MoveHandler (on by default) pressing the left button on the label
// drags the window.

#include "app/controls/LayeredControl.h"
#include "app/controls/WindowDrag.h"

namespace quorvid::app {

class TLayeredLabel : public TLayeredControl {
    Q_OBJECT
public:
    explicit TLayeredLabel(QWidget* parent = nullptr);
    ~TLayeredLabel() override;

    bool MoveHandler() const { return moveHandler_; }
    void SetMoveHandler(bool value) { moveHandler_ = value; }

signals:
    void OnDblClick();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool moveHandler_ = true;
    bool clickArmed_ = false;
    WindowDragger dragger_{this};
};

} // namespace quorvid::app
