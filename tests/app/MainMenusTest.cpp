// Help, mail, the mixer and the DV transport menu of the main window. The
// outside programs are fakes on a PATH of the test's own that log their
// argument vectors, so what the window starts is read back exactly.
#include <gtest/gtest.h>

#include "app/MainUnit.h"
#include "platform/shell/FileUrl.h"
#include "settings/AppPaths.h"
#include "settings/ResStr.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/FakePrograms.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/app/support/MainFixture.h"

#include <QAction>
#include <QMenu>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/stat.h>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;

class MainMenusTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQApplication(); }

    MainFixture f;
    // Declared after f on purpose: members are built in declaration order, so f.dir() exists when
    // the fake folder is made inside it.
    FakePrograms fakes{f.dir().path() / "fakebin"};
};

TEST_F(MainMenusTest, HelpOpensTheShippedPageAsOneFileUrl)
{
    fakes.add("xdg-open");
    const fs::path page = fs::path(settings::ResourceFolder) / "help/HELP.html";
    ASSERT_TRUE(fs::is_regular_file(page)) << "the help page is shipped in data/help";

    // F1 and the menu item are the one action.
    f.window().ActionHelp->trigger();
    f.window().mniHelp->trigger();

    // Each logged call is the program name and its arguments joined by tabs; the page must arrive
    // as one file URL argument.
    const std::string expected = "xdg-open\t" + platform::fileUrl(page);
    EXPECT_EQ(fakes.calls(2), (std::vector<std::string>{expected, expected}));
    EXPECT_TRUE(f.messages().empty());
    EXPECT_EQ(f.window().ActionHelp->shortcut(), QKeySequence(Qt::Key_F1));
    // F1 only works in the window if the action belongs to the window itself, not just to a menu.
    EXPECT_TRUE(f.window().actions().contains(f.window().ActionHelp)) << "F1 works in the window";
    // The help menu: Help | E-mail, Language | About.
    const QList<QAction*> items = f.window().mnuHelp->actions();
    // Six actions: four items and two separators.
    ASSERT_EQ(items.size(), 6);
    EXPECT_EQ(items[0], f.window().mniHelp);
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2], f.window().munEmail);
    EXPECT_EQ(items[3], f.window().mnuLanguage);
    EXPECT_TRUE(items[4]->isSeparator());
    EXPECT_EQ(items[5], f.window().mniAbout);
}

TEST_F(MainMenusTest, MissingHelpPageGivesAMessageAndStartsNothing)
{
    fakes.add("xdg-open");
    const std::string shipped = settings::ResourceFolder;
    // A folder that does not exist stands for a missing page; the shipped folder is put back right
    // after the trigger so later lookups are unaffected.
    settings::ResourceFolder = (f.dir().path() / "nohelp").string() + "/";
    f.window().ActionHelp->trigger();
    settings::ResourceFolder = shipped;

    ASSERT_EQ(f.messages().size(), 1u);
    EXPECT_NE(f.messages()[0].text.find("help/HELP.html"), std::string::npos) << f.messages()[0].text;
    // The mail command afterwards is the only call the opener saw.
    f.window().munEmail->trigger();
    // Only the mailto call was logged, which shows that the failed help started nothing.
    EXPECT_EQ(fakes.calls(1), (std::vector<std::string>{"xdg-open\tmailto:"}));
}

TEST_F(MainMenusTest, EmailPassesMailtoAlone)
{
    fakes.add("xdg-open");
    f.window().munEmail->trigger();
    EXPECT_EQ(fakes.calls(1), (std::vector<std::string>{"xdg-open\tmailto:"}));
    EXPECT_TRUE(f.messages().empty());
}

TEST_F(MainMenusTest, WithoutAnOpenerHelpAndEmailNameTheMissingProgram)
{
    // No fakes are added here, so xdg-open is not found on the test's PATH; both commands name the
    // program and its package, xdg-utils.
    f.window().ActionHelp->trigger();
    f.window().munEmail->trigger();
    // The page is there: nothing is said about a damaged file.
    const std::string missing =
        settings::FormatText(settings::LangKey::MSG_APPLICATION_PROGRAMMISSING, {"xdg-open", "xdg-utils"});
    ASSERT_EQ(f.messages().size(), 2u);
    EXPECT_EQ(f.messages()[0].text, missing);
    EXPECT_EQ(f.messages()[1].text, missing);
}

TEST_F(MainMenusTest, VolumeStartsTheMixerAndReturnsWhileItRuns)
{
    // The fake mixer loops until release exists, at most 200 × 0.05 s = 10 s, then writes ended;
    // the test uses the two files to see whether the click waited.
    const fs::path release = fakes.folder() / "release";
    const fs::path ended = fakes.folder() / "ended";
    // The mixer stays until the test releases it (bounded at 10 s).
    fakes.add("pavucontrol", "i=0\n"
                             "while [ ! -e '" +
                                 release.string() +
                                 "' ] && [ $i -lt 200 ]; do\n"
                                 "  /bin/sleep 0.05; i=$((i+1))\n"
                                 "done\n"
                                 ": > '" +
                                 ended.string() + "'\n");
    // Also present on PATH, yet the log shows that only pavucontrol was started.
    fakes.add("gnome-control-center");

    f.window().btnVolumeSetting->Click();
    // Had the click waited for the mixer, the mixer would have ended by now.
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_EQ(fakes.calls(1), (std::vector<std::string>{"pavucontrol"}));
    // Releasing the mixer, then waiting up to 500 × 20 ms = 10 s for it to write ended, checks
    // that it really ran on its own.
    std::ofstream(release).put('\n');
    for (int i = 0; i < 500 && !fs::exists(ended); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(ended));
    EXPECT_TRUE(f.messages().empty());
}

TEST_F(MainMenusTest, WithoutAMixerVolumeGivesAMessage)
{
    // No fake mixer exists, so the message names pavucontrol both as the program and as the
    // package.
    f.window().btnVolumeSetting->Click();
    ASSERT_EQ(f.messages().size(), 1u);
    EXPECT_EQ(f.messages()[0].text, settings::FormatText(settings::LangKey::MSG_APPLICATION_PROGRAMMISSING,
                                                         {"pavucontrol", "pavucontrol"}));
}

TEST_F(MainMenusTest, EveryDVItemSendsItsTag)
{
    struct Row {
        const char* name;
        int tag;
        QKeySequence shortcut;
    };
    // Sixteen rows in menu order; each tag equals its row index (0 to 15), and an empty
    // QKeySequence means the item has no shortcut.
    const Row rows[] = {
        {"mniDVPlay", 0, QKeySequence(Qt::Key_P)},
        {"mniStop", 1, QKeySequence(Qt::Key_S)},
        {"mniFreeze", 2, {}},
        {"mniThaw", 3, {}},
        {"mniFf", 4, {}},
        {"mniRew", 5, {}},
        {"mniRecord", 6, QKeySequence(Qt::Key_R)},
        {"mniRecordFreeze", 7, {}},
        {"mniRecordStrobe", 8, {}},
        {"mniStepFwd", 9, {}},
        {"mniStepRev", 10, {}},
        {"mniModeShuttle", 11, {}},
        {"mniPlayFastestFwd", 12, QKeySequence(Qt::CTRL | Qt::Key_F)},
        {"mniPlaySlowestFwd", 13, {}},
        {"mniPlayFastestRev", 14, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {"mniPlaySlowestRev", 15, {}},
    };
    const QList<QAction*> items = f.window().mnuDVCommand->actions();
    ASSERT_EQ(items.size(), 16);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(items[i]->objectName().toStdString(), rows[i].name);
        EXPECT_EQ(items[i]->shortcut(), rows[i].shortcut);
        // The log is cleared before each trigger so that each item must produce exactly one
        // DVCommand with its own tag.
        f.component().calls.clear();
        items[i]->trigger();
        EXPECT_EQ(f.component().calls,
                  (std::vector<std::string>{"DVCommand " + std::to_string(rows[i].tag)}));
    }
    // The component accepted every command, so no error hint was raised.
    EXPECT_TRUE(f.window().ErrorHints().empty());
}

TEST_F(MainMenusTest, ARefusedDVCommandShowsTheComponentsReasonOrTheLanguagesWords)
{
    // With refuseDV set the component turns the command down, and the window is expected to show
    // lastError as the reason.
    f.component().refuseDV = true;
    f.component().lastError = "the video device has no DV tape transport";
    // Entry 11 is mniModeShuttle, so the logged call is "DVCommand 11".
    f.window().DVMenuItems[11]->trigger();
    EXPECT_EQ(f.component().calls.back(), "DVCommand 11");
    // Without a reason of the component's: the language's own words.
    installDistinctLanguage();
    f.component().lastError.clear();
    f.window().DVMenuItems[11]->trigger();
    settings::restoreBuiltInLanguage();
    // One hint per refusal, in order: first the component's reason, then the language text used
    // when the reason is empty.
    EXPECT_EQ(f.window().ErrorHints(),
              (std::vector<std::string>{"the video device has no DV tape transport",
                                        distinctText(settings::LangKey::MSG_MAIN_DVCOMMANDREFUSED)}));
}

} // namespace
} // namespace quorvid::test
