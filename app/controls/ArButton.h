#pragma once
// The picture button of the main window and the file browser.
//
// TArCustomButton holds the state, the painting and the input handling;
// TArButton adds the four state pictures. A repaint composes the whole face
// in an off-screen image in a fixed order (background, state picture, border,
// focus frame, caption) and puts it on the screen in one step.
//
// Input follows the classic dialog-button rules rather than Qt's: a double
// click is two clicks, Space and Enter press and release the focused button,
// Enter/Escape/accelerators reach the window's default, cancel and named
// buttons (see DialogKeys.h), and every click writes ModalResult into the
// window. While the left button is held, OnMouseContinuouslyDown fires every
// RepeatInterval ms until the pointer leaves the button or a click ends it.

#include "app/controls/ControlFont.h"
#include "app/controls/DialogKeys.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

class QAction;
class QPainter;

namespace quorvid::platform {
class Timer;
class TimerClock;
} // namespace quorvid::platform

namespace quorvid::app {

enum TArTextAlign : std::uint8_t {
    taTopLeft = 0,
    taTopCenter = 1,
    taTopRight = 2,
    taMiddleLeft = 3,
    taMiddleCenter = 4,
    taMiddleRight = 5,
    taBottomLeft = 6,
    taBottomCenter = 7,
    taBottomRight = 8,
    taCenter = 9,
    taLeft = 10,
    taRight = 11,
    taCustom = 12,
};

enum TArPicAlign : std::uint8_t {
    paTopLeft = 0,
    paTopCenter = 1,
    paTopRight = 2,
    paMiddleLeft = 3,
    paMiddleCenter = 4,
    paMiddleRight = 5,
    paBottomLeft = 6,
    paBottomCenter = 7,
    paBottomRight = 8,
    paCenter = 9,
    paLeft = 10,
    paRight = 11,
    paCustom = 12,
};

// Draws what control's parent paints of itself under the control (its
// background and its own painting, not its other children) into painter,
// whose origin is the control's top-left corner. Nothing without a parent.
void PaintParentBackground(QPainter& painter, QWidget* control);

class TArCustomButton : public QWidget, public DialogButton {
    Q_OBJECT
public:
    explicit TArCustomButton(QWidget* parent = nullptr);
    ~TArCustomButton() override;

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    bool Cancel() const { return cancel_; }
    void SetCancel(bool cancel) { cancel_ = cancel; }
    bool Default() const { return default_; }
    void SetDefault(bool value);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int value) { modalResult_ = value; }
    bool EnableTransparentColor() const { return enableTransparentColor_; }
    void SetEnableTransparentColor(bool value);
    QColor TransparentColor() const { return transparentColor_; }
    void SetTransparentColor(const QColor& value);
    int RepeatInterval() const { return repeatInterval_; }
    void SetRepeatInterval(int ms) { repeatInterval_ = ms; }
    int FocusedRectMargin() const { return focusedRectMargin_; }
    void SetFocusedRectMargin(int value);
    bool Active() const { return active_; }
    TArTextAlign TextAlign() const { return textAlign_; }
    void SetTextAlign(TArTextAlign value);
    TArPicAlign PictureAlign() const { return pictureAlign_; }
    void SetPictureAlign(TArPicAlign value);
    int TextX() const { return textX_; }
    void SetTextX(int value);
    int TextY() const { return textY_; }
    void SetTextY(int value);
    int PictureX() const { return pictureX_; }
    void SetPictureX(int value);
    int PictureY() const { return pictureY_; }
    void SetPictureY(int value);
    bool MultiLines() const { return multiLines_; }
    void SetMultiLines(bool value);
    bool Stretch() const { return stretch_; }
    void SetStretch(bool value);
    bool DrawFocused() const { return drawFocused_; }
    void SetDrawFocused(bool value);
    bool DrawBorder() const { return drawBorder_; }
    void SetDrawBorder(bool value);
    // The face colour when not Transparent (the palette's button colour at first).
    QColor Color() const { return color_; }
    void SetColor(const QColor& value);
    // Takes the keyboard focus on a press and with Tab (on by default).
    bool TabStop() const { return focusPolicy() != Qt::NoFocus; }
    void SetTabStop(bool value);

    // The caption font: the widget's font with a colour. The state fonts are
    // copies of it made at creation; setting Font later leaves them alone.
    ControlFont Font() const { return {font(), fontColor_}; }
    void SetFont(const ControlFont& value);
    ControlFont FontMouseHover() const { return fontMouseHover_; }
    void SetFontMouseHover(const ControlFont& value);
    ControlFont FontMouseDown() const { return fontMouseDown_; }
    void SetFontMouseDown(const ControlFont& value);
    ControlFont FontDisabled() const { return fontDisabled_; }
    void SetFontDisabled(const ControlFont& value);

    bool MouseInControl() const { return mouseInControl_; }
    bool Down() const { return down_; }
    bool RepeatTimerRunning() const { return repeatTimer_ != nullptr; }

    // A bound action: a click triggers it; its text, tool tip, enabled and
    // visible states follow onto the button.
    QAction* Action() const { return action_; }
    void SetAction(QAction* action);

    // What a mouse click does: ends the press, writes ModalResult into the
    // window, raises OnClick, triggers the action, then ends a modal window
    // whose result is not 0.
    void Click();

    // Where the repeat timer takes its ticks from (tests give a fake clock);
    // null: the real one. Applies to repeat timers created afterwards.
    void SetTimerClock(platform::TimerClock* clock) { timerClock_ = clock; }

    // DialogButton
    QWidget* dialogWidget() override { return this; }
    bool isDialogDefault() const override { return default_; }
    bool isActiveDefault() const override { return active_; }
    void setActiveDefault(bool active) override;
    bool isDialogCancel() const override { return cancel_; }
    QString dialogCaption() const override { return caption_; }
    void dialogClick() override { Click(); }

    // At least 75 x 25, and never narrower than the caption in the caption
    // font (with room for the border and the one-pixel shift of a press), so
    // a layout cannot squeeze the caption.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void OnClick();
    void OnMouseEnter();
    void OnMouseExit();
    void OnMouseContinuouslyDown();
    void OnMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint position);
    void OnMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint position);
    void OnMouseMove(Qt::KeyboardModifiers modifiers, QPoint position);

protected:
    // Face steps; painter draws into the off-screen face.
    virtual void PaintPicture(QPainter& painter, const QImage& picture);
    virtual void PaintCaption(QPainter& painter, const QString& caption);
    virtual void PaintFocusRect(QPainter& painter);
    virtual void PaintBorder(QPainter& painter);
    // Fills picture with the picture of the current state; false: none.
    virtual bool GetStatePicture(QImage& picture) const;

    // Builds the face the way a repaint does (also used by tests through grab()).
    QImage ComposeFace();

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void pointerEntered();
    void pointerLeft();
    void leftButtonDown();
    void freeRepeatTimer();
    void syncFromAction();
    template <typename T> void setAndRepaint(T& field, const T& value);

    QString caption_;
    bool cancel_ = false;
    bool default_ = false;
    bool transparent_ = false;
    int modalResult_ = 0;
    bool enableTransparentColor_ = false;
    QColor transparentColor_{255, 0, 255};
    std::unique_ptr<platform::Timer> repeatTimer_;
    int repeatInterval_ = 100;
    int focusedRectMargin_ = 2;
    bool active_ = false;
    TArTextAlign textAlign_ = taCenter;
    TArPicAlign pictureAlign_ = paTopLeft;
    int textX_ = 0;
    int textY_ = 0;
    int pictureX_ = 0;
    int pictureY_ = 0;
    bool multiLines_ = false;
    QColor fontColor_{Qt::black};
    ControlFont fontMouseHover_;
    ControlFont fontMouseDown_;
    ControlFont fontDisabled_;
    bool stretch_ = false;
    bool drawFocused_ = true;
    bool drawBorder_ = false;
    QColor color_;
    bool mouseInControl_ = false;
    bool down_ = false;

    bool pointerInside_ = false; // enter/leave seen, real or while the mouse is held
    bool clickArmed_ = false;    // a left press on the button waits for its release
    QPointer<QAction> action_;
    platform::TimerClock* timerClock_ = nullptr;
};

class TArButton : public TArCustomButton {
    Q_OBJECT
public:
    explicit TArButton(QWidget* parent = nullptr);
    ~TArButton() override;

    // The four state pictures. Setting one copies it; a null image is empty.
    QImage PicNormal() const { return picNormal_; }
    void SetPicNormal(const QImage& picture);
    QImage PicMouseHover() const { return picMouseHover_; }
    void SetPicMouseHover(const QImage& picture);
    QImage PicMouseDown() const { return picMouseDown_; }
    void SetPicMouseDown(const QImage& picture);
    QImage PicDisabled() const { return picDisabled_; }
    void SetPicDisabled(const QImage& picture);

protected:
    void PaintPicture(QPainter& painter, const QImage& picture) override;
    void PaintCaption(QPainter& painter, const QString& caption) override;
    void PaintFocusRect(QPainter& painter) override;
    // Disabled, else pressed, else hovered picture; a missing one falls back
    // to the normal picture; none at all: false.
    bool GetStatePicture(QImage& picture) const override;

private:
    QImage picNormal_;
    QImage picMouseHover_;
    QImage picMouseDown_;
    QImage picDisabled_;
};

} // namespace quorvid::app
