#include "app/Prompts.h"

#include "settings/Helpers.h"
#include "settings/ResStr.h"

namespace quorvid::app {

namespace {

MessageHook& hook()
{
    static MessageHook h;
    return h;
}

} // namespace

void SetMessageHookForTesting(MessageHook h)
{
    hook() = std::move(h);
}

int ShowMessage(const MessageRequest& request)
{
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
