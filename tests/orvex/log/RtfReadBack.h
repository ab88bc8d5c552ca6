// Reading the process log back: an independent RTF reader (unrtf) and the
// shape of a timed line.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "orvex/log/ProcessLog.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"

namespace quorvid::orvex::test {

// This is UTF-8 by range: below 0x80 one byte, below 0x800 two, below 0x10000 three, otherwise
// four. For example, 0xFC gives 0xC3 0xBC.
inline void AppendUtf8(std::string& Out, unsigned long Cp)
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
inline std::string ReadBackWithUnrtf(const std::filesystem::path& File)
{
    const auto Read = quorvid::test::runProgram({"unrtf", "--html", File.string()});
    // A non-zero exit is reported but the output is still read, so the later checks show what came
    // back.
    EXPECT_EQ(Read.exitCode, 0) << "unrtf could not read " << File;
    const std::string& Html = Read.out;
    const std::size_t Body = Html.find("<body>");
    // Starting at <body> leaves out whatever unrtf puts before it. Without a body tag, the whole
    // output is read.
    const std::string Text = Body == std::string::npos ? Html : Html.substr(Body);
    // Named entities are decoded through this table; any name not listed decodes as "?".
    static const std::pair<const char*, unsigned long> kNamed[] = {
        {"amp", '&'},   {"lt", '<'},     {"gt", '>'},      {"quot", '"'},  {"nbsp", ' '},
        {"uuml", 0xFC}, {"szlig", 0xDF}, {"eacute", 0xE9}, {"ouml", 0xF6}, {"auml", 0xE4}};
    std::string Out;
    unsigned long High = 0;
    for (std::size_t I = 0; I < Text.size();) {
        if (Text[I] == '<') {
            const std::size_t End = Text.find('>', I);
            // Tags are dropped, and only a tag beginning "<br" adds a newline. A tag with no
            // closing ">" ends the scan.
            if (Text.compare(I, 3, "<br") == 0)
                Out += '\n';
            I = End == std::string::npos ? Text.size() : End + 1;
            continue;
        }
        if (Text[I] == '&') {
            const std::size_t End = Text.find(';', I);
            const std::string Name = Text.substr(I + 1, End - I - 1);
            unsigned long Cp = '?';
            // Numeric entities are read as decimal only, through stoul.
            if (!Name.empty() && Name[0] == '#') {
                Cp = std::stoul(Name.substr(1));
            } else {
                for (const auto& [N, V] : kNamed)
                    if (Name == N)
                        Cp = V;
            }
            I = End + 1;
            // A high surrogate is held back until the next entity. For example, the pair D83D,
            // DE00 combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (Cp >= 0xD800 && Cp < 0xDC00) {
                High = Cp;
                continue;
            }
            if (Cp >= 0xDC00 && Cp < 0xE000 && High != 0)
                Cp = 0x10000 + ((High - 0xD800) << 10) + (Cp - 0xDC00);
            // Any entity that is not a high surrogate clears a held one.
            High = 0;
            AppendUtf8(Out, Cp);
            continue;
        }
        // Raw line breaks in the HTML source are dropped, so line breaks in the result come only
        // from <br>.
        if (Text[I] != '\n' && Text[I] != '\r')
            Out += Text[I];
        ++I;
    }
    return Out;
}

// True when Raw holds the line Colour + "<seconds>.<3 digits> " + Text + "\par".
inline bool HasTimedLine(const std::string& Raw, const std::string& Colour, const std::string& Text)
{
    // For example, "\r\n\cf2 0.012 first\par\r\n" matches Colour "\cf2 " with Text "first".
    const std::string Tail = " " + Text + "\\par\r\n";
    for (std::size_t P = Raw.find("\r\n" + Colour); P != std::string::npos;
         P = Raw.find("\r\n" + Colour, P + 1)) {
        std::size_t I = P + 2 + Colour.size();
        const std::size_t DigitsStart = I;
        while (I < Raw.size() && std::isdigit(static_cast<unsigned char>(Raw[I])))
            ++I;
        // At least one digit and then a dot must follow the colour; otherwise the next occurrence
        // is tried.
        if (I == DigitsStart || I >= Raw.size() || Raw[I] != '.')
            continue;
        ++I;
        // Exactly three digits must follow the dot, and the tail must come at once, so a fourth
        // digit makes the compare fail.
        if (I + 3 > Raw.size() || !std::isdigit(static_cast<unsigned char>(Raw[I])) ||
            !std::isdigit(static_cast<unsigned char>(Raw[I + 1])) ||
            !std::isdigit(static_cast<unsigned char>(Raw[I + 2])))
            continue;
        if (Raw.compare(I + 3, Tail.size(), Tail) == 0)
            return true;
    }
    return false;
}

// Points the per-user state folder of this test process at a fresh folder
// (once per process).
inline const std::filesystem::path& UseLogTestHome()
{
    // These are function-local statics: the folder lives until the process ends and the lambda
    // runs only once. QUORVID_HOME is therefore set on the first call, and every call returns the
    // same path.
    static quorvid::test::TempDir Dir;
    static const bool Done = [] {
        ::setenv("QUORVID_HOME", Dir.path().c_str(), 1);
        return true;
    }();
    (void)Done;
    return Dir.path();
}

// Switches the process log on and starts a new document in the test home, so
// ProcessLogText() holds what is written from now on.
inline void StartProcessLogForTest()
{
    // The home is set before switching on and restarting, so the new document is created in the
    // test folder.
    UseLogTestHome();
    SwitchLogOn();
    RestartProcessLog();
}
inline std::string ProcessLogText()
{
    // Reads the whole file as written so far.
    return quorvid::test::readFile(std::filesystem::path(ProcessLogFolder()) /
                                   std::string(kProcessLogFileName));
}

} // namespace quorvid::orvex::test
