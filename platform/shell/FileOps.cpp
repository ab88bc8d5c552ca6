/*
 * Checks entry names, renames without ever replacing an existing entry, puts a finished recording
 * over its placeholder or beside it, and deletes entries for good. renameNoReplace tries renameat2
 * with RENAME_NOREPLACE and uses detail::renameNoReplaceFallback only when that flag is
 * unavailable. moveIntoPlace builds on it and reads errno EEXIST to decide whether to try a
 * numbered name. setError ignores a null error pointer, and the rename paths restore errno after
 * building their message.
 */
#include "platform/shell/FileOps.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvid::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 255;

// Only A-Z are lowered, so the bytes of a multibyte name compare exactly; sizes are compared
// first, so "DEFAULT" matches "Default" but "Defaults" does not.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

void setError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

std::string errnoText(const std::string& what, int err)
{
    return what + ": " + std::strerror(err);
}

int renameat2NoReplace(const char* from, const char* to)
{
#ifdef SYS_renameat2
    // Without SYS_renameat2 at build time this reports ENOSYS, which makes renameNoReplace use its
    // fallback.
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

// The checks run in a fixed order and the first failure wins: a 300-byte name that also holds a
// tab reports ControlChar, not TooLong. Length counts bytes, not characters, and "Default" is
// refused only for NameUse::Folder.
NameProblem checkEntryName(std::string_view name, NameUse use)
{
    if (name.empty())
        return NameProblem::Empty;
    if (name == "." || name == "..")
        return NameProblem::DotName;
    if (name.find('/') != std::string_view::npos)
        return NameProblem::Separator;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return NameProblem::ControlChar;
    if (name.size() > kMaxNameBytes)
        return NameProblem::TooLong;
    if (use == NameUse::Folder && equalsIgnoringCase(name, "Default"))
        return NameProblem::ReservedName;
    return NameProblem::None;
}

const char* nameProblemText(NameProblem problem)
{
    switch (problem) {
    case NameProblem::None:
        return "the name is fine";
    case NameProblem::Empty:
        return "the name is empty";
    case NameProblem::DotName:
        return "\".\" and \"..\" are no names";
    case NameProblem::Separator:
        return "a name cannot hold \"/\"";
    case NameProblem::ControlChar:
        return "a name cannot hold control characters";
    case NameProblem::TooLong:
        return "the name is longer than 255 bytes";
    case NameProblem::ReservedName:
        return "\"Default\" is the mode's own folder";
    }
    return "the name is not allowed";
}

fs::path childPath(const fs::path& parent, std::string_view name, NameUse use)
{
    if (parent.empty() || checkEntryName(name, use) != NameProblem::None)
        return {};
    return parent / fs::path(std::string(name));
}

bool isDirectChild(const fs::path& folder, const fs::path& path)
{
    if (folder.empty() || path.empty())
        return false;
    // Only the written forms are compared and nothing is looked up on disk: folder "/v/q/" and
    // path "/v/q/clip.mp4" both give "/v/q" once trailing slashes are stripped, while
    // "/v/q/a/clip.mp4" gives "/v/q/a" and fails.
    const fs::path base = folder.lexically_normal();
    fs::path child = path;
    // "folder/name/" names the same entry as "folder/name".
    if (!child.has_filename())
        child = child.parent_path();
    const std::string name = child.filename().string();
    if (checkEntryName(name) != NameProblem::None)
        return false;
    fs::path parent = child.parent_path();
    if (parent.empty())
        return false;
    // A relative component inside either path could point anywhere.
    for (const fs::path& part : parent)
        if (part == "." || part == "..")
            return false;
    for (const fs::path& part : folder)
        if (part == "..")
            return false;
    fs::path normalParent = parent.lexically_normal();
    auto strip = [](const fs::path& p) {
        std::string s = p.string();
        // Keeping at least one character preserves the root "/", so folder "/" still matches the
        // parent of "/clip".
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        return s;
    };
    return strip(normalParent) == strip(base);
}

bool renameNoReplace(const fs::path& from, const fs::path& to, std::string* error)
{
    if (renameat2NoReplace(from.c_str(), to.c_str()) == 0)
        return true;
    const int err = errno;
    // Only these three errors send the call to the fallback. Any other, EEXIST included, is
    // returned with errno restored, because building the message may change it.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
        setError(error, errnoText("renaming " + from.string() + " to " + to.string(), err));
        errno = err;
        return false;
    }
    return detail::renameNoReplaceFallback(from, to, error);
}

namespace {

bool emptyRegularFile(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

} // namespace

fs::path moveIntoPlace(const fs::path& from, const fs::path& to, std::string* error)
{
    // lstat means a link at to never counts as the placeholder; only an empty regular file does.
    if (emptyRegularFile(to)) {
#ifdef SYS_renameat2
        if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
            // What came back is the placeholder, unless somebody wrote into
            // it meanwhile: then it stays.
            if (emptyRegularFile(from))
                ::unlink(from.c_str());
            return to;
        }
#endif
        // No exchange on this file system: the placeholder goes first.
        if (emptyRegularFile(to))
            ::unlink(to.c_str());
    }
    std::string why;
    if (renameNoReplace(from, to, &why))
        return to;
    // Only EEXIST leads to numbered names; this includes to being taken again after the
    // placeholder was unlinked above.
    if (errno != EEXIST) {
        setError(error, why);
        return {};
    }
    // Numbered names keep only the last extension: "clip.mp4" becomes "clip-2.mp4" through
    // "clip-999.mp4", and "clip.tar.gz" becomes "clip.tar-2.gz".
    const std::string stem = to.stem().string();
    const std::string extension = to.extension().string();
    for (int n = 2; n < 1000; ++n) {
        std::string name = stem;
        name += '-';
        name += std::to_string(n);
        name += extension;
        fs::path candidate = to.parent_path() / name;
        if (renameNoReplace(from, candidate, &why))
            return candidate;
        if (errno != EEXIST) {
            setError(error, why);
            return {};
        }
    }
    setError(error, "no free name beside " + to.string());
    return {};
}

namespace detail {

bool renameNoReplaceFallback(const fs::path& from, const fs::path& to, std::string* error)
{
    // The file system cannot rename without replacing: reserve the target
    // first so that nothing the user has is ever overwritten.
    struct stat info {};
    // lstat, not stat, so a link to a folder takes the link-and-unlink way and is moved as the
    // link.
    if (::lstat(from.c_str(), &info) != 0) {
        const int e = errno;
        setError(error, errnoText("reading " + from.string(), e));
        errno = e;
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        // rename(2) replaces only an empty folder, and this one is ours.
        if (::mkdir(to.c_str(), 0700) != 0) {
            const int e = errno;
            setError(error, errnoText("renaming " + from.string() + " to " + to.string(), e));
            errno = e;
            return false;
        }
        if (::rename(from.c_str(), to.c_str()) != 0) {
            const int e = errno;
            ::rmdir(to.c_str());
            setError(error, errnoText("renaming " + from.string() + " to " + to.string(), e));
            errno = e;
            return false;
        }
        return true;
    }
    // link(2) fails with EEXIST when to exists, which keeps the no-replace rule; if unlinking from
    // fails, to is removed so from is left as it was.
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int e = errno;
        setError(error, errnoText("renaming " + from.string() + " to " + to.string(), e));
        errno = e;
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        const int e = errno;
        ::unlink(to.c_str());
        setError(error, errnoText("renaming " + from.string() + " to " + to.string(), e));
        errno = e;
        return false;
    }
    return true;
}

} // namespace detail

bool deletePermanently(const fs::path& path, std::string* error)
{
    std::error_code ec;
    // remove_all never follows links: a linked folder goes as the link.
    fs::remove_all(path, ec);
    if (ec) {
        setError(error, "deleting " + path.string() + ": " + ec.message());
        return false;
    }
    // A path that never existed passes: remove_all has nothing to remove and this finds not_found.
    // Any other status, including one that cannot be read, counts as something left.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
        setError(error, "deleting " + path.string() + ": it is still there");
        return false;
    }
    return true;
}

} // namespace quorvid::platform
