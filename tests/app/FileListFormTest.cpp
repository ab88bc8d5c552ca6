// The file browser on temporary folders: listing under the thumbnail rule,
// the folder commands, the file actions on awkward names, the grid's events
// and the rename dialog.

#include "app/FileListForm.h"
#include "app/Prompts.h"
#include "app/RenameForm.h"
#include "app/SettingsStore.h"
#include "app/controls/ArButton.h"
#include "app/controls/ThumbnailGrid.h"
#include "platform/shell/ChildProcess.h"
#include "platform/shell/FileUrl.h"
#include "platform/shell/ProgramPaths.h"
#include "settings/Globals.h"

#include "tests/app/controls/PictureFiles.h"
#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/LanguageFixture.h"
#include "tests/platform/shell/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvid::test {
namespace {

namespace fs = std::filesystem;
using app::TFileListForm;
using settings::GlobalVars;
using settings::LangKey;
using settings::TWorkMode;

// Exercises the file browser form against a temporary storage tree and a temporary trash, set up
// through XDG_DATA_HOME. The fixture points every recording mode at its own folders, replaces the
// name prompt, message boxes and host callbacks with recording hooks, and lets each test feed
// answers through the names queue and answerYes. Tests fill the folder combo and list a folder,
// select rows through the grid's selection model, call the form's actions, then compare the files
// on disk, the trash's recorded original paths, the listing and the recorded messages. The trash
// helpers read the Path= lines of the trash's info files.
bool present(const fs::path& p)
{
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// The error_code overloads make a missing or unreadable folder give an empty set rather than
// throwing.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

// The original path an info file of the trash names.
std::string trashedFrom(const fs::path& infoFile)
{
    for (const std::string& line : splitLines(readFile(infoFile)))
        if (line.rfind("Path=", 0) == 0)
            return platform::percentDecode(line.substr(5)).value_or("<malformed>");
    return "<none>";
}

// Every original path in the trash.
std::set<std::string> trashedPaths(const fs::path& trash)
{
    std::set<std::string> paths;
    std::error_code ec;
    // Each trashed item has one file under info, so this gathers one original path per trashed
    // item.
    for (fs::directory_iterator it(trash / "info", ec), end; !ec && it != end; it.increment(ec))
        paths.insert(trashedFrom(it->path()));
    return paths;
}

class BrowserTest : public ::testing::Test {
protected:
    // Storage lives under the test's own temporary folder. Each of the four recording modes gets
    // its default folder created and set as current, folder index 1 (the Default entry in the
    // combo; index 0 lists all), and the filter that shows all files.
    void SetUp() override
    {
        ensureQApplication();
        root = (dir / "store").string() + "/";
        app::SetStorageLayout(GlobalVars, root);
        for (TWorkMode mode :
             {settings::wmDV, settings::wmTV, settings::wmOtherDevices, settings::wmScreenRecord}) {
            fs::create_directories(GlobalVars.DefaultFolder.valueOr(mode, {}));
            GlobalVars.CurrentFolder.set(mode, GlobalVars.DefaultFolder.valueOr(mode, {}));
            GlobalVars.FolderIndex.set(mode, 1);
            GlobalVars.FileFilter.set(mode, settings::ffAll);
        }
        GlobalVars.WorkMode = settings::wmOtherDevices;
        form = std::make_unique<TFileListForm>(nullptr, 2);
        // Records each prompt's caption and offered name, then answers from the names queue. An
        // empty queue answers nullopt, as a cancelled prompt would.
        form->AskName = [this](const std::string& caption,
                               const std::string& name) -> std::optional<std::string> {
            asked.push_back({caption, name});
            if (names.empty())
                return std::nullopt;
            std::optional<std::string> answer = names.front();
            names.pop_front();
            return answer;
        };
        form->Host.SetStoragePath = [this](const std::string& folder) { storagePaths.push_back(folder); };
        form->Host.RecordingFolder = [this] { return recordingFolder; };
        form->Host.ShowFileMenu = [this](const QPoint&) { ++menus; };
        // Records every message text. Questions offering Yes are answered Yes or No according to
        // answerYes, and anything else gets Ok.
        app::SetMessageHookForTesting([this](const app::MessageRequest& r) {
            messages.push_back(r.text);
            if (r.buttons & platform::ButtonYes)
                return answerYes ? int(platform::mrYes) : int(platform::mrNo);
            return int(platform::mrOk);
        });
    }
    void TearDown() override
    {
        // The form is destroyed before its hooks are cleared, and the language is restored, so no
        // state carries into the next test.
        form.reset();
        app::SetMessageHookForTesting({});
        settings::restoreBuiltInLanguage();
    }

    // "root" gives the other-devices mode's root folder, and any other word gives its default
    // folder.
    std::string mode(const char* what) const
    {
        const std::string w = what;
        if (w == "root")
            return GlobalVars.RootFolder.valueOr(settings::wmOtherDevices, {});
        return GlobalVars.DefaultFolder.valueOr(settings::wmOtherDevices, {});
    }
    std::vector<std::string> captions() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < form->EntryCount(); ++i)
            out.push_back(form->EntryCaption(i));
        return out;
    }
    int rowOf(const std::string& caption) const
    {
        for (int i = 0; i < form->EntryCount(); ++i)
            if (form->EntryCaption(i) == caption)
                return i;
        return -1;
    }
    // Selects the given rows and makes the first one current without changing the selection, as a
    // user's click would leave it.
    void select(std::initializer_list<int> rows)
    {
        form->imvViewer->selectionModel()->clearSelection();
        for (int row : rows)
            form->imvViewer->selectionModel()->select(form->imvViewer->Model().index(row),
                                                      QItemSelectionModel::Select);
        if (rows.size() > 0)
            form->imvViewer->selectionModel()->setCurrentIndex(form->imvViewer->Model().index(*rows.begin()),
                                                               QItemSelectionModel::NoUpdate);
    }
    // Sets index 1 (the Default folder), refills the combo and lists it again, so files written
    // since the last listing show up.
    void listDefault()
    {
        GlobalVars.FolderIndex.set(settings::wmOtherDevices, 1);
        form->FillFolderCombo(settings::wmOtherDevices);
        form->ShowKind(settings::wmOtherDevices);
    }
    // Selects a sub-folder in the combo as the user would.
    void chooseFolder(const std::string& name)
    {
        form->FillFolderCombo(settings::wmOtherDevices);
        const int index = form->cmbPath->findText(QString::fromStdString(name));
        ASSERT_GE(index, 2) << name;
        form->cmbPath->setCurrentIndex(index);
        form->cmbPathChange();
    }
    fs::path trash() const { return dir / "data/Trash"; }

    TempDir dir;
    // Declared after dir, so dir already exists when this member's path is built. The trash is
    // therefore made under dir/data.
    ScopedEnv dataHome{"XDG_DATA_HOME", (dir / "data").string()};
    std::string root;
    std::unique_ptr<TFileListForm> form;
    // Answers for AskName, used front first.
    std::deque<std::string> names;
    std::vector<std::pair<std::string, std::string>> asked;
    std::vector<std::string> messages;
    std::vector<std::string> storagePaths;
    std::string recordingFolder;
    // How message-box questions are answered.
    bool answerYes = true;
    // Counts calls of the host's file menu.
    int menus = 0;
};

TEST_F(BrowserTest, ListingFollowsTheThumbnailRuleInNameOrder)
{
    // Files that belong together share a stem. a.jpg is the thumbnail of a.avi and is hidden,
    // while b.jpg has no video and is listed as a picture. notes.txt is never listed.
    const fs::path folder = mode("default");
    writeBytes(folder / "a.avi", "video");
    writeJpeg(folder / "a.jpg");
    writeJpeg(folder / "b.jpg");
    writeBytes(folder / "c.avi", "video without thumbnail, unreadable");
    writeBytes(folder / "d.bmp", encodePicture(32, 24, "BMP"));
    // A video without its thumbnail (one a crash left, or copied here).
    const auto ffmpeg = platform::findExecutable("ffmpeg");
    ASSERT_TRUE(ffmpeg) << "ffmpeg comes with scripts/install-deps.sh";
    // Makes a half-second 64x48 test pattern, so e.avi holds real frames that can be decoded.
    ASSERT_TRUE(
        platform::runProgram({ffmpeg->string(), "-v", "error", "-f", "lavfi", "-i",
                              "testsrc=s=64x48:r=10:d=0.5", "-c:v", "mpeg4", (folder / "e.avi").string()})
            .succeeded());
    writeBytes(folder / "notes.txt", "other");
    // The empty name a running recording reserved, with the thumbnail of
    // its start: no video yet.
    writeBytes(folder / "f.avi", "");
    writeJpeg(folder / "f.jpg");
    struct Case {
        std::uint8_t filter;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {settings::ffAll, {"a.avi", "b.jpg", "c.avi", "d.bmp", "e.avi"}},
        {settings::ffPictures, {"b.jpg", "d.bmp"}},
        {settings::ffVideos, {"a.avi", "c.avi", "e.avi"}},
    };
    for (const Case& c : cases) {
        GlobalVars.FileFilter.set(settings::wmOtherDevices, c.filter);
        listDefault();
        EXPECT_EQ(captions(), c.expected) << int(c.filter);
    }
    // A video's entry takes its picture from its thumbnail; one without a
    // thumbnail from its own first picture, and a video that has none shows
    // the placeholder.
    EXPECT_EQ(form->EntryImageFile(0), (folder / "a.jpg").string());
    EXPECT_EQ(form->EntryMediaPath(0), (folder / "a.avi").string());
    EXPECT_EQ(form->EntryImageFile(2), (folder / "e.avi").string());
    EXPECT_EQ(form->EntryMediaPath(2), (folder / "e.avi").string());
    app::ThumbnailModel& model = form->imvViewer->Model();
    // Waits up to 30 seconds for every picture to finish loading before the states are checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.PendingCount() == 0; }, 30000));
    EXPECT_EQ(model.At(1)->state, app::ThumbnailModel::State::Placeholder);
    EXPECT_EQ(model.At(2)->state, app::ThumbnailModel::State::Ready);
    EXPECT_FALSE(model.At(2)->picture.isNull());

    // Case-insensitive order, whatever the file system returns.
    GlobalVars.FileFilter.set(settings::wmOtherDevices, settings::ffPictures);
    for (const char* name : {"Zeta.jpg", "alpha.JPG", "Beta.bmp", "_under.jpg"})
        writeJpeg(folder / name);
    listDefault();
    // The order ignores case, so "b.jpg" comes before "Beta.bmp" ('.' sorts before 'e') and
    // "alpha.JPG" before "b.jpg".
    EXPECT_EQ(captions(), (std::vector<std::string>{"_under.jpg", "alpha.JPG", "b.jpg", "Beta.bmp", "d.bmp",
                                                    "Zeta.jpg"}));
}

TEST_F(BrowserTest, AllListsEveryDepthWithoutFollowingLinks)
{
    const fs::path rootFolder = mode("root");
    writeJpeg(rootFolder / "Default/one.jpg");
    writeJpeg(rootFolder / "Sub/two.jpg");
    writeJpeg(rootFolder / "Sub/Deeper/Deepest/three.jpg");
    // A link back to the root would make a walk that follows links never end, and the link to
    // "outside" would bring four.jpg into the listing.
    fs::create_directory_symlink(rootFolder, rootFolder / "Sub/loop");
    writeJpeg(dir / "outside/four.jpg");
    fs::create_directory_symlink(dir / "outside", rootFolder / "linked");
    // Index 0 selects the All entry, which lists every depth under the root.
    GlobalVars.FolderIndex.set(settings::wmOtherDevices, 0);
    form->FillFolderCombo(settings::wmOtherDevices);
    form->ShowKind(settings::wmOtherDevices);
    std::vector<std::string> listed = captions();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"one.jpg", "three.jpg", "two.jpg"}));
    form->UpdatePathText(settings::wmOtherDevices);
    // Even under All, the storage path text shows the default folder.
    EXPECT_EQ(form->txtStoragePath->text().toStdString(), mode("default"));
}

TEST_F(BrowserTest, BadFilesAppearWithPlaceholdersAndNoHang)
{
    const fs::path folder = mode("default");
    const std::string jpeg = encodePicture(320, 240, "JPG");
    writeJpeg(folder / "good.jpg");
    writeBytes(folder / "empty.jpg", "");
    writeBytes(folder / "truncated.jpg", jpeg.substr(0, 20));
    writeBytes(folder / "fake.jpg", "<html>not a picture</html>");
    // A header that claims a 60000 by 60000 picture, which must end as a placeholder rather than
    // being decoded in full.
    writeBytes(folder / "bomb.bmp", hugeBmpHeader(60000, 60000));
    // Opening a FIFO for reading blocks until a writer appears, so this file checks that the
    // listing and loading do not wait on it.
    ASSERT_EQ(::mkfifo((folder / "fifo.jpg").c_str(), 0600), 0);
    fs::create_directory(folder / "y.avi"); // a folder is no video
    writeJpeg(folder / "y.jpg");
    listDefault();
    EXPECT_EQ(captions(), (std::vector<std::string>{"bomb.bmp", "empty.jpg", "fake.jpg", "fifo.jpg",
                                                    "good.jpg", "truncated.jpg", "y.jpg"}));
    app::ThumbnailModel& model = form->imvViewer->Model();
    // Ten seconds is the limit for the "no hang" part of the test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.PendingCount() == 0; }, 10000));
    for (int row = 0; row < model.rowCount(); ++row) {
        const bool good = model.At(row)->caption == "good.jpg" || model.At(row)->caption == "y.jpg";
        EXPECT_EQ(model.At(row)->state,
                  good ? app::ThumbnailModel::State::Ready : app::ThumbnailModel::State::Placeholder)
            << model.At(row)->caption;
    }
}

// Names a recording may carry; each is used with its own bytes.
const std::vector<std::pair<const char*, std::string>>& awkwardStems()
{
    // A function-local static, so every call yields the same list in the same order. Each stem is
    // used exactly as these bytes. 251 x's plus ".avi" makes a 255-byte name, the usual limit for
    // one name on Linux file systems.
    static const std::vector<std::pair<const char*, std::string>> stems = {
        {"cjk", "\xE5\xBD\x95\xE5\x83\x8F"},
        {"emoji", "\xF0\x9F\x8E\xA5 take"},
        {"combining", "Cafe\xCC\x81"},
        {"not utf-8", std::string("bad\xFF\xFE")},
        {"255 bytes", std::string(251, 'x')},
        {"leading dash", "-rf"},
        {"newline", "two\nlines"},
    };
    return stems;
}

TEST_F(BrowserTest, AwkwardNamesListCopyRenameAndDeleteWithTheirOwnBytes)
{
    const fs::path folder = mode("default");
    for (const auto& [label, stem] : awkwardStems()) {
        // Each video holds its label, so after the renames its content shows which file it was.
        writeBytes(folder / (stem + ".avi"), label);
        writeJpeg(folder / (stem + ".jpg"));
    }
    listDefault();
    ASSERT_EQ(form->EntryCount(), static_cast<int>(awkwardStems().size()));
    for (const auto& [label, stem] : awkwardStems()) {
        const int row = rowOf(stem + ".avi");
        ASSERT_GE(row, 0) << label;
        EXPECT_EQ(form->EntryMediaPath(row), (folder / (stem + ".avi")).string()) << label;

        // Copy: the video and its thumbnail, percent-encoded from the bytes.
        select({row});
        form->CopySelected();
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(mime, nullptr);
        const QByteArray uris = mime->data("text/uri-list");
        // The list holds the video and then its thumbnail, each CRLF-terminated and encoded by
        // platform::fileUrl from the raw path bytes.
        EXPECT_EQ(uris.toStdString(), platform::fileUrl(folder / (stem + ".avi")) + "\r\n" +
                                          platform::fileUrl(folder / (stem + ".jpg")) + "\r\n")
            << label;
        EXPECT_TRUE(mime->hasFormat("x-special/gnome-copied-files"));
        EXPECT_TRUE(mime->hasFormat("text/plain"));
    }
    // Rename each to a plain name and back again to its own bytes; a name
    // with a line break can be left but not typed.
    std::set<std::string> expected;
    for (const auto& [label, stem] : awkwardStems()) {
        int row = rowOf(stem + ".avi");
        select({row});
        names = {"plain"};
        // Renaming the video must move its thumbnail along with it.
        form->RenameSelected();
        ASSERT_TRUE(present(folder / "plain.avi")) << label;
        EXPECT_TRUE(present(folder / "plain.jpg")) << label;
        EXPECT_EQ(readFile(folder / "plain.avi"), label);
        names = {stem + ".avi"};
        row = rowOf("plain.avi");
        ASSERT_GE(row, 0);
        select({row});
        messages.clear();
        form->RenameSelected();
        // A stem with a line break cannot be typed as a new name. The rename back is refused with
        // one message, and the file stays "plain".
        const bool typeable = stem.find('\n') == std::string::npos;
        const std::string now = typeable ? stem : "plain";
        EXPECT_EQ(messages.size(), typeable ? 0u : 1u) << label;
        EXPECT_EQ(readFile(folder / (now + ".avi")), label) << label;
        EXPECT_TRUE(present(folder / (now + ".jpg"))) << label;
        EXPECT_EQ(form->EntryImageFile(rowOf(now + ".avi")), (folder / (now + ".jpg")).string());
        expected.insert((folder / (now + ".avi")).string());
        expected.insert((folder / (now + ".jpg")).string());
    }
    // Delete all: every video and thumbnail goes to the trash under its own path.
    form->imvViewer->selectAll();
    form->DeleteSelected();
    EXPECT_EQ(form->EntryCount(), 0);
    EXPECT_EQ(trashedPaths(trash()), expected);
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST_F(BrowserTest, OpenPassesEachFileAsOneUrl)
{
    const fs::path bin = dir / "bin";
    writeBytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> \"$ARGS_OUT\"\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const fs::path out = dir / "args";
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    ScopedEnv argsOut("ARGS_OUT", out.string());
    const fs::path folder = mode("default");
    writeJpeg(folder / "-rf.jpg");
    writeBytes(folder / "clip.avi", "v");
    writeJpeg(folder / "clip.jpg");
    listDefault();
    // Double click in a device mode opens the selection.
    select({rowOf("-rf.jpg"), rowOf("clip.avi")});
    form->imvViewerDblClick();
    // Two launches with one argument each write four lines. They are sorted because the two
    // launches may finish in either order. Passing "-rf.jpg" as a file URL keeps it from being
    // read as an option.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return splitLines(present(out) ? readFile(out) : "").size() == 4; }, 10000));
    std::vector<std::string> lines = splitLines(readFile(out));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"1", "1", platform::fileUrl(folder / "-rf.jpg"),
                                               platform::fileUrl(folder / "clip.avi")}));
    // In the home mode nothing happens.
    fs::remove(out);
    GlobalVars.WorkMode = settings::wmHome;
    form->imvViewerDblClick();
    // Gives a launch 200 ms to happen before checking that none did.
    QTest::qWait(200);
    EXPECT_FALSE(present(out));
}

TEST_F(BrowserTest, NewFolderOffersTheNextNumberAndRefusesBadNames)
{
    const fs::path rootFolder = mode("root");
    fs::create_directory(rootFolder / "New1");
    form->FillFolderCombo(settings::wmOtherDevices);
    // "new1" differs only in case from the existing New1 and is refused with one message. The
    // prompt then comes back offering "New2", which is accepted.
    names = {"new1", "New2"};
    form->NewFolder();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], (std::pair<std::string, std::string>{"New Folder", "New1"}));
    EXPECT_EQ(asked[1].second, "New2");
    EXPECT_EQ(messages, (std::vector<std::string>{"The Folder Name Existed"}));
    EXPECT_TRUE(fs::is_directory(rootFolder / "New2"));
    // The new folder becomes the combo's current item and the mode's current folder, and the host
    // receives it, ending in a slash.
    EXPECT_EQ(form->cmbPath->currentText().toStdString(), "New2");
    EXPECT_EQ(GlobalVars.CurrentFolder.valueOr(settings::wmOtherDevices, {}),
              (rootFolder / "New2").string() + "/");
    ASSERT_FALSE(storagePaths.empty());
    EXPECT_EQ(storagePaths.back(), (rootFolder / "New2").string() + "/");

    // Names that would be the root, leave it, or take the mode's own folder.
    const std::set<std::string> before = namesIn(rootFolder);
    struct Bad {
        std::string name;
        const char* message;
    };
    // Empty, dot, dot-dot, slash and tab names fail outright. Names matching the Default entry in
    // any case are reported as already existing. None of them may change the root's contents.
    const Bad bads[] = {
        {"", "Create new item failed!"},          {".", "Create new item failed!"},
        {"..", "Create new item failed!"},        {"a/b", "Create new item failed!"},
        {"../escape", "Create new item failed!"}, {"tab\tname", "Create new item failed!"},
        {"Default", "The Folder Name Existed"}, // the combo's own item
        {"default", "The Folder Name Existed"},
    };
    for (const Bad& bad : bads) {
        messages.clear();
        names = {bad.name};
        form->NewFolder();
        EXPECT_EQ(messages, (std::vector<std::string>{bad.message})) << bad.name;
        EXPECT_EQ(namesIn(rootFolder), before) << bad.name;
    }
    // Nothing may be created outside the root by "../escape".
    EXPECT_FALSE(present(dir / "store/escape"));
    // Under a translated program "Default"'s caption is taken, and the real
    // "Default" is still refused.
    form->cmbPath->setItemText(1, "Standard");
    messages.clear();
    names = {"Standard", "Default"};
    form->NewFolder();
    EXPECT_EQ(messages, (std::vector<std::string>{"The Folder Name Existed", "Create new item failed!"}));
    EXPECT_EQ(namesIn(rootFolder), before);
}

TEST_F(BrowserTest, RenameFolderNeverReplacesAndWaitsForTheRecording)
{
    const fs::path rootFolder = mode("root");
    writeJpeg(rootFolder / "Sub1/a.jpg");
    writeJpeg(rootFolder / "Other/b.jpg");
    chooseFolder("Sub1");
    EXPECT_EQ(captions(), (std::vector<std::string>{"a.jpg"}));

    // A recording goes into the folder: nothing changes.
    recordingFolder = (rootFolder / "Sub1").string() + "/";
    names = {"Renamed"};
    form->RenameFolder();
    EXPECT_TRUE(fs::is_directory(rootFolder / "Sub1"));
    EXPECT_EQ(messages.size(), 1u);
    recordingFolder.clear();

    // Onto an existing folder, or out of the root: refused.
    for (const std::string taken : {"Other", "../Sub1", "Default"}) {
        messages.clear();
        names = {taken};
        form->RenameFolder();
        EXPECT_EQ(messages, (std::vector<std::string>{"Rename Failed!"})) << taken;
        EXPECT_EQ(readFile(rootFolder / "Other/b.jpg").empty(), false);
        EXPECT_TRUE(fs::is_directory(rootFolder / "Sub1")) << taken;
    }
    names = {"Renamed"};
    form->RenameFolder();
    EXPECT_TRUE(present(rootFolder / "Renamed/a.jpg"));
    EXPECT_FALSE(present(rootFolder / "Sub1"));
    EXPECT_EQ(form->cmbPath->currentText().toStdString(), "Renamed");
    EXPECT_EQ(GlobalVars.CurrentFolder.valueOr(settings::wmOtherDevices, {}),
              (rootFolder / "Renamed").string() + "/");
    EXPECT_EQ(storagePaths.back(), (rootFolder / "Renamed").string() + "/");
}

TEST_F(BrowserTest, FolderNamesThatAreNotUtf8KeepTheirBytes)
{
    const fs::path rootFolder = mode("root");
    const std::string raw = std::string("bad\xFF\xFE");
    writeJpeg(rootFolder / raw / "a.jpg");
    // The main window fills the combo with texts only.
    form->cmbPath->clear();
    for (const char* text : {"All", "Default"})
        form->cmbPath->addItem(text);
    // fromUtf8 cannot keep invalid bytes, so the combo text no longer matches the folder's name.
    // The expected current folder still holds the raw bytes.
    form->cmbPath->addItem(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
    form->cmbPath->setCurrentIndex(2);
    form->cmbPathChange();
    EXPECT_EQ(GlobalVars.CurrentFolder.valueOr(settings::wmOtherDevices, {}),
              (rootFolder / raw).string() + "/");
    EXPECT_EQ(captions(), (std::vector<std::string>{"a.jpg"}));
    names = {"Good"};
    form->RenameFolder();
    EXPECT_TRUE(present(rootFolder / "Good/a.jpg"));
    form->DeleteFolder();
    EXPECT_FALSE(present(rootFolder / "Good"));
    // The folder's file is trashed under the folder's new name.
    EXPECT_EQ(trashedPaths(trash()), (std::set<std::string>{(rootFolder / "Good/a.jpg").string()}));
}

TEST_F(BrowserTest, DeleteFolderAsksInEveryModeAndMovesTheContentToTheTrash)
{
    // The refusal and the question in the language's words.
    installDistinctLanguage();
    // The whole sequence runs once for each recording mode, with the distinct language installed
    // so messages can be compared with Lang and FormatText.
    for (TWorkMode m : {settings::wmDV, settings::wmTV, settings::wmOtherDevices, settings::wmScreenRecord}) {
        SCOPED_TRACE(int(m));
        GlobalVars.WorkMode = m;
        const fs::path rootFolder = GlobalVars.RootFolder.valueOr(m, {});
        const fs::path sub = rootFolder / "Sub";
        writeBytes(sub / "a.avi", "a");
        writeJpeg(sub / "a.jpg");
        writeBytes(dir / "target" / std::to_string(m) / "keep.avi", "k");
        // A link to a folder outside the tree, whose content must survive when the link itself is
        // trashed.
        fs::create_directory_symlink(dir / "target" / std::to_string(m), sub / "link");
        form->FillFolderCombo(m);
        form->cmbPath->setCurrentIndex(form->cmbPath->findText("Sub"));
        form->cmbPathChange();

        // Refused while a recording goes there; no question asked.
        messages.clear();
        recordingFolder = sub.string() + "/";
        form->DeleteFolder();
        // While recording into the folder, deletion is refused with only the folder-in-use message
        // and no question.
        EXPECT_EQ(messages, std::vector<std::string>{settings::Lang(LangKey::MSG_MAIN_FOLDERINUSE)});
        EXPECT_TRUE(present(sub / "a.avi"));
        recordingFolder.clear();

        // The question, answered No.
        messages.clear();
        answerYes = false;
        form->DeleteFolder();
        // The No answer leaves everything in place, and the only message is the question naming
        // the folder.
        EXPECT_EQ(messages,
                  std::vector<std::string>{settings::FormatText(LangKey::MSG_MAIN_FOLDERTOTRASH, {"Sub"})});
        EXPECT_TRUE(present(sub / "a.avi"));

        answerYes = true;
        form->DeleteFolder();
        EXPECT_FALSE(present(sub));
        EXPECT_EQ(form->cmbPath->findText("Sub"), -1);
        const std::set<std::string> trashed = trashedPaths(trash());
        // The link is trashed as a link under its own path, and keep.avi in its target stays
        // untouched.
        for (const char* name : {"a.avi", "a.jpg", "link"})
            EXPECT_EQ(trashed.count((sub / name).string()), 1u) << name;
        EXPECT_EQ(readFile(dir / "target" / std::to_string(m) / "keep.avi"), "k");
        // The mode no longer points at the deleted folder.
        EXPECT_NE(GlobalVars.CurrentFolder.valueOr(m, {}), sub.string() + "/");
        EXPECT_TRUE(fs::is_directory(rootFolder));
        // Empties the trash so the next mode's check sees only its own items.
        fs::remove_all(trash());
    }
}

TEST_F(BrowserTest, DeleteTrashesTheVideoBeforeItsThumbnail)
{
    const fs::path folder = mode("default");
    writeBytes(folder / "x.avi", "x");
    writeJpeg(folder / "x.jpg");
    writeJpeg(folder / "p.jpg");
    listDefault();
    select({rowOf("x.avi"), rowOf("p.jpg")});
    form->DeleteSelected();
    EXPECT_EQ(form->EntryCount(), 0);
    // The video, its thumbnail and the separate picture all end in the trash.
    EXPECT_EQ(trashedPaths(trash()),
              (std::set<std::string>{(folder / "x.avi").string(), (folder / "x.jpg").string(),
                                     (folder / "p.jpg").string()}));
    EXPECT_TRUE(messages.empty()); // the trash can be undone: no question
}

TEST_F(BrowserTest, UnusableTrashAsksBeforeDeletingForGood)
{
    writeBytes(dir / "blocker", "a file where the data folder should be");
    // XDG_DATA_HOME lies under a regular file, so no trash folder can be made there.
    ScopedEnv brokenTrash("XDG_DATA_HOME", (dir / "blocker/data").string());
    const fs::path folder = mode("default");
    installDistinctLanguage();
    // Each round rewrites the files and lists again. No keeps both the video and its thumbnail,
    // and Yes deletes both for good.
    for (bool yes : {false, true}) {
        writeBytes(folder / "x.avi", "x");
        writeJpeg(folder / "x.jpg");
        listDefault();
        select({rowOf("x.avi")});
        messages.clear();
        answerYes = yes;
        form->DeleteSelected();
        // One question, naming the video, is asked on both rounds before anything is removed.
        EXPECT_EQ(messages, std::vector<std::string>{
                                settings::FormatText(LangKey::MSG_MAIN_TRASHREFUSEDFILE, {"x.avi"})});
        EXPECT_EQ(present(folder / "x.avi"), !yes);
        // The thumbnail stays while its video does.
        EXPECT_EQ(present(folder / "x.jpg"), !yes);
        EXPECT_EQ(form->EntryCount(), yes ? 0 : 1);
    }
}

TEST_F(BrowserTest, RenameKeepsTheThumbnailWithItsVideoAndNeverReplaces)
{
    const fs::path folder = mode("default");
    struct Case {
        const char* entered;
        bool renamed;
        const char* video; // the video afterwards
    };
    // Each row starts from the same four files: x.avi and x.jpg, z.avi and z.jpg. "video" names
    // where x's content must end up.
    const Case cases[] = {
        {"y.avi", true, "y.avi"},    {"X.AVI", false, "x.avi"}, // the same name in other case: nothing to do
        {"z.avi", false, "x.avi"},                              // z.avi exists
        {"z.jpg", false, "x.avi"}, // z.jpg exists: it would become the thumbnail's place
        {"w", true, "w.avi"},      // no extension: the video keeps .avi
        {"a/b.avi", false, "x.avi"}, {"..", false, "x.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entered);
        fs::remove_all(folder);
        writeBytes(folder / "x.avi", "x");
        writeJpeg(folder / "x.jpg");
        writeBytes(folder / "z.avi", "z");
        writeJpeg(folder / "z.jpg");
        listDefault();
        select({rowOf("x.avi")});
        names = {c.entered};
        messages.clear();
        form->RenameSelected();
        EXPECT_EQ(readFile(folder / c.video), "x");
        // Strips the four characters of ".avi" to get the stem the thumbnail must share.
        const std::string stem = std::string(c.video).substr(0, std::string(c.video).size() - 4);
        EXPECT_TRUE(present(folder / (stem + ".jpg")));
        EXPECT_EQ(readFile(folder / "z.avi"), "z");
        // Four names afterwards means nothing was overwritten, lost or added.
        EXPECT_EQ(namesIn(folder).size(), 4u);
        const int row = rowOf(c.video);
        ASSERT_GE(row, 0);
        EXPECT_EQ(form->EntryImageFile(row), (folder / (stem + ".jpg")).string());
        // Each refused rename shows one message. A name that differs only in case is dropped
        // silently.
        EXPECT_EQ(messages.size(), (!c.renamed && std::string(c.entered) != "X.AVI") ? 1u : 0u);
    }
    // A picture keeps its kind too.
    writeJpeg(folder / "p.jpg");
    listDefault();
    select({rowOf("p.jpg")});
    // Without an extension the picture keeps ".jpg", just as a video keeps ".avi".
    names = {"q"};
    form->RenameSelected();
    EXPECT_TRUE(present(folder / "q.jpg"));
    EXPECT_EQ(form->EntryImageFile(rowOf("q.jpg")), (folder / "q.jpg").string());
}

TEST_F(BrowserTest, RightButtonFollowsTheSelectionRules)
{
    const fs::path folder = mode("default");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        writeJpeg(folder / name);
    listDefault();
    // The form must be shown and exposed so the entries have screen rectangles the clicks can hit.
    form->resize(500, 400);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    struct Case {
        std::vector<int> before;
        int under;
        std::vector<int> after;
        bool menu;
    };
    const Case cases[] = {
        {{}, 1, {}, false},        // nothing selected: nothing happens
        {{0}, 2, {2}, true},       // one selected: the entry under the pointer
        {{0, 1}, 1, {0, 1}, true}, // under the pointer is one of them: only the menu
        {{0, 1}, 3, {3}, true},    // another entry: it alone
        {{0}, -1, {0}, true},      // empty space
    };
    for (const Case& c : cases) {
        form->imvViewer->selectionModel()->clearSelection();
        for (int row : c.before)
            form->imvViewer->selectionModel()->select(form->imvViewer->Model().index(row),
                                                      QItemSelectionModel::Select);
        menus = 0;
        // Clicks the centre of the given entry, or 5 pixels in from the viewport's bottom-right
        // corner when the row is -1, a spot used as empty space.
        const QPoint at =
            c.under >= 0
                ? form->imvViewer->visualRect(form->imvViewer->Model().index(c.under)).center()
                : QPoint(form->imvViewer->viewport()->width() - 5, form->imvViewer->viewport()->height() - 5);
        QTest::mouseClick(form->imvViewer->viewport(), Qt::RightButton, {}, at);
        std::vector<int> after = form->imvViewer->SelectedRowsInOrder();
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, c.after) << c.under;
        EXPECT_EQ(menus, c.menu ? 1 : 0) << c.under;
    }
}

TEST_F(BrowserTest, BrowseModeClickShowsTheMediaFile)
{
    const fs::path folder = mode("default");
    writeBytes(folder / "x.avi", "x");
    writeJpeg(folder / "x.jpg");
    writeJpeg(folder / "p.jpg");
    listDefault();
    // In file-browse mode, a left click on an entry sends its media path to ShowFile, with true
    // for a video. Return asks the host to play the selection.
    GlobalVars.WorkMode = settings::wmFileBrowse;
    std::vector<std::pair<std::string, bool>> shown;
    form->Host.ShowFile = [&](const std::string& path, bool video) { shown.emplace_back(path, video); };
    int played = 0;
    form->Host.PlaySelectedFiles = [&] { ++played; };
    form->resize(500, 400);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Empty space with nothing selected: no entry to show.
    QTest::mouseClick(
        form->imvViewer->viewport(), Qt::LeftButton, {},
        QPoint(form->imvViewer->viewport()->width() - 5, form->imvViewer->viewport()->height() - 5));
    EXPECT_TRUE(shown.empty());
    for (const char* name : {"x.avi", "p.jpg"}) {
        QTest::mouseClick(form->imvViewer->viewport(), Qt::LeftButton, {},
                          form->imvViewer->visualRect(form->imvViewer->Model().index(rowOf(name))).center());
    }
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, bool>>{{(folder / "x.avi").string(), true},
                                                                {(folder / "p.jpg").string(), false}}));
    QTest::keyClick(form->imvViewer, Qt::Key_Return);
    EXPECT_EQ(played, 1);
}

TEST_F(BrowserTest, SelectKindBrowsesAnotherKindsFolders)
{
    // The DV root's Tape1 sub-folder holds the only file the listing should show.
    writeJpeg(GlobalVars.RootFolder.valueOr(settings::wmDV, {}) + "Tape1/t.jpg");
    GlobalVars.WorkMode = settings::wmFileBrowse;
    GlobalVars.FolderIndex.set(settings::wmDV, 0);
    form->SelectKind(settings::wmDV);
    EXPECT_FALSE(form->mniSelect_DV->isEnabled());
    EXPECT_TRUE(form->mniSelect_TV->isEnabled() && form->mniSelect_OD->isEnabled() &&
                form->mniSelect_SR->isEnabled());
    EXPECT_EQ(GlobalVars.RootFolder.valueOr(settings::wmFileBrowse, {}),
              GlobalVars.RootFolder.valueOr(settings::wmDV, {}));
    // Three items: All, Default and Tape1.
    EXPECT_EQ(form->cmbPath->count(), 3);
    EXPECT_EQ(captions(), (std::vector<std::string>{"t.jpg"}));
    // Browsing another kind's folders leaves show-all disabled, and the path text shows that
    // kind's default folder.
    EXPECT_FALSE(form->btnShowAll->isEnabled());
    EXPECT_EQ(form->txtStoragePath->text().toStdString(),
              GlobalVars.DefaultFolder.valueOr(settings::wmDV, {}));
}

TEST(RenameDialog, NameSelectedEnterConfirmsEscapeCancels)
{
    ensureQApplication();
    struct Case {
        std::vector<int> keys; // typed before the final key
        const char* typed;
        int finalKey;
        int result;
        std::string name;
    };
    // SetFileName selects the whole name, so typed text replaces it. Return gives result 1 and
    // Escape gives 2. Backspace on the selection clears it, so Return confirms an empty name.
    const Case cases[] = {
        {{}, "new.avi", Qt::Key_Return, 1, "new.avi"}, // typing replaces the selected name
        {{}, "", Qt::Key_Escape, 2, "old.avi"},
        {{Qt::Key_Backspace}, "", Qt::Key_Return, 1, ""}, // cleared and confirmed: an empty name
    };
    for (const Case& c : cases) {
        app::TfrmRename dialog(nullptr);
        dialog.SetFileName("old.avi");
        EXPECT_EQ(dialog.txtRename->selectedText().toStdString(), "old.avi");
        // open() shows the dialog without blocking, so the simulated keys below reach it.
        dialog.open();
        for (int key : c.keys)
            QTest::keyClick(dialog.txtRename, static_cast<Qt::Key>(key));
        QTest::keyClicks(dialog.txtRename, c.typed);
        QTest::keyClick(dialog.txtRename, static_cast<Qt::Key>(c.finalKey));
        EXPECT_EQ(dialog.result(), c.result) << c.typed;
        EXPECT_FALSE(dialog.isVisible());
        if (c.result == 1) {
            EXPECT_EQ(dialog.FileName(), c.name);
        }
    }
    app::TfrmRename dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Rename");
    EXPECT_EQ(dialog.btnOK->text().toStdString(), "OK");
    // Raw bytes that were not edited come back unchanged.
    dialog.SetFileName(std::string("bad\xFF.avi"));
    EXPECT_EQ(dialog.FileName(), std::string("bad\xFF.avi"));
}

} // namespace
} // namespace quorvid::test
