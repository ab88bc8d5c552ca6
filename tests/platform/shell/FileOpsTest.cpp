// File operations of the browser on awkward names: the name check, renames
// that never replace, the trash, detached starts and the clipboard lists.

#include "platform/shell/FileOps.h"
#include "platform/shell/DetachedStart.h"
#include "platform/shell/FileClipboard.h"
#include "platform/shell/FileUrl.h"
#include "platform/shell/Trash.h"

#include "tests/platform/shell/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvid::platform;
using quorvid::test::readFile;
using quorvid::test::ScopedEnv;
using quorvid::test::splitLines;
using quorvid::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Names a user's recordings may carry; each must survive every operation
// byte for byte.
struct AwkwardName {
    // Used only in failure messages and as file contents, so a file that reached the wrong name is
    // noticed.
    const char* label;
    // Raw bytes, which need not be valid UTF-8.
    std::string name;
};

// The "255 bytes" entry is 251 x's plus ".avi", exactly the longest name that checkEntryName
// accepts.
std::vector<AwkwardName> awkwardNames()
{
    return {
        {"plain", "clip.avi"},
        {"cjk", "\xE5\xBD\x95\xE5\x83\x8F.avi"},            // 录像.avi
        {"emoji", "\xF0\x9F\x8E\xA5 take.avi"},             // 🎥 take.avi
        {"combining", "Cafe\xCC\x81.avi"},                  // Café with a combining accent
        {"not utf-8", std::string("bad\xFF\xFE name.avi")}, // bytes no UTF-8 text has
        {"255 bytes", std::string(251, 'x') + ".avi"},
        {"leading dash", "-rf.avi"},
        {"newline", "two\nlines.avi"},
        {"percent and space", "100% done #1.avi"},
    };
}

// symlink_status does not follow links, so a dangling link still counts as present. The error_code
// form returns not_found instead of throwing.
bool present(const fs::path& p)
{
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// The info file's Path= line, decoded back to bytes.
std::string infoPath(const fs::path& infoFile)
{
    // rfind with position 0 only matches at the start, so this finds the first line beginning with
    // "Path=". substr(5) drops that prefix.
    for (const std::string& line : splitLines(readFile(infoFile)))
        if (line.rfind("Path=", 0) == 0) {
            const auto decoded = percentDecode(line.substr(5));
            // The placeholder strings make a failed comparison show why instead of throwing.
            return decoded ? *decoded : "<malformed>";
        }
    return "<missing>";
}

TEST(EntryName, RefusesWhatWouldLeaveTheFolderOrCannotBeStored)
{
    struct Case {
        std::string name;
        NameUse use;
        NameProblem expected;
    };
    // These cases cover NUL, newline, tab and DEL, which are all control characters. A name of 256
    // bytes is too long while 255 passes. "Default" is reserved only as a folder name, in any
    // case, while "...", "-rf", spaces and non-UTF-8 bytes are all allowed.
    const Case cases[] = {
        {"", NameUse::File, NameProblem::Empty},
        {".", NameUse::File, NameProblem::DotName},
        {"..", NameUse::Folder, NameProblem::DotName},
        {"a/b", NameUse::Folder, NameProblem::Separator},
        {"/", NameUse::File, NameProblem::Separator},
        {std::string("a\0b", 3), NameUse::File, NameProblem::ControlChar},
        {"two\nlines", NameUse::File, NameProblem::ControlChar},
        {"tab\there", NameUse::File, NameProblem::ControlChar},
        {"del\x7f", NameUse::File, NameProblem::ControlChar},
        {std::string(256, 'n'), NameUse::File, NameProblem::TooLong},
        {std::string(255, 'n'), NameUse::File, NameProblem::None},
        {"Default", NameUse::Folder, NameProblem::ReservedName},
        {"DEFAULT", NameUse::Folder, NameProblem::ReservedName},
        {"Default", NameUse::File, NameProblem::None},
        {"Defaults", NameUse::Folder, NameProblem::None},
        {"...", NameUse::Folder, NameProblem::None},
        {"-rf", NameUse::Folder, NameProblem::None},
        {"\xE5\xBD\x95\xE5\x83\x8F", NameUse::Folder, NameProblem::None},
        {std::string("bad\xFF"), NameUse::File, NameProblem::None},
        {" New1 ", NameUse::Folder, NameProblem::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkEntryName(c.name, c.use), c.expected) << "name: " << c.name;
        // childPath must return an empty path exactly when the name check reports a problem.
        EXPECT_EQ(childPath("/r/", c.name, c.use).empty(), c.expected != NameProblem::None) << c.name;
    }
    // The folder's trailing slash is not doubled when the child is appended.
    EXPECT_EQ(childPath("/r/", "New1", NameUse::Folder), fs::path("/r/New1"));
}

TEST(EntryName, DirectChildOnlyInsideTheFolder)
{
    struct Case {
        const char* folder;
        const char* path;
        bool expected;
    };
    // Trailing and repeated slashes are tolerated. The folder itself, deeper paths, any "." or
    // ".." component, a sibling sharing the prefix ("/rr") and an empty folder are all refused.
    const Case cases[] = {
        {"/r/", "/r/a", true},     {"/r", "/r/a/", true},     {"/r//", "/r/a", true},
        {"/r/", "/r/", false},     {"/r/", "/r", false},      {"/r/", "/r/a/b", false},
        {"/r/", "/r/../a", false}, {"/r/", "/r/a/..", false}, {"/r/", "/r/./a", false},
        {"/r/", "/s/a", false},    {"/r/", "/rr/a", false},   {"", "/a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isDirectChild(c.folder, c.path), c.expected) << c.folder << " " << c.path;
}

class RenameTest : public testing::TestWithParam<bool> {
protected:
    // Both ways: the kernel's no-replace rename and the fallback for file
    // systems without it.
    bool rename(const fs::path& from, const fs::path& to, std::string* error = nullptr)
    {
        return GetParam() ? detail::renameNoReplaceFallback(from, to, error)
                          : renameNoReplace(from, to, error);
    }
    // Each test gets its own empty temporary folder.
    TempDir dir;
};

TEST_P(RenameTest, EveryNameKeepsItsBytes)
{
    for (const AwkwardName& n : awkwardNames()) {
        // The source is rewritten under the same name each time, and the target is removed
        // afterwards, so every name starts from a clean folder.
        const fs::path from = dir.write("source.avi", n.label);
        const fs::path to = dir / n.name;
        std::string error;
        ASSERT_TRUE(rename(from, to, &error)) << n.label << ": " << error;
        EXPECT_FALSE(present(from)) << n.label;
        EXPECT_EQ(readFile(to), n.label);
        fs::remove(to);
    }
}

TEST_P(RenameTest, NeverReplacesWhatIsThere)
{
    // Each target below already exists in some form, so every rename must fail and change nothing.
    const fs::path x = dir.write("x.avi", "x");
    const fs::path y = dir.write("y.avi", "y");
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "folder");
    dir.write("folder/inside", "i");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    struct Case {
        fs::path from, to;
    };
    const Case cases[] = {
        {x, y},                          // a file onto a file
        {x, dir / "empty"},              // a file onto an empty folder
        {x, dir / "dangling"},           // onto a link that points nowhere
        {dir / "folder", dir / "empty"}, // a folder onto an empty folder
        {dir / "folder", y},             // a folder onto a file
    };
    for (const Case& c : cases) {
        std::string error;
        // errno is cleared before each attempt.
        errno = 0;
        EXPECT_FALSE(rename(c.from, c.to, &error)) << c.from << " -> " << c.to;
        EXPECT_FALSE(error.empty());
    }
    // The failed attempts must leave both files, the folder's contents, the empty folder and the
    // dangling link as they were.
    EXPECT_EQ(readFile(x), "x");
    EXPECT_EQ(readFile(y), "y");
    EXPECT_EQ(readFile(dir / "folder/inside"), "i");
    EXPECT_TRUE(fs::is_directory(dir / "empty"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
}

TEST_P(RenameTest, FoldersAndLinksMoveAsThemselves)
{
    dir.write("folder/inside", "i");
    fs::create_directory(dir / "target");
    fs::create_directory_symlink(dir / "target", dir / "link");
    // A folder moves with its contents. A link is renamed as a link, leaving its target folder in
    // place, and a missing source fails.
    ASSERT_TRUE(rename(dir / "folder", dir / "renamed"));
    EXPECT_EQ(readFile(dir / "renamed/inside"), "i");
    ASSERT_TRUE(rename(dir / "link", dir / "link2"));
    EXPECT_TRUE(fs::is_symlink(dir / "link2"));
    EXPECT_TRUE(fs::is_directory(dir / "target"));
    EXPECT_FALSE(rename(dir / "missing", dir / "other"));
}

INSTANTIATE_TEST_SUITE_P(Ways, RenameTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& paramInfo) {
                             return paramInfo.param ? "LinkFallback" : "Renameat2";
                         });

// A recovered recording takes its reserved name: the empty placeholder
// there goes, anything else there stays and the recording takes the next
// free name.
TEST(MoveIntoPlace, ReplacesOnlyAnEmptyPlaceholder)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::function<void()> occupy; // what is at Clip.avi before
        const char* expected;         // where the recording lands
        const char* kept;             // what Clip.avi holds afterwards
    };
    const fs::path target = dir / "Clip.avi";
    const Case cases[] = {
        {"nothing there", [] {}, "Clip.avi", "recording"},
        {"an empty placeholder", [&] { dir.write("Clip.avi", ""); }, "Clip.avi", "recording"},
        {"another recording", [&] { dir.write("Clip.avi", "other"); }, "Clip-2.avi", "other"},
        {"another recording and its -2",
         [&] {
             dir.write("Clip.avi", "other");
             dir.write("Clip-2.avi", "second");
         },
         "Clip-3.avi", "other"},
        {"a folder", [&] { fs::create_directory(target); }, "Clip-2.avi", nullptr},
        {"a dangling link", [&] { fs::create_symlink(dir / "nowhere", target); }, "Clip-2.avi", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied so each case starts from only what occupy() puts there.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            fs::remove_all(entry.path());
        c.occupy();
        const fs::path from = dir.write("Orvex.rec", "recording");
        std::string error;
        // The returned path is where the recording ended up. With Clip.avi taken it is Clip-2.avi,
        // and with Clip-2.avi also taken it is Clip-3.avi.
        const fs::path landed = moveIntoPlace(from, target, &error);
        EXPECT_EQ(landed, dir / c.expected) << error;
        EXPECT_EQ(readFile(landed), "recording");
        EXPECT_FALSE(present(from)) << "no placeholder is left behind under the old name";
        // kept is null for the folder and the link, where there is no file content to compare.
        if (c.kept) {
            EXPECT_EQ(readFile(target), c.kept);
        }
    }
    fs::remove_all(dir / "Clip.avi");
    std::string error;
    // A missing source gives an empty path and an error text.
    EXPECT_TRUE(moveIntoPlace(dir / "missing.rec", target, &error).empty());
    EXPECT_FALSE(error.empty());
}

TEST(PercentEncoding, RoundTripsRawBytes)
{
    for (const AwkwardName& n : awkwardNames()) {
        // The encoded form may hold only letters, digits, "-._~", "/" and "%", and decoding must
        // give back the exact bytes.
        const std::string encoded = percentEncodePath("/r/" + n.name);
        for (char c : encoded)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) ||
                        std::string_view("-._~/%").find(c) != std::string_view::npos)
                << n.label;
        EXPECT_EQ(percentDecode(encoded), "/r/" + n.name) << n.label;
    }
    // A space becomes %20 and a percent sign becomes %25, while slashes stay as they are.
    EXPECT_EQ(percentEncodePath("/a b/%.jpg"), "/a%20b/%25.jpg");
    EXPECT_EQ(fileUrl("/v/-rf.avi"), "file:///v/-rf.avi");
    // ".." is resolved without touching the disk, so /v/a/../b c.avi becomes /v/b%20c.avi.
    EXPECT_EQ(fileUrl("/v/a/../b c.avi"), "file:///v/b%20c.avi");
    // A lone "%", a single hex digit, a non-hex digit and a bad pair after text are all refused.
    for (const char* bad : {"%", "%4", "%G1", "a%zz"})
        EXPECT_FALSE(percentDecode(bad)) << bad;
}

// Members are built in declaration order. dir must exist before data is derived from it, and
// XDG_DATA_HOME must be set before any test runs, so the trash ends up at data/Trash inside the
// temporary folder. ScopedEnv restores the variable when the fixture goes.
class TrashTest : public testing::Test {
protected:
    TempDir dir;
    fs::path data = dir / "data";
    ScopedEnv dataHome{"XDG_DATA_HOME", data.string()};
    fs::path trash = data / "Trash";
};

TEST_F(TrashTest, EveryNameGoesWithItsOriginalPath)
{
    const fs::path videos = dir / "videos";
    for (const AwkwardName& n : awkwardNames()) {
        const fs::path file = dir.write("videos/" + n.name, n.label);
        const TrashResult r = moveToTrash(file);
        ASSERT_TRUE(r.ok) << n.label << ": " << r.error;
        EXPECT_FALSE(present(file)) << n.label;
        // The info file is the trashed name plus ".trashinfo" and must still fit in 255 bytes. For
        // the 255-byte name that is 265 bytes, so the trashed name must be shorter than the
        // original.
        EXPECT_EQ(r.trashedAs.parent_path(), trash / "files");
        EXPECT_EQ(readFile(r.trashedAs), n.label);
        EXPECT_EQ(r.infoFile, trash / "info" / (r.trashedAs.filename().string() + ".trashinfo"));
        EXPECT_LE(r.infoFile.filename().string().size(), 255u) << n.label;
        EXPECT_EQ(infoPath(r.infoFile), file.string()) << n.label;
        const auto lines = splitLines(readFile(r.infoFile));
        // The info file has three lines: the header, Path= and DeletionDate=. Only the date line's
        // length, 32 characters, is compared, so the actual time does not matter.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "[Trash Info]");
        EXPECT_EQ(lines[2].size(), std::string("DeletionDate=2026-01-01T00:00:00").size()) << lines[2];
    }
}

TEST_F(TrashTest, SameNameTwiceKeepsBoth)
{
    const fs::path first = dir.write("a/clip.avi", "1");
    const fs::path second = dir.write("b/clip.avi", "2");
    const TrashResult r1 = moveToTrash(first);
    const TrashResult r2 = moveToTrash(second);
    ASSERT_TRUE(r1.ok && r2.ok) << r1.error << r2.error;
    // The second clip.avi is trashed under a different name, and its info file still records its
    // own original path.
    EXPECT_NE(r1.trashedAs, r2.trashedAs);
    EXPECT_EQ(readFile(r1.trashedAs), "1");
    EXPECT_EQ(readFile(r2.trashedAs), "2");
    EXPECT_EQ(infoPath(r2.infoFile), second.string());
}

TEST_F(TrashTest, LinkedFolderGoesAsTheLink)
{
    dir.write("target/keep.avi", "k");
    fs::create_directory(dir / "folder");
    fs::create_directory_symlink(dir / "target", dir / "folder/link");
    const TrashResult r = moveToTrash(dir / "folder/link");
    ASSERT_TRUE(r.ok) << r.error;
    // The link goes to the trash as a link, so the file under its target stays. Trashing the
    // target folder afterwards takes its contents with it.
    EXPECT_TRUE(fs::is_symlink(r.trashedAs));
    EXPECT_EQ(readFile(dir / "target/keep.avi"), "k");
    const TrashResult whole = moveToTrash(dir / "target");
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_EQ(readFile(whole.trashedAs / "keep.avi"), "k");
}

TEST_F(TrashTest, MissingDataFolderIsCreatedAndTheFileIsFoundThere)
{
    // The data folder does not exist yet; trashing must create it, and the Trash folder must end
    // up with owner-only permissions (0700).
    ASSERT_FALSE(present(data));
    const fs::path file = dir.write("v/x.avi", "x");
    const TrashResult r = moveToTrash(file);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(readFile(trash / "files/x.avi"), "x");
    EXPECT_EQ(infoPath(trash / "info/x.avi.trashinfo"), file.string());
    EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(TrashTest, UnusableTrashLeavesTheFileInPlace)
{
    dir.write("blocker", "a file where a folder should be");
    const fs::path file = dir.write("v/x.avi", "x");
    // Both trash locations lie under a plain file, so neither can be created. The move must fail
    // with an error and leave the file where it was.
    for (const fs::path& home : {dir / "blocker/data/Trash", dir / "blocker/Trash"}) {
        const TrashResult r = moveToTrash(file, {home, 0});
        EXPECT_FALSE(r.ok) << home;
        EXPECT_FALSE(r.error.empty());
        EXPECT_EQ(readFile(file), "x");
    }
    // Nothing was left behind at the top of the disk either.
    EXPECT_FALSE(present("/.Trash-" + std::to_string(::getuid()) + "/files/x.avi"));
}

TEST_F(TrashTest, AMissingFileIsAFailure)
{
    const TrashResult r = moveToTrash(dir / "gone.avi");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
}

TEST_F(TrashTest, OtherFileSystemUsesItsTopFolderTrash)
{
    // /dev/shm is a file system of its own on Linux.
    struct stat shm {
    }, home{};
    // The test needs /dev/shm and the temporary folder to have different device numbers, so that
    // the file lies on another file system.
    ASSERT_EQ(::stat("/dev/shm", &shm), 0);
    ASSERT_EQ(::stat(dir.path().c_str(), &home), 0);
    ASSERT_NE(shm.st_dev, home.st_dev) << "the test needs /dev/shm on a file system of its own";
    const fs::path folder = "/dev/shm/quorvid-trash-test-" + std::to_string(::getpid());
    fs::create_directories(folder);
    const fs::path file = folder / "x y.avi";
    std::ofstream(file) << "x";
    const TrashResult r = moveToTrash(file);
    const fs::path topTrash = "/dev/shm/.Trash-" + std::to_string(::getuid());
    EXPECT_TRUE(r.ok) << r.error;
    if (r.ok) {
        EXPECT_EQ(r.trashedAs.parent_path(), topTrash / "files");
        // On the other file system, Path= holds the path relative to /dev/shm, not the absolute
        // one.
        EXPECT_EQ(infoPath(r.infoFile), file.lexically_relative("/dev/shm").string());
        fs::remove(r.trashedAs);
        fs::remove(r.infoFile);
    }
    // The home trash must not have received the file.
    EXPECT_FALSE(present(trash / "files/x y.avi"));
    fs::remove_all(folder);
    // Cleanup ignores errors, and remove deletes only empty folders, so a trash that already held
    // other files is left as it was.
    std::error_code ec;
    fs::remove(topTrash / "files", ec);
    fs::remove(topTrash / "info", ec);
    fs::remove(topTrash, ec);
}

TEST(DeletePermanently, RemovesLinksNotTheirTargets)
{
    TempDir dir;
    dir.write("target/keep", "k");
    dir.write("folder/inner/f", "f");
    fs::create_directory_symlink(dir / "target", dir / "folder/link");
    std::string error;
    // The link inside the folder is removed without being followed, so the file in its target
    // survives.
    ASSERT_TRUE(deletePermanently(dir / "folder", &error)) << error;
    EXPECT_FALSE(present(dir / "folder"));
    EXPECT_EQ(readFile(dir / "target/keep"), "k");
}

TEST(FileClipboardList, ThreeFormsFromRawBytes)
{
    // No paths gives three empty forms, not a lone "copy" header.
    const FileClipboard empty = buildFileClipboard({});
    EXPECT_TRUE(empty.uriList.empty() && empty.gnomeCopiedFiles.empty() && empty.plainText.empty());

    const std::string odd = "/v/bad\xFF n\xE5\xBD\x95.avi";
    const FileClipboard c = buildFileClipboard({"/v/a b.avi", odd});
    // uriList ends each URL with CRLF. The GNOME form starts with "copy" and joins URLs with LF,
    // with no newline at the end. Plain text keeps the raw bytes, so \xFF is written %FF only in
    // the URLs.
    EXPECT_EQ(c.uriList, "file:///v/a%20b.avi\r\nfile:///v/bad%FF%20n%E5%BD%95.avi\r\n");
    EXPECT_EQ(c.gnomeCopiedFiles, "copy\nfile:///v/a%20b.avi\nfile:///v/bad%FF%20n%E5%BD%95.avi");
    EXPECT_EQ(c.plainText, "/v/a b.avi\n" + odd);
}

// A program that writes its arguments, one a line with a count first, to the
// file named by $ARGS_OUT.
fs::path argvRecorder(const TempDir& dir, const std::string& name)
{
    // The script writes to a .tmp file and then renames it, so waitForFile never reads a
    // half-written file. "echo $#" puts the argument count first.
    const fs::path script =
        dir.write("bin/" + name, "#!/bin/sh\n"
                                 "{ echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
                                 "> \"$ARGS_OUT.tmp\" && mv \"$ARGS_OUT.tmp\" \"$ARGS_OUT\"\n");
    // owner_all includes owner execute, so the script can be run.
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

std::string waitForFile(const fs::path& file)
{
    // Polls for at most 500 × 10 ms, which is 5 s.
    for (int i = 0; i < 500 && !present(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return present(file) ? readFile(file) : std::string("<never written>");
}

TEST(DetachedStart, ArgumentsArriveWholeAndTheChildIsNotOurs)
{
    TempDir dir;
    const fs::path out = dir / "args";
    ScopedEnv argsOut("ARGS_OUT", out.string());
    const fs::path program = argvRecorder(dir, "record");
    std::string error;
    // "$(touch nothing)" must arrive as literal text; if a shell expanded it, the file checked for
    // below would appear.
    ASSERT_TRUE(startDetached({program.string(), "-x", "two words", "$(touch nothing)"}, &error)) << error;
    EXPECT_EQ(waitForFile(out), "3\n-x\ntwo words\n$(touch nothing)\n");
    EXPECT_FALSE(present(dir / "nothing"));
    // The middle process has been reaped and the program is init's.
    int status = 0;
    // waitpid returns a pid only for a child that has ended and not been reaped. 0 or -1 means no
    // such child is left.
    EXPECT_LE(::waitpid(-1, &status, WNOHANG), 0);
}

TEST(DetachedStart, ProgramsThatCannotRunAreFailures)
{
    TempDir dir;
    const fs::path notExecutable = dir.write("plain.txt", "text");
    std::string error;
    // The error must name the file. A bare name not found on PATH and an empty list fail as well.
    EXPECT_FALSE(startDetached({notExecutable.string()}, &error));
    EXPECT_NE(error.find("plain.txt"), std::string::npos) << error;
    EXPECT_FALSE(startDetached({(dir / "missing").string()}, &error));
    EXPECT_FALSE(startDetached({"quorvid-no-such-program"}, &error));
    EXPECT_FALSE(startDetached({}, &error));
}

TEST(DetachedStart, OpenerGetsEachFileAsOneUrl)
{
    TempDir dir;
    argvRecorder(dir, "xdg-open");
    // The recording script, named xdg-open, comes first on PATH, so the opener is found there.
    ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
    for (const AwkwardName& n : awkwardNames()) {
        const fs::path out = dir / "args";
        fs::remove(out);
        ScopedEnv argsOut("ARGS_OUT", out.string());
        const fs::path file = dir.write("v/" + n.name, "v");
        std::string error;
        ASSERT_TRUE(openWithDesktop(file, &error)) << n.label << ": " << error;
        const std::string url = fileUrl(file);
        EXPECT_EQ(waitForFile(out), "1\n" + url + "\n") << n.label;
        EXPECT_EQ(percentDecode(url.substr(7)), file.string());
    }
    // With no opener on PATH the call fails, and the error names xdg-open.
    ScopedEnv noOpener("PATH", (dir / "v").string());
    std::string error;
    EXPECT_FALSE(openWithDesktop(dir / "v/clip.avi", &error));
    EXPECT_NE(error.find("xdg-open"), std::string::npos);
}

} // namespace
