// The language menu over a language folder of the test's own: sorted items
// named after their files, a dotted file name that stays selectable, the live
// switch and the choice written to Capture.ini for the next start.
#include <gtest/gtest.h>

#include "app/MainUnit.h"
#include "platform/ini/IniFile.h"
#include "settings/AppPaths.h"
#include "settings/Globals.h"
#include "settings/ResStr.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/MainFixture.h"

#include <QAction>
#include <QMenu>

#include <filesystem>
#include <fstream>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TfrmMain;

// One menu row as seen by the user; the defaulted == lets whole menus be compared as vectors in
// menu order.
struct Item {
    std::string caption;
    bool checked;
    bool operator==(const Item&) const = default;
};

std::vector<Item> itemsOf(const QMenu* menu)
{
    std::vector<Item> items;
    for (const QAction* a : menu->actions())
        items.push_back({a->text().toStdString(), a->isChecked()});
    return items;
}

// Returns the first action whose text matches exactly, or nullptr when no item has that caption.
QAction* itemNamed(const QMenu* menu, const char* caption)
{
    for (QAction* a : menu->actions())
        if (a->text() == caption)
            return a;
    return nullptr;
}

std::string languageInIni(const std::string& file)
{
    platform::IniFile ini;
    ini.load(file);
    // "(none)" is returned when the key is absent, so a missing entry differs from every real file
    // name.
    return ini.readString("General", "Language", "(none)");
}

class MainLanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureQApplication();
        folder = f.dir().path() / "Lang";
        // A directory named like a language file must not become a menu item: the expected menus
        // have no "folder".
        fs::create_directories(folder / "folder.ini"); // a folder is no language
        // The shipped english.ini is copied before LanguageFolder is repointed, because the source
        // path is read from that same global.
        fs::copy_file(fs::path(settings::LanguageFolder) / "english.ini", folder / "english.ini");
        // A dotted name: its item is captioned "pt", yet choosing it must still select the whole
        // file pt.br.ini.
        std::ofstream(folder / "pt.br.ini")
            << "[LANGRES]\nIDS_MAIN_BUTTON_CLOSE=Sair\nIDS_MAIN_MENU_LANGUAGE=Idioma\n";
        std::ofstream(folder / "Deutsch.ini") << "[LANGRES]\nIDS_MAIN_BUTTON_CLOSE=Beenden\n";
        // Only .ini files are languages; this one must be left out.
        std::ofstream(folder / "notes.txt") << "not a language\n";
        settings::LanguageFolder = folder.string() + "/";
        f.window().RefreshLanguageMenu();
    }
    // SetUp changed the global LanguageFolder, so each test ends by going back to the built-in
    // language.
    void TearDown() override { settings::restoreBuiltInLanguage(); }

    MainFixture f;
    fs::path folder;
};

TEST_F(MainLanguageTest, ItemsAreSortedAndNamedAfterTheirFilesWithTheCurrentTicked)
{
    // english is ticked because it is the language in use when the menu is built.
    EXPECT_EQ(itemsOf(f.window().LanguageMenu()),
              (std::vector<Item>{{"Deutsch", false}, {"english", true}, {"pt", false}}));
}

TEST_F(MainLanguageTest, ChoosingOneTicksItAloneRelabelsTheWindowAndIsReadAtTheNextStart)
{
    TfrmMain& w = f.window();
    ASSERT_EQ(w.mnuExit->text().toStdString(), "Exit");
    // Deutsch.ini has no text for the language item: it shows English, not
    // the text of the language chosen before it.
    struct Case {
        const char* caption;
        const char* file;
        const char* exitText;
        const char* languageText;
    };
    // Deutsch is chosen right after pt, so its missing IDS_MAIN_MENU_LANGUAGE must give "Language"
    // rather than keep "Idioma".
    for (const Case& c :
         {Case{"pt", "pt.br.ini", "Sair", "Idioma"}, Case{"Deutsch", "Deutsch.ini", "Beenden", "Language"},
          Case{"english", "english.ini", "Exit", "Language"}}) {
        SCOPED_TRACE(c.file);
        QAction* item = itemNamed(w.LanguageMenu(), c.caption);
        ASSERT_NE(item, nullptr);
        item->trigger();
        // Exactly one item is ticked after each choice: the one just triggered.
        for (const QAction* a : w.LanguageMenu()->actions())
            EXPECT_EQ(a->isChecked(), a == item) << a->text().toStdString();
        EXPECT_EQ(w.mnuExit->text().toStdString(), c.exitText);
        EXPECT_EQ(w.mnuLanguage->text().toStdString(), c.languageText);
        // The global holds the full path, while Capture.ini holds only the file name, such as
        // pt.br.ini.
        EXPECT_EQ(settings::GlobalVars.LanguageFile, (folder / c.file).string());
        EXPECT_EQ(languageInIni(f.settingsFile()), c.file);
    }

    itemNamed(w.LanguageMenu(), "pt")->trigger();
    MainSetup again = simulatedDevices();
    // Restarting the fixture reads Capture.ini again, so the name found at start is the one the
    // menu wrote.
    f.start(again);
    EXPECT_EQ(settings::LanguageFileName, "pt.br.ini");
}

TEST_F(MainLanguageTest, AnItemWhoseFileIsGoneChangesNothing)
{
    TfrmMain& w = f.window();
    // The file is removed after the menu was built, so the item is still there to trigger.
    fs::remove(folder / "Deutsch.ini");
    const std::string before = languageInIni(f.settingsFile());
    itemNamed(w.LanguageMenu(), "Deutsch")->trigger();
    // The ticks, the labels and Capture.ini all stay as they were: english remains current.
    EXPECT_EQ(itemsOf(w.LanguageMenu()),
              (std::vector<Item>{{"Deutsch", false}, {"english", true}, {"pt", false}}));
    EXPECT_EQ(w.mnuExit->text().toStdString(), "Exit");
    EXPECT_EQ(languageInIni(f.settingsFile()), before);
}

} // namespace
} // namespace quorvid::test
