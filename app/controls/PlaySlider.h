#pragma once
// TPlaySlider: the play slider of the browse mode's transport bar. It draws
// a ruler picture centred in its width and a thumb picture over it, and
// hands its mouse presses to its owner as raw x positions: the owner maps a
// position to a frame (the ruler, not the widget, spans the range) and
// seeks the player, so the slider never moves itself on a click.

#include <QImage>
#include <QSlider>

namespace quorvid::app {

class TPlaySlider : public QSlider {
    Q_OBJECT
public:
    explicit TPlaySlider(QWidget* parent = nullptr);

    // The pictures; a null picture falls back to a plain drawn one.
    void SetRulerPicture(const QImage& picture);
    void SetThumbPicture(const QImage& picture);
    const QImage& RulerPicture() const { return ruler_; }
    const QImage& ThumbPicture() const { return thumb_; }
    // The width of the ruler picture (R of the mouse mapping).
    int RulerWidth() const;

    // The value a press at x stands for: (x - (W - R) div 2) * maximum div R,
    // truncated toward zero and not yet limited to the range; 0 when the
    // ruler has no width.
    static int ValueAt(int x, int width, int rulerWidth, int maximum);
    int ValueAt(int x) const { return ValueAt(x, width(), RulerWidth(), maximum()); }

signals:
    void pressedAt(int x);
    void movedTo(int x);
    void released();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void makeDefaultPictures();

    QImage ruler_;
    QImage thumb_;
    bool ownRuler_ = true;
    bool ownThumb_ = true;
};

} // namespace quorvid::app
