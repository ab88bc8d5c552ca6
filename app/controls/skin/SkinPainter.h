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

} // namespace quorvid::app::skin
