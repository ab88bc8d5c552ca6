/*
 * Keeps a list of live DialogButton objects and turns window-level key presses and focus moves
 * into clicks and armed-default changes on them. Each DialogButton adds itself on construction and
 * removes itself on destruction, and any construction made while a QApplication runs makes sure
 * one Dispatcher is filtering application events. A key press that reaches a top-level window goes
 * first to HandleDialogKey (Enter or Escape), then to HandleDialogChar (accelerators), and either
 * one clicks the first matching button in creation order. Focus changes re-arm the default buttons
 * of the window that now holds the focus. The modal-result helpers store a result on the window
 * and close a modal QDialog once that result is nonzero.
 */
#include "app/controls/DialogKeys.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace quorvid::app {
namespace {

// Live dialog buttons in the order they were made. GUI thread only.
std::vector<DialogButton*>& registry()
{
    // A function-local static is built on first use, so the list exists before the first button
    // constructor reaches it.
    static std::vector<DialogButton*> buttons;
    return buttons;
}

// Only buttons whose widget lies inside window and is not the window itself, in registry
// (creation) order, which decides which button wins a key; a button without a widget is skipped.
std::vector<DialogButton*> buttonsOf(const QWidget* window)
{
    std::vector<DialogButton*> found;
    for (DialogButton* button : registry()) {
        QWidget* widget = button->dialogWidget();
        if (widget && widget->window() == window && widget != window)
            found.push_back(button);
    }
    return found;
}

// One application-wide filter: keys that arrive at a window, and focus moves.
class Dispatcher final : public QObject {
public:
    Dispatcher()
    {
        qApp->installEventFilter(this);
        // Focus leaving the application gives a null widget, and then no window is re-evaluated.
        connect(qApp, &QApplication::focusChanged, this,
                [](QWidget*, QWidget* now) { reevaluateWindow(now ? now->window() : nullptr, now); });
    }

    static void reevaluateWindow(QWidget* window, QWidget* focus)
    {
        if (!window)
            return;
        // Focus on a standard QPushButton disarms every skinned default so that Enter belongs to
        // that push button; otherwise each button's armed state follows its Default flag.
        const bool onPushButton = qobject_cast<QPushButton*>(focus) != nullptr;
        for (DialogButton* button : buttonsOf(window))
            button->setActiveDefault(onPushButton ? false : button->isDialogDefault());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        // Filtering only at the window means a focused child that accepted the key has already
        // kept it; only keys left to propagate up reach the dialog logic.
        if (!widget->isWindow())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (HandleDialogKey(widget, key->key(), key->modifiers()) ||
            HandleDialogChar(widget, key->text(), key->modifiers())) {
            key->accept();
            // Returning true consumes the event, so the window itself never sees the key.
            return true;
        }
        return false;
    }
};

void ensureDispatcher()
{
    static QPointer<Dispatcher> dispatcher;
    // Created only under a QApplication, not a plain QCoreApplication; the QPointer turns null if
    // the dispatcher is destroyed, so a later button makes a new one.
    if (!dispatcher && qobject_cast<QApplication*>(QCoreApplication::instance()))
        dispatcher = new Dispatcher; // lives as long as the application, which it follows
    // Parenting to qApp makes the application delete the dispatcher along with itself.
    if (dispatcher && dispatcher->parent() == nullptr)
        dispatcher->setParent(qApp);
}

} // namespace

DialogButton::DialogButton()
{
    registry().push_back(this);
    ensureDispatcher();
}

DialogButton::~DialogButton()
{
    auto& buttons = registry();
    // Erase-remove drops every entry of this button, so no later lookup reaches a destroyed
    // object.
    buttons.erase(std::remove(buttons.begin(), buttons.end(), this), buttons.end());
}

bool CanTakeFocus(const QWidget* control)
{
    // Walks from the control up to its window: any hidden or disabled widget refuses, and at the
    // window the answer is whether it is shown; a chain with no window gives false.
    for (const QWidget* w = control; w; w = w->parentWidget()) {
        if (w->isHidden() || !w->isEnabled())
            return false;
        if (w->isWindow())
            return w->isVisible();
    }
    return false;
}

bool HandleDialogKey(QWidget* window, int key, Qt::KeyboardModifiers modifiers)
{
    // The keypad modifier is not in the mask, so keypad Enter still counts as Enter.
    if (!window || (modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)))
        return false;
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool escape = key == Qt::Key_Escape;
    if (!enter && !escape)
        return false;
    for (DialogButton* button : buttonsOf(window)) {
        // Enter needs the armed state now, not the Default flag, so a default disarmed by a
        // focused push button ignores it.
        const bool wants = enter ? button->isActiveDefault() : button->isDialogCancel();
        if (wants && CanTakeFocus(button->dialogWidget())) {
            button->dialogClick();
            return true;
        }
    }
    return false;
}

QChar CaptionAccelerator(const QString& caption)
{
    // Stops one short of the end because a trailing "&" names nothing. Example: "Save && E&xit"
    // steps past both characters of "&&", then returns 'x'.
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != QLatin1Char('&'))
            continue;
        if (caption[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return caption[i + 1];
    }
    return {};
}

bool HandleDialogChar(QWidget* window, const QString& text, Qt::KeyboardModifiers modifiers)
{
    // Alt and Shift are allowed, so both a plain x and Alt+x try the accelerators.
    if (!window || text.size() != 1 || (modifiers & Qt::ControlModifier) || !text[0].isPrint())
        return false;
    // Folding both sides makes "&O" answer to "o" as well as "O".
    const QChar typed = text[0].toCaseFolded();
    for (DialogButton* button : buttonsOf(window)) {
        const QChar accelerator = CaptionAccelerator(button->dialogCaption());
        if (accelerator.isNull() || accelerator.toCaseFolded() != typed)
            continue;
        // A button the user cannot see is never clicked from the keyboard.
        QWidget* widget = button->dialogWidget();
        if (!widget->isEnabled() || !widget->isVisibleTo(window))
            continue;
        button->dialogClick();
        return true;
    }
    return false;
}

void ReevaluateActiveDefaults(QWidget* control)
{
    if (!control)
        return;
    QWidget* window = control->window();
    // Uses the window's own focus widget, which still names a control when the window is inactive.
    Dispatcher::reevaluateWindow(window, window->focusWidget());
}

int FormModalResult(const QWidget* control)
{
    const QWidget* form = control ? control->window() : nullptr;
    if (!form)
        return 0;
    if (auto* dialog = qobject_cast<const QDialog*>(form))
        return dialog->result();
    // A window that never had the property set reads as 0.
    return form->property("ModalResult").toInt();
}

void SetFormModalResult(QWidget* control, int result)
{
    QWidget* form = control ? control->window() : nullptr;
    // A control that is itself a window has no form to write to.
    if (!form || form == control)
        return;
    if (auto* dialog = qobject_cast<QDialog*>(form))
        dialog->setResult(result);
    else
        form->setProperty("ModalResult", result);
}

void FinishModalForm(QWidget* control)
{
    QWidget* form = control ? control->window() : nullptr;
    auto* dialog = qobject_cast<QDialog*>(form);
    if (!dialog || dialog == control || !dialog->isModal() || !dialog->isVisible())
        return;
    // done() ends the dialog's modal run with its result; a result of 0 leaves it open.
    if (dialog->result() != 0)
        dialog->done(dialog->result());
}

} // namespace quorvid::app
