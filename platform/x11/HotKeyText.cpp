/*
 * Converts between shortcut values, their texts, hotkey modifier flags and X keysyms. Letters,
 * digits, F1..F24 and numpad digits are computed from contiguous ranges, and every other key comes
 * from the one table kNamedKeys, which supplies its name, virtual key and keysym alike, so a key
 * missing there has no text and no keysym.
 */
#include "platform/x11/HotKeyText.h"

#include <X11/keysym.h>

#include <array>
#include <cctype>
#include <string>

namespace quorvid::platform {

namespace {

struct NamedKey {
    std::uint16_t vk;
    const char* name;
    unsigned long keysym;
};

// Keys with a name of their own; letters, digits and F1..F24 are computed.
constexpr std::array kNamedKeys{
    NamedKey{0x08, "BkSp", XK_BackSpace},
    NamedKey{0x09, "Tab", XK_Tab},
    NamedKey{0x0D, "Enter", XK_Return},
    NamedKey{0x13, "Pause", XK_Pause},
    NamedKey{0x1B, "Esc", XK_Escape},
    NamedKey{0x20, "Space", XK_space},
    NamedKey{0x21, "PgUp", XK_Prior},
    NamedKey{0x22, "PgDn", XK_Next},
    NamedKey{0x23, "End", XK_End},
    NamedKey{0x24, "Home", XK_Home},
    NamedKey{0x25, "Left", XK_Left},
    NamedKey{0x26, "Up", XK_Up},
    NamedKey{0x27, "Right", XK_Right},
    NamedKey{0x28, "Down", XK_Down},
    NamedKey{0x2C, "PrtSc", XK_Print},
    NamedKey{0x2D, "Ins", XK_Insert},
    NamedKey{0x2E, "Del", XK_Delete},
    NamedKey{0x6A, "Num *", XK_KP_Multiply},
    NamedKey{0x6B, "Num +", XK_KP_Add},
    NamedKey{0x6D, "Num -", XK_KP_Subtract},
    NamedKey{0x6E, "Num Del", XK_KP_Decimal},
    NamedKey{0x6F, "Num /", XK_KP_Divide},
};

// F1..F24 are the 24 consecutive virtual keys 0x70..0x87; the numpad digits are the ten from 0x60.
constexpr std::uint16_t kVkF1 = 0x70;
constexpr std::uint16_t kVkF24 = 0x87;
constexpr std::uint16_t kVkNumpad0 = 0x60;

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string keyName(std::uint16_t vk)
{
    // Example: 0x75 gives "F" + (0x75 - 0x70 + 1) = "F6", and 0x63 gives "Num 3"; a key in no
    // range and not in the table gives an empty name.
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return std::string(1, static_cast<char>(vk));
    if (vk >= kVkF1 && vk <= kVkF24)
        return "F" + std::to_string(vk - kVkF1 + 1);
    if (vk >= kVkNumpad0 && vk <= kVkNumpad0 + 9)
        return "Num " + std::to_string(vk - kVkNumpad0);
    for (const auto& k : kNamedKeys)
        if (k.vk == vk)
            return k.name;
    return {};
}

std::uint16_t keyFromName(std::string_view name)
{
    // A single character is only ever a letter or digit, upper-cased: "a" gives 0x41. Longer names
    // try the table, then F1..F24, then the numpad, comparing against keyName() output without
    // case.
    if (name.size() == 1) {
        const auto c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(name[0])));
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
            return c;
        return 0;
    }
    for (const auto& k : kNamedKeys)
        if (equalsNoCase(name, k.name))
            return k.vk;
    for (std::uint16_t vk = kVkF1; vk <= kVkF24; ++vk)
        if (equalsNoCase(name, keyName(vk)))
            return vk;
    for (std::uint16_t vk = kVkNumpad0; vk <= kVkNumpad0 + 9; ++vk)
        if (equalsNoCase(name, keyName(vk)))
            return vk;
    return 0;
}

} // namespace

void SplitShortCut(std::uint16_t shortCut, std::uint16_t& key, ShiftState& shift)
{
    key = shortCut & kShortCutKeyMask;
    shift = ShiftState{};
    shift.shift = (shortCut & kShortCutShift) != 0;
    shift.ctrl = (shortCut & kShortCutCtrl) != 0;
    shift.alt = (shortCut & kShortCutAlt) != 0;
}

std::uint16_t ShiftToHotKeyModifiers(const ShiftState& shift)
{
    std::uint16_t mods = 0;
    if (shift.shift)
        mods |= MOD_SHIFT;
    if (shift.ctrl)
        mods |= MOD_CONTROL;
    if (shift.alt)
        mods |= MOD_ALT;
    return mods;
}

std::uint16_t TextToShortCut(std::string_view text)
{
    std::uint16_t bits = 0;
    // Modifier prefixes in any order; "Num +" keeps its own '+'.
    for (;;) {
        bool matched = false;
        for (const auto& [prefix, bit] :
             {std::pair<std::string_view, std::uint16_t>{"Shift+", kShortCutShift},
              {"Ctrl+", kShortCutCtrl},
              {"Alt+", kShortCutAlt}}) {
            // The size test leaves at least one character after a prefix, so "Ctrl+" alone fails
            // later as an unknown key. One pass may strip several prefixes, and a repeated one
            // only sets its bit again. Example: "ctrl+Shift+F6" gives 0x4000 | 0x2000 | 0x75 =
            // 0x6075.
            if (text.size() > prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix)) {
                bits |= bit;
                text.remove_prefix(prefix.size());
                matched = true;
            }
        }
        if (!matched)
            break;
    }
    const std::uint16_t key = keyFromName(text);
    // An unknown key gives 0 even when modifiers matched.
    return key == 0 ? 0 : static_cast<std::uint16_t>(bits | key);
}

std::string ShortCutToText(std::uint16_t shortCut)
{
    // Modifiers are written in the fixed order Shift, Ctrl, Alt, so 0x6075 comes back as
    // "Shift+Ctrl+F6" whatever order the text had.
    const std::string name = keyName(shortCut & kShortCutKeyMask);
    if (name.empty())
        return {};
    std::string text;
    if (shortCut & kShortCutShift)
        text += "Shift+";
    if (shortCut & kShortCutCtrl)
        text += "Ctrl+";
    if (shortCut & kShortCutAlt)
        text += "Alt+";
    return text + name;
}

std::string HotKeyText(std::uint16_t modifiers, std::uint16_t key)
{
    // Key bits above the 13-bit mask are dropped before the modifier flags are moved into shortcut
    // bits.
    std::uint16_t shortCut = key & kShortCutKeyMask;
    if (modifiers & MOD_SHIFT)
        shortCut |= kShortCutShift;
    if (modifiers & MOD_CONTROL)
        shortCut |= kShortCutCtrl;
    if (modifiers & MOD_ALT)
        shortCut |= kShortCutAlt;
    return ShortCutToText(shortCut);
}

unsigned long VirtualKeyToKeysym(std::uint16_t key)
{
    if (key >= '0' && key <= '9')
        return XK_0 + (key - '0');
    // Letters map to lower-case keysyms; 'A'..'Z' and XK_a..XK_z are both contiguous.
    if (key >= 'A' && key <= 'Z')
        return XK_a + (key - 'A');
    if (key >= kVkF1 && key <= kVkF24)
        return XK_F1 + (key - kVkF1);
    if (key >= kVkNumpad0 && key <= kVkNumpad0 + 9)
        return XK_KP_0 + (key - kVkNumpad0);
    for (const auto& k : kNamedKeys)
        if (k.vk == key)
            return k.keysym;
    return 0;
}

std::uint16_t KeysymToVirtualKey(unsigned long keysym)
{
    if (keysym >= XK_0 && keysym <= XK_9)
        return static_cast<std::uint16_t>('0' + (keysym - XK_0));
    if (keysym >= XK_a && keysym <= XK_z)
        return static_cast<std::uint16_t>('A' + (keysym - XK_a));
    // Upper-case keysyms map to the same letters, so either case reads back as one virtual key.
    if (keysym >= XK_A && keysym <= XK_Z)
        return static_cast<std::uint16_t>('A' + (keysym - XK_A));
    if (keysym >= XK_F1 && keysym <= XK_F24)
        return static_cast<std::uint16_t>(kVkF1 + (keysym - XK_F1));
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return static_cast<std::uint16_t>(kVkNumpad0 + (keysym - XK_KP_0));
    for (const auto& k : kNamedKeys)
        if (k.keysym == keysym)
            return k.vk;
    return 0;
}

} // namespace quorvid::platform
