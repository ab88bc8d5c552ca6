// The process log: its RTF read back by an independent reader (unrtf), its
// place, its growth, and what happens when it cannot be written.
#include "orvex/log/ProcessLog.h"
#include "tests/orvex/log/RtfReadBack.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

using namespace quorvid::orvex;
using namespace quorvid::orvex::test;
namespace fs = std::filesystem;

namespace {

// Each test first gets the per-process test home, so the log folder is a temporary folder rather
// than the user's.
class ProcessLog : public ::testing::Test {
protected:
    void SetUp() override { UseLogTestHome(); }
    fs::path LogFile() const { return fs::path(ProcessLogFolder()) / "tgjcnprl.rtf"; }
};

TEST_F(ProcessLog, OffUntilSwitchedOn)
{
    // This fails if the log was already switched on earlier in the same process.
    ASSERT_FALSE(IsLogSwitchedOn());
    WriteLog('\0', kLogDefault, "nothing");
    EXPECT_FALSE(fs::exists(LogFile()));
    // Only the exact lower-case word switches the log on. Upper case or a trailing blank is
    // refused and leaves the log off.
    EXPECT_FALSE(SwitchLogOnIfMagic("TGJCNPRL"));
    EXPECT_FALSE(SwitchLogOnIfMagic("tgjcnprl "));
    EXPECT_FALSE(IsLogSwitchedOn());
    EXPECT_TRUE(SwitchLogOnIfMagic("tgjcnprl"));
    EXPECT_TRUE(IsLogSwitchedOn());
}

TEST_F(ProcessLog, ReadBackIntactByAnRtfReader)
{
    // Switching on and restarting begin a fresh document, so the checks see only this test's
    // lines.
    SwitchLogOn();
    RestartProcessLog();
    // The messages cover backslashes, braces, non-ASCII UTF-8, a character outside the 16-bit
    // range, and an embedded CRLF.
    const std::vector<std::string> Messages = {
        R"(device \\?\usb#vid_046d&pid_0825#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)",
        R"(StoragePath= C:\Users\Video\{new}\)",
        "/home/jürgen/Vidéos/日本/clip{1}.avi",
        "emoji 😀 and a lone } brace and a { brace",
        "line one\r\nline two",
    };
    for (const auto& M : Messages)
        WriteLog('\0', kLogDefault, M);
    ASSERT_EQ(ProcessLogPath(), LogFile().string());

    const std::string Raw = quorvid::test::readFile(LogFile());
    // rfind with position 0 is a starts-with test: the document must open with exactly this RTF
    // header.
    EXPECT_EQ(Raw.rfind("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1036{\\fonttbl", 0), 0u);
    ASSERT_GE(Raw.size(), 3u);
    // The file already ends with the closing brace and CRLF after the writes, without the log
    // being stopped, so a reader can open it at any time.
    EXPECT_EQ(Raw.substr(Raw.size() - 3), "}\r\n");
    EXPECT_NE(Raw.find("BEGIN TOrvex " + std::string(kOrvexVersionText) + " process log\\par\r\n"),
              std::string::npos);
    // Every byte must be ASCII, so non-ASCII characters can reach the file only as RTF escapes.
    for (unsigned char C : Raw)
        EXPECT_LT(C, 0x80) << "the file is plain 7-bit RTF";

    const std::string Back = ReadBackWithUnrtf(LogFile());
    for (const auto& M : Messages) {
        std::string Expected = M;
        // A CR and an LF are each written as a line break. Only the part before the CRLF is
        // searched as one piece, and "line two" is searched separately.
        if (const auto Cr = Expected.find("\r\n"); Cr != std::string::npos)
            Expected = Expected.substr(0, Cr);
        EXPECT_NE(Back.find(Expected), std::string::npos) << "missing: " << M << "\nread back:\n" << Back;
    }
    EXPECT_NE(Back.find("line two"), std::string::npos);

    // The folder must be readable only by its owner (0700), and the file likewise (0600).
    struct stat St {};
    ASSERT_EQ(::stat(LogFile().parent_path().c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(LogFile().c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
}

TEST_F(ProcessLog, LaterLinesStartWithTheSecondsSinceThePreviousOne)
{
    SwitchLogOn();
    RestartProcessLog();
    // The colour argument picks the \cf index: blue appears as \cf2 and red as \cf4. HasTimedLine
    // also checks the seconds prefix.
    WriteLog('\0', kLogBlue, "first");
    WriteLog('\0', kLogRed, "second");
    // A non-zero first argument writes a row of 70 copies of that character in colour 6. The
    // message line that follows starts with \cf1.
    WriteLog('+', kLogGrey, "component initialized");
    const std::string Raw = quorvid::test::readFile(LogFile());
    EXPECT_TRUE(HasTimedLine(Raw, "\\cf2 ", "first")) << Raw;
    EXPECT_TRUE(HasTimedLine(Raw, "\\cf4 ", "second")) << Raw;
    EXPECT_NE(Raw.find("\\par\r\n\\cf6 " + std::string(70, '+') + "\\par\r\n\\cf1 "), std::string::npos);
    // The BEGIN block: separator rows of "=" around it, before the first entry.
    const std::string Row = "\\cf6 " + std::string(70, '=') + "\\par\r\n";
    // The BEGIN line, in colour 0, follows a row of "=" directly.
    EXPECT_NE(Raw.find("\\par\r\n" + Row + "\\cf0 BEGIN TOrvex"), std::string::npos);
    EXPECT_LT(Raw.find("BEGIN TOrvex"), Raw.find("first"));
}

TEST_F(ProcessLog, GrowthIsCappedAndBothPartsStayReadable)
{
    SwitchLogOn();
    RestartProcessLog();
    // A limit of 8192 bytes makes 400 short lines overflow it several times.
    SetProcessLogSizeLimit(8192);
    for (int I = 0; I < 400; ++I)
        WriteLog('\0', kLogDefault, "frame " + std::to_string(I) + " delivered");
    // The limit goes back to 32 MiB (32 << 20) before any ASSERT can end the test, so the small
    // limit does not stay in force for later tests.
    SetProcessLogSizeLimit(32u << 20);
    const fs::path Previous = LogFile().parent_path() / "tgjcnprl-previous.rtf";
    ASSERT_TRUE(fs::exists(Previous));
    // Each part may overshoot the limit by less than 4096 bytes.
    EXPECT_LT(fs::file_size(LogFile()), 8192u + 4096u);
    EXPECT_LT(fs::file_size(Previous), 8192u + 4096u);
    // The newest line must be in the current file. The previous file must still read as RTF and
    // hold older lines.
    EXPECT_NE(ReadBackWithUnrtf(LogFile()).find("frame 399 delivered"), std::string::npos);
    EXPECT_NE(ReadBackWithUnrtf(Previous).find("delivered"), std::string::npos);
}

TEST_F(ProcessLog, APlantedLinkIsNotFollowedAndNothingIsLost)
{
    SwitchLogOn();
    RestartProcessLog();
    // The folder must exist and the file must be gone before the symlink can be created at the log
    // path.
    fs::create_directories(LogFile().parent_path());
    fs::remove(LogFile());
    quorvid::test::TempDir Other;
    const fs::path Victim = Other / "victim.txt";
    std::ofstream(Victim) << "precious";
    // The log path now leads to a file outside the log folder.
    fs::create_symlink(Victim, LogFile());
    WriteLog('\0', kLogDefault, "held back");
    // Saving does not write through the link and reports failure. The target keeps its content,
    // and the line is kept back for later.
    EXPECT_FALSE(SaveLogFile());
    EXPECT_EQ(quorvid::test::readFile(Victim), "precious");
    fs::remove(LogFile());
    WriteLog('\0', kLogDefault, "after");
    // Once the link is gone, the next write puts both the held line and the new one into a real
    // file.
    const std::string Back = ReadBackWithUnrtf(LogFile());
    EXPECT_NE(Back.find("held back"), std::string::npos);
    EXPECT_NE(Back.find("after"), std::string::npos);
}

TEST_F(ProcessLog, ALongUnwritableSpellKeepsAWellFormedDocument)
{
    SwitchLogOn();
    RestartProcessLog();
    fs::create_directories(LogFile().parent_path());
    fs::remove(LogFile());
    quorvid::test::TempDir Other;
    fs::create_symlink(Other / "elsewhere.rtf", LogFile());
    // Each line is about 100 characters before escaping, so 60000 of them come to about 6 MB. That
    // is more than the 5 MiB the file may reach.
    const std::string Filler(90, 'x');
    for (int I = 0; I < 60000; ++I)
        WriteLog('\0', kLogDefault, "{held " + std::to_string(I) + "} " + Filler);
    // The link's target was never created.
    EXPECT_FALSE(fs::exists(Other / "elsewhere.rtf"));
    fs::remove(LogFile());
    WriteLog('\0', kLogDefault, "writable again");
    EXPECT_LT(fs::file_size(LogFile()), 5u << 20);
    const std::string Back = ReadBackWithUnrtf(LogFile());
    EXPECT_NE(Back.find("BEGIN TOrvex"), std::string::npos);
    EXPECT_NE(Back.find("{held 59999} "), std::string::npos);
    EXPECT_NE(Back.find("writable again"), std::string::npos);
    // The whole backlog would break the size bound, so the oldest held lines are dropped. The
    // BEGIN header and the newest lines remain.
    EXPECT_EQ(Back.find("{held 0} "), std::string::npos) << "the oldest lines made room";
}

// The folder of the log follows the program's one rule for written state.
TEST(ProcessLogFolder, TheProgramsStateFolderRule)
{
    struct SavedVariable {
        const char* Name;
        std::optional<std::string> Value;
    };
    // The variables are restored at the end because UseLogTestHome sets QUORVID_HOME only once per
    // process. A value left changed here would send later tests' logs elsewhere.
    std::vector<SavedVariable> Saved;
    for (const char* Name : {"QUORVID_HOME", "XDG_CONFIG_HOME", "HOME"}) {
        const char* Value = std::getenv(Name);
        Saved.push_back({Name, Value ? std::optional<std::string>(Value) : std::nullopt});
    }
    std::vector<char> Buffer(16384);
    passwd Entry{};
    passwd* Found = nullptr;
    // The password database gives the fallback home. Both ASSERTs come before any variable is
    // changed, so once one is set the restore loop always runs.
    ASSERT_EQ(::getpwuid_r(::getuid(), &Entry, Buffer.data(), Buffer.size(), &Found), 0);
    ASSERT_NE(Found, nullptr);
    const std::string FromPasswd =
        fs::path(Found->pw_dir).lexically_normal().string() + "/.config/Quorvid/Log";

    struct Case {
        const char* QuorvidHome; // nullptr: unset
        const char* XdgConfigHome;
        const char* Home;
        std::string Folder;
    };
    // The cases show the rule. A set QUORVID_HOME gives "<it>/Log". Otherwise an absolute
    // XDG_CONFIG_HOME gives "<it>/Quorvid/Log". Otherwise the password entry's home plus
    // "/.config/Quorvid/Log" is used. A relative HOME or XDG_CONFIG_HOME is passed over, and a
    // missing HOME is no obstacle.
    const Case Cases[] = {
        {nullptr, nullptr, "relative/home", FromPasswd}, // a relative HOME is no home
        {nullptr, nullptr, nullptr, FromPasswd},         // without HOME the log still has a place
        {nullptr, "relative/config", nullptr, FromPasswd},
        {nullptr, "/srv/config", "relative/home", "/srv/config/Quorvid/Log"},
        {"/srv/state", "/srv/config", "/home/u", "/srv/state/Log"},
    };
    for (const Case& C : Cases) {
        const std::pair<const char*, const char*> Values[] = {
            {"QUORVID_HOME", C.QuorvidHome}, {"XDG_CONFIG_HOME", C.XdgConfigHome}, {"HOME", C.Home}};
        for (const auto& [Name, Value] : Values) {
            // A null value in a case means the variable is unset, not set to an empty string.
            if (Value)
                ::setenv(Name, Value, 1);
            else
                ::unsetenv(Name);
        }
        EXPECT_EQ(ProcessLogFolder(), C.Folder) << (C.Home ? C.Home : "(no HOME)");
    }
    for (const SavedVariable& V : Saved) {
        if (V.Value)
            ::setenv(V.Name, V.Value->c_str(), 1);
        else
            ::unsetenv(V.Name);
    }
}

TEST(RtfText, EscapesAndUnicode)
{
    const std::pair<std::string, std::string> Cases[] = {
        {R"(a\b{c}d)", R"(a\\b\{c\}d)"},
        {"\xc3\xbc", "\\u252\\'3f"},
        {"\xe6\x97\xa5", "\\u26085\\'3f"},
        {"\xef\xbf\xbd", "\\u-3\\'3f"},
        {"\xf0\x9f\x98\x80", "\\u-10179\\'3f\\u-8704\\'3f"},
        {"bad \xff byte", "bad ? byte"},
        {"cut \xe6\x97", "cut ??"},
        {"t\tx\ry\nz\x01", "t\\tab x\\line y\\line z"},
    };
    for (const auto& [In, Out] : Cases)
        EXPECT_EQ(RtfEscape(In), Out) << In;
}

} // namespace
