// Program paths: where resources and state live, and how the language file
// named in Capture.ini is found.

#include "settings/AppPaths.h"
#include "platform/ini/IniFile.h"
#include "settings/Globals.h"
#include "tests/platform/shell/ScopedEnv.h"
#include "tests/support/OrdinaryUser.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

using namespace quorvid::settings;
using quorvid::test::ScopedEnv;
using quorvid::test::TempDir;
namespace fs = std::filesystem;

// One row of the language table: a test name, the Capture.ini text to put in the state folder (or
// none), and the file name InitAppPaths must settle on.
struct LanguageCase {
    const char* name;
    std::optional<std::string> settingsFile; // nullopt: no Capture.ini at all
    const char* expectedFileName;
};

// Parameterized fixture; each LanguageCase in the suite below runs once as its own test.
class LanguageFromSettings : public testing::TestWithParam<LanguageCase> {};

// Fresh state and resource folders are made for every row, so a Capture.ini written by one row
// never reaches another.
TEST_P(LanguageFromSettings, OnlyAPlainFileNameInsideLangIsTaken)
{
    const LanguageCase& c = GetParam();
    TempDir state;
    TempDir resources;
    if (c.settingsFile)
        state.write("Capture.ini", *c.settingsFile);
    // LanguageFileName is a global that InitAppPaths may overwrite, so it is put back to the
    // default first; without this, a name accepted in one row would carry into the next.
    LanguageFileName = std::string(DefaultLanguageFileName);
    // The three fields are the executable path, the resource folder and the state folder;
    // Capture.ini is looked for in the state folder.
    InitAppPaths({"/opt/quorvid/bin/quorvid", resources.path(), state.path()});

    EXPECT_EQ(LanguageFileName, c.expectedFileName);
    // The full path joins the resource folder, "/Lang/" and the chosen name, e.g.
    // "<resources>/Lang/klingon.ini"; the Lang folder here is empty, so no row needs the file to
    // exist.
    EXPECT_EQ(GlobalVars.LanguageFile, resources.path().string() + "/Lang/" + c.expectedFileName);
}

// The rows show the rule: section and key match in any case and the value is trimmed, and the
// value is taken only as a plain file name. Empty values, parent folders, absolute paths,
// backslashes, ".." and control characters all leave english.ini. The final lambda makes each
// row's name the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageFromSettings,
    testing::Values(
        LanguageCase{"NoSettingsFile", std::nullopt, "english.ini"},
        LanguageCase{"NoKey", std::string("[General]\nOther=1\n"), "english.ini"},
        LanguageCase{"Named", std::string("[General]\r\nLanguage=deutsch.ini\r\n"), "deutsch.ini"},
        LanguageCase{"NamedAnyCaseTrimmed", std::string("[general]\nLANGUAGE =  deutsch.ini \n"),
                     "deutsch.ini"},
        LanguageCase{"NonexistentFileStillNamed", std::string("[General]\nLanguage=klingon.ini\n"),
                     "klingon.ini"},
        LanguageCase{"Empty", std::string("[General]\nLanguage=\n"), "english.ini"},
        LanguageCase{"ParentFolder", std::string("[General]\nLanguage=../../secret.ini\n"), "english.ini"},
        LanguageCase{"AbsolutePath", std::string("[General]\nLanguage=/etc/passwd\n"), "english.ini"},
        LanguageCase{"BackslashPath", std::string("[General]\nLanguage=..\\x.ini\n"), "english.ini"},
        LanguageCase{"Dots", std::string("[General]\nLanguage=..\n"), "english.ini"},
        LanguageCase{"ControlCharacter", std::string("[General]\nLanguage=a\x01.ini\n"), "english.ini"}),
    [](const testing::TestParamInfo<LanguageCase>& paramInfo) { return std::string(paramInfo.param.name); });

// Each folder gets a trailing slash, and each derived path is built by appending to those folders.
// For example, LanguageFolder is ResourceFolder plus "Lang/".
TEST(AppPaths, FoldersAndFilesHangOffTheirRoots)
{
    TempDir state;
    TempDir resources;
    LanguageFileName = std::string(DefaultLanguageFileName);
    InitAppPaths({"/opt/quorvid/bin/quorvid", resources.path(), state.path()});
    const std::string res = resources.path().string() + "/";
    const std::string st = state.path().string() + "/";
    EXPECT_EQ(ProgramFolder, "/opt/quorvid/bin/");
    EXPECT_EQ(ResourceFolder, res);
    EXPECT_EQ(StateFolder, st);
    EXPECT_EQ(SettingsFile, st + "Capture.ini");
    EXPECT_EQ(LanguageFolder, res + "Lang/");
    EXPECT_EQ(GlobalVars.SkinFolder, res + "skin/");
    EXPECT_EQ(LanguageFilePath("deutsch.ini"), res + "Lang/deutsch.ini");
    // A name that is not plain gives an empty string rather than a path outside Lang.
    EXPECT_EQ(LanguageFilePath("../deutsch.ini"), "");
}

// Each settings file names another language; none may be read.
struct UnreadableCase {
    // Becomes the test's suffix through the naming lambda of the suite.
    const char* name;
    void (*make)(const fs::path& file); // puts something unreadable at `file`
    bool asOrdinaryUser;                // root would read it
};

// Parameterized fixture over the three UnreadableCase rows below.
class UnreadableSettings : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableSettings, FallBackToEnglish)
{
    const UnreadableCase& c = GetParam();
    TempDir state;
    TempDir resources;
    // Only the settings file is made unreadable; the resource folder stays empty.
    c.make(state / "Capture.ini");
    // The checks sit in a lambda so the same assertions can run here or inside runAsOrdinaryUser.
    auto check = [&] {
        LanguageFileName = std::string(DefaultLanguageFileName);
        InitAppPaths({"/usr/bin/quorvid", resources.path(), state.path()});
        EXPECT_EQ(LanguageFileName, "english.ini");
        EXPECT_EQ(GlobalVars.LanguageFile, resources.path().string() + "/Lang/english.ini");
    };
    if (c.asOrdinaryUser) {
        // Root ignores permission bits, so the unreadable-by-permission row is checked as an
        // ordinary user; the test requires a true result from that run.
        const auto asOrdinaryUser = quorvid::test::runAsOrdinaryUser(state.path(), check);
        EXPECT_TRUE(asOrdinaryUser);
    } else {
        check();
    }
}

// Every unreadable file would name deutsch.ini if it were read, so an english.ini result shows its
// contents were not used.
const char kNamesDeutsch[] = "[General]\nLanguage=deutsch.ini\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableSettings,
    testing::Values(UnreadableCase{"FolderInItsPlace",
                                   [](const fs::path& file) { fs::create_directory(file); }, false},
                    UnreadableCase{"TooLargeForASettingsFile",
                                   [](const fs::path& file) {
                                       // The file first gets a valid setting, so only the resize
                                       // that follows keeps it out.
                                       std::ofstream(file, std::ios::binary) << kNamesDeutsch;
                                       // One byte past kMaxIniFileBytes is the smallest size that
                                       // must be refused.
                                       fs::resize_file(file,
                                                       quorvid::platform::kMaxIniFileBytes + 1); // sparse
                                   },
                                   false},
                    UnreadableCase{"NoReadPermission",
                                   [](const fs::path& file) {
                                       std::ofstream(file, std::ios::binary) << kNamesDeutsch;
                                       // Only owner write is left, so the owner cannot read the
                                       // file.
                                       fs::permissions(file, fs::perms::owner_write);
                                   },
                                   true}),
    [](const testing::TestParamInfo<UnreadableCase>& paramInfo) {
        return std::string(paramInfo.param.name);
    });

// QUORVID_HOME, when set, is the state folder as given; leaving the inner scope restores the
// variable.
TEST(AppPaths, StateFolderFollowsTheEnvironment)
{
    {
        ScopedEnv home("QUORVID_HOME", "/tmp/qv-test-home");
        EXPECT_EQ(StateFolderFromEnvironment(), fs::path("/tmp/qv-test-home"));
    }
    // From here on QUORVID_HOME is unset (nullopt), so XDG_CONFIG_HOME and HOME decide.
    ScopedEnv noHome("QUORVID_HOME", std::nullopt);
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/xdg-config");
        // An absolute XDG_CONFIG_HOME gets "Quorvid" appended.
        EXPECT_EQ(StateFolderFromEnvironment(), fs::path("/tmp/xdg-config/Quorvid"));
    }
    {
        // A relative XDG folder is ignored, as the base-directory rules say.
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
        ScopedEnv userHome("HOME", "/home/someone");
        // With the relative XDG folder skipped, HOME plus ".config/Quorvid" is used.
        EXPECT_EQ(StateFolderFromEnvironment(), fs::path("/home/someone/.config/Quorvid"));
    }
}

TEST(AppPaths, ResourcesComeFromTheInstallTreeOrTheSourceData)
{
    TempDir prefix;
    // A prefix holding share/quorvid/Lang counts as an install tree: an executable in prefix/bin
    // maps to prefix/share/quorvid.
    fs::create_directories(prefix / "share/quorvid/Lang");
    EXPECT_EQ(ResourceFolderFor(prefix / "bin/quorvid"), prefix / "share/quorvid");
    // This test runs from the build tree: the source tree's data.
    const fs::path fromBuild = ResourceFolderFor(ExecutablePath());
    // The folder found for the running test binary must hold the English language file.
    EXPECT_TRUE(fs::is_regular_file(fromBuild / "Lang/english.ini")) << fromBuild;
    // fs::equivalent compares the folders on disk, so two spellings of the same folder still pass.
    EXPECT_TRUE(fs::equivalent(CurrentPathSources().resourceFolder, fromBuild));
}

// The state folder is set two levels below missing parents, so EnsureStateFolder has to create the
// whole chain.
TEST(AppPaths, StateFolderIsCreatedPrivate)
{
    TempDir base;
    TempDir resources;
    InitAppPaths({"/usr/bin/quorvid", resources.path(), base / "a/b/Quorvid"});
    std::string error;
    // On failure the error text is filled and printed with the assertion.
    ASSERT_TRUE(EnsureStateFolder(&error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat((base / "a/b/Quorvid").c_str(), &st), 0);
    // Only the permission bits are compared; 0700 gives the owner alone access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second call on an existing folder must also succeed, here with no error pointer.
    EXPECT_TRUE(EnsureStateFolder()); // already there

    // A regular file used as a parent makes the state folder impossible to create.
    base.write("file", "x");
    InitAppPaths({"/usr/bin/quorvid", resources.path(), base / "file/Quorvid"});
    // The call must fail and fill error with a reason.
    EXPECT_FALSE(EnsureStateFolder(&error));
    EXPECT_FALSE(error.empty());
}

TEST(AppPaths, PlainFileNames)
{
    // Blanks, parentheses, non-ASCII UTF-8 and a leading dot are all allowed.
    for (const char* good : {"english.ini", "Deutsch (Schweiz).ini", "中文.ini", ".hidden.ini"})
        EXPECT_TRUE(IsPlainFileName(good)) << good;
    // Rejected: empty, "." and "..", either separator, a control character, and bytes that are not
    // valid UTF-8.
    for (const char* bad : {"", ".", "..", "a/b.ini", "a\\b.ini", "/abs.ini", "tab\t.ini", "\xe9t\xe9.ini"})
        EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

} // namespace
