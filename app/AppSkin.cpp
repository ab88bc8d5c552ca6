/*
 * Picks the skin folder: the build tree's, with a trailing separator, when the resource folder is
 * the same directory as QUORVID_DATA_DIR and Splash.png exists there. Otherwise it returns the
 * resource folder's skin/.
 */
#include "app/AppSkin.h"

#include "app/controls/skin/Skin.h"
#include "settings/AppPaths.h"

#include <filesystem>
#include <system_error>

namespace quorvid::app {

std::string ProgramSkinFolder()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string built = skin::BuildTreeSkinFolder();
    // A comparison that fails, for example on a missing path, sets ec and counts as not run from
    // the build tree.
    const bool fromBuildTree =
        fs::equivalent(fs::path(settings::ResourceFolder), fs::path(QUORVID_DATA_DIR), ec) && !ec;
    if (fromBuildTree && !built.empty() && fs::is_regular_file(fs::path(built) / "Splash.png", ec))
        return settings::WithTrailingSeparator(built);
    return settings::ResourceFolder + "skin/";
}

} // namespace quorvid::app
