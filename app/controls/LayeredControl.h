#pragma once
// What TLayeredButton and TLayeredLabel share: they own no pixels of their
// own but draw into the composed image of the TfrmLayered they lie on (their
// LayeredParent) at their own rectangle, and show it through that window.
// A control without a layered parent draws nothing; the window makes itself
// the parent of its direct children at its first paint.
//
// A repaint of a control copies its rectangle of the window's background
// into the composed image, draws its own content (a button's picture), the
// focus frame and the caption, all clipped to the control's rectangle, and
// then shows the whole window image.

#include "app/controls/ControlFont.h"
#include "app/controls/LayeredUtils.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

class QPainter;

namespace quorvid::app {

class TfrmLayered;

class TLayeredControl : public QWidget {
    Q_OBJECT
public:
    explicit TLayeredControl(QWidget* parent = nullptr);
    ~TLayeredControl() override;

    TfrmLayered* LayeredParent() const;
    void SetLayeredParent(TfrmLayered* parent);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& caption);
    int TextX() const { return textX_; }
    void SetTextX(int value);
    int TextY() const { return textY_; }
    void SetTextY(int value);
    bool DrawFocused() const { return drawFocused_; }
    void SetDrawFocused(bool value);
    int FocusedRectMargin() const { return focusedRectMargin_; }
    void SetFocusedRectMargin(int value);
    TAlignment TextAlign() const { return textAlign_; }
    void SetTextAlign(TAlignment value);
    bool MultiLines() const { return multiLines_; }
    void SetMultiLines(bool value);
    bool EnableStatesFont() const { return enableStatesFont_; }
    void SetEnableStatesFont(bool value);
    // Caption font (the widget's font and a colour); the state fonts are
    // copies of it made at creation.
    ControlFont Font() const { return {font(), fontColor_}; }
    void SetFont(const ControlFont& value);
    ControlFont FontMouseHover() const { return fontMouseHover_; }
    void SetFontMouseHover(const ControlFont& value);
    ControlFont FontMouseDown() const { return fontMouseDown_; }
    void SetFontMouseDown(const ControlFont& value);
    ControlFont FontDisabled() const { return fontDisabled_; }
    void SetFontDisabled(const ControlFont& value);
    bool TabStop() const { return focusPolicy() != Qt::NoFocus; }
    void SetTabStop(bool value);

    bool Hover() const { return hover_; }
    bool Pressed() const { return pressed_; }
    // The parent's BlendAlpha taken at the last repaint.
    std::uint8_t ConstantAlpha() const { return constantAlpha_; }

    // Draws into the parent's composed image and shows the window image.
    void Repaint();
    // Draws into the parent's composed image only (the window's own repaint
    // shows the image once after all its controls).
    void RepaintInto();

signals:
    void OnMouseEnter();
    void OnMouseExit();
    void OnClick();
    void OnMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint position);
    void OnMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint position);
    void OnMouseMove(Qt::KeyboardModifiers modifiers, QPoint position);

protected:
    virtual void PaintBackground(QPainter& painter);
    virtual void PaintContent(QPainter& painter);
    virtual void PaintFocusRect(QPainter& painter);
    virtual void PaintCaption(QPainter& painter, const QString& caption);
    // The label's focus frame needs no TabStop, the button's does.
    virtual bool FocusFrameNeedsTabStop() const { return false; }
    // The button's caption moves one pixel right and down while pressed.
    virtual bool CaptionFollowsPress() const { return false; }
    // The font of the current state.
    ControlFont StateFont() const;
    // Control rectangle in the parent's coordinates.
    QRect LayeredRect() const { return geometry(); }

    void setHover(bool value) { hover_ = value; }
    void setPressed(bool value) { pressed_ = value; }

    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPointer<TfrmLayered> layeredParent_;
    QString caption_;
    int textX_ = 0;
    int textY_ = 0;
    bool drawFocused_ = false;
    int focusedRectMargin_ = 2;
    TAlignment textAlign_ = Alignment_Center;
    bool multiLines_ = false;
    bool enableStatesFont_ = false;
    QColor fontColor_{Qt::black};
    ControlFont fontMouseHover_;
    ControlFont fontMouseDown_;
    ControlFont fontDisabled_;
    bool hover_ = false;
    bool pressed_ = false;
    std::uint8_t constantAlpha_ = 255;
};

} // namespace quorvid::app
