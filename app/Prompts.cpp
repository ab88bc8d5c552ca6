#include "app/Prompts.h"

#include "platform/log/Log.h"
#include "settings/Helpers.h"
#include "settings/ResStr.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace quorvid::app {

namespace {

const platform::LogCategory kLog{"app"};

MessageHook& hook()
{
    static MessageHook h;
    return h;
}

bool& unattended()
{
    static bool flag = false;
    return flag;
}

} // namespace

void SetUnattended()
{
    unattended() = true;
}

bool Unattended()
{
    return unattended();
}

int CloseModalWindows()
{
    int ended = 0;
    // A menu runs a loop of its own while it is open; one closed may
    // uncover the menu it came from.
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup)
            break;
        popup->close();
        ++ended;
    }
    // Guarded: ending one window may free others (its children, its owner's
    // dialogs) before their turn comes.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        windows.emplace_back(window);
    for (const QPointer<QWidget>& window : windows) {
        if (!window || !window->isVisible() || !window->isModal())
            continue;
        if (auto* dialog = qobject_cast<QDialog*>(window.data()))
            dialog->reject();
        else
            window->close();
        ++ended;
    }
    return ended;
}

void SetMessageHookForTesting(MessageHook h)
{
    hook() = std::move(h);
}

int ShowMessage(const MessageRequest& request)
{
    if (unattended()) {
        platform::logWarning(kLog,
                             "not shown, the program is ending: " + request.caption + ": " + request.text);
        return platform::mrNone;
    }
    if (hook())
        return hook()(request);
    // The language table's texts break their lines with CR, which a Qt
    // label would run together.
    return settings::MessageDlgWithCaptions(settings::ToDisplayText(request.text), request.caption,
                                            request.kind, request.captions, request.buttons, request.parent);
}

int ShowMessage(const std::string& text, const std::string& caption, platform::MessageKind kind,
                QWidget* parent)
{
    MessageRequest request;
    request.text = text;
    request.caption = caption;
    request.kind = kind;
    request.captions = {settings::Lang(settings::LangKey::IDS_SETTING_BUTTON_OK)};
    request.buttons = platform::ButtonOK;
    request.parent = parent;
    return ShowMessage(request);
}

} // namespace quorvid::app
