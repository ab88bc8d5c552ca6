// The main window's file commands reach the browser, and the browser's host
// tells it where a recording goes.

#include "app/FileListForm.h"
#include "app/MainUnit.h"
#include "app/controls/ThumbnailGrid.h"
#include "settings/Globals.h"
#include "tests/app/controls/PictureFiles.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/MainFixture.h"
#include "tests/platform/shell/ScopedEnv.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using settings::GlobalVars;

int rowOf(app::TFileListForm& form, const std::string& caption)
{
    for (int i = 0; i < form.EntryCount(); ++i)
        if (form.EntryCaption(i) == caption)
            return i;
    return -1;
}

void selectOnly(app::TFileListForm& form, const std::string& caption)
{
    form.imvViewer->SelectOnly(rowOf(form, caption));
}

TEST(MainFileActions, CommandsReachTheBrowser)
{
    MainFixture f;
    app::TfrmMain& w = f.window();
    // XDG_DATA_HOME is pointed into the fixture's folder so the trash used by Delete is
    // $XDG_DATA_HOME/Trash, which is where the trashed picture is looked for at the end.
    ScopedEnv dataHome("XDG_DATA_HOME", (f.dir() / "data").string());
    const fs::path folder = f.root() + "OtherDevices/Default/";
    // Three files give two entries: x.jpg is expected to be the video's thumbnail, not an entry of
    // its own, so Rename and Copy must carry it along.
    writeBytes(folder / "x.avi", "x");
    writeJpeg(folder / "x.jpg");
    writeJpeg(folder / "p.jpg");
    GlobalVars.WorkMode = settings::wmOtherDevices;
    GlobalVars.FolderIndex.set(settings::wmOtherDevices, 1);
    w.RefreshFileList();
    app::TFileListForm& form = *w.FileListForm;
    ASSERT_EQ(form.EntryCount(), 2);

    std::vector<std::string> asked;
    // The stub records only the offered name (the second argument) and answers "y" every time; the
    // rename keeps each extension, so x.avi becomes y.avi and x.jpg becomes y.jpg.
    form.AskName = [&](const std::string&, const std::string& name) -> std::optional<std::string> {
        asked.push_back(name);
        return std::string("y");
    };
    // Rename does nothing at home, then renames the video and its thumbnail.
    selectOnly(form, "x.avi");
    // In home mode the command must stop before asking: the stub's list stays empty.
    GlobalVars.WorkMode = settings::wmHome;
    w.mniFile_Rename->trigger();
    EXPECT_TRUE(asked.empty());
    GlobalVars.WorkMode = settings::wmOtherDevices;
    w.mniFile_Rename->trigger();
    EXPECT_EQ(asked, (std::vector<std::string>{"x.avi"}));
    EXPECT_TRUE(fs::exists(folder / "y.avi") && fs::exists(folder / "y.jpg"));

    // Copy puts the video with its thumbnail on the clipboard.
    selectOnly(form, "y.avi");
    w.mniFile_Copy->trigger();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->data("text/uri-list").count("file://"), 2);

    // Delete moves the picture to the trash, without a question.
    selectOnly(form, "p.jpg");
    w.ActionDelete->trigger();
    EXPECT_FALSE(fs::exists(folder / "p.jpg"));
    EXPECT_TRUE(fs::exists(f.dir() / "data/Trash/files/p.jpg"));
    // Two entries before, one after: the deleted picture also leaves the grid.
    EXPECT_EQ(form.EntryCount(), 1);
}

TEST(MainFileActions, FolderOfARecordingCannotBeDeleted)
{
    MainFixture f;
    app::TfrmMain& w = f.window();
    ScopedEnv dataHome("XDG_DATA_HOME", (f.dir() / "data").string());
    const std::string sub = f.root() + "OtherDevices/Sub/";
    writeJpeg(sub + "a.jpg");
    // The host reports no folder until the component has both a storage path and its recording
    // flag set.
    EXPECT_EQ(w.RecordingFolder(), "");
    f.component().SetStoragePath(sub);
    f.component().recording = true;
    EXPECT_EQ(w.RecordingFolder(), sub);

    GlobalVars.WorkMode = settings::wmOtherDevices;
    app::TFileListForm& form = *w.FileListForm;
    w.FillPathCombo(settings::wmOtherDevices);
    form.cmbPath->setCurrentIndex(form.cmbPath->findText("Sub"));
    // cmbPathChange is called directly so the form has Sub as its current folder before
    // DeleteFolder runs.
    form.cmbPathChange();
    form.DeleteFolder();
    EXPECT_TRUE(fs::exists(sub + "a.jpg"));
    ASSERT_FALSE(f.messages().empty());
    EXPECT_NE(f.messages().back().text.find("recording"), std::string::npos);

    // Once the recording is over the question comes (the fixture's answer
    // is no Yes, so the folder stays).
    f.component().recording = false;
    // The message count is taken first so that exactly one new message, the Yes/No question, can
    // be asserted.
    const std::size_t before = f.messages().size();
    form.DeleteFolder();
    ASSERT_EQ(f.messages().size(), before + 1);
    EXPECT_EQ(f.messages().back().buttons, platform::ButtonYes | platform::ButtonNo);
    EXPECT_TRUE(fs::exists(sub + "a.jpg"));
}

} // namespace
} // namespace quorvid::test
