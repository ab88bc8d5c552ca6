/*
 * Marks a screen region with eight blinking corner bars, on a frameless, top-most window that
 * covers the whole virtual desktop and takes no focus. FormCreate stores the region and sizes the
 * window; BuildRegion makes the bars, masks the window to them and sets red; the timer, once
 * enabled, switches between red and cyan every 500 ms.
 */
#include "app/ScreenForm.h"

#include "platform/ui/Timer.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace quorvid::app {

TfrmScreen::TfrmScreen(const QRect& region, QWidget* owner, platform::TimerClock* clock)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus),
      TimerChanggeRgnColor(std::make_unique<platform::Timer>(clock))
{
    setObjectName("frmScreen");
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Blinking starts only when a caller enables the timer.
    TimerChanggeRgnColor->SetEnabled(false);
    TimerChanggeRgnColor->SetInterval(500);
    TimerChanggeRgnColor->SetOnTimer([this] { TimerChanggeRgnColorTimer(); });
    FormCreate(region);
}

TfrmScreen::~TfrmScreen() = default;

void TfrmScreen::FormCreate(const QRect& region)
{
    FrameLeft = region.x();
    FrameTop = region.y();
    FrameWidth = region.width();
    FrameHeight = region.height();
    ColorStep = 1;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->virtualGeometry());
}

// Two 5-pixel bars, each 20 long, at each corner just outside the region: region (100,100,200,50)
// gives R 300 and B 150, a top-left bar (95,95,20,5) and a bottom-right one (300,135,5,20).
std::array<QRect, 8> TfrmScreen::BarsAround(const QRect& region)
{
    const int L = region.x();
    const int T = region.y();
    const int R = L + region.width();
    const int B = T + region.height();
    return {QRect(L - 5, T - 5, 20, 5),  QRect(L - 5, T - 5, 5, 20),  // top-left
            QRect(R - 15, T - 5, 20, 5), QRect(R, T - 5, 5, 20),      // top-right
            QRect(L - 5, B, 20, 5),      QRect(L - 5, B - 15, 5, 20), // bottom-left
            QRect(R - 15, B, 20, 5),     QRect(R, B - 15, 5, 20)};    // bottom-right
}

void TfrmScreen::BuildRegion()
{
    Bars = BarsAround(QRect(FrameLeft, FrameTop, FrameWidth, FrameHeight));
    FrameRegion = QRegion();
    for (const QRect& bar : Bars)
        FrameRegion += bar;
    // The shape is in the window's logical coordinates; the bars are root
    // pixels, and the window starts at the screen's origin.
    const qreal ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    QRegion logical;
    for (const QRect& bar : Bars) {
        // With ratio 2, a root bar (200,190,40,10) becomes (100,95,20,5); toAlignedRect rounds
        // outward, so it never shrinks a bar.
        const QRectF scaled(bar.x() / ratio, bar.y() / ratio, bar.width() / ratio, bar.height() / ratio);
        logical += scaled.toAlignedRect().translated(-geometry().topLeft());
    }
    setMask(logical);
    color_ = Qt::red;
    update();
}

void TfrmScreen::TimerChanggeRgnColorTimer()
{
    // Steps go 1, 2, then 3 resets to 1, giving red, cyan, red, and so on.
    if (ColorStep % 3 == 0)
        ColorStep = 1;
    if (ColorStep == 1)
        color_ = Qt::red;
    else if (ColorStep == 2)
        color_ = Qt::cyan;
    ++ColorStep;
    update();
}

void TfrmScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the whole window; only the mask from BuildRegion limits the fill to the bars.
    painter.fillRect(rect(), color_);
}

void TfrmScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    raise();
}

} // namespace quorvid::app
