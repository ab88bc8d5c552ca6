#include "orvex/log/ProcessLog.h"

#include "platform/base/MonotonicClock.h"
#include "platform/shell/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace quorvid::orvex {

namespace {

std::atomic<bool> LogSwitch{false};
std::once_flag EnvironmentChecked;

void CheckEnvironment()
{
    std::call_once(EnvironmentChecked, [] {
        const char* Value = std::getenv("QUORVID_PROCESS_LOG");
        if (Value != nullptr && *Value != '\0' && std::string_view(Value) != "0")
            LogSwitch = true;
    });
}

// The program's state folder, by the program's one rule.
std::filesystem::path LogFolder()
{
    const std::filesystem::path State = platform::configFolder();
    return State.empty() ? State : State / "Log";
}

constexpr std::string_view kHeader1 =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1036{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset0 Courier New;}}";
constexpr std::string_view kHeader2 =
    "{\\colortbl ;\\red128\\green128\\blue128;\\red0\\green0\\blue255;\\red0\\green128\\blue0;"
    "\\red255\\green0\\blue0;\\red128\\green0\\blue128;\\red255\\green255\\blue0;}";
constexpr std::string_view kHeader3 = "\\viewkind4\\uc1\\pard\\b\\f0\\fs20";
constexpr std::string_view kEol = "\r\n";
constexpr std::string_view kClosing = "}\r\n";

// Text not yet in the file is kept up to this size; beyond it the oldest
// pending text is dropped (the file cannot be written for a long while).
constexpr std::size_t kMaxPending = 4u << 20;

// The process log. Each entry is written in place of the closing brace and
// the brace is written again after it, so the file is a complete document
// after every entry and each entry costs one write of its own size.
class TLog {
public:
    void Write(char Separator, std::string_view Colour, std::string_view Message)
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        if (!Started)
            Begin();
        AddEntry(Separator, Colour, Message);
        SaveLocked();
    }

    bool Save()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return SaveLocked();
    }

    std::string Path()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return Started ? FilePath.string() : std::string();
    }

    void Restart()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        CloseFile();
        Started = false;
        Pending.clear();
        LastTick = 0;
        Offset = 0;
    }

    void SetLimit(std::uint64_t Bytes)
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        Limit = Bytes < 4096 ? 4096 : Bytes;
    }

private:
    void Begin()
    {
        Started = true;
        Offset = 0;
        LastTick = 0;
        Pending.clear();
        const std::filesystem::path Folder = LogFolder();
        FilePath = Folder.empty() ? std::filesystem::path() : Folder / std::string(kProcessLogFileName);
        Pending += kHeader1;
        Pending += kEol;
        Pending += kHeader2;
        Pending += kEol;
        Pending += kHeader3;
        Pending += kEol;
        HeaderLength = 0;
        AddEntry('=', kLogDefault, "BEGIN TOrvex " + std::string(kOrvexVersionText) + " process log");
        HeaderLength = Pending.size();
    }

    void AddEntry(char Separator, std::string_view Colour, std::string_view Message)
    {
        const auto Now = static_cast<std::uint64_t>(platform::monotonicMs());
        const std::uint64_t Previous = LastTick;
        LastTick = Now == 0 ? 1 : Now;
        std::string Text;
        if (Previous != 0) {
            char Elapsed[32];
            std::snprintf(Elapsed, sizeof Elapsed, "%.3f ", static_cast<double>(Now - Previous) / 1000.0);
            Text = Elapsed;
        }
        Text += RtfEscape(Message);
        if (Separator != '\0') {
            const std::string Row = "\\cf6 " + RtfEscape(std::string(70, Separator)) + "\\par";
            AddLine("\\par");
            AddLine(Row);
            AddLine(std::string(Colour) + Text + "\\par");
            AddLine(Row);
            AddLine("\\par");
        } else {
            AddLine(std::string(Colour) + Text + "\\par");
        }
    }

    void AddLine(std::string_view Line)
    {
        Pending += Line;
        Pending += kEol;
        if (Pending.size() <= kMaxPending)
            return;
        // Drop the oldest whole lines, never the document's header, so what is
        // finally written is still a well-formed document.
        const std::size_t Keep = Offset == 0 ? std::min(HeaderLength, Pending.size()) : 0;
        std::size_t Cut = Pending.size() - kMaxPending / 2;
        Cut = Pending.find(kEol, Cut < Keep ? Keep : Cut);
        if (Cut == std::string::npos)
            return;
        Pending.erase(Keep, Cut + kEol.size() - Keep);
    }

    bool OpenFile()
    {
        if (Fd >= 0)
            return true;
        if (FilePath.empty())
            return false;
        std::string Error;
        if (!platform::ensurePrivateFolder(FilePath.parent_path(), Error))
            return false;
        // A fixed name in a folder of ours; still never follow a link planted there.
        Fd = ::open(FilePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        return Fd >= 0;
    }

    void CloseFile()
    {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
    }

    bool WriteAll(const std::string& Data, std::uint64_t At)
    {
        std::size_t Done = 0;
        while (Done < Data.size()) {
            const ssize_t N =
                ::pwrite(Fd, Data.data() + Done, Data.size() - Done, static_cast<off_t>(At + Done));
            if (N < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            Done += static_cast<std::size_t>(N);
        }
        return true;
    }

    bool SaveLocked()
    {
        if (!Started)
            return true;
        if (!OpenFile())
            return false;
        if (Offset > Limit)
            Rotate();
        if (Fd < 0)
            return false;
        const std::string Data = Pending + std::string(kClosing);
        if (!WriteAll(Data, Offset))
            return false;
        Offset += Pending.size();
        Pending.clear();
        return true;
    }

    // The document outgrew the limit: keep it as the previous log and go on in
    // a new one, so a long trace cannot fill the disk.
    void Rotate()
    {
        CloseFile();
        std::error_code Ec;
        std::filesystem::path Previous = FilePath;
        Previous.replace_filename("tgjcnprl-previous.rtf");
        std::filesystem::rename(FilePath, Previous, Ec);
        const std::string Carry = Pending;
        Started = false;
        Begin();
        Pending += kLogGrey;
        Pending += "log continued, the previous part is in tgjcnprl-previous.rtf\\par";
        Pending += kEol;
        Pending += Carry;
        OpenFile();
    }

    std::mutex Mutex;
    bool Started = false;
    std::filesystem::path FilePath;
    std::string Pending;      // text not yet written
    std::uint64_t Offset = 0; // where the closing brace starts in the file
    std::size_t HeaderLength = 0;
    std::uint64_t LastTick = 0;
    std::uint64_t Limit = 32u << 20;
    int Fd = -1;
};

std::once_flag LogCreated;
TLog* TheLog = nullptr;

TLog& Log()
{
    // Lives to the end of the process: reports may come from threads that end
    // after static destruction has begun.
    std::call_once(LogCreated, [] { TheLog = new TLog(); });
    return *TheLog;
}

// Decodes one UTF-8 sequence at Text[I]; returns the code point or -1 for an
// invalid sequence (I then moves by one byte).
long DecodeUtf8(std::string_view Text, std::size_t& I)
{
    const auto Byte = [&](std::size_t K) { return static_cast<unsigned char>(Text[K]); };
    const unsigned char B0 = Byte(I);
    int Length = 0;
    long Cp = 0;
    if (B0 < 0x80) {
        ++I;
        return B0;
    } else if ((B0 & 0xE0) == 0xC0) {
        Length = 2;
        Cp = B0 & 0x1F;
    } else if ((B0 & 0xF0) == 0xE0) {
        Length = 3;
        Cp = B0 & 0x0F;
    } else if ((B0 & 0xF8) == 0xF0) {
        Length = 4;
        Cp = B0 & 0x07;
    } else {
        ++I;
        return -1;
    }
    if (I + static_cast<std::size_t>(Length) > Text.size()) {
        ++I;
        return -1;
    }
    for (int K = 1; K < Length; ++K) {
        const unsigned char B = Byte(I + static_cast<std::size_t>(K));
        if ((B & 0xC0) != 0x80) {
            ++I;
            return -1;
        }
        Cp = (Cp << 6) | (B & 0x3F);
    }
    static constexpr long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (Cp < kMin[Length] || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) {
        ++I;
        return -1;
    }
    I += static_cast<std::size_t>(Length);
    return Cp;
}

void AppendUnicode(std::string& Out, long Unit)
{
    // RTF takes a signed 16-bit number, then one fallback character for
    // readers without Unicode ("?", written as a hex escape so that no reader
    // can take it for part of the following word).
    const int Signed = Unit > 32767 ? static_cast<int>(Unit - 65536) : static_cast<int>(Unit);
    Out += "\\u" + std::to_string(Signed) + "\\'3f";
}

} // namespace

std::string RtfEscape(std::string_view Text)
{
    std::string Out;
    Out.reserve(Text.size() + 16);
    std::size_t I = 0;
    while (I < Text.size()) {
        const char C = Text[I];
        if (C == '\r') {
            ++I;
            if (I < Text.size() && Text[I] == '\n')
                ++I;
            Out += "\\line ";
            continue;
        }
        if (C == '\n') {
            ++I;
            Out += "\\line ";
            continue;
        }
        if (C == '\t') {
            ++I;
            Out += "\\tab ";
            continue;
        }
        if (C == '\\' || C == '{' || C == '}') {
            Out += '\\';
            Out += C;
            ++I;
            continue;
        }
        const auto U = static_cast<unsigned char>(C);
        if (U < 0x20 || U == 0x7F) {
            ++I;
            continue;
        }
        if (U < 0x80) {
            Out += C;
            ++I;
            continue;
        }
        const long Cp = DecodeUtf8(Text, I);
        if (Cp < 0) {
            Out += '?';
        } else if (Cp > 0xFFFF) {
            const long V = Cp - 0x10000;
            AppendUnicode(Out, 0xD800 + (V >> 10));
            AppendUnicode(Out, 0xDC00 + (V & 0x3FF));
        } else {
            AppendUnicode(Out, Cp);
        }
    }
    return Out;
}

bool IsLogSwitchedOn()
{
    CheckEnvironment();
    return LogSwitch.load();
}

void SwitchLogOn()
{
    CheckEnvironment();
    LogSwitch = true;
}

bool SwitchLogOnIfMagic(std::string_view Value)
{
    if (Value != kLogSwitchText)
        return false;
    SwitchLogOn();
    return true;
}

void WriteLog(char Separator, std::string_view Colour, std::string_view Message)
{
    if (!IsLogSwitchedOn())
        return;
    Log().Write(Separator, Colour, Message);
}

bool LogYesNo(bool Flag, std::string_view Colour, std::string_view Message)
{
    WriteLog('\0', Colour, std::string(Message) + (Flag ? ": YES" : ": no"));
    return Flag;
}

bool SaveLogFile()
{
    if (!IsLogSwitchedOn())
        return true;
    return Log().Save();
}

void WriteLogEnd()
{
    if (!IsLogSwitchedOn())
        return;
    WriteLog('\0', kLogGrey, "freeing global resources");
    WriteLog('=', kLogDefault, "END TOrvex " + std::string(kOrvexVersionText) + " process log");
}

std::string ProcessLogPath()
{
    return Log().Path();
}

std::string ProcessLogFolder()
{
    return LogFolder().string();
}

void RestartProcessLog()
{
    Log().Restart();
}

void SetProcessLogSizeLimit(std::uint64_t Bytes)
{
    Log().SetLimit(Bytes);
}

} // namespace quorvid::orvex
