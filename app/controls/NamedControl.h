#pragma once
// The settings dialogs' controls carry the names their code, tests and
// language loading find them by: one way to make a named control.

#include <QLatin1String>
#include <QPushButton>

#include <utility>

namespace quorvid::app {

template <typename Control, typename... Args> Control* makeNamed(const char* name, Args&&... args)
{
    auto* control = new Control(std::forward<Args>(args)...);
    control->setObjectName(QLatin1String(name));
    return control;
}

// A dialog's own push button never takes Enter from a focused edit: Enter
// belongs to the dialog's default button (OK).
inline QPushButton* makeDialogButton(const char* name, QWidget* parent = nullptr)
{
    auto* button = makeNamed<QPushButton>(name, parent);
    button->setAutoDefault(false);
    return button;
}

} // namespace quorvid::app
