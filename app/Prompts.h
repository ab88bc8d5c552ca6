#pragma once
// The message boxes of the program's windows. They go through one function
// so a test can answer them instead of a user (a modal box would otherwise
// wait forever).

#include "platform/ui/MessageDialog.h"

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace quorvid::app {

struct MessageRequest {
    std::string text;
    std::string caption;
    platform::MessageKind kind = platform::MessageKind::Information;
    std::vector<std::string> captions; // button captions, in the dialog's button order
    platform::MessageButtons buttons = platform::ButtonOK;
    QWidget* parent = nullptr;
};

// Shows the box (or asks the test's hook) and returns the modal result.
int ShowMessage(const MessageRequest& request);

// A box with one OK button captioned from the language table.
int ShowMessage(const std::string& text, const std::string& caption, platform::MessageKind kind,
                QWidget* parent = nullptr);

// Tests answer every box themselves; an empty function restores the real boxes.
using MessageHook = std::function<int(const MessageRequest&)>;
void SetMessageHookForTesting(MessageHook hook);

} // namespace quorvid::app
