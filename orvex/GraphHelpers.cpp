// Small routines the build and display steps share: what a size index
// stands for (DV sizes included), the DV decoder's resolution, the device
// name patterns, audio inputs, named inputs, emptying a graph, the DV signal.

#include "orvex/OrvexEngine.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "orvex/devices/PinHelpers.h"
#include "orvex/devices/TextLists.h"
#include "orvex/log/ProcessLog.h"
#include "platform/base/Text.h"
#include "platform/media/Caps.h"
#include "platform/media/GraphElements.h"
#include "platform/media/devices/VideoDeviceControls.h"

namespace quorvid::orvex {

namespace {

// The leading integer of a trimmed text; anything that is not a number is 0.
int ParseSide(std::string_view Text)
{
    // Surrounding blanks go before the digit check, so " 640 " reads as 640; a sign, a decimal
    // point or any other inner character gives 0.
    Text = platform::trimBlanks(Text);
    if (Text.empty())
        return 0;
    long long Value = 0;
    for (char C : Text) {
        if (C < '0' || C > '9')
            return 0;
        Value = Value * 10 + (C - '0');
        // Checking after each digit keeps Value within long long: "99999999999" stops at the first
        // value above INT_MAX and gives 0, which callers treat as no size.
        if (Value > INT_MAX)
            return 0;
    }
    return static_cast<int>(Value);
}

} // namespace

bool TOrvexEngine::ParseSizeText(const std::string& Text, int& Width, int& Height) const
{
    // Only the first lowercase 'x' splits the text, so "640X480" has none and fails; X < 1 rejects
    // a text that starts with the separator, such as "x480".
    const std::size_t X = Text.find('x');
    if (X == std::string::npos || X < 1)
        return false;
    const int W = ParseSide(std::string_view(Text).substr(0, X));
    const int H = ParseSide(std::string_view(Text).substr(X + 1));
    // Zero and unparsable sides both arrive here as 0, so "640x0" and "640xabc" fail alike and
    // leave Width and Height untouched.
    if (W < 1 || H < 1)
        return false;
    Width = W;
    Height = H;
    return true;
}

bool TOrvexEngine::SizeOfIndex(int Index, int& Width, int& Height)
{
    // Every failure below leaves -1 x -1, except an empty list, which still hands out 320x240
    // while returning false.
    Width = -1;
    Height = -1;
    if (SizeList_.empty()) {
        Width = 320;
        Height = 240;
        return false;
    }
    const int Count = static_cast<int>(SizeList_.size());
    // -1 asks for the current setting; an out-of-range setting is reset to 0 here, a lasting
    // change to Settings rather than a local fallback.
    if (Index == -1) {
        // A current index outside the list (negative ones too) means the default.
        if (Settings.VideoSize < 0 || Settings.VideoSize >= Count)
            Settings.VideoSize = 0;
        Index = Settings.VideoSize;
    }
    if (Index < 0 || Index >= Count)
        return false;
    // For DV the list's text is not parsed: the index alone picks a row, so in PAL index 2 gives
    // 180x144 and in NTSC 180x120; entries past index 4 fail even when the list has them.
    if (IsDV) {
        static constexpr int kPal[5][2] = {{360, 288}, {88, 72}, {180, 144}, {360, 288}, {720, 576}};
        static constexpr int kNtsc[5][2] = {{360, 240}, {88, 60}, {180, 120}, {360, 240}, {720, 480}};
        if (Index > 4)
            return false;
        const auto& Table = IsPAL ? kPal : kNtsc;
        Width = Table[Index][0];
        Height = Table[Index][1];
        return true;
    }
    return ParseSizeText(SizeList_[std::size_t(Index)], Width, Height);
}

bool TOrvexEngine::SizeOfCurrentIndex(int Index, int& Width, int& Height)
{
    // The override applies only to the default entry (VideoSize 0) and only when the list holds
    // the exact text with its leading space; the search starts at 1, past the default entry
    // itself.
    if (Index == -1 && !SizeList_.empty() && Settings.VideoSize == 0 && AnalogVideoDecoderAvailable) {
        // PAL and SECAM cards capture 352x288 by default, NTSC ones 352x240.
        const char* Wanted = CurrentStandard > 15 ? " 352x288" : " 352x240";
        for (std::size_t I = 1; I < SizeList_.size(); ++I)
            if (SizeList_[I] == Wanted) {
                Width = 352;
                Height = CurrentStandard > 15 ? 288 : 240;
                return true;
            }
    }
    return SizeOfIndex(Index, Width, Height);
}

bool TOrvexEngine::SetDVDecoderResolution(const TFilterRef& Decoder)
{
    if (SizeList_.empty()) {
        WriteLog('\0', kLogRed, "ERROR: NO FORMATS");
        return false;
    }
    // The index is corrected before the lookup below, so reading the line cannot go past the list.
    if (Settings.VideoSize < 0 || Settings.VideoSize >= int(SizeList_.size())) {
        Settings.VideoSize = 0;
        Report(true, sev_Error, "DV VideoSize index out of range, index 0 used instead",
               e_index_out_of_range);
    }
    const std::string Line(platform::trimBlanks(SizeList_[std::size_t(Settings.VideoSize)]));
    // A line that is none of the four names, for example a "720x576" size text, keeps the half
    // resolution.
    int Resolution = media::DvHalf;
    if (Line == "dc")
        Resolution = media::DvDc;
    else if (Line == "quarter")
        Resolution = media::DvQuarter;
    else if (Line == "half")
        Resolution = media::DvHalf;
    else if (Line == "full")
        Resolution = media::DvFull;
    // The && chain stops at the first failure: a missing decoder or a refused resolution returns
    // false without setting rgb219.
    return Decoder && Decoder->setProperty("resolution", std::to_string(Resolution)) &&
           Decoder->setProperty("rgb219", Settings.DVRgb219 ? "true" : "false");
}

int TOrvexEngine::FindIndexByPattern(const std::string& ListText, const std::string& Pattern)
{
    // The pattern is trimmed and upper-cased but list lines are only upper-cased, so a line with
    // surrounding blanks matches an exact pattern only if the pattern is surrounded by the same
    // blanks.
    const std::string Wanted = UpperCase(std::string(platform::trimBlanks(Pattern)));
    if (Wanted.empty())
        return -1;
    enum { Exact, Contains, EndsWith, StartsWith } Mode = Exact;
    std::string Core = Wanted;
    // Wildcards need a non-empty core: "*" alone is matched literally, and "**" falls to EndsWith
    // with the core "*".
    if (Wanted.size() > 2 && Wanted.front() == '*' && Wanted.back() == '*') {
        Mode = Contains;
        Core = Wanted.substr(1, Wanted.size() - 2);
    } else if (Wanted.size() > 1 && Wanted.front() == '*') {
        Mode = EndsWith;
        Core = Wanted.substr(1);
    } else if (Wanted.size() > 1 && Wanted.back() == '*') {
        Mode = StartsWith;
        Core = Wanted.substr(0, Wanted.size() - 1);
    }
    const std::vector<std::string> Lines = SplitLines(ListText);
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        const std::string Line = UpperCase(Lines[I]);
        bool Match = false;
        switch (Mode) {
        case Exact:
            Match = Line == Core;
            break;
        case Contains:
            Match = Line.find(Core) != std::string::npos;
            break;
        case EndsWith:
            Match =
                Line.size() >= Core.size() && Line.compare(Line.size() - Core.size(), Core.size(), Core) == 0;
            break;
        case StartsWith:
            // When the line is shorter than Core, compare clips to the line's length and the texts
            // differ, so there is no match and no read past the line.
            Match = Line.compare(0, Core.size(), Core) == 0;
            break;
        }
        // The first matching line wins; for "*CAM*" over "Intro", "USB Camera", "Cam 2" the result
        // is 1.
        if (Match)
            return static_cast<int>(I);
    }
    return -1;
}

int TOrvexEngine::CountAudioInputs() const
{
    if (!AudioSourceFilter)
        return 0;
    int Count = 0;
    // Only input pins are counted; the filter's output pins are ignored.
    for (const auto& Each : AudioSourceFilter->pins())
        if (Each->direction() == PinDirection::Input)
            ++Count;
    return Count;
}

bool TOrvexEngine::ConnectToNamedInput(const TPinRef& Out, const TFilterRef& Target, const std::string& Name,
                                       bool Substring)
{
    std::shared_ptr<Pin> Input;
    // A null target and a missing pin both give false without trying a connection.
    if (!Target || FindPinByName(Target.get(), PinDirection::Input, Name, Input, true, Substring) != S_OK)
        return false;
    return ConnectPins(Out, Input);
}

bool RemoveAllFiltersOf(const std::function<std::vector<TFilterRef>()>& List,
                        const std::function<bool(const TFilterRef&)>& Remove)
{
    // Every filter is disconnected before any is removed, and the list is asked again on each pass
    // below, so filters removed in one pass are not offered again.
    for (const TFilterRef& Each : List())
        DisconnectAllPins(Each.get());
    // Each pass removes what it can; a pass that removes nothing ends the
    // loop, so a filter that refuses to go cannot keep it running.
    for (;;) {
        const std::vector<TFilterRef> Left = List();
        if (Left.empty())
            return true;
        bool Removed = false;
        // |= keeps calling Remove on each remaining filter even after one has succeeded.
        for (const TFilterRef& Each : Left)
            Removed |= Remove(Each);
        if (!Removed) {
            std::string Names;
            for (const TFilterRef& Each : Left)
                Names += (Names.empty() ? "" : ", ") + Each->name();
            WriteLog('\0', kLogRed, "ERROR: filters that cannot be removed: " + Names);
            return false;
        }
    }
}

bool TOrvexEngine::RemoveAllFilters()
{
    // With no graph there is nothing to empty, which counts as success.
    if (!FilterGraph)
        return true;
    Graph* Subject = FilterGraph.get();
    const bool Emptied =
        RemoveAllFiltersOf([Subject] { return Subject->filters(); },
                           [Subject](const TFilterRef& F) { return Subject->removeFilter(F); });
    // The report's condition is the failure, so only a graph that could not be emptied is logged.
    Report(!Emptied, sev_LogOnly, "the graph could not be emptied", e_failed);
    return Emptied;
}

bool TOrvexEngine::IsAudioAssociated() const
{
    return Settings.AssociateAudioAndVideoDevices && Settings.VideoDevice != -1;
}

bool TOrvexEngine::ReadDVSignal(std::int64_t& SignalFrameDuration)
{
    // The signal standard is in the first DIF block of every DV frame (its
    // DSF bit); the device's caps carry the frame rate that follows from it.
    if (!VideoSourceFilter)
        return false;
    for (const auto& Each : VideoSourceFilter->pins()) {
        if (Each->direction() != PinDirection::Output)
            continue;
        // The braces make a one-element list of the pin's caps text, which is searched as a whole.
        for (const std::string& Caps : {Each->offeredCaps()}) {
            const bool Dv = Caps.find("video/x-dv") != std::string::npos;
            if (!Dv)
                continue;
            // The duration is one frame counted in 100 ns units: 10,000,000 / 25 = 400000, and
            // 10,000,000 × 1001 / 30000 ≈ 333667 below.
            if (Caps.find("framerate=(fraction)25/1") != std::string::npos) {
                SignalFrameDuration = 400000;
                IsPAL = true;
                return true;
            }
            if (Caps.find("framerate=(fraction)30000/1001") != std::string::npos) {
                SignalFrameDuration = 333667;
                IsPAL = false;
                return true;
            }
        }
    }
    // No DV output pin, or DV caps with another frame rate, leave both SignalFrameDuration and
    // IsPAL unchanged.
    return false;
}

} // namespace quorvid::orvex
