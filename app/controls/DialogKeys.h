#pragma once
// Dialog behaviour of the skinned buttons, which are plain widgets and so get
// none of Qt's push-button logic: Enter clicks the armed default button of a
// window, Escape its cancel button, a caption's accelerator ("&x") the button
// it names; and a click hands the button's modal result to its window.
//
// Keys reach the dispatch when the widget that has the focus leaves them (an
// edit keeps its letters, a multi-line edit its Enter) and the event arrives
// at the window; the skinned buttons ask first themselves for Enter, so a
// default button wins over the focused one. Buttons are tried in the order
// they were created; the first that takes the key ends the search.

#include <QString>

class QKeyEvent;
class QWidget;

namespace quorvid::app {

class DialogButton {
public:
    DialogButton();
    virtual ~DialogButton();
    DialogButton(const DialogButton&) = delete;
    DialogButton& operator=(const DialogButton&) = delete;

    virtual QWidget* dialogWidget() = 0;
    // The Default flag and whether the button is armed for Enter now.
    virtual bool isDialogDefault() const = 0;
    virtual bool isActiveDefault() const = 0;
    virtual void setActiveDefault(bool active) = 0;
    virtual bool isDialogCancel() const = 0;
    virtual QString dialogCaption() const = 0;
    virtual void dialogClick() = 0;
};

// Enter (armed default) or Escape (cancel) for the buttons in window, only
// without Shift, Ctrl and Alt and only for a button that can take the focus.
// True when a button was clicked.
bool HandleDialogKey(QWidget* window, int key, Qt::KeyboardModifiers modifiers);

// A typed character that is the accelerator of a visible, enabled button in
// window clicks it (letters compared without case). Ctrl combinations are
// never accelerators. True when a button was clicked.
bool HandleDialogChar(QWidget* window, const QString& text, Qt::KeyboardModifiers modifiers);

// Every button in the window of control re-evaluates its armed state: off
// when the focus is on a standard push button, else its Default flag.
void ReevaluateActiveDefaults(QWidget* control);

// The accelerator of a caption: the character after the first "&" that is
// not part of "&&"; a null character when there is none.
QChar CaptionAccelerator(const QString& caption);

// The control and every widget above it are visible and enabled.
bool CanTakeFocus(const QWidget* control);

// The modal result of control's window (the form it lies on): a QDialog
// keeps it as its result, any other window as its "ModalResult" property.
int FormModalResult(const QWidget* control);
void SetFormModalResult(QWidget* control, int result);
// Ends the modal run of control's window when it is a dialog shown modally
// and its modal result is not 0. A click writes the result first, runs its
// handlers, and only then closes the window, so a handler can still set the
// result back to 0 to keep the window open.
void FinishModalForm(QWidget* control);

} // namespace quorvid::app
