#pragma once
// The full-screen window of a selection: the still picture of the screen,
// darkened outside the rectangle being chosen, the rectangle with its grips,
// and a panel with the stage's texts, the origin, the size, the cursor
// position and the colour of the pixel under the cursor.
//
// The window bypasses the window manager (override-redirect), is modal for
// the whole application so it also works over a modal dialog, and grabs the
// pointer and the keyboard so Escape reaches it without a window manager.
// It works in device pixels: a picture pixel is a screen pixel whatever
// Qt's scaling. finished() gives the confirmed rectangle, or none.

#include "pellicor/ExactPointer.h"
#include "pellicor/SelectionModel.h"

#include <QImage>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>
#include <string>

namespace quorvid::pellicor {

using SelectionTexts = std::array<std::string, 11>;

class SelectionOverlay : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString panelText READ panelText)
    Q_PROPERTY(bool ready READ ready)
public:
    SelectionOverlay(QImage screen, const SelectionTexts& texts);
    ~SelectionOverlay() override;

    // Shows the window over the whole screen and grabs pointer and keyboard.
    void start();
    // The lines of the panel as shown now (tests read them).
    QString panelText() const { return panelLines().join(QLatin1Char('\n')); }
    // True once the window is up and holds its grabs.
    bool ready() const { return ready_; }

    // Keys that reach the application while this window runs are handled
    // here, whichever window Qt thinks has the focus.
    bool handleKey(int key);

signals:
    void finished(std::optional<quorvid::pellicor::PixelRect> selection);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPoint toDevice(const QMouseEvent& event, ExactPointer::Kind kind);
    QRectF toLogical(const PixelRect& rect) const;
    QStringList panelLines() const;
    QRect panelRect(const QStringList& lines) const;
    void updateCursorShape(QPoint device);
    void tryGrab();
    void finish(std::optional<PixelRect> selection);
    const std::string& text(int number) const { return texts_[static_cast<size_t>(number - 1)]; }

    QImage screen_; // device pixels
    qreal dpr_ = 1.0;
    SelectionTexts texts_;
    SelectionModel model_;
    QPoint cursor_; // device pixels
    bool ready_ = false;
    bool done_ = false;
    enum class Ending { None, Confirm, Cancel };
    Ending endOnRelease_ = Ending::None; // a click that ends the selection when released
    int grabAttempts_ = 0;
    ExactPointer exact_;
};

} // namespace quorvid::pellicor
