#pragma once
// THotKeyEdit: the editor of one system-wide hotkey. It takes one key with
// any of Shift, Ctrl and Alt and shows it as the hotkey's text ("Ctrl+F6");
// Backspace or Delete alone clears it. A press of modifiers only is not
// taken (a hotkey needs a key), and neither is a key the hotkey texts have
// no name for, so whatever the editor holds converts back to the same text.
//
// The value is a shortcut value: the virtual key in the low 13 bits, 0x2000
// Shift, 0x4000 Ctrl, 0x8000 Alt; 0 is "no hotkey".

#include <QLineEdit>

#include <cstdint>
#include <string>

class QKeyEvent;

namespace quorvid::app {

class THotKeyEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit THotKeyEdit(QWidget* parent = nullptr);

    std::uint16_t HotKey() const { return hotKey_; }
    // Takes the value as it is; a value whose key has no name shows empty and
    // reads back as 0.
    void SetHotKey(std::uint16_t shortCut);
    // The hotkey's text ("" when none).
    std::string HotKeyText() const;
    void SetHotKeyText(const std::string& text);

    // The shortcut value of a key press (Qt key and modifiers); 0 when the
    // press is not a hotkey (modifiers only, a key without a name).
    static std::uint16_t ShortCutOfKey(int qtKey, Qt::KeyboardModifiers modifiers);

signals:
    void hotKeyChanged(std::uint16_t shortCut);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void showHotKey(std::uint16_t shortCut);

    std::uint16_t hotKey_ = 0;
};

} // namespace quorvid::app
