#pragma once
// Draws the program's own skin pictures with QPainter: the main window's face
// with its outline (kKeyColor outside), the state pictures of its buttons
// (shapes only; captions are drawn at run time), the program icon and the
// splash picture with per-pixel alpha. Used by the build-time generator.

#include "app/controls/skin/Skin.h"

#include <QImage>

namespace quorvid::app::skin {

QImage DrawMainWindow();
QImage DrawButton(const SkinButton& button, ButtonState state);
QImage DrawProgramIcon(int size);
QImage DrawSplash();
// The play slider's horizontal ruler (as wide as the slider less a thumb)
// and its thumb.
QImage DrawPlayRuler();
QImage DrawPlayThumb();

inline constexpr int kSplashWidth = 527;
inline constexpr int kSplashHeight = 216;

// ---- the About window's pictures (skin folder) ----
// The window's face: a rounded body with a title band, the program icon and
// a light panel for the warning; transparent with a soft shadow outside.
QImage DrawAbout();
// Its close button (a cross) and its other buttons (a plate; the caption is
// drawn at run time), in the three states the window uses.
QImage DrawAboutClose(ButtonState state);
QImage DrawAboutOthers(ButtonState state);
// The separators: a horizontal groove and a vertical one.
QImage DrawAboutSeparator(bool vertical);

inline constexpr int kAboutWidth = 482;
inline constexpr int kAboutHeight = 377;
inline constexpr int kAboutCloseSize = 22;
inline constexpr int kAboutOthersWidth = 90;
inline constexpr int kAboutOthersHeight = 26;
inline constexpr int kAboutSeparatorLength = 442; // splite.png, horizontal
inline constexpr int kAboutSeparatorHeight = 44;  // splite1.png, vertical

} // namespace quorvid::app::skin
