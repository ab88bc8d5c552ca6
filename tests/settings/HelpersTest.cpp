/*
 * Checks the settings helpers: adding a folder separator, free disk space by path or by the
 * storage root, sending mail through a sendmail program found on PATH, and a message box whose
 * buttons carry given captions. Tests change process-wide state (GlobalVars.StorageRoot, PATH
 * through ScopedEnv) and put it back before they end. The dialog test makes one QApplication for
 * the whole process and answers the modal box from timers queued before it opens.
 */
#include "settings/Helpers.h"
#include "settings/Globals.h"

#include "tests/platform/shell/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>

#include <sys/stat.h>

using namespace quorvid::settings;
using quorvid::test::ScopedEnv;
using quorvid::test::TempDir;

namespace {

TEST(AppendBackslash, Table)
{
    // Only a missing separator is added: a folder ending in a backslash keeps it, "C:" gains "/",
    // and an empty folder stays empty.
    const std::pair<std::string, std::string> cases[] = {
        {"/home/u/Videos", "/home/u/Videos/"},
        {"/home/u/Videos/", "/home/u/Videos/"},
        {"C:\\Video\\", "C:\\Video\\"}, // a folder from an old settings file keeps its separator
        {"C:", "C:/"},
        {"/", "/"},
        {"relative/folder", "relative/folder/"},
        {"Ordner mit ä", "Ordner mit ä/"},
        {"", ""}, // an unset folder stays unset rather than becoming "/"
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(AppendBackslash(in), out) << in;
}

TEST(FreeSpace, ByPathInBytesAndMB)
{
    TempDir dir;
    // DiskFreeOf is checked against std::filesystem::space; the 256 MB margin allows for other
    // writers between the two readings.
    const std::int64_t bytes = DiskFreeOf(dir.path().string());
    ASSERT_GT(bytes, 0);
    const auto reference = static_cast<std::int64_t>(std::filesystem::space(dir.path()).available);
    EXPECT_LE(std::llabs(bytes - reference), 256ll * 1024 * 1024);
    // A folder that does not exist yet must still give a figure close to the temp folder's, in
    // whole megabytes.
    const std::int64_t mb = FreeSpaceMBOf((dir / "not/made/yet/").string());
    EXPECT_LE(std::llabs(mb - reference / 1024 / 1024), 256);

    // An empty path asks about the storage root; with no storage root there is no answer.
    GlobalVars.StorageRoot.clear();
    // With an empty path and no storage root, both functions answer -1.
    EXPECT_EQ(DiskFreeOf(""), -1);
    EXPECT_EQ(FreeSpaceMBOf(""), -1);
    // The storage root points at a subfolder not yet made; an empty path now reports that root's
    // space.
    GlobalVars.StorageRoot = (dir / "Quorvid/").string();
    EXPECT_LE(std::llabs(FreeSpaceMBOf("") - reference / 1024 / 1024), 256);
    // Cleared so later tests see no storage root.
    GlobalVars.StorageRoot.clear();
}

TEST(SendMailMAPI, SendsThroughTheLocalSendmail)
{
    TempDir dir;
    // The fake sendmail copies its standard input to the file "message", so the test can read the
    // whole message sent.
    const auto bin =
        dir.write("bin/sendmail", "#!/bin/sh\n/bin/cat > '" + (dir / "message").string() + "'\n");
    ::chmod(bin.c_str(), 0755);
    // PATH holds only the fake bin folder, so this script is the sendmail found.
    ScopedEnv path("PATH", (dir / "bin").string());
    const auto picture = dir.write("AlarmPicture000007.jpg", "picture bytes");

    // Arguments are key=value strings, then a list of attachments; 0 means sent.
    EXPECT_EQ(SendMailMAPI(nullptr, {"to=owner@example.org", "subject=Alarm", "body=text"}, {picture}), 0);
    const std::string message = quorvid::test::readFile(dir / "message");
    EXPECT_NE(message.find("To: owner@example.org\n"), std::string::npos);
    EXPECT_NE(message.find("filename=\"AlarmPicture000007.jpg\""), std::string::npos);
    EXPECT_NE(message.find("cGljdHVyZSBieXRlcw=="), std::string::npos); // the picture, base64

    // A subject with a line break would add a header of its own; the call must refuse it with a
    // nonzero result and a detail naming Subject.
    std::string detail;
    EXPECT_NE(
        SendMailMAPI(nullptr, {"to=owner@example.org", "subject=Alarm\nBcc: x@example.org"}, {}, &detail), 0);
    EXPECT_NE(detail.find("Subject"), std::string::npos) << detail;
}

TEST(SendMailMAPI, NoMailSystemIsOne)
{
    // A sendmail at a fixed path would be found without PATH, so the test cannot run on such a
    // machine.
    for (const char* fixed : {"/usr/sbin/sendmail", "/usr/lib/sendmail"}) {
        if (std::filesystem::exists(fixed))
            GTEST_SKIP() << "this machine has " << fixed;
    }
    TempDir empty;
    ScopedEnv path("PATH", empty.path().string());
    // With no sendmail anywhere the result is 1.
    EXPECT_EQ(SendMailMAPI(nullptr, {"to=owner@example.org", "subject=Alarm"}), 1);
}

TEST(MessageDlgWithCaptions, CaptionsAndResult)
{
    // Static, because QApplication keeps argc and argv by reference and they must outlive it.
    static int argc = 1;
    static char name[] = "helpers_test";
    static char* argv[] = {name, nullptr};
    // Only one QApplication may exist; a static made once serves every later call.
    if (!QCoreApplication::instance())
        static QApplication app(argc, argv);

    // Fewer captions than buttons: nothing shown, 0.
    EXPECT_EQ(MessageDlgWithCaptions("m", "t", TMsgDlgType::Warning, {"OK"},
                                     quorvid::platform::ButtonOK | quorvid::platform::ButtonCancel),
              0);

    std::vector<std::string> seen;
    // Retries every 5 ms until the box is the active modal widget, records every caption, then
    // clicks the one reading "Abbrechen".
    std::function<void()> clickCancel = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(5, clickCancel); // not up yet
            return;
        }
        for (QAbstractButton* b : box->buttons())
            seen.push_back(b->text().toStdString());
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == "Abbrechen")
                b->click();
        }
    };
    // Queued before the modal call, so it runs inside the dialog's own event loop.
    QTimer::singleShot(0, clickCancel);
    const int result =
        MessageDlgWithCaptions("Gerät nicht gefunden", "Warnung", TMsgDlgType::Warning, {"OK!", "Abbrechen"},
                               quorvid::platform::ButtonOK | quorvid::platform::ButtonCancel);
    EXPECT_EQ(result, quorvid::platform::mrCancel);
    // Sorted because the order of buttons depends on the platform style.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"Abbrechen", "OK!"}));
}

} // namespace
