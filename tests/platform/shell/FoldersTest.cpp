#include "platform/shell/Folders.h"
#include "platform/shell/ChildProcess.h"
#include "platform/shell/ProgramPaths.h"

#include "tests/platform/shell/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

using namespace quorvid::platform;
using quorvid::test::ScopedEnv;
using quorvid::test::TempDir;

namespace {

unsigned modeOf(const std::filesystem::path& p)
{
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    return info.st_mode & 07777;
}

TEST(ConfigFolder, ChosenFromTheEnvironment)
{
    struct Case {
        std::optional<std::string> quorvidHome, xdgConfigHome, home;
        std::string expected;
    };
    const Case cases[] = {
        {"/srv/q", "/x/cfg", "/home/u", "/srv/q"},
        {std::nullopt, "/x/cfg", "/home/u", "/x/cfg/Quorvid"},
        {"", "/x/cfg/", "/home/u", "/x/cfg/Quorvid"},
        {std::nullopt, "relative/cfg", "/home/u", "/home/u/.config/Quorvid"}, // not absolute: ignored
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/Quorvid"},
        {std::nullopt, "", "/home/u/", "/home/u/.config/Quorvid"},
    };
    for (const Case& c : cases) {
        ScopedEnv a("QUORVID_HOME", c.quorvidHome), b("XDG_CONFIG_HOME", c.xdgConfigHome), h("HOME", c.home);
        EXPECT_EQ(configFolder(), std::filesystem::path(c.expected)) << c.expected;
    }
}

TEST(ConfigFolder, CreatedPrivate)
{
    TempDir dir;
    ScopedEnv own("QUORVID_HOME", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "cfg").string());
    std::string error;
    const auto folder = ensureConfigFolder(error);
    ASSERT_EQ(folder, dir / "cfg/Quorvid") << error;
    EXPECT_EQ(modeOf(dir / "cfg"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);

    // An existing folder open to others is closed.
    std::filesystem::create_directories(dir / "open");
    ::chmod((dir / "open").c_str(), 0777);
    ASSERT_TRUE(ensurePrivateFolder(dir / "open", error)) << error;
    EXPECT_EQ(modeOf(dir / "open"), 0700u);

    // A file in the folder's place is an error, not replaced.
    dir.write("file", "keep me");
    EXPECT_FALSE(ensurePrivateFolder(dir / "file", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(quorvid::test::readFile(dir / "file"), "keep me");
    EXPECT_FALSE(ensurePrivateFolder(dir / "file/sub", error));
}

TEST(VideosFolder, FromXdgUserDirsElseHomeVideos)
{
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "cfg").string());

    // Nothing configured: ~/Videos.
    EXPECT_EQ(userVideosFolder(), dir / "Videos");
    EXPECT_EQ(defaultStorageRoot(), dir / "Videos/Quorvid/");
    EXPECT_EQ(defaultStorageRoot().string().back(), '/');

    dir.write("cfg/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme und Clips\"\n");
    EXPECT_EQ(userVideosFolder(), dir / "Filme und Clips");
    EXPECT_EQ(defaultStorageRoot(), dir / "Filme und Clips/Quorvid/");

    // Configured as home itself means "no videos folder".
    dir.write("cfg/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/\"\n");
    EXPECT_EQ(userVideosFolder(), dir / "Videos");
}

// The file as xdg-user-dirs writes it, and lines it would not write.
TEST(VideosFolder, UserDirsFileReadAsTheToolReadsIt)
{
    TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "cfg").string());
    const std::string h = dir.path().string();
    struct Case {
        const char* file;
        std::string videos; // empty: not configured
    };
    const Case cases[] = {
        {"# written by "
         "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n",
         h + "/Videos"},
        {"XDG_VIDEOS_DIR=\"/srv/media/clips\"\n", "/srv/media/clips"},
        {"  XDG_VIDEOS_DIR=\"$HOME/indented\"\n", h + "/indented"},
        {"XDG_VIDEOS_DIR = \"$HOME/spaced\"\n", ""}, // a command to the shell, no assignment
        {"XDG_VIDEOS_DIR=\"$HOME/a \\\"quoted\\\" \\$name\"\n", h + "/a \"quoted\" $name"},
        {"XDG_VIDEOS_DIR=\"$HOME/first\"\nXDG_VIDEOS_DIR=\"$HOME/second\"\n", h + "/second"}, // the last wins
        {"XDG_VIDEOS_DIR=\"$HOME/a/../b/\"\n", h + "/b/"},
        {"XDG_VIDEOS_DIR=\"$HOME\"\n", ""},            // home itself
        {"#XDG_VIDEOS_DIR=\"$HOME/commented\"\n", ""}, // a comment
        {"XDG_VIDEOS_DIR=\"relative/clips\"\n", ""},   // neither $HOME nor absolute
        {"XDG_VIDEOS_DIR=\"$HOMEWORK/clips\"\n", ""},  // not $HOME
        {"XDG_VIDEOS_DIR=$HOME/unquoted\n", ""},       // not quoted
        {"XDG_VIDEOS_DIR=\"$HOME/unclosed\n", ""},     // no closing quote
        {"XDG_VIDEOS_DIRECTORY=\"$HOME/other\"\nXDG_MY_VIDEOS_DIR=\"$HOME/x\"\n", ""}, // other keys
        {"", ""},
    };
    for (const Case& c : cases) {
        dir.write("cfg/user-dirs.dirs", c.file);
        EXPECT_EQ(userSpecialFolder("VIDEOS"), std::filesystem::path(c.videos)) << c.file;
    }

    // The other names from the same file.
    dir.write("cfg/user-dirs.dirs",
              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
    EXPECT_EQ(userSpecialFolder("DOCUMENTS"), dir / "Dokumente");
    EXPECT_EQ(userSpecialFolder("MUSIC"), std::filesystem::path());

    // Without XDG_CONFIG_HOME the file is under ~/.config.
    ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    dir.write(".config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/from-dot-config\"\n");
    EXPECT_EQ(userVideosFolder(), dir / "from-dot-config");
}

TEST(ProgramPaths, ProgramAndResources)
{
    const auto exe = programFile();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(std::filesystem::equivalent(exe, "/proc/self/exe"));
    EXPECT_EQ(programFolder(), exe.parent_path());

    // These tests run from the build tree: the source tree's data folder.
    EXPECT_TRUE(
        std::filesystem::equivalent(resourceFolder(), std::filesystem::path(QUORVID_SOURCE_DIR) / "data"));

    // An installed program finds share/quorvid beside its bin folder.
    TempDir prefix;
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "share/quorvid/Lang");
    EXPECT_EQ(resourceFolderFor(prefix / "bin"), prefix / "share/quorvid");
    // Without one, the prefix it was built for.
    const auto fallback = resourceFolderFor(prefix / "elsewhere");
    EXPECT_EQ(fallback.filename(), "quorvid");
    EXPECT_EQ(fallback.parent_path().filename(), "share");
}

} // namespace
