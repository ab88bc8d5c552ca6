/*
 * Implements a skinned button drawn as a layered control: it shows one of four state pictures,
 * tracks hover and pressed state from the mouse and the keyboard, and turns a completed press into
 * Click. Picture slots are 0 normal, 1 hover, 2 pressed and 3 disabled, as CurrentPicture reads
 * them. Click writes the button's modal result to its window, emits OnClick, triggers an attached
 * QAction and then lets the dialog end its modal run, checking after each handler step whether the
 * button still exists. Setting the Default flag asks the dialog-key logic to re-arm every button
 * in the window.
 */
#include "app/controls/LayeredButton.h"

#include "app/controls/LayeredWnd.h"

#include <QAction>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace quorvid::app {
namespace {

bool isPressKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

// Unlike QRect::contains, this accepts x == width and y == height, so a point on the outer edge
// still counts as over the button.
bool withinInclusive(const QWidget* widget, QPoint at)
{
    return at.x() >= 0 && at.y() >= 0 && at.x() <= widget->width() && at.y() <= widget->height();
}

} // namespace

TLayeredButton::TLayeredButton(QWidget* parent) : TLayeredControl(parent)
{
    SetTabStop(true);
    SetDrawFocused(true);
    SetTextAlign(Alignment_Center);
}

TLayeredButton::~TLayeredButton() = default;

void TLayeredButton::SetDefault(bool value)
{
    default_ = value;
    // The armed state depends on both the Default flag and the focus, so the whole window is
    // re-evaluated at once.
    ReevaluateActiveDefaults(this);
}

void TLayeredButton::SetPictureAlign(TAlignment value)
{
    if (pictureAlign_ == value)
        return;
    pictureAlign_ = value;
    Repaint();
}

void TLayeredButton::SetPictureX(int value)
{
    if (pictureX_ == value)
        return;
    pictureX_ = value;
    Repaint();
}

void TLayeredButton::SetPictureY(int value)
{
    if (pictureY_ == value)
        return;
    pictureY_ = value;
    Repaint();
}

void TLayeredButton::SetStretch(bool value)
{
    if (stretch_ == value)
        return;
    stretch_ = value;
    Repaint();
}

void TLayeredButton::setPictureFile(int state, const QString& file)
{
    // An empty name clears the slot; a file that cannot be read leaves the previous picture and
    // name in place.
    if (file.isEmpty()) {
        pictures_[state] = QImage();
        picNames_[state].clear();
    } else {
        QImageReader reader(file);
        const QImage picture = reader.read();
        if (!picture.isNull()) {
            pictures_[state] = picture;
            picNames_[state] = file;
        }
    }
    Repaint();
}

void TLayeredButton::SetResourcesTypeName(const QString& type)
{
    resourcesTypeName_ = type;
    Repaint();
}

void TLayeredButton::setPictureResource(int state, const QString& name)
{
    resourceNames_[state] = name;
    // Without a type name only the name is kept; a failed load also leaves the slot's picture as
    // it was.
    if (!resourcesTypeName_.isEmpty()) {
        const QImage picture = LoadImageFromResource(name, resourcesTypeName_);
        if (!picture.isNull())
            pictures_[state] = picture;
    }
    Repaint();
}

QImage TLayeredButton::CurrentPicture() const
{
    // A missing state picture falls back to normal; the hover picture shows only while enabled and
    // not pressed.
    const QImage& normal = pictures_[0];
    if (!isEnabled())
        return pictures_[3].isNull() ? normal : pictures_[3];
    if (Pressed())
        return pictures_[2].isNull() ? normal : pictures_[2];
    if (Hover() && !pictures_[1].isNull())
        return pictures_[1];
    return normal;
}

void TLayeredButton::PaintContent(QPainter& painter)
{
    PaintPicture(painter, CurrentPicture());
}

void TLayeredButton::PaintPicture(QPainter& painter, const QImage& picture)
{
    if (!isVisible() || picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return;
    const QRect own = LayeredRect();
    const QSize box = own.size();
    const QSize size = picture.size();
    // A stretched picture fills the button from its corner; any other offset
    // would push it past the button's edge.
    const QPoint offset =
        stretch_ ? QPoint(0, 0) : AlignmentOrigin(pictureAlign_, box, size, QPoint(pictureX_, pictureY_));
    // Stretch only enlarges: the source is at most the button's size, so a 120x40 picture on a
    // 100x30 button draws its top-left 100x30 at 1:1, while a 50x20 one is scaled up to fill
    // 100x30.
    const QSize destination = stretch_ ? box : size.boundedTo(box);
    const QSize source = destination.boundedTo(size);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(own.topLeft() + offset, destination), picture, QRect(QPoint(0, 0), source));
    painter.restore();
}

void TLayeredButton::SetAction(QAction* action)
{
    // Drops every connection from the previous action, so it no longer drives this button.
    if (action_)
        disconnect(action_, nullptr, this, nullptr);
    action_ = action;
    if (!action_)
        return;
    // Caption, tooltip, enabled and visible state follow the action on each change and once right
    // away.
    const auto sync = [this] {
        if (!action_)
            return;
        SetCaption(action_->text());
        setToolTip(action_->toolTip());
        setEnabled(action_->isEnabled());
        setVisible(action_->isVisible());
    };
    connect(action_, &QAction::changed, this, sync);
    sync();
}

void TLayeredButton::Click()
{
    // A handler may delete the button; the QPointer then turns null and the remaining steps are
    // skipped.
    QPointer<TLayeredButton> self(this);
    if (Pressed()) {
        setPressed(false);
        setHover(true);
        Repaint();
    }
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

void TLayeredButton::enterEvent(QEnterEvent*)
{
    setHover(true);
    // Entering clears pressed, so a press dragged outside and back in shows hover rather than
    // pressed.
    setPressed(false);
    Repaint();
    emit OnMouseEnter();
}

void TLayeredButton::leaveEvent(QEvent*)
{
    // While the button is held, leaving keeps both flags, so it still looks pressed outside.
    if (Pressed())
        return;
    setHover(false);
    Repaint();
    emit OnMouseExit();
}

void TLayeredButton::mousePressEvent(QMouseEvent* event)
{
    QPointer<TLayeredButton> self(this);
    if (event->button() == Qt::LeftButton) {
        setPressed(true);
        setHover(false);
        // The second press of a double click sets pressed but not clickArmed_, so its release does
        // not click.
        clickArmed_ = event->type() != QEvent::MouseButtonDblClick;
        // Focus is taken only by a tab stop whose whole chain up to the window is shown and
        // enabled.
        if (TabStop() && CanTakeFocus(this))
            setFocus(Qt::MouseFocusReason);
        Repaint();
    }
    emit OnMouseDown(event->button(), event->modifiers(), event->position().toPoint());
    if (self)
        event->accept();
}

void TLayeredButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click presses the button but is no click.
    mousePressEvent(event);
}

void TLayeredButton::mouseMoveEvent(QMouseEvent* event)
{
    QPointer<TLayeredButton> self(this);
    const QPoint at = event->position().toPoint();
    emit OnMouseMove(event->modifiers(), at);
    // Hover is cleared only when the pointer is outside and the button is not held.
    if (!self || Pressed() || withinInclusive(this, at))
        return;
    if (Hover()) {
        setHover(false);
        Repaint();
    }
}

void TLayeredButton::mouseReleaseEvent(QMouseEvent* event)
{
    QPointer<TLayeredButton> self(this);
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const bool armed = clickArmed_;
        clickArmed_ = false;
        // Only a release after an armed single press and inside rect() clicks; rect() excludes the
        // far edges.
        if (armed && rect().contains(at)) {
            Click();
            if (!self)
                return;
        }
        setHover(withinInclusive(this, at));
        setPressed(false);
        Repaint();
    }
    emit OnMouseUp(event->button(), event->modifiers(), at);
}

void TLayeredButton::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (!isPressKey(key) || !hasFocus() || !isEnabled()) {
        event->ignore();
        return;
    }
    // Enter first goes to the window's dialog keys, so an armed default elsewhere wins over this
    // focused button; Space always presses this one, and so does Enter when no default takes it.
    if (key != Qt::Key_Space && HandleDialogKey(window(), key, event->modifiers())) {
        event->accept();
        return;
    }
    setPressed(true);
    Repaint();
    event->accept();
}

void TLayeredButton::keyReleaseEvent(QKeyEvent* event)
{
    // Auto-repeat releases are ignored, so holding Space clicks only once, on the final release.
    if (!isPressKey(event->key()) || event->isAutoRepeat()) {
        event->ignore();
        return;
    }
    if (Pressed()) {
        setPressed(false);
        setHover(true);
        Repaint();
        // Click comes last because its handlers may delete the button.
        Click();
    }
    event->accept();
}

} // namespace quorvid::app
