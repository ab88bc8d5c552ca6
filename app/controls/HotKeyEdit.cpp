#include "app/controls/HotKeyEdit.h"

#include "platform/x11/HotKeyText.h"

#include <QKeyEvent>

#include <array>
#include <utility>

namespace quorvid::app {

namespace {

// Virtual keys of the keys the hotkey texts name, beside letters, digits and
// the function keys, which are computed.
constexpr std::array kNamedKeys{
    std::pair<int, std::uint16_t>{Qt::Key_Backspace, 0x08},
    std::pair<int, std::uint16_t>{Qt::Key_Tab, 0x09},
    std::pair<int, std::uint16_t>{Qt::Key_Return, 0x0D},
    std::pair<int, std::uint16_t>{Qt::Key_Enter, 0x0D},
    std::pair<int, std::uint16_t>{Qt::Key_Pause, 0x13},
    std::pair<int, std::uint16_t>{Qt::Key_Escape, 0x1B},
    std::pair<int, std::uint16_t>{Qt::Key_Space, 0x20},
    std::pair<int, std::uint16_t>{Qt::Key_PageUp, 0x21},
    std::pair<int, std::uint16_t>{Qt::Key_PageDown, 0x22},
    std::pair<int, std::uint16_t>{Qt::Key_End, 0x23},
    std::pair<int, std::uint16_t>{Qt::Key_Home, 0x24},
    std::pair<int, std::uint16_t>{Qt::Key_Left, 0x25},
    std::pair<int, std::uint16_t>{Qt::Key_Up, 0x26},
    std::pair<int, std::uint16_t>{Qt::Key_Right, 0x27},
    std::pair<int, std::uint16_t>{Qt::Key_Down, 0x28},
    std::pair<int, std::uint16_t>{Qt::Key_Print, 0x2C},
    std::pair<int, std::uint16_t>{Qt::Key_Insert, 0x2D},
    std::pair<int, std::uint16_t>{Qt::Key_Delete, 0x2E},
};

// The keypad's operator keys (with Qt's keypad modifier).
constexpr std::array kKeypadKeys{
    std::pair<int, std::uint16_t>{Qt::Key_Asterisk, 0x6A},
    std::pair<int, std::uint16_t>{Qt::Key_Plus, 0x6B},
    std::pair<int, std::uint16_t>{Qt::Key_Minus, 0x6D},
    std::pair<int, std::uint16_t>{Qt::Key_Period, 0x6E},
    std::pair<int, std::uint16_t>{Qt::Key_Delete, 0x6E},
    std::pair<int, std::uint16_t>{Qt::Key_Slash, 0x6F},
};

constexpr std::uint16_t kVkF1 = 0x70;
constexpr std::uint16_t kVkNumpad0 = 0x60;

std::uint16_t virtualKeyOf(int key, bool keypad)
{
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9)
            return static_cast<std::uint16_t>(kVkNumpad0 + (key - Qt::Key_0));
        for (const auto& [qtKey, vk] : kKeypadKeys)
            if (qtKey == key)
                return vk;
    }
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return static_cast<std::uint16_t>(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return static_cast<std::uint16_t>(kVkF1 + (key - Qt::Key_F1));
    for (const auto& [qtKey, vk] : kNamedKeys)
        if (qtKey == key)
            return vk;
    return 0;
}

} // namespace

THotKeyEdit::THotKeyEdit(QWidget* parent) : QLineEdit(parent)
{
    // The text is the key's name, never typed: no menu of editing commands,
    // no input method composing text.
    setContextMenuPolicy(Qt::NoContextMenu);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    setAcceptDrops(false);
}

std::uint16_t THotKeyEdit::ShortCutOfKey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    const std::uint16_t vk = virtualKeyOf(qtKey, modifiers.testFlag(Qt::KeypadModifier));
    if (vk == 0)
        return 0;
    std::uint16_t shortCut = vk;
    if (modifiers.testFlag(Qt::ShiftModifier))
        shortCut |= platform::kShortCutShift;
    if (modifiers.testFlag(Qt::ControlModifier))
        shortCut |= platform::kShortCutCtrl;
    if (modifiers.testFlag(Qt::AltModifier))
        shortCut |= platform::kShortCutAlt;
    // A key the texts cannot name would not come back from its text.
    return platform::ShortCutToText(shortCut).empty() ? 0 : shortCut;
}

void THotKeyEdit::SetHotKey(std::uint16_t shortCut)
{
    showHotKey(platform::ShortCutToText(shortCut).empty() ? 0 : shortCut);
}

std::string THotKeyEdit::HotKeyText() const
{
    return platform::ShortCutToText(hotKey_);
}

void THotKeyEdit::SetHotKeyText(const std::string& text)
{
    SetHotKey(platform::TextToShortCut(text));
}

void THotKeyEdit::showHotKey(std::uint16_t shortCut)
{
    const bool changed = shortCut != hotKey_;
    hotKey_ = shortCut;
    setText(QString::fromStdString(platform::ShortCutToText(shortCut)));
    if (changed)
        emit hotKeyChanged(shortCut);
}

bool THotKeyEdit::event(QEvent* event)
{
    // Tab with a modifier is a key like any other here; alone it moves the
    // focus as in every dialog (QWidget::event would take it before us).
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto mods = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && mods != Qt::NoModifier &&
            mods != Qt::ShiftModifier) {
            keyPressEvent(key);
            return true;
        }
    }
    return QLineEdit::event(event);
}

void THotKeyEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const auto mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (mods == Qt::NoModifier) {
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
            showHotKey(0);
            event->accept();
            return;
        }
        // Enter and Escape alone belong to the dialog's OK and Cancel.
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            event->ignore();
            return;
        }
    }
    const std::uint16_t shortCut = ShortCutOfKey(key, event->modifiers());
    // Modifiers alone, or a key without a name: the hotkey stays as it is.
    if (shortCut != 0)
        showHotKey(shortCut);
    event->accept();
}

} // namespace quorvid::app
