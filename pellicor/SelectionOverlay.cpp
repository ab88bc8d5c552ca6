/*
 * Shows the frozen screen picture full-screen and turns Qt mouse and key events into
 * SelectionModel calls, redrawing after each one. Mouse positions are turned into device pixels
 * through toDevice, which prefers the exact X position recorded by exact_. start installs the
 * application-wide event and native filters and then retries the grabs until they succeed; finish
 * removes them, releases the grabs, hides the window and emits finished once. A right press or a
 * double click is only noted in endOnRelease_, and the selection ends on that button's release.
 * Escape or closing the window ends it with no result, and Enter ends it with the model's current
 * selection.
 */
#include "pellicor/SelectionOverlay.h"

#include "platform/log/Log.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>

namespace quorvid::pellicor {
namespace {

const platform::LogCategory kLog{"pellicor"};

QString utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// The model is sized from the picture, so its coordinates are device pixels of the screen.
SelectionOverlay::SelectionOverlay(QImage screen, const SelectionTexts& texts)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint),
      screen_(std::move(screen)), texts_(texts), model_(screen_.width(), screen_.height()),
      exact_(ExactPointer::qtInputOpcode())
{
    setObjectName(QStringLiteral("PellicorSelection"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    // Above a modal dialog that may be open, and not blocked by it.
    setWindowModality(Qt::ApplicationModal);
    QScreen* primary = QGuiApplication::primaryScreen();
    dpr_ = primary ? primary->devicePixelRatio() : 1.0;
    // Giving the picture the screen's ratio makes drawImage at (0, 0) draw one picture pixel per
    // device pixel.
    screen_.setDevicePixelRatio(dpr_);
    // Logical size, rounded up so the window covers the last device pixel: 2560 / 1.5 = 1706.67
    // gives 1707.
    setGeometry(0, 0, static_cast<int>(std::ceil(screen_.width() / dpr_)),
                static_cast<int>(std::ceil(screen_.height() / dpr_)));
}

SelectionOverlay::~SelectionOverlay()
{
    // Removes the filters again for the case where finish never ran; removing a filter that is not
    // installed does nothing.
    qApp->removeEventFilter(this);
    qApp->removeNativeEventFilter(&exact_);
}

void SelectionOverlay::start()
{
    // Keys are filtered application-wide, because an override-redirect window may never get Qt's
    // focus.
    qApp->installEventFilter(this);
    qApp->installNativeEventFilter(&exact_);
    show();
    raise();
    activateWindow();
    tryGrab();
}

void SelectionOverlay::tryGrab()
{
    if (done_)
        return;
    QWindow* native = windowHandle();
    const bool exposed = native && native->isExposed();
    const bool keyboard = exposed && native->setKeyboardGrabEnabled(true);
    const bool pointer = exposed && native->setMouseGrabEnabled(true);
    if (keyboard && pointer) {
        ready_ = true;
        return;
    }
    // A freshly mapped window may not take grabs yet; another client may
    // hold them for a moment. Without them the selection still works with
    // the mouse, and keys still come through the application filter.
    if (++grabAttempts_ < 100) {
        QTimer::singleShot(20, this, &SelectionOverlay::tryGrab);
        return;
    }
    logWarning(kLog, std::string("could not grab the ") + (keyboard ? "pointer" : "keyboard") +
                         "; the selection goes on without it");
    ready_ = true;
}

QPoint SelectionOverlay::toDevice(const QMouseEvent& event, ExactPointer::Kind kind)
{
    // The window's origin in device pixels, subtracted so the result is a position in the picture.
    const QPoint origin(static_cast<int>(std::lround(geometry().left() * dpr_)),
                        static_cast<int>(std::lround(geometry().top() * dpr_)));
    const QPointF global = event.globalPosition();
    const QPoint root(static_cast<int>(std::lround(global.x() * dpr_)),
                      static_cast<int>(std::lround(global.y() * dpr_)));
    // A scaled position is only good to a logical pixel; the X event behind
    // it has the exact one. Events Qt makes up itself have none.
    if (event.spontaneous()) {
        // The slack is the width of one logical pixel in device pixels, rounded up: 2 when the
        // ratio is 1.5.
        const int slack = static_cast<int>(std::ceil(dpr_));
        if (const std::optional<QPoint> exact =
                exact_.take(kind, static_cast<std::uint32_t>(event.timestamp()), root, slack))
            return *exact - origin;
    }
    return root - origin;
}

QRectF SelectionOverlay::toLogical(const PixelRect& rect) const
{
    // Back from device to logical units for drawing: with a ratio of 2, device (100, 50) of size
    // 20 x 10 becomes (50, 25) of size 10 x 5.
    return QRectF(rect.left / dpr_, rect.top / dpr_, rect.width() / dpr_, rect.height() / dpr_);
}

QStringList SelectionOverlay::panelLines() const
{
    QStringList lines;
    // Clamped into the picture, because cursor_ may lie on the exclusive far border, or off the
    // screen before any mouse event.
    const int cx = std::clamp(cursor_.x(), 0, screen_.width() - 1);
    const int cy = std::clamp(cursor_.y(), 0, screen_.height() - 1);
    const QColor pixel = screen_.isNull() ? QColor() : screen_.pixelColor(cx, cy);
    lines << utf8(text(1)) +
                 QStringLiteral(" RGB(%1, %2, %3)").arg(pixel.red()).arg(pixel.green()).arg(pixel.blue());
    // The instruction lines depend on the stage: texts 2-3 while Idle, 4-5 while Dragging, 6-8
    // while Adjusting.
    switch (model_.stage()) {
    case Stage::Idle:
        lines << utf8(text(2)) << utf8(text(3));
        break;
    case Stage::Dragging:
        lines << utf8(text(4)) << utf8(text(5));
        break;
    case Stage::Adjusting:
        lines << utf8(text(6)) << utf8(text(7)) << utf8(text(8));
        break;
    }
    const PixelRect shown = model_.shown();
    lines << utf8(text(9)) + QStringLiteral(": %1, %2").arg(shown.left).arg(shown.top);
    lines << utf8(text(10)) + QStringLiteral(": %1 x %2").arg(shown.width()).arg(shown.height());
    lines << utf8(text(11)) + QStringLiteral(": %1, %2").arg(cx).arg(cy);
    return lines;
}

QRect SelectionOverlay::panelRect(const QStringList& lines) const
{
    const QFontMetrics metrics(font());
    int textWidth = 0;
    for (const QString& line : lines)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    // 8 pixels of margin on each side, 22 more for the swatch before the first line, and 6 pixels
    // above and below the lines.
    const QSize size(textWidth + 16 + 22, static_cast<int>(lines.size()) * metrics.lineSpacing() + 12);
    // Top-left, or top-right when the cursor would be under it.
    QRect panel(QPoint(12, 12), size);
    const QPointF logicalCursor(cursor_.x() / dpr_, cursor_.y() / dpr_);
    // Moves to the top-right corner when the cursor is within 20 logical pixels of the panel, so
    // the panel never covers the point being chosen.
    if (panel.adjusted(-20, -20, 20, 20).contains(logicalCursor.toPoint()))
        panel.moveTopRight(QPoint(width() - 13, 12));
    return panel;
}

void SelectionOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(QPointF(0, 0), screen_);
    const PixelRect shown = model_.shown();
    const QRectF selection = toLogical(shown);
    // Darken everything but the selection.
    QPainterPath outside;
    outside.addRect(rect());
    if (shown.width() > 0)
        outside.addRect(selection);
    // Under the path's default odd-even fill rule the selection, added as a second rectangle,
    // becomes a hole that stays undimmed.
    p.fillPath(outside, QColor(0, 0, 0, 90));
    if (shown.width() > 0) {
        p.setPen(QPen(QColor(255, 255, 255), 0));
        // Pulled in by one device pixel, so the outline lies on the last pixels inside the
        // exclusive right and bottom edges. The white solid pen under the dashed one keeps the
        // border visible on light and dark areas alike.
        p.drawRect(selection.adjusted(0, 0, -1 / dpr_, -1 / dpr_));
        p.setPen(QPen(QColor(0, 120, 215), 0, Qt::DashLine));
        p.drawRect(selection.adjusted(0, 0, -1 / dpr_, -1 / dpr_));
        if (model_.stage() == Stage::Adjusting) {
            p.setPen(QPen(Qt::white, 0));
            p.setBrush(QColor(0, 120, 215));
            const qreal s = 3;
            // Eight 6 x 6 handles at the corners and edge midpoints; the centre of the 3 x 3 grid
            // is skipped.
            for (qreal x : {selection.left(), selection.center().x(), selection.right()})
                for (qreal y : {selection.top(), selection.center().y(), selection.bottom()})
                    if (x != selection.center().x() || y != selection.center().y())
                        p.drawRect(QRectF(x - s, y - s, 2 * s, 2 * s));
        }
    }

    const QStringList lines = panelLines();
    const QRect panel = panelRect(lines);
    p.setPen(QPen(QColor(255, 255, 255, 160), 1));
    p.setBrush(QColor(20, 24, 32, 215));
    p.drawRoundedRect(QRectF(panel).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    const QFontMetrics metrics(font());
    // The colour under the cursor as a swatch beside the first line.
    const int cx = std::clamp(cursor_.x(), 0, screen_.width() - 1);
    const int cy = std::clamp(cursor_.y(), 0, screen_.height() - 1);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(screen_.isNull() ? QColor() : screen_.pixelColor(cx, cy));
    // A 12-pixel swatch centred vertically on the first line, which is drawn 20 pixels further
    // right to leave room for it.
    p.drawRect(QRect(panel.left() + 8, panel.top() + 6 + (metrics.lineSpacing() - 12) / 2, 12, 12));
    p.setPen(QColor(240, 240, 240));
    int y = panel.top() + 6 + metrics.ascent();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        p.drawText(QPoint(panel.left() + 8 + (i == 0 ? 20 : 0), y), lines[i]);
        y += metrics.lineSpacing();
    }
}

void SelectionOverlay::updateCursorShape(QPoint device)
{
    // The shape follows what gripAt says a press at this point would grab.
    switch (model_.gripAt(device.x(), device.y())) {
    case Grip::Move:
        setCursor(Qt::SizeAllCursor);
        break;
    case Grip::Left:
    case Grip::Right:
        setCursor(Qt::SizeHorCursor);
        break;
    case Grip::Top:
    case Grip::Bottom:
        setCursor(Qt::SizeVerCursor);
        break;
    case Grip::TopLeft:
    case Grip::BottomRight:
        setCursor(Qt::SizeFDiagCursor);
        break;
    case Grip::TopRight:
    case Grip::BottomLeft:
        setCursor(Qt::SizeBDiagCursor);
        break;
    case Grip::None:
        setCursor(Qt::CrossCursor);
        break;
    }
}

void SelectionOverlay::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = toDevice(*event, ExactPointer::Kind::Press);
    cursor_ = at;
    // A right press only marks the pending end; the following release calls finish.
    if (event->button() == Qt::RightButton) {
        endOnRelease_ = Ending::Cancel;
        return;
    }
    // Only the left button reaches the model; any other button just moves cursor_ and repaints.
    if (event->button() == Qt::LeftButton)
        model_.press(at.x(), at.y());
    update();
}

void SelectionOverlay::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A right double click cancels; the second press of a left double click
    // confirms what is selected (nothing selected: cancelled). Either ends
    // with the button's release, so the window sees the whole click.
    if (event->button() == Qt::RightButton)
        endOnRelease_ = Ending::Cancel;
    else if (event->button() == Qt::LeftButton)
        endOnRelease_ = Ending::Confirm;
}

void SelectionOverlay::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = toDevice(*event, ExactPointer::Kind::Motion);
    cursor_ = at;
    // The model ignores this unless the left button is held down in it.
    model_.move(at.x(), at.y());
    // The shape is frozen while the left button is held, so it keeps showing the grip in use.
    if (!(event->buttons() & Qt::LeftButton))
        updateCursorShape(at);
    update();
}

void SelectionOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    // A pending end wins over the model, whichever button is released.
    if (endOnRelease_ != Ending::None) {
        const Ending ending = endOnRelease_;
        endOnRelease_ = Ending::None;
        // A confirm with nothing large enough selected gives an empty result, the same as a
        // cancel.
        finish(ending == Ending::Confirm ? model_.selection() : std::nullopt);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = toDevice(*event, ExactPointer::Kind::Release);
    cursor_ = at;
    model_.release(at.x(), at.y());
    updateCursorShape(at);
    update();
}

bool SelectionOverlay::handleKey(int key)
{
    // Returns true for the keys it handles, so other keys can go on to the normal Qt handling.
    switch (key) {
    case Qt::Key_Escape:
        finish(std::nullopt);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        finish(model_.selection());
        return true;
    default:
        return false;
    }
}

void SelectionOverlay::keyPressEvent(QKeyEvent* event)
{
    if (!handleKey(event->key()))
        QWidget::keyPressEvent(event);
}

bool SelectionOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // While selecting, every key is the selection's, whichever window has
    // Qt's focus (an override-redirect window may never get it).
    if (event->type() == QEvent::KeyPress && watched != this && watched->isWidgetType() && !done_) {
        handleKey(static_cast<QKeyEvent*>(event)->key());
        return true;
    }
    // Releases and shortcut overrides for other receivers are swallowed too, so no shortcut
    // elsewhere fires while selecting.
    if ((event->type() == QEvent::KeyRelease || event->type() == QEvent::ShortcutOverride) &&
        watched != this && !done_)
        return true;
    return QWidget::eventFilter(watched, event);
}

void SelectionOverlay::closeEvent(QCloseEvent* event)
{
    // Closing the window counts as a cancel; if the selection has already ended, finish does
    // nothing.
    finish(std::nullopt);
    QWidget::closeEvent(event);
}

void SelectionOverlay::finish(std::optional<PixelRect> selection)
{
    // done_ makes finished fire at most once, though Escape, a close and a release may each call
    // this.
    if (done_)
        return;
    done_ = true;
    qApp->removeEventFilter(this);
    qApp->removeNativeEventFilter(&exact_);
    if (QWindow* native = windowHandle()) {
        native->setKeyboardGrabEnabled(false);
        native->setMouseGrabEnabled(false);
    }
    hide();
    // Emitted last, after the window is hidden and the grabs are released; the receiver in
    // runSelection quits its loop there.
    emit finished(selection);
}

} // namespace quorvid::pellicor
