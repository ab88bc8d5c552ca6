#pragma once
// A modal message dialog whose buttons carry texts given by the caller (the
// language table), so a translated program never shows the toolkit's own
// "OK"/"Cancel".
//
// Buttons are counted in one fixed order, the same for every caller:
//   Yes, No, OK, Cancel, Abort, Retry, Ignore, All, NoToAll, YesToAll, Help
// and captions[i] goes to the i-th button of the set in that order. Every
// button gets the same width, max(88, widest caption + 16) pixels, and the
// dialog is at least wide enough for all of them at a pitch of width + 12.

#include <cstdint>
#include <string>
#include <vector>

class QWidget;

namespace quorvid::platform {

enum class MessageKind { Warning, Error, Information, Confirmation, Custom };

enum MessageButton : std::uint32_t {
    ButtonYes = 1u << 0,
    ButtonNo = 1u << 1,
    ButtonOK = 1u << 2,
    ButtonCancel = 1u << 3,
    ButtonAbort = 1u << 4,
    ButtonRetry = 1u << 5,
    ButtonIgnore = 1u << 6,
    ButtonAll = 1u << 7,
    ButtonNoToAll = 1u << 8,
    ButtonYesToAll = 1u << 9,
    ButtonHelp = 1u << 10,
};
using MessageButtons = std::uint32_t; // an OR of MessageButton values

// What a modal dialog ends with; 0 means no button (closed otherwise, or not shown).
enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrHelp = 11,
};

// The buttons of a set in the fixed order above.
std::vector<MessageButton> buttonsInOrder(MessageButtons buttons);

// The modal result a button ends the dialog with.
ModalResult modalResultOf(MessageButton button);

// The common width of the buttons for these captions in the given font
// metrics' terms: widest one-line text width + 16, at least 88.
int captionButtonWidth(const std::vector<int>& captionTextWidths);

// Shows the dialog modally over parent (may be null) and returns the modal
// result of the button pressed. Returns mrNone without showing anything when
// there are fewer captions than buttons, no buttons, no QApplication, or when
// called off the GUI thread. Captions beyond the number of buttons are unused.
// Ctrl+C in the dialog copies its title and text.
int showMessageWithCaptions(QWidget* parent, const std::string& message, const std::string& title,
                            MessageKind kind, const std::vector<std::string>& captions,
                            MessageButtons buttons);

} // namespace quorvid::platform
