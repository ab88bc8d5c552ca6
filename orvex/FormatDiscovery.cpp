// Format discovery: the size and subtype lists of a capture device, found
// once, kept in the device's registry key and applied to its stream
// configuration at every build; the audio format, the frame rate in force
// and the list of video inputs.

#include "orvex/OrvexEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "orvex/devices/CrossbarTree.h"
#include "orvex/devices/MediaTypes.h"
#include "orvex/devices/PinHelpers.h"
#include "orvex/devices/TextLists.h"
#include "orvex/log/ProcessLog.h"
#include "orvex/runtime/AudioFormats.h"
#include "orvex/runtime/Startup.h"
#include "platform/base/Text.h"
#include "platform/media/Caps.h"
#include "platform/media/StreamConfig.h"
#include "platform/media/devices/Crossbar.h"
#include "platform/media/devices/VideoDeviceControls.h"

namespace quorvid::orvex {

namespace {

// Blanks sort before digits, letters ignore case: the order the lists keep.
bool SizeEntryLess(const std::string& A, const std::string& B)
{
    // Compares upper-cased copies, so case is ignored. A blank sorts before any digit, so the
    // leading blanks that SizeEntryText adds make narrower widths sort first: "  80x60" comes
    // before " 640x480", which comes before "1280x720". An entry with three more leading blanks
    // sorts ahead of all of them.
    return UpperCase(A) < UpperCase(B);
}

// Builds a registry value name from Prefix and Index, with the index zero-padded to at least three
// digits: ("FMT", 7) gives "FMT007" and ("SUB", 12) gives "SUB012".
std::string ValueName(const char* Prefix, std::size_t Index)
{
    char Name[16];
    std::snprintf(Name, sizeof Name, "%s%.3u", Prefix, static_cast<unsigned>(Index));
    return Name;
}

int HeightOf(const MediaType& Type)
{
    // The height field may be negative, its sign giving the row order of the bitmap; only the
    // absolute value counts as a size here.
    return Type.bitmap.biHeight < 0 ? -Type.bitmap.biHeight : Type.bitmap.biHeight;
}

} // namespace

// Pads the width with leading blanks to four characters so that plain string order follows width:
// (80, 60) gives "  80x60", (640, 480) gives " 640x480" and (1280, 720) gives "1280x720". The
// height is not padded.
std::string TOrvexEngine::SizeEntryText(int Width, int Height)
{
    std::string Text = std::to_string(Width);
    if (Width < 100)
        Text = "  " + Text;
    else if (Width < 1000)
        Text = " " + Text;
    return Text + "x" + std::to_string(Height);
}

std::string TOrvexEngine::VideoSizesText() const
{
    // Entry 0 of the size list is the default entry and is shown as "default"; the other entries
    // appear with their padding trimmed, one per line.
    std::vector<std::string> Lines;
    for (std::size_t I = 0; I < SizeList_.size(); ++I)
        Lines.push_back(I == 0 ? std::string("default") : std::string(platform::trimBlanks(SizeList_[I])));
    return JoinLines(Lines);
}

std::string TOrvexEngine::VideoSubtypesText() const
{
    // Same layout as the size text: entry 0 reads "default", and the others show the subtype's
    // name when SubtypeName knows the GUID text, or the GUID text itself when it does not.
    std::vector<std::string> Lines;
    for (std::size_t I = 0; I < SubtypeList_.size(); ++I) {
        if (I == 0) {
            Lines.push_back("default");
            continue;
        }
        const std::string Entry(platform::trimBlanks(SubtypeList_[I]));
        const std::string Name = SubtypeName(Entry);
        Lines.push_back(Name.empty() ? Entry : Name);
    }
    return JoinLines(Lines);
}

// --- building the lists --------------------------------------------------------------------

void TOrvexEngine::AddVideoSize(int Width, int Height)
{
    // Sizes with a zero or negative side are dropped, and an entry whose text is already listed is
    // not added twice.
    if (Width <= 0 || Height <= 0)
        return;
    const std::string Text = SizeEntryText(Width, Height);
    if (std::find(SizeList_.begin(), SizeList_.end(), Text) != SizeList_.end())
        return;
    auto Insert = [this](const std::string& Entry) {
        // upper_bound keeps the list sorted under SizeEntryLess and places an equal-ranking entry
        // after those already there.
        SizeList_.insert(std::upper_bound(SizeList_.begin(), SizeList_.end(), Entry, SizeEntryLess), Entry);
    };
    // The first size ever added also becomes the default. It goes in a second time with three
    // extra blanks, which sorts it to index 0 ahead of every real entry: adding 640x480 to an
    // empty list gives "    640x480" and then " 640x480".
    if (SizeList_.empty())
        Insert("   " + Text);
    Insert(Text);
    // Reported only for sizes actually added.
    Report(true, sev_Info, "video size: " + Text, i_discovering_device);
}

void TOrvexEngine::AddSizeSeries(int Width, int Height, int MinWidth, int MinHeight, int MaxWidth,
                                 int MaxHeight)
{
    if (Width <= 0 || Height <= 0)
        return; // a series from nothing would never end
    // A size taller than it is wide has its height halved before the series is made.
    if (Height > Width)
        Height /= 2;
    // Halving ends at 0; doubling ends at the bounds or before it overflows.
    for (int W = Width, H = Height; W > 0 && H > 0 && W >= MinWidth; W /= 2, H /= 2)
        AddVideoSize(W, H);
    // This second halving run stops on the height bound instead of the width bound, and
    // AddVideoSize drops repeats from the first run. Example: 640x480 with minimum 160x120 adds
    // 640x480, 320x240 and 160x120, then stops at 80x60.
    for (int W = Width, H = Height; W > 0 && H > 0 && H >= MinHeight; W /= 2, H /= 2)
        AddVideoSize(W, H);
    // The doubling runs add the starting size too and go up while the width (here) or the height
    // (next loop) stays within its maximum: 640x480 with maximum 1280x960 adds 640x480 and
    // 1280x960.
    for (int W = Width, H = Height; W <= MaxWidth; W *= 2, H *= 2) {
        AddVideoSize(W, H);
        // The check comes after the add, so the last size that fits is still listed, and the loop
        // ends before a doubling could pass INT_MAX.
        if (W > INT_MAX / 2 || H > INT_MAX / 2)
            break;
    }
    for (int W = Width, H = Height; H <= MaxHeight; W *= 2, H *= 2) {
        AddVideoSize(W, H);
        if (W > INT_MAX / 2 || H > INT_MAX / 2)
            break;
    }
}

void TOrvexEngine::AddSizeRanges(int Width, int Height, int MinWidth, int MinHeight, int MaxWidth,
                                 int MaxHeight)
{
    // Three series are made, from the nominal, the minimum and the maximum size, all bounded by
    // the same range. A minimum or maximum with a zero side produces nothing, because
    // AddSizeSeries returns at once.
    AddSizeSeries(Width, Height, MinWidth, MinHeight, MaxWidth, MaxHeight);
    AddSizeSeries(MinWidth, MinHeight, MinWidth, MinHeight, MaxWidth, MaxHeight);
    AddSizeSeries(MaxWidth, MaxHeight, MinWidth, MinHeight, MaxWidth, MaxHeight);
}

bool TOrvexEngine::IsDVSubtypeName(const std::string& Name)
{
    // Lower-cases a copy so the match ignores case: "DVSD" and "dvsd" both count.
    const std::string Lower = [&] {
        std::string L = Name;
        for (char& C : L)
            C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
        return L;
    }();
    for (const char* DV : {"dvsd", "dvhd", "dvsl", "dv25", "dv50", "dvh1", "dvsc"})
        if (Lower == DV)
            return true;
    return false;
}

void TOrvexEngine::AddSeenSubtype(const MediaType& Type)
{
    // The list keeps the GUID text; the lower-cased name is used only for the log, the DV check
    // and the report.
    const std::string Text = media::GuidToText(Type.subtype);
    std::string Name = SubtypeName(Text);
    for (char& C : Name)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    WriteLog('\0', kLogGrey, "seen: " + Name + " -> " + Text);
    // The flag is only set here; DiscoverVideoDevice clears it before filling the lists.
    if (IsDVSubtypeName(Name))
        IsDVSubtypeSeen = true;
    // Each GUID text is kept once, in the order first seen. The default copy at the front is added
    // later by ArrangeSizeLists.
    if (std::find(SubtypeList_.begin(), SubtypeList_.end(), Text) == SubtypeList_.end()) {
        SubtypeList_.push_back(Text);
        Report(true, sev_Info, "video format: " + Name, i_discovering_device);
    }
}

void TOrvexEngine::AddSubtypesFromPin(const TPinRef& Subject)
{
    // A null pin adds nothing.
    if (!Subject)
        return;
    for (const MediaType& Type : Subject->offeredTypes())
        AddSeenSubtype(Type);
}

void TOrvexEngine::DiscoverFormats(const TPinRef& CapturePin)
{
    // Used only in log lines; it is empty when no source filter is set.
    const std::string DeviceName = VideoSourceFilter ? VideoSourceFilter->name() : std::string();
    // Without a pin, the lists stay as they are and ArrangeSizeLists is not run.
    if (!CapturePin) {
        WriteLog('\0', kLogRed, "ERROR: NO OUPTUT PIN FOUND IN FORMAT DISCOVERING");
        WriteLog('\0', kLogPurple, "END Discovering formats for " + DeviceName);
        return;
    }
    Trace("searching number of capabilities");
    std::vector<media::VideoCapability> Capabilities;
    if (!StreamConfig)
        Trace("searching number of capabilities: no AMVideoStreamConfig");
    else {
        Capabilities = StreamConfig->videoCapabilities();
        Trace(Capabilities.empty() ? "number of capabilities = 0" : "number of capabilities ok");
    }
    // When the stream configuration reports capabilities, each one's subtype is recorded even if
    // its size is unusable, and its sizes are spread over that capability's own minimum and
    // maximum.
    if (!Capabilities.empty()) {
        Trace("CapAvail: looping capabilities " + std::to_string(Capabilities.size()));
        for (const media::VideoCapability& Each : Capabilities) {
            AddSeenSubtype(Each.type);
            if (Each.type.bitmap.biWidth > 0 && HeightOf(Each.type) > 0)
                AddSizeRanges(Each.type.bitmap.biWidth, HeightOf(Each.type), Each.minWidth, Each.minHeight,
                              Each.maxWidth, Each.maxHeight);
        }
    } else {
        // Fallback: only offered types with a positive size are used, and their sizes are spread
        // over a fixed range of 80x60 to 2048x1536.
        Trace("No CapAvail: enumerating media types");
        for (const MediaType& Type : CapturePin->offeredTypes())
            if (Type.bitmap.biWidth > 0 && HeightOf(Type) > 0) {
                AddSeenSubtype(Type);
                AddSizeRanges(Type.bitmap.biWidth, HeightOf(Type), 80, 60, 2048, 1536);
            }
    }
    // Devices with an analog video decoder also get a fixed set of common sizes, whether or not
    // the earlier steps found them; duplicates are dropped by AddVideoSize.
    if (AnalogVideoDecoderAvailable) {
        static constexpr int kStandardSizes[][2] = {{176, 144}, {320, 240}, {352, 240}, {352, 288},
                                                    {480, 288}, {480, 480}, {640, 480}, {704, 480},
                                                    {704, 574}, {720, 480}, {720, 576}};
        for (const auto& Size : kStandardSizes)
            AddVideoSize(Size[0], Size[1]);
    }
    // Must come last, because it adds the default subtype entry and may change the default size,
    // both of which need the complete lists.
    ArrangeSizeLists();
    WriteLog('\0', kLogPurple, "END Discovering formats for " + DeviceName);
}

void TOrvexEngine::ArrangeSizeLists()
{
    // Index 0 of the subtype list becomes a copy of the first subtype seen, so entry 0 ("default")
    // and entry 1 name the same GUID.
    if (!SubtypeList_.empty())
        SubtypeList_.insert(SubtypeList_.begin(), SubtypeList_.front());
    // For DV, the discovered sizes are replaced by five fixed named entries whose leading blanks
    // keep them in this order under SizeEntryLess.
    if (IsDV) {
        SizeList_ = {"    half", "   dc", "  quarter", " half", "full"};
        return;
    }
    if (SizeList_.empty())
        return;
    int Width = 0, Height = 0;
    // A default of 400 or less on both sides is kept; one wider or taller than 400 is replaced
    // when possible. If the front entry does not parse, nothing changes.
    if (!ParseSizeText(SizeList_.front(), Width, Height) || (Width <= 400 && Height <= 400))
        return;
    // Searches for 352x288 first, then 320x240, matching the padded text exactly.
    auto At = std::find(SizeList_.begin(), SizeList_.end(), " 352x288");
    if (At == SizeList_.end())
        At = std::find(SizeList_.begin(), SizeList_.end(), " 320x240");
    // The match must lie at index 2 or later; otherwise the default is left alone.
    if (At == SizeList_.end() || At - SizeList_.begin() < 2)
        return;
    // The new default is the found entry with three more blanks, so " 352x288" becomes "
    // 352x288". The old default is erased and the new one is sorted in, where it lands at index 0.
    const std::string Default = "   " + *At;
    SizeList_.erase(SizeList_.begin());
    SizeList_.insert(std::upper_bound(SizeList_.begin(), SizeList_.end(), Default, SizeEntryLess), Default);
}

bool TOrvexEngine::DiscoverVideoDevice()
{
    // The device name is used for messages only.
    const auto List = VideoCaptureDevices();
    const std::string Name = List ? List->NameAt(Settings.VideoDevice) : std::string();
    Report(true, sev_Info, "one-time video device discovery:\r\n" + Name + "\r\nplease wait...",
           i_begin_discovering_device);
    // Discovering stays set until the end of the method on every path, including a failed build.
    Discovering = true;
    AvailableStandards = 0;
    SizeList_.clear();
    // The graph is cleared both before and after discovery, so no filters are left behind whether
    // discovery succeeds or not.
    ClearGraph(true);
    bool Result = false;
    if (CheckBuildOptions(false) && BuildBaseGraph()) {
        std::int64_t Duration = 0;
        // The DV frame duration is kept only when one could be read; ReadFrameRate uses it later.
        if (ReadDVSignal(Duration))
            DVFrameDuration = Duration;
        // Standards are read from the video controls only when nothing set them during the build.
        // The current standard is remembered so it can be set again after discovery.
        if (AvailableStandards == 0 && VideoControls) {
            AvailableStandards = VideoControls->supportedStandards();
            if (const auto Standard = VideoControls->currentStandard())
                CurrentStandard = *Standard;
        }
        // Both lists and the DV-seen flag start empty for the fill below, whatever the build left
        // in them.
        SizeList_.clear();
        SubtypeList_.clear();
        IsDVSubtypeSeen = false;
        // An MPEG stream gets fixed lists instead of discovered ones. Each list's first entry
        // carries extra leading blanks and serves as the default, so subtype entry 0 trims to the
        // same GUID as entry 1.
        if (IsMPEGStream) {
            const std::string Mpeg2 = media::GuidToText(media::MEDIASUBTYPE_MPEG2_VIDEO);
            SubtypeList_ = {" " + Mpeg2, Mpeg2};
            SizeList_ = {"  360x240", " 320x240", " 352x240", " 352x288", " 360x240",
                         " 640x480",  " 704x480", " 720x480", " 720x576"};
        } else {
            // Used only when FindPinByName finds no device pin on the source filter.
            TPinRef Capture = VideoCapturePin ? VideoCapturePin : VideoSourcePin;
            // The device's own pin, before any grabber or splitter.
            std::shared_ptr<Pin> DevicePin;
            if (VideoSourceFilter)
                FindPinByName(VideoSourceFilter.get(), PinDirection::Output, "Capture", DevicePin, false,
                              false);
            DiscoverFormats(DevicePin ? TPinRef(DevicePin) : Capture);
            // For DV, a DV codec is put in only while the device pin is still unconnected. If that
            // succeeds, the subtypes offered by Decoded are added to the list as well.
            if (IsDV && DevicePin) {
                TPinRef Decoded = DevicePin->connectedTo() ? nullptr : TPinRef(DevicePin);
                if (Decoded &&
                    InsertFilterInlineSimple(media::GuidToText(media::CLSID_DVVideoCodec),
                                             RandomName("DV Codec"), Decoded, &media::MEDIATYPE_Video))
                    AddSubtypesFromPin(Decoded);
            }
        }
        // An empty list is saved too, which deletes its earlier values. The remembered standard is
        // set back only for devices with an analog video decoder.
        SaveFormatLists();
        if (CurrentStandard != 0 && VideoControls && AnalogVideoDecoderAvailable)
            VideoControls->setStandard(CurrentStandard);
        LogYesNo(IsDV, kLogBlue, "Digital video in");
        WriteLog('\0', kLogPurple, "END Discovering " + Name);
        Result = true;
    }
    ClearGraph(true);
    Report(true, sev_Info, "end of device discovery", i_end_discovering_device);
    Discovering = false;
    // The device counts as ready only when discovery succeeded and both lists have at least one
    // entry.
    DeviceReady = Result && !SizeList_.empty() && !SubtypeList_.empty();
    return Result;
}

bool TOrvexEngine::DiscoverAudioDevice()
{
    // Unlike video discovery, this leaves the format lists alone and only records the audio
    // source's input pins.
    const auto List = AudioCaptureDevices();
    const std::string Name = List ? List->NameAt(Settings.AudioDevice) : std::string();
    WriteLog('\0', kLogBlue, "BEGIN Discovering " + Name);
    Report(true, sev_Info, "one-time audio device discovery:\r\n" + Name + "\r\nplease wait...",
           i_begin_discovering_device);
    ClearGraph(true);
    bool Result = false;
    // Needs startup to be finished, the build options to pass and a filter graph to be created;
    // otherwise Result stays false.
    if (GlobalStartupState() == ss_Done && CheckBuildOptions(false) && CreateFilterGraph()) {
        int Index = Settings.AudioDevice;
        if (BindDeviceMoniker(dk_AudioCapture, "", false, false, AudioSourceFilter, "", Index)) {
            std::vector<std::string> Inputs;
            for (const auto& Each : AudioSourceFilter->pins())
                if (Each->direction() == PinDirection::Input)
                    Inputs.push_back(Each->name());
            // More than four input pins marks the device as having many inputs.
            AudioHasManyInputs = Inputs.size() > 4;
            // The audio crossbar flag is cleared on this path and logged as such.
            AudioHasCrossbar = false;
            LogYesNo(AudioHasCrossbar, kLogGrey, "audio crossbar available on audio device");
            AudioPinListText = JoinLines(Inputs);
            WriteLog('\0', kLogGrey, "Audio pin list\r\n" + AudioPinListText);
            // Success means only that the device could be bound; the graph is cleared again either
            // way.
            Result = true;
            WriteLog('\0', kLogPurple, "END Discovering " + Name);
        }
    }
    ClearGraph(true);
    Report(true, sev_Info, "end of device discovery", i_end_discovering_device);
    return Result;
}

// --- the lists in the registry --------------------------------------------------------------

bool TOrvexEngine::LoadFormatLists()
{
    const auto List = VideoCaptureDevices();
    if (!List)
        return false;
    // The lists live under a key derived from the selected video device, so each device keeps its
    // own lists.
    const std::string Key = RegistryKeyOf(*List, Settings.VideoDevice);
    TRegistry2 Registry;
    // With false, the key is only opened and never created when loading.
    if (Key.empty() || !Registry.OpenKey(Key, false))
        return false;
    auto ReadList = [&Registry](const char* Prefix, std::vector<std::string>& Out) {
        Out.clear();
        // Reads values 000, 001 and onward until the first missing one; an empty value is skipped
        // without ending the read.
        for (std::size_t I = 0;; ++I) {
            std::string Value;
            if (!Registry.ReadString(ValueName(Prefix, I), Value))
                break;
            if (!Value.empty())
                Out.push_back(Value);
        }
    };
    ReadList("FMT", SizeList_);
    ReadList("SUB", SubtypeList_);
    // Both lists must come back non-empty, and only then is the device marked ready.
    if (SizeList_.empty() || SubtypeList_.empty()) {
        WriteLog('\0', kLogRed, "ERROR when loading from registry: Formats or Subtypes empty");
        return false;
    }
    DeviceReady = true;
    return true;
}

bool TOrvexEngine::SaveFormatLists()
{
    const auto List = VideoCaptureDevices();
    if (!List)
        return false;
    const std::string Key = RegistryKeyOf(*List, Settings.VideoDevice);
    TRegistry2 Registry;
    // With true, the key is created if it does not exist.
    if (Key.empty() || !Registry.OpenKey(Key, true))
        return false;
    // Every write and delete is still attempted after a failure, and the result is false if any of
    // them failed.
    bool Ok = true;
    auto WriteList = [&](const char* Prefix, const std::vector<std::string>& Values) {
        for (std::size_t I = 0; I < Values.size(); ++I)
            Ok &= Registry.WriteString(ValueName(Prefix, I), Values[I]);
        // Values of a longer earlier list would otherwise be read back.
        for (std::size_t I = Values.size(); Registry.ValueExists(ValueName(Prefix, I)); ++I)
            Ok &= Registry.DeleteValue(ValueName(Prefix, I));
    };
    WriteList("FMT", SizeList_);
    WriteList("SUB", SubtypeList_);
    return Ok;
}

// --- choosing formats -------------------------------------------------------------------------

int TOrvexEngine::NearestSizeIndex(int Width, int Height)
{
    // With only the default entry, or none, there is nothing to choose from, so the current
    // selection is returned.
    if (SizeList_.size() <= 1)
        return Settings.VideoSize;
    int Best = -1;
    long long BestDistance = 0;
    // Index 0, the default, is skipped. The closest size by squared distance wins, and ties keep
    // the lower index. Example: for 600x400 against 320x240 and 640x480, the distances are 104000
    // and 8000, so 640x480 is chosen.
    for (std::size_t I = 1; I < SizeList_.size(); ++I) {
        int W = 0, H = 0;
        if (!ParseSizeText(SizeList_[I], W, H))
            continue;
        const long long DW = W - Width, DH = H - Height;
        const long long Distance = DW * DW + DH * DH;
        if (Best < 0 || Distance < BestDistance) {
            Best = static_cast<int>(I);
            BestDistance = Distance;
        }
    }
    // Falls back to the current selection when no entry parses.
    return Best < 0 ? Settings.VideoSize : Best;
}

int TOrvexEngine::NearestSizeIndexSameShape(int Width, int Height)
{
    // The margin is 20% of the width, rounded: a width of 640 gives 128, so widths from 512 to 768
    // are candidates.
    const int Margin = static_cast<int>(std::lround(Width * 20 / 100.0));
    std::vector<int> Near;
    for (std::size_t I = 1; I < SizeList_.size(); ++I) {
        int W = 0, H = 0;
        if (ParseSizeText(SizeList_[I], W, H) && W >= Width - Margin && W <= Width + Margin)
            Near.push_back(static_cast<int>(I));
    }
    // With one candidate or none, or no usable height, the plain nearest size is used instead.
    if (Near.size() <= 1 || Height <= 0)
        return NearestSizeIndex(Width, Height);
    const double Shape = double(Width) / Height;
    int Best = Near.front();
    double BestDifference = 1e300;
    // Among the candidates, the closest width-to-height ratio wins, and ties keep the earlier one.
    // Example: for 768x432 (ratio 1.78), the candidates 640x480 (1.33) and 768x432 (1.78) give
    // 768x432.
    for (int Index : Near) {
        int W = 0, H = 0;
        ParseSizeText(SizeList_[std::size_t(Index)], W, H);
        const double Difference = std::fabs(double(W) / H - Shape);
        if (Difference < BestDifference) {
            Best = Index;
            BestDifference = Difference;
        }
    }
    return Best;
}

bool TOrvexEngine::ChooseSubtypeGUID(Guid& Subtype)
{
    if (SubtypeList_.empty())
        return false;
    // An out-of-range selection is reset to 0 in the settings themselves, not just for this call.
    if (Settings.VideoSubtype < 0 || Settings.VideoSubtype >= int(SubtypeList_.size()))
        Settings.VideoSubtype = 0;
    std::size_t Index = std::size_t(Settings.VideoSubtype);
    // Only the default selection is overridden; a non-zero selection is used as it stands.
    if (Index == 0 && Settings.FrameGrabber != fg_Disabled) {
        // A frame grabber works in RGB: an RGB subtype the device offers is taken first.
        for (std::size_t I = 1; I < SubtypeList_.size(); ++I) {
            const std::string Name =
                UpperCase(SubtypeName(std::string(platform::trimBlanks(SubtypeList_[I]))));
            // A name that is exactly "RGB" is passed over, and the first other name containing
            // "RGB" is taken. If none is found, the default entry is used.
            if (Name.find("RGB") != std::string::npos && Name != "RGB") {
                Index = I;
                break;
            }
        }
    }
    // The entries are GUID texts, and one that does not parse makes the choice fail.
    const auto Parsed = media::GuidFromText(platform::trimBlanks(SubtypeList_[Index]));
    if (!Parsed)
        return false;
    Subtype = *Parsed;
    return true;
}

std::optional<MediaType> TOrvexEngine::FindMediaTypeOfSubtype(const TPinRef& Subject, const Guid* FormatType)
{
    Guid Subtype;
    // Nothing is returned when no subtype can be chosen.
    if (!Subject || !ChooseSubtypeGUID(Subtype))
        return std::nullopt;
    // Returns the first offered type with the chosen subtype (and with the given format type, when
    // one is passed).
    for (const MediaType& Type : Subject->offeredTypes())
        if (Type.subtype == Subtype && (!FormatType || Type.formatType == *FormatType))
            return Type;
    return std::nullopt;
}

bool TOrvexEngine::ApplyFrameRateToFormat(MediaType& Type) const
{
    // Only format kinds 0, 1 and 3 are accepted; any other kind is refused.
    const int Kind = FormatKindOf(&Type);
    if (Kind != 0 && Kind != 1 && Kind != 3)
        return false;
    int Rate = Build.FrameRate;
    // Returns true with the format untouched.
    if (Rate == 0)
        return true; // the device keeps its own rate
    // A negative rate setting is treated as 1500.
    if (Rate < 0)
        Rate = 1500;
    Type.avgTimePerFrame = static_cast<std::int64_t>(std::llround(1e9 / Rate));
    return true;
}

bool TOrvexEngine::ApplyStoredFormat()
{
    // Three attempts are made in order: the stored size and subtype taken from a matching
    // capability, then the current format edited in place, then just the frame rate. The first
    // success ends the search.
    if (ApplyStoredVideoFormat())
        return true;
    if (SetStreamConfig2())
        return true;
    return ApplyFrameRate();
}

bool TOrvexEngine::ApplyStoredVideoFormat()
{
    if (SizeList_.empty() || !StreamConfig)
        return false;
    WriteLog('\0', kLogBlue, "video stream config 1");
    // An out-of-range size index is reset to the default and this attempt fails, so the next
    // attempt in ApplyStoredFormat runs with index 0.
    if (Settings.VideoSize < 0 || Settings.VideoSize >= int(SizeList_.size())) {
        Settings.VideoSize = 0;
        Report(true, sev_Error, "VideoSize index out of range, default size used", e_index_out_of_range);
        return false;
    }
    int Width = 0, Height = 0;
    Guid Subtype;
    if (!SizeOfCurrentIndex(-1, Width, Height) || !ChooseSubtypeGUID(Subtype))
        return false;
    const auto Capabilities = StreamConfig->videoCapabilities();
    Trace(Capabilities.empty() ? "number of capabilities = 0" : "number of capabilities ok");
    // Each capability that has the chosen subtype and offers the size is tried in turn until
    // setFormat accepts one; a refusal is logged and the next capability is tried.
    for (const media::VideoCapability& Each : Capabilities) {
        if (Each.type.subtype != Subtype || !Each.offersSize(Width, Height))
            continue;
        MediaType Wanted = Each.type;
        Wanted.bitmap.biWidth = Width;
        // The capability's height sign is kept so the row order does not change.
        Wanted.bitmap.biHeight = Each.type.bitmap.biHeight < 0 ? -Height : Height;
        // A frame rate that cannot be applied is only logged; the format is still set.
        if (!ApplyFrameRateToFormat(Wanted))
            Report(true, sev_LogOnly, "failed to set frame rate", e_set_format);
        std::string Error;
        if (StreamConfig->setFormat(Wanted, nullptr, &Error)) {
            // The settings record the applied size only after the device has accepted it.
            Settings.VideoWidth = Width;
            Settings.VideoHeight = Height;
            return true;
        }
        Report(true, sev_LogOnly, "failed to set video format: " + Error, e_set_format);
    }
    return false;
}

bool TOrvexEngine::SetStreamConfig2()
{
    if (SizeList_.empty() || !StreamConfig)
        return false;
    Trace("video stream config 2");
    if (Settings.VideoSize < 0 || Settings.VideoSize >= int(SizeList_.size())) {
        Settings.VideoSize = 0;
        Report(true, sev_Error, "VideoSize index out of range, default size used", e_index_out_of_range);
        return false;
    }
    int Width = 0, Height = 0;
    if (!SizeOfCurrentIndex(-1, Width, Height))
        return false;
    std::optional<MediaType> Format = StreamConfig->format();
    if (Report(!Format, sev_Error, "get Video format", e_get_video_format))
        return false;
    // Kind 8 is refused outright. The subtype is replaced only when one can be chosen, and the
    // frame rate is applied where the kind allows it.
    const int Kind = FormatKindOf(&*Format);
    if (Kind == 8)
        return false;
    Guid Subtype;
    if (ChooseSubtypeGUID(Subtype))
        Format->subtype = Subtype;
    ApplyFrameRateToFormat(*Format);
    // Only kinds 0 and 1 get the stored size. For other kinds the device's size is kept, but on
    // success the settings still record the stored size.
    if (Kind == 0 || Kind == 1) {
        Format->bitmap.biWidth = Width;
        Format->bitmap.biHeight = Format->bitmap.biHeight < 0 ? -Height : Height;
    }
    std::string Error;
    if (!StreamConfig->setFormat(*Format, nullptr, &Error)) {
        Report(true, sev_LogOnly, "set video format 2: " + Error, e_set_format);
        return false;
    }
    Settings.VideoWidth = Width;
    Settings.VideoHeight = Height;
    return true;
}

bool TOrvexEngine::ApplyFrameRate()
{
    // Not used for DV, without a stream configuration, or when the device is to keep its own rate.
    if (IsDV || !StreamConfig || Build.FrameRate == 0)
        return false;
    std::optional<MediaType> Format = StreamConfig->format();
    if (!Format || !ApplyFrameRateToFormat(*Format))
        return false;
    return StreamConfig->setFormat(*Format);
}

bool TOrvexEngine::ApplyVideoFormat()
{
    if (SizeList_.empty() || !StreamConfig)
        return false;
    if (Settings.VideoSize < 0 || Settings.VideoSize >= int(SizeList_.size())) {
        Settings.VideoSize = 0;
        Report(true, sev_Error, "VideoSize index out of range, default size used", e_index_out_of_range);
        return false;
    }
    std::optional<MediaType> Format = StreamConfig->format();
    // Applies only to format kind 2; any other kind leaves the format alone and returns false.
    if (!Format || FormatKindOf(&*Format) != 2)
        return false;
    // DV devices deliver one size per signal; only the subtype is theirs to choose.
    Guid Subtype;
    if (ChooseSubtypeGUID(Subtype))
        Format->subtype = Subtype;
    std::string Error;
    const bool Set = StreamConfig->setFormat(*Format, nullptr, &Error);
    // True only when setFormat succeeded; a failure is reported as an error.
    return !Report(!Set, sev_Error, "set video format", e_set_format);
}

void TOrvexEngine::ApplyAudioFormat(const TPinRef& Subject)
{
    // Nothing is done for the default audio format, a null pin or a missing audio source.
    if (Settings.AudioFormat == af_default || !Subject || !AudioSourceFilter)
        return;
    const auto Config = AudioSourceFilter->streamConfig();
    if (!Config)
        return;
    std::optional<MediaType> Format = Config->format();
    if (Report(!Format, sev_Error, "get audio format", e_get_audio_format))
        return;
    // Only formats described by a wave header are changed. Any other format type returns silently,
    // while a non-PCM subtype gets a warning.
    if (Format->formatType != media::FORMAT_WaveFormatEx)
        return;
    if (Report(Format->subtype != media::MEDIASUBTYPE_PCM, sev_Warning, "audio format applies only to PCM",
               w_set_audio_format))
        return;
    TWaveFormat Wave = Format->wave;
    // AudioFormatOf edits a copy of the current wave header, so any fields it does not set keep
    // the device's values.
    if (!AudioFormatOf(Settings.AudioFormat, Wave))
        return;
    Format->wave = Wave;
    std::string Error;
    Report(!Config->setFormat(*Format, nullptr, &Error), sev_Warning, "set audio format", w_set_audio_format);
}

void TOrvexEngine::SyncSelectionFromFormat()
{
    if (!StreamConfig)
        return;
    const std::optional<MediaType> Format = StreamConfig->format();
    if (!Format)
        return;
    const std::string Text = media::GuidToText(Format->subtype);
    // Only the first matching entry is taken. Because entry 0 copies the first subtype, a format
    // using that subtype selects the default entry 0.
    for (std::size_t I = 0; I < SubtypeList_.size(); ++I)
        if (platform::trimBlanks(SubtypeList_[I]) == Text) {
            Settings.VideoSubtype = static_cast<int>(I);
            break;
        }
    // Sizes work the same way: when the current size equals the default's, index 0 is chosen. For
    // example, a 640x480 format with the default "    640x480" sets VideoSize to 0.
    for (std::size_t I = 0; I < SizeList_.size(); ++I) {
        int W = 0, H = 0;
        if (ParseSizeText(SizeList_[I], W, H) && W == Format->bitmap.biWidth && H == HeightOf(*Format)) {
            Settings.VideoSize = static_cast<int>(I);
            break;
        }
    }
}

bool TOrvexEngine::GetCurrentFrameRate(int& Rate)
{
    if (!StreamConfig)
        return false;
    const std::optional<MediaType> Format = StreamConfig->format();
    if (Report(!Format, sev_Error, "get Video format", e_get_video_format))
        return false;
    const int Kind = FormatKindOf(&*Format);
    // Only kinds 0, 1 and 3 with a positive frame time give a rate. Example: a frame time of
    // 400000 gives 25000, and 333667 gives 29970.
    if ((Kind != 0 && Kind != 1 && Kind != 3) || Format->avgTimePerFrame <= 0)
        return false;
    // Frames per second times 1000 from 100-ns units.
    Rate = static_cast<int>(std::llround(1e10 / double(Format->avgTimePerFrame)));
    return true;
}

void TOrvexEngine::ReadFrameRate()
{
    // Reset to 0 first, so it stays 0 when nothing can be read.
    CurrentFrameRate = 0;
    // DV takes its rate from the frame duration read during discovery, using the same formula as
    // GetCurrentFrameRate; no stream format is queried.
    if (IsDV) {
        if (DVFrameDuration > 0)
            CurrentFrameRate = static_cast<int>(std::llround(1e10 / double(DVFrameDuration)));
        return;
    }
    int Rate = 0;
    if (GetCurrentFrameRate(Rate))
        CurrentFrameRate = Rate;
}

bool TOrvexEngine::SelectedSubtypeText(std::string& Text) const
{
    // An out-of-range selection returns false and leaves Text unchanged.
    if (Settings.VideoSubtype < 0 || Settings.VideoSubtype >= int(SubtypeList_.size()))
        return false;
    Text = std::string(platform::trimBlanks(SubtypeList_[std::size_t(Settings.VideoSubtype)]));
    return true;
}

bool TOrvexEngine::BuildVideoInputsList(std::string& Text)
{
    Text.clear();
    const auto& Crossbar = VideoCrossbar.Crossbar;
    if (!Crossbar)
        return false;
    // The counts come back as outputs first, then inputs.
    int Outputs = 0, Inputs = 0;
    if (!Crossbar->pinCounts(Outputs, Inputs))
        return false;
    bool VideoOutput = false;
    // The list is built only when at least one crossbar output is a video connector.
    for (int Out = 0; Out < Outputs; ++Out) {
        media::CrossbarPinInfo Info;
        if (Crossbar->pinInfo(false, Out, Info) && IsVideoConnector(Info.physicalType))
            VideoOutput = true;
    }
    if (!VideoOutput)
        return false;
    std::vector<std::string> Names;
    std::vector<int> Seen;
    for (int In = 0; In < Inputs; ++In) {
        media::CrossbarPinInfo Info;
        if (!Crossbar->pinInfo(true, In, Info) || !IsVideoConnector(Info.physicalType))
            continue;
        // Counting the earlier inputs of the same connector type numbers the repeats: the first is
        // named plainly, the second gets " 1" and the third gets " 2".
        const int Earlier = static_cast<int>(std::count(Seen.begin(), Seen.end(), Info.physicalType));
        Seen.push_back(Info.physicalType);
        std::string Name = PhysicalConnectorName(Info.physicalType);
        if (Earlier > 0)
            Name += " " + std::to_string(Earlier);
        Names.push_back(Name);
    }
    // Only video inputs are listed, so a line's position need not equal the crossbar input index.
    Text = JoinLines(Names);
    return true;
}

int TOrvexEngine::CurrentCrossbarInput()
{
    int Input = -1;
    // Returns the input routed to output 0, or -1 when there is no crossbar or no route.
    if (VideoCrossbar.Crossbar && VideoCrossbar.Crossbar->isRoutedTo(0, Input))
        return Input;
    return -1;
}

} // namespace quorvid::orvex
