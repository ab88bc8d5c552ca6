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

// Once the program is told to end from outside (SIGTERM, SIGINT) nobody may
// be there to answer: from then on ShowMessage writes the text to the log and
// returns mrNone (no button) at once, and the program must end within a
// bounded time whatever window is open. For the rest of the process.
void SetUnattended();
bool Unattended();

// Ends every modal window (a dialog is rejected, any other window closed)
// and every open menu, so that the loops they run return. Returns how many
// it ended.
int CloseModalWindows();

} // namespace quorvid::app
