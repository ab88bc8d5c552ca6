#include "app/controls/LayeredWnd.h"

#include "app/controls/LayeredControl.h"
#include "platform/log/Log.h"
#include "platform/x11/Compositor.h"

#include <QBitmap>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <X11/Xlib.h>

#include <cmath>

namespace quorvid::app {
namespace {

const platform::LogCategory kLog{"controls"};

std::function<bool()>& compositorProbeOverride()
{
    static std::function<bool()> probe;
    return probe;
}

// Average colour of the picture's fully opaque pixels (of all its pixels by
// their alpha when none is opaque); invalid for a picture with no colour.
QColor pictureBaseColor(const QImage& image)
{
    double sums[2][3] = {{0, 0, 0}, {0, 0, 0}};
    double weights[2] = {0, 0};
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            const int a = qAlpha(p);
            if (a == 0)
                continue;
            const int k = a == 255 ? 0 : 1;
            // Premultiplied channels summed give the alpha-weighted average.
            sums[k][0] += qRed(p);
            sums[k][1] += qGreen(p);
            sums[k][2] += qBlue(p);
            weights[k] += k == 0 ? 255.0 : a;
        }
    }
    const int k = weights[0] > 0 ? 0 : 1;
    if (weights[k] <= 0)
        return {};
    const auto channel = [&](int c) {
        return static_cast<int>(std::lround(sums[k][c] * 255.0 / weights[k]));
    };
    return QColor(channel(0), channel(1), channel(2));
}

} // namespace

void TfrmLayered::SetCompositorProbeForTesting(std::function<bool()> probe)
{
    compositorProbeOverride() = std::move(probe);
}

TfrmLayered::TfrmLayered(QWidget* parent) : QDialog(parent)
{
    setWindowFlag(Qt::FramelessWindowHint, true);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setWindowTitle(QString());
    baseColor_ = palette().color(QPalette::Window);
    fallbackColor_ = baseColor_;
    // No surfaces yet: the window is about to be given its own size, and
    // the first drawing makes them at that size (ensureSurfaces). Made here
    // at the default size, they were thrown away unused, which cost the
    // splash a good part of its start in fresh memory.
}

TfrmLayered::~TfrmLayered()
{
    // The controls outlive this part of the window (QWidget deletes them
    // later) and may still get focus events: they must not draw into it.
    for (QObject* child : children())
        if (auto* control = qobject_cast<TLayeredControl*>(child))
            control->SetLayeredParent(nullptr);
}

bool TfrmLayered::probeCompositor() const
{
    if (compositorProbeOverride())
        return compositorProbeOverride()();
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true; // the platform composes windows itself
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return false;
    return platform::compositingManagerRunning(display, DefaultScreen(display));
}

void TfrmLayered::releaseSurfaces()
{
    background_ = QImage();
    composed_ = QImage();
    opaque_ = QImage();
}

bool TfrmLayered::CreateSurfaces()
{
    releaseSurfaces();
    const qreal dpr = devicePixelRatioF();
    const QSize device(static_cast<int>(std::ceil(width() * dpr)),
                       static_cast<int>(std::ceil(height() * dpr)));
    if (device.isEmpty())
        return false;
    QImage composed(device, QImage::Format_ARGB32_Premultiplied);
    if (composed.isNull()) {
        reportNoSurfaces(device);
        return false;
    }
    composed.fill(Qt::transparent);
    composed.setDevicePixelRatio(dpr);
    composed_ = std::move(composed);
    if (!drawBackgroundPicture()) {
        composed_ = QImage();
        return false;
    }
    return true;
}

void TfrmLayered::reportNoSurfaces(QSize device) const
{
    logWarning(kLog, "no memory for the surfaces of a " + std::to_string(device.width()) + " x " +
                         std::to_string(device.height()) + " layered window");
}

bool TfrmLayered::surfacesFit() const
{
    const qreal dpr = devicePixelRatioF();
    const QSize device(static_cast<int>(std::ceil(width() * dpr)),
                       static_cast<int>(std::ceil(height() * dpr)));
    return !composed_.isNull() && composed_.size() == device &&
           qFuzzyCompare(composed_.devicePixelRatio(), dpr);
}

bool TfrmLayered::ensureSurfaces()
{
    // A hidden window gets no resize events; its size is checked here.
    return surfacesFit() || CreateSurfaces();
}

bool TfrmLayered::drawBackgroundPicture()
{
    if (composed_.isNull())
        return true; // made with the surfaces
    const qreal dpr = composed_.devicePixelRatio();
    if (!fallback_ && !picture_.isNull() && picture_.size() == composed_.size()) {
        // A picture of the window's size is the background itself,
        // premultiplied where it lies: no second picture's worth of fresh
        // memory and no drawing, which were a good part of the splash's start.
        picture_.convertTo(QImage::Format_ARGB32_Premultiplied);
        picture_.setDevicePixelRatio(dpr);
        background_ = picture_;
        return true;
    }
    QImage background(composed_.size(), QImage::Format_ARGB32_Premultiplied);
    if (background.isNull()) {
        reportNoSurfaces(composed_.size());
        background_ = QImage();
        return false;
    }
    background.fill(Qt::transparent);
    background.setDevicePixelRatio(dpr);
    background_ = std::move(background);
    QPainter painter(&background_);
    if (fallback_) {
        painter.fillRect(rect(), baseColor_);
        return true;
    }
    if (picture_.isNull())
        return true;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(rect(), picture_);
    return true;
}

void TfrmLayered::keepPicture(QImage picture)
{
    if (!ensureSurfaces()) // without surfaces a picture is not kept
        return;
    // Kept as decoded, or premultiplied in place when it is the background
    // itself (drawBackgroundPicture): never a converted copy.
    picture_ = std::move(picture);
    fallback_ = false;
    backgroundError_.clear();
    drawBackgroundPicture();
    const QColor base = pictureBaseColor(background_);
    baseColor_ = base.isValid() ? base : palette().color(QPalette::Window);
}

void TfrmLayered::useFallbackBackground()
{
    if (!picture_.isNull())
        return; // the earlier picture stays
    fallback_ = true;
    baseColor_ = fallbackColor_;
    drawBackgroundPicture();
}

void TfrmLayered::SetFallbackColor(const QColor& value)
{
    if (fallbackColor_ == value)
        return;
    fallbackColor_ = value;
    if (!fallback_)
        return;
    baseColor_ = value;
    drawBackgroundPicture();
    Repaint();
}

void TfrmLayered::reportBackgroundFailure(const QString& what, const QString& why)
{
    backgroundError_ = what + QStringLiteral(": ") + why;
    logWarning(kLog, "background picture " + what.toStdString() + " could not be loaded (" +
                         why.toStdString() + ")" +
                         (picture_.isNull() ? "; the window shows a plain opaque background" : ""));
    useFallbackBackground();
}

void TfrmLayered::SetBackgroundImage(const QString& file)
{
    // First as the format its name gives: asked to detect the format, Qt
    // loads every image plugin to hear whether one reads it too, which
    // was a good part of the splash's start. A file whose name does not
    // match its contents is read again the usual way.
    QImage picture;
    if (const QByteArray suffix = QFileInfo(file).suffix().toLower().toLatin1(); !suffix.isEmpty()) {
        QImageReader named(file, suffix);
        named.setAutoDetectImageFormat(false);
        picture = named.read();
    }
    QImageReader reader(file);
    if (picture.isNull())
        picture = reader.read();
    if (picture.isNull()) {
        reportBackgroundFailure(QStringLiteral("\"") + file + QStringLiteral("\""),
                                file.isEmpty() ? QStringLiteral("no file name") : reader.errorString());
        Repaint();
        return;
    }
    backgroundImage_ = file;
    keepPicture(std::move(picture));
    Repaint();
}

void TfrmLayered::SetBackgroundResourcesName(const QString& name)
{
    backgroundResourcesName_ = name;
    if (name.isEmpty() || resourcesTypeName_.isEmpty())
        return;
    const QImage picture = LoadImageFromResource(name, resourcesTypeName_);
    if (picture.isNull())
        reportBackgroundFailure(QStringLiteral("resource \"") + resourcesTypeName_ + QLatin1Char('/') + name +
                                    QLatin1Char('"'),
                                QStringLiteral("missing, empty or not a picture"));
    else
        keepPicture(picture);
    Repaint();
}

void TfrmLayered::SetResourcesTypeName(const QString& type)
{
    resourcesTypeName_ = type;
    SetBackgroundResourcesName(backgroundResourcesName_);
}

void TfrmLayered::SetKeyColor(const QColor& value)
{
    keyColor_ = value;
    Repaint();
}

void TfrmLayered::SetTextQuality(int value)
{
    textQuality_ = static_cast<TTextQuality>(NormalizedTextHint(value));
    textHint_ = NormalizedTextHint(value);
    Repaint();
}

std::unique_ptr<QPainter> TfrmLayered::MemGraphics()
{
    if (composed_.isNull())
        return nullptr;
    auto painter = std::make_unique<QPainter>(&composed_);
    ApplyTextHint(*painter, textHint_);
    return painter;
}

void TfrmLayered::RestoreBackground()
{
    if (composed_.isNull() || background_.isNull())
        return;
    QPainter painter(&composed_);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, background_);
}

void TfrmLayered::Repaint()
{
    if (!ensureSurfaces())
        return;
    if (!picture_.isNull() || fallback_)
        RestoreBackground();
    for (QObject* child : children()) {
        auto* control = qobject_cast<TLayeredControl*>(child);
        if (!control)
            continue;
        control->SetLayeredParent(this);
        control->RepaintInto(); // draws without pushing; one push below
    }
    PushImage();
}

void TfrmLayered::updateShape()
{
    shapeDue_ = false;
    compositing_ = probeCompositor();
    const int threshold = compositing_ ? 1 : 128;
    const qreal dpr = composed_.devicePixelRatio();
    const int w = width(), h = height();
    QImage mask(w, h, QImage::Format_MonoLSB);
    mask.setColorCount(2);
    mask.setColor(0, qRgb(255, 255, 255)); // color0: outside
    mask.setColor(1, qRgb(0, 0, 0));       // color1: inside
    mask.fill(0);
    // Bits set in place: setPixel's checks per pixel cost the splash a few
    // milliseconds of the program's start.
    for (int y = 0; y < h; ++y) {
        const int sy = std::min(static_cast<int>(y * dpr), composed_.height() - 1);
        const auto* row = reinterpret_cast<const QRgb*>(composed_.constScanLine(sy));
        uchar* bits = mask.scanLine(y); // MonoLSB: pixel x is bit x % 8 of byte x / 8
        for (int x = 0; x < w; ++x) {
            const int sx = std::min(static_cast<int>(x * dpr), composed_.width() - 1);
            if (qAlpha(row[sx]) >= threshold)
                bits[x >> 3] = static_cast<uchar>(bits[x >> 3] | (1u << (x & 7)));
        }
    }
    const QRegion shape(QBitmap::fromImage(mask));
    if (shape != shape_) {
        shape_ = shape;
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            if (shape.isEmpty())
                clearMask();
            else
                setMask(shape);
        }
    }

    if (compositing_) {
        opaque_ = QImage();
        return;
    }
    // Opaque stand-in: each kept pixel blended onto the base colour. Every
    // pixel is written below, so one of the right size is reused.
    if (opaque_.size() != composed_.size() || opaque_.format() != QImage::Format_ARGB32_Premultiplied)
        opaque_ = QImage(composed_.size(), QImage::Format_ARGB32_Premultiplied);
    opaque_.setDevicePixelRatio(dpr);
    const int br = baseColor_.red(), bg = baseColor_.green(), bb = baseColor_.blue();
    for (int y = 0; y < composed_.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(composed_.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(opaque_.scanLine(y));
        for (int x = 0; x < composed_.width(); ++x) {
            const QRgb p = in[x];
            const int a = qAlpha(p);
            if (a < 128) {
                out[x] = 0;
                continue;
            }
            const int rest = 255 - a;
            out[x] = qRgba(qRed(p) + (rest * br + 127) / 255, qGreen(p) + (rest * bg + 127) / 255,
                           qBlue(p) + (rest * bb + 127) / 255, 255);
        }
    }
}

void TfrmLayered::PushImage()
{
    if (composed_.isNull())
        return;
    if (isVisible())
        updateShape();
    else
        shapeDue_ = true; // made when shown (showEvent repaints) or painted
    update();
}

void TfrmLayered::paintEvent(QPaintEvent*)
{
    if (composed_.isNull())
        return;
    if (shapeDue_) // a hidden window grabbed
        updateShape();
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (compositing_) {
        if (blendAlpha_ == 255) {
            painter.drawImage(0, 0, composed_);
        } else {
            painter.fillRect(rect(), Qt::transparent);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setOpacity(blendAlpha_ / 255.0);
            painter.drawImage(0, 0, composed_);
        }
    } else if (!opaque_.isNull()) {
        painter.drawImage(0, 0, opaque_);
    }
}

void TfrmLayered::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // A window resized while hidden has its surfaces at the new size
    // already, and gets this event only when shown.
    if (surfacesFit())
        return;
    if (CreateSurfaces())
        Repaint();
}

void TfrmLayered::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    Repaint();
}

void TfrmLayered::keyPressEvent(QKeyEvent* event)
{
    // Not QDialog's: Escape and Enter belong to the skinned buttons.
    QWidget::keyPressEvent(event);
}

void TfrmLayered::mousePressEvent(QMouseEvent* event)
{
    if (!dragger_.press(event))
        QDialog::mousePressEvent(event);
}

void TfrmLayered::mouseMoveEvent(QMouseEvent* event)
{
    dragger_.move(event);
    QDialog::mouseMoveEvent(event);
}

void TfrmLayered::mouseReleaseEvent(QMouseEvent* event)
{
    dragger_.release();
    QDialog::mouseReleaseEvent(event);
}

int TfrmLayered::ShowModal()
{
    return exec();
}

} // namespace quorvid::app
