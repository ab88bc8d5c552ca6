#pragma once
// TfrmScreen: blinking corner marks around the rectangle a screen recording
// records. The window covers the whole screen but its shape is only the eight
// bars (5 pixels thick, 20 long, two at each corner, just outside the
// rectangle), so the recording never shows them and the screen inside and
// around them stays usable. The bars switch between red and aqua every half
// second.

#include <QColor>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include <array>
#include <memory>

namespace quorvid::platform {
class Timer;
class TimerClock;
} // namespace quorvid::platform

namespace quorvid::app {

class TfrmScreen : public QWidget {
    Q_OBJECT
public:
    // region: the recorded rectangle in root pixels.
    TfrmScreen(const QRect& region, QWidget* owner, platform::TimerClock* clock = nullptr);
    ~TfrmScreen() override;

    int FrameLeft = 0;
    int FrameTop = 0;
    int FrameWidth = 0;
    int FrameHeight = 0;
    QRegion FrameRegion; // the window's shape, root pixels
    std::array<QRect, 8> Bars;
    int ColorStep = 1;
    std::unique_ptr<platform::Timer> TimerChanggeRgnColor;

    void FormCreate(const QRect& region);
    void BuildRegion();
    void TimerChanggeRgnColorTimer();
    QColor Color() const { return color_; }

    // The eight bars around a rectangle (right and bottom edges excluded).
    static std::array<QRect, 8> BarsAround(const QRect& region);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QColor color_{Qt::red};
};

} // namespace quorvid::app
