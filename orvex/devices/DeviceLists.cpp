/*
 * Keeps the lists of capture devices and compressors. Each enumerated moniker becomes a
 * TCapDeviceInfo entry keyed by an id built from its display and friendly names. Entries are only
 * ever added, never removed, and each Rebuild marks them present or absent, so an index keeps
 * pointing at the same device. Readers take mutex_ shared, while Rebuild and the setters take it
 * exclusively; rebuildMutex_ lets one Rebuild run at a time. InitDeviceLists creates four
 * process-wide lists and hands them out as shared pointers. RescanCaptureDevices rebuilds the two
 * capture lists and reports each entry whose presence changed.
 */
#include "orvex/devices/DeviceLists.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "orvex/devices/TextLists.h"
#include "orvex/log/ProcessLog.h"
#include "platform/media/MediaSystem.h"
#include "platform/media/devices/VideoDeviceControls.h"

namespace quorvid::orvex {

namespace media = platform::media;

namespace {

struct PreferredKey {
    const char* key;
    const char* exception; // nullptr when none
};
constexpr PreferredKey kVideoPreferred[] = {
    {"MPEG-4", nullptr}, {"MPEG", nullptr}, {"DIVX", nullptr}, {"XVID", nullptr}, {"MJPEG", nullptr}};
constexpr PreferredKey kAudioPreferred[] = {
    {"WINDOWS MEDIA AUDIO V2", nullptr}, {"PCM", "ADPCM"}, {"MPEG", nullptr}};

// Compressors of the preferred families first, in key order: for each key,
// every entry from the insertion point on whose upper-cased name holds the
// key (and not its exception) is exchanged with the entry there.
void SortPreferredEntries(int Kind, std::vector<TCapDeviceInfo>& Entries)
{
    const PreferredKey* keys = nullptr;
    std::size_t keyCount = 0;
    if (Kind == dk_VideoCompressor) {
        keys = kVideoPreferred;
        keyCount = std::size(kVideoPreferred);
    } else if (Kind == dk_AudioCompressor) {
        keys = kAudioPreferred;
        keyCount = std::size(kAudioPreferred);
    } else {
        return;
    }
    // insertAt only grows, so a later key never moves an entry an earlier key took. Example: [A,
    // "XVID x", "MPEG-4 y"] becomes ["MPEG-4 y", "XVID x", A]. A name holding "MPEG-4" is taken by
    // that key before the "MPEG" key runs. The order of the other entries can change.
    std::size_t insertAt = 0;
    for (std::size_t k = 0; k < keyCount; ++k)
        for (std::size_t i = insertAt; i < Entries.size(); ++i) {
            const std::string name = UpperCase(Entries[i].ListName);
            if (name.find(keys[k].key) == std::string::npos)
                continue;
            // Lets the "PCM" key skip names such as "ADPCM", which hold the key only inside a
            // longer word.
            if (keys[k].exception && name.find(keys[k].exception) != std::string::npos)
                continue;
            std::swap(Entries[i], Entries[insertAt]);
            ++insertAt;
        }
}

// A compressor is shown by its readable name; its friendly name, as the
// encoder gives it, stays part of its identity.
const std::string& ShownNameOf(const TDeviceMoniker& Moniker)
{
    // The returned reference points into Moniker and lives only as long as Moniker does.
    if (Moniker.Compressor && !Moniker.Compressor->shownName.empty())
        return Moniker.Compressor->shownName;
    return Moniker.FriendlyName;
}

std::optional<std::vector<TDeviceMoniker>> EnumerateCompressors(int Kind, media::CompressorSet Set)
{
    // nullopt when the media system cannot start; a started system with no compressors gives an
    // empty list instead.
    if (!media::InitialiseMedia())
        return std::nullopt;
    std::vector<TDeviceMoniker> result;
    for (auto& compressor : Kind == dk_VideoCompressor ? media::EnumerateVideoCompressors(Set)
                                                       : media::EnumerateAudioCompressors(Set)) {
        TDeviceMoniker moniker;
        // The names are copied before compressor is moved into the moniker.
        moniker.DisplayName = compressor.displayName;
        moniker.FriendlyName = compressor.friendlyName;
        moniker.Compressor = std::move(compressor);
        result.push_back(std::move(moniker));
    }
    return result;
}

} // namespace

// --- free-standing helpers ------------------------------------------------------

std::string MakeDeviceId(const std::string& DisplayName, const std::string& FriendlyName)
{
    // Keeps only the ASCII letters, digits, blanks, '-', '{' and '}' of both names joined, and
    // drops every other character, such as '#', '&' or '\'. Example: "dev#1{ab}" and "Cam-2" give
    // "dev1{ab}Cam-2".
    std::string id;
    for (char c : DisplayName + FriendlyName)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
            c == '-' || c == '{' || c == '}')
            id += c;
    return id;
}

bool NameIsAllowed(const std::string& FriendlyName, const std::string& Exclusions)
{
    if (Exclusions.empty())
        return true;
    // Exclusions is a '!'-separated list. The friendly name is upper-cased but the pieces are used
    // as given. Example: "VFW!DV" refuses "My dv cam", since "MY DV CAM" holds "DV".
    const std::string name = UpperCase(FriendlyName);
    std::size_t start = 0;
    while (start <= Exclusions.size()) {
        const std::size_t end = std::min(Exclusions.find('!', start), Exclusions.size());
        const std::string piece = Exclusions.substr(start, end - start);
        // An empty piece, from "!!" or a trailing '!', ends the check; pieces after it are not
        // looked at.
        if (piece.empty())
            break;
        if (name.find(piece) != std::string::npos)
            return false;
        start = end + 1;
    }
    return true;
}

bool ParseAvcDevicePath(const std::string& DisplayName, std::string& Vendor, std::string& Model)
{
    static const std::string marker = "\\\\?\\avc#";
    const auto at = DisplayName.find(marker);
    if (at == std::string::npos)
        return false;
    const std::size_t start = at + marker.size();
    const auto hash = DisplayName.find('#', start);
    if (hash == std::string::npos || hash == start)
        return false;
    // The text up to the next '#' has '&' turned into blanks and is split at its first '-' when
    // that is not its first character. Example: "vend&a-mod&b" gives Vendor "vend a" and Model
    // "mod b". Without such a '-', both get the whole text.
    std::string text = DisplayName.substr(start, hash - start);
    std::replace(text.begin(), text.end(), '&', ' ');
    const auto dash = text.find('-');
    if (dash != std::string::npos && dash >= 1) {
        Vendor = text.substr(0, dash);
        Model = text.substr(dash + 1);
    } else {
        Vendor = Model = text;
    }
    // Once here the text is non-empty, so the result is true; every false return above leaves
    // Vendor and Model untouched.
    return !Vendor.empty();
}

bool MonikerMatches(const TDeviceMoniker& Moniker, const std::string& Text, int Mode)
{
    switch (Mode) {
    case fm_ExactName:
        return Moniker.FriendlyName == Text;
    case fm_NameContains:
        return Moniker.FriendlyName.find(Text) != std::string::npos;
    // Every non-empty '!'-separated piece must occur in the friendly name, case-sensitively,
    // unlike NameIsAllowed; an empty Text matches every moniker.
    case fm_AllPiecesInName: {
        std::size_t start = 0;
        while (start <= Text.size()) {
            const std::size_t end = std::min(Text.find('!', start), Text.size());
            const std::string piece = Text.substr(start, end - start);
            if (!piece.empty() && Moniker.FriendlyName.find(piece) == std::string::npos)
                return false;
            start = end + 1;
        }
        return true;
    }
    case fm_DeviceId:
        return MakeDeviceId(Moniker.DisplayName, Moniker.FriendlyName) == Text;
    default:
        return false;
    }
}

bool FindDeviceMoniker(int Kind, const std::string& Text, int Mode, std::string& FriendlyName,
                       TDeviceMoniker& Moniker)
{
    const auto found = EnumerateCategory(Kind);
    if (!found)
        return false;
    // The first usable moniker that matches wins; with no match, FriendlyName and Moniker keep
    // what they held.
    for (const auto& moniker : *found) {
        if (!moniker.HasProperties || moniker.FriendlyName.empty())
            continue;
        if (MonikerMatches(moniker, Text, Mode)) {
            FriendlyName = moniker.FriendlyName;
            Moniker = moniker;
            return true;
        }
    }
    return false;
}

std::optional<std::vector<TDeviceMoniker>> EnumerateCategory(int Kind)
{
    std::vector<TDeviceMoniker> result;
    switch (Kind) {
    case dk_VideoCapture:
    case dk_AudioCapture: {
        const bool video = Kind == dk_VideoCapture;
        for (auto& device : media::EnumerateCaptureDevices(video ? media::DeviceClass::VideoCapture
                                                                 : media::DeviceClass::AudioCapture)) {
            TDeviceMoniker moniker;
            moniker.DisplayName = device.displayName;
            moniker.FriendlyName = device.friendlyName;
            // Every capture moniker is given the WDM model here. A video device whose controls
            // open is also classed, and IsDV is read from that class.
            moniker.DriverModel = dm_WDM;
            if (video)
                if (auto controls = media::OpenVideoDeviceControls(device)) {
                    moniker.VideoKind = media::KindOfVideoDevice(*controls);
                    moniker.IsDV = moniker.VideoKind == media::VideoDeviceKind::DV;
                }
            // Moved last, after its names and controls have been read.
            moniker.Device = std::move(device);
            result.push_back(std::move(moniker));
        }
        return result;
    }
    case dk_VideoCompressor:
    case dk_AudioCompressor:
        // These lists use the Recordable set, while OlderListCompressorId rebuilds from every
        // encoder.
        return EnumerateCompressors(Kind, media::CompressorSet::Recordable);
    default:
        // Other kinds give nullopt, the same as a failed enumeration.
        return std::nullopt;
    }
}

std::string OlderListCompressorId(int Kind, int Index)
{
    if ((Kind != dk_VideoCompressor && Kind != dk_AudioCompressor) || Index < 0)
        return {};
    const auto found = EnumerateCompressors(Kind, media::CompressorSet::EveryEncoder);
    if (!found)
        return {};
    // As those lists were built: every named encoder once, numbered by its
    // friendly name, shown by it, and sorted once.
    std::vector<TCapDeviceInfo> entries;
    // Unlike Rebuild, this takes every encoder, checks no exclusions or properties, and always
    // sorts. An entry whose id was already seen is dropped.
    for (const auto& moniker : *found) {
        if (moniker.FriendlyName.empty())
            continue;
        TCapDeviceInfo entry;
        entry.Id = MakeDeviceId(moniker.DisplayName, moniker.FriendlyName);
        if (std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.Id == entry.Id; }))
            continue;
        entry.FriendlyName = moniker.FriendlyName;
        // Each entry gets one more than the largest number of any earlier entry with the same
        // friendly name.
        for (const auto& earlier : entries)
            if (earlier.FriendlyName == entry.FriendlyName)
                entry.DuplicateNumber = std::max(entry.DuplicateNumber, earlier.DuplicateNumber + 1);
        entry.ListName = DisplayText(moniker.FriendlyName);
        if (entry.DuplicateNumber > 1)
            entry.ListName += " #" + std::to_string(entry.DuplicateNumber);
        entries.push_back(std::move(entry));
    }
    SortPreferredEntries(Kind, entries);
    // An Index past the end, like a bad Kind or a failed enumeration, yields an empty id.
    return Index < int(entries.size()) ? entries[std::size_t(Index)].Id : std::string();
}

// --- TDevices ----------------------------------------------------------------------

TDevices::TDevices(int Kind, bool TagDriverModel, const std::string& VfwDriverNamesText,
                   const std::string& Exclusions, int EnumFlags, const std::string& Category,
                   const std::string& Title, TDeviceEnumerator Enumerate)
    : kind_(Kind), tagDriverModel_(TagDriverModel), vfwDriverNames_(SplitLines(VfwDriverNamesText)),
      exclusions_(Exclusions), enumFlags_(EnumFlags), category_(Category), title_(Title),
      enumerate_(std::move(Enumerate))
{
    Rebuild();
}

TDevices::~TDevices() = default;

bool TDevices::IsPresentNow(int Index) const
{
    // The entry is copied under the shared lock, and the enumeration then runs without any lock.
    // Presence is checked by id against this fresh enumeration, not by the IsPresent flag.
    const std::optional<TCapDeviceInfo> Entry = InfoAt(Index);
    if (!Entry)
        return false;
    const auto found = enumerate_ ? enumerate_() : EnumerateCategory(kind_);
    if (!found)
        return false;
    return std::any_of(found->begin(), found->end(), [&](const TDeviceMoniker& moniker) {
        return MakeDeviceId(moniker.DisplayName, moniker.FriendlyName) == Entry->Id;
    });
}

void TDevices::Rebuild()
{
    std::lock_guard<std::mutex> rebuildLock(rebuildMutex_);
    WriteLog('v', kLogBlue, "rebuilding " + title_);

    // Enumerate without holding the readers' lock: probing hardware can take a while.
    const auto found = enumerate_ ? enumerate_() : EnumerateCategory(kind_);
    if (!found)
        WriteLog('\0', kLogGrey, "instance: create sys dev enum: no");

    std::vector<std::string> added;
    {
        std::unique_lock<std::shared_mutex> lock(mutex_);
        // Every entry starts this pass absent, with its last state kept in WasPresent; entries are
        // never removed, so indices stored for vanished devices stay valid.
        for (auto& entry : entries_) {
            entry.WasPresent = entry.IsPresent;
            entry.IsPresent = false;
        }
        // firstBuild holds only while no build has stored a count (previousCount_ is -1) and
        // nothing is listed.
        const bool firstBuild = previousCount_ == -1 && entries_.empty() && count_ == 0;
        // PreviousCount becomes the count of the build before. After the first build it is set at
        // the end of this block, so both counts are then equal.
        if (previousCount_ != -1)
            previousCount_ = count_;
        count_ = 0;
        if (found) {
            for (const auto& moniker : *found) {
                // count_ counts every enumerated moniker, even those skipped below for missing
                // properties, an empty name or an exclusion. A failed enumeration leaves it 0 and
                // every entry absent.
                ++count_;
                if (!moniker.HasProperties || moniker.FriendlyName.empty())
                    continue;
                const std::string id = MakeDeviceId(moniker.DisplayName, moniker.FriendlyName);
                if (!NameIsAllowed(moniker.FriendlyName, exclusions_))
                    continue;
                // A known id only turns present again. A second moniker with the same id in one
                // pass finds the entry already present and is ignored.
                if (const int existing = FindLocked(id); existing >= 0) {
                    TCapDeviceInfo& entry = entries_[existing];
                    if (!entry.IsPresent) {
                        entry.IsPresent = true;
                        // The node or card number may differ after replugging.
                        entry.Device = moniker.Device;
                        entry.Compressor = moniker.Compressor;
                        entry.VideoKind = moniker.VideoKind;
                    }
                    continue;
                }
                TCapDeviceInfo entry;
                entry.Id = id;
                entry.FriendlyName = moniker.FriendlyName;
                entry.DisplayName = moniker.DisplayName;
                entry.IsWDM = moniker.DriverModel == dm_WDM;
                entry.IsPresent = true;
                entry.WasPresent = false;
                entry.VfwIndex = -1;
                // VfwIndex is the position of a case-insensitive match among the vfw driver names,
                // only for monikers of the vfw model; it stays -1 otherwise.
                if (moniker.DriverModel == dm_Vfw)
                    for (std::size_t i = 0; i < vfwDriverNames_.size(); ++i)
                        if (SameTextIgnoringCase(vfwDriverNames_[i], moniker.FriendlyName)) {
                            entry.VfwIndex = int(i);
                            break;
                        }
                entry.InUse = false;
                // Counted over all entries with this friendly name, present or not: the first gets
                // 1, the next 2.
                entry.DuplicateNumber = DuplicateNumberLocked(moniker.FriendlyName);
                entry.IsDV = moniker.IsDV || moniker.FriendlyName.find("Microsoft DV") != std::string::npos;
                // Its result is ignored; Vendor and Model keep their defaults when the display
                // name is not an AVC path.
                ParseAvcDevicePath(moniker.DisplayName, entry.Vendor, entry.Model);
                entry.AddedByHand = false;
                entry.Category = category_;
                entry.VideoKind = moniker.VideoKind;
                entry.Device = moniker.Device;
                entry.Compressor = moniker.Compressor;
                // The device's own name is outside input: shown on one line.
                std::string name = DisplayText(ShownNameOf(moniker));
                // Example: a second WDM "Cam" in a list that tags driver models is shown as "Cam
                // #2 (WDM)".
                if (entry.DuplicateNumber > 1)
                    name += " #" + std::to_string(entry.DuplicateNumber);
                if (tagDriverModel_)
                    name += entry.IsWDM ? " (WDM)" : " (vfw)";
                entry.ListName = name;
                entries_.push_back(std::move(entry));
                // Log lines are gathered here and written after mutex_ is released, so logging
                // never runs under the list lock; the number is the new entry's 1-based position.
                added.push_back("l= " + std::to_string(entries_.size()) + ", adding " + name);
            }
        }
        // Stored indices must keep their meaning: only the first build sorts.
        if (firstBuild && (kind_ == dk_VideoCompressor || kind_ == dk_AudioCompressor))
            SortPreferredLocked();
        if (previousCount_ == -1)
            previousCount_ = count_;
    }
    for (const auto& line : added)
        WriteLog('\0', kLogBlue, line);
    WriteLog('v', kLogBlue, "rebuilded " + title_);
}

std::string TDevices::NamesText() const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    std::string text;
    // Each name, the last one too, ends with CR LF.
    for (const auto& entry : entries_)
        text += entry.ListName + "\r\n";
    return text;
}

std::string TDevices::NameAt(int Index) const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (Index < 0 || Index >= int(entries_.size()))
        return {};
    return entries_[Index].ListName;
}

int TDevices::DeviceCount() const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return int(entries_.size());
}

// Sets IsPresent only; WasPresent stays as the last Rebuild left it.
bool TDevices::FindAndMarkPresent(const std::string& Id)
{
    std::unique_lock<std::shared_mutex> lock(mutex_);
    const int index = FindLocked(Id);
    if (index < 0)
        return false;
    entries_[index].IsPresent = true;
    return true;
}

// The caller holds mutex_; returns the first index with this id, or -1.
int TDevices::FindLocked(const std::string& Id) const
{
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].Id == Id)
            return int(i);
    return -1;
}

int TDevices::DuplicateNumber(const std::string& FriendlyName) const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return DuplicateNumberLocked(FriendlyName);
}

// One more than the largest number already used for FriendlyName, or 1 when none; absent entries
// count too.
int TDevices::DuplicateNumberLocked(const std::string& FriendlyName) const
{
    int largest = 0;
    for (const auto& entry : entries_)
        if (entry.FriendlyName == FriendlyName)
            largest = std::max(largest, entry.DuplicateNumber);
    return largest + 1;
}

void TDevices::SortPreferred()
{
    std::unique_lock<std::shared_mutex> lock(mutex_);
    // Reorders entries_ for compressor lists only; indices that callers stored may then point at
    // other entries.
    SortPreferredLocked();
}

void TDevices::SortPreferredLocked()
{
    SortPreferredEntries(kind_, entries_);
}

int TDevices::PreviousCount() const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return previousCount_;
}

int TDevices::Count() const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return count_;
}

// Returns a copy that stays usable after the lock is released; nullopt for an index out of range.
std::optional<TCapDeviceInfo> TDevices::InfoAt(int Index) const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (Index < 0 || Index >= int(entries_.size()))
        return std::nullopt;
    return entries_[Index];
}

std::vector<TCapDeviceInfo> TDevices::Snapshot() const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return entries_;
}

int TDevices::IndexOfId(const std::string& Id) const
{
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return FindLocked(Id);
}

// Claiming an entry that is already in use fails, so two callers cannot both take it; releasing
// succeeds for any index in range.
bool TDevices::SetInUse(int Index, bool InUse)
{
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (Index < 0 || Index >= int(entries_.size()))
        return false;
    if (InUse && entries_[Index].InUse)
        return false;
    entries_[Index].InUse = InUse;
    return true;
}

// --- the process-wide lists -------------------------------------------------------------

namespace {

// The mutex guards only these four pointers; each list guards its own entries.
struct GlobalLists {
    std::shared_ptr<TDevices> videoCapture, audioCapture, videoCompressors, audioCompressors;
};

std::mutex& GlobalListsMutex()
{
    static std::mutex mutex;
    return mutex;
}
GlobalLists& Globals()
{
    static GlobalLists lists;
    return lists;
}

// Returns a copy of the shared pointer, so a caller keeps its list alive even after
// FreeDeviceLists.
std::shared_ptr<TDevices> GlobalList(std::shared_ptr<TDevices> GlobalLists::*List)
{
    std::lock_guard<std::mutex> lock(GlobalListsMutex());
    return Globals().*List;
}

} // namespace

void InitDeviceLists(const std::string& VfwDriverNamesText)
{
    std::lock_guard<std::mutex> lock(GlobalListsMutex());
    GlobalLists& lists = Globals();
    // Builds only once: later calls do nothing while the lists exist, even when given other vfw
    // names.
    if (lists.videoCapture)
        return;
    // Each constructor enumerates at once, all under the global mutex, so other callers here wait
    // for the four builds. Only the capture lists tag driver models, only the video list gets the
    // vfw names, and no list has exclusions.
    lists.audioCapture = std::make_shared<TDevices>(dk_AudioCapture, true, "", "", 0,
                                                    kAudioInputDeviceCategory, "audio device");
    lists.videoCapture = std::make_shared<TDevices>(dk_VideoCapture, true, VfwDriverNamesText, "", 0,
                                                    kVideoInputDeviceCategory, "video device");
    lists.videoCompressors = std::make_shared<TDevices>(dk_VideoCompressor, false, "", "", 0,
                                                        kVideoCompressorCategory, "video compressor");
    lists.audioCompressors = std::make_shared<TDevices>(dk_AudioCompressor, false, "", "", 0,
                                                        kAudioCompressorCategory, "audio compressor");
}

void FreeDeviceLists()
{
    GlobalLists released;
    {
        std::lock_guard<std::mutex> lock(GlobalListsMutex());
        // The lists are swapped out under the lock and destroyed when released leaves scope, after
        // the unlock, so their destructors run without the global mutex held.
        std::swap(released, Globals());
    }
}

bool DeviceListsBuilt()
{
    std::lock_guard<std::mutex> lock(GlobalListsMutex());
    // videoCapture is set together with the other three under one lock, so it stands for all four.
    return bool(Globals().videoCapture);
}

std::shared_ptr<TDevices> VideoCaptureDevices()
{
    return GlobalList(&GlobalLists::videoCapture);
}

std::shared_ptr<TDevices> AudioCaptureDevices()
{
    return GlobalList(&GlobalLists::audioCapture);
}

std::shared_ptr<TDevices> VideoCompressors()
{
    return GlobalList(&GlobalLists::videoCompressors);
}

std::shared_ptr<TDevices> AudioCompressors()
{
    return GlobalList(&GlobalLists::audioCompressors);
}

std::vector<TDeviceChange> RescanCaptureDevices()
{
    const auto video = VideoCaptureDevices();
    const auto audio = AudioCaptureDevices();
    // Before InitDeviceLists, or after FreeDeviceLists, there is nothing to compare.
    if (!video || !audio)
        return {};
    video->Rebuild();
    audio->Rebuild();
    std::vector<TDeviceChange> changes;
    // Reports each entry whose presence differs from before its list's Rebuild, with its new
    // state, its list, its name and its index.
    for (const auto& [list, isVideo] : {std::pair{video, true}, std::pair{audio, false}}) {
        const auto entries = list->Snapshot();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].WasPresent != entries[i].IsPresent)
                changes.push_back({entries[i].IsPresent, isVideo, entries[i].ListName, int(i)});
    }
    return changes;
}

} // namespace quorvid::orvex
