#pragma once
// The skin pictures the build draws (see SkinLayout.h for their places):
// program resources under ":/skin/" (LoadImageFromResource(name, "skin")),
// and Splash.png in the skin folder on disk.

#include "app/controls/skin/SkinLayout.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <string>

namespace quorvid::app::skin {

enum class ButtonState : std::uint8_t { Normal, Hover, Down, Disabled };
inline constexpr ButtonState kButtonStates[] = {ButtonState::Normal, ButtonState::Hover, ButtonState::Down,
                                                ButtonState::Disabled};

// Resource type of the skin pictures.
inline QString ResourceType()
{
    return QStringLiteral("skin");
}

// "Normal", "Hover", "Down", "Disabled".
const char* StateSuffix(ButtonState state);

// Resource names: "<button>_<State>.png", the main window's face, the icon.
QString ButtonPictureName(std::string_view button, ButtonState state);
inline QString MainPictureName()
{
    return QStringLiteral("imgMain.png");
}
inline QString IconPictureName()
{
    return QStringLiteral("quorvid.png");
}
// The play slider's ruler and thumb.
inline QString PlayRulerPictureName()
{
    return QStringLiteral("trkPlayRuler.png");
}
inline QString PlayThumbPictureName()
{
    return QStringLiteral("trkPlayThumb.png");
}
// File name of the splash picture in the skin folder.
inline QString SplashFileName()
{
    return QStringLiteral("Splash.png");
}

// File names of the About window's pictures in the skin folder.
inline QString AboutFileName()
{
    return QStringLiteral("imgAbout.png");
}
// "btnClose_<State>.png", "btnOthers_<State>.png"
inline QString AboutClosePictureName(ButtonState state)
{
    return ButtonPictureName("btnClose", state);
}
inline QString AboutOthersPictureName(ButtonState state)
{
    return ButtonPictureName("btnOthers", state);
}
inline QString AboutSeparatorFileName(bool vertical)
{
    return vertical ? QStringLiteral("splite1.png") : QStringLiteral("splite.png");
}
// The states the About window's buttons have pictures for.
inline constexpr ButtonState kAboutButtonStates[] = {ButtonState::Normal, ButtonState::Hover,
                                                     ButtonState::Down};

// What stands in for a face picture that is missing: the pictures are dark
// and the captions drawn over them light, so the stand-in is dark too.
inline QColor FallbackFaceColor()
{
    return QColor(44, 50, 60);
}

// The font of the skinned windows' captions: Tahoma 8 pt where it is
// installed, else DejaVu Sans at the same size.
QFont CaptionFont();

// The skin folder the build writes Splash.png into (for a program run from
// the build tree); empty where this build gives none.
std::string BuildTreeSkinFolder();

} // namespace quorvid::app::skin
