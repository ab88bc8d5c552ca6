#pragma once
// One QApplication for the tests of a program, made on first use. It is
// never destroyed: Qt's test helpers keep process-wide input devices whose
// teardown at exit must not outlive the application.

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <functional>

namespace quorvid::test {

inline void ensureQApplication()
{
    static int argc = 1;
    static char name[] = "controls_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

// The bounding box of the pixels of image for which pick is true; empty when none.
inline QRect pixelBounds(const QImage& image, const std::function<bool(QRgb)>& pick)
{
    QRect box;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (pick(argb.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

inline int countPixels(const QImage& image, const std::function<bool(QRgb)>& pick)
{
    int n = 0;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (pick(argb.pixel(x, y)))
                ++n;
    return n;
}

// A double click as the window system delivers it: press, release, the
// second press as a double-click event, release.
inline void realDoubleClick(QWidget* widget, QPoint at)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(at), widget->mapToGlobal(QPointF(at)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &second);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

inline QImage solidImage(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

} // namespace quorvid::test
