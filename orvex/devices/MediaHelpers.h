// Small helpers the engine parts share: media-type arithmetic and names, pin
// and filter searches on a graph, the speaker and line mixer, fixed name
// tables (DV transport modes, analog TV standards, filter locations) and text
// and file-name helpers. Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/log/ResultCodes.h"
#include "platform/media/Graph.h"
#include "platform/media/MediaType.h"

namespace quorvid::orvex {

using platform::media::BitmapInfoHeader;
using platform::media::Guid;
using platform::media::MediaType;
using platform::media::PinDirection;

// --- process log ---------------------------------------------------------------
// The device lists, the crossbar tree and these helpers write their trace lines
// through this hook, which the component points at its process log. Without a
// hook the lines go nowhere.
using TProcessLogHook =
    std::function<void(char Separator, std::string_view Colour, std::string_view Message)>;
void SetDeviceLogHook(TProcessLogHook Hook);
void DeviceLog(char Separator, std::string_view Colour, std::string_view Message);

// --- media types and GUIDs --------------------------------------------------------

// 0 video info, 1 video info 2, 2 DV, 3 MPEG-1 video, 4 MPEG-2 video,
// 5 MPEG streams, 6 other stream, 7 wave audio, 8 anything else (also null).
int FormatKindOf(const MediaType* Type);

// Empties a type's format block (the header, frame interval, wave format and
// extra bytes); the major, sub and format types stay. Null is ignored.
void FreeMediaTypeFields(MediaType* Type);
// Frees a type made for the caller; null is ignored.
void DeleteMediaType(std::unique_ptr<MediaType>& Type);

// The trimmed text as a GUID when it is exactly 38 characters of GUID form;
// otherwise Value becomes the null GUID and the result is false.
bool TextToGuid(const std::string& Text, Guid& Value);
bool SameGuid(const Guid& A, const Guid& B);
void ClearGuid(Guid& Value);
void CopyGuid(Guid& Dest, const Guid& Source);

// "RGB24", "YUY2", "MPEG2" ... for a subtype in GUID text form; "" when the
// text is not one. Bytes of a FOURCC that are not printable show as "?".
std::string SubtypeName(const std::string& GuidText);
std::uint32_t FourCCOf(const Guid& Value);
// The four bytes of Value, lowest first (as they are, printable or not).
std::string FourCCText(std::uint32_t Value);

// Compression and bit count of a format name ("RGB24", "BITF16", "YUY2" ...).
// False, with nothing set, for a name that is not a known format or whose bit
// count is not one a bitmap can have.
bool FormatNameToCompression(const std::string& Name, std::uint32_t& Compression, int& BitCount);

// Bytes of one frame: 4-byte aligned rows times |height|, computed in 64 bits.
// 0 for a null header and for sizes no device or file can honestly have (zero
// or negative width, zero height, bit count outside 1..64, a side above
// kMaxFrameSide, or a frame above kMaxFrameBytes), so a hostile format can
// never yield a small buffer for a large copy.
inline constexpr std::int64_t kMaxFrameSide = 32768;
inline constexpr std::int64_t kMaxFrameBytes = std::int64_t(1) << 30;
std::int64_t ImageSizeOf(const BitmapInfoHeader* Header);

// 1 -> 1, 2 -> -1, anything else 0.
int AviMasterStreamOf(int Setting);

// --- pins and filters --------------------------------------------------------------
using platform::media::Filter;
using platform::media::Graph;
using platform::media::Pin;

HRESULT FindPinByName(const Filter* Owner, PinDirection Direction, const std::string& Name,
                      std::shared_ptr<Pin>& Found, bool UnconnectedOnly, bool Substring);
bool FindPinByNameExact(PinDirection Direction, const Filter* Owner, const std::string& Name,
                        std::shared_ptr<Pin>& Found, bool Substring);
std::string PinNames(PinDirection Direction, const Filter* Owner); // CR LF between names
bool FindPinByMediaType(const Filter* Owner, PinDirection Direction, const Guid& MajorType,
                        std::shared_ptr<Pin>& Found, const Guid* SubType = nullptr);
bool FindPinByConnectionType(const Filter* Owner, PinDirection Direction, const Guid& MajorType,
                             std::shared_ptr<Pin>& Found, const Guid* SubType = nullptr);
bool PinOffersType(const Pin* Subject, const Guid& MajorType, const std::vector<Guid>& SubTypes);
bool SupportsStreamControl(const Pin* Subject);
bool SupportsStreamControl(const Filter* Subject);
// Walks every filter (only FilterName's when given) and returns the first pin
// of Direction, connected or not as asked, that offers MajorType.
bool FindGraphPin(const Graph* Owner, PinDirection Direction, bool WantUnconnected,
                  const std::string& FilterName, std::shared_ptr<Pin>& Found, const Guid& MajorType);
void DisconnectAllPins(const Filter* Owner);
// Removes the filters downstream of Start (of Start's peer when
// FollowConnection). Walks copies of the pin lists, and visits each filter
// once, so a graph with a loop cannot make it run forever.
void RemoveDownstream(Graph* Owner, const std::shared_ptr<Pin>& Start, bool FollowConnection);
// Adds the names of Root and of every filter downstream of it to Names and
// writes the tree to the process log, indented two blanks per level.
void LogFilterTree(const std::shared_ptr<Filter>& Root, int Depth, std::vector<std::string>& Names);

// The references a short-lived graph is held by: four interfaces and, last,
// the graph's own control, through which it is stopped.
struct TGraphRecord {
    std::shared_ptr<void> First;
    std::shared_ptr<void> Second;
    std::shared_ptr<void> Third;
    std::shared_ptr<void> Fourth;
    std::shared_ptr<Graph> Control;
};
// Stops the graph through Control (when set), then lets go of Control, Fourth,
// Second, Third and First, in that order: the control goes before the filters
// it drives, the builder last.
void ReleaseGraphRecord(TGraphRecord& Record);

// --- mixer ------------------------------------------------------------------------

// One sound card's mixer as the helpers need it; levels are in mixer units 0..65535.
class TMixerDevice {
public:
    virtual ~TMixerDevice() = default;
    virtual std::string SpeakerLine() const = 0; // "" when the card has none
    virtual bool GetLevels(const std::string& Line, int& Left, int& Right) const = 0;
    virtual bool SetLevels(const std::string& Line, int Left, int Right) = 0;
    virtual bool SetMute(const std::string& Line, bool Mute) = 0;
};
// Opens mixer MixerId (0 the default card, n the card hw:n-1); nullptr when
// there is none. Tests put a fake in its place; an empty opener restores ALSA.
using TMixerOpener = std::function<std::unique_ptr<TMixerDevice>(int MixerId)>;
void SetMixerOpener(TMixerOpener Opener);
std::unique_ptr<TMixerDevice> OpenMixer(int MixerId);

inline constexpr int kMixerMaxVolume = 65535;
// Balance from -32768 (full left) to 32767 (full right), 0 centred. A centred
// balance gives two equal levels and equal levels read back as centred, so
// saving and loading never drifts; no level ever exceeds Volume.
void SpeakerLevelsOf(int Volume, int Balance, int& Left, int& Right);
void VolumeAndBalanceOf(int Left, int Right, int& Volume, int& Balance);

bool SetMixerMute(int MixerId, const std::string& Line, bool Mute);
bool GetSpeakerVolume(int& Volume, int& Balance);
bool SetSpeakerVolume(int Volume, int Balance);

// --- name tables ------------------------------------------------------------------

int DVCommandToMode(int CommandIndex); // 0 for an unknown index
std::string DVModeName(int Mode);

// Standard bit of a name ("PAL B" -> 0x10); an unknown name is logged and gives NTSC M (1).
std::uint32_t AnalogStandardFromName(const std::string& Name);
// The names of the bits in Mask, in table order, CR LF between them.
std::string AnalogStandardNames(std::uint32_t Mask);

enum TThirdPartyFilterList : int {
    tpf_VideoSource = 0,
    tpf_VideoPreview = 1,
    tpf_VideoCapture = 2,
    tpf_AudioSource = 3,
    tpf_AudioRender = 4,
    tpf_AudioRecording = 5,
};
std::string FilterLocationName(int Location);

int AlternateTuningSpace(int CountryCode);

// --- text lists and file names ----------------------------------------------------

// Upper case and case-blind comparison of ASCII letters (names of devices,
// pins and drivers); other bytes are left as they are.
std::string UpperCase(std::string Text);
bool SameTextIgnoringCase(const std::string& A, const std::string& B);

// Lines split at CR LF, LF or CR; a final line break ends the last line.
std::vector<std::string> SplitLines(const std::string& Text);
std::string JoinLines(const std::vector<std::string>& Lines); // CR LF after each line
int LineCount(const std::string& Text);
int IndexInTextList(const std::string& Text, const std::string& Item); // case-insensitive, -1 absent
std::string ItemOfTextList(const std::string& Text, int Index);
void MoveToFront(std::vector<std::string>& List, const std::string& Item);
int LastPos(char Character, const std::string& Text); // 1-based, 0 when absent

// Replaces (or adds) the extension of the last path component only, so a dot
// in a folder name is never taken for the extension; a leading dot (a hidden
// file) is part of the name. Extension is given without its dot.
std::string ChangeExtension(const std::string& Extension, const std::string& FileName);
// UTF-16 form of UTF-8 text (malformed bytes become U+FFFD).
std::u16string ToWideString(const std::string& Text);
// Size of exactly this file (no wildcards), -1 when it is not a regular file.
std::int64_t FileSize64(const std::string& Path);

} // namespace quorvid::orvex
