// Copied files as another X client sees them: the three targets a file
// manager reads, and the URLs percent-encoded from the names' bytes.

#include "app/FileListForm.h"
#include "platform/shell/ChildProcess.h"
#include "platform/shell/FileUrl.h"

#include "tests/app/controls/QtTestApp.h"
#include "tests/app/support/XClip.h"

#include <QTest>

#include <gtest/gtest.h>

namespace quorvid::test {
namespace {

// Puts three files on the clipboard, one with name bytes that are not valid UTF-8, and reads them
// back through the xclip program as another X client would. The check covers the advertised target
// list, the exact CRLF-separated text/uri-list with every unsafe byte percent-encoded, and the
// start of the x-special/gnome-copied-files list, which begins with the "copy" verb.
TEST(FileClipboardX11, AnotherClientReadsTheCopiedFiles)
{
    ensureQApplication();
    ASSERT_TRUE(platform::findExecutable("xclip")) << "xclip comes with scripts/install-deps.sh";
    const std::vector<std::string> files = {"/videos/a b.avi", "/videos/a b.jpg",
                                            std::string("/videos/\xE5\xBD\x95-bad\xFF.jpg")};
    app::PutFilesOnClipboard(files);

    const platform::RunResult targets = xclip({"-selection", "clipboard", "-t", "TARGETS", "-o"});
    ASSERT_TRUE(targets.succeeded()) << targets.failure << targets.errors;
    for (const char* target : {"text/uri-list", "x-special/gnome-copied-files", "text/plain"})
        EXPECT_NE(targets.output.find(target), std::string::npos) << target << " in " << targets.output;

    const platform::RunResult uris = xclip({"-selection", "clipboard", "-t", "text/uri-list", "-o"});
    ASSERT_TRUE(uris.succeeded()) << uris.failure << uris.errors;
    EXPECT_EQ(uris.output, "file:///videos/a%20b.avi\r\nfile:///videos/a%20b.jpg\r\n"
                           "file:///videos/%E5%BD%95-bad%FF.jpg\r\n");
    const platform::RunResult gnome =
        xclip({"-selection", "clipboard", "-t", "x-special/gnome-copied-files", "-o"});
    ASSERT_TRUE(gnome.succeeded()) << gnome.failure << gnome.errors;
    EXPECT_EQ(gnome.output.rfind("copy\nfile:///videos/a%20b.avi\n", 0), 0u) << gnome.output;
}

} // namespace
} // namespace quorvid::test
