/*
 * Finds the running program through /proc/self/exe and picks its resource folder in this order:
 * QUORVID_DATA_DIR when the program lies inside QUORVID_BUILD_DIR, then share/quorvid beside the
 * program, then QUORVID_INSTALL_DATADIR.
 */
#include "platform/shell/ProgramPaths.h"

#include <system_error>

namespace quorvid::platform {

namespace {

bool isInside(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    std::error_code ec;
    const auto a = std::filesystem::weakly_canonical(inner, ec);
    if (ec)
        return false;
    const auto b = std::filesystem::weakly_canonical(outer, ec);
    if (ec)
        return false;
    // Both paths are first resolved through their existing links. "/b/bin" against "/b" gives
    // "bin" (inside), "/c" gives "../c" (outside), and outer itself gives "." (counted as inside).
    const auto relative = a.lexically_relative(b);
    return !relative.empty() && *relative.begin() != "..";
}

bool isFolder(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

} // namespace

std::filesystem::path programFile()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : exe;
}

std::filesystem::path programFolder()
{
    // An unreadable link gives an empty folder, which makes resourceFolderFor use the installed
    // prefix.
    return programFile().parent_path();
}

std::filesystem::path resourceFolderFor(const std::filesystem::path& folder)
{
    if (!folder.empty()) {
        if (isInside(folder, QUORVID_BUILD_DIR) && isFolder(QUORVID_DATA_DIR))
            return std::filesystem::path(QUORVID_DATA_DIR).lexically_normal();
        const auto beside = (folder / ".." / "share" / "quorvid").lexically_normal();
        if (isFolder(beside))
            return beside;
    }
    return std::filesystem::path(QUORVID_INSTALL_DATADIR).lexically_normal();
}

std::filesystem::path resourceFolder()
{
    return resourceFolderFor(programFolder());
}

} // namespace quorvid::platform
