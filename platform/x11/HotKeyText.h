#pragma once
// The program's hotkey vocabulary: shortcut values (virtual key in the low 13
// bits, 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt), their texts ("Ctrl+Shift+F6"),
// the hotkey modifier flags and the virtual key <-> X keysym table. Pure
// functions: no X connection is needed.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvid::platform {

// Hotkey modifier flags.
constexpr std::uint16_t MOD_ALT = 1;
constexpr std::uint16_t MOD_CONTROL = 2;
constexpr std::uint16_t MOD_SHIFT = 4;

// Shortcut bits beside the virtual key.
constexpr std::uint16_t kShortCutShift = 0x2000;
constexpr std::uint16_t kShortCutCtrl = 0x4000;
constexpr std::uint16_t kShortCutAlt = 0x8000;
constexpr std::uint16_t kShortCutKeyMask = 0x1FFF;

// A shift state: any of Shift, Alt and Ctrl.
struct ShiftState {
    bool shift = false;
    bool alt = false;
    bool ctrl = false;
    bool operator==(const ShiftState&) const = default;
};

// The key and shift state of a shortcut value.
void SplitShortCut(std::uint16_t shortCut, std::uint16_t& key, ShiftState& shift);
std::uint16_t ShiftToHotKeyModifiers(const ShiftState& shift);

// "F6", "Ctrl+Shift+F6", "Alt+A" -> shortcut value; 0 for an empty or unknown
// text. Modifier names and key names are matched without regard to case.
std::uint16_t TextToShortCut(std::string_view text);
// The shortcut's text in the order Shift+Ctrl+Alt+key; "" for 0 or a key with
// no name.
std::string ShortCutToText(std::uint16_t shortCut);
// A hotkey's text from its modifier flags and virtual key ("Ctrl+Shift+F6").
std::string HotKeyText(std::uint16_t modifiers, std::uint16_t key);

// The X keysym of a virtual key (0: none) and the virtual key of a keysym
// (0: none). Letters map to their lower-case keysyms and back from either case.
unsigned long VirtualKeyToKeysym(std::uint16_t key);
std::uint16_t KeysymToVirtualKey(unsigned long keysym);

} // namespace quorvid::platform
