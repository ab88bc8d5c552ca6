/*
 * Maps button states to picture-name suffixes, builds the picture names from them, and gives the
 * caption font and the build tree's skin folder.
 */
#include "app/controls/skin/Skin.h"

#include <QStringList>

namespace quorvid::app::skin {

const char* StateSuffix(ButtonState state)
{
    switch (state) {
    case ButtonState::Hover:
        return "Hover";
    case ButtonState::Down:
        return "Down";
    case ButtonState::Disabled:
        return "Disabled";
    // Normal and any other value fall here.
    default:
        return "Normal";
    }
}

QString ButtonPictureName(std::string_view button, ButtonState state)
{
    // For example ("btnPlay", Hover) gives "btnPlay_Hover.png".
    return QString::fromUtf8(button.data(), static_cast<qsizetype>(button.size())) + QLatin1Char('_') +
           QLatin1String(StateSuffix(state)) + QStringLiteral(".png");
}

QFont CaptionFont()
{
    QFont font(QStringLiteral("Tahoma"));
    // Listed in order, so DejaVu Sans is used only where Tahoma is missing.
    font.setFamilies(QStringList{QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(8);
    return font;
}

std::string BuildTreeSkinFolder()
{
#ifdef QUORVID_SKIN_BUILD_DIR
    // The macro has to be a string literal: it is joined to "/" at compile time.
    return QUORVID_SKIN_BUILD_DIR "/";
#else
    return {};
#endif
}

} // namespace quorvid::app::skin
