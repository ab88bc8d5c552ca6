// The process log: its RTF read back by an independent reader (unrtf), its
// place, its growth, and the report lines written into it.
#include "tests/orvex/runtime/RuntimeFakeEngine.h"

#include "orvex/runtime/Log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>

using namespace quorvid::orvex;
namespace fs = std::filesystem;

namespace {

// Runs a program with an argument vector and returns what it wrote.
std::string Run(const std::vector<std::string>& Args, int& ExitCode)
{
    int Pipe[2];
    if (::pipe(Pipe) != 0)
        return {};
    const pid_t Pid = ::fork();
    // In the child, stdout becomes the pipe's write end and both original descriptors are closed.
    // The parent's read then ends once the program exits, and a failed execvp exits with 127.
    if (Pid == 0) {
        ::dup2(Pipe[1], 1);
        ::close(Pipe[0]);
        ::close(Pipe[1]);
        // execvp takes non-const char pointers and a null-terminated vector, so the strings'
        // buffers are cast and a nullptr closes the list.
        std::vector<char*> Argv;
        for (const auto& A : Args)
            Argv.push_back(const_cast<char*>(A.c_str()));
        Argv.push_back(nullptr);
        ::execvp(Argv[0], Argv.data());
        ::_exit(127);
    }
    ::close(Pipe[1]);
    // The parent closed its write end before this loop, so read returns 0 at the child's end
    // instead of blocking forever.
    std::string Out;
    char Buffer[4096];
    ssize_t N;
    while ((N = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0)
        Out.append(Buffer, static_cast<std::size_t>(N));
    ::close(Pipe[0]);
    int Status = 0;
    ::waitpid(Pid, &Status, 0);
    // A child stopped by a signal rather than a normal exit reports -1.
    ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return Out;
}

// Code points are encoded as one to four UTF-8 bytes. For example 0xFC becomes 0xC0 | 3 = 0xC3,
// then 0x80 | 0x3C = 0xBC.
void AppendUtf8(std::string& Out, unsigned long Cp)
{
    if (Cp < 0x80) {
        Out += static_cast<char>(Cp);
    } else if (Cp < 0x800) {
        Out += static_cast<char>(0xC0 | (Cp >> 6));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        Out += static_cast<char>(0xE0 | (Cp >> 12));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Cp >> 18));
        Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    }
}

// The text of unrtf's HTML output, entities decoded to UTF-8.
std::string ReadBackWithUnrtf(const fs::path& File)
{
    int Code = -1;
    const std::string Html = Run({"unrtf", "--html", File.string()}, Code);
    EXPECT_EQ(Code, 0) << "unrtf could not read " << File;
    // Only the text from <body> onwards is decoded, so the head's contents are not mistaken for
    // log text. Without a body tag the whole output is used.
    const std::size_t Body = Html.find("<body>");
    const std::string Text = Body == std::string::npos ? Html : Html.substr(Body);
    // These named entities cover the test messages' characters, and any other name decodes to '?'.
    static const std::pair<const char*, unsigned long> kNamed[] = {
        {"amp", '&'},   {"lt", '<'},     {"gt", '>'},      {"quot", '"'},  {"nbsp", ' '},
        {"uuml", 0xFC}, {"szlig", 0xDF}, {"eacute", 0xE9}, {"ouml", 0xF6}, {"auml", 0xE4}};
    std::string Out;
    // High holds a pending high surrogate from a numeric entity, so a pair is joined. 0xD83D then
    // 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    unsigned long High = 0;
    for (std::size_t I = 0; I < Text.size();) {
        if (Text[I] == '<') {
            const std::size_t End = Text.find('>', I);
            // Tags are dropped except <br, which becomes a newline. A tag with no closing '>' ends
            // the scan.
            if (Text.compare(I, 3, "<br") == 0)
                Out += '\n';
            I = End == std::string::npos ? Text.size() : End + 1;
            continue;
        }
        if (Text[I] == '&') {
            const std::size_t End = Text.find(';', I);
            const std::string Name = Text.substr(I + 1, End - I - 1);
            unsigned long Cp = '?';
            if (!Name.empty() && Name[0] == '#') {
                Cp = std::stoul(Name.substr(1));
            } else {
                for (const auto& [N, V] : kNamed)
                    if (Name == N)
                        Cp = V;
            }
            I = End + 1;
            if (Cp >= 0xD800 && Cp < 0xDC00) {
                High = Cp;
                continue;
            }
            if (Cp >= 0xDC00 && Cp < 0xE000 && High != 0)
                Cp = 0x10000 + ((High - 0xD800) << 10) + (Cp - 0xDC00);
            High = 0;
            AppendUtf8(Out, Cp);
            continue;
        }
        // Raw CR and LF in the HTML are dropped, so only <br> produces line breaks in the result.
        if (Text[I] != '\n' && Text[I] != '\r')
            Out += Text[I];
        ++I;
    }
    return Out;
}

// True when Raw holds the line Colour + "<seconds>.<3 digits> " + Text + "\par".
bool HasTimedLine(const std::string& Raw, const std::string& Colour, const std::string& Text)
{
    // Tail is the space, text, \par and CRLF that end a line. Matching it right after the three
    // fraction digits means Text must be the whole rest of the line.
    const std::string Tail = " " + Text + "\\par\r\n";
    // Each candidate begins right after a CRLF, so a colour code in the middle of a line is not
    // taken as a line start. The search resumes one byte later for the next candidate.
    for (std::size_t P = Raw.find("\r\n" + Colour); P != std::string::npos;
         P = Raw.find("\r\n" + Colour, P + 1)) {
        std::size_t I = P + 2 + Colour.size();
        const std::size_t DigitsStart = I;
        while (I < Raw.size() && std::isdigit(static_cast<unsigned char>(Raw[I])))
            ++I;
        // The seconds need at least one digit and then a dot. For example "\cf2 0.013 first\par"
        // passes as digits "0", dot, "013", then the tail.
        if (I == DigitsStart || I >= Raw.size() || Raw[I] != '.')
            continue;
        ++I;
        // The size check comes first so that the three digit reads stay inside Raw.
        if (I + 3 > Raw.size() || !std::isdigit(static_cast<unsigned char>(Raw[I])) ||
            !std::isdigit(static_cast<unsigned char>(Raw[I + 1])) ||
            !std::isdigit(static_cast<unsigned char>(Raw[I + 2])))
            continue;
        if (Raw.compare(I + 3, Tail.size(), Tail) == 0)
            return true;
    }
    return false;
}

class ProcessLog : public ::testing::Test {
protected:
    void SetUp() override { quorvid::orvex::test::UseTestHome(); }
    // The log file has a fixed name inside ProcessLogFolder, and later tests compare it with
    // ProcessLogPath.
    fs::path LogFile() const { return fs::path(ProcessLogFolder()) / "tgjcnprl.rtf"; }
};

TEST_F(ProcessLog, OffUntilSwitchedOn)
{
    // While the log is off, writing creates no file. SwitchLogOnIfMagic accepts only the exact
    // lowercase word, with no case folding and no trailing space.
    ASSERT_FALSE(IsLogSwitchedOn());
    WriteLog('\0', kLogDefault, "nothing");
    EXPECT_FALSE(fs::exists(LogFile()));
    EXPECT_FALSE(SwitchLogOnIfMagic("TGJCNPRL"));
    EXPECT_FALSE(SwitchLogOnIfMagic("tgjcnprl "));
    EXPECT_FALSE(IsLogSwitchedOn());
    EXPECT_TRUE(SwitchLogOnIfMagic("tgjcnprl"));
    EXPECT_TRUE(IsLogSwitchedOn());
}

TEST_F(ProcessLog, ReadBackIntactByAnRtfReader)
{
    SwitchLogOn();
    RestartProcessLog();
    // The messages carry backslashes, braces, accented and CJK letters, a four-byte emoji and an
    // embedded CRLF: each must survive RTF escaping.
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
    // rfind with position 0 checks that the file starts with this header.
    EXPECT_EQ(Raw.rfind("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1036{\\fonttbl", 0), 0u);
    ASSERT_GE(Raw.size(), 3u);
    EXPECT_EQ(Raw.substr(Raw.size() - 3), "}\r\n");
    EXPECT_NE(Raw.find("BEGIN TOrvex " + std::string(kOrvexVersionText) + " process log\\par\r\n"),
              std::string::npos);
    // Every byte must be below 0x80, so non-ASCII text reaches the file only as RTF escapes.
    for (unsigned char C : Raw)
        EXPECT_LT(C, 0x80) << "the file is plain 7-bit RTF";

    const std::string Back = ReadBackWithUnrtf(LogFile());
    for (const auto& M : Messages) {
        // Only the part before the CRLF is searched as one piece, because the break is read back
        // as a line break; "line two" is checked on its own.
        std::string Expected = M;
        if (const auto Cr = Expected.find("\r\n"); Cr != std::string::npos)
            Expected = Expected.substr(0, Cr);
        EXPECT_NE(Back.find(Expected), std::string::npos) << "missing: " << M << "\nread back:\n" << Back;
    }
    EXPECT_NE(Back.find("line two"), std::string::npos);

    // The log folder must be mode 0700 and the file 0600.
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
    // The expectations tie kLogBlue to \cf2 and kLogRed to \cf4. A '+' first argument puts a row
    // of 70 '+' in \cf6 before the line, which then follows in \cf1.
    WriteLog('\0', kLogBlue, "first");
    WriteLog('\0', kLogRed, "second");
    WriteLog('+', kLogGrey, "component initialized");
    const std::string Raw = quorvid::test::readFile(LogFile());
    EXPECT_TRUE(HasTimedLine(Raw, "\\cf2 ", "first")) << Raw;
    EXPECT_TRUE(HasTimedLine(Raw, "\\cf4 ", "second")) << Raw;
    EXPECT_NE(Raw.find("\\par\r\n\\cf6 " + std::string(70, '+') + "\\par\r\n\\cf1 "), std::string::npos);
    // The BEGIN block: separator rows of "=" around it, before the first entry.
    const std::string Row = "\\cf6 " + std::string(70, '=') + "\\par\r\n";
    EXPECT_NE(Raw.find("\\par\r\n" + Row + "\\cf0 BEGIN TOrvex"), std::string::npos);
    EXPECT_LT(Raw.find("BEGIN TOrvex"), Raw.find("first"));
}

TEST_F(ProcessLog, ReportLinesCarryCodeSeverityAndMessage)
{
    SwitchLogOn();
    RestartProcessLog();
    quorvid::orvex::test::TFakeEngine Engine;
    Engine.StartRuntime();
    // The expected lines show the severity word follows the result rather than the severity:
    // E_FAIL at sev_LogOnly is written as ERROR in \cf4. S_OK at sev_Error gets an empty word and
    // \cf0, and the leading number is the code passed last.
    ReportLog(&Engine, E_FAIL, sev_LogOnly, "build graph failed", e_failed);
    ReportLog(&Engine, S_OK, sev_Error, "all fine", e_failed);
    ReportIf(&Engine, true, sev_Warning, "does not apply to DV", w_does_not_apply_to_dv);
    const std::string Raw = quorvid::test::readFile(LogFile());
    EXPECT_NE(Raw.find("\\cf4 "), std::string::npos);
    EXPECT_TRUE(HasTimedLine(Raw, "\\cf4 ", "9 ERROR: build graph failed")) << Raw;
    EXPECT_TRUE(HasTimedLine(Raw, "\\cf0 ", "9 : all fine")) << Raw;
    EXPECT_TRUE(HasTimedLine(Raw, "\\cf4 ", "104 WARNING: does not apply to DV")) << Raw;
    // Only the warning reached OnLog.
    const auto D = Engine.Snapshot();
    ASSERT_EQ(D.size(), 1u);
    EXPECT_EQ(D[0].Text, "WARNING|does not apply to DV");
}

TEST_F(ProcessLog, EndBlockWhenTheLastComponentGoes)
{
    SwitchLogOn();
    RestartProcessLog();
    {
        quorvid::orvex::test::TFakeEngine Engine;
        Engine.StartRuntime();
    }
    const std::string Raw = quorvid::test::readFile(LogFile());
    // When the last engine is destroyed, "freeing global resources" is written before the END
    // block, and the file still ends with the closing brace and CRLF.
    const auto Freeing = Raw.find("freeing global resources");
    const auto End = Raw.find("END TOrvex " + std::string(kOrvexVersionText) + " process log");
    ASSERT_NE(Freeing, std::string::npos);
    ASSERT_NE(End, std::string::npos);
    EXPECT_LT(Freeing, End);
    EXPECT_EQ(Raw.substr(Raw.size() - 3), "}\r\n");
}

TEST_F(ProcessLog, GrowthIsCappedAndBothPartsStayReadable)
{
    SwitchLogOn();
    RestartProcessLog();
    // An 8192-byte cap with 400 lines forces a roll to the -previous file. Each part may pass the
    // cap by less than 4096 bytes. The cap is set back to 32 << 20 = 33554432 bytes afterwards so
    // the small cap does not carry over.
    SetProcessLogSizeLimit(8192);
    for (int I = 0; I < 400; ++I)
        WriteLog('\0', kLogDefault, "frame " + std::to_string(I) + " delivered");
    SetProcessLogSizeLimit(32u << 20);
    const fs::path Previous = LogFile().parent_path() / "tgjcnprl-previous.rtf";
    ASSERT_TRUE(fs::exists(Previous));
    EXPECT_LT(fs::file_size(LogFile()), 8192u + 4096u);
    EXPECT_LT(fs::file_size(Previous), 8192u + 4096u);
    // Both parts must be complete documents that unrtf can read, with the newest line in the
    // current file.
    EXPECT_NE(ReadBackWithUnrtf(LogFile()).find("frame 399 delivered"), std::string::npos);
    EXPECT_NE(ReadBackWithUnrtf(Previous).find("delivered"), std::string::npos);
}

TEST_F(ProcessLog, APlantedLinkIsNotFollowedAndNothingIsLost)
{
    SwitchLogOn();
    RestartProcessLog();
    // A symlink planted where the log goes is not written through: saving fails and the target
    // keeps its text. The held line is written once the link is gone, together with the next line.
    fs::create_directories(LogFile().parent_path());
    fs::remove(LogFile());
    quorvid::test::TempDir Other;
    const fs::path Victim = Other / "victim.txt";
    std::ofstream(Victim) << "precious";
    fs::create_symlink(Victim, LogFile());
    WriteLog('\0', kLogDefault, "held back");
    EXPECT_FALSE(SaveLogFile());
    EXPECT_EQ(quorvid::test::readFile(Victim), "precious");
    fs::remove(LogFile());
    WriteLog('\0', kLogDefault, "after");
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
    // 60000 held lines of about 100 bytes come to roughly 6000000 bytes, above the 5 << 20 =
    // 5242880 bound. The oldest lines must therefore be dropped, and the braces in each line test
    // that escaping keeps the document balanced.
    const std::string Filler(90, 'x');
    for (int I = 0; I < 60000; ++I)
        WriteLog('\0', kLogDefault, "{held " + std::to_string(I) + "} " + Filler);
    EXPECT_FALSE(fs::exists(Other / "elsewhere.rtf"));
    fs::remove(LogFile());
    WriteLog('\0', kLogDefault, "writable again");
    EXPECT_LT(fs::file_size(LogFile()), 5u << 20);
    const std::string Back = ReadBackWithUnrtf(LogFile());
    EXPECT_NE(Back.find("BEGIN TOrvex"), std::string::npos);
    EXPECT_NE(Back.find("{held 59999} "), std::string::npos);
    EXPECT_NE(Back.find("writable again"), std::string::npos);
    EXPECT_EQ(Back.find("{held 0} "), std::string::npos) << "the oldest lines made room";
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
