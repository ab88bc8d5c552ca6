#pragma once
// A window whose every pixel carries its own transparency (the splash and
// About windows).
//
// The window keeps two surfaces of its size in device pixels: the background
// (a picture scaled to the window once, when it is set or the window is
// resized) and the composed image. A repaint copies the background into the
// composed image, lets every TLayeredButton and TLayeredLabel among its
// children draw itself into it at its own place, and shows the result.
//
// On the screen the composed image (ARGB32, premultiplied) is the content of
// a frameless window with a translucent background, input shaped to the
// pixels with alpha > 0. Real translucency needs a compositing manager; when
// none runs on an X screen, the window is shaped to the pixels with alpha >=
// 128 and drawn opaque, those pixels blended onto the picture's base colour,
// so it shows as the picture's outline instead of a black box. A background
// picture that cannot be loaded is reported (log and BackgroundError) and,
// when there is no earlier picture, replaced by an opaque plain background,
// so the window never turns invisible.
//
// The window is a QDialog: ShowModal runs it modally and returns its modal
// result, which a button's ModalResult sets. Its own keys stay with the
// skinned buttons (no Escape-rejects or push-button defaults of QDialog).
// Pressing the left button anywhere on its body drags it.

#include "app/controls/LayeredUtils.h"
#include "app/controls/WindowDrag.h"

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QRegion>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QPainter;

namespace quorvid::app {

class TfrmLayered : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLayered(QWidget* parent = nullptr);
    ~TfrmLayered() override;

    // Read-only surfaces: the composed image and the background (null
    // pointers while the surfaces do not exist).
    QImage* MemDC() { return composed_.isNull() ? nullptr : &composed_; }
    const QImage* BackgroundDC() const { return background_.isNull() ? nullptr : &background_; }
    // A painter on the composed image with the window's text quality, or null
    // without surfaces.
    std::unique_ptr<QPainter> MemGraphics();

    std::uint8_t BlendAlpha() const { return blendAlpha_; }
    void SetBlendAlpha(std::uint8_t value) { blendAlpha_ = value; } // used at the next paint
    QString BackgroundImage() const { return backgroundImage_; }
    void SetBackgroundImage(const QString& file);
    QColor KeyColor() const { return keyColor_; }
    void SetKeyColor(const QColor& value);
    // The property as set (reads SystemDefault until first set) and the text
    // rendering hint in force (4, antialiased, until the property is set).
    TTextQuality TextQuality() const { return textQuality_; }
    void SetTextQuality(int value);
    int TextRenderingHint() const { return textHint_; }
    QString ResourcesTypeName() const { return resourcesTypeName_; }
    void SetResourcesTypeName(const QString& type);
    QString BackgroundResourcesName() const { return backgroundResourcesName_; }
    void SetBackgroundResourcesName(const QString& name);

    // Why the last background load failed; empty after a load that worked.
    QString BackgroundError() const { return backgroundError_; }
    // True while the opaque stand-in for a missing background is shown.
    bool ShowsFallbackBackground() const { return fallback_; }
    // The stand-in's colour (the palette's window colour until set). A window
    // whose captions are drawn for its picture gives a colour they read on.
    QColor FallbackColor() const { return fallbackColor_; }
    void SetFallbackColor(const QColor& value);
    // True when the window is shown with real translucency (a compositing
    // manager runs, or the platform composes by itself). Like Shape, as of
    // the last repaint while shown (or the last paint).
    bool Compositing() const { return compositing_; }
    // The colour half-transparent edges are blended onto without compositing.
    QColor BaseColor() const { return baseColor_; }
    // The pixels that show and take input (logical coordinates); it becomes
    // the window's mask where the platform shapes windows (X11).
    QRegion Shape() const { return shape_; }

    // Redraws everything into the composed image and shows it.
    void Repaint();
    // Shows the composed image as it is (after a control drew into it). A
    // hidden window's shape and opaque stand-in wait for it to be shown or
    // painted, so that composing it step by step before it is shown (its
    // picture, a label's font and caption) makes them once.
    void PushImage();

    // Shows the window modally; returns its modal result.
    int ShowModal();

    // Tests replace the compositing-manager check; an empty function restores
    // the real one (an X11 check on xcb, "composes" on other platforms).
    static void SetCompositorProbeForTesting(std::function<bool()> probe);

protected:
    virtual bool CreateSurfaces();
    virtual void RestoreBackground();

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void releaseSurfaces();
    bool surfacesFit() const;
    bool ensureSurfaces();
    // Makes the background surface from the picture (or the fallback) at
    // the composed surface's size; false when there is no memory for it.
    bool drawBackgroundPicture();
    void reportNoSurfaces(QSize device) const;
    void useFallbackBackground();
    void reportBackgroundFailure(const QString& what, const QString& why);
    void keepPicture(QImage picture);
    void updateShape();
    bool probeCompositor() const;

    QString backgroundImage_;
    QImage picture_;    // the background picture at its own size
    QImage background_; // the picture scaled to the window
    QImage composed_;
    QImage opaque_; // composed_ drawn opaque, when nobody composes
    std::uint8_t blendAlpha_ = 255;
    QColor keyColor_{255, 0, 255};
    TTextQuality textQuality_ = TextQuality_SystemDefault;
    int textHint_ = TextQuality_AntiAlias;
    QString resourcesTypeName_;
    QString backgroundResourcesName_;
    QString backgroundError_;
    bool fallback_ = false;
    bool compositing_ = true;
    QColor baseColor_;
    QColor fallbackColor_;
    QRegion shape_;
    bool shapeDue_ = false; // composed_ changed while hidden
    WindowDragger dragger_{this};
};

} // namespace quorvid::app
