/*
 * Draws the play slider from two pictures, a ruler centred in the widget and a thumb placed over
 * it in proportion to the value, and reports mouse presses, drags and releases as raw x positions
 * instead of moving itself. When no picture is supplied, plain default pictures are drawn; the
 * ownRuler_ and ownThumb_ flags say which pictures are drawn here, and those are rebuilt on resize
 * and again in paint whenever their size no longer matches the widget. The static ValueAt inverts
 * the paint mapping, so an owner can turn a press's x into a value using the same ruler offset.
 */
#include "app/controls/PlaySlider.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstdint>

namespace quorvid::app {

namespace {

constexpr int kThumbWidth = 9;
constexpr int kRulerMargin = 6; // each side, room for half the thumb

} // namespace

TPlaySlider::TPlaySlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    // With tracking off, move events arrive only while a button is held, so movedTo reports drags
    // and not hovering.
    setMouseTracking(false);
    setFocusPolicy(Qt::NoFocus);
    makeDefaultPictures();
}

void TPlaySlider::SetRulerPicture(const QImage& picture)
{
    // The flag must be set before makeDefaultPictures, which redraws only the pictures whose flag
    // is set.
    ownRuler_ = picture.isNull();
    if (ownRuler_)
        makeDefaultPictures();
    else
        ruler_ = picture;
    update();
}

void TPlaySlider::SetThumbPicture(const QImage& picture)
{
    ownThumb_ = picture.isNull();
    if (ownThumb_)
        makeDefaultPictures();
    else
        thumb_ = picture;
    update();
}

// Example: width 300, ruler 288, maximum 1000, x 150: offset 150 - 6 = 144, and 144 * 1000 / 288 =
// 500; a press left of the ruler gives a negative value.
int TPlaySlider::ValueAt(int x, int width, int rulerWidth, int maximum)
{
    if (rulerWidth <= 0)
        return 0;
    // 64 bits: a long clip's frame count times a pixel offset overflows an int.
    const std::int64_t offset = x - (width - rulerWidth) / 2;
    const std::int64_t value = offset * maximum / rulerWidth;
    return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

int TPlaySlider::RulerWidth() const
{
    // The drawn ruler follows the width at once, even before a resize event.
    return ownRuler_ ? std::max(width() - 2 * kRulerMargin, 0) : ruler_.width();
}

void TPlaySlider::makeDefaultPictures()
{
    // The thumb is at least 4 pixels high, even before the widget has been laid out.
    const int h = std::max(height(), 4);
    if (ownRuler_) {
        QImage ruler(RulerWidth(), 4, QImage::Format_ARGB32);
        ruler.fill(QColor(120, 130, 140));
        ruler_ = ruler;
    }
    if (ownThumb_) {
        QImage thumb(kThumbWidth, h, QImage::Format_ARGB32);
        thumb.fill(Qt::transparent);
        QPainter p(&thumb);
        p.setPen(QColor(60, 70, 80));
        p.setBrush(QColor(235, 240, 245));
        p.drawRect(0, 0, kThumbWidth - 1, h - 1);
        thumb_ = thumb;
    }
}

void TPlaySlider::resizeEvent(QResizeEvent* event)
{
    QSlider::resizeEvent(event);
    makeDefaultPictures();
}

void TPlaySlider::paintEvent(QPaintEvent*)
{
    // Only pictures drawn here are rebuilt, so a supplied picture is never replaced, whatever the
    // widget's size.
    if ((ownRuler_ && ruler_.width() != RulerWidth()) ||
        (ownThumb_ && thumb_.height() != std::max(height(), 4)))
        makeDefaultPictures();
    QPainter p(this);
    const int rulerLeft = (width() - ruler_.width()) / 2;
    p.drawImage(rulerLeft, (height() - ruler_.height()) / 2, ruler_);
    const int span = maximum() - minimum();
    const int r = ruler_.width();
    // Example: range 0..1000, value 500, ruler 288: at = 500 * 288 / 1000 = 144, and the thumb's
    // centre sits 144 pixels into the ruler.
    const int at = span > 0 ? static_cast<int>(static_cast<std::int64_t>(value() - minimum()) * r / span) : 0;
    p.drawImage(rulerLeft + at - thumb_.width() / 2, (height() - thumb_.height()) / 2, thumb_);
}

void TPlaySlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    emit pressedAt(event->position().toPoint().x());
    event->accept();
}

void TPlaySlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!isEnabled())
        return;
    emit movedTo(event->position().toPoint().x());
    event->accept();
}

void TPlaySlider::mouseReleaseEvent(QMouseEvent* event)
{
    // released is sent even while disabled, so an owner that saw a press always sees its end.
    if (event->button() == Qt::LeftButton)
        emit released();
    event->accept();
}

} // namespace quorvid::app
