/*
 * Holds the capture engine's small helpers. A log hook and a mixer opener sit in lock-guarded
 * process-wide slots; callers copy the current function out and call it without the lock. Media
 * types, GUID text and bitmap format names are classified and parsed here, along with frame sizes.
 * Pin searches over filters and graphs share one walker that clears its result before looking.
 * Graph teardown and tree logging follow output connections with a visited set. Mixer levels
 * convert between left/right and volume/balance, and text lists are CR LF-joined lines compared
 * without regard to case.
 */
#include "orvex/devices/MediaHelpers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "orvex/log/ProcessLog.h"
#include "platform/media/Mixer.h"

namespace quorvid::orvex {

namespace media = platform::media;

namespace {

// A process-wide replaceable function: set under a lock, copied out under
// it, called without it (so a hook may itself replace the hook).
template <class Fn> class THookSlot {
public:
    // Replacing the hook does not stop a caller that already copied the old one out through Get:
    // that caller still runs the old hook once.
    void Set(Fn Hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(Hook);
    }
    // Returns a copy, so the hook runs after the lock is released; an empty Fn means no hook is
    // installed.
    Fn Get() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return hook_;
    }

private:
    mutable std::mutex mutex_;
    Fn hook_;
};

// A function-local static is built on first use, and C++ makes that first construction
// thread-safe.
THookSlot<TProcessLogHook>& LogHook()
{
    static THookSlot<TProcessLogHook> slot;
    return slot;
}

// Strips blanks, tabs, CR and LF at both ends; empty or all-whitespace text gives "". For example,
// "  {x}\r\n" becomes "{x}".
std::string Trim(const std::string& Text)
{
    const auto first = Text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = Text.find_last_not_of(" \t\r\n");
    return Text.substr(first, last - first + 1);
}

// In substring mode an empty Name is found in every pin name. In exact mode it matches only a pin
// with an empty name.
bool NameMatches(const std::string& PinName, const std::string& Name, bool Substring)
{
    return Substring ? PinName.find(Name) != std::string::npos : PinName == Name;
}

// A null SubType accepts any subtype of the major type.
bool TypeMatches(const MediaType& Type, const Guid& MajorType, const Guid* SubType)
{
    return Type.majorType == MajorType && (!SubType || Type.subtype == *SubType);
}

} // namespace

void SetDeviceLogHook(TProcessLogHook Hook)
{
    LogHook().Set(std::move(Hook));
}

// Without an installed hook the message is dropped.
void DeviceLog(char Separator, std::string_view Colour, std::string_view Message)
{
    const TProcessLogHook hook = LogHook().Get();
    if (hook)
        hook(Separator, Colour, Message);
}

// --- media types -------------------------------------------------------------------

int FormatKindOf(const MediaType* Type)
{
    // A null type gives 8, the same as any unrecognised type.
    if (!Type)
        return 8;
    const Guid& major = Type->majorType;
    const Guid& format = Type->formatType;
    const bool video = major == media::MEDIATYPE_Video;
    const bool stream = major == media::MEDIATYPE_Stream;
    if (video && format == media::FORMAT_VideoInfo)
        return 0;
    if (video && format == media::FORMAT_VideoInfo2)
        return 1;
    if (major == media::MEDIATYPE_Interleaved && format == media::FORMAT_DvInfo)
        return 2;
    // The MPEG checks come before the catch-all for streams, so a stream type with
    // FORMAT_MPEGVideo gives 3, not 6. Any other stream format gives 6, and audio counts as 7 only
    // with WaveFormatEx.
    if ((video || stream) && format == media::FORMAT_MPEGVideo)
        return 3;
    if ((video || stream) && format == media::FORMAT_MPEG2Video)
        return 4;
    if (stream && format == media::FORMAT_MPEGStreams)
        return 5;
    if (stream)
        return 6;
    if (major == media::MEDIATYPE_Audio && format == media::FORMAT_WaveFormatEx)
        return 7;
    return 8;
}

// Resets only the format payload fields. The major, sub and format type GUIDs stay as they were,
// and shrink_to_fit asks the vector to give back extra's storage.
void FreeMediaTypeFields(MediaType* Type)
{
    if (!Type)
        return;
    Type->bitmap = BitmapInfoHeader{};
    Type->avgTimePerFrame = 0;
    Type->wave = media::WaveFormat{};
    Type->extra.clear();
    Type->extra.shrink_to_fit();
}

// Leaves Type null, so a second call does nothing.
void DeleteMediaType(std::unique_ptr<MediaType>& Type)
{
    Type.reset();
}

// Only trimmed text of exactly 38 characters (a braced GUID) is handed to the parser. On any
// failure Value is zeroed, so the caller never keeps a stale GUID.
bool TextToGuid(const std::string& Text, Guid& Value)
{
    const std::string trimmed = Trim(Text);
    if (trimmed.size() == 38)
        if (auto parsed = media::GuidFromText(trimmed)) {
            Value = *parsed;
            return true;
        }
    Value = Guid{};
    return false;
}

bool SameGuid(const Guid& A, const Guid& B)
{
    return A == B;
}

void ClearGuid(Guid& Value)
{
    Value = Guid{};
}

void CopyGuid(Guid& Dest, const Guid& Source)
{
    Dest = Source;
}

// Reads the GUID's first 32-bit field.
std::uint32_t FourCCOf(const Guid& Value)
{
    return Value.data1;
}

// The low byte becomes the first character, so 0x32595559 gives "YUY2". Zero bytes stay in the
// four-character result as '\0'.
std::string FourCCText(std::uint32_t Value)
{
    std::string text(4, '\0');
    for (int i = 0; i < 4; ++i)
        text[i] = char((Value >> (8 * i)) & 0xFF);
    return text;
}

// Needs braced text with '{' at 0 and '-' at 9, and more than 14 characters so that the second
// group (positions 10 to 13) exists. Otherwise it returns "".
std::string SubtypeName(const std::string& GuidText)
{
    if (GuidText.size() <= 14 || GuidText[0] != '{' || GuidText[9] != '-')
        return {};
    const std::string head = UpperCase(GuidText.substr(1, 8));
    // When the second group is 524F, the first group picks a name from the table. An unlisted
    // first group still gives the plain "RGB".
    if (UpperCase(GuidText.substr(10, 4)) == "524F") {
        static const std::pair<const char*, const char*> rgb[] = {
            {"E436EB78", "RGB1"},   {"E436EB79", "RGB4"},  {"E436EB7A", "RGB8"},  {"E436EB7B", "RGB565"},
            {"E436EB7C", "RGB555"}, {"E436EB7D", "RGB24"}, {"E436EB7E", "RGB32"},
        };
        for (const auto& [digits, name] : rgb)
            if (head == digits)
                return name;
        return "RGB";
    }
    if (auto parsed = media::GuidFromText(GuidText)) {
        if (*parsed == media::MEDIASUBTYPE_MPEG2_VIDEO)
            return "MPEG2";
        if (*parsed == media::MEDIASUBTYPE_ARGB32)
            return "ARGB32";
    }
    // Otherwise the eight hex digits of the first group are read as a FourCC value. Any non-hex
    // character gives "". For example, "{32595559-..." reads 0x32595559 and returns "YUY2".
    std::uint32_t value = 0;
    for (char c : head) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return {};
        value = (value << 4) | std::uint32_t(digit);
    }
    std::string name = FourCCText(value);
    for (auto& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            c = '?';
    return name;
}

// Exact, case-sensitive names from the table are tried first. After them come RGB or BITF followed
// by one or two digits with an allowed bit count. "RGB24" gives BI_RGB with 24 bits and "BITF32"
// gives BI_BITFIELDS with 32. "RGB12" fails. On failure both outputs stay untouched.
bool FormatNameToCompression(const std::string& Name, std::uint32_t& Compression, int& BitCount)
{
    struct Fixed {
        const char* name;
        std::uint32_t compression;
        int bits;
    };
    static const Fixed fixed[] = {
        {"RLE8", media::BI_RLE8, 8},
        {"RLE4", media::BI_RLE4, 4},
        // 5-6-5 pixels need the colour masks of a bit-field bitmap; 5-5-5 is
        // what a plain 16-bit RGB bitmap means.
        {"RGB565", media::BI_BITFIELDS, 16},
        {"RGB555", media::BI_RGB, 16},
        {"YUY2", media::MakeFourCC('Y', 'U', 'Y', '2'), 16},
        {"UYVY", media::MakeFourCC('U', 'Y', 'V', 'Y'), 16},
        {"YV12", media::MakeFourCC('Y', 'V', '1', '2'), 12},
        {"IYUV", media::MakeFourCC('I', 'Y', 'U', 'V'), 12},
        {"I420", media::MakeFourCC('I', '4', '2', '0'), 12},
        {"YVU9", media::MakeFourCC('Y', 'U', 'V', '9'), 9},
    };
    for (const auto& entry : fixed)
        if (Name == entry.name) {
            Compression = entry.compression;
            BitCount = entry.bits;
            return true;
        }
    // The digits after the prefix must number one or two, so "RGB" alone and "RGB100" are rejected
    // before the allowed counts are checked.
    auto numbered = [&](const char* Prefix, std::uint32_t Value, std::initializer_list<int> Allowed) {
        const std::string prefix = Prefix;
        if (Name.size() <= prefix.size() || Name.size() > prefix.size() + 2 ||
            Name.compare(0, prefix.size(), prefix))
            return false;
        int bits = 0;
        for (std::size_t i = prefix.size(); i < Name.size(); ++i) {
            if (Name[i] < '0' || Name[i] > '9')
                return false;
            bits = bits * 10 + (Name[i] - '0');
        }
        if (std::find(Allowed.begin(), Allowed.end(), bits) == Allowed.end())
            return false;
        Compression = Value;
        BitCount = bits;
        return true;
    };
    return numbered("RGB", media::BI_RGB, {1, 4, 8, 16, 24, 32}) ||
           numbered("BITF", media::BI_BITFIELDS, {16, 32});
}

// Each row is padded to a multiple of 32 bits, and a negative (top-down) height counts by its
// magnitude. Example: 640 by 480 at 24 bits gives (15360 + 31) / 32 * 4 = 1920 bytes per row, so
// 921600 bytes in all. 64-bit arithmetic with capped sides keeps the product from overflowing.
// Out-of-range input or a result above kMaxFrameBytes gives 0.
std::int64_t ImageSizeOf(const BitmapInfoHeader* Header)
{
    if (!Header)
        return 0;
    const std::int64_t width = Header->width;
    const std::int64_t height =
        Header->height < 0 ? -std::int64_t(Header->height) : std::int64_t(Header->height);
    const std::int64_t bits = Header->bitCount;
    if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide || bits < 1 || bits > 64)
        return 0;
    const std::int64_t stride = ((bits * width + 31) / 32) * 4;
    const std::int64_t size = stride * height;
    return size > kMaxFrameBytes ? 0 : size;
}

// Maps setting 1 to 1 and 2 to -1; every other setting gives 0.
int AviMasterStreamOf(int Setting)
{
    return Setting == 1 ? 1 : Setting == 2 ? -1 : 0;
}

// --- pins and filters -----------------------------------------------------------------

namespace {

// The first pin of `Owner` in `Direction` that `Matches`, into `Found` (reset
// when there is none).
template <class Predicate>
bool FindPinWhere(const Filter* Owner, PinDirection Direction, std::shared_ptr<Pin>& Found, Predicate Matches)
{
    // Cleared first so that a failed search leaves Found empty. Null pin entries are skipped.
    Found.reset();
    if (!Owner)
        return false;
    for (const auto& pin : Owner->pins())
        if (pin && pin->direction() == Direction && Matches(*pin)) {
            Found = pin;
            return true;
        }
    return false;
}

} // namespace

// Both names are upper-cased, so the match ignores case. With UnconnectedOnly, connected pins are
// passed over. The result is S_OK or E_FAIL rather than a bool.
HRESULT FindPinByName(const Filter* Owner, PinDirection Direction, const std::string& Name,
                      std::shared_ptr<Pin>& Found, bool UnconnectedOnly, bool Substring)
{
    const std::string wanted = UpperCase(Name);
    return FindPinWhere(Owner, Direction, Found,
                        [&](const Pin& pin) {
                            return !(UnconnectedOnly && pin.connectedTo()) &&
                                   NameMatches(UpperCase(pin.name()), wanted, Substring);
                        })
               ? S_OK
               : E_FAIL;
}

// Compares case-sensitively and ignores whether the pin is connected; note that Direction comes
// before Owner here.
bool FindPinByNameExact(PinDirection Direction, const Filter* Owner, const std::string& Name,
                        std::shared_ptr<Pin>& Found, bool Substring)
{
    return FindPinWhere(Owner, Direction, Found,
                        [&](const Pin& pin) { return NameMatches(pin.name(), Name, Substring); });
}

// Puts CR LF after each name of a pin in Direction. A null Owner or no such pins gives "".
std::string PinNames(PinDirection Direction, const Filter* Owner)
{
    std::vector<std::string> names;
    if (Owner)
        for (const auto& pin : Owner->pins())
            if (pin && pin->direction() == Direction)
                names.push_back(pin->name());
    return JoinLines(names);
}

// Looks at the types the pin offers, so it matches pins whether or not they are connected.
bool FindPinByMediaType(const Filter* Owner, PinDirection Direction, const Guid& MajorType,
                        std::shared_ptr<Pin>& Found, const Guid* SubType)
{
    return FindPinWhere(Owner, Direction, Found, [&](const Pin& pin) {
        const auto types = pin.offeredTypes();
        return std::any_of(types.begin(), types.end(),
                           [&](const MediaType& type) { return TypeMatches(type, MajorType, SubType); });
    });
}

// Looks at the type of the current connection, so a pin without one never matches.
bool FindPinByConnectionType(const Filter* Owner, PinDirection Direction, const Guid& MajorType,
                             std::shared_ptr<Pin>& Found, const Guid* SubType)
{
    return FindPinWhere(Owner, Direction, Found, [&](const Pin& pin) {
        const auto type = pin.connectionType();
        return type && TypeMatches(*type, MajorType, SubType);
    });
}

// An empty SubTypes list never matches.
bool PinOffersType(const Pin* Subject, const Guid& MajorType, const std::vector<Guid>& SubTypes)
{
    if (!Subject)
        return false;
    for (const auto& type : Subject->offeredTypes())
        if (type.majorType == MajorType &&
            std::find(SubTypes.begin(), SubTypes.end(), type.subtype) != SubTypes.end())
            return true;
    return false;
}

bool SupportsStreamControl(const Pin* Subject)
{
    return Subject && Subject->supportsStreamControl();
}

bool SupportsStreamControl(const Filter* Subject)
{
    return Subject && Subject->supportsStreamControl();
}

// WantUnconnected true accepts only pins without a peer, and false accepts only connected pins. An
// empty FilterName searches every filter. Only the major type of the offered types is checked, and
// the first hit in filter order, then pin order, wins.
bool FindGraphPin(const Graph* Owner, PinDirection Direction, bool WantUnconnected,
                  const std::string& FilterName, std::shared_ptr<Pin>& Found, const Guid& MajorType)
{
    Found.reset();
    if (!Owner)
        return false;
    for (const auto& filter : Owner->filters()) {
        if (!filter || (!FilterName.empty() && filter->name() != FilterName))
            continue;
        for (const auto& pin : filter->pins()) {
            if (!pin || pin->direction() != Direction || bool(pin->connectedTo()) == WantUnconnected)
                continue;
            for (const auto& type : pin->offeredTypes())
                if (type.majorType == MajorType) {
                    Found = pin;
                    return true;
                }
        }
    }
    return false;
}

// Each link is dropped from both ends: the peer first, then the pin itself.
void DisconnectAllPins(const Filter* Owner)
{
    if (!Owner)
        return;
    for (const auto& pin : Owner->pins()) {
        if (!pin)
            continue;
        if (auto peer = pin->connectedTo())
            peer->disconnect();
        pin->disconnect();
    }
}

namespace {

// With FollowConnection, Start is treated as an output and the walk steps to its peer. A Start
// without a peer is just disconnected. Without FollowConnection, Start's own filter is the one
// removed. Visited stops cycles and keeps a filter reached by two paths from being removed twice.
void RemoveDownstreamOnce(Graph* Owner, const std::shared_ptr<Pin>& Start, bool FollowConnection,
                          std::set<const Filter*>& Visited)
{
    if (!Start)
        return;
    std::shared_ptr<Pin> pin = Start;
    if (FollowConnection) {
        pin = Start->connectedTo();
        if (!pin) {
            Start->disconnect();
            return;
        }
    }
    std::shared_ptr<Filter> filter = pin->filter();
    if (filter && Visited.insert(filter.get()).second) {
        // pins() hands out a copy, so disconnecting while walking it is safe.
        const auto pins = filter->pins();
        // Outputs are followed before this filter is unlinked, so removal runs from the far end of
        // the chain back toward Start.
        for (const auto& each : pins)
            if (each && each->direction() == PinDirection::Output)
                RemoveDownstreamOnce(Owner, each, true, Visited);
        for (const auto& each : pins)
            if (each) {
                if (auto peer = each->connectedTo())
                    peer->disconnect();
                each->disconnect();
            }
        if (Owner)
            Owner->removeFilter(filter);
    }
    // Start is disconnected even when its filter had already been visited.
    Start->disconnect();
}

// Walks depth first along connected outputs, indenting two spaces per level; a negative Depth
// counts as 0. Visited logs and records each filter once, even where two branches rejoin.
void LogFilterTreeOnce(const std::shared_ptr<Filter>& Root, int Depth, std::vector<std::string>& Names,
                       std::set<const Filter*>& Visited)
{
    if (!Root || !Visited.insert(Root.get()).second)
        return;
    Names.push_back(Root->name());
    DeviceLog('\0', kLogGreen, std::string(std::size_t(std::max(0, Depth)) * 2, ' ') + "." + Root->name());
    for (const auto& pin : Root->pins())
        if (pin && pin->direction() == PinDirection::Output)
            if (auto peer = pin->connectedTo())
                LogFilterTreeOnce(peer->filter(), Depth + 1, Names, Visited);
}

} // namespace

// Each call gets a fresh visited set, so separate teardowns do not affect one another.
void RemoveDownstream(Graph* Owner, const std::shared_ptr<Pin>& Start, bool FollowConnection)
{
    std::set<const Filter*> visited;
    RemoveDownstreamOnce(Owner, Start, FollowConnection, visited);
}

void LogFilterTree(const std::shared_ptr<Filter>& Root, int Depth, std::vector<std::string>& Names)
{
    std::set<const Filter*> visited;
    LogFilterTreeOnce(Root, Depth, Names, visited);
}

// The graph is stopped through Control before any held reference is dropped. An empty Control
// skips the stop.
void ReleaseGraphRecord(TGraphRecord& Record)
{
    if (Record.Control)
        Record.Control->stop();
    Record.Control.reset();
    Record.Fourth.reset();
    Record.Second.reset();
    Record.Third.reset();
    Record.First.reset();
}

// --- mixer --------------------------------------------------------------------------------

namespace {

// Each operation tries the playback control and then the capture control, so a line that has only
// capture controls still works.
class AlsaMixerDevice : public TMixerDevice {
public:
    explicit AlsaMixerDevice(std::unique_ptr<media::AlsaMixer> Mixer) : mixer_(std::move(Mixer)) {}
    std::string SpeakerLine() const override { return mixer_->speakerElement(); }
    bool GetLevels(const std::string& Line, int& Left, int& Right) const override
    {
        return mixer_->getPlaybackVolume(Line, Left, Right) || mixer_->getCaptureVolume(Line, Left, Right);
    }
    bool SetLevels(const std::string& Line, int Left, int Right) override
    {
        return mixer_->setPlaybackVolume(Line, Left, Right) || mixer_->setCaptureVolume(Line, Left, Right);
    }
    bool SetMute(const std::string& Line, bool Mute) override
    {
        return mixer_->setPlaybackMute(Line, Mute) || mixer_->setCaptureMute(Line, Mute);
    }

private:
    std::unique_ptr<media::AlsaMixer> mixer_;
};

// When an opener is installed, it replaces ALSA opening entirely.
THookSlot<TMixerOpener>& MixerOpener()
{
    static THookSlot<TMixerOpener> slot;
    return slot;
}

// Clamps in long long so that values outside int range are bounded instead of wrapped.
int ClampInt(long long Value, int Low, int High)
{
    return int(std::clamp<long long>(Value, Low, High));
}

// Rounded A * B / C for non-negative A, B and positive C.
int MulDivRound(long long A, long long B, long long C)
{
    // Adding C / 2 rounds halves up. Example: 1000 * 16384 / 32767 = 500.02 becomes 500.
    return int((A * B + C / 2) / C);
}

} // namespace

void SetMixerOpener(TMixerOpener Opener)
{
    MixerOpener().Set(std::move(Opener));
}

// An installed opener receives every id, negative ones too. Without one, id 0 opens ALSA
// "default", id n > 0 opens card hw:n-1, and a negative id gives nullptr.
std::unique_ptr<TMixerDevice> OpenMixer(int MixerId)
{
    const TMixerOpener opener = MixerOpener().Get();
    if (opener)
        return opener(MixerId);
    if (MixerId < 0)
        return nullptr;
    auto mixer = media::AlsaMixer::open(MixerId == 0 ? "default" : "hw:" + std::to_string(MixerId - 1));
    if (!mixer)
        return nullptr;
    return std::make_unique<AlsaMixerDevice>(std::move(mixer));
}

// The louder side stays at volume and the other is scaled by how far balance lies from 0. Example:
// volume 1000 with balance -16384 gives Left 1000 and Right 500. Balance -32768 silences Right,
// and 32767 silences Left.
void SpeakerLevelsOf(int Volume, int Balance, int& Left, int& Right)
{
    const int volume = ClampInt(Volume, 0, kMixerMaxVolume);
    const int balance = ClampInt(Balance, -32768, 32767);
    Left = Right = volume;
    if (balance < 0)
        Right = MulDivRound(volume, balance + 32768, 32767); // at most volume: balance + 32768 <= 32767
    else if (balance > 0)
        Left = MulDivRound(volume, 32767 - balance, 32767);
}

// Inverts SpeakerLevelsOf: the louder side becomes Volume, and the ratio of the sides sets
// Balance. Left 1000 with Right 500 gives lround(16383.5) - 32768 = -16384. Equal sides, zero
// included, take the first branch, so the division always has a non-zero divisor.
void VolumeAndBalanceOf(int Left, int Right, int& Volume, int& Balance)
{
    const int left = ClampInt(Left, 0, kMixerMaxVolume);
    const int right = ClampInt(Right, 0, kMixerMaxVolume);
    if (left == right) {
        Volume = left;
        Balance = 0;
    } else if (right < left) {
        Volume = left;
        Balance = int(std::lround(double(right) / left * 32767.0)) - 32768;
    } else {
        Volume = right;
        Balance = 32767 - int(std::lround(double(left) / right * 32767.0));
    }
}

// Opens the mixer on every call. Returns false when the mixer cannot be opened or neither control
// accepts the mute.
bool SetMixerMute(int MixerId, const std::string& Line, bool Mute)
{
    auto mixer = OpenMixer(MixerId);
    return mixer && mixer->SetMute(Line, Mute);
}

// Uses mixer 0. Without a speaker line or readable levels it returns false and leaves both outputs
// untouched.
bool GetSpeakerVolume(int& Volume, int& Balance)
{
    auto mixer = OpenMixer(0);
    if (!mixer)
        return false;
    const std::string line = mixer->SpeakerLine();
    int left = 0, right = 0;
    if (line.empty() || !mixer->GetLevels(line, left, right))
        return false;
    VolumeAndBalanceOf(left, right, Volume, Balance);
    return true;
}

// Volume and Balance are clamped inside SpeakerLevelsOf, so out-of-range input is bounded rather
// than rejected.
bool SetSpeakerVolume(int Volume, int Balance)
{
    auto mixer = OpenMixer(0);
    if (!mixer)
        return false;
    const std::string line = mixer->SpeakerLine();
    if (line.empty())
        return false;
    int left = 0, right = 0;
    SpeakerLevelsOf(Volume, Balance, left, right);
    return mixer->SetLevels(line, left, right);
}

// --- name tables ------------------------------------------------------------------------------

namespace {

struct DVMode {
    int mode;
    const char* label;
};
// A row's position is the command index that DVCommandToMode takes, so rows must not be reordered;
// the modes are not sorted.
constexpr DVMode kDVModes[] = {
    {4296, "play"},
    {4297, "stop"},
    {4298, "freeze"},
    {4299, "thaw"},
    {4300, "ff"},
    {4301, "rew"},
    {4302, "record"},
    {4904, "record freeze"},
    {4303, "record strobe"},
    {4304, "fwd"},
    {4905, "rev"},
    {4305, "shuttle"},
    {5029, "fastest fwd"},
    {5030, "slowest fwd"},
    {5031, "fastest rev"},
    {5032, "slowest rev"},
};

struct StandardName {
    const char* name;
    std::uint32_t bit;
};
// PAL G comes last: indices into the list of a card's standards stay what
// they were for every card that does not offer it.
constexpr StandardName kStandards[] = {
    {"NTSC M", 0x1},      {"NTSC M J", 0x2},     {"NTSC 433", 0x4},         {"PAL B", 0x10},
    {"PAL D", 0x20},      {"PAL H", 0x80},       {"PAL I", 0x100},          {"PAL M", 0x200},
    {"PAL N", 0x400},     {"PAL 60", 0x800},     {"SECAM B", 0x1000},       {"SECAM D", 0x2000},
    {"SECAM G", 0x4000},  {"SECAM H", 0x8000},   {"SECAM K", 0x10000},      {"SECAM K1", 0x20000},
    {"SECAM L", 0x40000}, {"SECAM L1", 0x80000}, {"PAL N COMBO", 0x100000}, {"PAL G", 0x40},
};

} // namespace

// An out-of-range index gives 0, which DVModeName reports as "not in VCR mode".
int DVCommandToMode(int CommandIndex)
{
    if (CommandIndex < 0 || CommandIndex >= int(std::size(kDVModes)))
        return 0;
    return kDVModes[CommandIndex].mode;
}

std::string DVModeName(int Mode)
{
    if (Mode == 0)
        return "not in VCR mode";
    for (const auto& entry : kDVModes)
        if (entry.mode == Mode)
            return entry.label;
    return "not supported";
}

// Compares case-sensitively. An unknown name is logged and falls back to the bit of the first
// entry, NTSC M.
std::uint32_t AnalogStandardFromName(const std::string& Name)
{
    for (const auto& entry : kStandards)
        if (Name == entry.name)
            return entry.bit;
    DeviceLog('\0', kLogRed, "ERROR: invalid tv format");
    return 0x1;
}

// Names come out in table order and unlisted bits are ignored. Mask 0x11 gives "NTSC M\r\nPAL
// B\r\n".
std::string AnalogStandardNames(std::uint32_t Mask)
{
    std::vector<std::string> names;
    for (const auto& entry : kStandards)
        if (Mask & entry.bit)
            names.push_back(entry.name);
    return JoinLines(names);
}

// Any location outside the six cases gives "".
std::string FilterLocationName(int Location)
{
    switch (Location) {
    case tpf_VideoSource:
        return "video source";
    case tpf_VideoPreview:
        return "video preview";
    case tpf_VideoCapture:
        return "video capture";
    case tpf_AudioSource:
        return "audio source";
    case tpf_AudioRender:
        return "audio render";
    case tpf_AudioRecording:
        return "audio capture";
    default:
        return {};
    }
}

// Adds a fixed offset, so country code 44 gives 99990044.
int AlternateTuningSpace(int CountryCode)
{
    return CountryCode + 99990000;
}

// --- text lists and file names -------------------------------------------------------------------

std::string UpperCase(std::string Text)
{
    // Casting to unsigned char keeps toupper from receiving a negative value for bytes above 0x7F.
    for (auto& c : Text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return Text;
}

bool SameTextIgnoringCase(const std::string& A, const std::string& B)
{
    // Lengths are compared first, so std::equal never reads past the end of B.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

// CR, LF and CR LF each end a line, and empty lines in between are kept. Text after the last
// terminator is added only when it is not empty. "a\r\n\r\nb" gives ["a", "", "b"], "a\r\n" gives
// ["a"] and "" gives none.
std::vector<std::string> SplitLines(const std::string& Text)
{
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(current));
            current.clear();
            if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n')
                ++i;
        } else {
            current += c;
        }
    }
    if (!current.empty())
        lines.push_back(std::move(current));
    return lines;
}

// Every line, the last included, is followed by CR LF; SplitLines reads the result back unchanged.
std::string JoinLines(const std::vector<std::string>& Lines)
{
    std::string text;
    for (const auto& line : Lines)
        text += line + "\r\n";
    return text;
}

// A final CR LF makes no difference to the count.
int LineCount(const std::string& Text)
{
    return int(SplitLines(Text).size());
}

// Returns the index of the first line that matches Item ignoring case.
int IndexInTextList(const std::string& Text, const std::string& Item)
{
    const auto lines = SplitLines(Text);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (SameTextIgnoringCase(lines[i], Item))
            return int(i);
    return -1;
}

std::string ItemOfTextList(const std::string& Text, int Index)
{
    const auto lines = SplitLines(Text);
    if (Index < 0 || Index >= int(lines.size()))
        return {};
    return lines[Index];
}

// The search starts at 1, so an item already in front, or one not in the list, leaves the list as
// it is. Only the first match moves.
void MoveToFront(std::vector<std::string>& List, const std::string& Item)
{
    for (std::size_t i = 1; i < List.size(); ++i)
        if (SameTextIgnoringCase(List[i], Item)) {
            std::string moved = std::move(List[i]);
            List.erase(List.begin() + std::ptrdiff_t(i));
            List.insert(List.begin(), std::move(moved));
            return;
        }
}

// Gives the 1-based position of the last occurrence, or 0 when there is none. '.' in "a.b.c" gives
// 4.
int LastPos(char Character, const std::string& Text)
{
    const auto pos = Text.rfind(Character);
    return pos == std::string::npos ? 0 : int(pos) + 1;
}

// Only a dot after the first character of the last path component counts. "clip.avi" with "mp4"
// becomes "clip.mp4", "dir.v1/clip" becomes "dir.v1/clip.mp4", and ".profile" becomes
// ".profile.mp4". Extension is passed without its dot.
std::string ChangeExtension(const std::string& Extension, const std::string& FileName)
{
    const auto slash = FileName.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = FileName.rfind('.');
    if (dot != std::string::npos && dot > nameStart)
        return FileName.substr(0, dot + 1) + Extension;
    return FileName + "." + Extension;
}

// Decodes UTF-8 into UTF-16. Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF each become U+FFFD. A
// broken, overlong, surrogate or out-of-range sequence becomes one U+FFFD that skips the lead and
// the continuation bytes read so far. For example, E2 82 41 gives U+FFFD and then 'A'.
std::u16string ToWideString(const std::string& Text)
{
    std::u16string wide;
    const auto* bytes = reinterpret_cast<const unsigned char*>(Text.data());
    const std::size_t size = Text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        char32_t code = 0xFFFD;
        std::size_t length = 1;
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xF4) {
            const std::size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t value = lead & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
            std::size_t k = 1;
            for (; k < need && i + k < size && (bytes[i + k] & 0xC0) == 0x80; ++k)
                value = (value << 6) | (bytes[i + k] & 0x3F);
            const char32_t minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
            if (k == need && value >= minimum && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
                code = value;
                length = need;
            } else {
                length = std::max<std::size_t>(1, k);
            }
        }
        // Code points above 0xFFFF are split into a surrogate pair: U+1F600 gives D83D DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            wide += char16_t(0xD800 + (code >> 10));
            wide += char16_t(0xDC00 + (code & 0x3FF));
        } else {
            wide += char16_t(code);
        }
        i += length;
    }
    return wide;
}

// Returns -1 for an empty path, a missing file, a directory or other non-regular file, or any
// filesystem error. The error_code overloads keep both calls from throwing.
std::int64_t FileSize64(const std::string& Path)
{
    std::error_code error;
    if (Path.empty() || !std::filesystem::is_regular_file(Path, error) || error)
        return -1;
    const auto size = std::filesystem::file_size(Path, error);
    return error ? -1 : std::int64_t(size);
}

} // namespace quorvid::orvex
